/*
 * Draws a pulsing border around a widget while it is marked as generating. The state hangs off the
 * widget as a child object, so switching, ticking and painting all find it there and it dies with
 * the widget. A timer advances the phase and asks for a repaint; the widget's paint event must
 * call the drawing function for the border to show.
 */
#include "ui/breathing_border.h"

#include <QColor>
#include <QObject>
#include <QPainter>
#include <QPen>
#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace cq {

namespace {

// Per-widget state, a child of the widget; its timer is its own child.
class BreathingState : public QObject {
public:
    explicit BreathingState(QWidget* widget) : QObject(widget) {}
    bool on = false;
    double phase = 0.0;
    QTimer* timer = nullptr;
};

BreathingState* state_of(const QWidget* widget)
{
    if (!widget)
        return nullptr;
    for (QObject* child : widget->children()) {
        // The class has no Q_OBJECT, so qobject_cast can't pick it out.
        if (auto* state = dynamic_cast<BreathingState*>(child))
            return state;
    }
    return nullptr;
}

void _on_breath_tick(QWidget* widget, BreathingState* state)
{
    state->phase += BREATH_PHASE_STEP;
    widget->update();
}

}  // namespace

void set_generating_border(QWidget* widget, bool generating)
{
    if (!widget)
        return;
    BreathingState* state = state_of(widget);
    // No state counts as off; a repeated start returns here and so keeps the running phase.
    if ((state && state->on) == generating)
        return;
    if (!state)
        state = new BreathingState(widget);
    state->on = generating;
    if (generating) {
        state->phase = 0.0;
        if (!state->timer) {
            state->timer = new QTimer(state);
            state->timer->setInterval(BREATH_INTERVAL_MS);
            QObject::connect(state->timer, &QTimer::timeout, state,
                             [widget, state] { _on_breath_tick(widget, state); });
        }
        state->timer->start();
    } else {
        if (state->timer)
            state->timer->stop();
        // No tick follows a stop, so this repaint clears the last border drawn.
        widget->update();
    }
}

int breathing_alpha(double phase)
{
    // Swings between 39 and 255, starting at 147 for phase 0; the clamp lifts the low end to 40.
    const int alpha = static_cast<int>(147 + 108 * std::sin(phase));
    return std::clamp(alpha, 40, 255);
}

void draw_breathing_border(QWidget* widget)
{
    const BreathingState* state = state_of(widget);
    if (!state || !state->on)
        return;
    QPainter painter(widget);
    QPen pen(QColor(BREATH_COLOR_R, BREATH_COLOR_G, BREATH_COLOR_B, breathing_alpha(state->phase)));
    pen.setWidth(3);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // Keeps the 3-pixel pen inside: at width 100 the side lines centre on x = 1 and 98, covering
    // 0–2 and 97–99.
    painter.drawRect(widget->rect().adjusted(1, 1, -2, -2));
}

bool generating_border_on(const QWidget* widget)
{
    const BreathingState* state = state_of(widget);
    return state && state->on;
}

double breathing_phase(const QWidget* widget)
{
    const BreathingState* state = state_of(widget);
    return state ? state->phase : 0.0;
}

}  // namespace cq
