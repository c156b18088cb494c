#pragma once
// The virtual playback devices players use to play into an encoder input: a plain playback
// device over the input's sink, marked as the encoder's own.
#include "audio/output/bass_playback_device.h"
#include "streaming/connection/encoder_playback_device.h"

class TBassEncoderPlaybackDevice : public TBassPlaybackDevice, public virtual IBassEncoderPlaybackDevice {
    SENDALON_CLASS(TBassEncoderPlaybackDevice, TBassPlaybackDevice)
public:
    using TBassPlaybackDevice::TBassPlaybackDevice;

protected:
    ~TBassEncoderPlaybackDevice() override = default;
};
