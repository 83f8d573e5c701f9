#include "TestSupport.h"
#include "accounts/ClaudeLogin.h"
#include "platform/ChildProgram.h"
#include "platform/keychain/CredentialsFile.h"
#include "platform/keychain/SecurityTool.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace Qt::StringLiterals;
using Kind = ClaudeLogin::Found::Kind;

Q_DECLARE_METATYPE(ClaudeLogin::Found::Kind)

namespace {

QString read(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
}

void write(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

int mode(const QString& path)
{
    struct stat info;
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

const QString login
    = uR"({"claudeAiOauth":{"accessToken":"sk-ant-oat01-SECRET","accountUuid":"u-1","refreshToken":"sk-ant-ort01-SECRET","subscriptionType":"max"}})"_s;

} // namespace

class TestClaudeLogin : public QObject
{
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_secDir;

    void setFakeSecurity(const char* name, const QByteArray& value) { qputenv(name, value); }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        m_secDir = m_dir.path() + u"/sec-"_s + QString::fromLatin1(QTest::currentTestFunction())
            + QString::fromLatin1(QTest::currentDataTag());
        QDir().mkpath(m_secDir);
        qputenv("FAKE_SEC_DIR", QFile::encodeName(m_secDir));
        for (const char* knob : { "FAKE_SEC_FIND_STATUS", "FAKE_SEC_ACCT_FORM", "FAKE_SEC_PW_HEX",
                 "FAKE_SEC_MANGLE", "FAKE_SEC_FAIL_ADD" })
            qunsetenv(knob);
    }

    void canonicalText_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("canonical");
        QTest::newRow("keys sorted") << u"{\"b\":1,\"a\":2}"_s << u"{\"a\":2,\"b\":1}"_s;
        QTest::newRow("slash plain, non-ASCII escaped")
            << u"{\"a\":\"é/😀\"}"_s << u"{\"a\":\"\\u00e9/\\ud83d\\ude00\"}"_s;
        QTest::newRow("nested keys sorted") << u"{\"z\":{\"y\":1,\"x\":[{\"b\":1,\"a\":0}]}}"_s
                                            << u"{\"z\":{\"x\":[{\"a\":0,\"b\":1}],\"y\":1}}"_s;
        QTest::newRow("big integers stay whole") << u"{\"t\":1748000000000}"_s << u"{\"t\":1748000000000}"_s;
    }

    void canonicalText()
    {
        QFETCH(QString, json);
        QTEST(ClaudeLogin::text(*ClaudeLogin::object(json)).value(), "canonical");
    }

    void live_data()
    {
        QTest::addColumn<QString>("json");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<QString>("plan");
        QTest::addColumn<bool>("signedIn");
        QTest::addColumn<bool>("hasLogin");
        QTest::newRow("full") << login << u"u-1"_s << u"max"_s << true << true;
        QTest::newRow("refresh token only") << uR"({"claudeAiOauth":{"accessToken":"","refreshToken":"r"}})"_s
                                            << QString() << QString() << true << true;
        QTest::newRow("both tokens empty") << uR"({"claudeAiOauth":{"accessToken":"","refreshToken":""}})"_s
                                           << QString() << QString() << false << true;
        QTest::newRow("empty uuid") << uR"({"claudeAiOauth":{"accountUuid":""}})"_s << QString() << QString()
                                    << false << true;
        QTest::newRow("not JSON") << u"password"_s << QString() << QString() << false << false;
        QTest::newRow("no oauth object")
            << uR"({"claudeAiOauth":"x"})"_s << QString() << QString() << false << false;
    }

    void live()
    {
        QFETCH(QString, json);
        const ClaudeLogin::Live live = ClaudeLogin::live(u"me"_s, json);
        QCOMPARE(live.json, json);
        QTEST(live.uuid.value_or(QString()), "uuid");
        QTEST(live.plan.value_or(QString()), "plan");
        QTEST(live.signedIn, "signedIn");
        QTEST(!live.login.isEmpty(), "hasLogin");
        if (!live.login.isEmpty())
            QCOMPARE(ClaudeLogin::object(live.login)->keys(), QStringList{ u"claudeAiOauth"_s });
    }

    void merged()
    {
        const QString current = uR"({"claudeAiOauth":{"accessToken":"old"},"mcpOAuth":{"k":1}})"_s;
        const QJsonObject result = *ClaudeLogin::object(*ClaudeLogin::merged(login, current));
        QCOMPARE(result.value("mcpOAuth"_L1).toObject().value("k"_L1).toInt(), 1);
        QCOMPARE(result.value("claudeAiOauth"_L1).toObject().value("accountUuid"_L1).toString(), u"u-1"_s);
        QCOMPARE(ClaudeLogin::object(*ClaudeLogin::merged(login, std::nullopt))->keys(),
            QStringList{ u"claudeAiOauth"_s });
        QCOMPARE(ClaudeLogin::object(*ClaudeLogin::merged(login, u"not json"_s))->keys(),
            QStringList{ u"claudeAiOauth"_s });
        QVERIFY(!ClaudeLogin::merged(u"{\"other\":1}"_s, current));
    }

    // The `security` path, against a fake program that keeps one item.
    void securityFind_data()
    {
        QTest::addColumn<QByteArray>("knob");
        QTest::addColumn<QByteArray>("value");
        QTest::addColumn<QByteArray>("data"); // empty: no item
        QTest::addColumn<Kind>("kind");
        QTest::addColumn<QString>("json");
        QTest::newRow("no item") << QByteArray() << QByteArray() << QByteArray() << Kind::none << QString();
        QTest::newRow("locked") << QByteArray("FAKE_SEC_FIND_STATUS") << QByteArray("51") << login.toUtf8()
                                << Kind::failed << QString();
        QTest::newRow("account not quoted") << QByteArray("FAKE_SEC_ACCT_FORM") << QByteArray("hex")
                                            << login.toUtf8() << Kind::failed << QString();
        QTest::newRow("no account line") << QByteArray("FAKE_SEC_ACCT_FORM") << QByteArray("none")
                                         << login.toUtf8() << Kind::failed << QString();
        QTest::newRow("plain") << QByteArray() << QByteArray() << login.toUtf8() << Kind::item << login;
        QTest::newRow("printed as hex")
            << QByteArray("FAKE_SEC_PW_HEX") << QByteArray("1") << login.toUtf8() << Kind::item << login;
        QTest::newRow("hex-looking password kept when odd")
            << QByteArray() << QByteArray() << QByteArray("abc") << Kind::item << u"abc"_s;
        QTest::newRow("hex-looking password decoded when even")
            << QByteArray() << QByteArray() << QByteArray("6869") << Kind::item << u"hi"_s;
        QTest::newRow("only a line break")
            << QByteArray() << QByteArray() << QByteArray("\n") << Kind::failed << QString();
    }

    void securityFind()
    {
        QFETCH(QByteArray, knob);
        QFETCH(QByteArray, value);
        QFETCH(QByteArray, data);
        if (!knob.isEmpty())
            qputenv(knob.constData(), value);
        if (!data.isEmpty()) {
            write(m_secDir + u"/data"_s, data);
            write(m_secDir + u"/acct"_s, "alice");
        }
        SecurityTool tool(QStringLiteral(FAKE_SECURITY));
        const ClaudeLogin::Found found = ClaudeLogin(tool, m_dir.path() + u"/none.json"_s).find();
        QTEST(found.kind, "kind");
        if (found.isItem()) {
            QTEST(found.live.json, "json");
            QCOMPARE(found.live.account, u"alice"_s);
        }
    }

    void securityMissingProgramFails()
    {
        SecurityTool tool(u"/nonexistent/security"_s);
        QCOMPARE(ClaudeLogin(tool, QString()).find().kind, Kind::failed);
        QVERIFY(!tool.write(login, u"a"_s));
        QVERIFY(!tool.remove());
    }

    void securityWriteNeverPutsTheLoginOnTheCommandLine()
    {
        SecurityTool tool(QStringLiteral(FAKE_SECURITY));
        ClaudeLogin claude(tool, QString());
        QVERIFY(claude.write(login, u"a\"li\"ce"_s));
        const ClaudeLogin::Found found = claude.find();
        QVERIFY(found.isItem());
        QCOMPARE(found.live.json, login);
        QCOMPARE(found.live.account, u"alice"_s);
        const QString log = read(m_secDir + u"/argv.log"_s);
        QVERIFY(log.contains(u"-i <stdin>"_s));
        QVERIFY(!log.contains(QString::fromLatin1(login.toUtf8().toHex())));
        QVERIFY(!log.contains(u"SECRET"_s));
    }

    void securityCommandLength_data()
    {
        QTest::addColumn<int>("extra");
        QTest::addColumn<bool>("fits");
        QTest::newRow("exactly 4000 bytes") << 0 << true;
        QTest::newRow("4001 bytes") << 1 << false;
    }

    void securityCommandLength()
    {
        QFETCH(int, extra);
        // 63 bytes + the account + twice the text: 63 + 1 + 2 × 1968 = 4000.
        const std::optional<QByteArray> command
            = SecurityTool::addCommand(u"x"_s.repeated(1968), u"a"_s.repeated(1 + extra));
        QTEST(command.has_value(), "fits");
        if (command)
            QCOMPARE(command->size(), 4000);
    }

    void securityCommandRefusesControlCharacters()
    {
        QVERIFY(!SecurityTool::addCommand(login, u"a\nlist-keychains"_s));
        QVERIFY(!SecurityTool::addCommand(login, u"a\\b"_s));
        QVERIFY(SecurityTool::addCommand(login, u"näme"_s));
    }

    void putBack()
    {
        SecurityTool tool(QStringLiteral(FAKE_SECURITY));
        ClaudeLogin claude(tool, QString());
        // Nothing before and nothing now: no deletion runs.
        QVERIFY(claude.putBack(std::nullopt));
        QVERIFY(!read(m_secDir + u"/argv.log"_s).contains(u"delete"_s));
        // Nothing before, something now: deleted.
        QVERIFY(claude.write(login, u"a"_s));
        QVERIFY(claude.putBack(std::nullopt));
        QCOMPARE(claude.find().kind, Kind::none);
        // The same login as before: nothing written.
        QVERIFY(claude.write(login, u"a"_s));
        const ClaudeLogin::Live previous = claude.find().live;
        QFile::remove(m_secDir + u"/argv.log"_s);
        QVERIFY(claude.putBack(previous));
        QVERIFY(!read(m_secDir + u"/argv.log"_s).contains(u"add-generic"_s));
        // Another login now: written back and checked.
        QVERIFY(claude.write(u"{\"claudeAiOauth\":{}}"_s, u"a"_s));
        QVERIFY(claude.putBack(previous));
        QCOMPARE(claude.find().live.json, login);
        // A store that keeps something else fails the check.
        QVERIFY(claude.write(u"{\"claudeAiOauth\":{}}"_s, u"a"_s));
        qputenv("FAKE_SEC_MANGLE", "1");
        QVERIFY(!claude.putBack(previous));
    }

    void credentialsFile()
    {
        const QString home = m_dir.path() + u"/cred-home"_s;
        CredentialsFile file(home + u"/.claude/.credentials.json"_s);
        ClaudeLogin claude(file, home + u"/.claude.json"_s);
        QCOMPARE(claude.find().kind, Kind::none);
        QVERIFY(claude.write(login, u"ignored"_s));
        QCOMPARE(mode(file.path()), 0600);
        QCOMPARE(mode(home + u"/.claude"_s), 0700);
        const ClaudeLogin::Found found = claude.find();
        QVERIFY(found.isItem());
        QCOMPARE(found.live.json, login);
        QCOMPARE(found.live.uuid, u"u-1"_s);
        QVERIFY(claude.putBack(std::nullopt));
        QVERIFY(!QFile::exists(file.path()));
        // A folder in the file's place cannot be read.
        QDir().mkpath(file.path());
        QCOMPARE(claude.find().kind, Kind::failed);
    }

    // The process dies at every step of a write: the file holds the old login or the new one, never neither,
    // and never anything readable by others.
    void credentialsFileSurvivesAKillAtEveryStep_data()
    {
        QTest::addColumn<int>("step");
        QTest::addColumn<bool>("replaced");
        QTest::newRow("temporary created") << int(PrivateFile::Step::temporaryCreated) << false;
        QTest::newRow("written") << int(PrivateFile::Step::written) << false;
        QTest::newRow("flushed") << int(PrivateFile::Step::flushed) << false;
        QTest::newRow("renamed") << int(PrivateFile::Step::renamed) << true;
        QTest::newRow("not killed") << -1 << true;
    }

    void credentialsFileSurvivesAKillAtEveryStep()
    {
        QFETCH(int, step);
        const QString folder = m_dir.path() + u"/kill-"_s + QString::number(step);
        QDir().mkpath(folder);
        const QString path = folder + u"/.credentials.json"_s;
        const QByteArray old = R"({"claudeAiOauth":{"accountUuid":"old"}})";
        write(path, old);
        ChildProgram::Request request;
        request.program = QStringLiteral(CREDENTIALS_WRITER);
        request.arguments = { path, login, QString::number(step) };
        const ChildProgram::Result result = ChildProgram::run(request);
        QFETCH(bool, replaced);
        QCOMPARE(result.end, step < 0 ? ChildProgram::End::exited : ChildProgram::End::signalled);
        QCOMPARE(read(path), replaced ? login : QString::fromUtf8(old));
        for (const QString& name : QDir(folder).entryList(QDir::Files | QDir::Hidden))
            QVERIFY2(mode(folder + u'/' + name) == 0600 || name == u".credentials.json"_s, qPrintable(name));
    }

    void profile()
    {
        const QString home = m_dir.path() + u"/profile-home"_s;
        QDir().mkpath(home);
        const QString claudeJson = home + u"/.claude.json"_s;
        CredentialsFile file(home + u"/.claude/.credentials.json"_s);
        ClaudeLogin claude(file, claudeJson);
        QVERIFY(!claude.readProfile());
        QVERIFY(claude.writeProfile({}).has_value()); // no file: the read error
        // A link is followed: the target is replaced and becomes private; the link stays.
        const QString target = home + u"/real.json"_s;
        write(target, R"({"numStartups":3,"oauthAccount":{"emailAddress":"a@x"}})");
        QVERIFY(QFile::link(target, claudeJson));
        QVERIFY(!claude.writeProfile(QJsonObject{ { u"emailAddress"_s, u"b@y"_s } }));
        QVERIFY(QFileInfo(claudeJson).isSymLink());
        QCOMPARE(mode(target), 0600);
        QCOMPARE(claude.readProfile()->value("emailAddress"_L1).toString(), u"b@y"_s);
        QCOMPARE(ClaudeLogin::object(read(target))->value("numStartups"_L1).toInt(), 3);
        // A file that is not an object is left as it was.
        QFile::remove(claudeJson);
        write(claudeJson, "[1,2]");
        QVERIFY(claude.writeProfile(QJsonObject{ { u"a"_s, 1 } }).has_value());
        QCOMPARE(read(claudeJson), u"[1,2]"_s);
    }
};

QTEST_GUILESS_MAIN(TestClaudeLogin)
#include "tst_claudelogin.moc"
