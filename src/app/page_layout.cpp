/*
 * Builds the nested splitters of a page from the outside in and fills them in two steps.
 * make_two_pane_page puts the list panel and an empty inner splitter into the outer one;
 * add_detail_and_script later inserts the two remaining panels and sets the sizes. The returned
 * struct carries plain pointers between the steps, while Qt's parent links own the widgets.
 */
#include "app/page_layout.h"

#include <QHBoxLayout>
#include <QList>
#include <QSplitter>
#include <QVBoxLayout>
#include <QWidget>

namespace cq {
namespace {

constexpr int LIST_PANEL_MIN_WIDTH = 260;
constexpr int LIST_PANEL_MAX_WIDTH = 320;
// Starting widths, which a splitter scales when its real width differs from their sum. The list's
// 260 is also its minimum.
const QList<int> OUTER_SPLITTER_SIZES = {260, 1140};
const QList<int> INNER_SPLITTER_SIZES = {680, 480};

}  // namespace

QSplitter* make_page_splitter(QWidget* parent)
{
    auto* splitter = new QSplitter(Qt::Horizontal, parent);
    splitter->setHandleWidth(8);
    splitter->setChildrenCollapsible(false);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #2196F3; }"));
    return splitter;
}

QWidget* make_list_panel(QWidget* parent)
{
    auto* panel = new QWidget(parent);
    panel->setMinimumWidth(LIST_PANEL_MIN_WIDTH);
    panel->setMaximumWidth(LIST_PANEL_MAX_WIDTH);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return panel;
}

TwoPanePage make_two_pane_page(QWidget* frame)
{
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    TwoPanePage page;
    page.outer = make_page_splitter(frame);
    layout->addWidget(page.outer);
    page.list_panel = make_list_panel(page.outer);
    page.outer->addWidget(page.list_panel);
    page.inner = make_page_splitter(page.outer);
    page.outer->addWidget(page.inner);
    return page;
}

void add_detail_and_script(const TwoPanePage& page, QWidget* detail, QWidget* script)
{
    // A panel made with its splitter as parent is in it already; the
    // positions are set here.
    page.inner->insertWidget(0, detail);
    page.inner->insertWidget(1, script);
    // Sizes go to the panes by position, so they are set after both panels are in.
    page.inner->setSizes(INNER_SPLITTER_SIZES);
    page.outer->setSizes(OUTER_SPLITTER_SIZES);
}

}  // namespace cq
