#pragma once
// The processing tests run plug-ins on the instance the program's start-up makes, its audio
// module's engine rendering offline: a signal computed in the test is pulled through the plug-in
// and compared with a reference computed in the test.
#include "../app/startup_instance.h"
#include "../log_texts.h"
#include "../platform/audio/test_engine_support.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"
#include "platform/audio/engine/channel.h"
#include "platform/audio/engine/channel_sources.h"

#include <cmath>
#include <functional>
#include <memory>
#include <vector>

namespace processingtest {

inline constexpr int kRate = 48000;

// The instance the program's start-up makes, its audio module rendering offline. iIni: the
// station's main configuration file. One at a time: start-up's seams are the process's.
class TProgramInstance {
public:
    explicit TProgramInstance(const QByteArray& iIni = {}) : fRun(startuptest::OfflineStartup(iIni)) { }
    TInstanceData* get() const { return fRun.instance(); }
    TInstanceData* operator->() const { return fRun.instance(); }
    sendalon::audio::Engine& engine() const { return fRun.Engine(); }
    startuptest::TStartupInstance& run() { return fRun; }

private:
    startuptest::TStartupInstance fRun;
};

// A channel that plays iSamples (interleaved, iChannels wide) once.
inline TAudioChannel SignalChannel(sendalon::audio::Engine& iEngine, std::vector<float> iSamples, int iChannels,
                                   int iRate = kRate)
{
    auto samples = std::make_shared<std::vector<float>>(std::move(iSamples));
    auto cursor = std::make_shared<std::int64_t>(0);
    const std::int64_t total = std::int64_t(samples->size()) / iChannels;
    return iEngine.createCallbackChannel(
        {iRate, iChannels}, [samples, cursor, total, iChannels](float* oFrames, std::int64_t iFrames) {
            const std::int64_t n = std::min(iFrames, total - *cursor);
            std::copy_n(samples->data() + *cursor * iChannels, n * iChannels, oFrames);
            *cursor += n;
            return n;
        });
}

// iFrames frames of iChannels channels, sample (frame, channel) from iFunction.
inline std::vector<float> Generate(std::int64_t iFrames, int iChannels, const std::function<float(std::int64_t, int)>& iFunction)
{
    std::vector<float> out(std::size_t(iFrames * iChannels));
    for (std::int64_t f = 0; f < iFrames; ++f)
        for (int c = 0; c < iChannels; ++c)
            out[std::size_t(f * iChannels + c)] = iFunction(f, c);
    return out;
}

inline double PeakDB(const std::vector<float>& iSamples, std::size_t iFrom = 0)
{
    float peak = 0;
    for (std::size_t i = iFrom; i < iSamples.size(); ++i)
        peak = std::max(peak, std::fabs(iSamples[i]));
    return peak > 0 ? 20.0 * std::log10(double(peak)) : -400.0;
}

// The entries of the instance's system log at or above iLevel.
inline QStringList LogTexts(IInstanceData* iInstance, TLogCategory iCategory)
{
    return SystemLogTexts(iInstance, iCategory);
}

}  // namespace processingtest
