#pragma once
// What every logical device shares: its class, ID, display name, summary and sort order, fixed
// at creation and read without a lock.
#include "audio/core/audio_intf.h"

class TBaseAudioDevice : public TUpdateObject, public virtual IAudioDevice {
    SENDALON_CLASS(TBaseAudioDevice, TUpdateObject)
public:
    TBaseAudioDevice(IInstanceData* iInstance, QString iDeviceClass, QString iID, QString iDisplayName,
                     QString iSummary, int iSortOrder);

    QString GetDeviceClass() override { return fDeviceClass; }
    QString GetID() override { return fID; }
    QString GetDisplayName() override { return fDisplayName; }
    QString GetSummary() override { return fSummary; }
    int GetSortOrder() override { return fSortOrder; }

protected:
    ~TBaseAudioDevice() override = default;

private:
    const QString fDeviceClass;
    const QString fID;
    const QString fDisplayName;
    const QString fSummary;
    const int fSortOrder;
};
