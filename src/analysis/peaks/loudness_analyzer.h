#pragma once
// Loudness of a whole file in one pass: integrated loudness and loudness range after EBU R 128,
// sample and true peak, and for every level from -100 dB to 0 dB where the first and the last
// sample reaching it lie. Synchronous in the caller's thread (a worker, never the GUI thread);
// several threads may measure at once.
#include <QtCore/QUuid>
#include "analysis/peaks/analysis_decoder.h"
#include "audio/core/audio_intf.h"
#include "classes/enums/enum_types.h"
#include "classes/model/instance_object.h"

#include <array>
#include <functional>

using SendalonTypes::TLevelType;

struct TLoudnessInfo {
    static constexpr double NOT_MEASURED = -1000.0;
    static constexpr int LEVEL_POSITIONS = 101;  // -100 dB .. 0 dB

    double Duration = 0;  // seconds of the whole stream
    // dBFS, dBTP, LUFS; NOT_MEASURED where the meter had nothing to say.
    std::array<double, 3> Levels {NOT_MEASURED, NOT_MEASURED, NOT_MEASURED};
    // Loudness range in LU; NOT_MEASURED when the gated blocks give none.
    double LoudnessRange = NOT_MEASURED;
    // Index d + 100 for d dB: seconds to the first / last sample reaching that level, -1 if none.
    std::array<double, LEVEL_POSITIONS> FirstSampleValuePosition {};
    std::array<double, LEVEL_POSITIONS> LastSampleValuePosition {};
};

// Percent of the bytes measured; an exception thrown here ends the measurement.
using TLoudnessProgress = std::function<void(std::int64_t iPosition, std::int64_t iTotal)>;

// The interface the factory registers its classes under.
inline constexpr QUuid IID_ILoudnessAnalyzer{0xCDB7ADB4, 0xE72B, 0x45F1, 0xBA, 0x95, 0x6A, 0x4B, 0x49, 0x0D, 0xAE, 0xF3};

class ILoudnessAnalyzer : public virtual IInterface {
public:
    // From the decoder's current position to its end; the duration is the whole stream's.
    virtual void AnalyzeChannel(TAnalysisDecoder& iChannel, TLoudnessInfo& oResult,
                                const TLoudnessProgress& iProgress = {})
        = 0;
    // Throws Exception "BASS_StreamCreateFile: Error %s" when the data cannot be decoded.
    virtual void AnalyzeFile(IFileData* iFileData, TLoudnessInfo& oResult, const TLoudnessProgress& iProgress = {}) = 0;
    // An engine channel (a decoding stream of a whole file, as the file chains hand their
    // plug-ins) read from its position to its end on the caller's thread.
    virtual void AnalyzeAudioChannel(const TAudioChannel& iChannel, TLoudnessInfo& oResult,
                                     const TLoudnessProgress& iProgress = {})
        = 0;
};

class TBassLoudnessAnalyzer : public TInstanceObject, public virtual ILoudnessAnalyzer {
    SENDALON_CLASS(TBassLoudnessAnalyzer, TInstanceObject)
public:
    explicit TBassLoudnessAnalyzer(IInstanceData* iInstance);

    void AnalyzeChannel(TAnalysisDecoder& iChannel, TLoudnessInfo& oResult,
                        const TLoudnessProgress& iProgress = {}) override;
    void AnalyzeFile(IFileData* iFileData, TLoudnessInfo& oResult, const TLoudnessProgress& iProgress = {}) override;
    void AnalyzeAudioChannel(const TAudioChannel& iChannel, TLoudnessInfo& oResult,
                             const TLoudnessProgress& iProgress = {}) override;

private:
    // The measurement over any reader of float frames (fewer than asked, or 0, at the end).
    static void Measure(int iChannels, int iRate, std::int64_t iLengthFrames,
                        const std::function<std::int64_t(float*, std::int64_t)>& iRead, TLoudnessInfo& oResult,
                        const TLoudnessProgress& iProgress);
};
