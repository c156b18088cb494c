#pragma once
// The list that holds an item's free attributes (name=value lines). Every line that enters it,
// by whatever setter (scripts, remotes, editors, a loaded form), leaves out the characters the
// stored forms cannot carry, so that a save and a reload give the same item; the owner hears
// how many were left out of which line and warns. A line whose name lost characters replaces
// the line that already has the cleaned name.
#include "classes/envelope/user_data.h"

#include <functional>

class TItemAttributeList final : public TUserDataStringList {
public:
    using TUnstorableEvent = std::function<void(int iRemoved, const QString& iCleanLine)>;

    // Called after the line was cleaned and before it is stored, on the thread that sets it.
    void SetOnUnstorable(TUnstorableEvent iValue) { fOnUnstorable = std::move(iValue); }

    void Put(int iIndex, const QString& iValue) override;
    void Insert(int iIndex, const QString& iValue, std::uint32_t iData = 0) override;
    int Add(const QString& iValue, std::uint32_t iData = 0) override;

private:
    // iLine without the characters; *oExisting (when given and characters were left out): the
    // line that already has the cleaned name, or -1.
    QString Storable(const QString& iLine, int* oExisting);

    TUnstorableEvent fOnUnstorable;
};
