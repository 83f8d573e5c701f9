#pragma once

#include "platform/ProcessProbe.h"

#include <QSet>

class FakeProcessProbe final : public ProcessProbe
{
public:
    bool isRunning(qint64 pid) const override { return running.contains(pid); }

    QSet<qint64> running;
};
