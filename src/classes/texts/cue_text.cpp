/*
 * Builds the quoted cue sheet value one character at a time, replacing whatever could end the
 * value or its line.
 */
#include "classes/texts/cue_text.h"

QString CueSheetQuoted(const QString& iText)
{
    QString text;
    text.reserve(iText.size() + 2);
    text += u'"';
    for (const QChar c : iText) {
        if (c == u'"')
            text += QStringLiteral("\\\"");
        else if (c.unicode() < 0x20 || c.unicode() == 0x7F)
            text += u' ';
        else
            text += c;
    }
    text += u'"';
    return text;
}
