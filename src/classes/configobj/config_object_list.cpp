/*
 * Keeps configuration objects whose Active flag follows that of the list, and converts the list to
 * and from one section per item. SetConfig empties the list, has CreateItemFromSection build and
 * load an object for each section, and adds it; the insert hook then gives the item the list's
 * fActive. Removal and destruction switch items off again. A passive list skips these three steps,
 * so it can hold items that run elsewhere.
 */
#include "classes/configobj/config_object_list.h"

#include "classes/config/config_values.h"
#include "classes/system/debug_output.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/model/instance_object.h"
#include "classes/threads/simple_thread.h"

namespace {

const QString kType = QStringLiteral("Type");


// Tries the system log first and falls back to the debug output, so that reporting one bad item
// does not break off the loop that called it.
void LogError(IInstanceData* iInstance, const QString& iText)
{
    try {
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr) {
            log->Log(lcError, iText, nullptr, false);
            return;
        }
    } catch (...) {
        DebugOutput(QStringLiteral("System log failed: %1").arg(CurrentExceptionText()));
    }
    DebugOutput(iText);
}

}  // namespace

void TConfigObjectList::DeclareClass(TClassDecl& c)
{
    c.Add<ItemGUIDAttribute>(IID_IConfigObject).Add<ListGUIDAttribute>(IID_IConfigObjectList);
}

TConfigObjectList::TConfigObjectList(IInstanceData* iInstance, bool iOwnsObjects)
    : TSerializableList(iInstance, iOwnsObjects)
{
}

TConfigObjectList::~TConfigObjectList() = default;

void TConfigObjectList::MakePassive()
{
    TUpdateScope update(*this);
    // The insert, delete and destruction hooks ask for this flag. Items already in the list keep
    // their present state, and SetActive does not look at it.
    fPassive = true;
}

Ref<IBaseList> TConfigObjectList::CreateEmpty()
{
    Ref<IBaseList> result = TSerializableList::CreateEmpty();
    if (auto* list = dynamic_cast<TConfigObjectList*>(result.get())) {
        // Still empty and unknown to anybody else.
        list->fOwnsObjects = false;
        // The new list may be filled with items that belong to this one. Were it not passive,
        // inserting them would give them its own inactive flag and removing them would stop their
        // work.
        list->fPassive = true;
    }
    return result;
}

Ref<IConfigObject> TConfigObjectList::GetItem(int iIndex)
{
    TReadScope read(*this);
    return InternalGetItem(iIndex);
}

// Expects the caller to hold the lock. Valid indexes run from 0 to the count less one: with three
// items, 3 throws. The counted reference keeps the item alive after the lock is given back.
Ref<IConfigObject> TConfigObjectList::InternalGetItem(int iIndex)
{
    if (iIndex < 0 || iIndex >= ItemCount())
        throw EArgumentOutOfRangeException(QStringLiteral("Argument out of range"));
    return QueryRef<IConfigObject>(ItemAt(iIndex));
}

bool TConfigObjectList::GetActive()
{
    return ReadField(fActive);
}

void TConfigObjectList::SetActive(bool iValue)
{
    TReadScope read(*this);
    if (fActive == iValue)
        return;
    // Set before the loop, so an item inserted by a hook on the way already receives the new value
    // from DoAfterInsert.
    fActive = iValue;
    // The lock is recursive, so a hook may change the list on this same thread; the loop runs over
    // a copy and is not disturbed.
    const TSnapshot items = OwnSnapshot();
    for (const Ref<IInterface>& entry : items.Items) {
        // One item that fails on the way must not keep the others from being switched.
        try {
            if (Ref<IConfigObject> item = QueryRef<IConfigObject>(entry))
                item->SetActive(iValue);
        } catch (...) {
            LogError(Instance(), QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
        }
    }
}

Ref<IConfigValuesList> TConfigObjectList::GetConfig()
{
    TReadScope read(*this);
    Ref<IConfigValuesList> result(new TConfigStringListList());
    const int count = ItemCount();
    for (int i = 0; i < count; ++i) {
        Ref<IConfigObject> item = InternalGetItem(i);
        Ref<IConfigValues> section = item->GetConfig();
        const QString classID = item->GetObjectClassID();
        // SetConfig needs this line to find the class again, for example "Type=TCP". A section
        // without it can be loaded when exactly one class is available.
        if (!classID.isEmpty())
            section->Insert(0, kType + QLatin1Char('=') + classID);
        result->Add(section.get());
    }
    return result;
}

Ref<IConfigObject> TConfigObjectList::CreateItemFromSection(const QList<Ref<IFactoryClass>>& iClasses,
                                                             IConfigValues* iSection, const QString& iType)
{
    Ref<IInterface> object;
    if (!iType.isEmpty()) {
        object = FindFactoryClassByID(Instance(), iClasses, iType);
    } else {
        // Without a type the choice must be unambiguous: exactly one class is accepted, while none
        // or two throw.
        if (iClasses.size() != 1)
            throw Exception(TranslateText("Type is not specified."));
        object = iClasses.first()->CreateInstance(Instance());
    }
    if (auto* instanceObject = dynamic_cast<TInstanceObject*>(object.get()); instanceObject && !instanceObject->IsRefCounted()) {
        // An object without reference counting has to be freed explicitly; detach makes the
        // reference give it up first, so it is not released a second time.
        FreeInstanceObject(object.detach());
        throw Exception(QStringLiteral("Class %1 cannot be an item of %2").arg(iType, ClassName()));
    }
    Ref<IConfigObject> item = QueryRef<IConfigObject>(object);
    if (!item)
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    // Loaded before it joins the list, so the item has its settings, Enabled included, when the
    // insert hook activates it.
    item->SetConfig(iSection);
    return item;
}

void TConfigObjectList::SetConfig(IConfigValuesList* iConfig)
{
    if (!iConfig)
        throw Exception(QStringLiteral("No configuration sections to read %1 from").arg(ClassName()));
    TUpdateScope update(*this);
    // Comes after the null check, so a call without sections leaves the items alone. Removed items
    // are switched off before new ones start.
    Clear();
    QList<Ref<IFactoryClass>> classes;
    if (Ref<IInstanceFactoryClasses> factory = QueryRef<IInstanceFactoryClasses>(Instance()))
        classes = factory->GetClasses(GetItemGUID());
    const int count = iConfig->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<IConfigValues> section = iConfig->Get(i);
        const QString type = section->ReadString(kType, QString());
        try {
            Ref<IConfigObject> item = CreateItemFromSection(classes, section.get(), type);
            Add(item.get());
        } catch (...) {
            // A failed section is logged and dropped and later items move up: if the second of
            // three fails, the third lands at index 1.
            LogError(Instance(), FormatPercentS(TranslateText("Error creating object %s: %s"), {type, CurrentExceptionText()}));
        }
    }
}

// A node name ending in "s" loses that letter, so "Remotes" gives "Remote"; other names give
// "Item". An attribute on the class overrides both, and with several the last one visited wins.
QString TConfigObjectList::GetSectionPrefix()
{
    const QString nodeName = SerializableClassConfig().XMLNodeName;
    QString prefix = nodeName.endsWith(QLatin1Char('s')) ? nodeName.chopped(1) : QStringLiteral("Item");
    GetClassInfo().WalkAttributes<SectionPrefixAttribute>([&](const SectionPrefixAttribute& iAttribute) {
        prefix = iAttribute.fValue;
    });
    return prefix;
}

void TConfigObjectList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // Throws before the base class does its part, so a wrong object is refused early and the other
    // methods can count on the interface.
    if (!dynamic_cast<IConfigObject*>(iItem))
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    TSerializableList::DoBeforeInsert(iItem, iMetadata, iIndex);
}

void TConfigObjectList::DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TSerializableList::DoAfterInsert(iItem, iMetadata, iIndex);
    // The flag is passed on even when false, so an item that was running is stopped on joining an
    // inactive list.
    if (!fPassive)
        if (auto* item = dynamic_cast<IConfigObject*>(iItem))
            item->SetActive(fActive);
}

void TConfigObjectList::DoBeforeDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    TSerializableList::DoBeforeDelete(iItem, iMetadata, iIndex);
    // Runs before the removal, while the list still holds the item.
    if (!fPassive)
        if (auto* item = dynamic_cast<IConfigObject*>(iItem))
            item->SetActive(false);
}

void TConfigObjectList::BeforeDestruction()
{
    TSerializableList::BeforeDestruction();
    if (fPassive)
        return;
    // Items another holder keeps alive would otherwise go on running without their list.
    BeginRead();
    // The snapshot is taken under the lock, but the hooks run after it is released, so a slow
    // DoTurnOff does not block threads waiting for the list.
    const TSnapshot items = OwnSnapshot();
    EndRead();
    for (const Ref<IInterface>& entry : items.Items) {
        try {
            if (Ref<IConfigObject> item = QueryRef<IConfigObject>(entry))
                item->SetActive(false);
        } catch (...) {
            DebugOutput(QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
        }
    }
}
