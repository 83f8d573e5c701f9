#pragma once

#include "app/updates/UpdateModel.h"
#include "platform/update/UpdateFramework.h"

#include <QObject>

// The update window as the driver sees it; the card view supplies it. show() builds the window on first use
// and brings it forward: with focus it is placed on the pointer's screen, the application activated and the
// window made key; without, a hidden window is placed and a visible one stays where it is. Both order it
// front.
class UpdateWindow
{
public:
    virtual ~UpdateWindow() = default;
    virtual void show(bool focus) = 0;
    virtual void hide() = 0;
};

// Turns each of the updater's user-driver callbacks into a phase of the model, keeps the updater's replies
// in the model, and shows or hides the update window.
class UpdateDriver final : public QObject, public UpdateUserDriver
{
    Q_OBJECT

public:
    explicit UpdateDriver(QObject* parent = nullptr);

    UpdateModel& model() { return m_model; }

    void setWindow(UpdateWindow* window) { m_window = window; }
    void show(bool focus);
    // The card's close action: hides the window and nothing else.
    void close();
    // The window's close button: the step is abandoned and the window hidden, never closed.
    void closedByUser();

    void showUpdatePermissionRequest(std::function<void(bool, bool)> reply) override;
    void showUserInitiatedUpdateCheck(Action cancel) override;
    void showUpdateFound(const QString& version, bool userInitiated, Reply reply) override;
    void showUpdateNotFound(const QString& reason, Action acknowledge) override;
    void showUpdaterError(const QString& message, Action acknowledge) override;
    void showDownloadInitiated(Action cancel) override;
    void showDownloadDidReceiveExpectedContentLength(quint64 length) override;
    void showDownloadDidReceiveData(quint64 length) override;
    void showDownloadDidStartExtractingUpdate() override;
    void showExtractionReceivedProgress(double progress) override;
    void showReadyToInstallAndRelaunch(Reply reply) override;
    void showInstallingUpdate(bool applicationTerminated, Action retryTerminatingApplication) override;
    void showUpdateInstalledAndRelaunched(bool relaunched, Action acknowledge) override;
    void showUpdateInFocus() override;
    void dismissUpdateInstallation() override;

private:
    UpdateModel m_model;
    UpdateWindow* m_window = nullptr;
};
