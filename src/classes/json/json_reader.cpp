#include "classes/json/json_reader.h"

#include "classes/json/document_nodes.h"

#include <QtCore/QFile>
#include <QtCore/QIODevice>

#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>
#include <unordered_set>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// The refusal, with where in the text it was found: line and column count from 1, a line
// ends at LF, CR LF or a lone CR, and a column is one character (a UTF-8 sequence or a UTF-16
// surrogate pair counts once).
template <class Char>
[[noreturn]] __attribute__((cold, noinline)) void RefuseAt(const Char* iBegin, const Char* iWhere)
{
    using Unit = std::make_unsigned_t<Char>;
    int line = 1;
    int column = 1;
    for (const Char* p = iBegin; p < iWhere; ++p) {
        const Unit c = Unit(*p);
        if (c == '\n' || (c == '\r' && (p + 1 == iWhere || Unit(p[1]) != '\n'))) {
            ++line;
            column = 1;
        } else if constexpr (sizeof(Char) == 1) {
            if ((c & 0xC0) != 0x80)  // not a continuation byte
                ++column;
        } else {
            if (c < 0xDC00 || c > 0xDFFF)  // not the second half of a pair
                ++column;
        }
    }
    throw EJSONParseError(QStringLiteral("Unexpected JSON value class at line %1, column %2").arg(line).arg(column));
}

constexpr double EXACT_POWERS_OF_TEN[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                          1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                          1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};

// A member read but not yet in its object: its name is a slice of the name text.
struct TPendingMember {
    std::size_t fOffset;
    std::size_t fLength;
    TPersistentStorage* fValue;  // in the document's arena
};

// A run of UTF-16 text that grows without filling its new room first.
class TTextStack {
public:
    std::size_t size() const noexcept { return fSize; }
    std::size_t capacity() const noexcept { return fCapacity; }
    char16_t* data() noexcept { return fData.get(); }
    const char16_t* data() const noexcept { return fData.get(); }
    // Room for iCount more units at the end; where they go.
    char16_t* Extend(std::size_t iCount)
    {
        if (fSize + iCount > fCapacity) {
            const std::size_t capacity = std::max({fSize + iCount, 2 * fCapacity, std::size_t(256)});
            std::unique_ptr<char16_t[]> data(new char16_t[capacity]);
            std::copy(fData.get(), fData.get() + fSize, data.get());
            fData = std::move(data);
            fCapacity = capacity;
        }
        char16_t* const room = fData.get() + fSize;
        fSize += iCount;
        return room;
    }
    void push_back(char16_t iUnit) { *Extend(1) = iUnit; }
    // Shortens the text to iSize units.
    void resize(std::size_t iSize) noexcept { fSize = std::min(iSize, fSize); }
    void clear() noexcept { fSize = 0; }
    void swap(TTextStack& ioOther) noexcept
    {
        fData.swap(ioOther.fData);
        std::swap(fSize, ioOther.fSize);
        std::swap(fCapacity, ioOther.fCapacity);
    }

private:
    std::unique_ptr<char16_t[]> fData;
    std::size_t fSize = 0;
    std::size_t fCapacity = 0;
};

// What the arrays and objects being read have collected so far, before each goes into its
// container at its final size. Kept per thread so the memory is reused from parse to parse.
struct TParseStacks {
    std::vector<TPersistentStorage*> fItems;  // in the document's arena
    std::vector<TPendingMember> fMembers;
    TTextStack fNames;  // the names of the pending members, one after the other
    TTextStack fText;   // a string value with escapes, while it is decoded
};

TParseStacks& ThreadParseStacks()
{
    thread_local TParseStacks stacks;
    return stacks;
}

// The first quotation mark or backslash in iBegin..iEnd, or iEnd. Strings are most of a
// document's text, so this looks at 16 bytes at a time where the processor allows.
const char* FindQuoteOrBackslash(const char* iBegin, const char* iEnd) noexcept
{
    const char* p = iBegin;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi8('"');
    const __m128i backslash = _mm_set1_epi8('\\');
    for (; iEnd - p >= 16; p += 16) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(chunk, quote), _mm_cmpeq_epi8(chunk, backslash)));
        if (hits)
            return p + __builtin_ctz(unsigned(hits));
    }
#endif
    for (; p < iEnd; ++p)
        if (*p == '"' || *p == '\\')
            return p;
    return iEnd;
}

const char16_t* FindQuoteOrBackslash(const char16_t* iBegin, const char16_t* iEnd) noexcept
{
    const char16_t* p = iBegin;
#ifdef __SSE2__
    const __m128i quote = _mm_set1_epi16('"');
    const __m128i backslash = _mm_set1_epi16('\\');
    for (; iEnd - p >= 8; p += 8) {
        const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const int hits = _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi16(chunk, quote), _mm_cmpeq_epi16(chunk, backslash)));
        if (hits)
            return p + __builtin_ctz(unsigned(hits)) / 2;
    }
#endif
    for (; p < iEnd; ++p)
        if (*p == u'"' || *p == u'\\')
            return p;
    return iEnd;
}

// A recursive-descent parser over UTF-8 bytes (Char = char) or UTF-16 code units (char16_t).
// Recursion is bounded by the nesting limit, so no input can exhaust the stack.
template <class Char>
class TJSONParser {
public:
    TJSONParser(const Char* iBegin, const Char* iEnd) : fBegin(iBegin), fPos(iBegin), fEnd(iEnd) {}
    TJSONParser(const TJSONParser&) = delete;
    TJSONParser& operator=(const TJSONParser&) = delete;
    // A refused text leaves its half-built parts on the stacks; and one huge document should
    // not keep its stacks' memory for the rest of the thread's life.
    ~TJSONParser()
    {
        Reset(fStacks.fItems);
        Reset(fStacks.fMembers);
        Reset(fStacks.fNames);
        Reset(fStacks.fText);
    }

    // The document's root; its nodes live in one arena, which a refused text frees at once.
    Ref<IPersistentStorage> ParseDocument()
    {
        fArena = new TDocumentArena(std::size_t(fEnd - fBegin) * sizeof(Char));
        try {
            SkipWhiteSpace();
            TPersistentStorage* root = ParseValue(0);
            SkipWhiteSpace();
            if (fPos != fEnd)
                Refuse();
            return Ref<IPersistentStorage>(root);
        } catch (...) {
            fArena->Destroy();
            throw;
        }
    }

private:
    using Unit = std::make_unsigned_t<Char>;

    // Refuses the text at the current position.
    [[noreturn]] void Refuse() const { RefuseAt(fBegin, fPos); }

    template <class Stack>
    static void Reset(Stack& ioStack) noexcept
    {
        constexpr std::size_t KEPT_BYTES = 1 << 20;
        ioStack.clear();
        if (ioStack.capacity() * sizeof(*ioStack.data()) > KEPT_BYTES)
            Stack().swap(ioStack);
    }

    Unit Peek() const { return Unit(*fPos); }

    // Called between all tokens: in compact text it finds nothing, so that is decided on the
    // first character (every white space character is at most a space). Indented text has a
    // line break and its indentation before nearly every token.
    void SkipWhiteSpace()
    {
        if (fPos < fEnd && Peek() > ' ')
            return;
        SkipWhiteSpaceRun();
    }

    void SkipWhiteSpaceRun()
    {
#ifdef __SSE2__
        // A whole run of indentation at a time, without a branch per character.
        constexpr std::ptrdiff_t LANES = 16 / sizeof(Char);
        while (fEnd - fPos >= LANES) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fPos));
            __m128i space;
            if constexpr (sizeof(Char) == 1)
                space = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))),
                    _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\r')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\t'))));
            else
                space = _mm_or_si128(
                    _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16(' ')), _mm_cmpeq_epi16(chunk, _mm_set1_epi16('\n'))),
                    _mm_or_si128(_mm_cmpeq_epi16(chunk, _mm_set1_epi16('\r')), _mm_cmpeq_epi16(chunk, _mm_set1_epi16('\t'))));
            const unsigned other = ~unsigned(_mm_movemask_epi8(space)) & 0xFFFFu;
            if (other) {
                fPos += __builtin_ctz(other) / sizeof(Char);
                return;
            }
            fPos += LANES;
        }
#endif
        while (fPos < fEnd) {
            const Unit c = Peek();
            if (c != ' ' && c != '\n' && c != '\r' && c != '\t')
                return;
            ++fPos;
        }
    }

    void Expect(char iChar)
    {
        if (fPos >= fEnd || Peek() != Unit(iChar))
            Refuse();
        ++fPos;
    }

    void ExpectWord(std::string_view iRest)
    {
        for (char c : iRest)
            Expect(c);
    }

    TPersistentStorage* ParseValue(int iDepth)
    {
        if (fPos >= fEnd)
            Refuse();
        switch (Peek()) {
        case '{': return ParseObject(iDepth + 1);
        case '[': return ParseArray(iDepth + 1);
        case '"': ++fPos; return ParseStringNode();
        case 't': ++fPos; ExpectWord("rue"); return fArena->New<TPersistentBoolean>(true);
        case 'f': ++fPos; ExpectWord("alse"); return fArena->New<TPersistentBoolean>(false);
        case 'n': ++fPos; ExpectWord("ull"); return fArena->New<TPersistentNull>();
        default: return fArena->New<TPersistentNumber>(ParseNumber());
        }
    }

    TPersistentStorage* ParseArray(int iDepth)
    {
        if (iDepth > JSON_MAX_DEPTH)
            Refuse();
        ++fPos;
        SkipWhiteSpace();
        if (fPos < fEnd && Peek() == ']') {
            ++fPos;
            return fArena->New<TPersistentArray>();
        }
        std::vector<TPersistentStorage*>& items = fStacks.fItems;
        const std::size_t base = items.size();
        for (;;) {
            SkipWhiteSpace();
            items.push_back(ParseValue(iDepth));
            SkipWhiteSpace();
            if (fPos >= fEnd)
                Refuse();
            const Unit c = Peek();
            if (c != ']' && c != ',')
                Refuse();
            ++fPos;
            if (c == ']')
                break;
        }
        TPersistentArray* array = TPersistentArray::CreateWithCapacity(items.size() - base, fArena);
        for (std::size_t i = base; i < items.size(); ++i) {
            items[i]->SetReaderCount();
            array->fItems.push_back(TChildRef::Uncounted(items[i]));
        }
        items.resize(base);
        return array;
    }

    TPersistentStorage* ParseObject(int iDepth)
    {
        if (iDepth > JSON_MAX_DEPTH)
            Refuse();
        ++fPos;
        SkipWhiteSpace();
        if (fPos < fEnd && Peek() == '}') {
            ++fPos;
            return fArena->New<TPersistentObject>();
        }
        std::vector<TPendingMember>& members = fStacks.fMembers;
        TTextStack& names = fStacks.fNames;
        const std::size_t base = members.size();
        const std::size_t nameBase = names.size();
        TMemberSet seen(*this, base);
        for (;;) {
            SkipWhiteSpace();
            Expect('"');
            const std::size_t offset = names.size();
            ReadString(names);
            const std::size_t length = names.size() - offset;
            SkipWhiteSpace();
            Expect(':');
            SkipWhiteSpace();
            TPersistentStorage* value = ParseValue(iDepth);
            // A repeated name takes the new value at the position of its first appearance (the
            // old one stays unused in the arena).
            const std::size_t existing = seen.Find(offset, length);
            if (existing != NOT_FOUND) {
                members[existing].fValue = value;
                names.resize(offset);
            } else {
                members.push_back(TPendingMember{offset, length, value});
                seen.Add(members.size() - 1);
            }
            SkipWhiteSpace();
            if (fPos >= fEnd)
                Refuse();
            const Unit c = Peek();
            if (c != '}' && c != ',')
                Refuse();
            ++fPos;
            if (c == '}')
                break;
        }
        TPersistentObject* object = TPersistentObject::CreateWithNames(
            members.size() - base, names.data() + nameBase, names.size() - nameBase, fArena);
        for (std::size_t i = base; i < members.size(); ++i) {
            members[i].fValue->SetReaderCount();
            object->fMembers.push_back(
                TPersistentMember{object->InlineName(members[i].fOffset - nameBase, members[i].fLength),
                                  TChildRef::Uncounted(members[i].fValue)});
        }
        members.resize(base);
        names.resize(nameBase);
        return object;
    }

    static constexpr std::size_t NOT_FOUND = std::size_t(-1);

    // The names an object has had so far, for finding repeated names. Most objects have a few
    // dozen members at most: a 64-bit filter over length and end characters rules out nearly
    // every name without comparing; only large objects get a real index.
    class TMemberSet {
    public:
        TMemberSet(const TJSONParser& iParser, std::size_t iBase) : fStacks(iParser.fStacks), fBase(iBase) {}

        std::size_t Find(std::size_t iOffset, std::size_t iLength) const
        {
            const char16_t* name = fStacks.fNames.data() + iOffset;
            if (fIndex) {
                fProbe = {name, iLength};
                const auto found = fIndex->find(PROBE);
                return found == fIndex->end() ? NOT_FOUND : *found;
            }
            if (!(fFilter & Bit(name, iLength)))
                return NOT_FOUND;
            for (std::size_t i = fBase; i < fStacks.fMembers.size(); ++i)
                if (Equal(i, name, iLength))
                    return i;
            return NOT_FOUND;
        }

        void Add(std::size_t iMember)
        {
            if (!fIndex && iMember - fBase >= 64) {
                fIndex = std::make_unique<TIndex>(128, THasher{this}, TEqual{this});
                for (std::size_t i = fBase; i < iMember; ++i)
                    fIndex->insert(i);
            }
            if (fIndex) {
                fIndex->insert(iMember);
            } else {
                const TPendingMember& member = fStacks.fMembers[iMember];
                fFilter |= Bit(fStacks.fNames.data() + member.fOffset, member.fLength);
            }
        }

    private:
        // The index holds member positions; PROBE stands for the name being looked up. Names
        // are read through the stacks each time, as the name text moves when it grows.
        static constexpr std::size_t PROBE = std::size_t(-2);

        std::u16string_view Name(std::size_t iMember) const
        {
            if (iMember == PROBE)
                return fProbe;
            const TPendingMember& member = fStacks.fMembers[iMember];
            return {fStacks.fNames.data() + member.fOffset, member.fLength};
        }
        bool Equal(std::size_t iMember, const char16_t* iName, std::size_t iLength) const
        {
            return Name(iMember) == std::u16string_view(iName, iLength);
        }
        static std::uint64_t Bit(const char16_t* iName, std::size_t iLength)
        {
            const unsigned mix = iLength ? unsigned(iLength) * 7u + iName[0] * 3u + iName[iLength - 1] : 0u;
            return std::uint64_t(1) << (mix & 63u);
        }

        struct THasher {
            const TMemberSet* fSet;
            std::size_t operator()(std::size_t iMember) const { return std::hash<std::u16string_view>()(fSet->Name(iMember)); }
        };
        struct TEqual {
            const TMemberSet* fSet;
            bool operator()(std::size_t a, std::size_t b) const { return fSet->Name(a) == fSet->Name(b); }
        };
        using TIndex = std::unordered_set<std::size_t, THasher, TEqual>;

        const TParseStacks& fStacks;
        const std::size_t fBase;
        std::uint64_t fFilter = 0;
        mutable std::u16string_view fProbe;
        std::unique_ptr<TIndex> fIndex;
    };

    // Finds the end of a string without escapes; false when an escape comes first.
    bool ScanPlain(const Char*& oEnd) const
    {
        const Char* p = FindQuoteOrBackslash(fPos, fEnd);
        if (p == fEnd)
            RefuseAt(fBegin, fEnd);
        oEnd = p;
        return Unit(*p) == '"';
    }

    // After the opening quotation mark: a string node, its text inside the node.
    TPersistentStorage* ParseStringNode()
    {
        const Char* end;
        if (ScanPlain(end)) {
            const Char* begin = fPos;
            fPos = end + 1;
            return MakeStringNode(begin, std::size_t(end - begin));
        }
        TTextStack& text = fStacks.fText;
        text.clear();
        ReadString(text);
        return MakeStringNode(text.data(), text.size());
    }

    template <class Unit16>
    TPersistentStorage* MakeStringNode(const Unit16* iText, std::size_t iLength)
    {
        if (iLength > TPersistentString::INLINE_LIMIT)
            return StringOfItsOwn(MakeQString(iText, iLength));
        if constexpr (std::is_same_v<Unit16, char>) {
            if (TPersistentString* node = TPersistentString::CreateFromUtf8(iText, iLength, fArena))
                return node;
            return StringOfItsOwn(QString::fromUtf8(iText, qsizetype(iLength)));
        } else {
            return TPersistentString::CreateFromUtf16(iText, iLength, fArena);
        }
    }

    // A string node whose text is a string of its own, given back when the arena goes.
    TPersistentStorage* StringOfItsOwn(QString iText)
    {
        TPersistentStorage* node = fArena->New<TPersistentString>(std::move(iText));
        node->Changing();
        return node;
    }

    static QString MakeQString(const char* iText, std::size_t iLength) { return QString::fromUtf8(iText, qsizetype(iLength)); }
    static QString MakeQString(const char16_t* iText, std::size_t iLength)
    {
        return QString(reinterpret_cast<const QChar*>(iText), qsizetype(iLength));
    }

    // Appends a run of unescaped text to oText.
    static void AppendRun(TTextStack& oText, const Char* iBegin, const Char* iEnd)
    {
        const std::size_t length = std::size_t(iEnd - iBegin);
        const std::size_t start = oText.size();
        char16_t* const out = oText.Extend(length);
        if constexpr (std::is_same_v<Char, char16_t>) {
            std::copy(iBegin, iEnd, out);
        } else {
            // Names are short and mostly ASCII: widened here, the rest decoded.
            std::size_t ascii = 0;
            while (ascii < length && static_cast<unsigned char>(iBegin[ascii]) < 0x80) {
                out[ascii] = char16_t(iBegin[ascii]);
                ++ascii;
            }
            if (ascii == length)
                return;
            const std::size_t decoded = DecodeUtf8(iBegin + ascii, length - ascii, out + ascii);
            if (decoded != INVALID_UTF8) {
                oText.resize(start + ascii + decoded);
            } else {
                // Not UTF-8: decoded the tolerant way, as the general text conversion does.
                const QString fallback = QString::fromUtf8(iBegin, qsizetype(length));
                oText.resize(start);
                std::copy(fallback.utf16(), fallback.utf16() + fallback.size(), oText.Extend(std::size_t(fallback.size())));
            }
        }
    }

    // Member names are mostly a few ASCII letters: when the next 16 bytes hold the end of the
    // run and nothing but ASCII before it, the run is widened in one step and fPos left on the
    // quotation mark or backslash that ends it. False (nothing done) otherwise.
    bool ShortAsciiRun(TTextStack& oText)
    {
#ifdef __SSE2__
        if constexpr (std::is_same_v<Char, char>) {
            if (fEnd - fPos < 16)
                return false;
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(fPos));
            const unsigned special = unsigned(_mm_movemask_epi8(
                _mm_or_si128(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('"')), _mm_cmpeq_epi8(chunk, _mm_set1_epi8('\\')))));
            if (!special)
                return false;
            const unsigned length = unsigned(__builtin_ctz(special));
            if (unsigned(_mm_movemask_epi8(chunk)) & ((1u << length) - 1))
                return false;
            const std::size_t start = oText.size();
            char16_t* const out = oText.Extend(16);
            const __m128i zero = _mm_setzero_si128();
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(chunk, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(chunk, zero));
            oText.resize(start + length);
            fPos += length;
            return true;
        }
#endif
        return false;
    }

    // After the opening quotation mark: appends the string's text to oText and moves past the
    // closing quotation mark.
    void ReadString(TTextStack& oText)
    {
        for (;;) {
            if (!ShortAsciiRun(oText)) {
                const Char* run = fPos;
                fPos = FindQuoteOrBackslash(fPos, fEnd);
                if (fPos == fEnd)
                    Refuse();
                AppendRun(oText, run, fPos);
            }
            const Unit c = Peek();
            ++fPos;
            if (c == '"')
                return;
            if (fPos >= fEnd)
                Refuse();
            const Unit e = Peek();
            switch (e) {
            case '"': oText.push_back(u'"'); break;
            case '\\': oText.push_back(u'\\'); break;
            case '/': oText.push_back(u'/'); break;
            case 'b': oText.push_back(0x08); break;
            case 'f': oText.push_back(0x0C); break;
            case 'n': oText.push_back(0x0A); break;
            case 'r': oText.push_back(0x0D); break;
            case 't': oText.push_back(0x09); break;
            case 'u': ++fPos; oText.push_back(ParseHex4()); continue;
            default: Refuse();
            }
            ++fPos;
        }
    }

    char16_t ParseHex4()
    {
        unsigned value = 0;
        for (int i = 0; i < 4; ++i) {
            if (fPos >= fEnd)
                Refuse();
            const Unit c = Peek();
            unsigned digit;
            if (c >= '0' && c <= '9')
                digit = c - '0';
            else if (c >= 'a' && c <= 'f')
                digit = c - 'a' + 10;
            else if (c >= 'A' && c <= 'F')
                digit = c - 'A' + 10;
            else
                Refuse();
            value = value * 16 + digit;
            ++fPos;
        }
        return char16_t(value);
    }

    static bool IsDigit(Unit iChar) { return iChar >= '0' && iChar <= '9'; }

    double ParseNumber()
    {
        const Char* begin = fPos;
        bool negative = false;
        if (fPos < fEnd && Peek() == '-') {
            negative = true;
            ++fPos;
        }
        if (fPos >= fEnd || !IsDigit(Peek()))
            Refuse();

        // Up to 19 significant digits fit the mantissa; more only matter to the slow path.
        std::uint64_t mantissa = 0;
        int mantissaDigits = 0;
        int integerDigits = 0;   // digits before the point, when the integer part is not 0
        int leadingZeros = 0;    // zeros after the point before the first other digit, when it is
        int fractionDigits = 0;  // digits after the point taken into the mantissa
        bool exact = true;       // every digit went into the mantissa

        if (Peek() == '0') {
            ++fPos;
            if (fPos < fEnd && IsDigit(Peek()))
                Refuse();  // no leading zeros
        } else {
            while (fPos < fEnd && IsDigit(Peek())) {
                if (mantissaDigits < 19) {
                    mantissa = mantissa * 10 + (Peek() - '0');
                    ++mantissaDigits;
                } else {
                    exact = false;
                }
                ++integerDigits;
                ++fPos;
            }
        }
        if (fPos < fEnd && Peek() == '.') {
            ++fPos;
            if (fPos >= fEnd || !IsDigit(Peek()))
                Refuse();
            while (fPos < fEnd && IsDigit(Peek())) {
                const unsigned digit = Peek() - '0';
                if (mantissaDigits == 0 && digit == 0) {
                    ++leadingZeros;
                    ++fractionDigits;
                } else if (mantissaDigits < 19) {
                    mantissa = mantissa * 10 + digit;
                    ++mantissaDigits;
                    ++fractionDigits;
                } else {
                    exact = false;
                }
                ++fPos;
            }
        }
        int exponent = 0;
        if (fPos < fEnd && (Peek() == 'e' || Peek() == 'E')) {
            ++fPos;
            bool negativeExponent = false;
            if (fPos < fEnd && (Peek() == '+' || Peek() == '-')) {
                negativeExponent = Peek() == '-';
                ++fPos;
            }
            if (fPos >= fEnd || !IsDigit(Peek()))
                Refuse();
            while (fPos < fEnd && IsDigit(Peek())) {
                if (exponent < 100000)
                    exponent = exponent * 10 + int(Peek() - '0');
                ++fPos;
            }
            if (negativeExponent)
                exponent = -exponent;
        }

        // Exact fast path: a mantissa below 2^53 scaled by an exactly representable power of
        // ten is one correctly rounded operation.
        const int scale = exponent - fractionDigits;
        if (exact && mantissa < (std::uint64_t(1) << 53) && scale >= -22 && scale <= 22) {
            double value = double(mantissa);
            value = scale < 0 ? value / EXACT_POWERS_OF_TEN[-scale] : value * EXACT_POWERS_OF_TEN[scale];
            return negative ? -value : value;
        }
        if (mantissa == 0 && exact)
            return negative ? -0.0 : 0.0;
        return ConvertSlow(begin, fPos, negative, integerDigits, leadingZeros, exponent);
    }

    double ConvertSlow(const Char* iBegin, const Char* iEnd, bool iNegative, int iIntegerDigits,
                              int iLeadingZeros, int iExponent)
    {
        // The text is pure ASCII by now; the conversion wants bytes.
        const std::size_t length = std::size_t(iEnd - iBegin);
        std::string narrow;
        const char* text;
        if constexpr (std::is_same_v<Char, char>) {
            text = iBegin;
        } else {
            narrow.resize(length);
            std::transform(iBegin, iEnd, narrow.begin(), [](Char c) { return char(c); });
            text = narrow.data();
        }
        double value = 0;
        const auto result = std::from_chars(text, text + length, value, std::chars_format::general);
        if (result.ec == std::errc() && result.ptr == text + length)
            return value;
        if (result.ec != std::errc::result_out_of_range)
            RefuseAt(fBegin, iBegin);
        // Out of range: the decimal exponent of the leading digit says which way.
        const int magnitude = iIntegerDigits > 0 ? iIntegerDigits - 1 + iExponent : iExponent - iLeadingZeros - 1;
        if (magnitude <= 0)
            return iNegative ? -0.0 : 0.0;  // too small: it rounds to zero
        // Too large, unless it is what the writer makes of the largest double: its 15 digits
        // (1.79769313486232E308) lie a hair above it. Whatever rounds to those digits is taken
        // as the largest double, so that every file we write can be read.
        if (magnitude == DBL_MAX_MAGNITUDE && SignificantDigits(text, length) < DBL_MAX_ROUNDING_LIMIT)
            return iNegative ? -std::numeric_limits<double>::max() : std::numeric_limits<double>::max();
        RefuseAt(fBegin, iBegin);
    }

    // The decimal exponent of the largest double, and the digits of the least number above it
    // that no longer rounds to the same 15 digits: 1.797693134862325E308.
    static constexpr int DBL_MAX_MAGNITUDE = 308;
    static constexpr std::string_view DBL_MAX_ROUNDING_LIMIT = "1797693134862325";

    // The significant digits of a number text, without leading and trailing zeros: texts of the
    // same magnitude compare as numbers when these compare as text.
    static std::string SignificantDigits(const char* iText, std::size_t iLength)
    {
        std::string digits;
        for (std::size_t i = 0; i < iLength && iText[i] != 'e' && iText[i] != 'E'; ++i)
            if (iText[i] >= '0' && iText[i] <= '9' && (iText[i] != '0' || !digits.empty()))
                digits += iText[i];
        while (!digits.empty() && digits.back() == '0')
            digits.pop_back();
        return digits;
    }

    const Char* const fBegin;
    const Char* fPos;
    const Char* const fEnd;
    TParseStacks& fStacks = ThreadParseStacks();
    TDocumentArena* fArena = nullptr;
};

template <class Char>
Ref<IPersistentStorage> Parse(const Char* iBegin, const Char* iEnd)
{
    TJSONParser<Char> parser(iBegin, iEnd);
    return parser.ParseDocument();
}

} // namespace

Ref<IPersistentStorage> JSONToPersistentStorage(const QString& iJSON)
{
    const auto* text = reinterpret_cast<const char16_t*>(iJSON.constData());
    return Parse(text, text + iJSON.size());
}

Ref<IPersistentStorage> JSONUtf8ToPersistentStorage(QByteArrayView iJSON)
{
    return Parse(iJSON.data(), iJSON.data() + iJSON.size());
}

Ref<IPersistentStorage> LoadPersistentStorageFromStream(QIODevice& iStream)
{
    if (!iStream.isReadable())
        throw EPersistentFileError(QStringLiteral("Stream read error. %1").arg(iStream.errorString()));
    QByteArray data;
    char block[4096];
    for (;;) {
        const qint64 count = iStream.read(block, sizeof block);
        if (count < 0)
            throw EPersistentFileError(QStringLiteral("Stream read error. %1").arg(iStream.errorString()));
        if (count == 0)
            break;
        data.append(block, count);
    }
    QByteArrayView text(data);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    return JSONUtf8ToPersistentStorage(text);
}

Ref<IPersistentStorage> LoadPersistentStorageFromFile(const QString& iFileName)
{
    QFile file(iFileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EPersistentFileError(
            QStringLiteral("Cannot open file \"%1\". %2").arg(iFileName, file.errorString()));
    const QByteArray data = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EPersistentFileError(
            QStringLiteral("Cannot read file \"%1\". %2").arg(iFileName, file.errorString()));
    QByteArrayView text(data);
    if (text.startsWith("\xEF\xBB\xBF"))
        text = text.sliced(3);
    return JSONUtf8ToPersistentStorage(text);
}
