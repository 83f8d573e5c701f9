#pragma once

#include "accounts/AccountRecords.h"
#include "accounts/UsageLimits.h"

#include <QHash>
#include <QStringList>

// What to do when the active account nears a limit: switch to a saved account with room, wait until the first
// account has room again, or sign in again when the active saved login has ended.
struct Advice
{
    enum class Kind { switchTo, wait, signIn, none };

    Kind kind = Kind::none;
    QString uuid; // switchTo, signIn
    QString label; // switchTo, wait, signIn
    std::optional<int> percent; // switchTo: the remembered 5-hour use, absent when never seen
    bool fresh = false; // switchTo: its 5-hour window has reset since it was seen in use
    QString from; // switchTo: the label of the account being left
    QDateTime at; // wait
    QStringList others; // signIn: the other saved logins that have not ended

    bool operator==(const Advice&) const = default;

    struct Situation
    {
        std::optional<UsageLimits> limits;
        QList<SavedLogin> saved;
        std::optional<QString> activeUUID;
        QHash<QString, SeenUsage> seen;
        bool consent = false;
        bool switching = false;
        QDateTime now;
    };

    static Advice advise(const Situation& situation);
};
