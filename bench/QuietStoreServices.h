#pragma once

#include "store/UsageMonitorService.h"
#include "store/WeekReportService.h"

// The usage monitor and week report of a store under benchmark: they do nothing, so only the store is timed.
class NoUsage final : public UsageMonitorService
{
public:
    void refresh(bool) override { }
};

class NoWeek final : public WeekReportService
{
public:
    void refreshSummary() override { }
    void openDetails() override { }
};
