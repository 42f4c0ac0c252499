/*
 * Lets the user choose one picture, either from a tree of the project's images or as an external
 * file. Each image row stores an index into row_sources_, and row_source turns a row back into its
 * record for the preview and the choice. Both routes store selected_path and selected_source
 * before calling accept(), whose signal passes them to result_callback. Previews may be decoded
 * later, so show_preview numbers its requests and drops outdated answers. An external file is
 * accepted only after its preview has decoded, and an answer that arrives during file choosing is
 * held until that ends.
 */
#include "app/project_image_selector_dialog.h"

#include "app/main_window.h"
#include "data/crash_guard.h"
#include "data/path_utils.h"
#include "data/reference_tracker.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"
#include "views/media_preview.h"
#include "workspace/documents.h"
#include "workspace/project_images.h"

#include <QComboBox>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QSplitter>
#include <QTreeWidget>
#include <QVBoxLayout>

namespace cq {
namespace {

constexpr int PREVIEW_SIZE = 260;
// Two filters separated by ";;", as Qt file dialogs expect. The text is not ASCII, so it has to be
// read with fromUtf8.
const char* const EXTERNAL_FILTER = "图片文件 (*.png *.jpg *.jpeg *.bmp *.webp);;所有文件 (*.*)";

const char* const TREE_STYLE = R"(
QTreeWidget { border: 1px solid #ddd; outline: none; }
QTreeWidget::item { padding: 4px; }
QTreeWidget::item:selected { background-color: #BBDEFB; color: black; }
)";

// Depth first, children before their parent: whether the row or a row below
// it matches. `text` is lower-cased and trimmed.
bool filter_row(QTreeWidgetItem* row, const QString& text)
{
    bool below = false;
    // The recursive call stands left of || so that it runs for each child. The other way round,
    // the first match would skip the later siblings and leave them hidden or shown from the
    // previous search.
    for (int i = 0; i < row->childCount(); ++i)
        below = filter_row(row->child(i), text) || below;
    const bool own = text.isEmpty() || row->text(0).toLower().contains(text);
    // A match carries upwards but not downwards. If only one image under a heading matches, that
    // heading stays visible and is expanded while the other images are hidden; if only the heading
    // matches, its images are hidden.
    row->setHidden(!(own || below || text.isEmpty()));
    if (!text.isEmpty() && (own || below))
        row->setExpanded(true);
    return own || below;
}

}  // namespace

// A request for "camera" opens as "scene", since camera images appear in a sub-group of a heading
// and not as a type of their own here. A default folder that does not exist is dropped, which
// leaves the start folder empty.
ProjectImageSelectorDialog::ProjectImageSelectorDialog(MainWindow* main_window, const QString& title,
                                                       const QString& resource_type, QWidget* parent,
                                                       const QString& default_dir)
    : QDialog(parent), main_window_(main_window),
      resource_type_(resource_type == QLatin1String("camera") ? QStringLiteral("scene") : resource_type),
      default_dir_(!default_dir.isEmpty() && QFileInfo(default_dir).isDir() ? default_dir : QString())
{
    setWindowTitle(title);
    apply_window_icon(this);
    resize(760, 560);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(12, 12, 12, 12);

    external_button_ = new QPushButton(QStringLiteral("选择外部文件..."), this);
    style_button(external_button_, QStringLiteral("primary"));
    layout->addWidget(external_button_);

    auto* type_row = new QHBoxLayout();
    type_row->addWidget(new QLabel(QStringLiteral("资源类型:"), this));
    type_combo_ = new QComboBox(this);
    int preset = 0;
    for (const PickerTypeChoice& choice : PICKER_TYPE_CHOICES()) {
        // count() is read before addItem, so it is the index this choice is about to get: 2 for
        // the third one. Without a match the first entry stays preset.
        if (choice.type == resource_type_)
            preset = type_combo_->count();
        type_combo_->addItem(choice.label, choice.type);
    }
    // Set before the signal is connected, so it does not trigger _on_type_changed; the tree is
    // filled once, at the end of the constructor.
    type_combo_->setCurrentIndex(preset);
    type_row->addWidget(type_combo_);
    type_row->addStretch();
    layout->addLayout(type_row);

    search_edit_ = new QLineEdit(this);
    search_edit_->setPlaceholderText(QStringLiteral("搜索资源名称或文件名..."));
    search_edit_->setClearButtonEnabled(true);
    layout->addWidget(search_edit_);

    auto* splitter = new QSplitter(Qt::Horizontal, this);
    tree_ = new QTreeWidget(splitter);
    tree_->setHeaderHidden(true);
    tree_->setColumnCount(1);
    tree_->setStyleSheet(QString::fromLatin1(TREE_STYLE));
    splitter->addWidget(tree_);

    auto* preview_area = new QWidget(splitter);
    auto* preview_layout = new QVBoxLayout(preview_area);
    preview_layout->setContentsMargins(12, 12, 12, 12);
    preview_layout->setSpacing(8);
    auto* preview_title = new QLabel(QStringLiteral("图片预览"), preview_area);
    preview_title->setStyleSheet(QStringLiteral("font-weight: bold; color: #333;"));
    preview_layout->addWidget(preview_title);
    preview_label_ = new QLabel(preview_area);
    preview_label_->setFixedSize(PREVIEW_SIZE, PREVIEW_SIZE);
    preview_label_->setAlignment(Qt::AlignCenter);
    preview_label_->setCursor(Qt::PointingHandCursor);
    preview_label_->setToolTip(QStringLiteral("点击可查看大图"));
    // QLabel has no clicked signal, so presses on the picture are caught in eventFilter.
    preview_label_->installEventFilter(this);
    preview_layout->addWidget(preview_label_, 0, Qt::AlignHCenter);
    path_label_ = new QLabel(QStringLiteral("暂无图片"), preview_area);
    path_label_->setTextFormat(Qt::PlainText);  // a file name is never markup
    path_label_->setWordWrap(true);
    path_label_->setStyleSheet(QStringLiteral("font-size: 10px; color: #666;"));
    preview_layout->addWidget(path_label_);
    auto* hint = new QLabel(
        QStringLiteral("提示：单击树中图片项可预览，点击图片可查看大图，双击或点击确定引用即可引用。"), preview_area);
    hint->setWordWrap(true);
    hint->setStyleSheet(QStringLiteral("font-size: 11px; color: #666;"));
    preview_layout->addWidget(hint);
    preview_layout->addStretch();
    splitter->addWidget(preview_area);
    splitter->setSizes({420, 300});
    layout->addWidget(splitter, 1);

    auto* buttons = new QHBoxLayout();
    buttons->addStretch();
    confirm_button_ = new QPushButton(QStringLiteral("确定引用"), this);
    style_button(confirm_button_, QStringLiteral("success"));
    cancel_button_ = new QPushButton(QStringLiteral("取消"), this);
    style_button(cancel_button_, QStringLiteral("danger"));
    buttons->addWidget(confirm_button_);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);

    connect(external_button_, &QPushButton::clicked, this,
            guarded(QStringLiteral("选择外部文件"), [this] { _on_select_external(); }));
    connect(type_combo_, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            guarded(QStringLiteral("资源类型"), [this] { _on_type_changed(); }));
    connect(search_edit_, &QLineEdit::textChanged, this,
            [this](const QString& text) { guarded_call(QStringLiteral("搜索图片"), [&] { _filter_tree(text); }); });
    connect(tree_, &QTreeWidget::currentItemChanged, this,
            guarded(QStringLiteral("图片预览"), [this] { _on_current_changed(); }));
    connect(tree_, &QTreeWidget::itemDoubleClicked, this, [this](QTreeWidgetItem* item) {
        guarded_call(QStringLiteral("双击引用"), [&] { _on_item_double_clicked(item); });
    });
    connect(confirm_button_, &QPushButton::clicked, this,
            guarded(QStringLiteral("确定引用"), [this] { _on_confirm(); }));
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::reject);
    // result_callback is looked up when the dialog is accepted, not here, so it can be set after
    // construction. Cancelling does not call it.
    connect(this, &QDialog::accepted, this, guarded(QStringLiteral("引用图片"), [this] {
                if (result_callback)
                    result_callback(selected_path, selected_source);
            }));

    _populate();
    show_preview(QString());
}

// Returns null for no item and for headings, which carry no index, so callers can pass any row.
// The pointer goes into row_sources_ and is valid only until _populate next rebuilds that vector.
const Json* ProjectImageSelectorDialog::row_source(const QTreeWidgetItem* item) const
{
    if (!item)
        return nullptr;
    bool ok = false;
    const int index = item->data(0, Qt::UserRole).toInt(&ok);
    return ok && index >= 0 && index < static_cast<int>(row_sources_.size()) ? &row_sources_[static_cast<size_t>(index)]
                                                                             : nullptr;
}

void ProjectImageSelectorDialog::_populate()
{
    // The tree is cleared before the records: clearing can change the current row, and
    // _on_current_changed then looks up row_sources_, which should still match the rows. Without a
    // main window both stay empty.
    tree_->clear();
    row_sources_.clear();
    const auto list = [this](const std::shared_ptr<Json>& document, const char* kind) -> const Json* {
        return main_window_ ? document_records(document.get(), QString::fromLatin1(kind)) : nullptr;
    };
    const auto groups =
        main_window_ ? project_image_groups(list(main_window_->workspace().data(KIND_CHARACTER), "character"),
                                            list(main_window_->workspace().data(KIND_PROP), "prop"),
                                            list(main_window_->workspace().data(KIND_SCENE), "scene"), resource_type_)
                     : std::vector<ProjectImageGroup>();
    const auto add_image_row = [this](QTreeWidgetItem* parent, const ProjectImage& image) {
        auto* row = new QTreeWidgetItem(parent, {project_image_row_text(image)});
        row->setToolTip(0, plain_tooltip(json_str(image.source, "path")));
        // The index is taken before the record is appended, so the two must stay in this order:
        // the first row gets 0 and its record then lands at position 0. The numbering runs on
        // across groups.
        row->setData(0, Qt::UserRole, static_cast<int>(row_sources_.size()));
        row_sources_.push_back(image.source);
    };
    for (const ProjectImageGroup& group : groups) {
        auto* heading = new QTreeWidgetItem(tree_, {group.heading});
        for (const ProjectImage& image : group.images)
            add_image_row(heading, image);
        if (group.has_camera_group) {
            auto* cameras = new QTreeWidgetItem(heading, {QStringLiteral("机位图")});
            // Only the selectable flag is removed, so the sub-heading can still be folded. It
            // carries no index either, so it cannot be taken as a choice.
            cameras->setFlags(cameras->flags() & ~Qt::ItemIsSelectable);
            for (const ProjectImage& image : group.camera_images)
                add_image_row(cameras, image);
        }
    }
    tree_->expandAll();
}

void ProjectImageSelectorDialog::_filter_tree(const QString& text)
{
    // filter_row compares against lower-cased row text, so the search text has to be lowered too.
    // Trimming makes a search of spaces count as empty, which shows the whole tree again.
    const QString wanted = trim_unicode(text.toLower());
    for (int i = 0; i < tree_->topLevelItemCount(); ++i)
        filter_row(tree_->topLevelItem(i), wanted);
}

void ProjectImageSelectorDialog::_on_type_changed()
{
    resource_type_ = type_combo_->currentData().toString();
    _populate();
    // _populate creates its rows visible, so the text still in the search box has to be applied
    // again.
    _filter_tree(search_edit_->text());
}

void ProjectImageSelectorDialog::_on_current_changed()
{
    // A heading or an empty current row gives no record, and the empty path then resets the
    // preview.
    const Json* source = row_source(tree_->currentItem());
    show_preview(source ? json_str(*source, "path") : QString());
}

void ProjectImageSelectorDialog::preview_message(const QString& text, const char* colour)
{
    // The old picture goes first: a QLabel shows either a pixmap or text, and setting the pixmap
    // after the text would wipe the message.
    preview_label_->setPixmap(QPixmap());
    preview_label_->setText(text);
    preview_label_->setStyleSheet(
        QStringLiteral("QLabel { background: black; border: 1px solid #ddd; color: %1; font-size: 14px; }")
            .arg(QString::fromLatin1(colour)));
}

// `then` is called with false at once for a missing file, and with the result after a decode. It
// is not called for an empty path or when a newer call has replaced this one, so a caller cannot
// count on an answer.
void ProjectImageSelectorDialog::show_preview(const QString& path, std::function<void(bool decoded)> then)
{
    preview_path_ = path;
    // Each call takes a new number, even for an empty path. If one picture is requested as 5 and
    // the next as 6, the answer to 5 finds 6 in preview_number_ and is dropped along with its
    // `then`.
    const quint64 shown = ++preview_number_;
    if (path.isEmpty()) {
        preview_message(QStringLiteral("暂无图片"), "#666");
        path_label_->setText(QStringLiteral("暂无图片"));
        return;
    }
    path_label_->setText(path);
    if (!QFileInfo(path).isFile()) {
        preview_message(QStringLiteral("文件缺失"), "#f44336");
        if (then)
            then(false);
        return;
    }
    // Decoded on a thread: a 12000 x 12000 picture takes seconds. Meanwhile
    // the label says "正在加载…".
    preview_message(QString(), "#666");
    // The dialog may be deleted while the picture is decoded; the pointer then turns null and the
    // answer is ignored.
    QPointer<ProjectImageSelectorDialog> self(this);
    show_preview_later(preview_label_, path, QSize(PREVIEW_SIZE, PREVIEW_SIZE), false,
                       [self, shown, then = std::move(then)](const QPixmap& pixmap) {
                           if (!self || self->preview_number_ != shown)
                               return;  // another row or file is on show now
                           if (pixmap.isNull()) {
                               self->preview_message(QStringLiteral("图片加载失败"), "#f44336");
                           } else {
                               self->preview_label_->setStyleSheet(
                                   QStringLiteral("QLabel { background: black; border: 1px solid #ddd; }"));
                               // The text is cleared before the pixmap is set, because setText
                               // would remove the picture again.
                               self->preview_label_->setText(QString());
                               self->preview_label_->setPixmap(pixmap);
                           }
                           if (then)
                               then(!pixmap.isNull());
                       });
}

bool ProjectImageSelectorDialog::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == preview_label_ && event->type() == QEvent::MouseButtonPress &&
        static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
        // A left press is consumed even when no path is set, and then does nothing. Other events
        // go to the base class.
        if (!preview_path_.isEmpty())
            guarded_call(QStringLiteral("查看大图"), [this] { show_image_preview(this, preview_path_); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

void ProjectImageSelectorDialog::accept_row(const QTreeWidgetItem* item)
{
    const Json* source = row_source(item);
    if (!source)
        return;
    // Both values are stored before accept(), because its accepted signal hands them to
    // result_callback. Without a record the dialog stays open and unchanged.
    selected_path = json_str(*source, "path");
    selected_source = *source;
    accept();
}

void ProjectImageSelectorDialog::_on_item_double_clicked(QTreeWidgetItem* item)
{
    accept_row(item);
}

void ProjectImageSelectorDialog::_on_confirm()
{
    // Takes the tree's current row, which need not be the picture in the preview: an external file
    // may be shown there.
    accept_row(tree_->currentItem());
}

void ProjectImageSelectorDialog::_on_select_external()
{
    if (!main_window_)
        return;
    QString chosen;
    {
        // An earlier file still being decoded answers only once this dialog
        // is gone, and only when nothing was chosen in it: the newest choice
        // wins, whichever decode answers first.
        const QScopedValueRollback<bool> choosing(choosing_file_, true);
        chosen = main_window_->prompts().open_file_name(this, QStringLiteral("选择外部图片"), default_dir_,
                                                        QString::fromUtf8(EXTERNAL_FILTER));
    }
    // The held answer is moved out and the member cleared before anything runs, so it cannot be
    // delivered twice. Suppose file A finishes decoding while the user is choosing again:
    // cancelling delivers A's answer here, and choosing B discards it.
    std::function<void()> held = std::move(held_answer_);
    held_answer_ = nullptr;
    if (chosen.isEmpty()) {
        if (held)
            held();
        return;
    }
    // The preview's decode tells whether it is a picture; the picker answers
    // when it comes, unless the user has picked something else meanwhile.
    show_preview(chosen, [this, chosen](bool decoded) {
        // Everything is captured by value because the answer may be kept in held_answer_ and run
        // after this callback has returned.
        const auto answer = [this, chosen, decoded] {
            // The user may have closed the dialog while the file was decoding; a late answer must
            // not accept it then.
            if (!isVisible() || !main_window_)
                return;
            // A missing file arrives here too, since show_preview reports it as not decoded. The
            // dialog stays open for another choice.
            if (!decoded) {
                main_window_->prompts().warning(this, QStringLiteral("图片无效"),
                                                QStringLiteral("无法加载所选图片，请重新选择。"));
                return;
            }
            selected_path = _normalize_path(chosen);
            // An external file does not come with a project record, so one is built from its path
            // and name. It uses the normalised path, which is why selected_path is set first.
            selected_source = Json::object();
            selected_source["found"] = false;
            selected_source["path"] = ss(selected_path);
            selected_source["name"] = ss(file_stem(selected_path));
            accept();
        };
        // choosing_file_ is true while open_file_name has not yet returned, so the answer waits
        // for the lines after that call to deliver or drop it.
        if (choosing_file_)
            held_answer_ = answer;
        else
            answer();
    });
}

}  // namespace cq
