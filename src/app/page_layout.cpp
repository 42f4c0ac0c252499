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
const QList<int> OUTER_SPLITTER_SIZES = {260, 1140};
const QList<int> INNER_SPLITTER_SIZES = {680, 480};

}  // namespace

QSplitter* make_page_splitter()
{
    auto* splitter = new QSplitter(Qt::Horizontal);
    splitter->setHandleWidth(8);
    splitter->setChildrenCollapsible(false);
    splitter->setStyleSheet(QStringLiteral("QSplitter::handle { background-color: #2196F3; }"));
    return splitter;
}

QWidget* make_list_panel()
{
    auto* panel = new QWidget();
    panel->setMinimumWidth(LIST_PANEL_MIN_WIDTH);
    panel->setMaximumWidth(LIST_PANEL_MAX_WIDTH);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    return panel;
}

QWidget* two_pane_page(QSplitter* outer, QWidget* list_panel, QWidget* detail, QWidget* script, QSplitter* inner)
{
    outer->addWidget(list_panel);
    inner->addWidget(detail);
    inner->addWidget(script);
    inner->setSizes(INNER_SPLITTER_SIZES);
    outer->addWidget(inner);
    outer->setSizes(OUTER_SPLITTER_SIZES);

    auto* page = new QWidget();
    auto* layout = new QHBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(outer);
    return page;
}

}  // namespace cq
