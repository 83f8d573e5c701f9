/*
 * Hands each line to the sink if one is set, else to syslog.
 */
#include "platform/SystemLog.h"

#include <mutex>
#include <syslog.h>

namespace SystemLog {

namespace {

std::mutex lock;
std::function<void(const QString&)> sink;

} // namespace

void write(const QString& line)
{
    {
        // Held while the sink runs, so a sink must not call write or setSink.
        const std::lock_guard guard(lock);
        if (sink) {
            sink(line);
            return;
        }
    }
    ::syslog(LOG_NOTICE, "%s", line.toUtf8().constData());
}

void setSink(std::function<void(const QString&)> replacement)
{
    const std::lock_guard guard(lock);
    sink = std::move(replacement);
}

} // namespace SystemLog
