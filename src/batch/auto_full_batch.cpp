/*
 * Turns selected storyboard, character, prop and scene records into picture jobs, runs them one
 * after the other in a worker thread, and puts a chosen picture back into its record.
 * build_auto_batch_items fixes each job's prompt, references, options and target up front; the
 * worker then hands the jobs to the pipeline, saves attempts to the job's history file and signals
 * them. Results are applied apart from the run: through the workspace while the document is open,
 * on disk otherwise. The history key set at build time ties run and report to the same file, so it
 * has to be unique before the run starts.
 */
#include "batch/auto_full_batch.h"

#include "assistants/auto_history.h"
#include "assistants/auto_pipeline_rules.h"
#include "data/app_paths.h"
#include "data/data_records.h"
#include "data/errors.h"
#include "data/json_handler.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "gateway/api_call_logger.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"
#include "generation/task_write_back.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFileInfo>

#include <map>
#include <set>

namespace cq {

namespace {

namespace iap = image_auto_pipeline;
namespace gt = generation_tasks;
namespace wb = task_write_back;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("batch");
}

void register_types()
{
    // The worker's signals carry Json, and Qt can queue an argument across threads only if its
    // type is registered. The static initialiser makes repeated calls cheap and runs once even
    // with several threads.
    static const int once = qRegisterMetaType<cq::Json>("cq::Json");
    Q_UNUSED(once);
}

QString trimmed(const Json& record, const char* key)
{
    return trim_unicode(json_str(record, key));
}

// The first text that is more than blanks, as it stands.
QString first_prompt(std::initializer_list<QString> candidates)
{
    // Only the test trims: the winning text keeps its own leading and trailing blanks and line
    // breaks.
    for (const QString& c : candidates)
        if (!trim_unicode(c).isEmpty())
            return c;
    // A null string tells the item builders that no prompt was typed or stored, so they build one
    // from the record.
    return QString();
}

void add_ref(Json& refs, const QString& path, const QString& name)
{
    const QString p = trim_unicode(path);
    // A blank or invalid path is dropped silently, so a missing picture shortens the reference
    // list instead of failing the item. The trimmed path is what gets stored.
    if (!p.isEmpty() && is_file_path_valid(p))
        refs.push_back(Json{{"path", ss(p)}, {"name", ss(name)}});
}

// Entries of an `images` list (ReferenceImage maps or bare paths).
void add_images(Json& refs, const Json& owner, const char* key, const QString& label)
{
    // Entries that are neither a string nor an object, such as null, are passed over before a path
    // is read from them.
    for (const Json& entry : json_array(owner, key))
        if (entry.is_string() || entry.is_object())
            add_ref(refs, reference_image_path(entry), label);
}

// The roles or props of a shot's first-frame list with a picture: "人物·{name}",
// or "人物{k}" without a name, k being the entry's place in the list.
void add_named_refs(Json& refs, const Json& shot, const char* key, const char* legacy_key, const char* name_key,
                    const QString& word)
{
    // The two lists are never merged: the older key is read only when the newer one has no
    // entries. A pointer is used so that the choice can be switched without copying the list.
    const Json* list = &json_array(shot, key);
    if (list->empty())
        list = &json_array(shot, legacy_key);
    int k = 0;
    for (const Json& entry : *list) {
        // Counted before the entry is checked, so skipped entries still use up a number. With a
        // null entry first and a nameless role second, the role is labelled "人物2", matching its
        // place in the list.
        ++k;
        if (!entry.is_object())
            continue;
        QString name = trimmed(entry, name_key);
        if (name.isEmpty())
            name = trimmed(entry, "name");
        add_ref(refs, json_str(entry, "img_path"),
                name.isEmpty() ? word + QString::number(k) : word + QStringLiteral("·") + name);
    }
}

// Builds the job for one shot's first frame. The prompt is the one typed in the dialog, else the
// one stored in the shot, else one built from the shot's fields. The item copies what it needs, so
// later edits of the shot do not reach it.
AutoBatchItem first_frame_item(const Json& shot, const BatchItemId& id, const Json& options, const Json& settings,
                               const QString& data_file)
{
    AutoBatchItem item;
    item.name = trimmed(shot, "storyboard");
    if (item.name.isEmpty())
        item.name = QStringLiteral("分镜%1").arg(id.index + 1);
    item.prompt = first_prompt({dialog_prompt(options, id).value_or(QString()), json_str(shot, "final_img_prompt")});
    if (trim_unicode(item.prompt).isEmpty())
        item.prompt = build_final_img_prompt(shot, settings);
    // The order of these calls is the order of the references in the job: scene, roles, props,
    // tail frame, then the user's other pictures.
    add_ref(item.ref_images, json_str(shot, "scene_image_path"), QStringLiteral("场景图"));
    add_named_refs(item.ref_images, shot, "img_role_list", "role_list", "role_name", QStringLiteral("人物"));
    add_named_refs(item.ref_images, shot, "img_prop_list", "prop_list", "prop_name", QStringLiteral("物品"));
    add_ref(item.ref_images, json_str(shot, "tail_frame_ref_path"), QStringLiteral("尾帧图"));
    for (const Json& r : _other_ref_images(shot))
        item.ref_images.push_back(r);
    item.gen_options = _auto_gen_options(options, settings);
    item.output_dir = output_folder_beside(data_file, QStringLiteral("首帧图片"));
    item.history_key = QStringLiteral("分镜_") + item.name;
    // The identity is taken from the shot as it is now, so the result can be matched to this shot
    // later even if its index has changed.
    item.target = {
        KIND_STORYBOARD,        data_file, id, QStringLiteral("img_file_path"), QStringLiteral("final_img_prompt"),
        gt::shot_identity(shot)};
    return item;
}

// One character or prop sheet; nothing for a prop whose prompt comes out empty.
std::optional<AutoBatchItem> sheet_item(bool character, const Json& record, const BatchItemId& id, const Json& options,
                                        const Json& settings, const QString& data_file)
{
    QString base_name = trimmed(record, character ? "name" : "prop_name");
    if (base_name.isEmpty())
        base_name = (character ? QStringLiteral("人物%1") : QStringLiteral("物品%1")).arg(id.index + 1);
    // id.field picks the sheet. A value other than the first sheet's field, which differs for
    // characters and props, selects the second sheet.
    const bool first =
        id.field == (character ? QLatin1String("costume_image_file_path") : QLatin1String("img_file_path"));
    // Keeps together what differs between the four sheets: the label, the record key of the stored
    // prompt, the output folder and the prompt builder.
    struct Sheet {
        const char* label;
        const char* prompt_field;
        const char* folder;
        QString (*build)(const Json&);
    };
    static const Sheet costume{"定妆图", "costume_final_prompt", "人物定妆图", &build_character_costume_prompt};
    // A lambda without captures converts to the plain function pointer that `build` holds.
    static const Sheet multi_angle{"多视角参考图", "multi_angle_final_prompt", "人物多视角参考图",
                                   [](const Json& r) { return build_character_multi_angle_prompt(r); }};
    static const Sheet prop_ref{"参考图", "final_prompt", "物品参考图", &build_prop_image_prompt};
    static const Sheet three_view{"三视图", "three_view_final_prompt", "物品三视图", &build_prop_three_view_prompt};
    const Sheet& sheet = character ? (first ? costume : multi_angle) : (first ? prop_ref : three_view);
    const QString label = QString::fromUtf8(sheet.label);

    AutoBatchItem item;
    item.name = base_name + QLatin1Char(' ') + label;
    item.prompt = first_prompt({dialog_prompt(options, id).value_or(QString()), json_str(record, sheet.prompt_field)});
    if (trim_unicode(item.prompt).isEmpty())
        item.prompt = sheet.build(record);
    // Only props are dropped here; a character whose prompt is still blank goes on as an item.
    if (!character && trim_unicode(item.prompt).isEmpty())
        return std::nullopt;
    // The second sheet uses the first sheet's picture as a reference so that both show the same
    // subject. If that picture has no valid path, add_ref leaves it out and the sheet is made
    // without it.
    if (!first)
        add_ref(item.ref_images, json_str(record, character ? "costume_image_file_path" : "img_file_path"),
                character ? QStringLiteral("定妆图") : QStringLiteral("参考图"));
    for (const Json& r : _other_ref_images(record))
        item.ref_images.push_back(r);
    // The first sheet keeps the aspect ratio chosen in the options; the second one overrides it
    // with 16:9.
    item.gen_options =
        _auto_gen_options(options, settings, first ? std::nullopt : std::optional<QString>(QStringLiteral("16:9")));
    item.output_dir = output_folder_beside(data_file, QString::fromUtf8(sheet.folder));
    item.history_key =
        (character ? QStringLiteral("人物_") : QStringLiteral("物品_")) + base_name + QLatin1Char('_') + label;
    // The picture goes into the very field the selection named, and the prompt into the field
    // belonging to the chosen sheet.
    item.target = {character ? KIND_CHARACTER : KIND_PROP,
                   data_file,
                   id,
                   id.field,
                   QString::fromLatin1(sheet.prompt_field),
                   character ? gt::character_identity(record) : gt::prop_identity(record)};
    return item;
}

// The fallback name counts from 1, so the scene at index 0 is called "场景1". Whole views and camera
// pictures both use it, which keeps their names consistent.
QString scene_name_of(const Json& scene, int index)
{
    const QString name = trimmed(scene, "scene_name");
    return name.isEmpty() ? QStringLiteral("场景%1").arg(index + 1) : name;
}

AutoBatchItem whole_view_item(const Json& scene, const BatchItemId& id, const Json& options, const Json& settings,
                              const QString& data_file)
{
    AutoBatchItem item;
    item.name = scene_name_of(scene, id.index);
    item.prompt =
        first_prompt({dialog_prompt(options, id).value_or(QString()), json_str(scene, "final_whole_view_prompt")});
    if (trim_unicode(item.prompt).isEmpty())
        item.prompt = build_scene_whole_view_prompt(scene, settings);
    // The scene's own pictures come before the other references.
    add_images(item.ref_images, scene, "images", QStringLiteral("场景参考"));
    for (const Json& r : _other_ref_images(scene))
        item.ref_images.push_back(r);
    item.gen_options = _auto_gen_options(options, settings);
    item.output_dir = output_folder_beside(data_file, QStringLiteral("场景全景图"));
    item.history_key = item.name;
    item.target = {KIND_SCENE,
                   data_file,
                   id,
                   QStringLiteral("whole_view_img_file_path"),
                   QStringLiteral("final_whole_view_prompt"),
                   gt::scene_identity(scene)};
    return item;
}

// Builds the job for one camera setup. It needs the scene as well as the camera, for the prompt,
// the whole-view reference and the identity. id.index is the scene's place and id.sub the camera's
// place in it.
AutoBatchItem camera_item(const Json& scene, const Json& camera, const BatchItemId& id, const Json& options,
                          const Json& settings, const QString& data_file)
{
    const QString scene_name = scene_name_of(scene, id.index);
    QString shot_id = trimmed(camera, "shot_id");
    if (shot_id.isEmpty())
        shot_id = QStringLiteral("机位%1").arg(id.sub + 1);
    AutoBatchItem item;
    item.name = scene_name + QStringLiteral(" - ") + shot_id;
    item.prompt =
        first_prompt({dialog_prompt(options, id).value_or(QString()), json_str(camera, "final_camera_prompt")});
    if (trim_unicode(item.prompt).isEmpty())
        item.prompt = build_camera_image_prompt(scene, camera, settings);
    // Placed first, ahead of the camera's own references. It is read when the item is built, so a
    // whole view recorded later is not picked up by this item.
    add_ref(item.ref_images, json_str(scene, "whole_view_img_file_path"), QStringLiteral("场景全景图"));
    add_images(item.ref_images, camera, "images", QStringLiteral("机位参考"));
    for (const Json& r : _other_ref_images(camera))
        item.ref_images.push_back(r);
    item.gen_options = _auto_gen_options(options, settings);
    item.output_dir = output_folder_beside(data_file, QStringLiteral("场景机位图"));
    item.history_key = scene_name + QLatin1Char('_') + shot_id;
    // The kind is the same as for a whole view; it is id.sub, zero or more here, that makes
    // routing_task address a camera.
    item.target = {KIND_SCENE,
                   data_file,
                   id,
                   QStringLiteral("img_file_path"),
                   QStringLiteral("final_camera_prompt"),
                   gt::camera_identity(scene, camera)};
    return item;
}

// An index out of range gives a shared null value instead of failing, and the caller's is_object
// test then drops it. The lower bound is tested before the cast, since a negative index would
// become a huge size_t.
const Json& item_record(const Json& records, int index)
{
    static const Json none;
    return index >= 0 && index < static_cast<int>(records.size()) ? records[static_cast<size_t>(index)] : none;
}

// Two items clash when this key is equal, that is, when folder and cleaned file key agree. Case is
// folded so that names differing only in case, one file on a case-insensitive file system, count
// as the same.
QString history_file_key(const AutoBatchItem& item)
{
    return task_path_key(item.output_dir) + QLatin1Char('|') + iap::safe_history_key(item.history_key).toCaseFolded();
}

}  // namespace

// --- targets and items -----------------------------------------------------------------------------

Json AutoBatchTarget::routing_task(int index) const
{
    // A caller that knows where the record is now passes its index; a negative one falls back to
    // the place it had when the item was built.
    const int at = index >= 0 ? index : id.index;
    Json params = {{"json_path", ss(data_file)}, {gt::TARGET_IDENTITY_KEY, identity}};
    if (doc_kind == KIND_STORYBOARD) {
        params["shot_index"] = at;
        params["storyboard_field"] = ss(image_field);
    } else if (doc_kind == KIND_SCENE && id.sub >= 0) {
        // Has to be tested before the plain scene branch, which would otherwise take camera
        // targets too and route their pictures to the scene's whole view.
        params["scene_index"] = at;
        params["camera_index"] = id.sub;
        params["target"] = "camera_image";
    } else if (doc_kind == KIND_SCENE) {
        params["scene_index"] = at;
        // -1 states that no camera is meant.
        params["camera_index"] = -1;
        params["target"] = "scene_whole_view";
    } else {
        params["resource_index"] = at;
        params["resource_field"] = ss(image_field);
        // Every kind other than storyboard, scene and character ends up as a prop.
        params["target"] = doc_kind == KIND_CHARACTER ? "character" : "prop";
    }
    return Json{{"type", "image"}, {"json_path", ss(data_file)}, {"params", std::move(params)}};
}

// Describes the item's record to the pipeline in the same parameters that routing_task gives for
// writing results back, so both speak of the same record.
image_auto_pipeline::JobRecordBasis auto_job_record(const AutoBatchItem& item)
{
    iap::JobRecordBasis basis;
    basis.params = json_object(item.target.routing_task(), "params");
    basis.params["project_path"] = ss(item.target.data_file);
    // Built last, because the filter is made from the parameters, the project path included.
    basis.busy_if = gt::record_filter(basis.params, QStringLiteral("image"), item.records);
    return basis;
}

Json _auto_gen_options(const Json& options, const Json& settings, const std::optional<QString>& aspect_ratio)
{
    QString model = trim_unicode(json_str(options, "model"));
    if (model.isEmpty())
        model = trim_unicode(json_str(settings, "image_generation_model"));
    Json out = Json::object();
    out["model"] = ss(model);
    out["model_label"] = ss(model);
    // A ratio passed by the caller wins over the options; the second character and prop sheets
    // rely on this.
    out["aspect_ratio"] = ss(aspect_ratio ? *aspect_ratio : json_str(options, "aspect_ratio"));
    const QString resolution = trim_unicode(json_str(options, "resolution"));
    // A blank choice is written as an explicit null, so the key is there either way. The same
    // holds for the mode below.
    out["resolution"] = resolution.isEmpty() ? Json(nullptr) : Json(ss(resolution));
    const QString mode = trim_unicode(json_str(options, "mode"));
    out["mode"] = mode.isEmpty() ? Json(nullptr) : Json(ss(mode));
    QString backup = trim_unicode(json_str(options, "backup_model"));
    if (backup.isEmpty())
        backup = trim_unicode(json_str(settings, "auto_backup_image_model"));
    // A backup equal to the main model is left out along with its label. With model "A" and backup
    // "A" neither key exists; with backup "B" both hold "B".
    if (!backup.isEmpty() && backup != model) {
        out["backup_model"] = ss(backup);
        out["backup_model_label"] = ss(backup);
    }
    return out;
}

Json _other_ref_images(const Json& owner, const QString& label)
{
    Json refs = Json::array();
    for (const Json& entry : json_array(owner, "other_reference_images"))
        if (entry.is_string() || entry.is_object())
            add_ref(refs, reference_image_path(entry), label);
    return refs;
}

// Items come out in the order of the selection, not of the records. Selections whose record is
// gone or unusable are dropped, so there may be fewer items than selections, and positions in the
// result must not be used as positions in `selected`.
std::vector<AutoBatchItem> build_auto_batch_items(BatchKind kind, const Json& records,
                                                  const std::vector<BatchItemId>& selected, const Json& options,
                                                  const Json& settings, const QString& data_file)
{
    std::vector<AutoBatchItem> items;
    if (!records.is_array())
        return items;
    for (const BatchItemId& id : selected) {
        const Json& record = item_record(records, id.index);
        if (!record.is_object())
            continue;
        switch (kind) {
        case BatchKind::FirstFrames:
            items.push_back(first_frame_item(record, id, options, settings, data_file));
            break;
        case BatchKind::CharacterImages:
        case BatchKind::PropImages:
            // Without a field there is no telling which of the two sheets is wanted, so nothing is
            // made.
            if (id.field.isEmpty())
                break;
            if (auto item = sheet_item(kind == BatchKind::CharacterImages, record, id, options, settings, data_file))
                items.push_back(std::move(*item));
            break;
        case BatchKind::SceneWholeViews:
            items.push_back(whole_view_item(record, id, options, settings, data_file));
            break;
        case BatchKind::CameraImages: {
            const Json& setups = json_array(record, "camera_setups");
            // The selection may be older than the record: the setup has to exist still and be an
            // object before it is read.
            if (id.sub >= 0 && id.sub < static_cast<int>(setups.size()) &&
                setups[static_cast<size_t>(id.sub)].is_object())
                items.push_back(
                    camera_item(record, setups[static_cast<size_t>(id.sub)], id, options, settings, data_file));
            break;
        }
        // Listed so that the switch names these kinds too; they yield no items here.
        case BatchKind::Videos:
        case BatchKind::Audio:
            break;
        }
    }
    // Needs the full list, since clashes are found between items, and has to come before the run,
    // which appends attempts under these keys.
    make_history_keys_unique(items);
    for (const AutoBatchItem& item : items)
        QDir().mkpath(item.output_dir);
    return items;
}

// Gives items that would share a history file their own. Three shots named "A" get "分镜_A",
// "分镜_A（2）" and "分镜_A（3）"; the first keeps its key, so it goes on using the history it already
// had.
void make_history_keys_unique(std::vector<AutoBatchItem>& items)
{
    std::set<QString> taken;
    for (AutoBatchItem& item : items) {
        const QString base = item.history_key;
        // The insert is both test and claim: it fails while the key is taken. Each retry starts
        // from the base, so suffixes do not pile up, and a numbered name already used by an
        // earlier item is stepped over.
        for (int n = 2; !taken.insert(history_file_key(item)).second; ++n)
            item.history_key = QStringLiteral("%1（%2）").arg(base).arg(n);
    }
}

// Returns the first problem as text for the user, or nothing when the run may start. The optimiser
// is checked first, then that there is a scorer, then each scorer in turn.
std::optional<QString> _check_auto_batch_ready(const Json& settings)
{
    const LlmTask optimizer = iap::get_auto_optimize_task(settings);
    if (const auto err = iap::check_task_ready(settings, optimizer))
        return QStringLiteral("提示词优化模型（%1）：%2").arg(optimizer.label, *err);
    const std::vector<LlmTask> scorers = iap::get_auto_score_tasks(settings);
    if (scorers.empty())
        return QStringLiteral("评分模型未配置");
    for (const LlmTask& scorer : scorers)
        if (const auto err = iap::check_task_ready(settings, scorer, true))
            return QStringLiteral("评分模型（%1）：%2").arg(scorer.label, *err);
    return std::nullopt;
}

// Only the last attempt counts: a pending job in an earlier one, with another attempt after it,
// does not make the item lost.
bool lost_job_attempts(const Json& attempts)
{
    return attempts.is_array() && !attempts.empty() && iap::has_pending_job(attempts.back());
}

// --- the report ------------------------------------------------------------------------------------

std::vector<BatchReportItem> build_auto_report_items(const std::vector<AutoBatchItem>& items,
                                                     const std::vector<AutoItemResult>& results)
{
    std::vector<BatchReportItem> out;
    for (size_t idx = 0; idx < items.size(); ++idx) {
        const AutoBatchItem& item = items[idx];
        // An item without a result, as after a run that stopped early, gets a default one, so the
        // report still has a line for it.
        const AutoItemResult result = idx < results.size() ? results[idx] : AutoItemResult();
        Json records = Json::array();
        // Records whose picture has no valid path are left out, so the report does not point at
        // missing files. Sorting by time lets the search below walk from the newest back.
        for (const Json& r : iap::sorted_by_time(iap::load_history_with_legacy(item.output_dir, item.history_key)))
            if (is_file_path_valid(json_str(r, "image_path")))
                records.push_back(r);
        // Points into `records`, which must not grow from here on. The newest successful record is
        // taken, even when a later one failed.
        const Json* final_record = nullptr;
        for (auto it = records.rbegin(); it != records.rend() && !final_record; ++it)
            if (json_bool(*it, "success"))
                final_record = &*it;
        // With no success at all, the newest picture is shown instead.
        if (!final_record && !records.empty())
            final_record = &records.back();

        BatchReportItem r;
        r.index = static_cast<int>(idx);
        r.name = item.name;
        // The order of the tests matters when several flags are set: success outranks skipped, and
        // skipped outranks lost.
        r.status = result.success   ? QStringLiteral("success")
                   : result.skipped ? QStringLiteral("skipped")
                   : result.lost    ? QStringLiteral("unconfirmed")
                                    : QStringLiteral("failed");
        r.history_key = item.history_key;
        r.history_file = item.output_dir.isEmpty()
                             ? QString()
                             : QFileInfo(iap::history_path(item.output_dir, item.history_key)).fileName();
        r.history_dir = item.output_dir;
        if (final_record) {
            r.final_image_path = json_str(*final_record, "image_path");
            const Json* score = json_find(*final_record, "avg_score");
            if (score && score->is_number())
                r.avg_score = score->get<double>();
        }
        // An ended item reports its own count. Otherwise the count is that of the history records
        // with a picture, which may include earlier runs.
        r.attempts_count = result.ended ? result.attempts_count : static_cast<int>(records.size());
        r.message = result.success ? QString() : result.conclusion;
        out.push_back(std::move(r));
    }
    return out;
}

// --- applying a picture -----------------------------------------------------------------------------

AutoApplyOutcome write_auto_result_to_file(const AutoBatchTarget& target, const QString& image_path,
                                           const QString& prompt)
{
    AutoApplyOutcome out;
    // Set before anything can fail, so a failed outcome also tells that the disk route was taken.
    out.on_disk = true;
    const QString& json_path = target.data_file;
    if (json_path.isEmpty() || !QFileInfo(json_path).isFile()) {
        out.error = QStringLiteral("数据文件不存在：%1").arg(json_path);
        return out;
    }
    const Json task = target.routing_task();
    const wb::ResultRoute route = wb::route_of(task);
    try {
        // Held from the read to the save, so that another writer using the same lock cannot change
        // the file in between and have its change overwritten.
        std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(json_path));
        Json data = JsonHandler::read_json(json_path);
        // The record is looked up afresh in what was just read, by route and identity. If it is
        // not found, the function returns before saving and the file stays as it was.
        const wb::LocatedRecord found = wb::locate_in_data(data, route, target.identity);
        if (!found.record) {
            out.error = found.at.error;
            return out;
        }
        (*found.record)[ss(target.image_field)] = ss(normalize_path(image_path));
        // An empty prompt leaves the stored one alone instead of blanking it.
        if (!prompt.isEmpty() && !target.prompt_field.isEmpty())
            (*found.record)[ss(target.prompt_field)] = ss(prompt);
        JsonHandler::save_json(json_path, data, 2);
        out.ok = true;
    } catch (const std::exception& e) {
        // A failed read or save ends up here as text; `ok` is set only after the save, so it is
        // still false.
        out.error = error_text(e);
    }
    return out;
}

// Writes one attempt's picture, and its prompt if it has one, into the record the item was built
// from. `position` is a hint of where that record is now; a negative one means its original index.
AutoApplyOutcome apply_auto_result(Workspace& workspace, const AutoBatchTarget& target, const Json& record,
                                   int position)
{
    AutoApplyOutcome out;
    const QString image = json_str(record, "image_path");
    if (!is_file_path_valid(image)) {
        out.error = QStringLiteral("图片文件不存在：%1").arg(image);
        return out;
    }
    const QString prompt = json_str(record, "prompt");
    const OpenDocument& open = workspace.document(target.doc_kind);
    // The file is what the result belongs to: while it is open (the same
    // document, or it again after an undo or a reload) the workspace writes
    // it; a closed file is written on disk, where nobody holds it.
    if (!open.data || task_path_key(open.path) != task_path_key(target.data_file))
        return write_auto_result_to_file(target, image, prompt);

    // The position affects only where the search starts from; the route's kind comes from the
    // target.
    const wb::ResultRoute route = wb::route_of(target.routing_task(position));
    const Json* records = document_records(open.data.get(), target.doc_kind);
    static const Json none = Json::array();
    wb::Located at;
    const std::shared_ptr<const RecordKeys> keys = workspace.record_keys(target.doc_kind);
    if (target.key && keys) {
        // The record the run was asked for, by its key, wherever it went.
        const auto [index, camera] = keys->place_of(target.key, target.setup_key);
        // A key that no longer has a place means the record is gone. This is reported, with no
        // second try by identity, which could land on a look-alike.
        if (index >= 0)
            at.position = wb::TargetPosition{index, camera};
        else
            at.error = QStringLiteral("找不到该记录（可能已被删除或改动），结果未写入");
    } else {
        // Without a key, or without keys for the document, the record is found by its identity and
        // the index in the route.
        at = wb::locate_target(route, records ? *records : none, target.identity);
    }
    if (!at.position) {
        out.error = at.error;
        return out;
    }
    GenerationResultTarget where;
    where.json_path = target.data_file;
    where.index = at.position->index;
    where.camera_index = route.kind == wb::RouteKind::Camera ? at.position->camera_index : -1;
    where.field = target.image_field;
    // The picture goes in first; if the workspace refuses it, the prompt is left untouched as
    // well, so the record does not get a prompt without its picture.
    if (!workspace.apply_generation_result(target.doc_kind, where, normalize_path(image))) {
        out.error = QStringLiteral("无法写入打开的文档");
        return out;
    }
    if (!prompt.isEmpty() && !target.prompt_field.isEmpty()) {
        Json* owner = workspace.record(target.doc_kind, where.index);
        if (owner && where.camera_index >= 0) {
            // The size is checked on a read-only view first. Indexing the mutable record straight
            // away would add a "camera_setups" key to a scene that has none.
            const Json& setups = json_array(*owner, "camera_setups");
            owner = where.camera_index < static_cast<int>(setups.size())
                        ? &(*owner)["camera_setups"][static_cast<size_t>(where.camera_index)]
                        : nullptr;
        }
        // An equal prompt is not written again, which avoids a commit that changes nothing.
        if (owner && owner->is_object() && json_str(*owner, ss(target.prompt_field).c_str()) != prompt) {
            (*owner)[ss(target.prompt_field)] = ss(prompt);
            // The prompt was changed directly in the record, so the workspace has to be told which
            // one.
            workspace.commit(target.doc_kind, where.index, where.index);
        }
    }
    out.ok = true;
    return out;
}

// --- the worker ---------------------------------------------------------------------------------------

AutoFullImageBatchWorker::AutoFullImageBatchWorker(std::vector<AutoBatchItem> items, Json settings,
                                                   QString project_context, QObject* parent)
    : QThread(parent), items_(std::move(items)), settings_(std::move(settings)),
      project_context_(std::move(project_context))
{
    // Done before the thread can start, and so before a signal carrying Json is emitted.
    register_types();
}

AutoFullImageBatchWorker::~AutoFullImageBatchWorker()
{
    // The owner waits before letting go; a running thread must not be destroyed.
    cancel();
    // cancel() only raises a flag, so this blocks until the pipeline has noticed it and run() has
    // returned.
    wait();
}

void AutoFullImageBatchWorker::cancel()
{
    cancel_.store(true);
}

void AutoFullImageBatchWorker::skip_current()
{
    // The pipeline sees this through the same check as a cancel. run() tells the two apart
    // afterwards and clears this flag, so that the batch goes on with the next item.
    skip_.store(true);
}

void AutoFullImageBatchWorker::run()
{
    if (!project_context_.isEmpty())
        set_project_context(project_context_);
    const int n = static_cast<int>(items_.size());
    PipelineFn pipeline = pipeline_;
    // A pipeline set from outside replaces the real one entirely, and the settings are then not
    // read here.
    if (!pipeline) {
        // Read once, before the first item.
        const iap::AutoConfig cfg = iap::get_auto_settings(settings_);
        const LlmTask optimizer = iap::get_auto_optimize_task(settings_);
        const std::vector<LlmTask> scorers = iap::get_auto_score_tasks(settings_, cfg);
        // Captured by value, so every item runs with the same configuration and models.
        pipeline = [cfg, optimizer, scorers](const AutoBatchItem& item, const iap::LogFn& log,
                                             const iap::CancelFn& cancel_check, const iap::AttemptFn& on_attempt,
                                             const iap::StepFn& on_step) {
            return iap::run_auto_pipeline(item.prompt, item.ref_images, optimizer, item.gen_options, scorers,
                                          item.output_dir, cfg, log, cancel_check, on_attempt, on_step, QString(),
                                          QString(), auto_job_record(item));
        };
    }

    int successes = 0;
    for (int i = 0; i < n; ++i) {
        if (cancel_.load()) {
            // A cancel seen here ends the run with canceled() alone; batch_finished does not
            // follow. A cancel during the last item is not seen here again, so that run still ends
            // with batch_finished.
            emit canceled();
            return;
        }
        const AutoBatchItem& item = items_[static_cast<size_t>(i)];
        const QString head = QStringLiteral("[%1/%2] %3").arg(i + 1).arg(n).arg(item.name);
        emit item_started(i);

        iap::AutoRunResult result;
        try {
            // The callbacks capture locals of this loop turn by reference, so the pipeline must
            // not call them after it has returned.
            result = pipeline(
                item, [&](const QString& msg) { emit progress(i, n, head + QStringLiteral("：") + msg); },
                [this] { return cancel_.load() || skip_.load(); },
                [&](const Json& record) {
                    // In the history before anyone hears of it.
                    iap::append_history(item.output_dir, Json::array({record}), item.history_key);
                    emit attempt_result(i, record);
                },
                [&](int step, int steps, const QString& text) {
                    emit step_progress(i, n, step, steps, head + QStringLiteral("：") + text);
                });
        } catch (const std::exception& e) {
            // An exception costs only this item: it becomes a failed result and the loop goes on.
            // The result's attempt list is empty, but attempts already appended stay in the
            // history.
            logger()->error("[AutoFullImageBatchWorker] {} 流水线异常: {}", item.name, error_text(e));
            result = {false, QStringLiteral("执行异常: %1").arg(error_text(e)), Json::array()};
        } catch (...) {
            logger()->error("[AutoFullImageBatchWorker] {} 流水线异常: 未知错误", item.name);
            result = {false, QStringLiteral("执行异常: 未知错误"), Json::array()};
        }

        // A cancel outranks a skip. When both are set, the item is reported with the pipeline's
        // own result.
        const bool user_skip = skip_.load() && !cancel_.load();
        if (user_skip)
            skip_.store(false);
        // Another run holds the record: passed over, as the plain batches do.
        const bool skipped = user_skip || result.busy;
        // A busy record is explained as such even if the user also pressed skip, because the text
        // then says why nothing was made.
        if (result.busy) {
            result.success = false;
            result.conclusion = result.held ? iap::RECORD_HELD_TEXT : iap::RECORD_BUSY_TEXT;
        } else if (user_skip) {
            result.success = false;
            result.conclusion = QStringLiteral("已跳过（可随时「选用历史图片」应用已生成的图）");
        }
        // Counted after the overrides above, so a picture finished just as the user skipped is not
        // counted as a success.
        if (result.success)
            ++successes;
        const QString mark = skipped ? QStringLiteral("⏭") : result.success ? QStringLiteral("✓") : QStringLiteral("✗");
        // The count moves on only now: the first of three items reports 0 of 3 while it runs and 1
        // of 3 here.
        emit progress(i + 1, n, QStringLiteral("%1 %2 %3").arg(head, mark, result.conclusion));
        // The reason is empty for a skip by the user and filled for a busy record, which lets the
        // receiver tell them apart.
        if (skipped)
            emit item_skipped(i, result.attempts, result.busy ? result.conclusion : QString());
        else
            emit item_result(i, result.attempts, result.success, result.conclusion);
        // Comes after either outcome signal, so a receiver can rely on that outcome having been
        // emitted first.
        emit item_done(i);
    }
    // The second number is the count of all items, skipped and failed ones included.
    emit batch_finished(successes, n);
}

}  // namespace cq
