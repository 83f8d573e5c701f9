#include "platform/ProcessProbe.h"

#include <cerrno>
#include <csignal>
#include <limits>

bool SystemProcessProbe::isRunning(qint64 pid) const
{
    // Zero and negative ids name process groups for kill(2), never one process.
    if (pid <= 0 || pid > std::numeric_limits<pid_t>::max())
        return false;
    // Signal 0 only checks; EPERM still means the process exists, under another user.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}
