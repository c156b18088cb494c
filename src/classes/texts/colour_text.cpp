/*
 * Reads colours from text and writes them as HTML text, with red in the lowest byte of the value.
 * Palette colours, which are negative, go through a resolver function held in one shared atomic
 * pointer; until it is installed they come out as clNone.
 */
#include "classes/texts/colour_text.h"

#include "classes/texts/value_text.h"

#include <atomic>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

std::atomic<TSystemColorResolver> gSystemColorResolver{nullptr};

int HexDigit(QChar iChar) noexcept
{
    const char16_t c = iChar.unicode();
    if (c >= u'0' && c <= u'9')
        return c - u'0';
    if (c >= u'a' && c <= u'f')
        return c - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c - u'A' + 10;
    return -1;
}

}  // namespace

bool TryStrToColorEx(const QString& iText, TColor& oColor)
{
    // The length check comes first, as the digit positions below rely on it.
    if (!iText.startsWith(u'#') || (iText.size() != 7 && iText.size() != 4))
        return false;
    int channels[3];
    const bool shortForm = iText.size() == 4;
    for (int i = 0; i < 3; ++i) {
        if (shortForm) {
            const int digit = HexDigit(iText[1 + i]);
            if (digit < 0)
                return false;
            // Times 17 doubles the digit: "a" is 10, and 170 is 0xAA.
            channels[i] = digit * 17;
        } else {
            const int high = HexDigit(iText[1 + 2 * i]);
            const int low = HexDigit(iText[2 + 2 * i]);
            if (high < 0 || low < 0)
                return false;
            channels[i] = high * 16 + low;
        }
    }
    // Written only once all digits have proved valid, so a refused text leaves oColor untouched.
    oColor = RGBToColor(std::uint8_t(channels[0]), std::uint8_t(channels[1]), std::uint8_t(channels[2]));
    return true;
}

TColor StrToColorDef(const QString& iText, TColor iDefault)
{
    if (iText.isEmpty())
        return iDefault;
    TColor color = 0;
    if (TryStrToColorEx(iText, color))
        return color;
    std::int64_t value = 0;
    if (!TryStrToInt64(iText, value))
        return iDefault;
    const QString trimmed = iText.trimmed();
    const bool hex = trimmed.contains(u'$') || trimmed.contains(u"0x"_s, Qt::CaseInsensitive);
    // A hexadecimal text is a bit pattern of 32 bits ("$80000005" is a palette colour).
    if (hex && value >= 0 && value <= 0xFFFFFFFFLL)
        return TColor(std::uint32_t(value));
    // The decimal text "2147483653" ends here with iDefault, though the same number as "$80000005"
    // was accepted above and wrapped to a negative palette value.
    if (value < std::numeric_limits<TColor>::min() || value > std::numeric_limits<TColor>::max())
        return iDefault;
    return TColor(value);
}

void SetSystemColorResolver(TSystemColorResolver iResolver)
{
    gSystemColorResolver.store(iResolver);
}

TColor ColorToRGB(TColor iColor)
{
    if (iColor >= 0)
        return iColor;
    // Loaded once, so the pointer tested is the one called even if another thread installs a new
    // resolver meanwhile.
    const TSystemColorResolver resolver = gSystemColorResolver.load();
    if (!resolver)
        return clNone;
    const TColor resolved = resolver(iColor);
    // A resolver answer that is itself negative counts as unresolved, so callers never get a
    // palette value back.
    return resolved < 0 ? clNone : resolved;
}

QString ColorToHTML(TColor iColor)
{
    if (iColor == clNone)
        return QString();
    const TColor rgb = ColorToRGB(iColor);
    if (rgb == clNone)
        return QString();
    const auto channel = [rgb](int iShift) {
        // Two digits with a leading zero; value 0x0000FF has red 255 and gives "#FF0000".
        return u"%1"_s.arg((rgb >> iShift) & 0xFF, 2, 16, QChar(u'0')).toUpper();
    };
    return u'#' + channel(0) + channel(8) + channel(16);
}
