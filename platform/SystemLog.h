#pragma once

#include <QString>
#include <functional>

// The system log (syslog), for the few lines the application leaves there. Tests catch the lines instead.
namespace SystemLog {

void write(const QString& line);

// Replaces the system log for this process; an empty function restores it.
void setSink(std::function<void(const QString&)> sink);

} // namespace SystemLog
