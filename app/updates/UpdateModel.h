#pragma once

#include "platform/update/UpdateFramework.h"

#include <QObject>
#include <QString>
#include <variant>

// The state of the update window: the phase it shows and the updater's replies it holds. Each reply is
// taken out of its field before it is called, so every one is sent at most once.
class UpdateModel : public QObject
{
    Q_OBJECT

public:
    struct Found
    {
        QString version;
        bool operator==(const Found&) const = default;
    };
    struct Downloading
    {
        quint64 received = 0;
        quint64 expected = 0; // 0 while the length is not known
        bool operator==(const Downloading&) const = default;
    };
    struct Extracting
    {
        double progress = 0;
        bool operator==(const Extracting&) const = default;
    };
    struct Failed
    {
        QString message;
        bool operator==(const Failed&) const = default;
    };
    struct Checking
    {
        bool operator==(const Checking&) const = default;
    };
    struct Ready
    {
        bool operator==(const Ready&) const = default;
    };
    struct Installing
    {
        bool operator==(const Installing&) const = default;
    };
    struct UpToDate
    {
        bool operator==(const UpToDate&) const = default;
    };
    using Phase = std::variant<Found, Downloading, Extracting, Failed, Checking, Ready, Installing, UpToDate>;

    explicit UpdateModel(QObject* parent = nullptr);

    const Phase& phase() const { return m_phase; }
    void setPhase(Phase phase);

    UpdateUserDriver::Reply onChoice;
    UpdateUserDriver::Action onCancel;
    UpdateUserDriver::Action onAcknowledge;
    bool installRequested = false; // install as soon as the update is ready, without asking again
    bool cancelled = false; // cancelled while unpacking, which cannot stop: dismiss once ready

    // Drops the three replies without calling them.
    void clearActions();

    // The user abandons the current step (the "Cancel" button).
    void cancel();
    // The user closed the window: an offer is dismissed, a check or download cancelled, a final message
    // acknowledged.
    void closedByUser();

    // The buttons; the card hides its window after "Skip this version", "Later", "Cancel" and "OK".
    void install(); // "Update" and "Install and relaunch"
    void skip();
    void later();
    void acknowledge(); // "OK"

    // What the card shows for a phase; `current` is the running version.
    static QString title(const Phase& phase, bool turkish);
    static QString detail(const Phase& phase, const QString& current, bool turkish);
    // A byte count as the card writes it ("1.5 MB").
    static QString bytes(quint64 count, bool turkish);

Q_SIGNALS:
    void changed();

private:
    void choose(UpdateChoice choice);

    Phase m_phase = Checking{};
};
