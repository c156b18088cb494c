/*
 * Encodes values into BER by appending to one growing buffer and decodes them by walking offsets
 * over an input array. On the writing side, Begin leaves a tag without a length and End inserts
 * the length once the contents are known, so the calls must pair up, innermost first. On the
 * reading side, Next finds an element's bounds and moves past it, Enter or Inner goes down into a
 * constructed one, and the Read methods decode contents from the offsets in the TBerElement. Those
 * offsets count from the start of the whole input, so an element belongs to readers over the same
 * bytes. Malformed input ends in an EBerError.
 */
#include "platform/emberplus/codec/ember_ber.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

namespace {

// Lengths below 128 take a single byte. Longer ones take a byte with the top bit set and the
// number of length bytes, then the length itself, most significant byte first: 300 becomes 82 01
// 2C.
void AppendLength(QByteArray& oBytes, qsizetype iLength)
{
    if (iLength < 0x80) {
        oBytes.append(char(iLength));
        return;
    }
    char digits[8];
    int count = 0;
    for (quint64 rest = quint64(iLength); rest != 0; rest >>= 8) {
        digits[count++] = char(rest & 0xFF);
    }
    oBytes.append(char(0x80 | count));
    while (count > 0) {
        oBytes.append(digits[--count]);
    }
}

// Minimal two's complement, most significant byte first.
QByteArray SignedBytes(int64_t iValue)
{
    QByteArray bytes;
    for (int shift = 56; shift >= 0; shift -= 8) {
        bytes.append(char((quint64(iValue) >> shift) & 0xFF));
    }
    // A leading 00 or FF can go only while the next byte carries the same sign bit, or the value
    // would change sign when read. So 128 stays 00 80, -128 shrinks to 80 and -129 to FF 7F.
    // Stopping at 7 keeps one byte for 0 and -1.
    int skip = 0;
    while (skip < 7) {
        const auto first = uint8_t(bytes[skip]);
        const auto next = uint8_t(bytes[skip + 1]);
        if ((first == 0x00 && (next & 0x80) == 0) || (first == 0xFF && (next & 0x80) != 0)) {
            ++skip;
        } else {
            break;
        }
    }
    return bytes.mid(skip);
}

[[noreturn]] void Malformed(const char* iWhat)
{
    throw EBerError(QStringLiteral("Malformed BER: %1").arg(QString::fromLatin1(iWhat)));
}

}  // namespace

// Numbers up to 30 share the first byte with the class and the constructed bit. From 31 on, those
// five bits are all ones and the number follows in 7-bit digits, most significant first, with the
// top bit set on all but the last: Application(200) gives 7F 81 48.
void TBerWriter::WriteTag(TBerTag iTag)
{
    uint8_t first = uint8_t(iTag.Class) | (iTag.Constructed ? 0x20 : 0x00);
    if (iTag.Number < 31) {
        fBytes.append(char(first | iTag.Number));
        return;
    }
    fBytes.append(char(first | 0x1F));
    char digits[5];
    int count = 0;
    for (uint32_t rest = iTag.Number; rest != 0 || count == 0; rest >>= 7) {
        digits[count++] = char(rest & 0x7F);
    }
    while (count > 1) {
        fBytes.append(char(digits[--count] | 0x80));
    }
    fBytes.append(digits[0]);
}

void TBerWriter::Begin(TBerTag iTag)
{
    WriteTag(iTag);
    // The offset just after the tag is where End will insert the length.
    fOpen.push_back(fBytes.size());
}

// Needs an open Begin, as the stack is read unchecked. Inserting shifts just the bytes behind
// start; the offsets of the elements still open lie before it and stay right. Context tag 1 around
// the integer 5 is A1 02 01 05 before this call and A1 03 02 01 05 after it.
void TBerWriter::End()
{
    const qsizetype start = fOpen.back();
    fOpen.pop_back();
    QByteArray length;
    AppendLength(length, fBytes.size() - start);
    fBytes.insert(start, length);
}

void TBerWriter::WritePrimitive(uint32_t iUniversal, const QByteArray& iContents)
{
    WriteTag(TBerTag::Universal(iUniversal));
    AppendLength(fBytes, iContents.size());
    fBytes.append(iContents);
}

void TBerWriter::WriteBoolean(bool iValue)
{
    WritePrimitive(BerUniversal::Boolean, QByteArray(1, iValue ? char(0xFF) : char(0)));
}
void TBerWriter::WriteInteger(int64_t iValue) { WritePrimitive(BerUniversal::Integer, SignedBytes(iValue)); }
void TBerWriter::WriteUtf8(const QByteArray& iValue) { WritePrimitive(BerUniversal::Utf8String, iValue); }
void TBerWriter::WriteOctets(const QByteArray& iValue) { WritePrimitive(BerUniversal::OctetString, iValue); }
void TBerWriter::WriteNull() { WritePrimitive(BerUniversal::Null, {}); }

// Zero is written as empty contents, and negative zero, the infinities and NaN as one special
// byte. Other values become sign, exponent and integer mantissa, which ReadReal turns back into
// the same double.
void TBerWriter::WriteReal(double iValue)
{
    QByteArray contents;
    if (std::isnan(iValue)) {
        contents.append(char(0x42));
    } else if (std::isinf(iValue)) {
        contents.append(char(iValue > 0 ? 0x40 : 0x41));
    } else if (iValue == 0) {
        if (std::signbit(iValue)) {
            contents.append(char(0x43));
        }
    } else {
        // Binary form, base 2, no scaling: an odd integer mantissa and a two's complement exponent.
        int exponent = 0;
        // The fraction lies in [0.5, 1) and a double has 53 significant bits, so scaling by 2^53
        // gives an exact, non-zero integer and the shift loop ends. For -2.5 the fraction is 0.625
        // and the exponent 2; the mantissa 5 * 2^50 with exponent -51 reduces to 5 with exponent
        // -1, written as C0 FF 05.
        const double fraction = std::frexp(std::fabs(iValue), &exponent);
        auto mantissa = quint64(std::ldexp(fraction, 53));
        exponent -= 53;
        while ((mantissa & 1) == 0) {
            mantissa >>= 1;
            ++exponent;
        }
        const QByteArray exponentBytes = SignedBytes(exponent);
        // Bit 0x40 is the sign of the number. The low two bits give the exponent's byte count less
        // one, where 3 means that a separate count byte follows.
        uint8_t first = 0x80 | (iValue < 0 ? 0x40 : 0x00);
        if (exponentBytes.size() <= 3) {
            first |= uint8_t(exponentBytes.size() - 1);
            contents.append(char(first));
        } else {
            contents.append(char(first | 0x03));
            contents.append(char(exponentBytes.size()));
        }
        contents.append(exponentBytes);
        QByteArray mantissaBytes;
        for (quint64 rest = mantissa; rest != 0; rest >>= 8) {
            mantissaBytes.prepend(char(rest & 0xFF));
        }
        contents.append(mantissaBytes);
    }
    WritePrimitive(BerUniversal::Real, contents);
}

// Path numbers follow one another as 7-bit digits, the top bit marking that more digits come: {1,
// 300} becomes 01 82 2C. The count == 0 test makes the number 0 still yield one byte. Contents are
// collected locally, so a negative number throws before this method has appended anything.
void TBerWriter::WriteRelativeOid(const std::vector<int32_t>& iPath)
{
    QByteArray contents;
    for (int32_t number : iPath) {
        if (number < 0) {
            throw EBerError(QStringLiteral("A path number cannot be negative: %1").arg(number));
        }
        char digits[5];
        int count = 0;
        for (uint32_t rest = uint32_t(number); rest != 0 || count == 0; rest >>= 7) {
            digits[count++] = char(rest & 0x7F);
        }
        while (count > 1) {
            contents.append(char(digits[--count] | 0x80));
        }
        contents.append(digits[0]);
    }
    WritePrimitive(BerUniversal::RelativeOid, contents);
}

void TBerWriter::ContextInteger(uint32_t iNumber, int64_t iValue)
{
    Begin(TBerTag::Context(iNumber));
    WriteInteger(iValue);
    End();
}

void TBerWriter::ContextUtf8(uint32_t iNumber, const QByteArray& iValue)
{
    Begin(TBerTag::Context(iNumber));
    WriteUtf8(iValue);
    End();
}

void TBerWriter::ContextBoolean(uint32_t iNumber, bool iValue)
{
    Begin(TBerTag::Context(iNumber));
    WriteBoolean(iValue);
    End();
}

void TBerWriter::ContextRelativeOid(uint32_t iNumber, const std::vector<int32_t>& iPath)
{
    Begin(TBerTag::Context(iNumber));
    WriteRelativeOid(iPath);
    End();
}

const QByteArray& TBerWriter::Bytes() const { return fBytes; }

QByteArray TBerWriter::Take()
{
    // Offsets of elements still open would point into the bytes handed out, so they go too, and
    // the writer starts again empty.
    fOpen.clear();
    return std::exchange(fBytes, {});
}

// Starts a new table of indefinite ends; readers made by Enter and Next share it through the
// private constructor.
TBerReader::TBerReader(const QByteArray& iBytes, qsizetype iBegin, qsizetype iEnd, int iDepth)
    : TBerReader(iBytes, iBegin, iEnd, iDepth, std::make_shared<QHash<qsizetype, qsizetype>>())
{ }

TBerReader::TBerReader(const QByteArray& iBytes, qsizetype iBegin, qsizetype iEnd, int iDepth,
                       std::shared_ptr<QHash<qsizetype, qsizetype>> iIndefiniteEnds)
    : fBytes(iBytes), fPos(iBegin), fEnd(iEnd), fDepth(iDepth), fIndefiniteEnds(std::move(iIndefiniteEnds))
{
    // Both ways down, Enter and the scan in Next, construct a reader one level deeper, so this
    // check also bounds the recursion on hostile nesting.
    if (iDepth > BER_MAX_DEPTH) {
        Malformed("nested too deeply");
    }
}

// Checks the header and the bounds, but does not look inside contents of definite length; their
// errors appear when they are entered or read. After a throw the position may lie in the middle of
// an element.
TBerElement TBerReader::Next()
{
    const auto* data = reinterpret_cast<const uint8_t*>(fBytes.constData());
    if (fPos >= fEnd) {
        Malformed("truncated element");
    }
    TBerElement element;
    const uint8_t first = data[fPos++];
    element.Tag.Class = TBerClass(first & 0xC0);
    element.Tag.Constructed = (first & 0x20) != 0;
    element.Tag.Number = first & 0x1F;
    if (element.Tag.Number == 0x1F) {
        uint32_t number = 0;
        for (int count = 0;; ++count) {
            if (fPos >= fEnd) {
                Malformed("truncated tag");
            }
            // Four digits hold 28 bits, so the shifts cannot overflow the 32-bit number.
            if (count == 4) {
                Malformed("tag number too large");
            }
            const uint8_t digit = data[fPos++];
            number = (number << 7) | (digit & 0x7F);
            if ((digit & 0x80) == 0) {
                break;
            }
        }
        element.Tag.Number = number;
    } else if (first == 0x00) {
        // End-of-contents octets are consumed by the scan below and lie outside the bounds Enter
        // sets, so a zero tag met here closes nothing.
        Malformed("unexpected end-of-contents");
    }
    if (fPos >= fEnd) {
        Malformed("truncated length");
    }
    const uint8_t lengthByte = data[fPos++];
    if (lengthByte == 0x80) {
        if (!element.Tag.Constructed) {
            Malformed("indefinite length of a primitive element");
        }
        element.ContentBegin = fPos;
        // The contents end where the end-of-contents octets stand at this level.
        qsizetype pos = fIndefiniteEnds->value(fPos, -1);
        // Not scanned yet: step over the inner elements until two zero bytes stand where a tag
        // would. Zeros inside an element's contents are skipped with it and do not end the scan.
        // For 30 80 02 01 05 00 00 the contents run from 2 to 5 and End is 7. Nested indefinite
        // elements record their own ends on the way.
        if (pos < 0) {
            pos = fPos;
            for (;;) {
                if (pos + 2 <= fEnd && data[pos] == 0 && data[pos + 1] == 0) {
                    break;
                }
                TBerReader inner(fBytes, pos, fEnd, fDepth + 1, fIndefiniteEnds);
                pos = inner.Next().End;
            }
            fIndefiniteEnds->insert(fPos, pos);
        } else if (pos + 2 > fEnd) {
            Malformed("element longer than the one around it");  // found before by a reader with wider bounds
        }
        element.ContentEnd = pos;
        element.End = pos + 2;
    } else {
        quint64 length = lengthByte;
        if (lengthByte & 0x80) {
            const int count = lengthByte & 0x7F;
            if (count > 8 || lengthByte == 0xFF) {
                Malformed("length too large");
            }
            length = 0;
            for (int i = 0; i < count; ++i) {
                if (fPos >= fEnd) {
                    Malformed("truncated length");
                }
                length = (length << 8) | data[fPos++];
            }
        }
        // Compared with the bytes left rather than added to fPos, so a huge length cannot overflow
        // the offset.
        if (length > quint64(fEnd - fPos)) {
            Malformed("truncated contents");
        }
        element.ContentBegin = fPos;
        element.ContentEnd = fPos + qsizetype(length);
        element.End = element.ContentEnd;
    }
    fPos = element.End;
    return element;
}

TBerReader TBerReader::Enter(const TBerElement& iElement) const
{
    if (!iElement.Tag.Constructed) {
        Malformed("a constructed element was expected");
    }
    return TBerReader(fBytes, iElement.ContentBegin, iElement.ContentEnd, fDepth + 1, fIndefiniteEnds);
}

// Reads the first element and ignores what may follow it; empty contents throw.
TBerElement TBerReader::Inner(const TBerElement& iElement) const
{
    TBerReader inner = Enter(iElement);
    return inner.Next();
}

// Demands the primitive form as well, so strings split into constructed segments are refused.
void TBerReader::ExpectUniversal(const TBerElement& iElement, uint32_t iNumber) const
{
    if (iElement.Tag.Class != TBerClass::Universal || iElement.Tag.Number != iNumber || iElement.Tag.Constructed) {
        throw EBerError(QStringLiteral("Malformed BER: universal type %1 expected, tag %2 found")
                            .arg(iNumber)
                            .arg(iElement.Tag.Number));
    }
}

bool TBerReader::ReadBoolean(const TBerElement& iElement) const
{
    ExpectUniversal(iElement, BerUniversal::Boolean);
    if (iElement.ContentEnd - iElement.ContentBegin != 1) {
        Malformed("a BOOLEAN has one content octet");
    }
    return fBytes[iElement.ContentBegin] != 0;
}

int64_t TBerReader::ReadInteger(const TBerElement& iElement) const
{
    if (iElement.Tag.Class != TBerClass::Universal || iElement.Tag.Constructed
        || (iElement.Tag.Number != BerUniversal::Integer && iElement.Tag.Number != BerUniversal::Enumerated)) {
        // Always throws here, as the condition above rules out a primitive INTEGER; ENUMERATED
        // passes as an integer.
        ExpectUniversal(iElement, BerUniversal::Integer);
    }
    const qsizetype length = iElement.ContentEnd - iElement.ContentBegin;
    if (length < 1) {
        Malformed("an INTEGER without content octets");
    }
    if (length > 8) {
        Malformed("an INTEGER wider than 64 bits");
    }
    const auto* data = reinterpret_cast<const uint8_t*>(fBytes.constData()) + iElement.ContentBegin;
    // Starting from all ones extends the sign of short negatives: the single byte FE gives -2.
    quint64 value = (data[0] & 0x80) ? ~quint64(0) : 0;
    for (qsizetype i = 0; i < length; ++i) {
        value = (value << 8) | data[i];
    }
    return int64_t(value);
}

int32_t TBerReader::ReadInteger32(const TBerElement& iElement) const
{
    const int64_t value = ReadInteger(iElement);
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max()) {
        throw EBerError(QStringLiteral("Malformed BER: %1 does not fit a 32-bit number").arg(value));
    }
    return int32_t(value);
}

// The top bits of the first byte choose the form: 1x binary, 01 a special value, 00 decimal text.
// No contents at all mean 0.
double TBerReader::ReadReal(const TBerElement& iElement) const
{
    ExpectUniversal(iElement, BerUniversal::Real);
    const qsizetype length = iElement.ContentEnd - iElement.ContentBegin;
    if (length == 0) {
        return 0.0;
    }
    const auto* data = reinterpret_cast<const uint8_t*>(fBytes.constData()) + iElement.ContentBegin;
    const uint8_t first = data[0];
    if (first & 0x80) {
        const int baseCode = (first >> 4) & 0x03;
        if (baseCode == 3) {
            Malformed("REAL with a reserved base");
        }
        // Bases 2, 8 and 16 turn the exponent into a power of two by 1, 3 or 4 bits per step. A0
        // 01 03 is base 16, exponent 1, mantissa 3: 3 * 2^4 = 48.
        const int bitsPerDigit = baseCode == 0 ? 1 : baseCode == 1 ? 3 : 4;
        const int scale = (first >> 2) & 0x03;
        qsizetype pos = 1;
        qsizetype exponentLength = (first & 0x03) + 1;
        if ((first & 0x03) == 3) {
            if (length < 2) {
                Malformed("truncated REAL");
            }
            exponentLength = data[pos++];
        }
        if (exponentLength < 1 || exponentLength > 4 || pos + exponentLength > length) {
            Malformed("REAL exponent out of range");
        }
        int64_t exponent = (data[pos] & 0x80) ? -1 : 0;
        for (qsizetype i = 0; i < exponentLength; ++i) {
            exponent = int64_t(quint64(exponent) << 8) | data[pos++];
        }
        if (length - pos > 8) {
            Malformed("REAL mantissa wider than 64 bits");
        }
        quint64 mantissa = 0;
        while (pos < length) {
            mantissa = (mantissa << 8) | data[pos++];
        }
        // The clamp keeps the cast to int in range; at either limit the result is already infinity
        // or zero, so no value is altered.
        const double value
            = std::ldexp(double(mantissa), int(std::clamp<int64_t>(exponent * bitsPerDigit + scale, -100000, 100000)));
        return (first & 0x40) ? -value : value;
    }
    if ((first & 0xC0) == 0x40) {
        if (length != 1) {
            Malformed("special REAL with more than one octet");
        }
        switch (first) {
        case 0x40:
            return std::numeric_limits<double>::infinity();
        case 0x41:
            return -std::numeric_limits<double>::infinity();
        case 0x42:
            return std::numeric_limits<double>::quiet_NaN();
        case 0x43:
            return -0.0;
        default:
            Malformed("unknown special REAL");
        }
    }
    // Decimal forms NR1 to NR3: the number as decimal text.
    QByteArray text(reinterpret_cast<const char*>(data + 1), length - 1);
    text = text.trimmed().replace(',', '.');
    bool ok = false;
    const double value = text.toDouble(&ok);
    if (!ok) {
        Malformed("decimal REAL that is no number");
    }
    return value;
}

QByteArray TBerReader::ReadString(const TBerElement& iElement) const
{
    if (iElement.Tag.Class != TBerClass::Universal || iElement.Tag.Constructed
        || (iElement.Tag.Number != BerUniversal::Utf8String && iElement.Tag.Number != BerUniversal::OctetString)) {
        ExpectUniversal(iElement, BerUniversal::Utf8String);
    }
    return fBytes.mid(iElement.ContentBegin, iElement.ContentEnd - iElement.ContentBegin);
}

std::vector<int32_t> TBerReader::ReadRelativeOid(const TBerElement& iElement) const
{
    ExpectUniversal(iElement, BerUniversal::RelativeOid);
    const auto* data = reinterpret_cast<const uint8_t*>(fBytes.constData());
    std::vector<int32_t> path;
    quint64 number = 0;
    int digits = 0;
    for (qsizetype pos = iElement.ContentBegin; pos < iElement.ContentEnd; ++pos) {
        number = (number << 7) | (data[pos] & 0x7F);
        // Testing at each byte stops padded or oversized numbers early, before the shifts can
        // overflow. 82 2C gives 2 * 128 + 44 = 300.
        if (++digits > 5 || number > quint64(std::numeric_limits<int32_t>::max())) {
            Malformed("path number wider than 31 bits");
        }
        if ((data[pos] & 0x80) == 0) {
            path.push_back(int32_t(number));
            number = 0;
            digits = 0;
        }
    }
    // The last byte still announced another digit. Empty contents pass and give an empty path.
    if (digits != 0) {
        Malformed("truncated path number");
    }
    return path;
}
