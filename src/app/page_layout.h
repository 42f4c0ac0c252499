// What the storyboard and scene pages share of their layout: the blue
// splitters, the list panel on the left and the page that holds a list panel
// beside a detail panel and the screenplay.
#pragma once

class QSplitter;
class QWidget;

namespace cq {

QSplitter* make_page_splitter();
// A 260-320 px column without margins.
QWidget* make_list_panel();
// The list panel on the left, then the detail panel and the screenplay panel
// in `inner`; returns the page.
QWidget* two_pane_page(QSplitter* outer, QWidget* list_panel, QWidget* detail, QWidget* script, QSplitter* inner);

}  // namespace cq
