/*
 * Checks how L10n picks between Turkish and English, looks texts up, inserts arguments and builds
 * the Turkish case suffixes of version numbers. Most tests pass the language in explicitly and so
 * do not depend on the locale of the machine. The choice made for a whole run can't be tested that
 * way, because it is taken once per process. For that, the executable starts itself again as a
 * child with a chosen environment, and the parent compares the one line the child prints.
 */
#include "TestSupport.h"
#include "store/text/L10n.h"

#include <QCoreApplication>
#include <QProcess>
#include <QTest>
#include <cstdio>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

// Run as a child with this argument, the executable reports what L decides at its first use in a fresh
// process.
constexpr auto childArgument = "--report-language";

// Prints the first decision, the decision after the environment has changed and the text the
// threads saw, for example "tr tr Boşta". Exits with 2 when the threads disagree, which the parent
// tells apart by the exit code.
int reportLanguage()
{
    // First use from several threads at once: every caller must see the same decision and table.
    std::vector<QString> seen(8);
    // The vector of results already has its final size, so the reference each thread captures
    // stays valid, and each thread writes to its own slot without a lock.
    std::vector<std::thread> threads;
    for (auto& slot : seen)
        threads.emplace_back([&slot] { slot = L(u"Idle"_s); });
    // All threads must be joined before their slots are read, and also before the environment is
    // changed below, as qputenv is no match for readers on other threads.
    for (auto& thread : threads)
        thread.join();
    for (const QString& text : seen) {
        if (text != seen.front())
            return 2;
    }
    // Asked only after the threads are done, so that the calls to L above are what triggers the
    // first decision.
    const bool first = L10n::turkish();
    // The decision is taken once per run: a later change of the environment does not move it.
    qputenv("LANGUAGE", first ? "en" : "tr");
    // Both variables now name the opposite language, so a decision taken afresh would differ from
    // the first one.
    qputenv("LC_ALL", first ? "en_US.UTF-8" : "tr_TR.UTF-8");
    const bool later = L10n::turkish();
    std::printf("%s %s %s\n", first ? "tr" : "en", later ? "tr" : "en", seen.front().toUtf8().constData());
    return 0;
}

} // namespace

// The slots are only declared here and defined below; Qt Test pairs each slot with its _data slot
// by name, so the two must be renamed together.
class TestL10n : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void prefersTurkish_data();
    void prefersTurkish();
    void chosenText_data();
    void chosenText();
    void argumentsAreInsertedNotExpanded();
    void formatEdges_data();
    void formatEdges();
    void turkishDecidedOncePerRun_data();
    void turkishDecidedOncePerRun();
    void suffixes_data();
    void suffixes();
};

void TestL10n::prefersTurkish_data()
{
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<bool>("turkish");
    QTest::newRow("Turkish first") << QStringList{ u"tr-TR"_s, u"en"_s } << true;
    QTest::newRow("bare tr") << QStringList{ u"tr"_s } << true;
    // Turkish further down the list does not count: the user reads English first.
    QTest::newRow("English first, Turkish second") << QStringList{ u"en-US"_s, u"tr-TR"_s } << false;
    QTest::newRow("no languages") << QStringList{} << false;
    QTest::newRow("C locale") << QStringList{ u"C"_s } << false;
}

void TestL10n::prefersTurkish()
{
    QFETCH(QStringList, languages);
    QFETCH(bool, turkish);
    QCOMPARE(L10n::prefersTurkish(languages), turkish);
}

void TestL10n::chosenText_data()
{
    QTest::addColumn<QStringList>("languages");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QList<L10n::Argument>>("arguments");
    QTest::addColumn<QString>("expected");

    // The two lists hold the same kinds of language in opposite order, so every row below also
    // depends on the first entry deciding.
    const QStringList turkish{ u"tr-TR"_s, u"en-US"_s };
    const QStringList english{ u"en-US"_s, u"tr-TR"_s };
    using Args = QList<L10n::Argument>;

    QTest::newRow("status in Turkish") << turkish << u"Idle"_s << Args{} << u"Boşta"_s;
    QTest::newRow("status with Turkish second") << english << u"Idle"_s << Args{} << u"Idle"_s;
    // A key without a row comes back unchanged in both languages.
    QTest::newRow("no row, Turkish") << turkish << u"Nothing like this is in the table"_s << Args{}
                                     << u"Nothing like this is in the table"_s;
    QTest::newRow("no row, English") << english << u"Nothing like this is in the table"_s << Args{}
                                     << u"Nothing like this is in the table"_s;
    QTest::newRow("minutes in Turkish") << turkish << u"%d min"_s << Args{ 5 } << u"5 dk"_s;
    QTest::newRow("minutes in English") << english << u"%d min"_s << Args{ 5 } << u"5 min"_s;
    QTest::newRow("hours and minutes") << turkish << u"%d hr %d min"_s << Args{ 2, 5 } << u"2 sa 5 dk"_s;
    QTest::newRow("total around argument")
        << turkish << u"Total %@ · click a day"_s << Args{ u"3 sa"_s } << u"Toplam 3 sa · bir güne tıkla"_s;
    // The leading space belongs to the Turkish text, while the English key has none. Trimming the
    // looked-up text would lose it.
    QTest::newRow("thousands suffix") << turkish << u"K"_s << Args{} << u" B"_s;
    QTest::newRow("millions suffix") << turkish << u"M"_s << Args{} << u" M"_s;
    QTest::newRow("two arguments in order")
        << turkish << u"%@ is near its limit. %@ may have room."_s << Args{ u"a@x"_s, u"b@x"_s }
        << u"a@x hesabı limite yaklaştı. b@x hesabında yer olabilir."_s;
    QTest::newRow("deny note sent to Claude Code")
        << turkish << u"The user denied this and wrote: %@"_s << Args{ u"not yet"_s }
        << u"Kullanıcı reddetti ve şunu yazdı: not yet"_s;
    // Without arguments nothing is formatted, so a literal percent sign or placeholder stays.
    QTest::newRow("literal percent without arguments")
        << english << u"100% done"_s << Args{} << u"100% done"_s;
    QTest::newRow("placeholder without arguments") << turkish << u"%d min"_s << Args{} << u"%d dk"_s;
}

void TestL10n::chosenText()
{
    QFETCH(QStringList, languages);
    QFETCH(QString, key);
    QFETCH(QList<L10n::Argument>, arguments);
    QFETCH(QString, expected);
    // Chains the choice and the lookup by hand with the row's own languages, which keeps the
    // once-per-run decision out of this test.
    QCOMPARE(L10n::text(key, L10n::prefersTurkish(languages), arguments), expected);
}

void TestL10n::argumentsAreInsertedNotExpanded()
{
    // Outside text (chat names, e-mails, notes) is only ever an argument; its own placeholders stay as
    // written.
    QCOMPARE(L10n::text(u"Switch to %@"_s, true, { u"%@ %d 100%"_s }), u"%@ %d 100% hesabına geç"_s);
    // The first argument is itself a placeholder. Replacing the first "%@" found, argument after
    // argument, would put x into the text just inserted and give "then x and %@".
    QCOMPARE(L10n::text(u"then %@ and %@"_s, false, { u"%@"_s, u"x"_s }), u"then %@ and x"_s);
    QCOMPARE(L10n::text(u"The user denied this and wrote: %@"_s, false, { u"%d%%"_s }),
        u"The user denied this and wrote: %d%%"_s);
}

void TestL10n::formatEdges_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<QList<L10n::Argument>>("arguments");
    QTest::addColumn<QString>("expected");
    using Args = QList<L10n::Argument>;
    // A placeholder without an argument stays visible in the text.
    QTest::newRow("too few arguments") << u"%@ and %@"_s << Args{ u"a"_s } << u"a and %@"_s;
    QTest::newRow("escaped percent") << u"%d%%"_s << Args{ 40 } << u"40%"_s;
    QTest::newRow("lone percent at the end") << u"%@ %"_s << Args{ u"a"_s } << u"a %"_s;
    QTest::newRow("unknown conversion kept") << u"%s %@"_s << Args{ u"a"_s } << u"%s a"_s;
    // 1 << 40 is 1099511627776 and does not fit 32 bits; the cast must come before the shift,
    // because shifting a plain int that far is undefined.
    QTest::newRow("negative and large numbers")
        << u"%d/%d"_s << Args{ -3, qlonglong(1) << 40 } << u"-3/1099511627776"_s;
}

void TestL10n::formatEdges()
{
    QFETCH(QString, pattern);
    QFETCH(QList<L10n::Argument>, arguments);
    QFETCH(QString, expected);
    QCOMPARE(L10n::format(pattern, arguments), expected);
}

void TestL10n::turkishDecidedOncePerRun_data()
{
    QTest::addColumn<QStringList>("environment");
    QTest::addColumn<QString>("expected");
    // LANG names the other language here, so the row shows that LANGUAGE wins and that its first
    // entry decides.
    QTest::newRow("LANGUAGE Turkish first")
        << QStringList{ u"LANGUAGE=tr:en"_s, u"LANG=en_US.UTF-8"_s } << u"tr tr Boşta"_s;
    QTest::newRow("LANGUAGE English first")
        << QStringList{ u"LANGUAGE=en:tr"_s, u"LANG=tr_TR.UTF-8"_s } << u"en en Idle"_s;
    QTest::newRow("LANG Turkish") << QStringList{ u"LANG=tr_TR.UTF-8"_s } << u"tr tr Boşta"_s;
    QTest::newRow("LC_MESSAGES over LANG")
        << QStringList{ u"LC_MESSAGES=tr_TR.UTF-8"_s, u"LANG=en_US.UTF-8"_s } << u"tr tr Boşta"_s;
    QTest::newRow("LC_ALL over LANG")
        << QStringList{ u"LC_ALL=en_US.UTF-8"_s, u"LANG=tr_TR.UTF-8"_s } << u"en en Idle"_s;
    // With no locale variable at all the answer is English.
    QTest::newRow("nothing set") << QStringList{} << u"en en Idle"_s;
}

void TestL10n::turkishDecidedOncePerRun()
{
    QFETCH(QStringList, environment);
    QFETCH(QString, expected);

    // Starts from an empty environment, so that locale variables of the calling shell can't leak
    // into the child. Only what the child needs to start, find its libraries and keep its
    // sanitizer settings is copied over.
    QProcessEnvironment env;
    for (const QString& name :
        { u"PATH"_s, u"HOME"_s, u"LD_LIBRARY_PATH"_s, u"ASAN_OPTIONS"_s, u"UBSAN_OPTIONS"_s }) {
        if (qEnvironmentVariableIsSet(name.toLocal8Bit().constData()))
            env.insert(name, qEnvironmentVariable(name.toLocal8Bit().constData()));
    }
    // Splits at the first equals sign and keeps the rest whole: "LANGUAGE=tr:en" becomes the name
    // LANGUAGE with the value "tr:en".
    for (const QString& entry : environment)
        env.insert(entry.section(u'=', 0, 0), entry.section(u'=', 1));

    QProcess child;
    child.setProcessEnvironment(env);
    // Runs this same executable; main recognises the argument and reports instead of running the
    // tests, so the child does not start children of its own.
    child.start(QCoreApplication::applicationFilePath(), { QString::fromLatin1(childArgument) });
    // Also fails when the child could not be started, or is still running after 30 seconds.
    QVERIFY(child.waitForFinished(30000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    // Trimming removes the line end that the child prints after the text.
    QCOMPARE(QString::fromUtf8(child.readAllStandardOutput()).trimmed(), expected);
}

void TestL10n::suffixes_data()
{
    QTest::addColumn<QString>("version");
    QTest::addColumn<QString>("word");
    QTest::addColumn<bool>("back");
    QTest::addColumn<QString>("dative");
    QTest::addColumn<QString>("ablative");

    // The suffix follows how the last number is spoken. "iki" ends in a front vowel, so the dative
    // is 'ye with a joining y and the ablative is 'den; "üç" in the next row ends in a voiceless
    // consonant, which hardens the ablative to 'ten.
    QTest::newRow("1.2") << u"1.2"_s << u"iki"_s << false << u"'ye"_s << u"'den"_s;
    QTest::newRow("1.3") << u"1.3"_s << u"üç"_s << false << u"'e"_s << u"'ten"_s;
    // The last part is read as the number 10, not as its final digit 0.
    QTest::newRow("2.10") << u"2.10"_s << u"on"_s << true << u"'a"_s << u"'dan"_s;
    QTest::newRow("3.40") << u"3.40"_s << u"kırk"_s << true << u"'a"_s << u"'tan"_s;
    QTest::newRow("1.0") << u"1.0"_s << u"sıfır"_s << true << u"'a"_s << u"'dan"_s;
    QTest::newRow("1.100") << u"1.100"_s << u"yüz"_s << false << u"'e"_s << u"'den"_s;
    QTest::newRow("1.1000") << u"1.1000"_s << u"yüz"_s << false << u"'e"_s << u"'den"_s;
    QTest::newRow("1.4b, letter ignored") << u"1.4b"_s << u"dört"_s << false << u"'e"_s << u"'ten"_s;
    QTest::newRow("1.6, back vowel at the end") << u"1.6"_s << u"altı"_s << true << u"'ya"_s << u"'dan"_s;
    QTest::newRow("1.60") << u"1.60"_s << u"altmış"_s << true << u"'a"_s << u"'tan"_s;
    QTest::newRow("1.70") << u"1.70"_s << u"yetmiş"_s << false << u"'e"_s << u"'ten"_s;
    QTest::newRow("1.20") << u"1.20"_s << u"yirmi"_s << false << u"'ye"_s << u"'den"_s;
    // 250 is spoken with its fifty at the end, so "elli" sets the suffix.
    QTest::newRow("1.250 reads its tens") << u"1.250"_s << u"elli"_s << false << u"'ye"_s << u"'den"_s;
    QTest::newRow("no dots") << u"9"_s << u"dokuz"_s << true << u"'a"_s << u"'dan"_s;
    QTest::newRow("trailing dot dropped") << u"2."_s << u"iki"_s << false << u"'ye"_s << u"'den"_s;
    QTest::newRow("leading zeros") << u"1.05"_s << u"beş"_s << false << u"'e"_s << u"'ten"_s;
    QTest::newRow("empty version") << QString() << u"sıfır"_s << true << u"'a"_s << u"'dan"_s;
    QTest::newRow("no digits") << u"beta"_s << u"sıfır"_s << true << u"'a"_s << u"'dan"_s;
    QTest::newRow("only dots") << u"..."_s << u"sıfır"_s << true << u"'a"_s << u"'dan"_s;
    // Only ASCII digits count: an Arabic-Indic three is not a digit of the version.
    QTest::newRow("non-ASCII digit ignored") << u"1.2\u0663"_s << u"iki"_s << false << u"'ye"_s << u"'den"_s;
    // 9223372036854775807 is 2^63 - 1, the largest signed 64-bit value, and its last digit 7 is
    // read as "yedi". The next row is one higher and no longer fits, so it is read as 0 and not by
    // its last digit 8.
    QTest::newRow("largest 64-bit number")
        << u"1.9223372036854775807"_s << u"yedi"_s << false << u"'ye"_s << u"'den"_s;
    QTest::newRow("beyond 64 bits reads as 0")
        << u"1.9223372036854775808"_s << u"sıfır"_s << true << u"'a"_s << u"'dan"_s;
    QTest::newRow("far beyond 64 bits")
        << u"1.99999999999999999999999"_s << u"sıfır"_s << true << u"'a"_s << u"'dan"_s;
}

void TestL10n::suffixes()
{
    QFETCH(QString, version);
    QFETCH(QString, word);
    QFETCH(bool, back);
    QFETCH(QString, dative);
    QFETCH(QString, ablative);

    // Checks the spoken word and its vowel class apart from the finished suffixes, so a failure
    // shows whether the reading or the suffix rule went wrong.
    const L10n::Spoken spoken = L10n::spoken(version);
    QCOMPARE(spoken.word, word);
    QCOMPARE(spoken.back, back);
    QCOMPARE(L10n::dative(version), dative);
    QCOMPARE(L10n::ablative(version), ablative);
}

// Written out instead of using a QTEST macro, because the child argument has to be caught before
// Qt Test parses the command line and rejects an option it does not know.
int main(int argc, char** argv)
{
    if (argc == 2 && qstrcmp(argv[1], childArgument) == 0)
        return reportLanguage();
    QCoreApplication app(argc, argv);
    TestL10n test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_l10n.moc"
