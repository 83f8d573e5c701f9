/*
 * Ties the tree's state to the object's lifetime: the constructor sets an attribute on the
 * application element and waits, and the destructor clears it unless the user's settings turned
 * screen-reader support off. The settings are read once per object, so both ends act on the same
 * answer.
 */
#include "bridges/AccessibilitySwitch.h"

#include <QFile>
#include <QRegularExpression>

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;

namespace {
// VS Code's user settings on this system.
constexpr auto settingsPath = "/.config/Code/User/settings.json"_L1;
} // namespace

bool AccessibilitySwitch::screenReaderModeOff(const QString& home)
{
    QFile file(home + settingsPath);
    // A missing or unreadable settings file counts as "not off", so the tree is switched off again
    // afterwards.
    if (!file.open(QIODevice::ReadOnly))
        return false;
    // The file is searched as text rather than parsed, since VS Code accepts comments in its
    // settings, which a strict JSON parser rejects.
    static const QRegularExpression off(uR"("editor\.accessibilitySupport"\s*:\s*"off")"_s);
    return off.match(QString::fromUtf8(file.readAll())).hasMatch();
}

AccessibilitySwitch::AccessibilitySwitch(
    const Automation& automation, QSet<qint32>& keptOn, AXElement app, qint32 pid)
    : m_app(std::move(app))
    , m_off(screenReaderModeOff(automation.home))
{
    if (m_off && keptOn.contains(pid))
        return;
    m_app.setAttribute("AXManualAccessibility"_L1, true);
    automation.clock.sleep(250ms);
    // Recorded only after the wait, so a process found in the set has already had its 250 ms.
    if (m_off)
        keptOn.insert(pid);
}

AccessibilitySwitch::~AccessibilitySwitch()
{
    if (!m_off)
        m_app.setAttribute("AXManualAccessibility"_L1, false);
}
