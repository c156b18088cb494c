#pragma once
// The base of every playlist item: descriptive fields, type, duration, options, timing mode and
// fixed time, colour and icon, free attributes, start and stop actions, snapshot, capabilities,
// error and consistency checks, dynamic content, variable expansion, the walk over an item and
// its sub-items, and the item's XML and JSON forms.
//
// Items are stored as one "PlaylistItem" element (attribute "Class": the kind's class ID) or one
// JSON object; the fixed time travels by hand beside the declared fields, and older element
// forms ("NoBacktiming", "SoftFixedTime", "UserData", "Picture", repeated "Artist") are still
// read. Locking: see playlist_item_intf.h; an item taken into a list shares the list's mutex,
// and the attribute list follows whatever mutex the item uses at the time.
#include "playlist/playlist/playlist_item_intf.h"

#include "app/instance/instance.h"  // IActionList
#include "classes/persist/serializable.h"

#include <QtCore/QStringList>

#include <cstdint>
#include <memory>

class IMutex;
class IPersistentObject;
class TUserDataStringList;

// The category an item class declares (ItemCategoryAttribute); picOther when it declares none.
SENDALON_SINGLE_ATTRIBUTE(ItemCategoryAttribute, TPlaylistItemCategory);

class TPlaylistItemClassConfig : public TSerializableObjectClassConfig {
public:
    using TSerializableObjectClassConfig::TSerializableObjectClassConfig;

    TPlaylistItemCategory ItemCategory = SendalonTypes::picOther;
    TPlaylistItemCategory GetItemCategory() const noexcept { return ItemCategory; }

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

// The action list of a program or test that has not registered the action classes (the factory
// makes none for IID_IActionList): it keeps what it read, element by element in XML and member
// by member in JSON, and writes it back unchanged, so stored actions survive a load and save.
// It cannot run them: a run of a list that holds actions logs that they were not run.
class TItemActionList : public TSerializableObject, public virtual IActionList {
    SENDALON_CLASS(TItemActionList, TSerializableObject)
public:
    // Class ID "ActionList", XML node "ActionList", no queue and no change message of its own.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TItemActionList>& f);

    explicit TItemActionList(IInstanceData* iInstance);

    bool IsEmpty() override;
    // The stored actions.
    int GetCount();

    // IActionList. The file is the XML form of an action list.
    void LoadFromFile(const QString& iFileName) override;
    void Execute(int iDefaultPlaylist, int iTimeOffset) override;
    void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) override;
    QString GetCaptions() override;
    int GetActionCount() override;

protected:
    ~TItemActionList() override;

    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoClear() override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    QStringList fElements;            // the markup of each stored child element
    Ref<IPersistentObject> fMembers;  // the stored JSON members; null when none
};

// A new action list for an owner that stores it (an item, a marker, a detector): the factory's
// class for IID_IActionList, else a TItemActionList. Never null; the result is serialisable.
Ref<IActionList> CreateStoredActionList(IInstanceData* iInstance);

class TPlaylistItem : public TSerializableObject, public virtual IPlaylistItem {
    SENDALON_CLASS(TPlaylistItem, TSerializableObject)
public:
    // Type description "Playlist item", XML node "PlaylistItem", queue mqtDefault, change message
    // MSG_PLAYLISTITEM_CHANGE, configuration TPlaylistItemClassConfig.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TPlaylistItem>& f);

    explicit TPlaylistItem(IInstanceData* iInstance);

    // The configuration of an item class.
    static const TPlaylistItemClassConfig& GetItemClassConfig(const TClassInfo& iClass);

    // "hh:nn:ss" with ":" whatever the regional settings, and its reader, which takes ":" or the
    // regional time separator; false (and oValue 0) for a text that is no time of day.
    static QString FixTimeToText(TDateTime iValue);
    static bool TryTextToFixTime(const QString& iText, TDateTime& oValue);

    // IPlaylistItem
    QString GetTitle() override;
    void SetTitle(const QString& iValue) override;
    QString GetArtist() override;
    void SetArtist(const QString& iValue) override;
    QString GetComment() override;
    void SetComment(const QString& iValue) override;
    TPlaylistItemType GetItemType() override;
    void SetItemType(TPlaylistItemType iValue) override;
    double GetDuration() override;
    void SetDuration(double iValue) override;
    double GetEffectivePlaybackDuration() override;
    double GetEffectivePlaybackDurationEx(const TCuePositionTypes& iIgnoreCuePositions) override;
    double GetEffectivePlaybackEnd() override;
    double GetEffectivePlaybackEndEx(const TCuePositionTypes& iIgnoreCuePositions) override;
    double GetEffectiveDisplayDuration() override;
    double GetEffectiveDisplayEnd() override;
    double GetEffectivePreroll() override;
    double GetAudibleDuration() override;
    QString GetEndType() override;
    void SetEndType(const QString& iValue) override;
    TColor GetColor() override;
    void SetColor(TColor iValue) override;
    QString GetDatabase() override;
    void SetDatabase(const QString& iValue) override;
    QString GetDatabaseID() override;
    void SetDatabaseID(const QString& iValue) override;
    QString GetExternalID() override;
    void SetExternalID(const QString& iValue) override;
    Ref<IStrings> GetAttributes() override;
    TPlaylistItemCapabilities GetCapabilities() override;
    TPlaylistItemOptions GetOptions() override;
    void SetOptions(const TPlaylistItemOptions& iValue) override;
    bool GetCustomized() override;
    void SetCustomized(bool iValue) override;
    TTiming GetTiming() override;
    void SetTiming(TTiming iValue) override;
    TDateTime GetFixTime() override;
    void SetFixTime(TDateTime iValue) override;
    std::int32_t GetFixTimeFrame() override;
    void SetFixTimeFrame(std::int32_t iValue) override;
    QString GetFilteredXML(std::uint32_t iFilter) override;
    QString ErrorCheck() override;
    Ref<IStrings> ConsistencyCheck() override;
    QString GetIconFilename() override;
    void SetIconFilename(const QString& iValue) override;
    QByteArray GetIconData() override;
    void SetIconData(const QByteArray& iValue) override;
    QString GetSummary() override;
    void CheckMaxAge() override;
    void Traverse(const TItemCallback& iCallback, bool iIncludeCurrent) override;
    void TraverseEx(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                    const TSetOfByte& iRegions, bool iIncludeCurrent) override;
    void ExpandVariables(TDateTime iTime, bool& oChanged) override;
    TPlaylistItemCategory GetItemCategory() override;
    bool IsPlayable() override;
    bool IsCueable() override;
    bool IsFile() override;
    IFilePlaylistItem* AsFile() override;
    bool IsEmpty() override;
    bool IsDynamicContent() override;
    bool UpdateDynamicContent() override;
    TSetOfByte GetRegions(std::uint8_t iDefault) override;
    Ref<IActionList> GetStartActions() override;
    Ref<IActionList> GetStopActions() override;
    double GetFadeDuration() override;
    void SetFadeDuration(double iValue) override;
    double GetAmplification() override;
    void SetAmplification(double iValue) override;
    double GetPadding() override;
    void SetPadding(double iValue) override;
    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override;
    double GetCuePosition(TCuePositionType iType) override;
    void SetCuePosition(TCuePositionType iType, double iValue) override;
    double GetEffectiveCuePosition(TCuePositionType iType) override;
    TCuePositions GetEffectiveCuePositions() override;
    Ref<ICueData> GetCueData() override;
    double GetPitch() override;
    void SetPitch(double iValue) override;
    double GetTempo() override;
    void SetTempo(double iValue) override;
    double GetFadeEnd() override;
    Ref<IEnvelope> GetVolumeEnvelope() override;
    void AutoSearchPosition(TCuePositionType iType) override;
    void AutoSearchPositions(const TCuePositionTypes& iTypes) override;
    bool HasSnapshot() override;
    void CreateSnapshot(bool iForce) override;
    void DeleteSnapshot() override;
    void RevertSnapshot() override;
    double GetSnapshotCuePosition(TCuePositionType iType) override;
    double GetSnapshotPadding() override;
    Ref<IEnvelope> GetSnapshotVolumeEnvelope() override;
    bool GetAutoMixLocked() override;
    void SetAutoMixLocked(bool iValue) override;

    // Not on the interface: the envelope the players apply ("Item is not cueable" here).
    virtual Ref<IEnvelope> GetEffectiveVolumeEnvelope();

    // A duration learned from the item's audio (see filled_in_fields.h), and whether the
    // duration the item has now is one it filled in so.
    void FillInDuration(double iValue);
    bool IsDurationFilledIn();

    // A save error names the item: "<message> (<summary>)".
    Ref<ISXMLNode> SaveAsXMLRenamed(ISXMLDocument* iDocument, const QString& iTagName,
                                    std::uint32_t iFilter) override;

    // Closes one update level; once the item's lock is released by this thread, what the
    // attribute list noted during the change is logged.
    void EndUpdate() override;

protected:
    // Durations and cue positions change only by more than a millisecond.
    static constexpr double MillisecondTolerance = 0.001;
    // A duration as its stored form reads back (whole milliseconds).
    static double StoredDuration(double iSeconds);
    // As FillInDuration, but a plain store that raises no change (figures an item learns while
    // it is built to play); the caller holds the item's lock.
    void StoreFilledInDuration(double iValue);

    // A text field set by a script, a remote or an editor, without the characters the stored
    // form cannot carry (control characters, lone surrogates): kept, they would come back from
    // a save as U+FFFD, so a reload would give another item. Logged as a warning when any go.
    void WriteText(QString& ioField, const QString& iValue, std::uint32_t iDetails, const char* iName);

    ~TPlaylistItem() override;

    // The title starts as the class description, once the declared defaults are in place.
    void AfterConstruction() override;
    // From here on no change message; then the attribute list and action lists go.
    void BeforeDestruction() override;

    // Hooks of the public operations; callers hold the lock the operation names.
    virtual Ref<IStrings> DoConsistencyCheck();
    // Runs without the item's lock: it opens audio, and the item usually shares its lock with
    // the on-air playlist. It takes the lock itself to apply what it found.
    virtual QString DoErrorCheck();
    virtual void DoTraverse(const TItemCallback& iBeforeCallback, const TItemCallback& iAfterCallback,
                            const TSetOfByte& iRegions);
    virtual void DoExpandVariables(bool& ioChanged, TDateTime iTime);
    virtual void DoCreateSnapshot();
    virtual void DoDeleteSnapshot();
    virtual void DoRevertSnapshot();
    virtual bool DoIsEmpty();
    virtual bool DoIsDynamicContent();

    // Persistence (fixed time, older element forms).
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

    // The failures of operations a kind does not support.
    [[noreturn]] static void RaiseNotPlayable();
    [[noreturn]] static void RaiseNotCueable();

    // The class configuration of this object's class.
    const TPlaylistItemClassConfig& ItemClassConfig() const noexcept;

    // Fields in the order the system declares them. fAttributes comes first so that the adapter
    // over it goes before the list does.
    std::unique_ptr<TUserDataStringList> fAttributes;  // case-sensitive; owned
    QString fTitle;
    QString fArtist;
    TPlaylistItemType fItemType = SendalonTypes::pitUnknown;
    double fDuration = 0;
    QString fEndType;
    QString fComment;
    QString fDatabase;
    QString fDatabaseID;
    QString fExternalID;
    TTiming fTiming = SendalonTypes::timNormal;
    QString fIconFilename;
    QByteArray fIconData;
    Ref<IStrings> fAttributesAdapter;  // over fAttributes, locked by the item's current mutex
    // The list in ioList, made first when it is still null.
    ISerializable* ActionList(Ref<ISerializable>& ioList);
    // Both are IActionList; held as what the field table stores. Null until first needed
    // (ActionList makes them).
    Ref<ISerializable> fStartActions;
    Ref<ISerializable> fStopActions;
    TPlaylistItemOptions fOptions;
    bool fCustomized = false;
    TColor fColor = clDefault;
    TDateTime fFixTime = 0;
    std::int32_t fFixTimeFrame = 0;
    bool fHasSnapshot = false;
    bool fAutoMixLocked = false;

private:
    class TItemMutex;
    friend class TItemMutex;

    // Caller holds the item's lock.
    bool DurationFilledIn() const noexcept { return fDurationFilledIn && fDuration == fFilledInDuration; }
    // Notes that fDuration, which was iGiven before, now holds a filled-in value.
    void NoteDurationFilledIn(double iGiven) noexcept;
    // The last duration filled in and the one the item had before: the duration counts as filled
    // in while it is still that one, so whoever sets another makes it the item's own again.
    bool fDurationFilledIn = false;
    double fGivenDuration = 0;
    double fFilledInDuration = 0;

    // Every change of the attribute list is one item change.
    void AttributesChanged();
    // Logs what the attribute list noted (characters left out, lines refused), unless this
    // thread still holds the item's lock: a log call there would keep every reader of the
    // item's playlist (playout among them) waiting on the log's observers.
    void LogAttributeNotes();
    // The item's mutex, followed across a switch to an owner's lock.
    Ref<IMutex> fItemMutex;
};
