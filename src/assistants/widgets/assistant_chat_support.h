// What the prompt optimiser and the dialogue translator share around their
// one LLM call: the services they are opened with (the boxes, and the
// opener of the gateway settings that lives in a higher layer), the model
// list with its key hint, the question that offers the gateway settings
// when no key is there, and plain-text labels. GUI thread only.
#pragma once

#include "data/json_values.h"
#include "ui/user_prompts.h"

#include <QString>

#include <functional>
#include <memory>

class QComboBox;
class QDialog;
class QLabel;
class QWidget;

namespace cq {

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

// "API Key 已配置 | 获取/重置: …" or "未配置 API Key，… | 获取地址: …".
QString key_hint(const Json& settings);
bool has_key(const Json& settings);

// The "未配置 API Key" question (Yes preset). On Yes the gateway settings
// open; once they are gone, `on_closed` runs (while `dialog` lives).
void offer_gateway_config(QWidget* dialog, const AssistantServices& services, std::function<void()> on_closed);

// A label that never takes its text as markup.
QLabel* plain_label(const QString& text, QWidget* parent);
// A small caption or status label (`px` pixels, `color`).
QLabel* small_label(const QString& text, int px, const QString& color, QWidget* parent);

}  // namespace assistant_chat
}  // namespace cq
