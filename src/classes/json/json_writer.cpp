#include "classes/json/json_writer.h"

#include "classes/json/document_nodes.h"

#include <QtCore/QIODevice>

#include <charconv>
#include <cmath>

namespace {

// The longest number text: sign, 15 digits, point, "E-", three exponent digits, ".0".
constexpr int NUMBER_BUFFER = 40;

enum class TNumberForm { Json, General };

// Writes the number into oBuffer (ASCII) and returns its length.
int FormatNumber(double iValue, TNumberForm iForm, char* oBuffer)
{
    const bool json = iForm == TNumberForm::Json;
    char* out = oBuffer;
    auto put = [&out](std::string_view iText) { out = std::copy(iText.begin(), iText.end(), out); };

    if (!std::isfinite(iValue)) {
        // JSON has no text for these; null is what every reader (ours included) accepts.
        if (json)
            put("null");
        else
            put(std::isnan(iValue) ? "NAN" : iValue < 0 ? "-INF" : "INF");
        return int(out - oBuffer);
    }
    if (iValue == 0) {
        // Negative zero too: it equals zero, and equal trees must give equal text.
        put(json ? "0.0" : "0");
        return int(out - oBuffer);
    }

    // Integers below 10^15 have at most 15 digits, so rounding leaves them as they are.
    if (std::fabs(iValue) < 1e15 && std::trunc(iValue) == iValue) {
        out = std::to_chars(out, oBuffer + NUMBER_BUFFER, static_cast<long long>(iValue)).ptr;
        if (json)
            put(".0");
        return int(out - oBuffer);
    }

    // The digits and decimal exponent of the value rounded to 15 significant digits. The
    // shortest text that reads back as the same double is that rounding whenever it has at
    // most 15 digits (a normal double lies closer to it than half a unit in the 15th digit), and
    // it is the cheaper conversion; longer ones and subnormals, whose precision is coarser, are
    // rounded explicitly.
    char digits[20];
    int digitCount = 0;
    int exponent = 0;
    const bool negative = iValue < 0;
    auto split = [&](const std::to_chars_result& iConverted, const char* iBegin) {
        const char* p = iBegin + (negative ? 1 : 0);
        digitCount = 0;
        for (; p < iConverted.ptr && *p != 'e'; ++p)
            if (*p != '.' && digitCount < int(sizeof digits))
                digits[digitCount++] = *p;
        std::from_chars(p + 1 + (p[1] == '+'), iConverted.ptr, exponent);
    };
    char scientific[NUMBER_BUFFER];
    split(std::to_chars(scientific, scientific + sizeof scientific, iValue, std::chars_format::scientific),
          scientific);
    if (digitCount > 15 || !std::isnormal(iValue))
        split(std::to_chars(scientific, scientific + sizeof scientific, iValue, std::chars_format::scientific, 14),
              scientific);
    while (digitCount > 1 && digits[digitCount - 1] == '0')
        --digitCount;

    if (negative)
        *out++ = '-';
    if (exponent >= -4 && exponent < 15) {
        if (exponent < 0) {
            put("0.");
            for (int i = -1; i > exponent; --i)
                *out++ = '0';
            out = std::copy(digits, digits + digitCount, out);
        } else {
            for (int i = 0; i <= exponent; ++i)
                *out++ = i < digitCount ? digits[i] : '0';
            if (digitCount > exponent + 1) {
                *out++ = '.';
                out = std::copy(digits + exponent + 1, digits + digitCount, out);
            } else if (json) {
                put(".0");
            }
        }
    } else {
        *out++ = digits[0];
        if (digitCount > 1) {
            *out++ = '.';
            out = std::copy(digits + 1, digits + digitCount, out);
        }
        *out++ = 'E';
        out = std::to_chars(out, oBuffer + NUMBER_BUFFER, exponent).ptr;
    }
    return int(out - oBuffer);
}

// One growable buffer of UTF-16 code units (QString) or bytes (QByteArray), written through a
// raw pointer: the writer appends millions of small pieces and per-piece container calls
// would dominate.
template <class Text>
class TTextBuffer {
public:
    using Char = std::conditional_t<std::is_same_v<Text, QString>, char16_t, char>;

    TTextBuffer() { SetCapacity(256, 0); }

    // Room for iCount more units.
    Char* Reserve(qsizetype iCount)
    {
        if (fEnd - fPos < iCount) {
            const qsizetype used = fPos - Begin();
            SetCapacity(std::max(fText.size() * 2, used + iCount), used);
        }
        return fPos;
    }
    void Advance(Char* iNewPos) { fPos = iNewPos; }

    void Put(char iChar)
    {
        Reserve(1);
        *fPos++ = Char(iChar);
    }
    void Put(std::string_view iText)
    {
        Char* p = Reserve(qsizetype(iText.size()));
        for (char c : iText)
            *p++ = Char(c);
        fPos = p;
    }
    void Spaces(int iCount)
    {
        Char* p = Reserve(iCount);
        for (int i = 0; i < iCount; ++i)
            *p++ = Char(' ');
        fPos = p;
    }

    Text Take()
    {
        const qsizetype size = fPos - Begin();
        fText.resize(size);
        // The last doubling may have left up to half the buffer unused.
        if (fText.capacity() > size + size / 4 + 256)
            fText.squeeze();
        return std::move(fText);
    }

private:
    // Exactly this much room: growing by resize alone would let the container round every
    // step up further, and large texts then cost twice the memory they need.
    void SetCapacity(qsizetype iCapacity, qsizetype iUsed)
    {
        fText.reserve(iCapacity);
        fText.resize(iCapacity);
        fPos = Begin() + iUsed;
        fEnd = Begin() + fText.size();
    }

    Char* Begin() { return reinterpret_cast<Char*>(fText.data()); }

    Text fText;
    Char* fPos = nullptr;
    Char* fEnd = nullptr;
};

constexpr char HEX_DIGITS[] = "0123456789ABCDEF";

template <class Text>
class TJSONWriter {
public:
    using Char = typename TTextBuffer<Text>::Char;

    TJSONWriter(bool iIndent, bool iEscape) : fIndent(iIndent), fEscape(iEscape) {}

    void Write(const TPersistentStorage& iNode, int iLevel)
    {
        switch (iNode.Kind()) {
        case ptNull:
        case ptDateTime:
            fOut.Put("null");
            break;
        case ptBoolean:
            fOut.Put(static_cast<const TPersistentBoolean&>(iNode).fValue ? "true" : "false");
            break;
        case ptNumber: {
            char buffer[NUMBER_BUFFER];
            const int length = FormatNumber(static_cast<const TPersistentNumber&>(iNode).fValue,
                                            TNumberForm::Json, buffer);
            fOut.Put(std::string_view(buffer, std::size_t(length)));
            break;
        }
        case ptString:
            WriteString(static_cast<const TPersistentString&>(iNode).Text());
            break;
        case ptArray:
            WriteArray(static_cast<const TPersistentArray&>(iNode), iLevel);
            break;
        case ptObject:
            WriteObject(static_cast<const TPersistentObject&>(iNode), iLevel);
            break;
        }
    }

    Text Take() { return fOut.Take(); }

private:
    void WriteArray(const TPersistentArray& iArray, int iLevel)
    {
        const auto& items = iArray.fItems;
        if (!fIndent) {
            fOut.Put('[');
            for (std::size_t i = 0; i < items.size(); ++i) {
                if (i)
                    fOut.Put(',');
                Write(*items[i], iLevel + 1);
            }
            fOut.Put(']');
            return;
        }
        fOut.Put("[\r\n");
        for (std::size_t i = 0; i < items.size(); ++i) {
            fOut.Spaces(2 * (iLevel + 1));
            Write(*items[i], iLevel + 1);
            fOut.Put(i + 1 < items.size() ? ",\r\n" : "\r\n");
        }
        fOut.Spaces(2 * iLevel);
        fOut.Put(']');
    }

    void WriteObject(const TPersistentObject& iObject, int iLevel)
    {
        const auto& members = iObject.fMembers;
        if (!fIndent) {
            fOut.Put('{');
            for (std::size_t i = 0; i < members.size(); ++i) {
                if (i)
                    fOut.Put(',');
                WriteString(members[i].fName);
                fOut.Put(':');
                Write(*members[i].fValue, iLevel + 1);
            }
            fOut.Put('}');
            return;
        }
        fOut.Put("{\r\n");
        for (std::size_t i = 0; i < members.size(); ++i) {
            fOut.Spaces(2 * (iLevel + 1));
            WriteString(members[i].fName);
            fOut.Put(": ");
            Write(*members[i].fValue, iLevel + 1);
            fOut.Put(i + 1 < members.size() ? ",\r\n" : "\r\n");
        }
        fOut.Spaces(2 * iLevel);
        fOut.Put('}');
    }

    void WriteString(const QString& iText)
    {
        const char16_t* p = reinterpret_cast<const char16_t*>(iText.constData());
        const char16_t* end = p + iText.size();
        // The worst case is six units for each one; reserved once so the loop never checks.
        Char* out = fOut.Reserve(6 * iText.size() + 2);
        *out++ = Char('"');
        const bool escape = fEscape;
        for (; p < end; ++p) {
            const char16_t c = *p;
            if (c >= 0x20 && c != u'"' && c != u'\\' && (c < 0x80 || !escape)) {
                *out++ = Char(c);
                continue;
            }
            *out++ = Char('\\');
            switch (c) {
            case u'"': *out++ = Char('"'); break;
            case u'\\': *out++ = Char('\\'); break;
            case 0x08: *out++ = Char('b'); break;
            case 0x09: *out++ = Char('t'); break;
            case 0x0A: *out++ = Char('n'); break;
            case 0x0C: *out++ = Char('f'); break;
            case 0x0D: *out++ = Char('r'); break;
            default:
                if (!fEscape) {
                    // Plain form: control characters without a short escape stay raw.
                    out[-1] = Char(c);
                    break;
                }
                *out++ = Char('u');
                *out++ = Char(HEX_DIGITS[(c >> 12) & 0xF]);
                *out++ = Char(HEX_DIGITS[(c >> 8) & 0xF]);
                *out++ = Char(HEX_DIGITS[(c >> 4) & 0xF]);
                *out++ = Char(HEX_DIGITS[c & 0xF]);
            }
        }
        *out++ = Char('"');
        fOut.Advance(out);
    }

    TTextBuffer<Text> fOut;
    const bool fIndent;
    const bool fEscape;
};

} // namespace

QString NodeToJSON(const TPersistentStorage& iNode, bool iIndent, bool iEscape)
{
    TJSONWriter<QString> writer(iIndent, iEscape);
    writer.Write(iNode, 0);
    return writer.Take();
}

QByteArray NodeToJSONUtf8(const TPersistentStorage& iNode, bool iIndent)
{
    // The escaped form is pure ASCII, so each unit is one byte of UTF-8.
    TJSONWriter<QByteArray> writer(iIndent, true);
    writer.Write(iNode, 0);
    return writer.Take();
}

QString PersistentStorageToJSON(const IPersistentStorage& iStorage, bool iIndent, bool iEscape)
{
    return NodeToJSON(*NodeOf(&iStorage), iIndent, iEscape);
}

QByteArray PersistentStorageToJSONUtf8(const IPersistentStorage& iStorage, bool iIndent)
{
    return NodeToJSONUtf8(*NodeOf(&iStorage), iIndent);
}

void SavePersistentStorageToStream(const IPersistentStorage& iStorage, QIODevice& iStream)
{
    const QByteArray text = PersistentStorageToJSONUtf8(iStorage, true);
    if (!iStream.isWritable() || iStream.write(text) != text.size())
        throw EPersistentFileError(QStringLiteral("Stream write error. %1").arg(iStream.errorString()));
}

QString FormatJSONNumber(double iValue)
{
    char buffer[NUMBER_BUFFER];
    return QString::fromLatin1(buffer, FormatNumber(iValue, TNumberForm::Json, buffer));
}

QString FormatGeneralNumber(double iValue, const QString& iDecimalSeparator)
{
    char buffer[NUMBER_BUFFER];
    QString text = QString::fromLatin1(buffer, FormatNumber(iValue, TNumberForm::General, buffer));
    if (iDecimalSeparator != QStringLiteral("."))
        text.replace(QLatin1Char('.'), iDecimalSeparator);
    return text;
}
