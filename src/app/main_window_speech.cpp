// Narration and dialogue audio of the shot shown in the detail panel. The
// checks run on the GUI thread and answer at once; the synthesis (up to a
// minute of network) runs in the thread pool, and its path is written into
// the record, committed and shown back on the GUI thread. No task record is
// made: speech never goes through the task list.
#include "app/main_window.h"
#include "app/storyboard_page.h"
#include "data/crash_guard.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "generation/speech_audio.h"
#include "ui/user_prompts.h"
#include "views/detail_panel.h"
#include "views/dialogue_editor.h"

#include <QFutureWatcher>
#include <QStatusBar>
#include <QtConcurrent>

namespace cq {
namespace sa = speech_audio;

void MainWindow::connect_speech_hooks()
{
    auto* panel = dynamic_cast<DetailPanel*>(storyboard_page_->panel());
    if (!panel)
        return;
    panel->narration_action = [this](const QString& action, const QString& language) {
        if (action == QLatin1String("generate"))
            generate_narration_audio(language);
        else if (action == QLatin1String("open_location"))
            open_narration_audio_location(language);
        else
            show_not_available(QStringLiteral("旁白音频"));
    };
    panel->generate_dialogue_audio = [this](int, int line_index, const QString& language) {
        generate_dialogue_audio(line_index, language);
    };
    panel->audio_default_dir = [this] { return get_audio_default_dir(); };
}

bool MainWindow::safe_audio_operation(const QString& name, const std::function<void()>& work)
{
    try {
        work();
        return true;
    } catch (...) {
        const std::exception_ptr error = std::current_exception();
        // The audio log is the file the message points to.
        get_logger("audio_api", "api_calls.log")
            ->error("[{}] 音频生成异常:\n{}", name, format_uncaught_exception(error, name));
        QString type = QStringLiteral("未知错误");
        QString text;
        const QString described = describe_exception(error);
        const int colon = described.indexOf(QStringLiteral(": "));
        if (colon > 0) {
            type = described.left(colon);
            text = described.mid(colon + 2);
        } else {
            text = described;
        }
        guarded_call(QStringLiteral("音频生成异常提示"), [&] {
            services_.prompts->error(this, QStringLiteral("生成异常"),
                                     QStringLiteral("%1 过程中发生错误，程序已阻止闪退。\n\n错误类型: %2\n错误信息: "
                                                    "%3\n\n请检查 logs/api_calls.log 或控制台输出获取详细堆栈。")
                                         .arg(name, type, text));
        });
        return false;
    }
}

void MainWindow::generate_narration_audio(const QString& language)
{
    if (storyboard_page_->current_index() < 0 || !storyboard_data())
        return;
    run_speech_job(QStringLiteral("生成旁白音频"), storyboard_page_->current_index(), -1, language);
}

void MainWindow::generate_dialogue_audio(int line_index, const QString& language)
{
    if (storyboard_page_->current_index() < 0 || !storyboard_data())
        return;
    run_speech_job(QStringLiteral("生成台词音频"), storyboard_page_->current_index(), line_index, language);
}

void MainWindow::run_speech_job(const QString& operation, int shot_index, int line_index, const QString& language)
{
    if (speech_running_) {
        statusBar()->showMessage(QStringLiteral("正在生成音频，请等待当前音频完成"), 5000);
        return;
    }
    safe_audio_operation(operation, [&] {
        sa::SpeechInputs in;
        in.shots = workspace_.records(KIND_STORYBOARD);
        in.storyboard_path = current_file();
        in.characters = character_data().get();
        in.project = current_project().get();
        in.settings = services_.load_settings();
        const sa::SpeechPlan plan = line_index < 0 ? sa::plan_narration(in, shot_index, language)
                                                   : sa::plan_dialogue(in, shot_index, line_index, language);
        if (plan.refusal) {
            if (plan.refusal->warning)
                services_.prompts->warning(this, plan.refusal->title, plan.refusal->text);
            else
                services_.prompts->information(this, plan.refusal->title, plan.refusal->text);
            return;
        }
        if (!plan.job)
            return;
        const sa::SpeechJob job = *plan.job;
        // The result goes into this document only; a load, close or undo in
        // the meantime replaces it and the path is not written anywhere else.
        const std::shared_ptr<Json> document = storyboard_data();
        speech_running_ = true;
        statusBar()->showMessage(
            QStringLiteral("正在生成%1%2音频…")
                .arg(sa::language_word(language), line_index < 0 ? QStringLiteral("旁白") : QStringLiteral("台词")));
        auto* watcher = new QFutureWatcher<std::pair<bool, QString>>(this);
        connect(watcher, &QFutureWatcher<std::pair<bool, QString>>::finished, this, [this, watcher, job, document] {
            watcher->deleteLater();
            speech_running_ = false;
            statusBar()->clearMessage();
            const std::pair<bool, QString> result = watcher->result();
            safe_audio_operation(job.operation, [&] {
                if (!result.first) {
                    services_.prompts->warning(this, QStringLiteral("生成失败"), result.second);
                    return;
                }
                Json* shots =
                    workspace_.is_open(KIND_STORYBOARD, document) ? workspace_.records(KIND_STORYBOARD) : nullptr;
                if (shots && sa::write_speech_result(*shots, job)) {
                    workspace_.commit(KIND_STORYBOARD, job.shot_index, job.shot_index);
                    auto* panel = dynamic_cast<DetailPanel*>(storyboard_page_->panel());
                    if (panel && panel->current_index == job.shot_index && panel->storyboard() == document) {
                        if (job.line_index < 0) {
                            SpeechAudioControlWidget* slot =
                                job.language == QLatin1String("ch") ? panel->speech_audio : panel->speech_en_audio;
                            if (slot)
                                slot->set_path(job.save_path);
                        } else if (panel->dialogue_list_widget) {
                            panel->dialogue_list_widget->update_display();
                        }
                    }
                } else {
                    get_logger("audio_api", "api_calls.log")
                        ->warn("[{}] 分镜已改动，音频路径未写入: {}", job.operation, job.save_path);
                }
                services_.prompts->information(this, QStringLiteral("生成成功"), sa::success_text(job));
            });
        });
        watcher->setFuture(QtConcurrent::run([job] { return sa::run_speech_job(job); }));
    });
}

void MainWindow::open_narration_audio_location(const QString& language)
{
    const Json* shot = storyboard_page_->current_index() >= 0
                           ? workspace_.record(KIND_STORYBOARD, storyboard_page_->current_index())
                           : nullptr;
    if (!shot)
        return;
    const QString path =
        json_str(*shot, language == QLatin1String("ch") ? "speech_audio_path" : "speech_en_audio_path");
    if (!path.isEmpty())
        open_file_location(path);
}

QString MainWindow::get_audio_default_dir() const
{
    return sa::audio_default_dir(current_file(), workspace_.project_path());
}

}  // namespace cq
