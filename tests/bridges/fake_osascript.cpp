// A stand-in for /usr/bin/osascript in the terminal bridge's tests. It reads what to answer from
// $FAKE_OSASCRIPT_DIR/scenario.json and appends every run (script, mode, device, message) to calls.jsonl
// there. When any of the scenario's "forbidden" texts appears in the script's source, it records the run
// as spliced and fails: outside text must arrive as an argument, never as part of the script.
//
// scenario.json: { "screens": ["…", …] (answers to successive "read" runs; the last repeats),
//                  "answer": "OK" | "NOTFOUND", "status": 0, "stderr": "", "forbidden": ["…"] }
#include <QCoreApplication>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTextStream>

using namespace Qt::StringLiterals;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    const QString dir = qEnvironmentVariable("FAKE_OSASCRIPT_DIR");
    QFile scenarioFile(dir + u"/scenario.json"_s);
    if (!scenarioFile.open(QIODevice::ReadOnly))
        return 90;
    const QJsonObject scenario = QJsonDocument::fromJson(scenarioFile.readAll()).object();

    const QStringList args = app.arguments().mid(1);
    const QString script = args.value(1);
    const QString mode = args.value(2);
    bool spliced = args.value(0) != "-e"_L1 || args.size() != 5;
    for (const QJsonValue& forbidden : scenario.value("forbidden"_L1).toArray()) {
        if (!forbidden.toString().isEmpty() && script.contains(forbidden.toString()))
            spliced = true;
    }

    QFile counter(dir + u"/reads"_s);
    int reads = 0;
    if (counter.open(QIODevice::ReadOnly))
        reads = counter.readAll().toInt();
    counter.close();
    if (mode == "read"_L1 && counter.open(QIODevice::WriteOnly | QIODevice::Truncate))
        counter.write(QByteArray::number(reads + 1));

    QFile calls(dir + u"/calls.jsonl"_s);
    if (!calls.open(QIODevice::Append))
        return 91;
    const QJsonObject call{ { "script"_L1, script }, { "mode"_L1, mode }, { "tty"_L1, args.value(3) },
        { "message"_L1, args.value(4) }, { "argc"_L1, args.size() }, { "spliced"_L1, spliced } };
    calls.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
    if (spliced)
        return 97;

    QTextStream out(stdout);
    QTextStream err(stderr);
    const int status = scenario.value("status"_L1).toInt();
    if (status != 0) {
        err << scenario.value("stderr"_L1).toString() << Qt::endl;
        return status;
    }
    const QString answer = scenario.value("answer"_L1).toString(u"OK"_s);
    if (answer != "OK"_L1 || mode != "read"_L1) {
        out << answer << Qt::endl;
        return 0;
    }
    const QJsonArray screens = scenario.value("screens"_L1).toArray();
    const QString screen = screens.isEmpty()
        ? QString()
        : screens.at(std::min<qsizetype>(reads, screens.size() - 1)).toString();
    out << "OK\n"_L1 << screen << Qt::endl;
    return 0;
}
