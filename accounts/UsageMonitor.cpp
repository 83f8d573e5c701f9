#include "accounts/UsageMonitor.h"

#include "accounts/UsageAnswer.h"
#include "platform/ChildProgram.h"
#include "platform/Clock.h"
#include "platform/Executor.h"

#include <QDir>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace {

bool executableFile(const QString& path)
{
    const QFileInfo info(path);
    return info.isFile() && info.isExecutable();
}

// Digit runs compare as numbers, so 2.0.10 sorts after 2.0.9.
bool numericLess(const QString& a, const QString& b)
{
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && a[ei].isDigit())
                ++ei;
            while (ej < b.size() && b[ej].isDigit())
                ++ej;
            QStringView x = QStringView(a).sliced(i, ei - i), y = QStringView(b).sliced(j, ej - j);
            while (x.size() > 1 && x.front() == u'0')
                x = x.sliced(1);
            while (y.size() > 1 && y.front() == u'0')
                y = y.sliced(1);
            if (x.size() != y.size())
                return x.size() < y.size();
            if (const int order = x.compare(y); order != 0)
                return order < 0;
            i = ei;
            j = ej;
        } else {
            if (a[i] != b[j])
                return a[i] < b[j];
            ++i;
            ++j;
        }
    }
    return a.size() - i < b.size() - j;
}

} // namespace

UsageMonitor::UsageMonitor(Accounts& accounts, Clock& clock, Executor& executor,
    std::function<std::optional<QString>()> findCLI, Ask ask, QObject* parent)
    : QObject(parent)
    , m_accounts(accounts)
    , m_clock(clock)
    , m_executor(executor)
    , m_findCLI(std::move(findCLI))
    , m_ask(std::move(ask))
{
}

std::optional<QString> UsageMonitor::findCLI(const QString& home, const QString& pathVariable)
{
    for (const QString& fixed :
        QStringList{ home + "/.local/bin/claude"_L1, home + "/.claude/local/claude"_L1 })
        if (executableFile(fixed))
            return fixed;
    for (const QString& folder : pathVariable.split(u':', Qt::SkipEmptyParts)) {
        // Relative entries would depend on our working folder.
        if (!folder.startsWith(u'/'))
            continue;
        if (const QString candidate = folder + "/claude"_L1; executableFile(candidate))
            return candidate;
    }
    for (const auto folder : { ".vscode"_L1, ".cursor"_L1, ".vscode-insiders"_L1, ".windsurf"_L1 }) {
        const QString extensions = home + u'/' + folder + "/extensions"_L1;
        QStringList names = QDir(extensions).entryList({ u"anthropic.claude-code-*"_s }, QDir::Dirs);
        std::stable_sort(
            names.begin(), names.end(), [](const QString& a, const QString& b) { return numericLess(b, a); });
        for (const QString& name : names)
            if (const QString candidate = extensions + u'/' + name + "/resources/native-binary/claude"_L1;
                executableFile(candidate))
                return candidate;
    }
    return std::nullopt;
}

ChildProgram::Request UsageMonitor::query(const QString& cli, std::chrono::milliseconds bound)
{
    ChildProgram::Request request;
    request.program = cli;
    request.arguments = { u"-p"_s, u"--input-format"_s, u"stream-json"_s, u"--output-format"_s,
        u"stream-json"_s, u"--verbose"_s, u"--settings"_s, u"{\"disableAllHooks\":true}"_s,
        u"--strict-mcp-config"_s, u"--no-session-persistence"_s };
    request.environment = ChildProgram::environmentWithout({ u"CLAUDE"_s, u"VSCODE_"_s, u"ELECTRON_"_s });
    request.workingDirectory = QDir::tempPath();
    request.input = UsageAnswer::request();
    // The program ends its conversation when its input ends, so the input stays open until the answer.
    request.keepInputOpen = true;
    request.keepOutput = false;
    request.outputLimit = 8 << 20;
    request.timeLimit = bound;
    return request;
}

std::optional<QJsonObject> UsageMonitor::ask(const QString& cli, std::chrono::milliseconds bound)
{
    UsageAnswer::LineReader reader;
    ChildProgram::Request request = query(cli, bound);
    request.watch = [&reader](const QByteArray& piece) { return reader.take(piece); };
    ChildProgram::run(request);
    return reader.answer();
}

std::optional<UsageLimits> UsageMonitor::aged(
    const std::optional<UsageLimits>& base, const std::optional<UsageLimits>& current, const QDateTime& now)
{
    if (!base)
        return std::nullopt;
    const auto age = [&](const std::optional<UsageWindow>& window) -> std::optional<UsageWindow> {
        if (window && window->resetsAt && *window->resetsAt <= now)
            return UsageWindow{ 0, std::nullopt };
        return window;
    };
    UsageLimits result{ age(base->session), age(base->weekly), base->warning, base->critical };
    if (current) {
        result.warning = current->warning;
        result.critical = current->critical;
    }
    return result;
}

void UsageMonitor::start()
{
    refresh(true);
    m_clock.after(timerInterval, this, [this] { tick(); });
}

void UsageMonitor::tick()
{
    m_clock.after(timerInterval, this, [this] { tick(); });
    refresh(false);
}

void UsageMonitor::refresh(bool force)
{
    if (m_reading)
        return;
    const auto now = m_clock.steadyNow();
    if (!force && m_lastRead && now - *m_lastRead <= unforcedGap)
        return;
    const std::optional<QString> cli = m_findCLI();
    if (!cli) {
        m_accounts.sync({});
        publish(std::nullopt);
        return;
    }
    m_reading = true;
    m_lastRead = now;
    m_accounts.sync([this, path = *cli] { startRead(path); });
}

void UsageMonitor::startRead(const QString& cli)
{
    if (m_accounts.switching()) {
        m_reading = false;
        return;
    }
    const int gen = m_accounts.generation();
    if (gen != m_retryGen) {
        m_retryGen = gen;
        m_retries = 0;
        cancelRetry();
    }
    // The read may outlive the monitor (the application quits): it reaches the monitor only on the way back.
    m_executor.detachedThenMain(u"usage"_s, this, [this, cli, gen, ask = m_ask]() -> std::function<void()> {
        const std::optional<QJsonObject> answer = ask(cli);
        const std::optional<UsageLimits> limits = answer ? UsageAnswer::parse(*answer) : std::nullopt;
        return [this, limits, gen] { finish(limits, gen); };
    });
}

void UsageMonitor::finish(const std::optional<UsageLimits>& limits, int gen)
{
    m_reading = false;
    if (m_accounts.switching() || m_accounts.generation() != gen) {
        // Read for an account that is no longer the active one: never shown for the wrong account.
        if (!m_accounts.switching())
            refresh(true);
        return;
    }
    if (limits) {
        publish(limits);
        m_limitsGen = gen;
        m_accounts.record(limits);
        m_retries = 0;
        cancelRetry();
        return;
    }
    m_clock.after(syncAfterFailure, this, [this] { m_accounts.sync({}); });
    scheduleRetry();
    if (m_retryPending) {
        const std::optional<UsageLimits> base
            = m_limitsGen == gen && m_limits ? m_limits : m_accounts.lastSeen();
        publish(aged(base, m_limits, m_clock.now()));
    } else {
        publish(std::nullopt);
    }
    m_limitsGen = gen;
}

void UsageMonitor::scheduleRetry()
{
    if (m_retryPending || m_retries > 1)
        return;
    const auto delay = retryDelays[size_t(m_retries)];
    ++m_retries;
    m_retryPending = true;
    const quint64 ticket = ++m_retryTicket;
    m_clock.after(delay, this, [this, ticket] {
        if (ticket != m_retryTicket || !m_retryPending)
            return;
        m_retryPending = false;
        refresh(true);
    });
}

void UsageMonitor::cancelRetry()
{
    m_retryPending = false;
    ++m_retryTicket;
}

void UsageMonitor::accountChanged()
{
    const std::optional<UsageLimits> seen = m_accounts.lastSeen();
    publish(seen ? aged(seen, m_limits, m_clock.now()) : std::nullopt);
    m_limitsGen = m_accounts.generation();
}

void UsageMonitor::publish(const std::optional<UsageLimits>& limits)
{
    if (limits == m_limits)
        return;
    m_limits = limits;
    Q_EMIT changed();
}
