#include "app/setup/LoginItem.h"

#include "platform/AtomicFile.h"
#include "platform/InstallFolder.h"
#include "store/text/L10n.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLoggingCategory>

using namespace Qt::StringLiterals;

Q_LOGGING_CATEGORY(lcLoginItem, "corvath.setup.loginitem")

namespace LoginItem {

namespace {

std::function<void(const QString&, const QString&)>& alertSink()
{
    static std::function<void(const QString&, const QString&)> sink;
    return sink;
}

// Values of the [Desktop Entry] group, with the string escapes undone only as far as the checks need.
QString entryValue(const QList<QByteArray>& lines, const QByteArray& key)
{
    bool inGroup = false;
    for (const QByteArray& raw : lines) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            inGroup = line == "[Desktop Entry]";
            continue;
        }
        if (!inGroup || line.startsWith('#'))
            continue;
        const qsizetype equals = line.indexOf('=');
        if (equals > 0 && line.left(equals).trimmed() == key)
            return QString::fromUtf8(line.mid(equals + 1).trimmed());
    }
    return {};
}

} // namespace

QString entryPath(const Paths& paths)
{
    return paths.configHome() + "/autostart/wendary.desktop"_L1;
}

std::optional<QString> execArgument(const QString& program)
{
    QString quoted;
    for (const QChar c : program) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return std::nullopt;
        // Inside the quotes these four take a backslash; "%" starts a field code unless doubled.
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted += u'\\';
        if (c == u'%')
            quoted += u'%';
        quoted += c;
    }
    quoted = u'"' + quoted + u'"';
    // Then the value itself is a desktop-entry string, in which a backslash is written twice.
    quoted.replace(u'\\', "\\\\"_L1);
    return quoted;
}

QString desktopEntry(const QString& program)
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Wendary\n"
           "Comment=Start Wendary when you log in.\n"
           "Exec="_L1
        + execArgument(program).value_or(QString())
        + "\n"
          "Terminal=false\n"
          "X-GNOME-Autostart-enabled=true\n"_L1;
}

bool enabled(const Paths& paths)
{
    QFile file(entryPath(paths));
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QList<QByteArray> lines = file.readAll().split('\n');
    if (entryValue(lines, "Type") != "Application"_L1 || entryValue(lines, "Exec").isEmpty())
        return false;
    return entryValue(lines, "Hidden") != "true"_L1
        && entryValue(lines, "X-GNOME-Autostart-enabled") != "false"_L1;
}

std::optional<QString> change(const Paths& paths, bool on, const QString& program)
{
    const QString path = entryPath(paths);
    if (!on) {
        if (!QFileInfo::exists(path) && !QFileInfo(path).isSymLink())
            return std::nullopt;
        QFile file(path);
        if (!file.remove())
            return u"Couldn’t remove “%1”: %2"_s.arg(QDir::toNativeSeparators(path), file.errorString());
        return std::nullopt;
    }
    if (!execArgument(program))
        return u"The program’s path “%1” can’t be written into an autostart entry."_s.arg(program);
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return u"Couldn’t create the folder “%1”."_s.arg(
            QDir::toNativeSeparators(QFileInfo(path).absolutePath()));
    return AtomicFile::write(path, desktopEntry(program).toUtf8());
}

void set(bool on)
{
    const std::optional<QString> failed = change(Paths::fromEnvironment(), on, InstallFolder::startCommand());
    if (!failed)
        return;
    const QString message = L(u"Couldn’t change Launch at login"_s);
    if (alertSink())
        alertSink()(message, *failed);
    else
        qCWarning(lcLoginItem).noquote() << message << *failed;
}

void setAlert(std::function<void(const QString& message, const QString& detail)> alert)
{
    alertSink() = std::move(alert);
}

} // namespace LoginItem
