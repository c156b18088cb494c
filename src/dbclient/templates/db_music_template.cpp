/*
 * Keeps a music template with its import settings, transition rules and a fixed set of numbered
 * block slots, each a list of items, and moves it to and from XML and JSON. Simple members travel
 * through the field declarations; the load, save, clear and assign overrides call the base for
 * those and handle the rest by hand: the items' soft attribute filters and the template's slots.
 * The template gives its own mutex to its parts, so they lock together with it. In XML a block is
 * found by its number, in JSON by its position.
 */
#include "dbclient/templates/db_music_template.h"

#include "app/factory/factory.h"
#include "classes/json/document_tree.h"
#include "classes/texts/value_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "playlist/search/playlist_import_settings.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

// These names are part of the stored form, so changing one makes templates already saved lose that
// part on reading. Some serve one form alone: Filter, FilterValue and Block occur in XML, Values
// in JSON.
const QString kSoftAttributeFilters = u"SoftAttributeFilters"_s;
const QString kFilter = u"Filter"_s;
const QString kFilterValue = u"FilterValue"_s;
const QString kName = u"Name"_s;
const QString kPriority = u"Priority"_s;
const QString kPenalty = u"Penalty"_s;
const QString kValues = u"Values"_s;
const QString kValue = u"Value"_s;
const QString kModifier = u"Modifier"_s;
const QString kMaxCount = u"MaxCount"_s;
const QString kWeight = u"Weight"_s;
const QString kBlockConfig = u"BlockConfig"_s;
const QString kBlock = u"Block"_s;
// Has to equal the name DeclareFields gives fImportSettings: both load methods of the template
// test for it to learn whether the fields' walk will find the settings.
const QString kImportSettings = u"ImportSettings"_s;

// The child elements of iNode named iName, in document order.
QList<Ref<ISXMLNode>> ChildElements(ISXMLNode& iNode, const QString& iName)
{
    // Looks at direct children alone, so an element of that name nested deeper is not picked up.
    // No match gives an empty list, which callers treat as "absent".
    QList<Ref<ISXMLNode>> result;
    Ref<ISXMLNodeList> children = iNode.GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        if (child->GetNodeName() == iName)
            result << child;
    }
    return result;
}

// A whole-number attribute; iDefault when absent or unreadable.
std::int32_t IntegerAttribute(ISXMLNode& iNode, const QString& iName, std::int32_t iDefault)
{
    if (!iNode.HasAttribute(iName))
        return iDefault;
    bool ok = false;
    // Surrounding blanks are accepted, so " 7 " gives 7, while "7x", an empty text or a number
    // beyond 32 bits clears ok and gives iDefault. An unreadable XML number therefore does not
    // stop a load, unlike a number out of range in IntegerMember.
    const std::int32_t value = iNode.GetAttribute(iName).trimmed().toInt(&ok);
    return ok ? value : iDefault;
}

// A JSON number member that must fit in 32 bits; iDefault when absent or no number.
std::int32_t IntegerMember(const IPersistentObject& iObject, const QString& iName, std::int32_t iDefault)
{
    // Fetched in 64 bits so that the range is tested before narrowing: 3000000000 throws
    // ERangeError, where a plain cast would turn it into -1294967296.
    const std::int64_t value = iObject.FindInteger(iName, iDefault);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ERangeError(u"Range check error"_s);
    return std::int32_t(value);
}


}  // namespace

// ---------------------------------------------------------------------------------------------
// TDBMusicBlockConfigItem

void TDBMusicBlockConfigItem::DeclareClass(TClassDecl& c)
{
    // Items are stored without a class name, so a reader cannot pick the type from the data;
    // TDBMusicBlockConfig::CreateItemByClassName supplies it.
    c.ID("TDBMusicBlockConfigItem")
        .Add<PersistencyUseClassNameAttribute>(false)
        .Add<PersistentXMLNodeNameAttribute>(u"BlockConfigItem"_s)
        .Add(PersistentFields<TDBMusicBlockConfigItem>());
}

void TDBMusicBlockConfigItem::DeclareFields(TFieldDecl<TDBMusicBlockConfigItem>& f)
{
    using T = TDBMusicBlockConfigItem;
    // fSoftAttributeFilters is a nested list and has no declaration here. A member left out like
    // this has to be handled in DoLoadFromXML, DoSaveXMLData, DoLoad, DoSave, DoClear and
    // DoAssign, or it is lost on that path.
    f.Enum(&T::fMode, "Mode", "Folder");
    f.String(&T::fFolder, "Folder", "").XMLAttribute();
    f.Boolean(&T::fRecursive, "Recursive", false).XMLAttribute();
    f.Enum(&T::fItemType, "ItemType", "Unknown").XMLAttribute();
    f.StringsMap(&T::fAttributes, "Attributes", "Item", "Name", "Value", false);
    f.String(&T::fItem, "Item", "");
    f.String(&T::fOpener, "Opener", "");
    f.String(&T::fCloser, "Closer", "");
    f.OnOff(&T::fNoOverrun, "NoOverrun", false);
}

TDBMusicBlockConfigItem::TDBMusicBlockConfigItem(IInstanceData* iInstance)
    : TSerializableObject(iInstance), fAttributes(new TStringsAdapter())
{
}
TDBMusicBlockConfigItem::~TDBMusicBlockConfigItem() = default;

void TDBMusicBlockConfigItem::AfterConstruction()
{
    // The base runs first and the folder is set after it, so a new item starts in "unsorted"
    // although the declared default of the field is an empty text.
    TSerializableObject::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fFolder = u"unsorted"_s;
}

TDBMusicBlockConfigItemMode TDBMusicBlockConfigItem::GetMode() { return ReadField(fMode); }
void TDBMusicBlockConfigItem::SetMode(TDBMusicBlockConfigItemMode iValue) { WriteFieldDefault(fMode, iValue); }
QString TDBMusicBlockConfigItem::GetFolder() { return ReadField(fFolder); }
void TDBMusicBlockConfigItem::SetFolder(const QString& iValue) { WriteFieldDefault(fFolder, iValue); }
bool TDBMusicBlockConfigItem::GetRecursive() { return ReadField(fRecursive); }
void TDBMusicBlockConfigItem::SetRecursive(bool iValue) { WriteFieldDefault(fRecursive, iValue); }
TPlaylistItemType TDBMusicBlockConfigItem::GetItemType() { return ReadField(fItemType); }
void TDBMusicBlockConfigItem::SetItemType(TPlaylistItemType iValue) { WriteFieldDefault(fItemType, iValue); }

Ref<IStrings> TDBMusicBlockConfigItem::GetAttributes()
{
    // The scope is held until the clone is complete. Edits to the returned copy do not reach the
    // item until they are passed to SetAttributes.
    TReadScope read(*this);
    return fAttributes->Clone();
}

void TDBMusicBlockConfigItem::SetAttributes(IStrings* iValue)
{
    // The contents go into the existing fAttributes object, which is kept; null empties it.
    TUpdateScope update(*this);
    if (iValue)
        fAttributes->Assign(iValue);
    else
        fAttributes->Clear();
    // Set by hand because this method does not go through WriteFieldDefault, and while the update
    // scope is still open. The change is flagged even when the new attributes equal the old ones.
    fChanged |= fDefaultChangedDetails;
}

// Returns the list by value, so changing the result leaves the item alone; SetSoftAttributeFilters
// writes it back.
TSoftAttributeFilters TDBMusicBlockConfigItem::GetSoftAttributeFilters() { return ReadField(fSoftAttributeFilters); }

void TDBMusicBlockConfigItem::SetSoftAttributeFilters(const TSoftAttributeFilters& iValue)
{
    TUpdateScope update(*this);
    fSoftAttributeFilters = iValue;
    fChanged |= fDefaultChangedDetails;
}

QString TDBMusicBlockConfigItem::GetItem() { return ReadField(fItem); }
void TDBMusicBlockConfigItem::SetItem(const QString& iValue) { WriteFieldDefault(fItem, iValue); }
QString TDBMusicBlockConfigItem::GetOpener() { return ReadField(fOpener); }
void TDBMusicBlockConfigItem::SetOpener(const QString& iValue) { WriteFieldDefault(fOpener, iValue); }
QString TDBMusicBlockConfigItem::GetCloser() { return ReadField(fCloser); }
void TDBMusicBlockConfigItem::SetCloser(const QString& iValue) { WriteFieldDefault(fCloser, iValue); }
bool TDBMusicBlockConfigItem::GetNoOverrun() { return ReadField(fNoOverrun); }
void TDBMusicBlockConfigItem::SetNoOverrun(bool iValue) { WriteFieldDefault(fNoOverrun, iValue); }

void TDBMusicBlockConfigItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TSerializableObject::DoLoadFromXML(iNode);
    // Gathered in a local list and assigned at the end, so the old filters are replaced rather
    // than added to, and XML without the element leaves the item with none. Several
    // SoftAttributeFilters elements are joined in document order.
    TSoftAttributeFilters filters;
    for (const Ref<ISXMLNode>& list : ChildElements(*iNode, kSoftAttributeFilters)) {
        for (const Ref<ISXMLNode>& element : ChildElements(*list, kFilter)) {
            TSoftAttributeFilter filter;
            filter.Name = element->GetAttribute(kName);
            filter.Priority = IntegerAttribute(*element, kPriority, 0);
            filter.Penalty = IntegerAttribute(*element, kPenalty, 0);
            for (const Ref<ISXMLNode>& valueElement : ChildElements(*element, kFilterValue)) {
                TSoftAttributeFilterValue value;
                value.Value = valueElement->GetAttribute(kValue);
                value.Modifier = valueElement->GetAttribute(kModifier);
                // A missing number means 0 for MaxCount but 100 for Weight. DoLoad uses the same
                // defaults, and the two have to stay equal for both forms to read alike.
                value.MaxCount = IntegerAttribute(*valueElement, kMaxCount, 0);
                value.Weight = IntegerAttribute(*valueElement, kWeight, 100);
                filter.Values << value;
            }
            filters << filter;
        }
    }
    fSoftAttributeFilters = filters;
}

void TDBMusicBlockConfigItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TSerializableObject::DoSaveXMLData(iNode, iFilter);
    // An empty list writes no element, which DoLoadFromXML reads back as an empty list.
    if (fSoftAttributeFilters.isEmpty())
        return;
    Ref<ISXMLDocument> document = iNode->GetOwnerDocument();
    Ref<ISXMLNode> list = document->CreateElement(kSoftAttributeFilters);
    for (const TSoftAttributeFilter& filter : fSoftAttributeFilters) {
        Ref<ISXMLNode> element = document->CreateElement(kFilter);
        element->SetAttribute(kName, filter.Name);
        element->SetAttribute(kPriority, QString::number(filter.Priority));
        element->SetAttribute(kPenalty, QString::number(filter.Penalty));
        for (const TSoftAttributeFilterValue& value : filter.Values) {
            Ref<ISXMLNode> valueElement = document->CreateElement(kFilterValue);
            valueElement->SetAttribute(kValue, value.Value);
            valueElement->SetAttribute(kModifier, value.Modifier);
            valueElement->SetAttribute(kMaxCount, QString::number(value.MaxCount));
            valueElement->SetAttribute(kWeight, QString::number(value.Weight));
            // Values hang directly under their filter, without the extra "Values" level of the
            // JSON form. The order of appending is the document order in which ChildElements
            // returns them on load.
            element->AppendChild(valueElement.get());
        }
        list->AppendChild(element.get());
    }
    iNode->AppendChild(list.get());
}

void TDBMusicBlockConfigItem::DoLoad(IPersistentObject* iObject)
{
    // Read whole first: a number out of range stops the load with the slot as it was.
    TSoftAttributeFilters filters;
    Ref<IPersistentArray> list;
    // Without this member the local list stays empty, so the load drops the filters the item had.
    if (iObject->FindArray(kSoftAttributeFilters, list)) {
        for (int i = 0; i < list->GetCount(); ++i) {
            Ref<IPersistentObject> element = list->GetItem(i)->AsObject();
            TSoftAttributeFilter filter;
            filter.Name = element->FindString(kName, QString());
            filter.Priority = IntegerMember(*element, kPriority, 0);
            filter.Penalty = IntegerMember(*element, kPenalty, 0);
            Ref<IPersistentArray> values;
            if (element->FindArray(kValues, values)) {
                for (int j = 0; j < values->GetCount(); ++j) {
                    Ref<IPersistentObject> valueObject = values->GetItem(j)->AsObject();
                    TSoftAttributeFilterValue value;
                    value.Value = valueObject->FindString(kValue, QString());
                    value.Modifier = valueObject->FindString(kModifier, QString());
                    value.MaxCount = IntegerMember(*valueObject, kMaxCount, 0);
                    value.Weight = IntegerMember(*valueObject, kWeight, 100);
                    filter.Values << value;
                }
            }
            filters << filter;
        }
    }
    TSerializableObject::DoLoad(iObject);
    fSoftAttributeFilters = filters;
}

Ref<IPersistentObject> TDBMusicBlockConfigItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TSerializableObject::DoSave(iFilter);
    // As in XML, an empty list leaves no trace in the result. A filter without values, however,
    // still gets an empty "Values" array.
    if (fSoftAttributeFilters.isEmpty())
        return result;
    Ref<IPersistentArray> list = result->CreateArray(kSoftAttributeFilters);
    for (const TSoftAttributeFilter& filter : fSoftAttributeFilters) {
        Ref<IPersistentObject> element = list->AddObject();
        element->SetString(kName, filter.Name);
        element->SetNumber(kPriority, filter.Priority);
        element->SetNumber(kPenalty, filter.Penalty);
        Ref<IPersistentArray> values = element->CreateArray(kValues);
        for (const TSoftAttributeFilterValue& value : filter.Values) {
            Ref<IPersistentObject> valueObject = values->AddObject();
            valueObject->SetString(kValue, value.Value);
            valueObject->SetString(kModifier, value.Modifier);
            valueObject->SetNumber(kMaxCount, value.MaxCount);
            valueObject->SetNumber(kWeight, value.Weight);
        }
    }
    return result;
}

void TDBMusicBlockConfigItem::DoClear()
{
    TSerializableObject::DoClear();
    // The filters are no declared field, so without this line a cleared item would keep its old
    // ones.
    fSoftAttributeFilters.clear();
}

void TDBMusicBlockConfigItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TSerializableObject::DoAssign(iSource, iCopy);
    // The cast accepts any implementation of the interface, and its getter returns a copy of the
    // list. A source of another kind leaves the filters unchanged, and assigning the item to
    // itself is skipped.
    auto* other = dynamic_cast<IDBMusicBlockConfigItem*>(iSource);
    if (other && other != static_cast<IDBMusicBlockConfigItem*>(this))
        fSoftAttributeFilters = other->GetSoftAttributeFilters();
}

// ---------------------------------------------------------------------------------------------
// TDBMusicBlockConfig

void TDBMusicBlockConfig::DeclareClass(TClassDecl& c)
{
    // The node name has to match kBlockConfig, by which the template finds its blocks again.
    // Unlike the item and the template, this declaration does not switch off the class name.
    c.ID("TDBMusicBlockConfig")
        .Add<PersistentXMLNodeNameAttribute>(u"BlockConfig"_s)
        .Add<ListGUIDAttribute>(IID_IDBMusicBlockConfig)
        .Add<ItemGUIDAttribute>(IID_IDBMusicBlockConfigItem)
        .Add(PersistentFields<TDBMusicBlockConfig>());
}

void TDBMusicBlockConfig::DeclareFields(TFieldDecl<TDBMusicBlockConfig>& f)
{
    // Just the settings of the block as a whole are declared; its items are left to
    // TSerializableList.
    f.Enum(&TDBMusicBlockConfig::fSource, "Source", "Internal").XMLAttribute();
    f.Enum(&TDBMusicBlockConfig::fMode, "Mode", "ExactRepeat").XMLAttribute();
}

TDBMusicBlockConfig::TDBMusicBlockConfig(IInstanceData* iInstance, bool iOwnsObjects)
    : TSerializableList(iInstance, iOwnsObjects)
{
}
TDBMusicBlockConfig::~TDBMusicBlockConfig() = default;

TDBMusicSource TDBMusicBlockConfig::GetSource() { return ReadField(fSource); }
void TDBMusicBlockConfig::SetSource(TDBMusicSource iValue) { WriteFieldDefault(fSource, iValue); }
TDBMusicBlockMode TDBMusicBlockConfig::GetMode() { return ReadField(fMode); }
void TDBMusicBlockConfig::SetMode(TDBMusicBlockMode iValue) { WriteFieldDefault(fMode, iValue); }

Ref<IDBMusicBlockConfigItem> TDBMusicBlockConfig::GetItem(int iIndex)
{
    return QueryRef<IDBMusicBlockConfigItem>(GetListItem(iIndex));
}

Ref<ISerializable> TDBMusicBlockConfig::CreateItemByClassName(const QList<Ref<IFactoryClass>>&, const QString&)
{
    // Both arguments are ignored: whatever name a stored item bears, it becomes a
    // TDBMusicBlockConfigItem. A second item type would need a choice here and a stored class name
    // to base it on.
    return Ref<ISerializable>(Create<TDBMusicBlockConfigItem>(Instance()).get());
}

// ---------------------------------------------------------------------------------------------
// TDBMusicTemplate

void TDBMusicTemplate::DeclareClass(TClassDecl& c)
{
    c.ID("TDBMusicTemplate")
        .Description("Music template")
        .Add<PersistencyUseClassNameAttribute>(false)
        .Add<PersistentXMLNodeNameAttribute>(u"TDBMusicTemplate"_s)
        .Add(PersistentFields<TDBMusicTemplate>());
}

void TDBMusicTemplate::DeclareFields(TFieldDecl<TDBMusicTemplate>& f)
{
    // fID and fBlocks are not declared. The overrides below handle the blocks, but none of them
    // touches the ID, so it is part of neither stored form.
    f.String(&TDBMusicTemplate::fName, "Name", "").XMLAttribute();
    f.String(&TDBMusicTemplate::fDescription, "Description", "").XMLAttribute();
    f.BaseConfigObject(&TDBMusicTemplate::fImportSettings, "ImportSettings");
    f.Serializable(&TDBMusicTemplate::fTransitionRules, "TransitionRules", true);
}

TDBMusicTemplate::TDBMusicTemplate(IInstanceData* iInstance)
    : TSerializableObject(iInstance),
      fImportSettings(NewPlaylistImportSettings(iInstance)),
      fTransitionRules(Create<TDBTransitionRuleList>(iInstance).get())
{
    // The getters hand these parts out to be used on their own, so they have to lock on the
    // template's mutex to stay in step with it.
    fImportSettings->SetSharedLock(ObjectMutex());
    fTransitionRules->SetSharedLock(ObjectMutex());
    // Each slot gets its object here, which is why the load, save and assign code uses fBlocks
    // without null tests.
    for (Ref<IDBMusicBlockConfig>& block : fBlocks) {
        block = Ref<IDBMusicBlockConfig>(Create<TDBMusicBlockConfig>(iInstance).get());
        block->SetSharedLock(ObjectMutex());
    }
}
TDBMusicTemplate::~TDBMusicTemplate() = default;

void TDBMusicTemplate::SetMutex(Ref<IMutex> iValue)
{
    TSerializableObject::SetMutex(iValue);
    // Fetched after the base has taken the new mutex; read earlier, it would still be the old one.
    // The parts were given a lock at construction and would go on using it if the new one were not
    // passed on here.
    const Ref<IMutex> lock = ObjectMutex();
    if (fImportSettings)
        fImportSettings->SetSharedLock(lock);
    if (fTransitionRules)
        fTransitionRules->SetSharedLock(lock);
    for (const Ref<IDBMusicBlockConfig>& block : fBlocks)
        if (block)
            block->SetSharedLock(lock);
}

QString TDBMusicTemplate::GetID() { return ReadField(fID); }
void TDBMusicTemplate::SetID(const QString& iValue) { WriteFieldDefault(fID, iValue); }
QString TDBMusicTemplate::GetName() { return ReadField(fName); }
void TDBMusicTemplate::SetName(const QString& iValue) { WriteFieldDefault(fName, iValue); }
QString TDBMusicTemplate::GetDescription() { return ReadField(fDescription); }
void TDBMusicTemplate::SetDescription(const QString& iValue) { WriteFieldDefault(fDescription, iValue); }
Ref<IPlaylistImportSettings> TDBMusicTemplate::GetImportSettings() { return ReadField(fImportSettings); }
Ref<IDBTransitionRuleList> TDBMusicTemplate::GetTransitionRules() { return ReadField(fTransitionRules); }

Ref<IDBMusicBlockConfig> TDBMusicTemplate::GetBlockConfig(int iBlock)
{
    // Callers count blocks from 1 and fBlocks counts from 0, so block 1 is fBlocks[0]; 0 and
    // kBlockCount + 1 both throw.
    if (iBlock < 1 || iBlock > kBlockCount)
        throw ERangeError(u"Range check error"_s);
    return ReadField(fBlocks[std::size_t(iBlock - 1)]);
}

void TDBMusicTemplate::DoLoadFromXML(ISXMLNode* iNode)
{
    // The settings are written only when one of them is set, and a form without them leaves
    // them as they are (the fields' walk would put them back to their defaults).
    const Ref<IPersistentStorage> settings = ChildElements(*iNode, kImportSettings).isEmpty() ? fImportSettings->Save(0) : nullptr;
    // The snapshot has to be taken before this call and put back after it. It is null when the XML
    // brings its own settings, which then stand.
    TSerializableObject::DoLoadFromXML(iNode);
    if (settings)
        fImportSettings->Load(settings.get());
    // Emptied first because the loop below reaches just the blocks the XML names; a slot without
    // an element must not keep its former items.
    for (const Ref<IDBMusicBlockConfig>& block : fBlocks)
        block->Clear();
    for (const Ref<ISXMLNode>& element : ChildElements(*iNode, kBlockConfig)) {
        // Elements without a usable number are left alone; a number given twice: the later wins.
        const std::int32_t block = IntegerAttribute(*element, kBlock, 0);
        // The default 0 lies below the first block number, so one range test also drops missing
        // and unreadable numbers. Block "3" goes to fBlocks[2].
        if (block >= 1 && block <= kBlockCount)
            fBlocks[std::size_t(block - 1)]->LoadFromXML(element.get());
    }
}

void TDBMusicTemplate::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TSerializableObject::DoSaveXMLData(iNode, iFilter);
    Ref<ISXMLDocument> document = iNode->GetOwnerDocument();
    for (int block = 1; block <= kBlockCount; ++block) {
        Ref<ISXMLNode> element = fBlocks[std::size_t(block - 1)]->SaveAsXML(document.get(), iFilter);
        // The number is no field of the block, so the template adds it to the finished element;
        // DoLoadFromXML would skip a block without it. Empty blocks are written as well.
        element->SetAttribute(kBlock, QString::number(block));
        iNode->AppendChild(element.get());
    }
}

void TDBMusicTemplate::DoLoad(IPersistentObject* iObject)
{
    TSerializableObject::DoLoad(iObject);
    // Templates of earlier versions kept the import settings' keys in their own object: read
    // from there unless a member "ImportSettings" (read with the fields) holds them.
    if (!iObject->HasName(kImportSettings))
        fImportSettings->Load(iObject);
    // Clearing comes first, as for XML: a list shorter than kBlockCount, or none at all, leaves
    // the remaining slots empty.
    for (const Ref<IDBMusicBlockConfig>& block : fBlocks)
        block->Clear();
    Ref<IPersistentArray> blocks;
    // JSON carries no block number: entry 0 is block 1. With two entries, blocks 1 and 2 are
    // loaded; entries past kBlockCount are ignored.
    if (iObject->FindArray(kBlockConfig, blocks))
        for (int i = 0; i < std::min(blocks->GetCount(), kBlockCount); ++i)
            fBlocks[std::size_t(i)]->Load(blocks->GetItem(i).get());
}

Ref<IPersistentObject> TDBMusicTemplate::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TSerializableObject::DoSave(iFilter);
    Ref<IPersistentArray> blocks = result->CreateArray(kBlockConfig);
    // Empty blocks are saved too, since leaving one out would move the following ones down a
    // number when DoLoad assigns them by position.
    for (const Ref<IDBMusicBlockConfig>& block : fBlocks)
        blocks->Add(block->Save(iFilter));
    return result;
}

void TDBMusicTemplate::DoAssign(ISerializable* iSource, bool iCopy)
{
    TSerializableObject::DoAssign(iSource, iCopy);
    // A source that is no template ends here with the slots unchanged, as does the template
    // itself. iCopy goes to the base alone; the slots are copied whatever it says.
    auto* other = dynamic_cast<IDBMusicTemplate*>(iSource);
    if (!other || other == static_cast<IDBMusicTemplate*>(this))
        return;
    // The slots are copied, never shared: a copy that is edited and thrown away (an editor's
    // working copy) must leave the template it came from as it was.
    for (int block = 1; block <= kBlockCount; ++block)
        fBlocks[std::size_t(block - 1)]->Copy(other->GetBlockConfig(block).get());
}
