// The transcript and log readers on a 2 MB and a 200 MB file. They read a fixed tail, so the time for the big
// file should match the time for the small one: the printed ratio should be close to 1.

#include "bench/BenchTiming.h"
#include "store/ExtensionLogs.h"
#include "store/TranscriptReaders.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

const QDateTime start = QDateTime::currentDateTimeUtc().addSecs(-3600);

QByteArray stamp(int second)
{
    return start.addSecs(second).toString(u"yyyy-MM-ddTHH:mm:ss.zzz'Z'").toUtf8();
}

QByteArray envelope()
{
    return R"("parentUuid":"8b0c2f4e-51d6-4c55-9f0e-0d3c6a1f7b21","isSidechain":false,"userType":"external",)"
           R"("cwd":"/home/dev/shop","sessionId":"5d2c9e1a-7f43-4b8e-a6c0-3e9b2d71f0aa","version":"2.0.37",)";
}

// One exchange of a working chat: a prompt, a reply with a tool call, its result with a file's worth of text,
// and the bookkeeping lines Claude Code writes between them.
QByteArray exchange(int n)
{
    const QByteArray id = "toolu_" + QByteArray::number(n).rightJustified(24, '0');
    const QByteArray time = stamp(n % 3000);
    const QByteArray body
        = QByteArray("const total = items.reduce((sum, item) => sum + item.price, 0);\\n").repeated(20);
    QByteArray lines;
    lines += "{" + envelope()
        + R"("type":"user","message":{"role":"user","content":"check the cart totals"},)" + R"("timestamp":")"
        + time + "\"}\n";
    lines += "{" + envelope()
        + R"("type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Reading it."},)"
        + R"({"type":"tool_use","id":")" + id
        + R"(","name":"Read","input":{"file_path":"/home/dev/shop/cart.ts"}}]},)" + R"("timestamp":")" + time
        + "\"}\n";
    lines += "{" + envelope() + R"("type":"user","message":{"role":"user","content":[{"tool_use_id":")" + id
        + R"(","type":"tool_result","content":")" + body + R"("}]},"timestamp":")" + time + "\"}\n";
    lines += R"({"type":"queue-operation","operation":"enqueue","timestamp":")" + time + R"(","content":"x"})"
        + "\n";
    return lines;
}

// The end every transcript shares: an open Bash call, a decided one and a last reply.
QByteArray ending()
{
    const QByteArray time = '"' + stamp(3500) + '"';
    return "{" + envelope()
        + R"("type":"assistant","message":{"role":"assistant","content":[{"type":"tool_use","id":"toolu_open",)"
        + R"("name":"Bash","input":{"command":"npm test","timeout":120000}}]},"timestamp":)" + time + "}\n"
        + "{" + envelope()
        + R"("type":"attachment","attachment":{"type":"hook_permission_decision","toolUseID":"toolu_open"},)"
        + R"("timestamp":)" + time + "}\n" + "{" + envelope()
        + R"("type":"assistant","message":{"role":"assistant","content":[{"type":"text","text":"Tests pass."}]},)"
        + R"("timestamp":)" + time + "}\n";
}

QByteArray logLine(int n)
{
    return "2025-06-01 12:00:00.000 [info] From claude: 2025-06-01T12:00:00.000Z [DEBUG] executing tool Read "
           "toolUseId=toolu_"
        + QByteArray::number(n) + "\n";
}

bool writeFile(
    const QString& path, qint64 size, const std::function<QByteArray(int)>& line, const QByteArray& end)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return false;
    QByteArray block;
    for (int n = 0; file.size() + block.size() + end.size() < size; ++n) {
        block += line(n);
        if (block.size() > (1 << 20)) {
            file.write(block);
            block.clear();
        }
    }
    file.write(block);
    file.write(end);
    return true;
}

} // namespace

int main()
{
    QTemporaryDir dir;
    const QString small = dir.filePath(u"small.jsonl"_s);
    const QString big = dir.filePath(u"big.jsonl"_s);
    const QString smallLog = dir.filePath(u"small.log"_s);
    const QString bigLog = dir.filePath(u"big.log"_s);
    const QByteArray logEnd
        = "2025-06-01 12:00:09.000 [info] From claude: 2025-06-01T12:00:09.000Z [DEBUG] Hook "
          "PermissionRequest:Bash (PermissionRequest) error\n";
    if (!writeFile(small, 2'000'000, exchange, ending()) || !writeFile(big, 200'000'000, exchange, ending())
        || !writeFile(smallLog, 2'000'000, logLine, logEnd)
        || !writeFile(bigLog, 200'000'000, logLine, logEnd)) {
        std::fprintf(stderr, "cannot write the files\n");
        return 1;
    }

    const QJsonObject input
        = QJsonDocument::fromJson(R"({"command":"npm test","timeout":120000.0})").object();
    const QDateTime since = start;
    const QDateTime after = QDateTime(QDate(2025, 6, 1), QTime(12, 0), Qt::UTC);

    struct Reader
    {
        const char* name;
        std::function<void(const QString& transcript, const QString& log)> run;
    };
    const std::vector<Reader> readers{
        { "transcriptCalls",
            [&](const QString& t, const QString&) {
                if (!transcriptCalls(t, u"Bash"_s, input, since).answerTaken())
                    std::abort();
            } },
        { "openCall",
            [&](const QString& t, const QString&) {
                if (!openCall(t, u"Bash"_s, since))
                    std::abort();
            } },
        { "turnEnded", [&](const QString& t, const QString&) { turnEnded(t); } },
        { "lastAssistantText",
            [&](const QString& t, const QString&) {
                if (lastAssistantText(t) != u"Tests pass."_s)
                    std::abort();
            } },
        { "toolStarted", [&](const QString&, const QString& l) { toolStarted(u"toolu_none"_s, { l }); } },
        { "hookRefused",
            [&](const QString&, const QString& l) {
                if (!hookRefused({ l }, u"Bash"_s, after))
                    std::abort();
            } },
    };

    constexpr int runs = 15;
    std::printf("%-18s %12s %12s %8s\n", "reader", "2 MB (ms)", "200 MB (ms)", "ratio");
    for (const Reader& reader : readers) {
        const double smallMs = BenchTiming::medianMs(runs, [&] { reader.run(small, smallLog); });
        const double bigMs = BenchTiming::medianMs(runs, [&] { reader.run(big, bigLog); });
        std::printf("%-18s %12.3f %12.3f %8.2f\n", reader.name, smallMs, bigMs, bigMs / smallMs);
    }
    return 0;
}
