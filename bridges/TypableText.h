#pragma once

#include <QString>

// The C0 and C1 control characters and DEL: typed, they act on the target instead of reaching its text.
inline bool isControlCharacter(QChar c)
{
    return c.unicode() < 0x20 || (c.unicode() >= 0x7F && c.unicode() < 0xA0);
}

// Text that the bridges type as key events or into a terminal is data: a control character in it (a Return,
// an Escape, an interrupt, an escape sequence) would act on the target instead of reaching its text box.
// Line breaks and tabs become spaces (a CR LF pair one space), every other control character is dropped.
inline QString typableText(const QString& text)
{
    QString out;
    out.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue;
        if (c == u'\t' || c == u'\n' || c == u'\r' || c == u'\x0B' || c == u'\x0C' || c == QChar(0x85))
            out.append(u' ');
        else if (!isControlCharacter(c))
            out.append(c);
    }
    return out;
}
