/*
 * Shows a list of batch items with tick boxes, filters and model options, and hands the caller the
 * ticked ids, the edited prompts and one JSON object of options. The table model keeps two index
 * lists over the items: which of them are visible, by row, and which are ticked, by item, so a
 * filter changes the first and leaves the second alone. The dialog builds its widgets once, for
 * either pictures or video, and leaves the pointers of the rows it doesn't build unset, which its
 * handlers check. Prompt edits go straight into the items as the user types. Nothing is submitted
 * here: the buttons only accept or reject, and the caller then reads the getters.
 */
#include "batch/widgets/batch_generate_dialog.h"

#include "data/generation_settings.h"
#include "gateway/image_generation_api.h"
#include "gateway/model_price_cache.h"
#include "gateway/video_generation_api.h"
#include "generation/generation_dialog_rules.h"
#include "generation/widgets/option_rows.h"
#include "generation/widgets/video_generation_dialog.h"
#include "ui/accessibility.h"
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

// Used twice, as the wrapped label beside the box and as the accessible name of the box, which has
// no text of its own.
const char* const AUTO_TEXT =
    "全自动生成图片（自动优化提示词 → 生成 → 多模型评分 → 不达标自动重试，质量更高但更耗时；"
    "优化/评分模型在「生成通用设置」中配置）";

// The distinct non-empty texts, in first-seen order.
QStringList distinct(const std::vector<BatchItem>& items, QString BatchItem::*field)
{
    // The set answers "seen before?" while the list keeps the order, as a QSet has none. Values
    // "A", "", "B", "A" give "A", "B". Leaving out empty values matters to the filters, where an
    // empty value stands for no restriction.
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

// A plain 12 by 12 square in the tag's colour, for the entries of the colour menu.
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
    // At first each item is visible, so row and item index are equal; they part as soon as a
    // filter is set. The starting tick is copied from the item as it is, even for one that isn't
    // enabled, and later changes live in ticks_ and not in the item's checked field.
    visible_.reserve(items_.size());
    for (size_t i = 0; i < items_.size(); ++i) {
        ticks_[i] = items_[i].checked ? 1 : 0;
        visible_.push_back(static_cast<int>(i));
    }
}

int BatchItemTableModel::rowCount(const QModelIndex& parent) const
{
    // A table has no children, so a valid parent must report no rows; otherwise views and screen
    // readers would take each cell for the root of another table.
    return parent.isValid() ? 0 : static_cast<int>(visible_.size());
}

int BatchItemTableModel::columnCount(const QModelIndex& parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

// Turns a table row into an index into the items, or -1 when the row is out of range. An invalid
// QModelIndex has row -1 and ends up here as -1 too, which is why the callers need only this one
// check. With visible items 2 and 5, row 1 gives 5.
int BatchItemTableModel::item_at(int row) const
{
    return row >= 0 && row < static_cast<int>(visible_.size()) ? visible_[static_cast<size_t>(row)] : -1;
}

// The tests run in order and the first hit wins: a text with 「已生成」 is green even if it also
// contains 「失败」. 「生成失败」 lacks the first word and turns red; whatever matches neither test is blue.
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
    // Null when the item has no known tag; the name cell then returns nothing for the colour and
    // tooltip roles and the view uses its defaults.
    const ColorTagEntry* tag = color_tag_entry(item.color_tag);
    switch (index.column()) {
    case TickColumn:
        if (role == Qt::CheckStateRole)
            return ticks_[static_cast<size_t>(at)] ? Qt::Checked : Qt::Unchecked;
        // The box shows no text; a screen reader reads what it ticks.
        if (role == Qt::AccessibleTextRole)
            return QStringLiteral("选择 %1").arg(item.name);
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

// The way a single tick changes from the view. It refuses other columns, other roles and items
// that aren't enabled, so a caller that skips flags() still can't tick a barred item. Returning
// false tells the view that nothing changed.
bool BatchItemTableModel::setData(const QModelIndex& index, const QVariant& value, int role)
{
    const int at = item_at(index.row());
    if (at < 0 || index.column() != TickColumn || role != Qt::CheckStateRole ||
        !items_[static_cast<size_t>(at)].enabled)
        return false;
    ticks_[static_cast<size_t>(at)] = value.toInt() == Qt::Checked ? 1 : 0;
    // Without this signal the view would keep drawing the old box until something else repaints
    // it.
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

// The indexes must be valid for the items: item_at() passes them on and its callers use them
// without another check. The reset makes attached views drop their selection, so whatever depends
// on the selected row has to be brought up to date by the caller. Ticks are untouched, since they
// are stored by item.
void BatchItemTableModel::set_visible(std::vector<int> rows)
{
    beginResetModel();
    visible_ = std::move(rows);
    endResetModel();
}

// Changes ticks in bulk for the visible rows only. The callback gets the item and its present tick
// and returns the new one, or nullopt to leave it. Rows hidden by a filter keep what they had:
// with 10 items and 3 shown, "select all" touches at most those 3.
void BatchItemTableModel::change_ticks(
    const std::function<std::optional<bool>(const BatchItem& item, bool ticked)>& change)
{
    // With no rows, the last row below would be -1 and the signal would carry invalid indexes.
    if (visible_.empty())
        return;
    for (int at : visible_) {
        const BatchItem& item = items_[static_cast<size_t>(at)];
        // Items that aren't enabled are skipped before the callback is asked, so the callbacks
        // need not know about them.
        if (!item.enabled)
            continue;
        if (const std::optional<bool> v = change(item, ticks_[static_cast<size_t>(at)] != 0))
            ticks_[static_cast<size_t>(at)] = *v ? 1 : 0;
    }
    // One signal for the whole span instead of one per row, so thousands of changed ticks cost the
    // view a single update.
    emit dataChanged(index(0, TickColumn), index(static_cast<int>(visible_.size()) - 1, TickColumn),
                     {Qt::CheckStateRole});
}

// --- the dialog -----------------------------------------------------------------------------

BatchGenerateDialog::BatchGenerateDialog(const QString& title, std::vector<BatchItem> items, Options options,
                                         QWidget* parent)
    : QDialog(parent), items_(std::move(items)), options_(std::move(options))
{
    // Comes first, because the video rows are given this object and the backup and refresh
    // handlers dereference it without a null check.
    options_.prompts = prompts_or_widgets(options_.prompts);
    // Null means the caller gave no settings, so the stored ones are loaded. If the result still
    // isn't an object it becomes an empty one: reads then fall back to their defaults, and the
    // later write by key has an object to write into.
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
    // The wish of 860 x 720 is cut to the free screen area less a margin, then raised to the
    // minimum again. With 1366 x 720 free the limit is 1326 x 672, giving 860 x 672; with only 480
    // free in height, 432 is raised back to 460.
    if (const QScreen* screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() - QSize(40, 48));
    resize(size.expandedTo(minimumSize()));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(12, 12, 12, 12);
    build_top_bar(layout);
    build_table(layout);

    // Must exist before the option rows are built, as both builders add their rows to it.
    form_ = new QFormLayout();
    form_->setSpacing(6);
    layout->addLayout(form_);
    if (video_)
        build_video_rows();
    else
        build_image_rows();

    const bool any_prompt =
        std::any_of(items_.begin(), items_.end(), [](const BatchItem& i) { return i.has_prompt(); });
    // Video batches, and lists where no item has a prompt, get no editor. prompt_edit then stays
    // unset, and the selection handler returns at once.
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
    // Runs after the rows were filled from the cached list, so the dialog is usable meanwhile; the
    // fetched list then replaces that one through apply_model_list().
    if (!video_)
        fetch_image_models(this, options_.fetch_models,
                           [this](const std::vector<ModelOption>& models) { apply_model_list(models); });
}

BatchGenerateDialog::~BatchGenerateDialog() = default;

bool BatchGenerateDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Acts on the release of the left button, and returns true so the label doesn't handle the
    // same click again. In a video batch the label isn't built and no watched object matches.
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

    // Returns null for fewer than two values, since a filter with one choice would narrow nothing.
    // Readers of type_filter and status_filter must therefore check for null.
    const auto add_filter = [&](const QString& label, const QStringList& values) -> QComboBox* {
        if (values.size() < 2)
            return nullptr;
        auto* text = new QLabel(label, this);
        auto* combo = new QComboBox(this);
        // Read by its label: both lists show "全部" at first.
        name_by_label(text, combo);
        // The empty data marks "no restriction". It can't clash with a real value, because
        // distinct() leaves empty ones out; items with an empty text show only while this entry is
        // chosen.
        combo->addItem(QStringLiteral("全部"), QString());
        for (const QString& v : values)
            combo->addItem(v, v);
        bar->addWidget(text);
        bar->addWidget(combo);
        // Connected after the entries are added on purpose: the first addItem() on an empty combo
        // box moves the current index to 0 and emits the signal, and the handler would then use
        // the table model, which isn't created until build_table().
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
            // A copy for the lambda to capture by value: the menu action runs long after this loop
            // has ended.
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
    make_ticks_accessible(table);  // a screen reader ticks rows as a click does
    table->setAccessibleName(QStringLiteral("生成条目列表"));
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
    // Width for a fixed column: the title plus 28 pixels or the longest text plus 20, whichever is
    // larger. A title 56 wide needs 84 and a text 70 wide needs 90, so the column gets 90.
    const auto widest = [&](const QStringList& texts, const QString& title) {
        int w = fm.horizontalAdvance(title) + 28;
        for (const QString& t : texts)
            w = std::max(w, fm.horizontalAdvance(t) + 20);
        return w;
    };
    // Sets the mode of the whole header, so the stretch for the name column has to follow it. That
    // column takes the width the three measured ones leave.
    header->setSectionResizeMode(QHeaderView::Fixed);
    header->setSectionResizeMode(BatchItemTableModel::NameColumn, QHeaderView::Stretch);
    header->resizeSection(BatchItemTableModel::TickColumn, widest({}, QStringLiteral("选择")) + 8);
    header->resizeSection(BatchItemTableModel::FieldColumn,
                          widest(distinct(items_, &BatchItem::field_label), QStringLiteral("类型/字段")));
    header->resizeSection(BatchItemTableModel::StatusColumn,
                          widest(distinct(items_, &BatchItem::status_text), QStringLiteral("状态")));
    layout->addWidget(table, 1);
    // Has to come after setModel(), which gives the view a new selection model; a connection made
    // earlier would listen to the one that was replaced.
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
    prompt_edit->setStyleSheet(QStringLiteral("QPlainTextEdit { %1 }").arg(prompt_box_style(options_.settings)));
    layout->addWidget(prompt_edit);
    // Nothing is selected yet. _on_prompt_selection_changed() enables both when exactly one row
    // with a prompt is selected.
    prompt_edit->setEnabled(false);
    refresh_prompt_btn->setEnabled(false);
    connect(prompt_edit, &QPlainTextEdit::textChanged, this, [this] { _on_prompt_text_changed(); });
    connect(refresh_prompt_btn, &QPushButton::clicked, this, [this] { _on_refresh_item_prompt(); });
}

void BatchGenerateDialog::build_image_rows()
{
    model_combo = new_model_combo(this);
    backup_combo = new_model_combo(this);
    image_rows_ = std::make_unique<ImageOptionRows>(this);
    // The rows object makes these widgets and image_rows_ keeps it alive; the dialog's own
    // pointers are only shortcuts to them.
    aspect_combo = image_rows_->aspect_combo;
    resolution_combo = image_rows_->resolution_combo;
    mode_combo = image_rows_->mode_combo;
    num_result_combo = image_rows_->num_result_combo;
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
    image_rows_->add_ratio_row(form_, QStringLiteral("宽高比:"));
    image_rows_->add_option_rows(form_);
    form_->addRow(QString(), auto_row);

    // The cached list is used here, so opening the dialog doesn't wait for the fetch that the
    // constructor starts at its end.
    const std::vector<ModelOption> models =
        options_.cached_models ? options_.cached_models() : iga::get_cached_image_models();
    fill_image_models(models, json_str(options_.settings, "image_generation_model", iga::MODEL_BANANA2),
                      json_str(options_.settings, "auto_backup_image_model"));
    // Connected after the first fill, and later fills block signals, so user_chose_model_ is set
    // by a real change of the choice and not by the dialog filling its own list.
    connect(model_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        user_chose_model_ = true;
        _on_image_model_changed();
    });
    connect(backup_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this] { _on_backup_model_changed(); });
    // The fill sent no signal, so the option rows for the first model are set up by hand.
    _on_image_model_changed();
}

// Refills both lists and selects by model id, with signals blocked; a caller that needs the option
// rows to follow must call _on_image_model_changed() itself. An unknown main model falls back to
// the first entry, or to -1 when the list is empty. An empty or unknown backup lands on entry 0,
// as std::max lifts the -1 of a failed search.
void BatchGenerateDialog::fill_image_models(const std::vector<ModelOption>& models, const QString& main,
                                            const QString& backup)
{
    const QSignalBlocker main_blocker(model_combo);
    const QSignalBlocker backup_blocker(backup_combo);
    refill_main_and_backup(*model_combo, *backup_combo, models);
    const int found = model_combo->findData(main);
    model_combo->setCurrentIndex(found >= 0 ? found : (model_combo->count() > 0 ? 0 : -1));
    const int backup_at = backup.isEmpty() ? 0 : backup_combo->findData(backup);
    backup_combo->setCurrentIndex(std::max(0, backup_at));
}

// Swaps in the fetched models without losing what is on screen. Until the user picks a model, the
// one from the settings is looked for again: if the cache held only A and the settings name M, the
// dialog opens on A and moves to M once the fetched list has it. After a pick, that pick is kept.
// An empty list changes nothing, and so does a dialog without a model box.
void BatchGenerateDialog::apply_model_list(const std::vector<ModelOption>& models)
{
    if (models.empty() || !model_combo)
        return;
    const QString before = selected_model();
    const QString main =
        user_chose_model_ ? before : json_str(options_.settings, "image_generation_model", iga::MODEL_BANANA2);
    const QString backup = backup_combo->currentData().toString();
    std::vector<ModelOption> listed = models;
    // An empty id counts as present, so no blank entry is added for "no choice".
    const auto missing = [&](const QString& id) {
        return !id.isEmpty() &&
               std::none_of(listed.begin(), listed.end(), [&](const ModelOption& m) { return m.value == id; });
    };
    // A model the user picked stays, even when the gateway no longer lists it.
    if (user_chose_model_ && missing(main))
        listed.push_back({main, main});
    // The backup on show is kept whether or not the user chose it, with its id as its label when
    // the new list lacks it.
    if (missing(backup))
        listed.push_back({backup, backup});
    fill_image_models(listed, main, backup);
    // Compared with the model before the refill, since the blocked signals told nobody. When it is
    // the same, the option rows are left alone, along with what the user set in them.
    if (selected_model() != before)
        _on_image_model_changed();
}

QString BatchGenerateDialog::selected_model() const
{
    return model_combo ? combo_model_id(*model_combo) : QString();
}

bool BatchGenerateDialog::row_shown(QWidget* field) const
{
    // Asks for the hidden flag and not isVisible(), which is false for every child until the
    // dialog itself is on screen.
    return !field->isHidden();
}

// Shows the options that fit the chosen model, with the caller's default ratio and resolution
// passed along as rules. It runs for the first model, for each pick, and after a refill that
// changed the model.
void BatchGenerateDialog::_on_image_model_changed()
{
    rules::ImageOptionRules row_rules;
    row_rules.aspect_ratio = options_.default_aspect_ratio;
    row_rules.resolution = options_.default_resolution;
    image_rows_->show_model(rules::image_model_row(selected_model(), options_.image_model_config), options_.settings,
                            row_rules);
}

// A choice that isn't accepted is not stored. The dialog's own settings copy is changed only after
// the store reported success, so it doesn't run ahead of what was saved.
void BatchGenerateDialog::_on_backup_model_changed()
{
    if (!accept_backup_choice(this, *options_.prompts, *backup_combo, selected_model()))
        return;
    const QString backup = backup_combo->currentData().toString();
    if (store_backup_model(backup))
        options_.settings["auto_backup_image_model"] = ss(backup);
}

void BatchGenerateDialog::build_video_rows()
{
    model_combo = new_model_combo(this);
    video_rows_ = std::make_unique<VideoOptionRows>(this, options_.prompts);
    resolution_combo = video_rows_->resolution_combo;
    aspect_combo = video_rows_->aspect_combo;
    mode_combo = video_rows_->mode_combo;
    mode_label = video_rows_->mode_label;
    ref_video_row = video_rows_->ref_video_row;
    ref_audio_row = video_rows_->ref_audio_row;
    duration_spin = new QSpinBox(this);
    // Starting values only; _on_video_model_changed() narrows the range when the model's
    // configuration lists durations.
    duration_spin->setRange(3, 30);
    duration_spin->setValue(6);
    audio_check = new QCheckBox(QStringLiteral("生成音频（仅视频编辑模型支持）"), this);
    form_->addRow(QStringLiteral("视频模型:"), model_combo);
    video_rows_->add_quality_rows(form_, QStringLiteral("宽高比:"));
    form_->addRow(QStringLiteral("视频时长(秒):"), duration_spin);
    form_->addRow(QString(), audio_check);
    video_rows_->add_reference_rows(form_);

    const std::vector<ModelOption> models =
        options_.video_models ? options_.video_models() : rules::offered_video_models();
    {
        // Adding the first entry selects it. The connection is made further down, and the blocker
        // also keeps other listeners quiet; the explicit call at the end then sets the rows up
        // once.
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
    // No model gives no configuration. Otherwise the caller's lookup is used when one was given,
    // else the gateway's table.
    const std::optional<Json> config = model_id.isEmpty()            ? std::nullopt
                                       : options_.video_model_config ? options_.video_model_config(model_id)
                                                                     : vga::get_video_model_config(model_id);
    set_form_row_shown(form_, audio_check, false);
    // False means there is nothing to show for this model, so the duration row goes as well and
    // config() isn't dereferenced below.
    if (!video_rows_->show_model(config, false)) {
        set_form_row_shown(form_, duration_spin, false);
        return;
    }
    const Json& durations = json_array(*video_rows_->config(), "durations");
    // Takes the smallest and largest number of the list as the range, skipping entries that aren't
    // numbers and cutting fractions. [10, 5, "x"] gives 5 to 10. The flag first serves twice: it
    // starts both bounds with the first number, and if it is still set afterwards no number was
    // found and the earlier range stays.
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
            // The range goes before the value because the spin box clamps to its range: with 5 to
            // 10, a default of 12 becomes 10. Without a numeric default the lowest duration is
            // taken.
            duration_spin->setRange(low, high);
            const Json* def = json_find(*video_rows_->config(), "default_duration");
            const int value = def && def->is_number() ? static_cast<int>(def->get<double>()) : low;
            duration_spin->setValue(value);
        }
    }
    set_form_row_shown(form_, duration_spin, !durations.empty());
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
    // Only adds ticks: items with another tag return nullopt and keep theirs, so choosing two
    // colours in turn ticks both groups.
    model->change_ticks([&tag](const BatchItem& item, bool) {
        return item.color_tag == tag ? std::optional<bool>(true) : std::nullopt;
    });
}

// Rebuilds the visible rows from all items, not from those shown now, so loosening a filter brings
// items back. Both filters must match; one that wasn't built or stands on its first entry lets
// everything through.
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
    // After set_visible(), because the label shows the model's new row count.
    _update_info_label();
    // Called by hand: a model reset clears the selection without a selectionChanged signal, and
    // the editor would otherwise go on editing an item whose row is no longer selected.
    _on_prompt_selection_changed();
}

void BatchGenerateDialog::_update_info_label()
{
    // Entry 0 is "no restriction", so an index above 0 means a filter is on, even if it happens to
    // hide nothing.
    const bool filtered =
        (type_filter && type_filter->currentIndex() > 0) || (status_filter && status_filter->currentIndex() > 0);
    const int all = static_cast<int>(items_.size());
    info_label->setText(filtered ? QStringLiteral("共 %1 项，筛选后 %2 项").arg(all).arg(model->rowCount())
                                 : QStringLiteral("共 %1 项，默认选中满足生成条件的未生成项").arg(all));
}

// Ties the editor to one item. It is open only when exactly one row is selected and that item has
// a prompt; with several rows an edit would have no clear target. No save step is needed on
// leaving an item, as each keystroke was already stored.
void BatchGenerateDialog::_on_prompt_selection_changed()
{
    if (!prompt_edit)
        return;
    const QModelIndexList rows = table->selectionModel()->selectedRows();
    const int at = rows.size() == 1 ? model->item_at(rows.front().row()) : -1;
    // Set around both branches because setPlainText() and clear() emit textChanged, and the
    // handler would store the filled-in text as if the user had typed it.
    filling_prompt_ = true;
    if (at >= 0 && items_[static_cast<size_t>(at)].has_prompt()) {
        current_item_ = at;
        // The text is asked for when the item is selected, so long lists don't have every prompt
        // put together when the dialog opens.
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
    // current_item_ is an item index and not a row, so it needs no translation through the filter.
    // A text the user empties is stored as empty, and get_prompts() then leaves the item out.
    items_[static_cast<size_t>(current_item_)].prompt = prompt_edit->toPlainText();
}

// Replaces the current item's prompt with a newly built one, discarding edits made to it. An item
// without a refresh function, or one whose function returns nullopt, keeps its text; an exception
// is shown as a warning and also changes nothing.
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
    // Written directly, since the guard below stops the text handler from doing it.
    item.prompt = *text;
    filling_prompt_ = true;
    prompt_edit->setPlainText(*text);
    filling_prompt_ = false;
}

// --- what the caller reads -------------------------------------------------------------------------

std::vector<BatchItemId> BatchGenerateDialog::get_selected_ids() const
{
    // Goes through all items in their first order, not through the visible rows: an item ticked
    // before a filter hid it is still returned. With items 0 and 4 ticked and only 4 shown, both
    // ids come back.
    std::vector<BatchItemId> ids;
    for (size_t i = 0; i < items_.size(); ++i) {
        if (model->ticked(static_cast<int>(i)))
            ids.push_back(items_[i].id);
    }
    return ids;
}

// Not limited to ticked items; the caller matches the ids itself. An item without an entry has
// either no prompt text yet or an empty one. Should two items share an id, the later one's text
// stands.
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
        // An empty model list gives null here, which a caller can tell from a model id; the
        // picture branch writes a string in any case.
        options["model"] = model_combo->count() > 0 ? Json(ss(selected_model())) : Json(nullptr);
        options["aspect_ratio"] = ss(video_rows_->aspect_ratio());
        options["duration"] = duration_spin->value();
        options["audio"] = audio_check->isChecked();
        video_rows_->add_options(options);
        // Video options end here: they carry no prompts, automatic mode or backup model, and the
        // widgets read below aren't built for video.
        return options;
    }
    options["model"] = ss(selected_model());
    options["aspect_ratio"] = ss(image_rows_->aspect_ratio());
    Json prompts = Json::object();
    // JSON object keys are strings, so each id is written in its key() form; a reader has to look
    // prompts up by that same form.
    for (const auto& [id, text] : get_prompts())
        prompts[ss(id.key())] = ss(text);
    options["prompts"] = std::move(prompts);
    options["auto_full"] = auto_check->isChecked();
    image_rows_->add_options(options);
    options["backup_model"] = ss(backup_combo->currentData().toString());
    return options;
}

}  // namespace cq
