#include "assistants/widgets/dialogue_translator_dialog.h"

#include "assistants/chat_call_worker.h"
#include "assistants/dialogue_translator.h"
#include "assistants/prompt_optimizer.h"
#include "assistants/widgets/prompt_optimize_log_dialog.h"
#include "data/app_paths.h"
#include "data/crash_guard.h"
#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "gateway/llm_api.h"
#include "ui/dialog_manager.h"
#include "ui/models_refresh_worker.h"
#include "ui/ui_theme.h"

#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPlainTextEdit>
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
    provider_combo = new QComboBox(group);
    provider_combo->addItem(llm_api::get_provider_config(ac::PROVIDER).name, ac::PROVIDER);
    provider_combo->setVisible(false);
    group_layout->addWidget(provider_combo);
    auto* form = new QFormLayout();
    auto* model_row = new QHBoxLayout();
    model_combo = new QComboBox(group);
    model_combo->setEditable(false);
    model_combo->setMinimumWidth(360);
    model_row->addWidget(model_combo, 1);
    refresh_models_btn = new QPushButton(QStringLiteral("刷新模型"), group);
    refresh_models_btn->setToolTip(QStringLiteral("在线拉取全部可用模型"));
    style_button(refresh_models_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    model_row->addWidget(refresh_models_btn);
    form->addRow(ac::plain_label(QStringLiteral("模型选择:"), group), model_row);
    language_combo = new QComboBox(group);
    language_combo->setIconSize(QSize(26, 17));
    for (const dt::TranslateLanguage& row : dt::TRANSLATE_LANGUAGES())
        language_combo->addItem(get_flag_icon(row.code), row.display, row.code);
    language_combo->setCurrentIndex(
        dt::language_row(json_str(settings_, "translate_target_lang", dt::DEFAULT_TARGET_LANG)));
    form->addRow(ac::plain_label(QStringLiteral("目标语言:"), group), language_combo);
    group_layout->addLayout(form);
    key_hint_label = ac::small_label(QString(), 10, QStringLiteral("#909399"), group);
    key_hint_label->setWordWrap(true);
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

    const bool has_current = !current_text.isEmpty();
    if (has_current) {
        result_edit->setPlainText(current_text);
        status_label->setText(QStringLiteral("已载入现有外语台词，翻译后将被覆盖"));
    }
    write_back_btn->setEnabled(has_current);
    fill_llm_models();

    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { model_combo->setToolTip(model_combo->currentData(Qt::ToolTipRole).toString()); });
    connect(refresh_models_btn, &QPushButton::clicked, this, [this] {
        guarded_call(QStringLiteral("刷新模型"), [&] {
            const std::shared_ptr<bool> alive = alive_;
            start_models_refresh(
                this, model_combo, refresh_models_btn, settings_,
                [this, alive](const QString& summary) {
                    if (*alive)
                        status_label->setText(summary);
                },
                ac::PROVIDER,
                [this, alive] {
                    if (*alive)
                        model_combo->setToolTip(model_combo->currentData(Qt::ToolTipRole).toString());
                });
        });
    });
    connect(log_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("查看日志"), [&] { show_log(); }); });
    connect(translate_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("开始翻译"), [&] { start_translate(); }); });
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(write_back_btn, &QPushButton::clicked, this,
            [this] { guarded_call(QStringLiteral("写回外语台词"), [&] { write_back(); }); });
}

DialogueTranslateDialog::~DialogueTranslateDialog()
{
    *alive_ = false;
    detach_worker();
}

UserPrompts& DialogueTranslateDialog::prompts() const
{
    return *services_.prompts;
}

void DialogueTranslateDialog::fill_llm_models()
{
    const QString stored = trim_unicode(json_str(settings_, "translate_model"));
    ac::fill_llm_models(*model_combo, settings_,
                        stored.isEmpty() ? llm_api::get_provider_config(ac::PROVIDER).default_model : stored);
    key_hint_label->setText(ac::key_hint(settings_));
}

void DialogueTranslateDialog::reload_settings()
{
    settings_ = load_settings();
    fill_llm_models();
}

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
    if (calling())
        return;
    if (trim_unicode(chinese_text_).isEmpty()) {
        prompts().information(this, QStringLiteral("提示"), QStringLiteral("中文原文为空，无法翻译"));
        return;
    }
    if (!ac::has_key(settings_)) {
        const std::shared_ptr<bool> alive = alive_;
        ac::offer_gateway_config(this, services_, [this, alive] {
            if (*alive)
                guarded_call(QStringLiteral("重新读取设置"), [&] { reload_settings(); });
        });
        return;
    }
    const QString model = ac::chosen_llm_model(*model_combo);
    const QString code = language_combo->currentData().toString();
    const QString language = dt::get_language_display(code);
    const Json remembered{{"translate_model_provider", ss(ac::PROVIDER)},
                          {"translate_model", ss(model)},
                          {"translate_target_lang", ss(code)}};
    for (auto it = remembered.begin(); it != remembered.end(); ++it)
        settings_[it.key()] = it.value();
    try {
        save_settings(remembered);
    } catch (const std::exception&) {
        // The choice is only remembered; the call goes ahead.
    }

    po::LogCall call;
    call.model = model;
    call.base_url = json_str(settings_, "mintway_base_url");
    call.target_type = QStringLiteral("translate");
    call.target_desc = language;
    call.gen_context = Json{{"说话人", ss(speaker_)}, {"语气", ss(emotion_)}, {"类型", ss(dialogue_type_)}};
    call.system_prompt =
        dt::build_translate_system_prompt(dt::get_language_instruction(code), speaker_, emotion_, dialogue_type_);
    call.user_prompt = dt::build_translate_user_prompt(chinese_text_);
    started_ = now();
    pending_entry_ = po::new_log_entry(call, started_);

    translate_btn->setEnabled(false);
    translate_btn->setText(QStringLiteral("翻译中..."));
    status_label->setText(QStringLiteral("正在调用 %1（%2）翻译为%3 ...")
                              .arg(llm_api::get_provider_config(ac::PROVIDER).name, model, language));

    auto* worker = new TranslateWorker(ac::PROVIDER, json_str(settings_, "mintway_api_key"), model, call.system_prompt,
                                       call.user_prompt, call.base_url, llm_api::llm_use_proxy(settings_));
    worker_ = worker;
    connect(
        worker, &ChatCallWorker::call_done, this,
        [this, worker](bool ok, const QString& text) {
            guarded_call(QStringLiteral("翻译结果"), [&] { on_call_done(worker, ok, text); });
        },
        Qt::QueuedConnection);
    start_dialog_thread(worker, [worker] { worker->cancel(); });
}

void DialogueTranslateDialog::on_call_done(ChatCallWorker* worker, bool ok, const QString& text)
{
    if (!worker || worker != worker_.data() || worker->is_cancelled())
        return;
    worker_ = nullptr;
    translate_btn->setEnabled(true);
    translate_btn->setText(QString::fromUtf8(AGAIN_TEXT));
    const double elapsed = std::chrono::duration<double>(now() - started_).count();
    po::finish_log_entry(pending_entry_, elapsed, ok, text);
    po::write_optimize_log(pending_entry_);
    if (ok) {
        result_edit->setPlainText(text);
        write_back_btn->setEnabled(true);
        status_label->setText(QStringLiteral("翻译完成，可继续编辑或重新翻译"));
        return;
    }
    status_label->setText(QStringLiteral("翻译失败"));
    prompts().warning(this, QStringLiteral("翻译失败"), text);
}

void DialogueTranslateDialog::write_back()
{
    if (get_translated_text().isEmpty()) {
        prompts().information(this, QStringLiteral("提示"), QStringLiteral("翻译结果为空"));
        return;
    }
    accept();
}

void DialogueTranslateDialog::detach_worker()
{
    if (!worker_)
        return;
    worker_->cancel();
    disconnect(worker_, nullptr, this, nullptr);
    worker_ = nullptr;
}

void DialogueTranslateDialog::done(int result)
{
    detach_worker();
    QDialog::done(result);
}

namespace assistant_windows {

void translate_dialogue_with_dialog(QWidget* parent, const QString& chinese_text, const QString& speaker,
                                    const QString& emotion, const QString& dialogue_type, const QString& current_text,
                                    GenerationAssistants::TranslateResult on_result, const AssistantServices& services)
{
    open_dialog<DialogueTranslateDialog>(
        [&]() -> QObject* {
            return new DialogueTranslateDialog(chinese_text, speaker, emotion, dialogue_type, current_text, services,
                                               parent);
        },
        [on_result = std::move(on_result)](DialogueTranslateDialog* dialog) {
            if (!on_result)
                return;
            QPointer<DialogueTranslateDialog> self(dialog);
            QObject::connect(dialog, &QDialog::accepted, dialog, [self, on_result] {
                if (!self)
                    return;
                const QString text = self->get_translated_text();
                guarded_call(QStringLiteral("写回外语台词"),
                             [&] { on_result(text.isEmpty() ? std::nullopt : std::optional<QString>(text)); });
            });
        });
}

}  // namespace assistant_windows
}  // namespace cq
