#include "batch/widgets/batch_generate_dialog.h"

#include "data/dialog_threads.h"
#include "data/generation_settings.h"
#include "gateway/image_generation_api.h"
#include "gateway/model_price_cache.h"
#include "gateway/video_generation_api.h"
#include "generation/generation_dialog_rules.h"
#include "generation/model_list_fetch.h"
#include "generation/widgets/video_generation_dialog.h"
#include "ui/image_preview.h"
#include "ui/model_pickers.h"
#include "ui/ui_theme.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPixmap>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QSet>
#include <QSignalBlocker>
#include <QSpinBox>
#include <QTableView>
#include <QVBoxLayout>

#include <algorithm>

namespace cq {
namespace {

namespace iga = image_generation_api;
namespace vga = video_generation_api;
namespace rules = generation_dialogs;

const char* const AUTO_TEXT =
    "全自动生成图片（自动优化提示词 → 生成 → 多模型评分 → 不达标自动重试，质量更高但更耗时；"
    "优化/评分模型在「生成通用设置」中配置）";
const char* const NO_BACKUP = "（不使用备用模型）";

QString prompt_style(const Json& settings)
{
    const Json* size = json_find(settings, "prompt_font_size");
    const std::optional<long long> n = size ? parse_int_strict(value_str(*size)) : std::nullopt;
    const long long px = n ? *n : get_prompt_font_size();
    return QStringLiteral("QPlainTextEdit { background-color: #fff; border: 1px solid #ddd; font-size: %1px; }")
        .arg(px);
}

// Replaces a combo's items (value, text) and selects `choice`; no signals.
void refill(QComboBox* combo, const QStringList& values, const QStringList& texts, int choice)
{
    const QSignalBlocker blocker(combo);
    combo->clear();
    for (int i = 0; i < values.size(); ++i)
        combo->addItem(texts.value(i, values[i]), values[i]);
    if (choice >= 0 && choice < combo->count())
        combo->setCurrentIndex(choice);
}

int choice_of(const QStringList& values, const QString& wanted)
{
    const int at = values.indexOf(wanted);
    return at >= 0 ? at : (values.isEmpty() ? -1 : 0);
}

QString current_value(const QComboBox* combo)
{
    const QString data = combo->currentData().toString();
    return data.isEmpty() ? combo->currentText() : data;
}

// The distinct non-empty texts, in first-seen order.
QStringList distinct(const std::vector<BatchItem>& items, QString BatchItem::*field)
{
    QStringList out;
    QSet<QString> seen;
    for (const BatchItem& item : items) {
        const QString& v = item.*field;
        if (v.isEmpty() || seen.contains(v))
            continue;
        seen.insert(v);
        out << v;
    }
    return out;
}

QPixmap color_icon(const QString& hex)
{
    QPixmap pixmap(12, 12);
    pixmap.fill(QColor(hex));
    return pixmap;
}

}  // namespace

// --- the rows -------------------------------------------------------------------------------

BatchItemTableModel::BatchItemTableModel(std::vector<BatchItem>& items, QObject* parent)
    : QAbstractTableModel(parent), items_(items), ticks_(items.size(), 0)
{
    visible_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        ticks_[i] = items_[i].checked ? 1 : 0;
        visible_.push_back(static_cast<int>(i));
    }
}

int BatchItemTableModel::rowCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int BatchItemTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

int BatchItemTableModel::item_at(int row) const
{
    return row >= 0 && row < static_cast<int>(visible_.size()) ? visible_[static_cast<size_t>(row)] : -1;
}

QString BatchItemTableModel::status_color(const QString& status)
{
    if (status.contains(QStringLiteral("已生成")))
        return QStringLiteral("#4CAF50");
    if (status.contains(QStringLiteral("缺少")) || status.contains(QStringLiteral("失败")))
        return QStringLiteral("#f44336");
    return QStringLiteral("#2196F3");
}

QVariant BatchItemTableModel::data(const QModelIndex& index, int role) const
{
    const int at = item_at(index.row());
    if (at < 0)
        return {};
    const BatchItem& item = items_[static_cast<size_t>(at)];
    const ColorTagEntry* tag = color_tag_entry(item.color_tag);
    switch (index.column()) {
    case TickColumn:
        if (role == Qt::CheckStateRole)
            return ticks_[static_cast<size_t>(at)] ? Qt::Checked : Qt::Unchecked;
        break;
    case NameColumn:
        if (role == Qt::DisplayRole)
            return item.name;
        if (tag && role == Qt::BackgroundRole)
            return QColor(QString::fromLatin1(tag->hex));
        if (tag && role == Qt::ForegroundRole)
            return QColor(Qt::white);
        if (tag && role == Qt::ToolTipRole)
            return QStringLiteral("颜色标签：%1").arg(QString::fromUtf8(tag->label));
        break;
    case FieldColumn:
        if (role == Qt::DisplayRole)
            return item.field_label;
        break;
    case StatusColumn:
        if (role == Qt::DisplayRole)
            return item.status_text;
        if (role == Qt::ForegroundRole)
            return QColor(status_color(item.status_text));
        break;
    default:
        break;
    }
    return {};
}

bool BatchItemTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int at = item_at(index.row());
    if (at < 0 || index.column() != TickColumn || role != Qt::CheckStateRole ||
        !items_[static_cast<size_t>(at)].enabled)
        return false;
    ticks_[static_cast<size_t>(at)] = value.toInt() == Qt::Checked ? 1 : 0;
    emit dataChanged(index, index, {Qt::CheckStateRole});
    return true;
}

Qt::ItemFlags BatchItemTableModel::flags(const QModelIndex& index) const
{
    const int at = item_at(index.row());
    if (at < 0)
        return Qt::NoItemFlags;
    if (index.column() == TickColumn) {
        // A tick that cannot change is drawn greyed; the row stays selectable.
        return items_[static_cast<size_t>(at)].enabled
                   ? Qt::ItemIsSelectable | Qt::ItemIsEnabled | Qt::ItemIsUserCheckable
                   : Qt::ItemIsSelectable;
    }
    return Qt::ItemIsSelectable | Qt::ItemIsEnabled;
}

QVariant BatchItemTableModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    static const char* const titles[] = {"选择", "名称", "类型/字段", "状态"};
    return section >= 0 && section < ColumnCount ? QString::fromUtf8(titles[section]) : QVariant();
}

void BatchItemTableModel::set_visible(std::vector<int> rows)
{
    beginResetModel();
    visible_ = std::move(rows);
    endResetModel();
}

void BatchItemTableModel::change_ticks(
    const std::function<std::optional<bool>(const BatchItem& item, bool ticked)>& change)
{
    if (visible_.empty())
        return;
    for (int at : visible_) {
        const BatchItem& item = items_[static_cast<size_t>(at)];
        if (!item.enabled)
            continue;
        if (const std::optional<bool> v = change(item, ticks_[static_cast<size_t>(at)] != 0))
            ticks_[static_cast<size_t>(at)] = *v ? 1 : 0;
    }
    emit dataChanged(index(0, TickColumn), index(static_cast<int>(visible_.size()) - 1, TickColumn),
                     {Qt::CheckStateRole});
}

// --- the dialog -----------------------------------------------------------------------------

BatchGenerateDialog::BatchGenerateDialog(const QString& title, std::vector<BatchItem> items, Options options,
                                         QWidget* parent)
    : QDialog(parent), items_(std::move(items)), options_(std::move(options))
{
    options_.prompts = prompts_or_widgets(options_.prompts);
    if (options_.settings.is_null())
        options_.settings = load_settings();
    if (!options_.settings.is_object())
        options_.settings = Json::object();
    video_ = options_.gen_type == QLatin1String("video");

    apply_window_icon(this);
    setWindowTitle(title);
    setMinimumSize(560, 460);
    // As tall as the screen allows: the list is what the user works in.
    QSize size(860, 720);
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 48));
    resize(size.expandedTo(minimumSize()));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(12, 12, 12, 12);
    build_top_bar(layout);
    build_table(layout);

    form_ = new QFormLayout();
    form_->setSpacing(6);
    layout->addLayout(form_);
    if (video_)
        build_video_rows();
    else
        build_image_rows();

    const bool any_prompt =
        std::any_of(items_.begin(), items_.end(), [](const BatchItem& i) { return i.has_prompt(); });
    if (!video_ && any_prompt)
        build_prompt_area(layout);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    cancel_btn = new QPushButton(QStringLiteral("取消"), this);
    submit_btn = new QPushButton(QStringLiteral("开始提交"), this);
    style_button(submit_btn, QStringLiteral("success"));
    submit_btn->setDefault(true);
    buttons->addWidget(cancel_btn);
    buttons->addWidget(submit_btn);
    layout->addLayout(buttons);
    connect(cancel_btn, &QPushButton::clicked, this, &QDialog::reject);
    connect(submit_btn, &QPushButton::clicked, this, &QDialog::accept);

    _update_info_label();
    if (!video_)
        start_model_fetch();
}

BatchGenerateDialog::~BatchGenerateDialog() = default;

bool BatchGenerateDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == auto_label && event->type() == QEvent::MouseButtonRelease &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        auto_check->toggle();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void BatchGenerateDialog::build_top_bar(QVBoxLayout* layout)
{
    auto* bar = new QHBoxLayout();
    info_label = new QLabel(this);
    info_label->setTextFormat(Qt::PlainText);
    bar->addWidget(info_label);
    bar->addStretch();
    select_all_btn = new QPushButton(QStringLiteral("全选"), this);
    select_none_btn = new QPushButton(QStringLiteral("全不选"), this);
    invert_btn = new QPushButton(QStringLiteral("反选"), this);
    for (QPushButton* b : {select_all_btn, select_none_btn, invert_btn}) {
        style_button(b, QStringLiteral("gray"), QStringLiteral("sm"));
        bar->addWidget(b);
    }
    connect(select_all_btn, &QPushButton::clicked, this, [this] { _set_all_checked(true); });
    connect(select_none_btn, &QPushButton::clicked, this, [this] { _set_all_checked(false); });
    connect(invert_btn, &QPushButton::clicked, this, [this] { _invert_checked(); });

    const auto add_filter = [&](const QString& label, const QStringList& values) -> QComboBox* {
        if (values.size() < 2)
            return nullptr;
        auto* text = new QLabel(label, this);
        auto* combo = new QComboBox(this);
        combo->addItem(QStringLiteral("全部"), QString());
        for (const QString& v : values)
            combo->addItem(v, v);
        bar->addWidget(text);
        bar->addWidget(combo);
        connect(combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { _on_filter_changed(); });
        return combo;
    };
    type_filter = add_filter(QStringLiteral("类型筛选:"), distinct(items_, &BatchItem::field_label));
    status_filter = add_filter(QStringLiteral("状态筛选:"), distinct(items_, &BatchItem::status_text));

    const bool any_tag =
        std::any_of(items_.begin(), items_.end(), [](const BatchItem& i) { return !i.color_tag.isEmpty(); });
    if (any_tag) {
        color_btn = new QPushButton(QStringLiteral("按颜色标签"), this);
        style_button(color_btn, QStringLiteral("gray"), QStringLiteral("sm"));
        color_menu = new QMenu(QStringLiteral("按颜色标签选择"), color_btn);
        for (const ColorTagEntry& entry : BATCH_COLOR_TAGS) {
            const QString tag = QString::fromLatin1(entry.tag);
            color_menu->addAction(QIcon(color_icon(QString::fromLatin1(entry.hex))),
                                  QString::fromUtf8(entry.label) + QStringLiteral("色标签"), this,
                                  [this, tag] { _select_by_color_tag(tag); });
        }
        color_btn->setMenu(color_menu);
        bar->addWidget(color_btn);
    }
    layout->addLayout(bar);
}

void BatchGenerateDialog::build_table(QVBoxLayout* layout)
{
    model = new BatchItemTableModel(items_, this);
    table = new QTableView(this);
    table->setModel(model);
    table->setSelectionBehavior(QAbstractItemView::SelectRows);
    table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table->setAlternatingRowColors(true);
    table->setWordWrap(false);
    table->verticalHeader()->hide();
    // Fixed row heights and column widths measured once: nothing is laid
    // out again per row when thousands of ticks change.
    const QFontMetrics fm(table->font());
    table->verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    table->verticalHeader()->setDefaultSectionSize(fm.height() + 10);
    QHeaderView* header = table->horizontalHeader();
    const auto widest = [&](const QStringList& texts, const QString& title) {
        int w = fm.horizontalAdvance(title) + 28;
        for (const QString& t : texts)
            w = std::max(w, fm.horizontalAdvance(t) + 20);
        return w;
    };
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(BatchItemTableModel::NameColumn, QHeaderView::Stretch);
    header->resizeSection(BatchItemTableModel::TickColumn, widest({}, QStringLiteral("选择")) + 8);
    header->resizeSection(BatchItemTableModel::FieldColumn,
                          widest(distinct(items_, &BatchItem::field_label), QStringLiteral("类型/字段")));
    header->resizeSection(BatchItemTableModel::StatusColumn,
                          widest(distinct(items_, &BatchItem::status_text), QStringLiteral("状态")));
    layout->addWidget(table, 1);
    connect(table->selectionModel(), &QItemSelectionModel::selectionChanged, this,
            [this] { _on_prompt_selection_changed(); });
}

void BatchGenerateDialog::build_prompt_area(QVBoxLayout* layout)
{
    auto* head = new QHBoxLayout();
    auto* label = new QLabel(QStringLiteral("最终提示词（选中列表项后可编辑/刷新，生成时以此为准）:"), this);
    head->addWidget(label);
    head->addStretch();
    refresh_prompt_btn = new QPushButton(QStringLiteral("刷新"), this);
    style_button(refresh_prompt_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    refresh_prompt_btn->setToolTip(QStringLiteral("按规则重新拼接当前项的最终提示词"));
    head->addWidget(refresh_prompt_btn);
    layout->addLayout(head);

    prompt_edit = new QPlainTextEdit(this);
    prompt_edit->setMaximumHeight(120);
    prompt_edit->setStyleSheet(prompt_style(options_.settings));
    layout->addWidget(prompt_edit);
    prompt_edit->setEnabled(false);
    refresh_prompt_btn->setEnabled(false);
    connect(prompt_edit, &QPlainTextEdit::textChanged, this, [this] { _on_prompt_text_changed(); });
    connect(refresh_prompt_btn, &QPushButton::clicked, this, [this] { _on_refresh_item_prompt(); });
}

void BatchGenerateDialog::build_image_rows()
{
    model_combo = new QComboBox(this);
    model_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    model_combo->setMinimumContentsLength(24);
    backup_combo = new QComboBox(this);
    backup_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    backup_combo->setMinimumContentsLength(24);
    aspect_combo = new QComboBox(this);
    resolution_combo = new QComboBox(this);
    mode_combo = new QComboBox(this);
    num_result_combo = new QComboBox(this);
    // The box's text is long: it wraps in a label beside the box, and a
    // click on the label ticks the box as a click on its own text would.
    auto* auto_row = new QWidget(this);
    auto* auto_layout = new QHBoxLayout(auto_row);
    auto_layout->setContentsMargins(0, 0, 0, 0);
    auto_check = new QCheckBox(auto_row);
    auto_check->setAccessibleName(QString::fromUtf8(AUTO_TEXT));
    auto_check->setChecked(options_.auto_available);
    auto_label = new QLabel(QString::fromUtf8(AUTO_TEXT), auto_row);
    auto_label->setWordWrap(true);
    auto_label->setTextFormat(Qt::PlainText);
    auto_label->setBuddy(auto_check);
    auto_label->installEventFilter(this);
    auto_layout->addWidget(auto_check, 0, Qt::AlignTop);
    auto_layout->addWidget(auto_label, 1);
    form_->addRow(QStringLiteral("模型:"), model_combo);
    form_->addRow(QStringLiteral("备用生图模型（全自动模式生效）:"), backup_combo);
    form_->addRow(QStringLiteral("宽高比:"), aspect_combo);
    form_->addRow(QStringLiteral("输出质量:"), resolution_combo);
    form_->addRow(QStringLiteral("生成模式:"), mode_combo);
    form_->addRow(QStringLiteral("生成数量:"), num_result_combo);
    form_->addRow(QString(), auto_row);

    const std::vector<ModelOption> models =
        options_.cached_models ? options_.cached_models() : iga::get_cached_image_models();
    fill_image_models(models, json_str(options_.settings, "image_generation_model", iga::MODEL_BANANA2),
                      json_str(options_.settings, "auto_backup_image_model"));
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        user_chose_model_ = true;
        _on_image_model_changed();
    });
    connect(backup_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { _on_backup_model_changed(); });
    _on_image_model_changed();
}

void BatchGenerateDialog::fill_image_models(const std::vector<ModelOption>& models, const QString& main,
                                            const QString& backup)
{
    const QSignalBlocker main_blocker(model_combo);
    const QSignalBlocker backup_blocker(backup_combo);
    model_combo->clear();
    backup_combo->clear();
    backup_combo->addItem(QString::fromUtf8(NO_BACKUP), QString());
    for (const ModelOption& m : models) {
        const QString label = model_price_cache::format_model_label(m.label, m.value, QStringLiteral("image"));
        model_combo->addItem(label, m.value);
        backup_combo->addItem(label, m.value);
    }
    const int found = model_combo->findData(main);
    model_combo->setCurrentIndex(found >= 0 ? found : (model_combo->count() > 0 ? 0 : -1));
    const int backup_at = backup.isEmpty() ? 0 : backup_combo->findData(backup);
    backup_combo->setCurrentIndex(std::max(0, backup_at));
}

void BatchGenerateDialog::apply_model_list(const std::vector<ModelOption>& models)
{
    if (models.empty() || !model_combo)
        return;
    const QString before = selected_model();
    const QString main =
        user_chose_model_ ? before : json_str(options_.settings, "image_generation_model", iga::MODEL_BANANA2);
    const QString backup = backup_combo->currentData().toString();
    std::vector<ModelOption> listed = models;
    const auto missing = [&](const QString& id) {
        return !id.isEmpty() &&
               std::none_of(listed.begin(), listed.end(), [&](const ModelOption& m) { return m.value == id; });
    };
    // A model the user picked stays, even when the gateway no longer lists it.
    if (user_chose_model_ && missing(main))
        listed.push_back({main, main});
    if (missing(backup))
        listed.push_back({backup, backup});
    fill_image_models(listed, main, backup);
    if (selected_model() != before)
        _on_image_model_changed();
}

void BatchGenerateDialog::start_model_fetch()
{
    std::function<std::vector<ModelOption>()> fetch = options_.fetch_models;
    if (!fetch)
        fetch = [] { return iga::get_first_frame_models(); };
    auto* worker = new ModelListFetch(std::move(fetch));
    connect(
        worker, &ModelListFetch::models_fetched, this,
        [this](const Json& models) {
            try {
                apply_model_list(model_options_from_json(models));
            } catch (const std::exception&) {
                // The list on show stays.
            }
        },
        Qt::QueuedConnection);
    start_dialog_thread(worker);
}

QString BatchGenerateDialog::selected_model() const
{
    return model_combo ? combo_model_id(*model_combo) : QString();
}

bool BatchGenerateDialog::row_shown(QWidget* field) const
{
    return !field->isHidden();
}

void BatchGenerateDialog::set_row_shown(QWidget* field, bool shown)
{
    field->setVisible(shown);
    if (QWidget* label = form_->labelForField(field))
        label->setVisible(shown);
}

void BatchGenerateDialog::_on_image_model_changed()
{
    const QString model_id = selected_model();
    image_config_ = model_id.isEmpty()            ? Json::object()
                    : options_.image_model_config ? options_.image_model_config(model_id)
                                                  : iga::get_image_model_config(model_id);
    if (!image_config_.is_object())
        image_config_ = Json::object();
    const Json& config = image_config_;

    QStringList ratios = rules::config_texts(config, "aspect_ratios");
    if (ratios.isEmpty())
        ratios = rules::DEFAULT_IMAGE_ASPECT_RATIOS();
    const Json& labels = json_object(config, "aspect_ratio_labels");
    QStringList ratio_texts;
    for (const QString& r : ratios)
        ratio_texts << json_str(labels, ss(r).c_str(), r);
    const QString preferred =
        rules::preferred_image_aspect_ratio(options_.default_aspect_ratio, options_.settings, config);
    refill(aspect_combo, ratios, ratio_texts, choice_of(ratios, preferred));

    if (json_bool(config, "supports_resolution")) {
        QStringList resolutions = rules::config_texts(config, "resolutions");
        if (!json_find(config, "resolutions"))
            resolutions = QStringList{QStringLiteral("1K"), QStringLiteral("2K"), QStringLiteral("4K")};
        const QString wanted = options_.default_resolution && !options_.default_resolution->isEmpty()
                                   ? *options_.default_resolution
                                   : json_str(config, "default_resolution", QStringLiteral("2K"));
        refill(resolution_combo, resolutions, resolutions, choice_of(resolutions, wanted));
        set_row_shown(resolution_combo, true);
    } else {
        set_row_shown(resolution_combo, false);
    }

    if (json_bool(config, "supports_mode")) {
        const QStringList modes = rules::config_texts(config, "modes");
        refill(mode_combo, modes, modes, choice_of(modes, json_str(config, "default_mode")));
        set_row_shown(mode_combo, true);
    } else {
        set_row_shown(mode_combo, false);
    }

    if (json_bool(config, "supports_num_result")) {
        QStringList counts = rules::config_texts(config, "num_results");
        if (!json_find(config, "num_results"))
            counts = QStringList{QStringLiteral("1")};
        const Json* def = json_find(config, "default_num_result");
        refill(num_result_combo, counts, counts, choice_of(counts, def ? value_str(*def) : QStringLiteral("1")));
        set_row_shown(num_result_combo, true);
    } else {
        set_row_shown(num_result_combo, false);
    }
}

void BatchGenerateDialog::_on_backup_model_changed()
{
    const QString backup = backup_combo->currentData().toString();
    if (!backup.isEmpty() && backup == selected_model()) {
        options_.prompts->warning(this, QStringLiteral("提示"), QStringLiteral("备用生图模型不能与主模型相同，已清空"));
        // Itself a change: the empty choice is stored by it.
        backup_combo->setCurrentIndex(0);
        return;
    }
    try {
        // Only this key: the settings map also holds values (the gateway
        // key among them) that are none of this dialog's business.
        save_settings(Json{{"auto_backup_image_model", ss(backup)}});
        options_.settings["auto_backup_image_model"] = ss(backup);
    } catch (...) {
        // The choice still holds for this run; the stored one stays.
    }
}

void BatchGenerateDialog::build_video_rows()
{
    model_combo = new QComboBox(this);
    model_combo->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    model_combo->setMinimumContentsLength(24);
    resolution_combo = new QComboBox(this);
    aspect_combo = new QComboBox(this);
    mode_combo = new QComboBox(this);
    mode_label = new QLabel(QStringLiteral("生成模式:"), this);
    mode_label->setTextFormat(Qt::PlainText);
    duration_spin = new QSpinBox(this);
    duration_spin->setRange(3, 30);
    duration_spin->setValue(6);
    audio_check = new QCheckBox(QStringLiteral("生成音频（仅视频编辑模型支持）"), this);
    ref_video_row = new RefFileSelectRow(QStringLiteral("视频文件 (*.mp4 *.webm)"), 1, this, options_.prompts);
    ref_audio_row = new RefFileSelectRow(QStringLiteral("音频文件 (*.mp3 *.wav)"), 1, this, options_.prompts);
    form_->addRow(QStringLiteral("视频模型:"), model_combo);
    form_->addRow(QStringLiteral("分辨率/质量:"), resolution_combo);
    form_->addRow(QStringLiteral("宽高比:"), aspect_combo);
    form_->addRow(mode_label, mode_combo);
    form_->addRow(QStringLiteral("视频时长(秒):"), duration_spin);
    form_->addRow(QString(), audio_check);
    form_->addRow(QStringLiteral("参考视频:"), ref_video_row);
    form_->addRow(QStringLiteral("参考音频:"), ref_audio_row);

    const std::vector<ModelOption> models =
        options_.video_models ? options_.video_models() : rules::offered_video_models();
    {
        const QSignalBlocker blocker(model_combo);
        for (const ModelOption& m : models)
            model_combo->addItem(model_price_cache::format_model_label(m.label, m.value, QStringLiteral("video")),
                                 m.value);
    }
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { _on_video_model_changed(); });
    _on_video_model_changed();
}

void BatchGenerateDialog::_on_video_model_changed()
{
    const QString model_id = selected_model();
    video_config_ = model_id.isEmpty()            ? std::nullopt
                    : options_.video_model_config ? options_.video_model_config(model_id)
                                                  : vga::get_video_model_config(model_id);
    if (video_config_ && !video_config_->is_object())
        video_config_.reset();
    if (!video_config_) {
        for (QWidget* field : {static_cast<QWidget*>(resolution_combo), static_cast<QWidget*>(aspect_combo),
                               static_cast<QWidget*>(mode_combo), static_cast<QWidget*>(duration_spin),
                               static_cast<QWidget*>(audio_check), static_cast<QWidget*>(ref_video_row),
                               static_cast<QWidget*>(ref_audio_row)})
            set_row_shown(field, false);
        return;
    }
    const Json& config = *video_config_;

    const QStringList resolutions = rules::config_texts(config, "resolutions");
    refill(resolution_combo, resolutions, resolutions, choice_of(resolutions, json_str(config, "default_resolution")));
    set_row_shown(resolution_combo, !resolutions.isEmpty());

    const QStringList ratios = rules::config_texts(config, "aspect_ratios");
    const Json& labels = json_object(config, "aspect_ratio_labels");
    QStringList ratio_texts;
    for (const QString& r : ratios)
        ratio_texts << json_str(labels, ss(r).c_str(), r);
    refill(aspect_combo, ratios, ratio_texts, choice_of(ratios, json_str(config, "default_aspect_ratio")));
    set_row_shown(aspect_combo, true);

    const QStringList modes = rules::config_texts(config, "modes");
    if (!modes.isEmpty()) {
        mode_label->setText(json_str(config, "mode_label", QStringLiteral("生成模式")) + QStringLiteral(":"));
        refill(mode_combo, modes, modes, choice_of(modes, json_str(config, "default_mode")));
    }
    set_row_shown(mode_combo, !modes.isEmpty());

    const Json& durations = json_array(config, "durations");
    if (!durations.empty()) {
        int low = 0;
        int high = 0;
        bool first = true;
        for (const Json& d : durations) {
            if (!d.is_number())
                continue;
            const int v = static_cast<int>(d.get<double>());
            low = first ? v : std::min(low, v);
            high = first ? v : std::max(high, v);
            first = false;
        }
        if (!first) {
            duration_spin->setRange(low, high);
            const Json* def = json_find(config, "default_duration");
            const int value = def && def->is_number() ? static_cast<int>(def->get<double>()) : low;
            duration_spin->setValue(value);
        }
    }
    set_row_shown(duration_spin, !durations.empty());

    const int max_videos = static_cast<int>(json_int(config, "max_ref_videos", 0));
    const int max_audios = static_cast<int>(json_int(config, "max_ref_audios", 0));
    ref_video_row->set_max_count(std::max(1, max_videos));
    ref_audio_row->set_max_count(std::max(1, max_audios));
    set_row_shown(ref_video_row, max_videos > 0);
    set_row_shown(ref_audio_row, max_audios > 0);
    set_row_shown(audio_check, false);
}

// --- ticks, filters and prompts ----------------------------------------------------------------

void BatchGenerateDialog::_set_all_checked(bool checked)
{
    model->change_ticks([checked](const BatchItem&, bool) { return std::optional<bool>(checked); });
}

void BatchGenerateDialog::_invert_checked()
{
    model->change_ticks([](const BatchItem&, bool ticked) { return std::optional<bool>(!ticked); });
}

void BatchGenerateDialog::_select_by_color_tag(const QString& tag)
{
    model->change_ticks([&tag](const BatchItem& item, bool) {
        return item.color_tag == tag ? std::optional<bool>(true) : std::nullopt;
    });
}

void BatchGenerateDialog::_on_filter_changed()
{
    const QString type = type_filter ? type_filter->currentData().toString() : QString();
    const QString status = status_filter ? status_filter->currentData().toString() : QString();
    std::vector<int> rows;
    rows.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        const BatchItem& item = items_[i];
        if ((type.isEmpty() || item.field_label == type) && (status.isEmpty() || item.status_text == status))
            rows.push_back(static_cast<int>(i));
    }
    model->set_visible(std::move(rows));
    _update_info_label();
    _on_prompt_selection_changed();
}

void BatchGenerateDialog::_update_info_label()
{
    const bool filtered =
        (type_filter && type_filter->currentIndex() > 0) || (status_filter && status_filter->currentIndex() > 0);
    const int all = static_cast<int>(items_.size());
    info_label->setText(filtered ? QStringLiteral("共 %1 项，筛选后 %2 项").arg(all).arg(model->rowCount())
                                 : QStringLiteral("共 %1 项，默认选中满足生成条件的未生成项").arg(all));
}

void BatchGenerateDialog::_on_prompt_selection_changed()
{
    if (!prompt_edit)
        return;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    const int at = rows.size() == 1 ? model->item_at(rows.front().row()) : -1;
    filling_prompt_ = true;
    if (at >= 0 && items_[static_cast<size_t>(at)].has_prompt()) {
        current_item_ = at;
        prompt_edit->setPlainText(items_[static_cast<size_t>(at)].ensure_prompt());
        prompt_edit->setEnabled(true);
        refresh_prompt_btn->setEnabled(true);
    } else {
        current_item_ = -1;
        prompt_edit->clear();
        prompt_edit->setEnabled(false);
        refresh_prompt_btn->setEnabled(false);
    }
    filling_prompt_ = false;
}

void BatchGenerateDialog::_on_prompt_text_changed()
{
    if (filling_prompt_ || current_item_ < 0)
        return;
    items_[static_cast<size_t>(current_item_)].prompt = prompt_edit->toPlainText();
}

void BatchGenerateDialog::_on_refresh_item_prompt()
{
    if (current_item_ < 0)
        return;
    BatchItem& item = items_[static_cast<size_t>(current_item_)];
    if (!item.refresh_prompt)
        return;
    std::optional<QString> text;
    try {
        text = item.refresh_prompt();
    } catch (const std::exception& e) {
        options_.prompts->warning(this, QStringLiteral("刷新失败"), QString::fromUtf8(e.what()));
        return;
    }
    if (!text)
        return;
    item.prompt = *text;
    filling_prompt_ = true;
    prompt_edit->setPlainText(*text);
    filling_prompt_ = false;
}

// --- what the caller reads -------------------------------------------------------------------------

std::vector<BatchItemId> BatchGenerateDialog::get_selected_ids() const
{
    std::vector<BatchItemId> ids;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (model->ticked(static_cast<int>(i)))
            ids.push_back(items_[i].id);
    }
    return ids;
}

std::map<BatchItemId, QString> BatchGenerateDialog::get_prompts() const
{
    std::map<BatchItemId, QString> prompts;
    for (const BatchItem& item : items_) {
        if (item.prompt && !item.prompt->isEmpty())
            prompts[item.id] = *item.prompt;
    }
    return prompts;
}

Json BatchGenerateDialog::get_options() const
{
    Json options = Json::object();
    if (video_) {
        const Json config = video_config_.value_or(Json::object());
        const bool has_modes = !json_array(config, "modes").empty();
        const QString mode = has_modes ? mode_combo->currentText() : QString();
        options["model"] = model_combo->count() > 0 ? Json(ss(selected_model())) : Json(nullptr);
        options["aspect_ratio"] = ss(current_value(aspect_combo));
        options["duration"] = duration_spin->value();
        options["audio"] = audio_check->isChecked();
        options["resolution"] = ss(resolution_combo->currentText());
        options["mode"] = ss(mode);
        if (json_find(config, "mode_label"))
            options["mode_image"] = ss(mode);
        if (json_int(config, "max_ref_videos", 0) > 0 && !ref_video_row->get_paths().isEmpty())
            options["ref_videos"] = json_text_array(ref_video_row->get_paths());
        if (json_int(config, "max_ref_audios", 0) > 0 && !ref_audio_row->get_paths().isEmpty())
            options["ref_audios"] = json_text_array(ref_audio_row->get_paths());
        return options;
    }
    options["model"] = ss(selected_model());
    options["aspect_ratio"] = ss(current_value(aspect_combo));
    Json prompts = Json::object();
    for (const auto& [id, text] : get_prompts())
        prompts[ss(id.key())] = ss(text);
    options["prompts"] = std::move(prompts);
    options["auto_full"] = auto_check->isChecked();
    if (json_bool(image_config_, "supports_resolution"))
        options["resolution"] = ss(resolution_combo->currentText());
    if (json_bool(image_config_, "supports_mode"))
        options["mode"] = ss(mode_combo->currentText());
    if (json_bool(image_config_, "supports_num_result")) {
        const std::optional<long long> n = parse_int_strict(num_result_combo->currentText());
        options["num_result"] = n ? *n : 1;
    }
    options["backup_model"] = ss(backup_combo->currentData().toString());
    return options;
}

}  // namespace cq
