#pragma once

#include <QString>
#include <QtGlobal>
#include <map>
#include <utility>
#include <vector>

class Settings;

// Stable colours for the projects a week report names: a project keeps the colour it had before unless a
// project ranked above it in the same report holds it already, and a project without one gets the free colour
// that has gone longest without being shown. The memory is the setting "weekProjectColors".
class ProjectColors
{
public:
    // Project root → [colour index, start of the last day of the last report that named it].
    using Memory = std::map<QString, std::vector<double>>;

    static inline const QString key = QStringLiteral("weekProjectColors");
    // Remembered projects kept after an assignment, the most recently shown first.
    static constexpr std::size_t kept = 60;

    // Reads the memory, assigns a colour to each of `names` (in rank order) and writes the memory back only
    // when the assignment changed it. `day` is the start of the report's last day, in seconds since 1970.
    static std::vector<int> assign(
        const std::vector<QString>& names, double day, int count, Settings& settings);

    // The assignment itself, without side effects: the names' colour indices and the memory to keep.
    static std::pair<std::vector<int>, Memory> assign(
        const std::vector<QString>& names, double day, const Memory& saved, int count);

    // The stored form is one JSON text, since QSettings would read the "/" of a path in a key as a group
    // separator. Anything malformed reads as an empty memory.
    static Memory load(const Settings& settings);
    static void store(const Memory& memory, Settings& settings);
};
