#pragma once

#include <cerrno>
#include <sys/wait.h>

// True when this process has no child left, running or as a zombie: every child program was reaped.
inline bool noChildLeft()
{
    int status = 0;
    return waitpid(-1, &status, WNOHANG) < 0 && errno == ECHILD;
}
