/*
 * Runs one update session at a time as a chain of asynchronous steps: fetch the feed, fetch its
 * signature, verify, offer, download, unpack, inspect, switch the "current" link and relaunch. The
 * state of the chain lives in m_session, and each step starts the next from a network, process or
 * user callback. A call into the driver may answer at once and end the session, so code that goes
 * on after such a call tests m_session first. Failed steps go to fail(), which needs a live
 * session. start() has to succeed before any check, since later steps use the options it tested
 * without testing them again.
 */
#include "platform/update/Updater.h"

#include "platform/AtomicFile.h"
#include "platform/SystemLog.h"
#include "platform/update/Signature.h"
#include "platform/update/UpdaterModule.h"

#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QPointer>
#include <QProcess>
#include <QTemporaryDir>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

#ifndef CORVATH_VERSION
#define CORVATH_VERSION ""
#endif
#ifndef CORVATH_UPDATE_FEED
#define CORVATH_UPDATE_FEED ""
#endif
#ifndef CORVATH_UPDATE_KEY
#define CORVATH_UPDATE_KEY ""
#endif

namespace {

// The Base64 text of a 64-byte signature has 88 characters, so this leaves ample room for white
// space.
constexpr qint64 maximumSignatureSize = 1024;
constexpr int unpackTimeoutMs = 120'000;

QString sizeText(qint64 bytes)
{
    return QString::number(bytes);
}

} // namespace

// One check, and the download and install that may follow it.
struct Updater::Session
{
    // Lets once() tell this session from a later one when the driver answers late.
    quint64 id = 0;
    bool userInitiated = false;
    bool shown = false; // the user has seen something of this session
    // Empty until offer() sets it; the steps from choose() on read it without a test.
    std::optional<UpdateFeed::Release> release;
    QPointer<QNetworkReply> reply;
    QByteArray buffer; // the feed, while it arrives
    // The feed's exact bytes, kept apart because fetching the signature reuses the buffer and the
    // signature covers these bytes.
    QByteArray feed;
    std::unique_ptr<QTemporaryDir> work; // in the install's versions folder, so the unpacked release renames
    QFile archive;
    // Fed piece by piece as the archive is written, so the file needn't be read again for its
    // checksum.
    QCryptographicHash hash{ QCryptographicHash::Sha256 };
    qint64 received = 0;
    bool lengthReported = false;
    QPointer<QProcess> tar;

    ~Session()
    {
        // abort() emits finished at once. Without the disconnect the handlers would run while the
        // session is being destroyed and reach through an m_session that is already null.
        if (reply) {
            reply->disconnect();
            reply->abort();
            reply->deleteLater();
        }
        if (tar) {
            tar->disconnect();
            tar->kill();
            // The members are destroyed after this body, so tar is given up to a second to be gone
            // before the work folder is removed under it.
            tar->waitForFinished(1000);
            delete tar;
        }
        archive.close();
    }
};

// A value present in the settings wins over the one built in. Nothing is judged here: an unusable
// address, key or version comes out in start() as a reason not to run.
Updater::Options Updater::optionsFromSettings(const Settings& settings)
{
    Options options;
    const QVariant feed = settings.value(QLatin1StringView(feedKey));
    options.feed
        = QUrl(feed.isValid() ? feed.toString() : QStringLiteral(CORVATH_UPDATE_FEED), QUrl::StrictMode);
    const QVariant key = settings.value(QLatin1StringView(keyKey));
    options.publicKey = QByteArray::fromBase64(
        (key.isValid() ? key.toString() : QStringLiteral(CORVATH_UPDATE_KEY)).toLatin1());
    options.currentVersion = QCoreApplication::applicationVersion();
    if (options.currentVersion.isEmpty())
        options.currentVersion = QStringLiteral(CORVATH_VERSION);
    options.install = InstallFolder::ofThisProgram();
    // The first argument is the program's own name, which the launcher doesn't need.
    options.relaunchArguments = QCoreApplication::arguments().mid(1);
    return options;
}

// The driver and the delegate are interfaces held by reference, so both must outlive the updater.
Updater::Updater(
    Options options, UpdateUserDriver& driver, UpdaterDelegate& delegate, Settings& settings, QObject* parent)
    : QObject(parent)
    , m_options(std::move(options))
    , m_driver(driver)
    , m_delegate(delegate)
    , m_settings(settings)
{
    if (!m_options.quit)
        m_options.quit = [] { QCoreApplication::quit(); };
    // Redirects from https down to http are refused by Qt. One from http to http is still
    // followed, which is why the final address is tested again once a reply has finished.
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_network.setAutoDeleteReplies(false);
    // The timer is armed anew after each scheduled check. If a session is already running when it
    // fires, that check is dropped and the next comes a full interval later.
    m_schedule.setSingleShot(true);
    connect(&m_schedule, &QTimer::timeout, this, [this] {
        checkInBackground();
        scheduleNext(m_options.checkInterval);
    });
}

// Defined here because destroying m_session needs the complete Session type, which only this file
// has.
Updater::~Updater() = default;

// Wraps an action for the driver so that it runs at most once, and only while the session it was
// made in is still the current one. An answer kept from session 3 does nothing in session 4 or
// after the updater is gone. The flag is shared because copies of a std::function must count as
// one, and it is set before the action runs so that a nested call does nothing.
template <typename... Arguments>
std::function<void(Arguments...)> Updater::once(std::function<void(Arguments...)> action)
{
    const quint64 id = m_session ? m_session->id : 0;
    auto used = std::make_shared<bool>(false);
    return [self = QPointer<Updater>(this), id, used, action = std::move(action)](Arguments... arguments) {
        if (*used || !self || !self->m_session || self->m_session->id != id)
            return;
        *used = true;
        action(arguments...);
    };
}

// Returns nothing when the updater is running, else the reason it can't run, in words for the
// user. checkFeed() and installNow() dereference the parsed version and the install folder on the
// strength of these tests.
std::optional<QString> Updater::start()
{
    if (!m_options.install)
        return UpdaterModule::notInstalled();
    if (m_options.feed.isEmpty())
        return u"No update feed is set."_s;
    if (!m_options.feed.isValid() || !UpdateFeed::allowedUrl(m_options.feed))
        return u"The update feed’s address “%1” isn’t an https address."_s.arg(m_options.feed.toString());
    if (m_options.publicKey.size() != Signature::publicKeySize)
        return u"No valid key for checking updates is set."_s;
    if (!Version::parse(m_options.currentVersion))
        return u"The running version “%1” isn’t a version number."_s.arg(m_options.currentVersion);
    const QString versions = m_options.install->versionsDir();
    // Both folders are written to: the versions folder takes the download and the new release, the
    // root takes the new "current" link.
    if (::access(QFile::encodeName(m_options.install->root()).constData(), W_OK) != 0
        || ::access(QFile::encodeName(versions).constData(), W_OK) != 0)
        return u"The install folder “%1” isn’t writable."_s.arg(m_options.install->root());
    // The file is looked up as a path, without a search through PATH.
    if (!QFileInfo(m_options.tar).isExecutable())
        return u"%1 is missing."_s.arg(m_options.tar);

    // A download that an earlier run did not finish (it was killed, say) is of no use now.
    for (const QString& name : QDir(versions).entryList({ u".download-*"_s }, QDir::Dirs | QDir::Hidden))
        QDir(versions + u'/' + name).removeRecursively();

    // Three cases: no answer stored yet asks the user, true arms the timer, and false leaves only
    // the checks the user starts.
    const std::optional<bool> automatic = m_settings.boolValue(QLatin1StringView(automaticKey));
    if (!automatic) {
        // No session exists yet, so once() can't guard this reply; the QPointer covers an answer
        // that comes after the updater is gone.
        m_driver.showUpdatePermissionRequest([self = QPointer<Updater>(this)](bool checks, bool) {
            if (!self)
                return;
            self->m_settings.setValue(QLatin1StringView(automaticKey), checks);
            if (checks)
                self->scheduleNext(self->m_options.firstCheck);
        });
    } else if (*automatic) {
        scheduleNext(m_options.firstCheck);
    }
    return std::nullopt;
}

void Updater::scheduleNext(std::chrono::milliseconds delay)
{
    m_schedule.start(delay);
}

void Updater::checkForUpdates()
{
    begin(true);
}

void Updater::checkInBackground()
{
    begin(false);
}

// A running session is never replaced. A scheduled check gives way silently, while one from the
// user brings the running session's window forward.
void Updater::begin(bool userInitiated)
{
    if (m_session) {
        if (userInitiated)
            m_driver.showUpdateInFocus();
        return;
    }
    m_session = std::make_unique<Session>();
    m_session->id = ++m_sessions;
    m_session->userInitiated = userInitiated;
    const QUrl feed = m_options.feed;
    fetch(feed, UpdateFeed::maximumFeedSize, u"the update feed"_s, [this, feed](const QByteArray& bytes) {
        m_session->feed = bytes;
        QUrl signature = feed;
        // Only the path is extended, so a query in the feed's address stays behind the ".sig".
        signature.setPath(feed.path() + ".sig"_L1);
        fetch(signature, maximumSignatureSize, u"the update feed’s signature"_s,
            [this](const QByteArray& text) { checkFeed(m_session->feed, text); });
    });
    if (userInitiated) {
        // From here on fail() shows errors to the user instead of writing them to the log.
        m_session->shown = true;
        m_driver.showUserInitiatedUpdateCheck(once(std::function<void()>([this] { cancel(); })));
    }
}

QNetworkReply* Updater::get(const QUrl& url)
{
    QNetworkRequest request(url);
    // A transfer that stalls this long is aborted by Qt and ends with OperationCanceledError. The
    // updater disconnects its handlers before its own aborts, so in a finished handler that error
    // means a timeout.
    request.setTransferTimeout(int(m_options.timeout.count()));
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
    request.setHeader(QNetworkRequest::UserAgentHeader, u"Wendary/%1"_s.arg(m_options.currentVersion));
    request.setMaximumRedirectsAllowed(5);
    return m_network.get(request);
}

// Collects a small answer in the session's buffer and passes it to `done` only after status 200
// from an allowed address. There is one buffer and one reply per session, so a second fetch may
// start only when the first has finished, as begin() does from within `done`.
void Updater::fetch(
    const QUrl& url, qint64 limit, const QString& what, std::function<void(const QByteArray&)> done)
{
    QNetworkReply* reply = get(url);
    m_session->reply = reply;
    m_session->buffer.clear();
    connect(reply, &QNetworkReply::readyRead, this, [this, reply, limit, what] {
        m_session->buffer += reply->readAll();
        // Tested on each piece, so an endless answer is cut off early instead of filling memory.
        if (m_session->buffer.size() > limit)
            fail(u"%1 is larger than %2 bytes."_s.arg(what.left(1).toUpper() + what.mid(1), sizeText(limit)));
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply, what, done = std::move(done)] {
        reply->deleteLater();
        // Forgotten before anything can fail, so neither fail() nor the session's end aborts a
        // reply that has already finished.
        m_session->reply = nullptr;
        m_session->buffer += reply->readAll();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (reply->error() == QNetworkReply::OperationCanceledError)
            return fail(u"Couldn’t read %1: the server stopped answering."_s.arg(what));
        // After redirects this is the address that really answered, not the one asked for.
        if (!UpdateFeed::allowedUrl(reply->url()))
            return fail(u"Couldn’t read %1: it was sent on to an address that isn’t https."_s.arg(what));
        if (reply->error() == QNetworkReply::ContentNotFoundError || status == 404)
            return fail(u"Couldn’t read %1: it isn’t there (HTTP 404)."_s.arg(what));
        if (reply->error() != QNetworkReply::NoError)
            return fail(u"Couldn’t read %1: %2"_s.arg(what, reply->errorString()));
        if (status != 200)
            return fail(u"Couldn’t read %1 (HTTP %2)."_s.arg(what, QString::number(status)));
        // The buffer is moved out first, because `done` may start another fetch or end the
        // session; nothing may touch m_session after it.
        done(std::exchange(m_session->buffer, {}));
    });
}

// The order matters: the signature is verified over the raw bytes before the JSON parser sees any
// of them.
void Updater::checkFeed(const QByteArray& feed, const QByteArray& signatureText)
{
    const auto signature = UpdateFeed::signatureOf(signatureText);
    if (const auto* refusal = std::get_if<UpdateFeed::Refusal>(&signature))
        return fail(refusal->reason);
    if (!Signature::verify(m_options.publicKey, feed, std::get<QByteArray>(signature)))
        return fail(u"The update feed’s signature doesn’t match Wendary’s key, so the feed was refused."_s);
    // Relative archive addresses resolve against the configured feed address, even if the feed was
    // fetched through a redirect.
    const auto parsed = UpdateFeed::parse(feed, m_options.feed);
    if (const auto* refusal = std::get_if<UpdateFeed::Refusal>(&parsed))
        return fail(refusal->reason);
    const std::optional<Version> current = Version::parse(m_options.currentVersion);
    const std::optional<UpdateFeed::Release> newest
        = UpdateFeed::newest(std::get<QList<UpdateFeed::Release>>(parsed), *current);
    if (!newest)
        return notFound(u"Wendary %1 is the newest version."_s.arg(m_options.currentVersion));
    // Skipping holds for scheduled checks and for exactly that version. After 0.3.0 was skipped,
    // 0.4.0 is offered again, and a check by the user still offers 0.3.0.
    if (!m_session->userInitiated
        && m_settings.value(QLatin1StringView(skippedKey)).toString() == newest->version.text())
        return notFound(u"Version %1 was skipped."_s.arg(newest->version.text()));
    // The feed's parser accepts sizes up to 2^53, so the limit of 2^30 bytes (1 GiB) is applied
    // here, before anything is offered.
    if (newest->size > UpdateFeed::maximumArchiveSize)
        return fail(u"Version %1 is too large to download (%2 bytes)."_s.arg(
            newest->version.text(), sizeText(newest->size)));
    offer(*newest);
}

void Updater::offer(const UpdateFeed::Release& release)
{
    // Set before the driver is called, because its reply may run choose() at once, and choose()
    // reads the release.
    m_session->release = release;
    m_session->shown = true;
    m_delegate.didFindValidUpdate(release.version.text());
    m_driver.showUpdateFound(release.version.text(), m_session->userInitiated,
        once(std::function<void(UpdateChoice)>([this](UpdateChoice choice) { choose(choice); })));
}

void Updater::choose(UpdateChoice choice)
{
    const QString version = m_session->release->version.text();
    m_delegate.userDidMakeChoice(choice, version);
    switch (choice) {
    case UpdateChoice::install:
        return download();
    case UpdateChoice::skip:
        // The same text that checkFeed() compares with the newest version on scheduled checks.
        m_settings.setValue(QLatin1StringView(skippedKey), version);
        return end();
    case UpdateChoice::dismiss:
        return end();
    }
}

void Updater::download()
{
    Session& session = *m_session;
    const QString versions = m_options.install->versionsDir();
    // start() finds leftovers of a killed run by this name prefix, so the two must change
    // together. The leading dot also hides the folder from the clean-up in installNow().
    session.work = std::make_unique<QTemporaryDir>(versions + "/.download-XXXXXX"_L1);
    if (!session.work->isValid())
        return fail(u"Couldn’t make room for the download in “%1”."_s.arg(versions));
    session.archive.setFileName(session.work->filePath(u"release.tar.gz"_s));
    if (!session.archive.open(QIODevice::WriteOnly))
        return fail(u"Couldn’t save the download: %1"_s.arg(session.archive.errorString()));

    QNetworkReply* reply = get(session.release->url);
    session.reply = reply;
    connect(reply, &QNetworkReply::metaDataChanged, this, [this, reply] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const qint64 expected = m_session->release->size;
        // Refuses a wrong length before the body arrives. Redirects and error pages have lengths
        // of their own and are left out, and a missing header passes because the bytes are counted
        // anyway.
        if (length.isValid() && length.toLongLong() != expected
            && reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() == 200)
            return fail(u"The download’s size (%1 bytes) differs from the signed feed’s (%2 bytes)."_s.arg(
                sizeText(length.toLongLong()), sizeText(expected)));
    });
    connect(reply, &QNetworkReply::readyRead, this, [this] { received(); });
    connect(reply, &QNetworkReply::finished, this, [this] { downloaded(); });
    m_driver.showDownloadInitiated(once(std::function<void()>([this] { cancel(); })));
}

void Updater::received()
{
    Session& session = *m_session;
    if (session.reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() != 200)
        return; // the error is reported when the reply ends
    if (!session.lengthReported) {
        session.lengthReported = true;
        // The length shown is the signed one, not what the server claims, and it is announced
        // once, before the first piece.
        m_driver.showDownloadDidReceiveExpectedContentLength(quint64(session.release->size));
        if (!m_session)
            return;
    }
    const QByteArray bytes = session.reply->readAll();
    // Tested before writing, so the file never outgrows the signed size: with 90 of 100 bytes
    // stored, a piece of 20 makes 110 and is refused whole.
    if (session.received + bytes.size() > session.release->size)
        return fail(u"The download is larger than the signed feed says (%1 bytes)."_s.arg(
            sizeText(session.release->size)));
    if (session.archive.write(bytes) != bytes.size())
        return fail(u"Couldn’t save the download: %1"_s.arg(session.archive.errorString()));
    session.hash.addData(bytes);
    session.received += bytes.size();
    m_driver.showDownloadDidReceiveData(quint64(bytes.size()));
}

void Updater::downloaded()
{
    Session& session = *m_session;
    QNetworkReply* reply = session.reply;
    session.reply = nullptr;
    // Deletion waits for the event loop, so the reply can still be read in the rest of this
    // method.
    reply->deleteLater();
    if (reply->error() == QNetworkReply::NoError && reply->bytesAvailable() > 0) {
        session.reply = reply;
        received();
        if (!m_session)
            return;
        session.reply = nullptr;
    }
    const qint64 expected = session.release->size;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    // The tests run from the most telling cause to the least. Timeouts and HTTP errors also set a
    // network error, so they come before the general message; a success status other than 200 sets
    // none and needs its own test further down.
    if (reply->error() == QNetworkReply::OperationCanceledError)
        return fail(u"The download stopped: the server didn’t answer for %1 seconds."_s.arg(
            QString::number(double(m_options.timeout.count()) / 1000)));
    if (status >= 400)
        return fail(u"Couldn’t download the update (HTTP %1)."_s.arg(QString::number(status)));
    if (reply->error() != QNetworkReply::NoError && session.received > 0 && session.received < expected)
        return fail(u"The download broke off after %1 of %2 bytes."_s.arg(
            sizeText(session.received), sizeText(expected)));
    if (reply->error() != QNetworkReply::NoError)
        return fail(u"Couldn’t download the update: %1"_s.arg(reply->errorString()));
    if (status != 200)
        return fail(u"Couldn’t download the update (HTTP %1)."_s.arg(QString::number(status)));
    if (!UpdateFeed::allowedUrl(reply->url()))
        return fail(u"The download was sent on to an address that isn’t https."_s);
    if (session.received != expected)
        return fail(u"The download ended after %1 of %2 bytes."_s.arg(
            sizeText(session.received), sizeText(expected)));
    // Buffered data may fail to reach the disk only now, for instance when it is full, so this is
    // tested before the archive counts as saved.
    if (!session.archive.flush() || ::fsync(session.archive.handle()) != 0)
        return fail(u"Couldn’t save the download: %1"_s.arg(AtomicFile::describe(errno)));
    session.archive.close();
    unpack();
}

void Updater::unpack()
{
    Session& session = *m_session;
    m_driver.showDownloadDidStartExtractingUpdate();
    if (!m_session)
        return;
    // Nothing of the download is unpacked, or even looked into, before it is known to be the signed one.
    if (session.hash.result() != session.release->sha256) {
        QFile::remove(session.archive.fileName());
        return fail(u"The download doesn’t match the checksum in the signed feed, so it was deleted."_s);
    }
    // The progress moves in two steps, not with tar's own work: 0.5 once the checksum matched, 1.0
    // once the unpacked files were inspected.
    m_driver.showExtractionReceivedProgress(0.5);
    if (!m_session)
        return;
    const QString staging = session.work->filePath(u"unpacked"_s);
    if (!QDir().mkpath(staging))
        return fail(u"Couldn’t make room for the new version in “%1”."_s.arg(session.work->path()));
    auto* tar = new QProcess(this);
    session.tar = tar;
    tar->setProgram(m_options.tar);
    // The files belong to the user who runs the updater, with modes cut by the umask, whatever
    // owner and modes the archive records. The arguments go to tar without a shell, so spaces in
    // the paths do no harm.
    tar->setArguments(
        { u"--extract"_s, u"--gzip"_s, u"--file"_s, session.archive.fileName(), u"--directory"_s, staging,
            u"--no-same-owner"_s, u"--no-same-permissions"_s, u"--no-overwrite-dir"_s });
    // Puts tar's error text into the output read below, whose first line becomes the message.
    tar->setProcessChannelMode(QProcess::MergedChannels);
    connect(tar, &QProcess::finished, this, [this, tar](int code, QProcess::ExitStatus status) {
        tar->deleteLater();
        // Cleared because this runs inside the process's own signal: a session that ends now would
        // otherwise delete the process while it is still emitting.
        m_session->tar = nullptr;
        if (status != QProcess::NormalExit || code != 0) {
            const QString said = QString::fromLocal8Bit(tar->readAll()).trimmed().section(u'\n', 0, 0);
            return fail(
                u"The update couldn’t be unpacked: %1"_s.arg(said.isEmpty() ? u"tar failed"_s : said));
        }
        unpacked();
    });
    connect(tar, &QProcess::errorOccurred, this, [this, tar](QProcess::ProcessError error) {
        // A process that didn't start emits no finished signal, so that case ends here. A crash
        // emits both signals and is left to the handler above.
        if (error != QProcess::FailedToStart)
            return;
        tar->deleteLater();
        m_session->tar = nullptr;
        fail(u"The update couldn’t be unpacked: %1 didn’t start."_s.arg(m_options.tar));
    });
    // Killing tar makes it finish abnormally, so a timeout takes the ordinary failure path. With
    // tar as the context, the timer does nothing once the process object is gone.
    QTimer::singleShot(unpackTimeoutMs, tar, [tar] { tar->kill(); });
    tar->start();
}

void Updater::unpacked()
{
    const QString staging = m_session->work->filePath(u"unpacked"_s);
    // The archive is signed, so this is no defence against its maker; it catches a broken release before
    // it becomes current.
    const QFileInfo program(staging + "/bin/"_L1 + QLatin1StringView(InstallFolder::program));
    // isFile() follows links, so a link has to be ruled out separately.
    if (program.isSymLink() || !program.isFile() || !program.isExecutable())
        return fail(u"The update holds no program bin/%1."_s.arg(QLatin1StringView(InstallFolder::program)));
    // Without its updater module the new version would never update itself again.
    const QFileInfo module(staging + "/bin/"_L1 + QLatin1StringView(UpdaterModule::fileName));
    if (module.isSymLink() || !module.isFile())
        return fail(u"The update holds no updater bin/%1."_s.arg(QLatin1StringView(UpdaterModule::fileName)));
    // The hidden and system entries are needed too: QDir counts broken links among the latter.
    QDirIterator entries(staging, QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden | QDir::System,
        QDirIterator::Subdirectories);
    // The slash at the end keeps a neighbour such as "unpacked-old" from passing as inside. A
    // broken link has an empty canonical path and is refused as well.
    const QString root = QFileInfo(staging).canonicalFilePath() + u'/';
    while (entries.hasNext()) {
        const QFileInfo entry(entries.next());
        if (entry.isSymLink() && !entry.canonicalFilePath().startsWith(root))
            return fail(u"The update holds a link that leads out of it (%1)."_s.arg(entry.fileName()));
    }
    m_driver.showExtractionReceivedProgress(1.0);
    if (!m_session)
        return;
    m_driver.showReadyToInstallAndRelaunch(
        once(std::function<void(UpdateChoice)>([this](UpdateChoice choice) {
            // Any other answer ends the session, and the unpacked release goes with its work
            // folder.
            if (choice == UpdateChoice::install)
                installNow();
            else
                end();
        })));
}

void Updater::installNow()
{
    m_driver.showInstallingUpdate(false, {});
    if (!m_session)
        return;
    const InstallFolder& install = *m_options.install;
    const QString version = m_session->release->version.text();
    const QString target = install.versionDir(version);
    const QString staging = m_session->work->filePath(u"unpacked"_s);
    // Read before the switch, while the link still names the old version: a target of
    // versions/0.2.0 gives 0.2.0.
    const QString previous = QFileInfo(QFileInfo(install.currentLink()).symLinkTarget()).fileName();

    // A leftover folder of that version (an earlier attempt) moves into the work folder, which goes at the
    // end.
    if (QFileInfo::exists(target) && !QDir().rename(target, m_session->work->filePath(u"replaced"_s)))
        return fail(u"Couldn’t move the old folder of version %1 aside."_s.arg(version));
    // Both folders lie under the versions folder, so this is a plain rename and the release
    // appears under its number complete or not at all.
    if (!QDir().rename(staging, target))
        return fail(u"Couldn’t move version %1 into the install folder."_s.arg(version));

    // The switch itself: a new link renamed over "current", so a start at any moment finds one whole version.
    const QByteArray link = QFile::encodeName(install.root() + "/.current-new"_L1);
    ::unlink(link.constData());
    // The link's target is relative to the install folder, so it stays right if that folder is
    // moved. symlink() fails on an existing name, hence the unlink before it.
    if (::symlink(QFile::encodeName(u"versions/"_s + version).constData(), link.constData()) != 0
        || ::rename(link.constData(), QFile::encodeName(install.currentLink()).constData()) != 0) {
        // Saved at once, because the clean-up calls below may overwrite errno.
        const int error = errno;
        ::unlink(link.constData());
        // "current" still names the old version here, so the new folder can go.
        QDir(target).removeRecursively();
        return fail(u"Couldn’t switch to version %1: %2"_s.arg(version, AtomicFile::describe(error)));
    }
    if (const int folder
        = ::open(QFile::encodeName(install.root()).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        folder >= 0) {
        ::fsync(folder);
        ::close(folder);
    }
    // The version before stays for going back by hand; older ones go.
    const QStringList kept{ version, previous };
    // Hidden folders aren't listed, so this session's own work folder is left alone. With 0.1.0,
    // 0.2.0 (previous) and 0.3.0 (new) present, only 0.1.0 is removed.
    for (const QString& name : QDir(install.versionsDir()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        if (!kept.contains(name))
            QDir(install.versionDir(name)).removeRecursively();
    }

    // The switch has already happened, so a failure here undoes nothing; the message only asks the
    // user to start the program.
    if (!QProcess::startDetached(install.launcher(), m_options.relaunchArguments, QDir::homePath()))
        return fail(u"Wendary %1 is installed but didn’t start; open it again by hand."_s.arg(version));
    // Reset directly instead of through end(), so the work folder is removed before quitting and
    // the driver isn't told to dismiss.
    m_session.reset();
    m_options.quit();
}

// A scheduled check ends without a word to the user. One the user started stays open until the
// message is acknowledged, and until then further checks count as already running.
void Updater::notFound(const QString& reason)
{
    m_delegate.didNotFindUpdate();
    if (!m_session)
        return;
    if (!m_session->userInitiated)
        return end();
    m_driver.showUpdateNotFound(reason, once(std::function<void()>([this] { end(); })));
}

// Callers must return right after this: the session is either gone or only waiting for the user to
// acknowledge the error.
void Updater::fail(const QString& message)
{
    // Whatever is running stops, and nothing of the download stays.
    Session& session = *m_session;
    if (session.reply) {
        // abort() emits finished at once, which would otherwise run the step's handler and report
        // a second failure.
        session.reply->disconnect(this);
        session.reply->abort();
        session.reply->deleteLater();
        session.reply = nullptr;
    }
    session.archive.close();
    // Removes the work folder with the archive and anything unpacked in it, so the file is closed
    // first.
    session.work.reset();
    if (!session.shown) {
        SystemLog::write(u"Wendary: update check failed: "_s + message);
        return end();
    }
    m_driver.showUpdaterError(message, once(std::function<void()>([this] { end(); })));
}

void Updater::cancel()
{
    end();
}

void Updater::end()
{
    // Reset before the driver is told, so replies it still holds do nothing and a check it starts
    // from the call gets a fresh session. Destroying the session stops its transfer and tar. The
    // driver hears this even for a scheduled check that never showed anything.
    m_session.reset();
    m_driver.dismissUpdateInstallation();
}
