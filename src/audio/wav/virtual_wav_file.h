#pragma once
// Audio that the program generates or holds in memory, handed to the decoders as a WAV file:
// an 84-byte RF64 header followed by sample data that a subclass supplies. The header is made
// from the size of the sample data at the moment it is read, so a reader of data that is still
// growing (a recording) always sees sizes that match what it can read.
#include "app/filedata/file_data.h"
#include "classes/enums/enum_types.h"
#include "classes/texts/value_text.h"  // ERangeError

#include <array>
#include <cstdint>

using SendalonTypes::TSampleFormat;

class TBaseVirtualWAVFile : public TUpdateObject, public virtual IFileData {
    SENDALON_CLASS(TBaseVirtualWAVFile, TUpdateObject)
public:
    static constexpr int HEADER_SIZE = 84;

    // ERangeError when the channel count, block alignment or byte rate does not fit the header.
    TBaseVirtualWAVFile(IInstanceData* iInstance, int iSampleRate, int iChannelCount, TSampleFormat iSampleFormat);

    // The sample data's size plus the header; follows the data as it grows.
    std::int64_t GetSize() override;
    std::int64_t GetDownloadPosition() override { return GetSize(); }
    // Everything that exists is there at once.
    bool WaitForPosition(std::int64_t iPosition, std::uint32_t iTimeout = INFINITE_TIMEOUT) override;
    int Read(std::int64_t iOffset, void* iBuffer, int iCount) override;
    bool IsIncomplete() override { return false; }
    QString GetSummary() override { return QStringLiteral("Virtual WAV file"); }

    int GetSampleRate() const noexcept { return fSampleRate; }
    int GetChannelCount() const noexcept { return fChannelCount; }
    TSampleFormat GetSampleFormat() const noexcept { return fSampleFormat; }

    // The header for iDataSize bytes of sample data in the given format. ERangeError as for
    // the constructor.
    static std::array<std::uint8_t, HEADER_SIZE> BuildHeader(int iSampleRate, int iChannelCount,
                                                             TSampleFormat iSampleFormat, std::int64_t iDataSize);

protected:
    ~TBaseVirtualWAVFile() override;

    // Bytes of sample data now. Called with the object's lock held.
    virtual std::int64_t GetSampleDataSize() = 0;
    // Copies up to iCount bytes of sample data from iOffset (0 = first sample byte); returns
    // the bytes delivered. Called with the object's lock held.
    virtual int ReadSampleData(void* iBuffer, int iCount, std::int64_t iOffset) = 0;

private:
    const int fSampleRate;
    const int fChannelCount;
    const TSampleFormat fSampleFormat;
};

// A WAV file over raw interleaved samples held by another file data (a recording, the output
// of a processing pass). The sample data is read through its own locking.
class TVirtualWAVFile : public TBaseVirtualWAVFile {
    SENDALON_CLASS(TVirtualWAVFile, TBaseVirtualWAVFile)
public:
    TVirtualWAVFile(IInstanceData* iInstance, int iSampleRate, int iChannelCount, TSampleFormat iSampleFormat,
                    IFileData* iSampleData);

    Ref<IFileData> GetSampleData() const { return fSampleData; }

protected:
    ~TVirtualWAVFile() override;

    std::int64_t GetSampleDataSize() override;
    int ReadSampleData(void* iBuffer, int iCount, std::int64_t iOffset) override;

private:
    Ref<IFileData> fSampleData;
};
