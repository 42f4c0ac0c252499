// The pulsing blue "breathing" border of a preview whose media is being
// generated. It changes no style sheet: a widget switches it with
// set_generating_border and paints it with draw_breathing_border at the end
// of its own paint handler. The state (on/off, phase, timer) lives in a small
// object owned by the widget, so it dies with the widget. GUI thread only.
#pragma once

class QWidget;

namespace cq {

inline constexpr int BREATH_INTERVAL_MS = 60;
inline constexpr double BREATH_PHASE_STEP = 0.16;  // radians per tick
inline constexpr int BREATH_COLOR_R = 33;          // the primary blue #2196F3
inline constexpr int BREATH_COLOR_G = 150;
inline constexpr int BREATH_COLOR_B = 243;

// Switches the border on or off. Switching to the state the widget already
// has does nothing at all (no timer restart, no repaint). Switching on starts
// at phase 0 and shows the border at the first tick; switching off stops the
// timer and repaints once.
void set_generating_border(QWidget* widget, bool generating);

// Paints the border over the widget (call last in its paintEvent); nothing
// when the border is off.
void draw_breathing_border(QWidget* widget);

// Whether the border is on, and its phase (0.0 when never switched on).
bool generating_border_on(const QWidget* widget);
double breathing_phase(const QWidget* widget);

// The pen's alpha for a phase: 147 + 108 sin(phase), truncated, within 40..255.
int breathing_alpha(double phase);

}  // namespace cq
