#include "AccountsRig.h"
#include "TestSupport.h"
#include "accounts/UsageMonitor.h"

#include <QTest>
#include <fcntl.h>
#include <thread>
#include <unistd.h>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

QStringList logged(const QString& log, const QString& prefix)
{
    QFile file(log);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QStringList lines;
    for (const QString& line : QString::fromUtf8(file.readAll()).split(u'\n'))
        if (line.startsWith(prefix))
            lines << line.mid(prefix.size());
    return lines;
}

// Everything printed or logged while it lives: Qt's messages and whatever reaches standard output and error.
class Capture
{
public:
    Capture()
    {
        s_messages.clear();
        m_previous = qInstallMessageHandler(
            [](QtMsgType, const QMessageLogContext&, const QString& message) { s_messages << message; });
        fflush(stdout);
        fflush(stderr);
        m_file = QDir::tempPath() + u"/corvath-capture-"_s + QString::number(getpid());
        const int fd
            = ::open(QFile::encodeName(m_file).constData(), O_CREAT | O_TRUNC | O_WRONLY | O_CLOEXEC, 0600);
        m_out = dup(1);
        m_err = dup(2);
        dup2(fd, 1);
        dup2(fd, 2);
        ::close(fd);
    }
    QString end()
    {
        fflush(stdout);
        fflush(stderr);
        dup2(m_out, 1);
        dup2(m_err, 2);
        ::close(m_out);
        ::close(m_err);
        qInstallMessageHandler(m_previous);
        QFile file(m_file);
        file.open(QIODevice::ReadOnly);
        const QString printed = QString::fromUtf8(file.readAll());
        file.remove();
        return printed + s_messages.join(u'\n');
    }

private:
    static inline QStringList s_messages;
    QtMessageHandler m_previous;
    QString m_file;
    int m_out = -1, m_err = -1;
};

} // namespace

class TestSignIn : public QObject
{
    Q_OBJECT

    std::unique_ptr<AccountsRig> m_rig;
    QString m_log;

    void start(const QByteArray& login)
    {
        m_rig = std::make_unique<AccountsRig>();
        m_rig->cli = QStringLiteral(FAKE_CLAUDE);
        QDir().mkpath(m_rig->home.path() + u"/.claude"_s);
        qputenv("HOME", QFile::encodeName(m_rig->home.path()));
        qputenv("FAKE_CLAUDE_LOGIN", login);
        m_log = m_rig->home.path() + u"/claude.log"_s;
        qputenv("FAKE_CLAUDE_LOG", QFile::encodeName(m_log));
    }

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }
    void cleanup()
    {
        for (const char* name : { "FAKE_CLAUDE_LOGIN", "FAKE_CLAUDE_LOG", "FAKE_CLAUDE_EXIT",
                 "FAKE_CLAUDE_MODE", "CLAUDECODE", "VSCODE_PID" })
            qunsetenv(name);
        m_rig.reset();
    }

    void addingRunsTheProgramAndAdoptsTheLogin()
    {
        start("u-new:new@x.io");
        qputenv("CLAUDECODE", "1");
        qputenv("VSCODE_PID", "7");
        m_rig->accounts.addAccount();
        QVERIFY(m_rig->accounts.adding());
        m_rig->accounts.addAccount(); // ignored while one runs
        m_rig->executor.runAll();
        QVERIFY(!m_rig->accounts.adding());
        QCOMPARE(logged(m_log, u"arg "_s), (QStringList{ u"auth"_s, u"login"_s, u"--claudeai"_s }));
        QCOMPARE(logged(m_log, u"cwd "_s), QStringList{ QDir(QDir::tempPath()).canonicalPath() });
        const QStringList environment = logged(m_log, u"env "_s);
        QVERIFY(environment.contains(u"HOME="_s + m_rig->home.path()));
        QVERIFY(std::any_of(environment.begin(), environment.end(),
            [](const QString& v) { return v.startsWith(u"PATH="_s); }));
        QVERIFY(std::none_of(environment.begin(), environment.end(), [](const QString& v) {
            return v.startsWith(u"CLAUDECODE="_s) || v.startsWith(u"VSCODE_PID="_s);
        }));
        QCOMPARE(m_rig->accounts.activeUUID(), u"u-new"_s);
        QCOMPARE(m_rig->accounts.saved().size(), 1);
        QCOMPARE(m_rig->accounts.saved().first().email, u"new@x.io"_s);
        QVERIFY(m_rig->messages.isEmpty());
    }

    void alreadyAdded()
    {
        start("a:a@x.io");
        m_rig->saveLogins({ u"a"_s });
        m_rig->accounts.addAccount();
        m_rig->executor.runAll();
        QCOMPARE(m_rig->messages.size(), 1);
        QCOMPARE(m_rig->messages.first().error, u"a is already added."_s);
        QCOMPARE(m_rig->accounts.activeUUID(), u"a"_s);
    }

    void signInAgainComesBackAsAnother()
    {
        start("a:a@x.io");
        m_rig->saveLogins({ u"a"_s, u"b"_s });
        m_rig->accounts.signInAgain(u"b"_s);
        m_rig->executor.runAll();
        QCOMPARE(logged(m_log, u"arg "_s),
            (QStringList{ u"--email"_s, u"b@x.io"_s, u"auth"_s, u"login"_s, u"--claudeai"_s }));
        QCOMPARE(m_rig->messages.size(), 1);
        QCOMPARE(m_rig->messages.first().error, u"You signed in as a. b still needs signing in."_s);
        QCOMPARE(m_rig->accounts.activeUUID(), u"a"_s);
        // The retry signs in for b again.
        QFile::remove(m_log);
        m_rig->messages.first().retry();
        m_rig->executor.runAll();
        QVERIFY(logged(m_log, u"arg "_s).contains(u"b@x.io"_s));
    }

    void failedOrCancelledSignInChangesNothing()
    {
        start("u-new:new@x.io");
        qputenv("FAKE_CLAUDE_EXIT", "1");
        m_rig->accounts.addAccount();
        m_rig->executor.runAll();
        QVERIFY(!m_rig->accounts.adding());
        QCOMPARE(m_rig->accounts.activeUUID(), std::nullopt);
        QVERIFY(m_rig->messages.isEmpty());

        qputenv("FAKE_CLAUDE_LOGIN", "hang");
        m_rig->accounts.addAccount();
        std::thread cancel([this] {
            std::this_thread::sleep_for(200ms);
            m_rig->accounts.cancelSignIn();
        });
        m_rig->executor.runAll(); // the program runs here until cancelled
        cancel.join();
        QVERIFY(!m_rig->accounts.adding());
        QVERIFY(m_rig->messages.isEmpty());
    }

    // The application quits while the program runs: the model goes first, its workers end later and must
    // touch nothing of it.
    void quittingDuringASignInTouchesNothingOfTheGoneModel()
    {
        start("u-new:new@x.io");
        auto accounts = std::make_unique<Accounts>(m_rig->claude, m_rig->store, m_rig->settings, m_rig->clock,
            m_rig->executor, [this] { return m_rig->cli; });
        accounts->addAccount();
        QVERIFY(accounts->adding());
        accounts.reset();
        m_rig->executor.runAll();
        QCOMPARE(m_rig->executor.pendingMain(), 0);
    }

    // No token is printed or logged anywhere over the whole flow: sign-in (whose program prints one), reads,
    // a switch, a usage query and a failed switch.
    void noTokenIsEverPrintedOrLogged()
    {
        start("a:a@x.io");
        Capture capture;
        m_rig->accounts.addAccount();
        m_rig->executor.runAll();
        m_rig->signInAs(u"b"_s, u"b@x.io"_s);
        m_rig->sync();
        m_rig->accounts.switchWithFeedback(u"a"_s);
        m_rig->executor.runAll();
        m_rig->item.failWriteNumber = m_rig->item.writes + 1;
        m_rig->accounts.switchWithFeedback(u"b"_s);
        m_rig->executor.runAll();
        qputenv("FAKE_CLAUDE_MODE", "ok");
        UsageMonitor::ask(QStringLiteral(FAKE_CLAUDE), 2s);
        const QString printed = capture.end();
        QCOMPARE(m_rig->messages.size(), 1);
        QVERIFY2(!printed.contains(u"sk-ant"_s), qPrintable(printed));
        QVERIFY(!printed.contains(u"SECRET"_s));
        QVERIFY(m_rig->accounts.saved().size() == 2);
    }
};

QTEST_GUILESS_MAIN(TestSignIn)
#include "tst_signin.moc"
