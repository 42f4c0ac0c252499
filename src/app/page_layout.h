// What the storyboard and scene pages share of their layout: the blue
// splitters, the list panel on the left and the page that holds a list panel
// beside a detail panel and the screenplay.
//
// A page is built inside its frame, a widget the window has already placed
// in its page stack. The application's style sheet is applied to a subtree
// each time the subtree is given a new parent; built from the top down, each
// part is carried into the window once instead of again at every level above
// it.
#pragma once

class QSplitter;
class QWidget;

namespace cq {

QSplitter* make_page_splitter(QWidget* parent = nullptr);
// A 260-320 px column without margins.
QWidget* make_list_panel(QWidget* parent = nullptr);

// The two splitters of a page: the list panel on the left of `outer`, then
// `inner`, which takes the detail panel and the screenplay panel.
struct TwoPanePage {
    QSplitter* outer = nullptr;
    QWidget* list_panel = nullptr;
    QSplitter* inner = nullptr;
};
// Lays the empty splitters and list panel out in `frame`.
TwoPanePage make_two_pane_page(QWidget* frame);
// Puts the detail and screenplay panels into the page and gives both
// splitters their first sizes.
void add_detail_and_script(const TwoPanePage& page, QWidget* detail, QWidget* script);

}  // namespace cq
