#include "views/shot_list_model.h"

#include "generation/generation_tasks.h"
#include "support/qstring_print.h"
#include "support/test_utils.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <gtest/gtest.h>

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <functional>
#include <memory>

namespace {

using cq::Json;
using cq::KIND_STORYBOARD;
using cq::ShotListModel;
using cq::Workspace;

Json shots(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i)
        list.push_back(Json{{"storyboard", "1-" + std::to_string(i + 1)}, {"scene_name", "场" + std::to_string(i)}});
    return Json{{"shots", list}};
}

void open_storyboard(Workspace& space, int count)
{
    space.set_document(KIND_STORYBOARD, cq::OpenDocument{"/p/分镜.json", std::make_shared<Json>(shots(count)), false});
}

QStringList row_texts(const ShotListModel& model)
{
    QStringList out;
    for (int row = 0; row < model.rowCount(); ++row)
        out << model.index(row).data(ShotListModel::ShotIdRole).toString() + QLatin1Char(' ') +
                   model.index(row).data(ShotListModel::SceneNameRole).toString();
    return out;
}

QStringList document_texts(const Workspace& space)
{
    QStringList out;
    for (const Json& shot : *space.records(KIND_STORYBOARD))
        out << QString::fromStdString(shot["storyboard"].get<std::string>() + " " +
                                      shot.value("scene_name", std::string()));
    return out;
}

ShotListModel::ActiveJobs no_jobs()
{
    return [](int, const QString&) { return QSet<QString>(); };
}

}  // namespace

// One-shot operations reach the view as row signals, never as a reset, and
// the rows always say what the document holds (ids renumbered included).
TEST(ShotListModel, FollowsTheWorkspaceRowByRow)
{
    const struct {
        const char* what;
        std::function<void(Workspace&)> run;
    } cases[] = {
        {"insert",
         [](Workspace& w) {
             w.insert_shot(0, Json{{"scene_name", "新"}});
         }},
        {"remove", [](Workspace& w) { w.remove_shot(1); }},
        {"move down", [](Workspace& w) { w.move_shot(0, 1); }},
        {"move up", [](Workspace& w) { w.move_shot(4, -1); }},
        {"reorder",
         [](Workspace& w) {
             w.reorder_shots({4, 2, 0, 1, 3});
         }},
        {"edit in place",
         [](Workspace& w) {
             (*w.records(KIND_STORYBOARD))[2]["scene_name"] = "改";
             w.notify_records_changed(KIND_STORYBOARD, 2, 2);
         }},
    };
    for (const auto& c : cases) {
        Workspace space;
        open_storyboard(space, 5);
        ShotListModel model(space, no_jobs());
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::Warning);
        row_texts(model);  // every card built, so a stale one would show
        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        c.run(space);
        EXPECT_EQ(resets.count(), 0) << c.what;
        EXPECT_EQ(row_texts(model), document_texts(space)) << c.what;
    }
}

TEST(ShotListModel, OnlyAReplacedDocumentResets)
{
    Workspace space;
    ShotListModel model(space, no_jobs());
    EXPECT_EQ(model.rowCount(), 0);
    QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
    open_storyboard(space, 3);
    EXPECT_EQ(resets.count(), 1);
    EXPECT_EQ(row_texts(model), document_texts(space));
    space.clear_document(KIND_STORYBOARD);
    EXPECT_EQ(model.rowCount(), 0);
}

// The list's layout reads the records alone: the disk and the task list
// are asked only for rows that are drawn, so a renumbering of every row
// after an insert costs no file checks.
TEST(ShotListModel, LayoutNeverAsksForStates)
{
    Workspace space;
    open_storyboard(space, 6);
    QList<int> asked;
    ShotListModel model(space, [&asked](int row, const QString&) {
        asked << row;
        return QSet<QString>();
    });
    row_texts(model);
    for (int row = 0; row < model.rowCount(); ++row)
        model.index(row).data(ShotListModel::DialogueLinesRole);
    space.insert_shot(0, Json::object());  // renumbers every row
    row_texts(model);
    EXPECT_TRUE(asked.isEmpty());

    model.index(3).data(ShotListModel::VideoStatusRole);
    model.index(3).data(ShotListModel::FirstFrameStatusRole);
    EXPECT_EQ(asked, QList<int>{3});
}

// The media marks: present, missing, generating, and new against a
// comparison, which lasts until the rows change.
TEST(ShotListModel, MediaMarksAndTheComparison)
{
    QTemporaryDir dir;
    const QString image = dir.filePath(QStringLiteral("1.png"));
    cq::test::write_bytes(image, "png");
    QSet<QString> running_rows;
    Workspace space;
    Json doc = shots(3);
    doc["shots"][0]["img_file_path"] = image.toStdString();
    doc["shots"][1]["img_file_path"] = dir.filePath(QStringLiteral("gone.png")).toStdString();
    space.set_document(KIND_STORYBOARD, cq::OpenDocument{"/p/分镜.json", std::make_shared<Json>(doc), false});
    ShotListModel model(space, [&](int row, const QString&) {
        return running_rows.contains(QString::number(row)) ? QSet<QString>{QStringLiteral("image")} : QSet<QString>();
    });
    const auto frame = [&](int row) { return model.index(row).data(ShotListModel::FirstFrameStatusRole).toInt(); };
    EXPECT_EQ(frame(0), ShotListModel::MediaPresent);
    EXPECT_EQ(frame(1), ShotListModel::MediaMissing);
    EXPECT_EQ(frame(2), ShotListModel::MediaMissing);

    // A job starts for row 2: a refresh announces that row alone.
    running_rows.insert(QStringLiteral("2"));
    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.refresh_states();
    ASSERT_EQ(changed.count(), 1);
    EXPECT_EQ(changed.at(0).at(0).toModelIndex().row(), 2);
    EXPECT_EQ(changed.at(0).at(1).toModelIndex().row(), 2);
    EXPECT_EQ(frame(2), ShotListModel::MediaGenerating);

    // Compared with a storyboard that lacked row 0's image: new. An edit
    // keeps the comparison; an insert ends it.
    model.set_comparison({}, {});
    EXPECT_EQ(frame(0), ShotListModel::MediaNew);
    space.notify_records_changed(KIND_STORYBOARD, 0, 0);
    EXPECT_EQ(frame(0), ShotListModel::MediaNew);
    space.insert_shot(2, Json::object());
    EXPECT_FALSE(model.comparison_active());
    EXPECT_EQ(frame(0), ShotListModel::MediaPresent);
}

// A job that leaves the task list on a road that announces nothing (an
// automatic run's item skipped while its job was polled) takes its mark
// with it at the model's next look; a look at an unchanged list draws
// nothing again.
TEST(ShotListModel, GeneratingMarksFollowTheTaskList)
{
    namespace gt = cq::generation_tasks;
    QTemporaryDir dir;
    cq::test::ProgramDirOverride program{dir.path()};
    Workspace space;
    const QString storyboard = dir.filePath(QStringLiteral("分镜.json"));
    space.set_document(KIND_STORYBOARD, cq::OpenDocument{storyboard, std::make_shared<Json>(shots(3)), false});
    ShotListModel model(space);
    const auto marks = [&] {
        QStringList out;
        for (int row = 0; row < model.rowCount(); ++row)
            out << QString::number(model.index(row).data(ShotListModel::FirstFrameStatusRole).toInt()) +
                       QString::number(model.index(row).data(ShotListModel::VideoStatusRole).toInt());
        return out;
    };
    const QString missing = QStringLiteral("00");
    const QString image = QString::number(ShotListModel::MediaGenerating) + QStringLiteral("0");
    const QString video = QStringLiteral("0") + QString::number(ShotListModel::MediaGenerating);

    const Json job =
        gt::create_task(QStringLiteral("image"), Json{{"json_path", cq::ss(storyboard)}, {"shot_index", 1}});
    ASSERT_TRUE(gt::add_task(job).first);
    EXPECT_EQ(marks(), (QStringList{missing, image, missing}));

    QSignalSpy changed(&model, &QAbstractItemModel::dataChanged);
    model.follow_task_list();
    EXPECT_EQ(changed.count(), 0);  // what is drawn is still true

    // The image job goes, a video job of another shot comes: each row is
    // drawn again by itself, by the model's own look.
    ASSERT_TRUE(gt::remove_task(cq::json_str(job, "task_id")).first);
    ASSERT_TRUE(gt::add_task(gt::create_task(QStringLiteral("video"),
                                             Json{{"json_path", cq::ss(storyboard)}, {"shot_index", 2}}))
                    .first);
    ASSERT_TRUE(changed.wait(5000));
    QSet<int> rows;
    for (const QList<QVariant>& signal : changed)
        rows << signal.at(0).toModelIndex().row();
    EXPECT_EQ(rows, (QSet<int>{1, 2}));
    EXPECT_EQ(marks(), (QStringList{missing, missing, video}));
}

// Two cards lay out alike exactly when their keys match: the scene line and
// the dialogue lines count, the id and the media do not.
TEST(ShotListModel, LayoutKeysTellCardsThatLookAlike)
{
    const Json line = Json{{"speaker", "甲"}, {"ch_speech", "你好"}};
    const struct {
        const char* what;
        Json other;
        bool alike;
    } cases[] = {
        {"another id and media", Json{{"storyboard", "1-9"}, {"scene_name", "场"}, {"img_file_path", "/x.png"}}, true},
        {"no scene", Json{{"storyboard", "1-1"}}, false},
        {"a dialogue line", Json{{"scene_name", "场"}, {"ve_speech_list", Json::array({line})}}, false},
        {"a narration line",
         Json{{"scene_name", "场"}, {"ve_speech_list", Json::array({Json{{"speech", "甲：你好"}}})}}, false},
    };
    for (const auto& c : cases) {
        Workspace space;
        Json doc{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"scene_name", "场"}}, c.other})}};
        space.set_document(KIND_STORYBOARD, cq::OpenDocument{"/p/分镜.json", std::make_shared<Json>(doc), false});
        ShotListModel model(space, no_jobs());
        const auto key = [&](int row) { return model.index(row).data(ShotListModel::CardLayoutKeyRole).toString(); };
        EXPECT_EQ(key(0) == key(1), c.alike) << c.what;
    }
}

// A card names a line's mood in Chinese as the dialogue editor offers it,
// without the speech provider the editor's label adds; a mood outside the
// editor's list, such as an imported line's own word, shows as it is.
TEST(ShotListModel, CardsNameTheMoodAsTheDialogueEditorDoes)
{
    using cq::test::u;
    const struct {
        const char* stored;
        const char* shown;
    } cases[] = {
        {"happy", "甲：走吧（开心）"},
        {"angry", "甲：走吧（愤怒）"},
        {"fluent", "甲：走吧（流畅）"},
        {"calm", "甲：走吧（平静）"},
        {" sad ", "甲：走吧（悲伤）"},
        {"", "甲：走吧"},
        {"  ", "甲：走吧"},
        {"愤怒", "甲：走吧（愤怒）"},
        {"whispering", "甲：走吧（whispering）"},
        {"Angry", "甲：走吧（Angry）"},
    };
    for (const auto& c : cases) {
        Workspace space;
        const Json line{{"speaker", "甲"}, {"ch_speech", "走吧"}, {"emotion", c.stored}};
        Json doc{{"shots", Json::array({Json{{"storyboard", "1-1"}, {"ve_speech_list", Json::array({line})}}})}};
        space.set_document(KIND_STORYBOARD, cq::OpenDocument{"/p/分镜.json", std::make_shared<Json>(doc), false});
        ShotListModel model(space, no_jobs());
        const QVariantList lines = model.index(0).data(ShotListModel::DialogueLinesRole).toList();
        ASSERT_EQ(lines.size(), 1) << c.stored;
        EXPECT_EQ(lines[0].toMap().value(QStringLiteral("text")).toString(), u(c.shown)) << c.stored;
    }
}
