#include "accounts/Accounts.h"

#include "platform/Clock.h"
#include "platform/Executor.h"
#include "platform/Settings.h"
#include "platform/UserName.h"
#include "platform/keychain/SecretStore.h"
#include "store/text/L10n.h"

#include <QDir>
#include <QJsonDocument>

using namespace Qt::StringLiterals;

namespace {

const QString keychainPool = u"keychain"_s;

// Profiles are kept as JSON text with sorted keys (Qt's writer always sorts them).
QString profileText(const QJsonObject& profile)
{
    return QString::fromUtf8(QJsonDocument(profile).toJson(QJsonDocument::Compact));
}

} // namespace

struct Accounts::SyncResult
{
    std::optional<SecretStore::Loaded> loaded; // present when this read also loaded the saved logins
    ClaudeLogin::Found found;
    std::optional<QJsonObject> profile;
};

struct Accounts::SwitchResult
{
    ClaudeLogin::Found previous;
    std::optional<QJsonObject> previousProfile;
    SwitchOutcome outcome;
};

// Writes of the saved logins, one at a time and always the latest list: a write that finds a newer list
// waiting writes that one instead, so they never land out of order.
struct Accounts::SaveQueue
{
    std::mutex writing;
    std::mutex lock;
    std::optional<QList<SavedLogin>> pending;
};

Accounts::Accounts(ClaudeLogin& claude, SecretStore& store, Settings& settings, Clock& clock,
    Executor& executor, std::function<std::optional<QString>()> findCLI, QObject* parent)
    : QObject(parent)
    , m_claude(claude)
    , m_store(store)
    , m_settings(settings)
    , m_clock(clock)
    , m_executor(executor)
    , m_findCLI(std::move(findCLI))
    , m_saveQueue(std::make_shared<SaveQueue>())
{
    const QJsonObject usage
        = QJsonDocument::fromJson(m_settings.value(QLatin1StringView(usageKey)).toByteArray()).object();
    for (auto it = usage.begin(); it != usage.end(); ++it)
        if (it.value().isObject())
            m_seen.insert(it.key(), SeenUsage::fromJson(it.value().toObject()));
}

Accounts::~Accounts()
{
    if (m_signInStop)
        m_signInStop->request();
}

std::optional<bool> Accounts::consent(const Settings& settings)
{
    return settings.boolValue(QLatin1StringView(consentKey));
}

const SavedLogin* Accounts::find(const QString& uuid) const
{
    for (const SavedLogin& saved : m_saved)
        if (saved.uuid == uuid)
            return &saved;
    return nullptr;
}

void Accounts::show(Message message)
{
    if (m_messages)
        m_messages(message);
}

void Accounts::refreshUsage()
{
    if (m_monitor)
        m_monitor->refresh(true);
}

// ---- Reading Claude Code's login

void Accounts::sync(std::function<void()> then)
{
    if (then)
        m_afterSync.push_back(std::move(then));
    if (consent() != true || m_switching) {
        runAfterSync();
        return;
    }
    if (m_syncing)
        return;
    m_syncing = true;
    const int switches = m_switches;
    // The saved logins are read with the first login read, and again after a failed read, so that logins
    // the Secret Service could not give are never taken for none and written over.
    const bool load = !m_loaded;
    // The worker may outlive the model (the application quits): it reaches the model only on the way back.
    m_executor.detachedThenMain(keychainPool, this,
        [this, &store = m_store, &claude = m_claude, load, switches]() -> std::function<void()> {
            SyncResult result;
            if (load)
                result.loaded = store.load();
            result.found = claude.find();
            result.profile = claude.readProfile();
            return [this, result, switches] { applySync(result, switches); };
        });
}

void Accounts::applySync(const SyncResult& result, int switchesAtStart)
{
    m_syncing = false;
    if (result.loaded) {
        switch (result.loaded->status) {
        case SecretStore::Status::ok:
            if (const std::optional<QList<SavedLogin>> list = SavedLogin::decode(result.loaded->data)) {
                // What was remembered while the store could not be read joins the loaded list.
                QList<SavedLogin> merged = *list;
                for (const SavedLogin& kept : std::as_const(m_saved))
                    if (std::none_of(merged.begin(), merged.end(),
                            [&](const SavedLogin& s) { return s.uuid == kept.uuid; }))
                        merged.append(kept);
                const bool grew = merged.size() != list->size();
                m_saved = merged;
                m_loaded = true;
                m_storeReadable = true;
                if (grew)
                    save();
            } else {
                m_storeReadable = false;
            }
            break;
        case SecretStore::Status::notFound:
            m_loaded = true;
            m_storeReadable = true;
            if (!m_saved.isEmpty())
                save();
            break;
        case SecretStore::Status::failed:
            m_storeReadable = false;
            break;
        }
        Q_EMIT changed();
    }
    if (result.found.kind != ClaudeLogin::Found::Kind::failed && m_switches == switchesAtStart
        && !m_switching) {
        const bool item = result.found.isItem();
        setActive(item ? result.found.live.uuid : std::nullopt);
        if (item && consent() == true)
            remember(result.found.live, result.profile);
        goBackIfEnded();
    }
    runAfterSync();
}

void Accounts::runAfterSync()
{
    auto waiting = std::move(m_afterSync);
    m_afterSync.clear();
    for (auto& job : waiting)
        job();
}

void Accounts::setActive(const std::optional<QString>& uuid)
{
    const std::optional<QString> old = m_activeUUID;
    m_activeUUID = uuid;
    if (old != uuid)
        Q_EMIT changed();
    if (old && old != uuid) {
        ++m_generation;
        if (m_monitor)
            m_monitor->accountChanged();
    }
}

void Accounts::remember(const ClaudeLogin::Live& live, const std::optional<QJsonObject>& profile)
{
    if (!live.uuid)
        return;
    const SavedLogin* existing = find(*live.uuid);
    SavedLogin record = existing ? *existing : SavedLogin{ *live.uuid, {}, {}, {}, {}, {}, 0 };
    bool changedRecord = false;
    if (profile && profile->value("accountUuid"_L1) == *live.uuid) {
        const QString text = profileText(*profile);
        if (text != record.profile) {
            changedRecord = true;
            record.profile = text;
            if (profile->value("emailAddress"_L1).isString())
                record.email = profile->value("emailAddress"_L1).toString();
            if (profile->value("displayName"_L1).isString())
                record.name = profile->value("displayName"_L1).toString();
        }
    }
    changedRecord = changedRecord || live.login != record.credentials;
    if (!changedRecord)
        return;
    record.credentials = live.login;
    if (live.plan)
        record.plan = *live.plan;
    record.savedAt = double(m_clock.now().toMSecsSinceEpoch()) / 1000;
    const auto at = std::find_if(
        m_saved.begin(), m_saved.end(), [&](const SavedLogin& s) { return s.uuid == record.uuid; });
    if (at != m_saved.end())
        *at = record;
    else
        m_saved.append(record);
    std::stable_sort(m_saved.begin(), m_saved.end(), [](const SavedLogin& a, const SavedLogin& b) {
        return a.email.toLower().normalized(QString::NormalizationForm_D)
            < b.email.toLower().normalized(QString::NormalizationForm_D);
    });
    save();
    Q_EMIT changed();
}

void Accounts::save()
{
    // Never over logins that could not be read: the list in memory stays for this run.
    if (!m_loaded || !m_storeReadable)
        return;
    {
        std::lock_guard guard(m_saveQueue->lock);
        m_saveQueue->pending = m_saved;
    }
    m_executor.detachedThenMain(
        keychainPool, this, [this, &store = m_store, queue = m_saveQueue]() -> std::function<void()> {
            std::lock_guard writing(queue->writing);
            std::optional<QList<SavedLogin>> list;
            {
                std::lock_guard guard(queue->lock);
                list.swap(queue->pending);
            }
            if (!list)
                return {};
            const bool saved = list->isEmpty() ? store.remove() : store.save(SavedLogin::encode(*list));
            return [this, saved] {
                if (saved == !m_savingFailed)
                    return;
                m_savingFailed = !saved;
                Q_EMIT changed();
            };
        });
}

void Accounts::writeUsage()
{
    QJsonObject usage;
    for (auto it = m_seen.begin(); it != m_seen.end(); ++it)
        usage.insert(it.key(), it.value().toJson());
    m_settings.setValue(QLatin1StringView(usageKey), QJsonDocument(usage).toJson(QJsonDocument::Compact));
}

// ---- Remembered usage and advice

void Accounts::record(const std::optional<UsageLimits>& limits)
{
    if (consent() != true || !limits || !m_activeUUID)
        return;
    const auto seconds = [](const std::optional<UsageWindow>& w) -> std::optional<double> {
        if (!w || !w->resetsAt)
            return std::nullopt;
        return double(w->resetsAt->toMSecsSinceEpoch()) / 1000;
    };
    const SeenUsage value{ limits->session ? std::optional(limits->session->percent) : std::nullopt,
        seconds(limits->session), limits->weekly ? std::optional(limits->weekly->percent) : std::nullopt,
        seconds(limits->weekly) };
    if (m_seen.contains(*m_activeUUID) && m_seen.value(*m_activeUUID) == value)
        return;
    m_seen.insert(*m_activeUUID, value);
    writeUsage();
    Q_EMIT changed();
}

std::optional<UsageLimits> Accounts::lastSeen() const
{
    if (consent() != true || !m_activeUUID || !m_seen.contains(*m_activeUUID))
        return std::nullopt;
    const SeenUsage& seen = m_seen.value(*m_activeUUID);
    const auto window = [](const std::optional<double>& percent, const std::optional<double>& reset) {
        std::optional<UsageWindow> result;
        if (percent) {
            result = UsageWindow{ *percent, std::nullopt };
            if (reset)
                result->resetsAt = QDateTime::fromMSecsSinceEpoch(qint64(*reset * 1000));
        }
        return result;
    };
    UsageLimits limits{ window(seen.session, seen.sessionReset), window(seen.weekly, seen.weeklyReset), 75,
        90 };
    if (!limits.session && !limits.weekly)
        return std::nullopt;
    return limits;
}

Advice Accounts::advice(const std::optional<UsageLimits>& limits) const
{
    return Advice::advise(
        { limits, m_saved, m_activeUUID, m_seen, consent() == true, m_switching, m_clock.now() });
}

// ---- Forgetting and turning off

void Accounts::forget(const QString& uuid)
{
    if (m_activeUUID == uuid || m_switching)
        return;
    m_saved.removeIf([&](const SavedLogin& saved) { return saved.uuid == uuid; });
    save();
    if (m_seen.remove(uuid))
        writeUsage();
    Q_EMIT changed();
}

void Accounts::turnOff()
{
    m_settings.setValue(QLatin1StringView(consentKey), false);
    m_saved.clear();
    setActive(std::nullopt);
    m_seen.clear();
    m_settings.remove(QLatin1StringView(usageKey));
    // Turning off deletes the saved logins also when they could not be read.
    m_storeReadable = true;
    m_loaded = true;
    save();
    Q_EMIT changed();
}

Accounts::Colour Accounts::colour(const QString& uuid) const
{
    qsizetype index = 0;
    for (qsizetype i = 0; i < m_saved.size(); ++i)
        if (m_saved[i].uuid == uuid) {
            index = i;
            break;
        }
    return palette[size_t(index % qsizetype(palette.size()))];
}

// ---- Switching

void Accounts::switchTo(const QString& uuid, bool goingBack, std::function<void(const SwitchOutcome&)> done)
{
    const auto refuse = [&](SwitchError error) {
        if (done)
            done({ error, {} });
    };
    if (consent() != true)
        return refuse(SwitchError::noConsent);
    const SavedLogin* target = find(uuid);
    if (m_switching || !target)
        return refuse(SwitchError::unknown);
    if (target->loginExpired(m_clock.now()))
        return refuse(SwitchError::loginEnded);
    m_switching = true;
    ++m_switches;
    m_left.reset();
    Q_EMIT changed();
    m_executor.detachedThenMain(keychainPool, this,
        [this, &claude = m_claude, copy = *target, goingBack, done]() -> std::function<void()> {
            SwitchResult result;
            result.previous = claude.find();
            result.previousProfile = claude.readProfile();
            result.outcome = writeProcedure(claude, copy, result.previous);
            return [this, result, copy, goingBack, done] { applySwitch(result, copy, goingBack, done); };
        });
}

Accounts::SwitchOutcome Accounts::writeProcedure(
    const ClaudeLogin& claude, const SavedLogin& target, const ClaudeLogin::Found& found)
{
    if (found.kind == ClaudeLogin::Found::Kind::failed)
        return { SwitchError::unreadable, {} };
    const std::optional<ClaudeLogin::Live> previous
        = found.isItem() ? std::optional(found.live) : std::nullopt;
    if (previous && previous->signedIn && !previous->uuid)
        return { SwitchError::unsavable, {} };
    if (previous && previous->uuid == target.uuid)
        return {};
    const std::optional<QString> text
        = ClaudeLogin::merged(target.credentials, previous ? std::optional(previous->json) : std::nullopt);
    if (!text)
        return { SwitchError::writeFailed, {} };
    const auto restore = [&](SwitchOutcome failure) {
        return claude.putBack(previous) ? failure : SwitchOutcome{ SwitchError::halfway, {} };
    };
    if (!claude.write(*text, previous ? previous->account : currentUserName()))
        return restore({ SwitchError::writeFailed, {} });
    const ClaudeLogin::Found after = claude.find();
    if (!after.isItem() || after.live.json != *text)
        return restore({ SwitchError::notApplied, {} });
    if (const std::optional<QJsonObject> profile = ClaudeLogin::object(target.profile))
        if (const std::optional<QString> error = claude.writeProfile(*profile))
            return restore({ SwitchError::profileFailed, *error });
    return {};
}

void Accounts::applySwitch(const SwitchResult& result, const SavedLogin& target, bool goingBack,
    const std::function<void(const SwitchOutcome&)>& done)
{
    m_switching = false;
    if (consent() == true) {
        if (result.previous.isItem())
            remember(result.previous.live, result.previousProfile);
        if (result.outcome.succeeded()) {
            setActive(target.uuid);
            const std::optional<QString>& from
                = result.previous.isItem() ? result.previous.live.uuid : std::nullopt;
            if (from && !goingBack && *from != target.uuid)
                m_left = Left{ *from, target.uuid, m_clock.now() };
        }
    }
    Q_EMIT changed();
    refreshUsage();
    if (done)
        done(result.outcome);
}

void Accounts::switchWithFeedback(const QString& uuid)
{
    switchTo(uuid, false, [this](const SwitchOutcome& outcome) {
        if (outcome.succeeded())
            return;
        show({ outcome.error == SwitchError::halfway
                ? L(u"Couldn't switch the Claude account. Claude Code may ask you to log in again."_s)
                : L(u"Couldn't switch the Claude account. Claude Code's login was left as it was."_s),
            {}, L(u"Try again"_s), {} });
    });
}

void Accounts::goBackIfEnded()
{
    if (!m_left)
        return;
    if (!m_activeUUID || *m_activeUUID != m_left->to
        || m_left->at.secsTo(m_clock.now()) >= goBackWindow.count()) {
        m_left.reset();
        return;
    }
    const SavedLogin* fresh = find(m_left->to);
    if (!fresh || !fresh->loginExpired(m_clock.now()))
        return;
    const Left left = *m_left;
    m_left.reset();
    const SavedLogin* old = find(left.from);
    if (!old || old->loginExpired(m_clock.now()))
        return;
    const QString newLabel = fresh->label(), oldLabel = old->label(), newUuid = fresh->uuid;
    switchTo(left.from, true, [this, newLabel, oldLabel, newUuid](const SwitchOutcome& outcome) {
        if (!outcome.succeeded())
            return;
        show({ L(u"%@'s login has ended, so Claude Code is back on %@."_s, newLabel, oldLabel), {},
            L(u"Sign in again"_s), [this, newUuid] { signInAgain(newUuid); } });
    });
}

// ---- Signing in through the claude program

void Accounts::signInAgain(const QString& uuid)
{
    const SavedLogin* saved = find(uuid);
    signIn(saved ? saved->email : QString(), uuid);
}

void Accounts::cancelSignIn()
{
    if (m_signInStop)
        m_signInStop->request();
}

void Accounts::signIn(const QString& email, const std::optional<QString>& wanted)
{
    if (consent() != true || m_adding)
        return;
    const std::optional<QString> cli = m_findCLI();
    if (!cli)
        return;
    QSet<QString> known;
    if (m_activeUUID)
        for (const SavedLogin& saved : std::as_const(m_saved))
            if (!saved.loginExpired(m_clock.now()))
                known.insert(saved.uuid);

    ChildProgram::Request request;
    request.program = *cli;
    if (!email.isEmpty())
        request.arguments = { u"--email"_s, email };
    request.arguments += { u"auth"_s, u"login"_s, u"--claudeai"_s };
    request.workingDirectory = QDir::tempPath();
    request.environment = ChildProgram::environmentWithout({ u"CLAUDE"_s, u"VSCODE_"_s, u"ELECTRON_"_s });
    // Its output can carry sign-in links: read and thrown away.
    request.mergeErrors = true;
    request.keepOutput = false;
    request.outputLimit = std::numeric_limits<qsizetype>::max();
    request.timeLimit = signInLimit;
    request.grace = std::chrono::seconds(2);

    m_signInStop = std::make_shared<ChildProgram::Stop>();
    m_adding = true;
    Q_EMIT changed();
    m_executor.detachedThenMain(u"signin"_s, this,
        [this, &claude = m_claude, request, stop = m_signInStop, known, wanted]() -> std::function<void()> {
            const ChildProgram::Result result = ChildProgram::run(request, stop.get());
            std::optional<ClaudeLogin::Found> found;
            std::optional<QJsonObject> profile;
            if (result.succeeded()) {
                found = claude.find();
                profile = claude.readProfile();
            }
            return [this, ok = result.succeeded(), found, profile, known, wanted] {
                m_adding = false;
                m_signInStop.reset();
                Q_EMIT changed();
                if (!ok)
                    return;
                if (consent() == true && !m_switching && found && found->isItem() && found->live.uuid) {
                    ++m_switches;
                    m_left.reset();
                    setActive(found->live.uuid);
                    remember(found->live, profile);
                    checkSignedIn(*found->live.uuid, known, wanted);
                }
                refreshUsage();
            };
        });
}

void Accounts::checkSignedIn(
    const QString& uuid, const QSet<QString>& known, const std::optional<QString>& wanted)
{
    const SavedLogin* came = find(uuid);
    if (!came)
        return;
    if (wanted && *wanted != uuid) {
        if (const SavedLogin* expected = find(*wanted)) {
            const QString expectedUuid = expected->uuid;
            show({ L(u"You signed in as %@. %@ still needs signing in."_s, came->label(), expected->label()),
                L(u"On the page, click 'Switch account' and choose that account."_s), L(u"Try again"_s),
                [this, expectedUuid] { signInAgain(expectedUuid); } });
        }
        return;
    }
    if (!wanted && known.contains(uuid))
        show({ L(u"%@ is already added."_s, came->label()),
            L(u"To add another account, click 'Switch account' on the page and choose your other account."_s),
            L(u"Try again"_s), [this] { addAccount(); } });
}
