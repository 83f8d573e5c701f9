#pragma once

#include "notch/views/NotchRootPainter.h"

#include <QPixmap>
#include <QPointer>
#include <QTimer>
#include <QVariantAnimation>
#include <QWidget>

class NotchModel;

// The root of what the notch panel shows: the bar, its borders, the neon edge while a chat works, and the
// card area below the bar. Draws only what the model says; repaints on a model change, during an animation,
// and every frame only while something spins.
class NotchRootView : public QWidget
{
    Q_OBJECT

public:
    NotchRootView(NotchModel& model, NotchMetrics metrics, QWidget* parent = nullptr);

    const NotchMetrics& metrics() const { return m_metrics; }
    // What the next paint draws.
    NotchBarState state() const;
    // Animations jump to their end (tests).
    static void setInstantAnimations(bool instant);
    bool paintsEveryFrame() const { return m_frames.isActive(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void modelChanged();
    void animate(QVariantAnimation& animation, double to, int milliseconds, QEasingCurve curve);
    void blinkTwice();
    void followFrames();
    void springShape();
    // Something besides the clock changed: the still layer is painted afresh.
    void refresh();
    QRect drawnArea() const;

    NotchModel& m_model;
    NotchMetrics m_metrics;
    QVariantAnimation m_neon;
    QVariantAnimation m_unread;
    QVariantAnimation m_mascot;
    QVariantAnimation m_hop;
    QVariantAnimation m_size;
    QVariantAnimation m_radius;
    double m_flash = 0;
    int m_flashCount = 0;
    bool m_wasUnread = false;
    std::optional<AgentStatus> m_focused;
    QTimer m_frames;
    // While painting every frame, what does not move with the clock, painted once: the shape's box only.
    QPixmap m_still;
    QRect m_stillArea;
    // Where the last paint drew: a change repaints it and the new shape, not the whole large panel.
    QRect m_drawn;
};
