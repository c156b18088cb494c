/*
 * Converts sets of byte values to and from text and fills the 256-entry byte map from text.
 * Reading goes part by part through the small position-advancing helpers, each taking up where the
 * previous one stopped, and a part counts only if they reach its end. The search functions share
 * one check that throws on an empty set before they scan.
 */
#include "classes/texts/byte_set.h"

#include "classes/system/exception.h"
#include "classes/texts/value_text.h"

#include <QtCore/QStringList>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

bool IsSpace(QChar iChar) noexcept
{
    const char16_t c = iChar.unicode();
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n' || c == u'\v' || c == u'\f';
}

void SkipSpaces(QStringView iText, qsizetype& ioPos)
{
    while (ioPos < iText.size() && IsSpace(iText[ioPos]))
        ++ioPos;
}

// A run of ASCII digits as a number; values above 255 come back as 256.
bool ReadByteNumber(QStringView iText, qsizetype& ioPos, int& oValue)
{
    const qsizetype start = ioPos;
    int value = 0;
    while (ioPos < iText.size() && iText[ioPos].unicode() >= u'0' && iText[ioPos].unicode() <= u'9') {
        // Capping at 256 at every digit keeps a long run of digits from overflowing, and 256 is
        // still recognisable as out of range: "99999" ends as 256.
        value = std::min(256, value * 10 + (iText[ioPos].unicode() - u'0'));
        ++ioPos;
    }
    oValue = value;
    return ioPos > start;
}

void CheckNotEmpty(const TSetOfByte& iSet)
{
    if (iSet.none())
        throw Exception(u"Set is empty"_s);
}

}  // namespace

QString ByteSetToText(const TSetOfByte& iSet)
{
    QString text;
    int value = 0;
    while (value < 256) {
        if (!iSet.test(size_t(value))) {
            ++value;
            continue;
        }
        int last = value;
        // The bound stops the run at 255, because testing position 256 would throw.
        while (last < 255 && iSet.test(size_t(last + 1)))
            ++last;
        if (!text.isEmpty())
            text += u", "_s;
        text += QString::number(value);
        if (last > value)
            text += u'-' + QString::number(last);
        // Goes on behind the run: for 3, 4, 5 the text gets "3-5" and the scan resumes at 6.
        value = last + 1;
    }
    return text;
}

TSetOfByte ByteSetFromText(const QString& iText, const TSetOfByte& iAllowed)
{
    TSetOfByte result;
    for (const QStringView part : QStringView(iText).split(u',')) {
        qsizetype pos = 0;
        SkipSpaces(part, pos);
        if (pos == part.size())
            continue;
        int first = 0;
        // -1 means that no range end was read; a real end is 0 or more.
        int second = -1;
        bool valid = ReadByteNumber(part, pos, first);
        SkipSpaces(part, pos);
        if (valid && pos < part.size() && part[pos] == u'-') {
            ++pos;
            SkipSpaces(part, pos);
            valid = ReadByteNumber(part, pos, second);
            SkipSpaces(part, pos);
        }
        valid = valid && pos == part.size() && first <= 255;
        if (valid && second >= 0)
            valid = first < second && second <= 255;
        if (!valid) {
            result.reset();
            continue;
        }
        // For a single number second is still -1, so the larger of the two is first and the loop
        // runs once.
        for (int value = first; value <= std::max(first, second); ++value)
            result.set(size_t(value));
    }
    // The limit comes last, so a value outside iAllowed is dropped without making its part
    // invalid.
    return result & iAllowed;
}

std::uint8_t ByteSetFirst(const TSetOfByte& iSet)
{
    CheckNotEmpty(iSet);
    // Needs no upper bound, since the check above guarantees a hit.
    for (int value = 0;; ++value) {
        if (iSet.test(size_t(value)))
            return std::uint8_t(value);
    }
}

std::uint8_t ByteSetLast(const TSetOfByte& iSet)
{
    CheckNotEmpty(iSet);
    for (int value = 255;; --value) {
        if (iSet.test(size_t(value)))
            return std::uint8_t(value);
    }
}

std::uint8_t ByteSetNext(const TSetOfByte& iSet, std::uint8_t iFrom)
{
    CheckNotEmpty(iSet);
    for (int value = iFrom; value < 256; ++value) {
        if (iSet.test(size_t(value)))
            return std::uint8_t(value);
    }
    // Callers cannot tell this 0 from a found element 0 by the result alone.
    return 0;
}

int ByteSetCount(const TSetOfByte& iSet)
{
    return int(iSet.count());
}

void StrToByteMap(const QString& iText, TByteMap& oMap)
{
    if (iText.isEmpty()) {
        for (int i = 0; i < 256; ++i)
            oMap[size_t(i)] = std::uint8_t(i);
        return;
    }
    oMap.fill(0);
    // Limits before narrowing, so 300 becomes 255 and not 44.
    const auto limited = [](std::int64_t iValue) { return std::uint8_t(std::clamp<std::int64_t>(iValue, 0, 255)); };
    std::int64_t number = 0;
    // A lone number goes to entry 0, while a list starts at entry 1: "5" sets entry 0, "5,6" sets
    // entries 1 and 2.
    if (TryStrToInt64(iText, number)) {
        oMap[0] = limited(number);
        return;
    }
    const QList<QStringView> parts = QStringView(iText).split(u',');
    // Part k lands in entry k + 1, so 255 parts fill the map and further ones are ignored.
    const qsizetype used = std::min<qsizetype>(parts.size(), 255);
    for (qsizetype k = 0; k < used; ++k) {
        if (!TryStrToInt64(parts[k].toString(), number))
            number = 0;
        oMap[size_t(k + 1)] = limited(number);
    }
}
