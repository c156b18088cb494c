#pragma once
// The advertising entry of an hour template: it stands for one advertising block of the hour.
// When the scheduler reaches it, the advertising scheduler makes that block for the hour being
// generated and the block (one container, or the spots as they are) goes into the hour.
//
// Stored forms: the base's fields and "Block" (an attribute in XML, a number in JSON), left out
// at its default 1. The class is registered for IID_IDBTemplateItem by the advertising module,
// after the kinds of the template model.
#include "dbclient/templates/db_template_item.h"

inline constexpr QUuid IID_IAdvertisingDBTemplateItem{0x1B54AE51, 0x66DF, 0x4D74, 0x9A, 0x5D, 0xA1, 0x47, 0x43, 0x50, 0xFE, 0x57};

class IAdvertisingDBTemplateItem : public virtual IDBTemplateItem {
public:
    // The advertising block number (1..128 in practice; a number the station's configuration
    // does not define is reported by the scheduler when the hour is generated).
    virtual std::int32_t GetBlock() = 0;
    virtual void SetBlock(std::int32_t iValue) = 0;
};

// "Advertising": block 1.
class TAdvertisingDBTemplateItem : public TBaseDBTemplateItem, public virtual IAdvertisingDBTemplateItem {
    SENDALON_CLASS(TAdvertisingDBTemplateItem, TBaseDBTemplateItem)
public:
    // Class ID "Advertising", description "Advertising", colour key "TemplateItemAdvertising".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TAdvertisingDBTemplateItem>& f);
    explicit TAdvertisingDBTemplateItem(IInstanceData* iInstance);

    std::int32_t GetBlock() override;
    // Observers of the item learn of the change (all change bits).
    void SetBlock(std::int32_t iValue) override;

protected:
    ~TAdvertisingDBTemplateItem() override;

    std::int32_t fBlock = 1;
};
