#pragma once

#include <QtGlobal>

// Tells whether a process is running, for sessions restored at start whose host application may have quit.
class ProcessProbe
{
public:
    virtual ~ProcessProbe() = default;
    virtual bool isRunning(qint64 pid) const = 0;
};

class SystemProcessProbe final : public ProcessProbe
{
public:
    bool isRunning(qint64 pid) const override;
};
