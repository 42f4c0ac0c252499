/*
 * Runs the picture flows for characters and props against a host that records its calls, from
 * opening a dialog to the queued task or the changed record. A request is checked first, then a
 * dialog opens without blocking; the test accepts it or plays the assistant's answer, and looks at
 * the task list, the record and the messages. The record's kind, row and picture field tie these
 * steps together. Closed dialogs are deleted later, so tests that open several flush the pending
 * deletions before the next one.
 */
#include "generation/widgets/resource_image_flows.h"
#include "assistants/auto_history.h"
#include "generation/prompt_builder.h"
#include "generation/widgets/image_generation_dialog.h"
#include "generation/widgets/resource_prompt_dialog.h"

#include "picture_flow_fixture.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <gtest/gtest.h>

namespace cq::test {
namespace {

namespace rif = resource_image_flows;

// Row 0 of the characters has a costume picture and further references on disk, row 1 has an empty
// costume path, and the single prop has a picture. Refusals and accepted requests can thus be
// reached by choosing a row.
class ResourcePictures : public PictureFlowTest {
protected:
    void SetUp() override
    {
        PictureFlowTest::SetUp();
        costume = picture(QStringLiteral("人物定妆图/林月.jpg"));
        reference = picture(QStringLiteral("参考/披风.jpg"));
        prop_picture = picture(QStringLiteral("物品参考图/铜镜.jpg"));
        // The other references come in two shapes, an object with "filepath" and a bare string.
        // The string names no existing file, and the first test expects it to be missing from what
        // is sent.
        character_file = open_document(
            KIND_CHARACTER, QStringLiteral("人物.json"),
            Json::array(
                {Json{{"name", "林月"},
                      {"costume_image_file_path", ss(costume)},
                      {"other_reference_images", Json::array({Json{{"filepath", ss(reference)}}, "/没有/这张.jpg"})}},
                 Json{{"name", "周沉"}, {"costume_image_file_path", ""}}}));
        // The blanks and the slash in the name are deliberate input: the file name has to start
        // with 铜镜_古_, so the name is trimmed and the slash replaced before it is used in a path.
        prop_file = open_document(KIND_PROP, QStringLiteral("物品.json"),
                                  Json::array({Json{{"prop_name", " 铜镜/古 "}, {"img_file_path", ss(prop_picture)}}}));
    }

    // Gives null when no dialog of this type is open, which is how the refusal tests tell that a
    // request stopped early.
    GenerateFirstFrameDialog* image_dialog() { return host.dialogs.current_dialog<GenerateFirstFrameDialog>(); }

    QString costume, reference, prop_picture, character_file, prop_file;
};

// Follows three picture kinds from the dialog to the queued task. Each kind fixes its title,
// folder, file name, prompt key and the pictures it sends; the user supplies the prompt and, for
// two of the kinds, the ratio.
TEST_F(ResourcePictures, AcceptedDialogsQueueTheKindsTaskWithItsReferencesAndRatio)
{
    struct Case {
        const char* resource_type;
        int row;
        const char* generate_type;
        const char* field;
        const char* final_key;
        const char* title;
        // The two ratios differ on purpose. Each dialog opens with its preset and is then switched
        // to 4:3; costume and multi-angle send that choice, but the three-view task goes out as
        // 16:9 whatever the dialog says.
        const char* preset;  // the dialog's ratio
        const char* sent;    // the task's ratio
        const char* folder;
        const char* file_start;
        const char* word;
    };
    const std::vector<Case> cases = {
        {"character", 0, "costume", "costume_image_file_path", "costume_final_prompt", "生成定妆图", "9:16", "4:3",
         "人物定妆图", "林月_定妆图_", "人物"},
        {"character", 0, "multi_angle", "img_file_path", "multi_angle_final_prompt", "生成多视角参考图", "16:9", "4:3",
         "人物多视角参考图", "林月_多视角参考图_", "人物"},
        {"prop", 0, "three_view", "three_view_img_file_path", "three_view_final_prompt", "生成三视图", "1:1", "16:9",
         "物品三视图", "铜镜_古_三视图_", "物品"},
    };
    for (const Case& c : cases) {
        const QString type = QString::fromLatin1(c.resource_type);
        // The record passed in is null and the source path is empty, so the name, prompt and
        // pictures have to come from the document row.
        rif::generate_resource_image(host, type, c.row, QString::fromLatin1(c.generate_type), Json(), QString(),
                                     QString::fromLatin1(c.field));
        GenerateFirstFrameDialog* dialog = image_dialog();
        ASSERT_NE(dialog, nullptr) << c.generate_type;
        EXPECT_EQ(dialog->windowTitle(), QString::fromUtf8(c.title));
        EXPECT_EQ(dialog->aspect_combo->currentData().toString(), QString::fromUtf8(c.preset)) << c.generate_type;
        dialog->prompt_edit->setPlainText(QStringLiteral("定稿提示词"));
        // Moves every case away from its preset, so a task that merely sent the preset would fail
        // for costume and multi-angle.
        dialog->aspect_combo->setCurrentIndex(dialog->aspect_combo->findData(QStringLiteral("4:3")));
        dialog->accept();
        // Claimed off the window's thread; the answer comes back to it.
        ASSERT_TRUE(wait_for_task_writes());

        // The tasks of earlier cases are still in the list, so the newest one is taken from the
        // back.
        const Json tasks = all_tasks();
        ASSERT_FALSE(tasks.empty());
        const Json& params = tasks.back()["params"];
        EXPECT_EQ(params["target"], c.resource_type);
        EXPECT_EQ(params["generate_type"], c.generate_type);
        EXPECT_EQ(params["resource_field"], c.field);
        EXPECT_EQ(params["resource_index"], c.row);
        EXPECT_EQ(params["aspect_ratio"], c.sent) << c.generate_type;
        EXPECT_EQ(params["prompt"], "定稿提示词");
        EXPECT_EQ(params["notify_on_complete"], true);
        // The file name is compared by its start only, because something that differs from one
        // output to the next follows the prefix.
        const QString save_path = qs(params["save_path"].get<std::string>());
        EXPECT_EQ(QFileInfo(save_path).dir().dirName(), QString::fromUtf8(c.folder));
        EXPECT_TRUE(QFileInfo(save_path).fileName().startsWith(QString::fromUtf8(c.file_start))) << ss(save_path);
        EXPECT_EQ(tasks.back()["save_path"], params["save_path"]);
        // The prompt is stored in the record as well as in the task, under a key that belongs to
        // the picture kind, so it is there when the dialog is opened again.
        EXPECT_EQ(record(type, c.row)[c.final_key], "定稿提示词");
        // Queued quietly: the status line says so, no box waits for a click.
        EXPECT_TRUE(prompt_lines().isEmpty()) << c.generate_type;
        EXPECT_EQ(host.calls.last(), QStringLiteral("show_status %1任务已加入离线生成队列，完成后会自动回填到%2。")
                                         .arg(QString::fromUtf8(c.title), QString::fromUtf8(c.word)));
        // Runs the deletions that closing the dialog has posted. No event loop is spinning here to
        // do it, and a leftover dialog could be taken for the next case's.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    // The indices follow the order of the cases: 0 costume, 1 multi-angle, 2 three-view.
    const Json tasks = all_tasks();
    // The costume sends the other references; the multi-angle sheet the
    // costume first; the three-view the prop picture first.
    EXPECT_EQ(tasks[0]["params"]["file_urls"], json_text_array({reference}));
    EXPECT_EQ(tasks[1]["params"]["file_urls"], json_text_array({costume, reference}));
    EXPECT_EQ(tasks[2]["params"]["file_urls"], json_text_array({prop_picture}));
    EXPECT_EQ(worker.wakes, 0);  // taken up by the worker's next pass
}

// Three requests are turned down with a message and a fourth in silence; in none of them may a
// dialog open.
TEST_F(ResourcePictures, RequestsThatCannotBeServedAreRefusedBeforeTheDialogOpens)
{
    // Row 1 has an empty costume path, and the multi-angle sheet is drawn from the costume.
    rif::generate_resource_image(host, KIND_CHARACTER, 1, QStringLiteral("multi_angle"), Json(), QString(),
                                 QStringLiteral("img_file_path"));
    EXPECT_EQ(prompt_lines().last(), QStringLiteral("warning 提示 | 生成多视角参考图前需要先有一张有效的定妆图。"));

    // The record still holds the path after this, so the refusal shows that the file itself is
    // looked for and not just a filled-in field.
    QFile::remove(prop_picture);
    rif::generate_resource_image(host, KIND_PROP, 0, QStringLiteral("three_view"), Json(), QString(),
                                 QStringLiteral("three_view_img_file_path"));
    EXPECT_EQ(prompt_lines().last(), QStringLiteral("warning 提示 | 生成三视图前需要先有一张有效的参考图。"));

    // This task names the same document, row and field as the request below, which makes that
    // request a duplicate. Row 0 has a usable costume, so nothing else stands in its way.
    add("image", Json{{"resource_index", 0},
                      {"resource_field", "costume_image_file_path"},
                      {"json_path", ss(character_file)},
                      {"prompt", "p"}});
    rif::generate_resource_image(host, KIND_CHARACTER, 0, QStringLiteral("costume"), Json(), QString(),
                                 QStringLiteral("costume_image_file_path"));
    EXPECT_EQ(prompt_lines().last(),
              QStringLiteral("information 提示 | 当前人物林月已有生成中的生成定妆图任务，请勿重复提交。"));

    // A three-view belongs to props, so for a character the request is dropped without a word: the
    // count of messages stays at the three from above.
    rif::generate_resource_image(host, KIND_CHARACTER, 0, QStringLiteral("three_view"), Json(), QString(),
                                 QStringLiteral("img_file_path"));
    EXPECT_EQ(image_dialog(), nullptr);
    EXPECT_EQ(prompt_lines().size(), 3);
}

// The automatic mode already delivers a finished picture, so nothing is queued. The file is copied
// first and the record changed after that; a copy that fails must leave the record as it was.
TEST_F(ResourcePictures, AnAutomaticResultIsCopiedAndAppliedAtOnceAndAFailedCopyChangesNothing)
{
    const QString chosen = picture(QStringLiteral("auto/attempt_3.jpg"));
    rif::generate_resource_image(host, KIND_CHARACTER, 0, QStringLiteral("costume"), Json(), QString(),
                                 QStringLiteral("costume_image_file_path"));
    ASSERT_NE(image_dialog(), nullptr);
    image_dialog()->start_auto();
    ASSERT_EQ(assistants->auto_requests.size(), 1u);
    // The history key joins kind, name and picture with underscores. The history test further down
    // looks attempts up under this same key.
    EXPECT_EQ(assistants->auto_requests[0].history_key, QStringLiteral("人物_林月_定妆图"));
    EXPECT_EQ(QDir(assistants->auto_requests[0].output_dir).dirName(), QStringLiteral("人物定妆图"));
    assistants->auto_result(Json{{"image_path", ss(chosen)}, {"prompt", "全自动定稿"}});

    EXPECT_TRUE(all_tasks().empty());
    const Json lin = record(KIND_CHARACTER, 0);
    const QString applied = qs(lin["costume_image_file_path"].get<std::string>());
    // A new path with the same bytes means the record points at a copy in its own folder, so later
    // changes to the attempt's file do not reach it.
    EXPECT_NE(applied, costume);
    EXPECT_EQ(read_bytes(applied), read_bytes(chosen));
    EXPECT_EQ(lin["costume_final_prompt"], "全自动定稿");
    EXPECT_TRUE(host.calls.contains(QStringLiteral("commit character")));
    EXPECT_EQ(prompt_lines().last(),
              QStringLiteral("information 已应用结果 | 已把全自动模式选定的图片作为生成定妆图：\n") + applied);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // The chosen picture vanished before it could be copied.
    rif::generate_resource_image(host, KIND_CHARACTER, 0, QStringLiteral("costume"), Json(), QString(),
                                 QStringLiteral("costume_image_file_path"));
    ASSERT_NE(image_dialog(), nullptr);
    image_dialog()->start_auto();
    // Removed after the run has started and before its answer, the one moment at which the start
    // looks fine and only the copy can fail.
    QFile::remove(chosen);
    // The successful run above recorded a commit too; without clearing it, the check for no commit
    // below would fail.
    host.calls.clear();
    assistants->auto_result(Json{{"image_path", ss(chosen)}, {"prompt", "另一稿"}});
    EXPECT_TRUE(
        prompt_lines().last().startsWith(QStringLiteral("warning 应用失败 | 复制全自动模式选定的图片失败：\n")));
    // The whole record is compared with the state after the first run, so the prompt 另一稿 must not
    // have been stored either.
    EXPECT_EQ(record(KIND_CHARACTER, 0), lin);
    EXPECT_FALSE(host.calls.contains(QStringLiteral("commit character")));
    EXPECT_TRUE(all_tasks().empty());
}

// The dialog can stay open while the list changes under it. The row number alone would still be
// valid here and would send the result to the wrong character.
TEST_F(ResourcePictures, AnAnswerForARecordThatIsGoneIsDropped)
{
    rif::generate_resource_image(host, KIND_CHARACTER, 0, QStringLiteral("costume"), Json(), QString(),
                                 QStringLiteral("costume_image_file_path"));
    ASSERT_NE(image_dialog(), nullptr);
    // The character was deleted, and another took its row.
    Json& characters = *host.space.records(KIND_CHARACTER);
    // The array is edited directly, which tells nobody, so each edit is followed by its
    // notification. Removal has to be announced before the insertion, or the old record would look
    // merely shifted to row 1.
    characters.erase(characters.begin());
    host.space.notify_records_removed(KIND_CHARACTER, 0, 1);
    characters.insert(characters.begin(), Json{{"name", "别人"}});
    host.space.notify_records_inserted(KIND_CHARACTER, 0, 1);
    image_dialog()->accept();
    EXPECT_TRUE(all_tasks().empty());
    // Row 0 is now the newcomer; a stored prompt would mean that the answer had followed the index
    // and not the record.
    EXPECT_FALSE(record(KIND_CHARACTER, 0).contains("costume_final_prompt"));
}

// Opening shows what was stored, refreshing builds the prompt anew from the record, and accepting
// stores whatever text is in the editor and commits the document.
TEST_F(ResourcePictures, TheFinalPromptDialogShowsTheStoredPromptAndSavesItsText)
{
    // show_final_prompt() is given no row, so it works on the host's selected one. This has to be
    // set before the call.
    host.resource_row = 0;
    (*host.space.records(KIND_PROP))[0]["three_view_final_prompt"] = "已存的三视图提示词";
    rif::show_final_prompt(host, KIND_PROP, QStringLiteral("three_view_img_file_path"));
    auto* dialog = host.dialogs.current_dialog<resource_editor::FinalPromptDialog>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(dialog->get_prompt(), QStringLiteral("已存的三视图提示词"));
    dialog->refresh();
    // The stored text is passed over on refresh: the expected prompt is computed from the record,
    // which still contains the stored one at this point.
    EXPECT_EQ(dialog->get_prompt(), build_prop_three_view_prompt(record(KIND_PROP, 0)));
    dialog->text_edit->setPlainText(QStringLiteral("改过的"));
    dialog->accept();
    EXPECT_EQ(record(KIND_PROP, 0)["three_view_final_prompt"], "改过的");
    EXPECT_TRUE(host.calls.contains(QStringLiteral("commit prop")));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);

    // A character key other than its two pictures, and no selected row.
    rif::show_final_prompt(host, KIND_CHARACTER, QStringLiteral("other_image"));
    // The row is deselected for the second call only; the first one is turned away on account of
    // its key while row 0 is still selected.
    host.resource_row = -1;
    rif::show_final_prompt(host, KIND_CHARACTER, QStringLiteral("costume_image_file_path"));
    EXPECT_EQ(host.dialogs.current_dialog<resource_editor::FinalPromptDialog>(), nullptr);
}

// Attempts may be filed under a key with the kind in front or under an older one without it. Both
// have to appear in one list, or earlier attempts would be lost from view.
TEST_F(ResourcePictures, TheAutomaticHistoryListsOldAndNewKeysAndAppliesAPickedAttempt)
{
    host.resource_row = 0;
    rif::show_generation_history(host, KIND_CHARACTER, QStringLiteral("costume_image_file_path"));
    EXPECT_EQ(prompt_lines().last(), QStringLiteral("information 暂无生成历史 | 该图片还没有全自动生成历史记录。\n"
                                                    "（使用「全自动生成图片」生成后会自动保留每次尝试）"));

    // The history lives in the folder of the picture kind beside the document, so it has to be
    // written there to be found.
    const QString folder = QDir(dir.path()).filePath(QStringLiteral("人物定妆图"));
    const QString a = picture(QStringLiteral("人物定妆图/a.jpg"));
    const QString b = picture(QStringLiteral("人物定妆图/b.jpg"));
    image_auto_pipeline::append_history(folder, Json::array({Json{{"image_path", ss(a)}, {"time", "1"}}}),
                                        QStringLiteral("人物_林月_定妆图"));
    image_auto_pipeline::append_history(folder, Json::array({Json{{"image_path", ss(b)}, {"time", "2"}}}),
                                        QStringLiteral("林月_定妆图"));
    rif::show_generation_history(host, KIND_CHARACTER, QStringLiteral("costume_image_file_path"));
    ASSERT_EQ(assistants->attempt_titles.size(), 1u);
    EXPECT_EQ(assistants->attempt_titles[0], QStringLiteral("林月 - 定妆图生成历史"));
    // One attempt was filed under each key, so two records mean that both keys were read.
    ASSERT_EQ(assistants->attempt_records.size(), 2u);

    // Index 1 is the attempt for b, filed under the older key. Picking it makes a fresh copy with
    // a regular output name, as an automatic result does, and leaves the attempt's own file in
    // place.
    assistants->attempt_pick(assistants->attempt_records[1]);
    const QString applied = qs(record(KIND_CHARACTER, 0)["costume_image_file_path"].get<std::string>());
    EXPECT_TRUE(QFileInfo(applied).fileName().startsWith(QStringLiteral("林月_定妆图_")));
    EXPECT_EQ(read_bytes(applied), read_bytes(b));
    EXPECT_EQ(host.calls.filter(QStringLiteral("show_status 已选用历史生成图片：")).size(), 1);
}

// The same key can mean different pictures: img_file_path is the multi-angle sheet of a character
// but the plain reference of a prop. A key that is not known goes to the folder 其他 and carries no
// ratio.
TEST_F(ResourcePictures, ModifyAndHistoryHooksNameTheFieldsFolderAndPreset)
{
    struct Case {
        const char* type;
        const char* key;
        const char* subdir;
        const char* aspect;  // "" when none
        const char* target;
    };
    const std::vector<Case> cases = {
        {"character", "costume_image_file_path", "人物定妆图", "9:16", "character_image"},
        {"character", "img_file_path", "人物多视角参考图", "16:9", "character_image"},
        {"character", "side_image", "其他", "", "character_image"},
        {"prop", "three_view_img_file_path", "物品三视图", "16:9", "prop_image"},
        {"prop", "img_file_path", "物品参考图", "", "prop_image"},
    };
    for (const Case& c : cases) {
        host.calls.clear();
        rif::modify_image(host, QString::fromLatin1(c.type), costume, QString::fromLatin1(c.key), 1);
        rif::show_modified_image_history(host, QString::fromLatin1(c.type), costume, QString::fromLatin1(c.key), 1);
        ASSERT_EQ(host.calls.size(), 2);
        const QString& modify = host.calls[0];
        // The host records a call as its name and arguments followed by the context as JSON text,
        // so everything from the first brace on is parsed.
        const Json context = parse_json_text(modify.mid(modify.indexOf(QLatin1Char('{'))).toStdString());
        EXPECT_EQ(context["target"], c.target);
        EXPECT_EQ(context["history_subdir"], c.subdir);
        // The key is absent when a field has no preset, and the default turns that into "", the
        // mark used in the table.
        EXPECT_EQ(context.value("default_aspect_ratio", Json("")), c.aspect) << c.key;
        EXPECT_EQ(QDir(qs(context["save_dir"].get<std::string>())).dirName(), QString::fromUtf8(c.subdir));
        const QString& history = host.calls[1];
        const Json history_context = parse_json_text(history.mid(history.indexOf(QLatin1Char('{'))).toStdString());
        // Comparing the whole object also shows that the history hook gets nothing extra, such as
        // the save folder or the ratio.
        EXPECT_EQ(history_context, (Json{{"json_path", context["json_path"]},
                                         {"history_subdir", c.subdir},
                                         {"target", c.target},
                                         {"resource_index", 1},
                                         {"resource_field", c.key}}));
    }
}

// Covers the two parts of an output path: the cleaned name, and the folder used when there is no
// document to sit beside.
TEST_F(ResourcePictures, OutputNamesAreSanitisedAndGoToDocumentsFramemoorWithoutAFile)
{
    // The outer blanks are trimmed and each forbidden character becomes one underscore without
    // merging: the seven after "c" give seven underscores.
    EXPECT_EQ(rif::_sanitize_filename(QStringLiteral(" a/b:c*?\"<>|\\ ")), QStringLiteral("a_b_c_______"));
    TempDir home;
    // The documents folder is found through HOME, which belongs to the whole process. It is
    // pointed at a temporary folder for the one call and put back at once, so that later tests see
    // the real value.
    const QByteArray saved_home = qgetenv("HOME");
    qputenv("HOME", home.path().toUtf8());
    host.space.clear_document(KIND_CHARACTER);
    const QString path = rif::_get_character_image_save_path(host, QStringLiteral("未命名"), QStringLiteral("定妆图"),
                                                             QStringLiteral("人物定妆图"));
    qputenv("HOME", saved_home);
    EXPECT_EQ(QFileInfo(path).absolutePath(),
              QDir(home.path()).filePath(QStringLiteral("Documents/Framemoor/人物定妆图")));
    // Asking for the path also creates its folder, so the caller can write the file straight away.
    EXPECT_TRUE(QFileInfo(path).dir().exists());
    EXPECT_TRUE(QFileInfo(path).fileName().startsWith(QStringLiteral("未命名_定妆图_")));
    EXPECT_TRUE(path.endsWith(QStringLiteral(".jpg")));
}

}  // namespace
}  // namespace cq::test
