/*
 * Converts font style sets to and from letters. Both directions walk the same table, whose order
 * fixes the order of the letters written.
 */
#include "classes/texts/font_text.h"

#include "classes/texts/value_text.h"

namespace {

struct TStyleLetter {
    TFontStyle Style;
    char16_t Letter;
};

constexpr TStyleLetter kStyleLetters[] = {
    {fsBold, u'B'}, {fsItalic, u'I'}, {fsUnderline, u'U'}, {fsStrikeOut, u'S'}};

}  // namespace

QString FontStyleToStr(TFontStyles iStyle)
{
    QString text;
    for (const TStyleLetter& entry : kStyleLetters) {
        if (iStyle.Contains(entry.Style))
            text += QChar(entry.Letter);
    }
    return text;
}

TFontStyles StrToFontStyleDef(const QString& iText, TFontStyles iDefault)
{
    if (iText.isEmpty())
        return iDefault;
    std::int64_t bits = 0;
    // Tried before the letters, so digits are taken as bits: "3" is bold and italic, and "19"
    // gives the same because bit 4 is masked off.
    if (TryStrToInt64(iText, bits))
        return TFontStyles::FromBits(std::uint8_t(bits & 0x0F));
    TFontStyles styles;
    for (const TStyleLetter& entry : kStyleLetters) {
        if (iText.contains(QChar(entry.Letter)))
            styles.Include(entry.Style);
    }
    return styles;
}
