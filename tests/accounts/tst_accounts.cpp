#include "AccountsRig.h"
#include "TestSupport.h"
#include "platform/UserName.h"

#include <QJsonArray>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;
using SwitchError = Accounts::SwitchError;

using SeenMap = QHash<QString, SeenUsage>;

Q_DECLARE_METATYPE(std::optional<Accounts::SwitchError>)

class TestAccounts : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void label_data()
    {
        QTest::addColumn<QString>("email");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("label");
        QTest::newRow("address") << u"ann@x.io"_s << u"Ann"_s << u"ann"_s;
        QTest::newRow("leading at sign") << u"@bob@x"_s << QString() << u"bob"_s;
        QTest::newRow("no e-mail") << QString() << u"Cem"_s << u"Cem"_s;
        QTest::newRow("only at signs") << u"@@@"_s << u"Cem"_s << u"Cem"_s;
        QTest::newRow("nothing") << QString() << QString() << u"abcdef"_s;
    }

    void label()
    {
        QFETCH(QString, email);
        QFETCH(QString, name);
        QTEST((SavedLogin{ u"abcdefgh"_s, email, name, {}, {}, {}, 0 }.label()), "label");
    }

    void loginExpired_data()
    {
        QTest::addColumn<QString>("credentials");
        QTest::addColumn<bool>("expired");
        const qint64 nowMs = 1'800'000'000'000;
        QTest::newRow("both tokens empty, expiry ahead")
            << uR"({"claudeAiOauth":{"accessToken":"","refreshToken":"","refreshTokenExpiresAt":%1}})"_s.arg(
                   nowMs + 1000)
            << true;
        QTest::newRow("tokens, no expiry") << loginText(u"u"_s) << false;
        QTest::newRow("expiry exactly now")
            << uR"({"claudeAiOauth":{"accessToken":"a","refreshTokenExpiresAt":%1}})"_s.arg(nowMs) << false;
        QTest::newRow("expiry passed")
            << uR"({"claudeAiOauth":{"accessToken":"a","refreshTokenExpiresAt":%1}})"_s.arg(nowMs - 1)
            << true;
        QTest::newRow("not JSON") << u"x"_s << false;
        QTest::newRow("no oauth object") << u"{}"_s << false;
    }

    void loginExpired()
    {
        QFETCH(QString, credentials);
        QTEST((SavedLogin{ u"u"_s, {}, {}, {}, credentials, {}, 0 }.loginExpired(
                  QDateTime::fromMSecsSinceEpoch(1'800'000'000'000))),
            "expired");
    }

    void recordsJson()
    {
        const QList<SavedLogin> list{ { u"u1"_s, u"a@x"_s, u"A"_s, u"max"_s, loginText(u"u1"_s), u"{}"_s,
            12.5 } };
        QCOMPARE(SavedLogin::decode(SavedLogin::encode(list)), list);
        QJsonObject record = list.first().toJson();
        record.remove(u"savedAt"_s);
        QCOMPARE(SavedLogin::decode(QJsonDocument(QJsonArray({ list.first().toJson(), record })).toJson()),
            std::nullopt);
        QCOMPARE((SeenUsage{ {}, {}, 50, {} }.toJson()), (QJsonObject{ { u"weekly"_s, 50 } }));
        AccountsRig rig(false);
        QCOMPARE(rig.accounts.consent(), std::nullopt);
    }

    void syncWithoutConsentReadsNothing()
    {
        AccountsRig rig(false);
        rig.signInAs(u"u1"_s);
        bool ran = false;
        rig.accounts.sync([&] { ran = true; });
        QVERIFY(ran);
        QCOMPARE(rig.executor.pendingDetached(), 0);
        QCOMPARE(rig.store.loads, 0);
    }

    void twoSyncsOneRead()
    {
        AccountsRig rig;
        rig.signInAs(u"u1"_s, u"ann@x.io"_s);
        QStringList order;
        rig.accounts.sync([&] { order << u"first"_s; });
        rig.accounts.sync([&] { order << u"second"_s; });
        QCOMPARE(rig.executor.pendingDetached(), 1);
        rig.executor.runAll();
        QCOMPARE(order, (QStringList{ u"first"_s, u"second"_s }));
        QCOMPARE(rig.accounts.activeUUID(), u"u1"_s);
        QCOMPARE(rig.accounts.saved().size(), 1);
        QCOMPARE(rig.accounts.saved().first().email, u"ann@x.io"_s);
        QCOMPARE(rig.accounts.saved().first().credentials,
            *ClaudeLogin::text(*ClaudeLogin::object(loginText(u"u1"_s))));
    }

    void rememberWritesOnlyChanges()
    {
        AccountsRig rig;
        rig.signInAs(u"u1"_s, u"ann@x.io"_s);
        rig.sync();
        const int writes = rig.store.writes;
        rig.sync();
        QCOMPARE(rig.store.writes, writes);
        rig.clock.advance(10s);
        rig.signInAs(u"u1"_s, u"ann@x.io"_s, u"sk-ant-oat01-REFRESHED"_s);
        rig.sync();
        QCOMPARE(rig.store.writes, writes + 1);
        QVERIFY(rig.accounts.saved().first().credentials.contains(u"REFRESHED"_s));
        QCOMPARE(rig.accounts.saved().first().savedAt, double(rig.clock.now().toMSecsSinceEpoch()) / 1000);
        // A profile of another account is not taken.
        rig.item.file.write(loginText(u"u2"_s), {});
        rig.sync();
        QCOMPARE(rig.accounts.saved().size(), 2);
        QCOMPARE(rig.accounts.saved().first().email, QString()); // sorted by e-mail: the empty one first
    }

    // Saved logins that the Secret Service could not give are never taken for none and written over.
    void failedLoadNeverOverwrites()
    {
        AccountsRig rig;
        const QList<SavedLogin> kept{ { u"old"_s, u"old@x.io"_s, {}, {}, loginText(u"old"_s), {}, 1 } };
        rig.store.data = SavedLogin::encode(kept);
        rig.store.failLoads = 1;
        rig.signInAs(u"u1"_s, u"ann@x.io"_s);
        rig.sync();
        QVERIFY(!rig.accounts.storeReadable());
        QCOMPARE(rig.store.writes, 0);
        QCOMPARE(rig.accounts.saved().size(), 1); // the new one, in memory
        // Readable again: the stored logins come back, joined by the one remembered meanwhile.
        rig.sync();
        QVERIFY(rig.accounts.storeReadable());
        QCOMPARE(rig.store.writes, 1);
        const QList<SavedLogin> stored = *SavedLogin::decode(*rig.store.data);
        QCOMPARE(stored.size(), 2);
        QVERIFY(std::any_of(
            stored.begin(), stored.end(), [](const SavedLogin& s) { return s.uuid == u"old"_s; }));
        // Unreadable data is not overwritten either.
        AccountsRig broken;
        broken.store.data = "[{\"uuid\":\"x\"}]";
        broken.signInAs(u"u1"_s);
        broken.sync();
        QCOMPARE(broken.store.writes, 0);
        QCOMPARE(*broken.store.data, QByteArray("[{\"uuid\":\"x\"}]"));
    }

    void failedSaveIsReported()
    {
        AccountsRig rig;
        rig.store.failSaves = true;
        rig.saveLogins({ u"a"_s });
        QVERIFY(rig.accounts.savingFailed());
        QCOMPARE(rig.accounts.saved().size(), 1); // kept for this run
        rig.store.failSaves = false;
        rig.saveLogins({ u"b"_s });
        QVERIFY(!rig.accounts.savingFailed());
    }

    void generationCountsAccountChanges()
    {
        AccountsRig rig;
        rig.signInAs(u"a"_s);
        rig.sync();
        QCOMPARE(rig.accounts.generation(), 0); // absent → a
        rig.sync();
        QCOMPARE(rig.accounts.generation(), 0); // a → a
        rig.signInAs(u"b"_s);
        rig.sync();
        QCOMPARE(rig.accounts.generation(), 1); // a → b
        rig.item.file.remove();
        rig.sync();
        QCOMPARE(rig.accounts.generation(), 2); // b → none
        QCOMPARE(rig.accounts.activeUUID(), std::nullopt);
        // A failed read changes nothing.
        rig.signInAs(u"c"_s);
        rig.item.failReads = true;
        rig.sync();
        QCOMPARE(rig.accounts.activeUUID(), std::nullopt);
    }

    void readDuringASwitchIsDropped()
    {
        AccountsRig rig;
        rig.saveLogins({ u"a"_s, u"b"_s });
        rig.accounts.sync({});
        rig.accounts.switchTo(u"a"_s, false, {});
        rig.executor.runDetached(); // the read sees b, the switch writes a
        rig.executor.runMain();
        QCOMPARE(rig.accounts.activeUUID(), u"a"_s);
    }

    void forgetAndTurnOff()
    {
        AccountsRig rig;
        rig.saveLogins({ u"a"_s, u"b"_s });
        rig.accounts.record(UsageLimits{ UsageWindow{ 10, {} }, {} });
        rig.signInAs(u"a"_s, u"a@x.io"_s);
        rig.sync();
        rig.accounts.record(UsageLimits{ UsageWindow{ 20, {} }, {} });
        rig.accounts.forget(u"a"_s); // the active one: nothing
        QCOMPARE(rig.accounts.saved().size(), 2);
        rig.accounts.forget(u"b"_s);
        rig.executor.runAll();
        QCOMPARE(rig.accounts.saved().size(), 1);
        QVERIFY(!rig.accounts.seen().contains(u"b"_s));
        QVERIFY(!rig.settings.value(u"accountUsage"_s).toByteArray().contains("\"b\""));
        QCOMPARE(rig.accounts.colour(u"zzz"_s).red, Accounts::palette[0].red);
        rig.accounts.turnOff();
        rig.executor.runAll();
        QCOMPARE(rig.settings.value(u"accountSwitching"_s), QVariant(false));
        QVERIFY(!rig.settings.contains(u"accountUsage"_s));
        QCOMPARE(rig.store.data, std::nullopt);
        QCOMPARE(rig.accounts.activeUUID(), std::nullopt);
        QVERIFY(rig.item.file.read().status == ClaudeLoginItem::Status::found); // Claude Code's own is kept
    }

    void colourFollowsThePlace()
    {
        AccountsRig rig;
        rig.saveLogins({ u"a"_s, u"b"_s, u"c"_s, u"d"_s, u"e"_s });
        QCOMPARE(rig.accounts.colour(u"e"_s).green, Accounts::palette[0].green);
        QCOMPARE(rig.accounts.colour(u"b"_s).green, Accounts::palette[1].green);
    }

    void recordAndLastSeen()
    {
        AccountsRig rig;
        rig.saveLogins({ u"a"_s });
        rig.accounts.record(UsageLimits{ {}, UsageWindow{ 50, {} } });
        const QVariant written = rig.settings.value(u"accountUsage"_s);
        rig.settings.remove(u"accountUsage"_s);
        rig.accounts.record(UsageLimits{ {}, UsageWindow{ 50, {} } }); // same values: not written again
        QVERIFY(!rig.settings.contains(u"accountUsage"_s));
        QCOMPARE(written.toByteArray(), QByteArray(R"({"a":{"weekly":50}})"));
        QCOMPARE(rig.accounts.lastSeen(), (UsageLimits{ {}, UsageWindow{ 50, {} }, 75, 90 }));
    }

    void switchOutcomes_data()
    {
        QTest::addColumn<QString>("setup");
        QTest::addColumn<std::optional<SwitchError>>("error");
        QTest::addColumn<QString>("loginAfter"); // the uuid Claude Code is left with, or "none"
        QTest::addColumn<int>("writes");
        QTest::newRow("to the other account") << u""_s << std::optional<SwitchError>() << u"a"_s << 1;
        QTest::newRow("to the active account") << u"same"_s << std::optional<SwitchError>() << u"a"_s << 0;
        QTest::newRow("no login item: created") << u"none"_s << std::optional<SwitchError>() << u"a"_s << 1;
        QTest::newRow("unreadable") << u"unreadable"_s << std::optional(SwitchError::unreadable) << u"b"_s
                                    << 0;
        QTest::newRow("signed in without identifier")
            << u"anonymous"_s << std::optional(SwitchError::unsavable) << u"?"_s << 0;
        QTest::newRow("not applied, put back")
            << u"mangle"_s << std::optional(SwitchError::notApplied) << u"b"_s << 2;
        QTest::newRow("not applied without item, deleted")
            << u"mangle none"_s << std::optional(SwitchError::notApplied) << u"none"_s << 1;
        QTest::newRow("write fails") << u"fail1"_s << std::optional(SwitchError::writeFailed) << u"b"_s << 1;
        QTest::newRow("profile fails, put back")
            << u"profile"_s << std::optional(SwitchError::profileFailed) << u"b"_s << 2;
        QTest::newRow("profile fails, put back fails")
            << u"profile fail2"_s << std::optional(SwitchError::halfway) << u"a"_s << 2;
    }

    void switchOutcomes()
    {
        QFETCH(QString, setup);
        AccountsRig rig;
        rig.saveLogins({ u"a"_s, u"b"_s }); // b is active
        const QString claudeJson = rig.home.path() + u"/.claude.json"_s;
        if (setup == u"same"_s)
            rig.signInAs(u"a"_s, u"a@x.io"_s);
        if (setup.contains(u"none"_s))
            rig.item.file.remove();
        if (setup == u"unreadable"_s)
            rig.item.failReads = true;
        if (setup == u"anonymous"_s)
            rig.item.file.write(uR"({"claudeAiOauth":{"accessToken":"t"}})"_s, {});
        rig.item.mangle = setup.contains(u"mangle"_s);
        if (setup.contains(u"fail1"_s))
            rig.item.failWriteNumber = 1;
        if (setup.contains(u"fail2"_s))
            rig.item.failWriteNumber = 2;
        if (setup.contains(u"profile"_s)) {
            QFile::remove(claudeJson);
            QDir().mkpath(claudeJson); // a folder where the file should be
        }
        std::optional<Accounts::SwitchOutcome> outcome;
        rig.accounts.switchTo(u"a"_s, false, [&](const Accounts::SwitchOutcome& o) { outcome = o; });
        QVERIFY(rig.accounts.switching());
        rig.executor.runAll();
        QVERIFY(outcome);
        QVERIFY(!rig.accounts.switching());
        QTEST(outcome->error, "error");
        QTEST(rig.item.writes, "writes");
        QFETCH(QString, loginAfter);
        const ClaudeLoginItem::Read read = rig.item.file.read();
        if (loginAfter == u"none"_s)
            QCOMPARE(read.status, ClaudeLoginItem::Status::missing);
        else if (loginAfter != u"?"_s)
            QCOMPARE(ClaudeLogin::live({}, read.data).uuid, loginAfter);
        if (setup == u"none"_s)
            QCOMPARE(rig.item.accounts, QStringList{ currentUserName() });
        if (!outcome->error && setup.isEmpty()) {
            QCOMPARE(rig.accounts.activeUUID(), u"a"_s);
            QVERIFY(rig.accounts.left());
            QCOMPARE(ClaudeLogin(rig.item, claudeJson).readProfile()->value("emailAddress"_L1).toString(),
                u"a@x.io"_s);
        }
    }

    void switchKeepsClaudeCodesOtherEntries()
    {
        AccountsRig rig;
        rig.saveLogins({ u"a"_s });
        rig.item.file.write(loginText(u"b"_s, u"t"_s).chopped(1) + uR"(,"mcpOAuth":{"k":1}})"_s, {});
        rig.accounts.switchTo(u"a"_s, false, {});
        rig.executor.runAll();
        const QJsonObject after = *ClaudeLogin::object(rig.current());
        QCOMPARE(after.value("mcpOAuth"_L1).toObject().value("k"_L1).toInt(), 1);
        QCOMPARE(after.value("claudeAiOauth"_L1).toObject().value("accountUuid"_L1).toString(), u"a"_s);
        // The login left behind was remembered.
        QVERIFY(std::any_of(rig.accounts.saved().begin(), rig.accounts.saved().end(),
            [](const SavedLogin& s) { return s.uuid == u"b"_s; }));
    }

    void switchRefusals()
    {
        AccountsRig rig;
        rig.saveLogins({ u"a"_s, u"b"_s });
        QList<std::optional<SwitchError>> errors;
        const auto collect = [&](const Accounts::SwitchOutcome& o) { errors.append(o.error); };
        rig.accounts.switchTo(u"nobody"_s, false, collect);
        rig.accounts.switchTo(u"a"_s, false, collect);
        rig.accounts.switchTo(u"a"_s, false, collect); // a switch runs
        QCOMPARE(errors, (QList<std::optional<SwitchError>>{ SwitchError::unknown, SwitchError::unknown }));
        rig.executor.runAll();
        rig.settings.setValue(u"accountSwitching"_s, false);
        rig.accounts.switchTo(u"a"_s, false, collect);
        QCOMPARE(errors.last(), SwitchError::noConsent);
        // Feedback: one message for ordinary failures.
        rig.settings.setValue(u"accountSwitching"_s, true);
        rig.accounts.switchWithFeedback(u"nobody"_s);
        QCOMPARE(rig.messages.size(), 1);
        QCOMPARE(rig.messages.first().error,
            u"Couldn't switch the Claude account. Claude Code's login was left as it was."_s);
    }

    void goesBackWhenTheNewLoginHasEnded_data()
    {
        QTest::addColumn<int>("after");
        QTest::addColumn<bool>("back");
        QTest::newRow("119 seconds") << 119 << true;
        QTest::newRow("120 seconds") << 120 << false;
    }

    void goesBackWhenTheNewLoginHasEnded()
    {
        QFETCH(int, after);
        AccountsRig rig;
        rig.saveLogins({ u"a"_s, u"b"_s });
        rig.accounts.switchTo(u"a"_s, false, {});
        rig.executor.runAll();
        QCOMPARE(rig.accounts.left()->from, u"b"_s);
        rig.clock.advance(std::chrono::seconds(after));
        // Claude Code found the new login ended and emptied its tokens.
        rig.item.file.write(loginText(u"a"_s, QString()).replace(u"sk-ant-ort01-SECRET"_s, QString()), {});
        rig.sync();
        QFETCH(bool, back);
        QVERIFY(!rig.accounts.left());
        QCOMPARE(rig.accounts.activeUUID(), back ? u"b"_s : u"a"_s);
        QCOMPARE(rig.messages.size(), back ? 1 : 0);
        if (back) {
            QCOMPARE(rig.messages.first().error, u"a's login has ended, so Claude Code is back on b."_s);
            QCOMPARE(rig.messages.first().retryTitle, u"Sign in again"_s);
            rig.sync(); // nothing more
            QCOMPARE(rig.accounts.activeUUID(), u"b"_s);
        }
    }

    void advice_data()
    {
        QTest::addColumn<double>("session");
        QTest::addColumn<double>("weekly"); // < 0: no weekly window
        QTest::addColumn<SeenMap>("seen");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("uuid");
        QTest::addColumn<int>("percent"); // -1: none
        QTest::addColumn<bool>("fresh");
        const double now = 1'800'000'000;
        using Seen = QHash<QString, SeenUsage>;
        const int switchTo = int(Advice::Kind::switchTo), none = int(Advice::Kind::none),
                  wait = int(Advice::Kind::wait);
        QTest::newRow("89.9 and 98: nothing") << 89.9 << 98.0 << Seen{} << none << QString() << -1 << false;
        QTest::newRow("90: switch to the unseen first")
            << 90.0 << 98.0 << Seen{} << switchTo << u"b"_s << -1 << false;
        QTest::newRow("weekly 99 without a 5-hour window")
            << -2.0 << 99.0 << Seen{} << switchTo << u"b"_s << -1 << false;
        QTest::newRow("unseen beats one seen at 10")
            << 95.0 << -1.0 << Seen{ { u"b"_s, SeenUsage{ 10, {}, {}, {} } } } << switchTo << u"c"_s << -1
            << false;
        QTest::newRow("seen at 0 comes first in order")
            << 95.0 << -1.0 << Seen{ { u"b"_s, SeenUsage{ 0, {}, {}, {} } } } << switchTo << u"b"_s << 0
            << false;
        QTest::newRow("reset passed: usable at 0 and fresh")
            << 95.0 << -1.0
            << Seen{ { u"b"_s, SeenUsage{ 95, now - 1, {}, {} } }, { u"c"_s, SeenUsage{ 49.5, {}, {}, {} } } }
            << switchTo << u"b"_s << 0 << true;
        QTest::newRow("halves round away from zero")
            << 95.0 << -1.0
            << Seen{ { u"b"_s, SeenUsage{ 95, {}, {}, {} } }, { u"c"_s, SeenUsage{ 49.5, {}, {}, {} } } }
            << switchTo << u"c"_s << 50 << false;
        QTest::newRow("a remembered value below any percent counts as 0")
            << 95.0 << -1.0
            << Seen{ { u"b"_s, SeenUsage{ -1e300, {}, {}, {} } }, { u"c"_s, SeenUsage{ 49.5, {}, {}, {} } } }
            << switchTo << u"b"_s << 0 << false;
        QTest::newRow("everyone blocked: wait for the active one")
            << 95.0 << -1.0
            << Seen{ { u"b"_s, SeenUsage{ 10, {}, 100, now + 3 * 86400 } },
                   { u"c"_s, SeenUsage{ 95, {}, {}, {} } } }
            << wait << QString() << -1 << false;
    }

    void advice()
    {
        QFETCH(double, session);
        QFETCH(double, weekly);
        QFETCH(SeenMap, seen);
        AccountsRig rig;
        rig.saveLogins({ u"b"_s, u"c"_s, u"a"_s }); // a is active, b and c are the others, in that order
        const QDateTime now = rig.clock.now();
        UsageLimits limits;
        if (session >= 0)
            limits.session = UsageWindow{ session, now.addSecs(7200) };
        if (weekly >= 0)
            limits.weekly = UsageWindow{ weekly, now.addSecs(86400) };
        Advice::Situation situation{ limits, rig.accounts.saved(), u"a"_s, seen, true, false, now };
        const Advice advice = Advice::advise(situation);
        QFETCH(int, kind);
        QCOMPARE(int(advice.kind), kind);
        QTEST(advice.uuid, "uuid");
        QFETCH(int, percent);
        QCOMPARE(advice.percent, percent < 0 ? std::nullopt : std::optional(percent));
        QTEST(advice.fresh, "fresh");
        if (advice.kind == Advice::Kind::switchTo)
            QCOMPARE(advice.from, u"a"_s);
        if (advice.kind == Advice::Kind::wait) {
            QCOMPARE(advice.label, u"a"_s);
            QCOMPARE(advice.at, now.addSecs(7200));
        }
    }

    void adviceToSignInAgain()
    {
        AccountsRig rig;
        rig.saveLogins({ u"b"_s, u"a"_s });
        rig.item.file.write(
            uR"({"claudeAiOauth":{"accessToken":"","refreshToken":"","accountUuid":"a"}})"_s, {});
        rig.sync();
        const Advice advice = rig.accounts.advice(std::nullopt);
        QCOMPARE(advice.kind, Advice::Kind::signIn);
        QCOMPARE(advice.uuid, u"a"_s);
        QCOMPARE(advice.others, QStringList{ u"b"_s });
    }
};

QTEST_GUILESS_MAIN(TestAccounts)
#include "tst_accounts.moc"
