/*
 * Holds the update window's phase and the replies waiting for the user, and turns button presses
 * into calls of those replies. User actions reach a reply through take(), so a second press finds
 * an empty field and does nothing. The static text functions visit the phase variant and pick a
 * translated string, their final branch standing for UpToDate.
 */
#include "app/updates/UpdateModel.h"

#include "store/text/L10n.h"

#include <QLocale>

using namespace Qt::StringLiterals;

namespace {

// The field is emptied before the call, so the reply may store a new one in the same field, or
// clear them all, without destroying the function that is running.
template <typename Function> void take(Function& field, auto... arguments)
{
    if (Function action = std::exchange(field, {}))
        action(arguments...);
}

} // namespace

UpdateModel::UpdateModel(QObject* parent)
    : QObject(parent)
{
}

void UpdateModel::setPhase(Phase phase)
{
    // Payloads are compared too: 500 of 1000 after 300 of 1000 signals, the same figures again do
    // not.
    if (m_phase == phase)
        return;
    m_phase = std::move(phase);
    Q_EMIT changed();
}

void UpdateModel::clearActions()
{
    onChoice = {};
    onCancel = {};
    onAcknowledge = {};
}

void UpdateModel::cancel()
{
    // The driver holds no cancel reply while unpacking, so the wish is kept until the update is
    // ready.
    if (std::holds_alternative<Extracting>(m_phase))
        cancelled = true;
    // Withdraws an earlier "Update", so the ready step does not install on the strength of it.
    installRequested = false;
    take(onCancel);
}

void UpdateModel::closedByUser()
{
    // Each field is tried and the empty ones do nothing. For Found the driver stored only
    // onChoice, so the updater gets one dismiss; while extracting none is held and cancel() just
    // sets its flag.
    take(onChoice, UpdateChoice::dismiss);
    cancel();
    take(onAcknowledge);
}

void UpdateModel::choose(UpdateChoice choice)
{
    take(onChoice, choice);
}

void UpdateModel::install()
{
    // Set before the reply, which may start the updater's next steps at once; the driver reads it
    // when the update is ready.
    installRequested = true;
    choose(UpdateChoice::install);
}

void UpdateModel::skip()
{
    choose(UpdateChoice::skip);
}

void UpdateModel::later()
{
    choose(UpdateChoice::dismiss);
}

void UpdateModel::acknowledge()
{
    take(onAcknowledge);
}

QString UpdateModel::bytes(quint64 count, bool turkish)
{
    // Decimal units, as file sizes are shown to people.
    const QLocale locale(turkish ? u"tr_TR"_s : u"en_US"_s);
    // 1,500,000 bytes read "1.5 MB" in English and take a decimal comma in Turkish.
    return locale.formattedDataSize(qint64(count), 1, QLocale::DataSizeSIFormat);
}

QString UpdateModel::title(const Phase& phase, bool turkish)
{
    const auto text = [turkish](const char* key, const QList<L10n::Argument>& arguments = {}) {
        return L10n::text(QString::fromUtf8(key), turkish, arguments);
    };
    return std::visit(
        [&](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            // Turkish puts a case suffix on the version itself, so it is joined on before the
            // placeholder is filled.
            if constexpr (std::is_same_v<T, Found>)
                return text("Update Wendary to %@",
                    { turkish ? value.version + L10n::dative(value.version) : value.version });
            else if constexpr (std::is_same_v<T, Downloading>)
                return text("Downloading…");
            else if constexpr (std::is_same_v<T, Extracting>)
                return text("Getting it ready…");
            else if constexpr (std::is_same_v<T, Failed>)
                return text("Couldn't update");
            else if constexpr (std::is_same_v<T, Checking>)
                return text("Checking for updates…");
            else if constexpr (std::is_same_v<T, Ready>)
                return text("Ready to install");
            else if constexpr (std::is_same_v<T, Installing>)
                return text("Installing…");
            else
                return text("You're up to date");
        },
        phase);
}

QString UpdateModel::detail(const Phase& phase, const QString& current, bool turkish)
{
    const auto text = [turkish](const char* key, const QList<L10n::Argument>& arguments = {}) {
        return L10n::text(QString::fromUtf8(key), turkish, arguments);
    };
    const QString version = current.isEmpty() ? u"?"_s : current;
    return std::visit(
        [&](const auto& value) -> QString {
            using T = std::decay_t<decltype(value)>;
            // A download of unknown length (expected 0) shows the received amount alone, without
            // "of".
            if constexpr (std::is_same_v<T, Found>)
                return text("A newer version than %@ is available.",
                    { turkish ? version + L10n::ablative(version) : version });
            else if constexpr (std::is_same_v<T, Downloading>)
                return value.expected > 0
                    ? text("%@ of %@", { bytes(value.received, turkish), bytes(value.expected, turkish) })
                    : bytes(value.received, turkish);
            else if constexpr (std::is_same_v<T, Extracting>)
                return text("Checking the download's signature.");
            else if constexpr (std::is_same_v<T, Failed>)
                return value.message;
            else if constexpr (std::is_same_v<T, Checking>)
                return text("Looking for a newer Wendary.");
            else if constexpr (std::is_same_v<T, Ready>)
                return text("Wendary will quit and open again in a few seconds.");
            else if constexpr (std::is_same_v<T, Installing>)
                return text("Wendary will open again by itself.");
            else
                return text("Wendary %@ is the newest version.", { version });
        },
        phase);
}
