#pragma once
// The cue data of channel sources: one position sync on the channel per marker, so that playback
// passing a marker reaches the source (MSG_BASS_CUESYNC with the sync, turned back into the
// marker by FindItem). The syncs follow the list: every change of the list that counts (a new
// list, a moved marker, a new start position) re-arms the syncs of the markers whose position
// moved, all of them when the start position moved; a deleted marker's sync goes with it.
//
// Thread rules: shares the owning source's lock; the syncs are armed and removed under it, on
// whichever thread closes the update (the source control's, or the list's queue when a marker
// of the item moved). The sync callbacks only post.
#include "audio/core/audio_intf.h"
#include "audio/source/bass_callback_info.h"
#include "playlist/cue/cue_data.h"
#include "platform/audio/engine/sync.h"

class IBassCueDataItemMetadata : public virtual IInterface {
public:
    // The armed sync, 0 when none.
    virtual sendalon::audio::SyncId GetSync() = 0;
    virtual void SetSync(sendalon::audio::SyncId iValue) = 0;
    // The marker position (seconds) the sync was armed for; -1 before the first arming.
    virtual double GetPosition() = 0;
    virtual void SetPosition(double iValue) = 0;
};

class TBassCueDataItemMetadata : public TUpdateObject, public virtual IBassCueDataItemMetadata {
    SENDALON_CLASS(TBassCueDataItemMetadata, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBassCueDataItemMetadata(IInstanceData* iInstance) : TUpdateObject(iInstance) { }

    sendalon::audio::SyncId GetSync() override { return ReadField(fSync); }
    void SetSync(sendalon::audio::SyncId iValue) override { WriteFieldDefault(fSync, iValue); }
    double GetPosition() override { return ReadField(fPosition); }
    void SetPosition(double iValue) override { WriteFieldDefault(fPosition, iValue); }

protected:
    ~TBassCueDataItemMetadata() override = default;

private:
    sendalon::audio::SyncId fSync = 0;
    double fPosition = -1.0;
};

class IBassCueData : public virtual ICueData {
public:
    // The channel the syncs go on (null: none; the syncs already set stay until removed).
    virtual void SetChannel(TAudioChannel iValue) = 0;
    virtual void SetCallbackInfo(TBassCallbackInfoRef iValue) = 0;
    // The item time (seconds) at channel position 0.
    virtual void SetStartPos(double iValue) = 0;
    // The first marker whose sync is iSync; null when none.
    virtual Ref<ICueDataItem> FindItem(sendalon::audio::SyncId iSync) = 0;
    // The metadata of the marker at iIndex (its sync). Under the read lock.
    virtual Ref<IBassCueDataItemMetadata> GetSyncInfo(int iIndex) = 0;
};

class TBassCueData : public TCueData, public virtual IBassCueData {
    SENDALON_CLASS(TBassCueData, TCueData)
public:
    // Not owning by default: a source's cue data follows the markers of the item's list.
    explicit TBassCueData(IInstanceData* iInstance, bool iOwnsObjects = false);

    void SetChannel(TAudioChannel iValue) override;
    void SetCallbackInfo(TBassCallbackInfoRef iValue) override;
    void SetStartPos(double iValue) override;
    Ref<ICueDataItem> FindItem(sendalon::audio::SyncId iSync) override;
    Ref<IBassCueDataItemMetadata> GetSyncInfo(int iIndex) override;

protected:
    ~TBassCueData() override;

    Ref<IInterface> CreateItemMetadata(IInterface* iItem) override;
    void DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    // Re-arms the syncs of moved markers (all of them after a new start position).
    void IncUpdateState() override;

private:
    TAudioChannel fChannel;
    TBassCallbackInfoRef fCallbackInfo;
    double fStartPos = 0;
    double fLastStartPos = 0;
};
