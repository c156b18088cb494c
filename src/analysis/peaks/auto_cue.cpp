/*
 * Finds where a file's audible part begins, where it starts to fade and where it ends, by
 * comparing sample magnitudes with configured thresholds, and stores the results as cue positions
 * of a playlist item. The constructor reads the settings; the Perform calls all end in
 * PerformAutoCueSelective, which merges them with the caller's wishes, decodes through a
 * TAnalysisDecoder and then updates the item. SearchCuePositions measures forward from the start
 * for the cue-in and backward from the end for the other two.
 */
#include "analysis/peaks/auto_cue.h"

#include "platform/audio/engine/audio_toolbox.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "classes/model/instance_data.h"
#include "classes/system/exception.h"
#include "classes/texts/value_text.h"

#include <algorithm>
#include <cmath>
#include <vector>

using SendalonTypes::ptCueIn;
using SendalonTypes::ptCueOut;
using SendalonTypes::ptFadeOut;

namespace {

const QString kCategory = QStringLiteral("Sendalon");
const QString kSection = QStringLiteral("AutoCue");

// The index shared by fEnabled, fThreshold and kKeys. PerformAutoCueSelective uses the same
// numbers as literals, so the order must change in all places at once. Other cue types give -1,
// which Enabled turns into false and Threshold into 0.
int Slot(TCuePositionType iType)
{
    switch (iType) {
    case ptCueIn:
        return 0;
    case ptFadeOut:
        return 1;
    case ptCueOut:
        return 2;
    default:
        return -1;
    }
}

const char* const kKeys[3] = {"CueIn", "FadeOut", "CueOut"};

}  // namespace

TBassAutoCueEngine::TBassAutoCueEngine(IInstanceData* iInstance) : TInstanceObject(iInstance)
{
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (!config)
        return;
    const int defaults[3] = {-200, -20, -200};
    for (int slot = 0; slot < 3; ++slot) {
        const QString key = QString::fromLatin1(kKeys[slot]);
        fEnabled[std::size_t(slot)] = config->ReadOnOff(kCategory, kSection, key + QStringLiteral("Enabled"), true);
        const QString text = config->ReadString(kCategory, kSection, key + QStringLiteral("Threshold"),
                                                QString::number(defaults[slot]));
        double value = 0;
        if (!TryStrToDoubleAnySep(text.trimmed(), value))
            throw Exception(QStringLiteral("Invalid floating point value: %1").arg(text));
        // Drops the fraction toward zero, so a setting of -20.7 acts as -20.
        fThreshold[std::size_t(slot)] = int(std::trunc(value));
    }
    fMaxFadeLength = config->ReadFloat(kCategory, kSection, QStringLiteral("MaxFadeLength"), 0);
    const int buffer = config->ReadInteger(kCategory, kSection, QStringLiteral("BufferSize"), 262144);
    // A block must hold at least one frame of any file; a nonsense size falls back.
    fSearchBufferSize = buffer >= 64 ? std::uint32_t(buffer) : 262144u;
}

bool TBassAutoCueEngine::Enabled(TCuePositionType iType) const
{
    const int slot = Slot(iType);
    return slot >= 0 && fEnabled[std::size_t(slot)];
}

int TBassAutoCueEngine::Threshold(TCuePositionType iType) const
{
    const int slot = Slot(iType);
    return slot >= 0 ? fThreshold[std::size_t(slot)] : 0;
}

void TBassAutoCueEngine::PerformAutoCueItem(IPlaylistItem* iItem)
{
    PerformAutoCueItemSelective(iItem, TCuePositionTypes {ptCueIn, ptFadeOut, ptCueOut}, false);
}

void TBassAutoCueEngine::PerformAutoCueItemSelective(IPlaylistItem* iItem, TCuePositionTypes iTypes, bool iForce)
{
    IFilePlaylistItem* file = iItem ? iItem->AsFile() : nullptr;
    if (!file)
        throw sendalon::audio::EBassAudio(QStringLiteral("BASS_StreamCreateFileUser: the item has no file"));
    Ref<IFileData> data;
    try {
        data = file->CreateFileData(SendalonTypes::apOnAir);
    } catch (const std::exception& e) {
        throw sendalon::audio::EBassAudio(
            QStringLiteral("BASS_StreamCreateFileUser: %1").arg(QString::fromUtf8(e.what())));
    }
    PerformAutoCueSelective(iItem, data.get(), iTypes, iForce);
}

void TBassAutoCueEngine::PerformAutoCue(IPlaylistItem* iItem, IFileData* iFileData)
{
    PerformAutoCueSelective(iItem, iFileData, TCuePositionTypes {ptCueIn, ptFadeOut, ptCueOut}, false);
}

// iForce overrides the configured switches but not iTypes: a type is searched only if the caller
// asked for it. iItem is used unchecked and must not be null.
void TBassAutoCueEngine::PerformAutoCueSelective(IPlaylistItem* iItem, IFileData* iFileData, TCuePositionTypes iTypes,
                                                 bool iForce)
{
    TAutoCueSearch search;
    search.CueIn = (iForce || fEnabled[0]) && iTypes.Contains(ptCueIn);
    search.FadeOut = (iForce || fEnabled[1]) && iTypes.Contains(ptFadeOut);
    search.CueOut = (iForce || fEnabled[2]) && iTypes.Contains(ptCueOut);
    search.CueInThreshold = float(fThreshold[0]);
    search.FadeOutThreshold = float(fThreshold[1]);
    search.CueOutThreshold = float(fThreshold[2]);
    search.MaxFadeLength = fMaxFadeLength;
    search.BufferSize = fSearchBufferSize;

    // Decoding happens before the item's update opens: the item's lock is never held while a
    // file is read.
    TAutoCuePositions found;
    if (search.CueIn || search.FadeOut || search.CueOut) {
        std::unique_ptr<TAnalysisDecoder> channel;
        try {
            channel = std::make_unique<TAnalysisDecoder>(iFileData);
        } catch (const std::exception& e) {
            throw sendalon::audio::EBassAudio(
                QStringLiteral("BASS_StreamCreateFileUser: %1").arg(QString::fromUtf8(e.what())));
        }
        found = SearchCuePositions(*channel, search);
    }

    iItem->BeginUpdate();
    try {
        // The choice goes by iTypes, not by what was searched: a requested type that is switched
        // off is still set, to the value a fresh TAutoCuePositions holds.
        if (iTypes.Contains(ptCueIn))
            iItem->SetCuePosition(ptCueIn, found.CueIn);
        if (iTypes.Contains(ptFadeOut))
            iItem->SetCuePosition(ptFadeOut, found.FadeOut);
        if (iTypes.Contains(ptCueOut))
            iItem->SetCuePosition(ptCueOut, found.CueOut);
    } catch (...) {
        iItem->EndUpdate();
        throw;
    }
    iItem->EndUpdate();
}

TAutoCuePositions TBassAutoCueEngine::SearchCuePositions(TAnalysisDecoder& iChannel, const TAutoCueSearch& iSearch)
{
    TAutoCuePositions result;
    if (!iSearch.CueIn && !iSearch.FadeOut && !iSearch.CueOut)
        return result;
    const int channels = iChannel.channels();
    // Whole frames per block: a backward block then starts on a frame, and a sample's frame
    // (the time every channel of it shares) is known.
    const std::int64_t blockFrames = std::max<std::int64_t>(iSearch.BufferSize / std::uint32_t(channels), 1);
    // BufferSize counts samples, not frames: 262144 is 131072 frames in stereo, but 43690 frames
    // with six channels.
    std::vector<float> buffer(std::size_t(blockFrames * channels));
    const float cueIn = DBToLinear(iSearch.CueInThreshold);
    const float fadeOut = DBToLinear(iSearch.FadeOutThreshold);
    const float cueOut = DBToLinear(iSearch.CueOutThreshold);
    auto& decoder = iChannel.decoder();

    if (iSearch.CueIn) {
        std::int64_t frame = 0;
        bool found = false;
        while (!found) {
            std::int64_t frames = 0;
            try {
                frames = decoder.read(buffer.data(), blockFrames);
            } catch (const std::exception&) {
                frames = 0;  // an unreadable rest counts as the end
            }
            if (frames <= 0)
                break;
            const std::int64_t samples = frames * channels;
            // One channel strictly above the threshold is enough. In stereo, sample 7 of a block
            // starting at frame 1000 belongs to frame 1003, and the cue-in is the start of that
            // frame.
            for (std::int64_t s = 0; s < samples; ++s)
                if (std::fabs(buffer[std::size_t(s)]) > cueIn) {
                    result.CueIn = iChannel.framesToSeconds(frame + s / channels);
                    found = true;
                    break;
                }
            frame += frames;
        }
    }

    // Walking backward, the first sample over a threshold is the last loud one in the file. Both
    // searches share one pass, each dropping out once its position is set.
    bool doFade = iSearch.FadeOut;
    bool doCue = iSearch.CueOut;
    // A length of 0 means the decoder cannot tell, and the backward walk is then skipped.
    std::int64_t remaining = iChannel.lengthFrames();
    while ((doFade || doCue) && remaining > 0) {
        const std::int64_t block = std::min(blockFrames, remaining);
        remaining -= block;
        // The target is absolute, so it does not matter where the cue-in search left the decoder.
        // With 300000 frames and blocks of 131072 the walk seeks to 168928, then 37856, then 0
        // with a last block of 37856 frames.
        if (!decoder.seek(remaining))
            break;
        std::int64_t got = 0;
        try {
            // A read may return fewer frames than asked, so it repeats until the block is full; an
            // exception ends the filling but keeps the frames already counted in got.
            while (got < block) {
                const std::int64_t frames = decoder.read(buffer.data() + got * channels, block - got);
                if (frames <= 0)
                    break;
                got += frames;
            }
        } catch (const std::exception&) { }
        if (got <= 0)
            break;
        // The frames beyond a short read are not known; the walk starts at the last one read.
        for (std::int64_t s = got * channels - 1; s >= 0 && (doFade || doCue); --s) {
            const float x = std::fabs(buffer[std::size_t(s)]);
            // The end of the frame, not its start: in stereo, sample 7 lies in frame 3 of the
            // block, so the position is four frames past remaining and the loud frame still plays.
            const double after = iChannel.framesToSeconds(remaining + s / channels + 1);
            if (doFade && x > fadeOut) {
                result.FadeOut = after;
                doFade = false;
            }
            if (doCue && x > cueOut) {
                result.CueOut = after;
                doCue = false;
            }
        }
    }

    // Applies only when both ends were searched and a limit is set: with a fade-out at 180 s, a
    // cue-out at 195 s and a limit of 10, the cue-out moves to 190 s.
    if (iSearch.FadeOut && iSearch.CueOut && iSearch.MaxFadeLength > 0
        && result.CueOut - result.FadeOut > iSearch.MaxFadeLength)
        result.CueOut = result.FadeOut + iSearch.MaxFadeLength;
    return result;
}
