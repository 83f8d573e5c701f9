#pragma once

// The usage-limit monitor as the store calls it: every Stop event forces a refresh of the limits. The monitor
// itself belongs to the accounts folder; the store only receives this interface at construction.
class UsageMonitorService
{
public:
    virtual ~UsageMonitorService() = default;

    // Returns at once. While a read runs it does nothing; unforced, it also does nothing unless the last read
    // began more than 60 seconds ago.
    virtual void refresh(bool force) = 0;
};
