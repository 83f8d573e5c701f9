#pragma once

#include <Qt>

class QBackingStore;
class QRegion;
class QWindow;

// The window settings of the notch panel, in one place: frameless, transparent, above other windows, on
// every desktop, out of the task bar and the pager, never taking the keyboard on its own, and letting clicks
// through while the pointer is outside its hover region.
namespace PanelWindow {

// The flags the panel's widget is made with.
Qt::WindowFlags flags();

// Once its native window exists, before it is first shown.
void prepare(QWindow& window);

// Clicks go to the windows beneath while `through` is set.
void setClickThrough(QWindow& window, bool through);

// Cuts the window to `region` (window coordinates): nothing shows and no click lands outside it. Without a
// compositor the transparent rest of the panel would show black over the desktop.
void setShape(QWindow& window, const QRegion& region);

// Gives the system back the rows of the window's paint buffer above and below `shown` (window coordinates,
// grown by `margin`): the window is far taller than what it shows, and its first paint clears it whole. The
// rows read as transparent afterwards, as they were; painting there takes fresh memory again.
void releaseUnshownRows(QBackingStore& store, const QRegion& shown, int margin);

// A click into a text field hands the panel the keyboard; otherwise it never takes it.
void setTakesFocus(QWindow& window, bool takes);

} // namespace PanelWindow
