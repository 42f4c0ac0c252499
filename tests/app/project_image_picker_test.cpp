// The project image picker: what it lists, its type filter and search, the
// preview, and the answers requests receive (project images, outside files
// joining a resource document, a second request taking over, cancelling).
#include "app/project_image_selector_dialog.h"
#include "document_window_fixture.h"
#include "support/decoding_hold.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "workspace/project_images.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QTreeWidget>

namespace {

using cq::Json;
using cq::ProjectImageSelectorDialog;
using cq::test::DocumentWindowTest;
using cq::test::u;

// Three cases: a full entry, one whose name is only an ideographic space (the JSON parser turns
// the escape into that character), and one named through role_name with no images. The second is
// left out of the groups although it has an image; the third keeps its heading with no rows
// beneath it.
Json characters()
{
    return Json::parse(R"([
        {"name": "张三", "costume_image_file_path": "/p/张三定妆.jpg", "img_file_path": "/p/张三多视角.jpg"},
        {"name": "\u3000", "img_file_path": "/p/无名.jpg"},
        {"role_name": "王五"}
    ])");
}

// Both name fields are filled with different texts; the heading expected below uses prop_name.
Json props()
{
    return Json::parse(R"([{"prop_name": "木剑", "name": "旧名", "three_view_img_file_path": "/p/木剑三视图.png"}])");
}

// Covers the gaps a scene may have: a camera without a shot id but with an image, a camera without
// an image, a scene without a name and with an empty path, and a scene with an empty camera list.
Json scenes()
{
    return Json::parse(R"([
        {"scene_name": "客厅", "whole_view_img_file_path": "/p/客厅.jpg",
         "camera_setups": [{"shot_id": "S1-A", "camera_position": "门口", "img_file_path": "/p/机位A.jpg"},
                           {"shot_id": "", "img_file_path": "/p/机位B.jpg"},
                           {"shot_id": "S1-C"}]},
        {"whole_view_img_file_path": ""},
        {"scene_name": "码头", "camera_setups": []}
    ])");
}

// Headings and their rows as "heading > row" lines.
QStringList outline(const std::vector<cq::ProjectImageGroup>& groups)
{
    QStringList lines;
    for (const auto& g : groups) {
        lines.append(g.heading);
        for (const auto& image : g.images)
            lines.append(QStringLiteral("  ") + cq::project_image_row_text(image, cq::PathStyle::Posix));
        // Depends on the group's own flag and not on camera_images being filled, so a camera node
        // without rows would show up in the outline too.
        if (g.has_camera_group)
            lines.append(QStringLiteral("  机位图"));
        for (const auto& image : g.camera_images)
            lines.append(QStringLiteral("    ") + cq::project_image_row_text(image, cq::PathStyle::Posix));
    }
    return lines;
}

TEST(ProjectImages, EveryImageUnderItsResource)
{
    const Json c = characters(), p = props(), s = scenes();
    // The path style is fixed so that the file names are cut from the paths in the same way on
    // each platform.
    const auto all = cq::project_image_groups(&c, &p, &s, QStringLiteral("all"), cq::PathStyle::Posix);
    EXPECT_EQ(outline(all), QStringList({
                                u("人物: 张三"),
                                u("  定妆图: 张三定妆.jpg"),
                                u("  多视角参考图: 张三多视角.jpg"),
                                u("人物: 王五"),
                                u("物品: 木剑"),
                                u("  三视图: 木剑三视图.png"),
                                u("场景: 客厅"),
                                u("  全景图: 客厅.jpg"),
                                u("  机位图"),
                                u("    S1-A_门口: 机位A.jpg"),
                                u("    机位2: 机位B.jpg"),
                                u("场景: 场景2"),
                                u("场景: 码头"),
                            }));
    // The source tells the receiver where the image came from: the kind of resource, its position
    // in the document's array and the field that held the path.
    EXPECT_EQ(all[0].images[0].source, Json::parse(R"({"found": true, "type": "character", "name": "张三", "index": 0,
                              "field": "costume_image_file_path", "path": "/p/张三定妆.jpg"})"));
    // 2 characters, 1 prop and 3 scenes make 6 groups, so index 3 is the first scene, 客厅.
    ASSERT_EQ(all.size(), 6u);
    // Of its three camera setups the last has no image, which leaves two rows.
    ASSERT_EQ(all[3].camera_images.size(), 2u);
    // The name 机位2 is made from the position, index 1 plus one, because shot_id is empty. A camera
    // needs two indexes, one for its scene and one within that scene.
    EXPECT_EQ(all[3].camera_images[1].source,
              Json::parse(R"({"found": true, "type": "camera", "name": "机位2", "scene_index": 0, "camera_index": 1,
                              "field": "img_file_path", "path": "/p/机位B.jpg"})"));

    const struct {
        const char* type;
        size_t groups;
    } filters[] = {{"character", 2}, {"prop", 1}, {"scene", 3}, {"camera", 3}};
    // "camera" gives 3 groups just as "scene" does, since cameras are listed beneath scene
    // headings, including scenes that have no camera image.
    for (const auto& f : filters)
        EXPECT_EQ(cq::project_image_groups(&c, &p, &s, QString::fromLatin1(f.type)).size(), f.groups) << f.type;
    // Null stands for a document that is not there and adds no groups.
    EXPECT_TRUE(cq::project_image_groups(nullptr, nullptr, nullptr, QStringLiteral("all")).empty());
}

TEST(ProjectImages, ContextsSetTitleFilterAndWhatAnOutsideImageBecomes)
{
    using Use = cq::ExternalImageUse;
    // Two contexts can share title and filter and still differ in what an outside image becomes:
    // the storyboard ones for role, prop and scene add it to a document, while the others hand it
    // back. The "camera" context starts on the scene filter, not on a camera one.
    const struct {
        const char* context;
        const char* title;
        const char* type;
        Use use;
    } cases[] = {
        {"storyboard_role", "选择人物图片", "character", Use::AddCharacter},
        {"character_image", "选择人物图片", "character", Use::HandBack},
        {"storyboard_prop", "选择物品图片", "prop", Use::AddProp},
        {"prop_image", "选择物品图片", "prop", Use::HandBack},
        {"storyboard_scene", "选择场景图片", "scene", Use::AddScene},
        {"scene_whole_view", "选择场景图片", "scene", Use::HandBack},
        {"camera", "选择机位图片", "scene", Use::HandBack},
        {"first_frame", "选择首帧图片", "all", Use::HandBack},
        {"reference", "选择参考图", "all", Use::HandBack},
        {"scene_multi_view", "选择图片", "all", Use::HandBack},
    };
    for (const auto& c : cases) {
        const auto ctx = cq::image_picker_context(QString::fromLatin1(c.context));
        EXPECT_EQ(ctx.title, u(c.title)) << c.context;
        EXPECT_EQ(ctx.resource_type, QString::fromLatin1(c.type)) << c.context;
        EXPECT_EQ(ctx.external, c.use) << c.context;
    }
}

// Fixture for the picker inside a real main window. A test calls window() first, which also sets
// image_ and broken_, then makes a request and reaches the dialog through picker(). The dialog is
// owned by the window's side, so tests hold only plain pointers to it, which are dead once its
// deferred deletion has run.
class PickerTest : public DocumentWindowTest {
protected:
    void TearDown() override
    {
        // Deferred deletions normally wait for an event loop. Running them here gets rid of closed
        // dialogs before the base fixture goes away.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        DocumentWindowTest::TearDown();
    }

    // A window with the three resource documents; image paths under the
    // temporary folder, the first two files real pictures.
    std::unique_ptr<cq::MainWindow> window()
    {
        auto w = make_window();
        image_ = picture(QStringLiteral("张三定妆.png"));
        Json chars = Json::array({Json{{"name", "张三"},
                                       {"costume_image_file_path", cq::ss(image_)},
                                       {"img_file_path", cq::ss(dir_.file(QStringLiteral("缺失.png")))}}});
        // This file exists but holds text, so it fails to decode; 缺失.png above is never written,
        // so it counts as missing. The preview test tells these two apart.
        broken_ = dir_.file(QStringLiteral("坏图.png"));
        cq::test::write_text(broken_, QStringLiteral("not a picture"));
        Json scene_list = Json::parse(R"([{"scene_name": "客厅", "camera_setups": [{"shot_id": "S1-A"}]}])");
        // These paths depend on the temporary folder, so they are filled in after parsing.
        scene_list[0]["whole_view_img_file_path"] = cq::ss(broken_);
        scene_list[0]["camera_setups"][0]["img_file_path"] = cq::ss(picture(QStringLiteral("机位.png")));
        w->workspace().load_document(QStringLiteral("character"), write_json(QStringLiteral("人物.json"), chars));
        w->workspace().load_document(QStringLiteral("prop"), write_json(QStringLiteral("物品.json"), props()));
        w->workspace().load_document(QStringLiteral("scene"), write_json(QStringLiteral("场景.json"), scene_list));
        // Drops whatever loading the three documents logged, so that a test sees only its own
        // entries.
        log().clear();
        return w;
    }
    QString picture(const QString& name)
    {
        // The 40 x 20 size matters: the preview test expects the same 2:1 shape after scaling.
        const QString path = dir_.file(name);
        QImage image(40, 20, QImage::Format_RGB32);
        image.fill(Qt::red);
        image.save(path);
        return path;
    }
    static ProjectImageSelectorDialog* picker(cq::MainWindow& w)
    {
        // Null once no picker is left, which the tests use to prove that it is gone.
        return w.dialog_manager().current_dialog<ProjectImageSelectorDialog>();
    }
    static QTreeWidgetItem* row(ProjectImageSelectorDialog* d, const QString& text)
    {
        // Matches the start of the text at any depth and takes the first hit, so "定妆图" is enough
        // to find "定妆图: 张三定妆.png". Null when nothing matches.
        const auto found = d->tree()->findItems(text, Qt::MatchStartsWith | Qt::MatchRecursive);
        return found.isEmpty() ? nullptr : found.first();
    }
    static QStringList visible_rows(ProjectImageSelectorDialog* d)
    {
        QStringList out;
        // Walks the tree from top to bottom and keeps headings and image rows in one flat list,
        // without their depth.
        for (QTreeWidgetItemIterator it(d->tree()); *it; ++it) {
            if (!(*it)->isHidden())
                out.append((*it)->text(0));
        }
        return out;
    }

    // Until the preview of the row or file shown has been decoded.
    static void wait_for_preview(ProjectImageSelectorDialog* d)
    {
        // The loading text is the only sign of a decode under way. It gives way to an empty text
        // for a picture or to a message for a failure, so either result ends the wait.
        EXPECT_TRUE(QTest::qWaitFor([d] { return d->preview_label()->text() != u("正在加载…"); }, 10000));
    }

    // Records each answer as "path | source".
    cq::MainWindow::ImagePickCallback recorder(QStringList* answers)
    {
        // Captures only the pointer, so the list must stay alive as long as the request can still
        // answer. An empty list means that no answer came, while a failed pick shows up as an
        // entry with an empty path.
        return [answers](const QString& path, const Json& source) {
            answers->append(path + QStringLiteral(" | ") + cq::qs(source.dump()));
        };
    }

    QString image_;
    QString broken_;
};

TEST_F(PickerTest, TheCameraContextListsScenesAndTheFilterKeepsTheSearch)
{
    auto w = window();
    // The callback is empty because this test looks only at the picker and never confirms
    // anything.
    w->select_project_image(QStringLiteral("camera"), QString(), QString(), {});
    ProjectImageSelectorDialog* d = picker(*w);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->windowTitle(), u("选择机位图片"));
    EXPECT_EQ(d->type_combo()->currentText(), u("场景"));
    EXPECT_EQ(visible_rows(d), QStringList({u("场景: 客厅"), u("全景图: 坏图.png"), u("机位图"), u("S1-A: 机位.png")}));

    // A search matching only a file name keeps that row, its group and heading.
    d->search_edit()->setText(QStringLiteral("机位.P"));
    // The capital P finds "机位.png", so the search ignores case. The 全景图 row goes, although its
    // heading stays for the sake of the camera row.
    EXPECT_EQ(visible_rows(d), QStringList({u("场景: 客厅"), u("机位图"), u("S1-A: 机位.png")}));
    // Characters and props now pass the type filter too, but the same three rows remain because
    // the search text still applies.
    d->type_combo()->setCurrentIndex(0);  // 全部
    EXPECT_EQ(d->resource_type(), u("all"));
    EXPECT_EQ(visible_rows(d), QStringList({u("场景: 客厅"), u("机位图"), u("S1-A: 机位.png")}));

    // A heading that matches stays; its image rows do not come with it.
    d->search_edit()->setText(QStringLiteral("张三"));
    // The 定妆图 row stays on its own merit, as its file name contains 张三. The 多视角参考图 row points to
    // 缺失.png and is hidden.
    EXPECT_EQ(visible_rows(d), QStringList({u("人物: 张三"), u("定妆图: 张三定妆.png")}));
    d->search_edit()->setText(QStringLiteral("没有这个"));
    EXPECT_TRUE(visible_rows(d).isEmpty());
    d->search_edit()->clear();
    // With all types and no search: 3 lines for the character, 2 for the prop and 4 for the scene.
    EXPECT_EQ(visible_rows(d).size(), 9);
}

TEST_F(PickerTest, ThePreviewShowsThePictureOrSaysWhy)
{
    auto w = window();
    w->select_project_image(QStringLiteral("reference"), QString(), QString(), {});
    ProjectImageSelectorDialog* d = picker(*w);
    // Nothing is selected when the picker opens, and both labels say so.
    EXPECT_EQ(d->preview_label()->text(), u("暂无图片"));
    EXPECT_EQ(d->path_label()->text(), u("暂无图片"));
    // The path line shows a path as text, whatever it holds.
    EXPECT_EQ(d->path_label()->textFormat(), Qt::PlainText);

    // The order matters at the end: the heading comes last, so the click after the loop is made
    // with no image remembered.
    const struct {
        const char* row;
        const char* shown;  // "" for a picture
    } cases[] = {{"定妆图", ""}, {"多视角参考图", "文件缺失"}, {"全景图", "图片加载失败"}, {"人物: 张三", "暂无图片"}};
    for (const auto& c : cases) {
        d->tree()->setCurrentItem(row(d, u(c.row)));
        wait_for_preview(d);
        EXPECT_EQ(d->preview_label()->text(), u(c.shown)) << c.row;
        // Text and picture exclude each other: an empty expected text requires a pixmap, and a
        // message requires that the pixmap of the previous row is gone.
        EXPECT_EQ(!d->preview_label()->pixmap(Qt::ReturnByValue).isNull(), *c.shown == '\0') << c.row;
    }

    // A click on the preview opens the large preview of the remembered path.
    const int before = cq::open_image_previews().size();
    QTest::mouseClick(d->preview_label(), Qt::LeftButton);  // a heading: nothing remembered
    EXPECT_EQ(cq::open_image_previews().size(), before);
    d->tree()->setCurrentItem(row(d, u("定妆图")));
    // The file was decoded in the loop above, so no wait is needed. 40 x 20 scaled by 6.5 gives
    // 260 x 130.
    EXPECT_EQ(d->preview_label()->pixmap(Qt::ReturnByValue).size(), QSize(260, 130));
    QTest::mouseClick(d->preview_label(), Qt::LeftButton);
    // Compared with the count taken earlier, since the list of open previews is shared and not
    // tied to this picker.
    ASSERT_EQ(cq::open_image_previews().size(), before + 1);
    EXPECT_EQ(cq::open_image_previews().last()->image_path(), image_);
    // The large preview is a window of its own and would otherwise stay open after the test.
    cq::open_image_previews().last()->close();
}

TEST_F(PickerTest, AcceptingAProjectImageAnswersOnce)
{
    auto w = window();
    QStringList answers;
    w->select_project_image(QStringLiteral("character_image"), QString(), QString(), recorder(&answers));
    ProjectImageSelectorDialog* d = picker(*w);
    d->tree()->setCurrentItem(row(d, u("人物: 张三")));
    // Confirming on a heading must neither call back nor close the dialog, so the user can still
    // choose an image.
    d->confirm_button()->click();  // a heading is no answer
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(d->isVisible());

    // Emitting the signal takes the double-click route without having to work out where the row is
    // on screen.
    emit d->tree()->itemDoubleClicked(row(d, u("定妆图")), 0);
    // The answer is compared as dumped text, so the order of the keys counts as well as their
    // values. The path appears twice, as the answer itself and inside its source.
    EXPECT_EQ(answers, QStringList({image_ +
                                    u(R"( | {"found":true,"type":"character","name":"张三","index":0,)"
                                      R"("field":"costume_image_file_path","path":")") +
                                    image_ + u("\"}")}));
    // The picker is deleted through the event queue, so it is gone only after this call.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(picker(*w), nullptr);
}

TEST_F(PickerTest, CancellingOrClosingNeverAnswers)
{
    auto w = window();
    QStringList answers;
    w->select_project_image(QStringLiteral("reference"), QString(), QString(), recorder(&answers));
    picker(*w)->cancel_button()->click();
    // The first picker must be gone before the next request, because a request made while one is
    // open reuses it. That way closing the window is tried on a picker of its own.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w->select_project_image(QStringLiteral("reference"), QString(), QString(), recorder(&answers));
    picker(*w)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(picker(*w), nullptr);
}

TEST_F(PickerTest, ASecondRequestRaisesTheSamePickerAndTakesTheAnswer)
{
    auto w = window();
    QStringList first, second;
    w->select_project_image(QStringLiteral("camera"), QString(), QString(), recorder(&first));
    ProjectImageSelectorDialog* d = picker(*w);
    // A text typed by the user, which would be lost if the second request rebuilt or reset the
    // dialog.
    d->search_edit()->setText(QStringLiteral("机位"));
    // Differs from the first request in context, start path and callback, so the checks can tell
    // which parts are taken over.
    w->select_project_image(QStringLiteral("storyboard_role"), dir_.path(), QString(), recorder(&second));
    EXPECT_EQ(picker(*w), d);
    EXPECT_EQ(d->windowTitle(), u("选择机位图片"));  // unchanged: title, filter, search
    EXPECT_EQ(d->type_combo()->currentText(), u("场景"));
    EXPECT_EQ(d->search_edit()->text(), u("机位"));

    // The answer goes to the second request and is handled by its context:
    // an outside picture joins the character document.
    const QString outside = picture(QStringLiteral("李四.png"));
    // The fake prompts hand out these paths one per file dialog, in place of a real dialog.
    prompts().files = {outside};
    d->external_button()->click();
    // The file is decoded off the GUI thread, so the answer can arrive only while events are being
    // processed.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !second.isEmpty(); }, 10000));
    EXPECT_TRUE(first.isEmpty());
    ASSERT_EQ(second.size(), 1);
    // The name comes from the file name. Index 1 is the place after 张三, who has index 0.
    EXPECT_EQ(second[0], outside + u(R"( | {"found":true,"type":"character","name":"李四","index":1})"));
    EXPECT_EQ((*w->workspace().data(cq::KIND_CHARACTER))["characters"].size(), 2u);
    // The page's list has to follow the document, or the new character would be stored but not
    // shown.
    EXPECT_EQ(w->resource_page(cq::KIND_CHARACTER).editor()->list_widget->count(), 2);
}

TEST_F(PickerTest, OutsideFilesAreCheckedAndHandedBackAsTheContextAsks)
{
    auto w = window();
    QStringList answers;
    const QString start_file = picture(QStringLiteral("起点.png"));
    w->select_project_image(QStringLiteral("first_frame"), start_file, QString(), recorder(&answers));
    ProjectImageSelectorDialog* d = picker(*w);
    // The request named a file, and the picker starts in the folder that holds it.
    EXPECT_EQ(d->default_dir(), dir_.path());

    // Cancelled file dialog, then a file that is no picture: the picker stays.
    prompts().files = {QString(), broken_};
    // The first click takes the empty path, which stands for a cancelled dialog, and the second
    // takes the broken file.
    d->external_button()->click();
    d->external_button()->click();
    wait_for_preview(d);
    // Two file dialogs but one warning: cancelling passes silently, and only the undecodable file
    // is reported.
    EXPECT_EQ(prompt_lines(), QStringList({u("prompt.open 选择外部图片 | ") + dir_.path() +
                                               u(" | 图片文件 (*.png *.jpg *.jpeg *.bmp *.webp);;所有文件 (*.*)"),
                                           u("prompt.open 选择外部图片 | ") + dir_.path() +
                                               u(" | 图片文件 (*.png *.jpg *.jpeg *.bmp *.webp);;所有文件 (*.*)"),
                                           u("prompt.warning 图片无效 | 无法加载所选图片，请重新选择。")}));
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(d->isVisible());

    // A first frame from outside comes back as it is and changes no document.
    const Json characters_before = *w->workspace().data(cq::KIND_CHARACTER);
    const QString outside = picture(QStringLiteral("外部 首帧.png"));
    prompts().files = {outside};
    d->external_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
    // With found false the source holds just the path and a name, with no type or index, because
    // the image belongs to no document. The space in the file name is kept.
    EXPECT_EQ(answers,
              QStringList({outside + u(R"( | {"found":false,"path":")") + outside + u(R"(","name":"外部 首帧"})")}));
    EXPECT_EQ(*w->workspace().data(cq::KIND_CHARACTER), characters_before);
    // Without this the next request could meet the old picker and its old folder instead of
    // opening a new one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A start path naming a folder is used; one naming nothing is dropped.
    w->select_project_image(QStringLiteral("reference"), dir_.path(), QString(), {});
    EXPECT_EQ(picker(*w)->default_dir(), dir_.path());
    picker(*w)->close();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w->select_project_image(QStringLiteral("reference"), dir_.file(QStringLiteral("没有.png")), QString(), {});
    // Neither the file nor a folder of that name exists, so the start folder stays empty and the
    // parent folder is not used in its place.
    EXPECT_EQ(picker(*w)->default_dir(), QString());
}

TEST_F(PickerTest, AShotsSceneFromOutsideMatchingASceneAsksAndReturnsIt)
{
    auto w = window();
    QStringList answers;
    w->select_project_image(QStringLiteral("storyboard_scene"), QString(), QString(), recorder(&answers));
    const QString outside = picture(QStringLiteral("客厅.png"));
    prompts().files = {outside};
    // Says yes to the one question expected. It is asked because the file's base name, 客厅, equals
    // the name of a scene in the document.
    prompts().answers = {true};
    picker(*w)->external_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
    EXPECT_TRUE(
        prompt_lines().contains(u("prompt.confirm 场景已存在 | 场景 '客厅' 已存在，是否用当前图片更新其全景图？")));
    // Index 0 is the existing scene: it was updated, and no second 客厅 was added.
    EXPECT_EQ(answers, QStringList({outside + u(R"( | {"found":true,"type":"scene","name":"客厅","index":0})")}));
    // The field held the path of the undecodable file before, so this shows that the new path was
    // really written.
    EXPECT_EQ((*w->workspace().data(cq::KIND_SCENE))["scenes"][0]["whole_view_img_file_path"], cq::ss(outside));

    // A prop picked from outside for a shot is added once, named after its file
    // (the default name serves only a pick without one).
    answers.clear();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w->select_project_image(QStringLiteral("storyboard_prop"), QString(), u("灯笼"), recorder(&answers));
    prompts().files = {outside};
    picker(*w)->external_button()->click();
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
    // The file is still called 客厅, but names are compared among props here, and the only one there
    // is 木剑. The new prop therefore goes in at index 1, and the default name 灯笼 is not used.
    EXPECT_EQ(answers, QStringList({outside + u(R"( | {"found":true,"type":"prop","name":"客厅","index":1})")}));
    EXPECT_EQ((*w->workspace().data(cq::KIND_PROP))["props"].size(), 2u);
}

TEST_F(PickerTest, AFailedAddAnswersWithNothing)
{
    auto w = make_window();  // no character document open
    QStringList answers;
    w->select_project_image(QStringLiteral("storyboard_role"), QString(), QString(), recorder(&answers));
    const QString outside = picture(QStringLiteral("李四.png"));
    prompts().files = {outside};
    picker(*w)->external_button()->click();
    // The callback runs even when the image could not be added, so a requester is not left
    // waiting.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
    // An empty path and a null source: a receiver has to check for this before using either.
    EXPECT_EQ(answers, QStringList({u(" | null")}));
}

// An outside file is decoded on a thread, not on the GUI thread (a 12000 x
// 12000 picture takes seconds): the picker answers when the decode does,
// with the file the user chose last.
TEST_F(PickerTest, AnOutsideFileIsAnsweredWhenItsDecodeIsAndOnlyTheLastChoice)
{
    auto w = window();
    QStringList answers;
    w->select_project_image(QStringLiteral("first_frame"), QString(), QString(), recorder(&answers));
    ProjectImageSelectorDialog* d = picker(*w);
    const QString first = picture(QStringLiteral("甲.png"));
    const QString second = picture(QStringLiteral("乙.png"));
    prompts().files = {first, second};
    d->external_button()->click();
    // The click returns before an answer is due; until then the path line and the loading text
    // show which file is being decoded.
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_EQ(d->path_label()->text(), first);
    EXPECT_EQ(d->preview_label()->text(), u("正在加载…"));

    d->external_button()->click();  // before the first one is decoded
    ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
    // Gives a late answer time to turn up, since one extra entry would break the comparison below.
    QTest::qWait(100);  // the first one's answer is dropped
    EXPECT_EQ(answers, QStringList({second + u(R"( | {"found":false,"path":")") + second + u(R"(","name":"乙"})")}));

    // A project image shown meanwhile drops the outside file.
    answers.clear();
    // Lets the answered picker go, so that the second half starts with a fresh one.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    w->select_project_image(QStringLiteral("first_frame"), QString(), QString(), recorder(&answers));
    d = picker(*w);
    prompts().files = {picture(QStringLiteral("丙.png"))};
    d->external_button()->click();
    // Selecting a row only previews it. It is no answer, but it does withdraw the outside file
    // that is still being decoded.
    d->tree()->setCurrentItem(row(d, u("定妆图")));
    wait_for_preview(d);
    // The outside file's decode may end after the preview is ready, so the test waits a little
    // longer before trusting the empty list.
    QTest::qWait(100);
    EXPECT_TRUE(answers.isEmpty());
    EXPECT_TRUE(d->isVisible());
}

// The first outside file's decode answers while the user is still in the
// file dialog of a second choice (its event loop runs meanwhile): the file
// chosen there is the answer; when that dialog chooses nothing, the first
// file, which the user then left standing, is.
TEST_F(PickerTest, AnEarlierFilesLateDecodeWaitsForTheNewerChoice)
{
    // Builds the expected entry for a file that is handed back unchanged; its name is the file
    // name without the last suffix.
    const auto answer = [](const QString& path) {
        return path + u(R"( | {"found":false,"path":")") + path + u(R"(","name":")") +
               QFileInfo(path).completeBaseName() + u("\"}");
    };
    const struct {
        const char* what;
        bool second_chosen;  // else the second file dialog is cancelled
    } cases[] = {{"a second file", true}, {"no second file", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto w = window();
        // Files of their own: a picture decoded before answers at once.
        const QString first = picture(u("大图_%1.png").arg(c.second_chosen));
        // The case's flag is part of both names, so the second round cannot reuse pictures decoded
        // in the first.
        const QString second = picture(u("小图_%1.png").arg(c.second_chosen));
        QStringList answers;
        w->select_project_image(QStringLiteral("first_frame"), QString(), QString(), recorder(&answers));
        ProjectImageSelectorDialog* d = picker(*w);
        // Has to exist before the click, so that the first decode cannot finish early. It sits
        // behind a pointer because it is released later, from inside the second file dialog.
        auto hold = std::make_unique<cq::test::DecodingHold>();
        prompts().files = {first};
        d->external_button()->click();
        EXPECT_EQ(d->preview_label()->text(), u("正在加载…"));

        // The user waits in the second dialog until the first file is decoded.
        prompts().in_file_dialog = [&](const cq::test::FakePrompts::Shown&) {
            // Runs while the second file dialog is open: the first decode may now finish, and its
            // preview appears.
            hold.reset();
            EXPECT_TRUE(QTest::qWaitFor([&] { return d->preview_label()->text() != u("正在加载…"); }, 10000));
            QTest::qWait(50);
            // The first file is ready at this point, but its answer is held back until the open
            // dialog returns a choice.
            EXPECT_TRUE(answers.isEmpty());
        };
        prompts().files = {c.second_chosen ? second : QString()};
        d->external_button()->click();
        // The callback refers to variables of this round, so it must not outlive them.
        prompts().in_file_dialog = nullptr;
        ASSERT_TRUE(QTest::qWaitFor([&] { return !answers.isEmpty(); }, 10000));
        QTest::qWait(100);  // no other answer follows
        // Exactly one entry: the second file if one was chosen, otherwise the first, whose decode
        // had already finished.
        EXPECT_EQ(answers, QStringList{answer(c.second_chosen ? second : first)});
        // The picker's deletion runs before this round's window is destroyed.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
}

}  // namespace
