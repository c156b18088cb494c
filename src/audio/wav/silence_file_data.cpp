/*
 * Works out how many bytes a span of silence takes and serves zeros for them as sample data, while
 * the base class supplies the header and the file offsets.
 */
#include "audio/wav/silence_file_data.h"

#include "app/instance/instance.h"
#include "audio/core/audio_intf.h"  // SystemSampleRate

#include <algorithm>
#include <cmath>
#include <cstring>

namespace {

constexpr int kFrameBytes = 4;  // two channels of 16 bits

std::int64_t SilenceBytes(int iRate, double iDuration)
{
    // Written as a negated test so that NaN also gives no data.
    if (!(iDuration > 0))
        return 0;
    // At 48000 Hz, 0.0001 s gives 19.2, floored to 19 bytes and then cut to 16, which is four
    // frames.
    const auto bytes = std::int64_t(std::floor(double(iRate) * kFrameBytes * iDuration));
    return bytes / kFrameBytes * kFrameBytes;  // a decoder reads whole frames only
}

}  // namespace

int TSilenceFileData::SystemSampleRate(IInstanceData* iInstance) { return ::SystemSampleRate(iInstance); }

TSilenceFileData::TSilenceFileData(IInstanceData* iInstance, double iDuration)
    : TBaseVirtualWAVFile(iInstance, SystemSampleRate(iInstance), 2, SendalonTypes::sf16bit),
      fDuration(iDuration),
      fSampleDataSize(SilenceBytes(GetSampleRate(), iDuration))
{ }

TSilenceFileData::~TSilenceFileData() = default;

int TSilenceFileData::ReadSampleData(void* iBuffer, int iCount, std::int64_t iOffset)
{
    std::memset(iBuffer, 0, std::size_t(iCount));
    if (iOffset >= fSampleDataSize)
        return 0;
    return int(std::min<std::int64_t>(iCount, fSampleDataSize - iOffset));
}
