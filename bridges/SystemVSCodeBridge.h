#pragma once

#include "bridges/BridgeSerialiser.h"
#include "bridges/ReplyBridges.h"
#include "bridges/VSCodeScan.h"

// Enters replies, permission decisions and question answers into the Claude Code chats of VS Code through
// its accessibility tree and keys posted to its process. Every job blocks its worker thread with polls on
// the injected clock and ends every limit it reaches in a reply error; none undoes what it typed or pressed.
class SystemVSCodeBridge final : public VSCodeBridgeService
{
public:
    SystemVSCodeBridge(Automation automation, BridgeSerialiser& serialiser);

    DeliveryResult alone(const Job& job) override;
    DeliveryResult send(const QString& text, const QString& title, qint32 pid, const QString& folder,
        bool bringForward, const ImageFiles& images, const DeliveredCheck& delivered) override;
    DeliveryResult decideNow(bool allow, const std::optional<PermissionMatch>& request, const QString& title,
        qint32 pid, const QString& folder) override;
    DeliveryResult answerNow(const QList<VSCodeBridge::QuestionPick>& picks, const QString& title, qint32 pid,
        const QString& folder) override;
    std::optional<QStringList> openChatNames(qint32 pid) override;
    bool projectWindowOffScreen(const QString& folder, qint32 pid) override;

    // The one chat titled `title`, with the scan it was found in; throws ambiguous or chatNotFound.
    std::pair<VSCodeScan, VSCodeTab> findChat(
        const QString& title, const AXElement& app, qint32 pid, const QString& folder);

    // Key-level steps, shared with the desktop bridge's forms; each throws questionNotSent.
    void press(const AXElement& element, quint16 key, const AXElement& app, qint32 pid);
    void type(const QString& text, const AXElement& element, const AXElement& app, qint32 pid);
    void pressButton(const AXElement& element, const AXElement& app, qint32 pid);
    // Pastes each image with Command-V and puts the user's pasteboard back; never fails.
    void paste(const ImageFiles& images, qint32 pid);

private:
    void sendNow(const QString& text, const QString& title, qint32 pid, const QString& folder,
        bool bringForward, const ImageFiles& images, const DeliveredCheck& delivered);
    void decide(bool allow, const std::optional<PermissionMatch>& request, const QString& title, qint32 pid,
        const QString& folder);
    void answer(const QList<VSCodeBridge::QuestionPick>& picks, const QString& title, qint32 pid,
        const QString& folder);
    // Checks trust, the process and the title, as every job starts.
    AXElement start(const QString& title, qint32 pid);
    bool bringProjectWindow(const QString& folder, qint32 pid);
    VSCodeScan scan(const AXElement& app, qint32 pid);

    Automation m_automation;
    BridgeSerialiser& m_serialiser;
};
