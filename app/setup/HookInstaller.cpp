#include "app/setup/HookInstaller.h"

#include "platform/AtomicFile.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace HookInstaller {

namespace {

const QString settingsName = u"settings.json"_s;

QString commandOf(const QJsonValue& hook)
{
    const QJsonValue command = hook.toObject().value("command"_L1);
    return command.isString() ? command.toString() : QString();
}

bool isOurs(const QJsonValue& hook)
{
    return commandOf(hook).contains(QLatin1StringView(mark));
}

bool allObjects(const QJsonValue& value)
{
    if (!value.isArray())
        return false;
    const QJsonArray list = value.toArray();
    return std::all_of(list.begin(), list.end(), [](const QJsonValue& item) { return item.isObject(); });
}

// Where the hooks differ from the form Claude Code reads (an object of events, each a list of groups,
// each group with a list of hook objects), or none. Such a file is left alone rather than "repaired":
// what we do not understand may be another tool's, or a newer Claude Code's.
std::optional<QString> unexpectedShape(const QJsonObject& settings)
{
    if (!settings.contains("hooks"_L1))
        return std::nullopt;
    const QJsonValue hooks = settings.value("hooks"_L1);
    if (!hooks.isObject())
        return u"hooks"_s;
    const QJsonObject events = hooks.toObject();
    for (auto event = events.begin(); event != events.end(); ++event) {
        const QString where = u"hooks."_s + event.key();
        if (!allObjects(event.value()))
            return where;
        const QJsonArray groups = event.value().toArray();
        for (qsizetype i = 0; i < groups.size(); ++i) {
            if (!allObjects(groups.at(i).toObject().value("hooks"_L1)))
                return where + u'[' + QString::number(i) + "].hooks"_L1;
        }
    }
    return std::nullopt;
}

QString shellQuoted(const QString& text)
{
    QString quoted = text;
    quoted.replace(u'\'', "'\\''"_L1);
    return u'\'' + quoted + u'\'';
}

std::optional<QByteArray> readWhole(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

Error fileError(const QString& verb, const QString& path, int error)
{
    return { u"Couldn’t %1 “%2”: %3"_s.arg(verb, QFileInfo(path).fileName(), AtomicFile::describe(error)) };
}

Error folderError(const QString& path)
{
    return { u"Couldn’t create the folder “%1”."_s.arg(QDir::toNativeSeparators(path)) };
}

// Copies `source` to a new file `backup` with the same mode, itself written whole.
std::optional<Error> copyBackup(const QString& source, const QString& backup)
{
    if (QFileInfo::exists(backup))
        return std::nullopt;
    struct stat info
    {
    };
    const std::optional<QByteArray> bytes = readWhole(source);
    if (!bytes || ::stat(QFile::encodeName(source).constData(), &info) != 0)
        return Error{ u"Couldn’t back up “%1”."_s.arg(QFileInfo(source).fileName()) };
    AtomicFile::Options options;
    options.mode = info.st_mode & 0777;
    options.followLinks = false;
    if (const std::optional<QString> failed = AtomicFile::write(backup, *bytes, options))
        return Error{ *failed };
    return std::nullopt;
}

// Keeps the current settings file as `backup`. The file is only ever replaced by a rename, never written
// in place, so a second link to it holds the old bytes for good and costs no copy; where no link can be
// made (another file system, say) the bytes are copied. A backup of that name already made (a second save
// within one second) is kept as the first backup of that second. `linked` tells whether the backup shares
// the file, and so has to go again if the file is not replaced after all.
std::optional<Error> backUp(const QString& source, const QString& backup, bool& linked)
{
    linked = false;
    if (::link(QFile::encodeName(source).constData(), QFile::encodeName(backup).constData()) == 0) {
        linked = true;
        return std::nullopt;
    }
    if (errno == EEXIST)
        return std::nullopt;
    if (errno != EXDEV && errno != EPERM && errno != EMLINK && errno != ENOTSUP && errno != ENOSYS)
        return fileError(u"back up"_s, source, errno);
    return copyBackup(source, backup);
}

QJsonObject hookOf(const Paths& paths, const Event& event)
{
    QJsonObject hook{ { "type"_L1, "command"_L1 },
        { "command"_L1, command(paths, QLatin1StringView(event.name)) } };
    if (event.timeout)
        hook.insert("timeout"_L1, *event.timeout);
    return hook;
}

} // namespace

std::optional<QString> bundledScript()
{
    const QString resource = u":/hooks/tav-hook.sh"_s;
    if (QFile::exists(resource))
        return resource;
#ifdef CORVATH_HOOK_SCRIPT_SOURCE
    // A development build without the resource runs the script of its source tree.
    const QString source = QStringLiteral(CORVATH_HOOK_SCRIPT_SOURCE);
    if (QFileInfo(source).isFile())
        return source;
#endif
    return std::nullopt;
}

std::optional<Error> updateScript(const Paths& paths, bool onlyIfInstalled)
{
    const std::optional<QString> bundled = bundledScript();
    if (!bundled)
        return std::nullopt;
    const QString installed = paths.hookScript();
    if (onlyIfInstalled && !QFileInfo::exists(installed) && !QFileInfo(installed).isSymLink())
        return std::nullopt;
    const std::optional<QByteArray> wanted = readWhole(*bundled);
    if (!wanted)
        return Error{ u"Couldn’t read Wendary’s hook script."_s };
    if (readWhole(installed) == wanted)
        return std::nullopt;
    if (!paths.ensureStateDir())
        return folderError(paths.stateDir());
    // Replaced by a rename, so a hook that starts meanwhile runs the old script or the new one, whole.
    AtomicFile::Options options;
    options.mode = 0755;
    options.followLinks = false;
    if (const std::optional<QString> failed = AtomicFile::write(installed, *wanted, options))
        return Error{ *failed };
    return std::nullopt;
}

std::optional<Error> install(const Paths& paths)
{
    if (std::optional<Error> failed = updateScript(paths, false))
        return failed;
    QJsonObject settings;
    QByteArray read;
    if (std::optional<Error> failed = load(paths, settings, &read))
        return failed;
    settings = strip(settings);
    QJsonObject hooks = settings.value("hooks"_L1).toObject();
    for (const Event& event : events) {
        const QString name = QLatin1StringView(event.name);
        QJsonArray groups = hooks.value(name).toArray();
        groups.append(QJsonObject{ { "hooks"_L1, QJsonArray{ hookOf(paths, event) } } });
        hooks.insert(name, groups);
    }
    settings.insert("hooks"_L1, hooks);
    return save(paths, settings, read);
}

bool isInstalled(const Paths& paths)
{
    if (!QFileInfo(paths.hookScript()).isFile() || !QFileInfo(paths.hookScript()).isExecutable())
        return false;
    QJsonObject settings;
    if (load(paths, settings))
        return false;
    const QJsonValue hooks = settings.value("hooks"_L1);
    if (!hooks.isObject())
        return false;
    for (const Event& event : events) {
        const QString expected = command(paths, QLatin1StringView(event.name));
        const QJsonArray groups = hooks.toObject().value(QLatin1StringView(event.name)).toArray();
        const bool found = std::any_of(groups.begin(), groups.end(), [&](const QJsonValue& group) {
            const QJsonArray list = group.toObject().value("hooks"_L1).toArray();
            return std::any_of(list.begin(), list.end(), [&](const QJsonValue& hook) {
                const QJsonValue text = hook.toObject().value("command"_L1);
                return text.isString() && text.toString() == expected;
            });
        });
        if (!found)
            return false;
    }
    return true;
}

std::optional<Error> load(const Paths& paths, QJsonObject& settings, QByteArray* read)
{
    settings = {};
    if (read)
        read->clear();
    const QString path = paths.claudeSettings();
    // Only a file that is not there reads as empty; a name that cannot be followed (links in a circle, say)
    // is a file that cannot be read.
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? std::nullopt : std::optional(fileError(u"read"_s, path, errno));
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Error{ u"Couldn’t read “%1”: %2"_s.arg(settingsName, file.errorString()) };
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Error{ u"Couldn’t read “%1”: %2"_s.arg(settingsName, file.errorString()) };
    if (read)
        *read = bytes;
    if (bytes.isEmpty())
        return std::nullopt;
    QJsonParseError parse;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &parse);
    if (parse.error != QJsonParseError::NoError)
        return Error{ u"“%1” isn’t valid JSON (%2 at byte %3)."_s.arg(
            settingsName, parse.errorString(), QString::number(parse.offset)) };
    if (!document.isObject())
        return Error{ u"The file “%1” couldn’t be opened because it isn’t in the correct format."_s.arg(
            settingsName) };
    if (const std::optional<QString> where = unexpectedShape(document.object()))
        return Error{
            u"The hooks in “%1” have a form Wendary doesn’t know (at %2), so the file was left as it is."_s
                .arg(settingsName, *where)
        };
    settings = document.object();
    return std::nullopt;
}

QJsonObject strip(const QJsonObject& settings)
{
    const QJsonValue hooksValue = settings.value("hooks"_L1);
    if (!hooksValue.isObject())
        return settings;
    QJsonObject hooks = hooksValue.toObject();
    for (const QString& event : hooks.keys()) {
        QJsonArray kept;
        for (const QJsonValue& groupValue : hooks.value(event).toArray()) {
            QJsonObject group = groupValue.toObject();
            QJsonArray others;
            for (const QJsonValue& hook : group.value("hooks"_L1).toArray()) {
                if (hook.isObject() && !isOurs(hook))
                    others.append(hook);
            }
            if (others.isEmpty())
                continue;
            group.insert("hooks"_L1, others);
            kept.append(group);
        }
        if (kept.isEmpty())
            hooks.remove(event);
        else
            hooks.insert(event, kept);
    }
    QJsonObject result = settings;
    if (hooks.isEmpty())
        result.remove("hooks"_L1);
    else
        result.insert("hooks"_L1, hooks);
    return result;
}

std::optional<Error> save(
    const Paths& paths, const QJsonObject& settings, const std::optional<QByteArray>& expected)
{
    if (!QDir().mkpath(paths.claudeDir()))
        return folderError(paths.claudeDir());
    const QString target = AtomicFile::resolvedTarget(paths.claudeSettings());
    const QString backup
        = paths.claudeDir() + "/settings.json.bak-"_L1 + QString::number(QDateTime::currentSecsSinceEpoch());
    bool linked = false;
    if (QFileInfo::exists(target)) {
        if (std::optional<Error> failed = backUp(target, backup, linked))
            return failed;
    }
    QByteArray bytes = QJsonDocument(settings).toJson(QJsonDocument::Indented);
    if (!bytes.endsWith('\n'))
        bytes.append('\n');
    AtomicFile::Options options;
    if (expected) {
        // Checked at the last moment, right before the rename.
        options.lastCheck = [&]() -> std::optional<QString> {
            if (readWhole(target).value_or(QByteArray()) == *expected)
                return std::nullopt;
            return u"“%1” changed while Wendary was writing it, so the other change was kept; try again."_s
                .arg(settingsName);
        };
    }
    if (const std::optional<QString> failed = AtomicFile::write(paths.claudeSettings(), bytes, options)) {
        // The file stays as it was; a link to it would change along with it from now on, so it is no backup.
        if (linked)
            QFile::remove(backup);
        return Error{ *failed };
    }
    return std::nullopt;
}

QString command(const Paths& paths, const QString& event)
{
    return shellQuoted(paths.hookScript()) + " claude "_L1 + event;
}

} // namespace HookInstaller
