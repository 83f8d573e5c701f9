/*
 * Turns ranked project names into colour indices and keeps a small memory of them between reports.
 * The settings overload loads the memory, passes it through the side-effect-free overload and
 * stores the result if it differs. The pure overload first discards unusable entries, then lets
 * names reclaim their remembered colours, then fills the gaps, and prunes last. Loading checks
 * only that the JSON is an object of number arrays; entry length and index range are checked
 * during assignment, because they depend on the colour count.
 */
#include "report/ProjectColors.h"

#include "platform/Settings.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

namespace {

// The colour index an entry holds, when it is a valid one.
std::optional<int> indexOf(const std::vector<double>& entry, int count)
{
    if (entry.size() != 2 || !std::isfinite(entry[0]))
        return std::nullopt;
    // The fraction is dropped before the range check, so 3.7 counts as 3 and -0.5 as 0.
    const double whole = std::trunc(entry[0]);
    // Converting a double outside int's range is undefined behaviour, so this test must come
    // before the cast.
    if (whole < double(std::numeric_limits<int>::min()) || whole > double(std::numeric_limits<int>::max()))
        return std::nullopt;
    const int index = int(whole);
    if (index < 0 || index >= count)
        return std::nullopt;
    return index;
}

} // namespace

std::pair<std::vector<int>, ProjectColors::Memory> ProjectColors::assign(
    const std::vector<QString>& names, double day, const Memory& saved, int count)
{
    Memory memory;
    for (const auto& [name, entry] : saved) {
        if (indexOf(entry, count))
            memory.emplace(name, entry);
    }

    std::vector<std::optional<int>> chosen(names.size());
    std::vector<bool> held(std::size_t(std::max(count, 0)), false);
    // All remembered colours are claimed before any free one is given out; otherwise a new project
    // ranked high could take the colour of a known one below it.
    for (std::size_t i = 0; i < names.size(); ++i) {
        const auto found = memory.find(names[i]);
        if (found == memory.end())
            continue;
        // The dereference relies on the filter above having used the same count.
        const int index = *indexOf(found->second, count);
        if (!held[std::size_t(index)]) {
            chosen[i] = index;
            held[std::size_t(index)] = true;
        }
    }

    const auto lastShown = [&](int index) {
        // Below any day since 1970, so a colour no entry holds is picked before all remembered
        // ones.
        double latest = -1;
        for (const auto& [name, entry] : memory) {
            if (indexOf(entry, count) == index)
                latest = std::max(latest, entry[1]);
        }
        return latest;
    };

    for (std::size_t i = 0; i < names.size(); ++i) {
        if (!chosen[i]) {
            std::optional<int> best;
            double bestShown = 0;
            for (int index = 0; index < count; ++index) {
                if (held[std::size_t(index)])
                    continue;
                const double shown = lastShown(index);
                // The strict comparison gives ties to the lowest index.
                if (!best || shown < bestShown) {
                    best = index;
                    bestShown = shown;
                }
            }
            // With more names than colours, the surplus names share index 0.
            chosen[i] = best.value_or(0);
            if (best)
                held[std::size_t(*best)] = true;
            // A project displaced from its colour keeps the old one in memory and borrows another
            // for this report. With three colours and A [0, 100], B [0, 200], C [1, 50], the names
            // B, A give B 0 and A 2, yet A's entry still says 0.
            if (!memory.contains(names[i]))
                memory[names[i]] = { double(*chosen[i]), day };
        }
        std::vector<double>& entry = memory[names[i]];
        // Reporting an earlier week must not make a project look less recently shown.
        entry = { entry[0], std::max(entry[1], day) };
    }

    if (memory.size() > kept) {
        std::vector<std::pair<double, QString>> byShown;
        byShown.reserve(memory.size());
        for (const auto& [name, entry] : memory)
            byShown.emplace_back(entry[1], name);
        std::sort(
            byShown.begin(), byShown.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
        // Pruning leaves this report's colours alone, since they are already in chosen.
        for (std::size_t i = kept; i < byShown.size(); ++i)
            memory.erase(byShown[i].second);
    }

    std::vector<int> indices;
    indices.reserve(names.size());
    for (const std::optional<int>& index : chosen)
        indices.push_back(*index);
    return { std::move(indices), std::move(memory) };
}

std::vector<int> ProjectColors::assign(
    const std::vector<QString>& names, double day, int count, Settings& settings)
{
    const Memory saved = load(settings);
    auto [indices, memory] = assign(names, day, saved, count);
    if (memory != saved)
        store(memory, settings);
    return indices;
}

ProjectColors::Memory ProjectColors::load(const Settings& settings)
{
    const QVariant value = settings.value(key);
    if (value.typeId() != QMetaType::QString && value.typeId() != QMetaType::QByteArray)
        return {};
    const QJsonDocument document = QJsonDocument::fromJson(value.toString().toUtf8());
    if (!document.isObject())
        return {};
    Memory memory;
    const QJsonObject object = document.object();
    for (auto it = object.begin(); it != object.end(); ++it) {
        // One malformed value discards the whole memory, not just its own entry.
        if (!it.value().isArray())
            return {};
        std::vector<double> numbers;
        for (const QJsonValue& number : it.value().toArray()) {
            if (!number.isDouble())
                return {};
            numbers.push_back(number.toDouble());
        }
        memory.emplace(it.key(), std::move(numbers));
    }
    return memory;
}

void ProjectColors::store(const Memory& memory, Settings& settings)
{
    QJsonObject object;
    for (const auto& [name, entry] : memory) {
        QJsonArray numbers;
        for (const double number : entry)
            numbers.append(number);
        object.insert(name, numbers);
    }
    settings.setValue(key, QString::fromUtf8(QJsonDocument(object).toJson(QJsonDocument::Compact)));
}
