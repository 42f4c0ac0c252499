/*
 * Builds a dialog that edits the general generation settings in five groups: prompts, automatic
 * image scoring, function models, knowledge base and storyboard design. The constructor loads the
 * settings once into settings_, and the build_ methods create the widgets from that copy.
 * preset_scorers then fills the scorer rows, so it has to run after the groups exist; take_key
 * runs it again when the gateway key arrives late. Edits stay in the widgets until save_and_close
 * has collect_settings read them into a new Json object and hands it to save_settings, so
 * cancelling writes nothing. The same five score_rows serve the scheme with three scorers and the
 * one with five.
 */
#include "generation/widgets/generation_settings_dialog.h"

#include "data/errors.h"
#include "data/generation_settings.h"
#include "data/knowledge_base.h"
#include "gateway/llm_task.h"
#include "gateway/model_cache.h"
#include "gateway/model_price_cache.h"
#include "generation/generation_dialog_rules.h"
#include "ui/image_preview.h"
#include "ui/key_wait.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"

#include <QAbstractItemView>
#include <QComboBox>
#include <QCompleter>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QSet>
#include <QSpinBox>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

namespace cq {
namespace {

// The order matters: the combo takes its items from this list by position, and a stored ratio that
// is not in it falls back to the first one, 9:16.
const QStringList& ASPECT_RATIOS()
{
    static const QStringList ratios = {QStringLiteral("9:16"), QStringLiteral("16:9"), QStringLiteral("3:4"),
                                       QStringLiteral("1:1")};
    return ratios;
}

// The success rules that go with a scoring scheme. Way 1 asks for min_models scorers that reach
// min_score, way 2 for an average above avg_score; the success mode decides whether one way is
// enough or both must hold.
struct Thresholds {
    int min_models;
    int min_score;
    int avg_score;
};

// Any count other than 5 gets the values of the three-scorer scheme: 2 models at 85, or an average
// above 80. Five scorers need 3 models at 80, or an average above 75.
Thresholds scheme_defaults(int count)
{
    return count == 5 ? Thresholds{3, 80, 75} : Thresholds{2, 85, 80};
}

QGroupBox* new_group(const QString& title, QWidget* parent)
{
    auto* group = new QGroupBox(title, parent);
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    return group;
}

QSpinBox* new_spin(int low, int high, int value, QWidget* parent)
{
    auto* spin = new QSpinBox(parent);
    // The range has to come before the value: a new QSpinBox ends at 99, so a stored score of 100
    // set first would turn into 99. A stored value outside the range shows as the nearest bound,
    // and that bound is what a later save writes.
    spin->setRange(low, high);
    spin->setValue(std::clamp(value, low, high));
    return spin;
}

// A whole number under `key`, else `fallback`.
int stored_int(const Json& settings, const char* key, int fallback)
{
    const Json* v = json_find(settings, key);
    if (!v)
        return fallback;
    // Stays empty unless the value is an integer or a text that parses as one. The text "16" gives
    // 16, while 16.0, a boolean or null ends in the fallback.
    std::optional<long long> n;
    if (v->is_number_integer())
        n = v->get<long long>();
    else if (v->is_string())
        n = parse_int_strict(qs(v->get<std::string>()));
    if (!n)
        return fallback;
    // Clamped while still a long long, so that the cast to int cannot overflow. The limit is far
    // wider than the range of any spin box here; new_spin narrows the value further.
    return static_cast<int>(std::clamp<long long>(*n, -1000000, 1000000));
}

// The {provider, model} of a scorer entry, when it is one.
bool scorer_entry(const Json& entry, QString* provider, QString* model)
{
    // The two outputs are left untouched in this case, so a caller may use them only after a true
    // result.
    if (!entry.is_object())
        return false;
    *provider = json_str(entry, "provider");
    *model = json_str(entry, "model");
    // One filled half is enough to preset a row, so an incomplete choice can still be shown.
    // scorer_list is stricter and writes out complete pairs only.
    return !provider->isEmpty() || !model->isEmpty();
}

// Collects the first `count` rows, which must not exceed 5. Rows lacking a provider or a model are
// skipped without leaving a gap, so the list can be shorter than `count`: with three rows and the
// second one incomplete, it has two entries and the third row's pair stands at index 1.
Json scorer_list(const std::array<ScoreModelRow*, 5>& rows, int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const QString provider = rows[static_cast<size_t>(i)]->provider();
        const QString model = rows[static_cast<size_t>(i)]->model();
        if (!provider.isEmpty() && !model.isEmpty())
            list.push_back(Json{{"provider", ss(provider)}, {"model", ss(model)}});
    }
    return list;
}

// The model a function combo stands on: the item's id, else its text up to
// the price part.
QString function_model(const QComboBox* combo)
{
    const QString data = combo->currentData().toString();
    if (!data.isEmpty())
        return data;
    const QString text = combo->currentText();
    // A label "abc (0.1)" gives "abc", and a text without " (" is taken whole. With no current
    // item both the data and the text are empty, and so is the result.
    const int cut = text.indexOf(QStringLiteral(" ("));
    return cut >= 0 ? text.left(cut) : text;
}

// Ids trimmed, empty ones and repeats dropped, in order.
QStringList clean_ids(const QStringList& ids)
{
    QStringList out;
    QSet<QString> seen;
    for (const QString& raw : ids) {
        // Trimming comes before the comparison, so " a" and "a" count as the same id and the first
        // one keeps its place.
        const QString id = trim_unicode(raw);
        if (id.isEmpty() || seen.contains(id))
            continue;
        seen.insert(id);
        out << id;
    }
    return out;
}

// The dialog sets its model pickers in two columns side by side: at the
// widths the one-column tool dialogs give them it would not fit a 1366 px
// screen. Here a list starts narrower and grows with the dialog, a label too
// long for the box shows its start (the model's id), and the lists open wide
// enough for whole labels.
constexpr int MODEL_LIST_MIN_CHARS = 16;
// In pixels, unlike the character count above; fit_model_list sets both limits.
constexpr int MODEL_LIST_MIN_WIDTH = 200;
// The cap includes the 48 pixels of allowance that widen_model_popup adds, so a very long label
// cannot stretch the open list across the screen.
constexpr int MODEL_POPUP_MAX_WIDTH = 720;

// Measures the labels in the font of the list view, which draws them. A widest label of 300 pixels
// gives a list of at least 348, one of 800 is held at 720. It has to run again whenever items are
// added, as it sees only those present.
void widen_model_popup(QComboBox* combo)
{
    const QFontMetrics metrics = combo->view()->fontMetrics();
    int widest = 0;
    for (int i = 0; i < combo->count(); ++i)
        widest = std::max(widest, metrics.horizontalAdvance(combo->itemText(i)));
    // Item padding, the list's frame and its scroll bar.
    const int width = std::min(widest + 48, MODEL_POPUP_MAX_WIDTH);
    // The completer of an editable combo has a popup of its own, separate from the drop-down list,
    // so both need the width.
    combo->view()->setMinimumWidth(width);
    if (QCompleter* completer = combo->completer())
        completer->popup()->setMinimumWidth(width);
}

// Lets a picker shrink in its column while its open list stays readable. The items already present
// are measured at once, and later insertions or resets of the model trigger a new measurement. The
// connections have the combo as context and end with it.
void fit_model_list(QComboBox* combo)
{
    combo->setMinimumContentsLength(MODEL_LIST_MIN_CHARS);
    // Under this policy the size hint comes from the minimum length set above instead of the
    // longest item, so one long label cannot widen the whole column.
    combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    combo->setMinimumWidth(MODEL_LIST_MIN_WIDTH);
    widen_model_popup(combo);
    QObject::connect(combo->model(), &QAbstractItemModel::rowsInserted, combo, [combo] { widen_model_popup(combo); });
    QObject::connect(combo->model(), &QAbstractItemModel::modelReset, combo, [combo] { widen_model_popup(combo); });
    if (QLineEdit* edit = combo->lineEdit()) {
        // Putting a text into a line edit leaves the cursor at its end and scrolls a long label to
        // its tail. Moving the cursor home, without selecting, shows the start again; the
        // connection repeats this after each change of the selection. Combos that are not editable
        // have no line edit and skip this.
        edit->home(false);
        QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), edit,
                         [edit] { edit->home(false); });
    }
}

// A scorer row's status column, as wide as the longest status this dialog
// can show (it never compares with a split model) instead of the wider
// column of the splitting dialogs.
void fit_score_row(ScoreModelRow* row)
{
    fit_model_list(row->model_combo);
    QFont font = row->status_label->font();
    // This is a copy used for measuring at 10 pixels; the label's own font does not change.
    font.setPixelSize(10);
    const QFontMetrics metrics(font);
    int widest = 0;
    for (const QString& text : {QStringLiteral("✓ 就绪"), QStringLiteral("✗ 不支持图片输入"),
                                QStringLiteral("✗ 未配置 API Key"), key_reading_text(), store_silent_status_text()})
        widest = std::max(widest, metrics.horizontalAdvance(text));
    // A fixed width keeps the model boxes of the rows aligned and stops them from shifting when a
    // status text changes. The 6 pixels are spare room beside the longest text.
    row->status_label->setFixedWidth(widest + 6);
}

// The combo's tooltip follows the selected item's description.
void apply_combo_model_tooltip(QComboBox* combo)
{
    // An item without a description yields an empty text, which clears the tooltip; otherwise the
    // previous model's description would stay.
    combo->setToolTip(combo->currentData(Qt::ToolTipRole).toString());
}

// Shows each id under a label from the price cache and keeps the bare id as item data, which is
// what function_model reads back on saving. The callers add the stored id to `ids` beforehand, so
// that it can be found and selected here.
QComboBox* new_function_combo(const QStringList& ids, const QString& selected, const QString& category, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    for (const QString& id : ids) {
        combo->addItem(model_price_cache::format_model_label(id, id, category), id);
        const QString description = model_cache::get_model_description(category, id);
        if (!description.isEmpty())
            combo->setItemData(combo->count() - 1, plain_tooltip(description), Qt::ToolTipRole);
    }
    const int found = combo->findData(selected);
    // An unknown id selects the first item, and an empty list leaves no selection (-1).
    combo->setCurrentIndex(found >= 0 ? found : (combo->count() > 0 ? 0 : -1));
    // Needed once by hand, because the initial selection was made before the signal below was
    // connected.
    apply_combo_model_tooltip(combo);
    QObject::connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), combo,
                     [combo] { apply_combo_model_tooltip(combo); });
    fit_model_list(combo);
    return combo;
}

// The combo takes all the stretch and the status label keeps its natural width. Adding the two to
// the row makes the new box their parent, whatever parent they were created with.
QWidget* combo_with_status(QComboBox* combo, QLabel* status, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* row = new QHBoxLayout(box);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    row->addWidget(combo, 1);
    row->addWidget(status);
    return box;
}

// Sets a picker to the stored provider and model, adding the model when the
// picker does not list it.
void preset_selector(LLMSelector* selector, const QString& provider, const QString& model, const Json& settings)
{
    // The provider goes first, because the model is then looked up under selector->provider(). A
    // provider the picker does not list leaves its current one in place, and an empty model leaves
    // its current model.
    const int at = selector->provider_combo->findData(provider);
    if (at >= 0)
        selector->provider_combo->setCurrentIndex(at);
    if (!model.isEmpty())
        select_model_item(*selector->model_combo, model, selector->provider(), settings);
}

}  // namespace

GenerationSettingsDialog::GenerationSettingsDialog(QWidget* parent, Options options)
    : QDialog(parent), options_(std::move(options)), settings_(load_settings())
{
    // The handlers call options_.prompts without a null check, so it is settled here before any of
    // them can run.
    options_.prompts = prompts_or_widgets(options_.prompts);
    apply_window_icon(this);
    setWindowTitle(QStringLiteral("生成通用设置"));
    // On a smaller screen the window opens smaller (install_window_fitting)
    // and the groups scroll above the buttons.
    setMinimumSize(1100, 720);
    resize(1320, 920);

    auto* layout = new QVBoxLayout(this);
    auto* scroll = new QScrollArea(this);
    scroll->setFrameShape(QFrame::NoFrame);
    // Makes the content follow the width of the scroll area, so that the two columns, which share
    // it equally, grow with the dialog.
    scroll->setWidgetResizable(true);
    auto* content = new QWidget(scroll);
    auto* columns = new QHBoxLayout(content);
    auto* left = new QVBoxLayout();
    auto* right = new QVBoxLayout();
    left->addWidget(build_common_group());
    left->addWidget(build_function_group());
    left->addWidget(build_knowledge_group());
    left->addStretch();
    right->addWidget(build_auto_group());
    right->addWidget(build_design_group());
    right->addStretch();
    columns->addLayout(left, 1);
    columns->addLayout(right, 1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    bottom->addWidget(cancel_btn);
    save_btn = new QPushButton(QStringLiteral("保存"), this);
    style_button(save_btn, QStringLiteral("success"));
    bottom->addWidget(save_btn);
    layout->addLayout(bottom);

    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(save_btn, &QPushButton::clicked, this, [this] { save_and_close(); });

    // Writes through the row pointers that build_auto_group and build_design_group store, so it
    // cannot move above the building of the groups.
    preset_scorers();
    // Opened while the credential store had not answered yet: the scorer
    // rows offer the gateway once its key is in, with the stored choices,
    // and a 保存 keeps them rather than lists of rows without a provider.
    if (gateway_key_being_read())
        when_gateway_key_read(this, [this] { take_key(); });
}

QWidget* GenerationSettingsDialog::build_common_group()
{
    auto* group = new_group(QStringLiteral("通用设置"), this);
    auto* form = new QFormLayout(group);
    // Read once while building: turning the font size spin box does not resize the editors of the
    // open dialog.
    const QString font = QStringLiteral("font-size: %1px;").arg(stored_int(settings_, "prompt_font_size", 16));
    common_prompt_edit = new QPlainTextEdit(group);
    common_prompt_edit->setPlainText(json_str(settings_, "common_prompt"));
    negative_prompt_edit = new QPlainTextEdit(group);
    negative_prompt_edit->setPlainText(json_str(settings_, "negative_prompt"));
    for (QPlainTextEdit* edit : {common_prompt_edit, negative_prompt_edit}) {
        edit->setMinimumHeight(40);
        edit->setMaximumHeight(100);
        edit->setStyleSheet(font);
    }
    form->addRow(QStringLiteral("通用提示词:"), common_prompt_edit);
    form->addRow(QStringLiteral("通用负向提示词:"), negative_prompt_edit);

    aspect_ratio_combo = new QComboBox(group);
    aspect_ratio_combo->addItems(ASPECT_RATIOS());
    const int ratio_at = ASPECT_RATIOS().indexOf(json_str(settings_, "default_aspect_ratio", QStringLiteral("9:16")));
    // indexOf returns -1 for a ratio that is not offered, and the lower bound of 0 turns that into
    // the first entry.
    aspect_ratio_combo->setCurrentIndex(std::max(0, ratio_at));
    form->addRow(QStringLiteral("默认宽高比:"), aspect_ratio_combo);

    prompt_font_size_spin = new_spin(10, 32, stored_int(settings_, "prompt_font_size", 16), group);
    form->addRow(QStringLiteral("提示词字号:"), prompt_font_size_spin);
    return group;
}

QWidget* GenerationSettingsDialog::build_auto_group()
{
    auto* group = new_group(QStringLiteral("图片全自动生成"), this);
    auto* form = new QFormLayout(group);

    score_count_combo = new QComboBox(group);
    score_count_combo->addItem(QStringLiteral("3 个评分模型"), 3);
    score_count_combo->addItem(QStringLiteral("5 个评分模型"), 5);
    // Everything but a stored 5 counts as scheme 3, so the threshold defaults and the visible rows
    // further down always match one of the two items.
    const int scheme = stored_int(settings_, "auto_score_count", 3) == 5 ? 5 : 3;
    score_count_combo->setCurrentIndex(scheme == 5 ? 1 : 0);
    form->addRow(QStringLiteral("评分方案:"), score_count_combo);

    // All five rows are created whichever scheme is stored, and apply_scheme_visibility hides the
    // last two when they are not in use. The labels are made by hand and kept, so that they can be
    // hidden along with their rows.
    for (size_t i = 0; i < score_rows.size(); ++i) {
        auto* row = new ScoreModelRow(static_cast<int>(i), settings_, group, true);
        fit_score_row(row);
        score_rows[i] = row;
        score_row_labels[i] = new QLabel(QStringLiteral("评分模型 %1:").arg(i + 1), group);
        form->addRow(score_row_labels[i], row);
    }

    optimize_selector = new LLMSelector(group, false, false, true);
    preset_selector(optimize_selector, json_str(settings_, "auto_optimize_provider", QStringLiteral("mintway")),
                    json_str(settings_, "auto_optimize_model", QStringLiteral("qwen/qwen3.8-max")), settings_);
    fit_model_list(optimize_selector->model_combo);
    form->addRow(QStringLiteral("提示词优化模型:"), optimize_selector);

    // The scheme's defaults stand in only for missing or unreadable values. Under scheme 5 with
    // nothing stored the boxes show 3, 80 and 75; a stored value wins over them.
    const Thresholds fallback = scheme_defaults(scheme);
    min_models_spin = new_spin(1, 5, stored_int(settings_, "auto_success_min_models", fallback.min_models), group);
    min_score_spin = new_spin(1, 100, stored_int(settings_, "auto_success_min_score", fallback.min_score), group);
    avg_score_spin = new_spin(1, 100, stored_int(settings_, "auto_success_avg_score", fallback.avg_score), group);
    form->addRow(QStringLiteral("方式1-达标模型数:"), min_models_spin);
    form->addRow(QStringLiteral("方式1-达标分数线:"), min_score_spin);
    form->addRow(QStringLiteral("方式2-平均分大于:"), avg_score_spin);

    success_mode_combo = new QComboBox(group);
    success_mode_combo->addItem(QStringLiteral("满足之一即算成功（默认）"), QStringLiteral("any"));
    success_mode_combo->addItem(QStringLiteral("两种方式都满足才算成功"), QStringLiteral("all"));
    // Only the exact text "all" selects the strict rule; a missing or unknown mode falls back to
    // "any".
    success_mode_combo->setCurrentIndex(json_str(settings_, "auto_success_mode") == QLatin1String("all") ? 1 : 0);
    form->addRow(QStringLiteral("判定规则:"), success_mode_combo);

    max_attempts_spin = new_spin(1, 20, stored_int(settings_, "auto_max_attempts", 6), group);
    form->addRow(QStringLiteral("最多循环尝试次数:"), max_attempts_spin);

    apply_scheme_visibility();
    // Connected last on purpose: on_scheme_changed overwrites the three threshold boxes, so a
    // connection made before the stored scheme was selected would replace the stored thresholds,
    // and would reach for boxes not yet created.
    connect(score_count_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { on_scheme_changed(); });
    return group;
}

// Sets up the translation model and the four function combos. Each combo's list is put together so
// that the stored model remains selectable even when the model cache or the offered list no longer
// has it.
QWidget* GenerationSettingsDialog::build_function_group()
{
    auto* group = new_group(QStringLiteral("功能模型统一配置"), this);
    auto* form = new QFormLayout(group);

    translate_selector = new LLMSelector(group, false, false, false);
    preset_selector(translate_selector, json_str(settings_, "translate_model_provider", QStringLiteral("mintway")),
                    json_str(settings_, "translate_model", QStringLiteral("qwen/qwen3.8-max")), settings_);
    fit_model_list(translate_selector->model_combo);
    form->addRow(QStringLiteral("翻译台词模型:"), translate_selector);

    const QString image_model = json_str(settings_, "image_generation_model", QStringLiteral("nano-banana-2-lite"));
    QStringList image_ids = clean_ids(model_cache::get_models(QStringLiteral("image")));
    // A stored image model unknown to the cache goes to the end of the list; the speech lists
    // below put theirs at the front.
    if (!image_model.isEmpty() && !image_ids.contains(image_model))
        image_ids << image_model;
    image_model_combo = new_function_combo(image_ids, image_model, QStringLiteral("image"), group);

    // Only models the video submission takes are offered: another id would
    // make every video job fail. A stored one stays selectable all the same.
    const QString video_model = json_str(settings_, "video_generation_model", QStringLiteral("MiniMax-H3"));
    QStringList video_ids;
    for (const ModelOption& m : generation_dialogs::offered_video_models())
        video_ids << m.value;
    video_ids = clean_ids(video_ids);
    if (!video_model.isEmpty() && !video_ids.contains(video_model))
        video_ids << video_model;
    video_model_combo = new_function_combo(video_ids, video_model, QStringLiteral("video"), group);

    const QString speech_ch = json_str(settings_, "speech_model_ch", QStringLiteral("speech-2.8-hd"));
    QStringList ch_ids = clean_ids(model_cache::get_models(QStringLiteral("speech")));
    if (!speech_ch.isEmpty() && !ch_ids.contains(speech_ch))
        ch_ids.prepend(speech_ch);
    // Reached only when the cache has no speech models and the stored id is empty; the combo then
    // still offers one choice.
    if (ch_ids.isEmpty())
        ch_ids << QStringLiteral("speech-2.8-hd");
    speech_ch_combo = new_function_combo(ch_ids, speech_ch, QStringLiteral("speech"), group);

    const QString speech_en = json_str(settings_, "speech_model_en", QStringLiteral("eleven_v3"));
    // Starts from the finished Chinese list, including an id added to it above. With a and b in
    // the cache, c stored for Chinese and d for foreign lines, the first combo lists c, a, b and
    // this one d, c, a, b.
    QStringList en_ids = ch_ids;
    if (!speech_en.isEmpty() && !en_ids.contains(speech_en))
        en_ids.prepend(speech_en);
    if (en_ids.isEmpty())
        en_ids << QStringLiteral("eleven_v3");
    speech_en_combo = new_function_combo(en_ids, speech_en, QStringLiteral("speech"), group);

    // combos, labels and model_status_labels share one index, so a new combo needs its entry in
    // the same place in each of them.
    const std::array<QComboBox*, 4> combos = {image_model_combo, video_model_combo, speech_ch_combo, speech_en_combo};
    const std::array<const char*, 4> labels = {"图片生成模型:", "视频生成模型:", "中文台词模型:", "外文台词模型:"};
    for (size_t i = 0; i < combos.size(); ++i) {
        model_status_labels[i] = new QLabel(group);
        show_gateway_key_status(model_status_labels[i]);
        form->addRow(QString::fromUtf8(labels[i]), combo_with_status(combos[i], model_status_labels[i], group));
    }
    return group;
}

QWidget* GenerationSettingsDialog::build_knowledge_group()
{
    auto* group = new_group(QStringLiteral("知识库配置（拆分规则、提示词技巧、资源提取规则等统一在此管理）"), this);
    auto* form = new QFormLayout(group);
    QString folder;
    // A folder that cannot be created must not keep the settings from opening, so the error text
    // takes the place of the path in the tip.
    try {
        folder = get_knowledge_base_dir();
    } catch (const std::exception& e) {
        folder = QStringLiteral("（无法创建：%1）").arg(error_text(e));
    }
    knowledge_tip_label = new QLabel(group);
    // The tip contains a path or an error text from outside; as plain text, characters such as <
    // appear as they are instead of being read as markup.
    knowledge_tip_label->setTextFormat(Qt::PlainText);
    knowledge_tip_label->setWordWrap(true);
    knowledge_tip_label->setStyleSheet(QStringLiteral("color: #606266; font-size: 12px;"));
    knowledge_tip_label->setText(
        QStringLiteral("剧本拆分规则、钩子技巧、首帧与视频提示词技巧、人物/场景/物品提示词技巧以及资源提取规则等"
                       "系统规则文件，统一在知识库配置中管理。选择外部文件后，系统会自动将其复制到知识库目录。\n"
                       "当前知识库目录：") +
        folder);
    form->addRow(knowledge_tip_label);
    knowledge_btn = new QPushButton(QStringLiteral("打开知识库配置"), group);
    style_button(knowledge_btn, QStringLiteral("primary"));
    form->addRow(knowledge_btn);
    connect(knowledge_btn, &QPushButton::clicked, this, [this] {
        // The callback is optional, and without one the button does nothing.
        if (!options_.open_knowledge_config)
            return;
        // Exceptions must not pass from a slot into Qt's event handling, so a failure ends here as
        // a warning and the settings dialog stays open.
        try {
            options_.open_knowledge_config();
        } catch (const std::exception& e) {
            options_.prompts->warning(this, QStringLiteral("错误"), error_text(e));
        }
    });
    return group;
}

// Unlike the image scorers, these rows have no choice of scheme: all of them are visible at all
// times.
QWidget* GenerationSettingsDialog::build_design_group()
{
    auto* group = new_group(QStringLiteral("分镜设计模型"), this);
    auto* form = new QFormLayout(group);
    design_selector = new LLMSelector(group, false, false, false);
    preset_selector(design_selector, json_str(settings_, "storyboard_design_provider", QStringLiteral("mintway")),
                    json_str(settings_, "storyboard_design_model", QStringLiteral("qwen/qwen3.8-max")), settings_);
    fit_model_list(design_selector->model_combo);
    form->addRow(QStringLiteral("分镜设计模型:"), design_selector);

    for (size_t i = 0; i < design_rows.size(); ++i) {
        auto* row = new ScoreModelRow(static_cast<int>(i), settings_, group, false);
        fit_score_row(row);
        design_rows[i] = row;
        form->addRow(QStringLiteral("评分模型 %1:").arg(i + 1), row);
    }
    return group;
}

// Fills the rows from the stored lists and leaves a row as it is when its list has no usable entry
// for it. It reads settings_ and not the widgets, so it can be called again after the providers
// have changed.
void GenerationSettingsDialog::preset_scorers()
{
    const Json& list3 = json_array(settings_, "auto_score_models_3");
    const Json& list5 = json_array(settings_, "auto_score_models_5");
    for (size_t i = 0; i < score_rows.size(); ++i) {
        // The first three rows come from the list of three, the last two from positions 3 and 4 of
        // the list of five. With a, b, c in the first and p, q, r, s, t in the second, the rows
        // show a, b, c, s, t.
        const Json& source = i < 3 ? list3 : list5;
        QString provider;
        QString model;
        if (i < source.size() && scorer_entry(source[i], &provider, &model))
            score_rows[i]->set_model(provider, model);
    }
    const Json& design5 = json_array(settings_, "design_score_models_5");
    // Here one list serves all the rows, with no mixing: the list of five when it has entries,
    // else the list of three, which then fills at most the first three rows.
    const Json& design = design5.empty() ? json_array(settings_, "design_score_models_3") : design5;
    for (size_t i = 0; i < design_rows.size(); ++i) {
        QString provider;
        QString model;
        if (i < design.size() && (!design5.empty() || i < 3) && scorer_entry(design[i], &provider, &model))
            design_rows[i]->set_model(provider, model);
    }
}

void GenerationSettingsDialog::take_key()
{
    // With a key already in the settings the rows were built with it, and nothing has to be
    // offered again.
    if (!json_str(settings_, "mintway_api_key").isEmpty())
        return;
    settings_ = current_gateway(std::move(settings_));
    // The braces copy two arrays of pointers, which is cheap, and the copies point to the same row
    // widgets. Offering the providers comes before preset_scorers, which selects among them.
    for (const auto& rows : {score_rows, design_rows}) {
        for (ScoreModelRow* row : rows)
            row->offer_providers();
    }
    preset_scorers();
}

// Hides or shows the fourth and fifth row together with their labels. A hidden row keeps its
// choice, and collect_settings still writes it to the list of five, so going to three scorers and
// back loses nothing.
void GenerationSettingsDialog::apply_scheme_visibility()
{
    const bool five = score_count_combo->currentData().toInt() == 5;
    for (size_t i = 3; i < score_rows.size(); ++i) {
        score_rows[i]->setVisible(five);
        score_row_labels[i]->setVisible(five);
    }
}

// Choosing another scheme replaces the three thresholds, including values typed by hand, because a
// limit meant for five scorers does not suit three. Going from 5 to 3 sets 2, 85 and 80. The
// models chosen in the rows stay.
void GenerationSettingsDialog::on_scheme_changed()
{
    const Thresholds t = scheme_defaults(score_count_combo->currentData().toInt());
    min_models_spin->setValue(t.min_models);
    min_score_spin->setValue(t.min_score);
    avg_score_spin->setValue(t.avg_score);
    apply_scheme_visibility();
}

// Starts from an empty object and not from settings_, so the result holds just the keys written
// here; other loaded values, such as the API key, are not part of it. A new widget needs a line
// here as well as a preset in its build_ method, or its value is lost on saving.
Json GenerationSettingsDialog::collect_settings() const
{
    Json out = Json::object();
    out["common_prompt"] = ss(common_prompt_edit->toPlainText());
    out["negative_prompt"] = ss(negative_prompt_edit->toPlainText());
    out["default_aspect_ratio"] = ss(aspect_ratio_combo->currentText());
    out["prompt_font_size"] = prompt_font_size_spin->value();
    // Fixed, as no widget of the dialog chooses it.
    out["llm_provider"] = "mintway";
    out["auto_score_count"] = score_count_combo->currentData().toInt() == 5 ? 5 : 3;
    out["auto_optimize_provider"] = ss(optimize_selector->provider());
    out["auto_optimize_model"] = ss(optimize_selector->model());
    // Both lists are written whichever scheme is selected. They come from the same rows, so
    // complete choices in the first three rows appear in each.
    out["auto_score_models_3"] = scorer_list(score_rows, 3);
    out["auto_score_models_5"] = scorer_list(score_rows, 5);
    out["auto_success_min_models"] = min_models_spin->value();
    out["auto_success_min_score"] = min_score_spin->value();
    out["auto_success_avg_score"] = avg_score_spin->value();
    out["auto_success_mode"] = ss(success_mode_combo->currentData().toString());
    out["auto_max_attempts"] = max_attempts_spin->value();
    out["translate_model_provider"] = ss(translate_selector->provider());
    out["translate_model"] = ss(translate_selector->model());
    out["storyboard_design_provider"] = ss(design_selector->provider());
    out["storyboard_design_model"] = ss(design_selector->model());
    // Also fixed, since the design group has no choice of scheme. The shorter design list is still
    // written from the first three rows; preset_scorers reads it only when the list of five is
    // empty.
    out["design_score_count"] = 5;
    out["design_score_models_3"] = scorer_list(design_rows, 3);
    out["design_score_models_5"] = scorer_list(design_rows, 5);
    out["image_generation_model"] = ss(function_model(image_model_combo));
    out["video_generation_model"] = ss(function_model(video_model_combo));
    out["speech_model_ch"] = ss(function_model(speech_ch_combo));
    out["speech_model_en"] = ss(function_model(speech_en_combo));
    return out;
}

// Closes the dialog as accepted only once save_settings has returned. If collecting or saving
// throws, the error is shown and the early return leaves the dialog open with the edits intact, so
// the user can try again or cancel.
void GenerationSettingsDialog::save_and_close()
{
    try {
        save_settings(collect_settings());
    } catch (const std::exception& e) {
        options_.prompts->error(this, QStringLiteral("保存失败"),
                                QStringLiteral("保存设置失败: %1").arg(error_text(e)));
        return;
    }
    accept();
}

}  // namespace cq
