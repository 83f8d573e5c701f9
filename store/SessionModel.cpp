#include "store/SessionModel.h"

#include "store/text/Graphemes.h"
#include "store/text/JsonValues.h"
#include "store/text/L10n.h"

#include <QJsonValue>
#include <limits>

using namespace Qt::StringLiterals;

QString rawValue(AgentStatus status)
{
    switch (status) {
    case AgentStatus::idle:
        return u"idle"_s;
    case AgentStatus::working:
        return u"working"_s;
    case AgentStatus::needsInput:
        return u"needsInput"_s;
    case AgentStatus::done:
        return u"done"_s;
    case AgentStatus::error:
        return u"error"_s;
    }
    return u"idle"_s;
}

QString label(AgentStatus status)
{
    switch (status) {
    case AgentStatus::idle:
        return L("Idle");
    case AgentStatus::working:
        return L("Working");
    case AgentStatus::needsInput:
        return L("Waiting for you");
    case AgentStatus::done:
        return L("Done");
    case AgentStatus::error:
        return L("Error");
    }
    return L("Idle");
}

std::optional<AgentStatus> agentStatusFromRaw(QStringView raw)
{
    for (const AgentStatus status : { AgentStatus::idle, AgentStatus::working, AgentStatus::needsInput,
             AgentStatus::done, AgentStatus::error }) {
        if (raw == rawValue(status))
            return status;
    }
    return std::nullopt;
}

AgentHost::AgentHost(const QJsonObject& host)
    : entrypoint(JsonValues::string(host, "entrypoint"_L1))
    , vscodePID(parsePID(host.value("vscode_pid"_L1)))
    , bundle(JsonValues::string(host, "bundle"_L1))
    , termProgram(JsonValues::string(host, "term_program"_L1))
    , termSession(JsonValues::string(host, "term_session"_L1))
    , tty(JsonValues::string(host, "tty"_L1))
{
}

qint32 AgentHost::parsePID(const QJsonValue& value)
{
    // By hand: the sign may be "+" as well as "-", only ASCII digits count, and an overflow is 0, not
    // clamped.
    if (!value.isString())
        return 0;
    const QString text = value.toString();
    qsizetype at = 0;
    bool negative = false;
    if (at < text.size() && (text[at] == u'+' || text[at] == u'-')) {
        negative = text[at] == u'-';
        ++at;
    }
    if (at == text.size())
        return 0;
    const qint64 limit
        = negative ? -qint64(std::numeric_limits<qint32>::min()) : std::numeric_limits<qint32>::max();
    qint64 magnitude = 0;
    for (; at < text.size(); ++at) {
        const char16_t unit = text[at].unicode();
        if (unit < u'0' || unit > u'9')
            return 0;
        magnitude = magnitude * 10 + (unit - u'0');
        if (magnitude > limit)
            return 0;
    }
    return qint32(negative ? -magnitude : magnitude);
}

QJsonObject AgentHost::toJson() const
{
    return {
        { u"entrypoint"_s, entrypoint },
        { u"vscode_pid"_s, QString::number(vscodePID) },
        { u"bundle"_s, bundle },
        { u"term_program"_s, termProgram },
        { u"term_session"_s, termSession },
        { u"tty"_s, tty },
    };
}

bool AgentHost::isDesktopChat() const
{
    return termProgram.isEmpty() && entrypoint == "claude-desktop"_L1;
}

bool AgentHost::isVSCodeChat() const
{
    return termProgram.isEmpty() && entrypoint == "claude-vscode"_L1 && vscodePID >= 1;
}

std::optional<TerminalBridge::App> AgentHost::terminalApp() const
{
    if (!tty.startsWith("ttys"_L1))
        return std::nullopt;
    return TerminalBridge::app(termProgram);
}

bool AgentHost::canReply() const
{
    if (isTerminalChat())
        return terminalApp().has_value();
    return isVSCodeChat() || isDesktopChat();
}

size_t qHash(const QuestionOption& option, size_t seed) noexcept
{
    return qHashMulti(seed, option.label, option.detail);
}

std::optional<qsizetype> PendingPermission::currentIndex() const
{
    for (qsizetype i = 0; i < questions.size(); ++i) {
        if (!answers.contains(questions[i].text))
            return i;
    }
    return std::nullopt;
}

void PendingPermission::startQuestionsAgain()
{
    answers.clear();
    picks.clear();
    typed.clear();
}

AgentSession::AgentSession(QString id, QDateTime now)
    : id(std::move(id))
    , source(u"claude"_s)
    , project(L("Session"))
    , updatedAt(std::move(now))
{
}

void AgentSession::setMessage(QString message)
{
    m_longMessage = isLongMessage(message);
    m_message = std::move(message);
}

bool AgentSession::isLongMessage(QStringView message)
{
    // A line that starts with "|" is a markdown table row, which needs the width whatever its length.
    return message.contains(u"\n|") || hasMoreGraphemesThan(message, longMessageLength);
}
