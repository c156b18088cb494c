/*
 * Implements the entries an hour template can hold, from random and specific items to music, hour
 * markers, sub-playlists, included templates and region containers. A class declares its stored
 * fields in a table that drives loading, saving and defaults, while its getters and setters reach
 * the same members through the locking field helpers. A new object starts with its member
 * initialisers, and some kinds then put their own start values in AfterConstruction. Two kinds
 * need more than the table: the external item owns a playlist that must follow it from lock to
 * lock, and the region container loads, saves and copies its region table by hand.
 */
#include "dbclient/templates/db_template_item.h"

#include "app/factory/factory.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/texts/value_text.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "playlist/playlist/playlist.h"

#include <algorithm>
#include <limits>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBTypes;

namespace {

// Start folder of the three kinds that pick from a folder. It differs from the declared default of
// "Folder", which is empty, so a new item writes it out; a stored item without a folder reads back
// as empty, not as "unsorted".
const QString kUnsortedFolder = u"unsorted"_s;

// DOM gives nodes that are not elements names such as "#text" and "#comment", so the first
// character is enough to pass over the white space and remarks between elements.
bool IsElementNode(ISXMLNode& iNode) { return !iNode.GetNodeName().startsWith(u'#'); }

// A whole number of a "Mapping" attribute; iFallback when it does not read as one.
std::int32_t MappingNumber(ISXMLNode& iNode, const QString& iName, std::int32_t iFallback)
{
    // The whole text has to be a number that fits an int: " 12 " gives 12, while an empty text,
    // "12a" and "99999999999" leave ok false.
    bool ok = false;
    const std::int32_t value = iNode.GetAttribute(iName).trimmed().toInt(&ok);
    // A failed toInt returns 0, which could be taken for a real number, so ok decides and not the
    // value. The callers need this: an unreadable region becomes 1, an unreadable sub-playlist 0.
    return ok ? value : iFallback;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TBaseDBTemplateItem

void TBaseDBTemplateItem::DeclareClass(TClassDecl& c)
{
    // No class ID is declared here, nor in the other TBase classes below; the concrete kinds add
    // theirs, and the stored "Class" attribute names that ID.
    c.TypeDescription("Hour template item")
        .Add<PersistentXMLNodeNameAttribute>(u"DBTemplateItem"_s)
        .Add(PersistentFields<TBaseDBTemplateItem>());
}

// Names and defaults here are part of the stored format. A value equal to its default is left out
// when saving, so a changed default gives old forms a new meaning: with 180 instead of 0 for
// "Duration", a stored item without that attribute would suddenly last 180 s.
void TBaseDBTemplateItem::DeclareFields(TFieldDecl<TBaseDBTemplateItem>& f)
{
    using T = TBaseDBTemplateItem;
    // The table names the same change bit as SetTiming, so a change of timing is reported alike
    // whichever way the value arrives.
    f.Enum(&T::fTiming, "Timing", "Normal").XMLAttribute().Change(cdTiming);
    f.TimeValue(&T::fDuration, "Duration", 0).XMLAttribute();
    f.Boolean(&T::fInfinite, "Infinite", false).XMLAttribute();
    f.TimeValue(&T::fExtraDuration, "ExtraDuration", 0).XMLAttribute();
    f.String(&T::fOpener, "Opener", "").XMLAttribute();
    f.String(&T::fCloser, "Closer", "").XMLAttribute();
    // Fields without XMLAttribute become child elements of the item. Adding or dropping that call
    // moves the value in the XML, and existing forms would no longer be read at this place.
    f.String(&T::fRegionContainerFillerItem, "RegionContainerFillerItem", "");
    f.String(&T::fRegionContainerFillerFolder, "RegionContainerFillerFolder", "");
    f.EnumSet(&T::fOptions, "Options", "Option", "");
    // This value counts in days, unlike the durations above, which count in seconds: half a minute
    // is 30 in fDuration but 30 / 86400, about 0.000347, in fFixTime.
    f.Time(&T::fFixTime, "FixTime", 0).XMLAttribute();
    f.Integer(&T::fFixTimeFrame, "FixTimeFrame", 0).XMLAttribute();
    f.String(&T::fHourRestrictions, "HourRestrictions", "");
    f.String(&T::fReplaceTitle, "ReplaceTitle", "");
}

TBaseDBTemplateItem::TBaseDBTemplateItem(IInstanceData* iInstance) : TSerializableObject(iInstance) {}
TBaseDBTemplateItem::~TBaseDBTemplateItem() = default;

// The accessors lock one call at a time. Two calls in a row, such as GetTiming and GetFixTime, can
// therefore see the item before and after a change made by another thread.
TTiming TBaseDBTemplateItem::GetTiming() { return ReadField(fTiming); }
// The one setter that passes its own change bits; the others use WriteFieldDefault, which raises
// all of them. A listener can thus tell a switch of the timing mode from other edits.
void TBaseDBTemplateItem::SetTiming(TTiming iValue) { WriteField(fTiming, iValue, cdTiming); }
double TBaseDBTemplateItem::GetDuration() { return ReadField(fDuration); }
void TBaseDBTemplateItem::SetDuration(double iValue) { WriteFieldDefault(fDuration, iValue); }
bool TBaseDBTemplateItem::GetInfinite() { return ReadField(fInfinite); }
void TBaseDBTemplateItem::SetInfinite(bool iValue) { WriteFieldDefault(fInfinite, iValue); }
double TBaseDBTemplateItem::GetExtraDuration() { return ReadField(fExtraDuration); }
void TBaseDBTemplateItem::SetExtraDuration(double iValue) { WriteFieldDefault(fExtraDuration, iValue); }
QString TBaseDBTemplateItem::GetOpener() { return ReadField(fOpener); }
void TBaseDBTemplateItem::SetOpener(const QString& iValue) { WriteFieldDefault(fOpener, iValue); }
QString TBaseDBTemplateItem::GetCloser() { return ReadField(fCloser); }
void TBaseDBTemplateItem::SetCloser(const QString& iValue) { WriteFieldDefault(fCloser, iValue); }
QString TBaseDBTemplateItem::GetRegionContainerFillerItem() { return ReadField(fRegionContainerFillerItem); }
void TBaseDBTemplateItem::SetRegionContainerFillerItem(const QString& iValue)
{
    WriteFieldDefault(fRegionContainerFillerItem, iValue);
}
QString TBaseDBTemplateItem::GetRegionContainerFillerFolder() { return ReadField(fRegionContainerFillerFolder); }
void TBaseDBTemplateItem::SetRegionContainerFillerFolder(const QString& iValue)
{
    WriteFieldDefault(fRegionContainerFillerFolder, iValue);
}
TDBTemplateItemOptions TBaseDBTemplateItem::GetOptions() { return ReadField(fOptions); }
void TBaseDBTemplateItem::SetOptions(const TDBTemplateItemOptions& iValue) { WriteFieldDefault(fOptions, iValue); }
TDateTime TBaseDBTemplateItem::GetFixTime() { return ReadField(fFixTime); }
void TBaseDBTemplateItem::SetFixTime(TDateTime iValue) { WriteFieldDefault(fFixTime, iValue); }
std::int32_t TBaseDBTemplateItem::GetFixTimeFrame() { return ReadField(fFixTimeFrame); }
void TBaseDBTemplateItem::SetFixTimeFrame(std::int32_t iValue) { WriteFieldDefault(fFixTimeFrame, iValue); }
QString TBaseDBTemplateItem::GetHourRestrictions() { return ReadField(fHourRestrictions); }
void TBaseDBTemplateItem::SetHourRestrictions(const QString& iValue) { WriteFieldDefault(fHourRestrictions, iValue); }
QString TBaseDBTemplateItem::GetReplaceTitle() { return ReadField(fReplaceTitle); }
void TBaseDBTemplateItem::SetReplaceTitle(const QString& iValue) { WriteFieldDefault(fReplaceTitle, iValue); }

TDBTemplateItemCapabilities TBaseDBTemplateItem::GetCapabilities()
{
    // A constant set that touches no field, hence no lock. The kinds declared with this class do
    // not override it, so they all report these two capabilities.
    return TDBTemplateItemCapabilities{ticTiming, ticOpenerCloser};
}

QString TBaseDBTemplateItem::GetSummary()
{
    // The lock is held round the virtual call, so an override of DoGetSummary may read the members
    // directly and need not take the item's lock for them.
    TReadScope read(*this);
    return DoGetSummary();
}

QString TBaseDBTemplateItem::DoGetSummary() { return GetObjectClassDescription(); }

// ---------------------------------------------------------------------------------------------
// Folder kinds

void TBaseFolderDBTemplateItem::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseFolderDBTemplateItem>()); }

void TBaseFolderDBTemplateItem::DeclareFields(TFieldDecl<TBaseFolderDBTemplateItem>& f)
{
    f.String(&TBaseFolderDBTemplateItem::fFolder, "Folder", "").XMLAttribute();
    f.Boolean(&TBaseFolderDBTemplateItem::fRecursive, "Recursive", false).XMLAttribute();
}

TBaseFolderDBTemplateItem::TBaseFolderDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance) {}
TBaseFolderDBTemplateItem::~TBaseFolderDBTemplateItem() = default;

QString TBaseFolderDBTemplateItem::GetFolder() { return ReadField(fFolder); }
void TBaseFolderDBTemplateItem::SetFolder(const QString& iValue) { WriteFieldDefault(fFolder, iValue); }
bool TBaseFolderDBTemplateItem::GetRecursive() { return ReadField(fRecursive); }
void TBaseFolderDBTemplateItem::SetRecursive(bool iValue) { WriteFieldDefault(fRecursive, iValue); }

void TBaseRandomDBTemplateItem::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseRandomDBTemplateItem>()); }

void TBaseRandomDBTemplateItem::DeclareFields(TFieldDecl<TBaseRandomDBTemplateItem>& f)
{
    // The default is given as key text, while the member starts as pitUnknown in the class. Both
    // have to mean the same value, or an untouched new item would be stored with a type that
    // nobody set.
    f.Enum(&TBaseRandomDBTemplateItem::fItemType, "ItemType", "Unknown").XMLAttribute();
    f.StringsMap(&TBaseRandomDBTemplateItem::fAttributes, "Attributes", "Item", "Name", "Value", false);
}

// The attribute list is made here and has no setter, so GetAttributes has an object to hand out
// from the start, and callers fill that list instead of replacing it.
TBaseRandomDBTemplateItem::TBaseRandomDBTemplateItem(IInstanceData* iInstance)
    : TBaseFolderDBTemplateItem(iInstance), fAttributes(new TStringsAdapter())
{
}
TBaseRandomDBTemplateItem::~TBaseRandomDBTemplateItem() = default;

TPlaylistItemType TBaseRandomDBTemplateItem::GetItemType() { return ReadField(fItemType); }
void TBaseRandomDBTemplateItem::SetItemType(TPlaylistItemType iValue) { WriteFieldDefault(fItemType, iValue); }
Ref<IStrings> TBaseRandomDBTemplateItem::GetAttributes() { return ReadField(fAttributes); }

void TBaseRandomDBTemplateItem::DoLoadFromXML(ISXMLNode* iNode)
{
    // The base has to run first. It sets the members from the attributes or the declared defaults,
    // and run last it would wipe out what the loop below takes from the older elements.
    TBaseFolderDBTemplateItem::DoLoadFromXML(iNode);
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        // Children with other names, such as the item's own element fields, also pass through this
        // loop and match neither branch below.
        if (!IsElementNode(*child))
            continue;
        const QString name = child->GetNodeName();
        // Among several "Folder" elements the last one wins, and an empty one leaves the folder
        // empty, even if the attribute had named one.
        if (name == u"Folder"_s) {
            fFolder = child->GetNodeText();
        } else if (name == u"Type"_s) {
            // The ordinal counts only if the key is found. An unknown "Type" text gives pitUnknown
            // and so replaces a type already read from the "ItemType" attribute.
            int ordinal = 0;
            fItemType = RttiEnumTryFromKey(&EnumTypeInfo<TPlaylistItemType>(), child->GetNodeText(), true, ordinal)
                            ? TPlaylistItemType(ordinal)
                            : pitUnknown;
        }
    }
}

void TRandomDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("Random").Description("Random item from folder").Color("TemplateItemRandom");
}
TRandomDBTemplateItem::TRandomDBTemplateItem(IInstanceData* iInstance) : TBaseRandomDBTemplateItem(iInstance) {}
TRandomDBTemplateItem::~TRandomDBTemplateItem() = default;
void TRandomDBTemplateItem::AfterConstruction()
{
    // The inherited step comes first here and in the other overrides, so that the value of the
    // most derived kind is the one that stays.
    TBaseRandomDBTemplateItem::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fFolder = kUnsortedFolder;
}

void TRandomFillDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("RandomFill").Description("Fill with random items").Color("TemplateItemRandom");
}
TRandomFillDBTemplateItem::TRandomFillDBTemplateItem(IInstanceData* iInstance) : TBaseRandomDBTemplateItem(iInstance) {}
TRandomFillDBTemplateItem::~TRandomFillDBTemplateItem() = default;
void TRandomFillDBTemplateItem::AfterConstruction()
{
    TBaseRandomDBTemplateItem::AfterConstruction();
    fFolder = kUnsortedFolder;
    // Not the declared default, so a new item stores it as an attribute. A stored form without
    // "Infinite" reads as false, even for this kind.
    fInfinite = true;
}

// Derives from the folder class and not from the random one: it has a folder and the recursive
// flag, but no item type and no attribute filter to narrow the choice.
void TMostRecentDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("MostRecent").Description("Most recently added item").Color("TemplateItemRandom");
}
TMostRecentDBTemplateItem::TMostRecentDBTemplateItem(IInstanceData* iInstance) : TBaseFolderDBTemplateItem(iInstance) {}
TMostRecentDBTemplateItem::~TMostRecentDBTemplateItem() = default;
void TMostRecentDBTemplateItem::AfterConstruction()
{
    TBaseFolderDBTemplateItem::AfterConstruction();
    fFolder = kUnsortedFolder;
}

// ---------------------------------------------------------------------------------------------
// Specific and external items

void TSpecificDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("Specific").Description("Specific item").Color("TemplateItemFixed").Add(PersistentFields<TSpecificDBTemplateItem>());
}
void TSpecificDBTemplateItem::DeclareFields(TFieldDecl<TSpecificDBTemplateItem>& f)
{
    // Only a reference in text form. The item it names is neither loaded nor looked up by this
    // class.
    f.String(&TSpecificDBTemplateItem::fItem, "Item", "").XMLAttribute();
}
TSpecificDBTemplateItem::TSpecificDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance) {}
TSpecificDBTemplateItem::~TSpecificDBTemplateItem() = default;
QString TSpecificDBTemplateItem::GetItem() { return ReadField(fItem); }
void TSpecificDBTemplateItem::SetItem(const QString& iValue) { WriteFieldDefault(fItem, iValue); }

void TExternalDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("External").Description("External items").Color("TemplateItemFixed").Add(PersistentFields<TExternalDBTemplateItem>());
}
void TExternalDBTemplateItem::DeclareFields(TFieldDecl<TExternalDBTemplateItem>& f)
{
    f.Serializable(&TExternalDBTemplateItem::fItems, "Items", true);
}

TExternalDBTemplateItem::TExternalDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance)
{
    // The factory is asked first and may be missing. The test on fItems below covers that case as
    // well as a factory that returns no playlist, so the constructor ends with a playlist and the
    // later uses can rely on it.
    if (IFactory* factory = FactoryOf(iInstance))
        fItems = factory->CreatePlaylist();
    // An instance without the playlist classes' factory still keeps and stores the items.
    if (!fItems)
        fItems = Ref<IPlaylist>(Create<TPlaylist>(iInstance, false).get());
    // From here on the playlist is guarded by the item's own lock. SetMutex has to repeat this
    // call, because the item's lock is replaced when the item joins a template.
    fItems->SetSharedLock(ObjectMutex());
}
TExternalDBTemplateItem::~TExternalDBTemplateItem() = default;

// Returns a reference to the live playlist. The getter's lock ends with the call, so a longer walk
// through the items needs BeginRead and EndRead, as in DoGetSummary.
Ref<IPlaylist> TExternalDBTemplateItem::GetItems() { return ReadField(fItems); }

void TExternalDBTemplateItem::SetMutex(Ref<IMutex> iValue)
{
    // The base has to switch first, since ObjectMutex() must already return the new lock when it
    // is passed on. In the reverse order the playlist would stay on the old one.
    TBaseDBTemplateItem::SetMutex(iValue);
    // The playlist follows the item onto its owner's lock, so that locking the template locks it.
    if (fItems)
        fItems->SetSharedLock(ObjectMutex());
}

// Two items titled "News" and "Weather" give "News, Weather". An empty playlist gives an empty
// text, not the class description that the base would return.
QString TExternalDBTemplateItem::DoGetSummary()
{
    QStringList titles;
    // GetSummary already holds the item's read lock, and the playlist shares that lock, so this is
    // a nested read of the same lock.
    fItems->BeginRead();
    try {
        for (int i = 0; i < fItems->GetCount(); ++i)
            titles << fItems->GetItem(i)->GetTitle();
    } catch (...) {
        // BeginRead has no scope object here to undo it. Without this call an exception from an
        // item would leave the playlist locked for reading, and with it the item that shares the
        // lock.
        fItems->EndRead();
        throw;
    }
    fItems->EndRead();
    return titles.join(u", "_s);
}

// ---------------------------------------------------------------------------------------------
// Music kinds

void TBaseMusicDBTemplateItem::DeclareClass(TClassDecl& c)
{
    // The colour is declared once for the group; the three music kinds below declare only an ID
    // and a description.
    c.Color("TemplateItemMusic").Add(PersistentFields<TBaseMusicDBTemplateItem>());
}
void TBaseMusicDBTemplateItem::DeclareFields(TFieldDecl<TBaseMusicDBTemplateItem>& f)
{
    // Block 1 is the default and is left out of stored forms. SetBlock stores the number as given,
    // so the range of 1 to 16 is for the caller to keep.
    f.Integer(&TBaseMusicDBTemplateItem::fBlock, "Block", 1).XMLAttribute();
}
TBaseMusicDBTemplateItem::TBaseMusicDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance) {}
TBaseMusicDBTemplateItem::~TBaseMusicDBTemplateItem() = default;
std::int32_t TBaseMusicDBTemplateItem::GetBlock() { return ReadField(fBlock); }
void TBaseMusicDBTemplateItem::SetBlock(std::int32_t iValue) { WriteFieldDefault(fBlock, iValue); }

void TMusicOneSongDBTemplateItem::DeclareClass(TClassDecl& c) { c.ID("MusicOneSong").Description("Music (one song)"); }
TMusicOneSongDBTemplateItem::TMusicOneSongDBTemplateItem(IInstanceData* iInstance) : TBaseMusicDBTemplateItem(iInstance) {}
TMusicOneSongDBTemplateItem::~TMusicOneSongDBTemplateItem() = default;
void TMusicOneSongDBTemplateItem::AfterConstruction()
{
    // The duration set below is 3 minutes 30 seconds. It differs from the declared default of 0,
    // so it is written to the stored form.
    TBaseMusicDBTemplateItem::AfterConstruction();
    // An average song, so that a new template shows a plausible hour at once.
    fDuration = 210;
}

// Has no start values of its own: a new block begins with duration 0, not infinite, in music block
// 1.
void TMusicBlockDBTemplateItem::DeclareClass(TClassDecl& c) { c.ID("MusicBlock").Description("Music block"); }
TMusicBlockDBTemplateItem::TMusicBlockDBTemplateItem(IInstanceData* iInstance) : TBaseMusicDBTemplateItem(iInstance) {}
TMusicBlockDBTemplateItem::~TMusicBlockDBTemplateItem() = default;

void TMusicFillDBTemplateItem::DeclareClass(TClassDecl& c) { c.ID("MusicFill").Description("Fill with music"); }
TMusicFillDBTemplateItem::TMusicFillDBTemplateItem(IInstanceData* iInstance) : TBaseMusicDBTemplateItem(iInstance) {}
TMusicFillDBTemplateItem::~TMusicFillDBTemplateItem() = default;
void TMusicFillDBTemplateItem::AfterConstruction()
{
    TBaseMusicDBTemplateItem::AfterConstruction();
    // What separates a new fill from a new music block, apart from the class ID. As with the
    // random fill, the flag is stored and is not implied by the class when an item is read.
    fInfinite = true;
}

// ---------------------------------------------------------------------------------------------
// Dummy kinds

void TBaseDummyDBTemplateItem::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseDummyDBTemplateItem>()); }
void TBaseDummyDBTemplateItem::DeclareFields(TFieldDecl<TBaseDummyDBTemplateItem>& f)
{
    using T = TBaseDummyDBTemplateItem;
    f.String(&T::fItemTitle, "ItemTitle", "").XMLAttribute();
    f.String(&T::fItemArtist, "ItemArtist", "").XMLAttribute();
    f.Enum(&T::fItemType, "ItemType", "Unknown").XMLAttribute();
    // clNone is also the initial value of the member, so a dummy whose colour was never set stores
    // no "ItemColor".
    f.Color(&T::fItemColor, "ItemColor", clNone).XMLAttribute();
}
TBaseDummyDBTemplateItem::TBaseDummyDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance) {}
TBaseDummyDBTemplateItem::~TBaseDummyDBTemplateItem() = default;
QString TBaseDummyDBTemplateItem::GetItemTitle() { return ReadField(fItemTitle); }
void TBaseDummyDBTemplateItem::SetItemTitle(const QString& iValue) { WriteFieldDefault(fItemTitle, iValue); }
QString TBaseDummyDBTemplateItem::GetItemArtist() { return ReadField(fItemArtist); }
void TBaseDummyDBTemplateItem::SetItemArtist(const QString& iValue) { WriteFieldDefault(fItemArtist, iValue); }
TPlaylistItemType TBaseDummyDBTemplateItem::GetItemType() { return ReadField(fItemType); }
void TBaseDummyDBTemplateItem::SetItemType(TPlaylistItemType iValue) { WriteFieldDefault(fItemType, iValue); }
TColor TBaseDummyDBTemplateItem::GetItemColor() { return ReadField(fItemColor); }
void TBaseDummyDBTemplateItem::SetItemColor(TColor iValue) { WriteFieldDefault(fItemColor, iValue); }

void TDummyDBTemplateItem::DeclareClass(TClassDecl& c) { c.ID("Dummy").Description("Dummy"); }
TDummyDBTemplateItem::TDummyDBTemplateItem(IInstanceData* iInstance) : TBaseDummyDBTemplateItem(iInstance) {}
TDummyDBTemplateItem::~TDummyDBTemplateItem() = default;

void TStartOfHourDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("StartOfHour").Description("Start of hour marker").Color("TemplateItemMarker");
}
TStartOfHourDBTemplateItem::TStartOfHourDBTemplateItem(IInstanceData* iInstance) : TBaseDummyDBTemplateItem(iInstance) {}
TStartOfHourDBTemplateItem::~TStartOfHourDBTemplateItem() = default;
void TStartOfHourDBTemplateItem::AfterConstruction()
{
    TBaseDummyDBTemplateItem::AfterConstruction();
    // Translated once, when the marker is made, and then kept as ordinary text. A later change of
    // language does not alter the title of an existing or stored marker.
    fItemTitle = TranslateText("Start of hour");
    fTiming = timHard;
    // Already the initial value, written out as the counterpart of the end marker. Being the
    // declared default too, it does not appear in the stored form, whereas the hard timing does.
    fFixTime = 0;
    // Include adds to the set, so options put there by an inherited step would remain.
    fOptions.Include(tioPreventFloat);
}

void TEndOfHourDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("EndOfHour").Description("End of hour marker").Color("TemplateItemMarker");
}
TEndOfHourDBTemplateItem::TEndOfHourDBTemplateItem(IInstanceData* iInstance) : TBaseDummyDBTemplateItem(iInstance) {}
TEndOfHourDBTemplateItem::~TEndOfHourDBTemplateItem() = default;
void TEndOfHourDBTemplateItem::AfterConstruction()
{
    TBaseDummyDBTemplateItem::AfterConstruction();
    fItemTitle = TranslateText("End of hour");
    fTiming = timHard;
    // One hour as a part of a day, about 0.0416667, which reads as 01:00:00. The decimal point
    // matters: the integer division 1 / 24 would give 0 and put the end marker at the start of the
    // hour.
    fFixTime = 1.0 / 24.0;
    fOptions.Include(tioPreventFloat);
}

// ---------------------------------------------------------------------------------------------
// Sub-playlist kinds

void TBaseSubPlaylistDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseSubPlaylistDBTemplateItem>());
}
void TBaseSubPlaylistDBTemplateItem::DeclareFields(TFieldDecl<TBaseSubPlaylistDBTemplateItem>& f)
{
    using T = TBaseSubPlaylistDBTemplateItem;
    f.Integer(&T::fSubPlaylist, "SubPlaylist", 0).XMLAttribute();
    f.String(&T::fStation, "Station", "").XMLAttribute();
    f.Integer(&T::fHourOffset, "HourOffset", 0).XMLAttribute();
    // Kept as plain text that this class does not interpret, unlike the region container further
    // down, which holds a table of numbers.
    f.String(&T::fRegionMapping, "RegionMapping", "").XMLAttribute();
    f.Boolean(&T::fReset, "Reset", false).XMLAttribute();
}
TBaseSubPlaylistDBTemplateItem::TBaseSubPlaylistDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance) {}
TBaseSubPlaylistDBTemplateItem::~TBaseSubPlaylistDBTemplateItem() = default;
std::int32_t TBaseSubPlaylistDBTemplateItem::GetSubPlaylist() { return ReadField(fSubPlaylist); }
void TBaseSubPlaylistDBTemplateItem::SetSubPlaylist(std::int32_t iValue) { WriteFieldDefault(fSubPlaylist, iValue); }
QString TBaseSubPlaylistDBTemplateItem::GetStation() { return ReadField(fStation); }
void TBaseSubPlaylistDBTemplateItem::SetStation(const QString& iValue) { WriteFieldDefault(fStation, iValue); }
std::int32_t TBaseSubPlaylistDBTemplateItem::GetHourOffset() { return ReadField(fHourOffset); }
void TBaseSubPlaylistDBTemplateItem::SetHourOffset(std::int32_t iValue) { WriteFieldDefault(fHourOffset, iValue); }
QString TBaseSubPlaylistDBTemplateItem::GetRegionMapping() { return ReadField(fRegionMapping); }
void TBaseSubPlaylistDBTemplateItem::SetRegionMapping(const QString& iValue) { WriteFieldDefault(fRegionMapping, iValue); }
bool TBaseSubPlaylistDBTemplateItem::GetReset() { return ReadField(fReset); }
void TBaseSubPlaylistDBTemplateItem::SetReset(bool iValue) { WriteFieldDefault(fReset, iValue); }

void TSubPlaylistContainerDBTemplateItem::DeclareClass(TClassDecl& c)
{
    // The only one of the three sub-playlist kinds with fields of its own, as the container needs
    // a title, an artist and an item type to appear under.
    c.ID("SubPlaylistContainer").Description("Sub-playlist as container").Add(PersistentFields<TSubPlaylistContainerDBTemplateItem>());
}
void TSubPlaylistContainerDBTemplateItem::DeclareFields(TFieldDecl<TSubPlaylistContainerDBTemplateItem>& f)
{
    using T = TSubPlaylistContainerDBTemplateItem;
    f.String(&T::fTitle, "Title", "").XMLAttribute();
    f.String(&T::fArtist, "Artist", "").XMLAttribute();
    f.Enum(&T::fItemType, "ItemType", "Unknown").XMLAttribute();
}
TSubPlaylistContainerDBTemplateItem::TSubPlaylistContainerDBTemplateItem(IInstanceData* iInstance)
    : TBaseSubPlaylistDBTemplateItem(iInstance)
{
}
TSubPlaylistContainerDBTemplateItem::~TSubPlaylistContainerDBTemplateItem() = default;
QString TSubPlaylistContainerDBTemplateItem::GetTitle() { return ReadField(fTitle); }
void TSubPlaylistContainerDBTemplateItem::SetTitle(const QString& iValue) { WriteFieldDefault(fTitle, iValue); }
QString TSubPlaylistContainerDBTemplateItem::GetArtist() { return ReadField(fArtist); }
void TSubPlaylistContainerDBTemplateItem::SetArtist(const QString& iValue) { WriteFieldDefault(fArtist, iValue); }
TPlaylistItemType TSubPlaylistContainerDBTemplateItem::GetItemType() { return ReadField(fItemType); }
void TSubPlaylistContainerDBTemplateItem::SetItemType(TPlaylistItemType iValue) { WriteFieldDefault(fItemType, iValue); }

// Adds no field to the base. In a stored form the class ID alone tells this kind from
// AllFromSubPlaylist, so a changed ID would leave existing forms without their kind.
void TNextFromSubPlaylistDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("NextFromSubPlaylist").Description("Next from sub-playlist");
}
TNextFromSubPlaylistDBTemplateItem::TNextFromSubPlaylistDBTemplateItem(IInstanceData* iInstance)
    : TBaseSubPlaylistDBTemplateItem(iInstance)
{
}
TNextFromSubPlaylistDBTemplateItem::~TNextFromSubPlaylistDBTemplateItem() = default;

void TAllFromSubPlaylistDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("AllFromSubPlaylist").Description("All from sub-playlist");
}
TAllFromSubPlaylistDBTemplateItem::TAllFromSubPlaylistDBTemplateItem(IInstanceData* iInstance)
    : TBaseSubPlaylistDBTemplateItem(iInstance)
{
}
TAllFromSubPlaylistDBTemplateItem::~TAllFromSubPlaylistDBTemplateItem() = default;

// ---------------------------------------------------------------------------------------------
// Included templates

void TIncludeDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("Include").Description("Include hour template").Add(PersistentFields<TIncludeDBTemplateItem>());
}
void TIncludeDBTemplateItem::DeclareFields(TFieldDecl<TIncludeDBTemplateItem>& f)
{
    // The other template is held by its ID and not as an object, so this item can be loaded,
    // copied and saved without it.
    f.String(&TIncludeDBTemplateItem::fTemplateID, "TemplateID", "").XMLAttribute();
}
TIncludeDBTemplateItem::TIncludeDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance) {}
TIncludeDBTemplateItem::~TIncludeDBTemplateItem() = default;
QString TIncludeDBTemplateItem::GetTemplateID() { return ReadField(fTemplateID); }
void TIncludeDBTemplateItem::SetTemplateID(const QString& iValue) { WriteFieldDefault(fTemplateID, iValue); }

// ---------------------------------------------------------------------------------------------
// Region containers

namespace {

// One name for the XML element and for the JSON object. The loading and saving methods share these
// constants, so what one writes the other finds.
const QString kMapping = u"Mapping"_s;
// This name and the "Category" attribute are only read. Saving uses the current names, so an older
// form is converted the next time its item is saved.
const QString kLegacyMapping = u"CategoryMapping"_s;
const QString kRegion = u"Region"_s;
const QString kSubPlaylistAttribute = u"SubPlaylist"_s;
const QString kLegacySubPlaylistAttribute = u"Category"_s;

void CheckRegion(std::uint8_t iRegion)
{
    // The parameter type already ends at 255, which leaves 0 as the one value to refuse. Slot 0
    // exists in the array, but the saving loops start at 1, so a number put there would be lost
    // without notice.
    if (iRegion == 0)
        throw ERangeError(u"Range check error"_s);
}

}  // namespace

void TRegionContainerDBTemplateItem::DeclareClass(TClassDecl& c)
{
    c.ID("RegionContainer").Description("Region Container").Add(PersistentFields<TRegionContainerDBTemplateItem>());
}
// fMapping is not in this table. The overrides of DoLoadFromXML, DoSaveXMLData, DoLoad, DoSave and
// DoAssign carry it instead, and a change to its layout has to be made in all five.
void TRegionContainerDBTemplateItem::DeclareFields(TFieldDecl<TRegionContainerDBTemplateItem>& f)
{
    using T = TRegionContainerDBTemplateItem;
    f.String(&T::fTitle, "Title", "").XMLAttribute();
    f.String(&T::fArtist, "Artist", "").XMLAttribute();
    f.Enum(&T::fItemType, "ItemType", "Unknown").XMLAttribute();
    f.Enum(&T::fAutoFillMethod, "AutoFill", "Silence");
    f.String(&T::fFiller, "Filler", "");
}
TRegionContainerDBTemplateItem::TRegionContainerDBTemplateItem(IInstanceData* iInstance) : TBaseDBTemplateItem(iInstance) {}
TRegionContainerDBTemplateItem::~TRegionContainerDBTemplateItem() = default;

std::int32_t TRegionContainerDBTemplateItem::GetSubPlaylist(std::uint8_t iRegion)
{
    CheckRegion(iRegion);
    return ReadField(fMapping[iRegion]);
}
void TRegionContainerDBTemplateItem::SetSubPlaylist(std::uint8_t iRegion, std::int32_t iValue)
{
    CheckRegion(iRegion);
    // Only the slot of this region is compared and written. Setting 0 removes the region's
    // sub-playlist, and the region then no longer appears in stored forms.
    WriteFieldDefault(fMapping[iRegion], iValue);
}
QString TRegionContainerDBTemplateItem::GetTitle() { return ReadField(fTitle); }
void TRegionContainerDBTemplateItem::SetTitle(const QString& iValue) { WriteFieldDefault(fTitle, iValue); }
QString TRegionContainerDBTemplateItem::GetArtist() { return ReadField(fArtist); }
void TRegionContainerDBTemplateItem::SetArtist(const QString& iValue) { WriteFieldDefault(fArtist, iValue); }
TPlaylistItemType TRegionContainerDBTemplateItem::GetItemType() { return ReadField(fItemType); }
void TRegionContainerDBTemplateItem::SetItemType(TPlaylistItemType iValue) { WriteFieldDefault(fItemType, iValue); }
TAutoFillMethod TRegionContainerDBTemplateItem::GetAutoFillMethod() { return ReadField(fAutoFillMethod); }
void TRegionContainerDBTemplateItem::SetAutoFillMethod(TAutoFillMethod iValue) { WriteFieldDefault(fAutoFillMethod, iValue); }
QString TRegionContainerDBTemplateItem::GetFiller() { return ReadField(fFiller); }
void TRegionContainerDBTemplateItem::SetFiller(const QString& iValue) { WriteFieldDefault(fFiller, iValue); }

void TRegionContainerDBTemplateItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TBaseDBTemplateItem::DoLoadFromXML(iNode);
    // Starts with all zeros, so loading replaces the table: a region without an entry in the form
    // loses the sub-playlist it had before.
    std::array<std::int32_t, 256> mapping{};
    QList<Ref<ISXMLNode>> current;
    QList<Ref<ISXMLNode>> legacy;
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int i = 0; i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        // No test for element nodes is needed here, because the names are compared whole and
        // "#text" matches neither.
        const QString name = child->GetNodeName();
        if (name == kMapping)
            current << child;
        else if (name == kLegacyMapping)
            legacy << child;
    }
    // The older elements only count in a form that has none of the current ones.
    const bool useCurrent = !current.isEmpty();
    // The attribute has to go with the chosen element: "Mapping" carries its number in
    // "SubPlaylist", "CategoryMapping" in "Category". The region is called "Region" in both.
    const QString& numberAttribute = useCurrent ? kSubPlaylistAttribute : kLegacySubPlaylistAttribute;
    for (const Ref<ISXMLNode>& entry : useCurrent ? current : legacy) {
        // Keeps the index inside the table and off slot 0: "300" becomes 255, while "0", "-5" and
        // an unreadable text become 1. Entries that end up on the same region overwrite each
        // other, and the last one stays.
        const std::int32_t region = std::clamp(MappingNumber(*entry, kRegion, 1), 1, 255);
        // Region "3" with number "7" sets slot 3 to 7. An unreadable number counts as 0, that is,
        // no sub-playlist, and also clears an earlier entry for the region.
        mapping[std::size_t(region)] = MappingNumber(*entry, numberAttribute, 0);
    }
    // Stored in one step after the loop, so an exception while reading the entries leaves the old
    // table whole, although the base fields are already loaded by then.
    fMapping = mapping;
}

void TRegionContainerDBTemplateItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    // The filter goes to the base alone; the mapping is written whatever its value.
    TBaseDBTemplateItem::DoSaveXMLData(iNode, iFilter);
    Ref<ISXMLDocument> document;
    // The counter is an int on purpose. A std::uint8_t would wrap from 255 to 0, the condition
    // would stay true, and the loop would never end.
    for (int region = 1; region <= 255; ++region) {
        if (fMapping[std::size_t(region)] == 0)
            continue;
        // Fetched at the first region that has something to store and then reused, so an item
        // without a mapping does not ask for the document.
        if (!document)
            document = iNode->GetOwnerDocument();
        // The document only creates the element. It becomes part of the item's form with
        // AppendChild, after both attributes are set.
        Ref<ISXMLNode> element = document->CreateElement(kMapping);
        element->SetAttribute(kRegion, QString::number(region));
        element->SetAttribute(kSubPlaylistAttribute, QString::number(fMapping[std::size_t(region)]));
        iNode->AppendChild(element.get());
    }
}

void TRegionContainerDBTemplateItem::DoLoad(IPersistentObject* iObject)
{
    // Read whole before anything is set, as the fields are: a number out of range stops the
    // load with the item as it was.
    std::array<std::int32_t, 256> mapping{};
    Ref<IPersistentObject> members;
    // A form without this object leaves the local table at zeros, and the assignment at the end
    // then clears the item's mapping.
    if (iObject->FindObject(kMapping, members)) {
        for (int region = 1; region <= 255; ++region) {
            const std::int64_t value = members->FindInteger(QString::number(region), 0);
            // Tested in 64 bits before the cast, which would otherwise cut the number down:
            // 4294967297 would become sub-playlist 1. XML loading differs here, as a number too
            // large for an int counts there as 0.
            if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
                throw ERangeError(u"Range check error"_s);
            mapping[std::size_t(region)] = std::int32_t(value);
        }
    }
    // Comes after the checks, in reverse to the XML load. If the base throws, the mapping is still
    // the old one, and the copy of plain integers that follows cannot fail.
    TBaseDBTemplateItem::DoLoad(iObject);
    fMapping = mapping;
}

Ref<IPersistentObject> TRegionContainerDBTemplateItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TBaseDBTemplateItem::DoSave(iFilter);
    Ref<IPersistentObject> members = result->CreateObject(kMapping);
    // Only regions in use get a member: with sub-playlist 7 in region 3 alone, the object holds
    // just "3": 7. DoLoad asks for the same decimal keys and takes 0 for the missing ones.
    for (int region = 1; region <= 255; ++region)
        if (fMapping[std::size_t(region)] != 0)
            members->SetNumber(QString::number(region), fMapping[std::size_t(region)]);
    return result;
}

void TRegionContainerDBTemplateItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TBaseDBTemplateItem::DoAssign(iSource, iCopy);
    // Asks for the interface and not for this class, so another implementation can be a source
    // too. From an item of a different kind only the base's part is taken over, and the mapping
    // here stays as it was.
    auto* other = dynamic_cast<IRegionContainerDBTemplateItem*>(iSource);
    if (!other || other == static_cast<IRegionContainerDBTemplateItem*>(this))
        return;
    std::array<std::int32_t, 256> mapping{};
    // Reads through the public getter, which throws for region 0, hence the start at 1. The cast
    // loses nothing, since the counter ends at 255.
    for (int region = 1; region <= 255; ++region)
        mapping[std::size_t(region)] = other->GetSubPlaylist(std::uint8_t(region));
    // Replaces the whole table, zeros included, so regions that the source does not use are
    // cleared here as well.
    fMapping = mapping;
}
