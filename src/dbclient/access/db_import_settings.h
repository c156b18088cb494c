#pragma once
// Where an imported file goes and how it is treated: the receiving storage and its sub-folder,
// a forced item type, what an upload does when the file is there already, when and into what
// the file is transcoded first, and the import tasks of imports that make their items with
// these settings (the auto-importer's folders).
//
// Stored inside a configuration value list (the database's, a station's or a folder's) as the
// JSON object of the key "Import":
//   {"Storage": "1", "StorageSubfolder": "%Y", "ItemType": "Music", "OverwritePolicy": "Skip",
//    "TranscodeCondition": "OtherFormat", "TranscodeSettings": {"AudioFormat": "FLAC", ...},
//    "ImportTasks": ["NativeTags", "AutoCue"]}
// and switched on at station and folder level by "ImportSettingsOverride"=on. Loading sets each
// field whose key is there and leaves the others as they are; "TranscodeSettings" may also be
// the object's JSON text, "ImportTasks" one text ("All", "-" or keys joined by ",").
#include "classes/configobj/config_object.h"
#include "classes/enums/enum_types.h"

class IFileEncoderSettings;
class IPersistentStorage;
class TDBAccess;

inline constexpr QUuid IID_IDBImportSettings{0x03C16FBF, 0x0D66, 0x4A8E, 0x9C, 0xAE, 0x03, 0xD6, 0xCA, 0xD3, 0xE1, 0xFF};

class IDBImportSettings : public virtual IBaseConfigObject {
public:
    virtual QString GetStorage() = 0;
    virtual void SetStorage(const QString& iValue) = 0;
    // May hold the instance's variables ("%Y/%m").
    virtual QString GetStorageSubfolder() = 0;
    virtual void SetStorageSubfolder(const QString& iValue) = 0;
    // pitUnknown: the item keeps the type the import finds.
    virtual SendalonTypes::TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(SendalonTypes::TPlaylistItemType iValue) = 0;
    virtual DBTypes::TDBOverwritePolicy GetOverwritePolicy() = 0;
    virtual void SetOverwritePolicy(DBTypes::TDBOverwritePolicy iValue) = 0;
    virtual SendalonTypes::TTranscodeCondition GetTranscodeCondition() = 0;
    virtual void SetTranscodeCondition(SendalonTypes::TTranscodeCondition iValue) = 0;
    // The target format of transcoding: the settings' own object (it shares their lock), not a
    // copy.
    virtual Ref<IFileEncoderSettings> GetTranscodeSettings() = 0;
    virtual SendalonTypes::TFileImportTasks GetImportTasks() = 0;
    virtual void SetImportTasks(const SendalonTypes::TFileImportTasks& iValue) = 0;
    // The settings that apply to imports into iFolder (empty: none) of iStation, first level
    // that applies: the folder's own "Import" values when its override is on, else those of the
    // nearest ancestor below the root whose override is on, else the station's when on, else
    // the database's. Request failures pass to the caller.
    virtual void LoadForFolder(TDBAccess* iAccess, const QString& iStation, const QString& iFolder) = 0;
};

class TDBImportSettings : public TBaseConfigObject, public virtual IDBImportSettings {
    SENDALON_CLASS(TDBImportSettings, TBaseConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBImportSettings>& f);

    // The transcode settings are made through the instance's factory.
    explicit TDBImportSettings(IInstanceData* iInstance);

    QString GetStorage() override;
    void SetStorage(const QString& iValue) override;
    QString GetStorageSubfolder() override;
    void SetStorageSubfolder(const QString& iValue) override;
    SendalonTypes::TPlaylistItemType GetItemType() override;
    void SetItemType(SendalonTypes::TPlaylistItemType iValue) override;
    DBTypes::TDBOverwritePolicy GetOverwritePolicy() override;
    void SetOverwritePolicy(DBTypes::TDBOverwritePolicy iValue) override;
    SendalonTypes::TTranscodeCondition GetTranscodeCondition() override;
    void SetTranscodeCondition(SendalonTypes::TTranscodeCondition iValue) override;
    Ref<IFileEncoderSettings> GetTranscodeSettings() override;
    SendalonTypes::TFileImportTasks GetImportTasks() override;
    void SetImportTasks(const SendalonTypes::TFileImportTasks& iValue) override;
    void LoadForFolder(TDBAccess* iAccess, const QString& iStation, const QString& iFolder) override;

protected:
    ~TDBImportSettings() override;

    // The stored "Import" object of the header's comment, both ways.
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;

private:
    // Loads the "Import" member of a configuration value list when its override is on (or
    // always, for the database's list, which has no switch); whether it was on.
    bool LoadFromLevel(IPersistentObject* iValues, bool iNeedsOverride);

    QString fStorage;
    QString fStorageSubfolder;
    SendalonTypes::TPlaylistItemType fItemType = SendalonTypes::pitUnknown;
    DBTypes::TDBOverwritePolicy fOverwritePolicy = DBTypes::opRename;
    SendalonTypes::TTranscodeCondition fTranscodeCondition = SendalonTypes::tcNever;
    Ref<IFileEncoderSettings> fTranscodeSettings;
    SendalonTypes::TFileImportTasks fImportTasks = SendalonTypes::TFileImportTasks::All();
};

// New settings with their defaults, made through the instance's factory (the class above when
// its factory offers none).
Ref<IDBImportSettings> NewImportSettings(IInstanceData* iInstance);
