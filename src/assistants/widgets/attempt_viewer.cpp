/*
 * Builds two windows over attempt records and the functions that open them. The viewer keeps its
 * records oldest first for looking up an attempt's predecessor, and gives the card list a reversed
 * copy. A details signal from a card leads through the predecessor lookup to the shared detail
 * dialog, which loads a scaled picture and fills both rich-text tabs from the same record. A pick
 * signal goes to the caller's callback and then closes the viewer. When a card's record is fetched
 * again, the viewer's own copy is replaced too, so later lookups see the new one.
 */
#include "assistants/widgets/attempt_viewer.h"

#include "assistants/attempt_report.h"
#include "assistants/auto_history.h"
#include "assistants/widgets/attempt_cards.h"
#include "data/crash_guard.h"
#include "data/generation_settings.h"
#include "data/path_utils.h"
#include "ui/dialog_manager.h"
#include "ui/image_preview.h"
#include "ui/ui_theme.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPushButton>
#include <QSplitter>
#include <QTabWidget>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <utility>

namespace cq {
namespace {

namespace iap = image_auto_pipeline;

// Makes a text view whose links do nothing when clicked: with both link switches off, the view
// neither navigates away from the report nor hands an address to the system. The font goes on the
// document, so HTML that sets no size of its own follows the prompt font size.
QTextBrowser* rich_view(QWidget* parent)
{
    auto* view = new QTextBrowser(parent);
    view->setReadOnly(true);
    view->setOpenLinks(false);
    view->setOpenExternalLinks(false);
    QFont font = view->font();
    font.setPixelSize(get_prompt_font_size());
    view->document()->setDefaultFont(font);
    return view;
}

// A reference the caller keeps alive as a shared pointer that owns nothing.
std::shared_ptr<UserPrompts> unowned(UserPrompts& prompts)
{
    // The aliasing constructor with an empty owner gives a non-null pointer with no reference
    // count, so the last copy deletes nothing. The prompts object must outlive each dialog holding
    // such a pointer.
    return std::shared_ptr<UserPrompts>(std::shared_ptr<UserPrompts>(), &prompts);
}

}  // namespace

// --- the detail dialog ----------------------------------------------------------------------

AttemptDetailDialog::AttemptDetailDialog(const Json& record, QWidget* parent, const std::optional<Json>& prev_record)
    : QDialog(parent)
{
    apply_window_icon(this);
    setMinimumSize(920, 660);
    auto* layout = new QVBoxLayout(this);
    auto* splitter = new QSplitter(Qt::Horizontal, this);

    auto* left = new QWidget(splitter);
    auto* left_layout = new QVBoxLayout(left);
    left_layout->setContentsMargins(0, 0, 0, 0);
    picture_label = new QLabel(left);
    picture_label->setMinimumSize(320, 380);
    picture_label->setAlignment(Qt::AlignCenter);
    picture_label->setStyleSheet(QStringLiteral("QLabel { border: 1px solid #ddd; background: #fafafa; }"));
    // A QLabel has no clicked signal; eventFilter turns a mouse release on the label into opening
    // the picture.
    picture_label->installEventFilter(this);
    path_label = new QLabel(left);
    path_label->setTextFormat(Qt::PlainText);
    path_label->setWordWrap(true);
    path_label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    path_label->setStyleSheet(QStringLiteral("QLabel { font-size: 10px; color: #606266; }"));
    open_btn = new QPushButton(QStringLiteral("打开大图"), left);
    style_button(open_btn, QStringLiteral("primary"), QStringLiteral("sm"));
    left_layout->addWidget(picture_label, 1);
    left_layout->addWidget(path_label);
    left_layout->addWidget(open_btn, 0, Qt::AlignLeft);

    tabs = new QTabWidget(splitter);
    reasons_view = rich_view(tabs);
    diff_view = rich_view(tabs);
    tabs->addTab(reasons_view, QStringLiteral("评分与评语"));
    tabs->addTab(diff_view, QStringLiteral("提示词差异"));
    splitter->addWidget(left);
    splitter->addWidget(tabs);
    splitter->setSizes({400, 520});
    layout->addWidget(splitter, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    auto* close = new QPushButton(QStringLiteral("关闭"), this);
    bottom->addWidget(close);
    layout->addLayout(bottom);

    connect(open_btn, &QPushButton::clicked, this, guarded(QStringLiteral("打开大图"), [this] { open_picture(); }));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    // Comes last because set_record writes into the label, the button and both views created
    // above.
    set_record(record, prev_record);
}

void AttemptDetailDialog::set_record(const Json& record, const std::optional<Json>& prev_record)
{
    record_ = record;
    setWindowTitle(QStringLiteral("第 %1 次尝试 - 生成详情").arg(value_str(record.value("attempt", Json()))));
    const QString path = json_str(record, "image_path");
    QImageReader reader(path);
    reader.setAutoTransform(true);
    // The size is read before the picture is decoded, so the reader can be asked for a scaled
    // result. A 2000 x 1000 file gets the factor 0.21 (420 / 2000) and is read as 420 x 210. Small
    // pictures are enlarged the same way. When the format reports no size, the picture is read
    // unscaled.
    const QSize full = reader.size();
    if (full.isValid())
        reader.setScaledSize(full.scaled(QSize(420, 560), Qt::KeepAspectRatio));
    // A path that fails the check and a file that cannot be decoded both end as a null image, so
    // one branch below serves both.
    const QImage image = is_file_path_valid(path) ? reader.read() : QImage();
    if (image.isNull()) {
        picture_label->setPixmap(QPixmap());
        picture_label->setText(QStringLiteral("图片不可用"));
        picture_label->setToolTip(QString());
        picture_label->setCursor(Qt::ArrowCursor);
    } else {
        // A label holds either text or a pixmap, so this also removes the notice left by an
        // earlier attempt without a picture. Tooltip and cursor are not tied to the content and
        // are set in both branches.
        picture_label->setPixmap(QPixmap::fromImage(image));
        picture_label->setToolTip(plain_tooltip(path + QStringLiteral("\n（点击打开大图）")));
        picture_label->setCursor(Qt::PointingHandCursor);
    }
    path_label->setText(path.isEmpty() ? QStringLiteral("（无图片路径）") : path);
    open_btn->setEnabled(!image.isNull());
    reasons_view->setHtml(iap::format_attempt_reasons_html(record));
    diff_view->setHtml(iap::format_prompt_diff_html(record, prev_record));
}

// Checks the path again instead of relying on set_record, since the file may have been removed
// while the dialog stood open; then nothing happens.
void AttemptDetailDialog::open_picture()
{
    const QString path = json_str(record_, "image_path");
    if (is_file_path_valid(path))
        show_image_preview(this, path);
}

bool AttemptDetailDialog::eventFilter(QObject* watched, QEvent* event)
{
    // Returning true ends the handling of the release here; other events, and those of other
    // watched objects, go on to QDialog.
    if (watched == picture_label && event->type() == QEvent::MouseButtonRelease) {
        guarded_call(QStringLiteral("打开大图"), [this] { open_picture(); });
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

AttemptDetailDialog* show_attempt_details(QWidget* parent, const Json& record, const std::optional<Json>& prev_record)
{
    AttemptDetailDialog* dialog = show_singleton<AttemptDetailDialog>(record, parent, prev_record);
    // The open one shows the attempt asked for now, not the one it opened with.
    if (dialog && dialog->record() != record)
        dialog->set_record(record, prev_record);
    return dialog;
}

// --- the viewer -----------------------------------------------------------------------------

AttemptsViewerDialog::AttemptsViewerDialog(const QString& title, const Json& records, QWidget* parent,
                                           GenerationAssistants::AttemptPick on_pick,
                                           std::shared_ptr<UserPrompts> prompts, const QString& history_dir)
    : QDialog(parent), records_(iap::sorted_by_time(records)), on_pick_(std::move(on_pick))
{
    apply_window_icon(this);
    setWindowTitle(QStringLiteral("生成过程 - %1").arg(title));
    setMinimumSize(860, 600);
    auto* layout = new QVBoxLayout(this);

    QString head = QStringLiteral("「%1」共 %2 次尝试：点击「查看详情」看每张图的评分、评价、提示词与系统优化改动")
                       .arg(title)
                       .arg(records_.size());
    // Asks the member, because the parameter was moved into on_pick_ in the initialiser list and
    // can no longer be relied on.
    if (on_pick_)
        head += QStringLiteral("；点击「选为结果」把该图选定为最终结果");
    head_label = new QLabel(head, this);
    head_label->setTextFormat(Qt::PlainText);
    head_label->setWordWrap(true);
    head_label->setStyleSheet(QStringLiteral("QLabel { font-size: 11px; color: #606266; }"));
    layout->addWidget(head_label);

    cards =
        new AttemptCardList(AttemptCardDelegate::Style::Card, static_cast<bool>(on_pick_), std::move(prompts), this);
    // A reversed copy: attempts of 10:00 and 10:05 stand in that order in records_, while row 0 of
    // the list is the one of 10:05.
    std::vector<Json> newest_first(records_.rbegin(), records_.rend());
    cards->records_model()->set_records(std::move(newest_first), history_dir);
    layout->addWidget(cards, 1);

    auto* bottom = new QHBoxLayout();
    bottom->addStretch();
    close_btn = new QPushButton(QStringLiteral("关闭"), this);
    bottom->addWidget(close_btn);
    layout->addLayout(bottom);

    connect(close_btn, &QPushButton::clicked, this, &QDialog::accept);
    connect(cards, &AttemptCardList::details_requested, this,
            [this](const Json& record) { guarded_call(QStringLiteral("查看详情"), [&] { show_details(record); }); });
    connect(cards, &AttemptCardList::pick_requested, this,
            [this](const Json& record) { guarded_call(QStringLiteral("选为结果"), [&] { pick(record); }); });
    // Matches by the picture path the record had before the fetch, since the new record may carry
    // another one. Without this, details opened afterwards would still be compared with the
    // outdated record.
    connect(cards, &AttemptCardList::record_refetched, this, [this](const Json& old_record, const Json& record) {
        for (Json& r : records_)
            if (json_str(r, "image_path") == json_str(old_record, "image_path"))
                r = record;
    });
}

// The lookup needs records_ in time order; the card rows run the other way and would give the
// following attempt as the previous one.
void AttemptsViewerDialog::show_details(const Json& record)
{
    show_attempt_details(this, record, iap::prev_record_for(records_, record));
}

// The callback runs while the viewer is still open. If it throws, accept is not reached and the
// viewer stays, so another attempt can be picked.
void AttemptsViewerDialog::pick(const Json& record)
{
    if (on_pick_)
        on_pick_(record);
    accept();
}

namespace assistant_windows {

// The factory captures the parameters by reference and moves on_pick out, so it must run before
// this function returns and no more than once.
void show_attempts(QWidget* parent, const QString& title, const Json& records, const QString& history_dir,
                   GenerationAssistants::AttemptPick on_pick, UserPrompts& prompts)
{
    open_dialog<AttemptsViewerDialog>([&]() -> QObject* {
        return new AttemptsViewerDialog(title, records, parent, std::move(on_pick), unowned(prompts), history_dir);
    });
}

}  // namespace assistant_windows

}  // namespace cq
