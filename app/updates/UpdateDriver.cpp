/*
 * Receives the updater's callbacks and turns them into phases of the model, showing the window
 * where the user has to look. A callback that starts a step first drops the old replies, then
 * stores the new one and sets the phase; progress callbacks change the phase alone. The model's
 * installRequested and cancelled flags carry an earlier decision forward to
 * showReadyToInstallAndRelaunch(), which answers from them without asking again.
 */
#include "app/updates/UpdateDriver.h"

UpdateDriver::UpdateDriver(QObject* parent)
    : QObject(parent)
{
}

void UpdateDriver::show(bool focus)
{
    // Without a window the phase is still recorded in the model; only the showing is skipped.
    if (m_window)
        m_window->show(focus);
}

void UpdateDriver::close()
{
    if (m_window)
        m_window->hide();
}

void UpdateDriver::closedByUser()
{
    // Pending replies are sent before the window is hidden.
    m_model.closedByUser();
    close();
}

void UpdateDriver::showUpdatePermissionRequest(std::function<void(bool, bool)> reply)
{
    // Automatic checks on, no system profile; nothing to show.
    reply(true, false);
}

void UpdateDriver::showUserInitiatedUpdateCheck(Action cancel)
{
    // Has to come before the assignment below, since it empties onCancel too.
    m_model.clearActions();
    m_model.onCancel = std::move(cancel);
    m_model.setPhase(UpdateModel::Checking{});
    show(true);
}

void UpdateDriver::showUpdateFound(const QString& version, bool userInitiated, Reply reply)
{
    m_model.clearActions();
    // Flags left from an earlier update would otherwise answer for this one at the ready step.
    m_model.installRequested = false;
    m_model.cancelled = false;
    m_model.onChoice = std::move(reply);
    m_model.setPhase(UpdateModel::Found{ version });
    show(userInitiated);
}

void UpdateDriver::showUpdateNotFound(const QString&, Action acknowledge)
{
    // Whatever the reason, it reads as up to date.
    m_model.clearActions();
    m_model.onAcknowledge = std::move(acknowledge);
    m_model.setPhase(UpdateModel::UpToDate{});
    show(true);
}

void UpdateDriver::showUpdaterError(const QString& message, Action acknowledge)
{
    m_model.clearActions();
    m_model.onAcknowledge = std::move(acknowledge);
    m_model.setPhase(UpdateModel::Failed{ message });
    show(true);
}

void UpdateDriver::showDownloadInitiated(Action cancel)
{
    m_model.clearActions();
    m_model.onCancel = std::move(cancel);
    m_model.setPhase(UpdateModel::Downloading{});
}

void UpdateDriver::showDownloadDidReceiveExpectedContentLength(quint64 length)
{
    // The received count restarts at 0, so data counted before this call is dropped from the
    // progress.
    m_model.setPhase(UpdateModel::Downloading{ 0, length });
}

void UpdateDriver::showDownloadDidReceiveData(quint64 length)
{
    // `length` is the size of one piece, not a total: 200 more on 300 of 1000 gives 500 of 1000.
    // In another phase the piece is ignored.
    if (const auto* downloading = std::get_if<UpdateModel::Downloading>(&m_model.phase()))
        m_model.setPhase(UpdateModel::Downloading{ downloading->received + length, downloading->expected });
}

void UpdateDriver::showDownloadDidStartExtractingUpdate()
{
    // The download's cancel reply goes here; from now on a cancel is only noted in the model's
    // flag.
    m_model.clearActions();
    m_model.setPhase(UpdateModel::Extracting{ 0 });
}

void UpdateDriver::showExtractionReceivedProgress(double progress)
{
    m_model.setPhase(UpdateModel::Extracting{ progress });
}

void UpdateDriver::showReadyToInstallAndRelaunch(Reply reply)
{
    m_model.clearActions();
    // A cancel made while unpacking is answered first and used up, so it beats a requested
    // install.
    if (m_model.cancelled) {
        m_model.cancelled = false;
        reply(UpdateChoice::dismiss);
    } else if (m_model.installRequested) {
        // Set before replying, so that a phase set by a callback the reply triggers is not
        // overwritten.
        m_model.setPhase(UpdateModel::Installing{});
        reply(UpdateChoice::install);
    } else {
        m_model.onChoice = std::move(reply);
        m_model.setPhase(UpdateModel::Ready{});
    }
}

void UpdateDriver::showInstallingUpdate(bool, Action)
{
    m_model.clearActions();
    m_model.setPhase(UpdateModel::Installing{});
}

void UpdateDriver::showUpdateInstalledAndRelaunched(bool, Action acknowledge)
{
    acknowledge();
}

void UpdateDriver::showUpdateInFocus()
{
    show(true);
}

void UpdateDriver::dismissUpdateInstallation()
{
    m_model.clearActions();
    m_model.installRequested = false;
    m_model.cancelled = false;
    close();
}
