// What the prompt optimiser and the dialogue translator share around their
// one LLM call: the services they are opened with (the boxes, and the
// opener of the gateway settings that lives in a higher layer), the model
// picker with its key hint and "刷新模型", the remembered choice, the
// question that offers the gateway settings when no key is there, the call
// itself with its journal entry, and plain-text labels. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QPointer>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QComboBox;
class QDialog;
class QLabel;
class QPushButton;
class QWidget;

namespace cq {

class ChatCallWorker;
namespace prompt_optimizer {
struct LogCall;
}

// Opens the gateway settings ("网关配置") over `parent` and returns that
// dialog, or nullptr.
using GatewayConfigOpener = std::function<QDialog*(QWidget* parent)>;

struct AssistantServices {
    std::shared_ptr<UserPrompts> prompts;  // the real boxes when null
    GatewayConfigOpener open_gateway_config;
};

namespace assistant_chat {

inline const QString PROVIDER = QStringLiteral("mintway");

// Refills the LLM combo with the gateway's models (priced labels, the id as
// data, the description as tooltip) without emitting change signals, and
// selects `remembered`, else the first entry. The combo's tooltip follows.
void fill_llm_models(QComboBox& combo, const Json& settings, const QString& remembered);
// The selected id, else the text before " (", else the provider's default.
QString chosen_llm_model(const QComboBox& combo);

// "API Key 已配置 | 获取/重置: …", or why there is none: "正在读取密钥…"
// while it is read, "系统凭据库没有应答… | 获取地址: …" after a store that
// did not answer, else "未配置 API Key，… | 获取地址: …".
QString key_hint(const Json& settings);
bool has_key(const Json& settings);
// A dialog opened while the credential store had not answered the first
// read of the key took it as "": once the key is in, it goes into
// `settings` (the dialog's, which it owns) and `hint` says so.
void take_key_when_read(QWidget* dialog, Json& settings, QLabel* hint);

// The "未配置 API Key" question (Yes preset; "无法读取 API Key" after a store
// that did not answer, which may hold the key). On Yes the gateway settings
// open; once they are gone, `on_closed` runs (while `dialog` lives).
void offer_gateway_config(QWidget* dialog, const AssistantServices& services, std::function<void()> on_closed);
// True when the settings hold a key; otherwise the question above, and
// `reload` runs once the gateway settings are gone while `*alive` holds
// (the dialog may be in its destruction when they go with it).
bool key_or_offer(QWidget* dialog, const Json& settings, const AssistantServices& services, std::shared_ptr<bool> alive,
                  std::function<void()> reload);

// Stores the keys of `choice` in `settings` and in the settings file; a
// failed save only leaves the choice unremembered.
void remember_choice(Json& settings, const Json& choice);

// The model part of an assistant's settings group, children of `parent`:
// the hidden provider list (its one entry "Mintway"), the model list,
// "刷新模型" and the key hint. The caller lays them out. The list's tooltip
// follows its entry.
struct LlmModelPicker {
    QComboBox* provider_combo = nullptr;
    QComboBox* model_combo = nullptr;
    QPushButton* refresh_btn = nullptr;
    QLabel* key_hint_label = nullptr;
};
LlmModelPicker make_llm_model_picker(QWidget* parent);
// "刷新模型" fetches the gateway's list into the picker's model list;
// `status` takes the refresh's summary (none without) and `after` runs once
// the list is in, both while `*alive` holds.
void connect_model_refresh(QWidget* dialog, const LlmModelPicker& picker, Json& settings, std::shared_ptr<bool> alive,
                           std::function<void(const QString& summary)> status, std::function<void()> after);

// The one LLM call an assistant dialog has out: its entry in the
// optimiser's journal starts with it and is written once the answer is in.
// A call let go of (the dialog closed meanwhile) ends on its own; its answer
// goes nowhere and leaves no entry.
class AssistantCall {
public:
    bool busy() const { return !worker_.isNull(); }
    // Starts `worker` for `call` in a dialog thread; `on_done(ok, text)`
    // runs in the GUI thread (guarded as `what`) once the entry is written.
    void start(QWidget* dialog, ChatCallWorker* worker, const prompt_optimizer::LogCall& call, const QString& what,
               std::function<void(bool ok, const QString& text)> on_done);
    // Lets go of the call out, if any.
    void detach(QObject* dialog);

private:
    QPointer<ChatCallWorker> worker_;
    Json entry_;
    std::chrono::system_clock::time_point started_;
};

// A label that never takes its text as markup.
QLabel* plain_label(const QString& text, QWidget* parent);
// A small caption or status label (`px` pixels, `color`).
QLabel* small_label(const QString& text, int px, const QString& color, QWidget* parent);

}  // namespace assistant_chat
}  // namespace cq
