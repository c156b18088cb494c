#include "streaming/cast/flip_bit.h"

#include <algorithm>

int TFlipBitMarker::FrameLength(std::uint32_t iHeader) noexcept
{
    static const int bitrates[2][3][16] = {
        // MPEG 1: layer I, II, III
        {{0, 32, 64, 96, 128, 160, 192, 224, 256, 288, 320, 352, 384, 416, 448, 0},
         {0, 32, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 384, 0},
         {0, 32, 40, 48, 56, 64, 80, 96, 112, 128, 160, 192, 224, 256, 320, 0}},
        // MPEG 2 and 2.5: layer I, II, III
        {{0, 32, 48, 56, 64, 80, 96, 112, 128, 144, 160, 176, 192, 224, 256, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0},
         {0, 8, 16, 24, 32, 40, 48, 56, 64, 80, 96, 112, 128, 144, 160, 0}}};
    static const int rates[4][3] = {{11025, 12000, 8000}, {0, 0, 0}, {22050, 24000, 16000}, {44100, 48000, 32000}};
    if (iHeader < 0xFFE00000u)
        return 0;
    const int version = int(iHeader >> 19) & 3;  // 0: 2.5, 1: reserved, 2: 2, 3: 1
    const int layerBits = int(iHeader >> 17) & 3;  // 3: I, 2: II, 1: III
    const int bitrateIndex = int(iHeader >> 12) & 15;
    const int rateIndex = int(iHeader >> 10) & 3;
    const int padding = int(iHeader >> 9) & 1;
    // Reserved values must leave here: version 1 has only zero rates to divide by, and rate index
    // 3 lies outside the table. Bitrate index 0 is the free format, whose length the header does
    // not tell.
    if (version == 1 || layerBits == 0 || bitrateIndex == 0 || bitrateIndex == 15 || rateIndex == 3)
        return 0;
    const int layer = 4 - layerBits;  // 1, 2, 3
    const int bitrate = bitrates[version == 3 ? 0 : 1][layer - 1][bitrateIndex];
    const int rate = rates[version][rateIndex];
    if (layer == 1)
        return (12 * 1000 * bitrate / rate + padding) * 4;
    if (layer == 3 && version != 3)
        return 72 * 1000 * bitrate / rate + padding;
    // For 0xFFFB9000 this is 144000 * 128 / 44100 + 0 = 417 bytes, rounded down.
    return 144 * 1000 * bitrate / rate + padding;
}

void TFlipBitMarker::Process(char* ioData, std::size_t iSize) noexcept
{
    std::size_t at = 0;
    while (at < iSize) {
        if (fSkip > 0) {
            const std::size_t skip = std::size_t(std::min<std::int64_t>(fSkip, std::int64_t(iSize - at)));
            fSkip -= std::int64_t(skip);
            at += skip;
            continue;
        }
        const auto byte = static_cast<std::uint8_t>(ioData[at]);
        switch (fHeaderBytes) {
        case 0:
            if (byte == 0xFF) {
                fHeader[0] = byte;
                fHeaderBytes = 1;
            }
            break;
        case 1:
            if ((byte & 0xE0) == 0xE0) {
                fHeader[1] = byte;
                fHeaderBytes = 2;
            } else {
                fHeaderBytes = 0;
            }
            break;
        case 2:
            fHeader[2] = byte;
            fHeaderBytes = 3;
            break;
        default: {
            fHeaderBytes = 0;
            const std::uint32_t header = std::uint32_t(fHeader[0]) << 24 | std::uint32_t(fHeader[1]) << 16
                                         | std::uint32_t(fHeader[2]) << 8 | byte;
            const int length = FrameLength(header);
            if (length > 0) {
                int pending = fPending.load(std::memory_order_acquire);
                bool mark = false;
                // A failed exchange reloads pending, so the loop ends either with one trigger
                // taken or with none left.
                while (pending > 0 && !(mark = fPending.compare_exchange_weak(pending, pending - 1))) {
                }
                ioData[at] = char(mark ? (byte | 0x08) : (byte & ~0x08));
                // The four header bytes are already through: a 417-byte frame leaves 413 to skip,
                // perhaps over several blocks.
                fSkip = length - 4;
            }
            break;
        }
        }
        ++at;
    }
}
