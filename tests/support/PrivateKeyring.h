#pragma once

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QThread>
#include <csignal>
#include <cstdlib>
#include <sys/prctl.h>

// A Secret Service of the test's own: a D-Bus session bus and an unlocked GNOME Keyring on it, both with
// their files in a temporary home, ending with the test process. The process's HOME, XDG folders and bus
// address point at them from then on.
class PrivateKeyring
{
public:
    PrivateKeyring()
    {
        const QString dbus = QStandardPaths::findExecutable(QStringLiteral("dbus-daemon"));
        const QString keyring = QStandardPaths::findExecutable(QStringLiteral("gnome-keyring-daemon"));
        if (dbus.isEmpty() || keyring.isEmpty() || !m_home.isValid()) {
            m_problem
                = QStringLiteral("dbus-daemon or gnome-keyring-daemon is not installed (scripts/setup.sh)");
            return;
        }
        const QString home = m_home.path();
        // The object lives to the end of the process (its bus must); its folder goes then.
        m_home.setAutoRemove(false);
        s_folder = home;
        std::atexit([] { QDir(s_folder).removeRecursively(); });
        qputenv("HOME", QFile::encodeName(home));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home + QStringLiteral("/data")));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(home + QStringLiteral("/run")));
        QDir().mkpath(home + QStringLiteral("/run"));
        QFile::setPermissions(
            home + QStringLiteral("/run"), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);

        // A bus of our own without service activation, so that no other keyring is started behind our back.
        const QString config = home + QStringLiteral("/bus.conf");
        QFile file(config);
        file.open(QIODevice::WriteOnly);
        file.write(R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  <policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/></policy>
</busconfig>
)");
        file.close();
        // Both end with this process: its connection to the bus must not see the bus go first, which GLib
        // answers with SIGTERM.
        const auto dieWithUs = [] { prctl(PR_SET_PDEATHSIG, SIGTERM); };
        m_bus.setChildProcessModifier(dieWithUs);
        m_keyring.setChildProcessModifier(dieWithUs);
        m_bus.setProgram(dbus);
        m_bus.setArguments({ QStringLiteral("--config-file=") + config, QStringLiteral("--nofork"),
            QStringLiteral("--print-address=1") });
        m_bus.setProcessChannelMode(QProcess::SeparateChannels);
        m_bus.setStandardErrorFile(QProcess::nullDevice());
        m_bus.start();
        if (!m_bus.waitForStarted() || !m_bus.waitForReadyRead(5000)) {
            m_problem = QStringLiteral("the D-Bus session bus did not start");
            return;
        }
        const QByteArray address = m_bus.readLine().trimmed();
        qputenv("DBUS_SESSION_BUS_ADDRESS", address);

        m_keyring.setProgram(keyring);
        m_keyring.setArguments({ QStringLiteral("--unlock"), QStringLiteral("--foreground"),
            QStringLiteral("--components=secrets") });
        m_keyring.setStandardOutputFile(QProcess::nullDevice());
        m_keyring.setStandardErrorFile(QProcess::nullDevice());
        m_keyring.start();
        if (!m_keyring.waitForStarted()) {
            m_problem = QStringLiteral("gnome-keyring-daemon did not start");
            return;
        }
        // The password of the new login keyring, which it creates and unlocks.
        m_keyring.write("test-only-password");
        m_keyring.waitForBytesWritten(5000); // no event loop runs here to write it later
        m_keyring.closeWriteChannel();

        // Asked before the keyring has taken its name on the bus, a client would find no Secret Service and
        // keep that answer.
        const QString send = QStandardPaths::findExecutable(QStringLiteral("dbus-send"));
        for (int i = 0; i < 200 && !send.isEmpty(); ++i) {
            QProcess ask;
            ask.start(send,
                { QStringLiteral("--session"), QStringLiteral("--print-reply"),
                    QStringLiteral("--dest=org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                    QStringLiteral("org.freedesktop.DBus.NameHasOwner"),
                    QStringLiteral("string:org.freedesktop.secrets") });
            ask.waitForFinished(2000);
            if (ask.readAllStandardOutput().contains("boolean true"))
                return;
            QThread::msleep(50);
        }
        m_problem = QStringLiteral("the private GNOME Keyring did not take its name on the bus");
    }

    // Empty when the keyring runs.
    QString problem() const { return m_problem; }

private:
    static inline QString s_folder;
    QTemporaryDir m_home;
    QProcess m_bus;
    QProcess m_keyring;
    QString m_problem;
};
