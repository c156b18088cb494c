#pragma once
// Music templates: for each of sixteen music blocks, where the songs of an hour template's music
// items come from and in which order (slots over folders and specific items with hard and soft
// attribute filters, an external playlist source, or both), the settings of that external import
// and the transition rules placed between songs.
//
// Stored forms. XML: <TDBMusicTemplate Name=".." Description=".."> (no "Class"), the import
// settings in their own form when any of their fields is set, "TransitionRules" when there are
// rules, then always sixteen <BlockConfig Block="1".."16" Source=".." Mode=".."> elements with
// one <BlockConfigItem> per slot. JSON: the fields, "ImportSettings" always, and "BlockConfig",
// an array of the sixteen blocks' objects. Templates of earlier versions kept the import
// settings' keys in the template's own JSON object; they are read from there first.
//
// A slot's soft attribute filters are stored after its fields: in XML
//   <SoftAttributeFilters><Filter Name="Mood" Priority="1" Penalty="10">
//     <FilterValue Value="Happy" Modifier="" MaxCount="2" Weight="100"/></Filter></SoftAttributeFilters>
// and in JSON "SoftAttributeFilters": [{"Name", "Priority", "Penalty", "Values": [{"Value",
// "Modifier", "MaxCount", "Weight"}]}]; both only when there are filters.
//
// Copying one music template into another copies the slots of its blocks: an editor's working
// copy or a cancelled dialog never reaches the template it was made from.
#include "dbclient/templates/db_transition_rule.h"

#include "classes/enums/enum_types.h"

#include <QtCore/QList>

#include <array>

class IPlaylistImportSettings;

inline constexpr QUuid IID_IDBMusicBlockConfigItem{0x7F3A91C2, 0x5E08, 0x4D6B, 0xB4, 0x27, 0x1C, 0x9D, 0x63, 0xE0, 0x8A, 0x45};
inline constexpr QUuid IID_IDBMusicBlockConfig{0x2C68E4D1, 0x9A7B, 0x4F30, 0x86, 0x5E, 0xD3, 0x41, 0x0B, 0x7C, 0x29, 0xF8};
inline constexpr QUuid IID_IDBMusicTemplate{0xA45D0E97, 0x3B21, 0x4C8E, 0x9F, 0x60, 0x74, 0xE2, 0x1A, 0xC8, 0x5B, 0x03};

// One value of a soft filter: how many songs with it a block may hold (0 or less: no limit) and
// how strongly it counts.
struct TSoftAttributeFilterValue {
    QString Value;
    QString Modifier;
    std::int32_t MaxCount = 0;
    std::int32_t Weight = 100;
    bool operator==(const TSoftAttributeFilterValue&) const = default;
};

// A filter the pick prefers to meet rather than must: an attribute, its priority, the penalty of
// missing it, and the values it asks for.
struct TSoftAttributeFilter {
    QString Name;
    std::int32_t Priority = 0;
    std::int32_t Penalty = 0;
    QList<TSoftAttributeFilterValue> Values;
    bool operator==(const TSoftAttributeFilter&) const = default;
};
using TSoftAttributeFilters = QList<TSoftAttributeFilter>;

class IDBMusicBlockConfigItem : public virtual ISerializable {
public:
    virtual DBTypes::TDBMusicBlockConfigItemMode GetMode() = 0;
    virtual void SetMode(DBTypes::TDBMusicBlockConfigItemMode iValue) = 0;
    virtual QString GetFolder() = 0;
    virtual void SetFolder(const QString& iValue) = 0;
    virtual bool GetRecursive() = 0;
    virtual void SetRecursive(bool iValue) = 0;
    virtual SendalonTypes::TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(SendalonTypes::TPlaylistItemType iValue) = 0;
    // Hard filters (name=value): a copy; the setter copies the given list in.
    virtual Ref<IStrings> GetAttributes() = 0;
    virtual void SetAttributes(IStrings* iValue) = 0;
    virtual TSoftAttributeFilters GetSoftAttributeFilters() = 0;
    virtual void SetSoftAttributeFilters(const TSoftAttributeFilters& iValue) = 0;
    virtual QString GetItem() = 0;
    virtual void SetItem(const QString& iValue) = 0;
    virtual QString GetOpener() = 0;
    virtual void SetOpener(const QString& iValue) = 0;
    virtual QString GetCloser() = 0;
    virtual void SetCloser(const QString& iValue) = 0;
    // "Prevent overrun".
    virtual bool GetNoOverrun() = 0;
    virtual void SetNoOverrun(bool iValue) = 0;
};

// One slot of a music block: element "BlockConfigItem", no "Class".
class TDBMusicBlockConfigItem : public TSerializableObject, public virtual IDBMusicBlockConfigItem {
    SENDALON_CLASS(TDBMusicBlockConfigItem, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBMusicBlockConfigItem>& f);
    explicit TDBMusicBlockConfigItem(IInstanceData* iInstance);

    DBTypes::TDBMusicBlockConfigItemMode GetMode() override;
    void SetMode(DBTypes::TDBMusicBlockConfigItemMode iValue) override;
    QString GetFolder() override;
    void SetFolder(const QString& iValue) override;
    bool GetRecursive() override;
    void SetRecursive(bool iValue) override;
    SendalonTypes::TPlaylistItemType GetItemType() override;
    void SetItemType(SendalonTypes::TPlaylistItemType iValue) override;
    Ref<IStrings> GetAttributes() override;
    void SetAttributes(IStrings* iValue) override;
    TSoftAttributeFilters GetSoftAttributeFilters() override;
    void SetSoftAttributeFilters(const TSoftAttributeFilters& iValue) override;
    QString GetItem() override;
    void SetItem(const QString& iValue) override;
    QString GetOpener() override;
    void SetOpener(const QString& iValue) override;
    QString GetCloser() override;
    void SetCloser(const QString& iValue) override;
    bool GetNoOverrun() override;
    void SetNoOverrun(bool iValue) override;

protected:
    ~TDBMusicBlockConfigItem() override;
    // A new slot draws from the folder of items that belong to none.
    void AfterConstruction() override;

    // The soft filters, after the fields.
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoClear() override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    DBTypes::TDBMusicBlockConfigItemMode fMode = DBTypes::imFolder;
    QString fFolder;
    bool fRecursive = false;
    SendalonTypes::TPlaylistItemType fItemType = SendalonTypes::pitUnknown;
    Ref<IStrings> fAttributes;
    TSoftAttributeFilters fSoftAttributeFilters;
    QString fItem;
    QString fOpener;
    QString fCloser;
    bool fNoOverrun = false;
};

class IDBMusicBlockConfig : public virtual ISerializableList {
public:
    virtual DBTypes::TDBMusicSource GetSource() = 0;
    virtual void SetSource(DBTypes::TDBMusicSource iValue) = 0;
    virtual DBTypes::TDBMusicBlockMode GetMode() = 0;
    virtual void SetMode(DBTypes::TDBMusicBlockMode iValue) = 0;
    // EArgumentOutOfRangeException outside the list.
    virtual Ref<IDBMusicBlockConfigItem> GetItem(int iIndex) = 0;
};

// One music block: element "BlockConfig" with its slots, no "Class".
class TDBMusicBlockConfig : public TSerializableList, public virtual IDBMusicBlockConfig {
    SENDALON_CLASS(TDBMusicBlockConfig, TSerializableList)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBMusicBlockConfig>& f);
    explicit TDBMusicBlockConfig(IInstanceData* iInstance, bool iOwnsObjects = true);

    DBTypes::TDBMusicSource GetSource() override;
    void SetSource(DBTypes::TDBMusicSource iValue) override;
    DBTypes::TDBMusicBlockMode GetMode() override;
    void SetMode(DBTypes::TDBMusicBlockMode iValue) override;
    Ref<IDBMusicBlockConfigItem> GetItem(int iIndex) override;

protected:
    ~TDBMusicBlockConfig() override;
    // A slot, whatever name the stored form gives.
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;

private:
    DBTypes::TDBMusicSource fSource = DBTypes::msInternal;
    DBTypes::TDBMusicBlockMode fMode = DBTypes::mbmExactRepeat;
};

class IDBMusicTemplate : public virtual ISerializable {
public:
    // The database row ID; not stored in the forms.
    virtual QString GetID() = 0;
    virtual void SetID(const QString& iValue) = 0;
    virtual QString GetName() = 0;
    virtual void SetName(const QString& iValue) = 0;
    virtual QString GetDescription() = 0;
    virtual void SetDescription(const QString& iValue) = 0;
    // The template's own objects.
    virtual Ref<IPlaylistImportSettings> GetImportSettings() = 0;
    virtual Ref<IDBTransitionRuleList> GetTransitionRules() = 0;
    // iBlock 1 to 16; ERangeError otherwise.
    virtual Ref<IDBMusicBlockConfig> GetBlockConfig(int iBlock) = 0;
};

class TDBMusicTemplate : public TSerializableObject, public virtual IDBMusicTemplate {
    SENDALON_CLASS(TDBMusicTemplate, TSerializableObject)
public:
    static constexpr int kBlockCount = 16;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDBMusicTemplate>& f);
    // The import settings are made through the instance's factory.
    explicit TDBMusicTemplate(IInstanceData* iInstance);

    QString GetID() override;
    void SetID(const QString& iValue) override;
    QString GetName() override;
    void SetName(const QString& iValue) override;
    QString GetDescription() override;
    void SetDescription(const QString& iValue) override;
    Ref<IPlaylistImportSettings> GetImportSettings() override;
    Ref<IDBTransitionRuleList> GetTransitionRules() override;
    Ref<IDBMusicBlockConfig> GetBlockConfig(int iBlock) override;

protected:
    ~TDBMusicTemplate() override;
    void SetMutex(Ref<IMutex> iValue) override;

    // The sixteen blocks after the fields; in JSON the import settings of earlier versions.
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    QString fID;
    QString fName;
    QString fDescription;
    Ref<IPlaylistImportSettings> fImportSettings;
    Ref<IDBTransitionRuleList> fTransitionRules;
    std::array<Ref<IDBMusicBlockConfig>, kBlockCount> fBlocks;
};
