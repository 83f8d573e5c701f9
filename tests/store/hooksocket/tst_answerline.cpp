/*
 * Checks how a permission decision is turned into one line of JSON and how that line reaches the
 * hook that asked. The build tests call AnswerLine::build() and compare its text, while the send
 * tests go through AgentStore::send(), over a served socket or with a connection that has no
 * socket. Qt Test pairs each _data slot with the test of the same name and runs init() before
 * every row.
 */
#include "TestSupport.h"
#include "store/AgentStore.h"
#include "store/hooksocket/AnswerLine.h"
#include "store/hooksocket/HookConnection.h"
#include "support/SocketTestSupport.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <QTest>
#include <cmath>

using namespace Qt::StringLiterals;

class TestAnswerLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestSupport::failOnWarnings(); }

    void build_data()
    {
        QTest::addColumn<QJsonObject>("decision");
        QTest::addColumn<QByteArray>("expected");

        QTest::newRow("allow") << QJsonObject{ { u"behavior"_s, u"allow"_s } }
                               << QByteArray("{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"allow\"},"
                                             "\"hookEventName\":\"PermissionRequest\"}}");
        QTest::newRow("deny with a message")
            << QJsonObject{ { u"behavior"_s, u"deny"_s }, { u"message"_s, u"Not \"there\"\nplease"_s } }
            << QByteArray(
                   "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"deny\","
                   "\"message\":\"Not \\\"there\\\"\\nplease\"},\"hookEventName\":\"PermissionRequest\"}}");
        // QJsonObject keeps its keys sorted, so the expected bytes do not follow the order of
        // insertion: "answers" comes before "questions", and "decision" before "hookEventName".
        QTest::newRow("answers as updated input")
            << QJsonObject{ { u"behavior"_s, u"allow"_s },
                   { u"updatedInput"_s,
                       QJsonObject{ { u"questions"_s, QJsonArray{} },
                           { u"answers"_s, QJsonObject{ { u"Which?"_s, u"Ça va / oui"_s } } } } } }
            << QByteArray("{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"allow\",\"updatedInput\":"
                          "{\"answers\":{\"Which?\":\"Ça va / oui\"},\"questions\":[]}},"
                          "\"hookEventName\":\"PermissionRequest\"}}");
    }

    void build()
    {
        QFETCH(QJsonObject, decision);
        QFETCH(QByteArray, expected);
        const std::optional<QString> text = AnswerLine::build(decision);
        QVERIFY(text);
        QCOMPARE(text->toUtf8(), expected);
        // A raw newline would end the line early for its reader, so the one in the deny message
        // has to leave as a backslash and an n.
        QVERIFY(!text->contains(u'\n'));
    }

    void numberThatIsNotFiniteIsRefused()
    {
        // JSON has no form for NaN or infinity. The NaN sits in an array inside updatedInput, so a
        // check of the top level alone would miss it; HUGE_VAL puts infinity directly into the
        // decision.
        const QJsonObject input{ { u"limit"_s, QJsonArray{ 1, std::nan("") } } };
        QVERIFY(!AnswerLine::build({ { u"behavior"_s, u"allow"_s }, { u"updatedInput"_s, input } }));
        QVERIFY(!AnswerLine::build({ { u"x"_s, HUGE_VAL } }));
    }

    // Over a real connection: the hook gets the line and the end of the stream, or only the end.
    void send_data()
    {
        QTest::addColumn<QJsonObject>("decision");
        QTest::addColumn<QByteArray>("received");
        // The newline after the JSON is not part of what build() returns, so this row also shows
        // that sending adds it.
        QTest::newRow("answered") << QJsonObject{ { u"behavior"_s, u"allow"_s } }
                                  << QByteArray(
                                         "{\"hookSpecificOutput\":{\"decision\":{\"behavior\":\"allow\"},"
                                         "\"hookEventName\":\"PermissionRequest\"}}"
                                         "\n");
        QTest::newRow("cannot be written: closed unanswered")
            << QJsonObject{ { u"behavior"_s, u"allow"_s }, { u"n"_s, std::nan("") } } << QByteArray();
    }

    void send()
    {
        QFETCH(QJsonObject, decision);
        QFETCH(QByteArray, received);

        QTemporaryDir home;
        SocketTest::Recorder recorder;
        const auto server
            = std::make_shared<SocketServer>(home.filePath(u"Morvane/agent.sock"_s), recorder.handler());
        QVERIFY(!server->start());
        SocketTest::Client hook(server->path());
        QVERIFY(hook.send("{\"event\":\"PermissionRequest\"}\n"));
        // at(0) below is valid only once the request has been recorded.
        QVERIFY(recorder.waitFor(1));
        PendingPermission permission;
        permission.connection = recorder.at(0).connection;
        AgentStore::send(permission, decision);
        // An optional without a value differs from one holding an empty array, so the unanswered
        // row needs a read that succeeds with zero bytes.
        QCOMPARE(hook.readToEnd(), std::optional<QByteArray>(received));
        QVERIFY(!permission.connection->canAnswer());
    }

    // A request rebuilt from a transcript holds a placeholder, or nothing at all: sending writes nothing.
    void sendWithoutSocket()
    {
        PendingPermission permission;
        AgentStore::send(permission, { { u"behavior"_s, u"allow"_s } });
        permission.connection = std::make_shared<HookConnection>(-1);
        AgentStore::send(permission, { { u"behavior"_s, u"allow"_s } });
        QVERIFY(!permission.connection->canAnswer());
    }
};

QTEST_GUILESS_MAIN(TestAnswerLine)
#include "tst_answerline.moc"
