#include "batch/widgets/audio_batch.h"

#include "batch/batch_report.h"
#include "data/audio_utils.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/logging.h"
#include "generation/held_speech.h"
#include "generation/paid_submissions.h"
#include "generation/speech_audio.h"
#include "host/view_host.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "ui/user_prompts.h"
#include "workspace/documents.h"
#include "workspace/workspace.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <chrono>
#include <memory>
#include <set>
#include <vector>

namespace cq {
namespace {

const QString TITLE = QStringLiteral("批量生成台词音频");
const QString TIP = QStringLiteral("提示");
const int MAX_LISTED_LINES = 10;

std::shared_ptr<spdlog::logger> logger()
{
    return get_logger("audio_api", "api_calls.log");
}

// Workers of the runs still out (GUI thread only).
std::vector<QPointer<BatchAudioGenerationWorker>>& running()
{
    static std::vector<QPointer<BatchAudioGenerationWorker>> workers;
    return workers;
}

void prune_running()
{
    auto& workers = running();
    workers.erase(std::remove_if(workers.begin(), workers.end(),
                                 [](const QPointer<BatchAudioGenerationWorker>& w) { return !w || w->isFinished(); }),
                  workers.end());
}

// The guard the audio operations share: an error is logged and told, and
// the program goes on.
void guard_audio(ViewHost& host, const std::function<void()>& work)
{
    try {
        work();
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        logger()->error("[{}] 音频生成异常:\n{}", TITLE, format_uncaught_exception(error, TITLE));
        const QString described = describe_exception(error);
        const int colon = described.indexOf(QStringLiteral(": "));
        const QString type = colon > 0 ? described.left(colon) : QStringLiteral("未知错误");
        const QString text = colon > 0 ? described.mid(colon + 2) : described;
        host.prompts().error(host.host_widget(), QStringLiteral("生成异常"),
                             QStringLiteral("%1 过程中发生错误，程序已阻止闪退。\n\n错误类型: %2\n错误信息: %3\n\n"
                                            "请检查 logs/api_calls.log 或控制台输出获取详细堆栈。")
                                 .arg(TITLE, type, text));
    }
}

// The storyboard's shots when a storyboard and a project are open; else the
// warning is shown and nothing comes back.
const Json* checked_shots(ViewHost& host)
{
    Workspace& ws = host.workspace();
    QWidget* parent = host.host_widget();
    if (ws.path(KIND_STORYBOARD).isEmpty() || !ws.data(KIND_STORYBOARD)) {
        host.prompts().warning(parent, TIP, QStringLiteral("请先打开分镜 JSON 文件"));
        return nullptr;
    }
    if (!ws.project()) {
        host.prompts().warning(parent, TIP, QStringLiteral("当前没有打开的项目"));
        return nullptr;
    }
    const Json* shots = ws.records(KIND_STORYBOARD);
    if (!shots || shots->empty()) {
        host.prompts().warning(parent, TIP, QStringLiteral("当前没有分镜数据"));
        return nullptr;
    }
    return shots;
}

// One run as the GUI thread follows it; a child of the window, so nothing of
// it is handled once the window is gone.
class AudioBatchRun : public QObject {
public:
    AudioBatchRun(ViewHost& host, std::vector<AudioLine> lines, QString storyboard_path, AudioBatchSetup setup)
        : QObject(host.host_widget()), host_(host), lines_(std::move(lines)),
          storyboard_path_(std::move(storyboard_path)), setup_(std::move(setup))
    {}

    void start(BatchAudioGenerationWorker* worker)
    {
        worker_ = worker;
        auto* dialog = new QProgressDialog(QStringLiteral("正在准备批量生成台词音频..."), QStringLiteral("取消"), 0,
                                           static_cast<int>(lines_.size()), host_.host_widget());
        dialog->setWindowTitle(TITLE);
        apply_window_icon(dialog);
        dialog->setWindowModality(Qt::NonModal);
        dialog->setMinimumDuration(0);
        dialog->setMinimumWidth(450);
        dialog->setAutoClose(false);
        dialog->setAutoReset(false);
        dialog->setValue(0);
        window_ = dialog;

        connect(worker, &BatchAudioGenerationWorker::progress, this,
                [this](int current, int total, const QString& message) {
                    if (!window_)
                        return;
                    if (window_->maximum() != total)
                        window_->setMaximum(total);
                    window_->setValue(std::min(current, total));
                    window_->setLabelText(message);
                });
        connect(worker, &BatchAudioGenerationWorker::audio_generated, this,
                [this](int position, const QString& path) { on_audio(position, path); });
        // A cancel ends in batch_finished too, so the window closes there.
        connect(worker, &BatchAudioGenerationWorker::batch_finished, this, [this](int success, int skipped, int error) {
            guarded_call(TITLE, [&] { on_finished(success, skipped, error); });
        });
        connect(dialog, &QProgressDialog::canceled, this, [this] {
            cancelled_ = true;
            if (worker_)
                worker_->cancel();
        });
        connect(worker, &QThread::finished, this, [this] {
            // Every line the worker made has been handled by now: its signals came first.
            landing_.reset();
            close_window();
            if (window_)
                window_->deleteLater();
            deleteLater();
        });
        running().push_back(worker);
        runs().push_back(this);
        dialog->show();
        dialog->raise();
        start_background_thread(worker, [worker] { worker->cancel(); });
    }

    // The window's close stopped the run (the program is ending): the line
    // under way still lands when it is made, as a single line's does, and
    // the program's end waits for that; nothing else of the run is handled.
    void leave()
    {
        if (!worker_)
            return;
        leaving_ = true;
        disconnect(worker_, &BatchAudioGenerationWorker::progress, this, nullptr);
        disconnect(worker_, &BatchAudioGenerationWorker::batch_finished, this, nullptr);
        landing_ = std::make_unique<paid_submissions::InFlight>(
            std::chrono::milliseconds(static_cast<long long>(2 * audio_generation_api::REQUEST_TIMEOUT * 1000)));
    }

    // The runs still followed (GUI thread only).
    static std::vector<QPointer<AudioBatchRun>>& runs()
    {
        static std::vector<QPointer<AudioBatchRun>> all;
        all.erase(std::remove_if(all.begin(), all.end(), [](const QPointer<AudioBatchRun>& run) { return !run; }),
                  all.end());
        return all;
    }

private:
    void close_window()
    {
        if (!window_)
            return;
        // Closing reports a cancel; nothing is left to stop.
        disconnect(window_, &QProgressDialog::canceled, this, nullptr);
        window_->close();
    }

    // The path goes into the line it was made for, found in the storyboard
    // the run was started on by its shot's key and by who it is, as a landed
    // result: into every undo state holding the line, so no undo takes a
    // paid sound back, and the storyboard written on the writer's thread, so
    // the window does not write a whole storyboard for every line.
    void on_audio(int position, const QString& path)
    {
        try {
            if (position < 0 || position >= static_cast<int>(lines_.size()))
                return;
            const AudioLine& line = lines_[static_cast<size_t>(position)];
            Workspace& ws = host_.workspace();
            GenerationResultTarget target;
            target.json_path = storyboard_path_;
            target.index = ws.place_of(KIND_STORYBOARD, line.shot_key).first;
            target.field = QString::fromLatin1(line.path_key());
            const auto spoken = [who = line.spoken](Json& shot) { return speech_audio::find_spoken_line(shot, who); };
            if (leaving_) {
                // No save follows: the path goes into the file now, or the line stays held.
                const bool landed =
                    target.index >= 0 && ws.apply_generation_result(KIND_STORYBOARD, target, path, spoken);
                speech_audio::hold_unless_written(line.identity, landed, ws.is_written(KIND_STORYBOARD));
                return;
            }
            if (target.index < 0 || !ws.land_generation_result(KIND_STORYBOARD, target, path, spoken)) {
                logger()->warn("[batch_generate_audio] 分镜已改动，音频路径未写入: {}", path);
                unwritten_.insert(position);
                return;
            }
            ++written_;
        } catch (const std::exception& e) {
            unwritten_.insert(position);
            logger()->error("[batch_generate_audio] 刷新界面异常: {}", error_text(e));
        }
    }

    void on_finished(int success, int skipped, int error)
    {
        close_window();
        // Only what was written counts as made: a sound whose line is gone is
        // a failure of its own, its file named.
        std::vector<BatchItemResult> results = worker_ ? worker_->item_results() : std::vector<BatchItemResult>();
        for (const int position : unwritten_) {
            if (position >= static_cast<int>(results.size()))
                continue;
            BatchItemResult& r = results[static_cast<size_t>(position)];
            r.ok = false;
            r.outcome = BatchOutcome::Failed;
            r.message = QStringLiteral("音频已生成，但分镜已关闭或台词已改动，路径未写入 JSON：%1")
                            .arg(lines_[static_cast<size_t>(position)].save_path);
        }
        const int unwritten = success - written_;
        success = written_;
        error += unwritten;
        const auto outcomes = [&results](BatchOutcome outcome, const QString& message = QString()) {
            return static_cast<int>(std::count_if(results.begin(), results.end(), [&](const BatchItemResult& r) {
                return r.outcome == outcome && (message.isEmpty() || r.message == message);
            }));
        };
        const Counts counts{success,
                            skipped,
                            error,
                            unwritten,
                            outcomes(BatchOutcome::Unconfirmed),
                            outcomes(BatchOutcome::Skipped, NOT_STARTED_TEXT)};

        std::optional<QString> report;
        const std::vector<BatchReportItem> summary = _build_submit_items_summary(results);
        const QString folder = get_audio_dir(storyboard_path_);
        if (!folder.isEmpty() && worker_)
            report = _save_batch_report(QStringLiteral("audio"), TITLE, folder, std::nullopt, summary, success,
                                        success + skipped + error, skipped);
        if (setup_.on_report)
            setup_.on_report(report);
        // The failures the note below names are not repeated as reasons.
        std::vector<BatchReportItem> others;
        for (size_t i = 0; i < summary.size(); ++i) {
            if (!unwritten_.count(static_cast<int>(i)))
                others.push_back(summary[i]);
        }
        host_.prompts().information(host_.host_widget(), QStringLiteral("批量生成完成"),
                                    finished_text(counts, cancelled_, others));
    }

    struct Counts {
        int success = 0;
        int skipped = 0;      // lines a cancel kept from starting included
        int error = 0;        // unconfirmed lines included
        int unsaved = 0;      // made, their path not written
        int unconfirmed = 0;  // sent without a readable answer
        int not_started = 0;  // kept from starting by a cancel
    };

    // Each sentence only when it holds: "已保存到 JSON。" needs a path written
    // into the storyboard and saved. A line whose answer never came is not
    // known to have failed: it is counted apart.
    static QString finished_text(const Counts& n, bool cancelled, const std::vector<BatchReportItem>& other_failures)
    {
        QString text = QStringLiteral("成功：%1\n跳过：%2\n失败：%3")
                           .arg(n.success)
                           .arg(n.skipped - n.not_started)
                           .arg(n.error - n.unconfirmed);
        if (n.unconfirmed > 0)
            text += QStringLiteral("\n未确认：%1").arg(n.unconfirmed);
        if (n.success > 0)
            text += QStringLiteral("\n已保存到 JSON。");
        if (n.unsaved > 0)
            text += QStringLiteral("\n%1 条音频已生成，但分镜已关闭或台词已改动，路径未写入 JSON。").arg(n.unsaved);
        if (n.not_started > 0)
            text += QLatin1Char('\n') + not_started_line(n.not_started);
        QStringList notes;
        if (const QString failures = failure_reason_line(other_failures); !failures.isEmpty())
            notes << failures;
        if (n.unconfirmed > 0)
            notes << QStringLiteral("%1 项请求已发出但未收到答复，可能已生成并扣费，未重新发送。").arg(n.unconfirmed);
        if (!notes.isEmpty())
            text += QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
        if (cancelled)
            text.prepend(QStringLiteral("批量生成已取消。\n"));
        return text;
    }

    ViewHost& host_;
    const std::vector<AudioLine> lines_;
    const QString storyboard_path_;
    const AudioBatchSetup setup_;
    QPointer<BatchAudioGenerationWorker> worker_;
    QPointer<QProgressDialog> window_;
    int written_ = 0;          // paths written into the storyboard
    std::set<int> unwritten_;  // positions of lines made whose path was not written
    bool cancelled_ = false;   // the user's 取消
    bool leaving_ = false;     // stopped by the window's close
    // While leaving: the program's end waits until the worker's last line was handled.
    std::unique_ptr<paid_submissions::InFlight> landing_;
};

}  // namespace

BatchAudioOptionsDialog::BatchAudioOptionsDialog(QWidget* parent) : QDialog(parent)
{
    apply_window_icon(this);
    setWindowTitle(TITLE);
    setMinimumWidth(300);
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(16, 16, 16, 16);
    auto* label = new QLabel(QStringLiteral("请选择要生成的语言（仅生成台词非空且尚未存在的音频）："), this);
    label->setWordWrap(true);
    layout->addWidget(label);
    ch_box = new QCheckBox(QStringLiteral("中文"), this);
    en_box = new QCheckBox(QStringLiteral("外语"), this);
    ch_box->setChecked(true);
    en_box->setChecked(true);
    layout->addWidget(ch_box);
    layout->addWidget(en_box);
    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setText(QStringLiteral("确定"));
    buttons->button(QDialogButtonBox::Cancel)->setText(QStringLiteral("取消"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

QStringList BatchAudioOptionsDialog::get_languages() const
{
    QStringList languages;
    if (ch_box->isChecked())
        languages << QStringLiteral("ch");
    if (en_box->isChecked())
        languages << QStringLiteral("en");
    return languages;
}

void start_audio_batch(ViewHost& host)
{
    start_audio_batch(host, AudioBatchSetup());
}

void start_audio_batch(ViewHost& host, const AudioBatchSetup& setup)
{
    if (!checked_shots(host))
        return;
    guard_audio(host, [&] {
        QWidget* parent = host.host_widget();
        host.dialog_manager().open_dialog<BatchAudioOptionsDialog>(
            [parent]() -> QObject* { return new BatchAudioOptionsDialog(parent); },
            [&host, setup](BatchAudioOptionsDialog* dialog) {
                QObject::connect(dialog, &QDialog::accepted, host.host_widget(), [&host, dialog, setup] {
                    const QStringList languages = dialog->get_languages();
                    guard_audio(host, [&] { run_audio_batch(host, languages, setup); });
                });
            });
    });
}

void run_audio_batch(ViewHost& host, const QStringList& languages, const AudioBatchSetup& setup)
{
    QWidget* parent = host.host_widget();
    if (languages.isEmpty()) {
        host.prompts().information(parent, TIP, QStringLiteral("未选择任何语言"));
        return;
    }
    // The storyboard open now is the one the run is for, as its file holds
    // it: a change another program made is read first.
    if (host.workspace().catch_up_with_file(KIND_STORYBOARD) == Workspace::CatchUp::Behind)
        return;
    const Json* shots = checked_shots(host);
    if (!shots)
        return;
    if (audio_batch_running()) {
        host.prompts().information(parent, TIP, QStringLiteral("已有批量生成台词音频任务正在进行，请等待其完成后再试"));
        return;
    }
    Workspace& ws = host.workspace();
    const QString storyboard_path = ws.path(KIND_STORYBOARD);
    std::vector<AudioLine> lines = gather_audio_lines(*shots, languages, storyboard_path);
    if (lines.empty()) {
        host.prompts().information(parent, TIP, QStringLiteral("没有需要生成的台词音频（台词为空或已存在）"));
        return;
    }

    // Each line follows its shot by the shot's key.
    if (const std::shared_ptr<const RecordKeys> keys = ws.record_keys(KIND_STORYBOARD)) {
        for (AudioLine& line : lines)
            line.shot_key = keys->at(line.shot_index);
    }

    // A line that may already have been made and paid for (on this road or
    // the single one, in this session or before a restart) is sent again
    // only on the user's word.
    std::vector<held_speech::HeldLine> identities;
    for (const AudioLine& line : lines)
        identities.push_back(line.identity);
    const std::vector<bool> held = held_speech::are_held(identities);
    // A damaged list of held lines was set aside by that read: said once.
    if (const QString notice = held_speech::take_set_aside_notice(); !notice.isEmpty())
        host.prompts().information(parent, QStringLiteral("台词提交记录已重置"), notice);
    QStringList unconfirmed;
    for (size_t i = 0; i < lines.size(); ++i) {
        if (held[i])
            unconfirmed << lines[i].name();
    }
    if (!unconfirmed.isEmpty()) {
        QStringList listed = unconfirmed.mid(0, MAX_LISTED_LINES);
        if (unconfirmed.size() > MAX_LISTED_LINES)
            listed << QStringLiteral("…等共 %1 条").arg(unconfirmed.size());
        const bool resend = host.prompts().ask_yes_no(
            parent, QStringLiteral("结果未确认"),
            QStringLiteral("以下 %1 条台词上次合成时请求已发出但未收到答复，网关可能已生成并扣费：\n%2\n\n"
                           "是否重新生成这些台词？选择「否」将跳过它们。")
                .arg(unconfirmed.size())
                .arg(listed.join(QLatin1Char('\n'))));
        for (size_t i = 0; i < lines.size(); ++i) {
            lines[i].held = held[i] && !resend;
            lines[i].resend = held[i] && resend;
        }
    }

    AudioBatchInput input;
    input.project = *ws.project();
    const Json* characters = ws.records(KIND_CHARACTER);
    input.characters = characters ? *characters : Json::array();
    input.storyboard_path = storyboard_path;
    input.project_context = ws.project_context();
    input.lines = lines;
    auto* worker = new BatchAudioGenerationWorker(std::move(input));
    if (setup.adjust_worker)
        setup.adjust_worker(*worker);
    auto* run = new AudioBatchRun(host, std::move(lines), storyboard_path, setup);
    run->start(worker);
}

bool audio_batch_running()
{
    prune_running();
    return !running().empty();
}

void cancel_audio_batches()
{
    // Each ends once the line under way has its answer; nobody waits for it
    // here (the program's end does, with its window responsive). That line's
    // path still goes into its file, or the line is held; nothing else of
    // the run is handled any more.
    for (const QPointer<AudioBatchRun>& run : std::vector<QPointer<AudioBatchRun>>(AudioBatchRun::runs())) {
        if (run)
            run->leave();
    }
    AudioBatchRun::runs().clear();
    prune_running();
    const auto workers = running();
    for (const auto& worker : workers) {
        if (!worker)
            continue;
        BatchAudioGenerationWorker* w = worker;
        release_running_thread(w, [w] { w->cancel(); });
    }
    running().clear();
}

}  // namespace cq
