/*
 * Submits image jobs for character or prop sheets, two kinds of sheet per record, with one flag
 * choosing between the two families. The constructor turns the selection into targets in list
 * order; visit then takes one target, skips it if it is busy or lacks what it needs, and otherwise
 * builds the prompt and an ImageJob and hands it to submit_image_job. The Sheet tables hold what
 * differs between sheets: field, label, folder, prompt builder and reference files. Records are
 * read from the list given at construction.
 */
#include "batch/resource_batch_workers.h"

#include "data/app_paths.h"
#include "data/path_utils.h"
#include "gateway/image_generation_api.h"
#include "generation/generation_tasks.h"
#include "generation/prompt_builder.h"

#include <QDir>
#include <QFileInfo>

#include <set>

namespace cq {

namespace {

namespace gt = generation_tasks;

// Has the plain one-argument signature that Sheet::build points to.
QString multi_angle_prompt(const Json& record)
{
    return build_character_multi_angle_prompt(record);
}

}  // namespace

struct ResourceImageBatchWorker::Sheet {
    const char* field;
    const char* label;
    const char* generate_type;
    const char* folder;
    bool second;  // needs the first sheet's picture and is drawn 16:9
    QString (*build)(const Json&);
    QStringList (*refs)(const Json&);
};

// Entry 0 must be the sheet that can be drawn alone and entry 1 the one drawn from its picture.
// The field names appear again in the constructor and in visit, so a change here has to be made
// there too. A field that is not the first sheet's yields the second sheet. The tables are static,
// so the reference returned stays valid.
const ResourceImageBatchWorker::Sheet& ResourceImageBatchWorker::sheet_of(const BatchItemId& id) const
{
    static const Sheet character_sheets[] = {
        {"costume_image_file_path", "定妆图", "costume", "人物定妆图", false, &build_character_costume_prompt,
         &other_reference_files},
        {"img_file_path", "多视角参考图", "multi_angle", "人物多视角参考图", true, &multi_angle_prompt,
         &character_multi_angle_reference_files},
    };
    static const Sheet prop_sheets[] = {
        {"img_file_path", "参考图", "prop", "物品参考图", false, &build_prop_image_prompt, &other_reference_files},
        {"three_view_img_file_path", "三视图", "three_view", "物品三视图", true, &build_prop_three_view_prompt,
         &prop_three_view_reference_files},
    };
    const Sheet* sheets = characters_ ? character_sheets : prop_sheets;
    return id.field == QLatin1String(sheets[0].field) ? sheets[0] : sheets[1];
}

ResourceImageBatchWorker::ResourceImageBatchWorker(bool characters, KeyedRecords records,
                                                   const std::vector<BatchItemId>& selected, Json options,
                                                   QString data_file, QObject* parent)
    : SubmitBatchWorker(std::move(options), Json::object(), std::move(data_file), parent), characters_(characters),
      records_(std::move(records))
{
    // The set drops duplicates, so an entry selected twice is submitted once and counted once in
    // total_. total_ is set before the early return and so holds the selected count even when
    // there is no list to read.
    const std::set<BatchItemId> ids(selected.begin(), selected.end());
    total_ = static_cast<int>(ids.size());
    if (!records_.content || !records_.content->is_array())
        return;
    const char* fields[2] = {characters_ ? "costume_image_file_path" : "img_file_path",
                             characters_ ? "img_file_path" : "three_view_img_file_path"};
    // Walks the list, not the selection: targets come out by record, first sheet before second, in
    // whatever order they were selected. An id whose index lies outside the list matches nothing,
    // which keeps every target's index valid for the unchecked record lookups below.
    for (int i = 0; i < static_cast<int>(records_.content->size()); ++i) {
        for (const char* field : fields) {
            BatchItemId id;
            id.index = i;
            id.field = QString::fromLatin1(field);
            if (ids.count(id) == 0)
                continue;
            targets_.push_back({id, record_name(i) + QLatin1Char('_') + QString::fromUtf8(sheet_of(id).label)});
        }
    }
}

// Falls back to a 1-based label when the name is blank: index 0 gives "人物1" or "物品1". `index` must
// lie within the list.
QString ResourceImageBatchWorker::record_name(int index) const
{
    const Json& record = (*records_.content)[static_cast<size_t>(index)];
    const QString name = trim_unicode(json_str(record, characters_ ? "name" : "prop_name"));
    if (!name.isEmpty())
        return name;
    return (characters_ ? QStringLiteral("人物%1") : QStringLiteral("物品%1")).arg(index + 1);
}

QString ResourceImageBatchWorker::subject(int position) const
{
    const BatchItemId& id = targets_[static_cast<size_t>(position)].id;
    return record_name(id.index) + QLatin1Char(' ') + QString::fromUtf8(sheet_of(id).label);
}

void ResourceImageBatchWorker::visit(int position)
{
    const BatchTarget& target = targets_[static_cast<size_t>(position)];
    const int index = target.id.index;
    const Json& record = (*records_.content)[static_cast<size_t>(index)];
    const Sheet& sheet = sheet_of(target.id);
    const QString name = record_name(index);
    const QString label = QString::fromUtf8(sheet.label);

    // Narrowed to the record and the sheet's own field, so a running job for a character's costume
    // sheet is not asked about when the multi-angle sheet is visited.
    gt::ActiveTaskFilter filter;
    filter.resource_index = index;
    filter.resource_field = target.id.field;
    filter.task_type = QStringLiteral("image");
    filter.json_path = data_file_;
    filter.set_records(records_);
    const QString busy_line = QStringLiteral("%1 %2 已有生成中的任务，跳过").arg(name, label);
    if (gt::has_active_task(filter)) {
        const QString line = gt::refusal_text(busy_line, filter, QStringLiteral("；"));
        skipped(position, line, line);
        return;
    }
    // The second sheet is drawn from the first one's picture, so without a valid file there the
    // entry is skipped before a prompt is built.
    if (sheet.second) {
        const char* first_field = characters_ ? "costume_image_file_path" : "img_file_path";
        if (!is_file_path_valid(json_str(record, first_field))) {
            const QString line = characters_ ? QStringLiteral("%1 缺少定妆图，跳过").arg(name)
                                             : QStringLiteral("%1 缺少参考图，跳过").arg(name);
            skipped(position, line, line);
            return;
        }
    }
    // Comes after the two checks above, so entries skipped by them do not go through the pacing.
    pace();

    // The dialog's text wins when it holds more than blanks; otherwise the prompt is built now
    // from the record. The blank test that follows applies to props only.
    const std::optional<QString> given = dialog_prompt(options_, target.id);
    const QString prompt = given ? *given : sheet.build(record);
    if (!characters_ && trim_unicode(prompt).isEmpty()) {
        const QString line = QStringLiteral("%1 %2 无法构建提示词，跳过").arg(name, label);
        skipped(position, line, line);
        return;
    }
    report_prompt(position, prompt);

    ImageJob job;
    job.prompt = prompt;
    job.model = json_optional_text(options_, "model").value_or(image_generation_api::MODEL_BANANA2);
    // The second sheet is 16:9 whatever the options say; their ratio, or 9:16 without one, counts
    // only for the first sheet.
    job.aspect_ratio = sheet.second ? QStringLiteral("16:9")
                                    : json_optional_text(options_, "aspect_ratio").value_or(QStringLiteral("9:16"));
    job.resolution = json_optional_text(options_, "resolution");
    job.mode = json_optional_text(options_, "mode");
    job.num_result = json_optional_int(options_, "num_result");
    job.refs = sheet.refs(record);
    job.folder = output_folder_beside(data_file_, QString::fromUtf8(sheet.folder));
    // All three parts are filled in one arg() call, so a "%2" inside a record's name is not
    // replaced by the label.
    job.stem =
        QStringLiteral("%1_%2_%3")
            .arg(safe_file_name_part(
                     name, (characters_ ? QStringLiteral("人物%1") : QStringLiteral("物品%1")).arg(index + 1)),
                 label, batch_submit::image_name_tail(job.model, job.aspect_ratio, job.resolution.value_or(QString())));
    // Captures by reference, including locals such as `job`, `record` and `index`, so it may be
    // called only while this visit is still running. The save path is a parameter because only the
    // folder and stem are settled here.
    job.params = [&](const QString& save_path) {
        Json params = {{"model", ss(job.model)},
                       {"aspect_ratio", ss(job.aspect_ratio)},
                       {"save_path", ss(save_path)},
                       {"json_path", ss(data_file_)},
                       {"project_path", ss(data_file_)},
                       {"resource_index", index},
                       {"resource_field", ss(target.id.field)},
                       {"target", characters_ ? "character" : "prop"},
                       {"generate_type", sheet.generate_type},
                       {"prompt", ss(job.prompt)},
                       {"file_urls", json_text_array(job.refs)}};
        // Options the dialog did not give leave their key out altogether instead of writing null
        // or a default.
        if (job.resolution)
            params["resolution"] = ss(*job.resolution);
        if (job.mode)
            params["mode"] = ss(*job.mode);
        if (job.num_result)
            params["num_result"] = *job.num_result;
        // "resource_index" is a position in the list this worker was given; the identity is taken
        // from that same record, so the two describe one record.
        params[gt::TARGET_IDENTITY_KEY] = characters_ ? gt::character_identity(record) : gt::prop_identity(record);
        return params;
    };
    // The filter and line used for the check at the top travel with the job, so both places mean
    // the same record and sheet and give the same text.
    job.busy_if = filter;
    job.busy_line = busy_line;
    say(position, QStringLiteral("正在提交 %1 %2 ...").arg(name, label));
    submit_image_job(position, job);
}

// Passing true selects the character tables: costume sheet first, then the multi-angle sheet that
// needs its picture.
CharacterImageBatchWorker::CharacterImageBatchWorker(KeyedRecords characters, const std::vector<BatchItemId>& selected,
                                                     Json options, QString character_file, QObject* parent)
    : ResourceImageBatchWorker(true, std::move(characters), selected, std::move(options), std::move(character_file),
                               parent)
{}

// Passing false selects the prop tables: reference picture first, then the three-view sheet drawn
// from it.
PropImageBatchWorker::PropImageBatchWorker(KeyedRecords props, const std::vector<BatchItemId>& selected, Json options,
                                           QString prop_file, QObject* parent)
    : ResourceImageBatchWorker(false, std::move(props), selected, std::move(options), std::move(prop_file), parent)
{}

}  // namespace cq
