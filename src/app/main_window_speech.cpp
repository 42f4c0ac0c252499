// Narration and dialogue audio of the shot shown in the detail panel. The
// checks run on the GUI thread and answer at once; the line is claimed in
// the held lines it shares with the audio batch (held_speech.h), the
// synthesis (up to a minute of network) runs in the thread pool, and its
// path is written into the line it was made for, wherever its shot went, as
// a landed result (no undo takes it back) on the GUI thread. No task record
// is made: speech never goes through the task list.
#include "app/main_window.h"
#include "app/storyboard_page.h"
#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "data/logging.h"
#include "data/path_utils.h"
#include "generation/held_speech.h"
#include "generation/paid_submissions.h"
#include "generation/speech_audio.h"
#include "ui/key_wait.h"
#include "ui/user_prompts.h"
#include "views/detail_panel.h"
#include "views/dialogue_editor.h"

#include <QFutureWatcher>
#include <QScopeGuard>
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
    if (gateway_key_being_read()) {
        // A key still on its way from the credential store is no missing
        // key: the line is asked for again once the key is in, for its shot
        // wherever it went meanwhile.
        statusBar()->showMessage(key_reading_text());
        if (speech_waits_for_key_)
            return;  // one job at a time: the first press's runs once the key is in
        speech_waits_for_key_ = true;
        const std::shared_ptr<const RecordKeys> keys = workspace_.record_keys(KIND_STORYBOARD);
        const RecordKey shot = keys ? keys->at(shot_index) : 0;
        when_gateway_key_read(this, [this, operation, shot, line_index, language] {
            speech_waits_for_key_ = false;
            // The read may end while the program waits on its way out: 退出
            // came after the press, and the exit would not wait for its request.
            if (closing_) {
                get_logger("audio_api", "api_calls.log")
                    ->info("[exit] 程序正在退出，等待密钥期间按下的「{}」已取消，未发送", operation);
                return;
            }
            statusBar()->clearMessage();
            const int row = workspace_.place_of(KIND_STORYBOARD, shot).first;
            if (row >= 0)
                run_speech_job(operation, row, line_index, language);
        });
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
            QString text = plan.refusal->text;
            // Without a key because the credential store did not answer, the
            // key may well be stored: that is said instead of "missing".
            if (text == sa::get_project_audio_config(Json::object()).second)
                text = no_key_refusal(text);
            if (plan.refusal->warning)
                services_.prompts->warning(this, plan.refusal->title, text);
            else
                services_.prompts->information(this, plan.refusal->title, text);
            return;
        }
        if (!plan.job)
            return;
        sa::SpeechJob job = *plan.job;
        // The shot is followed by its key: the path goes to it wherever it
        // moved, and to no shot that took its place.
        const std::shared_ptr<const RecordKeys> keys = workspace_.record_keys(KIND_STORYBOARD);
        job.shot_key = keys ? keys->at(shot_index) : 0;
        // Recorded before it leaves; a line whose earlier request has no known
        // outcome (this road's or the batch's) is sent again only on the user's word.
        held_speech::ClaimResult claimed = held_speech::claim(job.held, false);
        if (claimed.claim == held_speech::Claim::Held &&
            services_.prompts->ask_yes_no(this, QStringLiteral("提交未确认"), sa::held_question(job, claimed.made)))
            claimed = held_speech::claim(job.held, true);
        switch (claimed.claim) {
        case held_speech::Claim::Sending:
            break;
        case held_speech::Claim::Held:
            return;
        case held_speech::Claim::InFlight:
            services_.prompts->information(this, QStringLiteral("提示"),
                                           QStringLiteral("该台词正在生成音频，请等待其完成后再试"));
            return;
        case held_speech::Claim::WriteFailed:
            services_.prompts->warning(this, QStringLiteral("生成失败"),
                                       QStringLiteral("%1\n为避免重复扣费，未发送合成请求。").arg(claimed.error));
            return;
        }
        speech_running_ = true;
        statusBar()->showMessage(
            QStringLiteral("正在生成%1%2音频…")
                .arg(sa::language_word(language), line_index < 0 ? QStringLiteral("旁白") : QStringLiteral("台词")));
        // Counted until its path has landed, not only until the gateway
        // answered: the program's end waits for the landing too, or a sound
        // paid for would be left without its path (ended with the watcher
        // should the window go first).
        const auto landing = std::make_shared<paid_submissions::InFlight>(
            std::chrono::milliseconds(static_cast<long long>(2 * audio_generation_api::REQUEST_TIMEOUT * 1000)));
        using Watcher = QFutureWatcher<audio_generation_api::SpeechResult>;
        auto* watcher = new Watcher(this);
        connect(watcher, &Watcher::finished, this, [this, watcher, job, landing] {
            const auto landed = qScopeGuard([&landing] { landing->finish(); });
            watcher->deleteLater();
            speech_running_ = false;
            statusBar()->clearMessage();
            const audio_generation_api::SpeechResult result = watcher->result();
            safe_audio_operation(job.operation, [&] {
                if (!result.ok) {
                    if (result.unconfirmed)
                        services_.prompts->warning(this, QStringLiteral("提交未确认"),
                                                   sa::unconfirmed_text(result.text));
                    else
                        services_.prompts->warning(this, QStringLiteral("生成失败"), result.text);
                    return;
                }
                const int row = land_speech_result(job);
                if (closing_)
                    sa::hold_unless_written(job.held, row >= 0, workspace_.is_written(KIND_STORYBOARD));
                if (row < 0) {
                    get_logger("audio_api", "api_calls.log")
                        ->warn("[{}] 分镜已改动，音频路径未写入: {}", job.operation, job.save_path);
                    services_.prompts->warning(this, QStringLiteral("音频未写入"), sa::unwritten_text(job));
                    return;
                }
                auto* panel = dynamic_cast<DetailPanel*>(storyboard_page_->panel());
                if (panel && panel->current_index == row && panel->storyboard() == storyboard_data()) {
                    if (job.line_index < 0) {
                        SpeechAudioControlWidget* slot =
                            job.language == QLatin1String("ch") ? panel->speech_audio : panel->speech_en_audio;
                        if (slot)
                            slot->set_path(job.save_path);
                    } else if (panel->dialogue_list_widget) {
                        panel->dialogue_list_widget->update_display();
                    }
                }
                services_.prompts->information(this, QStringLiteral("生成成功"), sa::success_text(job));
            });
        });
        watcher->setFuture(QtConcurrent::run([job] { return sa::run_speech_job(job); }));
        // A damaged list of held lines was set aside by the claim: said once.
        if (const QString notice = held_speech::take_set_aside_notice(); !notice.isEmpty())
            services_.prompts->information(this, QStringLiteral("台词提交记录已重置"), notice);
    });
}

int MainWindow::land_speech_result(const sa::SpeechJob& job)
{
    // A paid result, not an edit: written into every undo state holding
    // the line, so no undo or redo takes it back.
    const int row = workspace_.place_of(KIND_STORYBOARD, job.shot_key).first;
    if (row < 0)
        return -1;
    GenerationResultTarget target;
    target.json_path = job.storyboard_path;
    target.index = row;
    target.field = job.path_key;
    const auto line = [spoken = job.spoken](Json& shot) { return sa::find_spoken_line(shot, spoken); };
    if (!workspace_.apply_generation_result(KIND_STORYBOARD, target, job.save_path, line))
        return -1;
    // Where it stands now: a file read again on the way may have moved it.
    const int now = workspace_.place_of(KIND_STORYBOARD, job.shot_key).first;
    return now >= 0 ? now : row;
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
