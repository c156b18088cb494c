#pragma once
// The BER encoding rules as Ember+ uses them: tags of the universal, application and context classes,
// definite lengths when writing, definite and indefinite lengths when reading, and the few
// universal types the Glow elements carry (BOOLEAN, INTEGER, OCTET STRING, NULL, REAL,
// UTF8String, RELATIVE-OID, SEQUENCE, SET).
//
// Thread rules: none; a writer or reader belongs to its caller.
#include "classes/system/exception.h"

#include <QtCore/QByteArray>
#include <QtCore/QHash>

#include <cstdint>
#include <memory>
#include <vector>

// Malformed or unsupported BER input; the Glow reader catches it at the element it belongs to.
SENDALON_EXCEPTION(EBerError, Exception);

enum class TBerClass : uint8_t { Universal = 0x00, Application = 0x40, Context = 0x80, Private = 0xC0 };

struct TBerTag {
    TBerClass Class = TBerClass::Universal;
    bool Constructed = false;
    uint32_t Number = 0;

    bool operator==(const TBerTag&) const = default;
    static TBerTag Universal(uint32_t iNumber, bool iConstructed = false)
    {
        return {TBerClass::Universal, iConstructed, iNumber};
    }
    static TBerTag Application(uint32_t iNumber) { return {TBerClass::Application, true, iNumber}; }
    static TBerTag Context(uint32_t iNumber) { return {TBerClass::Context, true, iNumber}; }
};

// The universal tag numbers used here.
namespace BerUniversal {
inline constexpr uint32_t Boolean = 1;
inline constexpr uint32_t Integer = 2;
inline constexpr uint32_t OctetString = 4;
inline constexpr uint32_t Null = 5;
inline constexpr uint32_t Real = 9;
inline constexpr uint32_t Enumerated = 10;
inline constexpr uint32_t Utf8String = 12;
inline constexpr uint32_t RelativeOid = 13;
inline constexpr uint32_t Sequence = 16;
inline constexpr uint32_t Set = 17;
}  // namespace BerUniversal

// Writes definite-length BER. Constructed elements are opened and closed; the length is put in
// front of the contents when the element closes.
class TBerWriter {
public:
    void Begin(TBerTag iTag);
    void End();
    // Primitive values, each wrapped in nothing: the caller opens the context tag around it.
    void WriteBoolean(bool iValue);
    void WriteInteger(int64_t iValue);
    void WriteReal(double iValue);
    void WriteUtf8(const QByteArray& iValue);
    void WriteOctets(const QByteArray& iValue);
    void WriteNull();
    void WriteRelativeOid(const std::vector<int32_t>& iPath);
    // A context tag [iNumber] holding one primitive value.
    void ContextInteger(uint32_t iNumber, int64_t iValue);
    void ContextUtf8(uint32_t iNumber, const QByteArray& iValue);
    void ContextBoolean(uint32_t iNumber, bool iValue);
    void ContextRelativeOid(uint32_t iNumber, const std::vector<int32_t>& iPath);
    // Bytes that are BER already (elements encoded by another writer).
    void WriteRaw(const QByteArray& iBytes) { fBytes.append(iBytes); }

    // The bytes written so far; every opened element must be closed.
    const QByteArray& Bytes() const;
    QByteArray Take();

private:
    void WriteTag(TBerTag iTag);
    void WritePrimitive(uint32_t iUniversal, const QByteArray& iContents);

    QByteArray fBytes;
    std::vector<qsizetype> fOpen;
};

// One element as found in the input: its tag and where its contents lie.
struct TBerElement {
    TBerTag Tag;
    qsizetype ContentBegin = 0;
    qsizetype ContentEnd = 0;  // for an indefinite length, before the two end-of-contents octets
    qsizetype End = 0;  // the next element's first byte
};

// Reads the elements lying between two offsets of a byte array. Every step checks its bounds
// and throws EBerError on truncated or malformed input; nesting is limited.
class TBerReader {
public:
    TBerReader(const QByteArray& iBytes, qsizetype iBegin, qsizetype iEnd, int iDepth = 0);
    explicit TBerReader(const QByteArray& iBytes) : TBerReader(iBytes, 0, iBytes.size()) { }

    bool AtEnd() const { return fPos >= fEnd; }
    TBerElement Next();
    // A reader over the contents of a constructed element read by this one.
    TBerReader Enter(const TBerElement& iElement) const;
    // The single element inside a constructed one (an explicit context tag's contents).
    TBerElement Inner(const TBerElement& iElement) const;

    bool ReadBoolean(const TBerElement& iElement) const;
    int64_t ReadInteger(const TBerElement& iElement) const;
    int32_t ReadInteger32(const TBerElement& iElement) const;
    double ReadReal(const TBerElement& iElement) const;
    QByteArray ReadString(const TBerElement& iElement) const;  // UTF8String or OCTET STRING
    std::vector<int32_t> ReadRelativeOid(const TBerElement& iElement) const;
    void ExpectUniversal(const TBerElement& iElement, uint32_t iNumber) const;

    const QByteArray& Bytes() const { return fBytes; }

private:
    TBerReader(const QByteArray& iBytes, qsizetype iBegin, qsizetype iEnd, int iDepth,
               std::shared_ptr<QHash<qsizetype, qsizetype>> iIndefiniteEnds);

    // Held by value (an implicitly shared copy): a reader built over a temporary stays valid.
    QByteArray fBytes;
    qsizetype fPos;
    qsizetype fEnd;
    int fDepth;
    // Where each indefinite-length element found so far ends, by its contents' start: shared by
    // the readers of one input, so that every element is scanned once, not once per level above it.
    std::shared_ptr<QHash<qsizetype, qsizetype>> fIndefiniteEnds;
};

// The deepest nesting the reader follows; Glow trees sent as nested elements stay far below it.
inline constexpr int BER_MAX_DEPTH = 200;
