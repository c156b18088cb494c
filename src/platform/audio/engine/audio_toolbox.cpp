/*
 * Adapts the engine to callers that think in BASS terms: failures become EBassAudio texts, channel
 * layouts become flat mix matrices, and meters and detectors hang on a channel as DSP callbacks.
 * The matrix routines share one layout, output rows of input columns, and hand it to the mixer in
 * that form. The meter and the detector keep their state in a record of the caller that the
 * callback reaches by raw pointer, so the matching remove call must come before the record goes
 * away. Draining recorded data needs PrepareRecordChannelPair before the first push.
 */
#include "platform/audio/engine/audio_toolbox.h"

#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/mixer_matrix.h"
#include "platform/audio/engine/split.h"

#include <QtCore/QRegularExpression>

#include <atomic>
#include <cmath>
#include <thread>

namespace sendalon::audio {

// Codes without an entry fall through to the default, which keeps the number in the text, so 12
// gives "BASS error 12".
QString BassErrorText(int iCode)
{
    switch (iCode) {
    case 1: return QStringLiteral("memory error (BASS error 1)");
    case 2: return QStringLiteral("can't open the file (BASS error 2)");
    case 3: return QStringLiteral("can't find a free sound driver (BASS error 3)");
    case 4: return QStringLiteral("the sample buffer was lost (BASS error 4)");
    case 5: return QStringLiteral("invalid handle (BASS error 5)");
    case 6: return QStringLiteral("unsupported sample format (BASS error 6)");
    case 7: return QStringLiteral("invalid position (BASS error 7)");
    case 8: return QStringLiteral("BASS_Init has not been successfully called (BASS error 8)");
    case 9: return QStringLiteral("BASS_Start has not been successfully called (BASS error 9)");
    case 14: return QStringLiteral("already initialized/paused/whatever (BASS error 14)");
    case 17: return QStringLiteral("file does not contain audio (BASS error 17)");
    case 18: return QStringLiteral("can't get a free channel (BASS error 18)");
    case 19: return QStringLiteral("an illegal type was specified (BASS error 19)");
    case 20: return QStringLiteral("an illegal parameter was specified (BASS error 20)");
    case 21: return QStringLiteral("no 3D support (BASS error 21)");
    case 22: return QStringLiteral("no EAX support (BASS error 22)");
    case 23: return QStringLiteral("illegal device number (BASS error 23)");
    case 24: return QStringLiteral("not playing (BASS error 24)");
    case 25: return QStringLiteral("illegal sample rate (BASS error 25)");
    case 27: return QStringLiteral("the stream is not a file stream (BASS error 27)");
    case 29: return QStringLiteral("no hardware voices available (BASS error 29)");
    case 31: return QStringLiteral("the MOD music has no sequence data (BASS error 31)");
    case 32: return QStringLiteral("no internet connection could be opened (BASS error 32)");
    case 33: return QStringLiteral("couldn't create the file (BASS error 33)");
    case 34: return QStringLiteral("effects are not available (BASS error 34)");
    case 37: return QStringLiteral("requested data/action is not available (BASS error 37)");
    case 38: return QStringLiteral("the channel is/isn't a \"decoding channel\" (BASS error 38)");
    case 39: return QStringLiteral("a sufficient DirectX version is not installed (BASS error 39)");
    case 40: return QStringLiteral("connection timedout (BASS error 40)");
    case 41: return QStringLiteral("unsupported file format (BASS error 41)");
    case 42: return QStringLiteral("unavailable speaker (BASS error 42)");
    case 43: return QStringLiteral("invalid BASS version (used by add-ons) (BASS error 43)");
    case 44: return QStringLiteral("codec is not available/supported (BASS error 44)");
    case 45: return QStringLiteral("the channel/file has ended (BASS error 45)");
    case 46: return QStringLiteral("the device is busy (BASS error 46)");
    case 47: return QStringLiteral("unstreamable file (BASS error 47)");
    case 2000: return QStringLiteral("ACM codec selection cancelled (BASS error 2000)");
    case 2100: return QStringLiteral("access denied (invalid password) (BASS error 2100)");
    case 5000: return QStringLiteral("no WASAPI (BASS error 5000)");
    case 5001: return QStringLiteral("buffer size is invalid (BASS error 5001)");
    case 5002: return QStringLiteral("can't set category (BASS error 5002)");
    case 5003: return QStringLiteral("access denied (BASS error 5003)");
    case -1: return QStringLiteral("unknown error (BASS error -1)");
    default: return QStringLiteral("BASS error %1").arg(iCode);
    }
}

void RaiseBassError(const QString& iFunctionName)
{
    // Reads the last error only now, so no other engine call on this thread should come between
    // the failing call and this one.
    throw EBassAudio(QStringLiteral("%1: %2").arg(iFunctionName, BassErrorText(int(LastError()))));
}

// The engine call is usually written as the iSuccess argument, so it has just run on this thread
// when its error is read.
void BassCheck(const QString& iFunctionName, bool iSuccess)
{
    if (!iSuccess)
        RaiseBassError(iFunctionName);
}

std::uint32_t ChannelMask(int iChannel)
{
    if (iChannel < 1 || iChannel > 32)
        throw std::out_of_range("channel numbers start at 1 and end at 32");
    // The shift is done on an unsigned value so that channel 32 can use the top bit; channel 3
    // gives binary 100, which is 4.
    return std::uint32_t(1) << (iChannel - 1);
}

void ParseChannelGroups(const QString& iText, QList<QList<int>>& oGroups)
{
    // Cleared before anything else, so "-" leaves an empty list and old groups never mix with new
    // ones.
    oGroups.clear();
    if (iText == QStringLiteral("-"))
        return;
    try {
        static const QRegularExpression groupSeparator(QStringLiteral("\\s*;\\s*"));
        static const QRegularExpression channelSeparator(QStringLiteral("\\s*,\\s*"));
        for (const QString& group : iText.split(groupSeparator)) {
            // The group is added before its numbers are read, so after a fault the last group may
            // be empty or partial. An empty text also gets here as one group with one empty part,
            // and is then refused.
            oGroups.append(QList<int>());
            for (const QString& part : group.split(channelSeparator)) {
                // The standard decimal conversion: leading blanks and a sign are allowed.
                bool ok = false;
                // The separators already swallow blanks around commas and semicolons, so only the
                // two ends of the text can still carry some: " 1,2" passes and "1,2 " fails. The
                // empty test comes first because back() needs at least one character.
                const int value = part.trimmed().isEmpty() || part.back().isSpace() ? 0 : part.trimmed().toInt(&ok, 10);
                if (!ok)
                    throw Exception(QStringLiteral("'%1' is not a valid integer value").arg(part));
                oGroups.last().append(value - 1);
            }
        }
    } catch (const Exception& e) {
        // Wraps the reason raised in the loop, so the final text names both the whole
        // configuration and the part that failed.
        throw Exception(QStringLiteral("Error parsing channel group configuration \"%1\": %2").arg(iText, e.Message()));
    }
}

// ---------------------------------------------------------------------------------------------

TBassMatrix::TBassMatrix(int iInputs, int iOutputs) : Inputs(std::max(iInputs, 0)), Outputs(std::max(iOutputs, 0))
{
    // Uses the clamped members, not the arguments, so a negative size gives an empty matrix
    // instead of a huge allocation.
    Matrix.assign(std::size_t(Outputs), std::vector<float>(std::size_t(Inputs), 0.0f));
}

void TBassMatrix::SetMixpoints(int iInputChannels, int iOutputChannels, int iInputOffset, int iOutputOffset)
{
    if (iInputChannels < 0 || iOutputChannels < 0 || iInputOffset < 0 || iOutputOffset < 0 ||
        iInputChannels + iInputOffset > Inputs || iOutputChannels + iOutputOffset > Outputs)
        throw std::out_of_range("the mix block does not fit the matrix");
    // The block has one row per output with iInputChannels values each, hence the index o *
    // iInputChannels + i. Placing 2 inputs and 2 outputs at input offset 0 and output offset 2
    // fills columns 0 and 1 of rows 2 and 3.
    const std::vector<float> block = StandardMixBlock(iInputChannels, iOutputChannels, MonoUpmix::AllTargets);
    for (int o = 0; o < iOutputChannels; ++o)
        for (int i = 0; i < iInputChannels; ++i)
            Matrix[std::size_t(iOutputOffset + o)][std::size_t(iInputOffset + i)] =
                block[std::size_t(o) * std::size_t(iInputChannels) + std::size_t(i)];
}

TFloatArray TBassMatrix::ToFloatArray() const
{
    TFloatArray flat;
    flat.reserve(std::size_t(Inputs) * std::size_t(Outputs));
    for (const auto& row : Matrix)
        flat.insert(flat.end(), row.begin(), row.end());
    return flat;
}

void TBassMatrix::Apply(Mixer& iMixer, const Channel& iChannel) const
{
    BassCheck(QStringLiteral("BASS_Mixer_ChannelSetMatrix"), iMixer.setChannelMatrix(&iChannel, ToFloatArray()));
}

void BuildMixMatrix(int iSourceChannels, int iTargetChannels, int iOffset, TFloatArray& ioMatrix)
{
    // Zeroing comes before the size check, so the old contents are lost even when the call throws.
    std::fill(ioMatrix.begin(), ioMatrix.end(), 0.0f);
    const std::vector<float> block = StandardMixBlock(iSourceChannels, iTargetChannels, MonoUpmix::CommonLayouts);
    // iOffset counts single elements, not rows; a caller that wants to start at a given output
    // multiplies its number by the source channel count.
    if (iOffset < 0 || std::size_t(iOffset) + block.size() > ioMatrix.size())
        throw std::out_of_range("the mix block does not fit the matrix");
    std::copy(block.begin(), block.end(), ioMatrix.begin() + iOffset);
}

bool BuildSinkMatrix(const SinkLayout& iSink, int iSourceChannels, int iRegion, TFloatArray& oMatrix, SinkJoin& ioJoin)
{
    const int S = std::max(iSourceChannels, 0);
    // Stays all zero for Plain and Downmix, where the join works without it; only SinkJoin::Matrix
    // fills it.
    oMatrix.assign(std::size_t(std::max(iSink.channelCount, 0)) * std::size_t(S), 0.0f);
    // A sink without regions has no channels per region; nothing can join it.
    if (iSink.regionCount <= 0 || iRegion < 0 || iRegion >= iSink.regionCount || S == 0)
        return false;
    // Whole division: channels left over when the count does not divide evenly belong to no
    // region.
    const int perRegion = iSink.channelCount / iSink.regionCount;
    // First row of the region times the S values per row. With 8 sink channels in 4 regions and a
    // stereo source, region 1 starts at row 2, so the offset is 1 * 2 * 2 = 4.
    const int offset = iRegion * S * perRegion;
    // The two joins without a matrix can only address the sink from its first channel on, so any
    // region with an offset above 0 takes the matrix path even when the channel counts agree.
    if (perRegion == S && offset == 0) {
        ioJoin = SinkJoin::Plain;
    } else if (perRegion < S && perRegion <= 2 && offset == 0) {
        ioJoin = SinkJoin::Downmix;
    } else {
        ioJoin = SinkJoin::Matrix;
        BuildMixMatrix(S, perRegion, offset, oMatrix);
    }
    return true;
}

std::shared_ptr<Mixer> CreateChannelRangeMixer(Mixer& iParent, int iOffset, int iCount)
{
    const StreamFormat parent = iParent.format();
    if (iCount < 1 || iCount > parent.channels)
        throw std::out_of_range("a channel range mixer needs between 1 and the parent's channels");
    if (iOffset < 0 || iOffset + iCount > parent.channels)
        throw std::out_of_range("the channel range lies outside the parent mixer");
    std::shared_ptr<Mixer> mixer;
    try {
        // Whatever standard exception creation throws is replaced by EBassAudio, so callers see
        // one error type for engine refusals; the text then comes from the last error.
        mixer = iParent.engine().createMixer(StreamFormat{parent.sampleRate, iCount}, MixerOptions{});
    } catch (const std::exception&) {
        RaiseBassError(QStringLiteral("BASS_Mixer_StreamCreate"));
    }
    MixerChannelOptions options;
    // One row per parent channel and one column per channel of the new mixer, with a single 1 in
    // each column. For 6 parent channels, offset 2 and count 2, elements 4 and 7 of the 12 are
    // set, routing 0 to 2 and 1 to 3 at unchanged level.
    options.matrix.assign(std::size_t(parent.channels) * std::size_t(iCount), 0.0f);
    for (int k = 0; k < iCount; ++k)
        options.matrix[std::size_t(iOffset + k) * std::size_t(iCount) + std::size_t(k)] = 1.0f;
    BassCheck(QStringLiteral("BASS_Mixer_StreamAddChannel"), iParent.addChannel(mixer, options));
    return mixer;
}

// ---------------------------------------------------------------------------------------------
// Level meter

void SetLevelMeterDSP(Channel& iChannel, TBassLevelData& ioData, int iPriority)
{
    const StreamFormat format = iChannel.format();
    // All fields are set before the DSP is added, because from then on the pulling thread may use
    // them.
    ioData.ChannelCount = format.channels;
    // Counted in frames: 48000 Hz gives 480. A rate below 100 gives 0, and the callback then does
    // nothing.
    ioData.WindowSize = format.sampleRate / 100;
    ioData.Levels.assign(std::size_t(std::max(format.channels, 0)), 0.0f);
    ioData.TempLevels.assign(std::size_t(std::max(format.channels, 0)), 0.0f);
    ioData.CurSample = 0;
    ioData.NextChannel = 0;
    TBassLevelData* data = &ioData;
    ioData.DSP = iChannel.addDsp(
        [data](float* ioFrames, int iFrames, const ProcessContext& iContext, float*) {
            if (data->ChannelCount <= 0 || data->WindowSize <= 0)
                return;
            const int samples = iFrames * iContext.channels;
            for (int s = 0; s < samples; ++s) {
                // Samples are interleaved, so NextChannel walks through the channels. It and
                // CurSample live in the record because a window may begin in one block and end in
                // a later one.
                float& peak = data->TempLevels[std::size_t(data->NextChannel)];
                peak = std::max(peak, std::fabs(ioFrames[s]));
                if (++data->NextChannel >= data->ChannelCount) {
                    data->NextChannel = 0;
                    // CurSample advances once per full frame, so a 480-frame stereo window closes
                    // after 960 samples.
                    if (++data->CurSample >= data->WindowSize) {
                        data->CurSample = 0;
                        for (int c = 0; c < data->ChannelCount; ++c) {
                            // Each peak is stored atomically on its own, so a reader never gets a
                            // torn value but may see channels from two neighbouring windows.
                            // TempLevels needs no atomics, as only the callback touches it while
                            // the meter runs.
                            std::atomic_ref<float>(data->Levels[std::size_t(c)])
                                .store(data->TempLevels[std::size_t(c)], std::memory_order_relaxed);
                            data->TempLevels[std::size_t(c)] = 0.0f;
                        }
                    }
                }
            }
        },
        iPriority);
}

void RemoveLevelMeterDSP(Channel& iChannel, TBassLevelData& ioData)
{
    // The null test makes a repeated call harmless. Levels is left alone, so GetLevels keeps
    // returning the last peaks.
    if (ioData.DSP)
        iChannel.removeProcessor(ioData.DSP.get());
    ioData.DSP.reset();
}

TLevelArray GetLevels(const TBassLevelData& iData)
{
    TLevelArray levels(iData.Levels.size());
    // The cast is needed because atomic_ref wants a non-const float here; the load does not change
    // it. Only the elements are atomic, not the vector, so this must not overlap a
    // SetLevelMeterDSP call on the same record.
    for (std::size_t c = 0; c < levels.size(); ++c)
        levels[c] = std::atomic_ref<float>(const_cast<float&>(iData.Levels[c])).load(std::memory_order_relaxed);
    return levels;
}

// ---------------------------------------------------------------------------------------------
// Silence detection

std::shared_ptr<Processor> SetSilenceDetectionDSP(SilencePost iPost, Channel& iChannel, TSilenceDetectorState& ioState,
                                                  int iPriority)
{
    const StreamFormat format = iChannel.format();
    ioState.BytesPerSecond = iChannel.framesToBytes(iChannel.secondsToFrames(1.0));
    if (ioState.BytesPerSecond <= 0) {
        // Sets the error first, since RaiseBassError builds its text from it.
        SetLastError(ErrorCode::Format);
        RaiseBassError(QStringLiteral("BASS_ChannelSeconds2Bytes"));
    }
    ioState.Position = iChannel.framesToBytes(iChannel.position());
    // Counting starts at the current position, so even a channel that is silent from the start
    // must stay so for the full AlarmDuration before the alarm.
    ioState.LastOverPosition = ioState.Position;
    // Decibels to amplitude: -60 dB gives 0.001. At -200 dB or less the threshold is 0, which even
    // a zero sample reaches, so no alarm is raised.
    ioState.ThresholdLevelLinear = ioState.ThresholdLevel <= -200.0f ? 0.0f : std::pow(10.0f, ioState.ThresholdLevel / 20.0f);
    ioState.AlarmDurationBytes = std::int64_t(double(ioState.BytesPerSecond) * ioState.AlarmDuration);
    ioState.IsSilence = false;
    ioState.Post = std::move(iPost);
    TSilenceDetectorState* state = &ioState;
    // The message leaves the pull as an engine notice and is posted on the dispatching thread,
    // where building its data may allocate.
    ioState.Notice = iChannel.engine().registerNotice([state](std::int64_t iMessage) {
        // The handle is looked at again on dispatch, so a notice already queued is dropped if the
        // handle has become 0 by then.
        if (state->Post && state->AlarmMessageHandle != 0)
            state->Post(state->AlarmMessageHandle, int(iMessage), state->AlarmParameter);
    });
    Engine* engine = &iChannel.engine();
    ioState.DSP = iChannel.addDsp(
        [state, engine](float* ioFrames, int iFrames, const ProcessContext& iContext, float*) {
            const int samples = iFrames * iContext.channels;
            for (int s = 0; s < samples; ++s) {
                // A single loud sample on any channel restarts the wait, because all channels
                // share one position.
                if (std::fabs(ioFrames[s]) >= state->ThresholdLevelLinear) {
                    state->LastOverPosition = state->Position;
                    // OK is sent only to end a reported silence, so alarm and OK alternate.
                    if (state->IsSilence) {
                        state->IsSilence = false;
                        if (state->AlarmMessageHandle != 0)
                            engine->postNotice(state->Notice, MSG_SILENCE_OK);
                    }
                } else if (!state->IsSilence && state->Position - state->LastOverPosition >= state->AlarmDurationBytes) {
                    // Setting the flag keeps the alarm to one per silence. For 48000 Hz stereo
                    // floats and 2 seconds, AlarmDurationBytes is 768000, so it comes 192000
                    // samples after the last loud one. The flag changes even when there is no
                    // handle to post to.
                    state->IsSilence = true;
                    if (state->AlarmMessageHandle != 0)
                        engine->postNotice(state->Notice, MSG_SILENCE_ALARM);
                }
                // The size of one float sample, which keeps Position in the same unit as
                // AlarmDurationBytes.
                state->Position += 4;
            }
        },
        iPriority);
    BassCheck(QStringLiteral("BASS_ChannelSetDSP"), ioState.DSP != nullptr);
    (void)format;
    return ioState.DSP;
}

void RemoveSilenceDetectionDSP(Channel& iChannel, TSilenceDetectorState& ioState)
{
    // The processor goes first so that nothing can post to the notice while it is being
    // unregistered. Each part is tested by itself, so a record that holds only a notice is cleaned
    // up too.
    if (ioState.DSP)
        iChannel.removeProcessor(ioState.DSP.get());
    ioState.DSP.reset();
    if (ioState.Notice != 0)
        iChannel.engine().unregisterNotice(ioState.Notice);
    ioState.Notice = 0;
}

// ---------------------------------------------------------------------------------------------

void PrerollSplitStream(SplitChannel& iSplit, int iMilliseconds, const std::function<void(int)>& iSleep)
{
    if (iMilliseconds <= 0)
        return;
    const Channel& source = *iSplit.source();
    const int bufferMs = int(source.framesToSeconds(iSplit.bufferFrames()) * 1000.0);
    // Waiting for more than the split's buffer can hold would be pointless, so the request is cut
    // to its length.
    const int milliseconds = std::min(iMilliseconds, bufferMs);
    const std::int64_t frames = source.secondsToFrames(milliseconds / 1000.0);
    std::int64_t last = -1;
    int same = 0;
    for (;;) {
        const std::int64_t available = iSplit.sourceAvailable();
        if (available > frames)
            break;
        // Counts equal readings in a row; any change starts again at 1.
        same = available == last ? same + 1 : 1;
        last = available;
        // Ends the wait when the source is paused, has ended or its buffer is full. A preroll of
        // 100 ms gives up after 400 equal readings, roughly 400 ms at one poll per millisecond.
        if (same >= milliseconds * 4)
            break;
        if (iSleep)
            iSleep(1);
        else
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // Runs after either way out of the loop, with the full frame count even if the source stopped
    // short of it.
    iSplit.reset(frames);
}

void PrepareRecordChannelPair(TRecordChannelPair& ioPair, std::int64_t iMaxBytes)
{
    // Room for twice the largest push, in floats: 3840 bytes give 1921. The extra element keeps
    // the buffer non-empty, which is how PushRecordedData recognises a prepared pair.
    ioPair.Scratch.assign(std::size_t(std::max<std::int64_t>(iMaxBytes, 0)) * 2 / sizeof(float) + 1, 0.0f);
}

void PushRecordedData(TRecordChannelPair& ioPair, const float* iBuffer, std::uint32_t iLength) noexcept
{
    if (iLength == 0 || !ioPair.RecordChannel)
        return;
    PushChannel& push = *ioPair.RecordChannel;
    // Pushed before the drain, so the split can already deliver this block in the same call.
    push.putData(iBuffer, push.bytesToFrames(iLength));
    if (!ioPair.SplitChannel || ioPair.Scratch.empty())
        return;
    // Drains in pieces of the buffer sized beforehand; nothing is allocated while recording.
    SplitChannel& split = *ioPair.SplitChannel;
    const std::int64_t room = std::int64_t(ioPair.Scratch.size()) / std::max(split.format().channels, 1);
    // Asking for twice what was pushed lets a backlog shrink, limited to the whole frames that fit
    // Scratch. What is read is discarded; the point is only to move the split forward.
    const std::int64_t want = std::min<std::int64_t>(room, split.bytesToFrames(std::int64_t(iLength) * 2));
    if (want <= 0)
        return;
    // A short read means the split is empty for now. The round limit bounds the time spent on the
    // capture thread if data keeps coming.
    for (int round = 0; round < 1024; ++round)
        if (split.read(ioPair.Scratch.data(), want) < want)
            break;
}

// ---------------------------------------------------------------------------------------------

std::int64_t BassStreamFileProcs::read(void* oData, std::int64_t iSize)
{
    try {
        // A reader without a read function reports the same -1 as one that throws.
        return fStream.read ? fStream.read(oData, iSize) : -1;
    } catch (...) {
        return -1;
    }
}

bool BassStreamFileProcs::seek(std::int64_t iPosition)
{
    try {
        // Landing anywhere but the requested position counts as failure, so the decoder never goes
        // on from a wrong offset; a missing seek function fails too.
        return fStream.seek && fStream.seek(iPosition) == iPosition;
    } catch (...) {
        return false;
    }
}

std::int64_t BassStreamFileProcs::size() const
{
    try {
        // With no size function the result is 0, the same as for a size that throws, so callers
        // cannot tell these from an empty stream.
        return fStream.size ? fStream.size() : 0;
    } catch (...) {
        return 0;
    }
}

}  // namespace sendalon::audio
