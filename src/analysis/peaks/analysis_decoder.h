#pragma once
// File data opened for analysis: the engine's decoder reading the data through a file-data
// stream, so cached files and downloads in progress are read the way playback reads them.
#include "audio/wav/file_data_stream.h"
#include "platform/audio/decode/decoder.h"

#include <cstdint>

class TAnalysisDecoder {
public:
    // Throws sendalon::audio::DecoderError when the data cannot be decoded.
    explicit TAnalysisDecoder(IFileData* iFileData);
    ~TAnalysisDecoder();
    TAnalysisDecoder(const TAnalysisDecoder&) = delete;
    TAnalysisDecoder& operator=(const TAnalysisDecoder&) = delete;

    sendalon::audio::Decoder& decoder() { return *fDecoder; }
    int channels() const { return fFormat.channels; }
    int sampleRate() const { return fFormat.sampleRate; }
    // Frames of the whole stream; 0 when the decoder cannot tell.
    std::int64_t lengthFrames() const { return fLengthFrames; }
    double framesToSeconds(std::int64_t iFrames) const { return double(iFrames) / fFormat.sampleRate; }
    // Ends a read in progress and keeps later reads from waiting on missing data. Any thread.
    void Abort();

private:
    Ref<TFileDataStream> fStream;
    sendalon::audio::DecoderPtr fDecoder;
    sendalon::audio::StreamFormat fFormat;
    std::int64_t fLengthFrames = 0;
};
