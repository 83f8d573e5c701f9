#pragma once

// The seven-day report's models as the store drives them when the week view or its details open. They belong
// to the report folder; the store only receives this interface at construction.
class WeekReportService
{
public:
    virtual ~WeekReportService() = default;

    // Clears the hovered day and reads the report of this week again.
    virtual void refreshSummary() = 0;
    // Opens the details panel at this week.
    virtual void openDetails() = 0;
};
