#pragma once
// The items of an hour template: what each entry of the hour stands for when the scheduler
// fills it (a random item from a folder, a song or a block of songs of the music template, a
// specific item, a marker, a sub-playlist, another template...). Every kind shares the timing,
// opener, closer, filler, options and restriction fields of the base; the kinds add their own.
//
// Stored forms come from the field tables: an element "DBTemplateItem" with "Class" = the kind's
// class ID, attribute fields as attributes, element fields as child elements, each only where it
// differs from its declared default. A new item gets its kind's constructor values (a new
// "MusicOneSong" lasts 210 s); an item read from a stored form takes the declared default for
// whatever the form lacks, so a stored duration of 0 stays 0.
//
// Thread rules: every getter takes the item's read lock, every setter its update lock and marks
// a change only when the value differs. An item inside a template shares the template's lock.
#include "classes/enums/enum_types.h"
#include "classes/persist/serializable.h"
#include "classes/system/date_time.h"
#include "classes/texts/colour_text.h"

#include <QtCore/QUuid>

#include <array>
#include <cstdint>

class IPlaylist;

inline constexpr QUuid IID_IDBTemplateItem{0x0B721F88, 0x482F, 0x4323, 0xBD, 0x91, 0x5B, 0x57, 0xFE, 0xA6, 0x22, 0x70};

class IDBTemplateItem : public virtual ISerializable {
public:
    virtual SendalonTypes::TTiming GetTiming() = 0;
    virtual void SetTiming(SendalonTypes::TTiming iValue) = 0;
    // Seconds.
    virtual double GetDuration() = 0;
    virtual void SetDuration(double iValue) = 0;
    virtual bool GetInfinite() = 0;
    virtual void SetInfinite(bool iValue) = 0;
    virtual double GetExtraDuration() = 0;
    virtual void SetExtraDuration(double iValue) = 0;
    virtual QString GetOpener() = 0;
    virtual void SetOpener(const QString& iValue) = 0;
    virtual QString GetCloser() = 0;
    virtual void SetCloser(const QString& iValue) = 0;
    virtual QString GetRegionContainerFillerItem() = 0;
    virtual void SetRegionContainerFillerItem(const QString& iValue) = 0;
    virtual QString GetRegionContainerFillerFolder() = 0;
    virtual void SetRegionContainerFillerFolder(const QString& iValue) = 0;
    virtual DBTypes::TDBTemplateItemOptions GetOptions() = 0;
    virtual void SetOptions(const DBTypes::TDBTemplateItemOptions& iValue) = 0;
    // A time of day in days; negative before the top of the hour.
    virtual TDateTime GetFixTime() = 0;
    virtual void SetFixTime(TDateTime iValue) = 0;
    // Seconds; 0: a soft start may be delayed without limit.
    virtual std::int32_t GetFixTimeFrame() = 0;
    virtual void SetFixTimeFrame(std::int32_t iValue) = 0;
    // 168 characters "1"/"0", Monday 00 h first; empty allows every hour.
    virtual QString GetHourRestrictions() = 0;
    virtual void SetHourRestrictions(const QString& iValue) = 0;
    virtual QString GetReplaceTitle() = 0;
    virtual void SetReplaceTitle(const QString& iValue) = 0;
    virtual DBTypes::TDBTemplateItemCapabilities GetCapabilities() = 0;
    // The kind's description, or a text of the kind's own.
    virtual QString GetSummary() = 0;
};

class TBaseDBTemplateItem : public TSerializableObject, public virtual IDBTemplateItem {
    SENDALON_CLASS(TBaseDBTemplateItem, TSerializableObject)
public:
    // A change of the timing mode alone; every other field raises all bits.
    static constexpr std::uint32_t cdTiming = 0x20;

    // XML node "DBTemplateItem", type description "Hour template item".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseDBTemplateItem>& f);

    explicit TBaseDBTemplateItem(IInstanceData* iInstance);

    SendalonTypes::TTiming GetTiming() override;
    void SetTiming(SendalonTypes::TTiming iValue) override;
    double GetDuration() override;
    void SetDuration(double iValue) override;
    bool GetInfinite() override;
    void SetInfinite(bool iValue) override;
    double GetExtraDuration() override;
    void SetExtraDuration(double iValue) override;
    QString GetOpener() override;
    void SetOpener(const QString& iValue) override;
    QString GetCloser() override;
    void SetCloser(const QString& iValue) override;
    QString GetRegionContainerFillerItem() override;
    void SetRegionContainerFillerItem(const QString& iValue) override;
    QString GetRegionContainerFillerFolder() override;
    void SetRegionContainerFillerFolder(const QString& iValue) override;
    DBTypes::TDBTemplateItemOptions GetOptions() override;
    void SetOptions(const DBTypes::TDBTemplateItemOptions& iValue) override;
    TDateTime GetFixTime() override;
    void SetFixTime(TDateTime iValue) override;
    std::int32_t GetFixTimeFrame() override;
    void SetFixTimeFrame(std::int32_t iValue) override;
    QString GetHourRestrictions() override;
    void SetHourRestrictions(const QString& iValue) override;
    QString GetReplaceTitle() override;
    void SetReplaceTitle(const QString& iValue) override;
    DBTypes::TDBTemplateItemCapabilities GetCapabilities() override;
    QString GetSummary() override;

protected:
    ~TBaseDBTemplateItem() override;

    // Under the read lock; the class description here.
    virtual QString DoGetSummary();

    SendalonTypes::TTiming fTiming = SendalonTypes::timNormal;
    double fDuration = 0;
    bool fInfinite = false;
    double fExtraDuration = 0;
    QString fOpener;
    QString fCloser;
    QString fRegionContainerFillerItem;
    QString fRegionContainerFillerFolder;
    DBTypes::TDBTemplateItemOptions fOptions;
    TDateTime fFixTime = 0;
    std::int32_t fFixTimeFrame = 0;
    QString fHourRestrictions;
    QString fReplaceTitle;
};

// ---------------------------------------------------------------------------------------------
// Folder kinds

class IBaseFolderDBTemplateItem : public virtual IDBTemplateItem {
public:
    // A folder ID; "unsorted" is the folder of items that belong to none.
    virtual QString GetFolder() = 0;
    virtual void SetFolder(const QString& iValue) = 0;
    virtual bool GetRecursive() = 0;
    virtual void SetRecursive(bool iValue) = 0;
};

class TBaseFolderDBTemplateItem : public TBaseDBTemplateItem, public virtual IBaseFolderDBTemplateItem {
    SENDALON_CLASS(TBaseFolderDBTemplateItem, TBaseDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseFolderDBTemplateItem>& f);

    explicit TBaseFolderDBTemplateItem(IInstanceData* iInstance);

    QString GetFolder() override;
    void SetFolder(const QString& iValue) override;
    bool GetRecursive() override;
    void SetRecursive(bool iValue) override;

protected:
    ~TBaseFolderDBTemplateItem() override;

    QString fFolder;
    bool fRecursive = false;
};

class IBaseRandomDBTemplateItem : public virtual IBaseFolderDBTemplateItem {
public:
    virtual SendalonTypes::TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(SendalonTypes::TPlaylistItemType iValue) = 0;
    // The item's own attribute filter (name=value), not a copy: changes through it act at once
    // and announce nothing.
    virtual Ref<IStrings> GetAttributes() = 0;
};

class TBaseRandomDBTemplateItem : public TBaseFolderDBTemplateItem, public virtual IBaseRandomDBTemplateItem {
    SENDALON_CLASS(TBaseRandomDBTemplateItem, TBaseFolderDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseRandomDBTemplateItem>& f);

    explicit TBaseRandomDBTemplateItem(IInstanceData* iInstance);

    SendalonTypes::TPlaylistItemType GetItemType() override;
    void SetItemType(SendalonTypes::TPlaylistItemType iValue) override;
    Ref<IStrings> GetAttributes() override;

protected:
    ~TBaseRandomDBTemplateItem() override;

    // Also the elements "Folder" and "Type" of random items stored before they had a class:
    // read after the fields, so they win over the attributes.
    void DoLoadFromXML(ISXMLNode* iNode) override;

    SendalonTypes::TPlaylistItemType fItemType = SendalonTypes::pitUnknown;
    Ref<IStrings> fAttributes;
};

class IRandomDBTemplateItem : public virtual IBaseRandomDBTemplateItem {};
class IRandomFillDBTemplateItem : public virtual IBaseRandomDBTemplateItem {};
class IMostRecentDBTemplateItem : public virtual IBaseFolderDBTemplateItem {};

// "Random": folder "unsorted".
class TRandomDBTemplateItem : public TBaseRandomDBTemplateItem, public virtual IRandomDBTemplateItem {
    SENDALON_CLASS(TRandomDBTemplateItem, TBaseRandomDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TRandomDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TRandomDBTemplateItem() override;
    void AfterConstruction() override;
};

// "RandomFill": folder "unsorted", infinite.
class TRandomFillDBTemplateItem : public TBaseRandomDBTemplateItem, public virtual IRandomFillDBTemplateItem {
    SENDALON_CLASS(TRandomFillDBTemplateItem, TBaseRandomDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TRandomFillDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TRandomFillDBTemplateItem() override;
    void AfterConstruction() override;
};

// "MostRecent": folder "unsorted".
class TMostRecentDBTemplateItem : public TBaseFolderDBTemplateItem, public virtual IMostRecentDBTemplateItem {
    SENDALON_CLASS(TMostRecentDBTemplateItem, TBaseFolderDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TMostRecentDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TMostRecentDBTemplateItem() override;
    void AfterConstruction() override;
};

// ---------------------------------------------------------------------------------------------
// Specific and external items

class ISpecificDBTemplateItem : public virtual IDBTemplateItem {
public:
    virtual QString GetItem() = 0;
    virtual void SetItem(const QString& iValue) = 0;
};

class TSpecificDBTemplateItem : public TBaseDBTemplateItem, public virtual ISpecificDBTemplateItem {
    SENDALON_CLASS(TSpecificDBTemplateItem, TBaseDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSpecificDBTemplateItem>& f);
    explicit TSpecificDBTemplateItem(IInstanceData* iInstance);

    QString GetItem() override;
    void SetItem(const QString& iValue) override;

protected:
    ~TSpecificDBTemplateItem() override;

    QString fItem;
};

class IExternalDBTemplateItem : public virtual IDBTemplateItem {
public:
    // The item's own playlist (it shares the item's lock); loading replaces its content.
    virtual Ref<IPlaylist> GetItems() = 0;
};

// "External": the playlist's items go into the hour as they are.
class TExternalDBTemplateItem : public TBaseDBTemplateItem, public virtual IExternalDBTemplateItem {
    SENDALON_CLASS(TExternalDBTemplateItem, TBaseDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TExternalDBTemplateItem>& f);
    explicit TExternalDBTemplateItem(IInstanceData* iInstance);

    Ref<IPlaylist> GetItems() override;

protected:
    ~TExternalDBTemplateItem() override;
    void SetMutex(Ref<IMutex> iValue) override;
    // The titles of the items, joined with ", ".
    QString DoGetSummary() override;

    Ref<IPlaylist> fItems;
};

// ---------------------------------------------------------------------------------------------
// Music kinds

class IMusicDBTemplateItem : public virtual IDBTemplateItem {
public:
    // The music template's block (1 to 16) that supplies the songs.
    virtual std::int32_t GetBlock() = 0;
    virtual void SetBlock(std::int32_t iValue) = 0;
};

class TBaseMusicDBTemplateItem : public TBaseDBTemplateItem, public virtual IMusicDBTemplateItem {
    SENDALON_CLASS(TBaseMusicDBTemplateItem, TBaseDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseMusicDBTemplateItem>& f);
    explicit TBaseMusicDBTemplateItem(IInstanceData* iInstance);

    std::int32_t GetBlock() override;
    void SetBlock(std::int32_t iValue) override;

protected:
    ~TBaseMusicDBTemplateItem() override;

    std::int32_t fBlock = 1;
};

class IMusicOneSongDBTemplateItem : public virtual IMusicDBTemplateItem {};
class IMusicBlockDBTemplateItem : public virtual IMusicDBTemplateItem {};
class IMusicFillDBTemplateItem : public virtual IMusicDBTemplateItem {};

// "MusicOneSong": 210 s.
class TMusicOneSongDBTemplateItem : public TBaseMusicDBTemplateItem, public virtual IMusicOneSongDBTemplateItem {
    SENDALON_CLASS(TMusicOneSongDBTemplateItem, TBaseMusicDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TMusicOneSongDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TMusicOneSongDBTemplateItem() override;
    void AfterConstruction() override;
};

class TMusicBlockDBTemplateItem : public TBaseMusicDBTemplateItem, public virtual IMusicBlockDBTemplateItem {
    SENDALON_CLASS(TMusicBlockDBTemplateItem, TBaseMusicDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TMusicBlockDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TMusicBlockDBTemplateItem() override;
};

// "MusicFill": infinite.
class TMusicFillDBTemplateItem : public TBaseMusicDBTemplateItem, public virtual IMusicFillDBTemplateItem {
    SENDALON_CLASS(TMusicFillDBTemplateItem, TBaseMusicDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TMusicFillDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TMusicFillDBTemplateItem() override;
    void AfterConstruction() override;
};

// ---------------------------------------------------------------------------------------------
// Dummy kinds: the properties of the dummy item they produce

class IBaseDummyDBTemplateItem : public virtual IDBTemplateItem {
public:
    virtual QString GetItemTitle() = 0;
    virtual void SetItemTitle(const QString& iValue) = 0;
    virtual QString GetItemArtist() = 0;
    virtual void SetItemArtist(const QString& iValue) = 0;
    virtual SendalonTypes::TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(SendalonTypes::TPlaylistItemType iValue) = 0;
    virtual TColor GetItemColor() = 0;
    virtual void SetItemColor(TColor iValue) = 0;
};

class TBaseDummyDBTemplateItem : public TBaseDBTemplateItem, public virtual IBaseDummyDBTemplateItem {
    SENDALON_CLASS(TBaseDummyDBTemplateItem, TBaseDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseDummyDBTemplateItem>& f);
    explicit TBaseDummyDBTemplateItem(IInstanceData* iInstance);

    QString GetItemTitle() override;
    void SetItemTitle(const QString& iValue) override;
    QString GetItemArtist() override;
    void SetItemArtist(const QString& iValue) override;
    SendalonTypes::TPlaylistItemType GetItemType() override;
    void SetItemType(SendalonTypes::TPlaylistItemType iValue) override;
    TColor GetItemColor() override;
    void SetItemColor(TColor iValue) override;

protected:
    ~TBaseDummyDBTemplateItem() override;

    QString fItemTitle;
    QString fItemArtist;
    SendalonTypes::TPlaylistItemType fItemType = SendalonTypes::pitUnknown;
    TColor fItemColor = clNone;
};

class IDummyDBTemplateItem : public virtual IBaseDummyDBTemplateItem {};
class IStartOfHourDBTemplateItem : public virtual IBaseDummyDBTemplateItem {};
class IEndOfHourDBTemplateItem : public virtual IBaseDummyDBTemplateItem {};

class TDummyDBTemplateItem : public TBaseDummyDBTemplateItem, public virtual IDummyDBTemplateItem {
    SENDALON_CLASS(TDummyDBTemplateItem, TBaseDummyDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TDummyDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TDummyDBTemplateItem() override;
};

// "StartOfHour": the translated title "Start of hour", hard at 00:00:00, no floating around it.
class TStartOfHourDBTemplateItem : public TBaseDummyDBTemplateItem, public virtual IStartOfHourDBTemplateItem {
    SENDALON_CLASS(TStartOfHourDBTemplateItem, TBaseDummyDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TStartOfHourDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TStartOfHourDBTemplateItem() override;
    void AfterConstruction() override;
};

// "EndOfHour": the translated title "End of hour", hard at 01:00:00, no floating around it.
class TEndOfHourDBTemplateItem : public TBaseDummyDBTemplateItem, public virtual IEndOfHourDBTemplateItem {
    SENDALON_CLASS(TEndOfHourDBTemplateItem, TBaseDummyDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TEndOfHourDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TEndOfHourDBTemplateItem() override;
    void AfterConstruction() override;
};

// ---------------------------------------------------------------------------------------------
// Sub-playlist kinds

class ISubPlaylistDBTemplateItem : public virtual IDBTemplateItem {
public:
    virtual std::int32_t GetSubPlaylist() = 0;
    virtual void SetSubPlaylist(std::int32_t iValue) = 0;
    // Empty: the station being generated.
    virtual QString GetStation() = 0;
    virtual void SetStation(const QString& iValue) = 0;
    virtual std::int32_t GetHourOffset() = 0;
    virtual void SetHourOffset(std::int32_t iValue) = 0;
    virtual QString GetRegionMapping() = 0;
    virtual void SetRegionMapping(const QString& iValue) = 0;
    virtual bool GetReset() = 0;
    virtual void SetReset(bool iValue) = 0;
};

class TBaseSubPlaylistDBTemplateItem : public TBaseDBTemplateItem, public virtual ISubPlaylistDBTemplateItem {
    SENDALON_CLASS(TBaseSubPlaylistDBTemplateItem, TBaseDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseSubPlaylistDBTemplateItem>& f);
    explicit TBaseSubPlaylistDBTemplateItem(IInstanceData* iInstance);

    std::int32_t GetSubPlaylist() override;
    void SetSubPlaylist(std::int32_t iValue) override;
    QString GetStation() override;
    void SetStation(const QString& iValue) override;
    std::int32_t GetHourOffset() override;
    void SetHourOffset(std::int32_t iValue) override;
    QString GetRegionMapping() override;
    void SetRegionMapping(const QString& iValue) override;
    bool GetReset() override;
    void SetReset(bool iValue) override;

protected:
    ~TBaseSubPlaylistDBTemplateItem() override;

    std::int32_t fSubPlaylist = 0;
    QString fStation;
    std::int32_t fHourOffset = 0;
    QString fRegionMapping;
    bool fReset = false;
};

class ISubPlaylistContainerDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {
public:
    virtual QString GetTitle() = 0;
    virtual void SetTitle(const QString& iValue) = 0;
    virtual QString GetArtist() = 0;
    virtual void SetArtist(const QString& iValue) = 0;
    virtual SendalonTypes::TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(SendalonTypes::TPlaylistItemType iValue) = 0;
};
class INextFromSubPlaylistDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {};
class IAllFromSubPlaylistDBTemplateItem : public virtual ISubPlaylistDBTemplateItem {};

class TSubPlaylistContainerDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                            public virtual ISubPlaylistContainerDBTemplateItem {
    SENDALON_CLASS(TSubPlaylistContainerDBTemplateItem, TBaseSubPlaylistDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSubPlaylistContainerDBTemplateItem>& f);
    explicit TSubPlaylistContainerDBTemplateItem(IInstanceData* iInstance);

    QString GetTitle() override;
    void SetTitle(const QString& iValue) override;
    QString GetArtist() override;
    void SetArtist(const QString& iValue) override;
    SendalonTypes::TPlaylistItemType GetItemType() override;
    void SetItemType(SendalonTypes::TPlaylistItemType iValue) override;

protected:
    ~TSubPlaylistContainerDBTemplateItem() override;

    QString fTitle;
    QString fArtist;
    SendalonTypes::TPlaylistItemType fItemType = SendalonTypes::pitUnknown;
};

class TNextFromSubPlaylistDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                           public virtual INextFromSubPlaylistDBTemplateItem {
    SENDALON_CLASS(TNextFromSubPlaylistDBTemplateItem, TBaseSubPlaylistDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TNextFromSubPlaylistDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TNextFromSubPlaylistDBTemplateItem() override;
};

class TAllFromSubPlaylistDBTemplateItem : public TBaseSubPlaylistDBTemplateItem,
                                          public virtual IAllFromSubPlaylistDBTemplateItem {
    SENDALON_CLASS(TAllFromSubPlaylistDBTemplateItem, TBaseSubPlaylistDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TAllFromSubPlaylistDBTemplateItem(IInstanceData* iInstance);

protected:
    ~TAllFromSubPlaylistDBTemplateItem() override;
};

// ---------------------------------------------------------------------------------------------
// Included templates and region containers

class IIncludeDBTemplateItem : public virtual IDBTemplateItem {
public:
    virtual QString GetTemplateID() = 0;
    virtual void SetTemplateID(const QString& iValue) = 0;
};

class TIncludeDBTemplateItem : public TBaseDBTemplateItem, public virtual IIncludeDBTemplateItem {
    SENDALON_CLASS(TIncludeDBTemplateItem, TBaseDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TIncludeDBTemplateItem>& f);
    explicit TIncludeDBTemplateItem(IInstanceData* iInstance);

    QString GetTemplateID() override;
    void SetTemplateID(const QString& iValue) override;

protected:
    ~TIncludeDBTemplateItem() override;

    QString fTemplateID;
};

class IRegionContainerDBTemplateItem : public virtual IDBTemplateItem {
public:
    // The sub-playlist that fills region iRegion (1 to 255); 0: none. ERangeError for region 0.
    virtual std::int32_t GetSubPlaylist(std::uint8_t iRegion) = 0;
    virtual void SetSubPlaylist(std::uint8_t iRegion, std::int32_t iValue) = 0;
    virtual QString GetTitle() = 0;
    virtual void SetTitle(const QString& iValue) = 0;
    virtual QString GetArtist() = 0;
    virtual void SetArtist(const QString& iValue) = 0;
    virtual SendalonTypes::TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(SendalonTypes::TPlaylistItemType iValue) = 0;
    virtual SendalonTypes::TAutoFillMethod GetAutoFillMethod() = 0;
    virtual void SetAutoFillMethod(SendalonTypes::TAutoFillMethod iValue) = 0;
    virtual QString GetFiller() = 0;
    virtual void SetFiller(const QString& iValue) = 0;
};

// One region container whose content differs per region. Besides its fields, the region
// mapping: in XML one element "Mapping" per region with a sub-playlist (attributes "Region" and
// "SubPlaylist"; stored forms without any read the older "CategoryMapping" with "Category"),
// in JSON always an object "Mapping" with a member per such region.
class TRegionContainerDBTemplateItem : public TBaseDBTemplateItem, public virtual IRegionContainerDBTemplateItem {
    SENDALON_CLASS(TRegionContainerDBTemplateItem, TBaseDBTemplateItem)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TRegionContainerDBTemplateItem>& f);
    explicit TRegionContainerDBTemplateItem(IInstanceData* iInstance);

    std::int32_t GetSubPlaylist(std::uint8_t iRegion) override;
    void SetSubPlaylist(std::uint8_t iRegion, std::int32_t iValue) override;
    QString GetTitle() override;
    void SetTitle(const QString& iValue) override;
    QString GetArtist() override;
    void SetArtist(const QString& iValue) override;
    SendalonTypes::TPlaylistItemType GetItemType() override;
    void SetItemType(SendalonTypes::TPlaylistItemType iValue) override;
    SendalonTypes::TAutoFillMethod GetAutoFillMethod() override;
    void SetAutoFillMethod(SendalonTypes::TAutoFillMethod iValue) override;
    QString GetFiller() override;
    void SetFiller(const QString& iValue) override;

protected:
    ~TRegionContainerDBTemplateItem() override;

    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

    QString fTitle;
    QString fArtist;
    SendalonTypes::TPlaylistItemType fItemType = SendalonTypes::pitUnknown;
    SendalonTypes::TAutoFillMethod fAutoFillMethod = SendalonTypes::afmSilence;
    QString fFiller;
    // Index 0 unused.
    std::array<std::int32_t, 256> fMapping{};
};
