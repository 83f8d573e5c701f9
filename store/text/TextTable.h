#pragma once

#include <QLatin1StringView>
#include <span>

namespace L10n {

// One row of the text table: the English key and its Turkish text, both UTF-8.
struct Row
{
    const char* english;
    const char* turkish;
};

// Every row, in table order.
std::span<const Row> rows();

} // namespace L10n
