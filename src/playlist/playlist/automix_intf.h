#pragma once
// The rules that shape the transition between two neighbouring items, as the playlist runs
// them (AutoMix). The rule classes live in playlist/tools; the playlist needs only this.
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_types.h"

#include <QtCore/QUuid>

class IPlaylistItem;

inline constexpr QUuid IID_IAutoMixRuleList{0x5E2B7C41, 0x0D93, 0x4A6F, 0x9C, 0x18, 0x73, 0xE4, 0x2A, 0x5B, 0x61, 0x0D};
inline constexpr QUuid IID_IAutoMixRule{0x8A41D3E6, 0x27F5, 0x4C0B, 0xB1, 0x6E, 0x94, 0x0C, 0x3D, 0x72, 0xA8, 0x5F};

class IAutoMixRule : public virtual IConfigObject {
public:
    virtual SendalonTypes::TPlaylistItemTypes GetItem1Types() = 0;
    virtual void SetItem1Types(const SendalonTypes::TPlaylistItemTypes& iValue) = 0;
    virtual SendalonTypes::TPlaylistItemTypes GetItem2Types() = 0;
    virtual void SetItem2Types(const SendalonTypes::TPlaylistItemTypes& iValue) = 0;
    // iItem1 plays first, iItem2 follows it. Whether the rule changed the pair; a rule that does
    // not apply leaves both items untouched.
    virtual bool Execute(IPlaylistItem* iItem1, IPlaylistItem* iItem2) = 0;
};

class IAutoMixRuleList : public virtual IConfigObjectList {
public:
    virtual Ref<IAutoMixRule> GetAutoMixRule(int iIndex) = 0;
    // The first enabled rule that changes the pair is the only one that does.
    virtual bool Execute(IPlaylistItem* iItem1, IPlaylistItem* iItem2) = 0;
};
