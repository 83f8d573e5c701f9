/*
 * Passes reads and writes through to one QSettings object and recovers Booleans from what it
 * returns.
 */
#include "platform/Settings.h"

#include <QSettings>

using namespace Qt::StringLiterals;

std::optional<bool> Settings::boolValue(const QString& key) const
{
    return asBool(value(key));
}

// An INI file gives a stored Boolean back as text, so both forms must be accepted. The match is
// exact: "TRUE", "1" and the number 1 yield none, as does a missing key, which callers can thus
// tell from a stored false.
std::optional<bool> Settings::asBool(const QVariant& value)
{
    if (value.typeId() == QMetaType::Bool)
        return value.toBool();
    if (value.typeId() == QMetaType::QString) {
        const QString text = value.toString();
        if (text == "true"_L1)
            return true;
        if (text == "false"_L1)
            return false;
    }
    return std::nullopt;
}

UserSettings::UserSettings()
    : m_settings(
        std::make_unique<QSettings>(QSettings::IniFormat, QSettings::UserScope, u"Morvane"_s, u"Wendary"_s))
{
}

UserSettings::UserSettings(const QString& fileName)
    : m_settings(std::make_unique<QSettings>(fileName, QSettings::IniFormat))
{
}

// Defined here because unique_ptr needs the complete QSettings type to delete it.
UserSettings::~UserSettings() = default;

QVariant UserSettings::value(const QString& key) const
{
    return m_settings->value(key);
}

bool UserSettings::contains(const QString& key) const
{
    return m_settings->contains(key);
}

void UserSettings::setValue(const QString& key, const QVariant& value)
{
    m_settings->setValue(key, value);
}

void UserSettings::remove(const QString& key)
{
    m_settings->remove(key);
}
