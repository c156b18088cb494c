/*
 * Runs PCRE2 on QString's UTF-16 units and copies what a match found into string lists. The entry
 * functions fetch the compiled pattern from the calling thread's cache, run it through Match and
 * read the offsets it returns. Those offsets live in match data that the cached pattern reuses, so
 * they hold until the next match of that pattern or until the cache drops it; results are
 * therefore copied out at once. Finding nothing is an ordinary result, while a pattern that does
 * not compile or a match the engine abandons throws ERegularExpressionError.
 */
#include "classes/texts/regex.h"

#include "classes/xml/strings.h"

// Must stand before the include: it binds the unsuffixed pcre2 names to the 16-bit library, so
// lengths and offsets are QString indexes and need no conversion.
#define PCRE2_CODE_UNIT_WIDTH 16
#include <pcre2.h>

#include <list>
#include <memory>
#include <unordered_map>

using namespace Qt::Literals::StringLiterals;

namespace {

struct TCodeDeleter {
    void operator()(pcre2_code* iCode) const noexcept { pcre2_code_free(iCode); }
};
struct TMatchDataDeleter {
    void operator()(pcre2_match_data* iData) const noexcept { pcre2_match_data_free(iData); }
};

// One compiled pattern with the match data its matches reuse. Owned by one thread.
struct TCompiled {
    std::unique_ptr<pcre2_code, TCodeDeleter> Code;
    std::unique_ptr<pcre2_match_data, TMatchDataDeleter> MatchData;
};

// SingleLine belongs to the key because it changes the compile options: one pattern text used both
// ways takes two entries. roNotEmpty acts at match time and so needs no entry of its own.
struct TCacheKey {
    QString Pattern;
    bool SingleLine;
    bool operator==(const TCacheKey&) const = default;
};

struct TCacheKeyHash {
    size_t operator()(const TCacheKey& iKey) const noexcept { return qHash(iKey.Pattern, iKey.SingleLine ? 1u : 0u); }
};

// The compiled patterns of the calling thread, least recently used dropped first.
class TPatternCache {
public:
    // The reference points into a list node and stays valid until that entry is dropped, which a
    // later call with a new pattern can cause. Do not keep it across calls of Get.
    TCompiled& Get(const QString& iPattern, bool iSingleLine)
    {
        const TCacheKey key{iPattern, iSingleLine};
        const auto found = fIndex.find(key);
        if (found != fIndex.end()) {
            // Relinks the node to the front without moving its contents, so the iterators in
            // fIndex stay valid.
            fOrder.splice(fOrder.begin(), fOrder, found->second);
            return found->second->second;
        }
        // Compiled before the cache is touched: a pattern that throws drops no entry and leaves
        // none behind.
        TCompiled compiled = Compile(iPattern, iSingleLine);
        // With 64 entries held, a 65th pattern drops the one at the back. The index entry goes
        // first, since its key is read from the list node.
        if (fOrder.size() >= kCapacity) {
            fIndex.erase(fOrder.back().first);
            fOrder.pop_back();
        }
        fOrder.emplace_front(key, std::move(compiled));
        fIndex.emplace(key, fOrder.begin());
        return fOrder.front().second;
    }

private:
    static constexpr size_t kCapacity = 64;

    static TCompiled Compile(const QString& iPattern, bool iSingleLine)
    {
        // Malformed UTF-16 in a text (a lone surrogate) must not make a match fail outright.
        std::uint32_t options = PCRE2_UTF | PCRE2_MATCH_INVALID_UTF;
        if (iSingleLine)
            options |= PCRE2_DOTALL;
        int errorCode = 0;
        PCRE2_SIZE errorOffset = 0;
        // The length is passed along, so U+0000 inside the pattern is an ordinary character and
        // not its end.
        pcre2_code* code = pcre2_compile(reinterpret_cast<PCRE2_SPTR>(iPattern.utf16()), PCRE2_SIZE(iPattern.size()),
                                         options, &errorCode, &errorOffset, nullptr);
        if (!code) {
            PCRE2_UCHAR buffer[256];
            // The buffer size counts 16-bit units, not bytes. A negative result means no usable
            // text, hence the check for a positive length.
            const int length = pcre2_get_error_message(errorCode, buffer, sizeof(buffer) / sizeof(buffer[0]));
            const QString message =
                length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length) : QString();
            throw ERegularExpressionError(u"Invalid regular expression \"%1\": %2 at offset %3"_s.arg(
                iPattern, message, QString::number(errorOffset)));
        }
        TCompiled compiled;
        // Owned from here on, so the throw further down frees the code.
        compiled.Code.reset(code);
        // Best effort: where the JIT is unavailable the interpreter runs the same pattern.
        pcre2_jit_compile(code, PCRE2_JIT_COMPLETE);
        compiled.MatchData.reset(pcre2_match_data_create_from_pattern(code, nullptr));
        if (!compiled.MatchData)
            throw ERegularExpressionError(u"Out of memory for regular expression \"%1\""_s.arg(iPattern));
        return compiled;
    }

    using TEntry = std::pair<TCacheKey, TCompiled>;
    std::list<TEntry> fOrder;
    std::unordered_map<TCacheKey, std::list<TEntry>::iterator, TCacheKeyHash> fIndex;
};

TPatternCache& ThreadCache()
{
    // One cache per thread spares a lock and keeps two threads from writing into the same match
    // data.
    thread_local TPatternCache cache;
    return cache;
}

// Matches from iStart; the match's vector of offsets, or null without a match.
const PCRE2_SIZE* Match(TCompiled& iCompiled, const QString& iPattern, const QString& iText, qsizetype iStart,
                        bool iNotEmpty, int& oPairs)
{
    // With PCRE2_NOTEMPTY the engine passes over an empty match and goes on searching; it does not
    // just report the first match as failed.
    const std::uint32_t options = iNotEmpty ? PCRE2_NOTEMPTY : 0;
    const int rc = pcre2_match(iCompiled.Code.get(), reinterpret_cast<PCRE2_SPTR>(iText.utf16()),
                               PCRE2_SIZE(iText.size()), PCRE2_SIZE(iStart), options, iCompiled.MatchData.get(),
                               nullptr);
    if (rc == PCRE2_ERROR_NOMATCH)
        return nullptr;
    if (rc < 0) {
        PCRE2_UCHAR buffer[256];
        const int length = pcre2_get_error_message(rc, buffer, sizeof(buffer) / sizeof(buffer[0]));
        throw ERegularExpressionError(u"Regular expression \"%1\" failed: %2"_s.arg(
            iPattern, length > 0 ? QString::fromUtf16(reinterpret_cast<const char16_t*>(buffer), length) : QString()));
    }
    // rc is the highest group that took part plus one; 0 would mean the vector was too small,
    // which match data made for the pattern rules out.
    oPairs = rc > 0 ? rc : int(pcre2_get_ovector_count(iCompiled.MatchData.get()));
    return pcre2_get_ovector_pointer(iCompiled.MatchData.get());
}

bool MatchValues(const QString& iText, const QString& iPattern, TRegExOptions iOptions, QStringList& oValues)
{
    // Emptied first, so no values of an earlier match survive a failure or an exception.
    oValues.clear();
    TCompiled& compiled = ThreadCache().Get(iPattern, (iOptions & roSingleLine) != 0);
    int pairs = 0;
    const PCRE2_SIZE* offsets = Match(compiled, iPattern, iText, 0, (iOptions & roNotEmpty) != 0, pairs);
    if (!offsets)
        return false;
    oValues.reserve(pairs);
    // Offsets come in pairs of start and end. "(a)|(b)" on "b" yields three pairs, giving "b", "",
    // "b"; on "a" it yields two, giving "a", "a".
    for (int i = 0; i < pairs; ++i) {
        const PCRE2_SIZE start = offsets[2 * i];
        const PCRE2_SIZE end = offsets[2 * i + 1];
        // An unset group has no offsets to cut with, and \K inside a lookahead can put the start
        // behind the end; both give an empty value.
        if (start == PCRE2_UNSET || end < start)
            oValues.append(QString());
        else
            oValues.append(iText.mid(qsizetype(start), qsizetype(end - start)));
    }
    return true;
}

}  // namespace

bool RegExMatch(const QString& iText, const QString& iPattern, TRegExValues& oValues)
{
    return MatchValues(iText, iPattern, 0, oValues.Strings);
}

bool RegExMatchWithOptions(const QString& iText, const QString& iPattern, TRegExValues& oValues,
                           TRegExOptions iOptions)
{
    return MatchValues(iText, iPattern, iOptions, oValues.Strings);
}

bool RegExMatchGroups(const QString& iPattern, const QString& iText, Ref<IStrings>& oGroups)
{
    // The list is created with or without a match, so the caller gets an object in both cases. If
    // the match throws, oGroups keeps what it held.
    QStringList values;
    const bool matched = MatchValues(iText, iPattern, 0, values);
    Ref<TStringsAdapter> groups = MakeRef<TStringsAdapter>();
    groups->AddStringArray(values);
    oGroups = groups;
    return matched;
}

bool RegExMatches(const QString& iPattern, const QString& iText)
{
    TCompiled& compiled = ThreadCache().Get(iPattern, false);
    int pairs = 0;
    return Match(compiled, iPattern, iText, 0, false, pairs) != nullptr;
}

Ref<IStrings> RegExSplit(const QString& iPattern, const QString& iText)
{
    TCompiled& compiled = ThreadCache().Get(iPattern, false);
    QStringList pieces;
    if (!iText.isEmpty()) {
        // Matches are never empty here, so every match moves the start on.
        qsizetype start = 0;
        int pairs = 0;
        // The search resumes at an offset in the whole text, not in a cut-off rest, so anchors and
        // lookbehinds still see what came before: "^a" splits "aa" once, into "" and "a".
        while (const PCRE2_SIZE* offsets = Match(compiled, iPattern, iText, start, true, pairs)) {
            const auto matchStart = qsizetype(offsets[0]);
            const auto matchEnd = qsizetype(offsets[1]);
            // Leaves the loop instead of searching from the same place again.
            if (matchEnd <= start)
                break;
            pieces.append(iText.mid(start, std::max<qsizetype>(0, matchStart - start)));
            start = matchEnd;
        }
        // The rest after the last match, or the whole text without one. It is empty when the text
        // ends in a match: "a," split at "," gives "a" and "".
        pieces.append(iText.mid(start));
    }
    Ref<TStringsAdapter> list = MakeRef<TStringsAdapter>();
    list->AddStringArray(pieces);
    return list;
}
