/*
 * Turns English text into Turkish, with the English text itself as the key. L takes the language
 * settled once per process and calls text, which looks the key up in the table and runs format
 * only when there are arguments. A key without a row comes out in English.
 */
#include "store/L10n.h"

#include "store/TextTable.h"

#include <QHash>
#include <QLocale>

using namespace Qt::StringLiterals;

namespace L10n {

// Only the first language counts: "tr-TR", "en-US" gives true, "en-US", "tr-TR" gives false.
bool prefersTurkish(const QStringList& preferredLanguages)
{
    return !preferredLanguages.isEmpty() && preferredLanguages.first().startsWith("tr"_L1);
}

bool turkish()
{
    static const bool value = prefersTurkish(QLocale::system().uiLanguages());
    return value;
}

const QHash<QString, QString>& tr()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> table;
        // If two rows share an English text, the later one wins.
        for (const Row& row : rows())
            table.insert(QString::fromUtf8(row.english), QString::fromUtf8(row.turkish));
        return table;
    }();
    return table;
}

// Arguments are used in order and their own type decides the output, so "%d%% of %@" with 3 and
// "x" gives "3% of x". Surplus arguments are ignored.
QString format(const QString& pattern, const QList<Argument>& arguments)
{
    QString out;
    out.reserve(pattern.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        // A "%" at the very end gets a null character here and is copied as it is.
        const QChar spec = i + 1 < pattern.size() ? pattern.at(i + 1) : QChar();
        if (c != u'%' || (spec != u'@' && spec != u'd' && spec != u'%')) {
            out += c;
            continue;
        }
        ++i;
        if (spec == u'%') {
            out += u'%';
        } else if (next < arguments.size()) {
            const Argument& argument = arguments.at(next++);
            if (const auto* number = std::get_if<qlonglong>(&argument))
                out += QString::number(*number);
            else
                out += std::get<QString>(argument);
        } else {
            out += c; // too few arguments: the placeholder stays as written
            out += spec;
        }
    }
    return out;
}

QString text(const QString& key, bool turkish, const QList<Argument>& arguments)
{
    const QString& chosen = turkish ? tr().value(key, key) : key;
    // Without arguments format is skipped, so "%%" stays two signs.
    return arguments.isEmpty() ? chosen : format(chosen, arguments);
}

} // namespace L10n

QString L(const QString& text)
{
    return L10n::text(text, L10n::turkish(), {});
}

QString L(const QString& text, const QList<L10n::Argument>& arguments)
{
    return L10n::text(text, L10n::turkish(), arguments);
}
