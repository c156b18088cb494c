#pragma once
// The mark of the playback devices that feed the encoder's own inputs. An output of the
// encoder never plays into one of them: that would route the mix back into itself.
#include "audio/core/audio_intf.h"

inline constexpr QUuid IID_IBassEncoderPlaybackDevice{0x6F3E24A8, 0xE331, 0x4261, 0x99, 0x91, 0xF6, 0x35, 0x50, 0xD3, 0x22, 0x66};

class IBassEncoderPlaybackDevice : public virtual IPlaybackDevice {};
