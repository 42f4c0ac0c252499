/*
 * Builds the window that sends one Chinese line to a language model and hands the edited answer
 * back to the caller. The constructor lays out the widgets and connects the buttons;
 * start_translate checks the line, the key and the gateway, then gives a worker to call_, and
 * on_answer puts the reply or the failure on screen. write_back accepts the dialog, and the
 * accepted signal carries the text to the callback given to translate_dialogue_with_dialog. These
 * steps share settings_, which start_translate brings up to date before it builds a request.
 */
#include "assistants/widgets/dialogue_translator_dialog.h"

#include "assistants/chat_call_worker.h"
#include "assistants/dialogue_translator.h"
#include "assistants/prompt_optimizer.h"
#include "assistants/widgets/prompt_optimize_log_dialog.h"
#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "gateway/llm_api.h"
#include "gateway/llm_task.h"
#include "ui/dialog_manager.h"
#include "ui/key_wait.h"
#include "ui/ui_theme.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <map>
#include <utility>

namespace cq {
namespace {

namespace dt = dialogue_translator;
namespace po = prompt_optimizer;
namespace ac = assistant_chat;

const char* const START_TEXT = "开始翻译";
const char* const AGAIN_TEXT = "重新翻译";

}  // namespace

// Draws a flag on the first request for its code and returns a copy of the cached icon after that;
// QIcon shares its data, so the copy is cheap. The map is allocated and never deleted, so no icon
// is destroyed during static teardown, when QApplication is already gone.
QIcon get_flag_icon(const QString& code)
{
    // Filled and read in the GUI thread only; kept for the life of the process.
    static auto* cache = new std::map<QString, QIcon>();
    const auto found = cache->find(code);
    if (found != cache->end())
        return found->second;
    QIcon icon(QPixmap::fromImage(dt::draw_flag(code)));
    cache->emplace(code, icon);
    return icon;
}

// The order matters in two places. services_.prompts is settled first, because prompts()
// dereferences it without a test. fill_llm_models writes to model_combo and key_hint_label, so it
// has to wait until the picker is made and its pointers are copied.
DialogueTranslateDialog::DialogueTranslateDialog(const QString& chinese_text, const QString& speaker,
                                                 const QString& emotion, const QString& dialogue_type,
                                                 const QString& current_text, AssistantServices services,
                                                 QWidget* parent)
    : QDialog(parent), services_(std::move(services)), chinese_text_(chinese_text), speaker_(speaker),
      emotion_(emotion), dialogue_type_(dialogue_type), settings_(load_settings())
{
    services_.prompts = prompts_or_widgets(services_.prompts);
    setWindowTitle(QStringLiteral("翻译台词（大语言模型）"));
    setMinimumSize(640, 560);
    const int font_px = get_prompt_font_size();

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(ac::plain_label(QStringLiteral("中文原文:"), this));
    source_edit = new QPlainTextEdit(this);
    source_edit->setReadOnly(true);
    source_edit->setPlainText(chinese_text);
    source_edit->setMaximumHeight(90);
    source_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: #f5f5f5; font-size: %1px; }").arg(font_px));
    layout->addWidget(source_edit);

    auto* group = new QGroupBox(QStringLiteral("翻译设置"), this);
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    auto* group_layout = new QVBoxLayout(group);
    // The four members set below are copies of the picker's pointers, so both names lead to the
    // same widget. The picker itself is kept because the model refresh takes it whole.
    picker_ = ac::make_llm_model_picker(group);
    provider_combo = picker_.provider_combo;
    model_combo = picker_.model_combo;
    refresh_models_btn = picker_.refresh_btn;
    key_hint_label = picker_.key_hint_label;
    group_layout->addWidget(provider_combo);
    auto* form = new QFormLayout();
    auto* model_row = new QHBoxLayout();
    model_row->addWidget(model_combo, 1);
    model_row->addWidget(refresh_models_btn);
    form->addRow(ac::plain_label(QStringLiteral("模型选择:"), group), model_row);
    language_combo = new QComboBox(group);
    language_combo->setIconSize(QSize(26, 17));
    // Each item carries its language code as user data. start_translate reads the code back from
    // there, so the display text can change without changing the request.
    for (const dt::TranslateLanguage& row : dt::TRANSLATE_LANGUAGES())
        language_combo->addItem(get_flag_icon(row.code), row.display, row.code);
    // language_row gives a row number that is used directly as the combo index. This holds while
    // the loop above adds one item per table row in table order; sorting the combo or inserting an
    // item would select another language.
    language_combo->setCurrentIndex(
        dt::language_row(json_str(settings_, "translate_target_lang", dt::DEFAULT_TARGET_LANG)));
    form->addRow(ac::plain_label(QStringLiteral("目标语言:"), group), language_combo);
    group_layout->addLayout(form);
    group_layout->addWidget(key_hint_label);
    layout->addWidget(group);

    auto* result_header = new QHBoxLayout();
    result_header->addWidget(ac::plain_label(QStringLiteral("翻译结果（可编辑，写回外语台词）:"), this));
    result_header->addStretch();
    status_label = ac::small_label(QString(), 10, QStringLiteral("#666"), this);
    result_header->addWidget(status_label);
    layout->addLayout(result_header);
    result_edit = new QPlainTextEdit(this);
    result_edit->setPlaceholderText(QStringLiteral("点击下方「开始翻译」按钮，翻译结果将显示在这里"));
    result_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { background: white; font-size: %1px; }").arg(font_px));
    layout->addWidget(result_edit, 1);

    auto* buttons = new QHBoxLayout();
    log_btn = new QPushButton(QStringLiteral("查看日志"), this);
    log_btn->setToolTip(QStringLiteral("查看历次优化/翻译调用的提交内容与返回结果"));
    translate_btn = new QPushButton(QString::fromUtf8(START_TEXT), this);
    style_button(translate_btn, QStringLiteral("warning"));
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    write_back_btn = new QPushButton(QStringLiteral("写回外语台词"), this);
    style_button(write_back_btn, QStringLiteral("success"));
    buttons->addWidget(log_btn);
    buttons->addStretch();
    buttons->addWidget(translate_btn);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(write_back_btn);
    layout->addLayout(buttons);

    // With existing text the write-back button starts enabled, so the text can be edited and
    // returned without a model call. Without it, the button waits for the first successful answer.
    const bool has_current = !current_text.isEmpty();
    if (has_current) {
        result_edit->setPlainText(current_text);
        status_label->setText(QStringLiteral("已载入现有外语台词，翻译后将被覆盖"));
    }
    write_back_btn->setEnabled(has_current);
    fill_llm_models();
    ac::take_key_when_read(this, settings_, key_hint_label);

    ac::connect_model_refresh(this, picker_, settings_, alive_,
                              [this](const QString& summary) { status_label->setText(summary); }, {});
    connect(log_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("查看日志"), [&] { show_log(); }); });
    connect(translate_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("开始翻译"), [&] { start_translate(); }); });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(write_back_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("写回外语台词"), [&] { write_back(); }); });
}

// Lowers the shared flag before the members go. A helper that kept a copy of the shared_ptr can
// still read false after the dialog is freed, which a plain bool member would not allow.
DialogueTranslateDialog::~DialogueTranslateDialog()
{
    *alive_ = false;
    // done detaches as well, but a dialog deleted by its parent without being closed does not pass
    // through done. On the usual path detach therefore runs twice and has to accept the second
    // call.
    call_.detach(this);
}

UserPrompts& DialogueTranslateDialog::prompts() const
{
    return *services_.prompts;
}

// Fills the model list around the stored model, or around the provider's default when the stored
// name is empty after trimming. A stored name of two spaces, for example, trims to nothing and
// gives the default.
void DialogueTranslateDialog::fill_llm_models()
{
    const QString stored = trim_unicode(json_str(settings_, "translate_model"));
    ac::fill_llm_models(*model_combo, settings_,
                        stored.isEmpty() ? llm_api::get_provider_config(ac::PROVIDER).default_model : stored);
    key_hint_label->setText(ac::key_hint(settings_));
}

// Replaces settings_ first, since fill_llm_models takes both the model list and the key hint from
// it.
void DialogueTranslateDialog::reload_settings()
{
    settings_ = load_settings();
    fill_llm_models();
}

// Both write_back's empty check and the accepted handler read the text through here, so they judge
// the same trimmed string.
QString DialogueTranslateDialog::get_translated_text() const
{
    return trim_unicode(result_edit->toPlainText());
}

void DialogueTranslateDialog::show_log()
{
    show_log_viewer(this, services_.prompts);
}

void DialogueTranslateDialog::start_translate()
{
    // The disabled button stops clicks, but this method is public and is also the retry handed to
    // the key wait, so a running call has to be tested here too.
    if (calling())
        return;
    // The trimming serves the test alone: a line of spaces is refused, while a line with spaces
    // around its words goes to the prompt builder unchanged.
    if (trim_unicode(chinese_text_).isEmpty()) {
        prompts().information(this, QStringLiteral("提示"), QStringLiteral("中文原文为空，无法翻译"));
        return;
    }
    // A key still being read is waited for, not offered to be configured.
    if (!key_known_or_wait(translate_btn, status_label, [this] { start_translate(); }))
        return;
    // The gateway as saved now: 网关配置 may have changed since the dialog opened.
    settings_ = current_gateway(std::move(settings_));
    // The callback reloads the settings and does not start a translation, so the user presses the
    // button again once a key has been configured.
    if (!ac::key_or_offer(this, settings_, services_, alive_, [this] { reload_settings(); }))
        return;
    const QString model = ac::chosen_llm_model(*model_combo);
    const QString code = language_combo->currentData().toString();
    const QString language = dt::get_language_display(code);
    // The choice is remembered before the request goes out, so it is kept even when the call
    // fails.
    ac::remember_choice(settings_, Json{{"translate_model_provider", ss(ac::PROVIDER)},
                                        {"translate_model", ss(model)},
                                        {"translate_target_lang", ss(code)}});

    // The log record is also the source of the worker's prompts and base URL, so the journal holds
    // the same values that are sent. A change to a prompt belongs here, not in the worker's
    // arguments.
    po::LogCall call;
    call.model = model;
    call.base_url = json_str(settings_, "mintway_base_url");
    call.target_type = QStringLiteral("translate");
    call.target_desc = language;
    call.gen_context = Json{{"说话人", ss(speaker_)}, {"语气", ss(emotion_)}, {"类型", ss(dialogue_type_)}};
    call.system_prompt =
        dt::build_translate_system_prompt(dt::get_language_instruction(code), speaker_, emotion_, dialogue_type_);
    call.user_prompt = dt::build_translate_user_prompt(chinese_text_);
    // on_answer enables the button again, after success and failure alike. An early return added
    // between here and call_.start would leave it disabled.
    translate_btn->setEnabled(false);
    translate_btn->setText(QStringLiteral("翻译中..."));
    status_label->setText(QStringLiteral("正在调用 %1（%2）翻译为%3 ...")
                              .arg(llm_api::get_provider_config(ac::PROVIDER).name, model, language));

    auto* worker = new TranslateWorker(ac::PROVIDER, json_str(settings_, "mintway_api_key"), model, call.system_prompt,
                                       call.user_prompt, call.base_url, llm_api::llm_use_proxy(settings_));
    // The lambda holds a bare this, so it relies on the detach in done and in the destructor to
    // keep a late answer from reaching a deleted dialog.
    call_.start(this, worker, call, QStringLiteral("翻译结果"),
                [this](bool ok, const QString& text) { on_answer(ok, text); });
}

// text is the translation when ok is true and the error message otherwise. A failure leaves the
// result box and the write-back button as they were, so an earlier translation can still be used.
void DialogueTranslateDialog::on_answer(bool ok, const QString& text)
{
    translate_btn->setEnabled(true);
    translate_btn->setText(QString::fromUtf8(AGAIN_TEXT));
    if (ok) {
        result_edit->setPlainText(text);
        write_back_btn->setEnabled(true);
        status_label->setText(QStringLiteral("翻译完成，可继续编辑或重新翻译"));
        return;
    }
    // The button and status are restored before the box is shown, because a modal box would
    // otherwise leave the dialog looking busy until it is dismissed.
    status_label->setText(QStringLiteral("翻译失败"));
    prompts().warning(this, QStringLiteral("翻译失败"), text);
}

void DialogueTranslateDialog::write_back()
{
    if (get_translated_text().isEmpty()) {
        prompts().information(this, QStringLiteral("提示"), QStringLiteral("翻译结果为空"));
        return;
    }
    // The caller's callback is not run here: accept emits accepted, and the connection made in
    // translate_dialogue_with_dialog delivers the text.
    accept();
}

void DialogueTranslateDialog::done(int result)
{
    // accept and reject both end in done, so this one override covers them. Detaching comes before
    // QDialog::done emits its signal, so that an answer cannot replace the text while it is being
    // handed over.
    call_.detach(this);
    QDialog::done(result);
}

namespace assistant_windows {

void translate_dialogue_with_dialog(QWidget* parent, const QString& chinese_text, const QString& speaker,
                                    const QString& emotion, const QString& dialogue_type, const QString& current_text,
                                    GenerationAssistants::TranslateResult on_result, const AssistantServices& services)
{
    // The first function captures the arguments by reference and must run before this call
    // returns. on_result is moved into the second, because it is needed long after that.
    open_dialog<DialogueTranslateDialog>(
        [&]() -> QObject* {
            return new DialogueTranslateDialog(chinese_text, speaker, emotion, dialogue_type, current_text, services,
                                               parent);
        },
        [on_result = std::move(on_result)](DialogueTranslateDialog* dialog) {
            // Without a callback nothing is connected, and writing back just closes the dialog.
            if (!on_result)
                return;
            QPointer<DialogueTranslateDialog> self(dialog);
            QObject::connect(dialog, &QDialog::accepted, dialog, [self, on_result] {
                if (!self)
                    return;
                // write_back refuses an empty box, but accepted can also follow a direct accept.
                // An empty text then arrives as nullopt, which the receiver can tell from a
                // translation.
                const QString text = self->get_translated_text();
                guarded_call(QStringLiteral("写回外语台词"),
                             [&] { on_result(text.isEmpty() ? std::nullopt : std::optional<QString>(text)); });
            });
        });
}

}  // namespace assistant_windows
}  // namespace cq
