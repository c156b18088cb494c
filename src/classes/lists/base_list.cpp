/*
 * Keeps an ordered list of reference-counted items, each paired with optional metadata, and
 * copies, shuffles and synchronises such lists. Additions pass through InsertOwned and single
 * deletions through DeleteLocked, which run the before and after hooks, keep the membership counts
 * in step and mark the contents as changed. Public methods open a read or update scope and then
 * call the inner ones, which rely on the caller's scope. The membership table counts each item by
 * address; bulk changes only mark it stale, and EnsureMembership recounts it before the next
 * lookup. Work that takes items from another list first copies them into a snapshot.
 */
#include "classes/lists/base_list.h"

#include "classes/model/interface_cast.h"
#include "classes/lists/lcs.h"
#include "classes/threads/message_queue.h"
#include "classes/system/random.h"

#include <random>

namespace {

// Walks over its own vector of references, so changes to the list after GetEnumerator do not show
// up here and cannot invalidate the walk.
class TBaseListEnumerator final : public TInterfacedObject, public IBaseListEnumerator {
public:
    explicit TBaseListEnumerator(std::vector<Ref<IInterface>> iItems) : fItems(std::move(iItems)) {}

    Ref<IInterface> GetCurrent() override
    {
        // Index -1 (before the first MoveNext) and index size (after the last item) both throw, so
        // MoveNext has to return true before the current item is read.
        if (fIndex < 0 || fIndex >= std::ptrdiff_t(fItems.size()))
            throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
        return fItems[std::size_t(fIndex)];
    }
    bool MoveNext() override
    {
        // The index stops at size, so calls after the end go on returning false. With two items it
        // runs -1, 0, 1, 2 and stays at 2.
        if (fIndex < std::ptrdiff_t(fItems.size()))
            ++fIndex;
        return fIndex < std::ptrdiff_t(fItems.size());
    }

private:
    const std::vector<Ref<IInterface>> fItems;
    std::ptrdiff_t fIndex = -1;
};

using TMembership = TKeyTable<int>;

// Identity is the pointer's address; no comparison method of the item is consulted.
std::uint64_t KeyOf(const IInterface* iItem) noexcept
{
    return std::uint64_t(reinterpret_cast<std::uintptr_t>(iItem));
}

void CountIn(TMembership& ioMembership, const IInterface* iItem)
{
    // Counts rather than flags, because a list that is not unique may hold the same item several
    // times. This relies on a newly added key starting at zero.
    ++ioMembership.FindOrAdd(KeyOf(iItem));
}

void CountOut(TMembership& ioMembership, const IInterface* iItem)
{
    int* count = ioMembership.Find(KeyOf(iItem));
    // The key goes with the last occurrence, so its presence alone means "held". An item held
    // twice goes from 2 to 1 and stays; the next removal erases it.
    if (count && --*count <= 0)
        ioMembership.Erase(KeyOf(iItem));
}

IObservable* AsObservable(IInterface* iObject)
{
    return InterfaceCast<IObservable>(iObject);
}

}  // namespace

void TBaseList::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TBaseListClassConfig>().ChangeMessage(MSG_LIST_CHANGE).Queue(mqtDefault);
}

TBaseList::TBaseList(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

TBaseList::~TBaseList() = default;  // references go without any hook

void TBaseList::ThrowOutOfRange()
{
    throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
}

void TBaseList::CheckIndex(int iIndex) const
{
    // Valid positions are 0 to size - 1. Insertions check for themselves, since they also accept
    // size as the place after the last entry.
    if (iIndex < 0 || iIndex >= fEntries.size())
        ThrowOutOfRange();
}

// ---------------------------------------------------------------------------------------------
// Reading

Ref<IBaseList> TBaseList::CreateEmpty()
{
    // A new object of exactly this class, made as the class's field declaration or the factory
    // makes it.
    Ref<IBaseList> result = QueryRef<IBaseList>(TSerializableObject::CreateSameClass());
    if (!result)
        throw Exception(QStringLiteral("%1 cannot create an empty list of its class").arg(ClassName()));
    return result;
}

Ref<ISerializable> TBaseList::CreateSameClass()
{
    // CreateEmpty calls the base class version by its qualified name; a plain virtual call there
    // would come back here and recurse without end.
    return Ref<ISerializable>(CreateEmpty());
}

int TBaseList::GetCount()
{
    TReadScope read(*this);
    return int(fEntries.size());
}

bool TBaseList::IsEmpty()
{
    return GetCount() == 0;
}

Ref<IInterface> TBaseList::GetListItem(int iIndex)
{
    TReadScope read(*this);
    CheckIndex(iIndex);
    return fEntries[iIndex].Item;
}

Ref<IInterface> TBaseList::GetListItemMetadata(int iIndex)
{
    TReadScope read(*this);
    CheckIndex(iIndex);
    return fEntries[iIndex].Metadata;
}

QList<Ref<IInterface>> TBaseList::ToArray()
{
    TReadScope read(*this);
    QList<Ref<IInterface>> result;
    result.reserve(qsizetype(fEntries.size()));
    for (const TEntry& entry : fEntries)
        result.append(entry.Item);
    return result;
}

// Both vectors are emptied first and filled under one read scope, so equal indexes belong to the
// same entry; an entry without metadata gives a null there.
void TBaseList::GetItemsWithMetadata(std::vector<Ref<IInterface>>& oItems, std::vector<Ref<IInterface>>& oMetadata)
{
    TReadScope read(*this);
    oItems.clear();
    oMetadata.clear();
    oItems.reserve(std::size_t(fEntries.size()));
    oMetadata.reserve(std::size_t(fEntries.size()));
    for (const TEntry& entry : fEntries) {
        oItems.push_back(entry.Item);
        oMetadata.push_back(entry.Metadata);
    }
}

Ref<IBaseListEnumerator> TBaseList::GetEnumerator()
{
    TReadScope read(*this);
    return Ref<IBaseListEnumerator>(new TBaseListEnumerator(OwnSnapshot().Items));
}

// Has to follow every insertion into fEntries, as NoteOut follows every removal, or the counts
// drift from the contents. A stale table is left alone, since it will be recounted as a whole.
void TBaseList::NoteIn(IInterface* iItem)
{
    if (fInBulkChange)
        fMembershipStale = true;
    if (!fMembershipStale)
        CountIn(fMembership, iItem);
}

void TBaseList::NoteOut(IInterface* iItem)
{
    if (fInBulkChange)
        fMembershipStale = true;
    if (!fMembershipStale)
        CountOut(fMembership, iItem);
}

void TBaseList::EnsureMembership()
{
    // The recount visits the whole list, but only once for each time the table went stale; later
    // lookups return here at once.
    if (!fMembershipStale)
        return;
    fMembership.Clear();
    fMembership.Reserve(std::size_t(fEntries.size()));
    for (const TEntry& entry : fEntries)
        CountIn(fMembership, entry.Item.get());
    fMembershipStale = false;
}

// Expects the caller to have opened a scope, as IndexOf and Remove do. For an item held more than
// once the first position is returned, for one not held -1.
int TBaseList::IndexOfLocked(IInterface* iItem)
{
    EnsureMembership();
    // The membership count answers "not here" at once, which is the usual answer for a new
    // item; only an item held needs the search for its first position.
    if (!fMembership.Contains(KeyOf(iItem)))
        return -1;
    for (qsizetype i = 0; i < fEntries.size(); ++i)
        if (fEntries[i].Item.get() == iItem)
            return int(i);
    return -1;
}

int TBaseList::IndexOf(IInterface* iItem)
{
    TReadScope read(*this);
    return IndexOfLocked(iItem);
}

bool TBaseList::Contains(IInterface* iItem)
{
    return IndexOf(iItem) >= 0;
}

// iIndex counts matching items only, from zero: if the first and third of three items match, index
// 1 returns the third. Too few matches, or a negative index, end in EListError and not in a null
// result. The predicate runs inside the read scope.
Ref<IInterface> TBaseList::FindItemWhere(const std::function<bool(IInterface* iItem)>& iSupports, int iIndex)
{
    TReadScope read(*this);
    int seen = 0;
    for (const TEntry& entry : fEntries) {
        if (entry.Item && iSupports(entry.Item.get())) {
            if (seen == iIndex)
                return entry.Item;
            ++seen;
        }
    }
    throw EListError(QStringLiteral("No such item"));
}

TBaseList::TSnapshot TBaseList::SnapshotOf(IBaseList* iList)
{
    TSnapshot result;
    if (!iList)
        throw EListError(QStringLiteral("No list given"));
    // Stands before the try block, so EndRead is called only for a read that has begun.
    iList->BeginRead();
    try {
        // Lists built on this class are copied straight from their entries; other implementations
        // are read item by item through the interface. Both ways keep items and metadata aligned
        // by index.
        if (auto* list = dynamic_cast<TBaseList*>(iList)) {
            result = list->OwnSnapshot();
        } else {
            const int count = iList->GetCount();
            for (int i = 0; i < count; ++i) {
                result.Items.push_back(iList->GetListItem(i));
                result.Metadata.push_back(iList->GetListItemMetadata(i));
            }
        }
    } catch (...) {
        iList->EndRead();
        throw;
    }
    iList->EndRead();
    return result;
}

// Opens no scope of its own: GetEnumerator and SnapshotOf have begun the read before they call it.
TBaseList::TSnapshot TBaseList::OwnSnapshot() const
{
    TSnapshot result;
    result.Items.reserve(fEntries.size());
    result.Metadata.reserve(fEntries.size());
    for (const TEntry& entry : fEntries) {
        result.Items.push_back(entry.Item);
        result.Metadata.push_back(entry.Metadata);
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Insertion

Ref<IInterface> TBaseList::CreateItemMetadata(IInterface*)
{
    // With a null result the adding methods skip CopyItemMetadata, so metadata handed in is
    // dropped unless a subclass creates an object to receive it.
    return nullptr;
}

void TBaseList::CopyItemMetadata(IInterface*, IInterface*) {}

// iCount is the total wanted, not the number still to come: 10 entries with 5 more expected need
// 15.
void TBaseList::ReserveItems(int iCount)
{
    if (iCount <= 0)
        return;
    // Only when the room is short: a list emptied from the front keeps its room at the end of
    // its block, where the first append finds it without a new block.
    if (fEntries.capacity() < iCount)
        fEntries.reserve(iCount);
    // A stale table needs no room yet; EnsureMembership reserves it when it recounts.
    if (!fInBulkChange && !fMembershipStale)
        fMembership.Reserve(std::size_t(iCount));
}

// DoBeforeInsert can refuse by throwing while the list is still untouched; DoAfterInsert finds the
// entry in place and already counted. An index equal to the size appends.
int TBaseList::InsertOwned(int iIndex, IInterface* iItem, Ref<IInterface> iOwnMetadata)
{
    if (!iItem)
        throw EListError(QStringLiteral("A list item cannot be nil"));
    if (iIndex < 0 || iIndex > fEntries.size())
        ThrowOutOfRange();
    DoBeforeInsert(iItem, iOwnMetadata.get(), iIndex);
    fEntries.insert(fEntries.begin() + iIndex, TEntry{Ref<IInterface>(iItem), std::move(iOwnMetadata)});
    NoteIn(iItem);
    fChanged |= ctContents;
    // The metadata is read back from the entry because iOwnMetadata was moved into it above.
    DoAfterInsert(iItem, fEntries[iIndex].Metadata.get(), iIndex);
    return iIndex;
}

int TBaseList::AddWithMetadata(IInterface* iItem, IInterface* iMetadata)
{
    TUpdateScope update(*this);
    // InsertOwned tests this too, but only after CreateItemMetadata would already have been given
    // the null item.
    if (!iItem)
        throw EListError(QStringLiteral("A list item cannot be nil"));
    // The list makes its own metadata object and copies the given one into it, so two lists
    // holding the same item do not share one.
    Ref<IInterface> own = CreateItemMetadata(iItem);
    if (own && iMetadata)
        CopyItemMetadata(iMetadata, own.get());
    return InsertOwned(int(fEntries.size()), iItem, std::move(own));
}

int TBaseList::Add(IInterface* iItem)
{
    return AddWithMetadata(iItem, nullptr);
}

void TBaseList::InsertWithMetadata(int iIndex, IInterface* iItem, IInterface* iMetadata)
{
    TUpdateScope update(*this);
    if (!iItem)
        throw EListError(QStringLiteral("A list item cannot be nil"));
    if (iIndex < 0 || iIndex > fEntries.size())
        ThrowOutOfRange();
    Ref<IInterface> own = CreateItemMetadata(iItem);
    if (own && iMetadata)
        CopyItemMetadata(iMetadata, own.get());
    InsertOwned(iIndex, iItem, std::move(own));
}

void TBaseList::Insert(int iIndex, IInterface* iItem)
{
    InsertWithMetadata(iIndex, iItem, nullptr);
}

void TBaseList::DoBeforeInsert(IInterface* iItem, IInterface*, int)
{
    // While fInsertingNewItems is set the lookup is skipped, so whoever sets it must know that the
    // items are not yet in the list.
    if (fUnique && !fInsertingNewItems) {
        EnsureMembership();
        if (fMembership.Contains(KeyOf(iItem)))
            throw EListError(QStringLiteral("Item is not unique"));
    }
}

// Begins one observation per insertion, which DoAfterDelete ends per deletion. The two must stay
// paired, so fObserveMetadata should not change while the list holds entries.
void TBaseList::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int)
{
    if (TMessageQueue* queue = MessageQueue()) {
        queue->BeginObserve(AsObservable(iItem));
        if (fObserveMetadata)
            queue->BeginObserve(AsObservable(iMetadata));
    }
}

void TBaseList::Append(IBaseList* iValue, bool iWithMetadata)
{
    TUpdateScope update(*this);
    // Copied before the first addition, so a list can be appended to itself: A, B becomes A, B, A,
    // B and the loop still ends.
    const TSnapshot other = SnapshotOf(iValue);
    for (std::size_t i = 0; i < other.Items.size(); ++i)
        AddWithMetadata(other.Items[i].get(), iWithMetadata ? other.Metadata[i].get() : nullptr);
}

void TBaseList::InsertList(int iIndex, IBaseList* iValue, bool iWithMetadata)
{
    TUpdateScope update(*this);
    if (iIndex < 0)
        ThrowOutOfRange();
    // An index past the end appends here, whereas InsertWithMetadata throws for it.
    if (iIndex >= fEntries.size()) {
        Append(iValue, iWithMetadata);
        return;
    }
    const TSnapshot other = SnapshotOf(iValue);
    // The target moves on with each item to keep their order: X, Y inserted at 1 into A, B gives
    // A, X, Y, B.
    for (std::size_t i = 0; i < other.Items.size(); ++i)
        InsertWithMetadata(iIndex + int(i), other.Items[i].get(), iWithMetadata ? other.Metadata[i].get() : nullptr);
}

// ---------------------------------------------------------------------------------------------
// Deletion

void TBaseList::DoQueryDelete(IInterface*, IInterface*, bool&, int) {}

void TBaseList::DoBeforeDelete(IInterface*, IInterface*, int) {}

void TBaseList::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int)
{
    if (TMessageQueue* queue = MessageQueue()) {
        queue->EndObserve(AsObservable(iItem));
        if (fObserveMetadata)
            queue->EndObserve(AsObservable(iMetadata));
    }
}

bool TBaseList::DeleteLocked(int iIndex)
{
    CheckIndex(iIndex);
    // Held here: the hooks may be the last to use them.
    const Ref<IInterface> item = fEntries[iIndex].Item;
    const Ref<IInterface> metadata = fEntries[iIndex].Metadata;
    bool allow = true;
    bool deleted = false;
    if (!IsDeleting())
        DoQueryDelete(item.get(), metadata.get(), allow, iIndex);
    // IsDeleting is asked again because the hook has run in between. The hooks must not shift
    // entries, as the erase below still uses the same index.
    if (allow && !IsDeleting()) {
        DoBeforeDelete(item.get(), metadata.get(), iIndex);
        fEntries.erase(fEntries.begin() + iIndex);
        NoteOut(item.get());
        DoAfterDelete(item.get(), metadata.get(), iIndex);
        deleted = true;
    }
    fChanged |= ctContents;
    return deleted;
}

bool TBaseList::Delete(int iIndex)
{
    TUpdateScope update(*this);
    return DeleteLocked(iIndex);
}

void TBaseList::DeleteRange(int iStartIndex, int iEndIndex)
{
    TUpdateScope update(*this);
    // Both ends are inclusive. Reversed bounds mean an empty range and return before any index is
    // checked.
    if (iEndIndex < iStartIndex)
        return;
    // The whole range is checked first, so a bad range deletes nothing.
    CheckIndex(iStartIndex);
    CheckIndex(iEndIndex);
    // After a deletion the next entry slides into the same position, so only a refusal moves on.
    // For range 1 to 3 of A, B, C, D, E with C refused, B goes, C is passed over, D goes, and A,
    // C, E remain.
    int position = iStartIndex;
    for (int n = iEndIndex - iStartIndex + 1; n > 0; --n)
        if (!DeleteLocked(position))
            ++position;
}

// Takes out every occurrence, first to last, unless a deletion is refused; an item not held
// changes nothing.
void TBaseList::Remove(IInterface* iItem)
{
    TUpdateScope update(*this);
    // A refused deletion leaves the item where it is, where the next look would find it again.
    for (int index = IndexOfLocked(iItem); index >= 0; index = IndexOfLocked(iItem))
        if (!DeleteLocked(index))
            break;
}

void TBaseList::DoClear()
{
    // Most clears empty the list: its tables are then rebuilt, if ever, from what comes in next.
    TBulkChangeScope bulk(*this);
    const qsizetype before = fEntries.size();
    // Counts the entries that stayed. Each deletion brings the next entry to this position, and
    // refused ones gather in front of it in their old order.
    qsizetype i = 0;
    while (i < fEntries.size()) {
        const Ref<IInterface> item = fEntries[i].Item;
        const Ref<IInterface> metadata = fEntries[i].Metadata;
        bool allow = true;
        if (!IsDeleting())
            DoQueryDelete(item.get(), metadata.get(), allow, int(i));
        if (allow && !IsDeleting()) {
            DoBeforeDelete(item.get(), metadata.get(), int(i));
            fEntries.erase(fEntries.begin() + i);
            NoteOut(item.get());
            DoAfterDelete(item.get(), metadata.get(), int(i));
        } else {
            ++i;
        }
    }
    if (fEntries.size() != before)
        fChanged |= ctContents;
}

// ---------------------------------------------------------------------------------------------
// Moving

void TBaseList::DoBeforeMove(IInterface*, IInterface*, int, int) {}

void TBaseList::DoAfterMove(IInterface*, IInterface*, int, int) {}

void TBaseList::MoveLocked(int iOldIndex, int iNewIndex)
{
    CheckIndex(iOldIndex);
    TEntry entry = fEntries[iOldIndex];
    DoBeforeMove(entry.Item.get(), entry.Metadata.get(), iNewIndex, iOldIndex);
    fEntries.erase(fEntries.begin() + iOldIndex);
    // The new index counts positions after the entry was taken out. Moving 1 to 3 in A, B, C, D
    // leaves A, C, D and then gives A, C, D, B; an index of 99 is clamped to the same place.
    // DoBeforeMove still sees the index as requested, DoAfterMove the one used.
    const int newIndex = std::clamp(iNewIndex, 0, int(fEntries.size()));
    fEntries.insert(fEntries.begin() + newIndex, entry);
    DoAfterMove(entry.Item.get(), entry.Metadata.get(), newIndex, iOldIndex);
    fChanged |= ctContents;
}

void TBaseList::Move(int iOldIndex, int iNewIndex)
{
    TUpdateScope update(*this);
    MoveLocked(iOldIndex, iNewIndex);
}

void TBaseList::ShuffleFrom(int iStart)
{
    TUpdateScope update(*this);
    if (iStart < 0)
        ThrowOutOfRange();
    // Entries before iStart keep their places. With five entries and iStart 2 the count is 3, so
    // entries 3 and 4 are moved within positions 2 to 4; a start at or past the end leaves nothing
    // to do.
    const int count = int(fEntries.size()) - iStart;
    TRandomEngine& random = ThreadRandomEngine();
    // Each item in turn goes to a uniformly drawn place among those before it: every order is
    // equally likely.
    for (int i = 1; i < count; ++i) {
        const int r = std::uniform_int_distribution<int>(0, i)(random);
        MoveLocked(iStart + i, iStart + r);
    }
}

void TBaseList::Shuffle()
{
    ShuffleFrom(0);
}

// ---------------------------------------------------------------------------------------------
// Copies and synchronisation

Ref<IBaseList> TBaseList::Slice(int iStartIndex, int iEndIndex)
{
    TReadScope read(*this);
    if (iStartIndex < 0)
        ThrowOutOfRange();
    Ref<IBaseList> result = CreateEmpty();
    // The end is inclusive and cut to the last entry: with four entries, 2 to 10 yields entries 2
    // and 3. A start past the end gives an empty list, while a negative one throws.
    const int end = std::min(iEndIndex, int(fEntries.size()) - 1);
    for (int i = iStartIndex; i <= end; ++i)
        result->AddWithMetadata(ItemAt(i), MetadataAt(i));
    return result;
}

// Only adds; DoAssign has cleared the list before. The items themselves are shared with the
// source, whatever the copy flag says.
void TBaseList::AssignItems(IBaseList* iSource, bool)
{
    const TSnapshot source = SnapshotOf(iSource);
    for (std::size_t i = 0; i < source.Items.size(); ++i)
        AddWithMetadata(source.Items[i].get(), source.Metadata[i].get());
}

void TBaseList::DoAssign(ISerializable* iSource, bool iCopy)
{
    // Assigning a list to itself would otherwise clear the source before it is read. The
    // implementor is compared because the source arrives as an interface pointer.
    if (iSource && iSource->GetImplementor() == this)
        return;
    TSerializableObject::DoAssign(iSource, iCopy);
    // A source that is not a list leaves the entries as they are. Entries that refuse deletion in
    // DoClear stay in front of the assigned ones.
    if (auto* list = dynamic_cast<IBaseList*>(iSource)) {
        DoClear();
        AssignItems(list, iCopy);
    }
}

// Keeps the longest run of items common to both lists, with their present metadata, and changes
// only the rest. From A, B, C to B, D, C the common run is B, C: A is deleted, then D is inserted
// at 1. False means a deletion was refused; those made before it stand.
bool TBaseList::Sync(IBaseList* iValue, bool iWithMetadata)
{
    TUpdateScope update(*this);
    const TSnapshot other = SnapshotOf(iValue);

    // Plain pointers are enough: whatever ends up in the common run is also held by the snapshot,
    // even while entries are being deleted.
    QList<IInterface*> a;
    a.reserve(qsizetype(fEntries.size()));
    for (const TEntry& entry : fEntries)
        a.append(entry.Item.get());
    QList<IInterface*> b;
    b.reserve(qsizetype(other.Items.size()));
    for (const Ref<IInterface>& item : other.Items)
        b.append(item.get());
    const QList<IInterface*> common = TLCS<IInterface*>::LongestCommonSubsequenceArray(a, b);

    // Deletion pass: what is not part of the common run goes.
    qsizetype i = 0;
    // Deleting comes before inserting so that a unique list can take an item that changed its
    // place: the old occurrence is gone before the new one arrives. Once the common run is used
    // up, all remaining entries go.
    while (i < qsizetype(fEntries.size())) {
        if (i < common.size() && fEntries[i].Item.get() == common[i]) {
            ++i;
            continue;
        }
        if (!DeleteLocked(int(i)))
            return false;  // the positions below would no longer match the common run
    }
    // Insertion pass: what the other list has beyond the common run comes in at its place.
    qsizetype k = 0;
    for (std::size_t j = 0; j < other.Items.size(); ++j) {
        if (k < common.size() && other.Items[j].get() == common[k]) {
            ++k;
            continue;
        }
        // Everything before j already equals the other list, so j is the right position here too.
        InsertWithMetadata(int(j), other.Items[j].get(), iWithMetadata ? other.Metadata[j].get() : nullptr);
    }
    return true;
}
