#pragma once

#include <QString>
#include <QVariant>
#include <memory>
#include <optional>

class QSettings;

// The user defaults of the application.
class Settings
{
public:
    virtual ~Settings() = default;

    virtual QVariant value(const QString& key) const = 0;
    virtual bool contains(const QString& key) const = 0;
    virtual void setValue(const QString& key, const QVariant& value) = 0;
    virtual void remove(const QString& key) = 0;

    // A value "holds a Bool" when it is a Boolean, or the text "true" or "false" that QSettings writes for
    // one in its file on Linux; anything else holds none.
    std::optional<bool> boolValue(const QString& key) const;
    static std::optional<bool> asBool(const QVariant& value);
};

// Settings kept by QSettings in the user's configuration folder.
class UserSettings final : public Settings
{
public:
    UserSettings();
    explicit UserSettings(const QString& fileName); // an explicit INI file, for tests and tools
    ~UserSettings() override;

    QVariant value(const QString& key) const override;
    bool contains(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;

private:
    std::unique_ptr<QSettings> m_settings;
};
