#pragma once

#include "accounts/AccountRecords.h"
#include "accounts/Advice.h"
#include "accounts/ClaudeLogin.h"
#include "accounts/UsageMonitor.h"
#include "platform/ChildProgram.h"

#include <QHash>
#include <QObject>
#include <QSet>
#include <array>
#include <memory>
#include <mutex>

class Clock;
class Executor;
class SecretStore;
class Settings;

// The saved Claude logins, the account Claude Code is signed in with, switching between them, signing in
// through the `claude` program and the usage remembered per account. Lives on the GUI thread; every read and
// write of a login runs on a worker. Nothing here touches Claude Code's login unless the user turned account
// switching on.
class Accounts : public QObject, public UsageMonitor::Accounts
{
    Q_OBJECT

public:
    enum class SwitchError {
        noConsent, // account switching is not turned on
        unknown, // a switch is under way, or no saved login has the identifier
        loginEnded, // the saved login has ended
        unreadable, // Claude Code's login cannot be read
        unsavable, // Claude Code is signed in with a login that has no account identifier
        writeFailed, // the new login could not be built or written
        notApplied, // after writing, Claude Code's login is not the new one
        halfway, // a step failed and putting the previous login back failed too
        profileFailed, // ~/.claude.json could not be written (the login was put back)
    };

    struct SwitchOutcome
    {
        std::optional<SwitchError> error; // none: success
        QString detail; // the file error of a failed profile write

        bool succeeded() const { return !error; }
    };

    // A message for the accounts window.
    struct Message
    {
        QString error;
        QString detail;
        QString retryTitle;
        std::function<void()> retry;
    };

    struct Left
    {
        QString from;
        QString to;
        QDateTime at;
    };

    static constexpr auto consentKey = "accountSwitching";
    static constexpr auto usageKey = "accountUsage";
    static constexpr auto keyringService = "com.morvane.wendary.accounts";
    static constexpr auto keyringKey = "accounts";
    static constexpr std::chrono::seconds signInLimit{ 600 };
    static constexpr std::chrono::seconds goBackWindow{ 120 };

    struct Colour
    {
        double red, green, blue;
    };
    static constexpr std::array<Colour, 4> palette{ Colour{ 0.76, 0.64, 1 }, Colour{ 0.49, 0.72, 1 },
        Colour{ 1, 0.72, 0.45 }, Colour{ 0.45, 0.86, 0.62 } };

    Accounts(ClaudeLogin& claude, SecretStore& store, Settings& settings, Clock& clock, Executor& executor,
        std::function<std::optional<QString>()> findCLI, QObject* parent = nullptr);
    ~Accounts() override;

    void setMonitor(UsageMonitor* monitor) { m_monitor = monitor; }
    void setMessageSink(std::function<void(const Message&)> sink) { m_messages = std::move(sink); }

    // The user's answer about account switching: none while never asked.
    static std::optional<bool> consent(const Settings& settings);
    std::optional<bool> consent() const { return consent(m_settings); }

    // UsageMonitor::Accounts
    void sync(std::function<void()> then) override;
    int generation() const override { return m_generation; }
    bool switching() const override { return m_switching; }
    std::optional<UsageLimits> lastSeen() const override;
    void record(const std::optional<UsageLimits>& limits) override;

    Advice advice(const std::optional<UsageLimits>& limits) const;
    void forget(const QString& uuid);
    void turnOff();
    Colour colour(const QString& uuid) const;

    void switchTo(const QString& uuid, bool goingBack, std::function<void(const SwitchOutcome&)> done);
    void switchWithFeedback(const QString& uuid);

    void addAccount() { signIn(QString(), std::nullopt); }
    void signInAgain(const QString& uuid);
    void cancelSignIn();

    const QList<SavedLogin>& saved() const { return m_saved; }
    const std::optional<QString>& activeUUID() const { return m_activeUUID; }
    const QHash<QString, SeenUsage>& seen() const { return m_seen; }
    bool adding() const { return m_adding; }
    const std::optional<Left>& left() const { return m_left; }
    // False while the saved logins could not be read from the Secret Service: nothing is written over them
    // then.
    bool storeReadable() const { return m_storeReadable; }
    // True after the last write of the saved logins failed (no Secret Service answered); they are kept in
    // memory for this run.
    bool savingFailed() const { return m_savingFailed; }

Q_SIGNALS:
    void changed();

private:
    struct SyncResult;
    struct SwitchResult;
    struct SaveQueue;

    void applySync(const SyncResult& result, int switchesAtStart);
    void runAfterSync();
    void setActive(const std::optional<QString>& uuid);
    void remember(const ClaudeLogin::Live& live, const std::optional<QJsonObject>& profile);
    void save();
    void writeUsage();
    void goBackIfEnded();
    static SwitchOutcome writeProcedure(
        const ClaudeLogin& claude, const SavedLogin& target, const ClaudeLogin::Found& previous);
    void applySwitch(const SwitchResult& result, const SavedLogin& target, bool goingBack,
        const std::function<void(const SwitchOutcome&)>& done);
    void signIn(const QString& email, const std::optional<QString>& wanted);
    void checkSignedIn(const QString& uuid, const QSet<QString>& known, const std::optional<QString>& wanted);
    const SavedLogin* find(const QString& uuid) const;
    void refreshUsage();
    void show(Message message);

    ClaudeLogin& m_claude;
    SecretStore& m_store;
    Settings& m_settings;
    Clock& m_clock;
    Executor& m_executor;
    std::function<std::optional<QString>()> m_findCLI;
    UsageMonitor* m_monitor = nullptr;
    std::function<void(const Message&)> m_messages;

    QList<SavedLogin> m_saved;
    std::optional<QString> m_activeUUID;
    int m_generation = 0;
    bool m_switching = false;
    bool m_syncing = false;
    std::vector<std::function<void()>> m_afterSync;
    int m_switches = 0;
    std::optional<Left> m_left;
    QHash<QString, SeenUsage> m_seen;
    bool m_adding = false;
    std::shared_ptr<ChildProgram::Stop> m_signInStop;
    bool m_loaded = false; // the saved logins were read from the store (or it has none)
    bool m_storeReadable = true;
    bool m_savingFailed = false;
    std::shared_ptr<SaveQueue> m_saveQueue;
};
