#pragma once
// Markers along an item's timeline: the base marker (a position in seconds from the start of
// the item's audio), the track marker (one song inside a long recording: where it starts and
// what it is), and the list that holds them in the order they were added.
//
// Track markers come from editing, from the item's stored form, or from two importers: cue
// sheets and the tab-separated marker lists an audio editor exports. Both importers read and
// parse the whole file before the list is touched, without holding its lock, so a file that
// cannot be read leaves the markers as they were and the list's readers (an on-air playlist
// among them) never wait for a disk.
//
// Thread rules: every operation takes the object's read or update lock. Markers a list owns
// share its lock.
#include "classes/enums/enum_types.h"
#include "classes/lists/serializable_list.h"
#include "playlist/cue/cue_sheet.h"  // ECueFileReadError, ECueDataImportError

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <cstdint>

class IStrings;

inline constexpr QUuid IID_ICueDataItem{0x4F2A9D61, 0x8B3C, 0x4E07, 0xA1, 0x5D, 0x72, 0xC4, 0x0B, 0x9E, 0x36, 0xF8};
inline constexpr QUuid IID_ITrackCueDataItem{0xD1B7403E, 0x65A9, 0x4C2F, 0x8E, 0x14, 0x39, 0xAB, 0x5C, 0x70, 0xE2, 0x0D};
inline constexpr QUuid IID_ICueData{0x82C5E0F3, 0x1D46, 0x4B98, 0x9F, 0x27, 0xA4, 0x6E, 0x13, 0xD8, 0x5B, 0xC1};

class ICueDataItem : public virtual ISerializable {
public:
    using ISerializable::GetValue;
    using ISerializable::SetValue;
    // The class description ("Track Marker" for a track marker).
    virtual QString GetDescription() = 0;
    virtual double GetPosition() = 0;
    virtual void SetPosition(double iValue) = 0;
    // What the marker says, in one line; empty for the base marker.
    virtual QString GetParameters() = 0;
};

class ITrackCueDataItem : public virtual ICueDataItem {
public:
    virtual QString GetTitle() = 0;
    virtual void SetTitle(const QString& iValue) = 0;
    virtual QString GetArtist() = 0;
    virtual void SetArtist(const QString& iValue) = 0;
    virtual QString GetFilename() = 0;
    virtual void SetFilename(const QString& iValue) = 0;
    virtual QString GetDatabaseID() = 0;
    virtual void SetDatabaseID(const QString& iValue) = 0;
    // A copy: changing it does not change the marker.
    virtual Ref<IStrings> GetAttributes() = 0;
    // The lines of iValue replace the marker's (none for null).
    virtual void SetAttributes(IStrings* iValue) = 0;
    virtual TPlaylistItemType GetItemType() = 0;
    virtual void SetItemType(TPlaylistItemType iValue) = 0;
};

class ICueDataEnumerator : public virtual IInterface {
public:
    // EArgumentOutOfRangeException before the first MoveNext and after the last.
    virtual Ref<ICueDataItem> GetCurrent() = 0;
    virtual bool MoveNext() = 0;
};

class ICueData : public virtual ISerializableList {
public:
    using IBaseList::GetEnumerator;
    // EArgumentOutOfRangeException outside 0 .. Count - 1.
    virtual Ref<ICueDataItem> GetItem(int iIndex) = 0;
    // Replaces the markers by the tracks of a cue sheet (cue_sheet.h). A file that cannot be read
    // raises ECueFileReadError and leaves the markers as they were; lines taken as they stand
    // although out of range go to the system log as warnings naming the file and the line.
    virtual void LoadFromCueSheet(const QString& iFilename) = 0;
    // Replaces the markers by those of a tab-separated marker list. A file of fewer than two
    // lines changes nothing; a first line that is no header raises ECueDataImportError; either
    // failure leaves the markers as they were.
    virtual void LoadFromAuditionCSV(const QString& iFilename) = 0;
    // Walks a copy of the markers taken now.
    virtual Ref<ICueDataEnumerator> GetCueDataEnumerator() = 0;
};

class TBaseCueDataItem : public TSerializableObject, public virtual ICueDataItem {
    SENDALON_CLASS(TBaseCueDataItem, TSerializableObject)
public:
    // XML node "CueDataItem", type description "Cue data item".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseCueDataItem>& f);

    explicit TBaseCueDataItem(IInstanceData* iInstance, double iPosition = 0);

    using TSerializableObject::GetValue;
    using TSerializableObject::SetValue;
    QString GetDescription() override;
    double GetPosition() override;
    void SetPosition(double iValue) override;
    QString GetParameters() override;

protected:
    ~TBaseCueDataItem() override;

    // After the defaults: the position the marker was made at.
    void AfterConstruction() override;
    // Under the read lock.
    virtual QString DoGetParameters();

private:
    double fPosition = 0;
    const double fInitialPosition;
};

class TTrackCueDataItem : public TBaseCueDataItem, public virtual ITrackCueDataItem {
    SENDALON_CLASS(TTrackCueDataItem, TBaseCueDataItem)
public:
    // Class ID "Track", description "Track Marker".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TTrackCueDataItem>& f);

    // The item type starts as the factory's default for track markers when the instance offers
    // its factory; a stored marker without an item type reads as pitUnknown.
    explicit TTrackCueDataItem(IInstanceData* iInstance, double iPosition = 0);

    QString GetTitle() override;
    void SetTitle(const QString& iValue) override;
    QString GetArtist() override;
    void SetArtist(const QString& iValue) override;
    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    QString GetDatabaseID() override;
    void SetDatabaseID(const QString& iValue) override;
    Ref<IStrings> GetAttributes() override;
    void SetAttributes(IStrings* iValue) override;
    TPlaylistItemType GetItemType() override;
    void SetItemType(TPlaylistItemType iValue) override;

protected:
    ~TTrackCueDataItem() override;

    void AfterConstruction() override;
    // The artist, then " - " when both are set, then the title.
    QString DoGetParameters() override;

private:
    QString fTitle;
    QString fArtist;
    QString fFilename;
    QString fDatabaseID;
    Ref<IStrings> fAttributes;
    TPlaylistItemType fItemType = pitUnknown;
};

class TCueData : public TSerializableList, public virtual ICueData {
    SENDALON_CLASS(TCueData, TSerializableList)
public:
    // XML node "CueData"; list interface ICueData, item interface ICueDataItem.
    static void DeclareClass(TClassDecl& c);

    explicit TCueData(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<ICueDataItem> GetItem(int iIndex) override;
    void LoadFromCueSheet(const QString& iFilename) override;
    void LoadFromAuditionCSV(const QString& iFilename) override;
    Ref<ICueDataEnumerator> GetCueDataEnumerator() override;

protected:
    ~TCueData() override;

    // "Marker" entries are cue positions of older files, read by the cueable item itself: the
    // list skips them. Track markers are made even when the factory has no marker classes.
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;

    // Under the update lock: the markers become iMarkers, as one change.
    void ReplaceMarkers(const QList<Ref<ICueDataItem>>& iMarkers);
};
