#pragma once
// What a bug report of the running studio says about its sound: the playback and record
// assignments and devices of the instance, kept as the report section "audio" and refreshed when
// the assignments change.
#include <QtCore/QString>

class TInstanceData;

// "Playback Assignment:", the default device and the routing's assignment lines, "Playback
// Devices:" with "<id>: <summary>" per device, then the same for recording; lines end in CR LF.
QString GetAudioDeviceReport(TInstanceData* iInstance);
// Keeps the instance's report as the bug report section "audio"; a crash handler takes it at
// its next installation.
void RefreshAudioDeviceReport(TInstanceData* iInstance);
