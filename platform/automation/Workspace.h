#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The running applications and the workspace that activates, hides and opens things.
class Workspace
{
public:
    struct Application
    {
        qint32 pid = 0;
        QString bundleIdentifier;
        QString bundlePath; // empty when the application has no bundle location

        friend bool operator==(const Application&, const Application&) = default;
    };

    virtual ~Workspace() = default;

    virtual QList<Application> running(const QString& bundleIdentifier) = 0;
    virtual std::optional<Application> runningApplication(qint32 pid) = 0;
    virtual std::optional<Application> frontmost() = 0;
    virtual bool isHidden(qint32 pid) = 0;
    virtual bool isTerminated(qint32 pid) = 0;
    virtual void activate(qint32 pid) = 0;
    virtual void hide(qint32 pid) = 0;
    // Opens the folder with the application at `bundlePath` and brings it forward.
    virtual void openFolder(const QString& folder, const QString& bundlePath) = 0;
    // Opens `url` with its application, which is not brought forward.
    virtual void openUrlInBackground(const QUrl& url) = 0;
};
