/*
 * Supplies what the assistant dialogs share: choosing a model, checking for the gateway key, and
 * running one chat call with its log entry. The picker's widgets are built first, then filled from
 * the settings and connected to the refresh button. Work that ends later comes back on a callback,
 * which checks an `alive` flag or the current worker before it touches the dialog's state.
 * AssistantCall follows one worker at a time from start to its answer or to detach.
 */
#include "assistants/widgets/assistant_chat_support.h"

#include "assistants/chat_call_worker.h"
#include "assistants/prompt_optimizer.h"
#include "data/app_paths.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "gateway/llm_api.h"
#include "gateway/llm_task.h"
#include "gateway/openrouter_models.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"
#include "ui/models_refresh_worker.h"
#include "ui/ui_theme.h"

#include <QComboBox>
#include <QDialog>
#include <QLabel>
#include <QPointer>
#include <QPushButton>
#include <QSignalBlocker>

#include <utility>

namespace cq::assistant_chat {

void fill_llm_models(QComboBox& combo, const Json& settings, const QString& remembered)
{
    {
        // clear() and the first added entry both change the current index. Blocked, they do not
        // reach listeners as if the user had chosen a model.
        const QSignalBlocker blocker(&combo);
        combo.clear();
        for (const QString& id : openrouter_models::get_models(PROVIDER, settings))
            add_model_entry(combo, id, openrouter_models::get_model_description(PROVIDER, id, settings));
        const int found = combo.findData(remembered);
        // A remembered model no longer in the list falls back to the first entry, and an empty
        // list leaves nothing selected (-1).
        combo.setCurrentIndex(found >= 0 ? found : (combo.count() > 0 ? 0 : -1));
    }
    // Set by hand, as the handler that keeps the tooltip in step was blocked above.
    combo.setToolTip(combo.currentData(Qt::ToolTipRole).toString());
}

QString chosen_llm_model(const QComboBox& combo)
{
    const QString id = combo_model_id(combo);
    return id.isEmpty() ? llm_api::get_provider_config(PROVIDER).default_model : id;
}

bool has_key(const Json& settings)
{
    // A key made of blanks counts as none.
    return !trim_unicode(json_str(settings, "mintway_api_key")).isEmpty();
}

QString key_hint(const Json& settings)
{
    const QString page = llm_api::get_provider_config(PROVIDER).api_key_url;
    if (has_key(settings))
        return QStringLiteral("API Key 已配置 | 获取/重置: %1").arg(page);
    // Without a key the reason decides the text: while the store is still being read, or when it
    // did not answer, the user is not told that the key is unconfigured.
    switch (key_absence()) {
    case KeyAbsence::Reading:
        return key_reading_text();
    case KeyAbsence::StoreSilent:
        return store_silent_text() + QStringLiteral(" | 获取地址: %1").arg(page);
    case KeyAbsence::Missing:
        break;
    }
    return QStringLiteral("未配置 API Key，请在「账户 → 网关配置」中填写 | 获取地址: %1").arg(page);
}

void offer_gateway_config(QWidget* dialog, const AssistantServices& services, std::function<void()> on_closed)
{
    const llm_api::ProviderConfig& row = llm_api::get_provider_config(PROVIDER);
    UserPrompts& prompts = prompts_or_widgets(services.prompts.get());
    // A store that did not answer may well hold the key: the question says
    // so instead of calling it not configured.
    const bool silent = key_absence() == KeyAbsence::StoreSilent;
    const QString title = silent ? QStringLiteral("无法读取 API Key") : QStringLiteral("未配置 API Key");
    const QString text =
        silent ? QStringLiteral(
                     "%1。\n如果已保存过密钥，请解锁系统凭据库后重新启动程序；也可以现在在「网关配置」中"
                     "重新填写。\n获取地址：%2\n\n是否现在打开「网关配置」？")
                     .arg(store_silent_text(), row.api_key_url)
               : QStringLiteral("尚未配置 %1 的 API Key。\n获取地址：%2\n\n是否现在打开「网关配置」进行配置？")
                     .arg(row.name, row.api_key_url);
    const bool configure = prompts.confirm(dialog, title, text);
    if (!configure || !services.open_gateway_config)
        return;
    QDialog* config = services.open_gateway_config(dialog);
    // Runs when the configuration dialog is destroyed, not when it is merely hidden. With `dialog`
    // as context the connection ends if that goes first.
    if (config && on_closed)
        QObject::connect(config, &QObject::destroyed, dialog, [on_closed] { on_closed(); });
}

void take_key_when_read(QWidget* dialog, Json& settings, QLabel* hint)
{
    if (!gateway_key_being_read())
        return;
    // The callback holds a reference to `settings` and a bare pointer to `hint`, so both must
    // still exist when the key arrives. The settings are renewed first because key_hint reads
    // them.
    when_gateway_key_read(dialog, [&settings, hint] {
        settings = current_gateway(std::move(settings));
        hint->setText(key_hint(settings));
    });
}

bool key_or_offer(QWidget* dialog, const Json& settings, const AssistantServices& services, std::shared_ptr<bool> alive,
                  std::function<void()> reload)
{
    if (has_key(settings))
        return true;
    offer_gateway_config(dialog, services, [alive = std::move(alive), reload = std::move(reload)] {
        if (*alive)
            guarded_call(QStringLiteral("重新读取设置"), reload);
    });
    // False even when the user agrees to configure a key: the caller drops this attempt, and
    // `reload` runs once the configuration dialog has gone.
    return false;
}

void remember_choice(Json& settings, const Json& choice)
{
    // Merges key by key, so other settings stay: {a: 1, b: 2} with choice {b: 3} becomes {a: 1, b:
    // 3}. save_settings is given the choice alone.
    for (auto it = choice.begin(); it != choice.end(); ++it)
        settings[it.key()] = it.value();
    try {
        save_settings(choice);
    } catch (const std::exception&) {
        // The choice is only remembered; the call goes ahead.
    }
}

LlmModelPicker make_llm_model_picker(QWidget* parent)
{
    LlmModelPicker picker;
    picker.provider_combo = new QComboBox(parent);
    picker.provider_combo->addItem(llm_api::get_provider_config(PROVIDER).name, PROVIDER);
    // Holds a single provider, so there is nothing to choose and it stays hidden. The widgets get
    // a parent but no layout; placing them is left to the caller.
    picker.provider_combo->setVisible(false);
    picker.model_combo = new QComboBox(parent);
    picker.model_combo->setEditable(false);
    picker.model_combo->setMinimumWidth(360);
    picker.refresh_btn = new QPushButton(QStringLiteral("刷新模型"), parent);
    picker.refresh_btn->setToolTip(QStringLiteral("在线拉取全部可用模型"));
    style_button(picker.refresh_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    picker.key_hint_label = small_label(QString(), 10, QStringLiteral("#909399"), parent);
    picker.key_hint_label->setWordWrap(true);
    QComboBox* combo = picker.model_combo;
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo,
                     [combo] { combo->setToolTip(combo->currentData(Qt::ToolTipRole).toString()); });
    return picker;
}

void connect_model_refresh(QWidget* dialog, const LlmModelPicker& picker, Json& settings, std::shared_ptr<bool> alive,
                           std::function<void(const QString& summary)> status, std::function<void()> after)
{
    // `settings` is captured by reference, so each click uses its current content; it must live as
    // long as the connection. The rest is copied, as this function has returned by then.
    QObject::connect(picker.refresh_btn, &QPushButton::clicked, dialog, [=, &settings] {
        guarded_call(QStringLiteral("刷新模型"), [&] {
            std::function<void(const QString&)> tip;
            // Stays empty without a `status`, so no wrapper is passed on that would call an empty
            // function.
            if (status)
                tip = [alive, status](const QString& summary) {
                    if (*alive)
                        status(summary);
                };
            start_models_refresh(dialog, picker.model_combo, picker.refresh_btn, settings, tip, PROVIDER,
                                 [alive, combo = picker.model_combo, after] {
                                     if (!*alive)
                                         return;
                                     // currentIndexChanged need not fire when an entry's
                                     // description changes under the same index, so the tooltip is
                                     // renewed here.
                                     combo->setToolTip(combo->currentData(Qt::ToolTipRole).toString());
                                     if (after)
                                         after();
                                 });
        });
    });
}

void AssistantCall::start(QWidget* dialog, ChatCallWorker* worker, const prompt_optimizer::LogCall& call,
                          const QString& what, std::function<void(bool ok, const QString& text)> on_done)
{
    started_ = now();
    entry_ = prompt_optimizer::new_log_entry(call, started_);
    worker_ = worker;
    QObject::connect(
        worker, &ChatCallWorker::call_done, dialog,
        [this, worker, what, on_done = std::move(on_done)](bool ok, const QString& text) {
            guarded_call(what, [&] {
                // A call let go of (the dialog closed meanwhile) is not this one's.
                if (!worker || worker != worker_.data() || worker->is_cancelled())
                    return;
                // Cleared before on_done, so on_done may start the next call. The log entry is
                // also finished and written first, which keeps it on record if on_done throws.
                worker_ = nullptr;
                const double elapsed = std::chrono::duration<double>(now() - started_).count();
                prompt_optimizer::finish_log_entry(entry_, elapsed, ok, text);
                prompt_optimizer::write_optimize_log(entry_);
                on_done(ok, text);
            });
        },
        Qt::QueuedConnection);
    start_dialog_thread(worker, [worker] { worker->cancel(); });
}

void AssistantCall::detach(QObject* dialog)
{
    if (!worker_)
        return;
    worker_->cancel();
    // Disconnecting does not take back an answer already queued. If one still arrives, the
    // cancelled worker and the cleared worker_ make the handler return before it logs or reports
    // anything.
    QObject::disconnect(worker_, nullptr, dialog, nullptr);
    worker_ = nullptr;
}

QLabel* plain_label(const QString& text, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    // By default a label guesses whether its text is rich text; fixed to plain, text containing
    // tags is shown as written.
    label->setTextFormat(Qt::PlainText);
    return label;
}

QLabel* small_label(const QString& text, int px, const QString& color, QWidget* parent)
{
    QLabel* label = plain_label(text, parent);
    // With 10 and "#909399" this gives "font-size: 10px; color: #909399;".
    label->setStyleSheet(QStringLiteral("font-size: %1px; color: %2;").arg(px).arg(color));
    return label;
}

}  // namespace cq::assistant_chat
