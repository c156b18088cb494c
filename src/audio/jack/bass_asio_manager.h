#pragma once
// The ASIO family's manager: one TBassASIOPhysicalDevice per JACK server the engine lists,
// made when the audio module starts the instance's audio, with their logical devices in the
// instance's device lists until the manager goes. A device that cannot be made is logged and
// the manager goes on with the next.
#include "audio/jack/bass_asio_physical_device.h"

#include <vector>

class IBassASIOManager : public virtual IUpdateObject {
public:
    // These three raise EArgumentOutOfRangeException for an index outside the list.
    virtual bool IsDeviceEnabled(int iIndex) = 0;
    virtual void InitDevice(int iIndex) = 0;
    virtual void FreeDevice(int iIndex) = 0;
    // Null for an index at or beyond the end of the list.
    virtual Ref<ILevelInfo> GetPlaybackLevelInfo(int iIndex) = 0;
    virtual Ref<ILevelInfo> GetRecordLevelInfo(int iIndex) = 0;
};

// The drivers as the engine lists them: one per JACK server (the server of the engine's
// backend settings), its channels the server's physical ports. Empty, with the reason in
// oError, when no server answers.
QList<TBassASIODriverInfo> ListASIODrivers(QString* oError = nullptr);

class TBassASIOManager : public TUpdateObject, public virtual IBassASIOManager {
    SENDALON_CLASS(TBassASIOManager, TUpdateObject)
public:
    // The drivers of ListASIODrivers.
    explicit TBassASIOManager(IInstanceData* iInstance);
    // The given drivers, driver index = position.
    TBassASIOManager(IInstanceData* iInstance, const QList<TBassASIODriverInfo>& iDrivers);

    bool IsDeviceEnabled(int iIndex) override;
    void InitDevice(int iIndex) override;
    void FreeDevice(int iIndex) override;
    Ref<ILevelInfo> GetPlaybackLevelInfo(int iIndex) override;
    Ref<ILevelInfo> GetRecordLevelInfo(int iIndex) override;

    int GetDeviceCount();
    // EArgumentOutOfRangeException outside the list.
    Ref<TBassASIOPhysicalDevice> GetDevice(int iIndex);

protected:
    // Takes every device of class "ASIO" out of both device lists, then lets the devices go.
    ~TBassASIOManager() override;

private:
    void CreateDevices(const QList<TBassASIODriverInfo>& iDrivers);
    Ref<TBassASIOPhysicalDevice> DeviceAt(int iIndex);

    // Position = driver index; null where the device could not be made. Set once, in the
    // constructor.
    std::vector<Ref<TBassASIOPhysicalDevice>> fDevices;
};
