#pragma once

#include <QList>
#include <QString>
#include <optional>

// A release number of dotted decimal parts ("1.10.2"); parts missing at the end count as 0, so "1.2" and
// "1.2.0" are the same version.
class Version
{
public:
    static std::optional<Version> parse(const QString& text);

    QString text() const { return m_text; }

    friend std::strong_ordering operator<=>(const Version& a, const Version& b);
    friend bool operator==(const Version& a, const Version& b) { return (a <=> b) == 0; }

private:
    QString m_text;
    QList<quint32> m_parts;
};
