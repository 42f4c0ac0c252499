// 历史修改图 opened from a record whose picture is a finished modification
// (a 修改成图 result that became the record's picture): the dialog lists that
// picture and marks it in use, its 删除 says the record will then have no
// picture, and afterwards the record has none, cleared through the
// workspace (written, undoable, announced to the views). Another picture of
// the same history is deleted without touching the record.
#include "app/main_window.h"
#include "app/storyboard_page.h"
#include "assistants/image_meta.h"
#include "assistants/widgets/image_edit_dialog.h"
#include "assistants/widgets/image_history_dialog.h"
#include "assistants/widgets/program_assistants.h"
#include "generation/widgets/image_modification.h"
#include "ui/dialog_manager.h"
#include "views/detail_panel.h"
#include "views/media_preview.h"
#include "views/shot_list_model.h"
#include "workspace/documents.h"

#include "document_window_fixture.h"

#include <QCoreApplication>
#include <QListWidget>
#include <QPushButton>

namespace cq::test {
namespace {

namespace ih = image_history;

class HistoryInUseWindowTest : public DocumentWindowTest {
protected:
    void SetUp() override
    {
        DocumentWindowTest::SetUp();
        assistants_prompts = std::make_shared<FakePrompts>();
        set_generation_assistants(make_program_assistants(assistants_prompts));
    }
    void TearDown() override
    {
        close_dialog<ImageHistoryDialog>();
        assistant_windows::window_dialogs().close_dialog<ImageEditDialog>();
        assistant_windows::window_dialogs().close_dialog<ImageHistoryDialog>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        set_generation_assistants(nullptr);
        DocumentWindowTest::TearDown();
    }

    // A picture in the history folder `subdir` of the project, made from
    // `original` (its sidecar says so); `age` seconds old.
    QString modification(const QString& subdir, const QString& name, const QString& original, int age)
    {
        const QString folder = ih::get_history_subdir(ih::get_history_root(project_folder), subdir);
        QDir().mkpath(folder);
        const QString path = save_picture(QDir(folder).filePath(name), QSize(64, 36));
        ih::save_image_meta(path, Json{{"original_path", ss(original)}, {"prompt", "改成雨夜"}});
        QFile file(path);
        file.open(QIODevice::ReadWrite);
        file.setFileTime(QDateTime::currentDateTime().addSecs(-age), QFileDevice::FileModificationTime);
        return path;
    }

    // The row of `path` in the dialog's list; -1 when it is not listed.
    static int row_of(const ImageHistoryDialog& d, const QString& path)
    {
        for (int i = 0; i < d.grid->count(); ++i) {
            if (d.grid->item(i)->data(Qt::UserRole).toString() == QDir::toNativeSeparators(path))
                return i;
        }
        return -1;
    }

    // The record list of a data file as read (a bare list, or the container's).
    static Json& records_in(Json& file, const QString& kind)
    {
        return file.is_array() ? file : *document_records(&file, kind);
    }

    std::shared_ptr<FakePrompts> assistants_prompts;
    QString project_folder;
};

TEST_F(HistoryInUseWindowTest, DeletingThePictureInUseLeavesTheRecordWithoutOne)
{
    const QString project = write_project(QStringLiteral("剧"), 2);
    project_folder = dir_.file(QStringLiteral("剧"));
    struct Case {
        const char* what;
        QString kind;
        QString subdir;
        Json context;                               // as the view opening the history gives it
        std::function<Json&(Json& records)> field;  // the record's field in the document's record list
    };
    const std::vector<Case> cases = {
        {"a shot's first frame", KIND_STORYBOARD, QStringLiteral("首帧图"),
         Json{{"target", "storyboard_image"}, {"shot_index", 1}, {"storyboard_field", "img_file_path"}},
         [](Json& records) -> Json& { return records[1]["img_file_path"]; }},
        {"a scene's whole view", KIND_SCENE, QStringLiteral("场景全景图"),
         Json{{"target", "scene_whole_view"}, {"scene_index", 1}},
         [](Json& records) -> Json& { return records[1]["whole_view_img_file_path"]; }},
        {"a camera set-up's picture", KIND_SCENE, QStringLiteral("机位图"),
         Json{{"target", "camera_image"}, {"scene_index", 0}, {"camera_index", 0}},
         [](Json& records) -> Json& { return records[0]["camera_setups"][0]["img_file_path"]; }},
        {"a character's picture", KIND_CHARACTER, QStringLiteral("人物图"),
         Json{{"target", "character_image"}, {"resource_index", 0}, {"resource_field", "img_file_path"}},
         [](Json& records) -> Json& { return records[0]["img_file_path"]; }},
    };

    // Each record uses a modification of its own earlier picture; another
    // modification of that picture lies beside it.
    std::map<QString, Json> files;
    for (const QString& kind : {KIND_STORYBOARD, KIND_SCENE, KIND_CHARACTER})
        files[kind] =
            read_json(dir_.file(QStringLiteral("剧/") + (kind == KIND_STORYBOARD ? QStringLiteral("分镜.json")
                                                         : kind == KIND_SCENE    ? QStringLiteral("场景资源.json")
                                                                              : QStringLiteral("人物资源.json"))));
    files[KIND_SCENE]["scenes"][0]["camera_setups"] = Json::array({Json{{"shot_id", "A"}, {"prompt", "全景"}}});
    std::vector<std::pair<QString, QString>> pictures;  // (in use, other)
    for (size_t i = 0; i < cases.size(); ++i) {
        const QString original = save_picture(dir_.file(QStringLiteral("剧/原图%1.jpg").arg(i)), QSize(64, 36));
        const QString used = modification(cases[i].subdir, QStringLiteral("原图%1_b.jpg").arg(i), original, 0);
        const QString other = modification(cases[i].subdir, QStringLiteral("原图%1_a.jpg").arg(i), original, 100);
        cases[i].field(records_in(files[cases[i].kind], cases[i].kind)) = ss(used);
        pictures.emplace_back(used, other);
    }
    write_json(QStringLiteral("剧/分镜.json"), files[KIND_STORYBOARD]);
    write_json(QStringLiteral("剧/场景资源.json"), files[KIND_SCENE]);
    write_json(QStringLiteral("剧/人物资源.json"), files[KIND_CHARACTER]);

    auto w = make_window();
    fakes_.generation->history = [](ViewHost& host, const QString& path, const Json& context,
                                    std::function<void(const QString&)> on_selected) {
        image_modification::select_history_image(host, path, context, std::move(on_selected));
    };
    ASSERT_TRUE(w->load_project(project));
    for (size_t i = 0; i < cases.size(); ++i) {
        const Case& c = cases[i];
        const QString used = pictures[i].first;
        const QString other = pictures[i].second;
        SCOPED_TRACE(c.what);
        const auto field = [&]() -> Json& { return c.field(*w->workspace().records(c.kind)); };
        Json context = c.context;
        context["json_path"] = ss(w->workspace().path(c.kind));
        context["history_subdir"] = ss(c.subdir);
        w->select_history_image(used, context);
        auto* d = assistant_windows::window_dialogs().current_dialog<ImageHistoryDialog>();
        ASSERT_NE(d, nullptr);
        ASSERT_EQ(d->grid->count(), 2);
        const int in_use = row_of(*d, used);
        ASSERT_GE(in_use, 0);
        EXPECT_TRUE(d->grid->item(in_use)->text().endsWith(u("\n（当前使用）")));
        EXPECT_FALSE(d->grid->item(row_of(*d, other))->text().contains(u("当前使用")));

        // Another picture of the history: the record keeps its own.
        assistants_prompts->shown.clear();
        assistants_prompts->answers = {true};
        d->grid->setCurrentRow(row_of(*d, other));
        d->delete_btn->click();
        EXPECT_EQ(assistants_prompts->lines(),
                  (QStringList{u("ask 确认删除 | 确定要删除以下历史修改图吗？\n") + QDir::toNativeSeparators(other),
                               u("information 已删除 | 历史修改图已删除")}));
        EXPECT_FALSE(QFileInfo::exists(other));
        EXPECT_EQ(field(), ss(used));

        // The picture in use: the question says what its deletion does.
        assistants_prompts->shown.clear();
        assistants_prompts->answers = {true};
        d->grid->setCurrentRow(row_of(*d, used));
        d->delete_btn->click();
        EXPECT_EQ(assistants_prompts->lines(),
                  (QStringList{u("ask 确认删除 | 这张图片是记录当前使用的图片（当前使用），删除后该记录将没有图片。\n"
                                 "确定要删除以下历史修改图吗？\n") +
                                   QDir::toNativeSeparators(used),
                               u("information 已删除 | 历史修改图已删除，该记录现在没有图片")}));
        EXPECT_FALSE(QFileInfo::exists(used));
        EXPECT_EQ(field(), "");
        EXPECT_EQ(d->grid->count(), 0);
        const QString file = w->workspace().path(c.kind);
        ASSERT_TRUE(QTest::qWaitFor([&] {
            Json on_disk = read_json(file);
            return c.field(records_in(on_disk, c.kind)) == "";
        }));
        assistant_windows::window_dialogs().close_dialog<ImageHistoryDialog>();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    // The shot's card shows it without a first frame; an undo brings the
    // path back as any edit's undo does (the undo histories hold documents,
    // not files), and the card and the panel say the file is gone: the
    // placeholder, "文件缺失" to a screen reader, nothing offered to replace,
    // 删除 only takes the path away.
    const QModelIndex card = w->storyboard_page().model()->index(1);
    EXPECT_EQ(card.data(ShotListModel::FirstFrameStatusRole).toInt(), ShotListModel::MediaMissing);
    EXPECT_TRUE(card.data(Qt::AccessibleTextRole).toString().contains(u("缺首帧图")));
    EXPECT_TRUE(w->workspace().step_history(KIND_STORYBOARD, true));
    EXPECT_EQ((*w->workspace().records(KIND_STORYBOARD))[1]["img_file_path"], ss(pictures[0].first));
    EXPECT_EQ(card.data(ShotListModel::FirstFrameStatusRole).toInt(), ShotListModel::MediaMissing);
    w->storyboard_page().on_storyboard_selected(1);
    auto* panel = dynamic_cast<DetailPanel*>(w->storyboard_page().panel());
    ASSERT_NE(panel, nullptr);
    EXPECT_EQ(panel->image_preview->accessibleDescription(), u("文件缺失"));
    EXPECT_EQ(panel->image_preview->toolTip(), u("文件缺失：") + pictures[0].first);
    EXPECT_EQ(panel->choose_image_btn->text(), u("选择首帧图片"));
    EXPECT_TRUE(panel->delete_image_btn->isEnabled());
    EXPECT_EQ(panel->delete_image_btn->toolTip(), u("图片文件已不存在，删除只清除分镜中记录的路径"));
    // Redone, the shot has no picture again, and no word of a missing file.
    EXPECT_TRUE(w->workspace().step_history(KIND_STORYBOARD, false));
    EXPECT_EQ((*w->workspace().records(KIND_STORYBOARD))[1]["img_file_path"], "");
    w->storyboard_page().on_storyboard_selected(1);
    EXPECT_TRUE(panel->image_preview->accessibleDescription().isEmpty());
    EXPECT_FALSE(panel->delete_image_btn->isEnabled());
    EXPECT_TRUE(panel->delete_image_btn->toolTip().isEmpty());
}

// 修改成图's own 历史修改图 (opened from the editor of the shot's picture)
// marks and lets go of the shot's picture in the same way.
TEST_F(HistoryInUseWindowTest, TheEditorsHistoryLetsGoOfTheShotsPictureToo)
{
    const QString project = write_project(QStringLiteral("剧"), 2);
    project_folder = dir_.file(QStringLiteral("剧"));
    const QString original = save_picture(dir_.file(QStringLiteral("剧/原图.jpg")), QSize(64, 36));
    const QString used = modification(QStringLiteral("首帧图"), QStringLiteral("原图_b.jpg"), original, 0);
    Json shots = read_json(dir_.file(QStringLiteral("剧/分镜.json")));
    shots[0]["img_file_path"] = ss(used);
    write_json(QStringLiteral("剧/分镜.json"), shots);

    auto w = make_window();
    fakes_.generation->modify = [](ViewHost& host, const QString& path, const Json& context) {
        image_modification::on_modify_image(host, path, context);
    };
    ASSERT_TRUE(w->load_project(project));
    w->on_modify_image(used, Json{{"target", "storyboard_image"},
                                  {"shot_index", 0},
                                  {"json_path", ss(w->workspace().path(KIND_STORYBOARD))},
                                  {"history_subdir", "首帧图"}});
    auto* editor = assistant_windows::window_dialogs().current_dialog<ImageEditDialog>();
    ASSERT_NE(editor, nullptr);
    editor->history_btn->click();
    auto* history = default_manager().current_dialog<ImageHistoryDialog>();
    ASSERT_NE(history, nullptr);
    const int row = row_of(*history, used);
    ASSERT_GE(row, 0);
    EXPECT_TRUE(history->grid->item(row)->text().contains(u("（当前使用）")));
    assistants_prompts->answers = {true};
    history->grid->setCurrentRow(row);
    history->delete_btn->click();
    EXPECT_FALSE(QFileInfo::exists(used));
    EXPECT_EQ((*w->workspace().records(KIND_STORYBOARD))[0]["img_file_path"], "");
    EXPECT_EQ(w->storyboard_page().model()->index(0).data(ShotListModel::FirstFrameStatusRole).toInt(),
              ShotListModel::MediaMissing);
}

}  // namespace
}  // namespace cq::test
