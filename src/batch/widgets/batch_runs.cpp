#include "batch/widgets/batch_runs.h"

#include "batch/batch_report.h"
#include "batch/record_tracker.h"
#include "batch/resource_batch_workers.h"
#include "batch/scene_camera_batch_worker.h"
#include "batch/scene_whole_view_batch_worker.h"
#include "batch/shot_batch_workers.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "gateway/llm_task.h"
#include "generation/generation_tasks.h"
#include "generation/widgets/generation_service.h"
#include "host/file_catch_up.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QDir>
#include <QFileInfo>
#include <QObject>
#include <QPointer>
#include <QProgressDialog>

#include <algorithm>

namespace cq {

namespace {

namespace gt = generation_tasks;

const QString TIP = QStringLiteral("提示");

enum class Group { Shots, Resources, Scenes };

// What differs between the kinds.
struct KindTraits {
    BatchKind kind;
    QString doc_kind;
    QString title;
    bool video;
    std::optional<QString> ratio;
    std::optional<QString> resolution;
    QString batch_type;
    QString folder;  // the report's folder beside the data file
    QString no_file;
    QString no_records;
    QString none_selected;
    Group group;
};

const KindTraits& traits_of(BatchKind kind)
{
    static const std::vector<KindTraits> all_traits = {
        {BatchKind::FirstFrames, KIND_STORYBOARD, QStringLiteral("批量生成首帧图片"), false, std::nullopt, std::nullopt,
         QStringLiteral("submit_first_frame"), QStringLiteral("首帧图片"), QStringLiteral("请先打开分镜 JSON 文件"),
         QStringLiteral("当前没有分镜数据"), QStringLiteral("未选择任何分镜"), Group::Shots},
        {BatchKind::Videos, KIND_STORYBOARD, QStringLiteral("批量生成所有分镜视频"), true, std::nullopt, std::nullopt,
         QStringLiteral("video"), QStringLiteral("视频片段"), QStringLiteral("请先打开分镜 JSON 文件"),
         QStringLiteral("当前没有分镜数据"), QStringLiteral("未选择任何分镜"), Group::Shots},
        {BatchKind::CharacterImages, KIND_CHARACTER, QStringLiteral("批量生成人物图片"), false, QStringLiteral("16:9"),
         QStringLiteral("4K"), QStringLiteral("character"), QStringLiteral("人物定妆图"),
         QStringLiteral("请先打开人物 JSON 文件"), QStringLiteral("当前没有人物数据"),
         QStringLiteral("未选择任何人物图片"), Group::Resources},
        {BatchKind::PropImages, KIND_PROP, QStringLiteral("批量生成物品图片"), false, QStringLiteral("1:1"),
         QStringLiteral("4K"), QStringLiteral("prop"), QStringLiteral("物品参考图"),
         QStringLiteral("请先打开物品 JSON 文件"), QStringLiteral("当前没有物品数据"),
         QStringLiteral("未选择任何物品图片"), Group::Resources},
        {BatchKind::SceneWholeViews, KIND_SCENE, QStringLiteral("批量生成场景全景图"), false, QStringLiteral("1:1"),
         std::nullopt, QStringLiteral("scene_whole_view"), QStringLiteral("场景全景图"),
         QStringLiteral("请先打开场景 JSON 文件"), QStringLiteral("当前没有场景数据"), QStringLiteral("未选择任何场景"),
         Group::Scenes},
        {BatchKind::CameraImages, KIND_SCENE, QStringLiteral("批量生成机位图"), false, QStringLiteral("1:1"),
         std::nullopt, QStringLiteral("scene_camera"), QStringLiteral("场景机位图"),
         QStringLiteral("请先打开场景 JSON 文件"), QStringLiteral("没有可生成机位图的场景（需要先为场景生成全景图）"),
         QStringLiteral("未选择任何机位"), Group::Scenes},
    };
    for (const KindTraits& s : all_traits) {
        if (s.kind == kind)
            return s;
    }
    throw ValueError(QStringLiteral("不支持的批量类型"));
}

bool same_record(const QString& kind, const Json& live, const Json& original)
{
    if (kind == KIND_STORYBOARD) {
        const Json identity = gt::shot_identity(original);
        return gt::identity_matches(live, identity, "org_story_part") &&
               gt::identity_matches(live, identity, gt::SHOT_FINGERPRINT_KEY);
    }
    if (kind == KIND_SCENE)
        return gt::identity_matches(live, gt::scene_identity(original), "scene_name");
    if (kind == KIND_CHARACTER)
        return gt::identity_matches(live, gt::character_identity(original), "name");
    return gt::identity_matches(live, gt::prop_identity(original), "prop_name");
}

}  // namespace

// --- one run ----------------------------------------------------------------------------------------

struct BatchRuns::Run {
    const KindTraits* traits = nullptr;
    QString data_file;
    std::shared_ptr<Json> document;
    // The records as they stood when the selection opened, which the entries
    // were built from; a run reads `records`, made from them when it starts.
    std::shared_ptr<const BatchRecords> at_start;
    // The keys of those records (record_keys.h), by which the run's claims
    // and results find each record wherever it went since.
    std::shared_ptr<const RecordKeys> keys;
    KeyedRecords records;
    Json settings;
    QString report_folder;
    std::shared_ptr<RecordTracker> tracker;
    Workspace* workspace = nullptr;

    // Filled when the run starts.
    SubmitBatchWorker* worker = nullptr;
    QPointer<QProgressDialog> window;
    // Stopped by the window's close: what the worker said before it heard of
    // it still arrives and is recorded, but nobody is left to read a box.
    bool cut_by_close = false;
    // The prompts the entries were sent with, written into their records
    // together at the end: a record changed in memory and not yet on disk
    // would make every result the task worker writes meanwhile look like
    // another program's change to the file.
    std::vector<std::pair<BatchItemId, QString>> prompts;

    // The live record an entry was built from (for camera images: its
    // scene, whose set-up at `id.sub` is still the same set-up), while its
    // document is the open one.
    Json* live(const BatchItemId& id) const
    {
        if (!workspace || !document || !workspace->is_open(traits->doc_kind, document))
            return nullptr;
        if (id.index < 0 || id.index >= static_cast<int>(at_start->size()))
            return nullptr;
        Json* record = document_record(document.get(), traits->doc_kind, tracker->position(id.index));
        if (!record || !record->is_object())
            return nullptr;
        const Json& before = at_start->at(static_cast<size_t>(id.index));
        if (!same_record(traits->doc_kind, *record, before))
            return nullptr;
        if (id.sub >= 0) {
            const Json& setups = json_array(*record, "camera_setups");
            const Json& old_setups = json_array(before, "camera_setups");
            if (id.sub >= static_cast<int>(setups.size()) || id.sub >= static_cast<int>(old_setups.size()))
                return nullptr;
            const Json& setup = setups[static_cast<size_t>(id.sub)];
            if (!setup.is_object() ||
                !gt::identity_matches(setup, gt::camera_identity(before, old_setups[static_cast<size_t>(id.sub)]),
                                      "shot_id"))
                return nullptr;
        }
        return record;
    }

    // The record (or set-up) that receives an entry's prompt.
    Json* prompt_target(const BatchItemId& id) const
    {
        Json* record = live(id);
        if (!record || id.sub < 0)
            return record;
        return &(*record)["camera_setups"][static_cast<size_t>(id.sub)];
    }
};

namespace {

// The prompts of a run go into the records they came from, and to the file
// through one commit, only while the document the run started on is still
// the open one; a record that is gone (or is another one now) keeps nothing.
void commit_prompts(ViewHost& host, BatchRuns::Run& run)
{
    Workspace& ws = host.workspace();
    const QString& kind = run.traits->doc_kind;
    const std::vector<std::pair<BatchItemId, QString>> prompts = std::move(run.prompts);
    run.prompts.clear();
    if (prompts.empty() || !ws.is_open(kind, run.document))
        return;
    int first = -1;
    int last = -1;
    for (const auto& [id, prompt] : prompts) {
        const QString field = prompt_field(run.traits->kind, id);
        Json* target = field.isEmpty() ? nullptr : run.prompt_target(id);
        if (!target)
            continue;
        (*target)[ss(field)] = ss(prompt);
        const int pos = run.tracker->position(id.index);
        first = first < 0 ? pos : std::min(first, pos);
        last = std::max(last, pos);
    }
    // The storyboard's file is written behind the window, which goes on.
    if (first >= 0)
        ws.commit_in_background(kind, first, last);
}

}  // namespace

// --- the runs ----------------------------------------------------------------------------------------------

BatchRuns::BatchRuns(BatchRunSetup setup) : setup_(std::move(setup)) {}

BatchRuns::~BatchRuns()
{
    cancel_all();
}

int BatchRuns::running() const
{
    return static_cast<int>(runs_.size());
}

void BatchRuns::start(ViewHost& host, BatchKind kind)
{
    const KindTraits& traits = traits_of(kind);
    Workspace& ws = host.workspace();
    QWidget* parent = host.host_widget();
    // The entries come from the file as it is now, not from a list another
    // program has changed since.
    if (ws.catch_up_with_file(traits.doc_kind) == Workspace::CatchUp::Behind)
        return;
    const QString data_file = ws.path(traits.doc_kind);
    const std::shared_ptr<Json> document = ws.data(traits.doc_kind);
    if (data_file.isEmpty() || !document) {
        host.prompts().warning(parent, TIP, traits.no_file);
        return;
    }
    const Json* list = document_records(document.get(), traits.doc_kind);
    const bool empty =
        !list || !list->is_array() || (kind == BatchKind::CameraImages ? !has_camera_setups(*list) : list->empty());
    if (empty) {
        host.prompts().warning(parent, TIP, traits.no_records);
        return;
    }

    auto run = std::make_shared<Run>();
    run->traits = &traits;
    run->data_file = data_file;
    run->document = document;
    // The history's snapshot of the storyboard as it stands is shared, not
    // copied: a copy of thousands of shots is most of what opening the
    // selection would cost.
    const Snapshot* now = ws.current_snapshot(traits.doc_kind);
    run->at_start = now && now->records().size() == list->size()
                        ? std::make_shared<const BatchRecords>(*now)
                        : std::make_shared<const BatchRecords>(std::make_shared<const Json>(*list));
    run->keys = ws.record_keys(traits.doc_kind);
    run->settings = load_settings();
    run->workspace = &ws;
    run->report_folder = QDir(QFileInfo(data_file).absolutePath()).filePath(traits.folder);
    run->tracker = std::make_shared<RecordTracker>(ws, traits.doc_kind, static_cast<int>(list->size()));

    // "刷新" rebuilds from the live record while the entry's record is still there.
    const std::weak_ptr<Run> weak = run;
    LiveRecordFn live = [weak](const BatchItemId& id) -> std::optional<Json> {
        const std::shared_ptr<Run> r = weak.lock();
        const Json* record = r ? r->live(id) : nullptr;
        return record ? std::optional<Json>(*record) : std::nullopt;
    };
    std::vector<BatchItem> items = build_batch_items(kind, *list, run->at_start, run->settings, live);
    if (kind == BatchKind::Videos &&
        std::none_of(items.begin(), items.end(), [](const BatchItem& i) { return i.enabled; })) {
        host.prompts().information(parent, TIP, QStringLiteral("当前没有分镜拥有有效的首帧图片，无法批量生成视频。"));
        return;
    }

    BatchGenerateDialog::Options options;
    options.gen_type = traits.video ? QStringLiteral("video") : QStringLiteral("image");
    options.settings = run->settings;
    options.default_aspect_ratio = traits.ratio;
    options.default_resolution = traits.resolution;
    options.auto_available = static_cast<bool>(setup_.auto_runner);
    // The host outlives the dialogs it parents.
    options.prompts = std::shared_ptr<UserPrompts>(&host.prompts(), [](UserPrompts*) {});
    if (setup_.adjust_dialog_options)
        setup_.adjust_dialog_options(options);

    // One selection dialog at a time, whatever its kind: a second request
    // raises the open one and its entries are dropped.
    host.dialog_manager().open_dialog<BatchGenerateDialog>(
        [&]() -> QObject* { return new BatchGenerateDialog(traits.title, std::move(items), options, parent); },
        [this, &host, run](BatchGenerateDialog* dialog) {
            QObject::connect(dialog, &QDialog::accepted, dialog, [this, &host, run, dialog] {
                guarded_call(run->traits->title, [&] { on_accepted(host, run, *dialog); });
            });
        });
}

void BatchRuns::on_accepted(ViewHost& host, const std::shared_ptr<Run>& run, BatchGenerateDialog& dialog)
{
    const KindTraits& traits = *run->traits;
    // The entries were made from the file as it was when the selection opened.
    if (!may_send_from(host, traits.doc_kind, &dialog))
        return;
    const std::vector<BatchItemId> selected = dialog.get_selected_ids();
    const Json options = dialog.get_options();
    if (selected.empty()) {
        host.prompts().information(&dialog, TIP, traits.none_selected);
        return;
    }
    std::vector<int> positions;
    positions.reserve(selected.size());
    for (const BatchItemId& id : selected)
        positions.push_back(id.index);
    run->records = {run->at_start->list_for(positions), run->keys};
    if (!traits.video && json_bool(options, "auto_full")) {
        const AutoFullBatchRunner& runner = setup_.auto_runner;
        if (!runner) {
            host.show_not_available(QStringLiteral("全自动批量生成"));
            return;
        }
        AutoFullBatchRequest request;
        request.kind = traits.kind;
        request.doc_kind = traits.doc_kind;
        request.title = traits.title + QStringLiteral("（全自动）");
        request.data_file = run->data_file;
        request.document = run->document;
        request.records = run->records;
        request.selected = selected;
        request.options = options;
        // Its optimiser and scorers call the gateway as saved now, not as
        // the selection dialog found it when it opened.
        request.settings = current_gateway(run->settings);
        request.dialog = &dialog;
        runner(host, request);
        return;
    }

    SubmitBatchWorker* worker = nullptr;
    switch (traits.kind) {
    case BatchKind::FirstFrames:
        worker = new BatchSubmitWorker(run->records, selected, options, run->settings, run->data_file);
        break;
    case BatchKind::Videos:
        worker = new VideoBatchSubmitWorker(run->records, selected, options, run->data_file);
        break;
    case BatchKind::SceneWholeViews:
        worker = new SceneWholeViewBatchWorker(run->records, selected, options, run->settings, run->data_file);
        break;
    case BatchKind::CharacterImages:
        worker = new CharacterImageBatchWorker(run->records, selected, options, run->data_file);
        break;
    case BatchKind::PropImages:
        worker = new PropImageBatchWorker(run->records, selected, options, run->data_file);
        break;
    case BatchKind::CameraImages: {
        // The ticked set-ups in list order, each with copies of its scene and itself.
        std::vector<BatchItemId> ordered = selected;
        std::sort(ordered.begin(), ordered.end());
        ordered.erase(std::unique(ordered.begin(), ordered.end()), ordered.end());
        std::vector<CameraBatchItem> entries;
        for (const BatchItemId& id : ordered) {
            if (id.index < 0 || id.index >= static_cast<int>(run->records.content->size()) || id.sub < 0)
                continue;
            const Json& scene = (*run->records.content)[static_cast<size_t>(id.index)];
            const Json& setups = json_array(scene, "camera_setups");
            if (id.sub < static_cast<int>(setups.size()))
                entries.push_back({id.index, scene, id.sub, setups[static_cast<size_t>(id.sub)]});
        }
        worker = new SceneCameraBatchWorker(std::move(entries), options, run->settings, run->data_file, run->records);
        break;
    }
    case BatchKind::Audio:
        return;
    }
    launch(host, run, worker);
}

void BatchRuns::launch(ViewHost& host, const std::shared_ptr<Run>& run, SubmitBatchWorker* worker)
{
    run->worker = worker;
    // A window of its own over the main window, which stays usable.
    auto* window = new QProgressDialog(QStringLiteral("正在准备批量提交..."), QStringLiteral("取消"), 0,
                                       worker->total(), host.host_widget());
    window->setWindowTitle(run->traits->title);
    window->setWindowModality(Qt::NonModal);
    window->setMinimumDuration(0);
    window->setMinimumWidth(450);
    window->setValue(0);
    run->window = window;

    // The worker lives in this thread: its signals come here queued, in order.
    QObject::connect(worker, &SubmitBatchWorker::progress, worker, [run](int position, int total, const QString& text) {
        QProgressDialog* w = run->window;
        if (!w)
            return;
        if (w->maximum() != total)
            w->setMaximum(total);
        w->setValue(std::min(position, total));
        w->setLabelText(text);
    });
    QObject::connect(worker, &SubmitBatchWorker::prompt_used, worker, [run](int position, const QString& prompt) {
        const std::vector<BatchTarget>& targets = run->worker->targets();
        if (position >= 0 && position < static_cast<int>(targets.size()))
            run->prompts.emplace_back(targets[static_cast<size_t>(position)].id, prompt);
    });
    QObject::connect(worker, &SubmitBatchWorker::item_result, worker,
                     [&host, run](int position, const QString&, bool ok, const QString&) {
                         if (!ok)
                             return;
                         guarded_call(QStringLiteral("批量提交刷新"), [&] {
                             // The record's marks follow the task list; the
                             // worker takes the job up at once.
                             const BatchItemId& id = run->worker->targets()[static_cast<size_t>(position)].id;
                             if (run->live(id)) {
                                 const int pos = run->tracker->position(id.index);
                                 host.workspace().notify_records_changed(run->traits->doc_kind, pos, pos);
                             }
                             if (TaskWorkerControl* tasks = host.generation_worker())
                                 tasks->wake_up();
                         });
                     });
    QObject::connect(worker, &SubmitBatchWorker::batch_finished, worker, [this, &host, run](int submitted, int total) {
        guarded_call(run->traits->title, [&] { end_of_run(host, run, submitted, total); });
    });
    QObject::connect(worker, &SubmitBatchWorker::canceled, worker, [&host, run] {
        if (run->window)
            run->window->close();
        // The prompts of the entries already sent are kept all the same.
        guarded_call(run->traits->title, [&] { commit_prompts(host, *run); });
    });
    QObject::connect(window, &QProgressDialog::canceled, worker, [worker] { worker->cancel(); });
    QObject::connect(worker, &QThread::finished, worker, [this, worker, run] {
        forget(worker);
        if (run->window)
            run->window->deleteLater();
        worker->deleteLater();
    });

    if (setup_.on_start)
        setup_.on_start(*worker);
    runs_.push_back(run);
    window->show();
    window->raise();
    window->activateWindow();
    worker->start();
}

void BatchRuns::end_of_run(ViewHost& host, const std::shared_ptr<Run>& run, int submitted, int total)
{
    const KindTraits& traits = *run->traits;
    if (QProgressDialog* w = run->window) {
        // Closing reports a cancel; the run is over, there is nothing to stop.
        QObject::disconnect(w, &QProgressDialog::canceled, nullptr, nullptr);
        w->close();
    }

    commit_prompts(host, *run);
    if (submitted > 0) {
        if (TaskWorkerControl* tasks = host.generation_worker())
            tasks->wake_up();
    }

    const std::vector<BatchReportItem> summary = _build_submit_items_summary(run->worker->item_results());
    const auto count = [&](const char* status) {
        return static_cast<int>(std::count_if(summary.begin(), summary.end(), [status](const BatchReportItem& i) {
            return i.status == QLatin1String(status);
        }));
    };
    std::optional<QString> report;
    if (!run->report_folder.isEmpty())
        report = _save_batch_report(traits.batch_type, traits.title, run->report_folder, run->settings, summary,
                                    submitted, total, count("skipped"));
    if (setup_.on_report)
        setup_.on_report(report);
    // A box would keep the closing program alive until someone answers it.
    if (run->cut_by_close)
        return;

    QString title = TIP;
    QString text;
    if (submitted > 0) {
        title = QStringLiteral("批量提交完成");
        text = traits.group == Group::Resources
                   ? QStringLiteral("已成功提交 %1 个生成任务。\n任务将在后台轮询，完成后自动下载并更新 JSON。")
                         .arg(submitted)
                   : QStringLiteral("已成功提交 %1/%2 个生成任务。\n任务将在后台轮询，完成后自动下载并更新 JSON。")
                         .arg(submitted)
                         .arg(total);
    } else if (total > 0) {
        // Not "nothing to submit": the entries were there and none went out;
        // the lines below say why, as far as the run knows it.
        const QString chosen = traits.group == Group::Shots ? QStringLiteral("共选择 %1 个分镜").arg(total)
                                                            : QStringLiteral("共选择 %1 项").arg(total);
        const int skipped = count("skipped");
        // Passed over because another job of their record is out, or one
        // whose submission is unconfirmed holds it (gt::with_hold_note).
        const auto passed_over = [&](const QString& words) {
            return static_cast<int>(std::count_if(summary.begin(), summary.end(), [&words](const BatchReportItem& i) {
                return i.status == QLatin1String("skipped") && i.message.contains(words);
            }));
        };
        const int busy = passed_over(QStringLiteral("已有生成中的"));
        const int held = passed_over(QStringLiteral("有提交未确认的"));
        const QString why = skip_reason(skipped, busy, held);
        if (skipped == total) {
            text = QStringLiteral("%1，均已跳过%2。").arg(chosen, why);
        } else {
            text = QStringLiteral("%1，但均未成功提交。").arg(chosen);
            if (skipped > 0)
                text += QStringLiteral("\n已跳过 %1 项%2。").arg(skipped).arg(why);
        }
        if (held > 0)
            text += QLatin1Char('\n') + held_records_hint();
    } else {
        text = QStringLiteral("没有需要提交的任务");
    }
    if (const QString failures = failure_reason_line(summary); !failures.isEmpty())
        text += QStringLiteral("\n\n") + failures;
    const int unknown = count("unconfirmed");
    if (unknown > 0)
        text += QStringLiteral(
                    "\n\n另有 %1 项提交未得到网关的完整答复，无法确认是否已受理（可能已计费），"
                    "未重新提交，详见批量报告。")
                    .arg(unknown);
    host.prompts().information(host.host_widget(), title, text);
}

void BatchRuns::forget(SubmitBatchWorker* worker)
{
    runs_.erase(std::remove_if(runs_.begin(), runs_.end(),
                               [worker](const std::shared_ptr<Run>& r) { return r->worker == worker; }),
                runs_.end());
}

void BatchRuns::cancel_all()
{
    const std::vector<std::shared_ptr<Run>> runs = std::move(runs_);
    runs_.clear();
    for (const std::shared_ptr<Run>& run : runs) {
        // Nothing of the run is handled after this: the window is going away.
        // What the worker said before is still delivered (it reads the
        // worker, which lives until its thread ends) and recorded without a box.
        run->cut_by_close = true;
        QObject::disconnect(run->worker, nullptr, nullptr, nullptr);
        delete run->window.data();
        // It ends at its next entry, or once the submission under way has
        // its answer (bounded by its time-out, and waited for on the way out
        // with the window responsive); nobody waits for it here.
        SubmitBatchWorker* worker = run->worker;
        release_running_thread(worker, [worker] { worker->cancel(); });
    }
}

}  // namespace cq
