// Where windows open and how large: always inside the part of the screen
// windows may take (without panels and docks), their frame included, so a
// window sized for a large screen still opens whole on a 1366 x 768 laptop
// and its bottom buttons stay reachable. GUI thread only.
#pragma once

#include <QMargins>

#include <functional>

class QRect;
class QScrollArea;
class QWidget;

namespace cq {

// Room kept around a window's client area for the window manager's frame:
// the title bar above (about 30 px on the common desktops, some more with
// scaling), a border on the other sides. Before a window is first mapped
// its real frame is not known yet, so every window is fitted with this.
inline constexpr QMargins FRAME_ALLOWANCE(8, 40, 8, 8);

// The part of the screen `widget` is on (the primary screen without one)
// that windows may take.
QRect available_screen_area(const QWidget* widget);

// Stands a screen area of the given geometry in for every screen's, for
// tests (the offscreen platform has one fixed screen); a null rect brings
// the real screens back.
void set_available_area_override(const QRect& area);

void centre_on_screen(QWidget* window, const QWidget* parent);

// The wanted client geometry, shrunk to `available` less the `frame` around
// it and moved inside, so the window and its frame lie within `available`.
QRect fit_to_available_area(const QRect& wanted, const QRect& available, const QMargins& frame = {});
void set_geometry_within_screen(QWidget* window, const QRect& wanted);

// Fits a window that is about to be shown into its screen's available area
// with FRAME_ALLOWANCE: its least size and its size shrink to the room, and
// it moves inside; a window its code has not placed is centred over its
// parent window (over the area without one). A maximised, full-screen or
// minimised window is left to the window manager. A window whose content
// cannot shrink that far must scroll it: the least size is lowered all the
// same, so the layout would squeeze the content instead.
void fit_window_to_screen(QWidget* window);

// Fits every dialog and window of the program as it is shown (an
// application-wide event filter), so no dialog needs its own numbers for a
// small screen. Message boxes keep the toolkit's own sizing and placement.
// Called once at start-up; safe to call again. `remove_window_fitting`
// takes the filter out again (tests).
void install_window_fitting();
void remove_window_fitting();

// Keeps the inputs of a tool window whole where its screen has the room:
// `pane`, the scroll area over them, gets `height(room)` px as its least
// height, never more than the `room` its window leaves it beside the least
// heights of everything else in it, never less than it needs to scroll. The
// other parts (a list of results, a history) take what is left, so results
// coming in never squeeze the inputs. By default the height is the whole of
// the inputs where they fit, else the tallest view onto their top that cuts
// no line of text. Kept as the window is shown and resized and as its parts
// change; when `pane` lies in a splitter it opens at that height. `pane`
// lies in a column of the window: boxes and splitters stacked top to bottom.
void keep_inputs_whole(QScrollArea* pane, std::function<int(int room)> height = {});

// The tallest view onto the top of `content`, from `least` to `most` px
// high, whose lower edge runs through no field, label or button and no
// group's title; `most` when every such height cuts one.
int height_cutting_no_text(QWidget* content, int least, int most);

}  // namespace cq
