#include "platform/keychain/SecurityTool.h"

#include "platform/ChildProgram.h"

using namespace Qt::StringLiterals;

namespace {

const QString serviceName = QString::fromLatin1(SecurityTool::service);

} // namespace

SecurityTool::SecurityTool(QString program)
    : m_program(std::move(program))
{
}

SecurityTool::Output SecurityTool::security(
    const QStringList& arguments, const std::optional<QByteArray>& input) const
{
    ChildProgram::Request request;
    request.program = m_program;
    request.arguments = arguments;
    request.environment = ChildProgram::environmentWithout({});
    request.input = input;
    request.outputLimit = 1 << 20;
    request.timeLimit = std::chrono::seconds(30); // a keychain may wait for the user to unlock it
    const ChildProgram::Result result = ChildProgram::run(request);
    Output output;
    if (result.end == ChildProgram::End::exited)
        output.status = result.status;
    if (output.status == 0)
        output.text = QString::fromUtf8(result.output);
    return output;
}

std::optional<QString> SecurityTool::accountFrom(const QString& attributes)
{
    const QString marker = u"\"acct\"<blob>="_s;
    for (const QStringView line : QStringView(attributes).split(u'\n')) {
        if (!line.contains(marker))
            continue;
        const qsizetype open = line.indexOf(u"=\""_s);
        const qsizetype close = line.lastIndexOf(u'"');
        if (open < 0 || close < 0 || close < open + 2)
            return std::nullopt;
        return line.mid(open + 2, close - open - 2).toString();
    }
    return std::nullopt;
}

QString SecurityTool::decodedPassword(const QString& printed)
{
    const auto isHex = [](QChar c) {
        return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
    };
    if (printed.startsWith(u'{') || printed.size() % 2 != 0
        || !std::all_of(printed.begin(), printed.end(), isHex))
        return printed;
    return QString::fromUtf8(QByteArray::fromHex(printed.toLatin1()));
}

std::optional<QByteArray> SecurityTool::addCommand(const QString& data, const QString& account)
{
    QString name = account;
    name.remove(u'"');
    // The command is one line of text read by `security -i`: a line break, a backslash or another control
    // character in the account name could change what it runs.
    for (const QChar c : name)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c == u'\\')
            return std::nullopt;
    const QByteArray command = "add-generic-password -U -a \"" + name.toUtf8() + "\" -s \""
        + serviceName.toUtf8() + "\" -X " + data.toUtf8().toHex() + '\n';
    if (command.size() > maximumCommand)
        return std::nullopt;
    return command;
}

ClaudeLoginItem::Read SecurityTool::read()
{
    Read result;
    const Output attributes = security({ u"find-generic-password"_s, u"-s"_s, serviceName });
    if (attributes.status == noSuchItem) {
        result.status = Status::missing;
        return result;
    }
    if (!attributes.text)
        return result;
    const std::optional<QString> account = accountFrom(*attributes.text);
    if (!account)
        return result;
    const Output password = security({ u"find-generic-password"_s, u"-s"_s, serviceName, u"-w"_s });
    if (!password.text)
        return result;
    QString printed = *password.text;
    while (printed.endsWith(u'\n') || printed.endsWith(u'\r'))
        printed.chop(1);
    while (printed.startsWith(u'\n') || printed.startsWith(u'\r'))
        printed.remove(0, 1);
    if (printed.isEmpty())
        return result;
    result.status = Status::found;
    result.account = *account;
    result.data = decodedPassword(printed);
    return result;
}

bool SecurityTool::write(const QString& data, const QString& account)
{
    // A login too long for the interactive mode is not written: the other way would put it on the command
    // line, where every user of the machine can read it.
    const std::optional<QByteArray> command = addCommand(data, account);
    return command && security({ u"-i"_s }, command).status == 0;
}

bool SecurityTool::remove()
{
    const int status = security({ u"delete-generic-password"_s, u"-s"_s, serviceName }).status;
    return status == 0 || status == noSuchItem;
}
