#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>
#include <concepts>
#include <variant>

// Every interface text is written in English in the code and passed through L(), which gives the Turkish row
// of the text table when the user's first preferred language is Turkish.
namespace L10n {

// One argument of a formatted text: "%@" takes text, "%d" an integer.
using Argument = std::variant<QString, qlonglong>;

// True when the first preferred language begins with "tr"; decided once per run, on first use.
bool turkish();
bool prefersTurkish(const QStringList& preferredLanguages);

// English key → Turkish text, built once from the rows of TextTable.cpp.
const QHash<QString, QString>& tr();

// The text to show for `key` in the given language, formatted when arguments are given. Arguments are only
// ever inserted: a placeholder inside an argument is not expanded again.
QString text(const QString& key, bool turkish, const QList<Argument>& arguments);
QString format(const QString& pattern, const QList<Argument>& arguments);

// The Turkish word a version number ends with when read aloud, and whether its last vowel is a back vowel;
// the update texts choose their case suffixes by it.
struct Spoken
{
    QString word;
    bool back = false;
};
Spoken spoken(const QString& version);
QString dative(const QString& version);
QString ablative(const QString& version);

} // namespace L10n

QString L(const QString& text);
QString L(const QString& text, const QList<L10n::Argument>& arguments);

template <typename... Arguments>
requires(sizeof...(Arguments) > 0) QString L(const QString& text, const Arguments&... arguments)
{
    const auto argument = []<typename T>(const T& value) -> L10n::Argument {
        if constexpr (std::integral<T>)
            return qlonglong(value);
        else
            return QString(value);
    };
    return L(text, QList<L10n::Argument>{ argument(arguments)... });
}
