#pragma once

#include <QString>

// `text` without the spaces and tabs at its ends; other white space (line breaks, no-break spaces) stays, as
// the dialogs and screens the bridges read are compared.
inline QString trimSpacesAndTabs(QStringView text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && (text[begin] == u' ' || text[begin] == u'\t'))
        ++begin;
    while (end > begin && (text[end - 1] == u' ' || text[end - 1] == u'\t'))
        --end;
    return text.sliced(begin, end - begin).toString();
}
