#include "TestSupport.h"
#include "app/setup/HookInstaller.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The file Wendary writes into a settings file that held nothing: "@STOP@" and friends stand for the
// command lines, which name the temporary home.
const QByteArray onlyOurs = R"({
    "hooks": {
        "Notification": [
            {
                "hooks": [
                    {
                        "command": "@Notification@",
                        "type": "command"
                    }
                ]
            }
        ],
        "PermissionRequest": [
            {
                "hooks": [
                    {
                        "command": "@PermissionRequest@",
                        "timeout": 300,
                        "type": "command"
                    }
                ]
            }
        ],
        "SessionEnd": [
            {
                "hooks": [
                    {
                        "command": "@SessionEnd@",
                        "type": "command"
                    }
                ]
            }
        ],
        "SessionStart": [
            {
                "hooks": [
                    {
                        "command": "@SessionStart@",
                        "type": "command"
                    }
                ]
            }
        ],
        "Stop": [
            {
                "hooks": [
                    {
                        "command": "@Stop@",
                        "type": "command"
                    }
                ]
            }
        ],
        "UserPromptSubmit": [
            {
                "hooks": [
                    {
                        "command": "@UserPromptSubmit@",
                        "type": "command"
                    }
                ]
            }
        ]
    }
}
)";

enum class Action { install, remove };
enum class Place { plain, symlink, symlinkToOtherFileSystem, readOnlyFolder };

QByteArray readAll(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return "<unreadable>";
    return file.readAll();
}

void writeFile(const QString& path, const QByteArray& bytes, mode_t mode = 0600)
{
    QVERIFY(QDir().mkpath(QFileInfo(path).absolutePath()));
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(file.write(bytes), bytes.size());
    file.close();
    QCOMPARE(::chmod(QFile::encodeName(path).constData(), mode), 0);
}

mode_t modeOf(const QString& path)
{
    struct stat info
    {
    };
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QStringList backups(const QString& claudeDir)
{
    return QDir(claudeDir).entryList({ u"settings.json.bak-*"_s }, QDir::Files | QDir::Hidden);
}

// Runs `job` as an unprivileged user when the test runs as root, since root writes into read-only folders;
// `home` is handed to that user first. Returns what the job returned.
QString runUnprivileged(const QString& home, const std::function<QString()>& job)
{
    if (::geteuid() != 0)
        return job();
    constexpr uid_t nobody = 65534;
    QProcess::execute(u"chown"_s, { u"-R"_s, u"65534:65534"_s, home });
    int channel[2];
    if (::pipe(channel) != 0)
        return u"<pipe failed>"_s;
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(channel[0]);
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0)
            ::_exit(3);
        const QByteArray result = job().toUtf8();
        [[maybe_unused]] const ssize_t written
            = ::write(channel[1], result.constData(), size_t(result.size()));
        ::_exit(0);
    }
    ::close(channel[1]);
    QByteArray result;
    char chunk[4096];
    for (ssize_t got; (got = ::read(channel[0], chunk, sizeof chunk)) > 0;)
        result.append(chunk, got);
    ::close(channel[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) == 0 ? QString::fromUtf8(result) : u"<child failed>"_s;
}

} // namespace

class TestHookInstaller : public QObject
{
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<QTemporaryDir> m_elsewhere; // on another file system, where no hard link reaches
    QString path(const QString& name) const { return m_temp->filePath(name); }
    Paths paths() const { return Paths(path(u"home"_s), path(u"data"_s), path(u"config"_s), path(u"run"_s)); }
    // The expected bytes, with the command lines of `of` put in for the placeholders.
    QByteArray expand(QByteArray text, const Paths& of) const
    {
        for (const HookInstaller::Event& event : HookInstaller::events) {
            const QByteArray command = HookInstaller::command(of, QLatin1StringView(event.name)).toUtf8();
            // As JSON writes it: backslashes and double quotes escaped.
            QByteArray escaped = command;
            escaped.replace('\\', "\\\\").replace('"', "\\\"");
            text.replace(QByteArray('@' + QByteArray(event.name) + '@'), escaped);
        }
        return text;
    }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
    }

    void settingsFile_data()
    {
        QTest::addColumn<QByteArray>("before"); // a null array: no file
        QTest::addColumn<Place>("place");
        QTest::addColumn<Action>("action");
        QTest::addColumn<QByteArray>("after"); // a null array: untouched
        QTest::addColumn<QString>("error");

        const QByteArray untouched;
        const QByteArray otherTools
            = R"({"model":"opus","hooks":{"Stop":[{"hooks":[{"type":"command","command":"other-tool stop"}]}],)"
              R"("PreToolUse":[{"matcher":"Bash","hooks":[{"type":"command","command":"guard"}]}]}})";
        const QByteArray otherToolsInstalled = R"({
    "hooks": {
        "Notification": [
            {
                "hooks": [
                    {
                        "command": "@Notification@",
                        "type": "command"
                    }
                ]
            }
        ],
        "PermissionRequest": [
            {
                "hooks": [
                    {
                        "command": "@PermissionRequest@",
                        "timeout": 300,
                        "type": "command"
                    }
                ]
            }
        ],
        "PreToolUse": [
            {
                "hooks": [
                    {
                        "command": "guard",
                        "type": "command"
                    }
                ],
                "matcher": "Bash"
            }
        ],
        "SessionEnd": [
            {
                "hooks": [
                    {
                        "command": "@SessionEnd@",
                        "type": "command"
                    }
                ]
            }
        ],
        "SessionStart": [
            {
                "hooks": [
                    {
                        "command": "@SessionStart@",
                        "type": "command"
                    }
                ]
            }
        ],
        "Stop": [
            {
                "hooks": [
                    {
                        "command": "other-tool stop",
                        "type": "command"
                    }
                ]
            },
            {
                "hooks": [
                    {
                        "command": "@Stop@",
                        "type": "command"
                    }
                ]
            }
        ],
        "UserPromptSubmit": [
            {
                "hooks": [
                    {
                        "command": "@UserPromptSubmit@",
                        "type": "command"
                    }
                ]
            }
        ]
    },
    "model": "opus"
}
)";
        // An older install at another path shares a group with another tool's hook.
        const QByteArray oldEntries
            = R"({"env":{"A":"1"},"hooks":{"Stop":[{"hooks":[)"
              R"({"type":"command","command":"'/old/place/tav-hook.sh' claude Stop"},)"
              R"({"type":"command","command":"notify-send done"}]}],)"
              R"("SessionStart":[{"hooks":[{"type":"command","command":"'/old/place/tav-hook.sh' claude SessionStart"}]}]}})";
        QByteArray oldEntriesInstalled = onlyOurs;
        oldEntriesInstalled.replace(R"(        "Stop": [
            {)",
            R"(        "Stop": [
            {
                "hooks": [
                    {
                        "command": "notify-send done",
                        "type": "command"
                    }
                ]
            },
            {)");
        oldEntriesInstalled.replace(
            "{\n    \"hooks\"", "{\n    \"env\": {\n        \"A\": \"1\"\n    },\n    \"hooks\"");
        const QByteArray oldEntriesRemoved = R"({
    "env": {
        "A": "1"
    },
    "hooks": {
        "Stop": [
            {
                "hooks": [
                    {
                        "command": "notify-send done",
                        "type": "command"
                    }
                ]
            }
        ]
    }
}
)";
        // Values the installer does not touch come back as they were.
        const QByteArray values
            = R"({"n":9007199254740993,"f":0.1,"u":"a/b","t":"çğ🙂","z":null,"b":false})";
        QByteArray valuesInstalled = onlyOurs;
        valuesInstalled.replace("{\n    \"hooks\"", "{\n    \"b\": false,\n    \"f\": 0.1,\n    \"hooks\"");
        valuesInstalled.replace("    }\n}\n",
            "    },\n    \"n\": 9007199254740993,\n    \"t\": \"çğ🙂\",\n"
            "    \"u\": \"a/b\",\n    \"z\": null\n}\n");

        const QString notJson = u"isn’t valid JSON"_s;
        const QString notObject = u"isn’t in the correct format"_s;
        const QString shape = u"have a form Wendary doesn’t know"_s;

        QTest::newRow("absent") << QByteArray() << Place::plain << Action::install << onlyOurs << QString();
        QTest::newRow("zero bytes") << QByteArray("") << Place::plain << Action::install << onlyOurs
                                    << QString();
        QTest::newRow("empty object")
            << QByteArray("{}") << Place::plain << Action::install << onlyOurs << QString();
        QTest::newRow("other tools' hooks")
            << otherTools << Place::plain << Action::install << otherToolsInstalled << QString();
        QTest::newRow("old entries, other path")
            << oldEntries << Place::plain << Action::install << oldEntriesInstalled << QString();
        QTest::newRow("remove old entries")
            << oldEntries << Place::plain << Action::remove << oldEntriesRemoved << QString();
        QTest::newRow("remove all ours")
            << (QByteArray(R"({"env":{"A":"1"},)") + onlyOurs.mid(1)) << Place::plain << Action::remove
            << QByteArray("{\n    \"env\": {\n        \"A\": \"1\"\n    }\n}\n") << QString();
        QTest::newRow("untouched values")
            << values << Place::plain << Action::install << valuesInstalled << QString();
        QTest::newRow("symlink") << QByteArray("{}") << Place::symlink << Action::install << onlyOurs
                                 << QString();
        // No link can reach it, so the backup is a copy.
        QTest::newRow("symlink to another file system")
            << QByteArray(R"({"model":"opus"})") << Place::symlinkToOtherFileSystem << Action::install
            << QByteArray(onlyOurs).replace("    }\n}\n", "    },\n    \"model\": \"opus\"\n}\n")
            << QString();
        QTest::newRow("invalid JSON")
            << QByteArray("{\"hooks\": {") << Place::plain << Action::install << untouched << notJson;
        QTest::newRow("invalid JSON, remove")
            << QByteArray("{,}") << Place::plain << Action::remove << untouched << notJson;
        QTest::newRow("array") << QByteArray("[]") << Place::plain << Action::install << untouched
                               << notObject;
        QTest::newRow("array, remove")
            << QByteArray("[{\"hooks\":{}}]") << Place::plain << Action::remove << untouched << notObject;
        QTest::newRow("hooks a list")
            << QByteArray(R"({"hooks":[]})") << Place::plain << Action::install << untouched << shape;
        QTest::newRow("event not a list") << QByteArray(R"({"hooks":{"Stop":"x"}})") << Place::plain
                                          << Action::install << untouched << shape;
        QTest::newRow("group without hooks") << QByteArray(R"({"hooks":{"Stop":[{"matcher":"x"}]}})")
                                             << Place::plain << Action::remove << untouched << shape;
        QTest::newRow("hook not an object") << QByteArray(R"({"hooks":{"Stop":[{"hooks":["cmd"]}]}})")
                                            << Place::plain << Action::install << untouched << shape;
        QTest::newRow("read-only folder") << QByteArray("{}") << Place::readOnlyFolder << Action::install
                                          << untouched << u"Permission denied"_s;
    }

    void settingsFile()
    {
        QFETCH(QByteArray, before);
        QFETCH(Place, place);
        QFETCH(Action, action);
        QFETCH(QByteArray, after);
        QFETCH(QString, error);

        const Paths p = paths();
        const QString settings = p.claudeSettings();
        QString written = settings; // the file that holds the bytes
        before = expand(before, p);
        if (!before.isNull()) {
            if (place == Place::symlink) {
                written = path(u"dotfiles/claude-settings.json"_s);
                writeFile(written, before);
                QVERIFY(QDir().mkpath(p.claudeDir()));
                QVERIFY(QFile::link(u"../../dotfiles/claude-settings.json"_s, settings));
            } else if (place == Place::symlinkToOtherFileSystem) {
                struct stat here
                {
                }, there{};
                if (::stat("/dev/shm", &there) != 0
                    || ::stat(QFile::encodeName(m_temp->path()).constData(), &here) != 0
                    || here.st_dev == there.st_dev)
                    QSKIP("no second file system at /dev/shm");
                m_elsewhere = std::make_unique<QTemporaryDir>(u"/dev/shm/tst_hookinstaller-XXXXXX"_s);
                written = m_elsewhere->filePath(u"claude-settings.json"_s);
                writeFile(written, before);
                QVERIFY(QDir().mkpath(p.claudeDir()));
                QVERIFY(QFile::link(written, settings));
            } else {
                writeFile(settings, before);
            }
        }
        if (place == Place::readOnlyFolder)
            QCOMPARE(::chmod(QFile::encodeName(p.claudeDir()).constData(), 0555), 0);

        const auto run = [&]() -> QString {
            std::optional<HookInstaller::Error> failed;
            if (action == Action::install) {
                failed = HookInstaller::install(p);
            } else {
                QJsonObject loaded;
                failed = HookInstaller::load(p, loaded);
                if (!failed)
                    failed = HookInstaller::save(p, HookInstaller::strip(loaded));
            }
            return failed ? failed->description : QString();
        };
        const QString result = place == Place::readOnlyFolder ? runUnprivileged(m_temp->path(), run) : run();

        if (after.isNull()) {
            QVERIFY2(result.contains(error), qPrintable(result));
            QCOMPARE(readAll(written), before);
            QCOMPARE(modeOf(written), mode_t(0600));
            QVERIFY(backups(p.claudeDir()).isEmpty());
            return;
        }
        QCOMPARE(result, QString());
        QCOMPARE(readAll(written), expand(after, p));
        QCOMPARE(modeOf(written), before.isNull() ? mode_t(0644) : mode_t(0600));
        if (place == Place::symlink || place == Place::symlinkToOtherFileSystem)
            QVERIFY(QFileInfo(settings).isSymLink());
        // Only the settings file and its backup: no temporary file stays behind.
        const QStringList made = backups(p.claudeDir());
        if (before.isNull()) {
            QVERIFY(made.isEmpty());
            QCOMPARE(QDir(p.claudeDir()).entryList(QDir::Files | QDir::Hidden | QDir::System),
                QStringList{ u"settings.json"_s });
        } else {
            QCOMPARE(made.size(), 1);
            const QString backup = p.claudeDir() + u'/' + made.first();
            QCOMPARE(readAll(backup), before);
            QCOMPARE(modeOf(backup), mode_t(0600));
            const qint64 stamp = made.first().mid(QStringLiteral("settings.json.bak-").size()).toLongLong();
            QVERIFY(qAbs(stamp - QDateTime::currentSecsSinceEpoch()) < 5);
        }
    }

    // Another program (Claude Code itself) writes the file after it was read: its change is not
    // overwritten, and the file is only replaced while it holds what was read.
    void changeAfterReadingIsKept()
    {
        const Paths p = paths();
        writeFile(p.claudeSettings(), R"({"model":"opus"})");
        QJsonObject loaded;
        QByteArray read;
        QVERIFY(!HookInstaller::load(p, loaded, &read));
        QCOMPARE(read, QByteArray(R"({"model":"opus"})"));
        writeFile(p.claudeSettings(), R"({"model":"sonnet"})");
        loaded.insert(u"env"_s, QJsonObject{});
        const std::optional<HookInstaller::Error> failed = HookInstaller::save(p, loaded, read);
        QVERIFY(failed);
        QVERIFY2(failed->description.contains(u"changed while"_s), qPrintable(failed->description));
        QCOMPARE(readAll(p.claudeSettings()), QByteArray(R"({"model":"sonnet"})"));
        QVERIFY(backups(p.claudeDir()).isEmpty());
        // Unchanged since reading, it is written.
        QVERIFY(!HookInstaller::load(p, loaded, &read));
        QVERIFY(!HookInstaller::save(p, loaded, read));
        // No file when read, and one made meanwhile, is a change too.
        QVERIFY(QFile::remove(p.claudeSettings()));
        QVERIFY(!HookInstaller::load(p, loaded, &read));
        QCOMPARE(read, QByteArray());
        writeFile(p.claudeSettings(), "{}");
        QVERIFY(HookInstaller::save(p, loaded, read));
        QCOMPARE(readAll(p.claudeSettings()), QByteArray("{}"));
    }

    // Links that lead round in a circle name no file that can be read, so nothing replaces them.
    void symlinkLoopIsLeftAlone()
    {
        const Paths p = paths();
        QVERIFY(QDir().mkpath(p.claudeDir()));
        const QString other = p.claudeDir() + u"/loop.json"_s;
        QVERIFY(QFile::link(u"loop.json"_s, p.claudeSettings()));
        QVERIFY(QFile::link(u"settings.json"_s, other));
        std::optional<HookInstaller::Error> failed = HookInstaller::install(p);
        QVERIFY(failed);
        QVERIFY2(failed->description.contains(u"settings.json"_s), qPrintable(failed->description));
        QJsonObject loaded;
        QVERIFY(HookInstaller::load(p, loaded));
        QVERIFY(HookInstaller::save(p, loaded));
        QCOMPARE(QFileInfo(p.claudeSettings()).symLinkTarget(), other);
        QCOMPARE(QFileInfo(other).symLinkTarget(), p.claudeSettings());
        QVERIFY(!HookInstaller::isInstalled(p));
    }

    void installTwiceKeepsOneGroupOfOurs()
    {
        const Paths p = paths();
        QCOMPARE(HookInstaller::install(p).has_value(), false);
        const QByteArray once = readAll(p.claudeSettings());
        QCOMPARE(HookInstaller::install(p).has_value(), false);
        QCOMPARE(readAll(p.claudeSettings()), once);
        QCOMPARE(once, expand(onlyOurs, p));
    }

    // A settings file the installer creates is made as any new file, under the user's umask; the script
    // is always 0755 and the state folder 0700.
    void newFilesFollowTheUmask()
    {
        const mode_t before = ::umask(077);
        const auto restore = qScopeGuard([before] { ::umask(before); });
        const Paths p = paths();
        QVERIFY(!HookInstaller::install(p));
        QCOMPARE(modeOf(p.claudeSettings()), mode_t(0600));
        QCOMPARE(modeOf(p.hookScript()), mode_t(0755));
        QCOMPARE(modeOf(p.stateDir()), mode_t(0700));
    }

    void isInstalled()
    {
        const Paths p = paths();
        QVERIFY(!HookInstaller::isInstalled(p));
        QVERIFY(!HookInstaller::install(p));
        QVERIFY(HookInstaller::isInstalled(p));
        QCOMPARE(modeOf(p.hookScript()), mode_t(0755));

        // "type" and "timeout" play no part.
        QByteArray bytes = readAll(p.claudeSettings());
        writeFile(p.claudeSettings(), QByteArray(bytes).replace("\"timeout\": 300", "\"timeout\": 5"));
        QVERIFY(HookInstaller::isInstalled(p));
        // One character off in one command.
        writeFile(p.claudeSettings(), QByteArray(bytes).replace("claude Stop", "claude Stop "));
        QVERIFY(!HookInstaller::isInstalled(p));
        writeFile(p.claudeSettings(), bytes);
        QVERIFY(HookInstaller::isInstalled(p));
        // The data folder moved.
        const Paths moved(p.home(), path(u"elsewhere"_s), p.configHome(), path(u"run"_s));
        QVERIFY(QDir().mkpath(moved.stateDir()));
        QVERIFY(QFile::copy(p.hookScript(), moved.hookScript()));
        QVERIFY(!HookInstaller::isInstalled(moved));
        // No execute permission.
        QCOMPARE(::chmod(QFile::encodeName(p.hookScript()).constData(), 0644), 0);
        QVERIFY(!HookInstaller::isInstalled(p));
    }

    void commandRunsTheScriptWithAnyPath_data()
    {
        QTest::addColumn<QString>("dataHome");
        QTest::newRow("plain") << u"data"_s;
        QTest::newRow("spaces") << u"my data/App Support"_s;
        QTest::newRow("quotes") << u"it's \"here\" 'x'"_s;
        QTest::newRow("shell characters") << u"$(touch pwned) `id` ; & | \\ *"_s;
        QTest::newRow("newline") << u"line one\nline 'two'\n$HOME"_s;
    }

    void commandRunsTheScriptWithAnyPath()
    {
        QFETCH(QString, dataHome);
        const Paths p(path(u"home"_s), path(dataHome), path(u"config"_s), path(u"run"_s));
        QVERIFY(!HookInstaller::install(p));
        QVERIFY(HookInstaller::isInstalled(p));
        // A stand-in script that records its arguments, run the way Claude Code runs a hook command.
        const QString record = path(u"arguments"_s);
        writeFile(p.hookScript(), "#!/bin/sh\nprintf '%s|' \"$@\" > \"$RECORD\"\n", 0755);
        QProcess shell;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"RECORD"_s, record);
        shell.setProcessEnvironment(environment);
        shell.setWorkingDirectory(m_temp->path());
        shell.start(u"/bin/sh"_s, { u"-c"_s, HookInstaller::command(p, u"Stop"_s) });
        QVERIFY(shell.waitForFinished(10000));
        QCOMPARE(shell.exitCode(), 0);
        QCOMPARE(readAll(record), QByteArray("claude|Stop|"));
        QVERIFY(!QFile::exists(path(u"pwned"_s)));
    }

    void commandOfAnOrdinaryPath()
    {
        const Paths p(u"/home/me"_s, u"/home/me/.local/share"_s, u"/home/me/.config"_s, u"/run/user/1000"_s);
        QCOMPARE(HookInstaller::command(p, u"Stop"_s),
            u"'/home/me/.local/share/Morvane/tav-hook.sh' claude Stop"_s);
    }

    void updateScript()
    {
        const Paths p = paths();
        // Nothing installed: a launch installs nothing.
        QVERIFY(!HookInstaller::updateScript(p, true));
        QVERIFY(!QFileInfo::exists(p.hookScript()));

        QVERIFY(!HookInstaller::updateScript(p, false));
        const QByteArray shipped = readAll(*HookInstaller::bundledScript());
        QCOMPARE(readAll(p.hookScript()), shipped);
        QCOMPARE(modeOf(p.hookScript()), mode_t(0755));
        QCOMPARE(modeOf(p.stateDir()), mode_t(0700));

        // Unchanged bytes: the file is not touched.
        struct stat first
        {
        };
        QCOMPARE(::stat(QFile::encodeName(p.hookScript()).constData(), &first), 0);
        QVERIFY(!HookInstaller::updateScript(p, true));
        struct stat second
        {
        };
        QCOMPARE(::stat(QFile::encodeName(p.hookScript()).constData(), &second), 0);
        QCOMPARE(second.st_ino, first.st_ino);
        QCOMPARE(second.st_mtim.tv_nsec, first.st_mtim.tv_nsec);

        // Different bytes and a lost execute bit: replaced.
        writeFile(p.hookScript(), "#!/bin/sh\nold\n", 0644);
        QVERIFY(!HookInstaller::updateScript(p, true));
        QCOMPARE(readAll(p.hookScript()), shipped);
        QCOMPARE(modeOf(p.hookScript()), mode_t(0755));

        // A folder in its place is an error, and stays.
        QVERIFY(QFile::remove(p.hookScript()));
        QVERIFY(QDir().mkpath(p.hookScript()));
        const std::optional<HookInstaller::Error> failed = HookInstaller::updateScript(p, true);
        QVERIFY(failed);
        QVERIFY2(failed->description.contains(u"tav-hook.sh"_s), qPrintable(failed->description));
        QVERIFY(QFileInfo(p.hookScript()).isDir());
    }

    // The process dies after the new file is complete and before it replaces the old one.
    void killBeforeRenameKeepsTheOldFile()
    {
        const Paths p = paths();
        const QByteArray old = R"({"model":"opus","hooks":{}})";
        writeFile(p.claudeSettings(), old);
        const pid_t child = ::fork();
        if (child == 0) {
            AtomicFile::Options options;
            options.beforeRename = [] { ::raise(SIGKILL); };
            AtomicFile::write(p.claudeSettings(), QByteArray(1 << 20, 'x'), options);
            ::_exit(0);
        }
        int status = 0;
        QCOMPARE(::waitpid(child, &status, 0), child);
        QVERIFY(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL);
        QCOMPARE(readAll(p.claudeSettings()), old);
        // The installer still works beside the abandoned temporary file.
        QVERIFY(!HookInstaller::install(p));
        QVERIFY(HookInstaller::isInstalled(p));
    }
};

QTEST_GUILESS_MAIN(TestHookInstaller)
#include "tst_hookinstaller.moc"
