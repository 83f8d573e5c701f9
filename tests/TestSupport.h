#pragma once

#include <QRegularExpression>
#include <QTest>

namespace TestSupport {

// Call from init(): any Qt warning during a test function fails it. Warnings a test expects are announced
// with QTest::ignoreMessage() first.
inline void failOnWarnings()
{
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
}

} // namespace TestSupport
