/*
 * Paints the notch into images and checks single pixels and small areas, then checks the live view
 * that feeds the same painter. The first tests build a NotchBarState by hand, render() it and
 * compare colours at fixed coordinates. The later view tests change the fields of a fake model and
 * emit changed() themselves, because setting a field notifies nobody. Whether animations jump or
 * run is a static setting of NotchRootView that lasts from one test to the next, so tests that
 * depend on it set it first.
 */
#include "TestSupport.h"
#include "notch/views/Mascot.h"
#include "notch/views/NotchRootPainter.h"
#include "notch/views/NotchRootView.h"
#include "notch/views/NotchShape.h"
#include "notch/views/StatusPill.h"
#include "notch/views/Tav.h"
#include "notch/views/TavButton.h"
#include "notch/views/fakes/FakeNotchModel.h"

#include <QFile>
#include <QImage>
#include <QPainter>

using namespace Qt::StringLiterals;

namespace {

// The second number returns as the bar height in the expected shapes: 28 on the plain screen, 32
// on the notched one.
const NotchMetrics plain{ 120, 28, false };
const NotchMetrics notched{ 180, 32, true };

QImage render(const NotchBarState& state)
{
    QImage image(
        int(NotchBox::width), int(NotchBox::height(state.metrics)), QImage::Format_ARGB32_Premultiplied);
    // A new QImage has undefined pixels. Starting from transparent is what lets clear() tell the
    // outside of the shape from its fill.
    image.fill(Qt::transparent);
    QPainter painter(&image);
    NotchRootPainter::paint(painter, state);
    return image;
}

// The tolerance is per channel and leaves room for blending at edges. The alpha limit keeps a
// faint or transparent pixel from counting as a match, which matters above all for dark colours.
bool near(QColor seen, QColor wanted, int tolerance = 40)
{
    return std::abs(seen.red() - wanted.red()) <= tolerance
        && std::abs(seen.green() - wanted.green()) <= tolerance
        && std::abs(seen.blue() - wanted.blue()) <= tolerance && seen.alpha() > 200;
}

// Whether any pixel of `area` is close to `wanted`.
bool shows(const QImage& image, QRect area, QColor wanted)
{
    // QRect's bottom() and right() are the last row and column inside the area, hence <=. The area
    // has to lie within the image, since pixelColor() warns about positions outside it.
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (near(image.pixelColor(x, y), wanted))
                return true;
    return false;
}

// Stricter than near(): the alpha must be exactly 255, so a translucent dark fill does not pass.
bool opaqueBlack(const QImage& image, int x, int y)
{
    const QColor c = image.pixelColor(x, y);
    return c.alpha() == 255 && c.red() < 10 && c.green() < 10 && c.blue() < 10;
}

bool clear(const QImage& image, int x, int y)
{
    return image.pixelColor(x, y).alpha() == 0;
}

NotchBarState collapsed(QList<DotSession> sessions = {})
{
    NotchBarState state;
    state.metrics = plain;
    state.sessions = std::move(sessions);
    return state;
}

// Where the dot of the last chat sits in a collapsed plain pill: 12 pt in from the right end of the bar.
QRect lastDot(const NotchBarState& state)
{
    // With a bar from x 360 to 560 centred on y 18 this is the 8 by 8 square at (540, 14). Unlike
    // QRect, QRectF gives right() as x plus width, so no correction by one is needed.
    const QRectF bar = NotchRootPainter::barRect(state);
    return QRect(int(bar.right()) - 12 - 8, int(bar.center().y()) - 4, 8, 8);
}

} // namespace

// What a person sees of the notch: shape size and place, dot colours where the dots are, borders and the
// neon edge. Rendered into images without a window.
class TestNotchPainter : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void plainScreenPillIs200WideAnd4Down()
    {
        const QImage image = render(collapsed());
        // 200 wide from x 360, 28 high from y 4, all four corners round.
        QVERIFY(opaqueBlack(image, 460, 18));
        QVERIFY(opaqueBlack(image, 400, 18));
        QVERIFY(opaqueBlack(image, 545, 18));
        // The next four points lie 2 or 3 pixels outside the 360 to 560 by 4 to 32 shape, one on
        // each side.
        QVERIFY(clear(image, 357, 18));
        QVERIFY(clear(image, 563, 18));
        QVERIFY(clear(image, 460, 2));
        QVERIFY(clear(image, 460, 34));
        // One pixel inside the bounding rectangle, so it is clear only if the corner is rounded.
        QVERIFY(clear(image, 361, 5)); // rounded top-left corner
        QVERIFY(clear(image, 558, 31)); // rounded bottom-right corner
        // The mascot's lavender head on the left.
        QVERIFY(shows(image, QRect(370, 7, 22, 22), QColor(196, 164, 255)));
        QCOMPARE(NotchRootPainter::shapeRect(collapsed()), QRectF(360, 4, 200, 28));
    }

    void notchedScreenMeetsTheTopSquare()
    {
        NotchBarState state = collapsed();
        state.metrics = notched;
        const QImage image = render(state);
        const QRectF shape = NotchRootPainter::shapeRect(state);
        // The shape is centred in a 920-wide box, which puts its left edge at 296. It starts at y
        // 0, not at 4 as on the plain screen.
        QCOMPARE(shape, QRectF((920 - 328) / 2.0, 0, 328, 32));
        QVERIFY(opaqueBlack(image, int(shape.left()) + 1, 0)); // square top corner
        QVERIFY(clear(image, int(shape.left()) + 1, 31)); // round bottom corner
    }

    void oneWorkingChatSpinsOrangeWithTheNeonEdge()
    {
        NotchBarState state = collapsed({ { u"a"_s, AgentStatus::working, false } });
        state.neon = 1;
        state.seconds = 3.5;
        const QImage image = render(state);
        // One pixel of margin on all sides allows for a working dot that is not drawn exactly
        // where a resting one sits.
        QVERIFY(shows(image, lastDot(state).adjusted(-1, -1, 1, 1), tavOrange));
        // The edge's bright part shows somewhere on the outline; the middle of the pill stays black.
        bool lit = false;
        // Where the bright part is depends on the clock value, so all columns are scanned, three
        // rows deep at the top and at the bottom edge. One hit is enough.
        for (int x = 360; x < 560 && !lit; ++x)
            lit = shows(image, QRect(x, 4, 1, 3), Tav::periwinkle)
                || shows(image, QRect(x, 29, 1, 3), Tav::lavender);
        QVERIFY(lit);
        QVERIFY(opaqueBlack(image, 460, 18));
        QVERIFY(NotchRootPainter::animatesEveryFrame(state));
        // A finished chat leaves nothing that moves, so the painter must not ask for constant
        // repaints.
        QVERIFY(!NotchRootPainter::animatesEveryFrame(collapsed({ { u"a"_s, AgentStatus::done, false } })));
    }

    void severalChatsWithOnePendingShowTheirDotsAndTheBlueBorder()
    {
        NotchBarState state = collapsed({ { u"a"_s, AgentStatus::idle, false },
            { u"b"_s, AgentStatus::done, false }, { u"c"_s, AgentStatus::needsInput, false } });
        state.hasPending = true;
        const QImage image = render(state);
        const QRect last = lastDot(state);
        // Dots follow the order of the sessions with the last one rightmost. They are 11 pixels
        // apart, so c is at 0, b at -11 and a at -22.
        QVERIFY(shows(image, last, Tav::blue));
        QVERIFY(shows(image, last.translated(-11, 0), Tav::lavender));
        QVERIFY(shows(image, last.translated(-22, 0), Tav::systemGray));
        // Three sessions give three dots, so the place where a fourth would be has to stay empty.
        QVERIFY(!shows(image, last.translated(-33, 0), Tav::systemGray));
        // The border along the bottom edge: the blue at 0.8 over the black fill.
        const QColor border(61, 126, 204);
        // The pill ends at y 32, so rows 30 and 31 are its bottom edge, and x 440 to 479 keeps
        // clear of the round corners. The same strip without the pending request shows that the
        // colour comes from the border.
        QVERIFY(shows(image, QRect(440, 30, 40, 2), border));
        state.hasPending = false;
        QVERIFY(!shows(render(state), QRect(440, 30, 40, 2), border));
    }

    void unreadShowsTheLavenderBorderOnlyCollapsed()
    {
        NotchBarState state = collapsed({ { u"a"_s, AgentStatus::done, false } });
        state.unread = 1;
        // More than 40 away from black in all channels, so the plain fill cannot pass for this
        // border under the tolerance of near().
        const QColor faintLavender = QColor(79, 67, 104); // lavender at 0.4 over black
        QVERIFY(shows(render(state), QRect(440, 30, 40, 2), faintLavender));
        state.expanded = true;
        state.cardWidth = 600;
        state.cardBodyHeight = 200;
        // The expanded shape ends at 4 + 28 + 200 = 232, so the strip moves down to rows 230 and
        // 231 to stay on the bottom edge.
        QVERIFY(!shows(render(state), QRect(440, 230, 40, 2), faintLavender));
    }

    void expandedGrowsToTheCardSize()
    {
        NotchBarState state = collapsed({ { u"a"_s, AgentStatus::idle, false } });
        state.expanded = true;
        state.cardWidth = 600;
        state.cardBodyHeight = 300;
        state.mascot = 0;
        const QImage image = render(state);
        // The body height is added below the bar: 28 + 300 = 328. The width of 600 centred in 920
        // starts at x 160.
        QCOMPARE(NotchRootPainter::shapeRect(state), QRectF(160, 4, 600, 328));
        QVERIFY(opaqueBlack(image, 460, 300));
        QVERIFY(clear(image, 460, 334));
        QVERIFY(clear(image, 155, 100));
        // The head starts 10 pixels from the left edge of the shape, at 370 when collapsed and so
        // at 170 here. With mascot at 0 it must not show.
        QVERIFY(!shows(image, QRect(170, 7, 22, 22), QColor(196, 164, 255)));
    }

    void glassIsATranslucentDarkFill()
    {
        NotchBarState state = collapsed();
        state.glass = true;
        const QColor c = render(state).pixelColor(460, 18);
        // Below 255 proves that the fill lets something through, above 200 that it remains mostly
        // solid.
        QVERIFY(c.alpha() > 200 && c.alpha() < 255);
    }

    void pillAndButtonDrawInTheirColours()
    {
        QImage image(200, 60, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::black);
        QPainter painter(&image);
        StatusPill::paint(painter, QPointF(4, 4), AgentStatus::error, false, 0);
        const QSizeF pill = StatusPill::size(AgentStatus::error);
        // An area near the left end of the pill at half its height, where the coloured dot is
        // looked for.
        QVERIFY(shows(image, QRect(9, 4 + int(pill.height() / 2) - 3, 8, 6), Tav::statusRed));
        TavButton::paint(painter, QRectF(100, 10, 80, 30), u"Allow"_s, { true, false, {} }, false);
        painter.end();
        // Close to the left edge of the button at half height, so this samples the fill and not
        // the label.
        QVERIFY(near(image.pixelColor(104, 25), Qt::white));
        QCOMPARE(TavButton::size(u"Allow"_s, { true, true, {} }).height(), 34.0);
    }

    void buttonLabelIsPlainText()
    {
        // A label may come from a question's options: an ampersand in it is a character, not a shortcut.
        const TavButton button(u"Save & Quit"_s, {});
        // The text must also come back unchanged: doubling the ampersand would avoid the shortcut
        // but alter what text() returns.
        QCOMPARE(button.text(), u"Save & Quit"_s);
        QVERIFY(button.shortcut().isEmpty());
    }

    void mascotImagesAreCachedAndAMissingOneDrawsNothing()
    {
        QVERIFY(Mascot::image(u"bar-head"_s));
        for (const QString& pose :
            { u"bust-idle"_s, u"bust-working-a"_s, u"bust-needs-input"_s, u"bust-done"_s, u"bust-error"_s })
            QVERIFY2(Mascot::image(pose), qPrintable(pose));
        QVERIFY(!Mascot::image(u"bust-missing"_s));
        QImage image(40, 40, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        // Painting an unknown pose must leave the image untouched, so the centre is still
        // transparent.
        Mascot::paint(painter, QRectF(0, 0, 40, 40), u"bust-missing"_s, true);
        painter.end();
        QVERIFY(clear(image, 20, 20));
        // Read by Qt's own PNG decoder: no image plugin was loaded to guess the format.
        QFile maps(u"/proc/self/maps"_s);
        // The maps file lists the libraries loaded into the whole process. A plugin loaded by an
        // earlier test or by the application would be found here as well.
        QVERIFY(maps.open(QIODevice::ReadOnly));
        QVERIFY(!maps.readAll().contains("/imageformats/"));
    }

    void viewSpringsTheShapeToTheCardSize()
    {
        FakeNotchModel model;
        model.sessions = { { u"a"_s, AgentStatus::idle, false } };
        model.card = QSizeF(600, 300);
        NotchRootView view(model, plain);
        // The model already has a card size, but it must not affect the shape until the model is
        // expanded.
        QCOMPARE(NotchRootPainter::shapeRect(view.state()), QRectF(360, 4, 200, 28));
        // From here the size change runs as an animation, so a state in between can be observed
        // right after the signal.
        NotchRootView::setInstantAnimations(false);
        model.isExpanded = true;
        Q_EMIT model.changed();
        // Under way the shape lies between the pill and the card; at rest it is the card.
        const QSizeF moving = view.state().size.value_or(QSizeF());
        QVERIFY(moving.width() >= 200 && moving.width() < 600);
        // Back to instant for the rest of this test and for those that follow.
        NotchRootView::setInstantAnimations(true);
        model.card = QSizeF(500, 200);
        Q_EMIT model.changed();
        // An empty size means the shape is at rest and follows the card. QTRY_VERIFY keeps the
        // event loop running while it waits for that.
        QTRY_VERIFY(!view.state().size);
        QCOMPARE(NotchRootPainter::shapeRect(view.state()), QRectF(210, 4, 500, 228));
    }

    void viewRepaintsEveryFrameOnlyWhileAChatWorks()
    {
        NotchRootView::setInstantAnimations(true);
        FakeNotchModel model;
        model.sessions = { { u"a"_s, AgentStatus::done, false } };
        NotchRootView view(model, plain);
        QVERIFY(!view.paintsEveryFrame());
        model.sessions[0].status = AgentStatus::working;
        Q_EMIT model.changed();
        QVERIFY(view.paintsEveryFrame());
        // With instant animations the edge is at its full value as soon as the signal returns, so
        // no waiting is needed.
        QCOMPARE(view.state().neon, 1.0);
        model.sessions[0].status = AgentStatus::idle;
        Q_EMIT model.changed();
        QVERIFY(!view.paintsEveryFrame());
        QCOMPARE(view.state().neon, 0.0);
    }

    void everyFrameRedrawsWhatTheModelChanged()
    {
        NotchRootView::setInstantAnimations(true);
        FakeNotchModel model;
        model.sessions = { { u"a"_s, AgentStatus::working, false } };
        NotchRootView view(model, plain);
        QVERIFY(view.paintsEveryFrame());
        // The first grab draws a frame in the state before the change, so anything the view keeps
        // between frames is in place when the model changes.
        QImage frame = view.grab().toImage();
        QVERIFY(opaqueBlack(frame, 460, 18));
        QVERIFY(shows(frame, lastDot(view.state()).adjusted(-1, -1, 1, 1), tavOrange));
        // Between frames only the clock moves; a change of the model reaches the next frame all the same.
        model.isGlass = true;
        Q_EMIT model.changed();
        frame = view.grab().toImage();
        // The glass fill has channels near 30, over the limit of 10 in opaqueBlack(). The
        // tolerance of 6 below then pins its colour.
        QVERIFY(!opaqueBlack(frame, 460, 18));
        QVERIFY(near(frame.pixelColor(460, 18), QColor(28, 28, 31), 6));
        // The change of the fill must not cost the frame its moving part: the working dot is still
        // there.
        QVERIFY(shows(frame, lastDot(view.state()).adjusted(-1, -1, 1, 1), tavOrange));
    }
};

// The view and the button are widgets and grab() goes through a pixmap, so these tests need a full
// application object, not just a core one.
QTEST_MAIN(TestNotchPainter)
#include "tst_notchpainter.moc"
