#pragma once
// Where and how the playlist of one hour or block is imported from an outside scheduling
// system: either from files (a playlist format, a folder and a file name template, how a file
// is cut into hours and blocks, what audio files no database knows get) or from an external
// importer class that talks to the other system itself, with a configuration of its own. Music
// templates, the advertising scheduler and foreign-database connections keep one each and hand
// it to the import that reads the playlist; the import's dialog edits it.
//
// Stored forms (the object framework's field tables; only fields that differ from their
// default are written; class ID "TPlaylistImportSettings"):
//   XML  <ImportSettings Class="TPlaylistImportSettings"><ImportStyle>Hour</ImportStyle>
//          <ExtConfig><Item><Name>Host</Name><Value>sched1</Value></Item></ExtConfig>
//          <FileImportTasks>Duration,AutoCue</FileImportTasks>...</ImportSettings>
//   JSON {"ImportStyle": "Hour", "ExtConfig": {"Host": "sched1"}, "FileImportTasks": "Duration,AutoCue",
//         ..., "Class": "TPlaylistImportSettings"}
// Loading gives every absent field its default; members of other objects beside the settings'
// own keys are ignored (templates of earlier versions kept these keys in their own object). As a
// configuration section (GetConfig / SetConfig) every field is one value, the external
// configuration the nested list "ExtConfig_".
//
// Clear changes nothing and the settings are never empty: a holder that clears itself keeps its
// import source.
#include "classes/configobj/config_object.h"
#include "classes/enums/enum_types.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

class IConfigValues;

inline constexpr QUuid IID_IPlaylistImportSettings{0x3E9612C7, 0x2BDE, 0x4A53, 0xA9, 0x2E, 0x3B, 0x1B, 0x85, 0x2C, 0x34, 0x3F};

class IPlaylistImportSettings : public virtual IBaseConfigObject {
public:
    // Class ID of an external importer; empty: import from files.
    virtual QString GetExtSource() = 0;
    virtual void SetExtSource(const QString& iValue) = 0;
    // The external importer's configuration: a new list holding a copy.
    virtual Ref<IConfigValues> GetExtConfig() = 0;
    // Copies iValue (null: empty) into the stored list; every change bit is raised.
    virtual void SetExtConfig(IConfigValues* iValue) = 0;
    // What one file holds.
    virtual SendalonTypes::TPlaylistImportStyle GetImportStyle() = 0;
    virtual void SetImportStyle(SendalonTypes::TPlaylistImportStyle iValue) = 0;
    // How a file is cut into hours, with its parameter (a duration or a title).
    virtual SendalonTypes::TPlaylistSplitMode GetHourSplitMode() = 0;
    virtual void SetHourSplitMode(SendalonTypes::TPlaylistSplitMode iValue) = 0;
    virtual QString GetHourSplitParameter() = 0;
    virtual void SetHourSplitParameter(const QString& iValue) = 0;
    // How an hour is cut into blocks, with its parameter.
    virtual SendalonTypes::TPlaylistSplitMode GetBlockSplitMode() = 0;
    virtual void SetBlockSplitMode(SendalonTypes::TPlaylistSplitMode iValue) = 0;
    virtual QString GetBlockSplitParameter() = 0;
    virtual void SetBlockSplitParameter(const QString& iValue) = 0;
    // Class ID of the playlist importer that reads the files.
    virtual QString GetFileFormat() = 0;
    virtual void SetFileFormat(const QString& iValue) = 0;
    virtual QString GetSourceFolder() = 0;
    virtual void SetSourceFolder(const QString& iValue) = 0;
    // The file name template.
    virtual QString GetFilenameFormat() = 0;
    virtual void SetFilenameFormat(const QString& iValue) = 0;
    // Import tasks for audio files no database knows.
    virtual SendalonTypes::TFileImportTasks GetFileImportTasks() = 0;
    virtual void SetFileImportTasks(const SendalonTypes::TFileImportTasks& iValue) = 0;
    // The item type such files get; pitUnknown: none is set.
    virtual SendalonTypes::TPlaylistItemType GetDefaultItemType() = 0;
    virtual void SetDefaultItemType(SendalonTypes::TPlaylistItemType iValue) = 0;
    // Folder put in front of relative audio file names.
    virtual QString GetAudioFileFolder() = 0;
    virtual void SetAudioFileFolder(const QString& iValue) = 0;
    // Extension added to audio file names without one.
    virtual QString GetAudioFileExtension() = 0;
    virtual void SetAudioFileExtension(const QString& iValue) = 0;
    // One line for lists: the source folder, or "not configured" (translated) without one.
    virtual QString GetSummary() = 0;
};

class TPlaylistImportSettings : public TBaseConfigObject, public virtual IPlaylistImportSettings {
    SENDALON_CLASS(TPlaylistImportSettings, TBaseConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TPlaylistImportSettings>& f);

    explicit TPlaylistImportSettings(IInstanceData* iInstance);

    QString GetExtSource() override;
    void SetExtSource(const QString& iValue) override;
    Ref<IConfigValues> GetExtConfig() override;
    void SetExtConfig(IConfigValues* iValue) override;
    SendalonTypes::TPlaylistImportStyle GetImportStyle() override;
    void SetImportStyle(SendalonTypes::TPlaylistImportStyle iValue) override;
    SendalonTypes::TPlaylistSplitMode GetHourSplitMode() override;
    void SetHourSplitMode(SendalonTypes::TPlaylistSplitMode iValue) override;
    QString GetHourSplitParameter() override;
    void SetHourSplitParameter(const QString& iValue) override;
    SendalonTypes::TPlaylistSplitMode GetBlockSplitMode() override;
    void SetBlockSplitMode(SendalonTypes::TPlaylistSplitMode iValue) override;
    QString GetBlockSplitParameter() override;
    void SetBlockSplitParameter(const QString& iValue) override;
    QString GetFileFormat() override;
    void SetFileFormat(const QString& iValue) override;
    QString GetSourceFolder() override;
    void SetSourceFolder(const QString& iValue) override;
    QString GetFilenameFormat() override;
    void SetFilenameFormat(const QString& iValue) override;
    SendalonTypes::TFileImportTasks GetFileImportTasks() override;
    void SetFileImportTasks(const SendalonTypes::TFileImportTasks& iValue) override;
    SendalonTypes::TPlaylistItemType GetDefaultItemType() override;
    void SetDefaultItemType(SendalonTypes::TPlaylistItemType iValue) override;
    QString GetAudioFileFolder() override;
    void SetAudioFileFolder(const QString& iValue) override;
    QString GetAudioFileExtension() override;
    void SetAudioFileExtension(const QString& iValue) override;
    QString GetSummary() override;

protected:
    ~TPlaylistImportSettings() override;

    // The field tables' forms of the header's comment rather than a configuration section's.
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    QString fExtSource;
    Ref<IConfigValues> fExtConfig;
    SendalonTypes::TPlaylistImportStyle fImportStyle = SendalonTypes::isDay;
    SendalonTypes::TPlaylistSplitMode fHourSplitMode = SendalonTypes::smNone;
    QString fHourSplitParameter;
    SendalonTypes::TPlaylistSplitMode fBlockSplitMode = SendalonTypes::smNone;
    QString fBlockSplitParameter;
    QString fFileFormat;
    QString fSourceFolder;
    QString fFilenameFormat;
    SendalonTypes::TFileImportTasks fFileImportTasks = SendalonTypes::TFileImportTasks::All();
    SendalonTypes::TPlaylistItemType fDefaultItemType = SendalonTypes::pitUnknown;
    QString fAudioFileFolder;
    QString fAudioFileExtension;
};

// New settings with their defaults.
Ref<IPlaylistImportSettings> NewPlaylistImportSettings(IInstanceData* iInstance);
