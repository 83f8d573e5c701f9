#pragma once

#include <QByteArray>
#include <optional>
#include <vector>

// Changes environment variables for one scope: each variable it touched gets back its old value (or is unset
// again) when the guard goes, also when a failed check leaves the test function early. Child processes and
// the paths the program derives from HOME and XDG_* see the changed values meanwhile.
class EnvironmentGuard
{
public:
    EnvironmentGuard() = default;
    ~EnvironmentGuard();
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

    void set(const char* name, const QByteArray& value);
    void unset(const char* name);

private:
    void save(const char* name);

    struct Saved
    {
        QByteArray name;
        std::optional<QByteArray> value; // none: the variable was not set
    };
    std::vector<Saved> m_saved;
};
