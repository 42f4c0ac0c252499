/*
 * Fills gaps in an open JSON document from an outside file of the same kind, first by matching
 * names and then by hand for what is left over. The kind box picks one document out of inputs_,
 * and the actions reach it through input() and cfg(). Choosing a file fills external_items_ and
 * the two vectors of unmatched records; merging and appending then use up those vectors, edit the
 * document in memory and note its kind in changed_. The list widgets mirror the vectors, so after
 * an entry is erased refresh_lists() must run before a row is read again.
 */
#include "scriptsplit/widgets/resource_merge_dialog.h"

#include "data/errors.h"
#include "data/json_handler.h"
#include "data/path_utils.h"
#include "scriptsplit/widgets/resource_tool_widgets.h"
#include "scriptsplit/widgets/tool_dialog_support.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QComboBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>

#include <algorithm>

namespace cq {
namespace {

namespace rm = resource_merge;

const QString NOTICE = QStringLiteral("提示");
const QString FIRST_SUMMARY =
    QStringLiteral("选择外部资源文件后，同名资源将自动合并（只补齐当前缺失的字段，不覆盖已有内容）。");
const QString NOT_CHOSEN = QStringLiteral("（未选择）");
// Limits the bullets in the result message, not the merge itself: with 25 changes all 25 are made,
// 20 are listed and a last line gives the total.
const int MAX_LISTED_CHANGES = 20;

// For display alone. Lookups compare the raw name, so an unnamed record is still found by its
// empty name and not by this placeholder.
QString shown_name(const QString& name)
{
    return name.isEmpty() ? QStringLiteral("(未命名)") : name;
}

QString bullet_lines(const QStringList& lines)
{
    QStringList out;
    for (const QString& line : lines)
        out << QStringLiteral("· ") + line;
    return out.join(QLatin1Char('\n'));
}

// Gives 0 both for a missing document and for one in which extract_items finds no list of this
// kind, so the kind box can show a count in either case.
int record_count(const MergeKindInput& input, const rm::ResourceKind& cfg)
{
    Json* items = input.document ? rm::extract_items(*input.document, cfg) : nullptr;
    return items ? static_cast<int>(items->size()) : 0;
}

}  // namespace

// The order matters: the inputs are filtered before build_ui() makes one combo row for each, and
// the index signal is connected last, so that choosing the default kind does not run
// on_kind_changed() before the explicit call.
ResourceMergeToolDialog::ResourceMergeToolDialog(std::vector<MergeKindInput> kind_datas, const QString& default_kind,
                                                 QWidget* parent, MergeImageCallback select_image,
                                                 std::shared_ptr<UserPrompts> prompts)
    : ResourceMergeDialog(parent), select_image_(std::move(select_image)),
      prompts_(prompts_or_widgets(std::move(prompts)))
{
    // Drops inputs of an unknown kind or without a document. The rest of the class relies on this:
    // build_ui() dereferences the result of resource_kind() and the actions dereference the
    // document without asking again.
    for (MergeKindInput& input : kind_datas) {
        if (rm::resource_kind(input.kind) && input.document)
            inputs_.push_back(std::move(input));
    }
    // The dialog deletes itself once closed, which is why the picture callback in pick_image()
    // holds it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("合并资源文件"));
    apply_window_icon(this);
    build_ui();
    fit_to_screen(this, QSize(980, 620), QSize(1000, 640));

    // If no input has the default kind the combo stays on its first row; if several have it, the
    // last one is shown.
    for (int i = 0; i < static_cast<int>(inputs_.size()); ++i) {
        if (inputs_[static_cast<size_t>(i)].kind == default_kind)
            kind_combo->setCurrentIndex(i);
    }
    on_kind_changed();
    connect(kind_combo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] { on_kind_changed(); });
}

void ResourceMergeToolDialog::build_ui()
{
    apply_tool_group_style(this);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 12, 12, 12);

    auto* form = new QFormLayout();
    kind_combo = new QComboBox(this);
    // Row i of the box must stand for inputs_[i], because input() uses the combo index directly as
    // the index into the vector.
    for (const MergeKindInput& input : inputs_) {
        const rm::ResourceKind& kind = *rm::resource_kind(input.kind);
        kind_combo->addItem(QStringLiteral("%1（%2 项）").arg(kind.label).arg(record_count(input, kind)), input.kind);
    }
    form->addRow(QStringLiteral("资源类型:"), kind_combo);
    current_file_label = grey_label(QString(), this);
    form->addRow(QStringLiteral("当前文件:"), current_file_label);
    auto* external_row = new QHBoxLayout();
    external_file_label = grey_label(NOT_CHOSEN, this);
    choose_btn = new QPushButton(QStringLiteral("选择外部文件并自动合并"), this);
    style_button(choose_btn, QStringLiteral("primary"));
    external_row->addWidget(external_file_label, 1);
    external_row->addWidget(choose_btn);
    form->addRow(QStringLiteral("外部文件:"), external_row);
    layout->addLayout(form);

    summary_label = plain_label(FIRST_SUMMARY, this);
    summary_label->setStyleSheet(QStringLiteral("color: #333; font-size: 11px;"));
    layout->addWidget(summary_label);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    auto* left = new QGroupBox(QStringLiteral("未匹配的当前条目（选中后可手动合并或选图）"), splitter);
    auto* left_layout = new QVBoxLayout(left);
    current_list = new QListWidget(left);
    current_list->setStyleSheet(QStringLiteral("font-size: 11px;"));
    pick_image_btn = new QPushButton(QStringLiteral("直接选择图片…"), left);
    style_button(pick_image_btn, QStringLiteral("warning"));
    left_layout->addWidget(current_list, 1);
    left_layout->addWidget(pick_image_btn);

    auto* middle = new QWidget(splitter);
    auto* middle_layout = new QVBoxLayout(middle);
    merge_btn = new QPushButton(QStringLiteral("◀ 合并选中资源"), middle);
    style_button(merge_btn, QStringLiteral("success"));
    merge_btn->setToolTip(QStringLiteral("把右侧选中的外部条目合并到左侧选中的当前条目"));
    middle_layout->addStretch(1);
    middle_layout->addWidget(merge_btn);
    middle_layout->addStretch(1);

    auto* right = new QGroupBox(QStringLiteral("外部文件条目（未自动匹配的）"), splitter);
    auto* right_layout = new QVBoxLayout(right);
    external_list = new QListWidget(right);
    external_list->setStyleSheet(QStringLiteral("font-size: 11px;"));
    append_btn = new QPushButton(QStringLiteral("追加为新增条目"), right);
    style_button(append_btn, QStringLiteral("primary"));
    right_layout->addWidget(external_list, 1);
    right_layout->addWidget(append_btn);

    splitter->addWidget(left);
    splitter->addWidget(middle);
    splitter->addWidget(right);
    splitter->setSizes({420, 120, 420});
    splitter->setChildrenCollapsible(false);
    layout->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout();
    QLabel* hint = plain_label(QStringLiteral("提示：合并结果在关闭本窗口后自动保存。"), this);
    hint->setStyleSheet(QStringLiteral("color: #888; font-size: 10px;"));
    finish_btn = new QPushButton(QStringLiteral("完成"), this);
    style_button(finish_btn, QStringLiteral("success"));
    finish_btn->setMinimumWidth(100);
    bottom->addWidget(hint, 1);
    bottom->addWidget(finish_btn);
    layout->addLayout(bottom);

    // The buttons call the same public methods that other code may call, so each action checks the
    // selection itself and does not count on a button being disabled.
    connect(choose_btn, &QPushButton::clicked, this, [this] { choose_external_file(); });
    connect(merge_btn, &QPushButton::clicked, this, [this] { merge_selected(); });
    connect(pick_image_btn, &QPushButton::clicked, this, [this] { pick_image(); });
    connect(append_btn, &QPushButton::clicked, this, [this] { append_selected(); });
    connect(finish_btn, &QPushButton::clicked, this, &QDialog::accept);
}

// Both accept() and reject() end in done(), and Escape and the close button go through reject().
// Dropping the passed result here therefore turns each of these endings into Accepted.
void ResourceMergeToolDialog::done(int)
{
    ResourceMergeDialog::done(QDialog::Accepted);
}

// Gives nullptr when the box has no rows, since its index is then -1. The pointer goes into
// inputs_, which does not change after the constructor, so it stays good while the dialog lives.
const MergeKindInput* ResourceMergeToolDialog::input() const
{
    const int i = kind_combo->currentIndex();
    return i >= 0 && i < static_cast<int>(inputs_.size()) ? &inputs_[static_cast<size_t>(i)] : nullptr;
}

const rm::ResourceKind* ResourceMergeToolDialog::cfg() const
{
    const MergeKindInput* in = input();
    return in ? rm::resource_kind(in->kind) : nullptr;
}

QString ResourceMergeToolDialog::current_kind() const
{
    const MergeKindInput* in = input();
    return in ? in->kind : QString();
}

// Keeps each kind once, in the order of its first change, however many edits follow.
void ResourceMergeToolDialog::mark_changed(const QString& kind)
{
    if (!changed_.contains(kind))
        changed_.append(kind);
}

// Positions in the unmatched vectors mean something only for one document and one outside file, so
// all of them are dropped with the outside records when the kind changes. changed_ is kept,
// because edits already made to another kind still have to be saved.
void ResourceMergeToolDialog::on_kind_changed()
{
    const MergeKindInput* in = input();
    current_file_label->setText(!in || in->path.isEmpty() ? QStringLiteral("（内存数据，无文件）") : in->path);
    external_file_label->setText(NOT_CHOSEN);
    external_items_ = Json::array();
    unmatched_current_.clear();
    unmatched_external_.clear();
    summary_label->setText(FIRST_SUMMARY);
    refresh_lists();
}

QString ResourceMergeToolDialog::entry_text(const Json& record, const rm::ResourceKind& kind) const
{
    QString text = shown_name(rm::get_item_name(record, kind));
    if (record.is_object()) {
        // One usable path in any image field is enough for the mark, so the search stops at the
        // first; the mark is not repeated for a second picture.
        for (const char* field : kind.image_fields) {
            if (is_file_path_valid(json_str(record, field))) {
                text += QStringLiteral(" [有图]");
                break;
            }
        }
    }
    return text;
}

// Rebuilds both lists from the unmatched vectors and reads the current records from the document
// again, so the texts show edits made since. Clearing the lists also drops the selection.
void ResourceMergeToolDialog::refresh_lists()
{
    current_list->clear();
    external_list->clear();
    const MergeKindInput* in = input();
    const rm::ResourceKind* kind = cfg();
    if (!in || !kind)
        return;
    const Json* items = rm::extract_items(*in->document, *kind);
    for (size_t i = 0; i < unmatched_current_.size(); ++i) {
        // The position was taken when the outside file was merged, and the document may have
        // shrunk since. Such an entry is left out of the list but stays in the vector.
        const int position = unmatched_current_[i].position;
        if (!items || position < 0 || position >= static_cast<int>(items->size()))
            continue;
        auto* item = new QListWidgetItem(entry_text((*items)[static_cast<size_t>(position)], *kind), current_list);
        // Stores the index in the vector, not the row, as skipped entries make the two differ: if
        // the second of three entries is skipped, rows 0 and 1 carry 0 and 2.
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
    for (size_t i = 0; i < unmatched_external_.size(); ++i) {
        const int position = unmatched_external_[i];
        if (position < 0 || position >= static_cast<int>(external_items_.size()))
            continue;
        auto* item =
            new QListWidgetItem(entry_text(external_items_[static_cast<size_t>(position)], *kind), external_list);
        item->setData(Qt::UserRole, static_cast<int>(i));
    }
}

// Returns the index into the matching unmatched vector, or -1. A list can have a current item that
// is not selected, so both are checked before an action uses it.
int ResourceMergeToolDialog::selected_row(QListWidget* list) const
{
    QListWidgetItem* item = list->currentItem();
    if (!item || !item->isSelected())
        return -1;
    return item->data(Qt::UserRole).toInt();
}

// The position is checked first, then the name now found there. For an entry at position 4 named
// A, removing record 2 moves A to position 3; slot 4 then holds another name or nothing, and the
// answer is nullptr. The record is not searched for elsewhere.
Json* ResourceMergeToolDialog::current_record(const std::shared_ptr<Json>& document, const rm::ResourceKind& kind,
                                              const CurrentEntry& entry)
{
    Json* items = document ? rm::extract_items(*document, kind) : nullptr;
    if (!items || entry.position < 0 || entry.position >= static_cast<int>(items->size()))
        return nullptr;
    Json& record = (*items)[static_cast<size_t>(entry.position)];
    return rm::get_item_name(record, kind) == entry.name ? &record : nullptr;
}

// Reads the file, merges all records of the same name at once and lists the rest. Until the
// records are known to be there nothing in the dialog changes, so a cancelled choice, an
// unreadable file or one without records leaves the previous file and its lists in place.
void ResourceMergeToolDialog::choose_external_file()
{
    const MergeKindInput* in = input();
    const rm::ResourceKind* kind = cfg();
    if (!in || !kind)
        return;
    const QString start = in->path.isEmpty() ? QString() : QFileInfo(in->path).absolutePath();
    const QString path = prompts_->open_file_name(this, QStringLiteral("选择外部%1资源文件").arg(kind->label), start,
                                                  QStringLiteral("JSON 文件 (*.json)"));
    if (path.isEmpty())
        return;
    Json file_data;
    try {
        file_data = JsonHandler::read_json(path);
    } catch (const std::exception& e) {
        prompts_->error(this, QStringLiteral("读取失败"),
                        QStringLiteral("无法读取外部资源文件:\n%1").arg(error_text(e)));
        return;
    }
    Json records = rm::extract_items_copy(file_data, *kind);
    if (records.empty()) {
        prompts_->warning(
            this, NOTICE,
            QStringLiteral("外部文件中没有找到%1条目（%2）").arg(kind->label, QString::fromLatin1(kind->list_key)));
        return;
    }
    external_file_label->setText(normalize_path(path));
    external_items_ = std::move(records);

    // Stands in when the document has no list of this kind, as auto_merge needs an array to work
    // on. The loop below then relies on auto_merge reporting no unmatched current positions,
    // because it reads through items.
    Json empty = Json::array();
    Json* items = rm::extract_items(*in->document, *kind);
    const rm::AutoMergeResult merged = rm::auto_merge(items ? *items : empty, external_items_, *kind);
    unmatched_current_.clear();
    // The name is stored beside the position so that current_record() can later tell whether the
    // slot still holds the same record.
    for (int position : merged.unmatched_current)
        unmatched_current_.push_back({position, rm::get_item_name((*items)[static_cast<size_t>(position)], *kind)});
    unmatched_external_ = merged.unmatched_external;
    // A file that matched names but filled no field changes nothing, so the kind is not reported
    // for saving.
    if (!merged.changes.isEmpty())
        mark_changed(in->kind);
    refresh_lists();

    // Matches are counted as outside records less the unmatched ones: 10 records with 3 unmatched
    // give 7. The changes are counted apart, since one matched record may gain several fields or
    // none.
    const int c = merged.changes.size();
    const QString summary =
        QStringLiteral("自动合并完成：同名匹配 %1 项，字段变更 %2 处；当前 %3 项未匹配，外部 %4 项未匹配。")
            .arg(static_cast<int>(external_items_.size() - unmatched_external_.size()))
            .arg(c)
            .arg(static_cast<int>(unmatched_current_.size()))
            .arg(static_cast<int>(unmatched_external_.size()));
    summary_label->setText(summary);
    QString text = summary;
    if (c > 0) {
        text += QStringLiteral("\n\n") + bullet_lines(merged.changes.mid(0, MAX_LISTED_CHANGES));
        if (c > MAX_LISTED_CHANGES)
            text += QStringLiteral("\n…等共 %1 处").arg(c);
    }
    prompts_->information(this, QStringLiteral("自动合并结果"), text);
}

// Merges one chosen outside record into one chosen current record whose names did not match. Both
// must be selected, the current one must still be in its place and both must be objects before the
// user is asked.
void ResourceMergeToolDialog::merge_selected()
{
    const MergeKindInput* in = input();
    const rm::ResourceKind* kind = cfg();
    const int cur_row = selected_row(current_list);
    const int ext_row = selected_row(external_list);
    if (!in || !kind || cur_row < 0 || ext_row < 0) {
        prompts_->warning(this, NOTICE, QStringLiteral("请先在左右两侧各选中一个条目"));
        return;
    }
    // Copied, not referenced: the entry is erased from the vector below and its name is still
    // needed for the message after that.
    const CurrentEntry entry = unmatched_current_[static_cast<size_t>(cur_row)];
    const int ext_position = unmatched_external_[static_cast<size_t>(ext_row)];
    Json* current = current_record(in->document, *kind, entry);
    if (!current) {
        // Only the stale list entry goes; the document and the outside entry stay as they are, so
        // the user can pair that one with another record.
        unmatched_current_.erase(unmatched_current_.begin() + cur_row);
        refresh_lists();
        prompts_->warning(this, NOTICE,
                          QStringLiteral("当前条目 '%1' 已不在当前文件中（可能已在主窗口中修改），已从列表移除。")
                              .arg(shown_name(entry.name)));
        return;
    }
    const Json& external = external_items_[static_cast<size_t>(ext_position)];
    if (!current->is_object() || !external.is_object()) {
        prompts_->warning(this, NOTICE, QStringLiteral("所选条目不是有效的资源对象，无法合并"));
        return;
    }
    const QString ext_name = shown_name(rm::get_item_name(external, *kind));
    if (!prompts_->confirm(
            this, QStringLiteral("确认合并"),
            QStringLiteral("把外部条目 '%1' 的缺失字段合并到\n当前条目 '%2' 吗？（当前已有内容不会被覆盖）")
                .arg(ext_name, shown_name(entry.name))))
        return;
    // The pair is settled from here on: the kind is marked and both entries leave their lists,
    // even when the returned list of changes is empty because nothing was lacking.
    const QStringList changes = rm::merge_item_fields(*current, external, kind->kind);
    mark_changed(in->kind);
    // The two indices belong to separate vectors, so the first erase does not shift the second.
    // The indices stored in the list items are out of step until the refresh.
    unmatched_current_.erase(unmatched_current_.begin() + cur_row);
    unmatched_external_.erase(unmatched_external_.begin() + ext_row);
    refresh_lists();
    prompts_->information(this, QStringLiteral("合并完成"),
                          changes.isEmpty() ? QStringLiteral("没有可补齐的字段") : bullet_lines(changes));
}

// Sets a picture on the selected current record, through the callback if one was given, else
// through a file dialog. Both ways end in on_selected, so the checks and the writing are the same.
void ResourceMergeToolDialog::pick_image()
{
    const MergeKindInput* in = input();
    const rm::ResourceKind* kind = cfg();
    const int cur_row = selected_row(current_list);
    if (!in || !kind || cur_row < 0) {
        prompts_->warning(this, NOTICE, QStringLiteral("请先在左侧选中一个当前条目"));
        return;
    }
    // The record and kind chosen now, whatever is shown when the picture comes.
    const CurrentEntry entry = unmatched_current_[static_cast<size_t>(cur_row)];
    // Sharing ownership keeps the document alive until the callback has run or been dropped,
    // whatever happens to the dialog.
    const std::shared_ptr<Json> document = in->document;
    const QString kind_name = in->kind;
    const rm::ResourceKind* chosen_kind = kind;
    QPointer<ResourceMergeToolDialog> self(this);
    // May run long after this method has returned. A deleted dialog or an empty path, as from a
    // cancelled choice, ends it without a change.
    auto on_selected = [self, document, kind_name, chosen_kind, entry](const QString& path) {
        if (!self || path.isEmpty())
            return;
        Json* record = self->current_record(document, *chosen_kind, entry);
        if (!record || !record->is_object()) {
            self->prompts_->warning(
                self, NOTICE,
                QStringLiteral("当前条目 '%1' 已不在当前文件中（可能已在主窗口中修改），图片未设置。")
                    .arg(shown_name(entry.name)));
            return;
        }
        // The picture goes into the first image field of the kind, replacing what that field held;
        // the kind must have at least one such field.
        const char* field = chosen_kind->image_fields.front();
        (*record)[field] = ss(path);
        // Uses the kind captured with the record, as the box may show another one by now. The
        // entry stays in the unmatched list, so it can still be merged with an outside record.
        self->mark_changed(kind_name);
        self->refresh_lists();
        self->prompts_->information(self, QStringLiteral("完成"),
                                    QStringLiteral("已为 '%1' 设置图片字段 %2:\n%3")
                                        .arg(shown_name(entry.name), QString::fromLatin1(field), path));
    };
    if (select_image_) {
        select_image_(kind_name, QString(), entry.name, on_selected);
        return;
    }
    on_selected(prompts_->open_file_name(this, QStringLiteral("选择图片"), QString(),
                                         QStringLiteral("图片文件 (*.png *.jpg *.jpeg *.webp *.bmp *.gif)")));
}

// Copies an unmatched outside record, with all its fields, to the end of the current document's
// list. Adding at the end leaves the positions stored for the current records valid.
void ResourceMergeToolDialog::append_selected()
{
    const MergeKindInput* in = input();
    const rm::ResourceKind* kind = cfg();
    const int ext_row = selected_row(external_list);
    if (!in || !kind || ext_row < 0) {
        prompts_->warning(this, NOTICE, QStringLiteral("请先在右侧选中一个外部条目"));
        return;
    }
    const Json& external = external_items_[static_cast<size_t>(unmatched_external_[static_cast<size_t>(ext_row)])];
    if (!external.is_object()) {
        prompts_->warning(this, NOTICE, QStringLiteral("所选外部条目不是有效的资源对象，无法追加"));
        return;
    }
    const QString name = shown_name(rm::get_item_name(external, *kind));
    if (!prompts_->confirm(this, QStringLiteral("确认追加"),
                           QStringLiteral("把外部条目 '%1' 完整追加到当前%2文件吗？").arg(name, kind->label)))
        return;
    // ensure_items gives a list to add to where extract_items could give nullptr, so a document
    // without records of this kind can take its first one.
    rm::ensure_items(*in->document, *kind).push_back(external);
    mark_changed(in->kind);
    // Removes the position, not the record: external_items_ must keep its order because the other
    // positions point into it. With positions 2, 5 and 7, appending the middle one leaves 2 and 7.
    unmatched_external_.erase(unmatched_external_.begin() + ext_row);
    refresh_lists();
    summary_label->setText(QStringLiteral("已追加外部条目 '%1' 到当前文件。").arg(name));
}

}  // namespace cq
