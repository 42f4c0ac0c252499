#include "app/screenplay_panel.h"

#include "data/crash_guard.h"
#include "ui/ui_theme.h"

#include <QAbstractTextDocumentLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace cq {
namespace {

constexpr int MIN_WIDTH = 200;
// Long enough for the panel to finish its layout before the scroll value is computed.
constexpr int SCROLL_DELAY_MS = 50;

}  // namespace

ScreenplayPanel::ScreenplayPanel(bool with_match_controls, int font_size_px, QWidget* parent) : QWidget(parent)
{
    setMinimumWidth(MIN_WIDTH);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(6, 6, 6, 6);
    layout->setSpacing(6);

    auto* title_row = new QHBoxLayout();
    auto* title = new QLabel(QStringLiteral("剧本"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 12px; color: #333;"));
    title_row->addWidget(title);
    if (with_match_controls) {
        title_row->addStretch();
        match_label_ = new QLabel(this);
        match_label_->setStyleSheet(QStringLiteral("font-size: 11px; color: #666;"));
        title_row->addWidget(match_label_);
        prev_button_ = new QPushButton(QStringLiteral("◀ 上一个"), this);
        prev_button_->setToolTip(QStringLiteral("跳到上一个剧本匹配位置"));
        prev_button_->setAccessibleName(QStringLiteral("上一个剧本匹配位置"));
        style_button(prev_button_, QStringLiteral("primary"), QStringLiteral("sm"));
        title_row->addWidget(prev_button_);
        next_button_ = new QPushButton(QStringLiteral("下一个 ▶"), this);
        next_button_->setToolTip(QStringLiteral("跳到下一个剧本匹配位置"));
        next_button_->setAccessibleName(QStringLiteral("下一个剧本匹配位置"));
        style_button(next_button_, QStringLiteral("primary"), QStringLiteral("sm"));
        title_row->addWidget(next_button_);
        connect(prev_button_, &QPushButton::clicked, this,
                guarded(QStringLiteral("按钮“◀ 上一个”"), [this] { jump_match(-1); }));
        connect(next_button_, &QPushButton::clicked, this,
                guarded(QStringLiteral("按钮“下一个 ▶”"), [this] { jump_match(1); }));
    }
    layout->addLayout(title_row);

    edit_ = new QTextEdit(this);
    edit_->setReadOnly(true);
    edit_->setLineWrapMode(QTextEdit::WidgetWidth);
    edit_->setAccessibleName(QStringLiteral("剧本"));
    edit_->setStyleSheet(QStringLiteral("QTextEdit { border: 1px solid #ddd; border-radius: 4px; padding: 5px; "
                                        "font-size: %1px; }")
                             .arg(font_size_px));
    layout->addWidget(edit_, 1);
    connect(edit_->document(), &QTextDocument::contentsChanged, this, [this] { forget_text(); });

    scroll_timer_ = new QTimer(this);
    scroll_timer_->setSingleShot(true);
    connect(scroll_timer_, &QTimer::timeout, this,
            guarded(QStringLiteral("剧本滚动"), [this] { on_scroll_timeout(); }));
}

void ScreenplayPanel::set_content(const QString& shown, bool rich)
{
    forget_text();
    edit_->setExtraSelections({});
    if (rich)
        edit_->setHtml(shown);
    else
        edit_->setPlainText(shown);
    clear_matches();
    // A panel on screen lays the whole text out now, while the project is
    // opening: the text edit would otherwise do it in the background over
    // the next moments, and a passage shown before it got there (the first
    // click on a late shot) would wait for the layout of everything above
    // it. A hidden panel is laid out by the text edit once it is shown.
    if (edit_->isVisible()) {
        QTextDocument* document = edit_->document();
        document->documentLayout()->blockBoundingRect(document->lastBlock());
    }
}

void ScreenplayPanel::forget_text()
{
    plain_text_.reset();
    normalized_text_.reset();
}

const QString& ScreenplayPanel::plain_text() const
{
    if (!plain_text_)
        plain_text_ = edit_->toPlainText();
    return *plain_text_;
}

const NormalizedText& ScreenplayPanel::normalized_text() const
{
    if (!normalized_text_)
        normalized_text_ = normalize_for_match(plain_text());
    return *normalized_text_;
}

void ScreenplayPanel::clear_matches()
{
    edit_->setExtraSelections({});
    matches_.clear();
    match_index_ = 0;
    pending_scroll_.reset();
    scroll_timer_->stop();
    update_indicator();
}

void ScreenplayPanel::show_matches(const ScriptRanges& ranges, int shot_index)
{
    clear_matches();
    if (ranges.empty())
        return;
    matches_ = ranges;
    update_indicator();

    QTextCharFormat format;
    format.setBackground(QColor(255, 100, 100));
    format.setForeground(QColor(255, 255, 255));
    QTextDocument* document = edit_->document();
    const int last = std::max(0, document->characterCount() - 1);
    QList<QTextEdit::ExtraSelection> selections;
    // One selection per paragraph: for a selection across paragraphs the text
    // edit lays out the whole screenplay at once to find its bounds, where
    // otherwise it lays out what is shown and the rest when idle.
    for (const ScriptRange& range : ranges) {
        const int end = std::clamp(range.end, 0, last);
        int from = std::clamp(range.start, 0, last);
        for (QTextBlock block = document->findBlock(from); block.isValid() && from < end; block = block.next()) {
            const int to = std::min(end, block.position() + block.length() - 1);
            if (to > from) {
                QTextCursor cursor(document);
                cursor.setPosition(from);
                cursor.setPosition(to, QTextCursor::KeepAnchor);
                selections.append({cursor, format});
            }
            from = block.position() + block.length();
        }
    }
    edit_->setExtraSelections(selections);

    if (shot_index < 0) {
        center_on(ranges.front().start);
        return;
    }
    // A selection made before the timer fires replaces this scroll.
    pending_scroll_ = std::make_pair(ranges.front().start, shot_index);
    scroll_timer_->start(SCROLL_DELAY_MS);
}

void ScreenplayPanel::update_indicator()
{
    if (!match_label_)
        return;
    const int count = static_cast<int>(matches_.size());
    match_label_->setText(count > 1 ? QStringLiteral("%1/%2").arg(match_index_ + 1).arg(count) : QString());
}

void ScreenplayPanel::jump_match(int step)
{
    const int count = static_cast<int>(matches_.size());
    if (count == 0)
        return;
    match_index_ = ((match_index_ + step) % count + count) % count;
    update_indicator();
    pending_scroll_.reset();
    scroll_timer_->stop();
    center_on(matches_[static_cast<size_t>(match_index_)].start);
}

void ScreenplayPanel::on_scroll_timeout()
{
    const auto pending = pending_scroll_;
    pending_scroll_.reset();
    // A scroll for a shot that is no longer shown is dropped.
    if (pending && (!shown_shot_ || pending->second == shown_shot_()))
        center_on(pending->first);
}

void ScreenplayPanel::center_on(int position)
{
    QTextCursor cursor(edit_->document());
    cursor.setPosition(std::clamp(position, 0, std::max(0, edit_->document()->characterCount() - 1)));
    edit_->setTextCursor(cursor);
    edit_->ensureCursorVisible();

    const int viewport_height = edit_->viewport()->height();
    if (viewport_height <= 0)
        return;
    QScrollBar* bar = edit_->verticalScrollBar();
    const int value = bar->value() + edit_->cursorRect(cursor).center().y() - viewport_height / 2;
    bar->setValue(std::clamp(value, bar->minimum(), bar->maximum()));
}

}  // namespace cq
