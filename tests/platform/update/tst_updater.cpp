/*
 * Runs whole update sessions against a local HTTP server: an Updater reads a signed feed,
 * downloads a tar archive and installs it into a temporary folder, while a recording driver
 * answers its prompts and logs its callbacks. init() sets up the folder, the archive and a valid
 * feed; a test then changes what is served, set or answered, runs a check and compares events and
 * folder contents. A session ends with the driver being dismissed or with the quit callback. The
 * last tests look up install folders and load the updater as a module.
 */
#include "TestSupport.h"
#include "app/updates/UpdateDriver.h"
#include "app/updates/UpdateNews.h"
#include "app/updates/Updates.h"
#include "platform/SystemLog.h"
#include "platform/fakes/FakeSettings.h"
#include "platform/update/Updater.h"
#include "platform/update/UpdaterModule.h"
#include "support/LoopbackHttpServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <dlfcn.h>
#include <functional>
#include <memory>
#include <openssl/evp.h>

using namespace Qt::StringLiterals;

namespace {

// A throwaway Ed25519 key pair, made for each run.
class SigningKey
{
public:
    // The deleter is a plain function pointer, so it has to be handed over together with the key,
    // which the pointer then owns.
    SigningKey()
        : m_key(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free)
    {
    }
    QByteArray publicKey() const
    {
        // An Ed25519 public key is 32 bytes long. The size goes in as the room in the buffer and
        // comes back as the number of bytes written.
        QByteArray raw(32, '\0');
        size_t size = size_t(raw.size());
        EVP_PKEY_get_raw_public_key(m_key.get(), reinterpret_cast<unsigned char*>(raw.data()), &size);
        return raw;
    }
    QByteArray sign(const QByteArray& message) const
    {
        const std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(
            EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // An Ed25519 signature is 64 bytes long, and the size works as in publicKey().
        QByteArray signature(64, '\0');
        size_t size = size_t(signature.size());
        // The digest stays null because Ed25519 does its own hashing. For the same reason the
        // whole message is signed in one call instead of being fed in pieces.
        EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, m_key.get());
        EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &size,
            reinterpret_cast<const unsigned char*>(message.constData()), size_t(message.size()));
        return signature;
    }

private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> m_key;
};

// Records every callback and answers the way a user who wants the update would.
class RecordingDriver final : public UpdateUserDriver, public UpdaterDelegate
{
public:
    // Holds the calls of both interfaces in the order they came, so comparing one list checks what
    // was called and when.
    QStringList events;
    // The answer to a found update; empty leaves the prompt unanswered, which keeps the session
    // open.
    std::optional<UpdateChoice> onFound = UpdateChoice::install;
    bool cancelOnFirstData = false;
    // Received sizes are summed here and not logged, so the event list doesn't depend on how the
    // download is cut into pieces.
    quint64 bytes = 0;
    // Stays set once a session is dismissed, so a second check needs a fresh driver or its wait
    // would end at once.
    bool over = false;

    void showUpdatePermissionRequest(std::function<void(bool, bool)> reply) override
    {
        events << u"permission"_s;
        // The first value is the one asksOnceForAutomaticChecks() finds stored under automaticKey
        // afterwards.
        reply(true, false);
    }
    void showUserInitiatedUpdateCheck(Action) override { events << u"checking"_s; }
    void showUpdateFound(const QString& version, bool userInitiated, Reply reply) override
    {
        // Gives "found 1.1.0 by user" for a check the user started and "found 1.1.0" for a
        // background one.
        events << u"found %1%2"_s.arg(version, userInitiated ? u" by user"_s : QString());
        if (onFound)
            reply(*onFound);
    }
    void showUpdateNotFound(const QString& reason, Action acknowledge) override
    {
        events << u"not found: "_s + reason;
        acknowledge();
    }
    void showUpdaterError(const QString& message, Action acknowledge) override
    {
        events << u"error: "_s + message;
        acknowledge();
    }
    void showDownloadInitiated(Action cancel) override
    {
        events << u"downloading"_s;
        // Kept so that showDownloadDidReceiveData() can cancel later, from inside the running
        // download.
        m_cancel = std::move(cancel);
    }
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override
    {
        events << u"length %1"_s.arg(length);
    }
    void showDownloadDidReceiveData(quint64 length) override
    {
        bytes += length;
        // The action is taken out of m_cancel before it is called, so further data can't cancel a
        // second time.
        if (cancelOnFirstData && m_cancel)
            std::exchange(m_cancel, {})();
    }
    void showDownloadDidStartExtractingUpdate() override { events << u"extracting"_s; }
    void showExtractionReceivedProgress(double progress) override
    {
        events << u"progress %1"_s.arg(progress);
    }
    void showReadyToInstallAndRelaunch(Reply reply) override
    {
        events << u"ready"_s;
        reply(UpdateChoice::install);
    }
    void showInstallingUpdate(bool, Action) override { events << u"installing"_s; }
    void showUpdateInstalledAndRelaunched(bool, Action acknowledge) override { acknowledge(); }
    void showUpdateInFocus() override { events << u"focus"_s; }
    void dismissUpdateInstallation() override
    {
        events << u"dismissed"_s;
        over = true;
    }

    void didFindValidUpdate(const QString& version) override { events << u"news: found "_s + version; }
    void didNotFindUpdate() override { events << u"news: none"_s; }
    void userDidMakeChoice(UpdateChoice choice, const QString& version) override
    {
        // The choice is logged as its number: install appears as 0 and skip as 1 in the expected
        // lists.
        events << u"news: choice %1 %2"_s.arg(int(choice)).arg(version);
    }

private:
    Action m_cancel;
};

// A file that can't be opened reads as empty, so tests can poll for one that doesn't exist yet.
QByteArray readAll(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates missing parent folders and replaces an existing file. Empty permissions leave the
// system's default in place; a short write or a failed change of permissions gives false.
bool writeFile(const QString& path, const QByteArray& bytes, QFile::Permissions permissions = {})
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
        return false;
    file.close();
    return permissions == QFile::Permissions() || file.setPermissions(permissions);
}

// A snapshot of an install folder: every path with its link target or size, so "nothing installed" can be
// compared whole.
QStringList snapshot(const QString& root)
{
    QStringList entries;
    // Hidden brings in dot names such as a leftover ".download-" folder, and System brings in
    // broken links. Links to folders are listed but not entered, so "current" shows up as one
    // entry and its version isn't listed twice.
    QDirIterator it(root, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QFileInfo entry(it.next());
        // Paths are cut to the part below the root. The program from init() gives
        // "/versions/1.0.0/bin/Corvath 10", because its script is 10 bytes long; a link gives its
        // target in place of a size.
        entries << entry.filePath().mid(root.size())
                + (entry.isSymLink() ? u" -> "_s + entry.symLinkTarget() : u" %1"_s.arg(entry.size()));
    }
    // The iterator promises no order, so two snapshots of the same folder could differ without
    // sorting.
    entries.sort();
    return entries;
}

} // namespace

class TestUpdater : public QObject
{
    Q_OBJECT

    SigningKey m_key;
    // Replaced by init() for each test, which deletes the folder of the test before.
    std::unique_ptr<QTemporaryDir> m_temp;
    std::unique_ptr<LoopbackHttpServer> m_server;
    FakeSettings m_settings;
    // Passed to the updaters both as user driver and as delegate, so prompts and news end up in
    // one list.
    RecordingDriver m_driver;
    // Counts calls of the quit callback, which here takes the place of ending the program.
    int m_quits = 0;
    QByteArray m_archive;
    QStringList m_log;

    QString root() const { return m_temp->filePath(u"Wendary"_s); }
    // Lies beside the install folder and not in it, so a relaunch doesn't change what snapshot()
    // or the folder listings see.
    QString relaunchMark() const { return m_temp->filePath(u"relaunched"_s); }

    // A release archive whose program records how it was started.
    // `prepare` adds to the staging folder; `members` are the names given to tar, kept as they are.
    QByteArray makeArchive(const QString& version, bool withProgram = true,
        const std::function<void(const QString&)>& prepare = {}, const QStringList& members = { u"."_s })
    {
        // The version names the staging folder, so a test that builds a second archive must pass
        // another text, or the files of the first would be packed again.
        const QString staging = m_temp->filePath(u"staging-"_s + version);
        // The script writes the path it was started by and then its arguments, one to a line, into
        // the relaunch mark.
        const QByteArray program
            = "#!/bin/sh\nprintf '%s\\n' \"$0\" \"$@\" > '" + QFile::encodeName(relaunchMark()) + "'\n";
        // Without the program, a file of another name takes its place, so the archive stays
        // complete in other respects.
        writeFile(staging + (withProgram ? u"/bin/Corvath"_s : u"/bin/other"_s), program,
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        // Archives lacking a file of this name are refused, as the "no updater" case shows. The
        // content is plain text and not a loadable library.
        writeFile(staging + u"/bin/"_s + QLatin1StringView(UpdaterModule::fileName), "module");
        writeFile(staging + u"/share/version"_s, version.toUtf8());
        const QString archive = staging + u".tar.gz"_s;
        // Runs after the standard files are written and before tar reads them, so it can remove
        // files as well as add them.
        if (prepare)
            prepare(staging);
        // With -C the names are taken relative to the staging folder. -P keeps them as given;
        // without it tar would strip the leading "../" that the "member above" case relies on.
        QProcess::execute(u"tar"_s, QStringList{ u"-czPf"_s, archive, u"-C"_s, staging } + members);
        return readAll(archive);
    }

    QByteArray feedFor(const QList<QJsonObject>& versions)
    {
        QJsonArray list;
        for (const QJsonObject& version : versions)
            list.append(version);
        return QJsonDocument(QJsonObject{ { u"versions"_s, list } }).toJson();
    }

    // Size and checksum are worked out from the bytes given, so the entry fits that archive and no
    // other. A test that serves different bytes must build a new entry or expect a refusal.
    QJsonObject release(
        const QString& version, const QByteArray& archive, const QString& path = u"/release.tar.gz"_s)
    {
        return { { u"version"_s, version }, { u"url"_s, path }, { u"size"_s, archive.size() },
            { u"sha256"_s,
                QString::fromLatin1(
                    QCryptographicHash::hash(archive, QCryptographicHash::Sha256).toHex()) } };
    }

    // The signature is a parameter of its own, so a test can publish one that doesn't belong to
    // the feed. It is served as Base64 text with a line end.
    void publish(const QByteArray& feed, const QByteArray& signature)
    {
        m_server->route(u"/feed.json"_s, { feed });
        m_server->route(u"/feed.json.sig"_s, { signature.toBase64() + '\n' });
    }

    // Describes an install that may update: the version and folder match what init() lays out, and
    // the key belongs to the one that signs the feeds. Needs m_temp and m_server, so call it after
    // init() has made them.
    Updater::Options options(std::chrono::milliseconds timeout = std::chrono::seconds(10))
    {
        Updater::Options options;
        options.feed = QUrl(m_server->url(u"/feed.json"_s));
        options.publicKey = m_key.publicKey();
        options.currentVersion = u"1.0.0"_s;
        options.install = InstallFolder(root());
        options.timeout = timeout;
        options.relaunchArguments = { u"--after-update"_s };
        options.quit = [this] { ++m_quits; };
        return options;
    }

    // Runs one user-started check to its end.
    bool runCheck(Updater& updater)
    {
        updater.checkForUpdates();
        // Both signs are needed: a refused, cancelled or needless update dismisses the driver,
        // while an installed one calls quit with no dismissal before it. The result is false if
        // neither comes within 20 seconds.
        return QTest::qWaitFor([&] { return m_driver.over || m_quits > 0; }, 20000);
    }

private Q_SLOTS:
    void init()
    {
        TestSupport::failOnWarnings();
        m_temp = std::make_unique<QTemporaryDir>();
        QVERIFY(m_temp->isValid());
        m_server = std::make_unique<LoopbackHttpServer>();
        m_settings = FakeSettings();
        // With no answer stored, start() would ask for permission and put one more event at the
        // front of the expected lists.
        m_settings.setValue(QLatin1StringView(Updater::automaticKey), false);
        m_driver = RecordingDriver();
        m_quits = 0;
        m_log.clear();
        SystemLog::setSink([this](const QString& line) { m_log << line; });

        // The running version, installed the way an update expects.
        QVERIFY(writeFile(root() + u"/versions/1.0.0/bin/Corvath"_s, "#!/bin/sh\n",
            QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        // The target is relative, so it is resolved from the folder the link lies in and points to
        // versions/1.0.0 below the root.
        QVERIFY(QFile::link(u"versions/1.0.0"_s, root() + u"/current"_s));
        m_archive = makeArchive(u"1.1.0"_s);
        m_server->route(u"/release.tar.gz"_s, { m_archive });
        // The older release comes first, so the updater has to choose by version and not by
        // position.
        const QByteArray feed = feedFor({ release(u"0.9.0"_s, m_archive), release(u"1.1.0"_s, m_archive) });
        publish(feed, m_key.sign(feed));
    }

    void cleanup()
    {
        // The sink writes into this object's m_log, so it is taken out before the object can go.
        SystemLog::setSink({});
        // A relaunched stand-in writes into the temporary folder: it must be done before the folder goes.
        if (m_quits > 0)
            QTRY_VERIFY_WITH_TIMEOUT(readAll(relaunchMark()).endsWith('\n'), 10000);
    }

    void goodUpdateIsInstalledAndRelaunched()
    {
        // What a killed run left of its download goes at the start.
        QVERIFY(writeFile(root() + u"/versions/.download-AbCdEf/release.tar.gz"_s, "half"));
        Updater updater(options(), m_driver, m_driver, m_settings);
        // start() returns the reason for a refusal, so an empty result means that the updater
        // accepted its options.
        QCOMPARE(updater.start(), std::nullopt);
        QVERIFY(runCheck(updater));
        QCOMPARE(m_quits, 1);
        // The delegate hears of the version before the driver is asked about it. The list ends
        // with "installing" because quit closes this session.
        QCOMPARE(m_driver.events,
            QStringList({ u"checking"_s, u"news: found 1.1.0"_s, u"found 1.1.0 by user"_s,
                u"news: choice 0 1.1.0"_s, u"downloading"_s, u"length %1"_s.arg(m_archive.size()),
                u"extracting"_s, u"progress 0.5"_s, u"progress 1"_s, u"ready"_s, u"installing"_s }));
        QCOMPARE(m_driver.bytes, quint64(m_archive.size()));

        // The new version is current, the old one stays beside it, and nothing else is left.
        QCOMPARE(QFileInfo(root() + u"/current"_s).symLinkTarget(), root() + u"/versions/1.1.0"_s);
        QCOMPARE(readAll(root() + u"/current/share/version"_s), QByteArray("1.1.0"));
        // Hidden is what would make a remaining ".download-" folder show up in this list.
        QCOMPARE(
            QDir(root() + u"/versions"_s).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({ u"1.0.0"_s, u"1.1.0"_s }));
        QCOMPARE(
            QDir(root()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System),
            QStringList({ u"current"_s, u"versions"_s }));

        // The stand-in program was started through the install's launcher, with the arguments given.
        QTRY_VERIFY_WITH_TIMEOUT(readAll(relaunchMark()).endsWith('\n'), 10000);
        QCOMPARE(
            readAll(relaunchMark()), QFile::encodeName(root() + u"/current/bin/Corvath\n--after-update\n"_s));
    }

    // The first column selects a branch in refusals(); the second is a piece of the error message,
    // so variable parts such as byte counts can stay out of it.
    void refusals_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("feed missing")
            << u"feed missing"_s << u"Couldn’t read the update feed: it isn’t there"_s;
        QTest::newRow("signature missing")
            << u"signature missing"_s << u"Couldn’t read the update feed’s signature: it isn’t there"_s;
        QTest::newRow("signature malformed") << u"signature malformed"_s << u"signature is malformed"_s;
        QTest::newRow("feed tampered with")
            << u"feed tampered"_s << u"signature doesn’t match Wendary’s key"_s;
        QTest::newRow("signed by another key")
            << u"other key"_s << u"signature doesn’t match Wendary’s key"_s;
        QTest::newRow("feed malformed")
            << u"feed malformed"_s << u"The update feed is malformed: it isn’t a JSON object"_s;
        QTest::newRow("entry malformed") << u"entry malformed"_s << u"entry 1 has no valid version"_s;
        QTest::newRow("plain http elsewhere")
            << u"http elsewhere"_s << u"entry 1 has no valid https address"_s;
        QTest::newRow("feed too large")
            << u"feed too large"_s << u"The update feed is larger than 1048576 bytes"_s;
        QTest::newRow("archive missing")
            << u"archive missing"_s << u"Couldn’t download the update (HTTP 404)"_s;
        QTest::newRow("archive tampered with")
            << u"archive tampered"_s << u"doesn’t match the checksum in the signed feed"_s;
        QTest::newRow("archive larger than signed")
            << u"archive larger"_s << u"differs from the signed feed’s"_s;
        QTest::newRow("archive longer, no length given")
            << u"archive longer"_s << u"larger than the signed feed says"_s;
        QTest::newRow("archive too large") << u"archive too large"_s << u"is too large to download"_s;
        QTest::newRow("archive malformed") << u"archive malformed"_s << u"The update couldn’t be unpacked"_s;
        QTest::newRow("archive without the program") << u"no program"_s << u"holds no program bin/Corvath"_s;
        QTest::newRow("archive without the updater")
            << u"no updater"_s << u"holds no updater bin/libcorvath-updater.so"_s;
        QTest::newRow("archive with a link out of it")
            << u"link out"_s << u"holds a link that leads out of it (escape)"_s;
        QTest::newRow("archive with a member above it")
            << u"member above"_s << u"The update couldn’t be unpacked"_s;
        QTest::newRow("download cut half-way") << u"cut"_s << u"The download broke off after"_s;
    }

    void refusals()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        // Starts from a feed, signature and archive that fit together, so each branch has to spoil
        // only what it is about.
        QJsonObject entry = release(u"1.1.0"_s, m_archive);
        QByteArray feed = feedFor({ entry });
        QByteArray signature = m_key.sign(feed);
        QByteArray archive = m_archive;
        LoopbackHttpServer::Response download{ archive };

        // Signs the new bytes as well, so the check gets past the signature and fails on what the
        // feed says.
        const auto signedFeed = [&](const QByteArray& bytes) {
            feed = bytes;
            signature = m_key.sign(feed);
        };
        if (change == "feed missing"_L1) {
            m_server->route(u"/feed.json"_s, { "gone", 404 });
        } else if (change == "signature missing"_L1) {
            m_server->route(u"/feed.json"_s, { feed });
            m_server->route(u"/feed.json.sig"_s, { "gone", 404 });
        } else if (change == "signature malformed"_L1) {
            m_server->route(u"/feed.json"_s, { feed });
            m_server->route(u"/feed.json.sig"_s, { "bm90IGEgc2lnbmF0dXJl" });
        } else if (change == "feed tampered"_L1) {
            // The feed stays well-formed and names a version above 1.0.0, but the signature still
            // belongs to the bytes before the change.
            publish(QByteArray(feed).replace("1.1.0", "1.2.0"), signature);
        } else if (change == "other key"_L1) {
            // The signature is valid for these bytes, but under a new key pair that the updater's
            // options don't name.
            publish(feed, SigningKey().sign(feed));
        } else if (change == "feed malformed"_L1) {
            signedFeed("<rss>no</rss>");
        } else if (change == "entry malformed"_L1) {
            entry.insert(u"version"_s, u"1.x"_s);
            signedFeed(feedFor({ entry }));
        } else if (change == "http elsewhere"_L1) {
            entry.insert(u"url"_s, u"http://example.org/release.tar.gz"_s);
            signedFeed(feedFor({ entry }));
        } else if (change == "feed too large"_L1) {
            // As many spaces as the limit allows, on top of the feed, exceed it whatever the
            // feed's length. JSON permits spaces at the end, so the content itself stays valid.
            signedFeed(feed + QByteArray(UpdateFeed::maximumFeedSize, ' '));
        } else if (change == "archive missing"_L1) {
            download = { "gone", 404 };
        } else if (change == "archive tampered"_L1) {
            // Flipping one bit leaves the length as signed, so comparing sizes can't catch it and
            // the checksum has to.
            archive[archive.size() / 2] = char(archive[archive.size() / 2] ^ 1);
            download = { archive };
        } else if (change == "archive larger"_L1) {
            download = { archive + "more" };
        } else if (change == "archive longer"_L1) {
            // A server that names no length and sends more than the feed says.
            download = { archive + "more", 200, -2 };
        } else if (change == "archive too large"_L1) {
            // One byte over the limit is the smallest size above it. The served archive stays
            // small, as the number in the feed is enough for the refusal.
            entry.insert(u"size"_s, double(UpdateFeed::maximumArchiveSize + 1));
            signedFeed(feedFor({ entry }));
        } else if (change == "archive malformed"_L1) {
            archive = "this is not a tar archive at all";
            download = { archive };
            // The entry is built from the bad bytes, so size and checksum agree and the failure
            // comes from unpacking.
            signedFeed(feedFor({ release(u"1.1.0"_s, archive) }));
        } else if (change == "no program"_L1) {
            // The suffix gives this archive a staging folder of its own; the feed still offers it
            // as 1.1.0.
            archive = makeArchive(u"1.1.0-without"_s, false);
            download = { archive };
            signedFeed(feedFor({ release(u"1.1.0"_s, archive) }));
        } else if (change == "no updater"_L1) {
            // Installed, it could never update itself again.
            archive = makeArchive(u"1.1.0-no-updater"_s, true, [](const QString& staging) {
                QVERIFY(QFile::remove(staging + u"/bin/"_s + QLatin1StringView(UpdaterModule::fileName)));
            });
            download = { archive };
            signedFeed(feedFor({ release(u"1.1.0"_s, archive) }));
        } else if (change == "link out"_L1) {
            archive = makeArchive(u"1.1.0-link"_s, true, [this](const QString& staging) {
                // The link points to the temporary folder by its absolute path, which lies outside
                // whatever folder the archive is unpacked into.
                QVERIFY(QFile::link(m_temp->path(), staging + u"/share/escape"_s));
            });
            download = { archive };
            signedFeed(feedFor({ release(u"1.1.0"_s, archive) }));
        } else if (change == "member above"_L1) {
            // The extra file is written next to the staging folder and packed as "../above". The
            // "." keeps the regular content in the archive too.
            archive = makeArchive(u"1.1.0-above"_s, true,
                [this](const QString&) { writeFile(m_temp->filePath(u"above"_s), "x"); },
                { u"."_s, u"../above"_s });
            download = { archive };
            signedFeed(feedFor({ release(u"1.1.0"_s, archive) }));
        } else if (change == "cut"_L1) {
            // The feed still promises the full size, but the connection delivers only half of it.
            download.cutAfter = archive.size() / 2;
        }
        // These cases have set up their feed and signature routes already; publishing here would
        // replace the broken answers with matching ones. The others need it because the feed from
        // init() has different entries.
        if (!change.startsWith("feed missing"_L1) && !change.startsWith("signature"_L1)
            && change != "feed tampered"_L1 && change != "other key"_L1)
            publish(feed, signature);
        m_server->route(u"/release.tar.gz"_s, download);

        // Taken before the updater exists, so whatever start() or the check changes in the folder
        // counts as a difference.
        const QStringList before = snapshot(root());
        Updater updater(options(), m_driver, m_driver, m_settings);
        QCOMPARE(updater.start(), std::nullopt);
        QVERIFY(runCheck(updater));
        QCOMPARE(m_quits, 0);
        const QStringList errors = m_driver.events.filter(u"error: "_s);
        // One failure must be reported once, and the dismissal must follow it.
        QCOMPARE(errors.size(), 1);
        QVERIFY2(errors.first().contains(reason), qPrintable(errors.first()));
        QCOMPARE(m_driver.events.last(), u"dismissed"_s);
        // Nothing installed, nothing left behind, nothing started.
        QCOMPARE(snapshot(root()), before);
        QVERIFY(!QFile::exists(relaunchMark()));
        QVERIFY(!updater.sessionInProgress());
    }

    void olderOrEqualVersionIsNoUpdate()
    {
        // 1.0.0 is the running version and 0.9.9 is below it, so neither counts as newer although
        // both are properly signed.
        const QByteArray feed = feedFor({ release(u"1.0.0"_s, m_archive), release(u"0.9.9"_s, m_archive) });
        publish(feed, m_key.sign(feed));
        const QStringList before = snapshot(root());
        Updater updater(options(), m_driver, m_driver, m_settings);
        QCOMPARE(updater.start(), std::nullopt);
        QVERIFY(runCheck(updater));
        QCOMPARE(m_driver.events,
            QStringList({ u"checking"_s, u"news: none"_s,
                u"not found: Wendary 1.0.0 is the newest version."_s, u"dismissed"_s }));
        // The decision has to come from the feed alone, before the archive is requested.
        QCOMPARE(m_server->requests(u"/release.tar.gz"_s), 0);
        QCOMPARE(snapshot(root()), before);
    }

    void slowServer_data()
    {
        QTest::addColumn<int>("timeout");
        QTest::addColumn<int>("pause");
        QTest::addColumn<int>("stall");
        QTest::addColumn<bool>("installed");
        // At most eight pieces with 60 ms each make about 480 ms, which is under the 800 ms limit.
        QTest::newRow("slow but steady, within the limit") << 800 << 60 << 0 << true;
        QTest::newRow("a pause within the limit") << 1500 << 0 << 500 << true;
        // The server is silent for 1200 ms, four times the limit.
        QTest::newRow("a stall past the limit") << 300 << 0 << 1200 << false;
    }

    void slowServer()
    {
        QFETCH(int, timeout);
        QFETCH(int, pause);
        QFETCH(int, stall);
        QFETCH(bool, installed);
        LoopbackHttpServer::Response download{ m_archive };
        // Rounding down and adding one gives at most eight pieces: 1000 bytes make pieces of 126,
        // with 118 left for the eighth.
        download.chunk = int(m_archive.size() / 8) + 1;
        download.pause = pause;
        if (stall > 0) {
            // Stalls at the halfway point, so the limit is tried on a download that has already
            // begun.
            download.stallAt = m_archive.size() / 2;
            download.stall = stall;
        }
        m_server->route(u"/release.tar.gz"_s, download);
        const QStringList before = snapshot(root());
        Updater updater(options(std::chrono::milliseconds(timeout)), m_driver, m_driver, m_settings);
        QCOMPARE(updater.start(), std::nullopt);
        QVERIFY(runCheck(updater));
        QCOMPARE(m_quits, installed ? 1 : 0);
        if (installed) {
            QCOMPARE(readAll(root() + u"/current/share/version"_s), QByteArray("1.1.0"));
        } else {
            QVERIFY2(m_driver.events.filter(u"error: The download stopped: the server didn’t answer"_s).size()
                    == 1,
                qPrintable(m_driver.events.join(u'\n')));
            QCOMPARE(snapshot(root()), before);
        }
    }

    void cancelledDownloadLeavesNothing()
    {
        m_driver.cancelOnFirstData = true;
        LoopbackHttpServer::Response download{ m_archive };
        download.chunk = 1000;
        download.pause = 20;
        m_server->route(u"/release.tar.gz"_s, download);
        const QStringList before = snapshot(root());
        Updater updater(options(), m_driver, m_driver, m_settings);
        QCOMPARE(updater.start(), std::nullopt);
        QVERIFY(runCheck(updater));
        QCOMPARE(m_driver.events.last(), u"dismissed"_s);
        // Cancelling is the user's choice, so the session ends without an error event.
        QCOMPARE(m_driver.events.filter(u"error"_s), QStringList());
        QCOMPARE(snapshot(root()), before);
    }

    void backgroundChecks()
    {
        // One updater serves the whole test, so each check starts from what the one before left in
        // it and in the settings.
        Updater updater(options(), m_driver, m_driver, m_settings);
        QCOMPARE(updater.start(), std::nullopt);

        // A failure of a check nobody asked for goes to the log only.
        m_server->route(u"/feed.json"_s, { "gone", 404 });
        updater.checkInBackground();
        QVERIFY(QTest::qWaitFor([&] { return m_driver.over; }, 10000));
        // A background check doesn't announce itself either, so "checking" is missing too.
        QCOMPARE(m_driver.events, QStringList{ u"dismissed"_s });
        QCOMPARE(m_log.size(), 1);
        QVERIFY(m_log.first().startsWith(u"Wendary: update check failed: Couldn’t read the update feed"_s));

        // A newer version shows as found, not by the user; skipping it keeps later scheduled checks quiet.
        const QByteArray feed = feedFor({ release(u"1.1.0"_s, m_archive) });
        publish(feed, m_key.sign(feed));
        // Assigning a new value keeps the object the updater was given and clears its events. It
        // also resets "over", which would otherwise end the next wait before the check has run.
        m_driver = RecordingDriver();
        m_driver.onFound = UpdateChoice::skip;
        updater.checkInBackground();
        QVERIFY(QTest::qWaitFor([&] { return m_driver.over; }, 10000));
        QCOMPARE(m_driver.events,
            QStringList(
                { u"news: found 1.1.0"_s, u"found 1.1.0"_s, u"news: choice 1 1.1.0"_s, u"dismissed"_s }));
        QCOMPARE(m_settings.value(QLatin1StringView(Updater::skippedKey)).toString(), u"1.1.0"_s);

        // The fresh driver would answer a prompt with install, so this list also proves that no
        // prompt came.
        m_driver = RecordingDriver();
        updater.checkInBackground();
        QVERIFY(QTest::qWaitFor([&] { return m_driver.over; }, 10000));
        QCOMPARE(m_driver.events, QStringList({ u"news: none"_s, u"dismissed"_s }));

        // The user still gets the skipped version when they ask; a second ask while it shows brings it
        // forward.
        m_driver = RecordingDriver();
        // Leaves the prompt open, which keeps the session running for the second request below.
        m_driver.onFound.reset();
        updater.checkForUpdates();
        // Waits for the prompt itself, since an unanswered session never sets "over".
        QVERIFY(QTest::qWaitFor([&] { return m_driver.events.contains(u"found 1.1.0 by user"_s); }, 10000));
        updater.checkForUpdates();
        QCOMPARE(m_driver.events.last(), u"focus"_s);
        QVERIFY(updater.sessionInProgress());
    }

    void startsOnlyWhereItCanUpdate_data()
    {
        QTest::addColumn<QString>("change");
        QTest::addColumn<QString>("reason");
        QTest::newRow("a build tree")
            << u"no install"_s << u"isn’t running from a self-contained install folder"_s;
        QTest::newRow("no feed") << u"no feed"_s << u"No update feed is set."_s;
        QTest::newRow("plain http feed") << u"http feed"_s << u"isn’t an https address"_s;
        // This row passes 31 bytes, one short of an Ed25519 public key, so it tries a key of the
        // wrong length and not an absent one.
        QTest::newRow("no key") << u"no key"_s << u"No valid key for checking updates is set."_s;
    }

    void startsOnlyWhereItCanUpdate()
    {
        QFETCH(QString, change);
        QFETCH(QString, reason);
        // The options are complete at first and each row spoils one of them, so the refusal can be
        // traced to that one.
        Updater::Options given = options();
        if (change == "no install"_L1)
            given.install.reset();
        else if (change == "no feed"_L1)
            given.feed = QUrl();
        else if (change == "http feed"_L1)
            given.feed = QUrl(u"http://example.org/feed.json"_s);
        else if (change == "no key"_L1)
            given.publicKey = QByteArray(31, 'k');
        Updater updater(given, m_driver, m_driver, m_settings);
        const std::optional<QString> refused = updater.start();
        QVERIFY(refused);
        QVERIFY2(refused->contains(reason), qPrintable(*refused));
    }

    void asksOnceForAutomaticChecks()
    {
        // Takes away the answer that init() stores, so this start is the first one without a
        // decision.
        m_settings.remove(QLatin1StringView(Updater::automaticKey));
        Updater updater(options(), m_driver, m_driver, m_settings);
        QCOMPARE(updater.start(), std::nullopt);
        // Compared straight after start() without waiting, so the question has to be asked inside
        // that call.
        QCOMPARE(m_driver.events, QStringList{ u"permission"_s });
        QCOMPARE(m_settings.boolValue(QLatin1StringView(Updater::automaticKey)), std::optional(true));
        Updater again(options(), m_driver, m_driver, m_settings);
        QCOMPARE(again.start(), std::nullopt);
        // The second updater shares settings and driver with the first. The list still holding one
        // entry shows that the stored answer was used.
        QCOMPARE(m_driver.events, QStringList{ u"permission"_s });
    }

    // The update window's driver and model over the real updater: the phases the card shows, with the
    // user pressing "Update" once.
    void driverFollowsARealUpdate()
    {
        // Driver and news are declared before the updater, so they are destroyed after it and
        // outlive its use of them.
        UpdateDriver driver;
        UpdateNews news;
        QList<UpdateModel::Phase> phases;
        connect(&driver.model(), &UpdateModel::changed, this, [&] {
            phases.append(driver.model().phase());
            // The call is queued so that install() runs after the model has finished its change
            // signal. Called directly, it would change the phase again in the middle of that
            // signal.
            if (std::holds_alternative<UpdateModel::Found>(driver.model().phase()))
                QMetaObject::invokeMethod(
                    &driver.model(), [&] { driver.model().install(); }, Qt::QueuedConnection);
        });
        Updater updater(options(), driver, news, m_settings);
        QCOMPARE(updater.start(), std::nullopt);
        updater.checkForUpdates();
        // This test has no recording driver to watch, so the quit callback is the only sign of the
        // end.
        QVERIFY(QTest::qWaitFor([&] { return m_quits > 0; }, 20000));

        const quint64 size = quint64(m_archive.size());
        QCOMPARE(phases.first(), UpdateModel::Phase(UpdateModel::Found{ u"1.1.0"_s }));
        // The total is 0 until the server's length is known; the next phase fills it in with
        // nothing received yet.
        QCOMPARE(phases.at(1), UpdateModel::Phase(UpdateModel::Downloading{ 0, 0 }));
        QCOMPARE(phases.at(2), UpdateModel::Phase(UpdateModel::Downloading{ 0, size }));
        const qsizetype extracting = phases.indexOf(UpdateModel::Phase(UpdateModel::Extracting{ 0 }));
        // How many download phases lie in between depends on how the data arrives, so the first
        // extracting phase is searched for. The check also catches -1, the result when there is
        // none.
        QVERIFY(extracting > 2);
        QCOMPARE(phases.at(extracting - 1), UpdateModel::Phase(UpdateModel::Downloading{ size, size }));
        QCOMPARE(phases.mid(extracting),
            QList<UpdateModel::Phase>({ UpdateModel::Extracting{ 0 }, UpdateModel::Extracting{ 0.5 },
                UpdateModel::Extracting{ 1 }, UpdateModel::Installing{} }));
        QCOMPARE(Updates::waiting(), std::optional(u"1.1.0"_s));
        QCOMPARE(readAll(root() + u"/current/share/version"_s), QByteArray("1.1.0"));
    }

    // The install folder is found from the program's real path.
    void installFolderOfAProgram()
    {
        QCOMPARE(InstallFolder::containing(root() + u"/current/bin/Corvath"_s)->root(), root());
        QCOMPARE(InstallFolder::containing(root() + u"/versions/1.0.0/bin/Corvath"_s)->root(), root());
        // The program really exists in this version, so the refusal below can't come from a
        // missing file.
        QVERIFY(writeFile(root() + u"/versions/0.9.0/bin/Corvath"_s, "#!/bin/sh\n"));
        // Not the current version, and not an install at all.
        QVERIFY(!InstallFolder::containing(root() + u"/versions/0.9.0/bin/Corvath"_s));
        QVERIFY(!InstallFolder::containing(QStringLiteral(CORVATH_BINARY_DIR "/app/Corvath")));
    }

    // The application reaches the updater only through its module's entry, which starts it as the
    // application would; the options come from the settings, and a program outside an install gets no
    // updater.
    void moduleEntryStartsTheUpdater()
    {
        const QByteArray path = CORVATH_BINARY_DIR "/app/" + QByteArray(UpdaterModule::fileName);
        // RTLD_NOW resolves the module's functions at once, so a missing one fails here and not at
        // a later call. RTLD_LOCAL keeps its symbols out of the lookups of other libraries.
        void* module = ::dlopen(path.constData(), RTLD_NOW | RTLD_LOCAL);
        QVERIFY2(module, ::dlerror());
        const auto entry = reinterpret_cast<UpdaterModule::Entry>(::dlsym(module, UpdaterModule::entryName));
        QVERIFY(entry);
        QString failure;
        // The test program doesn't run from an install, so the entry returns no updater. Getting
        // this very message shows that the module's code was reached.
        QCOMPARE(entry(m_driver, m_driver, m_settings, failure), nullptr);
        QCOMPARE(failure, UpdaterModule::notInstalled());
    }

    // Only a module of this very version, named by its full path, is entered.
    void moduleOfThisVersionOnly_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("failure");
        // The macro holds a quoted path, and joining it with the literals around it makes one
        // QString literal. Passing the version check shows as the message that comes after it,
        // about not being installed.
        QTest::newRow("this version") << u"" UPDATER_MODULE ""_s << UpdaterModule::notInstalled();
        // The entry of this module aborts the process, so calling it would end the whole test run
        // and not just fail this row.
        QTest::newRow("another version")
            << u"" OTHER_UPDATER_MODULE ""_s
            << u"Its module " OTHER_UPDATER_MODULE
               " is of version 0.0.1, not %1."_s.arg(QLatin1StringView(UpdaterModule::version()));
        QTest::newRow("no module") << u"/nonexistent/libcorvath-updater.so"_s
                                   << u"Its module /nonexistent/libcorvath-updater.so couldn’t be loaded"_s;
        // The loader looks for a name without a slash in its search path, so a bare name could
        // bring in a file from somewhere else.
        QTest::newRow("a bare name")
            << QString::fromLatin1(UpdaterModule::fileName)
            << u"Its module libcorvath-updater.so isn’t named by an absolute path."_s;
    }

    void moduleOfThisVersionOnly()
    {
        QFETCH(QString, path);
        QFETCH(QString, failure);
        QString failed;
        QCOMPARE(UpdaterModule::startFrom(path, m_driver, m_driver, m_settings, failed), nullptr);
        // Only the beginning has to match, so a message may carry further detail behind it.
        QVERIFY2(failed.startsWith(failure), qPrintable(failed));
    }
};

QTEST_GUILESS_MAIN(TestUpdater)
#include "tst_updater.moc"
