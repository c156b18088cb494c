/*
 * Opens file data as a stream, puts the engine's decoder on a reader over that stream and takes
 * format and length once, so the accessors need no further decoder call.
 */
#include "analysis/peaks/analysis_decoder.h"

#include "platform/audio/decode/decoder_factory.h"

using namespace sendalon::audio;

TAnalysisDecoder::TAnalysisDecoder(IFileData* iFileData)
{
    if (!iFileData)
        throw DecoderError(QStringLiteral("No file data to analyse"));
    fStream = Ref<TFileDataStream>(new TFileDataStream(iFileData));
    fDecoder = OpenReaderDecoder(CreateFileDataStreamReader(fStream.get()), iFileData->GetSummary());
    fFormat = fDecoder->format();
    // framesToSeconds divides by the rate and the cue search divides by the channel count, so
    // neither may be zero.
    if (fFormat.channels <= 0 || fFormat.sampleRate <= 0)
        throw DecoderError(QStringLiteral("Invalid stream format of %1").arg(iFileData->GetSummary()));
    fLengthFrames = std::max<std::int64_t>(fDecoder->lengthFrames(), 0);
}

TAnalysisDecoder::~TAnalysisDecoder()
{
    // The decoder reads through the stream: it goes first.
    fDecoder.reset();
}

void TAnalysisDecoder::Abort()
{
    if (fStream)
        fStream->Abort();
    if (fDecoder)
        fDecoder->abort();
}
