/*
 * Keeps the settings of a playlist import in one persistent object: a table of fields, accessors
 * over them, and a nested list of names and values for an external importer. Values arrive through
 * a setter or through loading, and the names and defaults in the field table define the stored
 * form. The nested list is created with the object and handed out only as a copy, so a caller
 * changes it by reading, editing and writing it back. Copying and replacing that list run inside
 * the object's read and update scopes.
 */
#include "playlist/search/playlist_import_settings.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/persist/field_table.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

void TPlaylistImportSettings::DeclareClass(TClassDecl& c)
{
    // The ID and the node name both belong to the stored form, as the Class value and the element
    // name, so renaming either one changes the format.
    c.ID("TPlaylistImportSettings")
        .TypeDescription("Playlist import settings")
        .Queue(mqtNone)
        .Add<PersistentXMLNodeNameAttribute>(u"ImportSettings"_s)
        .Add(PersistentFields<TPlaylistImportSettings>());
}

void TPlaylistImportSettings::DeclareFields(TFieldDecl<TPlaylistImportSettings>& f)
{
    // The default texts agree with the member initialisers, such as "Day" with isDay and "All"
    // with TFileImportTasks::All(). Because a field equal to its default is not written, changing
    // a text here also changes what stored settings mean: settings saved with the style Day
    // contain no ImportStyle and would load with the new default.
    f.String(&TPlaylistImportSettings::fExtSource, "ExtSource", "");
    f.StringsMap(&TPlaylistImportSettings::fExtConfig, "ExtConfig", "Item", "Name", "Value", false);
    f.Enum(&TPlaylistImportSettings::fImportStyle, "ImportStyle", "Day");
    f.Enum(&TPlaylistImportSettings::fHourSplitMode, "HourSplitMode", "None");
    f.String(&TPlaylistImportSettings::fHourSplitParameter, "HourSplitParameter", "");
    f.Enum(&TPlaylistImportSettings::fBlockSplitMode, "BlockSplitMode", "None");
    f.String(&TPlaylistImportSettings::fBlockSplitParameter, "BlockSplitParameter", "");
    f.String(&TPlaylistImportSettings::fFileFormat, "FileFormat", "");
    f.String(&TPlaylistImportSettings::fSourceFolder, "SourceFolder", "");
    f.String(&TPlaylistImportSettings::fFilenameFormat, "FilenameFormat", "");
    f.EnumSetList(&TPlaylistImportSettings::fFileImportTasks, "FileImportTasks", "All");
    // No type set: a stored key this system does not know (such as "None") reads as it.
    f.Enum(&TPlaylistImportSettings::fDefaultItemType, "DefaultItemType", "Unknown");
    f.String(&TPlaylistImportSettings::fAudioFileFolder, "AudioFileFolder", "");
    f.String(&TPlaylistImportSettings::fAudioFileExtension, "AudioFileExtension", "");
}

// The list exists from construction on, which is why the ExtConfig accessors use fExtConfig
// without a null check.
TPlaylistImportSettings::TPlaylistImportSettings(IInstanceData* iInstance)
    : TBaseConfigObject(iInstance), fExtConfig(new TConfigStringList())
{
}

TPlaylistImportSettings::~TPlaylistImportSettings() = default;

// The plain properties all go through ReadField and WriteFieldDefault instead of touching the
// member directly; a new property needs the same pair plus its entry in DeclareFields.
QString TPlaylistImportSettings::GetExtSource() { return ReadField(fExtSource); }
void TPlaylistImportSettings::SetExtSource(const QString& iValue) { WriteFieldDefault(fExtSource, iValue); }

// Editing the returned list does not touch the settings. With Host=sched1 stored, changing the
// copy to sched2 has no effect until it is passed to SetExtConfig.
Ref<IConfigValues> TPlaylistImportSettings::GetExtConfig()
{
    // The scope covers the whole copy, so a concurrent SetExtConfig cannot replace the entries
    // halfway through.
    TReadScope read(*this);
    Ref<IConfigValues> copy(new TConfigStringList());
    copy->Assign(fExtConfig.get());
    return copy;
}

// The stored list object stays the same and only its contents are replaced; the caller's pointer
// is not kept, so later edits to iValue do not reach the settings.
void TPlaylistImportSettings::SetExtConfig(IConfigValues* iValue)
{
    TUpdateScope update(*this);
    if (iValue)
        fExtConfig->Assign(iValue);
    else
        fExtConfig->Clear();
    // The contents change inside the list, not through WriteFieldDefault, so the change has to be
    // marked by hand, while the update scope is still open.
    fChanged = 0xFFFFFFFFu;
}

TPlaylistImportStyle TPlaylistImportSettings::GetImportStyle() { return ReadField(fImportStyle); }
void TPlaylistImportSettings::SetImportStyle(TPlaylistImportStyle iValue) { WriteFieldDefault(fImportStyle, iValue); }
TPlaylistSplitMode TPlaylistImportSettings::GetHourSplitMode() { return ReadField(fHourSplitMode); }
void TPlaylistImportSettings::SetHourSplitMode(TPlaylistSplitMode iValue) { WriteFieldDefault(fHourSplitMode, iValue); }
QString TPlaylistImportSettings::GetHourSplitParameter() { return ReadField(fHourSplitParameter); }
void TPlaylistImportSettings::SetHourSplitParameter(const QString& iValue) { WriteFieldDefault(fHourSplitParameter, iValue); }
TPlaylistSplitMode TPlaylistImportSettings::GetBlockSplitMode() { return ReadField(fBlockSplitMode); }
void TPlaylistImportSettings::SetBlockSplitMode(TPlaylistSplitMode iValue) { WriteFieldDefault(fBlockSplitMode, iValue); }
QString TPlaylistImportSettings::GetBlockSplitParameter() { return ReadField(fBlockSplitParameter); }
void TPlaylistImportSettings::SetBlockSplitParameter(const QString& iValue) { WriteFieldDefault(fBlockSplitParameter, iValue); }
QString TPlaylistImportSettings::GetFileFormat() { return ReadField(fFileFormat); }
void TPlaylistImportSettings::SetFileFormat(const QString& iValue) { WriteFieldDefault(fFileFormat, iValue); }
QString TPlaylistImportSettings::GetSourceFolder() { return ReadField(fSourceFolder); }
void TPlaylistImportSettings::SetSourceFolder(const QString& iValue) { WriteFieldDefault(fSourceFolder, iValue); }
QString TPlaylistImportSettings::GetFilenameFormat() { return ReadField(fFilenameFormat); }
void TPlaylistImportSettings::SetFilenameFormat(const QString& iValue) { WriteFieldDefault(fFilenameFormat, iValue); }
TFileImportTasks TPlaylistImportSettings::GetFileImportTasks() { return ReadField(fFileImportTasks); }
void TPlaylistImportSettings::SetFileImportTasks(const TFileImportTasks& iValue) { WriteFieldDefault(fFileImportTasks, iValue); }
TPlaylistItemType TPlaylistImportSettings::GetDefaultItemType() { return ReadField(fDefaultItemType); }
void TPlaylistImportSettings::SetDefaultItemType(TPlaylistItemType iValue) { WriteFieldDefault(fDefaultItemType, iValue); }
QString TPlaylistImportSettings::GetAudioFileFolder() { return ReadField(fAudioFileFolder); }
void TPlaylistImportSettings::SetAudioFileFolder(const QString& iValue) { WriteFieldDefault(fAudioFileFolder, iValue); }
QString TPlaylistImportSettings::GetAudioFileExtension() { return ReadField(fAudioFileExtension); }
void TPlaylistImportSettings::SetAudioFileExtension(const QString& iValue) { WriteFieldDefault(fAudioFileExtension, iValue); }

QString TPlaylistImportSettings::GetSummary()
{
    // The folder is read once into a local, so the test and the returned text use the same value
    // even if another thread sets the folder in between.
    const QString folder = GetSourceFolder();
    return folder.isEmpty() ? TranslateText("not configured") : folder;
}

// This and the four methods below name TSerializableObject explicitly to step over
// TBaseConfigObject, the direct base. Calling the direct base instead, or dropping the overrides,
// would bring back the configuration section's form. The qualified call is also not virtual, so it
// cannot come back to this override.
void TPlaylistImportSettings::DoLoadFromXML(ISXMLNode* iNode)
{
    TSerializableObject::DoLoadFromXML(iNode);
}

void TPlaylistImportSettings::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TSerializableObject::DoSaveXMLData(iNode, iFilter);
}

void TPlaylistImportSettings::DoLoad(IPersistentObject* iObject)
{
    TSerializableObject::DoLoad(iObject);
}

Ref<IPersistentObject> TPlaylistImportSettings::DoSave(std::uint32_t iFilter)
{
    return TSerializableObject::DoSave(iFilter);
}

void TPlaylistImportSettings::DoAssign(ISerializable* iSource, bool iCopy)
{
    TSerializableObject::DoAssign(iSource, iCopy);
}

Ref<IPlaylistImportSettings> NewPlaylistImportSettings(IInstanceData* iInstance)
{
    // The temporary from Create lives until the end of the return expression, so the object is
    // still held while the interface reference is built.
    return Ref<IPlaylistImportSettings>(Create<TPlaylistImportSettings>(iInstance).get());
}
