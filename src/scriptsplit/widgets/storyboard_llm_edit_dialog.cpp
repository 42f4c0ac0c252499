/*
 * Runs one model rewrite of a shot list at a time and holds the answer until the user applies it.
 * start_run checks the feedback, the gateway key and the rule files in that order, then packs the
 * options and starts a worker; on_worker_done stores what comes back and unlocks the apply button.
 * apply_result asks once more and accepts the dialog, after which the opener reads result_shots().
 * `worker_` ties these together: running() reads it, and done() and the destructor use it to
 * cancel a run still out.
 */
#include "scriptsplit/widgets/storyboard_llm_edit_dialog.h"

#include "gateway/llm_task.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "scriptsplit/widgets/tool_dialog_support.h"
#include "ui/image_preview.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"

#include <QCloseEvent>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace cq {
namespace {

namespace sr = storyboard_rewrite;

const QString NOTICE = QStringLiteral("提示");

}  // namespace

// Anything but an array for `shots` counts as an empty list, so the count shown and the list sent
// to the model are always those of an array.
StoryboardLLMEditToolDialog::StoryboardLLMEditToolDialog(const Json& shots, const QString& storyboard_path,
                                                         QWidget* parent, std::shared_ptr<UserPrompts> prompts)
    : StoryboardLLMEditDialog(parent), shots_(shots.is_array() ? shots : Json::array()),
      storyboard_path_(storyboard_path), prompts_(prompts_or_widgets(std::move(prompts)))
{
    // A queued signal copies its arguments through Qt's metatype system, so Json has to be
    // registered before a worker thread can deliver one.
    qRegisterMetaType<Json>("cq::Json");
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("大模型修改分镜"));
    apply_window_icon(this);
    build_ui();
    fit_to_screen(this, QSize(760, 640), QSize(820, 700));
}

// Covers a dialog deleted without passing through done(), for instance together with its parent.
// Only the cancel is needed, since QObject's destructor drops the connections to this object.
StoryboardLLMEditToolDialog::~StoryboardLLMEditToolDialog()
{
    if (worker_)
        worker_->cancel();
}

void StoryboardLLMEditToolDialog::build_ui()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(8);

    const QString path_text = storyboard_path_.isEmpty() ? QStringLiteral("（未保存）") : storyboard_path_;
    info_label = grey_label(QStringLiteral("当前分镜：%1（共 %2 个分镜）").arg(path_text).arg(shots_.size()), this);
    layout->addWidget(info_label);

    auto* feedback_group = make_tool_group(
        QStringLiteral("1. 您的问题、意见或建议（例如：把第3镜改成夜晚、统一台词风格、精简提示词…）"), this);
    auto* feedback_layout = new QVBoxLayout(feedback_group);
    feedback_edit = new QPlainTextEdit(feedback_group);
    feedback_edit->setPlaceholderText(QStringLiteral("请输入对当前分镜的修改意见…"));
    feedback_edit->setMinimumHeight(120);
    feedback_layout->addWidget(feedback_edit);
    layout->addWidget(feedback_group);

    auto* model_group = make_tool_group(QStringLiteral("2. 大语言模型（在「账户 → 网关配置」中配置 API Key）"), this);
    auto* model_layout = new QVBoxLayout(model_group);
    llm_selector = new LLMSelector(model_group);
    model_layout->addWidget(llm_selector);
    layout->addWidget(model_group);

    auto* run_row = new QHBoxLayout();
    run_btn = new QPushButton(QStringLiteral("让大模型修改分镜"), this);
    style_button(run_btn, QStringLiteral("success"));
    run_btn->setMinimumHeight(32);
    status_label = plain_label(QStringLiteral("就绪"), this);
    run_row->addWidget(run_btn);
    run_row->addWidget(status_label, 1);
    layout->addLayout(run_row);

    log_view = new ToolLogView(this);
    log_view->setStyleSheet(QStringLiteral("font-size: 11px;"));
    log_view->setPlaceholderText(QStringLiteral("运行日志将显示在这里…"));
    layout->addWidget(log_view, 1);

    auto* bottom = new QHBoxLayout();
    QLabel* hint =
        grey_label(QStringLiteral("应用后将保存到分镜 JSON 文件（已生成的图片/视频/音频路径会自动保留）。"), this);
    hint->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
    apply_btn = new QPushButton(QStringLiteral("应用修改"), this);
    style_button(apply_btn, QStringLiteral("primary"));
    apply_btn->setEnabled(false);
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    style_button(cancel_btn, QStringLiteral("danger"));
    bottom->addWidget(hint, 1);
    bottom->addWidget(apply_btn);
    bottom->addWidget(cancel_btn);
    layout->addLayout(bottom);

    connect(run_btn, &QPushButton::clicked, this, [this] { start_run(); });
    connect(apply_btn, &QPushButton::clicked, this, [this] { apply_result(); });
    // Goes straight to QDialog::reject(), which ends in done(): no question is asked, unlike in
    // closeEvent().
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
}

// Both tests are needed: a worker object may outlast its thread's work, and the QPointer turns
// null once the object is deleted.
bool StoryboardLLMEditToolDialog::running() const
{
    return worker_ && worker_->isRunning();
}

void StoryboardLLMEditToolDialog::start_run()
{
    if (running())
        return;
    const QString feedback = trim_unicode(feedback_edit->toPlainText());
    if (feedback.isEmpty()) {
        prompts_->warning(this, NOTICE, QStringLiteral("请先输入您的问题、意见或建议"));
        return;
    }
    // A key still being read is waited for, not taken as missing.
    if (!key_known_or_wait(run_btn, status_label, [this] { start_run(); }))
        return;
    // The gateway as saved now; the key comes from the credential store,
    // never from an older provider's setting.
    const LlmTask target = llm_selector->task();
    if (target.api_key.isEmpty()) {
        prompts_->warning(this, NOTICE,
                          no_key_refusal(QStringLiteral("未配置 %1 的 API Key，请到「账户 → 网关配置」填写")
                                             .arg(llm_selector->provider_combo->currentText())));
        return;
    }
    // Checked here for the warning box; the worker reads the rules afresh, so
    // an edited rule file counts from the next run on.
    if (!knowledge_ready(sr::REQUIRED_KNOWLEDGE(), this, status_label, log_view))
        return;

    // `shots_` is the list the dialog was opened with, so a second run starts from that list again
    // and not from the previous answer.
    const Json options{{"provider", ss(target.provider)}, {"model", ss(target.model)},
                       {"api_key", ss(target.api_key)},   {"base_url", ss(target.base_url)},
                       {"use_proxy", target.use_proxy},   {"shots", shots_},
                       {"feedback", ss(feedback)}};
    run_btn->setEnabled(false);
    // Locked until a run succeeds. After a failure it stays locked, although `result_shots_` still
    // holds the answer of an earlier successful run.
    apply_btn->setEnabled(false);
    status_label->setText(QStringLiteral("大模型修改中，请稍候…"));

    auto* worker = new sr::StoryboardLLMWorker(options);
    // Set before the start because the getter passed below reads `worker_`.
    worker_ = worker;
    start_analysis_worker(
        this, worker, [this](const QString& line) { log_view->append_line(line); },
        [this]() -> const ResourceToolWorker* { return worker_; },
        [this](bool ok, const Json& result) { on_worker_done(ok, result); }, QStringLiteral("处理修改结果失败："));
}

void StoryboardLLMEditToolDialog::on_worker_done(bool ok, const Json& result)
{
    run_btn->setEnabled(true);
    if (!ok) {
        report_analysis_failure(result, this, *prompts_, status_label, log_view, QStringLiteral("修改失败"));
        return;
    }
    result_shots_ = result;
    const int n = static_cast<int>(result.size());
    status_label->setText(QStringLiteral("✓ 修改完成：%1 个分镜").arg(n));
    log_view->append_line(QStringLiteral("—— 大模型返回 %1 个分镜，请确认后点击「应用修改」——").arg(n));
    apply_btn->setEnabled(true);
    // The box comes last, so the result is stored and the buttons are in their final state while
    // the user reads it.
    prompts_->information(
        this, QStringLiteral("修改完成"),
        QStringLiteral("大模型已返回修改后的 %1 个分镜。\n点击「应用修改」将其保存到分镜 JSON 文件。").arg(n));
}

void StoryboardLLMEditToolDialog::apply_result()
{
    // This is public and may be called without the button, so it checks for itself. An answer of 0
    // shots is turned away here as well, and so cannot replace the storyboard.
    if (!result_shots_.is_array() || result_shots_.empty() || running())
        return;
    if (!prompts_->ask_yes_no(this, QStringLiteral("确认应用"),
                              QStringLiteral("用修改后的 %1 个分镜覆盖当前分镜表吗？\n"
                                             "（能确定对应修改后哪个分镜的，已生成的图片/视频/音频路径将随之保留；"
                                             "无法确定的会在应用后列出，其文件仍在项目文件夹中）")
                                  .arg(result_shots_.size())))
        return;
    accept();
}

void StoryboardLLMEditToolDialog::closeEvent(QCloseEvent* event)
{
    if (!may_close_while_running(running(), this, *prompts_, QStringLiteral("大模型修改"))) {
        event->ignore();
        return;
    }
    // For a visible dialog the base handler calls reject(), which leads to done(), where the
    // worker is released. Nothing has to be cancelled here.
    StoryboardLLMEditDialog::closeEvent(event);
}

void StoryboardLLMEditToolDialog::done(int result)
{
    // However the dialog ends, a run still out is told to stop and heard no more.
    if (worker_) {
        // The pointer is cleared last because disconnect() still needs it. From then on running()
        // is false, before the base class hides the dialog and emits its signals.
        worker_->cancel();
        disconnect(worker_, nullptr, this, nullptr);
        worker_ = nullptr;
    }
    StoryboardLLMEditDialog::done(result);
}

}  // namespace cq
