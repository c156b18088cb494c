/*
 * Implements typed access to name=value sections on top of a string list, and a mutex-guarded
 * vector of such sections. Scalar reads fetch text through ReadString and parse it, falling back
 * to the caller's default; scalar writes format a text and end in WriteString. Writes of several
 * keys wrap their steps in one Change, inside which the private helpers edit the inner list and
 * rely on the mutex being held already. EndChange then drops lines without "=". Numbered keys are
 * read upwards from 0 to the first gap, so the writers must clear what a longer earlier value left
 * behind.
 */
#include "classes/config/config_values.h"

#include "classes/texts/font_text.h"
#include "classes/json/json_writer.h"
#include "classes/config/predefined_colors.h"
#include "classes/texts/value_text.h"

#include <limits>
#include <utility>

using namespace Qt::Literals::StringLiterals;

namespace {

// A whole number of 32 bits. Hexadecimal texts are a bit pattern, so "$FFFFFFFF" is -1 as
// colour values and flags are commonly stored; decimal texts beyond 32 bits are no number.
bool TryStrToInt32(const QString& iText, std::int32_t& oValue)
{
    // Parsed in 64 bits first so that the range can be judged afterwards. "$FFFFFFFF" gives
    // 4294967295, passes the hexadecimal branch and becomes -1; the decimal text "4294967295"
    // skips that branch and fails the range check. oValue stays untouched on failure.
    std::int64_t value = 0;
    if (!TryStrToInt64(iText, value))
        return false;
    const QString trimmed = iText.trimmed();
    const bool hex = trimmed.contains(u'$') || trimmed.contains(u"0x"_s, Qt::CaseInsensitive);
    if (hex && value >= 0 && value <= 0xFFFFFFFFLL) {
        oValue = std::int32_t(std::uint32_t(value));
        return true;
    }
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        return false;
    oValue = std::int32_t(value);
    return true;
}

QString Numbered(const QString& iKey, int iNumber)
{
    return iKey + QString::number(iNumber);
}

// The closing underscore keeps group numbers apart: the marker "Pre1_" does not match
// "Pre10_Name", while a bare "Pre1" would.
QString SubSectionMarker(const QString& iPrefix, int iGroup)
{
    return iPrefix + QString::number(iGroup) + u'_';
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TConfigStringList

TConfigStringList::TConfigStringList() = default;

TConfigStringList::TConfigStringList(const TStrings& iStrings) : TStringsAdapter(CopyList(iStrings), Ref<IMutex>())
{
    // A section is never sorted, keeps duplicates and finds names without regard to case,
    // whatever list it was copied from.
    auto& list = static_cast<TStringList&>(Strings());
    list.SetSorted(false);
    list.SetCaseSensitive(false);
    list.SetDuplicates(dupAccept);
    // While the base class is being constructed, virtual calls do not reach this class's
    // EndChange, so the copied lines have to be purged here.
    PurgeInvalidLines();
}

TConfigStringList::~TConfigStringList() = default;

// The purge comes first so that it still belongs to the change being closed. If it throws, the
// base bracket is closed all the same before the exception travels on; otherwise the change would
// stay open.
void TConfigStringList::EndChange()
{
    try {
        PurgeInvalidLines();
    } catch (...) {
        TStringsAdapter::EndChange();
        throw;
    }
    TStringsAdapter::EndChange();
}

void TConfigStringList::PurgeInvalidLines()
{
    TStrings& lines = Strings();
    // The index advances only past a kept line, because a deletion moves the next line into the
    // same position. With "a=1", "junk", "b=2" the pass deletes at 1 and then finds "b=2" at 1.
    for (int i = 0; i < lines.Count();) {
        if (lines.Get(i).contains(u'='))
            ++i;
        else
            lines.Delete(i);
    }
}

void TConfigStringList::SetLineValue(const QString& iKey, const QString& iValue)
{
    TStrings& lines = Strings();
    const int index = lines.IndexOfName(iKey);
    if (iValue.isEmpty()) {
        if (index >= 0)
            lines.Delete(index);
        return;
    }
    // The whole line is rebuilt and compared, name included. As names match without regard to
    // case, setting "Size" over a stored "size=3" also changes the stored spelling; an identical
    // line is left alone.
    const QString line = iKey + u'=' + iValue;
    if (index < 0)
        lines.Add(line);
    else if (lines.Get(index) != line)
        lines.Put(index, line);
}

// Duplicates are accepted in a section, so deleting one line could uncover another of the same
// name. The search therefore starts afresh after each deletion until none is found.
void TConfigStringList::DeleteAllNamed(const QString& iName)
{
    TStrings& lines = Strings();
    for (int index = lines.IndexOfName(iName); index >= 0; index = lines.IndexOfName(iName))
        lines.Delete(index);
}

// With iFirst 2 and stored numbers 0 to 4 this deletes 2, 3 and 4 and stops at 5. It ends at the
// first gap, as the readers of numbered keys do.
void TConfigStringList::DeleteNumberedFrom(const QString& iKey, const QString& iKey2, int iFirst)
{
    TStrings& lines = Strings();
    for (int n = iFirst;; ++n) {
        const QString key = Numbered(iKey, n);
        // An empty iKey2 must not be numbered: it would yield the bare name "2" and could delete
        // an unrelated line.
        const QString key2 = iKey2.isEmpty() ? QString() : Numbered(iKey2, n);
        // One half of a pair is enough to go on, so a pair that lost its name or its value is
        // still cleared and does not hide the pairs after it.
        const bool present = lines.IndexOfName(key) >= 0 || (!key2.isEmpty() && lines.IndexOfName(key2) >= 0);
        if (!present)
            break;
        DeleteAllNamed(key);
        if (!key2.isEmpty())
            DeleteAllNamed(key2);
    }
}

// Scalar values

QString TConfigStringList::ReadString(const QString& iKey, const QString& iDefault)
{
    // Search and fetch share one Read, so the index cannot go stale between them.
    return Read([&] {
        const int index = Strings().IndexOfName(iKey);
        return index < 0 ? iDefault : LineValue(Strings().Get(index));
    });
}

QString TConfigStringList::ReadPassword(const QString& iKey, const QString& iDefault)
{
    return DecodeBase64Value(ReadString(iKey, iDefault));
}

std::int32_t TConfigStringList::ReadInteger(const QString& iKey, std::int32_t iDefault)
{
    std::int32_t value = 0;
    // The empty text stands in for an absent key, so absent, empty and malformed values all take
    // the same path to iDefault.
    return TryStrToInt32(ReadString(iKey, QString()), value) ? value : iDefault;
}

double TConfigStringList::ReadFloat(const QString& iKey, double iDefault)
{
    return StrToDoubleAnySepDef(ReadString(iKey, QString()), iDefault);
}

bool TConfigStringList::ReadOnOff(const QString& iKey, bool iDefault)
{
    // The default travels as text and passes the same comparison as a stored value. It applies
    // only to an absent key: a stored "ON", "1" or empty text reads as false even when iDefault is
    // true.
    const QString text = ReadString(iKey, BoolToOnOff(iDefault));
    return text == u"on"_s || text == u"true"_s;
}

TColor TConfigStringList::ReadColor(const QString& iKey, TColor iDefault)
{
    // The forms are tried in a fixed order: HTML notation, number, predefined key. An empty value
    // leaves early with iDefault, so a clNone stored by WriteColor comes back as the caller's
    // default, not as clNone.
    const QString text = ReadString(iKey, QString());
    if (text.isEmpty())
        return iDefault;
    TColor color = 0;
    if (TryStrToColorEx(text, color))
        return color;
    std::int32_t number = 0;
    if (TryStrToInt32(text, number))
        return number;
    if (TryPredefinedColorFromKey(text, color))
        return color;
    return iDefault;
}

// An empty value needs its own "key=" line, since ReadString tells a present empty value from an
// absent key by finding the name. ReadFont depends on this for the plain style.
void TConfigStringList::WriteString(const QString& iKey, const QString& iValue)
{
    SetValue(iKey, iValue);
    if (iValue.isEmpty())
        Add(iKey + u'=');
}

void TConfigStringList::WritePassword(const QString& iKey, const QString& iValue)
{
    WriteString(iKey, EncodeBase64Value(iValue));
}

void TConfigStringList::WriteInteger(const QString& iKey, std::int32_t iValue)
{
    WriteString(iKey, QString::number(iValue));
}

void TConfigStringList::WriteFloat(const QString& iKey, double iValue)
{
    // "." under every locale: a value written on a German system must read the same on an
    // English one, and every reader here accepts "," as well.
    WriteString(iKey, FormatGeneralNumber(iValue, u"."_s));
}

void TConfigStringList::WriteOnOff(const QString& iKey, bool iValue)
{
    WriteString(iKey, BoolToOnOff(iValue));
}

void TConfigStringList::WriteColor(const QString& iKey, TColor iValue)
{
    WriteString(iKey, ColorToHTML(iValue));
}

// Only the first match goes. If the section holds the name twice, the second line supplies the
// value from then on.
void TConfigStringList::DeleteKey(const QString& iKey)
{
    Change([&] {
        const int index = Strings().IndexOfName(iKey);
        if (index >= 0)
            Strings().Delete(index);
    });
}

// Fonts

void TConfigStringList::ReadFont(const QString& iFontID, TFont& ioFont)
{
    // The outer Read keeps the four properties from one state of the section. The calls inside
    // lock again, which works because the mutex is recursive.
    Read([&] {
        ioFont.Name = ReadString(iFontID + u"FontName"_s, ioFont.Name);
        ioFont.Size = ReadInteger(iFontID + u"FontSize"_s, ioFont.Size);
        // A present but empty style is the plain font that WriteFont stored; only a missing key
        // keeps the current style.
        const QString styleKey = iFontID + u"FontStyle"_s;
        if (Strings().IndexOfName(styleKey) >= 0) {
            const QString style = ReadString(styleKey, QString());
            // A style text that cannot be parsed keeps the current style, whereas an empty one
            // clears it.
            ioFont.Style = style.isEmpty() ? TFontStyles() : StrToFontStyleDef(style, ioFont.Style);
        }
        ioFont.Color = ReadColor(iFontID + u"FontColor"_s, ioFont.Color);
    });
}

// Without iIncludeColor a FontColor key stored earlier stays in place, and ReadFont will still
// apply it.
void TConfigStringList::WriteFont(const QString& iFontID, const TFont& iFont, bool iIncludeColor)
{
    Change([&] {
        WriteString(iFontID + u"FontName"_s, iFont.Name);
        WriteInteger(iFontID + u"FontSize"_s, iFont.Size);
        WriteString(iFontID + u"FontStyle"_s, FontStyleToStr(iFont.Style));
        if (iIncludeColor)
            WriteColor(iFontID + u"FontColor"_s, iFont.Color);
    });
}

// Numbered lists

Ref<IStrings> TConfigStringList::ReadList(const QString& iKey)
{
    Ref<IStrings> result(new TStringsAdapter());
    result->AddStringArray(ReadStringArray(iKey));
    return result;
}

QStringList TConfigStringList::ReadStringArray(const QString& iKey)
{
    return Read([&] {
        QStringList values;
        for (int n = 0;; ++n) {
            // Tests for the line itself rather than for an empty value, so empty elements survive.
            // "Item0=a", "Item1=" and "Item3=c" give two elements, "a" and the empty text; number
            // 2 is absent and ends the array.
            const int index = Strings().IndexOfName(Numbered(iKey, n));
            if (index < 0)
                break;
            values.append(LineValue(Strings().Get(index)));
        }
        return values;
    });
}

// A null list counts as an empty array and so removes the stored keys from number 0 on.
void TConfigStringList::WriteList(const QString& iKey, IStrings* iList)
{
    WriteStringArray(iKey, iList ? iList->ToStringArray() : QStringList());
}

void TConfigStringList::WriteStringArray(const QString& iKey, const QStringList& iValues)
{
    Change([&] {
        for (int n = 0; n < iValues.size(); ++n)
            WriteString(Numbered(iKey, n), iValues[n]);
        // Writing two values over four overwrites numbers 0 and 1 and deletes 2 and 3 here.
        // Without this step the next read would run on into the old tail.
        DeleteNumberedFrom(iKey, QString(), int(iValues.size()));
    });
}

Ref<IStrings> TConfigStringList::ReadNameValueList(const QString& iKey1, const QString& iKey2)
{
    Ref<IStrings> result(new TStringsAdapter());
    for (int n = 0;; ++n) {
        // An empty name ends the list just as an absent one does, unlike in ReadStringArray, where
        // empty elements count.
        const QString name = ReadString(Numbered(iKey1, n), QString());
        if (name.isEmpty())
            break;
        result->SetValue(name, ReadString(Numbered(iKey2, n), QString()));
    }
    return result;
}

void TConfigStringList::WriteNameValueList(const QString& iKey1, const QString& iKey2, IStrings* iList)
{
    // Copied before this list is locked: two lists are never held together.
    const QStringList lines = iList ? iList->ToStringArray() : QStringList();
    // Name and value of one line share its position as number, and both key families are trimmed
    // together from the new length on.
    Change([&] {
        for (int n = 0; n < lines.size(); ++n) {
            WriteString(Numbered(iKey1, n), LineName(lines[n]));
            WriteString(Numbered(iKey2, n), LineValue(lines[n]));
        }
        DeleteNumberedFrom(iKey1, iKey2, int(lines.size()));
    });
}

// Prefixed groups

Ref<IConfigValues> TConfigStringList::ReadValues(const QString& iPrefix)
{
    // The matching lines are gathered under the lock and the new section is filled after it. The
    // test covers the line's text, not whole words: the prefix "Win" turns "WinTop=1" into "Top=1"
    // and also "Window=3" into "dow=3".
    const QStringList lines = Read([&] {
        QStringList selected;
        const int count = Strings().Count();
        for (int i = 0; i < count; ++i) {
            const QString line = Strings().Get(i);
            if (line.startsWith(iPrefix, Qt::CaseSensitive))
                selected.append(line.mid(iPrefix.size()));
        }
        return selected;
    });
    Ref<TConfigStringList> result = MakeRef<TConfigStringList>();
    result->AddStringArray(lines);
    return result;
}

// Only adds or changes lines: keys already stored under iPrefix that iValues lacks stay, in
// contrast to WriteSubSection. Null writes nothing.
void TConfigStringList::WriteValues(const QString& iPrefix, IConfigValues* iValues)
{
    const QStringList lines = iValues ? iValues->ToStringArray() : QStringList();
    Change([&] {
        for (const QString& line : lines)
            WriteString(iPrefix + LineName(line), LineValue(line));
    });
}

// Numbered sub-sections

Ref<IConfigValuesList> TConfigStringList::ReadSubSection(const QString& iPrefix)
{
    // One snapshot serves every group, so all returned sections come from the same moment even if
    // another thread writes meanwhile.
    const QStringList lines = ToStringArray();
    Ref<TConfigStringListList> result = MakeRef<TConfigStringListList>();
    // The prefix is compared as plain text: "Pre.1" must not take the keys of "PreX1".
    for (int group = 0;; ++group) {
        const QString marker = SubSectionMarker(iPrefix, group);
        Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
        // Each group scans all lines, so the keys of a group need not stand next to each other.
        for (const QString& line : lines) {
            const QString name = LineName(line);
            if (name.startsWith(marker, Qt::CaseSensitive))
                values->WriteString(name.mid(marker.size()), LineValue(line));
        }
        // The first group without keys ends the list. With keys under "Pre0_" and "Pre2_" but none
        // under "Pre1_", one section is returned.
        if (values->GetCount() == 0)
            break;
        result->Add(values.get());
    }
    return result;
}

void TConfigStringList::WriteSubSection(const QString& iPrefix, IConfigValuesList* iValues)
{
    // The groups are copied before this list is locked.
    std::vector<QStringList> groups;
    // A null iValues leaves zero groups, and the steps below then remove the stored sub-section
    // from group 0 on.
    if (iValues) {
        // The count and the Get calls must see the same list, so it stays locked across the loop.
        // The handler unlocks on an exception, or the list would remain locked for other threads.
        iValues->Lock();
        try {
            const int count = iValues->GetCount();
            for (int g = 0; g < count; ++g) {
                const Ref<IConfigValues> group = iValues->Get(g);
                // A null entry is kept as an empty group, so the groups after it keep their
                // numbers.
                groups.push_back(group ? group->ToStringArray() : QStringList());
            }
        } catch (...) {
            iValues->Unlock();
            throw;
        }
        iValues->Unlock();
    }

    // Runs in three passes: delete names the new groups lack, delete surplus groups, then set the
    // new values. With "Pre0_A=1" and "Pre0_B=2" stored and a single new group holding "A=5", the
    // first pass deletes B, the second finds no group 1, and the third changes A to 5 in its old
    // position.
    Change([&] {
        TStrings& lines = Strings();
        // What the old groups have that the new ones lack goes first, so that a removed group or
        // setting does not come back on the next read.
        for (int g = 0; g < int(groups.size()); ++g) {
            const QString marker = SubSectionMarker(iPrefix, g);
            for (int i = 0; i < lines.Count();) {
                const QString name = LineName(lines.Get(i));
                bool stale = false;
                if (name.startsWith(marker, Qt::CaseSensitive)) {
                    const QString subName = name.mid(marker.size());
                    // A line of this group is taken as stale until one of the new names matches
                    // it; lines outside the group are never marked.
                    stale = true;
                    for (const QString& line : groups[size_t(g)])
                        if (lines.SameStrings(LineName(line), subName)) {
                            stale = false;
                            break;
                        }
                }
                if (stale)
                    lines.Delete(i);
                else
                    ++i;
            }
        }
        // Starts at the first number past the new groups and ends at a number that owns no line.
        // Two new groups over four old ones delete 2 and 3 and stop at 4.
        for (int g = int(groups.size());; ++g) {
            const QString marker = SubSectionMarker(iPrefix, g);
            bool found = false;
            for (int i = 0; i < lines.Count();) {
                if (LineName(lines.Get(i)).startsWith(marker, Qt::CaseSensitive)) {
                    lines.Delete(i);
                    found = true;
                } else {
                    ++i;
                }
            }
            if (!found)
                break;
        }
        // Uses SetLineValue instead of WriteString because an empty value must delete the line
        // here, not store "key=".
        for (int g = 0; g < int(groups.size()); ++g) {
            const QString marker = SubSectionMarker(iPrefix, g);
            for (const QString& line : groups[size_t(g)])
                SetLineValue(marker + LineName(line), LineValue(line));
        }
    });
}

// Whole sections

void TConfigStringList::Merge(IStrings* iOther)
{
    // Copied out before the change opens, so iOther is not read while this section is locked.
    // Merging "A=" and "B=2" into a section with "A=1" leaves only "B=2"; a line without "=" is
    // skipped.
    const QStringList lines = iOther ? iOther->ToStringArray() : QStringList();
    Change([&] {
        for (const QString& line : lines)
            if (line.contains(u'='))
                SetLineValue(LineName(line), LineValue(line));
    });
}

Ref<IStrings> TConfigStringList::AsStrings()
{
    return Clone();
}

// A further reference to this same section, so changes made through it show here; AsStrings gives
// a copy instead.
Ref<IConfigValues> TConfigStringList::This()
{
    return Ref<IConfigValues>(this);
}

// ---------------------------------------------------------------------------------------------
// TConfigStringListList

void TConfigStringListList::CheckIndex(int iIndex) const
{
    if (iIndex < 0 || iIndex >= int(fItems.size()))
        throw EConfigListError(u"List index out of bounds (%1)"_s.arg(iIndex));
}

int TConfigStringListList::GetCount()
{
    std::lock_guard lock(fMutex);
    return int(fItems.size());
}

Ref<IConfigValues> TConfigStringListList::Get(int iIndex)
{
    // The returned reference is made while the lock is held, so the section stays alive for the
    // caller even if another thread removes it right afterwards.
    std::lock_guard lock(fMutex);
    CheckIndex(iIndex);
    return fItems[size_t(iIndex)];
}

Ref<IConfigValues> TConfigStringListList::GetItem(int iIndex)
{
    return Get(iIndex);
}

void TConfigStringListList::Put(int iIndex, IConfigValues* iItem)
{
    std::lock_guard lock(fMutex);
    CheckIndex(iIndex);
    fItems[size_t(iIndex)] = Ref<IConfigValues>(iItem);
}

void TConfigStringListList::Clear()
{
    // The items are swapped into a local that outlives the inner block, so the sections are
    // released after this call has given up its lock and their destructors do not run under it.
    std::vector<Ref<IConfigValues>> released;
    {
        std::lock_guard lock(fMutex);
        released.swap(fItems);
    }
}

void TConfigStringListList::Delete(int iIndex)
{
    // Declared before the guard on purpose: locals are destroyed in reverse order, so the lock
    // goes first and the section is released after it. Swapping the two lines would release it
    // under the lock.
    Ref<IConfigValues> released;
    std::lock_guard lock(fMutex);
    CheckIndex(iIndex);
    released = std::move(fItems[size_t(iIndex)]);
    fItems.erase(fItems.begin() + iIndex);
}

void TConfigStringListList::Exchange(int iIndex1, int iIndex2)
{
    std::lock_guard lock(fMutex);
    // Both positions are checked before anything moves, so a bad one leaves the list unchanged.
    CheckIndex(iIndex1);
    CheckIndex(iIndex2);
    std::swap(fItems[size_t(iIndex1)], fItems[size_t(iIndex2)]);
}

Ref<IConfigValues> TConfigStringListList::First()
{
    return Get(0);
}

Ref<IConfigValues> TConfigStringListList::Last()
{
    std::lock_guard lock(fMutex);
    // On an empty list this checks index -1 and throws, which keeps back() from being called
    // without an element.
    CheckIndex(int(fItems.size()) - 1);
    return fItems.back();
}

// Compares addresses, not contents: a different section with equal lines is not found.
int TConfigStringListList::IndexOf(IConfigValues* iItem)
{
    std::lock_guard lock(fMutex);
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].get() == iItem)
            return int(i);
    return -1;
}

// The same section may be added more than once; IndexOf and Remove then act on its first position.
int TConfigStringListList::Add(IConfigValues* iItem)
{
    std::lock_guard lock(fMutex);
    fItems.emplace_back(iItem);
    return int(fItems.size()) - 1;
}

void TConfigStringListList::Insert(int iIndex, IConfigValues* iItem)
{
    std::lock_guard lock(fMutex);
    // Has its own check because the position equal to the count is valid here and means appending,
    // while CheckIndex would reject it.
    if (iIndex < 0 || iIndex > int(fItems.size()))
        throw EConfigListError(u"List index out of bounds (%1)"_s.arg(iIndex));
    fItems.insert(fItems.begin() + iIndex, Ref<IConfigValues>(iItem));
}

int TConfigStringListList::Remove(IConfigValues* iItem)
{
    // Same order as in Delete: the reference outlives the guard, so the section is released after
    // the lock.
    Ref<IConfigValues> released;
    std::lock_guard lock(fMutex);
    for (size_t i = 0; i < fItems.size(); ++i)
        if (fItems[i].get() == iItem) {
            released = std::move(fItems[i]);
            fItems.erase(fItems.begin() + std::ptrdiff_t(i));
            return int(i);
        }
    return -1;
}

// The mutex is recursive, so the holding thread can go on calling GetCount, Get and the rest, as
// WriteSubSection does. Each Lock needs its own Unlock on the same thread.
void TConfigStringListList::Lock()
{
    fMutex.lock();
}

void TConfigStringListList::Unlock()
{
    fMutex.unlock();
}
