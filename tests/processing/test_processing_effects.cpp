/*
 * Signals computed in the tests are pulled through effect and downmix plug-ins, and the output is
 * compared with values worked out beside them, sample by sample or as a peak level. One fixture
 * supplies the program instance. A signal test builds a channel, sets up a plug-in, makes it
 * active, attaches it and then renders; rendering uses the channel up, so each case makes its own.
 * The other tests look at what surrounds the sound: the parameter block sent to the effect, the
 * number of blocks, the stored configuration and the log.
 */
#include "processing_test_support.h"

#include "classes/config/config_values.h"
#include "processing/downmix/downmix_plugins.h"
#include "processing/effects/effect_plugins.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;
using namespace processingtest;
using sendalon::audio::testing::Render;

namespace {

// A block word holds either a float or an integer, and the block itself does not say which, so the
// caller names the integer words. Read as a float, the bits of the integer -1 would be a NaN,
// which compares unequal even to itself. The default index -1 matches no word.
std::vector<float> Floats(const TFXBlock& iBlock, int iIntWord1 = -1, int iIntWord2 = -1)
{
    std::vector<float> out;
    for (std::size_t i = 0; i < iBlock.size(); ++i)
        out.push_back(int(i) == iIntWord1 || int(i) == iIntWord2 ? float(iBlock[i].Int) : iBlock[i].Float);
    return out;
}

// GoogleTest builds a new fixture for each test, so every test starts with its own program
// instance, and log lines or plug-ins of one test do not reach the next.
class ProcessingEffects : public ::testing::Test {
protected:
    // Gives back a plug-in that is already attached and still has its default parameters, so
    // whatever the test changes afterwards goes to a running effect. The check is an EXPECT
    // because the ASSERT macros cannot be used in a function that returns a value.
    template <class T>
    Ref<T> Running(const TAudioChannel& iChannel)
    {
        Ref<T> plugin = Create<T>(instance.get());
        plugin->SetActive(true);
        plugin->Attach(iChannel, 0);
        EXPECT_TRUE(plugin->IsTurnedOn());
        return plugin;
    }

    TProgramInstance instance;
};

// ---------------------------------------------------------------------------------------------
// The parameter model

TEST_F(ProcessingEffects, NewPluginsHoldTheirDefaultsAndPackThemInTheirOrder)
{
    // The position of a parameter in the list is not always its position in the block:
    // amplification has the channel word first and its volume in word 1, while the others have the
    // channel word last.
    struct Case {
        Ref<TBaseBassFXDSPPlugin> plugin;
        QStringList keys;
        int channelWord;
        int boolWord;  // -1: none
        std::vector<float> block;
    };
    // These are the linear factors of -0.5, -30 and -15 dB, about 0.944, 0.032 and 0.178. The
    // dynamic amplifier and the simple compressor send levels in this form, while the advanced
    // compressor sends its -15 as decibels. The comparison further down is exact, so the plug-in
    // has to arrive at the same float.
    const float db05 = float(std::pow(10.0, -0.5 / 20));
    const float db30 = float(std::pow(10.0, -30.0 / 20));
    const float db15 = float(std::pow(10.0, -15.0 / 20));
    Case cases[] = {
        {Create<TAmplificationDSPPlugin>(instance.get()), {u"Volume"_s}, 0, -1, {-1, 1.0f}},
        {Create<TDynamicAmplificationDSPPlugin>(instance.get()),
         {u"Target"_s, u"Quiet"_s, u"Rate"_s, u"Gain"_s, u"Delay"_s},
         5,
         -1,
         {db05, db30, 0.01f, 1.0f, 0.35f, -1}},
        {Create<TCompressorDSPPlugin>(instance.get()), {u"Threshold"_s, u"Attack"_s, u"Release"_s}, 3, -1, {db15, 10, 50, -1}},
        {Create<TAdvancedCompressorDSPPlugin>(instance.get()),
         {u"Gain"_s, u"Threshold"_s, u"Ratio"_s, u"Attack"_s, u"Release"_s},
         5,
         -1,
         {0, -15, 3, 10, 50, -1}},
        {Create<TEchoDelayDSPPlugin>(instance.get()),
         {u"DryMix"_s, u"WetMix"_s, u"Feedback"_s, u"Delay"_s, u"Stereo"_s},
         5,
         4,
         {0, 1, 0, 2, 0, -1}},
    };
    for (Case& c : cases) {
        const QString name = c.plugin->GetObjectClassID();
        const TDSPParameterList list = c.plugin->GetParameterList();
        // This has to stop the test on a mismatch, because the loop below indexes the list and the
        // values by the expected keys.
        ASSERT_EQ(int(list.size()), c.keys.size()) << qPrintable(name);
        const TDSPParameterValues values = c.plugin->GetAllParameters();
        Ref<IConfigValues> config = c.plugin->GetConfig();
        for (int i = 0; i < c.keys.size(); ++i) {
            EXPECT_EQ(list[std::size_t(i)].Name, c.keys[i]) << qPrintable(name);
            EXPECT_EQ(values[std::size_t(i)], list[std::size_t(i)].DefaultValue) << qPrintable(name);
            // A new plug-in already writes every key, not only those that differ from their
            // defaults.
            EXPECT_TRUE(config->IndexOfName(c.keys[i]) >= 0) << qPrintable(name) << " " << qPrintable(c.keys[i]);
        }
        const TFXBlock block = c.plugin->BuildParameterBlock();
        EXPECT_EQ(block[std::size_t(c.channelWord)].Int, -1) << qPrintable(name);
        EXPECT_EQ(Floats(block, c.channelWord, c.boolWord), c.block) << qPrintable(name);
    }
    // Switching the echo's stereo link on sends 1 in its fifth word.
    Ref<TEchoDelayDSPPlugin> echo = Create<TEchoDelayDSPPlugin>(instance.get());
    echo->SetParameter(4, true);
    EXPECT_EQ(echo->BuildParameterBlock()[4].Int, 1);
    // -200 dB reaches the effect as 0, 0 dB as 1.
    Ref<TAmplificationDSPPlugin> amp = Create<TAmplificationDSPPlugin>(instance.get());
    // The plain formula would give 10^(-200/20) = 1e-10, which a float can hold, so the exact 0
    // expected here means that the bottom of the range is treated as silence.
    amp->SetParameter(0, -200.0);
    EXPECT_EQ(amp->BuildParameterBlock()[1].Float, 0.0f);
    EXPECT_FALSE(QueryRef<IFileDSPPlugin>(Ref<IDSPPlugin>(Create<TDynamicAmplificationDSPPlugin>(instance.get()))));
    EXPECT_FALSE(Create<TDynamicAmplificationDSPPlugin>(instance.get())->GetCapabilities().Contains(SendalonTypes::pcHandleFile));
}

TEST_F(ProcessingEffects, ChangesReachTheEffectOnceAnUpdateEndsAndEqualValuesSendNothing)
{
    TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(96000, 0.5f), 2);
    Ref<TAdvancedCompressorDSPPlugin> plugin = Running<TAdvancedCompressorDSPPlugin>(channel);
    // Only the growth from here on is checked, since attaching may send more than one block.
    const int sent = plugin->GetBlocksSent();
    EXPECT_GE(sent, 1);
    {
        // The braces matter: changes are held back while the scope object lives, and its
        // destructor ends the update, so both values leave in a single block.
        TUpdateScope update(*plugin);
        plugin->SetParameter(0, 6.0);
        plugin->SetParameter(2, 4.0);
        EXPECT_EQ(plugin->GetBlocksSent(), sent);
    }
    EXPECT_EQ(plugin->GetBlocksSent(), sent + 1);
    // Parameters 0 and 2 carry the new values and the rest their defaults, which shows that a
    // block is always the whole set and not just the changes.
    EXPECT_EQ(Floats(plugin->GetLastBlockSent(), 5), (std::vector<float> {6, -15, 4, 10, 50, -1}));
    plugin->SetParameter(0, 6.0);  // the same value
    EXPECT_EQ(plugin->GetBlocksSent(), sent + 1);
    // The plug-in has five parameters, so 5 is the first index past the end. A full set must
    // likewise have exactly as many values as there are parameters.
    EXPECT_THROW(plugin->SetParameter(5, 1.0), std::out_of_range);
    EXPECT_THROW(plugin->GetParameter(-1), std::out_of_range);
    EXPECT_THROW(plugin->SetAllParameters({1.0, 2.0}), std::invalid_argument);
}

TEST_F(ProcessingEffects, ValuesAreStoredAsReadAndBroughtIntoRangeOnlyForTheEffectWithOneLogLine)
{
    // From a stored section (text) or set by a caller (value); the range of "Volume" is
    // -200 .. 60 dB; a value that is no number reaches the effect as the default, 0 dB.
    struct Case {
        const char* stored;  // null: set through SetParameter
        double value;
        double sentDB;
        bool outOfRange;
    };
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const Case cases[] = {
        {"500", 500, 60, true}, {"-900", -900, -200, true}, {"12.5", 12.5, 12.5, false},
        {nullptr, nan, 0, true}, {nullptr, inf, 60, true},   {nullptr, -inf, -200, true},
    };
    for (const Case& c : cases) {
        const QString what = c.stored ? QString::fromLatin1(c.stored) : QString::number(c.value);
        Ref<IConfigValues> config(new TConfigStringList());
        if (c.stored)
            config->WriteString(u"Volume"_s, QString::fromLatin1(c.stored));
        // 9600 values are 4800 stereo frames, just what is rendered below. The level is this low
        // so that the largest gain, 60 dB or a factor of 1000, brings it to 1.0 and no higher.
        TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(9600, 0.001f), 2);
        Ref<TAmplificationDSPPlugin> running = Running<TAmplificationDSPPlugin>(channel);
        // The cases share one instance and so one log, which is why only the lines added since
        // this point are counted.
        const int warningsBefore = int(LogTexts(instance.get(), lcWarning).size());
        if (c.stored)
            running->SetConfig(config.get());
        else
            running->SetParameter(0, c.value);
        // Kept and saved as given.
        const double kept = running->GetParameter(0).toDouble();
        // Compared as text because NaN is not equal to itself, while both sides print as "nan".
        EXPECT_EQ(QString::number(kept), QString::number(c.value)) << qPrintable(what);
        if (c.stored) {
            EXPECT_EQ(running->GetConfig()->ReadString(u"Volume"_s, {}).toDouble(), c.value) << qPrintable(what);
        }
        const QStringList warnings = LogTexts(instance.get(), lcWarning);
        EXPECT_EQ(int(warnings.size()) - warningsBefore, c.outOfRange ? 1 : 0) << qPrintable(what);
        if (c.outOfRange && !warnings.isEmpty()) {
            EXPECT_TRUE(warnings.last().contains(u"Volume"_s)) << qPrintable(warnings.last());
        }
        const float expected = float(DSPDBToLinear(c.sentDB));
        // Word 1 is the volume as a linear factor: a stored 500 is held to 60 dB and arrives as
        // 1000, although GetParameter still answers 500.
        EXPECT_FLOAT_EQ(running->GetLastBlockSent()[1].Float, expected) << qPrintable(what);
        const std::vector<float> out = Render(*channel, 4800);
        EXPECT_FLOAT_EQ(out[4000], 0.001f * expected) << qPrintable(what);
        running->Detach();
    }
}

// A stored value that is no finite number is kept as the text it was, through any number of
// loads and saves; only the effect gets a number in range (the default for one that is none).
TEST_F(ProcessingEffects, AStoredValueThatIsNoFiniteNumberIsSavedBackAsItWasStored)
{
    // The saved text differs from the stored one only for "12,5": the comma is accepted as a
    // decimal separator, so the value counts as a number and is written back with a point.
    struct Case {
        const char* stored;
        const char* saved;
        double sentDB;  // NaN: not checked
    };
    // NaN can mark the unchecked cases because no case expects NaN to reach the effect, whereas
    // any ordinary number could be a real expectation.
    const double unchecked = std::numeric_limits<double>::quiet_NaN();
    const Case cases[] = {
        {"nan", "nan", 0},       {"NaN", "NaN", 0},     {"inf", "inf", 60},         {"-inf", "-inf", -200},
        {"Infinity", "Infinity", unchecked},            {"1e999", "1e999", unchecked}, {"loud", "loud", 0},
        {"12,5", "12.5", 12.5},  {"-3", "-3", -3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored);
        Ref<IConfigValues> config(new TConfigStringList());
        config->WriteString(u"Volume"_s, QString::fromLatin1(c.stored));
        config->WriteString(u"Enabled"_s, u"on"_s);
        TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(9600, 0.001f), 2);
        Ref<TAmplificationDSPPlugin> running = Running<TAmplificationDSPPlugin>(channel);
        running->SetConfig(config.get());
        EXPECT_EQ(running->GetConfig()->ReadString(u"Volume"_s, {}), QString::fromLatin1(c.saved));
        // Saved and loaded again, twice: the text stays.
        Ref<TAmplificationDSPPlugin> copy = Create<TAmplificationDSPPlugin>(instance.get());
        // Each plug-in loads what the one before it saved, so a text that changed a little with
        // every round would show up at the end of the chain. These two are never attached, so
        // keeping the text does not depend on a running effect.
        copy->SetConfig(running->GetConfig().get());
        Ref<TAmplificationDSPPlugin> again = Create<TAmplificationDSPPlugin>(instance.get());
        again->SetConfig(copy->GetConfig().get());
        EXPECT_EQ(again->GetConfig()->ReadString(u"Volume"_s, {}), QString::fromLatin1(c.saved));
        if (!std::isnan(c.sentDB)) {
            EXPECT_FLOAT_EQ(running->GetLastBlockSent()[1].Float, float(DSPDBToLinear(c.sentDB)));
        }
        running->Detach();
    }
}

TEST_F(ProcessingEffects, TheAmplificationCaptionShowsItsVolume)
{
    Ref<TAmplificationDSPPlugin> plugin = Create<TAmplificationDSPPlugin>(instance.get());
    plugin->SetParameter(0, -6.0);
    // The number follows the default locale, with two decimals. With an English locale the caption
    // reads "Amplification - -6.00 dB"; the check after this one looks for the separator dash
    // directly followed by the sign.
    EXPECT_EQ(plugin->GetCaption(), u"Amplification - "_s + QLocale().toString(-6.0, 'f', 2) + u" dB"_s);
    EXPECT_TRUE(plugin->GetCaption().contains(u"- -6"_s));
}

// ---------------------------------------------------------------------------------------------
// Effects against references

TEST_F(ProcessingEffects, AmplificationIsExactToTheSample)
{
    const std::int64_t frames = 48000;
    // The same function feeds the channel and serves as the reference, so both sides start from
    // identical floats. Its peak of 0.3 becomes about 0.6 at 6 dB, below full scale.
    auto input = [](std::int64_t f, int c) { return float(0.3 * std::sin(0.01 * double(f) + c)); };
    for (double db : {6.0, -12.0, 0.0, -200.0}) {
        TAudioChannel channel = SignalChannel(instance.engine(), Generate(frames, 2, input), 2);
        Ref<TAmplificationDSPPlugin> plugin = Create<TAmplificationDSPPlugin>(instance.get());
        plugin->SetParameter(0, db);
        plugin->SetActive(true);
        plugin->Attach(channel, 0);
        const std::vector<float> out = Render(*channel, frames);
        ASSERT_EQ(out.size(), std::size_t(frames * 2));
        const float factor = float(DSPDBToLinear(db));
        // Mismatches are counted, and a failure then gives one line instead of up to 96000. The
        // comparison has no tolerance: the effect must be a single float multiplication by this
        // factor.
        int wrong = 0;
        for (std::int64_t f = 0; f < frames; ++f)
            for (int c = 0; c < 2; ++c)
                wrong += out[std::size_t(f * 2 + c)] != input(f, c) * factor;
        EXPECT_EQ(wrong, 0) << db << " dB";
    }
}

TEST_F(ProcessingEffects, CompressorsFollowTheirStaticCurve)
{
    // A signal of constant magnitude (a square wave at half the rate), so the steady state is
    // the curve itself: level - (level - threshold) * (1 - 1/ratio) + gain above the threshold.
    struct Case {
        bool advanced;
        double gain, threshold, ratio;  // ratio 0: the simple compressor's hard limit
        double inputDB;
    };
    // With threshold -15 and ratio 3, an input of -9 dB is 6 dB over, loses two thirds of that and
    // comes out at -13 dB. The case with gain 4 gives -8 - 12 * 0.5 + 4 = -10 dB. The simple
    // compressor takes off all 6 dB and ends at -15 dB. Inputs of -30 dB lie below the threshold
    // and pass unchanged.
    const Case cases[] = {
        {true, 0, -15, 3, -30}, {true, 0, -15, 3, -9}, {true, 0, -15, 3, -3},
        {true, 4, -20, 2, -8},  {false, 0, -15, 0, -30}, {false, 0, -15, 0, -9},
        {false, 0, -15, 0, -3},
    };
    for (const Case& c : cases) {
        const float amplitude = float(std::pow(10.0, c.inputDB / 20));
        // The sign flips on every frame while the magnitude stays the same, so the level the
        // compressor sees has no ripple and the peak can be compared with the formula directly.
        TAudioChannel channel = SignalChannel(
            instance.engine(), Generate(48000, 2, [&](std::int64_t f, int) { return f % 2 ? -amplitude : amplitude; }), 2);
        Ref<TBaseBassFXDSPPlugin> plugin;
        if (c.advanced) {
            plugin = Create<TAdvancedCompressorDSPPlugin>(instance.get());
            plugin->SetAllParameters({c.gain, c.threshold, c.ratio, 10.0, 50.0});
        } else {
            plugin = Create<TCompressorDSPPlugin>(instance.get());
            // This one has no gain or ratio, and a list of the wrong length would throw, so the
            // two kinds need separate calls.
            plugin->SetAllParameters({c.threshold, 10.0, 50.0});
        }
        plugin->SetActive(true);
        plugin->Attach(channel, 0);
        const std::vector<float> out = Render(*channel, 48000);
        double expected = c.inputDB + c.gain;
        if (c.inputDB > c.threshold)
            expected = c.inputDB - (c.inputDB - c.threshold) * (c.ratio > 0 ? 1 - 1 / c.ratio : 1.0) + c.gain;
        // Settled after half a second (attack 10 ms).
        EXPECT_NEAR(PeakDB(out, out.size() / 2), expected, 0.05)
            << (c.advanced ? "advanced " : "simple ") << c.inputDB << " dB";
    }
}

TEST_F(ProcessingEffects, TheEchoRepeatsTheSoundAfterItsDelayToTheSample)
{
    struct Case {
        double dry, wet, feedback, delay;
        bool stereo;
        std::int64_t frames;  // rendered; the feedback goes on halving beyond
        // (frame, channel, value) expected; every other sample is 0.
        std::vector<std::tuple<std::int64_t, int, float>> impulses;
    };
    // A delay of 0.01 s is 480 frames at 48000 Hz, so the impulse from frame 1000 returns at 1480,
    // then at 1960 and 2440 with half the level each time. The next repeat would fall on frame
    // 2920, which is why those cases stop at 2900. With the stereo link on, each repeat changes
    // sides: left, right, left. In the second case the dry sound stays at 1000, and 0.25 s puts
    // the echo at 13000.
    const Case cases[] = {
        {0, 1, 0, 0.01, false, 14000, {{1480, 0, 1.0f}}},
        {1, 0.5, 0, 0.25, false, 14000, {{1000, 0, 1.0f}, {13000, 0, 0.5f}}},
        {0, 1, 0.5, 0.01, false, 2900, {{1480, 0, 1.0f}, {1960, 0, 0.5f}, {2440, 0, 0.25f}}},
        {0, 1, 0.5, 0.01, true, 2900, {{1480, 0, 1.0f}, {1960, 1, 0.5f}, {2440, 0, 0.25f}}},
    };
    for (const Case& c : cases) {
        const std::int64_t frames = c.frames;
        TAudioChannel channel = SignalChannel(
            instance.engine(), Generate(frames, 2, [](std::int64_t f, int ch) { return f == 1000 && ch == 0 ? 1.0f : 0.0f; }), 2);
        Ref<TEchoDelayDSPPlugin> plugin = Create<TEchoDelayDSPPlugin>(instance.get());
        plugin->SetAllParameters({c.dry, c.wet, c.feedback, c.delay, c.stereo});
        plugin->SetActive(true);
        plugin->Attach(channel, 0);
        const std::vector<float> out = Render(*channel, frames);
        std::vector<float> expected(std::size_t(frames * 2), 0.0f);
        for (const auto& [frame, ch, value] : c.impulses)
            expected[std::size_t(frame * 2 + ch)] = value;
        int wrong = 0;
        // Stops after five wrong samples, since one shifted echo would otherwise fill the log. The
        // samples expected to be 0 are checked as well, so a stray repeat also fails.
        for (std::size_t i = 0; i < expected.size() && wrong < 5; ++i)
            if (std::fabs(out[i] - expected[i]) > 1e-6f) {
                ADD_FAILURE() << "delay " << c.delay << " feedback " << c.feedback << ": frame " << i / 2 << " channel "
                              << i % 2 << " is " << out[i] << ", expected " << expected[i];
                ++wrong;
            }
    }
}

TEST_F(ProcessingEffects, DynamicAmplificationBringsAQuietToneUpAndALoudOneDownToItsTarget)
{
    // Target -6 dB, fast rate, short delay: a tone at -26 dB rises to about -6 dB; a tone at
    // 0 dB never passes -6 dB once the first sample was seen.
    for (double toneDB : {-26.0, 0.0}) {
        const float amplitude = float(std::pow(10.0, toneDB / 20));
        TAudioChannel channel = SignalChannel(
            instance.engine(),
            Generate(48000 * 4, 2, [&](std::int64_t f, int) { return amplitude * float(std::sin(2 * M_PI * 1000 * f / 48000.0)); }),
            2);
        Ref<TDynamicAmplificationDSPPlugin> plugin = Create<TDynamicAmplificationDSPPlugin>(instance.get());
        // In list order: target, quiet, rate, gain and delay. The quiet level of -60 dB lies well
        // below both tones.
        plugin->SetAllParameters({-6.0, -60.0, 0.2, 0.0, 0.1});
        plugin->SetActive(true);
        plugin->Attach(channel, 0);
        const std::vector<float> out = Render(*channel, 48000 * 4);
        // Starting at index 2 leaves out the first stereo frame. This limit holds for the quiet
        // tone too, so its rising gain must not overshoot the target on the way up.
        EXPECT_LE(PeakDB(out, 2), -6.0 + 0.01) << toneDB;
        // The last quarter is the fourth second, from frame 144000 on. By then the -26 dB tone
        // needs 20 dB of gain, a factor of ten, to pass.
        EXPECT_NEAR(PeakDB(out, out.size() * 3 / 4), -6.0, 0.5) << toneDB;
    }
}

TEST_F(ProcessingEffects, NoEffectAllocatesInThePull)
{
    std::vector<Ref<TBaseBassFXDSPPlugin>> plugins {
        Create<TAmplificationDSPPlugin>(instance.get()), Create<TDynamicAmplificationDSPPlugin>(instance.get()),
        Create<TCompressorDSPPlugin>(instance.get()), Create<TAdvancedCompressorDSPPlugin>(instance.get()),
        Create<TEchoDelayDSPPlugin>(instance.get())};
    for (const Ref<TBaseBassFXDSPPlugin>& plugin : plugins) {
        TAudioChannel channel = SignalChannel(
            instance.engine(), Generate(96000, 2, [](std::int64_t f, int) { return float(std::sin(0.05 * double(f))); }), 2);
        plugin->SetParameter(0, plugin->GetParameter(0));
        plugin->SetActive(true);
        plugin->Attach(channel, 0);
        // A short pull comes before the count is taken, so allocations made while the effect
        // starts up are not held against it. The three pulls take 53280 of the 96000 frames, so
        // the signal never runs out.
        Render(*channel, 480);
        const std::uint64_t before = sendalon::audio::testing::RealtimeAllocations();
        Render(*channel, 48000);
        // A change while it runs reaches the effect without allocating in the pull.
        const TDSPParameterList list = plugin->GetParameterList();
        const int last = int(list.size()) - 1;
        // The last parameter moves to its minimum. Where the list gives no valid minimum the value
        // true is used, which suits a switch such as the echo's "Stereo".
        plugin->SetParameter(last, list[std::size_t(last)].MinValue.isValid() ? list[std::size_t(last)].MinValue : QVariant(true));
        Render(*channel, 4800);
        EXPECT_EQ(sendalon::audio::testing::RealtimeAllocations(), before) << qPrintable(plugin->GetObjectClassID());
        plugin->Detach();
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Downmixes

namespace {

TEST_F(ProcessingEffects, DownmixesMixTheChannelsTheirMatrixNames)
{
    // Input channel c carries (c + 1) / 8 on every frame, so each output shows its sources.
    struct Case {
        // The plug-in is made by a function, so each case gets a fresh one only when its turn
        // comes, and the different classes fit in one table through their common base.
        const char* what;
        std::function<Ref<TBaseDownmixDSPPlugin>()> make;
        int channels;
        std::vector<float> expected;  // one frame, in eighths
    };
    IInstanceData* i = instance.get();
    // The temporary Ref lives until the end of the full expression, so the object is still held
    // while the base Ref is built from its plain pointer.
    auto left = [i] { return Ref<TBaseDownmixDSPPlugin>(Create<TLeftChannelOnlyDSPPlugin>(i).get()); };
    auto right = [i] { return Ref<TBaseDownmixDSPPlugin>(Create<TRightChannelOnlyDSPPlugin>(i).get()); };
    auto both = [i] { return Ref<TBaseDownmixDSPPlugin>(Create<TStereoToMonoDSPPlugin>(i).get()); };
    auto custom = [i] { return Ref<TBaseDownmixDSPPlugin>(Create<TCustomDownmixDSPPlugin>(i).get()); };
    // The channels work in pairs: "left" copies inputs 1, 3 and 5 to both outputs of their pair,
    // and "both" averages, as in (1 + 2) / 2 = 1.5. A mono signal has no partner channel and
    // passes unchanged in all three, even in "right". A new custom matrix sends each input to its
    // own output.
    const Case cases[] = {
        {"left, 6 channels", left, 6, {1, 1, 3, 3, 5, 5}},
        {"right, 6 channels", right, 6, {2, 2, 4, 4, 6, 6}},
        {"both, 6 channels", both, 6, {1.5, 1.5, 3.5, 3.5, 5.5, 5.5}},
        {"left, mono", left, 1, {1}},
        {"right, mono", right, 1, {1}},
        {"both, mono", both, 1, {1}},
        {"custom when new", custom, 4, {1, 2, 3, 4}},
    };
    for (const Case& c : cases) {
        TAudioChannel channel = SignalChannel(
            instance.engine(), Generate(4800, c.channels, [](std::int64_t, int ch) { return float(ch + 1) / 8; }), c.channels);
        Ref<TBaseDownmixDSPPlugin> plugin = c.make();
        plugin->SetActive(true);
        plugin->Attach(channel, 0);
        const std::vector<float> out = Render(*channel, 4800);
        ASSERT_EQ(out.size(), std::size_t(4800 * c.channels)) << c.what;
        for (int ch = 0; ch < c.channels; ++ch)
            EXPECT_FLOAT_EQ(out[std::size_t(4000 * c.channels + ch)], c.expected[std::size_t(ch)] / 8) << c.what << " output " << ch + 1;
    }
}

TEST_F(ProcessingEffects, TheCustomMatrixIsStoredPerOutputAndReachesTheRunningEffect)
{
    Ref<TCustomDownmixDSPPlugin> plugin = Create<TCustomDownmixDSPPlugin>(instance.get());
    Ref<IConfigValues> config = plugin->GetConfig();
    // Each output's key holds a bit mask of its inputs, with bit 0 for input 1. Output 3 starts
    // with 4, which is input 3 alone, and output 30 with 2^29, still a positive int. The fallback
    // of -1 would reveal a missing key.
    for (int o = 1; o <= 30; ++o)
        EXPECT_EQ(config->ReadInteger(u"Channel%1"_s.arg(o), -1), 1 << (o - 1)) << o;

    // The first index is the output and the second the input, both from 0. Outputs 4 to 30 are
    // left without a source, which does not matter for the three-channel signal below.
    TDownmixMatrix swap {};
    swap[0][1] = true;  // output 1 takes input 2
    swap[1][0] = true;
    swap[2][0] = swap[2][1] = true;  // output 3 takes both
    plugin->SetMatrix(swap);
    EXPECT_EQ(plugin->GetMatrix(), swap);

    // 9600 frames are enough for two pulls of 4800, one before and one after the matrix changes.
    TAudioChannel channel = SignalChannel(
        instance.engine(), Generate(9600, 3, [](std::int64_t, int ch) { return float(ch + 1) / 8; }), 3);
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    std::vector<float> out = Render(*channel, 4800);
    // Output 3 is the average of its two sources, (1 + 2) / 2 = 1.5 eighths, and not their sum.
    // Exact comparison works because these fractions have exact float values.
    EXPECT_EQ(std::vector<float>(out.end() - 3, out.end()), (std::vector<float> {2.0f / 8, 1.0f / 8, 1.5f / 8}));
    TDownmixMatrix identity {};
    for (int o = 0; o < 30; ++o)
        identity[std::size_t(o)][std::size_t(o)] = true;
    plugin->SetMatrix(identity);  // reaches the running effect
    // The pull continues on the same channel without attaching again, and only the last frame is
    // compared.
    out = Render(*channel, 4800);
    EXPECT_EQ(std::vector<float>(out.end() - 3, out.end()), (std::vector<float> {1.0f / 8, 2.0f / 8, 3.0f / 8}));

    // A section without output 7's key keeps output 7's mask.
    plugin->SetMatrix(swap);
    Ref<IConfigValues> partial(new TConfigStringList());
    // The mask 4 has only bit 2 set, so output 1 takes input 3.
    partial->WriteInteger(u"Channel1"_s, 4);
    Ref<TCustomDownmixDSPPlugin> loaded = Create<TCustomDownmixDSPPlugin>(instance.get());
    loaded->SetConfig(partial.get());
    EXPECT_EQ(loaded->GetMasks()[0], 4u);
    // Index 6 is output 7, whose mask when new is 64, its own input.
    EXPECT_EQ(loaded->GetMasks()[6], 1u << 6);
    plugin->Detach();
}

}  // namespace
