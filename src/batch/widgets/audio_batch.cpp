#include "batch/widgets/audio_batch.h"

#include "batch/batch_report.h"
#include "data/audio_utils.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/errors.h"
#include "data/logging.h"
#include "data/path_utils.h"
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
        connect(worker, &BatchAudioGenerationWorker::batch_finished, this, [this](int success, int skipped, int error) {
            guarded_call(TITLE, [&] { on_finished(success, skipped, error); });
        });
        connect(worker, &BatchAudioGenerationWorker::canceled, this, [this] { close_window(); });
        connect(dialog, &QProgressDialog::canceled, this, [this] {
            if (worker_)
                worker_->cancel();
        });
        connect(worker, &QThread::finished, this, [this] {
            close_window();
            if (window_)
                window_->deleteLater();
            deleteLater();
        });
        running().push_back(worker);
        dialog->show();
        dialog->raise();
        start_background_thread(worker, [worker] { worker->cancel(); });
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

    bool storyboard_still_open() const
    {
        const QString open = host_.workspace().path(KIND_STORYBOARD);
        return !open.isEmpty() &&
               same_file_key(normalize_path(open)) == same_file_key(normalize_path(storyboard_path_));
    }

    // The path goes into the line it was made for, found again in the open
    // storyboard, and only while that line still says what was spoken.
    void on_audio(int position, const QString& path)
    {
        try {
            if (position < 0 || position >= static_cast<int>(lines_.size()))
                return;
            const AudioLine& line = lines_[static_cast<size_t>(position)];
            Workspace& ws = host_.workspace();
            Json* shot = storyboard_still_open() ? ws.record(KIND_STORYBOARD, line.shot_index) : nullptr;
            Json* target = shot && shot->is_object() ? shot : nullptr;
            if (target && line.line_index >= 0) {
                Json* dialogue = json_list_for_edit(*target, "ve_speech_list");
                target = dialogue && line.line_index < static_cast<int>(dialogue->size())
                             ? &(*dialogue)[static_cast<size_t>(line.line_index)]
                             : nullptr;
            }
            const bool ch = line.language == QLatin1String("ch");
            const char* text_key =
                line.line_index < 0 ? (ch ? "speech" : "speech_en") : (ch ? "ch_speech" : "en_speech");
            if (!target || !target->is_object() || trim_unicode(json_str(*target, text_key)) != line.text) {
                logger()->warn("[batch_generate_audio] 分镜已改动，音频路径未写入: {}", path);
                return;
            }
            (*target)[line.path_key()] = ss(path);
            ++written_;
            ws.notify_records_changed(KIND_STORYBOARD, line.shot_index, line.shot_index);
        } catch (const std::exception& e) {
            logger()->error("[batch_generate_audio] 刷新界面异常: {}", error_text(e));
        }
    }

    void on_finished(int success, int skipped, int error)
    {
        close_window();
        Workspace& ws = host_.workspace();
        const bool committed = storyboard_still_open() && ws.record_count(KIND_STORYBOARD) > 0;
        if (committed)
            ws.commit(KIND_STORYBOARD, 0, ws.record_count(KIND_STORYBOARD) - 1);

        std::optional<QString> report;
        const std::vector<BatchReportItem> summary =
            worker_ ? _build_submit_items_summary(worker_->item_results()) : std::vector<BatchReportItem>();
        const QString folder = get_audio_dir(storyboard_path_);
        if (!folder.isEmpty() && worker_)
            report = _save_batch_report(QStringLiteral("audio"), TITLE, folder, std::nullopt, summary, success,
                                        success + skipped + error, skipped);
        if (setup_.on_report)
            setup_.on_report(report);
        host_.prompts().information(host_.host_widget(), QStringLiteral("批量生成完成"),
                                    finished_text(success, skipped, error, committed ? written_ : 0, summary));
    }

    // Each sentence only when it holds: "已保存到 JSON。" needs a path written
    // into the storyboard and saved.
    static QString finished_text(int success, int skipped, int error, int saved,
                                 const std::vector<BatchReportItem>& summary)
    {
        QString text = QStringLiteral("成功：%1\n跳过：%2\n失败：%3").arg(success).arg(skipped).arg(error);
        if (saved > 0)
            text += QStringLiteral("\n已保存到 JSON。");
        if (const int unsaved = success - saved; unsaved > 0)
            text += QStringLiteral("\n%1 条音频已生成，但分镜已关闭或台词已改动，路径未写入 JSON。").arg(unsaved);
        QStringList notes;
        if (const QString failures = failure_reason_line(summary); !failures.isEmpty())
            notes << failures;
        const auto unconfirmed = std::count_if(summary.begin(), summary.end(), [](const BatchReportItem& i) {
            return i.status == QLatin1String("unconfirmed");
        });
        if (unconfirmed > 0)
            notes << QStringLiteral("%1 项请求已发出但未收到答复，可能已生成并扣费，未重新发送。").arg(unconfirmed);
        if (!notes.isEmpty())
            text += QStringLiteral("\n\n") + notes.join(QLatin1Char('\n'));
        return text;
    }

    ViewHost& host_;
    const std::vector<AudioLine> lines_;
    const QString storyboard_path_;
    const AudioBatchSetup setup_;
    QPointer<BatchAudioGenerationWorker> worker_;
    QPointer<QProgressDialog> window_;
    int written_ = 0;  // paths put into the open storyboard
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
    // The storyboard open now is the one the run is for.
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

    // A line that may already have been made and paid for is sent again
    // only on the user's word.
    QStringList unconfirmed;
    for (const AudioLine& line : lines) {
        if (is_unconfirmed_audio_line(storyboard_path, line))
            unconfirmed << line.name();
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
        if (!resend) {
            for (AudioLine& line : lines)
                line.held = is_unconfirmed_audio_line(storyboard_path, line);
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
    prune_running();
    const auto workers = running();
    // Each ends once the line under way has its answer; nobody waits for it
    // here (the program's end does, with its window responsive), and nothing
    // of it is handled any more.
    for (const auto& worker : workers) {
        if (!worker)
            continue;
        QObject::disconnect(worker, nullptr, nullptr, nullptr);
        BatchAudioGenerationWorker* w = worker;
        release_running_thread(w, [w] { w->cancel(); });
    }
    running().clear();
}

}  // namespace cq
