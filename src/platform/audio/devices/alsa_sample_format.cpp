/*
 * Converts samples between the engine's float and the little-endian layouts ALSA devices take, and
 * gives each format's byte size and name. On the way out a value is clipped, scaled and rounded,
 * then split into bytes; on the way in the bytes are joined and divided by the same power of two.
 * Counts are in samples, not frames, and the caller provides output buffers that are large enough.
 */
#include "platform/audio/devices/alsa_sample_format.h"

#include <cmath>
#include <cstring>

namespace sendalon::audio {

namespace {

// Clamps to full scale; NaN (which compares false with everything) becomes 0.
inline double Clip(float iValue)
{
    if (iValue >= 1.0f)
        return 1.0;
    if (iValue <= -1.0f)
        return -1.0;
    // NaN alone is unequal to itself; infinities were already caught by the two comparisons above.
    return iValue == iValue ? double(iValue) : 0.0;
}

// The positive full scale of an n-bit integer is one step short of the negative one, so the
// scale is 2^(n-1) and the top is clamped to the largest value.
inline std::int32_t ToInteger(float iValue, double iScale, std::int32_t iMax)
{
    // Works in double because float cannot hold 2147483647 exactly. For 16 bits, 0.5 gives 16384,
    // -1.0 gives -32768, and 1.0 gives 32768, which the next line turns into 32767.
    const double scaled = std::nearbyint(Clip(iValue) * iScale);
    // Compares before the cast, as 2147483648 does not fit an int32 and casting it would be
    // undefined.
    return scaled >= double(iMax) ? iMax : std::int32_t(scaled);
}

}  // namespace

int AlsaSampleBytes(AlsaSampleFormat iFormat)
{
    switch (iFormat) {
    case AlsaSampleFormat::Float32: return 4;
    case AlsaSampleFormat::Int32: return 4;
    case AlsaSampleFormat::Int24Packed: return 3;
    case AlsaSampleFormat::Int16: return 2;
    }
    return 4;
}

const char* AlsaSampleFormatName(AlsaSampleFormat iFormat)
{
    switch (iFormat) {
    case AlsaSampleFormat::Float32: return "FLOAT_LE";
    case AlsaSampleFormat::Int32: return "S32_LE";
    case AlsaSampleFormat::Int24Packed: return "S24_3LE";
    case AlsaSampleFormat::Int16: return "S16_LE";
    }
    return "?";
}

void ConvertFromFloat(const float* iSamples, std::size_t iCount, AlsaSampleFormat iFormat, void* oData)
{
    auto* out = static_cast<unsigned char*>(oData);
    switch (iFormat) {
    case AlsaSampleFormat::Float32:
        // Copied unchanged, which matches FLOAT_LE on a little-endian host. The integer formats
        // write byte by byte and do not depend on the host's order.
        std::memcpy(out, iSamples, iCount * sizeof(float));
        return;
    case AlsaSampleFormat::Int32:
        for (std::size_t i = 0; i < iCount; ++i) {
            const auto v = std::uint32_t(ToInteger(iSamples[i], 2147483648.0, 2147483647));
            out[4 * i] = std::uint8_t(v);
            out[4 * i + 1] = std::uint8_t(v >> 8);
            out[4 * i + 2] = std::uint8_t(v >> 16);
            out[4 * i + 3] = std::uint8_t(v >> 24);
        }
        return;
    case AlsaSampleFormat::Int24Packed:
        for (std::size_t i = 0; i < iCount; ++i) {
            // The top byte is dropped: -1.0 becomes -8388608, or 0xFF800000, and is stored as 00
            // 00 80.
            const auto v = std::uint32_t(ToInteger(iSamples[i], 8388608.0, 8388607));
            out[3 * i] = std::uint8_t(v);
            out[3 * i + 1] = std::uint8_t(v >> 8);
            out[3 * i + 2] = std::uint8_t(v >> 16);
        }
        return;
    case AlsaSampleFormat::Int16:
        for (std::size_t i = 0; i < iCount; ++i) {
            const auto v = std::uint16_t(ToInteger(iSamples[i], 32768.0, 32767));
            out[2 * i] = std::uint8_t(v);
            out[2 * i + 1] = std::uint8_t(v >> 8);
        }
        return;
    }
}

void ConvertToFloat(const void* iData, std::size_t iCount, AlsaSampleFormat iFormat, float* oSamples)
{
    const auto* in = static_cast<const unsigned char*>(iData);
    switch (iFormat) {
    case AlsaSampleFormat::Float32:
        std::memcpy(oSamples, in, iCount * sizeof(float));
        return;
    case AlsaSampleFormat::Int32:
        for (std::size_t i = 0; i < iCount; ++i) {
            const std::uint32_t u = std::uint32_t(in[4 * i]) | std::uint32_t(in[4 * i + 1]) << 8 |
                                    std::uint32_t(in[4 * i + 2]) << 16 | std::uint32_t(in[4 * i + 3]) << 24;
            // Divides in double and rounds to float once at the end, since a 32-bit value has more
            // digits than a float keeps.
            oSamples[i] = float(double(std::int32_t(u)) / 2147483648.0);
        }
        return;
    case AlsaSampleFormat::Int24Packed:
        for (std::size_t i = 0; i < iCount; ++i) {
            std::uint32_t u = std::uint32_t(in[3 * i]) | std::uint32_t(in[3 * i + 1]) << 8 |
                              std::uint32_t(in[3 * i + 2]) << 16;
            // Bit 23 is the sign, so it is copied into the top byte: 0x800000 becomes 0xFF800000,
            // which is -8388608 and yields -1.0.
            if (u & 0x800000u)
                u |= 0xFF000000u;  // sign of the 24-bit value
            oSamples[i] = float(double(std::int32_t(u)) / 8388608.0);
        }
        return;
    case AlsaSampleFormat::Int16:
        for (std::size_t i = 0; i < iCount; ++i) {
            // The cast to int16 restores the sign: 0x8000 reads as -32768 and gives -1.0, while
            // the largest value, 32767, stays just below 1.0.
            const auto v = std::int16_t(std::uint16_t(in[2 * i]) | std::uint16_t(in[2 * i + 1]) << 8);
            oSamples[i] = float(v) / 32768.0f;
        }
        return;
    }
}

}  // namespace sendalon::audio
