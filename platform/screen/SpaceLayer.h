#pragma once

#include <QString>

class QWindow;

// Keeps the panel above every other window, full-screen ones included, through a private space of the window
// server. Looked up at run time; where the window server offers no such calls the panel stays where its
// window flags put it, and the missing calls are logged once per run.
namespace SpaceLayer {

void attach(QWindow& window);
void detach(QWindow& window);

// The window server's library the calls are looked up in.
QString libraryPath();

} // namespace SpaceLayer
