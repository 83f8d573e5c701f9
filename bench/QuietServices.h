#pragma once

#include "store/UsageMonitorService.h"
#include "store/WeekReportService.h"

// Usage and week services that do nothing, for benchmarks of a store that never reads either.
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
