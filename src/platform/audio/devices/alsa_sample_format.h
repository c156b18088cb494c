#pragma once
// The sample formats the ALSA backend speaks when a card refuses 32-bit float, and the
// conversions to and from the engine's float samples.
#include <cstddef>
#include <cstdint>

namespace sendalon::audio {

enum class AlsaSampleFormat { Float32, Int32, Int24Packed, Int16 };

// Bytes of one sample. Any thread.
int AlsaSampleBytes(AlsaSampleFormat iFormat);
// "FLOAT_LE", "S32_LE", "S24_3LE", "S16_LE". Any thread.
const char* AlsaSampleFormatName(AlsaSampleFormat iFormat);

// Float samples to the device format, little-endian. Values beyond full scale clip, NaN
// becomes silence. Audio thread; no allocation.
void ConvertFromFloat(const float* iSamples, std::size_t iCount, AlsaSampleFormat iFormat, void* oData);
// Device samples to float in -1 .. 1. Audio thread; no allocation.
void ConvertToFloat(const void* iData, std::size_t iCount, AlsaSampleFormat iFormat, float* oSamples);

}  // namespace sendalon::audio
