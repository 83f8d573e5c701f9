/*
 * Drives a PanelController with a fake model, pointer and clock but a real NotchPanel, then reads
 * back the panel's state and the calls the model recorded. The placement and hover region tests
 * call the PanelGeometry functions directly. Other hover tests set the pointer and run a single
 * check by hand, while the watcher tests call start() and advance the fake clock so that the 50 ms
 * ticks do the checking. The last two tests send key and mouse events to a widget inside the panel
 * and see which of its callbacks run.
 */
#include "TestSupport.h"
#include "app/shell/NotchPanel.h"
#include "app/shell/PanelController.h"
#include "app/shell/PanelGeometry.h"
#include "notch/views/fakes/FakeNotchModel.h"
#include "platform/fakes/FakeClock.h"
#include "platform/screen/fakes/FakePointer.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMimeData>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {

// A 1920 × 1080 screen with a 32 high desktop bar, and no notch.
const ScreenInfo screen{ QRect(0, 0, 1920, 1080), QRect(0, 32, 1920, 1048), 0, 0, 0 };
const NotchMetrics metrics = NotchMetrics::current(screen); // 120 × 32
const ScreenInfo notchedScreen{ QRect(0, 0, 1512, 982), QRect(0, 32, 1512, 950), 32, 660, 660 };

// Starts each test with a placed, visible panel. The one chat has to be in the model before
// order() runs, since order() hides the panel when there are no chats.
struct Fixture
{
    FakeNotchModel model;
    NotchPanel panel;
    FakePointer pointer;
    FakeClock clock;
    // Declared last because members are built in order and destroyed in reverse: the four objects
    // passed in exist before the controller and outlive it.
    PanelController controller{ model, panel, pointer, clock };

    Fixture()
    {
        model.sessions = { { u"a"_s, AgentStatus::idle, false } };
        controller.place(screen, metrics);
        controller.order();
    }

    // Runs one hover check at once, without start() or the clock, so a test decides exactly how
    // many checks happen.
    void pointAt(QPoint at)
    {
        pointer.at = at;
        controller.checkHover();
    }
};

} // namespace

// Where the panel sits, which points count as over the notch, and what moving and pressing do.
class TestPanelController : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void placement_data()
    {
        QTest::addColumn<ScreenInfo>("on");
        QTest::addColumn<QRect>("frame");
        QTest::addColumn<QRectF>("shape");
        QTest::addColumn<double>("bodyRoom");
        // 920 wide, top at the screen's top; 4 + 32 + 887 + 22 high without a notch.
        QTest::newRow("no notch") << screen << QRect(500, 0, 920, 945) << QRectF(860, 4, 200, 32)
                                  << 1080.0 - 4 - 32 - 12;
        // A notched bar is flush with the screen's top, so the 4 point gap drops out: 0 + 32 + 887
        // + 22 = 941 high. The frame stays centred, at (1512 − 920) / 2 = 296.
        QTest::newRow("notch") << notchedScreen << QRect(296, 0, 920, 941) << QRectF(756 - 170, 0, 340, 32)
                               << 982.0 - 32 - 12;
        // Covers an origin other than 0 and a screen with no desktop bar, where the notch bar is
        // 28 high. The frame's x is 1920 + (1280 − 920) / 2 = 2100, and its height of 941 is not
        // cut to the screen's 800; bodyRoom, 756 here, is what respects the screen.
        const ScreenInfo right{ QRect(1920, 0, 1280, 800), QRect(1920, 0, 1280, 800), 0, 0, 0 };
        QTest::newRow("second screen")
            << right << QRect(2100, 0, 920, 941) << QRectF(2460, 4, 200, 28) << 800.0 - 4 - 28 - 12;
    }

    void placement()
    {
        QFETCH(ScreenInfo, on);
        QFETCH(QRect, frame);
        QFETCH(QRectF, shape);
        QFETCH(double, bodyRoom);
        const NotchMetrics m = NotchMetrics::current(on);
        QCOMPARE(PanelGeometry::panelFrame(on, m), frame);
        // Collapsed, so the card size of 0 × 0 plays no part in the result.
        QCOMPARE(PanelGeometry::shapeRect(on, m, false, 0, 0), shape);
        QCOMPARE(PanelGeometry::bodyRoom(on, m), bodyRoom);
    }

    void hoverRegion_data()
    {
        QTest::addColumn<QPoint>("at");
        QTest::addColumn<bool>("wasInside");
        QTest::addColumn<bool>("expanded");
        QTest::addColumn<bool>("inside");
        // Collapsed bar: x 860 to 1060, y 4 to 36.
        QTest::newRow("on the bar") << QPoint(960, 20) << false << false << true;
        // The margin is 6 when collapsed: 860 − 6 = 854 still counts and 853 does not. Below the
        // bar it ends at 36 + 6 = 42, which puts the row at y 43 outside.
        QTest::newRow("6 beside the bar") << QPoint(854, 20) << false << false << true;
        QTest::newRow("7 beside the bar") << QPoint(853, 20) << false << false << false;
        QTest::newRow("pressed against the top") << QPoint(960, 0) << false << false << true;
        QTest::newRow("just below the margin") << QPoint(960, 43) << false << false << false;
        // Open card 600 × (32 + 300): x 660 to 1260, y 4 to 336.
        QTest::newRow("open, 20 beside, already inside") << QPoint(640, 200) << true << true << true;
        QTest::newRow("open, 20 below, already inside") << QPoint(960, 355) << true << true << true;
        // The same point as the first open row, with the opposite result: the 20 point margin
        // holds only for a pointer that was already inside. Entering needs a closer approach than
        // staying, so the card does not flicker at its edge.
        QTest::newRow("open, 20 beside, coming in") << QPoint(640, 200) << false << true << false;
        QTest::newRow("open, 21 beside") << QPoint(639, 200) << true << true << false;
    }

    void hoverRegion()
    {
        QFETCH(QPoint, at);
        QFETCH(bool, wasInside);
        QFETCH(bool, expanded);
        QFETCH(bool, inside);
        // The 600 × 300 card size goes in for the collapsed rows too, which therefore also show
        // that it is ignored until the card is open.
        const QRectF shape = PanelGeometry::shapeRect(screen, metrics, expanded, 600, 300);
        QCOMPARE(PanelGeometry::hoverRegion(shape, screen, wasInside, expanded).contains(at), inside);
    }

    void enteringAndLeavingHoverTheStoreOnce()
    {
        Fixture f;
        QVERIFY(f.panel.isVisible());
        QVERIFY(f.panel.clickThrough());
        f.pointAt({ 1000, 20 });
        QVERIFY(!f.panel.clickThrough());
        // Still over the bar, so this second check must not record another "hover in".
        f.pointAt({ 1010, 20 });
        f.pointAt({ 400, 400 });
        QVERIFY(f.panel.clickThrough());
        QCOMPARE(f.model.calls, QStringList({ u"hover in"_s, u"hover out"_s }));
        // Placing the panel also hands the model its room for the card: 1080 − 4 − 32 − 12 = 1032.
        QCOMPARE(f.model.bodyRoom, 1080.0 - 4 - 32 - 12);
    }

    void cardShrunkUnderThePointerCollapsesLater_data()
    {
        QTest::addColumn<bool>("pending");
        QTest::addColumn<QStringList>("calls");
        QTest::newRow("no request") << false
                                    << QStringList(
                                           { u"hover in"_s, u"not hovering"_s, u"collapse after 4"_s });
        QTest::newRow("a request pending") << true << QStringList({ u"hover in"_s, u"not hovering"_s });
    }

    // When the card shrinks away from the pointer, the user did not leave it, so the model gets
    // "not hovering" and a delayed collapse in place of "hover out". With a request pending there
    // is no delayed collapse, and the card stays open for the answer.
    void cardShrunkUnderThePointerCollapsesLater()
    {
        QFETCH(bool, pending);
        QFETCH(QStringList, calls);
        Fixture f;
        f.model.isExpanded = true;
        f.model.pending = pending;
        f.pointAt({ 1000, 200 });
        // The card now ends at 4 + 32 + 100 = 136, or 156 with the margin, so the next point at y
        // 300 is well outside.
        f.model.card = QSizeF(400, 100);
        f.model.shrank = true;
        f.pointAt({ 1000, 300 });
        QCOMPARE(f.model.calls, calls);
        // The controller clears the flag once it has acted on it; left set, it would make a later,
        // real departure look like another shrink.
        QVERIFY(!f.model.shrank);
    }

    void orderingFollowsTheChatsAndTheHiddenFlag()
    {
        Fixture f;
        f.pointAt({ 1000, 20 });
        f.model.hidden = true;
        f.controller.order();
        QVERIFY(!f.panel.isVisible());
        // The pointer has not moved from the bar, yet hiding must drop the hover state and let
        // clicks through again.
        QVERIFY(!f.controller.pointerInside());
        QVERIFY(f.panel.clickThrough());
        f.model.hidden = false;
        f.controller.order();
        QVERIFY(f.panel.isVisible());
        f.model.sessions.clear();
        f.controller.order();
        QVERIFY(!f.panel.isVisible());
        // Hidden, the pointer over the bar changes nothing.
        f.model.calls.clear();
        f.pointAt({ 1000, 20 });
        QCOMPARE(f.model.calls, QStringList());
    }

    void buttonWatcherTicksEvery50ms()
    {
        Fixture f;
        f.controller.start();
        f.pointer.at = { 1000, 20 };
        // Stopping 1 ms short and then adding it pins the interval: nothing happens at 49 ms and
        // the first check comes at 50 ms.
        f.clock.advance(49ms);
        QCOMPARE(f.model.calls, QStringList());
        f.clock.advance(1ms);
        QCOMPARE(f.model.calls, QStringList{ u"hover in"_s });
        // Held down outside the app's other windows, the panel leaves the space layer until release.
        f.pointer.down = true;
        f.clock.advance(50ms);
        QVERIFY(f.controller.detached());
        f.pointer.at = { 400, 400 };
        f.clock.advance(50ms);
        // Hover is still followed during the press, so moving away is reported before the button
        // is released.
        QCOMPARE(f.model.calls, QStringList({ u"hover in"_s, u"hover out"_s }));
        f.pointer.down = false;
        f.clock.advance(50ms);
        QVERIFY(!f.controller.detached());
        // The pointer is away and the button is up, yet a tick stays scheduled. Unlike the next
        // test, this one does not set pointer.reports, and the watcher goes on polling.
        QCOMPARE(f.clock.pendingTimers(), 1);
    }

    void buttonWatcherRestsWhileThePointerIsAway()
    {
        Fixture f;
        // With a pointer that announces its own moves, the watcher can stop its timer and rely on
        // announce() to start it again.
        f.pointer.reports = true;
        f.pointer.at = { 400, 400 };
        f.controller.start();
        f.clock.advance(50ms);
        QVERIFY(!f.controller.watching());
        QCOMPARE(f.clock.pendingTimers(), 0);
        // Moves far away wake it for one tick only.
        f.pointer.at = { 300, 500 };
        f.pointer.announce();
        QVERIFY(f.controller.watching());
        // A second announcement while a tick is already due must not add another timer, or a burst
        // of moves would pile them up.
        f.pointer.announce();
        QCOMPARE(f.clock.pendingTimers(), 1);
        f.clock.advance(50ms);
        QVERIFY(!f.controller.watching());
        // Near the bar it keeps ticking, and notices the pointer coming in without further announcements.
        f.pointer.at = { 1000, 60 };
        f.pointer.announce();
        f.clock.advance(50ms);
        QVERIFY(f.controller.watching());
        f.pointer.at = { 1000, 20 };
        f.clock.advance(50ms);
        QCOMPARE(f.model.calls, QStringList{ u"hover in"_s });
        // Leaving, it sees the pointer go and then rests.
        f.pointer.at = { 400, 400 };
        f.pointer.announce();
        f.clock.advance(50ms);
        QCOMPARE(f.model.calls, QStringList({ u"hover in"_s, u"hover out"_s }));
        QVERIFY(!f.controller.watching());
        // A press anywhere wakes it; it runs while the button is held and the panel is detached.
        f.pointer.down = true;
        f.pointer.announce();
        f.clock.advance(50ms);
        QVERIFY(f.controller.detached());
        f.clock.advance(500ms);
        QVERIFY(f.controller.watching());
        f.pointer.down = false;
        f.pointer.announce();
        f.clock.advance(50ms);
        QVERIFY(!f.controller.detached());
        // The release is handled and the watcher comes to rest within the same tick.
        QVERIFY(!f.controller.watching());
        QCOMPARE(f.clock.pendingTimers(), 0);
    }

    // An open card keeps the timer going even with the pointer far off and silent. After 1 s, or
    // 20 ticks, it still runs; once collapsed, the next tick stops it with no announcement.
    void buttonWatcherKeepsRunningWhileExpanded()
    {
        Fixture f;
        f.pointer.reports = true;
        f.model.isExpanded = true;
        f.pointer.at = { 100, 900 };
        f.controller.start();
        f.clock.advance(1s);
        QVERIFY(f.controller.watching());
        f.model.isExpanded = false;
        f.clock.advance(50ms);
        QVERIFY(!f.controller.watching());
    }

    void pressOverAnotherWindowOfOursKeepsThePanelAttached()
    {
        Fixture f;
        // Claims every point for another window, so the press cannot detach the panel wherever the
        // fake pointer happens to be.
        f.controller.otherWindowAt = [](QPoint) { return true; };
        f.controller.start();
        f.pointer.down = true;
        f.clock.advance(50ms);
        QVERIFY(!f.controller.detached());
    }

    void hitTestsForTheMenu()
    {
        Fixture f;
        QVERIFY(f.controller.isInNotchBar({ 1000, 20 }));
        // The menu's hit test has no hover margin: y 40 is below the bar's end at 36, though
        // hovering would still accept it up to 42.
        QVERIFY(!f.controller.isInNotchBar({ 1000, 40 }));
        f.model.isExpanded = true;
        QVERIFY(f.controller.isInShape({ 1000, 200 }));
        QVERIFY(!f.controller.isInNotchBar({ 1000, 200 }));
    }

    void controlShortcutsEditAndPasteImages()
    {
        Fixture f;
        auto* field = new QLineEdit;
        f.panel.setContent(field);
        field->setText(u"hello"_s);
        int pastes = 0;
        bool takeImages = true;
        // The return value decides what the shortcut does next: true means the clipboard was taken
        // as images, false lets the ordinary text paste go ahead.
        f.panel.pasteImages = [&](const QMimeData*) {
            ++pastes;
            return takeImages;
        };
        // A click into the field gives the panel the keyboard.
        QTest::mouseClick(field, Qt::LeftButton);
        QVERIFY(!f.panel.windowHandle()->flags().testFlag(Qt::WindowDoesNotAcceptFocus));
        QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(field->selectedText(), u"hello"_s);
        QTest::keyClick(field, Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(field->text(), QString());
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier);
        QCOMPARE(field->text(), u"hello"_s);
        // Redoing the cut also leaves the field empty, so the paste checks below start without
        // text.
        QTest::keyClick(field, Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(field->text(), QString());
        // An image on the clipboard becomes an attachment and no text is pasted.
        QGuiApplication::clipboard()->setText(u"typed"_s);
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(pastes, 1);
        QCOMPARE(field->text(), QString());
        takeImages = false;
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(pastes, 2);
        QCOMPARE(field->text(), u"typed"_s);
        // Control with Alt is left to the field's own handling.
        QTest::keyClick(field, Qt::Key_V, Qt::ControlModifier | Qt::AltModifier);
        // Only the callback count is checked here, since what the field does with this chord is
        // its own affair.
        QCOMPARE(pastes, 2);
    }

    void rightClickOnTheBarAsksForTheMenu()
    {
        Fixture f;
        auto* view = new QWidget;
        // The size of the panel's frame on this screen, so both the bar and the point at (600,
        // 400) fall within the view.
        view->resize(920, 945);
        f.panel.setContent(view);
        // The panel asks these callbacks where the bar and the shape are; the fixture does not set
        // them, so the test connects them to the controller.
        f.panel.isInNotchBar = [&f](QPoint at) { return f.controller.isInNotchBar(at); };
        f.panel.isInShape = [&f](QPoint at) { return f.controller.isInShape(at); };
        QList<QPoint> menus;
        f.panel.contextMenu = [&menus](QPoint at) { menus << at; };
        const QPoint bar = view->mapFromGlobal(QPoint(1000, 20));
        QTest::mouseClick(view, Qt::RightButton, {}, bar);
        QTest::mouseClick(view, Qt::LeftButton, Qt::ControlModifier, bar);
        // Inside the panel's window but outside the collapsed bar, so no menu is asked for: of
        // three clicks, only the right click and the Control click on the bar count.
        QTest::mouseClick(view, Qt::RightButton, {}, view->mapFromGlobal(QPoint(600, 400)));
        QCOMPARE(menus.size(), 2);
        QVERIFY(NotchPanel::isText(new QLineEdit(view)));
        QVERIFY(!NotchPanel::isText(view));
        QVERIFY(!NotchPanel::isText(nullptr));
    }
};

QTEST_MAIN(TestPanelController)
#include "tst_panelcontroller.moc"
