#pragma once

#include <QString>
#include <QtGlobal>
#include <functional>

// What the updater shows and reports goes through two objects the application supplies: a user driver that
// owns all of the interface, and a delegate that hears of findings. The updater calls both on the thread it
// lives on (the GUI thread). Every reply and action it hands out may be called once; later calls do nothing.

enum class UpdateChoice { install, skip, dismiss };

class UpdateUserDriver
{
public:
    using Reply = std::function<void(UpdateChoice)>;
    using Action = std::function<void()>;

    virtual ~UpdateUserDriver() = default;

    // 1. May the updater check by itself? The answer: automatic checks, and whether to send a system
    // profile (this updater never sends one).
    virtual void showUpdatePermissionRequest(
        std::function<void(bool automaticChecks, bool sendProfile)> reply)
        = 0;
    // 2. A check the user started, with a way to cancel it.
    virtual void showUserInitiatedUpdateCheck(Action cancel) = 0;
    // 3. A newer version was found; the reply takes install, skip or dismiss.
    virtual void showUpdateFound(const QString& version, bool userInitiated, Reply reply) = 0;
    // 4. Release notes: this updater has none, so it never calls these.
    virtual void showUpdateReleaseNotes() { }
    virtual void showUpdateReleaseNotesFailedToDownload() { }
    // 5. No newer version, with the reason; only for a check the user started.
    virtual void showUpdateNotFound(const QString& reason, Action acknowledge) = 0;
    // 6. The update failed.
    virtual void showUpdaterError(const QString& message, Action acknowledge) = 0;
    // 7–9. The download: started, its length, each piece that arrived.
    virtual void showDownloadInitiated(Action cancel) = 0;
    virtual void showDownloadDidReceiveExpectedContentLength(quint64 length) = 0;
    virtual void showDownloadDidReceiveData(quint64 length) = 0;
    // 10–11. Checking and unpacking the download, which cannot be cancelled.
    virtual void showDownloadDidStartExtractingUpdate() = 0;
    virtual void showExtractionReceivedProgress(double progress) = 0;
    // 12. Ready; the reply takes install or dismiss.
    virtual void showReadyToInstallAndRelaunch(Reply reply) = 0;
    // 13. Installing; this updater installs in place and never needs the retry.
    virtual void showInstallingUpdate(bool applicationTerminated, Action retryTerminatingApplication) = 0;
    // 14. Installed and relaunched (told to the new instance, where there is one to tell).
    virtual void showUpdateInstalledAndRelaunched(bool relaunched, Action acknowledge) = 0;
    // 15. A check was asked for while one runs: bring its window forward.
    virtual void showUpdateInFocus() = 0;
    // 16. The update session is over.
    virtual void dismissUpdateInstallation() = 0;
};

class UpdaterDelegate
{
public:
    virtual ~UpdaterDelegate() = default;

    virtual void didFindValidUpdate(const QString& version) = 0;
    virtual void didNotFindUpdate() = 0;
    virtual void userDidMakeChoice(UpdateChoice choice, const QString& version) = 0;
};

// What the rest of the application asks of the running updater.
class UpdaterControl
{
public:
    virtual ~UpdaterControl() = default;

    // A check the user asked for: every outcome is shown. While an update runs, its window comes forward.
    virtual void checkForUpdates() = 0;
    // A scheduled check: only a newer version that was not skipped is shown; failures go to the log.
    virtual void checkInBackground() = 0;
    virtual bool sessionInProgress() const = 0;
};
