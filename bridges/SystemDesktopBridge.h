#pragma once

#include "bridges/BridgeSerialiser.h"
#include "bridges/ReplyBridges.h"
#include "bridges/SystemVSCodeBridge.h"

// Enters replies, question answers and permission decisions into the Claude Code chats of the Claude desktop
// app through its accessibility tree and keys posted to its process. Each job runs under the serialiser it
// shares with the VS Code bridge, looks every element up again at each poll, and checks each step on screen.
class SystemDesktopBridge final : public DesktopBridgeService
{
public:
    // The desktop app's session records, below the home folder.
    static constexpr auto recordsFolder = QLatin1StringView("/.config/Claude/claude-code-sessions");
    static constexpr auto bundleIdentifier = QLatin1StringView("com.anthropic.claudefordesktop");

    // The chat as the desktop app knows it.
    struct Chat
    {
        QString id; // the app's own session id
        QString title; // empty when the record has none
    };

    SystemDesktopBridge(Automation automation, BridgeSerialiser& serialiser, SystemVSCodeBridge& vscode);

    DeliveryResult reply(const QString& text, const QString& sessionID, const ImageFiles& images) override;
    DeliveryResult decide(bool allow, const PermissionMatch& request, const QString& sessionID) override;
    DeliveryResult answer(const QList<VSCodeBridge::QuestionPick>& picks, const QString& sessionID) override;
    std::optional<DesktopBridge::Record> record(const QString& forSession) override;

    // The deep link that opens a chat in the app.
    static QUrl link(const QString& chatID);

private:
    // What a job holds once the chat is in front.
    struct Front
    {
        AXElement app;
        qint32 pid = 0;
        Chat chat;
        Clock::Steady started;
        PutBack goBack;
    };
    struct Found
    {
        AXElement window;
        AXElement pane;
    };

    Front bringChatForward(const QString& sessionID);
    std::optional<Found> findChat(const Chat& chat, const AXElement& app, qint32 pid);
    void replyNow(const QString& text, const QString& sessionID, const ImageFiles& images);
    void answerNow(const QList<VSCodeBridge::QuestionPick>& picks, const QString& sessionID);
    void decideNow(bool allow, const PermissionMatch& request, const QString& sessionID);

    QList<AXElement> cards(const Front& front);
    bool cardGone(const Front& front, const AXElement& card);
    void press(const AXElement& element, quint16 key, const Front& front);
    void type(const QString& text, const AXElement& field, const Front& front);

    Automation m_automation;
    BridgeSerialiser& m_serialiser;
    SystemVSCodeBridge& m_vscode;
};
