/*
 * Starts, follows and applies picture work for character and prop records: generating a picture,
 * editing its final prompt, reusing an earlier automatic attempt and handing a picture to the
 * modification tools. A constant table of picture kinds supplies the field, prompt builder,
 * references and folder, so the flows differ by table entry rather than by code. A generation
 * checks the record, opens a dialog, and on acceptance either copies an automatically made picture
 * into the record or queues an offline task. Dialogs stay open while records move or vanish, so
 * their callbacks keep a slot and look the record up again instead of holding a row or a record
 * pointer.
 */
#include "generation/widgets/resource_image_flows.h"

#include "assistants/auto_history.h"
#include "assistants/image_meta.h"
#include "data/errors.h"
#include "data/generation_settings.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "generation/task_writes.h"
#include "generation/widgets/generation_assistants.h"
#include "generation/widgets/image_generation_dialog.h"
#include "generation/widgets/image_modification.h"
#include "generation/widgets/resource_prompt_dialog.h"
#include "host/file_catch_up.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QPointer>

#include <memory>
#include <vector>

namespace cq::resource_image_flows {
namespace {

namespace gt = generation_tasks;
namespace im = image_modification;

// An empty path, a folder and a picture deleted since it was recorded all give false, so a filled
// field alone does not count as having a picture.
bool is_file(const QString& path)
{
    return !path.isEmpty() && QFileInfo(path).isFile();
}

bool is_character(const QString& resource_type)
{
    return resource_type == KIND_CHARACTER;
}

// Whatever is not a character reads as 物品; there is no third word for an unknown type.
QString kind_word(const QString& resource_type)
{
    return is_character(resource_type) ? QStringLiteral("人物") : QStringLiteral("物品");
}

// Built on first use and constant from then on. `find_kind` returns pointers into this vector, and
// dialog callbacks keep them long after the call, so its elements must not move or be replaced at
// run time.
const std::vector<PictureKind>& kinds()
{
    static const std::vector<PictureKind> all = [] {
        // The size has to cover the indices filled in below: a fifth kind needs 5 here, since
        // indexing does not grow a vector.
        std::vector<PictureKind> k(4);
        k[0].generate_type = QStringLiteral("costume");
        k[0].resource_type = KIND_CHARACTER;
        k[0].field = QStringLiteral("costume_image_file_path");
        k[0].final_prompt_key = QStringLiteral("costume_final_prompt");
        k[0].title = QStringLiteral("生成定妆图");
        k[0].subfolder = QStringLiteral("人物定妆图");
        k[0].label = QStringLiteral("定妆图");
        k[0].build = &build_character_costume_prompt;
        k[0].references = &other_reference_files;

        k[1].generate_type = QStringLiteral("multi_angle");
        k[1].resource_type = KIND_CHARACTER;
        k[1].field = QStringLiteral("img_file_path");
        k[1].final_prompt_key = QStringLiteral("multi_angle_final_prompt");
        k[1].title = QStringLiteral("生成多视角参考图");
        k[1].preset_aspect = QStringLiteral("16:9");
        // `generate_resource_image` tests this field for an existing file before it builds
        // anything, and shows the message when there is none.
        k[1].required_field = QStringLiteral("costume_image_file_path");
        k[1].required_message = QStringLiteral("生成多视角参考图前需要先有一张有效的定妆图。");
        k[1].subfolder = QStringLiteral("人物多视角参考图");
        k[1].label = QStringLiteral("多视角参考图");
        k[1].build = [](const Json& item) { return build_character_multi_angle_prompt(item); };
        k[1].references = &character_multi_angle_reference_files;

        k[2].generate_type = QStringLiteral("prop");
        k[2].resource_type = KIND_PROP;
        k[2].field = QStringLiteral("img_file_path");
        k[2].final_prompt_key = QStringLiteral("final_prompt");
        k[2].title = QStringLiteral("生成参考图");
        k[2].preset_aspect = QStringLiteral("1:1");
        k[2].subfolder = QStringLiteral("物品参考图");
        k[2].label = QStringLiteral("参考图");
        k[2].build = &build_prop_image_prompt;
        k[2].references = &other_reference_files;

        k[3].generate_type = QStringLiteral("three_view");
        k[3].resource_type = KIND_PROP;
        k[3].field = QStringLiteral("three_view_img_file_path");
        k[3].final_prompt_key = QStringLiteral("three_view_final_prompt");
        k[3].title = QStringLiteral("生成三视图");
        // The two ratios act at different moments. The preset 1:1 fills the dialog's default,
        // while `task_aspect` replaces the dialog's choice when the task is queued, so a queued
        // three-view job carries 16:9 whatever was picked.
        k[3].preset_aspect = QStringLiteral("1:1");
        k[3].task_aspect = QStringLiteral("16:9");
        k[3].required_field = QStringLiteral("img_file_path");
        k[3].required_message = QStringLiteral("生成三视图前需要先有一张有效的参考图。");
        k[3].subfolder = QStringLiteral("物品三视图");
        k[3].label = QStringLiteral("三视图");
        k[3].build = &build_prop_three_view_prompt;
        k[3].references = &prop_three_view_reference_files;
        return k;
    }();
    return all;
}

// The stored final prompt of the kind, else the builder's.
QString prompt_of(const PictureKind& kind, const Json& record)
{
    // A stored prompt wins even when the record's other fields have changed since it was saved;
    // one made of blanks counts as absent. The refresh callbacks call `kind.build` directly for
    // this reason, as going through here would return the stored text again.
    const QString stored = json_str(record, ss(kind.final_prompt_key).c_str());
    return trim_unicode(stored).isEmpty() ? kind.build(record) : stored;
}

// The history sub-folder and the editor's preset ratio of a picture field.
std::pair<QString, QString> modification_preset(const QString& resource_type, const QString& key)
{
    // The field name is not enough to choose by: `img_file_path` is the multi-angle picture of a
    // character but the reference picture of a prop. An empty ratio means no preset, and
    // `modify_image` then leaves the key out.
    if (is_character(resource_type)) {
        if (key == QLatin1String("costume_image_file_path"))
            return {QStringLiteral("人物定妆图"), QStringLiteral("9:16")};
        if (key == QLatin1String("img_file_path"))
            return {QStringLiteral("人物多视角参考图"), QStringLiteral("16:9")};
        // An unrecognised character field still gets a folder, while an unrecognised prop field
        // falls through to the reference picture's folder.
        return {QStringLiteral("其他"), QString()};
    }
    if (key == QLatin1String("three_view_img_file_path"))
        return {QStringLiteral("物品三视图"), QStringLiteral("16:9")};
    return {QStringLiteral("物品参考图"), QString()};
}

// The three texts go into one `arg` call, which fills the places in a single pass, so a record
// name that contains something like %3 is shown as it is. For a prop named 剑 and the text 三视图 the
// message reads 物品剑已不在打开的文件中，三视图未应用.
void tell_record_gone(ViewHost& host, const im::ResourceSlot& slot, const QString& what)
{
    host.show_status(QStringLiteral("%1%2已不在打开的文件中，%3未应用").arg(kind_word(slot.kind), slot.name, what),
                     5000);
}

// What an accepted generation dialog applies or queues: fixed when the
// request was made.
struct Accepted {
    // Points into the table of `kinds()`, which outlives the dialogs, so nobody has to free it.
    const PictureKind* kind = nullptr;
    // Finds the record again at acceptance; a plain row number could by then belong to a
    // neighbour.
    im::ResourceSlot slot;
    // Carries the timestamp of the moment the dialog was opened, not of its acceptance.
    QString save_path;
    // Read from the record when the dialog opened; reference pictures changed in the record
    // afterwards do not reach the queued task.
    QStringList references;
    QString json_path;
};

// Takes one of two roads. With `auto_result_image` set, the picture already exists and is copied
// and written to the record at once. Otherwise the prompt is stored and a task is queued, whose
// picture arrives later. The changed-file check guards the second road, as the first sends
// nothing.
void on_generate_image_accepted(ViewHost& host, const Json& options, const Accepted& a)
{
    const PictureKind& kind = *a.kind;
    const QString prompt = json_str(options, "prompt");
    // Sent from the file as it holds the record, not from a list another program has changed since.
    if (json_str(options, "auto_result_image").isEmpty() && !may_send_from(host, a.slot.kind))
        return;
    if (!a.slot.find(host)) {
        // A paid road: the user is told in a box, not only in the status bar.
        host.prompts().warning(
            host.host_widget(), QStringLiteral("提示"),
            QStringLiteral("%1%2已不在打开的文件中，未生成%3").arg(kind_word(a.slot.kind), a.slot.name, kind.label));
        return;
    }

    const QString auto_image = json_str(options, "auto_result_image");
    if (!auto_image.isEmpty()) {
        // The picture first: a copy that fails leaves the record as it was.
        QString error;
        // The record is to point at the copy under `save_path`, not at the attempt, which stays in
        // place for the history window.
        if (!im::copy_picture(auto_image, a.save_path, &error)) {
            host.prompts().warning(host.host_widget(), QStringLiteral("应用失败"),
                                   QStringLiteral("复制全自动模式选定的图片失败：\n%1").arg(error));
            return;
        }
        // Prompt and picture go in one call, so the record gets the new picture together with the
        // prompt accepted with it.
        im::write_resource_fields(host, a.slot, {{kind.final_prompt_key, prompt}, {kind.field, a.save_path}});
        host.prompts().information(host.host_widget(), QStringLiteral("已应用结果"),
                                   QStringLiteral("已把全自动模式选定的图片作为%1：\n%2").arg(kind.title, a.save_path));
        return;
    }

    // Stored before the queue is tried, so the user's wording is kept in the record even if the
    // task is then refused as a duplicate or cannot be written.
    im::write_resource_fields(host, a.slot, {{kind.final_prompt_key, prompt}});
    // Where the record stands now: it may have moved while the dialog was open.
    const int row = a.slot.position(host);
    if (row < 0)
        return;
    Json params = Json::object();
    params["prompt"] = ss(prompt);
    params["model"] = options.value("model", Json(""));
    // The kind's fixed ratio comes first. A three-view job with 1:1 picked is sent as 16:9; a
    // costume job has no fixed ratio, so its pick goes through unchanged.
    params["aspect_ratio"] =
        kind.task_aspect.isEmpty() ? options.value("aspect_ratio", Json("")) : Json(ss(kind.task_aspect));
    // Copied only when the dialog gave a value: a missing or null setting leaves the key out of
    // the task instead of storing null.
    for (const char* key : {"resolution", "mode", "num_result"}) {
        const Json* v = json_find(options, key);
        if (v && !v->is_null())
            params[key] = *v;
    }
    params["file_urls"] = json_text_array(a.references);
    params["save_path"] = ss(a.save_path);
    params["json_path"] = ss(a.json_path);
    params["project_path"] = ss(host.workspace().project_context());
    // The row as of now, not the one the dialog was opened on. If a record was inserted above row
    // 3 meanwhile, this is 4, and the filter below uses the same number.
    params["resource_index"] = row;
    params["resource_field"] = ss(kind.field);
    params["target"] = ss(kind.resource_type);
    params["generate_type"] = ss(kind.generate_type);
    params["notify_on_complete"] = true;
    // A row number stops naming this record once the list changes, so the record's identity
    // travels with the task. Characters and props have separate identity functions.
    if (const Json* rec = a.slot.find(host))
        params[gt::TARGET_IDENTITY_KEY] =
            is_character(kind.resource_type) ? gt::character_identity(*rec) : gt::prop_identity(*rec);

    // Both paths are set on the task itself as well as inside `params`; keep the two places equal
    // when changing either.
    Json task = gt::create_task(QStringLiteral("image"), params);
    task["save_path"] = ss(a.save_path);
    task["json_path"] = ss(a.json_path);
    // A batch may have taken the record while the dialog was open.
    gt::ActiveTaskFilter filter;
    // These are the same criteria as in the check before the dialog, but with the current row.
    // This second look decides, because it is made together with the append.
    filter.resource_index = row;
    filter.resource_field = kind.field;
    filter.task_type = QStringLiteral("image");
    filter.json_path = a.json_path;
    // Read on the claim's own thread: the records that look reads, copied
    // here, which the window's edits meanwhile do not touch.
    filter.set_records(
        gt::records_for_claims(host.workspace().keyed_of(kind.resource_type, a.json_path), a.json_path, row));
    // The look and the append wait for the task file's lock on a thread of
    // their own; the answer comes back to the window.
    const QString resource_type = kind.resource_type;
    // Plain copies for the answer below: it arrives after this function has returned, when the
    // references `a` and `options` may no longer be valid.
    const QString title = kind.title;
    ViewHost* to = &host;
    // The first function runs off the GUI thread and therefore captures values only and touches no
    // widget. The second runs back at the window and may show boxes. Keep calls on the host out of
    // the first one.
    task_writes::hand_over<gt::AddIfIdle>(
        host.host_widget(), title, [filter, task] { return gt::add_task_if_idle(filter, task); },
        [to, params, resource_type, title](gt::AddIfIdle& added) {
            ViewHost& window = *to;
            if (added.outcome == gt::AddOutcome::Busy) {
                const QString busy =
                    QStringLiteral("当前%1已有生成中的%2任务，请勿重复提交。").arg(kind_word(resource_type), title);
                window.prompts().information(window.host_widget(), QStringLiteral("提示"),
                                             gt::with_hold_note(busy, added.note));
                return;
            }
            // As with a busy record, nothing was added, so this returns before the page is
            // refreshed and the queued message is shown.
            if (added.outcome == gt::AddOutcome::WriteFailed) {
                window.prompts().warning(window.host_widget(), QStringLiteral("错误"),
                                         QStringLiteral("任务加入队列失败：\n%1").arg(added.error));
                return;
            }
            // The page reads the task list when its row is announced. The worker
            // takes the task up on its next regular pass.
            im::_refresh_ui_after_modify_task(window, params, resource_type);
            // No box: the page shows the job, the result comes as one notice.
            window.show_status(
                QStringLiteral("%1任务已加入离线生成队列，完成后会自动回填到%2。").arg(title, kind_word(resource_type)),
                QUEUED_STATUS_MS);
        });
}

}  // namespace

// --- kinds and names ---------------------------------------------------------------------------

const PictureKind* find_kind(const QString& generate_type)
{
    // The match is exact and case-sensitive. The result points into the constant table and may be
    // kept; a null result is how callers recognise an unknown type.
    for (const PictureKind& k : kinds()) {
        if (k.generate_type == generate_type)
            return &k;
    }
    return nullptr;
}

// The way back from a record field to its kind. The resource type is tested first because both
// types use `img_file_path`: for a character it gives `multi_angle`, for a prop `prop`.
const PictureKind* kind_for_field(const QString& resource_type, const QString& key)
{
    if (is_character(resource_type)) {
        if (key == QLatin1String("costume_image_file_path"))
            return find_kind(QStringLiteral("costume"));
        if (key == QLatin1String("img_file_path"))
            return find_kind(QStringLiteral("multi_angle"));
        return nullptr;
    }
    if (resource_type != KIND_PROP)
        return nullptr;
    // Any prop field other than the three-view one counts as the reference picture, whereas an
    // unknown character field gives null above.
    return find_kind(key == QLatin1String("three_view_img_file_path") ? QStringLiteral("three_view")
                                                                      : QStringLiteral("prop"));
}

// A costume picture of 小明 gets 人物_小明_定妆图. Generation records its attempts under this key and the
// history window looks them up by it, so both must build it here. The name goes in unsanitised,
// and a renamed record gets a different key.
QString history_key(const PictureKind& kind, const QString& name)
{
    return QStringLiteral("%1_%2_%3").arg(kind_word(kind.resource_type), name, kind.label);
}

// Replaces the nine characters that Windows forbids in file names, path separators among them, so
// a name cannot add a folder level. "A/B:1 " becomes "A_B_1". Different names can end up equal, as
// "A/B" and "A:B" do, and an empty name stays empty.
QString _sanitize_filename(const QString& name)
{
    QString out = name;
    for (const QChar c : QStringLiteral("\\/:*?<>|\""))
        out.replace(c, QLatin1Char('_'));
    return out.trimmed();
}

// Creates the folder as a side effect, so even asking for a path leaves a directory behind. For 小明
// with suffix 定妆图 the file is 小明_定妆图_ followed by the timestamp and .jpg; the ending is the same
// whatever picture is later put there. No file is created.
QString resource_image_save_path(const QString& json_path, const QString& name, const QString& suffix,
                                 const QString& subdir)
{
    // `QDir` works with forward slashes, so the path is converted for joining and turned back to
    // native separators on return.
    const QString folder = QDir(QDir::fromNativeSeparators(im::data_folder(json_path))).filePath(subdir);
    QDir().mkpath(folder);
    const QString file = QStringLiteral("%1_%2_%3.jpg").arg(_sanitize_filename(name), suffix, im::local_timestamp());
    return QDir::toNativeSeparators(QDir(folder).filePath(file));
}

// Uses the character file open at the time of the call; a flow that outlives a file change should
// pass its own captured path to `resource_image_save_path` instead.
QString _get_character_image_save_path(ViewHost& host, const QString& name, const QString& suffix,
                                       const QString& subdir)
{
    return resource_image_save_path(host.workspace().path(KIND_CHARACTER), name, suffix, subdir);
}

QString _get_prop_image_save_path(ViewHost& host, const QString& name, const QString& suffix, const QString& subdir)
{
    return resource_image_save_path(host.workspace().path(KIND_PROP), name, suffix, subdir);
}

// --- generation --------------------------------------------------------------------------------

void generate_resource_image(ViewHost& host, const QString& resource_type, int row, const QString& generate_type,
                             const Json&, const QString&, const QString&)
{
    // The three unnamed arguments are ignored: the record is read from the workspace by row. A
    // type that belongs to the other resource, such as `prop` asked for a character, ends here
    // without a message.
    const PictureKind* kind = find_kind(generate_type);
    if (!kind || kind->resource_type != resource_type)
        return;
    const Json settings = load_settings();
    const Json* record = host.workspace().record(resource_type, row);
    // This pointer serves the checks and texts below and is not captured by any callback, since
    // edits made while the dialog is open could invalidate it.
    if (!record || !record->is_object())
        return;
    const QString name = im::resource_display_name(*record, resource_type);

    // A recorded path is not enough: the file must still be on disk. Kinds without a required
    // field skip the test.
    if (!kind->required_field.isEmpty() && !is_file(json_str(*record, ss(kind->required_field).c_str()))) {
        host.prompts().warning(host.host_widget(), QStringLiteral("提示"), kind->required_message);
        return;
    }
    const QString prompt = prompt_of(*kind, *record);
    const QString json_path = host.workspace().path(resource_type);
    // Fixed before the dialog opens, because its folder also becomes the output folder of
    // automatic runs and the accepted task writes to this very path.
    const QString save_path = resource_image_save_path(json_path, name, kind->label, kind->subfolder);
    const QStringList references = kind->references(*record);

    if (trim_unicode(prompt).isEmpty()) {
        host.prompts().warning(
            host.host_widget(), QStringLiteral("提示"),
            QStringLiteral("无法构建生成提示词，请检查%1信息是否完整。").arg(kind_word(resource_type)));
        return;
    }
    // An early look that spares the user filling in a dialog for a picture already being made. It
    // holds nothing back for later, so acceptance checks again while adding the task.
    gt::ActiveTaskFilter filter;
    filter.resource_index = row;
    filter.resource_field = kind->field;
    filter.task_type = QStringLiteral("image");
    filter.json_path = json_path;
    filter.set_records(host.workspace().keyed(resource_type));
    if (gt::has_active_task(filter)) {
        host.prompts().information(host.host_widget(), QStringLiteral("提示"),
                                   gt::refusal_text(QStringLiteral("当前%1%2已有生成中的%3任务，请勿重复提交。")
                                                        .arg(kind_word(resource_type), name, kind->title),
                                                    filter));
        return;
    }

    Accepted accepted;
    accepted.kind = kind;
    accepted.slot = im::ResourceSlot::capture(host, resource_type, row);
    accepted.save_path = save_path;
    accepted.references = references;
    accepted.json_path = json_path;

    GenerateFirstFrameDialog::Options options;
    options.settings = settings.is_object() ? settings : Json::object();
    // Changes the dialog's copy of the settings, not the saved ones. A costume picture has no
    // preset and takes the user's default, or 9:16 when none is set; a multi-angle picture starts
    // at 16:9.
    options.settings["default_aspect_ratio"] =
        kind->preset_aspect.isEmpty() ? ss(json_str(settings, "default_aspect_ratio", QStringLiteral("9:16")))
                                      : ss(kind->preset_aspect);
    options.title = kind->title;
    ViewHost* h = &host;
    const im::ResourceSlot slot = accepted.slot;
    // Builds from the record as it is now and passes over the stored prompt, so edits to the
    // record show up. An empty result tells the dialog that the record is gone.
    options.refresh_callback = [h, slot, kind]() -> std::optional<QString> {
        if (const Json* rec = slot.find(*h))
            return kind->build(*rec);
        return std::nullopt;
    };
    options.auto_ref_images = references;
    options.auto_output_dir = QFileInfo(save_path).absolutePath();
    options.auto_history_key = history_key(*kind, name);
    // Read when a run starts: the record may have moved, or gone, since.
    options.auto_task_target = [h, slot, kind, json_path] {
        // A non-empty `gone` is the reason for not starting, and the target is then returned
        // without parameters. Otherwise row, identity and records are all taken from the same
        // moment, so they describe one state of the list.
        AutoGenTarget target;
        target.gone = unsent_from_changed_file(*h, slot.kind);
        if (!target.gone.isEmpty())
            return target;
        const int at = slot.position(*h);
        const Json* rec = at < 0 ? nullptr : h->workspace().record(slot.kind, at);
        if (!rec) {
            target.gone =
                QStringLiteral("%1%2已不在打开的文件中，未开始全自动生成").arg(kind_word(slot.kind), slot.name);
            return target;
        }
        target.params = Json{{"json_path", ss(json_path)},
                             {"project_path", ss(h->workspace().project_context())},
                             {"resource_index", at},
                             {"resource_field", ss(kind->field)},
                             {"target", ss(kind->resource_type)},
                             {"generate_type", ss(kind->generate_type)}};
        target.params[gt::TARGET_IDENTITY_KEY] =
            is_character(kind->resource_type) ? gt::character_identity(*rec) : gt::prop_identity(*rec);
        target.records = gt::records_for_claims(h->workspace().keyed_of(slot.kind, json_path), json_path, at);
        return target;
    };
    // The host keeps ownership of its prompts. The empty deleter only fits the reference to the
    // option's type; a default one would delete the host's object along with the dialog.
    options.prompts = std::shared_ptr<UserPrompts>(&host.prompts(), [](UserPrompts*) {});

    // The first function captures by reference and so has to run before this call returns. The
    // second copies what it needs, because the handler it connects fires much later.
    host.dialog_manager().open_dialog<GenerateFirstFrameDialog>(
        [&]() -> QObject* { return new GenerateFirstFrameDialog(prompt, options, host.host_widget()); },
        [h, accepted](GenerateFirstFrameDialog* dialog) {
            QPointer<GenerateFirstFrameDialog> d(dialog);
            QObject::connect(dialog, &QDialog::accepted, dialog, [h, accepted, d] {
                if (!d)
                    return;
                // Qt does not support exceptions leaving a slot, so a failure while submitting is
                // caught here and shown as a message.
                try {
                    on_generate_image_accepted(*h, d->get_options(), accepted);
                } catch (const std::exception& e) {
                    h->prompts().warning(h->host_widget(), QStringLiteral("错误"),
                                         QStringLiteral("提交生成任务失败: %1").arg(error_text(e)));
                }
            });
        });
}

// --- final prompt ------------------------------------------------------------------------------

void show_final_prompt(ViewHost& host, const QString& resource_type, const QString& key)
{
    const int row = host.current_resource_row(resource_type);
    const Json* record = host.workspace().record(resource_type, row);
    // Null for a character field that holds no known picture, in which case no dialog opens.
    const PictureKind* kind = kind_for_field(resource_type, key);
    if (!record || !record->is_object() || !kind)
        return;
    const QString prompt = prompt_of(*kind, *record);
    ViewHost* h = &host;
    const im::ResourceSlot slot = im::ResourceSlot::capture(host, resource_type, row);
    // This is `resource_editor::FinalPromptDialog`, which takes the prompt alone, not the `cq`
    // class of the same name that also shows a reference list.
    host.dialog_manager().open_dialog<resource_editor::FinalPromptDialog>(
        [&]() -> QObject* { return new resource_editor::FinalPromptDialog(prompt, host.host_widget()); },
        [h, slot, kind](resource_editor::FinalPromptDialog* dialog) {
            dialog->refresh_callback = [h, slot, kind]() -> std::optional<QString> {
                if (const Json* rec = slot.find(*h))
                    return kind->build(*rec);
                return std::nullopt;
            };
            QPointer<resource_editor::FinalPromptDialog> d(dialog);
            QObject::connect(dialog, &QDialog::accepted, dialog, [h, slot, kind, d] {
                if (!d)
                    return;
                // The text is stored as edited, even when blank. A blank one makes `prompt_of`
                // fall back to the builder next time, so clearing the box brings the built prompt
                // back.
                if (!im::write_resource_fields(*h, slot, {{kind->final_prompt_key, d->get_prompt()}}))
                    tell_record_gone(*h, slot, QStringLiteral("最终提示词"));
            });
        });
}

// --- automatic-generation history ----------------------------------------------------------------

void show_generation_history(ViewHost& host, const QString& resource_type, const QString& key)
{
    const int row = host.current_resource_row(resource_type);
    const Json* record = host.workspace().record(resource_type, row);
    const PictureKind* kind = kind_for_field(resource_type, key);
    if (!record || !record->is_object() || !kind)
        return;
    const QString name = im::resource_display_name(*record, resource_type);
    const QString json_path = host.workspace().path(resource_type);
    // Only the folder is wanted; the file name made along the way is dropped. Using the same
    // function as generation keeps both looking in one place.
    const QString folder =
        QFileInfo(resource_image_save_path(json_path, name, kind->label, kind->subfolder)).absolutePath();

    Json attempts = Json::array();
    // Attempts whose picture has been deleted are left out, as there would be nothing to show or
    // apply. A history with no surviving picture is then reported like an empty one.
    for (const Json& attempt : image_auto_pipeline::load_history_with_legacy(folder, history_key(*kind, name))) {
        if (is_file(json_str(attempt, "image_path")))
            attempts.push_back(attempt);
    }
    if (attempts.empty()) {
        host.prompts().information(
            host.host_widget(), QStringLiteral("暂无生成历史"),
            QStringLiteral("该图片还没有全自动生成历史记录。\n（使用「全自动生成图片」生成后会自动保留每次尝试）"));
        return;
    }
    ViewHost* h = &host;
    const im::ResourceSlot slot = im::ResourceSlot::capture(host, resource_type, row);
    generation_assistants()->show_attempts(
        host.host_widget(), QStringLiteral("%1 - %2生成历史").arg(name, kind->label), attempts, folder,
        [h, slot, kind, json_path](const Json& attempt) {
            const QString picture = json_str(attempt, "image_path");
            // Tested again because the picture can be deleted while the window is open.
            if (!is_file(picture))
                return;
            // Looked up before the copy, so a vanished record does not leave an unused picture in
            // the folder.
            if (!slot.find(*h)) {
                tell_record_gone(*h, slot, kind->label);
                return;
            }
            // A new timestamped path on each use: the record gets its own copy and the attempt
            // stays available. The file path and name are those captured when the window was
            // opened, even if another file is open now.
            const QString save_path = resource_image_save_path(json_path, slot.name, kind->label, kind->subfolder);
            QString error;
            if (!im::copy_picture(picture, save_path, &error)) {
                h->prompts().warning(h->host_widget(), QStringLiteral("应用失败"),
                                     QStringLiteral("复制历史图片失败：\n%1").arg(error));
                return;
            }
            // Reached only after the copy succeeded, so the field is not pointed at a missing
            // file. The stored final prompt is left alone and may differ from the one that made
            // this picture.
            if (im::write_resource_fields(*h, slot, {{kind->field, save_path}}))
                h->show_status(QStringLiteral("已选用历史生成图片：%1").arg(save_path), 5000);
        });
}

// --- modification hooks ------------------------------------------------------------------------

void modify_image(ViewHost& host, const QString& resource_type, const QString& image_path, const QString& key, int row)
{
    // Only gathers the context; the host does the work. The folder and ratio follow from the
    // field, for example 人物定妆图 and 9:16 for a costume picture.
    const auto [subdir, aspect] = modification_preset(resource_type, key);
    const QString json_path = host.workspace().path(resource_type);
    Json context = Json::object();
    context["target"] = ss(resource_type + QStringLiteral("_image"));
    context["resource_index"] = row;
    context["resource_field"] = ss(key);
    context["json_path"] = ss(json_path);
    context["save_dir"] = ss(image_history::get_history_subdir(im::history_root_for(json_path), subdir));
    context["history_subdir"] = ss(subdir);
    // Prop reference pictures and unknown character fields have no preset, so the key is absent
    // rather than empty.
    if (!aspect.isEmpty())
        context["default_aspect_ratio"] = ss(aspect);
    host.on_modify_image(image_path, context);
}

// The sub-folder comes from the same preset as in `modify_image`, so the history is looked for
// where modifications of this field are kept. Save folder and ratio are not passed, as nothing is
// generated here.
void show_modified_image_history(ViewHost& host, const QString& resource_type, const QString& image_path,
                                 const QString& key, int row)
{
    const QString subdir = modification_preset(resource_type, key).first;
    Json context = Json::object();
    context["json_path"] = ss(host.workspace().path(resource_type));
    context["history_subdir"] = ss(subdir);
    context["target"] = ss(resource_type + QStringLiteral("_image"));
    context["resource_index"] = row;
    context["resource_field"] = ss(key);
    host.select_history_image(image_path, context);
}

}  // namespace cq::resource_image_flows
