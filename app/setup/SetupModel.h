#pragma once

#include "platform/Clock.h"
#include "platform/Paths.h"
#include "platform/Settings.h"

#include <QObject>
#include <QString>
#include <functional>
#include <optional>

// The state behind the setup window: Accessibility trust, the Claude Code hooks and launch at login, read
// again every second while the window is up, and the actions of its buttons.
class SetupModel : public QObject
{
    Q_OBJECT

public:
    // What the model reads from the system; each has the Linux answer as its default.
    struct Probes
    {
        std::function<bool()> trusted; // X11 lets every client read and drive others: trusted
        std::function<void()> askTrust; // nothing to ask for on Linux
        std::function<bool()> login; // the autostart entry of the paths given
    };

    SetupModel(Paths paths, Settings& settings, Clock& clock, Probes probes = {}, QObject* parent = nullptr);

    bool trusted() const { return m_trusted; }
    bool hooks() const { return m_hooks; }
    bool login() const { return m_login; }
    const std::optional<QString>& hookError() const { return m_hookError; }
    bool refreshing() const { return m_refreshing; }

    // Reads the three states; changes (and signals) only what differs from what is held.
    void refresh();
    // Refreshes now and then every second until stop() or seen().
    void start();
    void stop();

    void connectHooks();
    void disconnectHooks();
    void askAccessibility();

    // The "setupSeen" flag: set once the user has dismissed the setup window, never cleared.
    bool setupSeen() const;
    // Records that setup was seen and stops the refresh.
    void seen();
    // The launch-time check: refreshes, then whether the window has to open (setup not seen, or a
    // requirement missing).
    bool needsShowing();

    static constexpr std::chrono::milliseconds refreshInterval{ 1000 };

Q_SIGNALS:
    void changed();

private:
    void scheduleRefresh(quint64 generation);
    void setHookError(std::optional<QString> error);

    Paths m_paths;
    Settings& m_settings;
    Clock& m_clock;
    Probes m_probes;
    bool m_trusted = false;
    bool m_hooks = false;
    bool m_login = false;
    std::optional<QString> m_hookError;
    bool m_refreshing = false;
    quint64 m_generation = 0; // a timer tick of an older start() finds it changed and ends
};
