// Our saved logins against a real Secret Service: GNOME Keyring on a private D-Bus session bus.
#include "AccountsRig.h"
#include "TestSupport.h"
#include "platform/keychain/KeyringStore.h"
#include "support/PrivateKeyring.h"

#include <QElapsedTimer>
#include <QTest>

using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

class TestKeyringStore : public QObject
{
    Q_OBJECT

    // Kept to the end of the process: when the bus goes while we are connected to it, GLib ends us with
    // SIGTERM. The bus and the keyring end with the process.
    static inline PrivateKeyring* s_keyring = nullptr;

    static KeyringStore store(const QString& key = u"accounts"_s)
    {
        return KeyringStore(u"com.morvane.wendary.accounts.test"_s, key);
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (qEnvironmentVariableIsSet("CORVATH_NO_KEYRING"))
            return;
        s_keyring = new PrivateKeyring;
        if (!s_keyring->problem().isEmpty())
            QSKIP(qPrintable(s_keyring->problem()));
        // The keyring answers once it has set itself up.
        QElapsedTimer waited;
        waited.start();
        KeyringStore probe = store(u"probe"_s);
        while (!probe.save("x") && waited.elapsed() < 10'000)
            QThread::msleep(50);
        QVERIFY2(probe.remove(), "the private GNOME Keyring did not answer");
    }

    void init() { TestSupport::failOnWarnings(); }

    void roundTrip()
    {
        if (qEnvironmentVariableIsSet("CORVATH_NO_KEYRING"))
            QSKIP("runs with the keyring");
        KeyringStore saved = store();
        QVERIFY(saved.remove());
        QCOMPARE(saved.load().status, SecretStore::Status::notFound);
        const QByteArray data
            = SavedLogin::encode({ { u"u1"_s, u"a@x"_s, {}, {}, loginText(u"u1"_s), {}, 1 } });
        QVERIFY(saved.save(data));
        const SecretStore::Loaded loaded = saved.load();
        QCOMPARE(loaded.status, SecretStore::Status::ok);
        QCOMPARE(loaded.data, data);
        QVERIFY(saved.remove());
        QCOMPARE(saved.load().status, SecretStore::Status::notFound);
        QVERIFY(saved.remove()); // nothing there: still fine
    }

    // The accounts model keeps its logins there and finds them again in a new run.
    void accountsKeepTheirLoginsThere()
    {
        if (qEnvironmentVariableIsSet("CORVATH_NO_KEYRING"))
            QSKIP("runs with the keyring");
        KeyringStore keyring = store();
        {
            AccountsRig rig;
            ThreadExecutor executor;
            Accounts accounts(
                rig.claude, keyring, rig.settings, rig.clock, executor, [] { return std::nullopt; });
            rig.signInAs(u"u1"_s, u"ann@x.io"_s);
            bool done = false;
            accounts.sync([&] { done = true; });
            QTRY_VERIFY(done);
            executor.waitForDone();
        }
        const std::optional<QList<SavedLogin>> stored = SavedLogin::decode(keyring.load().data);
        QVERIFY(stored);
        QCOMPARE(stored->size(), 1);
        QCOMPARE(stored->first().email, u"ann@x.io"_s);
        QVERIFY(keyring.remove());
    }

    // Where no Secret Service answers, nothing is saved anywhere and a load says it failed: it is never
    // taken for an empty list.
    void noSecretService()
    {
        if (!qEnvironmentVariableIsSet("CORVATH_NO_KEYRING"))
            QSKIP("runs without a bus (its own test entry)");
        KeyringStore saved = store();
        QCOMPARE(saved.load().status, SecretStore::Status::failed);
        QVERIFY(!saved.save("x"));
    }
};

QTEST_GUILESS_MAIN(TestKeyringStore)
#include "tst_keyringstore.moc"
