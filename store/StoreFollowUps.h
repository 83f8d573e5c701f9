#pragma once

#include "store/SessionModel.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <QUuid>
#include <optional>

// What the intake and the restore hand on to the parts of the store that are built on their own: the notch
// panel's view state (show, announce, collapse), chat titles and last replies, transcript and interrupt
// watchers, and rebuilding a request from the transcript. The store does them itself unless a test puts a
// recording stand-in in their place.
class StoreFollowUps
{
public:
    virtual ~StoreFollowUps() = default;

    // View state: open the notch on a chat, or only announce it.
    virtual void show(const QString& sessionID, bool autoCollapse) = 0;
    virtual void announce(const QString& sessionID) = 0;
    virtual void scheduleCollapse(double seconds) = 0;
    // The card's current width in points, from the card geometry; none while it is not known.
    virtual std::optional<double> cardWidth() = 0;

    // Titles and last replies, read from the transcript in detached work and written back later.
    virtual void refreshTitle(const QString& sessionID, const QString& transcript) = 0;
    // After a turn: the last reply and the title, from one read of the transcript.
    virtual void refreshLastReplyAndTitle(const QString& sessionID, const QString& transcript) = 0;

    // Watches the transcript until the card `permissionID` is settled there or is no longer the session's.
    virtual void watchTranscript(const QString& sessionID, const QUuid& permissionID, const QString& tool,
        const QJsonObject& input, const QString& transcript, const QDateTime& since)
        = 0;
    // Starts the interrupt watcher unless one runs.
    virtual void watchInterrupts() = 0;

    // A card for a request still open in the transcript within `withinSeconds`; none when there is none.
    virtual std::optional<PendingPermission> recoveredPermission(
        const AgentSession& session, const QString& notice, double withinSeconds)
        = 0;
};
