/*
 * Fills a device's const identity fields, taking the strings by value and moving them in, so a
 * caller's temporary is not copied.
 */
#include "audio/core/base_audio_device.h"

TBaseAudioDevice::TBaseAudioDevice(IInstanceData* iInstance, QString iDeviceClass, QString iID, QString iDisplayName,
                                   QString iSummary, int iSortOrder)
    : TUpdateObject(iInstance),
      fDeviceClass(std::move(iDeviceClass)),
      fID(std::move(iID)),
      fDisplayName(std::move(iDisplayName)),
      fSummary(std::move(iSummary)),
      fSortOrder(iSortOrder)
{
}
