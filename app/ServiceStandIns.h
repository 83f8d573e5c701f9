#pragma once

#include "store/WeekReportService.h"

// What the application hands the store for services whose own folders are not wired in yet. None of them
// pretends to work: the week report does nothing.

class NoWeekReport final : public WeekReportService
{
public:
    void refreshSummary() override { }
    void openDetails() override { }
};
