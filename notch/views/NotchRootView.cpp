/*
 * Keeps a set of animations in step with the model and paints their current values. The model's
 * changed signal leads to modelChanged, which starts animations towards new targets; their value
 * changes call refresh, and paintEvent samples everything through state() and hands it to
 * NotchRootPainter. While something turns with the clock, a timer repaints the shape and
 * paintEvent reuses a pixmap of the still layer. refresh drops that pixmap, so a change to
 * anything in that layer has to go through it.
 */
#include "notch/views/NotchRootView.h"

#include "notch/views/NotchModel.h"
#include "notch/views/NotchShape.h"
#include "notch/views/StatusMark.h"

#include <QMouseEvent>
#include <QPainter>
#include <QSequentialAnimationGroup>
#include <cmath>

namespace {

struct Motion
{
    static constexpr int neonFade = 350;
    static constexpr int unreadFade = 400;
    static constexpr int mascotFade = 150;
    static constexpr int flashIn = 270;
    // The pauses fill up each half of a blink: 270 + 60 makes 330 ms, and 600 + 120 makes 720 ms,
    // so one blink takes 1050 ms and both take 2100.
    static constexpr int flashHold = 330 - flashIn;
    static constexpr int flashOut = 600;
    static constexpr int flashRest = 720 - flashOut;
    static constexpr int blinks = 2;
    static constexpr double hopHeight = 6;
    static constexpr int hopUp = 150;
    static constexpr int hopDown = 350;
    // A spring of response 0.42 s and damping 0.86: a short settle with a slight overshoot.
    static constexpr int springDuration = 520;
    static constexpr double springOvershoot = 0.6;
    // Widgets have no display link: a frame-interval timer, running only while a mark spins. Thirty frames a
    // second move the neon edge under two degrees a frame, as smooth to the eye as sixty at half the cost.
    static constexpr int frameInterval = 33;
};

// Shared by all views in the process. It is read when an animation starts, so one already running
// keeps its duration.
bool instant = false;

bool hops(AgentStatus status)
{
    return status == AgentStatus::needsInput || status == AgentStatus::done || status == AgentStatus::error;
}

double value(const QVariantAnimation& animation)
{
    return animation.currentValue().toDouble();
}

} // namespace

// Brings the view straight to the model's present state, without fades. What it stores here is the
// baseline that modelChanged later compares against.
NotchRootView::NotchRootView(NotchModel& model, NotchMetrics metrics, QWidget* parent)
    : QWidget(parent)
    , m_model(model)
    , m_metrics(metrics)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_NoSystemBackground);
    setFixedSize(int(NotchBox::width), int(std::ceil(NotchBox::height(metrics))));
    for (QVariantAnimation* animation : { &m_neon, &m_unread, &m_mascot, &m_hop }) {
        animation->setStartValue(0.0);
        animation->setEndValue(0.0);
        connect(animation, &QVariantAnimation::valueChanged, this, &NotchRootView::refresh);
    }
    m_neon.setEndValue(m_model.anyWorking() ? 1.0 : 0.0);
    m_unread.setEndValue(m_model.hasUnread() ? 1.0 : 0.0);
    m_mascot.setEndValue(m_model.expanded() ? 0.0 : 1.0);
    // A duration of zero makes start() jump to the end value; unstarted, these would still report
    // their start value of 0. The hop rests at 0 and needs no start.
    for (QVariantAnimation* animation : { &m_neon, &m_unread, &m_mascot }) {
        animation->setDuration(0);
        animation->start();
    }
    // Without these the first changed signal could pass for new unread messages, a flash or a
    // change of focus.
    m_wasUnread = m_model.hasUnread();
    m_flashCount = m_model.flashCount();
    m_focused = m_model.focusedStatus();
    m_frames.setInterval(Motion::frameInterval);
    connect(&m_frames, &QTimer::timeout, this, [this] {
        // Only the shape moves from frame to frame; the rest of the large panel stays as it is.
        update(NotchRootPainter::shapeRect(state()).toAlignedRect());
        // Asked again on each tick, so the timer stops by itself once the neon has faded out, even
        // if the model sends no signal then.
        followFrames();
    });
    for (QVariantAnimation* animation : { &m_size, &m_radius })
        connect(animation, &QVariantAnimation::valueChanged, this, &NotchRootView::refresh);
    const NotchShape shape = NotchShape::of(m_metrics, m_model);
    // The two springs get an end value but are not started: springShape uses it as the resting
    // value to compare with and to start from.
    m_size.setEndValue(QSizeF(shape.width, shape.height));
    m_radius.setEndValue(shape.radius);
    connect(&m_model, &NotchModel::changed, this, &NotchRootView::modelChanged);
    followFrames();
}

void NotchRootView::setInstantAnimations(bool on)
{
    instant = on;
}

// Takes a fresh sample on each call, clock included, so two calls can differ; code that needs one
// consistent picture must keep the result.
NotchBarState NotchRootView::state() const
{
    NotchBarState state;
    state.metrics = m_metrics;
    state.expanded = m_model.expanded();
    state.glass = m_model.glass();
    state.hasPending = m_model.hasPending();
    state.showingDetails = m_model.showingDetails();
    state.weekWidth = m_model.weekWidth();
    if (state.expanded) { // collapsed, the shape leaves the card unmeasured
        state.cardWidth = m_model.cardWidth();
        state.cardBodyHeight = m_model.cardBodyHeight();
    }
    state.sessions = m_model.orderedSessions();
    state.focused = m_model.focusedStatus();
    state.unread = value(m_unread);
    state.flash = m_flash;
    state.neon = value(m_neon);
    state.mascot = value(m_mascot);
    state.hop = value(m_hop);
    state.seconds = StatusMark::phaseClock();
    // At rest the size stays unset and the painter takes the shape from the model's values. The
    // radius below follows the same rule.
    if (m_size.state() == QAbstractAnimation::Running)
        state.size = m_size.currentValue().toSizeF();
    if (m_radius.state() == QAbstractAnimation::Running)
        state.radius = m_radius.currentValue().toDouble();
    return state;
}

void NotchRootView::animate(QVariantAnimation& animation, double to, int milliseconds, QEasingCurve curve)
{
    // Compares with the target and not the current value, so repeated model signals during a fade
    // do not restart it.
    if (animation.endValue().toDouble() == to)
        return;
    // Read before the new start and end values go in, because they change the current value. A
    // neon edge turned back at 0.4 fades from 0.4 and does not jump to 1 first.
    const double from = value(animation);
    animation.stop();
    animation.setStartValue(from);
    animation.setEndValue(to);
    animation.setDuration(instant ? 0 : milliseconds);
    animation.setEasingCurve(curve);
    animation.start();
}

void NotchRootView::springShape()
{
    const NotchShape shape = NotchShape::of(m_metrics, m_model);
    const auto spring = [](QVariantAnimation& animation, const QVariant& to) {
        if (animation.endValue() == to)
            return;
        // A spring that is not running starts from its old target, since it may never have run and
        // so have no usable current value. One caught midway goes on from where it is.
        const QVariant from = animation.state() == QAbstractAnimation::Running ? animation.currentValue()
                                                                               : animation.endValue();
        animation.stop();
        animation.setStartValue(from);
        animation.setEndValue(to);
        QEasingCurve curve(QEasingCurve::OutBack);
        curve.setOvershoot(Motion::springOvershoot);
        animation.setEasingCurve(curve);
        animation.setDuration(instant ? 0 : Motion::springDuration);
        animation.start();
    };
    spring(m_size, QSizeF(shape.width, shape.height));
    spring(m_radius, shape.radius);
}

// Runs on every changed signal, whatever the cause, so each step below compares with a target or a
// remembered value before it starts anything.
void NotchRootView::modelChanged()
{
    springShape();
    animate(m_neon, m_model.anyWorking() ? 1 : 0, Motion::neonFade, QEasingCurve::InOutQuad);
    const bool unread = m_model.hasUnread();
    if (unread != m_wasUnread)
        animate(m_unread, unread ? 1 : 0, Motion::unreadFade, QEasingCurve::InOutQuad);
    m_wasUnread = unread;
    animate(m_mascot, m_model.expanded() ? 0 : 1, Motion::mascotFade, QEasingCurve::OutQuad);
    // Reacts to a different count, not to its size: a rise from 3 to 5 between two signals plays
    // one double blink.
    if (m_model.flashCount() != m_flashCount) {
        m_flashCount = m_model.flashCount();
        blinkTwice();
    }
    const std::optional<AgentStatus> focused = m_model.focusedStatus();
    // Statuses are compared, not chats, so moving the focus from one finished chat to another
    // makes no hop.
    if (focused != m_focused && focused && hops(*focused) && !instant) {
        m_hop.stop();
        m_hop.setDuration(Motion::hopUp + Motion::hopDown);
        m_hop.setStartValue(0.0);
        // The peak of 6 points lies at 150 / 500 = 0.3 of the eased progress, and the rest of the
        // run brings the mascot back down.
        m_hop.setKeyValueAt(double(Motion::hopUp) / (Motion::hopUp + Motion::hopDown), Motion::hopHeight);
        m_hop.setEndValue(0.0);
        m_hop.setEasingCurve(QEasingCurve::InOutSine);
        m_hop.start();
    }
    m_focused = focused;
    // Needed even when no animation started, since values such as glass or pending change the
    // picture without one.
    refresh();
    followFrames();
}

void NotchRootView::blinkTwice()
{
    // Each trigger plays its own sequence; sequences started close together overlap.
    auto* blink = new QSequentialAnimationGroup(this);
    for (int pass = 0; pass < Motion::blinks; ++pass) {
        auto* in = new QVariantAnimation(blink);
        in->setStartValue(0.0);
        in->setEndValue(1.0);
        in->setDuration(instant ? 0 : Motion::flashIn);
        in->setEasingCurve(QEasingCurve::OutQuad);
        auto* out = new QVariantAnimation(blink);
        out->setStartValue(1.0);
        out->setEndValue(0.0);
        out->setDuration(instant ? 0 : Motion::flashOut);
        out->setEasingCurve(QEasingCurve::InQuad);
        // Both steps write the one m_flash, so when sequences overlap the latest write is what
        // gets drawn.
        for (QVariantAnimation* step : { in, out })
            connect(step, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
                m_flash = v.toDouble();
                refresh();
            });
        blink->addAnimation(in);
        blink->addPause(instant ? 0 : Motion::flashHold);
        blink->addAnimation(out);
        blink->addPause(instant ? 0 : Motion::flashRest);
    }
    // The group deletes itself at the end, and the steps go with it as its children.
    blink->start(QAbstractAnimation::DeleteWhenStopped);
}

// Starts the timer only when it is idle, because starting a running QTimer restarts its interval.
// On stopping, the pixmap is dropped, as paintEvent then paints directly.
void NotchRootView::followFrames()
{
    const bool every = NotchRootPainter::animatesEveryFrame(state());
    if (every && !m_frames.isActive())
        m_frames.start();
    else if (!every) {
        m_frames.stop();
        m_still = QPixmap();
    }
}

// Repaints the area drawn last together with the new one: when the shape shrinks, the new area
// alone would leave the old edges on screen.
void NotchRootView::refresh()
{
    m_still = QPixmap();
    // Everything is drawn inside the shape's box; the rest of the view stays clear.
    update(m_drawn | drawnArea());
}

QRect NotchRootView::drawnArea() const
{
    return NotchRootPainter::shapeRect(state()).toAlignedRect().adjusted(-1, -1, 1, 1);
}

void NotchRootView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const NotchBarState now = state();
    // Kept for the next refresh, which has to clear what this paint covers.
    m_drawn = drawnArea();
    if (!m_frames.isActive()) {
        NotchRootPainter::paint(painter, now);
        return;
    }
    // Built on the first timed paint after a refresh and reused until the next, so in between a
    // frame costs one pixmap copy plus the moving layer.
    if (m_still.isNull()) {
        m_stillArea = NotchRootPainter::shapeRect(now).toAlignedRect();
        const qreal ratio = devicePixelRatioF();
        m_still = QPixmap(m_stillArea.size() * ratio);
        m_still.setDevicePixelRatio(ratio);
        m_still.fill(Qt::transparent);
        QPainter still(&m_still);
        // Moves box coordinates to the pixmap's corner; drawing it at m_stillArea's corner below
        // undoes the shift.
        still.translate(-m_stillArea.topLeft());
        NotchRootPainter::paintStill(still, now);
    }
    painter.drawPixmap(m_stillArea.topLeft(), m_still);
    NotchRootPainter::paintMoving(painter, now);
}

// A plain left press on the bar, as currently drawn, toggles the card. Presses elsewhere, with
// another button or with Control held go to QWidget, which by default ignores them so that the
// parent can handle them.
void NotchRootView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton && !(event->modifiers() & Qt::ControlModifier)
        && NotchRootPainter::barRect(state()).contains(event->position())) {
        m_model.toggle();
        event->accept();
        return;
    }
    QWidget::mousePressEvent(event);
}
