/*
 * Builds, reads and changes a tree of JSON values whose nodes are counted by reference. A node
 * lives either in memory of its own or in an arena, which frees its blocks as a whole once nobody
 * outside refers to it. Containers hold references to their children, so clones, merges and value
 * lists share child nodes instead of copying them. Callers pass interfaces, which NodeOf turns
 * back into nodes; from there the type tag decides which cast is made. Objects keep their members
 * in a list with unique names, plus a name index that is built on demand and must agree with that
 * list. The readers at the end walk the same lists without taking a reference for each value they
 * look at.
 */
#include "classes/json/document_nodes.h"
#include "classes/system/save_file.h"
#include "classes/json/json_writer.h"
#include "classes/model/interface_cast.h"

#include <QtCore/QLocale>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Objects up to this size are searched member by member.
constexpr int LINEAR_SEARCH_LIMIT = 24;

[[noreturn]] void ThrowCastError()
{
    throw EPersistentCastError(QStringLiteral("Interface not supported"));
}

[[noreturn]] void ThrowRangeError()
{
    throw EPersistentRangeError(QStringLiteral("Argument out of range"));
}

[[noreturn]] void ThrowAbsentNode()
{
    throw EPersistentStorageError(QStringLiteral("Cannot add an absent node"));
}

// Our own node behind the reference, for adding it to a container.
TNodeRef AcceptNode(const Ref<IPersistentStorage>& iItem)
{
    return TNodeRef(NodeOf(iItem.get()));
}

// Rounds to the nearest integer, with halves going to the even neighbour: 2.5 gives 2, 3.5 gives
// 4, and -2.5 has floor -3, which is odd, so it goes up to -2. NaN gives 0 and values out of range
// stop at the nearest limit.
std::int64_t RoundHalfEven(double iValue)
{
    if (std::isnan(iValue))
        return 0;
    // 2^63 is exactly representable; anything at or beyond it saturates.
    constexpr double LIMIT = 9223372036854775808.0;
    if (iValue >= LIMIT)
        return std::numeric_limits<std::int64_t>::max();
    // Strictly less, because -2^63 itself fits in the result type, while +2^63 does not.
    if (iValue < -LIMIT)
        return std::numeric_limits<std::int64_t>::min();
    double lower = std::floor(iValue);
    // Measured from the floor, so it lies from 0 up to 1 for negative values too, and one test
    // serves both signs.
    const double fraction = iValue - lower;
    if (fraction > 0.5 || (fraction == 0.5 && std::fmod(lower, 2.0) != 0.0))
        lower += 1.0;
    if (lower >= LIMIT)
        return std::numeric_limits<std::int64_t>::max();
    // The checks above keep the value inside the range here; converting a double that does not fit
    // is undefined.
    return std::int64_t(lower);
}

// Starts before the first item, so MoveNext has to succeed before GetCurrent is called; at any
// other time GetItem throws the range error. The array is not copied: its count is read anew at
// each step, so items added or deleted during the walk affect it.
class TPersistentArrayEnumerator final : public TInterfacedObject, public IPersistentArrayEnumerator {
public:
    explicit TPersistentArrayEnumerator(Ref<TPersistentArray> iArray) : fArray(std::move(iArray)) {}
    Ref<IPersistentStorage> GetCurrent() const override { return fArray->GetItem(fIndex); }
    bool MoveNext() override
    {
        // The index stops at the count and goes no further: with two items the calls give true,
        // true, false, and the index stays at 2 however often MoveNext is called again.
        if (fIndex < fArray->GetCount())
            ++fIndex;
        return fIndex < fArray->GetCount();
    }

private:
    Ref<TPersistentArray> fArray;
    int fIndex = -1;
};

} // namespace

// --- TPersistentStorage ---------------------------------------------------------------------

TPersistentStorage* NodeOf(IPersistentStorage* iStorage)
{
    // A missing node is reported as a storage error, to tell it from a node of the wrong kind,
    // which is a cast error.
    if (!iStorage)
        ThrowAbsentNode();
    // Remembered per virtual table: a list load asks this for every item it reads.
    auto* node = InterfaceCast<TPersistentStorage>(iStorage);
    if (!node)
        ThrowCastError();
    return node;
}

// The const is cast away only to share the lookup above; the result is const again.
const TPersistentStorage* NodeOf(const IPersistentStorage* iStorage)
{
    return NodeOf(const_cast<IPersistentStorage*>(iStorage));
}

// The tag is checked first because static_cast checks nothing. This and the conversions below
// therefore depend on fType matching the node's real class. The result is a further reference to
// this same node, not a copy.
Ref<IPersistentNull> TPersistentStorage::AsNull()
{
    if (fType != ptNull)
        ThrowCastError();
    return Ref<IPersistentNull>(static_cast<TPersistentNull*>(this));
}

Ref<IPersistentNumber> TPersistentStorage::AsNumber()
{
    if (fType != ptNumber)
        ThrowCastError();
    return Ref<IPersistentNumber>(static_cast<TPersistentNumber*>(this));
}

Ref<IPersistentString> TPersistentStorage::AsString()
{
    if (fType != ptString)
        ThrowCastError();
    return Ref<IPersistentString>(static_cast<TPersistentString*>(this));
}

Ref<IPersistentBoolean> TPersistentStorage::AsBoolean()
{
    if (fType != ptBoolean)
        ThrowCastError();
    return Ref<IPersistentBoolean>(static_cast<TPersistentBoolean*>(this));
}

Ref<IPersistentArray> TPersistentStorage::AsArray()
{
    if (fType != ptArray)
        ThrowCastError();
    return Ref<IPersistentArray>(static_cast<TPersistentArray*>(this));
}

Ref<IPersistentObject> TPersistentStorage::AsObject()
{
    if (fType != ptObject)
        ThrowCastError();
    return Ref<IPersistentObject>(static_cast<TPersistentObject*>(this));
}

// Only containers can be empty. Null, the number 0 and an empty string are not, and neither is an
// array that holds nothing but an empty array. AddIfNotEmpty and the Truncate methods go by this.
bool TPersistentStorage::IsEmpty() const
{
    switch (fType) {
    case ptArray: return static_cast<const TPersistentArray*>(this)->fItems.empty();
    case ptObject: return static_cast<const TPersistentObject*>(this)->fMembers.empty();
    default: return false;
    }
}

// Null and storages that are not nodes of this tree compare unequal, where NodeOf would throw.
bool TPersistentStorage::Equals(const IPersistentStorage* iOther) const
{
    if (!iOther)
        return false;
    const auto* other = dynamic_cast<const TPersistentStorage*>(iOther);
    return other && EqualsNode(*other);
}

// Compares by content all the way down. Order counts in arrays but not in objects.
bool TPersistentStorage::EqualsNode(const TPersistentStorage& iOther) const
{
    if (iOther.fType != fType)
        return false;
    switch (fType) {
    // These two are compared by their tag alone.
    case ptNull:
    case ptDateTime:
        return true;
    // Compared as doubles: 0 equals -0, and a NaN makes a tree unequal even to itself.
    case ptNumber:
        return static_cast<const TPersistentNumber*>(this)->fValue
            == static_cast<const TPersistentNumber&>(iOther).fValue;
    case ptString:
        return static_cast<const TPersistentString*>(this)->Text()
            == static_cast<const TPersistentString&>(iOther).Text();
    case ptBoolean:
        return static_cast<const TPersistentBoolean*>(this)->fValue
            == static_cast<const TPersistentBoolean&>(iOther).fValue;
    case ptArray: {
        const auto& mine = static_cast<const TPersistentArray*>(this)->fItems;
        const auto& theirs = static_cast<const TPersistentArray&>(iOther).fItems;
        if (mine.size() != theirs.size())
            return false;
        for (std::size_t i = 0; i < mine.size(); ++i)
            if (!mine[i]->EqualsNode(*theirs[i]))
                return false;
        return true;
    }
    case ptObject: {
        const auto& mine = static_cast<const TPersistentObject&>(*this);
        const auto& theirs = static_cast<const TPersistentObject&>(iOther);
        // Names are unique on both sides, so equal counts and every name of one found in the
        // other means the name sets are the same.
        if (mine.fMembers.size() != theirs.fMembers.size())
            return false;
        for (const TPersistentMember& member : mine.fMembers) {
            // Looking up a name in a large object may build its name index, so a comparison can
            // write to the other object even though it is const.
            const TPersistentStorage* other = theirs.Find(member.fName);
            if (!other || !member.fValue->EqualsNode(*other))
                return false;
        }
        return true;
    }
    }
    return false;
}

QString TPersistentStorage::AsJSon(bool iIndent, bool iEscape) const
{
    return NodeToJSON(*this, iIndent, iEscape);
}

void TPersistentStorage::Save(const QString& iFilename) const
{
    QString error;
    // Both texts go into one call of arg, which fills the places in a single pass. With two calls
    // in a row, a file name containing %2 would have the error text put into it.
    if (!SaveFileBytes(iFilename, NodeToJSONUtf8(*this, true), error))
        throw EPersistentFileError(QStringLiteral("Cannot create file \"%1\". %2").arg(iFilename, error));
}

Ref<IPersistentArray> TPersistentStorage::CreateArray() const
{
    return CreatePersistentArray();
}

Ref<IPersistentObject> TPersistentStorage::CreateObject() const
{
    return CreatePersistentObject();
}

// --- TDocumentArena -------------------------------------------------------------------------

namespace {

// Blocks after the first: large enough that a big document takes few, small enough to stay in
// the heap's ordinary range. A node larger than a block gets a block of its own.
constexpr std::size_t ARENA_BLOCK = 64 * 1024;

// Arenas constructed and not yet destroyed. The updates are relaxed, so the number says nothing
// about the order of other memory accesses.
std::atomic<std::size_t> gLiveArenas{0};

} // namespace

std::size_t LiveDocumentArenas() noexcept
{
    return gLiveArenas.load();
}

// No block is allocated yet; only the size of the first is settled. A hint of 100 gives 456,
// raised to 512; 1000 gives 2256; 40000 gives 80256, cut to 65536.
TDocumentArena::TDocumentArena(std::size_t iSizeHint) noexcept
    // Nodes take about twice the bytes of their text; a small document gets a small first block.
    : fNextBlock(std::clamp<std::size_t>(2 * iSizeHint + 256, 512, ARENA_BLOCK))
{
    gLiveArenas.fetch_add(1, std::memory_order_relaxed);
}

// Frees the blocks as raw memory and runs no node destructors. A node that holds something outside
// the arena must have been noted, so that Destroy has already run its destructor.
TDocumentArena::~TDocumentArena()
{
    for (void* block : fBlocks)
        ::operator delete(block);
    gLiveArenas.fetch_sub(1, std::memory_order_relaxed);
}

// Serves a request from a new block. With fNextBlock at 512, a node of 300 bytes is over half and
// gets a block of just 300, leaving the current position alone; a node of 200 bytes starts a new
// shared block with 312 bytes left for the nodes after it.
void* TDocumentArena::AllocateBlock(std::size_t iSize)
{
    if (iSize > fNextBlock / 2) {
        // A large node alone, so that the rest of the current block stays in use.
        fBlocks.reserve(fBlocks.size() + 1);
        void* block = ::operator new(iSize);
        fBlocks.push_back(block);
        return block;
    }
    // Room for the entry is made before the block is allocated, so that push_back cannot throw and
    // leave a block that nobody would free. The branch above keeps the same order.
    fBlocks.reserve(fBlocks.size() + 1);
    char* block = static_cast<char*>(::operator new(fNextBlock));
    fBlocks.push_back(block);
    // From here on nodes are cut from the new block; whatever was left of the one before stays
    // unused until the arena goes.
    fPosition = block + iSize;
    fEnd = block + fNextBlock;
    // The size taken from the hint applies to one shared block only; those after it have the full
    // size.
    fNextBlock = ARENA_BLOCK;
    return block;
}

// Enters a node whose destructor has to run when the arena is destroyed. The mutex guards the list
// against threads that note or unnote other nodes of the same arena.
void TDocumentArena::Note(const TPersistentStorage* iNode)
{
    std::lock_guard lock(fNotedMutex);
    fNoted.insert(iNode);
}

void TDocumentArena::Unnote(const TPersistentStorage* iNode) noexcept
{
    std::lock_guard lock(fNotedMutex);
    fNoted.erase(iNode);
}

void TDocumentArena::Destroy() noexcept
{
    // Nobody can reach a node of the arena any more, so no lock is needed. A noted node gives
    // back what it holds, which may release nodes of other arenas or of the pool, but not its
    // children here: they go with the rest.
    fDissolving = true;
    // The list must not change while it is walked. It does not, because Unnote is called from
    // DisposeInArena alone, and ReleaseWithinArena never gets that far once fDissolving is set.
    for (const TPersistentStorage* node : fNoted)
        const_cast<TPersistentStorage*>(node)->~TPersistentStorage();
    // The arena must have been made with new, and neither it nor a node in it may be touched after
    // this.
    delete this;
}

void TPersistentStorage::NoteInArena() const
{
    fArena->Note(this);
    // Set after the node is entered, so that if entering it throws, the flag does not claim an
    // entry that is missing.
    fNoted = true;
}

// Gives up a reference held from outside the arena. Two counts are involved: the node's own, which
// decides when its destructor runs, and the arena's count of outside references, which decides
// when the memory goes.
void TPersistentStorage::ReleaseInArena() const noexcept
{
    // Copied first, because the node may be destroyed below and its fields must not be read after
    // that.
    TDocumentArena* const arena = fArena;
    // With the last outside reference gone nothing in the arena can be reached, so everything goes
    // at once and this node's own count no longer matters.
    if (arena->LastOutside()) {
        arena->Destroy();
        return;
    }
    // Destroyed while the caller's reference still holds the arena, so that the references the
    // node drops cannot free the arena under it.
    if (fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        DisposeInArena();
    arena->ReleaseOutside();
}

// Gives up a reference that one node of the arena holds to another. The arena's outside count is
// not involved. While the arena dissolves nothing is done, since the child goes with the blocks.
void TPersistentStorage::ReleaseWithinArena() const noexcept
{
    if (!fArena->fDissolving && fRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        DisposeInArena();
}

// Runs the destructor but frees no memory; the node's bytes stay in their block until the arena
// goes.
void TPersistentStorage::DisposeInArena() const noexcept
{
    // Taken off the list before the destructor runs, otherwise Destroy would later destroy the
    // same node a second time.
    if (fNoted)
        fArena->Unnote(this);
    const_cast<TPersistentStorage*>(this)->~TPersistentStorage();
}

// --- Scalars --------------------------------------------------------------------------------

Ref<IPersistentStorage> TPersistentNull::Clone() const
{
    return Ref<IPersistentStorage>(new TPersistentNull);
}

Ref<IPersistentStorage> TPersistentNumber::Clone() const
{
    return Ref<IPersistentStorage>(new TPersistentNumber(fValue));
}

std::int64_t TPersistentNumber::GetIntValue() const
{
    return RoundHalfEven(fValue);
}

Ref<IPersistentStorage> TPersistentString::Clone() const
{
    return Ref<IPersistentStorage>(new TPersistentString(GetValue()));
}

void TPersistentString::Dispose() const noexcept
{
    auto* self = const_cast<TPersistentString*>(this);
    // Read before the destructor ends the node's life. FreeNodeMemory needs the same size the
    // block was allocated with, as it picks the block's size class from it.
    const std::size_t size = fBlockSize;
    self->~TPersistentString();
    FreeNodeMemory(self, size);
}

// Makes a string node with room for its text directly behind it in one block: a capacity of 10
// adds 20 bytes. The text is not set yet. The caller writes at most iCapacity units at InlineText
// and then calls SetInlineLength.
TPersistentString* TPersistentString::CreateInline(std::size_t iCapacity, TDocumentArena* iArena)
{
    const std::size_t size = sizeof(TPersistentString) + iCapacity * sizeof(char16_t);
    auto* node = ::new (iArena ? iArena->Allocate(size) : AllocateNodeMemory(size)) TPersistentString;
    node->PlaceIn(iArena);
    node->fBlockSize = size;
    node->fInline = true;
    return node;
}

// To be called once the text is written. The length may be below the capacity, and the rest of the
// room then stays unused. It is not checked against the capacity.
void TPersistentString::SetInlineLength(std::size_t iLength)
{
    fValue = TextInPlace(InlineText(), iLength);
}

TPersistentString* TPersistentString::CreateFromUtf16(const char16_t* iText, std::size_t iLength, TDocumentArena* iArena)
{
    TPersistentString* node = CreateInline(iLength, iArena);
    std::copy(iText, iText + iLength, node->InlineText());
    node->SetInlineLength(iLength);
    return node;
}

// Returns null when the bytes are not valid UTF-8; running out of memory throws instead.
TPersistentString* TPersistentString::CreateFromUtf8(const char* iText, std::size_t iLength, TDocumentArena* iArena)
{
    // UTF-16 never needs more units than UTF-8 has bytes.
    TPersistentString* node = CreateInline(iLength, iArena);
    // Decoded straight into the node, with no buffer in between. Two bytes that form one accented
    // letter reserve room for two units and yield a length of 1.
    const std::size_t length = DecodeUtf8(iText, iLength, node->InlineText());
    if (length == INVALID_UTF8) {
        if (!iArena)  // in an arena it is left unused: it holds nothing to give back
            node->Dispose();
        return nullptr;
    }
    node->SetInlineLength(length);
    return node;
}

// Decodes strictly and returns the number of UTF-16 units written, or INVALID_UTF8 at the first
// bad sequence, when oText may already be partly filled. oText needs room for iLength units; no
// terminator is added.
std::size_t DecodeUtf8(const char* iText, std::size_t iLength, char16_t* oText) noexcept
{
    char16_t* out = oText;
    const auto* p = reinterpret_cast<const unsigned char*>(iText);
    const auto* const end = p + iLength;
    while (p < end) {
#ifdef __SSE2__
        // Runs of ASCII, 16 bytes at a time.
        while (end - p >= 16) {
            const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            // The mask collects the top bit of each byte, so anything but zero means a character
            // outside ASCII is among the 16. The code below then takes one character, and the
            // outer loop tries a run again.
            if (_mm_movemask_epi8(chunk))
                break;
            const __m128i zero = _mm_setzero_si128();
            // Interleaving with zero bytes widens each byte to a little-endian 16-bit unit, 0x41
            // to 0x0041. The low eight bytes go first and the high eight after them; 16 bytes read
            // make 16 units written, so the output cannot outrun its room.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(chunk, zero));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(chunk, zero));
            p += 16;
            out += 16;
        }
        // The runs may have used up the input exactly, and the code below reads *p without
        // checking.
        if (p == end)
            break;
#endif
        const unsigned lead = *p;
        if (lead < 0x80) {
            *out++ = char16_t(lead);
            ++p;
            continue;
        }
        int trail;
        unsigned code;
        // 0xC0 and 0xC1 are left out because they could only start overlong forms of ASCII. That
        // is why two-byte sequences need no check for overlong forms further down.
        if (lead >= 0xC2 && lead <= 0xDF) {
            trail = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            trail = 2;
            code = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            trail = 3;
            code = lead & 0x07;
        } else {
            // A trail byte with no lead, 0xC0, 0xC1, or anything from 0xF5 up.
            return INVALID_UTF8;
        }
        // A sequence takes trail + 1 bytes, so a text cut off in the middle of a character is
        // refused before the loop reads past its end.
        if (end - p <= trail)
            return INVALID_UTF8;
        for (int i = 1; i <= trail; ++i) {
            if ((p[i] & 0xC0) != 0x80)
                return INVALID_UTF8;
            // Each trail byte adds six bits: 0xC3 0xA9 starts with 3, and 3 * 64 + 0x29 gives
            // 0xE9.
            code = (code << 6) | (p[i] & 0x3F);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        if (trail == 2 && (code < 0x800 || (code >= 0xD800 && code <= 0xDFFF)))
            return INVALID_UTF8;
        if (trail == 3 && (code < 0x10000 || code > 0x10FFFF))
            return INVALID_UTF8;
        p += trail + 1;
        if (code >= 0x10000) {
            // Past 16 bits a character takes a surrogate pair, ten bits in each half. U+1F600
            // leaves 0xF600, which splits into 0x3D and 0x200 and is written as 0xD83D 0xDE00.
            code -= 0x10000;
            *out++ = char16_t(0xD800 + (code >> 10));
            *out++ = char16_t(0xDC00 + (code & 0x3FF));
        } else {
            *out++ = char16_t(code);
        }
    }
    return std::size_t(out - oText);
}

Ref<IPersistentStorage> TPersistentBoolean::Clone() const
{
    return Ref<IPersistentStorage>(new TPersistentBoolean(fValue));
}

// --- TPersistentArray -----------------------------------------------------------------------

// A large tree is far bigger than the caches and its children are released one after another,
// so each is fetched a few steps before its turn, and the first ones before the loop starts.
constexpr std::size_t RELEASE_AHEAD = 8;

TPersistentArray::~TPersistentArray()
{
    const std::size_t count = fItems.size();
    for (std::size_t i = 0; i < count && i < RELEASE_AHEAD; ++i)
        __builtin_prefetch(fItems[i].get());
    for (std::size_t i = 0; i < count; ++i) {
        if (i + RELEASE_AHEAD < count)
            __builtin_prefetch(fItems[i + RELEASE_AHEAD].get());
        // The slots themselves are fetched further ahead than the children, because fetching a
        // child has to read its slot first.
        if (i + 3 * RELEASE_AHEAD < count)
            __builtin_prefetch(&fItems[i + 3 * RELEASE_AHEAD]);
        // Released here in order, which leaves nothing for the list's own destructor to release
        // without the fetching ahead.
        fItems[i].reset();
    }
}

// Makes an array with its slots directly behind it in the same block. The capacity is only room:
// the array starts empty and the caller pushes the items.
TPersistentArray* TPersistentArray::CreateWithCapacity(std::size_t iCapacity, TDocumentArena* iArena)
{
    const std::size_t size = sizeof(TPersistentArray) + iCapacity * sizeof(TChildRef);
    auto* array = ::new (iArena ? iArena->Allocate(size) : AllocateNodeMemory(size)) TPersistentArray;
    array->PlaceIn(iArena);
    array->fBlockSize = size;
    array->fItems.UseStorage(reinterpret_cast<TChildRef*>(array + 1), iCapacity);
    return array;
}

void TPersistentArray::Dispose() const noexcept
{
    auto* self = const_cast<TPersistentArray*>(this);
    // Read before the destructor, as for strings. The slots may lie in the same block, so the
    // destructor must be done with them before the memory is freed.
    const std::size_t size = fBlockSize;
    self->~TPersistentArray();
    FreeNodeMemory(self, size);
}

// A shallow copy: the new array has a list of its own but shares the items, so a change inside a
// child shows in both.
Ref<IPersistentStorage> TPersistentArray::Clone() const
{
    TPersistentArray* clone = CreateWithCapacity(fItems.size());
    // Takes ownership before the items are added, so that the clone is released if adding one
    // throws.
    Ref<IPersistentStorage> result(clone);
    for (const TChildRef& item : fItems)
        clone->fItems.push_back(item);
    return result;
}

Ref<IPersistentStorage> TPersistentArray::GetItem(int iIndex) const
{
    if (iIndex < 0 || std::size_t(iIndex) >= fItems.size())
        ThrowRangeError();
    return Ref<IPersistentStorage>(fItems[std::size_t(iIndex)].get());
}

void TPersistentArray::Add(Ref<IPersistentStorage> iItem)
{
    // Checked before anything is changed: a null or foreign item throws and leaves the array as it
    // was.
    TNodeRef node = AcceptNode(iItem);
    Changing();
    fItems.push_back(std::move(node));
    // Called on the reference in the list, once it is in its place there, not on the local one it
    // was moved from.
    fItems.back().SettleIn(*this);
}

// Leaves out empty containers only; a null node, a 0 or an empty string is still added. A null
// reference throws as in Add.
void TPersistentArray::AddIfNotEmpty(Ref<IPersistentStorage> iItem)
{
    TNodeRef node = AcceptNode(iItem);
    if (!node->IsEmpty()) {
        Changing();
        fItems.push_back(std::move(node));
        fItems.back().SettleIn(*this);
    }
}

Ref<IPersistentNumber> TPersistentArray::AddNumber(double iValue)
{
    auto* node = new TPersistentNumber(iValue);
    Changing();
    fItems.push_back(TNodeRef(node));
    // A second reference to the node now in the array, so changes made through it show there. The
    // Add methods below that make their own node work the same way.
    return Ref<IPersistentNumber>(node);
}

Ref<IPersistentString> TPersistentArray::AddString(const QString& iValue)
{
    auto* node = new TPersistentString(iValue);
    Changing();
    fItems.push_back(TNodeRef(node));
    return Ref<IPersistentString>(node);
}

Ref<IPersistentBoolean> TPersistentArray::AddBoolean(bool iValue)
{
    auto* node = new TPersistentBoolean(iValue);
    Changing();
    fItems.push_back(TNodeRef(node));
    return Ref<IPersistentBoolean>(node);
}

// The child is in the array while still empty, and the caller fills it through the reference
// returned.
Ref<IPersistentObject> TPersistentArray::AddObject()
{
    auto* node = new TPersistentObject;
    Changing();
    fItems.push_back(TNodeRef(node));
    return Ref<IPersistentObject>(node);
}

// Later items move down by one. Deleting index 0 of a, b, c puts b at 0, so a loop that deletes
// while it counts upwards has to stay at the same index.
void TPersistentArray::Delete(int iIndex)
{
    if (iIndex < 0 || std::size_t(iIndex) >= fItems.size())
        ThrowRangeError();
    fItems.erase(fItems.begin() + iIndex);
}

// Removes empty containers from the end only, so the remaining items keep their positions: 1, [],
// 2, {}, [] becomes 1, [], 2.
void TPersistentArray::Truncate()
{
    while (!fItems.empty() && fItems.back()->IsEmpty())
        fItems.pop_back();
}

void TPersistentArray::Sort(const TPersistentComparison& iComparison)
{
    // Sorted on a copy so that a comparison which touches this array cannot pull the items out
    // from under the sort, and with a merge sort, which stays inside the range even when the
    // comparison contradicts itself.
    std::vector<TNodeRef> items;
    // These references also keep the items alive while the array is cleared below.
    items.reserve(fItems.size());
    for (const TChildRef& item : fItems)
        items.push_back(TNodeRef(item.get()));
    // A negative result puts a before b, and items that compare equal keep their order. If the
    // comparison throws, the sorting itself has not altered the array, which is refilled only
    // afterwards.
    std::stable_sort(items.begin(), items.end(), [&](const TNodeRef& a, const TNodeRef& b) {
        return iComparison(a.get(), b.get()) < 0;
    });
    // The comparison may have changed the array's length; the sorted items replace it whole.
    Changing();
    fItems.clear();
    fItems.reserve(items.size());
    for (TNodeRef& item : items) {
        fItems.push_back(std::move(item));
        fItems.back().SettleIn(*this);
    }
}

Ref<IPersistentArrayEnumerator> TPersistentArray::GetEnumerator()
{
    // The enumerator holds a reference to the array, which stays alive for the walk even if the
    // caller lets go of it.
    return Ref<IPersistentArrayEnumerator>(new TPersistentArrayEnumerator(Ref<TPersistentArray>(this)));
}

// --- TPersistentObject ----------------------------------------------------------------------

TPersistentObject::~TPersistentObject()
{
    const std::size_t count = fMembers.size();
    // The members lie in the node's own block, two to a cache line; the first few children
    // are fetched at once, since most objects have fewer members than it takes to hide a miss.
    for (std::size_t i = 0; i < count && i < 3 * RELEASE_AHEAD; i += 2)
        __builtin_prefetch(&fMembers[i]);
    for (std::size_t i = 0; i < count && i < RELEASE_AHEAD; ++i)
        __builtin_prefetch(fMembers[i].fValue.get());
    for (std::size_t i = 0; i < count; ++i) {
        if (i + RELEASE_AHEAD < count)
            __builtin_prefetch(fMembers[i + RELEASE_AHEAD].fValue.get());
        if (i + 3 * RELEASE_AHEAD < count)
            __builtin_prefetch(&fMembers[i + 3 * RELEASE_AHEAD]);
        // Only the values are released here. The names go when fMembers is destroyed, still before
        // Dispose frees the block they may point into.
        fMembers[i].fValue.reset();
    }
}

// Makes an empty object with room for iCapacity members and copies the text of the names behind
// them in one run. The caller then adds the members, with names cut from that run by InlineName.
// With iLength 0 nothing is read from iNames, so it may be null.
TPersistentObject* TPersistentObject::CreateWithNames(std::size_t iCapacity, const char16_t* iNames,
                                                      std::size_t iLength, TDocumentArena* iArena)
{
    // The node, then the members, then the name text.
    const std::size_t size = sizeof(TPersistentObject) + iCapacity * sizeof(TPersistentMember) + iLength * sizeof(char16_t);
    auto* object = ::new (iArena ? iArena->Allocate(size) : AllocateNodeMemory(size)) TPersistentObject;
    object->PlaceIn(iArena);
    object->fBlockSize = size;
    auto* members = reinterpret_cast<TPersistentMember*>(object + 1);
    object->fMembers.UseStorage(members, iCapacity);
    auto* names = reinterpret_cast<char16_t*>(members + iCapacity);
    std::copy(iNames, iNames + iLength, names);
    object->fInlineNames = names;
    object->fInlineNamesLength = iLength;
    return object;
}

// Offset and length count UTF-16 units in the name text and are not checked. Such a name may point
// into this node's block, so it has to pass through OwnName before it leaves the object.
QString TPersistentObject::InlineName(std::size_t iOffset, std::size_t iLength) const
{
    return TextInPlace(fInlineNames + iOffset, iLength);
}

// Gives a name that may outlive this node. One whose characters lie in the node's own block is
// copied in full, as its text would vanish with the block; other names are returned as they are,
// sharing their data.
QString TPersistentObject::OwnName(const QString& iName) const
{
    const auto* text = reinterpret_cast<const char16_t*>(iName.constData());
    const char16_t* names = fInlineNames;
    if (names && text >= names && text < names + fInlineNamesLength)
        return QString(iName.constData(), iName.size());
    return iName;
}

void TPersistentObject::Dispose() const noexcept
{
    auto* self = const_cast<TPersistentObject*>(this);
    const std::size_t size = fBlockSize;
    self->~TPersistentObject();
    FreeNodeMemory(self, size);
}

// Shallow, like an array's clone: the values are shared. The names go through OwnName because the
// clone has no name text of its own and may outlive this object.
Ref<IPersistentStorage> TPersistentObject::Clone() const
{
    TPersistentObject* clone = CreateWithNames(fMembers.size(), nullptr, 0);
    Ref<IPersistentStorage> result(clone);
    for (const TPersistentMember& member : fMembers)
        clone->fMembers.push_back(TPersistentMember{OwnName(member.fName), member.fValue});
    return result;
}

// Returns the member's position, or -1. Up to 24 members are compared one by one; beyond that a
// hash from name to position is built at the first search and used for later ones.
int TPersistentObject::IndexOf(const QString& iName) const
{
    const int count = int(fMembers.size());
    if (count <= LINEAR_SEARCH_LIMIT) {
        for (int i = 0; i < count; ++i)
            if (SameName(fMembers[std::size_t(i)].fName, iName))
                return i;
        return -1;
    }
    if (!fIndex) {
        // Building the index alters the node, so Changing is called even though this method is
        // const. A first search of a large object is therefore a write.
        Changing();
        fIndex = std::make_unique<QHash<QString, int>>();
        fIndex->reserve(count);
        for (int i = 0; i < count; ++i)
            fIndex->insert(fMembers[std::size_t(i)].fName, i);
    }
    // The positions stored must match fMembers. Code that appends a member has to enter it here,
    // and code that moves members has to drop the index.
    return fIndex->value(iName, -1);
}

// The pointer is borrowed: it takes no reference and holds good only while the member keeps this
// value.
TPersistentStorage* TPersistentObject::Find(const QString& iName) const
{
    const int index = IndexOf(iName);
    return index < 0 ? nullptr : fMembers[std::size_t(index)].fValue.get();
}

// The methods that add or set a member end here, which keeps names unique, as EqualsNode requires.
// A known name gets a new value in its old place: setting a to 3 in a:1, b:2 gives a:3, b:2. A new
// name goes to the end.
void TPersistentObject::AddMember(const QString& iName, TNodeRef iValue)
{
    Changing();
    const int index = IndexOf(iName);
    if (index >= 0) {
        fMembers[std::size_t(index)].fValue = std::move(iValue);
        fMembers[std::size_t(index)].fValue.SettleIn(*this);
        return;
    }
    // The name is kept as given, so one that lies in another node's block must first go through
    // OwnName, as Merge does.
    fMembers.push_back(TPersistentMember{iName, std::move(iValue)});
    fMembers.back().fValue.SettleIn(*this);
    // An index that already exists is kept up to date; if there is none, a later search that needs
    // one builds it with this member included.
    if (fIndex)
        fIndex->insert(iName, int(fMembers.size()) - 1);
}

void TPersistentObject::GetNames(QStringList& oNames) const
{
    oNames = GetNamesArray();
}

// Names come in member order and pass through OwnName, so the list may outlive the object.
QStringList TPersistentObject::GetNamesArray() const
{
    QStringList names;
    names.reserve(qsizetype(fMembers.size()));
    for (const TPersistentMember& member : fMembers)
        names.append(OwnName(member.fName));
    return names;
}

// Throws when the name is missing, where FindValue gives an empty reference. A member holding a
// JSON null is not missing: its node is returned.
Ref<IPersistentStorage> TPersistentObject::GetValue(const QString& iName) const
{
    TPersistentStorage* node = Find(iName);
    if (!node)
        throw EPersistentNoSuchItem(QStringLiteral("No such item: %1").arg(iName));
    return Ref<IPersistentStorage>(node);
}

// The list is fixed at the time of the call, but the values in it are the object's own nodes, not
// copies.
Ref<IPersistentArray> TPersistentObject::GetValues() const
{
    TPersistentArray* values = TPersistentArray::CreateWithCapacity(fMembers.size());
    Ref<IPersistentArray> result(values);
    for (const TPersistentMember& member : fMembers)
        values->fItems.push_back(member.fValue);
    return result;
}

bool TPersistentObject::TryGetValue(const QString& iName, Ref<IPersistentStorage>& oValue) const
{
    // oValue is overwritten either way and ends up empty when the name is missing.
    oValue = Ref<IPersistentStorage>(Find(iName));
    return bool(oValue);
}

Ref<IPersistentStorage> TPersistentObject::FindValue(const QString& iName) const
{
    return Ref<IPersistentStorage>(Find(iName));
}

// A member of another kind gives the default, just as a missing one does; text that looks like a
// number is not converted.
double TPersistentObject::FindNumber(const QString& iName, double iDefault) const
{
    const TPersistentStorage* node = Find(iName);
    return node && node->Kind() == ptNumber ? static_cast<const TPersistentNumber*>(node)->fValue : iDefault;
}

// A fraction is rounded with halves to even, so 2.5 reads as 2, and a number too large stops at
// the limit of the type.
std::int64_t TPersistentObject::FindInteger(const QString& iName, std::int64_t iDefault) const
{
    const TPersistentStorage* node = Find(iName);
    return node && node->Kind() == ptNumber ? RoundHalfEven(static_cast<const TPersistentNumber*>(node)->fValue)
                                            : iDefault;
}

// The lookup that converts: a number is returned as text with the decimal point of the default
// locale, so 1.5 can read as 1,5. Null, booleans and containers give the default.
QString TPersistentObject::FindString(const QString& iName, const QString& iDefault) const
{
    const TPersistentStorage* node = Find(iName);
    if (!node)
        return iDefault;
    if (node->Kind() == ptString)
        return static_cast<const TPersistentString*>(node)->GetValue();
    if (node->Kind() == ptNumber)
        return FormatGeneralNumber(static_cast<const TPersistentNumber*>(node)->fValue, QLocale().decimalPoint());
    return iDefault;
}

bool TPersistentObject::FindBoolean(const QString& iName, bool iDefault) const
{
    const TPersistentStorage* node = Find(iName);
    return node && node->Kind() == ptBoolean ? static_cast<const TPersistentBoolean*>(node)->fValue : iDefault;
}

// oResult is replaced in either case and is empty when the member is missing or of another kind,
// so a value the caller had in it is lost.
bool TPersistentObject::FindArray(const QString& iName, Ref<IPersistentArray>& oResult) const
{
    TPersistentStorage* node = Find(iName);
    oResult = node && node->Kind() == ptArray ? Ref<IPersistentArray>(static_cast<TPersistentArray*>(node))
                                              : Ref<IPersistentArray>();
    return bool(oResult);
}

bool TPersistentObject::FindObject(const QString& iName, Ref<IPersistentObject>& oResult) const
{
    TPersistentStorage* node = Find(iName);
    oResult = node && node->Kind() == ptObject ? Ref<IPersistentObject>(static_cast<TPersistentObject*>(node))
                                               : Ref<IPersistentObject>();
    return bool(oResult);
}

// Replaces the value when the name already exists, exactly as SetValue does.
void TPersistentObject::Add(const QString& iName, Ref<IPersistentStorage> iItem)
{
    AddMember(iName, AcceptNode(iItem));
}

// An empty container is passed over without touching the object, so a member that already has this
// name keeps its old value.
void TPersistentObject::AddIfNotEmpty(const QString& iName, Ref<IPersistentStorage> iItem)
{
    TNodeRef node = AcceptNode(iItem);
    if (!node->IsEmpty())
        AddMember(iName, std::move(node));
}

void TPersistentObject::SetValue(const QString& iName, Ref<IPersistentStorage> iItem)
{
    AddMember(iName, AcceptNode(iItem));
}

// This and the setters below return the object itself, so that calls can be chained.
Ref<IPersistentObject> TPersistentObject::SetNull(const QString& iName)
{
    AddMember(iName, TNodeRef(new TPersistentNull));
    return Ref<IPersistentObject>(this);
}

Ref<IPersistentObject> TPersistentObject::SetNumber(const QString& iName, double iValue)
{
    AddMember(iName, TNodeRef(new TPersistentNumber(iValue)));
    return Ref<IPersistentObject>(this);
}

// A value equal to the default writes nothing and removes nothing: if the member holds 7, setting
// 5 with a default of 5 leaves the 7.
Ref<IPersistentObject> TPersistentObject::SetNumberDef(const QString& iName, double iValue, double iDefault)
{
    // A NaN compares unequal to everything, itself included, so it is always written.
    if (iValue != iDefault)
        AddMember(iName, TNodeRef(new TPersistentNumber(iValue)));
    return Ref<IPersistentObject>(this);
}

Ref<IPersistentObject> TPersistentObject::SetString(const QString& iName, const QString& iValue)
{
    AddMember(iName, TNodeRef(new TPersistentString(iValue)));
    return Ref<IPersistentObject>(this);
}

Ref<IPersistentObject> TPersistentObject::SetStringDef(const QString& iName, const QString& iValue,
                                                       const QString& iDefault)
{
    // Qt treats a null string and an empty one as equal, so either counts as the default if the
    // other is given for it.
    if (iValue != iDefault)
        AddMember(iName, TNodeRef(new TPersistentString(iValue)));
    return Ref<IPersistentObject>(this);
}

Ref<IPersistentObject> TPersistentObject::SetBoolean(const QString& iName, bool iValue)
{
    AddMember(iName, TNodeRef(new TPersistentBoolean(iValue)));
    return Ref<IPersistentObject>(this);
}

Ref<IPersistentObject> TPersistentObject::SetBooleanDef(const QString& iName, bool iValue, bool iDefault)
{
    if (iValue != iDefault)
        AddMember(iName, TNodeRef(new TPersistentBoolean(iValue)));
    return Ref<IPersistentObject>(this);
}

// The array itself becomes the member, not a copy, so later changes through iValue show in this
// object. A null reference throws.
Ref<IPersistentObject> TPersistentObject::SetArray(const QString& iName, Ref<IPersistentArray> iValue)
{
    AddMember(iName, TNodeRef(NodeOf(iValue.get())));
    return Ref<IPersistentObject>(this);
}

Ref<IPersistentObject> TPersistentObject::SetObject(const QString& iName, Ref<IPersistentObject> iValue)
{
    AddMember(iName, TNodeRef(NodeOf(iValue.get())));
    return Ref<IPersistentObject>(this);
}

// Unlike the CreateArray without a name, whose result belongs to no container, this one puts the
// new array into the object, replacing a member of that name.
Ref<IPersistentArray> TPersistentObject::CreateArray(const QString& iName)
{
    auto* node = new TPersistentArray;
    AddMember(iName, TNodeRef(node));
    return Ref<IPersistentArray>(node);
}

Ref<IPersistentObject> TPersistentObject::CreateObject(const QString& iName)
{
    auto* node = new TPersistentObject;
    AddMember(iName, TNodeRef(node));
    return Ref<IPersistentObject>(node);
}

// A member of this name that is not an object counts as not found and is replaced by a new empty
// object.
Ref<IPersistentObject> TPersistentObject::FindOrCreateObject(const QString& iName)
{
    Ref<IPersistentObject> found;
    return FindObject(iName, found) ? found : CreateObject(iName);
}

Ref<IPersistentArray> TPersistentObject::FindOrCreateArray(const QString& iName)
{
    Ref<IPersistentArray> found;
    return FindArray(iName, found) ? found : CreateArray(iName);
}

// When nothing is found the result is a new object that is not attached here, so what is written
// to it does not reach this tree.
Ref<IPersistentObject> TPersistentObject::FindObjectOrEmpty(const QString& iName) const
{
    Ref<IPersistentObject> found;
    return FindObject(iName, found) ? found : CreatePersistentObject();
}

Ref<IPersistentArray> TPersistentObject::FindArrayOrEmpty(const QString& iName) const
{
    Ref<IPersistentArray> found;
    return FindArray(iName, found) ? found : CreatePersistentArray();
}

void TPersistentObject::DeleteValue(const QString& iName)
{
    const int index = IndexOf(iName);
    if (index < 0)
        return;
    fMembers.erase(fMembers.begin() + index);
    // The members after the deleted one have moved down, which makes their stored positions wrong.
    // The next search of a large object builds the index anew.
    DropIndex();
}

// Removes the member only if it is an empty container; a missing name or any other value is left
// alone.
void TPersistentObject::TruncateValue(const QString& iName)
{
    const int index = IndexOf(iName);
    if (index < 0 || !fMembers[std::size_t(index)].fValue->IsEmpty())
        return;
    fMembers.erase(fMembers.begin() + index);
    DropIndex();
}

// Removes empty containers wherever they stand, unlike an array's Truncate, and keeps the order of
// the rest. It does not look deeper: in a:{b:{}} the member a is not empty and stays.
void TPersistentObject::Truncate()
{
    const auto removed = std::remove_if(fMembers.begin(), fMembers.end(),
                                        [](const TPersistentMember& m) { return m.fValue->IsEmpty(); });
    // Nothing has moved in this case, so the index is still right and is kept.
    if (removed == fMembers.end())
        return;
    fMembers.erase(removed, fMembers.end());
    DropIndex();
}

// On a shared name the value from iValue wins: a:1, b:2 merged with b:3, c:4 gives a:1, b:3, c:4.
// Nested objects are replaced whole, not merged, and the values are shared with the source.
Ref<IPersistentObject> TPersistentObject::Merge(const Ref<IPersistentObject>& iValue)
{
    const auto* source = static_cast<const TPersistentObject*>(NodeOf(iValue.get()));
    if (source == this)
        return Ref<IPersistentObject>(this);
    // A copy of the members, so that merging an object that shares members with this one
    // reads a stable list.
    const std::vector<TPersistentMember> members(source->fMembers.begin(), source->fMembers.end());
    // The names may lie in the source's block, which this object can outlive, hence OwnName.
    for (const TPersistentMember& member : members)
        AddMember(source->OwnName(member.fName), TNodeRef(member.fValue.get()));
    return Ref<IPersistentObject>(this);
}

// --- Constructors ---------------------------------------------------------------------------

Ref<IPersistentNull> CreatePersistentNull()
{
    return Ref<IPersistentNull>(new TPersistentNull);
}

Ref<IPersistentNumber> CreatePersistentNumber(double iValue)
{
    return Ref<IPersistentNumber>(new TPersistentNumber(iValue));
}

Ref<IPersistentString> CreatePersistentString(const QString& iValue)
{
    return Ref<IPersistentString>(new TPersistentString(iValue));
}

Ref<IPersistentBoolean> CreatePersistentBoolean(bool iValue)
{
    return Ref<IPersistentBoolean>(new TPersistentBoolean(iValue));
}

Ref<IPersistentArray> CreatePersistentArray()
{
    return Ref<IPersistentArray>(new TPersistentArray);
}

Ref<IPersistentObject> CreatePersistentObject()
{
    return Ref<IPersistentObject>(new TPersistentObject);
}

// --- Readers --------------------------------------------------------------------------------

namespace {

// The kind is checked once, when a reader is made, so the reader can use the node's members
// directly afterwards.
const TPersistentObject* ObjectNodeOf(const IPersistentObject& iObject)
{
    const TPersistentStorage* node = NodeOf(&iObject);
    if (node->Kind() != ptObject)
        ThrowCastError();
    return static_cast<const TPersistentObject*>(node);
}

const TPersistentArray* ArrayNodeOf(const IPersistentArray& iArray)
{
    const TPersistentStorage* node = NodeOf(&iArray);
    if (node->Kind() != ptArray)
        ThrowCastError();
    return static_cast<const TPersistentArray*>(node);
}

} // namespace

// --- TPersistentItemReader ------------------------------------------------------------------

TPersistentItemReader::TPersistentItemReader(const IPersistentArray& iArray) : fArray(ArrayNodeOf(iArray)) {}

int TPersistentItemReader::Count() const noexcept
{
    return int(fArray->fItems.size());
}

// Takes no reference, so the pointer holds good only while the array still has the item.
IPersistentStorage* TPersistentItemReader::Item(int iIndex) const
{
    if (iIndex < 0 || std::size_t(iIndex) >= fArray->fItems.size())
        ThrowRangeError();
    return fArray->fItems[std::size_t(iIndex)].get();
}

// Null means the item is of another kind; a bad index throws.
IPersistentObject* TPersistentItemReader::Object(int iIndex) const
{
    if (iIndex < 0 || std::size_t(iIndex) >= fArray->fItems.size())
        ThrowRangeError();
    TPersistentStorage* node = fArray->fItems[std::size_t(iIndex)].get();
    return node->Kind() == ptObject ? static_cast<TPersistentObject*>(node) : nullptr;
}

// --- TPersistentMemberReader ----------------------------------------------------------------

TPersistentMemberReader::TPersistentMemberReader(const IPersistentObject& iObject) : fObject(ObjectNodeOf(iObject)) {}

bool TPersistentMemberReader::Find(const QString& iName)
{
    // Objects are read field by field in the order they were written in, so the member after
    // the one found last is nearly always the one asked for; the search goes on from there and
    // wraps round, and a large object falls back to its name index.
    const int count = int(fObject->fMembers.size());
    if (count <= LINEAR_SEARCH_LIMIT) {
        // The object may have lost members since the last search, so a place past the end starts
        // again at the front.
        int i = fNext < count ? fNext : 0;
        for (int tried = 0; tried < count; ++tried) {
            const TPersistentMember& member = fObject->fMembers[std::size_t(i)];
            // Moved on before the comparison, so that on a hit i already names the member to try
            // first next time. With a, b, c, finding a sets fNext to 1 and b is then found at the
            // first try; asking for a again goes by way of c.
            if (++i == count)
                i = 0;
            if (SameName(member.fName, iName)) {
                fNext = i;
                fCurrent = member.fValue.get();
                return true;
            }
        }
        // A miss leaves fNext alone: an optional field that was not written costs one full round,
        // but the next field is still found at once.
        fCurrent = nullptr;
        return false;
    }
    const int index = fObject->IndexOf(iName);
    fCurrent = index < 0 ? nullptr : fObject->fMembers[std::size_t(index)].fValue.get();
    return fCurrent != nullptr;
}

// Gives ptNull both after a miss and for a real JSON null; only the result of Find tells the two
// apart.
TPersistentType TPersistentMemberReader::Type() const noexcept
{
    return fCurrent ? fCurrent->Kind() : ptNull;
}

// The cast is not checked, here or in the three readers of values below. Find must have succeeded
// and Type must have given the matching kind before one of them is called.
double TPersistentMemberReader::Number() const noexcept
{
    return static_cast<const TPersistentNumber*>(fCurrent)->fValue;
}

QString TPersistentMemberReader::String() const
{
    return static_cast<const TPersistentString*>(fCurrent)->GetValue();
}

// The view borrows the node's text, so it must not be used after the node is gone or its text has
// changed.
QStringView TPersistentMemberReader::StringView() const noexcept
{
    return static_cast<const TPersistentString*>(fCurrent)->Text();
}

bool TPersistentMemberReader::Boolean() const noexcept
{
    return static_cast<const TPersistentBoolean*>(fCurrent)->fValue;
}

// A counted reference to the node in the tree, which may be kept after the reader is gone; it is
// empty after a miss.
Ref<IPersistentStorage> TPersistentMemberReader::Node() const
{
    return Ref<IPersistentStorage>(const_cast<TPersistentStorage*>(fCurrent));
}
