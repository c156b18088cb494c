/*
 * Presents a header and sample data as one continuous file. Offsets 0 to 83 are served from a
 * header built during the read, and later offsets go to the subclass with 84 subtracted, so one
 * read can span both parts. The base class opens its read scope before asking a subclass for size
 * or samples, and TVirtualWAVFile forwards both requests to another file data object. The
 * constructor runs the header builder once as a check, so an unusable format fails there and not
 * in a later read.
 */
#include "audio/wav/virtual_wav_file.h"

#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// Shifts out the low byte first, so the result is little-endian on any host: 84 is stored as 54 00
// 00 00 in hex.
void Put32(std::uint8_t* oAt, std::uint32_t iValue)
{
    for (int i = 0; i < 4; ++i)
        oAt[i] = std::uint8_t(iValue >> (8 * i));
}

void Put16(std::uint8_t* oAt, std::uint16_t iValue)
{
    oAt[0] = std::uint8_t(iValue);
    oAt[1] = std::uint8_t(iValue >> 8);
}

// Copies four characters without the terminating zero; the array type rejects string literals of
// another length at compile time.
void PutTag(std::uint8_t* oAt, const char (&iTag)[5]) { std::memcpy(oAt, iTag, 4); }

int BytesPerSample(TSampleFormat iFormat) { return iFormat == SendalonTypes::sf16bit ? 2 : 4; }

}  // namespace

std::array<std::uint8_t, TBaseVirtualWAVFile::HEADER_SIZE> TBaseVirtualWAVFile::BuildHeader(int iSampleRate,
                                                                                            int iChannelCount,
                                                                                            TSampleFormat iSampleFormat,
                                                                                            std::int64_t iDataSize)
{
    const std::int64_t bytesPerSample = BytesPerSample(iSampleFormat);
    const std::int64_t blockAlign = std::int64_t(iChannelCount) * bytesPerSample;
    // Stereo with 4-byte samples at 48000 Hz gives a block of 8 bytes and 384000 bytes per second.
    const std::int64_t byteRate = std::int64_t(iSampleRate) * blockAlign;
    if (iChannelCount <= 0 || iChannelCount > 0xFFFF || blockAlign > 0xFFFF || iSampleRate <= 0
        || byteRate > std::numeric_limits<std::int32_t>::max())
        throw ERangeError(
            QStringLiteral("WAV format out of range: %1 Hz, %2 channels").arg(iSampleRate).arg(iChannelCount));
    const std::uint64_t data = std::uint64_t(std::max<std::int64_t>(iDataSize, 0));
    // The RIFF size leaves out the first 8 bytes, the tag and the size field itself: 1000 data
    // bytes give 1076.
    const std::uint64_t riff = data + HEADER_SIZE - 8;

    std::array<std::uint8_t, HEADER_SIZE> h {};
    std::uint8_t* p = h.data();
    PutTag(p + 0, "RF64");
    // RF64 sets its 32-bit size fields to all ones and keeps the real 64-bit sizes in the ds64
    // chunk, low half first.
    Put32(p + 4, 0xFFFFFFFFu);
    PutTag(p + 8, "WAVE");
    PutTag(p + 12, "ds64");
    // The chunk body fills bytes 20 to 51, which is why the next tag goes to 52; changing this
    // size moves everything after it.
    Put32(p + 16, 32);
    Put32(p + 20, std::uint32_t(riff));
    Put32(p + 24, std::uint32_t(riff >> 32));
    Put32(p + 28, std::uint32_t(data));
    Put32(p + 32, std::uint32_t(data >> 32));
    // Sample count and table stay 0.
    PutTag(p + 52, "fmt ");
    Put32(p + 56, 16);
    // Format tag 1 is integer PCM and 3 is IEEE float.
    Put16(p + 60, iSampleFormat == SendalonTypes::sf16bit ? 1 : 3);
    Put16(p + 62, std::uint16_t(iChannelCount));
    Put32(p + 64, std::uint32_t(iSampleRate));
    Put32(p + 68, std::uint32_t(byteRate));
    Put16(p + 72, std::uint16_t(blockAlign));
    Put16(p + 74, std::uint16_t(bytesPerSample * 8));
    PutTag(p + 76, "data");
    Put32(p + 80, 0xFFFFFFFFu);
    return h;
}

TBaseVirtualWAVFile::TBaseVirtualWAVFile(IInstanceData* iInstance, int iSampleRate, int iChannelCount,
                                         TSampleFormat iSampleFormat)
    : TUpdateObject(iInstance), fSampleRate(iSampleRate), fChannelCount(iChannelCount), fSampleFormat(iSampleFormat)
{
    BuildHeader(iSampleRate, iChannelCount, iSampleFormat, 0);  // refuses a format the header cannot carry
}

TBaseVirtualWAVFile::~TBaseVirtualWAVFile() = default;

std::int64_t TBaseVirtualWAVFile::GetSize()
{
    TReadScope read(*this);
    return GetSampleDataSize() + HEADER_SIZE;
}

// Ignores the timeout and answers at once. For a position past the end it returns false, and since
// IsIncomplete is also false, a waiting TFileDataStream stops after one try.
bool TBaseVirtualWAVFile::WaitForPosition(std::int64_t iPosition, std::uint32_t) { return iPosition <= GetSize(); }

int TBaseVirtualWAVFile::Read(std::int64_t iOffset, void* iBuffer, int iCount)
{
    if (iOffset < 0)
        throw EFileDataError(QStringLiteral("Invalid file data offset: %1").arg(iOffset));
    if (iCount <= 0)
        return 0;
    // Held across both parts, so the size in the header and the samples copied after it belong to
    // the same state.
    TReadScope read(*this);
    auto* out = static_cast<std::uint8_t*>(iBuffer);
    int delivered = 0;
    if (iOffset < HEADER_SIZE) {
        // Made now, from the data as it is now: a reader of growing data gets sizes that match.
        const auto header = BuildHeader(fSampleRate, fChannelCount, fSampleFormat, GetSampleDataSize());
        // Reading 100 bytes from offset 80 takes 4 from the header, then asks for 96 from sample
        // offset 0.
        const int n = int(std::min<std::int64_t>(iCount, HEADER_SIZE - iOffset));
        std::memcpy(out, header.data() + iOffset, std::size_t(n));
        out += n;
        iOffset += n;
        iCount -= n;
        delivered += n;
    }
    // A negative result adds nothing, so header bytes already copied are still reported.
    if (iCount > 0)
        delivered += std::max(0, ReadSampleData(out, iCount, iOffset - HEADER_SIZE));
    return delivered;
}

// ---------------------------------------------------------------------------------------------

TVirtualWAVFile::TVirtualWAVFile(IInstanceData* iInstance, int iSampleRate, int iChannelCount,
                                 TSampleFormat iSampleFormat, IFileData* iSampleData)
    : TBaseVirtualWAVFile(iInstance, iSampleRate, iChannelCount, iSampleFormat), fSampleData(iSampleData)
{
    if (!fSampleData)
        throw EFileDataError(QStringLiteral("Virtual WAV file without sample data"));
}

TVirtualWAVFile::~TVirtualWAVFile() = default;

// A negative size counts as 0, so the file is never reported as shorter than its header.
std::int64_t TVirtualWAVFile::GetSampleDataSize() { return std::max<std::int64_t>(fSampleData->GetSize(), 0); }

int TVirtualWAVFile::ReadSampleData(void* iBuffer, int iCount, std::int64_t iOffset)
{
    return fSampleData->Read(iOffset, iBuffer, iCount);
}
