#pragma once

#include <QList>
#include <QPointF>
#include <QRectF>
#include <QSizeF>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <memory>
#include <optional>
#include <variant>

class AXNode;
class AXValue;

// One element of another application's accessibility tree. Elements compare by the element they stand for,
// not by the handle: two reads of the same window are equal.
class AXElement
{
public:
    AXElement() = default;
    explicit AXElement(std::shared_ptr<AXNode> node)
        : m_node(std::move(node))
    {
    }

    bool isNull() const { return !m_node; }

    // An attribute that cannot be read is absent; a value that cannot be set or an action that cannot be
    // performed answers false.
    AXValue attribute(QLatin1StringView name) const;
    bool setAttribute(QLatin1StringView name, const AXValue& value) const;
    bool perform(QLatin1StringView action) const;

    friend bool operator==(const AXElement& a, const AXElement& b);

private:
    std::shared_ptr<AXNode> m_node;
};

// The value of one attribute. A Boolean reads as the number 0 or 1 and the numbers 0 and 1 read as Booleans,
// as the platform's number bridging does.
class AXValue
{
public:
    using Data = std::variant<std::monostate, bool, double, QString, QStringList, QPointF, QSizeF, QUrl,
        AXElement, QList<AXElement>>;

    AXValue() = default;
    AXValue(Data data)
        : m_data(std::move(data))
    {
    }
    AXValue(bool value)
        : m_data(value)
    {
    }
    AXValue(double value)
        : m_data(value)
    {
    }
    AXValue(const QString& value)
        : m_data(value)
    {
    }

    bool isAbsent() const { return std::holds_alternative<std::monostate>(m_data); }
    const Data& data() const { return m_data; }

    std::optional<bool> toBool() const;
    std::optional<double> toNumber() const;
    // The text; empty when the value is no text.
    QString string() const;
    bool isString() const { return std::holds_alternative<QString>(m_data); }
    QStringList stringList() const;
    std::optional<QPointF> point() const;
    std::optional<QSizeF> size() const;
    std::optional<QUrl> url() const;
    std::optional<AXElement> element() const;
    // The elements of a list; empty when the value is no list of elements.
    QList<AXElement> elements() const;

    friend bool operator==(const AXValue&, const AXValue&) = default;

private:
    Data m_data;
};

// What an accessibility element is backed by: the platform's element handle, or a node of a test's tree.
class AXNode
{
public:
    virtual ~AXNode() = default;
    virtual AXValue attribute(QLatin1StringView name) const = 0;
    virtual bool setAttribute(QLatin1StringView name, const AXValue& value) = 0;
    virtual bool perform(QLatin1StringView action) = 0;
    virtual bool sameAs(const AXNode& other) const = 0;
};

// The accessibility interface of the system: the trust check and the way into a process's tree.
class Accessibility
{
public:
    virtual ~Accessibility() = default;

    // Whether this application may read and drive other applications' trees.
    virtual bool isProcessTrusted() = 0;
    // The application element of process `pid`.
    virtual AXElement application(qint32 pid) = 0;
    // The element a 20-byte remote token names, if any; reaches windows on other desktops.
    virtual std::optional<AXElement> fromRemoteToken(const QByteArray& token) = 0;
};

// Reads of the attributes the bridges use on every element; unreadable or of another kind reads as empty.
namespace AX {
QString string(const AXElement& element, QLatin1StringView name);
// "AXPosition" and "AXSize" as one rectangle; an unreadable part stays zero.
QRectF frame(const AXElement& element);
QList<AXElement> children(const AXElement& element);
QString role(const AXElement& element);
// Whether the "AXDOMClassList" holds `className` exactly.
bool hasClass(const AXElement& element, QLatin1StringView className);
// Whether a class of the "AXDOMClassList" begins with `prefix`.
bool hasClassPrefix(const AXElement& element, QLatin1StringView prefix);
} // namespace AX
