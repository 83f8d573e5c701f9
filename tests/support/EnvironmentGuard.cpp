/*
 * save() notes a variable's state before set() or unset() changes it, and the destructor writes
 * the noted states back.
 */
#include "support/EnvironmentGuard.h"

#include <QtGlobal>
#include <algorithm>

EnvironmentGuard::~EnvironmentGuard()
{
    for (auto it = m_saved.rbegin(); it != m_saved.rend(); ++it) {
        if (it->value)
            qputenv(it->name.constData(), *it->value);
        else
            qunsetenv(it->name.constData());
    }
}

void EnvironmentGuard::set(const char* name, const QByteArray& value)
{
    save(name);
    qputenv(name, value);
}

void EnvironmentGuard::unset(const char* name)
{
    save(name);
    qunsetenv(name);
}

// Only the value from before the guard's first change counts.
void EnvironmentGuard::save(const char* name)
{
    if (std::any_of(m_saved.begin(), m_saved.end(), [&](const Saved& saved) { return saved.name == name; }))
        return;
    Saved saved{ name, std::nullopt };
    // qgetenv returns an empty array for an unset variable too, so this check keeps "set but
    // empty" apart from "not set".
    if (qEnvironmentVariableIsSet(name))
        saved.value = qgetenv(name);
    m_saved.push_back(std::move(saved));
}
