#pragma once
// The shared routines of the classes built on the engine: error texts and checks, channel
// masks and groups, the standard up- and down-mix matrices and how a channel joins a region
// of a sink, channel-range mixers, the level-meter and silence-detection DSPs, the preroll of
// a split stream, the push of recorded data, and a byte reader over a stream object.
#include "classes/system/exception.h"
#include "platform/audio/decode/decoder_factory.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QVariant>

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

namespace sendalon::audio {

class Channel;
class Mixer;
class Processor;
class PushChannel;
class SplitChannel;

SENDALON_EXCEPTION(EBassAudio, Exception);

using TFloatArray = std::vector<float>;
using TLevelArray = std::vector<float>;

inline constexpr int MSG_SILENCE_OK = 127;
inline constexpr int MSG_SILENCE_ALARM = 128;

// The text of an engine error code. Any thread.
QString BassErrorText(int iCode);
// Throws EBassAudio "<function>: <text of the calling thread's last error>". Any thread.
[[noreturn]] void RaiseBassError(const QString& iFunctionName);
// RaiseBassError when iSuccess is false.
void BassCheck(const QString& iFunctionName, bool iSuccess);

// 1 << (iChannel - 1) for a 1-based channel; std::out_of_range for 0 or above 32.
std::uint32_t ChannelMask(int iChannel);

// "1,2;3,4" → groups of zero-based channels ((0, 1), (2, 3)); "-" → none. Throws Exception
// "Error parsing channel group configuration \"<text>\": <reason>"; oGroups then holds what
// was parsed before the fault.
void ParseChannelGroups(const QString& iText, QList<QList<int>>& oGroups);

// A mixing matrix as rows (one per output) of columns (one per input).
struct TBassMatrix {
    int Inputs = 0;
    int Outputs = 0;
    std::vector<std::vector<float>> Matrix;

    TBassMatrix(int iInputs, int iOutputs);
    // Writes the standard block for that many inputs and outputs at the offsets; cells
    // outside the block keep their values. std::out_of_range when the block does not fit.
    void SetMixpoints(int iInputChannels, int iOutputChannels, int iInputOffset, int iOutputOffset);
    // Output-major flat copy: row o, column i at o * Inputs + i.
    TFloatArray ToFloatArray() const;
    // Sets the flat copy as iChannel's matrix in iMixer; EBassAudio when the mixer refuses.
    void Apply(Mixer& iMixer, const Channel& iChannel) const;
};

// Zeroes ioMatrix, then writes the standard block of iSourceChannels x iTargetChannels as rows
// of iSourceChannels values from element iOffset. std::out_of_range when it does not fit.
void BuildMixMatrix(int iSourceChannels, int iTargetChannels, int iOffset, TFloatArray& ioMatrix);

// How a channel joins a sink.
enum class SinkJoin {
    Plain,    // channel k to channel k
    Downmix,  // the mixer's own standard downmix
    Matrix,   // through the matrix built alongside
};

// What BuildSinkMatrix needs of a sink.
struct SinkLayout {
    int channelCount = 0;
    int regionCount = 1;
};

// The matrix and the way a channel of iSourceChannels channels joins region iRegion of
// iSink. oMatrix is always sized and zeroed; for a region the sink does not have (or a sink
// without regions) ioJoin is left as it was and false is returned.
bool BuildSinkMatrix(const SinkLayout& iSink, int iSourceChannels, int iRegion, TFloatArray& oMatrix, SinkJoin& ioJoin);

// A never-ending iCount-channel mixer feeding iParent's channels iOffset .. iOffset+iCount-1.
// Owner thread. std::out_of_range when the range does not lie inside the parent; EBassAudio
// when the parent refuses it.
std::shared_ptr<Mixer> CreateChannelRangeMixer(Mixer& iParent, int iOffset, int iCount);

// The peak-level meter: per channel the largest absolute sample over windows of 10 ms,
// published into Levels at each window's end. The record must stay where it is while the
// meter is installed.
struct TBassLevelData {
    int ChannelCount = 0;
    TLevelArray Levels;      // written by the pulling thread; read them with GetLevels
    TLevelArray TempLevels;
    int WindowSize = 0;
    int CurSample = 0;
    int NextChannel = 0;
    std::shared_ptr<Processor> DSP;
};

// Owner thread: sets ioData up and installs the meter on iChannel at iPriority.
void SetLevelMeterDSP(Channel& iChannel, TBassLevelData& ioData, int iPriority);
// Owner thread: removes the meter; it is never called again afterwards.
void RemoveLevelMeterDSP(Channel& iChannel, TBassLevelData& ioData);
// Any thread: the last published peaks.
TLevelArray GetLevels(const TBassLevelData& iData);

// Posts a message to a message queue; runs on the engine's event-dispatching thread.
using SilencePost = std::function<void(std::int64_t iQueue, int iMessage, const QVariant& iParameter)>;

// The silence detector. The owner fills the first four fields; SetSilenceDetectionDSP the
// rest. The record must stay where it is while the detector is installed.
struct TSilenceDetectorState {
    float ThresholdLevel = 0;      // dB
    double AlarmDuration = 0;      // seconds
    std::int64_t AlarmMessageHandle = 0;  // 0: post nothing
    QVariant AlarmParameter;
    float ThresholdLevelLinear = 0;
    std::int64_t AlarmDurationBytes = 0;
    std::int64_t BytesPerSecond = 0;
    std::int64_t Position = 0;          // bytes of float samples seen
    std::int64_t LastOverPosition = 0;  // position of the last loud sample
    bool IsSilence = false;
    // Set up by SetSilenceDetectionDSP.
    SilencePost Post;
    std::uint32_t Notice = 0;
    std::shared_ptr<Processor> DSP;
};

// Owner thread: sets ioState up and installs the detector on iChannel at iPriority;
// MSG_SILENCE_ALARM and MSG_SILENCE_OK reach iPost. Returns the installed processor.
std::shared_ptr<Processor> SetSilenceDetectionDSP(SilencePost iPost, Channel& iChannel, TSilenceDetectorState& ioState,
                                                  int iPriority);
// Owner thread: removes the detector; nothing is posted afterwards.
void RemoveSilenceDetectionDSP(Channel& iChannel, TSilenceDetectorState& ioState);

// Lets iSplit start up to iMilliseconds back in its source's buffer: waits (polling every
// millisecond through iSleep) until the buffer holds that much or stops growing, then resets
// the reader there. Owner thread; blocks.
void PrerollSplitStream(SplitChannel& iSplit, int iMilliseconds,
                        const std::function<void(int iMilliseconds)>& iSleep = {});

// A push stream fed by a recording, with a split of it that must be drained as data arrives.
using SplitChannelRef = std::shared_ptr<SplitChannel>;
struct TRecordChannelPair {
    std::shared_ptr<PushChannel> RecordChannel;
    SplitChannelRef SplitChannel;
    std::vector<float> Scratch;  // sized by PrepareRecordChannelPair, never while recording
};

// Owner thread: sizes the drain buffer for pushes of up to iMaxBytes bytes.
void PrepareRecordChannelPair(TRecordChannelPair& ioPair, std::int64_t iMaxBytes);
// Capture thread: pushes iLength bytes of float frames and drains the split channel.
void PushRecordedData(TRecordChannelPair& ioPair, const float* iBuffer, std::uint32_t iLength) noexcept;

// A byte reader over a stream object given as three functions: the file procedures of a
// decoder that reads through the system's own streams. A size that throws counts as 0, a read
// that throws as an error (-1), and a seek succeeds only when the stream lands exactly there.
class BassStreamFileProcs final : public ByteReader {
public:
    struct Stream {
        std::function<std::int64_t(void* oData, std::int64_t iSize)> read;
        std::function<std::int64_t(std::int64_t iPosition)> seek;  // returns the new position
        std::function<std::int64_t()> size;
    };
    explicit BassStreamFileProcs(Stream iStream) : fStream(std::move(iStream)) {}
    std::int64_t read(void* oData, std::int64_t iSize) override;
    bool seek(std::int64_t iPosition) override;
    std::int64_t size() const override;

private:
    Stream fStream;
};

}  // namespace sendalon::audio
