/*
 * Turns "sine:" and "pink:" URLs into generators, and gives each client a mono engine channel fed
 * by a callback. CreateGeneratorStreamData parses the URL and builds the matching subclass, whose
 * constructor checks the numbers. CreateClientStream takes a sample function from the subclass's
 * MakeProducer, hands it to the engine and keeps the channel in a map under the update lock until
 * FreeClientStream erases it. The sample functions work on a state of their own, so pulling
 * samples needs no lock of the generator.
 */
#include "audio/silence/bass_generator_stream_data.h"

#include "audio/wav/silence_file_data.h"  // TSilenceFileData::SystemSampleRate
#include "classes/texts/value_text.h"  // DBToLinear
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"

#include <QtCore/QRegularExpression>

#include <atomic>
#include <cmath>
#include <numbers>

using namespace Qt::StringLiterals;

// ---------------------------------------------------------------------------------------------
// URLs

bool IsGeneratorURL(const QString& iURL) { return iURL.startsWith(u"sine:"_s) || iURL.startsWith(u"pink:"_s); }

Ref<IGeneratorStreamData> CreateGeneratorStreamData(IInstanceData* iInstance, const QString& iURL,
                                                    int iPreferredSamplerate)
{
    if (!IsGeneratorURL(iURL))
        return nullptr;
    const int preferred
        = iPreferredSamplerate > 0 ? iPreferredSamplerate : TSilenceFileData::SystemSampleRate(iInstance);
    // A number the URL gives that does not fit an integer is as wrong as one that is no number.
    auto number = [](const QString& iText) {
        bool ok = false;
        const int value = iText.toInt(&ok);
        if (!ok)
            throw Exception(u"Invalid URL format"_s);
        return value;
    };
    if (iURL.startsWith(u"sine:"_s)) {
        // Groups 2 and 4 hold the comma with its number, so the numbers are read from 1, 3 and 5:
        // "sine:440,-20,44100" gives 440, -20 and 44100. A rate can only follow a level;
        // "sine:440,,44100" does not match.
        static const QRegularExpression form(u"^sine:(\\d+)(,(-?\\d+))?(,(\\d+))?$"_s);
        const QRegularExpressionMatch match = form.match(iURL);
        if (!match.hasMatch())
            throw Exception(u"Invalid URL format"_s);
        const int frequency = number(match.captured(1));
        const int level = match.hasCaptured(3) ? number(match.captured(3)) : 0;
        const int rate = match.hasCaptured(5) ? number(match.captured(5)) : preferred;
        return Ref<IGeneratorStreamData>(Create<TBassSineStreamData>(iInstance, frequency, level, rate).get());
    }
    // Unlike in the sine form, the level may be left out before a rate: "pink:,48000" is 0 dB at
    // 48000. The pattern lets a minus sign through in the rate; "pink:-12,-5" matches and is then
    // refused by the constructor.
    static const QRegularExpression form(u"^pink:(-?\\d+)?(,(-?\\d+))?$"_s);
    const QRegularExpressionMatch match = form.match(iURL);
    if (!match.hasMatch())
        throw Exception(u"Invalid URL format"_s);
    const int level = match.hasCaptured(1) ? number(match.captured(1)) : 0;
    const int rate = match.hasCaptured(3) ? number(match.captured(3)) : preferred;
    return Ref<IGeneratorStreamData>(Create<TBassPinkNoiseStreamData>(iInstance, level, rate).get());
}

// ---------------------------------------------------------------------------------------------
// TBaseGeneratorStreamData

TBaseGeneratorStreamData::TBaseGeneratorStreamData(IInstanceData* iInstance, int iSamplerate)
    : TUpdateObject(iInstance), fSamplerate(iSamplerate)
{ }

TBaseGeneratorStreamData::~TBaseGeneratorStreamData() = default;

TAudioChannel TBaseGeneratorStreamData::CreateClientStream()
{
    Ref<IBassAudioModule> module = GetBassAudioModule(Instance());
    if (!module) {
        sendalon::audio::SetLastError(sendalon::audio::ErrorCode::NoAudio);
        sendalon::audio::RaiseBassError(u"BASS_StreamCreate"_s);
    }
    TAudioChannel channel
        = module->GetEngine().createCallbackChannel(sendalon::audio::StreamFormat {fSamplerate, 1}, MakeProducer());
    sendalon::audio::BassCheck(u"BASS_StreamCreate"_s, channel != nullptr);
    // The lock is taken only now, for the map; the engine has made the channel without it. The
    // entry is keyed by the channel's address, by which FreeClientStream finds it again.
    TUpdateScope update(*this);
    fChannels.emplace(channel.get(), channel);
    return channel;
}

void TBaseGeneratorStreamData::FreeClientStream(const TAudioChannel& iStream)
{
    TUpdateScope update(*this);
    fChannels.erase(iStream.get());
}

int TBaseGeneratorStreamData::ClientStreamCount()
{
    TReadScope read(*this);
    return int(fChannels.size());
}

// ---------------------------------------------------------------------------------------------
// Sine

TBassSineStreamData::TBassSineStreamData(IInstanceData* iInstance, int iFrequency, int iLevel, int iSampleRate)
    : TBaseGeneratorStreamData(iInstance, iSampleRate), fFrequency(iFrequency), fLevel(iLevel)
{
    // A frequency of 0 would give a Step of 0, and the phase would never leave its start.
    if (iFrequency == 0)
        throw Exception(u"Invalid frequency"_s);
    // MakeProducer takes the frequency modulo the rate and divides by the rate, so it relies on a
    // rate above 0.
    if (iSampleRate <= 0)
        throw Exception(u"Invalid sample rate"_s);
}

QString TBassSineStreamData::GetDescription() { return u"Sine Wave %1 Hz"_s.arg(fFrequency); }

TBaseGeneratorStreamData::TProduce TBassSineStreamData::MakeProducer()
{
    struct TSineState {
        float Factor;
        std::int64_t Rate;
        // Advance of the phase per sample, in 1/Rate of a turn.
        std::int64_t Step;
        // The phase in 1/Rate of a turn: frequency x samples so far, modulo the rate.
        std::int64_t Phase = 0;
    };
    const std::int64_t rate = fSamplerate;
    // The step is brought into 0 to rate - 1, also for a negative frequency or one above the rate:
    // at 48000, 1000 gives 1000, 50000 gives 2000 and -1000 gives 47000. Whole turns left out this
    // way do not change the sine. The 64-bit sum keeps the addition from overflowing.
    auto state = std::make_shared<TSineState>(
        TSineState {DBToLinear(float(fLevel)), rate, ((std::int64_t(fFrequency) % rate) + rate) % rate});
    return [state](float* oSamples, std::int64_t iFrames) -> std::int64_t {
        const double turn = 2.0 * std::numbers::pi / double(state->Rate);
        for (std::int64_t i = 0; i < iFrames; ++i) {
            oSamples[i] = float(std::sin(turn * double(state->Phase)) * state->Factor);
            state->Phase += state->Step;
            // One subtraction is enough because phase and step are both below the rate, so their
            // sum is below twice the rate: 47500 + 1000 = 48500 becomes 500 at 48000.
            if (state->Phase >= state->Rate)
                state->Phase -= state->Rate;
        }
        return iFrames;
    };
}

// ---------------------------------------------------------------------------------------------
// Pink noise

TBassPinkNoiseStreamData::TBassPinkNoiseStreamData(IInstanceData* iInstance, int iLevel, int iSampleRate)
    : TBaseGeneratorStreamData(iInstance, iSampleRate), fLevel(iLevel)
{
    if (iSampleRate <= 0)
        throw Exception(u"Invalid sample rate"_s);
}

QString TBassPinkNoiseStreamData::GetDescription() { return u"Pink Noise"_s; }

TBaseGeneratorStreamData::TProduce TBassPinkNoiseStreamData::MakeProducer()
{
    // The state belongs to one producer. The filter memories start at 0 and carry over from one
    // call to the next, so the noise runs on without a break at block borders.
    struct TPinkNoiseState {
        float Amplitude;
        std::uint64_t Random;
        float buf0 = 0, buf1 = 0, buf2 = 0, buf3 = 0, buf4 = 0, buf5 = 0, buf6 = 0;
    };
    // Distinct seeds per stream; the noise need not repeat from run to run, but may.
    static std::atomic<std::uint64_t> seeds {0x9E3779B97F4A7C15ull};
    // The atomic add lets streams be made on several threads at once. Setting the lowest bit keeps
    // the seed from being 0, a state xorshift never leaves: the output would then be constant.
    const std::uint64_t seed = seeds.fetch_add(0x9E3779B97F4A7C15ull) | 1u;
    auto state = std::make_shared<TPinkNoiseState>(TPinkNoiseState {DBToLinear(float(fLevel)) * 0.129f, seed});
    return [state](float* oSamples, std::int64_t iFrames) -> std::int64_t {
        TPinkNoiseState& s = *state;
        for (std::int64_t i = 0; i < iFrames; ++i) {
            // xorshift64*: 24 bits make a float in [0, 1) exactly.
            s.Random ^= s.Random >> 12;
            s.Random ^= s.Random << 25;
            s.Random ^= s.Random >> 27;
            const std::uint64_t bits = (s.Random * 0x2545F4914F6CDD1Dull) >> 40;
            // Stretches [0, 1) to [-1, 1): bits of 0 give -1, 8388608 gives 0, and the largest
            // value, 16777215, stays just below 1.
            const float white = float(bits) * (1.0f / 16777216.0f) * 2.0f - 1.0f;
            // Each of buf0 to buf5 is a one-pole filter that keeps a part of its old value and
            // adds new noise. The nearer the factor is to 1, the longer it remembers and the lower
            // the frequencies it favours; the sum of these slopes forms the pink spectrum.
            s.buf0 = 0.99886f * s.buf0 + 0.0555179f * white;
            s.buf1 = 0.99332f * s.buf1 + 0.0750759f * white;
            s.buf2 = 0.969f * s.buf2 + 0.153852f * white;
            s.buf3 = 0.8665f * s.buf3 + 0.3104856f * white;
            s.buf4 = 0.55f * s.buf4 + 0.5329522f * white;
            s.buf5 = -0.7616f * s.buf5 - 0.016898f * white;
            oSamples[i]
                = (s.buf0 + s.buf1 + s.buf2 + s.buf3 + s.buf4 + s.buf5 + s.buf6 + 0.5362f * white) * s.Amplitude;
            // Set after the sample is written, so the sum above uses the white value of the sample
            // before. Moved above the sum, it would lose this delay of one sample.
            s.buf6 = 0.115926f * white;
        }
        return iFrames;
    };
}
