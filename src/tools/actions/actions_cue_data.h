#pragma once
// The actions marker: a cue-data item that runs its action list when playback passes its
// position (in the background, default playlist 0, time offset 0; the audio source decides
// whether it works action markers). Stored as "CueDataItem" with "Class" "Actions", the
// position, and an "Actions" element holding the actions, left out while the list is empty.
#include "playlist/cue/cue_data.h"
#include "playlist/playlist/audio_source_intf.h"  // IActionsCueDataItem

class IFactory;
class TActionList;

class TActionsCueDataItem : public TBaseCueDataItem, public virtual IActionsCueDataItem {
    SENDALON_CLASS(TActionsCueDataItem, TBaseCueDataItem)
public:
    // Class ID "Actions", description "Action List".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TActionsCueDataItem>& f);

    explicit TActionsCueDataItem(IInstanceData* iInstance, double iPosition = 0);

    // The list itself, so editors change it in place.
    Ref<IActionList> GetActions() override;
    TActionList* GetActionList() const { return fActionList; }

protected:
    ~TActionsCueDataItem() override;
    // The captions of the actions, joined with ", ".
    QString DoGetParameters() override;

private:
    Ref<ISerializable> fActions;
    TActionList* fActionList = nullptr;  // fActions, typed
};

void RegisterActionsCueDataClasses(IFactory* iFactory);
