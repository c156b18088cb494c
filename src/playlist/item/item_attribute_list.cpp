#include "playlist/item/item_attribute_list.h"

#include "classes/texts/text_encoding.h"

void TItemAttributeList::Put(int iIndex, const QString& iValue)
{
    TUserDataStringList::Put(iIndex, Storable(iValue, nullptr));
}

void TItemAttributeList::Insert(int iIndex, const QString& iValue, std::uint32_t iData)
{
    int existing = -1;
    const QString line = Storable(iValue, &existing);
    if (existing >= 0)
        TUserDataStringList::Put(existing, line);
    else
        TUserDataStringList::Insert(iIndex, line, iData);
}

int TItemAttributeList::Add(const QString& iValue, std::uint32_t iData)
{
    int existing = -1;
    const QString line = Storable(iValue, &existing);
    if (existing >= 0) {
        TUserDataStringList::Put(existing, line);
        return existing;
    }
    return TUserDataStringList::Add(line, iData);
}

QString TItemAttributeList::Storable(const QString& iLine, int* oExisting)
{
    int removed = 0;
    QString clean = RemoveUnstorableCharacters(iLine, &removed);
    if (removed == 0)
        return clean;
    if (fOnUnstorable)
        fOnUnstorable(removed, clean);
    // A name set with characters left out is the name stored: setting it again replaces that
    // attribute instead of adding a second line of the same name, which a save would merge.
    if (oExisting && clean.contains(u'='))
        *oExisting = IndexOfName(LineName(clean));
    return clean;
}
