#pragma once
// The instance's two device lists, outputs and inputs: the logical devices in the order the
// audio module and its device managers added them, found by ID or display name, with the
// default device and the no-audio device, and the device history that still finds a device
// whose ID changed between runs (a renumbered card) by the display name it had when the user
// last saved the routing.
//
// The history is category "devicehistory", section "Playback" or "Recording", one line per
// device ever saved: the ID with every "=" replaced by "_" (the store's lines are name=value)
// and the display name. It is read once, when the list is made.
#include "audio/core/audio_intf.h"

#include <QtCore/QHash>
#include <QtCore/QStringList>

#include <vector>

class TInstanceData;

class IPlaybackDeviceList : public virtual IAudioDeviceList {
public:
    // EArgumentOutOfRangeException outside the list.
    virtual Ref<IPlaybackDevice> GetPlaybackDevice(int iIndex) = 0;
    virtual Ref<IPlaybackDevice> GetNoAudioPlaybackDevice() = 0;
};

class IRecordDeviceList : public virtual IAudioDeviceList {
public:
    // EArgumentOutOfRangeException outside the list.
    virtual Ref<IRecordDevice> GetRecordDevice(int iIndex) = 0;
    virtual Ref<IRecordDevice> GetNoAudioRecordDevice() = 0;
};

// The history key of a device ID.
QString DeviceHistoryKey(const QString& iID);

class TAudioDeviceList : public TBaseList, public virtual IAudioDeviceList {
    SENDALON_CLASS(TAudioDeviceList, TBaseList)
public:
    TAudioDeviceList(IInstanceData* iInstance, TAudioDeviceType iDeviceType);

    TAudioDeviceType GetDeviceType() const noexcept { return fDeviceType; }

    // IBaseList
    Ref<IBaseList> CreateEmpty() override;

    // IAudioDeviceList
    int IndexOfID(const QString& iID) override;
    bool TryFindByID(const QString& iID, Ref<IAudioDevice>& oDevice) override;
    bool TryFindByDisplayName(const QString& iDisplayName, Ref<IAudioDevice>& oDevice) override;
    Ref<IAudioDevice> FindByID(const QString& iID) override;
    Ref<IAudioDevice> FindByDisplayName(const QString& iDisplayName) override;
    // Cached per ID until the next insertion or deletion, a negative answer too. Sends no
    // change message.
    TAudioDeviceLookupResult Lookup(const QString& iID) override;
    Ref<IAudioDevice> GetAudioDevice(int iIndex) override;
    bool Equals(IAudioDeviceList* iValue) override;
    void DeleteByDeviceClass(const QString& iClass) override;
    // The first device that is not the no-audio device; the no-audio device when there is no
    // other; none in an empty list.
    Ref<IAudioDevice> GetDefaultDevice() override;
    Ref<IAudioDevice> GetNoAudioDevice() override;
    Ref<IStrings> GetHistory() override;
    // Writes every listed device's line; lines of devices no longer listed stay.
    void SaveHistory() override;

protected:
    ~TAudioDeviceList() override;

    // Every way in (Add, Insert, Append, Sync...) refuses an item that is no device, and a
    // device whose ID the list already holds, before the list changes: EListError
    // "Duplicate audio device ID: <ID>".
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
    void DoAfterMove(IInterface* iItem, IInterface* iMetadata, int iNewIndex, int iOldIndex) override;
    void IncUpdateState() override;

private:
    void UpdateDefaultDevice();

    const TAudioDeviceType fDeviceType;
    Ref<IAudioDevice> fDefaultDevice;
    Ref<IAudioDevice> fNoAudioDevice;
    // Hold no references: every device in them is held by the list itself.
    QHash<QString, IAudioDevice*> fIDMap;
    QHash<QString, IAudioDevice*> fDisplayNameMap;
    QHash<QString, TAudioDeviceLookupResult> fLookupCache;
    Ref<IStrings> fHistory;
};

class TPlaybackDeviceList : public TAudioDeviceList, public virtual IPlaybackDeviceList {
    SENDALON_CLASS(TPlaybackDeviceList, TAudioDeviceList)
public:
    explicit TPlaybackDeviceList(IInstanceData* iInstance);

    Ref<IPlaybackDevice> GetPlaybackDevice(int iIndex) override;
    Ref<IPlaybackDevice> GetNoAudioPlaybackDevice() override;

protected:
    ~TPlaybackDeviceList() override = default;
};

class TRecordDeviceList : public TAudioDeviceList, public virtual IRecordDeviceList {
    SENDALON_CLASS(TRecordDeviceList, TAudioDeviceList)
public:
    explicit TRecordDeviceList(IInstanceData* iInstance);

    Ref<IRecordDevice> GetRecordDevice(int iIndex) override;
    Ref<IRecordDevice> GetNoAudioRecordDevice() override;

protected:
    ~TRecordDeviceList() override = default;
};

// The maker the program installs with TInstanceData::SetAudioDeviceListMaker: a new
// TPlaybackDeviceList or TRecordDeviceList for the instance.
Ref<IInterface> MakeAudioDeviceList(TInstanceData* iInstance, TAudioDeviceType iDeviceType);

// The devices of iList (read once, null: none) whose class is not among iBlockClasses (exact
// comparison), in the order the configuration pages offer them: by sort order, then by display
// name with runs of digits compared as numbers ("Card 2" before "Card 10").
std::vector<Ref<IAudioDevice>> SortedAudioDevices(IAudioDeviceList* iList, const QStringList& iBlockClasses = {});
