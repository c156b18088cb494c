/*
 * Wraps a string list, its own or a borrowed one, as a lockable IStrings with name=value access,
 * text forms, file storage, sorting and set operations. Operations run as short lambdas through
 * Read or Change, so checks and the access they protect happen under one hold of fMutex. Lines
 * from another list are first copied under that list's lock, and parsing and disk work are done
 * outside the lock. The mutex is recursive and may be shared with an owner, so a caller already
 * holding it can still use the list.
 */
#include "classes/xml/strings.h"

#include "classes/system/save_file.h"
#include "classes/system/random.h"
#include "classes/xml/strings_text.h"
#include "classes/system/system_info.h"

#include <QtCore/QFile>

#include <utility>

namespace {

// A name holding "=" cannot be a name=value line: the line would answer to the part before
// the "=", and every stored form would carry the rest over into the value. An empty name has no
// place in the stored forms either: it would be gone after a save and a load.
void CheckLineName(const QString& iName)
{
    // Both checks throw before the list is touched, so a refused name leaves the lines as they
    // were.
    if (iName.isEmpty())
        throw EStringListError(QStringLiteral("Invalid name \"\": a name of a name=value list may not be empty"));
    if (iName.contains(QLatin1Char('=')))
        throw EStringListError(
            QStringLiteral("Invalid name \"%1\": a name of a name=value list may not contain \"=\"").arg(iName));
}

struct TLineCopy {
    QString fText;
    std::uint32_t fData = 0;
};

// The lines of another list, copied under its own lock, so that this list's lock is never held
// together with another one (two lists merging into each other from two threads cannot
// deadlock, and a list may be merged into itself).
std::vector<TLineCopy> CopyLines(IStrings* iSource)
{
    std::vector<TLineCopy> lines;
    if (!iSource)
        return lines;
    // The read lock spans the count and the lines, so the list cannot shrink between them. It is
    // released on the error path too, or other threads would wait forever.
    iSource->BeginRead();
    try {
        const int count = iSource->GetCount();
        lines.reserve(size_t(count));
        for (int i = 0; i < count; ++i)
            lines.push_back({iSource->GetItem(i), iSource->GetData(i)});
    } catch (...) {
        iSource->EndRead();
        throw;
    }
    iSource->EndRead();
    return lines;
}

QStringList LinesOf(const TStrings& iStrings)
{
    QStringList lines;
    const int count = iStrings.Count();
    lines.reserve(count);
    for (int i = 0; i < count; ++i)
        lines.append(iStrings.Get(i));
    return lines;
}

// Holds the list's lock from construction to destruction, so the lines stay put for the whole loop
// while other threads wait. The mutex belongs to a thread, so the enumerator has to be destroyed
// on the thread that created it. The index starts at -1, so MoveNext comes before GetCurrent: with
// two lines it returns true, true, false.
class TStringsEnumerator final : public TInterfacedObject, public virtual IStringsEnumerator {
public:
    explicit TStringsEnumerator(Ref<IStrings> iStrings) : fStrings(std::move(iStrings)) { fStrings->BeginRead(); }
    ~TStringsEnumerator() override { fStrings->EndRead(); }

    QString GetCurrent() override { return fStrings->GetItem(fIndex); }
    bool MoveNext() override { return ++fIndex < fStrings->GetCount(); }

private:
    Ref<IStrings> fStrings;
    int fIndex = -1;
};

} // namespace

// ---------------------------------------------------------------------------------------------
// Construction

TStringsAdapter::TStringsAdapter() : TStringsAdapter(nullptr, Ref<IMutex>()) {}

// Without iStrings the adapter creates and owns a list. Otherwise fStrings only borrows the
// caller's list, which must outlive the adapter, and fOwnList stays empty. Without iMutex it gets
// a mutex of its own.
TStringsAdapter::TStringsAdapter(TStrings* iStrings, IMutex* iMutex)
    : fMutex(iMutex ? Ref<IMutex>(iMutex) : NewMutex()), fStrings(iStrings)
{
    if (!fStrings) {
        fOwnList = std::make_unique<TStringList>();
        fStrings = fOwnList.get();
    }
}

TStringsAdapter::TStringsAdapter(std::unique_ptr<TStringList> iOwnList, Ref<IMutex> iMutex)
    : fMutex(iMutex ? std::move(iMutex) : NewMutex()),
      fOwnList(iOwnList ? std::move(iOwnList) : std::make_unique<TStringList>())
{
    fStrings = fOwnList.get();
}

TStringsAdapter::~TStringsAdapter() = default;

// The list is new and owned, but it locks through iMutex, so an owner holding that mutex keeps
// other threads out of the list as well.
Ref<TStringsAdapter> TStringsAdapter::CreateWithMutex(IMutex* iMutex)
{
    return Ref<TStringsAdapter>(new TStringsAdapter(nullptr, Ref<IMutex>(iMutex)));
}

Ref<TStringsAdapter> TStringsAdapter::CreateCloned(const TStrings& iStrings)
{
    return Ref<TStringsAdapter>(new TStringsAdapter(CopyList(iStrings), Ref<IMutex>()));
}

std::unique_ptr<TStringList> TStringsAdapter::CopyList(const TStrings& iStrings)
{
    auto copy = std::make_unique<TStringList>();
    const int count = iStrings.Count();
    // Lines are added before the settings, so the source's sorting and duplicate rule do not act
    // on the copy while it is being filled. The caller must hold whatever lock protects iStrings.
    for (int i = 0; i < count; ++i)
        copy->Add(iStrings.Get(i), iStrings.GetData(i));
    copy->SetEncoding(iStrings.Encoding());
    if (const auto* list = dynamic_cast<const TStringList*>(&iStrings)) {
        copy->SetCaseSensitive(list->CaseSensitive());
        copy->SetDuplicates(list->Duplicates());
        copy->SetSorted(list->Sorted());
    }
    return copy;
}

// ---------------------------------------------------------------------------------------------
// Locking

void TStringsAdapter::BeginChange()
{
    // The mutex first: the update bracket of the list is a counter of the list itself, and only
    // the mutex makes it safe to touch.
    fMutex->Lock();
    // If the bracket cannot be opened, no EndChange will follow, so the mutex has to be released
    // here.
    try {
        fStrings->BeginUpdate();
    } catch (...) {
        fMutex->Unlock();
        throw;
    }
}

void TStringsAdapter::EndChange()
{
    // The destructor releases the mutex after EndUpdate, even when EndUpdate throws. The bracket
    // must close first, since its counter may only be touched under the mutex.
    struct TUnlock {
        IMutex& fMutex;
        ~TUnlock() { fMutex.Unlock(); }
    } unlock{*fMutex};
    fStrings->EndUpdate();
}

void TStringsAdapter::BeginRead()
{
    fMutex->Lock();
}

void TStringsAdapter::EndRead()
{
    fMutex->Unlock();
}

// Takes the same exclusive mutex as BeginRead and waits without limit, so the result is always
// true. Unlike BeginChange it opens no update bracket.
bool TStringsAdapter::BeginWrite()
{
    fMutex->Lock();
    return true;
}

void TStringsAdapter::EndWrite()
{
    fMutex->Unlock();
}

// Accepts 0 to Count - 1, so an empty list refuses every index. The caller must hold the mutex
// until it has used the index, or another thread could shorten the list in between.
void TStringsAdapter::CheckIndex(int iIndex) const
{
    if (iIndex < 0 || iIndex >= fStrings->Count())
        throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(iIndex));
}

// Looks at the list in use, borrowed or owned, whereas GetSorted reports only on an owned one. A
// list that is not a TStringList counts as unsorted.
bool TStringsAdapter::ListSorted() const
{
    const auto* list = dynamic_cast<const TStringList*>(fStrings);
    return list && list->Sorted();
}

// ---------------------------------------------------------------------------------------------
// Lines

int TStringsAdapter::GetCount()
{
    return Read([&] { return fStrings->Count(); });
}

QString TStringsAdapter::GetItem(int iIndex)
{
    return Read([&] {
        CheckIndex(iIndex);
        return fStrings->Get(iIndex);
    });
}

void TStringsAdapter::SetItem(int iIndex, const QString& iValue)
{
    Change([&] {
        CheckIndex(iIndex);
        // Writing a line at a fixed position could break the order that a sorted list keeps.
        if (ListSorted())
            throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
        fStrings->Put(iIndex, iValue);
    });
}

void TStringsAdapter::Delete(int iIndex)
{
    Change([&] {
        CheckIndex(iIndex);
        fStrings->Delete(iIndex);
    });
}

void TStringsAdapter::Clear()
{
    Change([&] { fStrings->Clear(); });
}

void TStringsAdapter::Assign(IStrings* iValue)
{
    // The lines are already the right ones. For another list they are copied before the change
    // begins, and a null source simply leaves this list empty.
    if (iValue == static_cast<IStrings*>(this))
        return;
    const std::vector<TLineCopy> lines = CopyLines(iValue);
    Change([&] {
        fStrings->Clear();
        for (const TLineCopy& line : lines)
            fStrings->Add(line.fText, line.fData);
    });
}

Ref<IStrings> TStringsAdapter::Add(const QString& iValue)
{
    Change([&] { fStrings->Add(iValue); });
    return Ref<IStrings>(this);
}

Ref<IStrings> TStringsAdapter::AddValue(const QString& iName, const QString& iValue)
{
    SetValue(iName, iValue);
    return Ref<IStrings>(this);
}

Ref<IStrings> TStringsAdapter::AddValueOrEmpty(const QString& iName, const QString& iValue)
{
    Change([&] {
        CheckLineName(iName);
        // With an empty value SetValueLocked only removes an existing line, and the bare "name="
        // is added afterwards. So AddValueOrEmpty("a", "") turns "a=1" into "a=", where SetValue
        // would leave no line at all.
        SetValueLocked(iName, iValue);
        if (iValue.isEmpty())
            fStrings->Add(iName + QLatin1Char('='));
    });
    return Ref<IStrings>(this);
}

void TStringsAdapter::AddObject(const QString& iValue, std::uint32_t iData)
{
    Change([&] { fStrings->Add(iValue, iData); });
}

void TStringsAdapter::AddStrings(IStrings* iValues)
{
    // The copy is complete before the first Add, so adding a list to itself ends: an unsorted "a",
    // "b" becomes "a", "b", "a", "b".
    const std::vector<TLineCopy> lines = CopyLines(iValues);
    Change([&] {
        for (const TLineCopy& line : lines)
            fStrings->Add(line.fText, line.fData);
    });
}

void TStringsAdapter::AddStringArray(const QStringList& iValues)
{
    Change([&] {
        for (const QString& value : iValues)
            fStrings->Add(value);
    });
}

void TStringsAdapter::Insert(int iIndex, const QString& iValue)
{
    Change([&] {
        if (ListSorted())
            throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
        // Count itself is allowed here and appends: with 3 lines, index 3 is accepted and 4
        // throws.
        if (iIndex < 0 || iIndex > fStrings->Count())
            throw EStringListError(QStringLiteral("List index out of bounds (%1)").arg(iIndex));
        fStrings->Insert(iIndex, iValue);
    });
}

std::uint32_t TStringsAdapter::GetData(int iIndex)
{
    return Read([&] {
        CheckIndex(iIndex);
        return fStrings->GetData(iIndex);
    });
}

QStringList TStringsAdapter::ToStringArray()
{
    return Read([&] { return LinesOf(*fStrings); });
}

Ref<IStringsEnumerator> TStringsAdapter::GetEnumerator()
{
    // The enumerator takes a reference to this list, so the list stays alive as long as the loop
    // does.
    return MakeRef<TStringsEnumerator>(Ref<IStrings>(this));
}

// ---------------------------------------------------------------------------------------------
// Names and values

QString TStringsAdapter::GetValue(const QString& iKey)
{
    return Read([&] {
        const int index = fStrings->IndexOfName(iKey);
        // A missing name and a name with an empty value both give an empty string; IndexOfName
        // tells them apart.
        return index < 0 ? QString() : LineValue(fStrings->Get(index));
    });
}

// Runs inside the caller's Change. An empty value deletes the line, and a missing name is then no
// error. That happens before the name check, so only storing a value can throw for a bad name.
void TStringsAdapter::SetValueLocked(const QString& iKey, const QString& iValue)
{
    const int index = fStrings->IndexOfName(iKey);
    if (iValue.isEmpty()) {
        if (index >= 0)
            fStrings->Delete(index);
        return;
    }
    CheckLineName(iKey);
    const QString line = iKey + QLatin1Char('=') + iValue;
    if (index < 0) {
        fStrings->Add(line);
        return;
    }
    // A sorted list accepts a new name but refuses to replace an existing line in place.
    if (ListSorted())
        throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    fStrings->Put(index, line);
}

void TStringsAdapter::SetValue(const QString& iKey, const QString& iValue)
{
    Change([&] { SetValueLocked(iKey, iValue); });
}

QString TStringsAdapter::GetValueFromIndex(int iIndex)
{
    // A negative index, such as a failed IndexOfName gives, means no value. An index past the end
    // still throws.
    if (iIndex < 0)
        return QString();
    return Read([&] {
        CheckIndex(iIndex);
        return LineValue(fStrings->Get(iIndex));
    });
}

void TStringsAdapter::SetValueFromIndex(int iIndex, const QString& iValue)
{
    Change([&] {
        CheckIndex(iIndex);
        const QString line = fStrings->Get(iIndex);
        // An unchanged value returns before the sorted check, so writing it back to a sorted list
        // is no error. It also means that setting an empty value on a line "a=" keeps that line,
        // while on "a=1" it deletes it and later lines move up.
        if (LineValue(line) == iValue)
            return;
        if (iValue.isEmpty()) {
            fStrings->Delete(iIndex);
            return;
        }
        if (ListSorted())
            throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
        fStrings->Put(iIndex, LineName(line) + QLatin1Char('=') + iValue);
    });
}

Ref<IStrings> TStringsAdapter::GetAllValues()
{
    const QStringList lines = ToStringArray();
    Ref<TStringsAdapter> values = MakeRef<TStringsAdapter>();
    // The new list is not visible to other threads yet, so it is filled directly without its lock.
    // Each line gives one entry at the same position, empty values included.
    for (const QString& line : lines)
        values->fStrings->Add(LineValue(line));
    return values;
}

QString TStringsAdapter::GetName(int iIndex)
{
    return Read([&] {
        CheckIndex(iIndex);
        return LineName(fStrings->Get(iIndex));
    });
}

int TStringsAdapter::IndexOf(const QString& iValue)
{
    return Read([&] { return fStrings->IndexOf(iValue); });
}

int TStringsAdapter::IndexOfName(const QString& iValue)
{
    return Read([&] { return fStrings->IndexOfName(iValue); });
}

bool TStringsAdapter::Contains(const QString& iValue)
{
    return IndexOf(iValue) >= 0;
}

void TStringsAdapter::MergeValues(IStrings* iOther)
{
    const std::vector<TLineCopy> lines = CopyLines(iOther);
    Change([&] {
        for (const TLineCopy& line : lines) {
            const QString name = LineName(line.fText);
            const int index = fStrings->IndexOfName(name);
            // Delete and Add replace a line without Put, so this works on a sorted list too. In an
            // unsorted list the merged line moves to the end: "a=1", "b=2" merged with "a=3" gives
            // "b=2", "a=3". When the other list repeats a name, its last line wins, and unlike
            // SetValue an empty value is kept as "name=".
            if (index >= 0)
                fStrings->Delete(index);
            fStrings->Add(name + QLatin1Char('=') + LineValue(line.fText));
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Settings

bool TStringsAdapter::GetSorted()
{
    // Reports false for a borrowed list, even when that list is sorted.
    return Read([&] { return fOwnList && fStrings == fOwnList.get() && fOwnList->Sorted(); });
}

void TStringsAdapter::SetSorted(bool iValue)
{
    Change([&] {
        // A borrowed list keeps its own settings; the call has no effect on it.
        if (fOwnList)
            fOwnList->SetSorted(iValue);
    });
}

bool TStringsAdapter::GetCaseSensitive()
{
    // Locked although nothing else is read: another thread may be switching it.
    return Read([&] { return fOwnList && fOwnList->CaseSensitive(); });
}

void TStringsAdapter::SetCaseSensitive(bool iValue)
{
    Change([&] {
        if (fOwnList)
            fOwnList->SetCaseSensitive(iValue);
    });
}

Ref<IStrings> TStringsAdapter::Clone()
{
    // The copy is made under this list's lock, but the clone gets a new mutex, so the two lists
    // lock independently afterwards.
    return Read([&] { return Ref<IStrings>(CreateCloned(*fStrings)); });
}

// ---------------------------------------------------------------------------------------------
// Text forms

void TStringsAdapter::ReplaceLines(const QStringList& iLines)
{
    fStrings->Clear();
    for (const QString& line : iLines)
        fStrings->Add(line);
}

QString TStringsAdapter::GetText()
{
    return TextFromLines(ToStringArray());
}

void TStringsAdapter::SetText(const QString& iValue)
{
    // Parsed before the change begins, so the lock is held only while the lines are swapped.
    const QStringList lines = LinesFromText(iValue);
    Change([&] { ReplaceLines(lines); });
}

QString TStringsAdapter::GetCommaText()
{
    return CommaTextFromLines(ToStringArray());
}

void TStringsAdapter::SetCommaText(const QString& iValue)
{
    const QStringList lines = LinesFromCommaText(iValue);
    Change([&] { ReplaceLines(lines); });
}

QString TStringsAdapter::Join(const QString& iDelimiter)
{
    return ToStringArray().join(iDelimiter);
}

void TStringsAdapter::LoadFromFile(const QString& iFilename)
{
    QFile file(iFilename);
    if (!file.open(QIODevice::ReadOnly))
        throw EStringListError(QStringLiteral("Cannot open file \"%1\": %2").arg(iFilename, file.errorString()));
    // Reading and decoding finish before the list is touched, so a file that cannot be opened or
    // read leaves the old lines in place.
    const QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        throw EStringListError(QStringLiteral("Cannot read file \"%1\": %2").arg(iFilename, file.errorString()));
    TTextEncoding encoding = TTextEncoding::teUTF8;
    const QStringList lines = LinesFromText(DecodeText(bytes, encoding));
    Change([&] {
        ReplaceLines(lines);
        // Kept with the lines because SaveToFile encodes with the list's encoding.
        fStrings->SetEncoding(encoding);
    });
}

void TStringsAdapter::SaveToFile(const QString& iFilename)
{
    // The text is taken under the lock; the file is written after it is released, so other
    // threads never wait on the disk.
    TTextEncoding encoding = TTextEncoding::teUTF8;
    // Encoding and lines are taken in one locked step, so a load on another thread cannot pair new
    // lines with an old encoding.
    const QStringList lines = Read([&] {
        encoding = fStrings->Encoding();
        return LinesOf(*fStrings);
    });
    const QByteArray bytes = EncodeText(TextFromLines(lines), encoding);
    QString error;
    if (!SaveFileBytes(iFilename, bytes, error))
        throw EStringListError(QStringLiteral("Cannot write file \"%1\": %2").arg(iFilename, error));
}

// ---------------------------------------------------------------------------------------------
// Order

void TStringsAdapter::ReorderLines(const std::vector<int>& iOrder)
{
    // iOrder[i] is the old position of the line that goes to place i: with {2, 0, 1}, "a", "b",
    // "c" becomes "c", "a", "b". All lines are copied first, since Put would overwrite lines still
    // to be read. The data moves with its text.
    std::vector<TLineCopy> lines;
    lines.reserve(iOrder.size());
    for (int position : iOrder)
        lines.push_back({fStrings->Get(position), fStrings->GetData(position)});
    for (size_t i = 0; i < lines.size(); ++i) {
        fStrings->Put(int(i), lines[i].fText);
        fStrings->PutData(int(i), lines[i].fData);
    }
}

void TStringsAdapter::Shuffle()
{
    Change([&] {
        // A sorted list keeps its order, so this does nothing instead of throwing; both sort
        // methods below do the same.
        if (ListSorted())
            return;
        // The calling thread's generator: seeded once from the system's entropy, never from the
        // clock, so quick successive shuffles differ and threads do not disturb each other.
        TRandomEngine& random = ThreadRandomEngine();
        // Each step draws the line for place i from places 0 to i, i included, which makes all
        // orders equally likely. With 3 lines it draws for place 2, then for place 1, and place 0
        // is left over. Fewer than two lines need no draw.
        for (int i = fStrings->Count() - 1; i > 0; --i) {
            const int j = int(std::uniform_int_distribution<int>(0, i)(random));
            if (i != j)
                fStrings->Exchange(i, j);
        }
    });
}

void TStringsAdapter::SortNatural()
{
    Change([&] {
        if (ListSorted())
            return;
        // Comparing against this snapshot keeps the positions a and b valid; the list itself
        // changes only once the order is complete.
        const QStringList lines = LinesOf(*fStrings);
        ReorderLines(SortedPositions(int(lines.size()),
                                     [&](int a, int b) { return CompareNatural(lines[a], lines[b]); }));
    });
}

void TStringsAdapter::CustomSort(const TStringsCompare& iCallback)
{
    if (!iCallback)
        return;
    Change([&] {
        if (ListSorted())
            return;
        // The comparison reads a copy, so it sees the same lines at the same places whatever
        // the sort does meanwhile, and may even call back into this list.
        Ref<IStrings> copy(CreateCloned(*fStrings));
        // The callback runs while this list's mutex is held, so other threads wait until the sort
        // is done. If it throws, nothing has been moved yet.
        ReorderLines(SortedPositions(fStrings->Count(),
                                     [&](int a, int b) { return iCallback(copy.get(), a, b); }));
    });
}

// Takes no lock itself, so the caller must hold it. Sorting puts equal lines next to each other,
// and comparing with the last kept line is then enough to drop repeats: "b", "a", "b" gives "a",
// "b". The list's own comparison decides what counts as equal.
QStringList TStringsAdapter::SortedDistinctLines() const
{
    const QStringList lines = LinesOf(*fStrings);
    if (lines.size() < 2)
        return lines;  // most items carry one attribute or none
    const std::vector<int> order = SortedPositions(int(lines.size()), [&](int a, int b) {
        return fStrings->CompareStrings(lines[a], lines[b]);
    });
    QStringList result;
    result.reserve(lines.size());
    for (int position : order)
        if (result.isEmpty() || fStrings->CompareStrings(result.back(), lines[position]) != 0)
            result.append(lines[position]);
    return result;
}

Ref<IStrings> TStringsAdapter::Union(IStrings* iOther)
{
    // This list's lock is released before the other list's is taken, so two unions in opposite
    // directions cannot deadlock.
    Ref<TStringsAdapter> result = Read([&] { return CreateCloned(*fStrings); });
    const std::vector<TLineCopy> lines = CopyLines(iOther);
    TStringList& list = *result->fOwnList;
    const TDuplicates duplicates = list.Duplicates();
    // Sorting is on only while the other lines are added, with dupIgnore so that lines already
    // present are skipped. Both settings are changed on the result alone, never on this list.
    // Sorting ends up off even if this list is sorted, so the caller can edit the result by
    // position.
    list.SetDuplicates(dupIgnore);
    list.SetSorted(true);
    for (const TLineCopy& line : lines)
        list.Add(line.fText, line.fData);
    list.SetSorted(false);
    list.SetDuplicates(duplicates);
    return result;
}

Ref<IStrings> TStringsAdapter::Intersect(IStrings* iOther)
{
    Ref<TStringsAdapter> result = Read([&] { return CreateCloned(*fStrings); });
    TStringList& list = *result->fOwnList;
    // Goes from the end because Delete moves later lines up, and a forward loop would skip the
    // line after each deletion. The other list is asked without this list's lock held. A null list
    // contains nothing, so the result is empty.
    for (int i = list.Count() - 1; i >= 0; --i)
        if (!iOther || !iOther->Contains(list.Get(i)))
            list.Delete(i);
    return result;
}
