/*
 * Holds, searches and orders lines of text, each with a data value. The base class builds
 * clearing, appending, swapping and searching from a list's basic operations, and the standard
 * list replaces them with direct work on its vector where that is faster or must respect sorting.
 * Equality and order rest on a locale comparison that tries a plain text comparison first. A
 * successful edit of the standard list ends in Changed, which notifies at once or, inside an
 * update bracket, leaves a mark that becomes one notification when the outermost bracket closes.
 */
#include "classes/xml/strings_list.h"

#include <QtCore/QCollator>
#include <QtCore/QLocale>

namespace {

QString OutOfBounds(int iIndex)
{
    return QStringLiteral("List index out of bounds (%1)").arg(iIndex);
}

// Collators are not safe to share between threads; each thread keeps its own pair.
const QCollator& LocaleCollator(bool iCaseSensitive)
{
    // Both collators are built from the default locale on a thread's first call and last as long
    // as the thread, so a default locale set later does not reach a thread that already has them.
    thread_local const QCollator caseSensitive = [] {
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseSensitive);
        return collator;
    }();
    thread_local const QCollator caseInsensitive = [] {
        QCollator collator{QLocale()};
        collator.setCaseSensitivity(Qt::CaseInsensitive);
        return collator;
    }();
    return iCaseSensitive ? caseSensitive : caseInsensitive;
}

// An empty text passes. A tab or an accented letter does not, and sends the caller on to the
// collator.
bool PrintableAscii(QStringView iText) noexcept
{
    for (QChar c : iText)
        if (c.unicode() < 0x20 || c.unicode() > 0x7E)
            return false;
    return true;
}

int LocaleCompare(QStringView iA, QStringView iB, bool iCaseSensitive)
{
    // Texts that are plainly equal, such as "Abc" and "abc" without regard to case, never reach
    // the collator.
    if (iA.compare(iB, iCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
        return 0;
    const int result = LocaleCollator(iCaseSensitive).compare(iA, iB);
    return result < 0 ? -1 : result > 0 ? 1 : 0;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// TStrings

void TStrings::Clear()
{
    BeginUpdate();
    // Runs from the last line to the first, so a deletion never moves a line still to be deleted.
    // The bracket around the loop merges the notifications.
    for (int i = Count() - 1; i >= 0; --i)
        Delete(i);
    EndUpdate();
}

int TStrings::Add(const QString& iValue, std::uint32_t iData)
{
    // The position is taken before inserting, because the insertion raises the count. A list that
    // chooses the position itself has to override this.
    const int index = Count();
    Insert(index, iValue, iData);
    return index;
}

void TStrings::Exchange(int iIndex1, int iIndex2)
{
    // The first line's text and data are saved because the next writes overwrite them.
    const QString text = Get(iIndex1);
    const std::uint32_t data = GetData(iIndex1);
    Put(iIndex1, Get(iIndex2));
    PutData(iIndex1, GetData(iIndex2));
    Put(iIndex2, text);
    PutData(iIndex2, data);
}

int TStrings::CompareStrings(const QString& iA, const QString& iB) const
{
    return LocaleCompare(iA, iB, false);
}

bool TStrings::SameStrings(const QString& iA, const QString& iB) const
{
    return CompareStrings(iA, iB) == 0;
}

int TStrings::IndexOf(const QString& iValue) const
{
    const int count = Count();
    for (int i = 0; i < count; ++i)
        if (SameStrings(Get(i), iValue))
            return i;
    return -1;
}

// A line without "=" has an empty name, so an empty iName finds the first such line, or one that
// starts with "=".
int TStrings::IndexOfName(const QString& iName) const
{
    const int count = Count();
    for (int i = 0; i < count; ++i)
        if (SameStrings(LineName(Get(i)), iName))
            return i;
    return -1;
}

void TStrings::BeginUpdate()
{
    // Only the step from 0 to 1 is reported; nested brackets just count.
    if (fUpdateCount++ == 0)
        SetUpdateState(true);
}

void TStrings::EndUpdate()
{
    // A surplus call is ignored. A negative count would make the next BeginUpdate miss its step
    // from 0.
    if (fUpdateCount <= 0)
        return;
    if (--fUpdateCount == 0)
        SetUpdateState(false);
}

// ---------------------------------------------------------------------------------------------
// TStringList

void TStringList::Put(int iIndex, const QString& iValue)
{
    // A text replaced in place could break the order that Find relies on. This test comes first,
    // so a sorted list gives this error even for a bad position.
    if (fSorted)
        throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    if (iIndex < 0 || iIndex >= Count())
        throw EStringListError(OutOfBounds(iIndex));
    fLines[size_t(iIndex)].fText = iValue;
    Changed();
}

// Allowed on a sorted list too, since the data value plays no part in the order.
void TStringList::PutData(int iIndex, std::uint32_t iData)
{
    if (iIndex < 0 || iIndex >= Count())
        throw EStringListError(OutOfBounds(iIndex));
    fLines[size_t(iIndex)].fData = iData;
    Changed();
}

void TStringList::Insert(int iIndex, const QString& iValue, std::uint32_t iData)
{
    if (fSorted)
        throw EStringListError(QStringLiteral("Operation not allowed on sorted list"));
    // A position equal to the count is valid and appends.
    if (iIndex < 0 || iIndex > Count())
        throw EStringListError(OutOfBounds(iIndex));
    fLines.insert(fLines.begin() + iIndex, TLine{iValue, iData});
    Changed();
}

void TStringList::Delete(int iIndex)
{
    if (iIndex < 0 || iIndex >= Count())
        throw EStringListError(OutOfBounds(iIndex));
    fLines.erase(fLines.begin() + iIndex);
    Changed();
}

void TStringList::Clear()
{
    // Clearing an empty list is no change and notifies nobody.
    if (fLines.empty())
        return;
    fLines.clear();
    Changed();
}

int TStringList::Add(const QString& iValue, std::uint32_t iData)
{
    int index = Count();
    // Find also sets index when it finds nothing, so a new line goes where it belongs; an unsorted
    // list keeps the count and appends. With dupAccept an equal line is inserted before those
    // already there.
    if (fSorted && Find(iValue, index)) {
        if (fDuplicates == dupIgnore)
            return -1;
        if (fDuplicates == dupError)
            throw EStringListError(QStringLiteral("String list does not allow duplicates"));
    }
    fLines.insert(fLines.begin() + index, TLine{iValue, iData});
    Changed();
    return index;
}

void TStringList::Exchange(int iIndex1, int iIndex2)
{
    if (iIndex1 < 0 || iIndex1 >= Count())
        throw EStringListError(OutOfBounds(iIndex1));
    if (iIndex2 < 0 || iIndex2 >= Count())
        throw EStringListError(OutOfBounds(iIndex2));
    // Text and data move together, with one notification instead of one for each write.
    std::swap(fLines[size_t(iIndex1)], fLines[size_t(iIndex2)]);
    Changed();
}

int TStringList::CompareStrings(const QString& iA, const QString& iB) const
{
    return LocaleCompare(iA, iB, fCaseSensitive);
}

bool TStringList::SameStrings(const QString& iA, const QString& iB) const
{
    if (iA.compare(iB, fCaseSensitive ? Qt::CaseSensitive : Qt::CaseInsensitive) == 0)
        return true;
    // Texts of printable ASCII that differ here also differ under the locale's comparison; only
    // the rest needs the collator.
    if (PrintableAscii(iA) && PrintableAscii(iB))
        return false;
    return CompareStrings(iA, iB) == 0;
}

int TStringList::IndexOf(const QString& iValue) const
{
    if (!fSorted)
        return TStrings::IndexOf(iValue);
    int index = -1;
    return Find(iValue, index) ? index : -1;
}

// Valid only while the lines are sorted by CompareStrings. Looking for "d" in a, c, e compares c,
// then e, and ends with low at 2, the place to insert. On a match, setting low to middle ends the
// loop at once; with dupAccept the search goes on to the left, so "b" in a, b, b, c gives 1, the
// first of the equal lines.
bool TStringList::Find(const QString& iValue, int& oIndex) const
{
    int low = 0;
    int high = Count() - 1;
    bool found = false;
    while (low <= high) {
        const int middle = low + (high - low) / 2;
        const int comparison = CompareStrings(fLines[size_t(middle)].fText, iValue);
        if (comparison < 0) {
            low = middle + 1;
        } else {
            high = middle - 1;
            if (comparison == 0) {
                found = true;
                if (fDuplicates != dupAccept)
                    low = middle;
            }
        }
    }
    oIndex = low;
    return found;
}

void TStringList::SetSorted(bool iValue)
{
    if (fSorted == iValue)
        return;
    // Sorting must come before the flag is set, because CustomSort does nothing on a sorted list.
    if (iValue)
        SortLines();
    fSorted = iValue;
}

void TStringList::SetCaseSensitive(bool iValue)
{
    if (fCaseSensitive == iValue)
        return;
    fCaseSensitive = iValue;
    if (fSorted)
        SortLines();
}

void TStringList::SortLines()
{
    CustomSort([this](int a, int b) { return CompareStrings(fLines[size_t(a)].fText, fLines[size_t(b)].fText); });
}

void TStringList::CustomSort(const std::function<int(int, int)>& iCompare)
{
    if (fSorted || fLines.size() < 2)
        return;
    // The comparison may read fLines by position, so no line moves until the whole order is known.
    // Each position occurs once in the order, so no line is moved from twice.
    const std::vector<int> order = SortedPositions(Count(), iCompare);
    std::vector<TLine> lines;
    lines.reserve(fLines.size());
    for (int position : order)
        lines.push_back(std::move(fLines[size_t(position)]));
    fLines = std::move(lines);
    Changed();
}

void TStringList::Changed()
{
    // The mark waits for SetUpdateState, however many changes follow in the bracket.
    if (UpdateCount() > 0) {
        fChangedInUpdate = true;
        return;
    }
    if (fOnChange)
        fOnChange();
}

void TStringList::SetUpdateState(bool iUpdating)
{
    if (iUpdating || !fChangedInUpdate)
        return;
    // Reset before the call: a handler that opens and closes a bracket of its own would otherwise
    // find the mark still set and be called again without end.
    fChangedInUpdate = false;
    if (fOnChange)
        fOnChange();
}

// ---------------------------------------------------------------------------------------------

std::vector<int> SortedPositions(int iCount, const std::function<int(int, int)>& iCompare)
{
    // A negative count gives an empty result.
    std::vector<int> order(size_t(std::max(iCount, 0)));
    for (int i = 0; i < iCount; ++i)
        order[size_t(i)] = i;
    std::vector<int> buffer(order.size());
    // Bottom-up merge sort: every read is bounded by the run limits, so a comparison that
    // contradicts itself can only shuffle the result, never run off the array.
    for (size_t width = 1; width < order.size(); width *= 2) {
        // Each pass merges neighbouring runs of width positions. For the lines c, a, b the first
        // pass turns 0, 1, 2 into 1, 0, 2 and the second gives 1, 2, 0, which reads a, b, c.
        for (size_t left = 0; left < order.size(); left += 2 * width) {
            const size_t middle = std::min(left + width, order.size());
            const size_t right = std::min(left + 2 * width, order.size());
            size_t i = left, j = middle, out = left;
            // Taking the left position on a tie keeps equal lines in their former order.
            while (i < middle && j < right)
                buffer[out++] = iCompare(order[i], order[j]) <= 0 ? order[i++] : order[j++];
            while (i < middle)
                buffer[out++] = order[i++];
            while (j < right)
                buffer[out++] = order[j++];
        }
        // The merged pass becomes the input of the next. The old contents need no clearing, since
        // each pass writes every position, including a last run without a partner.
        order.swap(buffer);
    }
    return order;
}

QString LineName(const QString& iLine)
{
    // Only the first "=" counts: "a=b=c" has the name "a", and LineValue gives "b=c".
    const qsizetype equals = iLine.indexOf(QLatin1Char('='));
    return equals < 0 ? QString() : iLine.left(equals);
}

QString LineValue(const QString& iLine)
{
    const qsizetype equals = iLine.indexOf(QLatin1Char('='));
    // The result is empty both for "a" and for "a="; a caller that must tell them apart has to
    // look for the "=" itself.
    return equals < 0 ? QString() : iLine.mid(equals + 1);
}
