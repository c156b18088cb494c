/*
 * Holds the settings for importing files into the database and finds the ones that apply to a
 * given folder. LoadForFolder walks from the folder up through its parents, then to the station
 * and at last to the database, and stops at the first level that LoadFromLevel accepts. An
 * accepted level is merged over the present values by DoLoad, so keys it lacks keep what the
 * object held before; levels are not combined with each other. The encoder settings are a nested
 * object that exists from construction on and shares its owner's lock. DoSave writes a form that
 * DoLoad can read back.
 */
#include "dbclient/access/db_import_settings.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/model/instance_data.h"
#include "classes/persist/field_table.h"
#include "classes/xml/strings.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_tools.h"
#include "processing/encoder/file_encoder_settings.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

const QString kImport = u"Import"_s;
const QString kOverride = u"ImportSettingsOverride"_s;
const QString kTranscodeSettings = u"TranscodeSettings"_s;
// Has to match the literal in DeclareFields: DoLoad writes the list into the configuration under
// this name, and SetConfig finds the field by it.
const QString kImportTasks = u"ImportTasks"_s;

Ref<IFileEncoderSettings> NewTranscodeSettings(IInstanceData* iInstance)
{
    // No factory, no object made and an object without the interface all fall through to the
    // direct creation below, so the result does not depend on what is registered.
    if (IFactory* factory = FactoryOf(iInstance))
        if (Ref<IFileEncoderSettings> made = QueryRef<IFileEncoderSettings>(factory->TryCreateObject(IID_IFileEncoderSettings, 0)))
            return made;
    // An instance whose factory lacks the processing classes still imports untranscoded.
    return Ref<IFileEncoderSettings>(Create<TBassFileEncoderSettings>(iInstance).get());
}

void LogWarning(IInstanceData* iInstance, const QString& iText)
{
    // Fetching the log is inside the try as well as writing to it. Without an instance or a log
    // the text is dropped.
    try {
        if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
            log->Log(lcWarning, iText);
    } catch (...) {
        // A log that fails costs the warning, never the load.
    }
}

}  // namespace

void TDBImportSettings::DeclareClass(TClassDecl& c)
{
    c.ID("DBImportSettings")
        .TypeDescription("Import settings")
        .Queue(mqtNone)
        .Add<PersistencyUseClassNameAttribute>(false)
        .Add<PersistentXMLNodeNameAttribute>(u"ImportSettings"_s)
        .Add(PersistentFields<TDBImportSettings>());
}

void TDBImportSettings::DeclareFields(TFieldDecl<TDBImportSettings>& f)
{
    f.String(&TDBImportSettings::fStorage, "Storage", "");
    f.String(&TDBImportSettings::fStorageSubfolder, "StorageSubfolder", "");
    f.Enum(&TDBImportSettings::fItemType, "ItemType", "Unknown");
    f.Enum(&TDBImportSettings::fOverwritePolicy, "OverwritePolicy", "Rename");
    f.Enum(&TDBImportSettings::fTranscodeCondition, "TranscodeCondition", "Never");
    f.BaseConfigObject(&TDBImportSettings::fTranscodeSettings, "TranscodeSettings");
    f.EnumSetList(&TDBImportSettings::fImportTasks, "ImportTasks", "All");
}

TDBImportSettings::TDBImportSettings(IInstanceData* iInstance)
    : TBaseConfigObject(iInstance), fTranscodeSettings(NewTranscodeSettings(iInstance))
{
    // Owner and nested settings use one mutex from here on. It is set in the constructor, before
    // another thread can reach either object.
    fTranscodeSettings->SetSharedLock(ObjectMutex());
}

TDBImportSettings::~TDBImportSettings() = default;

QString TDBImportSettings::GetStorage() { return ReadField(fStorage); }
void TDBImportSettings::SetStorage(const QString& iValue) { WriteFieldDefault(fStorage, iValue); }
QString TDBImportSettings::GetStorageSubfolder() { return ReadField(fStorageSubfolder); }
void TDBImportSettings::SetStorageSubfolder(const QString& iValue) { WriteFieldDefault(fStorageSubfolder, iValue); }
TPlaylistItemType TDBImportSettings::GetItemType() { return ReadField(fItemType); }
void TDBImportSettings::SetItemType(TPlaylistItemType iValue) { WriteFieldDefault(fItemType, iValue); }
TDBOverwritePolicy TDBImportSettings::GetOverwritePolicy() { return ReadField(fOverwritePolicy); }
void TDBImportSettings::SetOverwritePolicy(TDBOverwritePolicy iValue) { WriteFieldDefault(fOverwritePolicy, iValue); }
TTranscodeCondition TDBImportSettings::GetTranscodeCondition() { return ReadField(fTranscodeCondition); }
void TDBImportSettings::SetTranscodeCondition(TTranscodeCondition iValue) { WriteFieldDefault(fTranscodeCondition, iValue); }
// Hands out the nested object itself, so what a caller changes on it changes these import
// settings.
Ref<IFileEncoderSettings> TDBImportSettings::GetTranscodeSettings() { return fTranscodeSettings; }
TFileImportTasks TDBImportSettings::GetImportTasks() { return ReadField(fImportTasks); }
void TDBImportSettings::SetImportTasks(const TFileImportTasks& iValue) { WriteFieldDefault(fImportTasks, iValue); }

// Works in two steps: plain fields are laid over a configuration of the current values and written
// back with one SetConfig, then the encoder settings are merged the same way. An object holding
// just "Storage" thus changes the storage and leaves the item type, policy and tasks alone.
void TDBImportSettings::DoLoad(IPersistentObject* iObject)
{
    // A section load reads a missing enumeration as its default; starting from the present
    // values keeps every field whose key the stored form lacks.
    Ref<IConfigValues> config = DoGetConfig();
    Ref<IPersistentStorage> transcode;
    for (const QString& name : iObject->GetNamesArray()) {
        Ref<IPersistentStorage> value = iObject->GetValue(name);
        if (!value)
            continue;
        if (name == kTranscodeSettings) {
            // Set aside because it is merged into the nested object's own configuration, not into
            // this one.
            transcode = value;
        } else if (name == kImportTasks && value->GetType() == ptArray) {
            // Keys this system does not know are left out.
            QStringList keys;
            Ref<IPersistentArray> items = value->AsArray();
            for (int i = 0; i < items->GetCount(); ++i)
                if (items->GetItem(i)->GetType() == ptString)
                    keys << items->GetItem(i)->AsString()->GetValue();
            // ["A","B"] becomes "A,B". An array without strings becomes "-" and not an empty text,
            // so an emptied task list stays distinct from a blank value.
            config->WriteString(name, keys.isEmpty() ? u"-"_s : keys.join(u','));
        } else if (value->GetType() == ptString) {
            // Also takes "ImportTasks" when it is stored as text and not as an array. Values of
            // other types are skipped and leave their field as it was.
            config->WriteString(name, value->AsString()->GetValue());
        }
    }
    // The plain fields are applied before the encoder part is examined, so an unusable
    // "TranscodeSettings" costs only itself.
    SetConfig(config.get());
    if (!transcode)
        return;
    // The encoder settings may be stored as a nested object or as JSON text; text is parsed here
    // so that the rest deals with one form. A parse error leaves a null reference, which the next
    // check reports.
    if (transcode->GetType() == ptString) {
        try {
            transcode = JSONToPersistentStorage(transcode->AsString()->GetValue());
        } catch (...) {
            transcode.reset();
        }
    }
    if (!transcode || transcode->GetType() != ptObject) {
        LogWarning(Instance(), u"Import settings: \"TranscodeSettings\" is no encoder setting, kept as before"_s);
        return;
    }
    // The same for the encoder settings' own keys.
    Ref<IConfigValues> format = fTranscodeSettings->GetConfig();
    Ref<IPersistentObject> members = transcode->AsObject();
    for (const QString& name : members->GetNamesArray())
        if (Ref<IPersistentStorage> value = members->GetValue(name); value && value->GetType() == ptString)
            format->WriteString(name, value->AsString()->GetValue());
    fTranscodeSettings->SetConfig(format.get());
}

Ref<IPersistentObject> TDBImportSettings::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    result->SetString(u"Storage"_s, fStorage);
    result->SetString(u"StorageSubfolder"_s, fStorageSubfolder);
    result->SetString(u"ItemType"_s, TEnum<TPlaylistItemType>::ToKey(fItemType));
    result->SetString(u"OverwritePolicy"_s, TEnum<TDBOverwritePolicy>::ToKey(fOverwritePolicy));
    result->SetString(u"TranscodeCondition"_s, TEnum<TTranscodeCondition>::ToKey(fTranscodeCondition));
    // The filter goes only to the nested settings; this object's own fields are written whatever
    // its value.
    result->SetValue(kTranscodeSettings, fTranscodeSettings->Save(iFilter));
    Ref<IPersistentArray> tasks = CreatePersistentArray();
    // Runs over the ordinals from 0, so the keys come out in the order of the enumeration,
    // whatever order the tasks were set in. An empty set gives an empty array, which DoLoad reads
    // back as "-".
    for (int ordinal = 0; ordinal < EnumValueCount<TFileImportTask>; ++ordinal)
        if (fImportTasks.Contains(TFileImportTask(ordinal)))
            tasks->Add(CreatePersistentString(TEnum<TFileImportTask>::ToKey(TFileImportTask(ordinal))));
    result->SetValue(kImportTasks, Ref<IPersistentStorage>(tasks));
    return result;
}

// The result says whether the search ends at this level, not whether something was loaded. A level
// that is switched on but has an empty or unreadable "Import" returns true and leaves the values
// as they are.
bool TDBImportSettings::LoadFromLevel(IPersistentObject* iValues, bool iNeedsOverride)
{
    if (!iValues)
        return false;
    // A level without the key counts as not switched on; "On" and "ON" are accepted like "on".
    if (iNeedsOverride && iValues->FindString(kOverride, {}).compare(u"on"_s, Qt::CaseInsensitive) != 0)
        return false;
    Ref<IPersistentStorage> stored = iValues->FindValue(kImport);
    if (stored && stored->GetType() == ptString) {
        const QString text = stored->AsString()->GetValue();
        // Empty text means no settings were stored, which is no error and so gives no warning.
        if (text.isEmpty()) {
            stored.reset();
        } else {
            try {
                stored = JSONToPersistentStorage(text);
            } catch (...) {
                stored.reset();
            }
            if (!stored || stored->GetType() != ptObject) {
                LogWarning(Instance(), u"Import settings: \"Import\" is no settings object, defaults used: %1"_s.arg(text));
                stored.reset();
            }
        }
    }
    if (stored && stored->GetType() == ptObject)
        Load(stored.get());
    return true;
}

// For a folder New below Pop below the top-level folder Music, the order is New, Pop, Music,
// station, database.
void TDBImportSettings::LoadForFolder(TDBAccess* iAccess, const QString& iStation, const QString& iFolder)
{
    if (!iAccess)
        throw Exception(u"No database to read the import settings from"_s);
    const auto folderValues = [&](const QString& iID) {
        Ref<IPersistentStorage> reply = iAccess->ProcessRequestForStation(u"GET"_s, u"/folders/%1/config"_s.arg(iID), iStation);
        return reply->AsObject();
    };
    if (!iFolder.isEmpty()) {
        // The folder itself is asked before the tree is fetched, so a folder with settings of its
        // own needs no tree at all.
        if (LoadFromLevel(folderValues(iFolder).get(), true))
            return;
        // Up the tree to the top-level folder; the root itself holds no settings.
        Ref<IPersistentArray> folders = iAccess->GetFolders({});
        // Owns the nodes that the plain pointers below refer to, so it has to live until the walk
        // is over.
        std::unique_ptr<TDBFolderTreeNode> tree = FolderTreeFromArray(folders.get(), false);
        TDBFolderTreeNode* node = tree->FindByID(iFolder);
        // The second condition stops the walk before the root, the one node without a parent. A
        // folder that is not in the tree gives a null node, and the search goes on with the
        // station.
        for (TDBFolderTreeNode* parent = node ? node->Parent : nullptr; parent && parent->Parent; parent = parent->Parent)
            if (LoadFromLevel(folderValues(parent->ID).get(), true))
                return;
    }
    if (!iStation.isEmpty()) {
        Ref<IPersistentStorage> station
            = iAccess->ProcessRequestForStation(u"GET"_s, u"/stations/%1/config"_s.arg(iStation), iStation);
        if (LoadFromLevel(station->AsObject().get(), true))
            return;
    }
    Ref<IPersistentObject> database = CreatePersistentObject();
    // The database's value is wrapped in an object so that LoadFromLevel can parse it like the
    // other levels. It is the last resort, so it needs no override switch, and the result is of no
    // interest.
    database->SetString(kImport, iAccess->GetAllConfigValues()->GetValue(kImport));
    LoadFromLevel(database.get(), false);
}

Ref<IDBImportSettings> NewImportSettings(IInstanceData* iInstance)
{
    // The direct creation below serves an instance without a factory or one where
    // RegisterDatabaseClasses has not been run.
    if (IFactory* factory = FactoryOf(iInstance))
        if (Ref<IDBImportSettings> made = QueryRef<IDBImportSettings>(factory->TryCreateObject(IID_IDBImportSettings, 0)))
            return made;
    return Ref<IDBImportSettings>(Create<TDBImportSettings>(iInstance).get());
}
