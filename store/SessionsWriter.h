#pragma once

#include "store/SessionModel.h"

#include <QHash>
#include <QString>
#include <memory>

class Executor;

// Writes sessions.json off the GUI thread. The GUI thread hands over a copy of the sessions (cheap: the
// dictionary is shared until one side changes it) and goes on; one detached job at a time encodes and writes
// the newest copy, so when changes arrive while a save runs only the latest state is written next. The file
// is replaced whole and atomically (written beside it, synced, then renamed over it) with mode 0600: at every
// moment it holds one complete state. A failed write is simply tried again with the next change.
class SessionsWriter
{
public:
    SessionsWriter(QString path, Executor& executor);

    void save(const QHash<QString, AgentSession>& sessions);

    // The file at the path could not be read back as ours: before the first save replaces it, it is moved
    // aside to `<path>.unreadable` (or `.unreadable-N`, beside earlier kept copies) so nothing of it is lost.
    void keepAsideBeforeFirstSave();

    QString path() const;

    // Writes `bytes` to `path` atomically with mode 0600; false when any step fails.
    static bool writeWhole(const QString& path, const QByteArray& bytes);

private:
    struct State;
    static void drain(const std::shared_ptr<State>& state);
    static void moveAside(const QString& path);

    std::shared_ptr<State> m_state;
    Executor& m_executor;
};
