#pragma once

#include "platform/Settings.h"

#include <QVariantMap>

// Settings in memory, keeping each value's type as given.
class FakeSettings final : public Settings
{
public:
    QVariant value(const QString& key) const override { return m_values.value(key); }
    bool contains(const QString& key) const override { return m_values.contains(key); }
    void setValue(const QString& key, const QVariant& value) override { m_values.insert(key, value); }
    void remove(const QString& key) override { m_values.remove(key); }

    QVariantMap values() const { return m_values; }

private:
    QVariantMap m_values;
};
