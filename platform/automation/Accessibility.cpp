/*
 * Gives typed access to attributes whose kind is known only at run time. An element forwards to
 * its shared node, a value unpacks its variant, and the AX helpers chain the two: fetch a named
 * attribute, then take it as the expected kind. A null element or a value of another kind is no
 * error but gives an absent, empty or false result, so reads can be chained without checks.
 */
#include "platform/automation/Accessibility.h"

using namespace Qt::StringLiterals;

AXValue AXElement::attribute(QLatin1StringView name) const
{
    return m_node ? m_node->attribute(name) : AXValue();
}

bool AXElement::setAttribute(QLatin1StringView name, const AXValue& value) const
{
    return m_node && m_node->setAttribute(name, value);
}

bool AXElement::perform(QLatin1StringView action) const
{
    return m_node && m_node->perform(action);
}

bool operator==(const AXElement& a, const AXElement& b)
{
    // Covers two null elements as well as a shared node; past this point a null on either side
    // means unequal.
    if (a.m_node == b.m_node)
        return true;
    return a.m_node && b.m_node && a.m_node->sameAs(*b.m_node);
}

std::optional<bool> AXValue::toBool() const
{
    if (const bool* value = std::get_if<bool>(&m_data))
        return *value;
    // Only exact values count: 1.0 reads as true and 0.0 as false, while 0.5 or 2.0 yields none.
    if (const double* number = std::get_if<double>(&m_data); number && (*number == 0 || *number == 1))
        return *number == 1;
    return std::nullopt;
}

std::optional<double> AXValue::toNumber() const
{
    if (const double* number = std::get_if<double>(&m_data))
        return *number;
    if (const bool* value = std::get_if<bool>(&m_data))
        return *value ? 1.0 : 0.0;
    return std::nullopt;
}

QString AXValue::string() const
{
    // Nothing is converted to text: a value holding the number 5 gives an empty string.
    const QString* text = std::get_if<QString>(&m_data);
    return text ? *text : QString();
}

QStringList AXValue::stringList() const
{
    const QStringList* list = std::get_if<QStringList>(&m_data);
    return list ? *list : QStringList();
}

std::optional<QPointF> AXValue::point() const
{
    const QPointF* point = std::get_if<QPointF>(&m_data);
    return point ? std::optional(*point) : std::nullopt;
}

std::optional<QSizeF> AXValue::size() const
{
    const QSizeF* size = std::get_if<QSizeF>(&m_data);
    return size ? std::optional(*size) : std::nullopt;
}

std::optional<QUrl> AXValue::url() const
{
    if (const QUrl* url = std::get_if<QUrl>(&m_data))
        return *url;
    return std::nullopt;
}

std::optional<AXElement> AXValue::element() const
{
    const AXElement* element = std::get_if<AXElement>(&m_data);
    // A stored null element counts as none, so a returned element always has a node.
    return element && !element->isNull() ? std::optional(*element) : std::nullopt;
}

QList<AXElement> AXValue::elements() const
{
    const QList<AXElement>* list = std::get_if<QList<AXElement>>(&m_data);
    return list ? *list : QList<AXElement>();
}

namespace AX {

QString string(const AXElement& element, QLatin1StringView name)
{
    return element.attribute(name).string();
}

QRectF frame(const AXElement& element)
{
    const QPointF position = element.attribute("AXPosition"_L1).point().value_or(QPointF());
    // The zero size is spelled out because a default QSizeF is -1 by -1. With position (10, 20)
    // and no readable size, the frame is an empty rectangle at (10, 20).
    const QSizeF size = element.attribute("AXSize"_L1).size().value_or(QSizeF(0, 0));
    return QRectF(position, size);
}

QList<AXElement> children(const AXElement& element)
{
    return element.attribute("AXChildren"_L1).elements();
}

QString role(const AXElement& element)
{
    return string(element, "AXRole"_L1);
}

bool hasClass(const AXElement& element, QLatin1StringView className)
{
    // Compares whole list entries, so "btn" does not match a class named "btn-primary";
    // hasClassPrefix does match it.
    return element.attribute("AXDOMClassList"_L1).stringList().contains(className);
}

bool hasClassPrefix(const AXElement& element, QLatin1StringView prefix)
{
    const QStringList classes = element.attribute("AXDOMClassList"_L1).stringList();
    return std::any_of(
        classes.begin(), classes.end(), [&](const QString& name) { return name.startsWith(prefix); });
}

} // namespace AX
