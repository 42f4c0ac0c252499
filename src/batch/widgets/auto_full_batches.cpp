#include "batch/widgets/auto_full_batches.h"

#include "assistants/attempt_refetch.h"
#include "assistants/auto_history.h"
#include "assistants/auto_pipeline_rules.h"
#include "assistants/image_auto_pipeline.h"
#include "batch/batch_report.h"
#include "batch/record_tracker.h"
#include "batch/widgets/auto_batch_progress_dialog.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/logging.h"
#include "generation/generation_tasks.h"
#include "host/view_host.h"
#include "ui/key_wait.h"
#include "ui/user_prompts.h"
#include "workspace/workspace.h"

#include <QPointer>

#include <algorithm>

namespace cq {

namespace {

namespace iap = image_auto_pipeline;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("batch");
}

}  // namespace

struct AutoFullBatches::Run {
    QString title;
    QString doc_kind;
    std::shared_ptr<Json> document;  // the open document when the batch was asked for
    Json settings;
    std::vector<AutoBatchItem> items;
    std::vector<AutoItemResult> results;
    std::unique_ptr<RecordTracker> tracker;
    Workspace* workspace = nullptr;

    AutoFullImageBatchWorker* worker = nullptr;
    QPointer<AutoFullBatchProgressDialog> dialog;
    // Stopped by the window's close: what the worker said before it heard
    // of it still arrives and is recorded, but nobody is left to read a box.
    bool cut_by_close = false;
    // The user's 取消: a run whose last item it stopped still ends with a box.
    bool cancelled = false;

    // Writes the record's picture and prompt into the item's record.
    AutoApplyOutcome apply(int position, const Json& record) const
    {
        const AutoBatchItem& item = items[static_cast<size_t>(position)];
        // Where the run last knew the record, while its document is the open one.
        const int at = workspace->is_open(doc_kind, document) ? tracker->position(item.target.id.index) : -1;
        AutoApplyOutcome out = apply_auto_result(*workspace, item.target, record, at);
        if (!out.ok)
            logger()->error("[AutoFullImageBatchWorker] {} 写回字段失败: {}", item.name, out.error);
        return out;
    }
};

AutoFullBatches::AutoFullBatches(AutoBatchRunSetup setup) : setup_(std::move(setup)) {}

AutoFullBatches::~AutoFullBatches()
{
    cancel_all();
}

AutoFullBatchRunner AutoFullBatches::runner()
{
    return [this](ViewHost& host, const AutoFullBatchRequest& request) { start(host, request); };
}

int AutoFullBatches::running() const
{
    return static_cast<int>(runs_.size());
}

void AutoFullBatches::start(ViewHost& host, const AutoFullBatchRequest& request)
{
    QWidget* parent = request.dialog ? request.dialog : host.host_widget();
    // Every model of the run goes through the gateway: a key being read or
    // one the store did not answer for is said once, not per model as "未配置".
    if (const QString refusal = unread_key_refusal(json_str(request.settings, "mintway_api_key")); !refusal.isEmpty()) {
        host.prompts().warning(parent, QStringLiteral("全自动生成图片配置不可用"), refusal);
        return;
    }
    if (const std::optional<QString> err = _check_auto_batch_ready(request.settings)) {
        host.prompts().warning(
            parent, QStringLiteral("全自动生成图片配置不可用"),
            QStringLiteral(
                "%1\n\n请在「设置 → 生成通用设置」中配置好提示词优化模型与评分模型后重试；或在批量对话框中取消勾选"
                "「全自动生成图片」，使用普通批量提交。")
                .arg(*err));
        return;
    }
    auto run = std::make_shared<Run>();
    run->title = request.title;
    run->doc_kind = request.doc_kind;
    run->document = request.document;
    run->settings = request.settings;
    run->workspace = &host.workspace();
    static const Json none = Json::array();
    const Json& records = request.records.content ? *request.records.content : none;
    run->items = build_auto_batch_items(request.kind, records, request.selected, request.options, request.settings,
                                        request.data_file);
    for (AutoBatchItem& item : run->items) {
        item.records = request.records;
        if (const RecordKeys* keys = request.records.keys.get()) {
            item.target.key = keys->at(item.target.id.index);
            if (item.target.id.sub >= 0)
                item.target.setup_key = keys->setup_at(item.target.id.index, item.target.id.sub);
        }
    }
    run->results.resize(run->items.size());
    run->tracker = std::make_unique<RecordTracker>(host.workspace(), run->doc_kind, static_cast<int>(records.size()));
    launch(host, run);
}

void AutoFullBatches::launch(ViewHost& host, const std::shared_ptr<Run>& run)
{
    std::vector<QString> names;
    for (const AutoBatchItem& item : run->items)
        names.push_back(item.name);

    AutoFullBatchProgressDialog::Options options;
    const std::weak_ptr<Run> weak = run;
    options.history = [weak](int position) {
        const std::shared_ptr<Run> r = weak.lock();
        if (!r || position < 0 || position >= static_cast<int>(r->items.size()))
            return Json::array();
        const AutoBatchItem& item = r->items[static_cast<size_t>(position)];
        return iap::load_history_with_legacy(item.output_dir, item.history_key);
    };
    options.history_dir = [weak](int position) {
        const std::shared_ptr<Run> r = weak.lock();
        if (!r || position < 0 || position >= static_cast<int>(r->items.size()))
            return QString();
        return r->items[static_cast<size_t>(position)].output_dir;
    };
    // A pick keeps its run alive: a viewer may outlive the run's window.
    ViewHost* h = &host;
    options.pick = [run, h](int position, const Json& record) -> std::optional<QString> {
        if (position < 0 || position >= static_cast<int>(run->items.size()))
            return QStringLiteral("该项已不存在");
        const AutoApplyOutcome out = run->apply(position, record);
        if (out.ok)
            return std::nullopt;
        QWidget* parent =
            run->dialog && run->dialog->isVisible() ? static_cast<QWidget*>(run->dialog.data()) : h->host_widget();
        h->prompts().warning(parent, QStringLiteral("应用失败"), QStringLiteral("写回字段失败：%1").arg(out.error));
        return out.error;
    };
    options.prompts = std::shared_ptr<UserPrompts>(&host.prompts(), [](UserPrompts*) {});
    auto* dialog = new AutoFullBatchProgressDialog(run->title, std::move(names), host.host_widget(), options);
    run->dialog = dialog;

    auto* worker = new AutoFullImageBatchWorker(run->items, run->settings, host.workspace().project_context());
    run->worker = worker;

    // The worker lives in this thread: its signals come here queued, in order.
    QObject::connect(worker, &AutoFullImageBatchWorker::progress, dialog, &AutoFullBatchProgressDialog::set_progress);
    QObject::connect(worker, &AutoFullImageBatchWorker::step_progress, dialog,
                     &AutoFullBatchProgressDialog::set_step_progress);
    QObject::connect(worker, &AutoFullImageBatchWorker::item_started, dialog,
                     &AutoFullBatchProgressDialog::add_item_started);
    QObject::connect(worker, &AutoFullImageBatchWorker::attempt_result, dialog,
                     &AutoFullBatchProgressDialog::add_attempt);
    QObject::connect(worker, &AutoFullImageBatchWorker::item_result, worker,
                     [this, &host, run](int position, const Json& attempts, bool success, const QString& conclusion) {
                         guarded_call(run->title,
                                      [&] { on_item_result(host, *run, position, attempts, success, conclusion); });
                     });
    QObject::connect(worker, &AutoFullImageBatchWorker::item_skipped, worker,
                     [run](int position, const Json& attempts, const QString& reason) {
                         if (position < 0 || position >= static_cast<int>(run->results.size()))
                             return;
                         AutoItemResult& r = run->results[static_cast<size_t>(position)];
                         r.ended = true;
                         r.skipped = true;
                         r.conclusion = reason.isEmpty() ? QStringLiteral("已跳过") : reason;
                         r.attempts_count = attempts.is_array() ? static_cast<int>(attempts.size()) : 0;
                         if (run->dialog)
                             run->dialog->add_item_skipped(position, attempts, reason);
                     });
    // A cancel between items ends the run as its last item would: a job
    // left out at the cancel is named in the report and the box.
    QObject::connect(worker, &AutoFullImageBatchWorker::canceled, worker,
                     [this, &host, run] { guarded_call(run->title, [&] { end_of_run(host, run); }); });
    QObject::connect(dialog, &AutoFullBatchProgressDialog::canceled, worker, [run, worker] {
        run->cancelled = true;
        worker->cancel();
    });
    QObject::connect(dialog, &AutoFullBatchProgressDialog::skip_requested, worker,
                     [worker] { worker->skip_current(); });
    QObject::connect(worker, &AutoFullImageBatchWorker::batch_finished, worker,
                     [this, &host, run](int, int) { guarded_call(run->title, [&] { end_of_run(host, run); }); });
    QObject::connect(worker, &QThread::finished, worker, [this, run, worker] {
        forget(run.get());
        if (run->dialog) {
            run->dialog->close();
            run->dialog->deleteLater();
        }
        run->worker = nullptr;
        worker->deleteLater();
    });

    runs_.push_back(run);
    dialog->show();
    dialog->raise();
    dialog->activateWindow();
    if (setup_.on_dialog)
        setup_.on_dialog(*dialog);
    if (setup_.on_start)
        setup_.on_start(*worker);
    worker->start();
}

void AutoFullBatches::on_item_result(ViewHost&, Run& run, int position, const Json& attempts, bool success,
                                     const QString& conclusion)
{
    if (position < 0 || position >= static_cast<int>(run.results.size()))
        return;
    AutoItemResult& r = run.results[static_cast<size_t>(position)];
    r.ended = true;
    r.attempts_count = attempts.is_array() ? static_cast<int>(attempts.size()) : 0;
    r.conclusion = conclusion;
    r.lost = !success && lost_job_attempts(attempts);
    r.unconfirmed = r.lost && !iap::can_refetch(attempts.back());
    // An item stopped short (a busy record, a failed call) was not retried.
    r.gave_up = !success && !r.lost && r.attempts_count >= iap::get_auto_settings(run.settings).max_attempts;
    if (success && r.attempts_count > 0) {
        const AutoApplyOutcome out = run.apply(position, attempts.back());
        if (out.ok) {
            r.success = true;
            r.on_disk = out.on_disk;
        } else {
            r.conclusion = QStringLiteral("写回字段失败: %1").arg(out.error);
        }
    }
    if (run.dialog)
        run.dialog->add_item_result(position, attempts, r.success, r.conclusion, r.lost);
}

void AutoFullBatches::end_of_run(ViewHost& host, const std::shared_ptr<Run>& run)
{
    if (run->dialog)
        run->dialog->close();
    const int n = static_cast<int>(run->items.size());
    // The items a cancel kept from starting are passed over, not failed.
    for (AutoItemResult& r : run->results) {
        if (r.ended || !run->cancelled)
            continue;
        r.ended = true;
        r.skipped = true;
        r.not_started = true;
        r.conclusion = NOT_STARTED_TEXT;
    }
    const std::vector<BatchReportItem> report_items = build_auto_report_items(run->items, run->results);
    const auto count = [&](bool AutoItemResult::*flag) {
        return static_cast<int>(std::count_if(run->results.begin(), run->results.end(),
                                              [flag](const AutoItemResult& r) { return r.*flag; }));
    };
    const int successes = count(&AutoItemResult::success);
    std::optional<QString> report;
    if (n > 0)
        report = _save_batch_report(QStringLiteral("auto_first_frame"), run->title, run->items.front().output_dir,
                                    run->settings, report_items, successes, n, count(&AutoItemResult::skipped));
    if (setup_.on_report)
        setup_.on_report(report);
    // A box would keep the closing program alive until someone answers it.
    if (n == 0 || run->cut_by_close)
        return;

    // Each sentence only for the items it is true of.
    const int not_started = count(&AutoItemResult::not_started);
    const int skipped = count(&AutoItemResult::skipped) - not_started;
    const int lost = count(&AutoItemResult::lost);
    // As the report counts them: a job whose picture did not come in (a
    // poll cut short by 取消 too) is unconfirmed there, not failed.
    const int failed = n - successes - skipped - not_started - lost;
    // Passed over because another job of their record is out (or waits for
    // the user's word), not by the user's skip.
    const auto passed_over = [&](const QString& why) {
        return static_cast<int>(
            std::count_if(run->results.begin(), run->results.end(),
                          [&why](const AutoItemResult& r) { return r.skipped && r.conclusion == why; }));
    };
    const int busy = passed_over(iap::RECORD_BUSY_TEXT);
    const int held = passed_over(iap::RECORD_HELD_TEXT);
    const int unconfirmed = count(&AutoItemResult::unconfirmed);
    const int retried = count(&AutoItemResult::gave_up);
    QString text;
    if (successes == 0 && failed > 0 && !run->cancelled) {
        // Only a failure leaves something in the call log to look at.
        text = QStringLiteral("共 %1 项均未成功，请查看 logs/api_calls.log 排查原因。").arg(n);
    } else if (successes > 0) {
        text = QStringLiteral("成功 %1/%2 项。").arg(successes).arg(n);
        if (retried > 0)
            text += (retried == n - successes ? QStringLiteral("\n未成功项") : QStringLiteral("\n%1 项").arg(retried)) +
                    QStringLiteral(
                        "已按成功条件自动重试至上限，未写回结果；可在单项「全自动生成图片」中查看历史尝试并手动选图。");
    }
    if (skipped > 0) {
        const QString why = skip_reason(skipped, busy, held);
        if (skipped == n)
            text = QStringLiteral("共 %1 项均已跳过%2，未写回结果。").arg(n).arg(why);
        else
            text += QStringLiteral("\n已跳过 %1 项%2，未写回结果。").arg(skipped).arg(why);
        if (held > 0)
            text += QLatin1Char('\n') + held_records_hint();
    }
    if (not_started > 0)
        text += QLatin1Char('\n') + not_started_line(not_started);
    if (const QString failures = failure_reason_line(report_items); !failures.isEmpty())
        text += QStringLiteral("\n\n") + failures;
    // "另有" only after a sentence about the other items.
    const auto more = [&text] { return text.isEmpty() ? QString() : QStringLiteral("另有 "); };
    if (lost > unconfirmed)
        text += QStringLiteral(
                    "\n\n%1%2 项的图片已付费生成但未能取回，为免重复付费未再提交；可在批量报告的「查看历史」中"
                    "对该记录点击「重新获取」。")
                    .arg(more())
                    .arg(lost - unconfirmed);
    // A submission without an answer has no job to fetch.
    if (unconfirmed > 0)
        text += QStringLiteral(
                    "\n\n%1%2 项提交未得到网关的完整答复，无法确认是否已受理，为免重复付费未再提交；可在「账户 → "
                    "充值消费记录」中核对是否已扣费，并")
                    .arg(more())
                    .arg(unconfirmed) +
                generation_tasks::RESUBMIT_OR_DELETE_TEXT + QStringLiteral("。");
    if (const int on_disk = count(&AutoItemResult::on_disk); on_disk > 0)
        text += QStringLiteral("\n\n其中 %1 项的数据文件已不在当前项目中打开，结果已直接写入该数据文件。").arg(on_disk);
    if (run->cancelled)
        text.prepend(QStringLiteral("批量生成已取消。"));
    while (text.startsWith(QLatin1Char('\n')))
        text.remove(0, 1);
    host.prompts().information(host.host_widget(), QStringLiteral("全自动批量生成完成"), text);
}

void AutoFullBatches::forget(const Run* run)
{
    runs_.erase(
        std::remove_if(runs_.begin(), runs_.end(), [run](const std::shared_ptr<Run>& r) { return r.get() == run; }),
        runs_.end());
}

void AutoFullBatches::cancel_all()
{
    const std::vector<std::shared_ptr<Run>> runs = std::move(runs_);
    runs_.clear();
    for (const std::shared_ptr<Run>& run : runs) {
        if (!run->worker)
            continue;
        // Nothing of the run is handled after this: the window is going away.
        // What the worker said before (a call the close cut short ends its
        // item at once) is still delivered, and recorded without a box.
        run->cut_by_close = true;
        QObject::disconnect(run->worker, nullptr, nullptr, nullptr);
        delete run->dialog.data();
        // The loop ends at its next check: a job being polled is kept in its
        // item's history at once; a submission under way is let have its
        // answer (waited for on the way out, with the window responsive).
        AutoFullImageBatchWorker* worker = run->worker;
        release_running_thread(worker, [worker] { worker->cancel(); });
        run->worker = nullptr;
    }
}

}  // namespace cq
