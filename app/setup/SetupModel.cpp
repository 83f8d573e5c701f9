#include "app/setup/SetupModel.h"

#include "app/setup/HookInstaller.h"
#include "app/setup/LoginItem.h"
#include "store/text/L10n.h"

using namespace Qt::StringLiterals;

namespace {

const QString seenKey = u"setupSeen"_s;

} // namespace

SetupModel::SetupModel(Paths paths, Settings& settings, Clock& clock, Probes probes, QObject* parent)
    : QObject(parent)
    , m_paths(std::move(paths))
    , m_settings(settings)
    , m_clock(clock)
    , m_probes(std::move(probes))
{
    if (!m_probes.trusted)
        m_probes.trusted = [] { return true; };
    if (!m_probes.askTrust)
        m_probes.askTrust = [] {};
    if (!m_probes.login)
        m_probes.login = [paths = m_paths] { return LoginItem::enabled(paths); };
    m_trusted = m_probes.trusted();
    m_hooks = HookInstaller::isInstalled(m_paths);
    m_login = m_probes.login();
}

void SetupModel::refresh()
{
    bool changedAny = false;
    const auto assign = [&](bool& field, bool value) {
        if (field != value) {
            field = value;
            changedAny = true;
        }
    };
    assign(m_trusted, m_probes.trusted());
    assign(m_hooks, HookInstaller::isInstalled(m_paths));
    assign(m_login, m_probes.login());
    if (changedAny)
        Q_EMIT changed();
}

void SetupModel::start()
{
    refresh();
    m_refreshing = true;
    scheduleRefresh(++m_generation);
}

void SetupModel::stop()
{
    m_refreshing = false;
    ++m_generation;
}

void SetupModel::scheduleRefresh(quint64 generation)
{
    m_clock.after(refreshInterval, this, [this, generation] {
        if (generation != m_generation)
            return;
        refresh();
        scheduleRefresh(generation);
    });
}

void SetupModel::setHookError(std::optional<QString> error)
{
    if (m_hookError == error)
        return;
    m_hookError = std::move(error);
    Q_EMIT changed();
}

void SetupModel::connectHooks()
{
    const std::optional<HookInstaller::Error> failed = HookInstaller::install(m_paths);
    setHookError(failed
            ? std::optional(L(u"Couldn't write the Claude Code settings: %@"_s, failed->description))
            : std::nullopt);
    refresh();
}

void SetupModel::disconnectHooks()
{
    QJsonObject settings;
    QByteArray read;
    std::optional<HookInstaller::Error> failed = HookInstaller::load(m_paths, settings, &read);
    // With nothing of ours in it the file is left exactly as it is.
    if (const QJsonObject stripped = HookInstaller::strip(settings); !failed && stripped != settings)
        failed = HookInstaller::save(m_paths, stripped, read);
    setHookError(failed
            ? std::optional(L(u"Couldn't write the Claude Code settings: %@"_s, failed->description))
            : std::nullopt);
    refresh();
}

void SetupModel::askAccessibility()
{
    m_probes.askTrust();
}

bool SetupModel::setupSeen() const
{
    return m_settings.boolValue(seenKey).value_or(false);
}

void SetupModel::seen()
{
    m_settings.setValue(seenKey, true);
    stop();
}

bool SetupModel::needsShowing()
{
    const bool wasSeen = setupSeen();
    refresh();
    return !(wasSeen && m_trusted && m_hooks);
}
