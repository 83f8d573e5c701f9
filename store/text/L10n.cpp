#include "store/text/L10n.h"

#include "store/text/TextTable.h"

#include <QHash>
#include <QLocale>
#include <array>

using namespace Qt::StringLiterals;

namespace L10n {

bool prefersTurkish(const QStringList& preferredLanguages)
{
    return !preferredLanguages.isEmpty() && preferredLanguages.first().startsWith("tr"_L1);
}

bool turkish()
{
    // On Linux Qt builds this list from LANGUAGE (every entry, in order), else from LC_ALL, LC_MESSAGES or
    // LANG; a function-local static makes the first caller decide for the whole run, safely across threads.
    static const bool value = prefersTurkish(QLocale::system().uiLanguages());
    return value;
}

const QHash<QString, QString>& tr()
{
    static const QHash<QString, QString> table = [] {
        QHash<QString, QString> table;
        for (const Row& row : rows())
            table.insert(QString::fromUtf8(row.english), QString::fromUtf8(row.turkish));
        return table;
    }();
    return table;
}

QString format(const QString& pattern, const QList<Argument>& arguments)
{
    QString out;
    out.reserve(pattern.size());
    qsizetype next = 0;
    for (qsizetype i = 0; i < pattern.size(); ++i) {
        const QChar c = pattern.at(i);
        const QChar conversion = i + 1 < pattern.size() ? pattern.at(i + 1) : QChar();
        if (c != u'%' || (conversion != u'@' && conversion != u'd' && conversion != u'%')) {
            out += c;
            continue;
        }
        ++i;
        if (conversion == u'%') {
            out += u'%';
        } else if (next < arguments.size()) {
            const Argument& argument = arguments.at(next++);
            if (const auto* number = std::get_if<qlonglong>(&argument))
                out += QString::number(*number);
            else
                out += std::get<QString>(argument);
        } else {
            out += c; // too few arguments: the placeholder stays as written
            out += conversion;
        }
    }
    return out;
}

QString text(const QString& key, bool turkish, const QList<Argument>& arguments)
{
    const QString& chosen = turkish ? tr().value(key, key) : key;
    return arguments.isEmpty() ? chosen : format(chosen, arguments);
}

namespace {

constexpr QStringView vowels = u"aeıioöuü";
constexpr QStringView backVowels = u"aıou";
constexpr QStringView voicelessConsonants = u"çfhkpsşt";

// The number a version ends with: the ASCII digits of its last non-empty dot-separated field. No digits, or a
// number too large for 64 bits, reads as 0.
qint64 lastNumber(const QString& version)
{
    const QStringList fields = version.split(u'.', Qt::SkipEmptyParts);
    if (fields.isEmpty())
        return 0;
    QString digits;
    for (const QChar c : fields.last()) {
        if (c >= u'0' && c <= u'9')
            digits += c;
    }
    bool ok = false;
    const qint64 n = digits.toLongLong(&ok, 10);
    return ok ? n : 0;
}

QChar lastCharacter(const QString& word)
{
    return word.isEmpty() ? QChar(u'a') : word.back();
}

} // namespace

Spoken spoken(const QString& version)
{
    static constexpr std::array<QStringView, 10> units{ u"sıfır", u"bir", u"iki", u"üç", u"dört", u"beş",
        u"altı", u"yedi", u"sekiz", u"dokuz" };
    static constexpr std::array<QStringView, 9> tens{ u"on", u"yirmi", u"otuz", u"kırk", u"elli", u"altmış",
        u"yetmiş", u"seksen", u"doksan" };

    // The word a version's last number ends with when read aloud ("1.2" → "iki", "1.40" → "kırk", "1.100" →
    // "yüz") decides the vowel harmony of the suffix.
    const qint64 n = lastNumber(version);
    QString word;
    if (n % 10 != 0)
        word = units[n % 10].toString();
    else if (n == 0)
        word = units[0].toString();
    else if (n % 100 != 0)
        word = tens[(n / 10) % 10 - 1].toString();
    else
        word = u"yüz"_s;

    QChar vowel = u'e';
    for (qsizetype i = word.size() - 1; i >= 0; --i) {
        if (vowels.contains(word.at(i))) {
            vowel = word.at(i);
            break;
        }
    }
    return Spoken{ word, backVowels.contains(vowel) };
}

QString dative(const QString& version)
{
    const Spoken s = spoken(version);
    QString suffix = u"'"_s;
    if (vowels.contains(lastCharacter(s.word)))
        suffix += u'y';
    suffix += s.back ? u'a' : u'e';
    return suffix;
}

QString ablative(const QString& version)
{
    const Spoken s = spoken(version);
    QString suffix = u"'"_s;
    suffix += voicelessConsonants.contains(lastCharacter(s.word)) ? u't' : u'd';
    suffix += s.back ? u'a' : u'e';
    suffix += u'n';
    return suffix;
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
