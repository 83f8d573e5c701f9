/*
 * Fits a row of chat marks into a given width, trading the last two slots for a "+N" text when
 * there are too many chats. Measuring, painting and the check for spinning start from the same
 * slot count, so they agree only when given the same number of chats and the same room. Which
 * chats stay is decided by urgency, while their order on screen remains the caller's.
 */
#include "notch/views/StatusDots.h"

#include "notch/views/StatusMark.h"
#include "notch/views/Tav.h"

#include <QFontMetricsF>
#include <QPainter>
#include <algorithm>
#include <cmath>
#include <numeric>

namespace {

struct Look
{
    static constexpr double slot = 11; // a dot and its spacing
    static constexpr double spacing = 4;
    static constexpr int maximumSlots = 15;
    static constexpr int countSlots = 2; // the "+N" text
    static constexpr double dotSize = 7;
    static constexpr double countFontSize = 9.5;
};

int slots(double room)
{
    // Infinite room means no limit from the width, so the maximum applies.
    if (!std::isfinite(room))
        return Look::maximumSlots;
    // The last dot needs no gap after it, so one spacing is added before dividing: room 40 gives
    // 44 / 11 = 4 slots. Negative room ends up as 0.
    const double n = std::trunc((room + Look::spacing) / Look::slot);
    return int(std::clamp(n, 0.0, double(Look::maximumSlots)));
}

// Lower numbers keep their dot longer when room is short.
int priority(AgentStatus status)
{
    switch (status) {
    case AgentStatus::needsInput:
        return 0;
    case AgentStatus::error:
        return 1;
    case AgentStatus::done:
        return 2;
    case AgentStatus::working:
        return 3;
    case AgentStatus::idle:
        return 4;
    }
    return 4;
}

} // namespace

namespace StatusDots {

Layout layout(int count, double room)
{
    const int n = slots(room);
    if (count <= n)
        return { count, 0 };
    // The text takes the place of two dots, and the chats that lose theirs join the count. With 10
    // chats and 8 slots, 6 dots stay and 4 are counted. Below two slots not even the text fits,
    // and the row is empty.
    if (n >= Look::countSlots)
        return { n - Look::countSlots, count - n + Look::countSlots };
    return {};
}

// Counts whole slots, so the result includes the gap after the last dot: 3 chats that fit give 33.
double width(int count, double room)
{
    const int n = slots(room);
    if (count <= n)
        return Look::slot * count;
    return n >= Look::countSlots ? Look::slot * n : 0;
}

QList<DotSession> kept(const QList<DotSession>& sessions, int count)
{
    if (count >= sessions.size())
        return sessions;
    QList<int> order(sessions.size());
    std::iota(order.begin(), order.end(), 0);
    // The stable sort lets chats of equal priority keep their dots in the order given, so the
    // earlier ones win.
    std::stable_sort(order.begin(), order.end(),
        [&](int a, int b) { return priority(sessions[a].status) < priority(sessions[b].status); });
    // Marking by index and then walking the original list restores the caller's order. From idle,
    // working, error with a count of 2, the result is working, error.
    QList<bool> keep(sessions.size(), false);
    for (int i = 0; i < std::max(0, count); ++i)
        keep[order[i]] = true;
    QList<DotSession> result;
    for (int i = 0; i < sessions.size(); ++i)
        if (keep[i])
            result.append(sessions[i]);
    return result;
}

void paint(
    QPainter& painter, QPointF rightCentre, const QList<DotSession>& sessions, double room, double seconds)
{
    const Layout planned = layout(int(sessions.size()), room);
    const QList<DotSession> shown = kept(sessions, planned.dots);
    // The right edge of the next item; it moves left by each item's width plus the spacing.
    double right = rightCentre.x();
    if (planned.more >= 1) {
        QFont font;
        // A pixel size is a whole number, so 9.5 becomes 10.
        font.setPixelSize(qRound(Look::countFontSize)); // the look's sizes are pixels, as all geometry here
        font.setWeight(QFont::DemiBold);
        font.setStyleHint(QFont::Monospace);
        const QString text = u'+' + QString::number(planned.more);
        const QFontMetricsF metrics(font);
        const double w = metrics.horizontalAdvance(text);
        painter.save();
        painter.setFont(font);
        painter.setPen(Tav::dim);
        painter.drawText(QRectF(right - w, rightCentre.y() - metrics.height() / 2, w, metrics.height()),
            Qt::AlignCenter | Qt::TextSingleLine, text);
        painter.restore();
        right -= w + Look::spacing;
    }
    // Walks backwards because the row is built from the right, which puts the last chat nearest
    // the end.
    for (auto it = shown.crbegin(); it != shown.crend(); ++it) {
        const double frame = StatusMark::frame(it->status, Look::dotSize);
        const QRectF rect(right - frame, rightCentre.y() - frame / 2, frame, frame);
        StatusMark::paint(painter, rect, it->status, Look::dotSize, it->browser, seconds);
        right -= frame + Look::spacing;
    }
}

// Looks only at chats that keep a dot: a working one hidden in the "+N" asks for no frames.
bool spins(const QList<DotSession>& sessions, double room)
{
    const QList<DotSession> shown = kept(sessions, layout(int(sessions.size()), room).dots);
    return std::any_of(
        shown.begin(), shown.end(), [](const DotSession& s) { return s.status == AgentStatus::working; });
}

} // namespace StatusDots
