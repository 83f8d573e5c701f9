/*
 * Pins the reply errors to their numbers, their English and Turkish texts and their chat names.
 * The main table has one row per case, and each row is checked against ReplyError and against the
 * L10n table, which is keyed by the English text. Two cases carry a chat name and come from
 * factory functions, so their finished sentences have a table of their own. The other tests cover
 * names that look like format strings, cases that only the store shows, and the language of the
 * description.
 */
#include "TestSupport.h"
#include "bridges/ReplyError.h"
#include "store/text/L10n.h"

#include <QTest>

using namespace Qt::StringLiterals;

class TestReplyError : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    // Qt Test pairs a slot with the one of the same name plus _data and runs it once per row, so
    // the two names must change together.
    void everyCase_data();
    void everyCase();
    void chatNameBetweenQuotes_data();
    void chatNameBetweenQuotes();
    void chatNameIsNotAFormat();
    void storeOnlyCasesHaveTexts();
    void descriptionFollowsTheRunsLanguage();
};

void TestReplyError::everyCase_data()
{
    QTest::addColumn<ReplyError::Case>("kind");
    // The number behind the enum value. A case inserted in the middle shifts those after it and
    // fails their rows, so new ones belong at the end.
    QTest::addColumn<int>("position");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("turkish");
    // These texts are templates: %@ marks the place of the chat name and stays as it is until
    // text() fills it in.
    QTest::newRow("chatNotFound") << ReplyError::Case::chatNotFound << 0
                                  << u"Couldn't find the chat “%@” in VS Code."_s
                                  << u"VS Code'da \"%@\" sohbeti bulunamadı."_s;
    QTest::newRow("ambiguous") << ReplyError::Case::ambiguous << 1
                               << u"More than one chat named “%@” is open."_s
                               << u"\"%@\" adında birden fazla sohbet açık."_s;
    QTest::newRow("notTrusted") << ReplyError::Case::notTrusted << 2
                                << u"Wendary needs Accessibility permission."_s
                                << u"Wendary'a Erişilebilirlik izni gerekiyor."_s;
    // tst_systembridges.cpp expects this case for sending, deciding and answering alike when the
    // editor isn't found.
    QTest::newRow("appNotRunning") << ReplyError::Case::appNotRunning << 3 << u"VS Code isn't running."_s
                                   << u"VS Code çalışmıyor."_s;
    QTest::newRow("noTitle") << ReplyError::Case::noTitle << 4
                             << u"The chat has no title yet, so it couldn't be found in VS Code."_s
                             << u"Sohbetin başlığı henüz belli değil, VS Code'da bulamadım."_s;
    QTest::newRow("inputNotFound") << ReplyError::Case::inputNotFound << 5
                                   << u"Couldn't find the chat's message box."_s
                                   << u"Sohbetin mesaj kutusu bulunamadı."_s;
    QTest::newRow("notAccepted") << ReplyError::Case::notAccepted << 6
                                 << u"The message box didn't accept the text."_s
                                 << u"Mesaj kutusu metni kabul etmedi."_s;
    QTest::newRow("notSent") << ReplyError::Case::notSent << 7 << u"The message couldn't be sent."_s
                             << u"Mesaj gönderilemedi."_s;
    QTest::newRow("unsupported") << ReplyError::Case::unsupported << 8
                                 << u"Replies from the notch aren't possible for this session."_s
                                 << u"Bu oturuma çentikten cevap yazılamıyor."_s;
    // One case serves all three terminal apps, so the English text doesn't name the app.
    QTest::newRow("terminalNotRunning") << ReplyError::Case::terminalNotRunning << 9
                                        << u"The terminal app isn't running."_s << u"Terminal çalışmıyor."_s;
    QTest::newRow("terminalTabNotFound")
        << ReplyError::Case::terminalTabNotFound << 10 << u"Couldn't find the session's terminal tab."_s
        << u"Oturumun Terminal sekmesi bulunamadı."_s;
    // The terminal tests expect this when osascript fails with -1743, the macOS error for an Apple
    // event that isn't permitted. Their other script failure ends in notSent.
    QTest::newRow("automationDenied")
        << ReplyError::Case::automationDenied << 11
        << u"No permission to control the terminal (System Settings › Privacy & Security › Automation)."_s
        << u"Terminal'i kontrol izni yok (Ayarlar › Gizlilik › Otomasyon)."_s;
    // Reported when the bottom-most ❯ on the screen isn't in a prompt box, since text sent then
    // would land in the open menu.
    QTest::newRow("notAtPrompt")
        << ReplyError::Case::notAtPrompt << 12
        << u"Claude isn't waiting for a message right now (a menu or question is open)."_s
        << u"Claude şu an mesaj beklemiyor (menü ya da soru açık)."_s;
    // Differs from notSent in that the text is already in the message box and lacks only the
    // Return key.
    QTest::newRow("pressEnter") << ReplyError::Case::pressEnter << 13
                                << u"The message is ready in VS Code; press Return to send it."_s
                                << u"Mesaj VS Code'da hazır, göndermek için Enter'a bas."_s;
    // The second half of the sentence is a promise: when an image tag is missing, the terminal
    // tests check that the text was held back too.
    QTest::newRow("imageNotAttached")
        << ReplyError::Case::imageNotAttached << 14
        << u"The image couldn't be added to the chat, so the message wasn't sent."_s
        << u"Görsel sohbete eklenemedi, mesaj gönderilmedi."_s;
    // A draft is otherwise cleared with Ctrl-C, which would also interrupt a working session. The
    // terminal bridge stops with this case right after reading the screen.
    QTest::newRow("terminalDraftWhileBusy")
        << ReplyError::Case::terminalDraftWhileBusy << 15
        << u"Claude is working and there's text typed in the terminal; clearing it would stop the work."_s
        << u"Claude çalışıyor ve terminalde yazılmış bir metin var; silmek işi durdururdu."_s;
    QTest::newRow("questionNotFound") << ReplyError::Case::questionNotFound << 16
                                      << u"Couldn't find the question in VS Code; pick the answer there."_s
                                      << u"Soru VS Code'da bulunamadı; cevabı orada seç."_s;
    QTest::newRow("questionNotSent") << ReplyError::Case::questionNotSent << 17
                                     << u"Couldn't enter the answer into VS Code's question; pick it there."_s
                                     << u"Cevap VS Code'daki soruya girilemedi; orada seç."_s;
    QTest::newRow("questionTyped")
        << ReplyError::Case::questionTyped << 18
        << u"Your own typed answer can't be entered into VS Code from here; answer in VS Code."_s
        << u"Kendi yazdığın cevap buradan VS Code'a girilemiyor; VS Code'da cevapla."_s;
    QTest::newRow("permissionNotFound")
        << ReplyError::Case::permissionNotFound << 19
        << u"Couldn't find the permission dialog in VS Code; answer it there."_s
        << u"İzin penceresi VS Code'da bulunamadı; orada cevapla."_s;
    QTest::newRow("permissionNotSent") << ReplyError::Case::permissionNotSent << 20
                                       << u"Couldn't pass the answer to VS Code; answer it there."_s
                                       << u"İzin VS Code'a iletilemedi; orada cevapla."_s;
    QTest::newRow("permissionChanged") << ReplyError::Case::permissionChanged << 21
                                       << u"A different request is open in the chat now; answer it there."_s
                                       << u"Sohbette şu an başka bir istek açık; orada yanıtla."_s;
    QTest::newRow("desktopNotRunning")
        << ReplyError::Case::desktopNotRunning << 22 << u"The Claude app isn't running."_s
        << u"Claude uygulaması çalışmıyor."_s;
    QTest::newRow("desktopChatNotFound")
        << ReplyError::Case::desktopChatNotFound << 23 << u"Couldn't find the chat in the Claude app."_s
        << u"Sohbet Claude uygulamasında bulunamadı."_s;
    QTest::newRow("desktopPressEnter")
        << ReplyError::Case::desktopPressEnter << 24
        << u"The message is ready in the Claude app; press Return to send it."_s
        << u"Mesaj Claude uygulamasında hazır, göndermek için Enter'a bas."_s;
    // Part of the answer is already entered here, so the text asks the user to finish it and not
    // to start over, unlike the case below.
    QTest::newRow("desktopQuestionHalfway")
        << ReplyError::Case::desktopQuestionHalfway << 25
        << u"Part of the answer was entered; finish it in the Claude app."_s
        << u"Cevabın bir kısmı girildi; Claude uygulamasında tamamla."_s;
    QTest::newRow("desktopNotAnswered") << ReplyError::Case::desktopNotAnswered << 26
                                        << u"Couldn't answer in the Claude app; answer it there."_s
                                        << u"Claude uygulamasında cevaplanamadı; orada cevapla."_s;
}

void TestReplyError::everyCase()
{
    QFETCH(ReplyError::Case, kind);
    QFETCH(int, position);
    QFETCH(QString, english);
    QFETCH(QString, turkish);

    QCOMPARE(int(kind), position);
    // Catches a caseCount that is too low; the last test fixes its exact value.
    QVERIFY(position < ReplyError::caseCount);
    QCOMPARE(ReplyError::englishText(kind), english);
    // The English text is also the key for the Turkish one. A change of wording, down to a quote
    // or a space, loses the translation until the key is changed with it.
    QCOMPARE(L10n::tr().value(english), turkish);

    const bool named = kind == ReplyError::Case::chatNotFound || kind == ReplyError::Case::ambiguous;
    const ReplyError error = kind == ReplyError::Case::chatNotFound ? ReplyError::chatNotFound(u"n"_s)
        : kind == ReplyError::Case::ambiguous                       ? ReplyError::ambiguous(u"n"_s)
                                                                    : ReplyError(kind);
    QCOMPARE(error.kind(), kind);
    QCOMPARE(error.chatName(), named ? u"n"_s : QString());
    // With a name filled in, text() no longer equals the template, so the named cases are left out
    // here; chatNameBetweenQuotes checks their sentences.
    if (!named) {
        QCOMPARE(error.text(false), english);
        QCOMPARE(error.text(true), turkish);
    }
}

void TestReplyError::chatNameBetweenQuotes_data()
{
    QTest::addColumn<ReplyError>("error");
    QTest::addColumn<QString>("english");
    QTest::addColumn<QString>("turkish");
    // English keeps the typographic quotes; the Turkish rows use plain ASCII ones.
    QTest::newRow("chatNotFound") << ReplyError::chatNotFound(u"Fix build"_s)
                                  << u"Couldn't find the chat \u201CFix build\u201D in VS Code."_s
                                  << u"VS Code'da \"Fix build\" sohbeti bulunamadı."_s;
    QTest::newRow("ambiguous") << ReplyError::ambiguous(u"Fix build"_s)
                               << u"More than one chat named \u201CFix build\u201D is open."_s
                               << u"\"Fix build\" adında birden fazla sohbet açık."_s;
}

void TestReplyError::chatNameBetweenQuotes()
{
    QFETCH(ReplyError, error);
    QFETCH(QString, english);
    QFETCH(QString, turkish);
    // The flag picks the language: false gives English, true gives Turkish.
    QCOMPARE(error.text(false), english);
    QCOMPARE(error.text(true), turkish);
}

// The name has to be inserted as it stands. If it were scanned for placeholders again or used as a
// format, the "%@", "%d" or "%%" inside it would change.
void TestReplyError::chatNameIsNotAFormat()
{
    const ReplyError error = ReplyError::chatNotFound(u"%@ and %d at 100%"_s);
    QCOMPARE(error.text(false), u"Couldn't find the chat \u201C%@ and %d at 100%\u201D in VS Code."_s);
    QCOMPARE(error.text(true), u"VS Code'da \"%@ and %d at 100%\" sohbeti bulunamadı."_s);
    QCOMPARE(
        ReplyError::ambiguous(u"%%"_s).text(false), u"More than one chat named \u201C%%\u201D is open."_s);
}

void TestReplyError::storeOnlyCasesHaveTexts()
{
    // No bridge throws these two, yet the store shows their texts.
    for (const auto kind : { ReplyError::Case::unsupported, ReplyError::Case::questionTyped }) {
        const ReplyError error(kind);
        QVERIFY(!error.text(false).isEmpty());
        QVERIFY(!error.text(true).isEmpty());
        // A text missing in one language and replaced by the other would pass the two checks
        // above, so the texts are compared as well.
        QVERIFY(error.text(true) != error.text(false));
    }
    QCOMPARE(ReplyError(ReplyError::Case::unsupported).text(false),
        u"Replies from the notch aren't possible for this session."_s);
}

void TestReplyError::descriptionFollowsTheRunsLanguage()
{
    const ReplyError error = ReplyError::chatNotFound(u"Fix build"_s);
    // The expected text is asked for in the language L10n reports, so the test holds whether the
    // run is Turkish or English.
    QCOMPARE(error.errorDescription(), error.text(L10n::turkish()));
    QCOMPARE(ReplyError(ReplyError::Case::notSent).errorDescription(),
        ReplyError(ReplyError::Case::notSent).text(L10n::turkish()));
    // The numbers run from 0 to 26, hence 27. A new case raises this count and so fails here, a
    // reminder that everyCase needs a row for it.
    QCOMPARE(ReplyError::caseCount, 27);
}

QTEST_GUILESS_MAIN(TestReplyError)
#include "tst_replyerror.moc"
