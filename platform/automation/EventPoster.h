#pragma once

#include <QPointF>
#include <QtGlobal>
#include <optional>

// Keyboard events posted to one process, and the one pointer click the bridges make.
class EventPoster
{
public:
    enum class Modifier { none, command };

    virtual ~EventPoster() = default;

    // One key event to process `pid`; `unicode` replaces the key's own character with one UTF-16 unit.
    virtual void postKey(qint32 pid, quint16 virtualKey, bool down, Modifier modifier = Modifier::none,
        std::optional<char16_t> unicode = std::nullopt)
        = 0;
    // Key down and key up.
    void pressKey(qint32 pid, quint16 virtualKey, Modifier modifier = Modifier::none,
        std::optional<char16_t> unicode = std::nullopt)
    {
        postKey(pid, virtualKey, true, modifier, unicode);
        postKey(pid, virtualKey, false, modifier, unicode);
    }

    virtual std::optional<QPointF> pointerLocation() = 0;
    // The left button, to the system's event stream at `at`.
    virtual void postLeftMouse(QPointF at, bool down) = 0;
    virtual void movePointer(QPointF to) = 0;
};

// The key codes the bridges post.
namespace VirtualKey {
inline constexpr quint16 unicode = 0; // carries its character as the event's Unicode string
inline constexpr quint16 v = 9;
inline constexpr quint16 returnKey = 36;
inline constexpr quint16 space = 49;
} // namespace VirtualKey
