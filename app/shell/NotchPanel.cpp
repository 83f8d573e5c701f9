#include "app/shell/NotchPanel.h"

#include "platform/screen/PanelWindow.h"

#include <QApplication>
#include <QBackingStore>
#include <QClipboard>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QWindow>

using namespace Qt::StringLiterals;

namespace {

// Rows around the shown shape that are kept, so a frame painted just past its edge gives nothing back.
constexpr int keptMargin = 8;

} // namespace

NotchPanel::NotchPanel(QWidget* parent)
    : QWidget(parent)
{
    setAttribute(Qt::WA_TranslucentBackground);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setWindowFlags(PanelWindow::flags());
    setMouseTracking(true);
    winId(); // the native window exists from here on, so its settings can be made before it is first shown
    PanelWindow::prepare(*windowHandle());
    qApp->installEventFilter(this);
}

NotchPanel::~NotchPanel()
{
    qApp->removeEventFilter(this);
}

void NotchPanel::setContent(QWidget* view)
{
    delete m_content;
    m_content = view;
    view->setParent(this);
    view->move(0, 0);
    view->setMouseTracking(true);
    view->show();
}

void NotchPanel::setShownRegion(const QRegion& global)
{
    const QRegion local = global.translated(-geometry().topLeft()) & rect();
    if (local == m_shown)
        return;
    m_shown = local;
    PanelWindow::setShape(*windowHandle(), local);
}

void NotchPanel::painted(QWidget* target, const QRegion& region)
{
    // Rows painted beyond the shown shape (the first paint clears the whole window, the card's rows stay
    // after it collapsed) are given back once the paint has been handed to the X server.
    const QRect rows = region.boundingRect().translated(target->mapTo(this, QPoint()));
    const QRect kept = m_shown.boundingRect().adjusted(0, -keptMargin, 0, keptMargin);
    if (m_releaseQueued || (rows.top() >= kept.top() && rows.bottom() <= kept.bottom()))
        return;
    m_releaseQueued = true;
    QMetaObject::invokeMethod(this, &NotchPanel::releaseUnshown, Qt::QueuedConnection);
}

void NotchPanel::releaseUnshown()
{
    m_releaseQueued = false;
    if (QBackingStore* store = backingStore(); store && isVisible())
        PanelWindow::releaseUnshownRows(*store, m_shown, keptMargin);
}

void NotchPanel::setClickThrough(bool through)
{
    if (m_clickThrough == through)
        return;
    m_clickThrough = through;
    PanelWindow::setClickThrough(*windowHandle(), through);
}

void NotchPanel::releaseKeyboard()
{
    if (!isActiveWindow())
        return;
    PanelWindow::setTakesFocus(*windowHandle(), false);
    hide();
    show();
}

bool NotchPanel::isText(const QWidget* widget)
{
    if (!widget)
        return false;
    if (qobject_cast<const QLineEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)
        || qobject_cast<const QPlainTextEdit*>(widget))
        return true;
    const QString name = QString::fromLatin1(widget->metaObject()->className());
    return name.contains("Text"_L1) || name.contains("Selectable"_L1);
}

bool NotchPanel::eventFilter(QObject* watched, QEvent* event)
{
    auto* target = qobject_cast<QWidget*>(watched);
    if (!target || target->window() != this)
        return false;
    switch (event->type()) {
    case QEvent::MouseButtonPress:
        return mousePressed(target, static_cast<QMouseEvent*>(event));
    case QEvent::KeyPress:
        return shortcut(target, static_cast<QKeyEvent*>(event));
    case QEvent::MouseMove:
        if (pointerMoved)
            pointerMoved();
        return false;
    case QEvent::Paint:
        painted(target, static_cast<QPaintEvent*>(event)->region());
        return false;
    default:
        return false;
    }
}

bool NotchPanel::mousePressed(QWidget* target, QMouseEvent* event)
{
    const QPoint global = event->globalPosition().toPoint();
    const bool asksForMenu = event->button() == Qt::RightButton
        || (event->button() == Qt::LeftButton && event->modifiers().testFlag(Qt::ControlModifier));
    QWidget* hit = childAt(mapFromGlobal(global));
    if (asksForMenu) {
        const bool onBar = isInNotchBar && isInNotchBar(global);
        const bool onCard = isInShape && isInShape(global) && !isText(hit ? hit : target);
        if (onBar || onCard) {
            if (contextMenu)
                contextMenu(global);
            return true;
        }
        return false;
    }
    if (event->button() == Qt::LeftButton && !isActiveWindow()
        && (qobject_cast<QLineEdit*>(hit) || qobject_cast<QTextEdit*>(hit)
            || qobject_cast<QPlainTextEdit*>(hit)
            || (hit
                && (qobject_cast<QTextEdit*>(hit->parentWidget())
                    || qobject_cast<QPlainTextEdit*>(hit->parentWidget())))))
        PanelWindow::setTakesFocus(*windowHandle(), true);
    return false;
}

bool NotchPanel::shortcut(QWidget* target, QKeyEvent* event)
{
    // Control, with or without Shift, and nothing else: Alt, Meta and the keypad leave the key alone.
    const Qt::KeyboardModifiers others = event->modifiers() & ~Qt::ShiftModifier;
    if (others != Qt::ControlModifier)
        return false;
    const bool shift = event->modifiers().testFlag(Qt::ShiftModifier);
    const char* action = nullptr;
    switch (event->key()) {
    case Qt::Key_Z:
        action = shift ? "redo" : "undo";
        break;
    case Qt::Key_X:
        action = shift ? nullptr : "cut";
        break;
    case Qt::Key_C:
        action = shift ? nullptr : "copy";
        break;
    case Qt::Key_V:
        action = shift ? nullptr : "paste";
        break;
    case Qt::Key_A:
        action = shift ? nullptr : "selectAll";
        break;
    default:
        break;
    }
    if (!action)
        return false;
    if (qstrcmp(action, "paste") == 0 && pasteImages && pasteImages(QGuiApplication::clipboard()->mimeData()))
        return true;
    // The key goes to the focused field; the action is its own slot of that name.
    return QMetaObject::invokeMethod(target, action);
}
