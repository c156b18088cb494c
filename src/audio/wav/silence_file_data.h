#pragma once
// Silence of a given length as a 16-bit stereo WAV file at the system sample rate: what silence
// items, and file items in simulation mode, play.
#include "audio/wav/virtual_wav_file.h"

class TSilenceFileData : public TBaseVirtualWAVFile {
    SENDALON_CLASS(TSilenceFileData, TBaseVirtualWAVFile)
public:
    // The rate is the instance's system sample rate (48000 for an instance that has none).
    // The data holds whole frames: a length that falls inside a frame is cut back to the frame
    // before it. A negative duration gives no data.
    TSilenceFileData(IInstanceData* iInstance, double iDuration);

    double GetDuration() const noexcept { return fDuration; }

    // The sample rate silence is made at for iInstance.
    static int SystemSampleRate(IInstanceData* iInstance);

protected:
    ~TSilenceFileData() override;

    std::int64_t GetSampleDataSize() override { return fSampleDataSize; }
    // Fills the whole buffer with zeros; returns the bytes that lie inside the data.
    int ReadSampleData(void* iBuffer, int iCount, std::int64_t iOffset) override;

private:
    const double fDuration;
    const std::int64_t fSampleDataSize;
};
