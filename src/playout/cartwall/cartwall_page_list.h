#pragma once
// The open pages of the cartwall in tab order. The list shares the controller's lock, forwards
// its pages' changes (MSG_CARTWALLPAGELIST_PAGECHANGE with the changed pages' object IDs) and
// its own (MSG_CARTWALLPAGELIST_CHANGE), and never lets a page go while one of its carts plays:
// Delete answers false for it and Clear leaves it in place.
#include "playout/cartwall/cartwall_intf.h"

class TCartwallPageControlList : public TSerializableList, public virtual ICartwallPageControlList {
    SENDALON_CLASS(TCartwallPageControlList, TSerializableList)
public:
    // XML node "CartwallPages", queue mqtAudio.
    static void DeclareClass(TClassDecl& c);

    // Only for CreateEmpty: a list of no controller, with a lock of its own.
    explicit TCartwallPageControlList(IInstanceData* iInstance, bool iOwnsObjects = false);
    // iMutex: the controller's.
    TCartwallPageControlList(IInstanceData* iInstance, Ref<IMutex> iMutex, ICartwallControl* iCartwallControl);

    Ref<ICartwallPageControl> GetItem(int iIndex) override;

protected:
    ~TCartwallPageControlList() override = default;
    void DoQueryDelete(IInterface* iItem, IInterface* iMetadata, bool& ioAllow, int iIndex) override;

private:
    ICartwallControl* fCartwallControl = nullptr;  // weak
};
