/*
 * Converts an object's persistent fields to a section of named texts and back, and runs the work
 * of objects that can be switched on and off. Saving goes from GetConfig through DoGetConfig,
 * which walks the class's field table, to the XML or JSON writer; loading collects child elements
 * or members into a section and hands it to SetConfig, which raises the change bits. When the
 * outermost update closes, IncUpdateState weighs those bits with fEnabled, fActive and fWorking
 * and restarts or stops the work. Switch handles a single flag change at once, under the same
 * lock.
 */
#include "classes/configobj/config_object.h"

#include "classes/config/config_sets.h"
#include "classes/config/config_values.h"
#include "classes/system/debug_output.h"
#include "classes/json/document_tree.h"
#include "classes/enums/enum_rtti.h"
#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/texts/time_text.h"

namespace {

const QString kClass = QStringLiteral("Class");
const QString kType = QStringLiteral("Type");

// The callers dereference the result at once, so a field without a list ends the whole load or
// save with an exception naming the key and the class.
IStrings& FieldStrings(const TFieldInfo& iInfo, TSerializableObject& iObject)
{
    IStrings* strings = iInfo.StringsOf(iObject);
    if (!strings)
        throw Exception(QStringLiteral("The field %1 of %2 holds no list").arg(iInfo.Key, iObject.ClassName()));
    return *strings;
}

ISerializable& FieldObject(const TFieldInfo& iInfo, TSerializableObject& iObject)
{
    ISerializable* object = iInfo.RequiredObjectOf(iObject);
    if (!object)
        throw Exception(QStringLiteral("The field %1 of %2 holds no object").arg(iInfo.Key, iObject.ClassName()));
    return *object;
}

// The field table hands out ISerializable; the cast asks the object itself for the configuration
// interface that a nested section needs.
IBaseConfigObject& FieldConfigObject(const TFieldInfo& iInfo, TSerializableObject& iObject)
{
    auto* object = dynamic_cast<IBaseConfigObject*>(&FieldObject(iInfo, iObject));
    if (!object)
        throw Exception(QStringLiteral("The field %1 of %2 holds no configuration object").arg(iInfo.Key, iObject.ClassName()));
    return *object;
}

// Numbers follow the key with no separator: key "Host" with index 2 gives "Host2". DoGetConfig and
// DoSetConfig both build their names here, which keeps the two in step.
QString NumberedKey(const QString& iKey, int iIndex)
{
    return iKey + QString::number(iIndex);
}

// Falls through to the debug output when there is no instance, no system log, or the log itself
// throws. It is called while another exception is being handled, so a failing log must not replace
// the error being reported.
void LogTo(IInstanceData* iInstance, TLogCategory iCategory, const QString& iText)
{
    try {
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr) {
            log->Log(iCategory, iText, nullptr, false);
            return;
        }
    } catch (...) {
        DebugOutput(QStringLiteral("System log failed: %1").arg(CurrentExceptionText()));
    }
    DebugOutput(iText);
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseConfigObject

TBaseConfigObject::TBaseConfigObject(IInstanceData* iInstance) : TSerializableObject(iInstance) {}

TBaseConfigObject::~TBaseConfigObject() = default;

Ref<IConfigValues> TBaseConfigObject::GetConfig()
{
    // One read scope spans the whole walk, so the section shows the fields as they were at a
    // single moment.
    TReadScope read(*this);
    return DoGetConfig();
}

void TBaseConfigObject::SetConfig(IConfigValues* iConfig)
{
    if (!iConfig)
        throw Exception(QStringLiteral("No configuration section to read %1 from").arg(ClassName()));
    // The scope closes after fChanged is set below, so an outermost close sees the new bits. If
    // DoSetConfig throws, the bits are not raised here, while fields read before the failure keep
    // their new values.
    TUpdateScope update(*this);
    DoSetConfig(iConfig);
    fChanged = 0xFFFFFFFFu;
}

// Writes the fields in table order into a new section, one case per kind. DoSetConfig mirrors
// these cases, so a change of key or text format has to be made in both.
Ref<IConfigValues> TBaseConfigObject::DoGetConfig()
{
    Ref<IConfigValues> result(new TConfigStringList());
    IConfigValues& config = *result;
    for (const TFieldInfo& info : SerializableClassConfig().OrderedFields()) {
        const QString& key = info.Key;
        switch (info.Kind) {
        case TPersistentKind::String:
            config.WriteString(key, info.Field<QString>(*this));
            break;
        case TPersistentKind::Password:
            config.WritePassword(key, info.Field<QString>(*this));
            break;
        case TPersistentKind::Integer:
            config.WriteInteger(key, info.Field<std::int32_t>(*this));
            break;
        case TPersistentKind::Float:
            config.WriteFloat(key, info.Field<double>(*this));
            break;
        case TPersistentKind::Boolean:
        case TPersistentKind::OnOff:
            config.WriteOnOff(key, info.Field<bool>(*this));
            break;
        case TPersistentKind::Enum:
            config.WriteString(key, RttiEnumToKey(info.EnumType, info.GetOrdinal(info.Address(*this))));
            break;
        case TPersistentKind::EnumSet:
            // The set writes its own entries into the section and is not given the field's key,
            // unlike EnumSetList below, which stores the whole set as one text under the key.
            RttiSetToConfigValues(&info.SetType, info.GetSetBits(info.Address(*this)), &config);
            break;
        case TPersistentKind::EnumSetList:
            config.WriteString(key, RttiSetToText(&info.SetType, info.GetSetBits(info.Address(*this))));
            break;
        case TPersistentKind::DateTime:
            config.WriteString(key, DateTimeToISOString(true, false, info.Field<double>(*this)));
            break;
        case TPersistentKind::Time:
            config.WriteString(key, SignedTimeToStr(info.Field<double>(*this)));
            break;
        case TPersistentKind::TimeValue:
            config.WriteString(key, FloatToStr3Dot(info.Field<double>(*this)));
            break;
        case TPersistentKind::Strings: {
            // One entry per item, numbered from 0: key "Host" with the items "a" and "b" gives
            // Host0=a and Host1=b. An empty list writes nothing.
            const QStringList items = FieldStrings(info, *this).ToStringArray();
            for (int i = 0; i < items.size(); ++i)
                config.WriteString(NumberedKey(key, i), items[i]);
            break;
        }
        case TPersistentKind::StringsMap: {
            // WriteValues takes a section, not a plain list, hence the copy. The underscore after
            // the key belongs to the name and is added again when loading.
            Ref<TConfigStringList> copy(new TConfigStringList());
            copy->Assign(&FieldStrings(info, *this));
            config.WriteValues(key + QLatin1Char('_'), copy.get());
            break;
        }
        case TPersistentKind::BaseConfigObject:
        case TPersistentKind::ConfigObject:
            config.WriteValues(key, FieldConfigObject(info, *this).GetConfig().get());
            break;
        case TPersistentKind::Serializable:
            // The object's XML becomes the text of a single entry; loading parses that text again.
            config.WriteString(key, FieldObject(info, *this).GetXML(false));
            break;
        // These kinds have no section form. Both directions pass over them, so XML, JSON and
        // assignment, which go through the section, leave such fields out.
        case TPersistentKind::Color:
        case TPersistentKind::Bytes:
            break;
        }
    }
    return result;
}

// Looks up the keys of the field table, so other names in the section, such as "Type", have no
// effect unless a field uses them. Strings, passwords, numbers and Booleans pass their present
// value as the default, which is how a missing key leaves them unchanged.
void TBaseConfigObject::DoSetConfig(IConfigValues* iConfig)
{
    IConfigValues& config = *iConfig;
    for (const TFieldInfo& info : SerializableClassConfig().OrderedFields()) {
        const QString& key = info.Key;
        switch (info.Kind) {
        case TPersistentKind::String: {
            QString& field = info.Field<QString>(*this);
            field = config.ReadString(key, field);
            break;
        }
        case TPersistentKind::Password: {
            QString& field = info.Field<QString>(*this);
            field = config.ReadPassword(key, field);
            break;
        }
        case TPersistentKind::Integer: {
            std::int32_t& field = info.Field<std::int32_t>(*this);
            field = config.ReadInteger(key, field);
            break;
        }
        case TPersistentKind::Float: {
            double& field = info.Field<double>(*this);
            field = config.ReadFloat(key, field);
            break;
        }
        case TPersistentKind::Boolean:
        case TPersistentKind::OnOff: {
            bool& field = info.Field<bool>(*this);
            field = config.ReadOnOff(key, field);
            break;
        }
        case TPersistentKind::Enum: {
            int ordinal = 0;
            // The fallback text here is the declared default, not the present value. A text that
            // names no value of the enum leaves the field as it was.
            if (RttiEnumTryFromKey(info.EnumType, config.ReadString(key, info.DefaultText), true, ordinal))
                info.SetOrdinal(info.Address(*this), ordinal);
            break;
        }
        case TPersistentKind::EnumSet:
            info.SetSetBits(info.Address(*this),
                            RttiSetFromConfigValues(&info.SetType, &config, info.GetSetBits(info.Address(*this))));
            break;
        case TPersistentKind::EnumSetList:
            info.SetSetBits(info.Address(*this), RttiSetFromText(&info.SetType, config.ReadString(key, info.DefaultText)));
            break;
        case TPersistentKind::DateTime: {
            double& field = info.Field<double>(*this);
            // The empty default stands for a missing key, and the present value is the
            // conversion's fallback. Time and TimeValue below work the same way.
            field = ISOStringToDateTimeDef(config.ReadString(key, QString()), field);
            break;
        }
        case TPersistentKind::Time: {
            double& field = info.Field<double>(*this);
            field = StrToSignedTimeDef(config.ReadString(key, QString()), field);
            break;
        }
        case TPersistentKind::TimeValue: {
            double& field = info.Field<double>(*this);
            field = TimeStrToSecondsDef(Instance(), config.ReadString(key, QString()), field);
            break;
        }
        case TPersistentKind::Strings: {
            QStringList items;
            // Reading stops at the first number missing: with Host0, Host1 and Host3 the list gets
            // two items, and Host3 is ignored.
            for (int i = 0;; ++i) {
                const QString name = NumberedKey(key, i);
                // Asks for the name, not the text, because an empty text is a valid item and must
                // not end the list.
                if (config.IndexOfName(name) < 0)
                    break;
                items.append(config.ReadString(name, QString()));
            }
            IStrings& strings = FieldStrings(info, *this);
            // The old items go even when the section holds no numbered entry, so the field then
            // ends up empty.
            strings.Clear();
            strings.AddStringArray(items);
            break;
        }
        case TPersistentKind::StringsMap: {
            Ref<IConfigValues> values = config.ReadValues(key + QLatin1Char('_'));
            FieldStrings(info, *this).Assign(values.get());
            break;
        }
        case TPersistentKind::BaseConfigObject:
        case TPersistentKind::ConfigObject: {
            IBaseConfigObject& nested = FieldConfigObject(info, *this);
            // Goes through the nested object's own SetConfig, which takes its lock and raises its
            // change bits; a nested object whose work is running therefore restarts too.
            nested.SetConfig(config.ReadValues(key).get());
            break;
        }
        case TPersistentKind::Serializable: {
            const QString text = config.ReadString(key, QString());
            // A missing or empty entry leaves the nested object untouched and logs nothing.
            if (text.isEmpty())
                break;
            ISerializable& nested = FieldObject(info, *this);
            // A damaged value costs only this field, which keeps what it had; the rest of the
            // section still loads, and the log says what was dropped.
            try {
                Ref<ISXMLDocument> document = CreateXMLDocFromXML(text);
                Ref<ISXMLNode> element = document->GetDocumentElement();
                if (!element)
                    throw Exception(QStringLiteral("The XML text holds no element"));
                nested.LoadFromXML(element.get());
            } catch (...) {
                LogTo(Instance(), lcWarning,
                      QStringLiteral("Invalid value of \"%1\" ignored in %2: %3").arg(key, GetObjectClassDescription(), CurrentExceptionText()));
            }
            break;
        }
        case TPersistentKind::Color:
        case TPersistentKind::Bytes:
            break;
        }
    }
}

void TBaseConfigObject::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t)
{
    const QString classID = GetObjectClassID();
    if (!classID.isEmpty())
        iNode->SetAttribute(kClass, classID);
    // GetConfig locks the object while it builds the section; the loop then works on the finished
    // texts, not on the fields.
    Ref<IConfigValues> config = GetConfig();
    const int count = config->GetCount();
    for (int i = 0; i < count; ++i)
        iNode->AddChild(config->GetName(i), config->GetValueFromIndex(i));
}

void TBaseConfigObject::DoLoadFromXML(ISXMLNode* iNode)
{
    Ref<IConfigValues> config(new TConfigStringList());
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    const int count = children->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        const QString name = child->GetNodeName();
        if (name.startsWith(QLatin1Char('#')))
            continue;  // text between the elements, comments
        config->WriteString(name, child->GetNodeText());
    }
    // Loading through SetConfig gives XML the same locking, change bits and restart as a section
    // set directly.
    SetConfig(config.get());
}

Ref<IPersistentObject> TBaseConfigObject::DoSave(std::uint32_t)
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    const QString classID = GetObjectClassID();
    if (!classID.isEmpty())
        result->SetString(kType, classID);
    Ref<IConfigValues> config = GetConfig();
    const int count = config->GetCount();
    for (int i = 0; i < count; ++i)
        result->SetString(config->GetName(i), config->GetValueFromIndex(i));
    return result;
}

void TBaseConfigObject::DoLoad(IPersistentObject* iObject)
{
    Ref<IConfigValues> config(new TConfigStringList());
    for (const QString& name : iObject->GetNamesArray()) {
        Ref<IPersistentStorage> value = iObject->GetValue(name);
        // Members that are null or not strings are left out of the section, so their fields are
        // treated as missing keys.
        if (value && value->GetType() == ptString)
            config->WriteString(name, value->AsString()->GetValue());
    }
    SetConfig(config.get());
}

void TBaseConfigObject::DoAssign(ISerializable* iSource, bool)
{
    auto* source = dynamic_cast<IBaseConfigObject*>(iSource);
    if (!source)
        throw Exception(QStringLiteral("Interface not supported"));
    // The source's lock is taken and given back inside GetConfig before SetConfig locks this
    // object, so this method itself does not hold both. Between different classes, values cross
    // over where the keys match.
    Ref<IConfigValues> config = source->GetConfig();
    SetConfig(config.get());
}

// ---------------------------------------------------------------------------------------------
// TConfigObject

void TConfigObject::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TConfigObject>());
}

void TConfigObject::DeclareFields(TFieldDecl<TConfigObject>& f)
{
    // fActive is not declared, so no section carries it and a load can change Enabled but not
    // Active.
    f.OnOff(&TConfigObject::fEnabled, "Enabled", true);
}

TConfigObject::TConfigObject(IInstanceData* iInstance) : TBaseConfigObject(iInstance) {}

TConfigObject::~TConfigObject() = default;

bool TConfigObject::GetEnabled()
{
    return ReadField(fEnabled);
}

bool TConfigObject::GetActive()
{
    return ReadField(fActive);
}

void TConfigObject::SetEnabled(bool iValue)
{
    Switch(fEnabled, iValue);
}

void TConfigObject::SetActive(bool iValue)
{
    Switch(fActive, iValue);
}

QString TConfigObject::GetCaption()
{
    TReadScope read(*this);
    return DoGetCaption();
}

void TConfigObject::DoTurnOn() {}
void TConfigObject::DoTurnOff() {}

QString TConfigObject::DoGetCaption()
{
    return GetObjectClassDescription();
}

// Example with fActive true and fEnabled false: SetEnabled(true) makes both true and calls
// DoTurnOn; SetEnabled(false) afterwards finds the other flag still true and calls DoTurnOff. With
// fActive false neither call runs a hook, but the flag and the change bit are still set.
void TConfigObject::Switch(bool& ioFlag, bool iValue)
{
    TUpdateScope update(*this);
    if (ioFlag == iValue)
        return;
    // ioFlag refers to one of the two members, so comparing addresses tells which one is being
    // switched. If the other flag is false, the work was not due to run and needs no stopping.
    const bool& other = &ioFlag == &fEnabled ? fActive : fEnabled;
    const bool old = ioFlag;
    try {
        // Set before the hook runs, so the hook sees the new pair of flags; the catch block puts
        // the old value back.
        ioFlag = iValue;
        if (fActive && fEnabled) {
            DoTurnOn();
            // Reached after the hook has returned, so a hook that throws leaves fWorking as it
            // was.
            fWorking = true;
        } else if (other) {
            DoTurnOff();
            fWorking = false;
        }
        // CHANGE_SWITCHED (0x2) does not contain CHANGE_RESTART (0x4), so a plain switch does not
        // restart the work when the update closes. A failed hook skips this line.
        fChanged |= CHANGE_SWITCHED;
    } catch (...) {
        // The exception ends here. A caller learns of the failure by reading the flag again.
        ioFlag = old;
        ReportSwitchError(CurrentExceptionText());
    }
}

void TConfigObject::IncUpdateState()
{
    TBaseConfigObject::IncUpdateState();
    // Runs inside the outermost EndUpdate: whatever fails here is logged, never thrown, so the
    // change still reaches the observers and the lock is given back in order.
    try {
        if (fActive && fEnabled) {
            // A load sets fChanged to 0xFFFFFFFF, which includes 0x4, so it gets here whenever
            // both flags are set, even if no value differs.
            if (fChanged & CHANGE_RESTART) {
                DoTurnOff();
                // Cleared between the two hooks: if DoTurnOn then fails, the work counts as
                // stopped although both flags stay set, and clearing Enabled by a load will not
                // stop it a second time.
                fWorking = false;
                DoTurnOn();
                fWorking = true;
            }
        } else if (fWorking) {
            // Enabled was cleared by a load or a field set by name, which bypass the switch.
            DoTurnOff();
            // If DoTurnOff throws, fWorking stays true, and the next outermost update to close
            // tries again.
            fWorking = false;
        }
    } catch (...) {
        ReportSwitchError(CurrentExceptionText());
    }
}

void TConfigObject::BeforeDestruction()
{
    TBaseConfigObject::BeforeDestruction();
    try {
        // Done here and not in the destructor, because by the time a base destructor runs, a
        // virtual call no longer reaches the derived class's DoTurnOff. Switch already catches
        // hook errors; this catch covers what is thrown outside its try block.
        SetActive(false);
    } catch (...) {
        DebugOutput(QStringLiteral("%1: %2").arg(ClassName(), CurrentExceptionText()));
    }
}

void TConfigObject::ReportSwitchError(const QString& iError)
{
    QString caption;
    try {
        // DoGetCaption can be overridden and may throw, perhaps for the same reason as the hook.
        // The class name then stands in, so that the original error still gets logged.
        caption = DoGetCaption();
    } catch (...) {
        caption = ClassName();
    }
    LogTo(fInstance, lcError, QStringLiteral("Error (de-)activating object \"%1\": %2").arg(caption, iError));
    WriteBugReport(fInstance, false);
}
