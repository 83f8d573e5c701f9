#pragma once

#include <QPoint>
#include <QRegion>
#include <QWidget>
#include <functional>

class QMimeData;

// The one window of the notch: frameless, transparent, far larger than what it draws, and click-through
// outside its hover region. It gives a clicked text field the keyboard without activating the application,
// supplies the Control editing shortcuts itself, lets a pasted image become an attachment and opens the
// shared menu on a right-click.
class NotchPanel : public QWidget
{
    Q_OBJECT

public:
    explicit NotchPanel(QWidget* parent = nullptr);
    ~NotchPanel() override;

    // Hosts `view`, replacing the view hosted before.
    void setContent(QWidget* view);
    QWidget* content() const { return m_content; }

    // Without a compositor a transparent window shows black: the window is cut to this region (global
    // points), which also lets clicks beside it through.
    void setShownRegion(const QRegion& global);
    void setClickThrough(bool through);
    bool clickThrough() const { return m_clickThrough; }
    // Gives the keyboard back to whoever had it: the panel stops taking focus and is shown again.
    void releaseKeyboard();

    // Hit tests in global points, set by the delegate.
    std::function<bool(QPoint)> isInNotchBar;
    std::function<bool(QPoint)> isInShape;
    // Turns the clipboard's images into attachments; answers whether it did.
    std::function<bool(const QMimeData*)> pasteImages;
    // Opens the shared menu at a global point (the menu itself belongs to the menu-bar item).
    std::function<void(QPoint)> contextMenu;
    // Every pointer move over the panel.
    std::function<void()> pointerMoved;

    // Whether a widget is a text view with its own context menu.
    static bool isText(const QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void painted(QWidget* target, const QRegion& region);
    void releaseUnshown();
    bool mousePressed(QWidget* target, QMouseEvent* event);
    bool shortcut(QWidget* target, QKeyEvent* event);

    QWidget* m_content = nullptr;
    QRegion m_shown;
    bool m_clickThrough = true;
    bool m_releaseQueued = false;
};
