#include "generation/task_manager_rules.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "generation/generation_tasks.h"
#include "generation/target_moves.h"
#include "generation/task_write_back.h"
#include "workspace/documents.h"

#include <QDateTime>
#include <QFileInfo>
#include <QHash>

#include <algorithm>
#include <mutex>
#include <optional>
#include <vector>

namespace cq::task_manager {
namespace {

namespace gt = generation_tasks;

double progress_of(const Json& task)
{
    const Json* p = json_find(task, "progress_percentage");
    return p && p->is_number() ? p->get<double>() : 0.0;
}

bool is_downloading(const Json& task)
{
    return json_str(task, "status") == gt::STATUS_PROCESSING && progress_of(task) >= 100.0;
}

// An index of params: absent, or not a whole number, reads as -1.
long long index_param(const Json& params, const char* key)
{
    const Json* v = json_find(params, key);
    if (!v || !v->is_number_integer())
        return -1;
    return v->get<long long>();
}

QString path_with_fallback(const Json& task, const char* key)
{
    const QString own = json_str(task, key);
    return own.isEmpty() ? json_str(json_object(task, "params"), key) : own;
}

}  // namespace

QString status_label(const QString& status)
{
    if (status == gt::STATUS_SUBMITTED)
        return QStringLiteral("已提交（待刷新）");
    return gt::status_text(status);
}

QString status_cell(const Json& task)
{
    if (is_downloading(task))
        return QStringLiteral("下载中");
    return status_label(json_str(task, "status"));
}

QString type_label(const QString& type)
{
    if (type == QLatin1String("image"))
        return QStringLiteral("图片");
    if (type == QLatin1String("video"))
        return QStringLiteral("视频");
    if (type == QLatin1String("audio"))
        return QStringLiteral("音频");
    return type;
}

namespace {

// What names the job's record, as it stood when it was last there.
QString named_target(const Json& task)
{
    const Json& params = json_object(task, "params");
    // The identity moves with the record through the edits (while it is
    // there); params.shot_id keeps the id of the day the task was made.
    const Json& identity = json_object(params, gt::TARGET_IDENTITY_KEY);
    for (const char* key : {"storyboard", "shot_id"}) {
        if (const QString shot = json_str(identity, key); !shot.isEmpty())
            return shot;
    }
    if (const QString shot_id = json_str(params, "shot_id"); !shot_id.isEmpty())
        return shot_id;
    QString scene = json_str(identity, "scene_name");
    if (scene.isEmpty())
        scene = json_str(params, "scene_name");
    if (!scene.isEmpty()) {
        const long long camera = index_param(params, "camera_index");
        if (camera >= 0)
            return QStringLiteral("%1-机位%2").arg(scene).arg(camera + 1);
        return QStringLiteral("%1-全景").arg(scene);
    }
    if (const QString character = json_str(identity, "name"); !character.isEmpty())
        return QStringLiteral("人物：%1").arg(character);
    if (const QString prop = json_str(identity, "prop_name"); !prop.isEmpty())
        return QStringLiteral("物品：%1").arg(prop);
    return QString();
}

}  // namespace

QString target_label(const Json& task)
{
    const QString label = named_target(task);
    if (label.isEmpty() || !task_write_back::target_record_gone(task))
        return label;
    return QStringLiteral("%1（原记录已不在）").arg(label);
}

QString progress_cell(const Json& task)
{
    if (is_downloading(task))
        return QStringLiteral("100%(下载中)");
    const Json* p = json_find(task, "progress_percentage");
    const QString value = p && p->is_number() ? value_str(*p) : QStringLiteral("0");
    return value + QLatin1Char('%');
}

QString retry_cell(const Json& task)
{
    const long long retries = json_int(task, "retry_count", 0);
    long long max_retries = json_int(task, "max_retries", 3);
    if (max_retries == 0)
        max_retries = 3;
    return QStringLiteral("%1/%2").arg(retries).arg(max_retries);
}

namespace {

// The digits of text[at, at + n) as a number, or -1.
int digits_at(const QString& text, int at, int n)
{
    int v = 0;
    for (int i = at; i < at + n; ++i) {
        const QChar c = text.at(i);
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return -1;
        v = v * 10 + (c.unicode() - '0');
    }
    return v;
}

// "yyyy-MM-dd", "yyyy-MM-dd HH:mm" or "yyyy-MM-dd HH:mm:ss" read by hand:
// the task manager formats two stamps per task at every refresh, and
// QDateTime::fromString costs most of a refresh of a thousand tasks.
std::optional<QString> format_plain_time(const QString& text)
{
    const int n = text.size();
    if (n != 10 && n != 16 && n != 19)
        return std::nullopt;
    if (text.at(4) != QLatin1Char('-') || text.at(7) != QLatin1Char('-'))
        return std::nullopt;
    const int year = digits_at(text, 0, 4);
    const int month = digits_at(text, 5, 2);
    const int day = digits_at(text, 8, 2);
    if (year < 0 || !QDate::isValid(year, month, day))
        return std::nullopt;
    int hour = 0;
    int minute = 0;
    int second = 0;
    if (n >= 16) {
        if (text.at(10) != QLatin1Char(' ') || text.at(13) != QLatin1Char(':'))
            return std::nullopt;
        hour = digits_at(text, 11, 2);
        minute = digits_at(text, 14, 2);
        if (n == 19) {
            if (text.at(16) != QLatin1Char(':'))
                return std::nullopt;
            second = digits_at(text, 17, 2);
        }
    }
    if (!QTime::isValid(hour, minute, second))
        return std::nullopt;
    // A local time that a clock change skips is left to the parser.
    const QTime time(hour, minute, second);
    const QDateTime local(QDate(year, month, day), time);
    if (!local.isValid() || local.time() != time)
        return std::nullopt;
    return QStringLiteral("%1-%2-%3 %4:%5:%6")
        .arg(year, 4, 10, QLatin1Char('0'))
        .arg(month, 2, 10, QLatin1Char('0'))
        .arg(day, 2, 10, QLatin1Char('0'))
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'))
        .arg(second, 2, 10, QLatin1Char('0'));
}

}  // namespace

namespace {

QString format_time_once(const QString& value)
{
    QString text = value;
    text.replace(QLatin1Char('T'), QLatin1Char(' '));
    const int dot = text.indexOf(QLatin1Char('.'));
    if (dot >= 0)
        text.truncate(dot);
    if (std::optional<QString> plain = format_plain_time(text))
        return *plain;
    for (const char* form : {"yyyy-MM-dd HH:mm:ss", "yyyy-MM-dd HH:mm", "yyyy-MM-dd"}) {
        const QDateTime t = QDateTime::fromString(text, QString::fromLatin1(form));
        if (t.isValid())
            return t.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    }
    return value.left(19);
}

}  // namespace

QString format_time(const QString& value)
{
    if (value.isEmpty())
        return QString();
    // Each refresh formats the stamps of the one before again, two per task
    // of a list that grows to thousands, and the check of a local time
    // against the clock changes costs more than the rest of a row: a thread
    // keeps what it has formatted.
    constexpr int KEPT = 50000;
    thread_local QHash<QString, QString> formatted;
    const auto found = formatted.constFind(value);
    if (found != formatted.constEnd())
        return *found;
    const QString text = format_time_once(value);
    if (formatted.size() >= KEPT)
        formatted.clear();
    formatted.insert(value, text);
    return text;
}

QString save_path_of(const Json& task)
{
    return path_with_fallback(task, "save_path");
}

QString json_path_of(const Json& task)
{
    return path_with_fallback(task, "json_path");
}

std::vector<const Json*> project_tasks(const Json& tasks, const std::function<bool(const Json&)>& belongs)
{
    std::vector<const Json*> kept;
    if (!tasks.is_array())
        return kept;
    kept.reserve(tasks.size());
    for (const Json& task : tasks) {
        if (task.is_object() && (!belongs || belongs(task)))
            kept.push_back(&task);
    }
    return kept;
}

void sort_newest_first(std::vector<const Json*>& tasks)
{
    std::vector<std::pair<QString, const Json*>> keyed;
    keyed.reserve(tasks.size());
    for (const Json* task : tasks)
        keyed.emplace_back(json_str(*task, "created_at"), task);
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (size_t i = 0; i < keyed.size(); ++i)
        tasks[i] = keyed[i].second;
}

QStringList redownload_statuses()
{
    return {gt::STATUS_FAILED, gt::STATUS_COMPLETED, gt::STATUS_SUBMITTED};
}

QString remote_job_id(const Json& task)
{
    const QString uuid = json_str(task, "uuid").trimmed();
    return uuid.isEmpty() ? json_str(task, "cap_task_id").trimmed() : uuid;
}

bool is_fetchable_unconfirmed(const Json& task)
{
    return json_str(task, "status") == gt::STATUS_UNCONFIRMED && !remote_job_id(task).isEmpty() &&
           json_str(task, gt::SUBMISSION_REQUEST_KEY).isEmpty();
}

QString redownload_refusal(const Json& task)
{
    const QString status = json_str(task, "status");
    if (status == gt::STATUS_UNCONFIRMED && !is_fetchable_unconfirmed(task))
        return QStringLiteral("该任务提交后未得到网关的完整答复，没有可取回的任务 ID，无法重新下载；可") +
               gt::RESUBMIT_OR_DELETE_TEXT;
    if (!redownload_statuses().contains(status) && status != gt::STATUS_UNCONFIRMED)
        return QStringLiteral("只有失败或已完成的任务可以重新下载");
    if (remote_job_id(task).isEmpty())
        return QStringLiteral("该任务没有生成 UUID，无法重新下载");
    return QString();
}

std::pair<bool, QString> redownload_task(const QString& task_id, const QString& message)
{
    // The user asked for it: the status queries start a fresh budget, or a
    // job held after its failed queries would be held again at the first one.
    Json updates = {{"status", ss(gt::STATUS_PROCESSING)},
                    {"download_retry_count", 0},
                    {"query_fail_count", 0},
                    {"error_message", ss(message)},
                    {"progress_percentage", 100}};
    // The worker may have moved the job on since the user looked: only a job
    // still finished, failed or parked is sent back to the download. An
    // unconfirmed job goes only when it has a job to fetch; nothing but the
    // user's word changes it. Whether the gateway has finished it is not
    // known: it is queried, not shown as downloading.
    QStringList statuses = redownload_statuses();
    if (const std::optional<Json> task = gt::get_task(task_id); task && is_fetchable_unconfirmed(*task)) {
        statuses << gt::STATUS_UNCONFIRMED;
        updates["progress_percentage"] = 0;
    }
    const gt::UpdateResult r = gt::update_task_if_status(task_id, updates, statuses);
    switch (r.outcome) {
    case gt::UpdateOutcome::Updated:
        return {true, QString()};
    case gt::UpdateOutcome::NotFound:
        return {false, QStringLiteral("未找到该任务记录")};
    case gt::UpdateOutcome::NotActive:
        return {false, QStringLiteral("任务状态已变化，请刷新后重试")};
    case gt::UpdateOutcome::WriteFailed:
        break;
    }
    return {false, r.error};
}

int redownload_failed_tasks(const std::vector<const Json*>& tasks)
{
    int reset = 0;
    for (const Json* listed : tasks) {
        const Json& task = *listed;
        const QString type = json_str(task, "type");
        if (json_str(task, "status") != gt::STATUS_FAILED ||
            (type != QLatin1String("image") && type != QLatin1String("video")) ||
            json_str(task, "uuid").trimmed().isEmpty())
            continue;
        if (redownload_task(json_str(task, "task_id"), QStringLiteral("批量重新下载")).first)
            ++reset;
    }
    return reset;
}

RepairResult repair_json_path(const Json& task)
{
    RepairResult r;
    r.save_path = save_path_of(task);
    r.json_path = json_path_of(task);
    if (r.save_path.isEmpty() || r.json_path.isEmpty() || !QFileInfo(r.save_path).isFile() ||
        !QFileInfo(r.json_path).isFile())
        return r;

    try {
        std::lock_guard<std::recursive_mutex> lock(JsonHandler::file_lock(r.json_path));
        // The window moves the task's positions and identity together with
        // each write of the file, under this lock (a move queued for the task
        // file counts): read now, they belong to the file read next (as the
        // task worker's write-back reads them).
        Json current = task;
        if (const std::optional<Json> stored = gt::get_task(json_str(task, "task_id")))
            current["params"] = target_moves::current_params(*stored);
        const Json& params = json_object(current, "params");
        const long long shot = index_param(params, "shot_index");
        const long long scene = index_param(params, "scene_index");
        const long long camera = index_param(params, "camera_index");
        const long long resource = index_param(params, "resource_index");
        const QString target = json_str(params, "target");
        const QString resource_field = json_str(params, "resource_field");
        if (shot >= 0) {
            r.kind = KIND_STORYBOARD;
            r.index = static_cast<int>(shot);
            r.field = json_str(params, "storyboard_field");
            if (r.field.isEmpty())
                r.field = json_str(current, "type") == QLatin1String("video") ? QStringLiteral("ch_video_file_path")
                                                                              : QStringLiteral("img_file_path");
        } else if (scene >= 0 && camera < 0 && target == QLatin1String("scene_whole_view")) {
            r.kind = KIND_SCENE;
            r.index = static_cast<int>(scene);
            r.field = QStringLiteral("whole_view_img_file_path");
        } else if (scene >= 0 && camera >= 0 && target == QLatin1String("camera_image")) {
            r.kind = KIND_SCENE;
            r.index = static_cast<int>(scene);
            r.camera_index = static_cast<int>(camera);
            r.field = QStringLiteral("img_file_path");
        } else if (resource >= 0 && !resource_field.isEmpty() &&
                   (target == QLatin1String("character") || target == QLatin1String("prop"))) {
            r.kind = target == QLatin1String("character") ? KIND_CHARACTER : KIND_PROP;
            r.index = static_cast<int>(resource);
            r.field = resource_field;
        } else {
            r.outcome = RepairOutcome::Skipped;
            return r;
        }

        Json data = JsonHandler::read_json(r.json_path);
        // The task's record as the write-back finds it: at the place the task
        // list holds for it while it still carries the task's identity, else
        // the one record that does; none or several, and nothing is written.
        const task_write_back::LocatedRecord found = task_write_back::locate_in_data(
            data, task_write_back::route_of(current), gt::task_target_identity(current));
        Json* record = found.record && found.record->is_object() ? found.record : nullptr;
        if (record) {
            r.index = found.at.position->index;
            if (r.camera_index >= 0)
                r.camera_index = found.at.position->camera_index;
        }
        const std::string field = r.field.toStdString();
        if (!record || json_str(*record, field.c_str()) == r.save_path) {
            r.outcome = RepairOutcome::Skipped;
            return r;
        }
        (*record)[field] = ss(r.save_path);
        JsonHandler::save_json(r.json_path, data, 2);
        r.outcome = RepairOutcome::Fixed;
    } catch (const std::exception& e) {
        r.outcome = RepairOutcome::Failed;
        r.error = error_text(e);
    }
    return r;
}

}  // namespace cq::task_manager
