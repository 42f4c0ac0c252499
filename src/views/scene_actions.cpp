/*
 * Carries out what the user asks for in the scene panel: generating scene and set-up pictures,
 * showing and saving their prompts, picking, modifying and restoring pictures. A request starts
 * from the panel's selection, which is noted as a SceneRecordRef; dialogs and jobs answer later,
 * so their callbacks resolve that reference again through lookup instead of keeping a pointer or
 * an index. Jobs work on copies of the records, and results are written into the live record,
 * followed by commit_record. A saved custom prompt or reference list takes precedence over the one
 * built from the record.
 */
#include "views/scene_actions.h"

#include "assistants/auto_history.h"
#include "data/app_paths.h"
#include "data/crash_guard.h"
#include "data/data_records.h"
#include "data/generation_settings.h"
#include "data/path_utils.h"
#include "generation/generation_submit.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "generation/widgets/ref_image_list_editor.h"
#include "host/file_catch_up.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "ui/user_prompts.h"
#include "views/media_preview.h"
#include "views/scene_detail_panel.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QPointer>

#include <tuple>

namespace cq {
namespace {

namespace gt = generation_tasks;

const QString TIP = QStringLiteral("提示");
// The panel names the picture it means with one of these three strings. on_modify_image and
// on_history_image compare against them and pass the string on to the host as "target"; any other
// value makes both return without doing anything.
const QString WHOLE_VIEW = QStringLiteral("scene_whole_view");
const QString MULTI_VIEW = QStringLiteral("scene_multi_view");
const QString CAMERA_IMAGE = QStringLiteral("camera_image");

// What a special view is called in dialogs, where its modifications are kept
// and the ratio a modification starts from.
struct ViewTexts {
    QString title;
    // A single folder name, not a path: on_modify_image appends it to history_root.
    QString folder;
    // Read by on_modify_image only. The generation dialog for a special view starts from 1:1
    // whatever stands here.
    QString ratio;
};

// Title, folder and ratio for one special view. The title comes from find_scene_view, the other
// two from the table below: "top_down" starts a modification at 16:9, "edge_quad" at 1:1. A view
// that is not in the table gets a general title and folder and 1:1, so callers need no error path.
ViewTexts view_texts(const QString& view)
{
    // The folder names end up in paths on disk. Renaming one points both save_dir and
    // history_subdir at another folder, away from the pictures kept under the old name.
    static const struct {
        const char* key;
        const char* folder;
        const char* ratio;
    } table[] = {
        {"se_45_overlook", "场景东南角45度俯视立体图", "16:9"},
        {"nw_45_overlook", "场景西北角45度俯视立体图", "16:9"},
        {"top_down", "场景正上方垂直俯视图", "16:9"},
        {"edge_quad", "场景四边缘四宫格图", "1:1"},
        {"center_quad", "场景中心四宫格图", "1:1"},
    };
    for (const auto& row : table) {
        // The result of find_scene_view is dereferenced at once, so a key added to the table has
        // to be known there too.
        if (view == QLatin1String(row.key))
            return {find_scene_view(view)->title, QString::fromUtf8(row.folder), QString::fromLatin1(row.ratio)};
    }
    return {QStringLiteral("场景特殊视角图"), QStringLiteral("场景特殊视角图"), QStringLiteral("1:1")};
}

// The reference entries of one `images` or `other_reference_images` list.
void append_entries(Json& rows, const Json& record, const char* key, const QString& fallback, bool removable)
{
    // A missing list, or a value that is no array, adds nothing, so callers can append two lists
    // in a row without testing either of them.
    const Json* list = json_find(record, key);
    if (!list || !list->is_array())
        return;
    for (const Json& item : *list) {
        const QString path = reference_image_path(item);
        // The name is settled in three steps: the trimmed img_name, else the file name of the
        // path, else the fallback. An entry with a blank img_name and the path D:/ref/door.png is
        // listed as "door.png"; with no path either it gets the fallback. Only an object can carry
        // img_name, so other entries start at the second step.
        QString name = item.is_object() ? trim_unicode(json_str(item, "img_name")) : QString();
        if (name.isEmpty())
            name = QFileInfo(path).fileName();
        if (name.isEmpty())
            name = fallback;
        Json row{{"name", ss(name)}, {"path", ss(path)}};
        // Rows that must stay get no "removable" key at all, rather than one set to false.
        if (removable)
            row["removable"] = true;
        rows.push_back(std::move(row));
    }
}

// The record's own list under `key` when it holds entries, else `fallback`.
Json custom_or(const Json& record, const char* key, const Json& fallback)
{
    // An empty list counts as no list. Saving the prompt dialog with no pictures left therefore
    // brings the default references back the next time.
    const Json* list = json_find(record, key);
    return list && list->is_array() && !list->empty() ? *list : fallback;
}

QString custom_prompt(const Json& record, const std::string& key)
{
    // Whitespace alone counts as no prompt and gives an empty string, which is what sends the
    // callers to the prompt builder. Any other text is returned as it was saved, outer whitespace
    // included.
    const QString text = json_str(record, key.c_str());
    return trim_unicode(text).isEmpty() ? QString() : text;
}

bool whole_view_exists(const Json& scene)
{
    return is_file_path_valid(json_str(scene, "whole_view_img_file_path"));
}

// The names the automatic batch files its attempts under.
QString scene_display_name(const Json& scene, int scene_index)
{
    const QString name = trim_unicode(json_str(scene, "scene_name"));
    // Indices count from 0 and the names shown from 1: an unnamed scene at index 0 becomes 场景1.
    // The history is looked up by this name, so a change here would miss attempts filed under the
    // old form.
    return name.isEmpty() ? QStringLiteral("场景%1").arg(scene_index + 1) : name;
}

QString camera_display_id(const Json& camera, int camera_index)
{
    const QString id = trim_unicode(json_str(camera, "shot_id"));
    return id.isEmpty() ? QStringLiteral("机位%1").arg(camera_index + 1) : id;
}

// The set-up at an index, or null when the list is missing, the index is out of range or the entry
// is no object. The pointer leads into the scene passed in, so it is good only as long as that
// scene and its list are left alone.
const Json* camera_of(const Json& scene, int camera_index)
{
    const Json* setups = json_find(scene, "camera_setups");
    // The lower bound matters as much as the upper one: -1 is used for "no set-up", and cast to
    // size_t it would become a huge index.
    if (!setups || !setups->is_array() || camera_index < 0 || camera_index >= static_cast<int>(setups->size()))
        return nullptr;
    const Json& setup = (*setups)[static_cast<size_t>(camera_index)];
    return setup.is_object() ? &setup : nullptr;
}

// The folder for modified pictures lies beside the scene file: D:/show/scenes.json gives
// D:/show/历史记录/成图修改.
QString history_root(const QString& scene_file)
{
    return QDir(QFileInfo(scene_file).absolutePath()).filePath(QStringLiteral("历史记录/成图修改"));
}

}  // namespace

// picture_choices_ is given same_picture as its comparison, so two choices are matched by where
// their records stand now and not by the indices noted when they were made.
SceneActions::SceneActions(ViewHost& host, SceneDetailPanel& panel, SingletonDialogManager& dialogs, QObject* parent)
    : QObject(parent), host_(host), panel_(panel), dialogs_(dialogs),
      picture_choices_(this, [this](const ScenePicture& a, const ScenePicture& b) { return same_picture(a, b); })
{}

// Fills the panel's callbacks; until this has run, the panel's requests do not reach this object.
// Each handler runs its action inside guarded_call under a label of its own. The handlers hold a
// bare this, so the panel must not call them once this object is gone.
void SceneActions::connect_panel()
{
    // Builds the handler for an action that takes no arguments. Only the pointer `where` is kept,
    // so it has to be a string literal. Actions with arguments are wired by hand further down.
    const auto hook = [this](const char* where, void (SceneActions::*action)()) {
        return [this, where, action] { guarded_call(QString::fromUtf8(where), [&] { (this->*action)(); }); };
    };
    panel_.generate_whole_view = hook("生成全景图", &SceneActions::on_generate_whole_view);
    panel_.show_whole_view_prompt = hook("查看全景图提示词", &SceneActions::on_view_whole_view_prompt);
    panel_.show_whole_view_history = hook("全景图生成历史", &SceneActions::on_whole_view_gen_history);
    panel_.generate_camera_image = hook("生成机位图", &SceneActions::on_generate_camera_image);
    panel_.show_camera_prompt = hook("查看机位图提示词", &SceneActions::on_view_camera_prompt);
    panel_.show_camera_history = hook("机位图生成历史", &SceneActions::on_camera_gen_history);
    panel_.generate_multi_view = [this](const QString& view) {
        guarded_call(QStringLiteral("生成特殊视角图"), [&] { on_generate_scene_multi_view(view); });
    };
    panel_.show_multi_view_prompt = [this](const QString& view) {
        guarded_call(QStringLiteral("查看特殊视角图提示词"), [&] { on_view_multi_view_prompt(view); });
    };
    panel_.modify_image = [this](const QString& target, const QString& view, const QString& path) {
        guarded_call(QStringLiteral("修改成图"), [&] { on_modify_image(target, view, path); });
    };
    panel_.image_history = [this](const QString& target, const QString& view, const QString& path) {
        guarded_call(QStringLiteral("历史修改图"), [&] { on_history_image(target, view, path); });
    };
    panel_.choose_picture = [this](const QString& context, const std::string& key, bool camera) {
        guarded_call(QStringLiteral("选择图片"), [&] { choose_picture(context, key, camera); });
    };
    panel_.picture_deleted = [this](const std::string& key, bool camera) {
        guarded_call(QStringLiteral("删除图片"), [&] { forget_picture(key, camera); });
    };
}

// --- records ----------------------------------------------------------------------------------------

QString SceneActions::scene_file() const
{
    return host_.workspace().path(KIND_SCENE);
}

// Notes a record in two ways so that it can be found again later: by an identity computed from its
// content and, where available, by the workspace's record keys. A camera_index of -1 makes it a
// reference to the scene itself.
SceneRecordRef SceneActions::make_ref(int scene_index, int camera_index) const
{
    SceneRecordRef ref;
    ref.document = panel_.scene_document();
    ref.scene_index = scene_index;
    ref.camera_index = camera_index;
    const Json* scene = document_record(ref.document.get(), KIND_SCENE, scene_index);
    if (scene && scene->is_object()) {
        const Json* camera = camera_index >= 0 ? camera_of(*scene, camera_index) : nullptr;
        ref.identity = camera ? gt::camera_identity(*scene, *camera) : gt::scene_identity(*scene);
    }
    // The keys belong to the document the workspace has open. If the panel still holds a different
    // one, no keys are taken and the reference relies on its indices and identity.
    if (const std::shared_ptr<const RecordKeys> keys = host_.workspace().record_keys(KIND_SCENE);
        keys && host_.workspace().is_open(KIND_SCENE, ref.document)) {
        ref.key = keys->at(scene_index);
        // 0 stands for "no key", the value placed tests for before it asks the workspace.
        ref.setup_key = camera_index >= 0 ? keys->setup_at(scene_index, camera_index) : 0;
    }
    return ref;
}

// Returns a copy of the reference with the indices that hold now. A scene noted at index 2 comes
// back with index 3 after another was inserted above it. The indices can come back as -1 when the
// record is gone, so callers have to test them or go through lookup.
SceneRecordRef SceneActions::placed(const SceneRecordRef& ref) const
{
    SceneRecordRef at = ref;
    // Without a key the noted indices stay as they are, and the identity is left in place so that
    // lookup can notice a different record standing there.
    if (!ref.key)
        return at;
    // By its keys, wherever it went; the identity no longer has to match.
    // A set-up whose key was not known is taken for gone.
    if (ref.camera_index < 0)
        at.scene_index = host_.workspace().place_of(KIND_SCENE, ref.key).first;
    else if (ref.setup_key)
        std::tie(at.scene_index, at.camera_index) = host_.workspace().place_of(KIND_SCENE, ref.key, ref.setup_key);
    else
        at.scene_index = at.camera_index = -1;
    // Emptying the identity switches off the comparison in lookup: a scene renamed since is still
    // the same record by its key, and its old name would only make it look lost.
    at.identity = Json::object();
    return at;
}

// Commits the scene a reference belongs to, at the place it has now. A change to a set-up is
// committed as a change to its scene, since the set-up lies inside that scene's record.
void SceneActions::commit_record(const SceneRecordRef& ref)
{
    const int scene = placed(ref).scene_index;
    host_.workspace().commit(KIND_SCENE, scene, scene);
}

// The live record behind a reference, or null when the document is no longer the open one, the
// record is gone, or a reference without keys meets a record with another identity. The pointer
// leads into the document: look it up right before use and do not keep it in a callback, as edits
// may move or remove what it points to.
Json* SceneActions::lookup(const SceneRecordRef& ref) const
{
    // The reference still names its old document after another file was opened. This test keeps
    // late answers from being written into a document that is no longer in use.
    if (!ref.document || !host_.workspace().is_open(KIND_SCENE, ref.document))
        return nullptr;
    const SceneRecordRef at = placed(ref);
    Json* scene = document_record(at.document.get(), KIND_SCENE, at.scene_index);
    // The same identity is held against the scene here with "scene_name" and, for a set-up,
    // against the set-up below with "shot_id". Both have to agree, or a set-up of the same name in
    // another scene could be taken for the right one.
    if (!scene || !scene->is_object() || !gt::identity_matches(*scene, at.identity, "scene_name"))
        return nullptr;
    if (ref.camera_index < 0)
        return scene;
    // camera_of works on const records. The set-up lies inside *scene, which is not const here, so
    // the const may be cast off again.
    Json* camera = const_cast<Json*>(camera_of(*scene, at.camera_index));
    return camera && gt::identity_matches(*camera, at.identity, "shot_id") ? camera : nullptr;
}

// Both are needed: the folders for pictures are derived from the path, the records come from the
// data. The warning is given here, so callers only have to return.
bool SceneActions::_check_scene_file()
{
    if (!scene_file().isEmpty() && host_.workspace().data(KIND_SCENE))
        return true;
    host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("请先打开场景 JSON 文件"));
    return false;
}

// Ties a request to the scene selected at this moment; what the user selects afterwards does not
// change the target. The warnings are given here, so callers return quietly on nullopt.
std::optional<SceneRecordRef> SceneActions::bound_scene()
{
    if (!panel_.get_scene()) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("请先选择一个场景"));
        return std::nullopt;
    }
    if (!_check_scene_file())
        return std::nullopt;
    return make_ref(panel_.current_scene_index, -1);
}

// Like bound_scene, but for the selected set-up. The reference leads to the set-up only; code that
// also needs the live scene makes a second reference with make_ref(scene_index, -1).
std::optional<SceneRecordRef> SceneActions::bound_camera()
{
    if (!panel_.get_scene() || !panel_.get_camera()) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("请先选择一个机位"));
        return std::nullopt;
    }
    if (!_check_scene_file())
        return std::nullopt;
    return make_ref(panel_.current_scene_index, panel_.current_camera_index);
}

// Where every picked picture reaches its record. Picks may arrive long after the request, so a
// vanished record is an ordinary outcome: it gets a line in the status bar, and false tells the
// caller not to report success.
bool SceneActions::store_image(const SceneRecordRef& ref, const std::string& key, const QString& path)
{
    Json* record = lookup(ref);
    if (!record) {
        host_.show_status(QStringLiteral("原场景或机位已不存在，图片未应用"), 5000);
        return false;
    }
    (*record)[key] = ss(normalize_path(path));
    // After the write, because listeners to the commit read the record and would otherwise still
    // find the old path.
    commit_record(ref);
    return true;
}

// --- chosen pictures ------------------------------------------------------------------------------

void SceneActions::choose_picture(const QString& context, const std::string& key, bool camera)
{
    // A pick passes through three stages: the project's picture selection, a decode that proves
    // the file a picture, and store_image. The reference taken here goes with it through all of
    // them, so the panel may move on to another record meanwhile.
    const std::optional<SceneRecordRef> ref = camera ? bound_camera() : bound_scene();
    if (!ref)
        return;
    const Json* record = lookup(*ref);
    if (!record)
        return;
    // The selection may answer after this object is gone, hence the QPointer. An empty path means
    // that nothing was chosen and leaves the record as it is.
    QPointer<SceneActions> self(this);
    host_.select_project_image(context, json_str(*record, key.c_str()), QString(),
                               [self, noted = *ref, key](const QString& chosen, const Json&) {
                                   if (self && !chosen.isEmpty())
                                       guarded_call(QStringLiteral("选择图片"),
                                                    [&] { self->take_picture_later(noted, key, chosen); });
                               });
}

// Drops a choice that is still being decoded when its picture is deleted. Otherwise
// on_picture_decoded could write the path back into the record after the deletion.
void SceneActions::forget_picture(const std::string& key, bool camera)
{
    // Plain index tests instead of bound_scene and bound_camera, which would put up a warning when
    // nothing is selected.
    if (panel_.current_scene_index < 0 || (camera && panel_.current_camera_index < 0))
        return;
    picture_choices_.forget({make_ref(panel_.current_scene_index, camera ? panel_.current_camera_index : -1), key});
}

// Checks the path first and then starts the decode; nothing is written to the record before
// on_picture_decoded reports back.
void SceneActions::take_picture_later(const SceneRecordRef& ref, const std::string& key, const QString& path)
{
    if (!is_file_path_valid(path)) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"), QStringLiteral("选择的图片文件无效"));
        return;
    }
    // The decode at the size the preview shows it both proves the file a
    // picture and leaves the preview cached for the panel.
    ClickableImageLabel* preview = panel_.preview_of(key, ref.camera_index >= 0);
    if (!preview)
        return;
    QPointer<SceneActions> self(this);
    // The preview label is passed along only while the panel shows this very record. For a record
    // out of sight the label belongs to another picture, and passing it would disturb that one.
    picture_choices_.choose({ref, key}, normalize_path(path), preview->size(), on_show(ref) ? preview : nullptr,
                            [self](const ScenePicture& picture, const QString& chosen, bool decoded) {
                                if (self)
                                    guarded_call(QStringLiteral("选择图片"),
                                                 [&] { self->on_picture_decoded(picture, chosen, decoded); });
                            });
}

// The last stage of a pick. The record may have moved or vanished during the decode, which
// store_image finds out through its own lookup.
void SceneActions::on_picture_decoded(const ScenePicture& picture, const QString& path, bool decoded)
{
    // The record still holds its old path at this point, so drawing the picture from the record
    // again is all it takes to undo a failed choice.
    if (!decoded) {
        if (on_show(picture.ref))
            panel_.show_record_picture(picture.key, picture.ref.camera_index >= 0);  // instead of "正在加载…"
        host_.prompts().warning(host_.host_widget(), QStringLiteral("警告"),
                                QStringLiteral("选择的文件不是有效的图片或无法加载"));
        return;
    }
    // The panel shows it when the commit is announced.
    store_image(picture.ref, picture.key, path);
}

// Whether the panel shows exactly this record. A scene reference carries camera_index -1, so it
// does not count as shown while a set-up is selected.
bool SceneActions::on_show(const SceneRecordRef& ref) const
{
    const SceneRecordRef at = placed(ref);
    // The test for >= 0 comes first: a vanished record has index -1 and could otherwise match a
    // panel with nothing selected.
    return at.scene_index >= 0 && panel_.scene_document() == ref.document &&
           panel_.current_scene_index == at.scene_index && panel_.current_camera_index == at.camera_index;
}

// Compares places, not noted indices. If a scene was noted at index 4, moved to 1 and noted again,
// both references resolve to 1 and are the same picture, as long as the keys of the picture agree.
bool SceneActions::same_picture(const ScenePicture& a, const ScenePicture& b) const
{
    if (a.key != b.key || a.ref.document != b.ref.document)
        return false;
    const SceneRecordRef at_a = placed(a.ref);
    const SceneRecordRef at_b = placed(b.ref);
    return at_a.scene_index == at_b.scene_index && at_a.camera_index == at_b.camera_index;
}

// --- default reference lists --------------------------------------------------------------------------

Json SceneActions::_get_whole_view_default_refs(const Json& scene)
{
    // The scene's own pictures come first and stay fixed; only the other reference pictures can be
    // removed in the dialog.
    Json rows = Json::array();
    append_entries(rows, scene, "images", QStringLiteral("场景参考图"), false);
    append_entries(rows, scene, "other_reference_images", QStringLiteral("其它参考图"), true);
    return rows;
}

// What a set-up picture refers to when no custom_refs are saved. The whole view leads the list,
// followed by the set-up's own pictures and the removable ones.
Json SceneActions::_get_camera_default_refs(const Json& scene, const Json& camera)
{
    Json rows = Json::array();
    // This row is added even when the scene has no whole view yet. on_generate_camera_image
    // refuses to go on in that case, while on_view_camera_prompt opens anyway and then lists the
    // row without a usable path.
    rows.push_back(Json{{"name", "场景全景图"}, {"path", ss(json_str(scene, "whole_view_img_file_path"))}});
    append_entries(rows, camera, "images", QStringLiteral("镜头参考图"), false);
    append_entries(rows, camera, "other_reference_images", QStringLiteral("其它参考图"), true);
    return rows;
}

// --- dialogs ------------------------------------------------------------------------------------------

std::shared_ptr<GenerationAssistants> SceneActions::the_assistants() const
{
    // Assistants set on this object take the place of the common ones from
    // generation_assistants().
    return assistants ? assistants : generation_assistants();
}

// Wraps the host's prompts in a shared_ptr without taking ownership: the empty deleter leaves them
// alone when the last dialog lets go of its copy.
std::shared_ptr<UserPrompts> SceneActions::shared_prompts() const
{
    // The host outlives its views and their dialogs.
    return std::shared_ptr<UserPrompts>(&host_.prompts(), [](UserPrompts*) {});
}

// Common end of the three generate actions. The caller supplies title, ratio, pictures and refresh
// callback; resolution, prompts and assistants are the same for all and overwrite whatever the
// caller put there.
void SceneActions::open_generation_dialog(const QString& prompt, GenerateFirstFrameDialog::Options options,
                                          std::function<void(const Json& options)> on_accept)
{
    options.allow_auto = false;
    options.default_resolution = QStringLiteral("4K");
    options.prompts = shared_prompts();
    options.assistants = the_assistants();
    // Runs last, so it can change any option, including those set just above.
    if (adjust_dialog_options)
        adjust_dialog_options(options);
    QWidget* parent = host_.host_widget();
    // One generation dialog at a time: an open one is only raised, and keeps
    // the request it was opened for.
    dialogs_.open_dialog<GenerateFirstFrameDialog>(
        [&]() -> QObject* { return new GenerateFirstFrameDialog(prompt, options, parent); },
        [this, on_accept = std::move(on_accept)](GenerateFirstFrameDialog* dialog) {
            // With this as the context object, Qt drops the connection when this object is
            // destroyed, so on_accept, which holds a bare this, is not called afterwards. The
            // options are read at the moment of acceptance.
            connect(dialog, &QDialog::accepted, this, [dialog, on_accept] {
                guarded_call(QStringLiteral("提交生成任务"), [&] { on_accept(dialog->get_options()); });
            });
        });
}

// --- whole view ---------------------------------------------------------------------------------------

void SceneActions::on_generate_whole_view()
{
    const std::optional<SceneRecordRef> ref = bound_scene();
    if (!ref)
        return;
    // Loaded once and handed to both the refresh and the submission, so changes to the settings
    // while the dialog is open do not affect this request.
    const Json settings = load_settings();
    // A copy, because the dialog's starting values should not hang on a pointer into the document.
    const Json scene = *lookup(*ref);
    QString prompt = custom_prompt(scene, "whole_view_final_prompt_custom");
    if (prompt.isEmpty())
        prompt = build_scene_whole_view_prompt(scene, settings);

    GenerateFirstFrameDialog::Options options;
    options.settings = settings;
    options.title = QStringLiteral("生成场景全景图");
    options.default_aspect_ratio = QStringLiteral("1:1");
    options.ref_images = custom_or(scene, "whole_view_custom_refs", _get_whole_view_default_refs(scene));
    // Refreshing builds from the record as it is now and passes over a saved custom prompt; that
    // is how the user gets back to the built text. nullopt tells the dialog that the scene is
    // gone.
    options.refresh_callback = [this, r = *ref, settings]() -> std::optional<QString> {
        const Json* live = lookup(r);
        return live ? std::optional<QString>(build_scene_whole_view_prompt(*live, settings)) : std::nullopt;
    };
    open_generation_dialog(prompt, std::move(options),
                           [this, r = *ref, settings](const Json& chosen) { submit_whole_view(r, chosen, settings); });
}

// Runs when the dialog is accepted, perhaps long after it was opened. Permission to send, the
// record and its index are therefore determined anew, and only the reference and the settings come
// from the time of opening.
void SceneActions::submit_whole_view(const SceneRecordRef& ref, const Json& options, const Json& settings)
{
    if (!may_send_from(host_, KIND_SCENE))
        return;
    const Json* live = lookup(ref);
    if (!live) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("该场景已不存在，未提交任务"));
        return;
    }
    // Shared by the two functions given to the worker: the submission may put the prompt it
    // settled into this copy, and the second function reads it from there. The live record is not
    // touched by the submission itself.
    auto scene = std::make_shared<Json>(*live);
    const Json before = scene->value("final_whole_view_prompt", Json());
    const QString json_path = scene_file();
    const QString project = host_.workspace().project_context();
    host_.show_status(QStringLiteral("正在提交场景全景图生成任务..."));
    // The place the scene has now; ref.scene_index may be out of date if scenes were added or
    // moved while the dialog was open.
    const int index = placed(ref).scene_index;
    const KeyedRecords scenes =
        gt::records_for_claims(host_.workspace().keyed_of(KIND_SCENE, json_path), json_path, index);
    // Everything the submission needs is captured by value, so it reads neither the workspace nor
    // the panel while it runs, and the user can go on editing.
    auto* worker = new GenerationSubmitWorker(
        [scene, index, options, settings, json_path, project, scenes] {
            return submit_scene_generation_task(*scene, index, options, settings, json_path, true, project, scenes);
        },
        // The prompt the submission settled goes into the live record.
        // Runs from the worker's queue: the actions may be gone by then.
        [self = QPointer<SceneActions>(this), scene, before, ref] {
            // Written back only if the submission changed it, which leaves an edit made meanwhile
            // alone in the other case. There is no commit here; report_submission makes it when
            // the submission succeeded.
            const Json after = scene->value("final_whole_view_prompt", Json());
            if (self && after != before) {
                if (Json* record = self->lookup(ref))
                    (*record)["final_whole_view_prompt"] = after;
            }
        });
    connect(worker, &GenerationSubmitWorker::submit_finished, this, [this, ref](bool ok, const QString& message) {
        guarded_call(QStringLiteral("全景图提交结果"), [&] { _on_whole_view_submitted(ref, ok, message); });
    });
    // Started only after the connection is made, so the result cannot come before there is a
    // receiver. The pointer is not used after this call.
    worker->start_and_cleanup();
}

// Tells the user how a submission ended, in one of three ways: a status line when it was accepted,
// an information box when it was skipped, a warning with failed_text otherwise.
void SceneActions::report_submission(const SceneRecordRef& ref, bool ok, const QString& message,
                                     const QString& submitted_text, const QString& failed_text)
{
    QWidget* parent = host_.host_widget();
    if (ok) {
        // Announces the prompt that the worker's second function may have put into the record
        // without a commit.
        commit_record(ref);
        // No box: the tree shows the job, the result comes as one notice.
        host_.show_status(submitted_text, QUEUED_STATUS_MS);
    } else if (message.contains(QStringLiteral("跳过"))) {
        // A skipped job is recognised only by the word 跳过 in the message. Wording a skip
        // differently where the message is made would show it as a failure.
        host_.prompts().information(parent, TIP, message);
    } else {
        host_.prompts().warning(parent, QStringLiteral("提交失败"), failed_text);
    }
}

void SceneActions::_on_whole_view_submitted(const SceneRecordRef& ref, bool ok, const QString& message)
{
    report_submission(ref, ok, message, QStringLiteral("场景全景图生成任务已提交，可在生成任务管理中查看进度。"),
                      QStringLiteral("任务提交失败：%1").arg(message));
}

// Shows the prompt and pictures on_generate_whole_view would start from. Both read the same two
// custom keys, so what is saved in this dialog decides the next generation.
void SceneActions::on_view_whole_view_prompt()
{
    const std::optional<SceneRecordRef> ref = bound_scene();
    if (!ref)
        return;
    const Json settings = load_settings();
    const Json scene = *lookup(*ref);
    QString prompt = custom_prompt(scene, "whole_view_final_prompt_custom");
    if (prompt.isEmpty())
        prompt = build_scene_whole_view_prompt(scene, settings);
    const Json refs = custom_or(scene, "whole_view_custom_refs", _get_whole_view_default_refs(scene));
    // The refresh returns the default pictures along with the built prompt, not the saved lists.
    // Nothing is replaced in the record until the user saves.
    show_final_prompt(
        QStringLiteral("场景全景图 - 最终提示词"), prompt, refs,
        [this, r = *ref, settings]() -> std::optional<std::pair<QString, Json>> {
            const Json* live = lookup(r);
            if (!live)
                return std::nullopt;
            return std::make_pair(build_scene_whole_view_prompt(*live, settings), _get_whole_view_default_refs(*live));
        },
        *ref, "whole_view_final_prompt_custom", "whole_view_custom_refs");
}

// --- special views ----------------------------------------------------------------------------------

void SceneActions::on_generate_scene_multi_view(const QString& view)
{
    const std::optional<SceneRecordRef> ref = bound_scene();
    if (!ref)
        return;
    const Json scene = *lookup(*ref);
    // The whole view is the basis of the special views, so the request ends here, before any
    // prompt is built or dialog opened.
    if (!whole_view_exists(scene)) {
        host_.prompts().warning(host_.host_widget(), TIP,
                                QStringLiteral("请先生成或选择场景全景图，多视角图以全景图为基础生成"));
        return;
    }
    const Json settings = load_settings();
    // The pictures are settled before the prompt, because the prompt refers to them by number and
    // must be built for this very list.
    const Json refs =
        custom_or(scene, ss(multi_view_custom_refs_key(view)).c_str(), get_scene_multi_view_default_refs(scene, view));
    // One saved prompt replaces the whole list of built ones. A view may build several prompts;
    // the dialog opens with the first.
    const QString custom = custom_prompt(scene, ss(multi_view_prompt_custom_key(view)));
    const QStringList prompts =
        custom.isEmpty() ? build_scene_multi_view_prompts(scene, view, settings, refs) : QStringList{custom};
    if (prompts.isEmpty()) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("无法生成该视角图的提示词"));
        return;
    }

    GenerateFirstFrameDialog::Options options;
    options.settings = settings;
    options.title = view_texts(view).title;
    options.default_aspect_ratio = QStringLiteral("1:1");
    options.ref_images = refs;
    // Builds with the default pictures, even if the dialog opened with a saved list, and joins all
    // prompts of the view with line breaks.
    options.refresh_callback = [this, r = *ref, view, settings]() -> std::optional<QString> {
        const Json* live = lookup(r);
        if (!live)
            return std::nullopt;
        return build_scene_multi_view_prompts(*live, view, settings, get_scene_multi_view_default_refs(*live, view))
            .join(QLatin1Char('\n'));
    };
    open_generation_dialog(prompts.front(), std::move(options),
                           [this, r = *ref, view, refs, settings](const Json& chosen) {
                               submit_multi_view(r, view, refs, chosen, settings);
                           });
}

// Sends one special view. The prompts are made again here, since the user may have changed the
// pictures in the dialog or saved another prompt while it was open.
void SceneActions::submit_multi_view(const SceneRecordRef& ref, const QString& view, const Json& opened_refs,
                                     const Json& options, const Json& settings)
{
    if (!may_send_from(host_, KIND_SCENE))
        return;
    const Json* live = lookup(ref);
    if (!live) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("该场景已不存在，未提交任务"));
        return;
    }
    const Json scene = *live;
    // The prompt box of this dialog is not what is sent: the saved prompt,
    // else a build numbering the pictures of the final list.
    const Json* chosen_refs = json_find(options, "ref_images");
    // The dialog's list counts if it holds anything; an empty or missing one falls back to the
    // pictures the dialog was opened with.
    const Json refs = chosen_refs && chosen_refs->is_array() && !chosen_refs->empty() ? *chosen_refs : opened_refs;
    const QString custom = custom_prompt(scene, ss(multi_view_prompt_custom_key(view)));
    const QStringList prompts =
        custom.isEmpty() ? build_scene_multi_view_prompts(scene, view, settings, refs) : QStringList{custom};
    if (prompts.isEmpty()) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("无法生成该视角图的提示词"));
        return;
    }
    // The pictures sent are those the prompt numbers.
    Json sent = options;
    sent["ref_images"] = refs;
    const QString title = view_texts(view).title;
    const QString json_path = scene_file();
    const QString project = host_.workspace().project_context();
    host_.show_status(QStringLiteral("正在提交 %1 生成任务...").arg(title));
    const int index = placed(ref).scene_index;
    const KeyedRecords scenes =
        gt::records_for_claims(host_.workspace().keyed_of(KIND_SCENE, json_path), json_path, index);
    // No second function here, unlike in submit_whole_view and submit_camera: the prompts were
    // settled above and nothing is written back into the scene.
    auto* worker =
        new GenerationSubmitWorker([scene, index, view, prompts, sent, settings, json_path, project, scenes] {
            return submit_scene_multi_view_task(scene, index, view, prompts, sent, settings, json_path, true, project,
                                                scenes);
        });
    connect(worker, &GenerationSubmitWorker::submit_finished, this,
            [this, ref, title](bool ok, const QString& message) {
                guarded_call(QStringLiteral("特殊视角图提交结果"),
                             [&] { _on_multi_view_submitted(ref, title, ok, message); });
            });
    worker->start_and_cleanup();
}

void SceneActions::_on_multi_view_submitted(const SceneRecordRef& ref, const QString& title, bool ok,
                                            const QString& message)
{
    report_submission(ref, ok, message, QStringLiteral("%1 生成任务已提交，可在生成任务管理中查看进度。").arg(title),
                      QStringLiteral("%1 任务提交失败：%2").arg(title, message));
}

// The same choice of pictures and prompt as in on_generate_scene_multi_view, but without asking
// for a whole view, so the prompt can be read and edited beforehand. If no prompt can be built,
// the dialog opens with an empty one.
void SceneActions::on_view_multi_view_prompt(const QString& view)
{
    const std::optional<SceneRecordRef> ref = bound_scene();
    if (!ref)
        return;
    const Json settings = load_settings();
    const Json scene = *lookup(*ref);
    const Json refs =
        custom_or(scene, ss(multi_view_custom_refs_key(view)).c_str(), get_scene_multi_view_default_refs(scene, view));
    QString prompt = custom_prompt(scene, ss(multi_view_prompt_custom_key(view)));
    if (prompt.isEmpty()) {
        const QStringList built = build_scene_multi_view_prompts(scene, view, settings, refs);
        prompt = built.isEmpty() ? QString() : built.front();
    }
    // show_final_prompt takes plain character pointers and copies the keys into its save callback,
    // so these strings have to live only until it returns.
    const std::string prompt_key = ss(multi_view_prompt_custom_key(view));
    const std::string refs_key = ss(multi_view_custom_refs_key(view));
    show_final_prompt(
        QStringLiteral("%1 - 最终提示词").arg(view_texts(view).title), prompt, refs,
        [this, r = *ref, view, settings]() -> std::optional<std::pair<QString, Json>> {
            const Json* live = lookup(r);
            if (!live)
                return std::nullopt;
            // Used for both the prompt and the returned list, so that the numbers in the text
            // match the pictures shown beside it.
            const Json defaults = get_scene_multi_view_default_refs(*live, view);
            const QStringList built = build_scene_multi_view_prompts(*live, view, settings, defaults);
            return std::make_pair(built.isEmpty() ? QString() : built.front(), defaults);
        },
        *ref, prompt_key.c_str(), refs_key.c_str());
}

// --- camera set-ups -----------------------------------------------------------------------------------

void SceneActions::on_generate_camera_image()
{
    const std::optional<SceneRecordRef> ref = bound_camera();
    if (!ref)
        return;
    const Json scene = *panel_.get_scene();
    const Json camera = *lookup(*ref);
    // The whole view heads the default references of a set-up picture, so it has to be there
    // before one can be generated.
    if (!whole_view_exists(scene)) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("当前场景尚未生成全景图，无法生成机位图"));
        return;
    }
    const Json settings = load_settings();
    QString prompt = custom_prompt(camera, "final_camera_prompt_custom");
    if (prompt.isEmpty())
        prompt = build_camera_image_prompt(scene, camera, settings);

    GenerateFirstFrameDialog::Options options;
    options.settings = settings;
    options.title = QStringLiteral("生成机位图");
    options.default_aspect_ratio = QStringLiteral("1:1");
    options.ref_images = custom_or(camera, "custom_refs", _get_camera_default_refs(scene, camera));
    // The prompt is built from set-up and scene together. The scene needs a reference of its own,
    // because lookup on the first one returns only the set-up.
    SceneRecordRef scene_ref = make_ref(ref->scene_index, -1);
    options.refresh_callback = [this, r = *ref, scene_ref, settings]() -> std::optional<QString> {
        const Json* live_camera = lookup(r);
        const Json* live_scene = lookup(scene_ref);
        if (!live_camera || !live_scene)
            return std::nullopt;
        return build_camera_image_prompt(*live_scene, *live_camera, settings);
    };
    open_generation_dialog(prompt, std::move(options),
                           [this, r = *ref, settings](const Json& chosen) { submit_camera(r, chosen, settings); });
}

// The set-up counterpart of submit_whole_view: the set-up is copied into shared memory, the job
// may settle final_camera_prompt in that copy, and a changed value goes back into the live record.
void SceneActions::submit_camera(const SceneRecordRef& ref, const Json& options, const Json& settings)
{
    if (!may_send_from(host_, KIND_SCENE))
        return;
    const Json* live_camera = lookup(ref);
    const SceneRecordRef at = placed(ref);
    // Reading the scene straight from its resolved index is enough, since the successful lookup of
    // the set-up has already checked the scene it lies in.
    const Json* live_scene = live_camera ? document_record(ref.document.get(), KIND_SCENE, at.scene_index) : nullptr;
    if (!live_camera || !live_scene) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("该机位已不存在，未提交任务"));
        return;
    }
    const Json scene = *live_scene;
    auto camera = std::make_shared<Json>(*live_camera);
    const Json before = camera->value("final_camera_prompt", Json());
    const QString json_path = scene_file();
    const QString project = host_.workspace().project_context();
    host_.show_status(QStringLiteral("正在提交机位图生成任务..."));
    const KeyedRecords scenes =
        gt::records_for_claims(host_.workspace().keyed_of(KIND_SCENE, json_path), json_path, at.scene_index);
    // The job gets the indices the records have at submission, s for the scene and c for the
    // set-up, not those noted when the dialog opened.
    auto* worker = new GenerationSubmitWorker(
        [scene, camera, s = at.scene_index, c = at.camera_index, options, settings, json_path, project, scenes] {
            return submit_camera_generation_task(scene, s, *camera, c, options, settings, json_path, true, project,
                                                 scenes);
        },
        // Runs from the worker's queue: the actions may be gone by then.
        [self = QPointer<SceneActions>(this), camera, before, ref] {
            const Json after = camera->value("final_camera_prompt", Json());
            if (self && after != before) {
                if (Json* record = self->lookup(ref))
                    (*record)["final_camera_prompt"] = after;
            }
        });
    connect(worker, &GenerationSubmitWorker::submit_finished, this, [this, ref](bool ok, const QString& message) {
        guarded_call(QStringLiteral("机位图提交结果"), [&] { _on_camera_submitted(ref, ok, message); });
    });
    worker->start_and_cleanup();
}

void SceneActions::_on_camera_submitted(const SceneRecordRef& ref, bool ok, const QString& message)
{
    report_submission(ref, ok, message, QStringLiteral("机位图生成任务已提交，可在生成任务管理中查看进度。"),
                      QStringLiteral("任务提交失败：%1").arg(message));
}

// Works without a whole view, unlike on_generate_camera_image, so a set-up's prompt can be
// prepared first. Text and pictures saved here are what that action then starts from.
void SceneActions::on_view_camera_prompt()
{
    const std::optional<SceneRecordRef> ref = bound_camera();
    if (!ref)
        return;
    const Json settings = load_settings();
    const Json scene = *panel_.get_scene();
    const Json camera = *lookup(*ref);
    QString prompt = custom_prompt(camera, "final_camera_prompt_custom");
    if (prompt.isEmpty())
        prompt = build_camera_image_prompt(scene, camera, settings);
    const Json refs = custom_or(camera, "custom_refs", _get_camera_default_refs(scene, camera));
    const SceneRecordRef scene_ref = make_ref(ref->scene_index, -1);
    show_final_prompt(
        QStringLiteral("机位图 - 最终提示词"), prompt, refs,
        [this, r = *ref, scene_ref, settings]() -> std::optional<std::pair<QString, Json>> {
            const Json* live_camera = lookup(r);
            const Json* live_scene = lookup(scene_ref);
            if (!live_camera || !live_scene)
                return std::nullopt;
            return std::make_pair(build_camera_image_prompt(*live_scene, *live_camera, settings),
                                  _get_camera_default_refs(*live_scene, *live_camera));
        },
        *ref, "final_camera_prompt_custom", "custom_refs");
}

// --- final prompts ----------------------------------------------------------------------------------

void SceneActions::show_final_prompt(const QString& title, const QString& prompt, const Json& refs,
                                     std::function<std::optional<std::pair<QString, Json>>()> refresh,
                                     const SceneRecordRef& ref, const char* prompt_key, const char* refs_key)
{
    // Common to all three prompt viewers. Opening or refreshing the dialog changes no record; only
    // the save callback does.
    FinalPromptDialog::Options options;
    options.title = title;
    options.prompts = shared_prompts();
    options.assistants = the_assistants();
    options.refresh_callback = [refresh = std::move(refresh)]() -> std::optional<FinalPromptDialog::Refreshed> {
        const auto built = refresh();
        if (!built)
            return std::nullopt;
        return FinalPromptDialog::Refreshed{built->first, built->second};
    };
    // The keys are copied into strings because the save comes after this function has returned,
    // when the caller's character pointers may no longer be valid.
    options.save_callback = [this, ref, p = std::string(prompt_key), r = std::string(refs_key)](const QString& text,
                                                                                                const Json& rows) {
        return _save_final_prompt(ref, p, r, text, rows);
    };
    dialogs_.show_singleton<FinalPromptDialog>(prompt, refs, host_.host_widget(), std::move(options));
}

// Stores text and pictures under the keys of the view they were opened for. Blank text is stored
// as it is, but custom_prompt reads it as none, so emptying the box and saving returns to the
// built prompt. False means that nothing was saved.
bool SceneActions::_save_final_prompt(const SceneRecordRef& ref, const std::string& prompt_key,
                                      const std::string& refs_key, const QString& prompt, const Json& refs)
{
    Json* record = lookup(ref);
    if (!record) {
        host_.prompts().warning(host_.host_widget(), TIP, QStringLiteral("原场景或机位已不存在，无法保存提示词"));
        return false;
    }
    (*record)[prompt_key] = ss(prompt);
    (*record)[refs_key] = refs.is_array() ? refs : Json::array();
    // One commit after both writes, so listeners do not see the new prompt next to the old
    // pictures.
    commit_record(ref);
    return true;
}

// --- automatic attempts -----------------------------------------------------------------------------

void SceneActions::on_whole_view_gen_history()
{
    const std::optional<SceneRecordRef> ref = bound_scene();
    if (!ref)
        return;
    const QString name = scene_display_name(*lookup(*ref), ref->scene_index);
    const QString folder = QDir(QFileInfo(scene_file()).absolutePath()).filePath(QStringLiteral("场景全景图"));
    // The start of the file name for a picked attempt: an unnamed scene at index 2 gives 场景3_选用历史.
    // The numbered name also steps in when nothing usable is left of the scene's own.
    const QString prefix =
        safe_file_name_part(name, QStringLiteral("场景%1").arg(ref->scene_index + 1)) + QStringLiteral("_选用历史");
    _show_scene_gen_history(QStringLiteral("%1 - 全景图生成历史").arg(name), folder, name,
                            [this, r = *ref, folder, prefix](const Json& attempt) {
                                // Tested before the copy is made, so that a scene deleted while
                                // the history was open does not leave an unused file in the
                                // folder.
                                if (!lookup(r))
                                    return;
                                if (const auto copy = _copy_history_image(attempt, folder, prefix)) {
                                    if (store_image(r, "whole_view_img_file_path", *copy))
                                        host_.show_status(QStringLiteral("已选用历史生成图片：%1").arg(*copy), 5000);
                                }
                            });
}

void SceneActions::on_camera_gen_history()
{
    const std::optional<SceneRecordRef> ref = bound_camera();
    if (!ref)
        return;
    const QString name = scene_display_name(*panel_.get_scene(), ref->scene_index);
    const QString id = camera_display_id(*lookup(*ref), ref->camera_index);
    const QString folder = QDir(QFileInfo(scene_file()).absolutePath()).filePath(QStringLiteral("场景机位图"));
    const QString prefix =
        safe_file_name_part(name, QStringLiteral("场景%1").arg(ref->scene_index + 1)) + QLatin1Char('_') +
        safe_file_name_part(id, QStringLiteral("机位%1").arg(ref->camera_index + 1)) + QStringLiteral("_选用历史");
    // The attempts of a set-up are filed under scene and set-up together: the second unnamed
    // set-up of the first unnamed scene is looked up as 场景1_机位2. Renaming either one leads to a
    // different history.
    _show_scene_gen_history(QStringLiteral("%1 - %2机位图生成历史").arg(name, id), folder, name + QLatin1Char('_') + id,
                            [this, r = *ref, folder, prefix](const Json& attempt) {
                                if (!lookup(r))
                                    return;
                                if (const auto copy = _copy_history_image(attempt, folder, prefix)) {
                                    if (store_image(r, "img_file_path", *copy))
                                        host_.show_status(QStringLiteral("已选用历史生成图片：%1").arg(*copy), 5000);
                                }
                            });
}

// Lists the attempts kept under history_key in folder and calls on_apply with the one the user
// picks. If none is left to show, a box explains how such a history comes about and no list is
// opened.
void SceneActions::_show_scene_gen_history(const QString& title, const QString& folder, const QString& history_key,
                                           std::function<void(const Json& record)> on_apply)
{
    Json records = Json::array();
    const Json loaded = image_auto_pipeline::load_history(folder, history_key);
    if (loaded.is_array()) {
        // Attempts whose picture file is no longer valid are left out, so a history with entries
        // can still end up as empty.
        for (const Json& r : loaded) {
            if (is_file_path_valid(json_str(r, "image_path")))
                records.push_back(r);
        }
    }
    if (records.empty()) {
        host_.prompts().information(
            host_.host_widget(), QStringLiteral("暂无生成历史"),
            QStringLiteral(
                "该图片还没有全自动生成历史记录。\n（使用「批量生成 → 全自动生成图片」生成后会自动保留每次尝试）"));
        return;
    }
    the_assistants()->show_attempts(host_.host_widget(), title, records, folder,
                                    [on_apply = std::move(on_apply)](const Json& record) {
                                        guarded_call(QStringLiteral("选用历史生成图片"), [&] { on_apply(record); });
                                    });
}

// Copies the picture of an attempt into folder and returns the path of the copy. The record then
// points to a file of its own and the attempt stays as it was. A source that is gone gives nullopt
// without a message; the other failures are shown to the user.
std::optional<QString> SceneActions::_copy_history_image(const Json& record, const QString& folder,
                                                         const QString& name_prefix)
{
    const QString source = json_str(record, "image_path");
    if (!is_file_path_valid(source))
        return std::nullopt;
    // Stays empty as long as all goes well. The first step that fails fills it and the later ones
    // are skipped, so one warning at the end covers them all.
    QString error;
    const QString stamp = format_time(now(), "%Y%m%d_%H%M%S");
    const QDir dir(folder);
    const QString stem = dir.filePath(QStringLiteral("%1_%2").arg(name_prefix, stamp));
    // A pick in the same second must not replace the picture of the last one.
    QString target = stem + QStringLiteral(".jpg");
    // Tries stem.jpg, then stem_2.jpg, stem_3.jpg and so on until a name is free. QFile::copy does
    // not overwrite an existing file, so without this a second pick would fail.
    for (int n = 2; QFileInfo::exists(target); ++n)
        target = QStringLiteral("%1_%2.jpg").arg(stem).arg(n);
    // The prefix is built from record names: whatever they hold, the copy
    // stays inside its folder.
    if (QDir::cleanPath(QFileInfo(target).absolutePath()) != QDir::cleanPath(dir.absolutePath())) {
        error = QStringLiteral("文件名无效：%1").arg(name_prefix);
    } else if (!QDir().mkpath(folder)) {
        // The folder is created only after the target has passed the check above, so a rejected
        // name leaves nothing behind on disk.
        error = QStringLiteral("无法创建文件夹：%1").arg(folder);
    } else {
        QFile file(source);
        if (!file.copy(target))
            error = file.errorString();
    }
    if (!error.isEmpty()) {
        host_.prompts().warning(host_.host_widget(), QStringLiteral("应用失败"),
                                QStringLiteral("复制历史图片失败：\n%1").arg(error));
        return std::nullopt;
    }
    return normalize_path(target);
}

// --- modification and its history -------------------------------------------------------------------

void SceneActions::on_modify_image(const QString& target, const QString& view, const QString& image_path)
{
    // Hands the picture to the host with a context that says which record it belongs to and where
    // results are kept. Nothing is written to the record here.
    const bool camera = target == CAMERA_IMAGE;
    const std::optional<SceneRecordRef> ref = camera ? bound_camera() : bound_scene();
    if (!ref)
        return;
    // The values for the whole view; the branches below replace them for the other two targets.
    QString subdir = QStringLiteral("场景全景图");
    QString ratio = QStringLiteral("1:1");
    Json context{{"target", ss(target)}, {"scene_index", ref->scene_index}};
    if (target == MULTI_VIEW) {
        const ViewTexts texts = view_texts(view);
        subdir = texts.folder;
        ratio = texts.ratio;
        context["view_type"] = ss(view);
    } else if (camera) {
        // Modified set-up pictures are kept in 机位图 below history_root, while the automatic
        // attempts lie in 场景机位图 right beside the scene file.
        subdir = QStringLiteral("机位图");
        context["camera_index"] = ref->camera_index;
    } else if (target != WHOLE_VIEW) {
        return;
    }
    context["json_path"] = ss(scene_file());
    // For a set-up in D:/show/scenes.json this is D:/show/历史记录/成图修改/机位图.
    context["save_dir"] = ss(QDir(history_root(scene_file())).filePath(subdir));
    context["history_subdir"] = ss(subdir);
    context["default_aspect_ratio"] = ss(ratio);
    context["default_resolution"] = "4K";
    host_.on_modify_image(image_path, context);
}

// Lets the user go back to an earlier modification of a picture. The chosen path is stored through
// store_image, so a record that has vanished by then is reported and left out.
void SceneActions::on_history_image(const QString& target, const QString& view, const QString& image_path)
{
    const bool camera = target == CAMERA_IMAGE;
    const std::optional<SceneRecordRef> ref = camera ? bound_camera() : bound_scene();
    if (!ref)
        return;
    // subdir says where to look and key which field takes the choice. The folder names have to be
    // the same as in on_modify_image, or its results would not be found here.
    QString subdir;
    std::string key;
    if (target == WHOLE_VIEW) {
        subdir = QStringLiteral("场景全景图");
        key = "whole_view_img_file_path";
    } else if (target == MULTI_VIEW) {
        subdir = view_texts(view).folder;
        key = ss(multi_view_img_key(view));
    } else if (camera) {
        subdir = QStringLiteral("机位图");
        key = "img_file_path";
    } else {
        return;
    }
    // The record it is opened from: a picture made again from the history
    // goes to that record wherever it stands by then.
    Json context{{"target", ss(target)},
                 {"scene_index", ref->scene_index},
                 {"json_path", ss(scene_file())},
                 {"history_subdir", ss(subdir)}};
    if (target == MULTI_VIEW)
        context["view_type"] = ss(view);
    else if (camera)
        context["camera_index"] = ref->camera_index;
    // The answer goes to the record shown now, wherever the panel is by then.
    host_.select_history_image(image_path, context, [this, r = *ref, key](const QString& path) {
        // An empty path leaves the record untouched.
        guarded_call(QStringLiteral("应用历史修改图"), [&] {
            if (!path.isEmpty())
                store_image(r, key, path);
        });
    });
}

}  // namespace cq
