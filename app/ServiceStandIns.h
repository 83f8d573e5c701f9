#pragma once

#include "store/UsageMonitorService.h"
#include "store/WeekReportService.h"

// What the application hands the store for services whose own folders are not wired in yet. None of them
// pretends to work: the usage monitor and the week report do nothing.

class NoUsageMonitor final : public UsageMonitorService
{
public:
    void refresh(bool) override { }
};

class NoWeekReport final : public WeekReportService
{
public:
    void refreshSummary() override { }
    void openDetails() override { }
};
