#include "accounts/Advice.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double sessionFull = 90;
constexpr double weeklyFull = 99;

} // namespace

Advice Advice::advise(const Situation& s)
{
    if (!s.consent || !s.activeUUID)
        return {};
    const auto active = std::find_if(
        s.saved.begin(), s.saved.end(), [&](const SavedLogin& saved) { return saved.uuid == *s.activeUUID; });
    if (active == s.saved.end())
        return {};
    if (active->loginExpired(s.now)) {
        if (s.switching)
            return {};
        Advice advice{ Kind::signIn, active->uuid, active->label(), {}, false, {}, {}, {} };
        for (const SavedLogin& other : s.saved)
            if (other.uuid != active->uuid && !other.loginExpired(s.now))
                advice.others.append(other.uuid);
        return advice;
    }
    if (!s.limits)
        return {};
    const double S = s.limits->session ? s.limits->session->percent : 0;
    if (!s.limits->weekly ? S < sessionFull : S < sessionFull && s.limits->weekly->percent < weeklyFull)
        return {};
    const double W = s.limits->weekly ? s.limits->weekly->percent : 0;

    QList<const SavedLogin*> candidates;
    for (const SavedLogin& other : s.saved)
        if (other.uuid != active->uuid && !other.loginExpired(s.now))
            candidates.append(&other);
    if (candidates.isEmpty())
        return {};

    const double T = double(s.now.toMSecsSinceEpoch()) / 1000;
    const SavedLogin* best = nullptr;
    std::optional<double> bestPercent;
    bool bestFresh = false;
    for (const SavedLogin* candidate : candidates) {
        std::optional<double> percent;
        bool fresh = false;
        if (s.seen.contains(candidate->uuid)) {
            const SeenUsage& seen = s.seen.value(candidate->uuid);
            const bool reset = seen.sessionReset && T >= *seen.sessionReset;
            const double P = reset || !seen.session ? 0 : *seen.session;
            const bool blockedWeekly
                = seen.weekly && *seen.weekly >= weeklyFull && (!seen.weeklyReset || *seen.weeklyReset > T);
            if (P >= sessionFull || blockedWeekly)
                continue;
            percent = P;
            fresh = reset && seen.session && *seen.session > 0;
        }
        if (!best || percent.value_or(0) < bestPercent.value_or(0)) {
            best = candidate;
            bestPercent = percent;
            bestFresh = fresh;
        }
    }
    if (best) {
        std::optional<int> rounded;
        if (bestPercent)
            // Halves away from zero; a remembered value is the program's, so it is kept within percent first.
            rounded = int(std::round(std::clamp(*bestPercent, 0.0, 100.0)));
        return { Kind::switchTo, best->uuid, best->label(), rounded, bestFresh, active->label(), {}, {} };
    }

    // Nobody has room now: when does the first account have it again?
    struct Entry
    {
        QString label;
        double at;
    };
    std::vector<Entry> entries;
    {
        std::optional<double> at = T;
        if (S >= sessionFull) {
            const auto& reset = s.limits->session ? s.limits->session->resetsAt : std::nullopt;
            at = reset ? std::optional(std::max(T, double(reset->toMSecsSinceEpoch()) / 1000)) : std::nullopt;
        }
        if (at && W >= weeklyFull) {
            const auto& reset = s.limits->weekly ? s.limits->weekly->resetsAt : std::nullopt;
            at = reset ? std::optional(std::max(*at, double(reset->toMSecsSinceEpoch()) / 1000))
                       : std::nullopt;
        }
        if (at)
            entries.push_back({ active->label(), *at });
    }
    for (const SavedLogin* candidate : candidates) {
        if (!s.seen.contains(candidate->uuid))
            continue;
        const SeenUsage& seen = s.seen.value(candidate->uuid);
        const bool reset = seen.sessionReset && T >= *seen.sessionReset;
        const bool sessionFine = reset || !seen.session || *seen.session < sessionFull;
        const bool weeklyFine = !seen.weekly || (seen.weeklyReset && *seen.weeklyReset <= T);
        std::optional<double> at = T;
        if (!sessionFine)
            at = seen.sessionReset ? std::optional(std::max(T, *seen.sessionReset)) : std::nullopt;
        if (at && !weeklyFine && *seen.weekly >= weeklyFull)
            at = seen.weeklyReset ? std::optional(std::max(*at, *seen.weeklyReset)) : std::nullopt;
        if (at)
            entries.push_back({ candidate->label(), *at });
    }
    if (entries.empty())
        return {};
    const Entry* first = &entries.front();
    for (const Entry& entry : entries)
        if (entry.at < first->at)
            first = &entry;
    return { Kind::wait, {}, first->label, {}, false, {},
        QDateTime::fromMSecsSinceEpoch(qint64(first->at * 1000)), {} };
}
