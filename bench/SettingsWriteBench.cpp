// The installer's save of a 1 MB ~/.claude/settings.json (backup, serialising, atomic replace) against a
// plain write of the same bytes into the same folder, and against that write flushed to disk (the installer
// flushes before it renames, so a crash cannot leave a half-written file). Runs interleave so machine load
// hits each row alike; medians are printed with their ratios to both baselines.

#include "app/setup/HookInstaller.h"
#include "bench/BenchTiming.h"
#include "platform/AtomicFile.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// A settings file of about 1 MB: a long permission list, some environment, other tools' hooks, and ours.
QJsonObject bigSettings()
{
    QJsonArray allow;
    for (int i = 0; allow.size() < 24'000; ++i)
        allow.append(u"Bash(npm run script-%1:*)"_s.arg(i, 6, 10, QChar(u'0')));
    QJsonObject env;
    for (int i = 0; i < 200; ++i)
        env.insert(u"VARIABLE_%1"_s.arg(i), u"value-%1"_s.arg(i));
    return QJsonObject{ { u"permissions"_s, QJsonObject{ { u"allow"_s, allow } } }, { u"env"_s, env },
        { u"model"_s, u"opus"_s },
        { u"hooks"_s,
            QJsonObject{ { u"Stop"_s,
                QJsonArray{ QJsonObject{ { u"hooks"_s,
                    QJsonArray{ QJsonObject{
                        { u"type"_s, u"command"_s }, { u"command"_s, u"other-tool stop"_s } } } } } } } } } };
}

void plainWrite(const QString& path, const QByteArray& bytes)
{
    const int fd
        = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0 || ::write(fd, bytes.constData(), size_t(bytes.size())) != ssize_t(bytes.size()))
        std::abort();
    ::close(fd);
}

double timeMs(const std::function<void()>& job)
{
    const auto begin = std::chrono::steady_clock::now();
    job();
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - begin).count();
}

} // namespace

int main()
{
    // In the build tree rather than /tmp, which may be memory only: the figures should include a real disk.
    QTemporaryDir temp(QDir::currentPath() + u"/settings-bench-XXXXXX"_s);
    const Paths paths(
        temp.filePath(u"home"_s), temp.filePath(u"data"_s), temp.filePath(u"config"_s), temp.path());
    QDir().mkpath(paths.claudeDir());
    const QJsonObject settings = bigSettings();
    const QByteArray bytes = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    const QString plainPath = paths.claudeDir() + u"/plain.json"_s;
    plainWrite(plainPath, bytes);
    HookInstaller::save(paths, settings);

    const auto dropBackups = [&] {
        for (const QString& name : QDir(paths.claudeDir()).entryList({ u"settings.json.bak-*"_s }))
            QFile::remove(paths.claudeDir() + u'/' + name);
    };
    std::vector<double> plain, durable, save, atomic, serialise;
    constexpr int runs = 41;
    for (int i = 0; i < runs; ++i) {
        plain.push_back(timeMs([&] { plainWrite(plainPath, bytes); }));
        durable.push_back(timeMs([&] {
            plainWrite(plainPath, bytes);
            const int fd = ::open(QFile::encodeName(plainPath).constData(), O_RDONLY | O_CLOEXEC);
            ::fsync(fd);
            ::close(fd);
        }));
        atomic.push_back(timeMs([&] { AtomicFile::write(paths.claudeSettings(), bytes); }));
        serialise.push_back(timeMs([&] { (void)QJsonDocument(settings).toJson(QJsonDocument::Indented); }));
        dropBackups(); // each save makes its backup, as the first save of a second does
        save.push_back(timeMs([&] { HookInstaller::save(paths, settings); }));
    }
    const double base = BenchTiming::median(plain);
    const double durableBase = BenchTiming::median(durable);
    const auto row = [&](const char* name, const std::vector<double>& times) {
        const double ms = BenchTiming::median(times);
        std::printf(
            "  %-38s %8.3f ms  %5.2fx plain  %5.2fx durable\n", name, ms, ms / base, ms / durableBase);
    };
    std::printf(
        "settings.json of %lld bytes, median of %d runs\n", static_cast<long long>(bytes.size()), runs);
    row("plain write (baseline)", plain);
    row("plain write + fsync (durable)", durable);
    row("serialising the object", serialise);
    row("installer's atomic replace", atomic);
    row("installer save: backup, JSON, replace", save);
    return 0;
}
