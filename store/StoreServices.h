#pragma once

#include "platform/Paths.h"

class Clock;
class DesktopBridgeService;
class Executor;
class ProcessProbe;
class Settings;
class StoreFollowUps;
class TerminalBridgeService;
class UsageMonitorService;
class VSCodeBridgeService;
class WeekReportService;

// Everything the store works through, handed over by the composition root (or a test) at construction. Each
// service must outlive the store.
struct StoreServices
{
    Clock& clock;
    Executor& executor;
    Settings& settings;
    Paths paths;
    ProcessProbe& processes;
    TerminalBridgeService& terminal;
    VSCodeBridgeService& vscode;
    DesktopBridgeService& desktop;
    UsageMonitorService& usage;
    WeekReportService& week;
    // The parts of the store built on their own; none means the store's own.
    StoreFollowUps* followUps = nullptr;
};
