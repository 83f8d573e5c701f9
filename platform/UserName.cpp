/*
 * Copies the name into a QString before returning, because getpwuid_r's result points into the
 * local buffer.
 */
#include "platform/UserName.h"

#include <pwd.h>
#include <unistd.h>
#include <vector>

QString currentUserName()
{
    passwd entry;
    passwd* found = nullptr;
    std::vector<char> buffer(16384);
    if (getpwuid_r(getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return qEnvironmentVariable("USER");
}
