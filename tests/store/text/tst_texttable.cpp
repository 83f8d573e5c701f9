/*
 * Guards the table of Turkish texts from two sides. The rows themselves are checked for form and
 * for a fixed set of wordings, and the program's source is scanned for texts passed to L() that
 * have no row. The scan relies on textLiterals, a small tokenizer for C++ that knows just enough
 * about comments and literals to find those calls, and it has rows of its own in literalScanner.
 * Texts for reply errors are checked case by case through ReplyError.
 */
#include "TestSupport.h"
#include "bridges/ReplyError.h"
#include "store/text/L10n.h"
#include "store/text/TextTable.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <optional>

using namespace Qt::StringLiterals;

namespace {

// Returns the placeholders in the order they occur, repeats included: "%d hr %d min" gives "%d"
// twice. That lets two texts be compared by kind, count and order at once.
QStringList placeholders(const QString& text)
{
    QStringList found;
    static const QRegularExpression placeholder(u"%[@d]"_s);
    for (auto it = placeholder.globalMatch(text); it.hasNext();)
        found << it.next().captured();
    return found;
}

// Tells the scanner whether the character before a match belongs to a longer name, as the R in
// URL( does.
bool identifierCharacter(QChar c)
{
    return c.isLetterOrNumber() || c == u'_';
}

// Reads the string literal that starts at `i` (at its opening quote, after any u/u8/U prefix), decoding the
// escapes interface texts use; leaves `i` after the closing quote. Empty when there is no closing quote.
std::optional<QString> readLiteral(const QString& source, qsizetype& i)
{
    QString text;
    // The first increment steps over the opening quote.
    for (++i; i < source.size(); ++i) {
        const QChar c = source.at(i);
        if (c == u'"') {
            ++i;
            return text;
        }
        // An ordinary literal can't run over a line end, so stopping here keeps an unpaired quote
        // from swallowing the lines after it.
        if (c == u'\n')
            return std::nullopt;
        if (c != u'\\' || i + 1 >= source.size()) {
            text += c;
            continue;
        }
        const QChar e = source.at(++i);
        if (e == u'n')
            text += u'\n';
        else if (e == u't')
            text += u'\t';
        else if (e == u'r')
            text += u'\r';
        else if (e == u'x' || e == u'u' || e == u'U') {
            const qsizetype width = e == u'u' ? 4 : e == u'U' ? 8 : 2;
            bool ok = false;
            const uint code = source.mid(i + 1, width).toUInt(&ok, 16);
            if (!ok)
                return std::nullopt;
            // Goes through UCS-4 because a code point above U+FFFF needs two QChars.
            text += QString::fromUcs4(reinterpret_cast<const char32_t*>(&code), 1);
            i += width;
        } else
            text += e; // \" \\ \' \?
    }
    return std::nullopt;
}

// Returns the size of the source when nothing but space is left, so callers must be ready for an
// index at the end.
qsizetype skipSpace(const QString& source, qsizetype i)
{
    while (i < source.size() && source.at(i).isSpace())
        ++i;
    return i;
}

// The position of the opening quote of a string literal at `i` (after an optional u8/u/U prefix), or -1.
qsizetype literalStart(const QString& source, qsizetype i)
{
    // The result points at the quote itself, not at the prefix: for u8" at position 10 it is 10 +
    // 3 - 1 = 12. That is where readLiteral expects to start.
    for (const auto& prefix : { u"u8\""_s, u"u\""_s, u"U\""_s, u"\""_s }) {
        if (QStringView(source).mid(i).startsWith(prefix))
            return i + prefix.size() - 1;
    }
    return -1;
}

// Every string literal passed directly as the first argument of L(...) in C++ source: L("…"), L(u"…"_s),
// L(QStringLiteral("…")), adjacent literals joined. Comments, other literals and calls like URL("…") are
// skipped.
QStringList textLiterals(const QString& source)
{
    // Walks the source once, and each branch moves the index past what it recognised. Comments and
    // raw literals have to be tried before the plain quote and the L( call, since either may
    // contain text that looks like them.
    QStringList texts;
    qsizetype i = 0;
    while (i < source.size()) {
        const QStringView rest = QStringView(source).mid(i);
        if (rest.startsWith(u"//")) {
            // Stops on the line end and not behind it; the next round skips it as an ordinary
            // character. Without a line end the comment reaches to the end of the source and the
            // scan is over.
            i = source.indexOf(u'\n', i);
            if (i < 0)
                break;
            continue;
        }
        if (rest.startsWith(u"/*")) {
            i = source.indexOf(u"*/"_s, i + 2);
            if (i < 0)
                break;
            i += 2;
            continue;
        }
        // A raw literal has no escapes and may hold bare quotes, so readLiteral can't be used for
        // it.
        if (rest.startsWith(u"R\"") && (i == 0 || !identifierCharacter(source.at(i - 1)))) {
            const qsizetype open = source.indexOf(u'(', i);
            if (open < 0)
                break;
            // Builds the closing sequence from the delimiter between the quote and the
            // parenthesis: a literal opened with R"x( ends only at )x" and passes over a plain )"
            // on the way.
            const QString close = u')' + source.mid(i + 2, open - i - 2) + u'"';
            i = source.indexOf(close, open);
            if (i < 0)
                break;
            i += close.size();
            continue;
        }
        const QChar c = source.at(i);
        if (c == u'"') {
            // On success the index is already behind the closing quote. On failure it rests where
            // reading broke off, and one more step gets past that character.
            if (!readLiteral(source, i))
                ++i;
            continue;
        }
        // The character before must not be a letter or digit, or the separator in a number such as
        // 1'000 would be taken for an opening quote. A plain character literal takes three
        // characters, one with a simple escape four.
        if (c == u'\'' && (i == 0 || !source.at(i - 1).isLetterOrNumber())) {
            // A character literal such as '"' or '\''.
            i += i + 1 < source.size() && source.at(i + 1) == u'\\' ? 4 : 3;
            continue;
        }
        // Accepts ::L( because a colon can't be part of a name, and rejects URL( because the R
        // before the L can.
        if (c == u'L' && rest.startsWith(u"L(") && (i == 0 || !identifierCharacter(source.at(i - 1)))) {
            qsizetype j = skipSpace(source, i + 2);
            // 15 is the length of "QStringLiteral(" with its parenthesis.
            if (QStringView(source).mid(j).startsWith(u"QStringLiteral("))
                j = skipSpace(source, j + 15);
            QString text;
            bool found = false;
            // Each round reads one literal and then looks for another right after the space, which
            // joins "one " and "two" on separate lines into "one two". A suffix such as _s, a
            // comma or a closing parenthesis is no literal start and ends the loop.
            for (qsizetype start = literalStart(source, j); start >= 0; start = literalStart(source, j)) {
                // Reads with a copy of the index, so j moves on only after a complete literal.
                qsizetype k = start;
                const auto literal = readLiteral(source, k);
                if (!literal)
                    break;
                text += *literal;
                found = true;
                j = skipSpace(source, k);
            }
            // The flag, not the text, decides whether something was found: L("") is recorded as an
            // empty text, while L(key) adds nothing.
            if (found)
                texts << text;
            // Steps over "L(" only and leaves the arguments to be scanned, so that a call to L
            // nested in them is found too.
            i += 2;
            continue;
        }
        ++i;
    }
    return texts;
}

} // namespace

class TestTextTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void everyRowIsWellFormed();
    void fixedRows_data();
    void fixedRows();
    void literalScanner_data();
    void literalScanner();
    void everyTextInTheSourceHasARow();
    void everyReplyErrorHasARow();
};

// Each message carries the English key of the row, because a failed check ends the whole function
// at the first bad row.
void TestTextTable::everyRowIsWellFormed()
{
    QSet<QString> keys;
    for (const L10n::Row& row : L10n::rows()) {
        const QString english = QString::fromUtf8(row.english);
        const QString turkish = QString::fromUtf8(row.turkish);
        QVERIFY2(!english.isEmpty(), "empty key");
        QVERIFY2(!keys.contains(english), qPrintable(u"key twice: "_s + english));
        keys.insert(english);
        // The Turkish text is trimmed only for this test of emptiness; it may begin with a space,
        // as " B" does, while a key may not, as the last check in the loop demands.
        QVERIFY2(!turkish.trimmed().isEmpty(), qPrintable(u"no Turkish text for: "_s + english));
        // QString::fromUtf8 turns bytes that are not valid UTF-8 into U+FFFD, so finding that
        // character in either text exposes a badly encoded row.
        QVERIFY2(
            !english.contains(QChar::ReplacementCharacter) && !turkish.contains(QChar::ReplacementCharacter),
            qPrintable(u"not UTF-8: "_s + english));
        // Placeholders carry no numbers and are filled from left to right, so a translation has to
        // keep their kinds in the same order. Swapping a "%@" with a "%d" would insert the wrong
        // argument.
        QVERIFY2(
            placeholders(turkish) == placeholders(english), qPrintable(u"placeholders differ: "_s + english));
        // Interface texts use the ellipsis character; three dots in a key would never match the code's text.
        QVERIFY2(!english.contains(u"..."_s) && !turkish.contains(u"..."_s), qPrintable(english));
        QCOMPARE(english.trimmed(), english);
    }
    // Equal sizes show that the lookup table took in every row and lost none to a repeated key.
    QCOMPARE(L10n::tr().size(), qsizetype(L10n::rows().size()));
}

void TestTextTable::fixedRows_data()
{
    // Rows whose wording or placeholder position matters elsewhere: status labels, what the store sends to
    // Claude Code, the number abbreviations and every text with placeholders.
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("turkish");
    QTest::newRow("Idle") << u"Idle"_s << u"Boşta"_s;
    QTest::newRow("Working") << u"Working"_s << u"Çalışıyor"_s;
    QTest::newRow("Waiting for you") << u"Waiting for you"_s << u"Seni bekliyor"_s;
    QTest::newRow("Done") << u"Done"_s << u"Bitti"_s;
    QTest::newRow("Error") << u"Error"_s << u"Hata"_s;
    QTest::newRow("Message from another session")
        << u"Message from another session"_s << u"Başka bir oturumdan mesaj"_s;
    QTest::newRow("Tool") << u"Tool"_s << u"Araç"_s;
    QTest::newRow("The user denied this in Wendary.")
        << u"The user denied this in Wendary."_s << u"Kullanıcı Wendary üzerinden reddetti."_s;
    QTest::newRow("The user denied this and wrote: %@")
        << u"The user denied this and wrote: %@"_s << u"Kullanıcı reddetti ve şunu yazdı: %@"_s;
    QTest::newRow("Session") << u"Session"_s << u"Oturum"_s;
    QTest::newRow("M") << u"M"_s << u" M"_s;
    QTest::newRow("K") << u"K"_s << u" B"_s;
    QTest::newRow("Couldn't write the Claude Code settings: %@")
        << u"Couldn't write the Claude Code settings: %@"_s << u"Claude Code ayarı yazılamadı: %@"_s;
    QTest::newRow("%@ is already added.") << u"%@ is already added."_s << u"%@ hesabı zaten ekli."_s;
    QTest::newRow("You signed in as %@. %@ still needs signing in.")
        << u"You signed in as %@. %@ still needs signing in."_s
        << u"%@ ile giriş yaptın, %@ hâlâ giriş bekliyor."_s;
    QTest::newRow("%@'s login has ended.")
        << u"%@'s login has ended."_s << u"%@ hesabının girişi sona ermiş."_s;
    QTest::newRow("%@'s login has ended, so Claude Code is back on %@.")
        << u"%@'s login has ended, so Claude Code is back on %@."_s
        << u"%@ hesabının girişi sona ermiş. Claude Code %@ hesabına geri döndü."_s;
    QTest::newRow("Switch to %@") << u"Switch to %@"_s << u"%@ hesabına geç"_s;
    QTest::newRow("%@ is near its limit. %@'s 5-hour limit has reset.")
        << u"%@ is near its limit. %@'s 5-hour limit has reset."_s
        << u"%@ hesabı limite yaklaştı. %@ hesabının 5 saatlik limiti sıfırlandı."_s;
    QTest::newRow("%@ is near its limit. %@ may have room.")
        << u"%@ is near its limit. %@ may have room."_s
        << u"%@ hesabı limite yaklaştı. %@ hesabında yer olabilir."_s;
    QTest::newRow("%@ is near its limit. %@ has used %@ of its 5 hours.")
        << u"%@ is near its limit. %@ has used %@ of its 5 hours."_s
        << u"%@ hesabı limite yaklaştı. %@ hesabında 5 saatlik %@ kullanıldı."_s;
    QTest::newRow("All accounts are near their limits. First to open: %@, %@.")
        << u"All accounts are near their limits. First to open: %@, %@."_s
        << u"Tüm hesaplar limite yakın. İlk açılacak: %@, %@."_s;
    QTest::newRow("%d hr %d min") << u"%d hr %d min"_s << u"%d sa %d dk"_s;
    QTest::newRow("%d min") << u"%d min"_s << u"%d dk"_s;
    QTest::newRow("Total %@ · click a day") << u"Total %@ · click a day"_s << u"Toplam %@ · bir güne tıkla"_s;
    QTest::newRow("%d messages") << u"%d messages"_s << u"%d mesaj"_s;
    QTest::newRow("%d hr") << u"%d hr"_s << u"%d sa"_s;
    QTest::newRow("%d a day on average") << u"%d a day on average"_s << u"günde ortalama %d"_s;
    QTest::newRow("%@ tokens") << u"%@ tokens"_s << u"%@ token"_s;
    QTest::newRow("Most in “%@” · %@") << u"Most in “%@” · %@"_s << u"En çok: “%@” · %@"_s;
    QTest::newRow("then %@ and %@") << u"then %@ and %@"_s << u"sonra %@ ve %@"_s;
    QTest::newRow("then %@") << u"then %@"_s << u"sonra %@"_s;
    QTest::newRow("Weekly limit, resets %@")
        << u"Weekly limit, resets %@"_s << u"Haftalık limit, %@ sıfırlanır"_s;
    QTest::newRow("Update available: %@…") << u"Update available: %@…"_s << u"Güncelleme var: %@…"_s;
    QTest::newRow("Update Wendary to %@") << u"Update Wendary to %@"_s << u"Wendary %@ güncelle"_s;
    QTest::newRow("A newer version than %@ is available.")
        << u"A newer version than %@ is available."_s
        << u"Kullandığın sürüm %@ daha güncel bir sürüm mevcut."_s;
    QTest::newRow("%@ of %@") << u"%@ of %@"_s << u"%@ / %@"_s;
    QTest::newRow("Wendary %@ is the newest version.")
        << u"Wendary %@ is the newest version."_s << u"Wendary %@ en yeni sürüm."_s;
    QTest::newRow("Wants to use the %@ tool")
        << u"Wants to use the %@ tool"_s << u"%@ aracını kullanmak istiyor"_s;
    QTest::newRow("Wants to use %@") << u"Wants to use %@"_s << u"%@ kullanmak istiyor"_s;
    QTest::newRow("Write to “%@”…") << u"Write to “%@”…"_s << u"“%@” sohbetine yaz…"_s;
}

void TestTextTable::fixedRows()
{
    QFETCH(QString, english);
    QFETCH(QString, turkish);
    // Looked up first because value() returns an empty string for a key that is not there, which
    // would hide the difference between a missing row and a wrong text.
    QVERIFY2(L10n::tr().contains(english), qPrintable(english));
    QCOMPARE(L10n::tr().value(english), turkish);
}

void TestTextTable::literalScanner_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<QStringList>("texts");
    QTest::newRow("plain") << u"x = L(\"Idle\");"_s << QStringList{ u"Idle"_s };
    QTest::newRow("string literal") << u"L(u\"Done\"_s)"_s << QStringList{ u"Done"_s };
    QTest::newRow("with arguments") << u"L( \"%d min\", minutes)"_s << QStringList{ u"%d min"_s };
    QTest::newRow("QStringLiteral") << u"L(QStringLiteral(\"Week\"))"_s << QStringList{ u"Week"_s };
    // The source is given as a raw literal, so its backslashes reach the scanner undecoded; the
    // expected text shows them after decoding.
    QTest::newRow("escapes") << uR"(L("a \"b\" \\ c\n\u2026"))"_s << QStringList{ u"a \"b\" \\ c\n…"_s };
    QTest::newRow("adjacent literals") << u"L(\"one \"\n  \"two\")"_s << QStringList{ u"one two"_s };
    QTest::newRow("non-ASCII") << u"L(\"Couldn’t change Launch at login\")"_s
                               << QStringList{ u"Couldn’t change Launch at login"_s };
    QTest::newRow("line comment") << u"// L(\"no\")\nL(\"yes\")"_s << QStringList{ u"yes"_s };
    QTest::newRow("block comment") << u"/* L(\"no\") */ L(\"yes\")"_s << QStringList{ u"yes"_s };
    // The call sits inside a string with escaped quotes. Reading that string as a whole is what
    // keeps its "no" out of the result.
    QTest::newRow("inside another literal")
        << u"f(\"L(\\\"no\\\")\"); L(\"yes\")"_s << QStringList{ u"yes"_s };
    QTest::newRow("raw literal") << u"R\"x(L(\"no\"))x\" L(\"yes\")"_s << QStringList{ u"yes"_s };
    // Taken as the start of a string, the quote between the apostrophes would run on to the next
    // quote and hide the call behind it.
    QTest::newRow("character literal") << u"c == '\"' && L(\"yes\")"_s << QStringList{ u"yes"_s };
    QTest::newRow("other function") << u"QUrl URL(\"no\"); ::L(\"yes\")"_s << QStringList{ u"yes"_s };
    // A text chosen at run time can't be seen by the scanner, so such texts need a check of their
    // own.
    QTest::newRow("variable argument") << u"L(key, name)"_s << QStringList{};
}

void TestTextTable::literalScanner()
{
    QFETCH(QString, source);
    QFETCH(QStringList, texts);
    QCOMPARE(textLiterals(source), texts);
}

void TestTextTable::everyTextInTheSourceHasARow()
{
    // Guards texts added anywhere later: a text the code passes to L() without a row would stay English.
    const QDir root(QStringLiteral(CORVATH_SOURCE_DIR));
    // Collects all missing texts with their files, so that one run lists everything there is to
    // translate.
    QStringList missing;
    int files = 0;
    for (const QString& folder :
        { u"store"_s, u"bridges"_s, u"notch"_s, u"report"_s, u"accounts"_s, u"app"_s, u"platform"_s }) {
        // A folder that does not exist is passed over without failing the test.
        if (!root.exists(folder))
            continue;
        QDirIterator it(
            root.filePath(folder), { u"*.cpp"_s, u"*.h"_s }, QDir::Files, QDirIterator::Subdirectories);
        while (it.hasNext()) {
            QFile file(it.next());
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            ++files;
            for (const QString& text : textLiterals(QString::fromUtf8(file.readAll()))) {
                // Compares the decoded and joined text, since the table is keyed by what L()
                // receives at run time and not by how the literal is spelled in the source.
                if (!L10n::tr().contains(text))
                    missing << root.relativeFilePath(file.fileName()) + u": "_s + text;
            }
        }
    }
    // Without this, a wrong source folder would scan nothing, find nothing missing and pass.
    QVERIFY(files > 0);
    QVERIFY2(missing.isEmpty(), qPrintable(u"texts without a Turkish row:\n"_s + missing.join(u'\n')));
}

void TestTextTable::everyReplyErrorHasARow()
{
    // Turns every index below caseCount into a case, so the cases must be numbered from 0 without
    // gaps for the loop to reach them all.
    for (int i = 0; i < ReplyError::caseCount; ++i) {
        const QString english = ReplyError::englishText(ReplyError::Case(i));
        QVERIFY2(L10n::tr().contains(english), qPrintable(english));
    }
}

QTEST_GUILESS_MAIN(TestTextTable)
#include "tst_texttable.moc"
