/*
 * Declares the class data and stored field of the advertising template entry; the field's declared
 * default equals the member's initial value, so an entry stored without a number stands for block
 * 1.
 */
#include "scheduler/advertising/ad_template_item.h"

void TAdvertisingDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("Advertising")
        .Description("Advertising")
        .Color("TemplateItemAdvertising")
        .Add(PersistentFields<TAdvertisingDBTemplateItem>());
}

void TAdvertisingDBTemplateItem::DeclareFields(TFieldDecl<TAdvertisingDBTemplateItem>& f)
{
    f.Integer(&TAdvertisingDBTemplateItem::fBlock, "Block", 1).XMLAttribute();
}

TAdvertisingDBTemplateItem::TAdvertisingDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance) {}
TAdvertisingDBTemplateItem::~TAdvertisingDBTemplateItem() = default;

std::int32_t TAdvertisingDBTemplateItem::GetBlock() { return ReadField(fBlock); }
// Takes any number; no range is checked here.
void TAdvertisingDBTemplateItem::SetBlock(std::int32_t iValue) { WriteFieldDefault(fBlock, iValue); }
