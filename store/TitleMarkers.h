#pragma once

#include <QByteArrayView>

// Finds the markers of Claude Code's title lines in a transcript's raw bytes in one pass: `"custom-title"`,
// `"ai-title"` and `"last-prompt"`, with their quotes. All three hold a dash followed by `title"` or
// `prompt"`, so the pass looks only for a dash with a quote six or seven bytes on, a pair that is rare in
// transcripts, 64 or 32 positions at a time where the processor can, and checks the few it finds byte by
// byte.
namespace TitleMarkers {

enum Kind { CustomTitle, AiTitle, LastPrompt };

struct Found
{
    qsizetype at = -1; // where the marker's opening quote is; -1 when none was found
    Kind kind = CustomTitle;
};

// The first marker that begins at or after `from` and ends within `bytes`.
Found next(QByteArrayView bytes, qsizetype from = 0);

} // namespace TitleMarkers
