/*
 * Checks the pulsing border that can be switched on for a widget while it is busy: its opacity
 * curve, the timer that drives it, and the repaints it causes. The tests switch the border with
 * set_generating_border, find the timer among the widget's children, and fire its timeout by hand
 * instead of waiting. Results are read from the stored phase, the paint count and grabbed pixels.
 * Pending events must be settled before a paint count is taken, or late repaints would blur the
 * comparison.
 */
#include "ui/breathing_border.h"

#include <QCoreApplication>
#include <QImage>
#include <QPainter>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// A preview-like widget that counts its paints and draws the border last.
class Preview : public QWidget {
public:
    Preview()
    {
        resize(60, 40);
        // Qt does not clear the background under this attribute, so paintEvent must fill the whole
        // rectangle, which also wipes the previous border.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }
    int paints = 0;

protected:
    void paintEvent(QPaintEvent*) override
    {
        ++paints;
        // The temporary painter ends with this statement, leaving the widget free for another
        // painter.
        QPainter(this).fillRect(rect(), Qt::white);
        cq::draw_breathing_border(this);
    }
};

void settle()
{
    // The second pass handles what the first may have queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
}

// One timer tick, without waiting for it.
void tick(QTimer* timer)
{
    ASSERT_TRUE(QMetaObject::invokeMethod(timer, "timeout", Qt::DirectConnection));
}

QTimer* timer_of(QWidget* w)
{
    const auto timers = w->findChildren<QTimer*>();
    // Null for several timers as well as for none, so a non-null result also proves there is
    // exactly one.
    return timers.size() == 1 ? timers.front() : nullptr;
}

TEST(BreathingBorder, AlphaCurve)
{
    EXPECT_EQ(cq::breathing_alpha(0.0), 147);
    EXPECT_EQ(cq::breathing_alpha(M_PI / 2), 255);
    EXPECT_EQ(cq::breathing_alpha(3 * M_PI / 2), 40);  // 39 raised to 40
    // Up to 20 covers just over three full periods of 2π.
    for (double phase = 0; phase < 20; phase += 0.16) {
        EXPECT_GE(cq::breathing_alpha(phase), 40);
        EXPECT_LE(cq::breathing_alpha(phase), 255);
    }
}

TEST(BreathingBorder, OffWidgetIsUntouched)
{
    Preview w;
    w.show();
    settle();
    const int paints = w.paints;
    cq::set_generating_border(&w, false);
    settle();
    EXPECT_EQ(w.paints, paints);
    EXPECT_TRUE(w.children().isEmpty());
    EXPECT_FALSE(cq::generating_border_on(&w));
    EXPECT_EQ(cq::breathing_phase(&w), 0.0);
}

TEST(BreathingBorder, OnTicksAndPaintsOnlyThatWidget)
{
    Preview a;
    Preview b;
    a.show();
    b.show();
    settle();
    cq::set_generating_border(&a, true);
    QTimer* timer = timer_of(&a);
    ASSERT_NE(timer, nullptr);
    EXPECT_EQ(timer->interval(), cq::BREATH_INTERVAL_MS);
    EXPECT_TRUE(timer->isActive());
    EXPECT_TRUE(b.findChildren<QTimer*>().isEmpty());
    EXPECT_FALSE(cq::generating_border_on(&b));

    // Three ticks advance the phase by three steps.
    for (int i = 0; i < 3; ++i)
        tick(timer);
    // No events run between switching on and here, so the timer's own timeouts cannot add steps.
    EXPECT_NEAR(cq::breathing_phase(&a), 3 * cq::BREATH_PHASE_STEP, 1e-12);
    EXPECT_EQ(cq::breathing_phase(&b), 0.0);

    // The border is drawn in the primary blue over the widget's own painting.
    const QImage shot = a.grab().toImage();
    // Halfway down the left edge of the 60 by 40 widget; (30, 20) is its centre.
    const QColor edge = shot.pixelColor(2, 20);
    EXPECT_LT(edge.red(), 200);
    EXPECT_GT(edge.blue(), edge.red());
    EXPECT_EQ(shot.pixelColor(30, 20), QColor(Qt::white));
    EXPECT_EQ(b.grab().toImage().pixelColor(2, 20), QColor(Qt::white));
}

TEST(BreathingBorder, SwitchingToTheSameStateTouchesNothing)
{
    Preview w;
    w.show();
    settle();
    cq::set_generating_border(&w, true);
    QTimer* timer = timer_of(&w);
    ASSERT_NE(timer, nullptr);
    tick(timer);
    tick(timer);
    settle();
    const double phase = cq::breathing_phase(&w);
    const int paints = w.paints;
    // A restart would put this back to the full interval.
    const int remaining = timer->remainingTime();

    cq::set_generating_border(&w, true);
    settle();
    EXPECT_EQ(timer_of(&w), timer);
    EXPECT_EQ(cq::breathing_phase(&w), phase);  // the pulse does not jump
    EXPECT_EQ(w.paints, paints);
    EXPECT_LE(timer->remainingTime(), remaining);  // not restarted
}

TEST(BreathingBorder, OffRepaintsOnceAndStops)
{
    Preview w;
    w.show();
    settle();
    cq::set_generating_border(&w, true);
    QTimer* timer = timer_of(&w);
    tick(timer);
    settle();
    const int paints = w.paints;
    cq::set_generating_border(&w, false);
    settle();
    EXPECT_EQ(w.paints, paints + 1);
    EXPECT_FALSE(timer->isActive());
    // grab() paints too, so it must follow the count check.
    EXPECT_EQ(w.grab().toImage().pixelColor(2, 20), QColor(Qt::white));

    // On again: same timer, phase back at 0.
    cq::set_generating_border(&w, true);
    EXPECT_EQ(timer_of(&w), timer);
    EXPECT_TRUE(timer->isActive());
    EXPECT_EQ(cq::breathing_phase(&w), 0.0);
}

TEST(BreathingBorder, TimerDiesWithItsWidget)
{
    auto* w = new Preview;
    cq::set_generating_border(w, true);
    // QPointer turns null when its object is destroyed, so it can be tested after the delete.
    QPointer<QTimer> timer = timer_of(w);
    ASSERT_FALSE(timer.isNull());
    delete w;
    EXPECT_TRUE(timer.isNull());
}

}  // namespace
