#pragma once

#include <QStringView>

// Character counts shown to the user or compared against limits are counts of user-perceived characters
// (extended grapheme clusters), never UTF-16 units or bytes: an emoji family or a letter with combining marks
// is one character. Every such count goes through these two functions so the store and the views agree.

// The number of grapheme clusters in `text`.
qsizetype graphemeCount(QStringView text);

// Whether `text` has more than `limit` grapheme clusters. Looks only as far as it must, so a limit check on a
// long text costs about as much as the limit.
bool hasMoreGraphemesThan(QStringView text, qsizetype limit);
