#include "playlist/item/item_attribute_list.h"

#include "classes/texts/text_encoding.h"
#include "classes/xml/strings_list.h"

void TItemAttributeList::Put(int iIndex, const QString& iValue)
{
    QString line;
    if (Storable(iValue, line, nullptr))
        TUserDataStringList::Put(iIndex, line);
}

void TItemAttributeList::Insert(int iIndex, const QString& iValue, std::uint32_t iData)
{
    int existing = -1;
    QString line;
    if (!Storable(iValue, line, &existing))
        return;
    if (existing >= 0)
        TUserDataStringList::Put(existing, line);
    else
        TUserDataStringList::Insert(iIndex, line, iData);
}

int TItemAttributeList::Add(const QString& iValue, std::uint32_t iData)
{
    int existing = -1;
    QString line;
    if (!Storable(iValue, line, &existing))
        return -1;
    if (existing >= 0) {
        TUserDataStringList::Put(existing, line);
        return existing;
    }
    return TUserDataStringList::Add(line, iData);
}

std::vector<TItemAttributeList::TNote> TItemAttributeList::TakeNotes()
{
    if (!fHasNotes.load(std::memory_order_acquire))
        return {};
    std::lock_guard lock(fNotesLock);
    fHasNotes.store(false, std::memory_order_release);
    return std::exchange(fNotes, {});
}

bool TItemAttributeList::Storable(const QString& iLine, QString& oLine, int* oExisting)
{
    int removed = 0;
    oLine = RemoveUnstorableCharacters(iLine, &removed);
    if (removed == 0)
        return true;
    // Only what lost characters here is judged: a line that came without a name is the
    // caller's, as before.
    const bool refused = oLine.isEmpty() || oLine.startsWith(u'=');
    {
        std::lock_guard lock(fNotesLock);
        fNotes.push_back({removed, oLine, refused});
        fHasNotes.store(true, std::memory_order_release);
    }
    if (refused)
        return false;
    // A name set with characters left out is the name stored: setting it again replaces that
    // attribute instead of adding a second line of the same name, which a save would merge.
    if (oExisting && oLine.contains(u'='))
        *oExisting = IndexOfName(LineName(oLine));
    return true;
}
