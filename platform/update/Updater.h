#pragma once

#include "platform/InstallFolder.h"
#include "platform/Settings.h"
#include "platform/update/UpdateFeed.h"
#include "platform/update/UpdateFramework.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <QUrl>
#include <chrono>
#include <functional>
#include <memory>
#include <optional>

class QNetworkReply;
class QNetworkRequest;

// Wendary's own updater. A check reads the signed feed (UpdateFeed.h); a newer release is downloaded into
// the install folder, its size and SHA-256 are checked against the signed feed before anything is unpacked,
// it is unpacked beside the installed versions and, on the user's word, made current by swapping the
// install's "current" link in one rename; then the new version is started and this one quits. Anything that
// fails before that rename leaves the installed program exactly as it was.
//
// All interface goes through the user driver; findings also go to the delegate.
class Updater : public QObject, public UpdaterControl
{
    Q_OBJECT

public:
    struct Options
    {
        QUrl feed;
        QByteArray publicKey; // Ed25519, raw
        QString currentVersion;
        std::optional<InstallFolder> install;
        // A transfer that receives nothing for this long is given up.
        std::chrono::milliseconds timeout{ std::chrono::seconds(30) };
        std::chrono::milliseconds firstCheck{ std::chrono::minutes(1) };
        std::chrono::milliseconds checkInterval{ std::chrono::hours(24) };
        QStringList relaunchArguments;
        std::function<void()>
            quit; // ends this instance after the relaunch; QCoreApplication::quit by default
        QString tar = QStringLiteral("/usr/bin/tar");
    };

    // The feed address ("updateFeedURL") and the public key ("updatePublicKey", Base64) come from the
    // settings, else from the values built in; the install folder is the one this program runs from.
    static Options optionsFromSettings(const Settings& settings);

    Updater(Options options, UpdateUserDriver& driver, UpdaterDelegate& delegate, Settings& settings,
        QObject* parent = nullptr);
    ~Updater() override;

    // Checks what updating needs (a feed, a key, a writable self-contained install) and starts the
    // schedule of automatic checks; the reason when the updater cannot run.
    std::optional<QString> start();

    void checkForUpdates() override;
    void checkInBackground() override;
    bool sessionInProgress() const override { return m_session != nullptr; }

    static constexpr const char* feedKey = "updateFeedURL";
    static constexpr const char* keyKey = "updatePublicKey";
    static constexpr const char* automaticKey = "updateAutomaticChecks";
    static constexpr const char* skippedKey = "updateSkippedVersion";

private:
    struct Session;

    void begin(bool userInitiated);
    QNetworkReply* get(const QUrl& url);
    void fetch(
        const QUrl& url, qint64 limit, const QString& what, std::function<void(const QByteArray&)> done);
    void checkFeed(const QByteArray& feed, const QByteArray& signatureText);
    void offer(const UpdateFeed::Release& release);
    void choose(UpdateChoice choice);
    void download();
    void received();
    void downloaded();
    void unpack();
    void unpacked();
    void installNow();
    void notFound(const QString& reason);
    void fail(const QString& message);
    void end();
    void cancel();
    void scheduleNext(std::chrono::milliseconds delay);

    // `action` wrapped so that it runs at most once and only while the session it was made for lasts.
    template <typename... Arguments>
    std::function<void(Arguments...)> once(std::function<void(Arguments...)> action);

    Options m_options;
    UpdateUserDriver& m_driver;
    UpdaterDelegate& m_delegate;
    Settings& m_settings;
    QNetworkAccessManager m_network;
    QTimer m_schedule;
    std::unique_ptr<Session> m_session;
    quint64 m_sessions = 0;
};
