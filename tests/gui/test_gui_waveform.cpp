// The waveform views on the instance the program's start-up makes: a float WAV made here sample
// by sample (so every expected column height follows from the same amplitudes), decoded by the
// real peak analyser on its worker while the control keeps painting; columns, markers and
// timeline ticks measured in the pixels; screenshots compared with tests/gui/reference.
#include "../app/startup_instance.h"
#include "../audio/audio_test_wav.h"
#include "gui_reference.h"

#include "analysis/peaks/peak_analyzer.h"
#include "app/filedata/file_data.h"
#include "classes/config/config_values.h"
#include "classes/envelope/envelope.h"
#include "classes/threads/message_rec.h"
#include "classes/threads/message_types.h"
#include "classes/files/command_text.h"
#include "classes/system/exception.h"
#include "classes/texts/colour_text.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/waveform/waveform_display.h"
#include "gui/waveform/waveform_render.h"
#include "gui/waveform/waveform_skin.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include <gtest/gtest.h>

#include "wave_file_item.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtGui/QMouseEvent>
#include <QtGui/QWheelEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QScrollBar>

#include <cmath>
#include <optional>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

constexpr int kRate = 8000;
constexpr double kDuration = 8.0;
// One amplitude per second of the test file.
const std::array<float, 8> kAmplitudes {0.9f, 0.2f, 0.55f, 0.05f, 0.75f, 0.4f, 1.0f, 0.3f};

// A square wave at half the sample rate: every sample is +a or -a, so the peak anywhere inside
// second k is kAmplitudes[k].
std::vector<float> TestSamples()
{
    std::vector<float> samples;
    samples.reserve(std::size_t(kDuration * kRate));
    for (float amplitude : kAmplitudes)
        for (int i = 0; i < kRate; ++i)
            samples.push_back(i % 2 == 0 ? amplitude : -amplitude);
    return samples;
}

using TWaveformFileItem = guitest::TWaveFileItem;

// Peaks held back until the test lets them through, as a worker that has not decoded yet.
class TGatedPeakAnalyzer final : public TUpdateObject, public virtual IPeakAnalyzer {
    SENDALON_CLASS(TGatedPeakAnalyzer, TUpdateObject)
public:
    explicit TGatedPeakAnalyzer(IInstanceData* iInstance) : TUpdateObject(iInstance) { }
    void Initialize(IPlaylistItem*) override { }
    bool GetData(double, long double, TSingleArray& oData) override
    {
        ++Calls;
        std::fill(oData.begin(), oData.end(), Ready ? 0.5f : 0.1f);
        return Ready;
    }
    void SetCacheData(int, int, const TPeakData&) override { }
    void ClearCache() override { ++Cleared; }
    void Deliver() { NotifyObservers(MSG_DATA_READY, TVariantArray(), Ref<IInterface>()); }
    bool Ready = false;
    int Calls = 0;
    int Cleared = 0;
};

constexpr TColor kInactive = RGBToColor(0x40, 0x40, 0x40);
constexpr TColor kBackground = RGBToColor(0, 0, 0);
constexpr TColor kNormal = RGBToColor(0, 0xF0, 0);
constexpr TColor kCue = RGBToColor(0, 0, 0xF0);
constexpr TColor kPlayed = RGBToColor(0xF0, 0xF0, 0);
constexpr TColor kPosition = RGBToColor(0xF0, 0, 0);
constexpr TColor kCueData = RGBToColor(0xFF, 0x80, 0);
constexpr TColor kTimeline = RGBToColor(0xFF, 0xFF, 0xFF);
constexpr TColor kTimelineBackground = RGBToColor(0x20, 0x20, 0x60);

void FixedColors(TWaveformSkin& ioSkin)
{
    ioSkin.Colors[wcInactive] = kInactive;
    ioSkin.Colors[wcBackground] = kBackground;
    ioSkin.Colors[wcNormal] = kNormal;
    ioSkin.Colors[wcFocused] = kNormal;
    ioSkin.Colors[wcCue] = kCue;
    ioSkin.Colors[wcPlayed] = kPlayed;
    ioSkin.Colors[wcPosition] = kPosition;
    ioSkin.Colors[wcTimeline] = kTimeline;
    ioSkin.Colors[wcCueData] = kCueData;
    ioSkin.Colors[wcTimelineBackground] = kTimelineBackground;
    ioSkin.Fonts[wfCuePosition].Name = u"Liberation Sans"_s;
    ioSkin.Fonts[wfTimeline].Name = u"Liberation Sans"_s;
    ioSkin.LoadSkin(nullptr, QString());  // tells the owner
}

QRgb Rgb(TColor iColor) { return ToQColor(iColor).rgb() | 0xFF000000u; }

Ref<IConfigValues> Lines(const QStringList& iLines)
{
    Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
    for (const QString& line : iLines) {
        const int eq = line.indexOf(u'=');
        values->AddValueOrEmpty(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// First and last row of column iX within iArea whose pixel is iColor; nullopt when none is.
std::optional<std::pair<int, int>> ColumnExtent(const QImage& iImage, const QRect& iArea, int iX, QRgb iColor)
{
    int first = -1;
    int last = -1;
    for (int y = iArea.top(); y <= iArea.bottom(); ++y)
        if ((iImage.pixel(iX, y) | 0xFF000000u) == iColor) {
            if (first < 0)
                first = y;
            last = y;
        }
    if (first < 0)
        return std::nullopt;
    return std::make_pair(first, last);
}

bool AnyPixel(const QImage& iImage, const QRect& iArea, QRgb iColor)
{
    for (int y = iArea.top(); y <= iArea.bottom(); ++y)
        for (int x = iArea.left(); x <= iArea.right(); ++x)
            if ((iImage.pixel(x, y) | 0xFF000000u) == iColor)
                return true;
    return false;
}

// Text is drawn smoothed: its pixels reach towards the (white) text colour without all being it.
bool AnyBrightPixel(const QImage& iImage, const QRect& iArea)
{
    for (int y = std::max(iArea.top(), 0); y <= std::min(iArea.bottom(), iImage.height() - 1); ++y)
        for (int x = std::max(iArea.left(), 0); x <= std::min(iArea.right(), iImage.width() - 1); ++x) {
            const QRgb p = iImage.pixel(x, y);
            if (qRed(p) > 0xA0 && qGreen(p) > 0xA0 && qBlue(p) > 0xA0)
                return true;
        }
    return false;
}

class WaveformTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        const QByteArray bytes = audiotest::FloatWavHeader(kRate, 1, std::uint32_t(kDuration * kRate * 4))
            + audiotest::FloatSamples(TestSamples());
        QFile file(fRun.Root() + u"wave.wav"_s);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        ASSERT_EQ(file.write(bytes), bytes.size());
        file.close();
        fItem = Create<TWaveformFileItem>(fInstance);
        fItem->fPath = file.fileName();
        fItem->SetDuration(kDuration);
        fService = Ref<TMemoryPeakDataService>(new TMemoryPeakDataService());
    }
    std::unique_ptr<TWaveformDisplay> Display(TWaveformOptions iOptions)
    {
        auto display = std::make_unique<TWaveformDisplay>(nullptr, fInstance, &fSkinManager);
        display->PeakAnalyzerMaker = [this](IPlaylistItem* iItem) {
            auto analyzer = Create<TBassPeakAnalyzer>(fInstance, fService.get());
            analyzer->Initialize(iItem);
            ++fAnalyzersMade;
            return Ref<IPeakAnalyzer>(analyzer.get());
        };
        display->SetOptions(iOptions);
        FixedColors(display->Skin());
        display->resize(400, 220);
        display->SetItem(fItem.get());
        return display;
    }
    // Paints as the screen would until the analyser has every column; the peaks arrive through
    // the control's message queue, never by asking it to reload.
    static QImage Complete(TWaveformDisplay& iDisplay)
    {
        QElapsedTimer timer;
        timer.start();
        QImage image = iDisplay.RenderToImage();
        while (iDisplay.IncompleteData() && timer.elapsed() < 60000) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
            image = iDisplay.RenderToImage();
        }
        EXPECT_FALSE(iDisplay.IncompleteData()) << "the peaks never completed";
        return image;
    }
    // Each column whose time lies well inside one second of the file spans the amplitude of that
    // second around the middle line, to a pixel.
    void ExpectColumnsFollowTheSignal(TWaveformDisplay& iDisplay, const QImage& iImage)
    {
        const QRect area = iDisplay.WaveformRect();
        const double h = area.height();
        const double middle = area.top() + h / 2;
        int checked = 0;
        for (int x = 0; x < area.width(); ++x) {
            const double t0 = iDisplay.PixelToPosition(x - 2);
            const double t1 = iDisplay.PixelToPosition(x + 3);
            if (std::floor(t0) != std::floor(t1) || t0 < 0 || t1 >= kDuration)
                continue;
            const float amplitude = kAmplitudes[std::size_t(t0)];
            const auto extent = ColumnExtent(iImage, area, x, Rgb(kNormal));
            ASSERT_TRUE(extent) << "column " << x;
            EXPECT_NEAR(extent->first, middle - h / 2 * amplitude, 1.01) << "top of column " << x;
            EXPECT_NEAR(extent->second + 1, std::max(middle + 1, middle + h / 2 * amplitude), 1.01)
                << "bottom of column " << x;
            ++checked;
        }
        EXPECT_GT(checked, area.width() / 2);
    }

    startuptest::TStartupInstance fRun;
    TInstanceData* fInstance = fRun.instance();
    TSkinManager fSkinManager {QString()};
    Ref<TWaveformFileItem> fItem;
    Ref<TMemoryPeakDataService> fService;
    int fAnalyzersMade = 0;
};

TEST(WaveformSkin, SectionsLayerOnlyTheirOwnKeys)
{
    TWaveformSkin skin;
    int changes = 0;
    skin.OnChange = [&] { ++changes; };
    const TWaveformSkin defaults;
    EXPECT_TRUE(skin.Color(wcFocused).SameAs(skin.Color(wcNormal))) << "focused starts as normal";

    skin.LoadSkin(Lines({u"NormalColor=#102030"_s}).get(), QString());
    EXPECT_EQ(changes, 1);
    EXPECT_TRUE(skin.Color(wcNormal).SameAs(TColorConfig(RGBToColor(0x10, 0x20, 0x30))));
    for (int i = 0; i < WaveformColorCount; ++i)
        if (i != wcNormal)
            EXPECT_TRUE(skin.Colors[std::size_t(i)].SameAs(defaults.Colors[std::size_t(i)])) << i;
    EXPECT_EQ(skin.Dimensions, defaults.Dimensions);

    // With a prefix only prefixed keys count, except the nominal level, which never has one.
    skin.LoadSkin(Lines({u"CueColor=#FF0000"_s, u"WaveformCueColor=#00FF00"_s, u"EnvelopeLineWidth=7"_s,
                         u"WaveformPositionLineWidth=5"_s, u"NominalLevel=-6.5"_s, u"WaveformNominalLevel=-3"_s,
                         u"WaveformTimelineFontSize=11"_s, u"WaveformCuePositionFontStyle=I"_s})
                      .get(),
                  u"Waveform"_s);
    EXPECT_TRUE(skin.Color(wcCue).SameAs(TColorConfig(RGBToColor(0, 0xFF, 0))));
    EXPECT_EQ(skin.Dimension(wdEnvelopeLineWidth), 2);
    EXPECT_EQ(skin.Dimension(wdPositionLineWidth), 5);
    EXPECT_FLOAT_EQ(skin.NominalLevel, -6.5f);
    EXPECT_EQ(skin.Font(wfTimeline).Size, 11);
    EXPECT_TRUE(skin.Font(wfCuePosition).Style.Contains(fsItalic));
    EXPECT_EQ(skin.Font(wfCuePosition).Name, u"Arial"_s);
    // The normal colour of the first layer is still there.
    EXPECT_TRUE(skin.Color(wcNormal).SameAs(TColorConfig(RGBToColor(0x10, 0x20, 0x30))));

    skin.LoadDefaults();
    EXPECT_TRUE(skin.Color(wcNormal).SameAs(defaults.Color(wcNormal)));
    EXPECT_EQ(changes, 3);
}

TEST(WaveformRender, EnvelopeConversionsAndTimelineSteps)
{
    const QRect rect(0, 10, 50, 100);  // middle at 60
    EXPECT_EQ(EnvelopeValueToOffset(rect, 0), 50);
    EXPECT_EQ(EnvelopeValueToOffset(rect, 6), 50) << "above 0 dB stays at the edge";
    EXPECT_EQ(EnvelopeValueToOffset(rect, -6.0206), 25);
    EXPECT_EQ(EnvelopeValueToOffset(rect, -200), 0);
    EXPECT_NEAR(YToEnvelopeValue(rect, 10, edAbove), 0, 1e-4);
    EXPECT_NEAR(YToEnvelopeValue(rect, 110, edBelow), 0, 1e-4);
    EXPECT_NEAR(YToEnvelopeValue(rect, 35, edAbove), -6.0206, 1e-3);
    EXPECT_NEAR(YToEnvelopeValue(rect, 85, edBelow), -6.0206, 1e-3);
    EXPECT_LE(YToEnvelopeValue(rect, 85, edAbove), -199) << "the wrong side reads as silence";
    EXPECT_LE(YToEnvelopeValue(rect, -500, edBelow), -199);

    struct TStep {
        double MinStep;
        double Step;
    };
    for (const TStep& c :
         {TStep {105, 120}, TStep {0.105, 0.125}, TStep {1.5, 2}, TStep {7, 10}, TStep {13, 15}, TStep {31, 60},
          TStep {59.5, 60}, TStep {60, 60}, TStep {61, 120}, TStep {1900, 3600}, TStep {3600, 3600}, TStep {3601, 7200},
          TStep {0.0004, 0.001}, TStep {0.9991, 1}, TStep {0, 0}, TStep {-1, 0}})
        EXPECT_DOUBLE_EQ(WaveformTimelineStep(c.MinStep), c.Step) << c.MinStep;

    // The renderer refuses peaks that do not fit the rectangle, with the text hosts know.
    QImage image(20, 20, QImage::Format_RGB32);
    QPainter painter(&image);
    TWaveformSkin skin;
    try {
        DrawWaveform(nullptr, painter, image.rect(), TSingleArray(19), nullptr, {}, false, -1, 1, 0, nullptr, nullptr,
                     skin, TWaveformOptions {});
        ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Data array length does not match drawing rect size"_s);
    }
}

TEST(WaveformRender, TimelineTicksAtEveryStep)
{
    TWaveformSkin skin;
    FixedColors(skin);
    TWaveformTimelineBitmap timeline;
    timeline.SetSize(600, 0);
    timeline.AdjustHeight(skin);
    ASSERT_GT(timeline.Height(), 4);
    // 50 pixels a second, counted from 3 s before the axis start: labels -3 s, then every step.
    const long double resolution = 50;
    const int drawOffset = 100;  // the axis starts at 2 s
    const double playbackOffset = 1;
    timeline.DrawTimeline(skin, nullptr, playbackOffset, 4.25, drawOffset, resolution);
    const QImage& image = timeline.Image();
    const QFontMetrics metrics(skin.QtFont(wfTimeline));
    const double step = WaveformTimelineStep(metrics.horizontalAdvance(u"-00:00:00.000"_s) * 1.5 / 50);
    ASSERT_GE(step, 1);
    int ticks = 0;
    for (double t = 0; t < 20; t += step) {
        const int x = int(std::trunc(50 * (t + playbackOffset))) - drawOffset;
        if (x < 0 || x + int(step * 25) + 2 >= image.width())
            continue;
        for (int y = 0; y < 3; ++y)
            EXPECT_EQ(image.pixel(x, y) | 0xFF000000u, Rgb(kTimeline)) << "tick of " << t << " s";
        EXPECT_EQ(image.pixel(x + int(step * 25), 1) | 0xFF000000u, Rgb(kTimelineBackground)) << "between ticks";
        // The label stands centred under its tick.
        EXPECT_TRUE(AnyBrightPixel(image, QRect(x - 20, 4, 40, image.height() - 4)));
        EXPECT_FALSE(AnyBrightPixel(image, QRect(x + int(step * 25) - 2, 4, 4, image.height() - 4)));
        ++ticks;
    }
    EXPECT_GE(ticks, 3);
    // The position line at 4.25 s of the axis (not counted from the playback offset).
    for (int y = 0; y < image.height(); ++y)
        EXPECT_EQ(image.pixel(212 - drawOffset, y) | 0xFF000000u, Rgb(kPosition));

    timeline.DrawTimeline(skin, nullptr, 0, -1, 0, 0);
    EXPECT_FALSE(AnyPixel(image, image.rect(), Rgb(kTimeline))) << "no resolution: only the background";
}

// The renderer alone on a 100 x 41 canvas, 10 pixels a second over a 10-second item, every peak
// iPeak: the rows of column iX that are full colour and dimmed.
struct TColumnRows {
    int Full = 0;
    int Dimmed = 0;
    int FullTop = -1;
};

TEST_F(WaveformTest, GainFadesAndPeaksShapeTheColumns)
{
    TWaveformSkin skin;
    FixedColors(skin);
    const auto draw = [&](float iPeak, TWaveformOptions iOptions) {
        QImage image(100, 41, QImage::Format_RGB32);
        QPainter painter(&image);
        DrawWaveform(fInstance, painter, image.rect(), TSingleArray(100, iPeak), nullptr, {}, false, -1, 10, 0,
                     fItem.get(), nullptr, skin, iOptions);
        return image;
    };
    const auto rows = [&](const QImage& iImage, int iX) {
        TColumnRows result;
        for (int y = 0; y < iImage.height(); ++y) {
            const QRgb p = iImage.pixel(iX, y) | 0xFF000000u;
            if (p == Rgb(kNormal)) {
                if (result.FullTop < 0)
                    result.FullTop = y;
                ++result.Full;
            } else if (p == qRgb(0, 0xF0 / 3, 0)) {
                ++result.Dimmed;
            }
        }
        return result;
    };
    fItem->SetDuration(10);
    // Amplification equal to the nominal level: one full column, nothing dimmed behind it.
    QImage image = draw(0.5f, {});
    TColumnRows r = rows(image, 50);
    EXPECT_EQ(r.Full, 20);
    EXPECT_EQ(r.Dimmed, 0);
    // A peak of 0 still shows one pixel on the middle line.
    r = rows(draw(0.0f, {}), 50);
    EXPECT_EQ(r.Full, 1);
    EXPECT_EQ(r.FullTop, 20);
    // 6 dB down: the unattenuated column dimmed behind the half-height one.
    fItem->SetAmplification(-6.0206);
    r = rows(draw(0.5f, {}), 50);
    EXPECT_NEAR(r.Full, 10, 1);
    EXPECT_NEAR(r.Full + r.Dimmed, 20, 1);
    // The skin's nominal level is what counts as full height.
    skin.NominalLevel = -6.0206f;
    r = rows(draw(0.5f, {}), 50);
    EXPECT_EQ(r.Dimmed, 0);
    skin.NominalLevel = 0;
    fItem->SetAmplification(0);

    // A fade-in set before the cue-in counts as none; after it, the columns rise from the cue-in.
    fItem->SetCuePosition(ptCueIn, 3);
    fItem->SetCuePosition(ptFadeIn, 2);
    image = draw(0.5f, {});
    EXPECT_EQ(rows(image, 35).Dimmed, 0);
    EXPECT_EQ(rows(image, 35).Full, 20);
    fItem->SetCuePosition(ptFadeIn, 5);
    image = draw(0.5f, {});
    EXPECT_NEAR(rows(image, 40).Full, 10, 1) << "halfway through the fade-in";
    EXPECT_EQ(rows(image, 25).Full, 0) << "before the cue-in: cue colour";
    fItem->SetCuePosition(ptFadeIn, 0);
    fItem->SetCuePosition(ptCueIn, 0);

    // An envelope point above 0 dB stands at the edge of the area, not beyond it.
    fItem->GetVolumeEnvelope()->AddPoint(5, 12, QString());
    constexpr TColor line = RGBToColor(0xFF, 0, 0xFF);
    constexpr TColor box = RGBToColor(0xFF, 0x80, 0x80);
    skin.Colors[wcEnvelopeLine] = line;
    skin.Colors[wcEnvelopeBox] = box;
    image = draw(0.1f, TWaveformOptions {woVolumeEnvelope});
    EXPECT_EQ(image.pixel(30, 0) | 0xFF000000u, Rgb(line));
    EXPECT_EQ(image.pixel(30, 40) | 0xFF000000u, Rgb(line));
    EXPECT_EQ(image.pixel(50, 1) | 0xFF000000u, Rgb(box)) << "the handle of the point, at the edge";
    EXPECT_EQ(image.pixel(50, 39) | 0xFF000000u, Rgb(box));
    // The envelope's gain is applied: +12 dB is capped by the canvas, the column fills it.
    EXPECT_GE(rows(image, 30).Full, 2);
    EXPECT_EQ(rows(image, 50).Dimmed, 0);
}

TEST_F(WaveformTest, ColumnsFollowTheSignalAtTwoZooms)
{
    auto display = Display(TWaveformOptions {woTimeline, woScrollbar, woCueData});
    QImage image = Complete(*display);
    EXPECT_EQ(display->ZoomLevel(), 1);
    EXPECT_DOUBLE_EQ(double(display->Resolution()), 400 / kDuration);
    ExpectColumnsFollowTheSignal(*display, image);
    // Outside the item nothing: the whole width is the item at zoom 1.
    EXPECT_FALSE(AnyPixel(image, display->WaveformRect(), Rgb(kInactive)));

    // Seconds 2 to 4: 200 pixels a second.
    display->ZoomTo(2.0, 2.0);
    EXPECT_EQ(display->ZoomLevel(), 4);
    EXPECT_EQ(display->Offset(), 400);
    image = Complete(*display);
    EXPECT_DOUBLE_EQ(display->OffsetTV(), 2.0);
    ExpectColumnsFollowTheSignal(*display, image);
    guitest::ExpectMatchesReference(image, u"waveform_zoom4_plain"_s);

    // Zoomed out again, the analyser made once serves every zoom.
    display->ZoomOutFull();
    image = Complete(*display);
    ExpectColumnsFollowTheSignal(*display, image);
    EXPECT_EQ(fAnalyzersMade, 1);
}

// Without a maker of its own the control asks the instance's factory, as in the program.
TEST_F(WaveformTest, TheInstanceFactoryMakesTheAnalyser)
{
    TWaveformDisplay display(nullptr, fInstance, &fSkinManager);
    display.SetOptions(TWaveformOptions {woTimeline});
    FixedColors(display.Skin());
    display.resize(400, 120);
    display.SetItem(fItem.get());
    const QImage image = Complete(display);
    ASSERT_NE(display.PeakAnalyzer(), nullptr);
    ExpectColumnsFollowTheSignal(display, image);
}

TEST_F(WaveformTest, MarkersFadesAndPositionAtTheirPixels)
{
    fItem->SetCuePosition(ptCueIn, 1.0);
    fItem->SetCuePosition(ptFadeOut, 5.0);
    fItem->SetCuePosition(ptCueOut, -1.0);  // 7 s, counted back from the end
    fItem->SetFadeDuration(2.0);
    auto track = Create<TTrackCueDataItem>(fInstance, 4.5);
    track->SetTitle(u"Second song"_s);
    fItem->GetCueData()->Add(track.get());
    double position = 3.0;
    auto display = Display(TWaveformOptions {woCueData, woCueDataLabel, woCueDataPosition, woCurrentPositionLine,
                                             woCurrentPositionColor, woTimeline, woScrollbar});
    display->OnGetPosition = [&] { return position; };
    QImage image = Complete(*display);
    const QRect area = display->WaveformRect();
    const int middle = area.top() + area.height() / 2;
    const int quarter = area.top() + area.height() / 4;

    // 50 pixels a second: cue-in at 50, the cue-out at 350, the position at 150.
    const QRgb cueInColor = Rgb(CuePositionGroupColor(CuePositionTypeToGroup(ptCueIn)));
    const QRgb cueOutColor = Rgb(CuePositionGroupColor(CuePositionTypeToGroup(ptCueOut)));
    const QRgb fadeOutColor = Rgb(CuePositionGroupColor(CuePositionTypeToGroup(ptFadeOut)));
    EXPECT_EQ(image.pixel(50, quarter) | 0xFF000000u, cueInColor);
    EXPECT_EQ(image.pixel(250, quarter) | 0xFF000000u, fadeOutColor);
    EXPECT_EQ(image.pixel(350, quarter) | 0xFF000000u, cueOutColor);
    for (int y : {quarter, middle})
        EXPECT_EQ(image.pixel(150, y) | 0xFF000000u, Rgb(kPosition));
    // The cue data marker at 4.5 s with its text right of it.
    EXPECT_EQ(image.pixel(225, quarter) | 0xFF000000u, Rgb(kCueData));
    EXPECT_TRUE(AnyPixel(image, QRect(229, area.top() + 1, 40, 12), Rgb(kCueData)));
    // Before the cue-in and after the cue-out the cue colour, before the position the played one.
    for (int x : {10, 40, 360, 390})
        EXPECT_EQ(image.pixel(x, middle) | 0xFF000000u, Rgb(kCue)) << x;
    for (int x : {60, 140})
        EXPECT_EQ(image.pixel(x, middle) | 0xFF000000u, Rgb(kPlayed)) << x;
    for (int x : {160, 240})
        EXPECT_EQ(image.pixel(x, middle) | 0xFF000000u, Rgb(kNormal)) << x;
    // Inside the fade-out (5 s to 7 s) the attenuated column stands in front of the dimmed full
    // one: at 6.9 s (amplitude 1.0, gain 0.05) the quarter row is dimmed, the middle full.
    const QRgb dimmed = qRgb(0, 0xF0 / 3, 0);
    EXPECT_EQ(image.pixel(345, quarter) | 0xFF000000u, dimmed);
    EXPECT_EQ(image.pixel(345, middle) | 0xFF000000u, Rgb(kNormal));
    const auto faded = ColumnExtent(image, area, 345, Rgb(kNormal));
    ASSERT_TRUE(faded);
    EXPECT_NEAR(faded->second - faded->first + 1, area.height() * 0.05, 2);
    // Labels: right of the cue-in at the top, left of the cue-out; positions at the bottom.
    const int textHeight = QFontMetrics(display->Skin().QtFont(wfCuePosition)).height();
    EXPECT_TRUE(AnyPixel(image, QRect(54, area.top() + 1, 40, textHeight), cueInColor));
    EXPECT_FALSE(AnyPixel(image, QRect(10, area.top() + 1, 38, textHeight), cueInColor));
    EXPECT_TRUE(AnyPixel(image, QRect(300, area.top() + 1, 46, textHeight), cueOutColor));
    EXPECT_TRUE(AnyPixel(image, QRect(54, area.bottom() - textHeight - 1, 40, textHeight), cueInColor));

    // The position moves on: the 50 ms check re-renders once it reaches another column.
    position = 3.01;
    display->CheckPosition();
    image = display->RenderToImage();
    EXPECT_EQ(image.pixel(150, quarter) | 0xFF000000u, Rgb(kPosition));
    position = 4.0;
    display->CheckPosition();
    image = display->RenderToImage();
    EXPECT_EQ(image.pixel(200, quarter) | 0xFF000000u, Rgb(kPosition));
    EXPECT_NE(image.pixel(150, quarter) | 0xFF000000u, Rgb(kPosition));
    // The timeline shows the position too.
    EXPECT_EQ(image.pixel(200, display->TimelineRect().top() + 1) | 0xFF000000u, Rgb(kPosition));
}

TEST_F(WaveformTest, ZoomKeepsTheReferenceTimeAndScrollsWithinTheItem)
{
    auto display = Display(TWaveformDisplay::DefaultOptions() - TWaveformOptions {woVolumeEnvelope});
    Complete(*display);
    const double at100 = display->PixelToPosition(100);
    display->ZoomIn(100);
    EXPECT_EQ(display->ZoomLevel(), 2);
    EXPECT_NEAR(display->PixelToPosition(100), at100, kDuration / 800);
    display->ZoomIn(-1);  // the middle
    EXPECT_EQ(display->ZoomLevel(), 4);
    display->ZoomOut(100);
    EXPECT_EQ(display->ZoomLevel(), 2);
    // Near the end, the offset stops where the last page ends with the item.
    display->ZoomIn(399);
    EXPECT_LE(display->Offset(), (display->ZoomLevel() - 1) * 400);
    for (int i = 0; i < 20; ++i)
        display->ZoomIn(200);
    EXPECT_EQ(display->ZoomLevel(), WaveformMaxZoom);
    display->ZoomOutFull();
    EXPECT_EQ(display->ZoomLevel(), 1);
    EXPECT_EQ(display->Offset(), 0);
    display->ZoomOut(0);
    EXPECT_EQ(display->ZoomLevel(), 1);
    display->ZoomTo(1, 100);
    EXPECT_EQ(display->ZoomLevel(), 1) << "a range longer than the item";

    // The scroll bar's far ends show the start and the end of the zoomed waveform.
    display->ZoomTo(0, 1);
    EXPECT_EQ(display->ZoomLevel(), 8);
    display->ScrollBar()->triggerAction(QAbstractSlider::SliderToMaximum);
    EXPECT_EQ(display->Offset(), 7 * 400);
    QImage image = Complete(*display);
    EXPECT_NEAR(display->PixelToPosition(399), kDuration, kDuration / 3200 * 2);
    EXPECT_FALSE(AnyPixel(image, display->WaveformRect().adjusted(0, 0, -2, 0), Rgb(kInactive)));
    ExpectColumnsFollowTheSignal(*display, image);
    display->ScrollBar()->triggerAction(QAbstractSlider::SliderToMinimum);
    EXPECT_EQ(display->Offset(), 0);
}

TEST_F(WaveformTest, WithoutAnItemOnlyTheInactiveColour)
{
    auto display = Display(TWaveformDisplay::DefaultOptions());
    display->SetItem(nullptr);
    display->ZoomIn(10);
    display->ZoomTo(0, 1);
    EXPECT_EQ(display->ZoomLevel(), 1);
    QImage image = display->RenderToImage();
    const QRect area = display->WaveformRect();
    for (int x = 0; x < area.width(); x += 7)
        for (int y = area.top(); y <= area.bottom(); y += 5)
            ASSERT_EQ(image.pixel(x, y) | 0xFF000000u, Rgb(kInactive));
    EXPECT_EQ(display->PositionToPixel(1.0), -1);
    // An item of no length draws the same, with an empty timeline.
    fItem->SetDuration(0);
    fItem->fPath = fRun.Root() + u"missing.wav"_s;
    display->SetItem(fItem.get());
    image = display->RenderToImage();
    EXPECT_EQ(image.pixel(100, area.top() + 10) | 0xFF000000u, Rgb(kInactive));
    EXPECT_EQ(image.pixel(100, display->TimelineRect().top() + 2) | 0xFF000000u, Rgb(kInactive));
    EXPECT_FALSE(display->IncompleteData());
}

TEST_F(WaveformTest, DrawsWhatIsThereAndReloadsWhenPeaksArrive)
{
    auto display = Display(TWaveformOptions {woTimeline});
    std::vector<Ref<TGatedPeakAnalyzer>> made;
    display->PeakAnalyzerMaker = [&](IPlaylistItem*) {
        made.push_back(Create<TGatedPeakAnalyzer>(fInstance));
        return Ref<IPeakAnalyzer>(made.back().get());
    };
    QImage image = display->RenderToImage();
    const QRect area = display->WaveformRect();
    ASSERT_EQ(made.size(), 1u);
    TGatedPeakAnalyzer& analyzer = *made.front();
    EXPECT_TRUE(display->IncompleteData());
    // The approximate peaks are drawn at once, the spinner over the middle.
    auto extent = ColumnExtent(image, area, 20, Rgb(kNormal));
    ASSERT_TRUE(extent);
    EXPECT_NEAR(extent->second - extent->first + 1, area.height() * 0.1, 2);
    const int radius = area.height() / 16;
    const QRect spinnerBox(area.center() - QPoint(radius, radius), QSize(2 * radius + 1, 2 * radius + 1));
    const auto spinnerShown = [&](const QImage& iImage) {
        for (int y = spinnerBox.top(); y <= spinnerBox.bottom(); ++y)
            for (int x = spinnerBox.left(); x <= spinnerBox.right(); ++x) {
                const QRgb p = iImage.pixel(x, y) | 0xFF000000u;
                if (p != Rgb(kNormal) && p != Rgb(kBackground))
                    return true;
            }
        return false;
    };
    EXPECT_TRUE(spinnerShown(image));
    // Painting again only copies the images.
    display->RenderToImage();
    display->RenderToImage();
    EXPECT_EQ(analyzer.Calls, 1);

    // The analyser's message reaches the control through its queue on this thread.
    analyzer.Ready = true;
    analyzer.Deliver();
    QElapsedTimer timer;
    timer.start();
    while (display->IncompleteData() && timer.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        image = display->RenderToImage();
    }
    ASSERT_FALSE(display->IncompleteData());
    EXPECT_EQ(analyzer.Calls, 2);
    extent = ColumnExtent(image, area, 20, Rgb(kNormal));
    ASSERT_TRUE(extent);
    EXPECT_NEAR(extent->second - extent->first + 1, area.height() * 0.5, 2);
    EXPECT_FALSE(spinnerShown(image)) << "spinner left over";

    // Item changes: detail 4 reloads the peaks, any other only renders again.
    display->ProcessMessage(TMessageRec(fItem->GetObjectID(), MSG_PLAYLISTITEM_CHANGE, {QVariant(cdPIComment)}));
    display->RenderToImage();
    EXPECT_EQ(analyzer.Calls, 2);
    display->ProcessMessage(TMessageRec(fItem->GetObjectID(), MSG_PLAYLISTITEM_CHANGE, {QVariant(4u)}));
    display->RenderToImage();
    EXPECT_EQ(analyzer.Calls, 3);
    // Zooming and scrolling fetch again from the same analyser; a reload makes a new one.
    display->ZoomIn(-1);
    display->RenderToImage();
    EXPECT_EQ(analyzer.Calls, 4);
    display->ReloadWaveform();
    display->RenderToImage();
    EXPECT_EQ(analyzer.Cleared, 1);
    EXPECT_EQ(made.size(), 2u);
}

// Mouse events as the window system hands them to the control.
void Mouse(QWidget& iWidget, QEvent::Type iType, QPoint iAt)
{
    const Qt::MouseButton button = iType == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    const Qt::MouseButtons buttons = iType == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(iType, QPointF(iAt), iWidget.mapToGlobal(QPointF(iAt)), button, buttons, Qt::NoModifier);
    QCoreApplication::sendEvent(&iWidget, &event);
}

void Drag(QWidget& iWidget, QPoint iFrom, std::initializer_list<QPoint> iVia)
{
    Mouse(iWidget, QEvent::MouseButtonPress, iFrom);
    QPoint last = iFrom;
    for (QPoint p : iVia) {
        Mouse(iWidget, QEvent::MouseMove, p);
        last = p;
    }
    Mouse(iWidget, QEvent::MouseButtonRelease, last);
}

TEST_F(WaveformTest, CueMarkersAreDraggedSetAndCleared)
{
    fItem->SetCuePosition(ptCueIn, 1.0);
    fItem->SetCuePosition(ptCueOut, -1.0);
    auto display = Display(TWaveformDisplay::DefaultOptions() | TWaveformOptions {woCueDataTest});
    std::vector<double> seeks;
    std::vector<TCuePositionType> selected;
    display->OnSetPosition = [&](double iPosition) { seeks.push_back(iPosition); };
    display->OnSelectCueMarker = [&](TCuePositionType iType) { selected.push_back(iType); };
    Complete(*display);
    const QRect area = display->WaveformRect();
    const int quarter = area.top() + area.height() / 4;
    const QRgb cueInColor = Rgb(CuePositionGroupColor(CuePositionTypeToGroup(ptCueIn)));

    // While dragged, the marker is shown where the mouse is and the item keeps its value.
    Mouse(*display, QEvent::MouseButtonPress, {50, quarter});
    Mouse(*display, QEvent::MouseMove, {150, quarter});
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 1.0);
    QImage image = Complete(*display);
    EXPECT_EQ(image.pixel(150, quarter) | 0xFF000000u, cueInColor);
    EXPECT_NE(image.pixel(50, quarter) | 0xFF000000u, cueInColor);
    Mouse(*display, QEvent::MouseButtonRelease, {150, quarter});
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 3.0);
    EXPECT_EQ(selected, std::vector<TCuePositionType>({ptCueIn}));
    EXPECT_EQ(seeks, std::vector<double>({3.0})) << "set markers are tested at once";

    // A marker counted back from the end stays counted back.
    Drag(*display, {350, quarter}, {{330, quarter}});
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueOut), -1.4);
    // Dragged out of the waveform, a marker is cleared.
    Drag(*display, {150, quarter}, {{160, quarter}, {160, display->TimelineRect().top() + 1}});
    EXPECT_EQ(fItem->GetCuePosition(ptCueIn), 0);
    // With the cue-in unset, the first columns grab it; at the right edge of an unzoomed view an
    // unset fade-out comes before the unset cue-out.
    Drag(*display, {0, quarter}, {{25, quarter}});
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 0.5);
    fItem->SetCuePosition(ptCueOut, 0);
    Drag(*display, {399, quarter}, {{375, quarter}});
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptFadeOut), 7.5);
    EXPECT_EQ(fItem->GetCuePosition(ptCueOut), 0);

    // A cue data marker moves with the mouse, written at once.
    auto track = Create<TTrackCueDataItem>(fInstance, 4.5);
    fItem->GetCueData()->Add(track.get());
    std::vector<ICueDataItem*> selectedData;
    display->OnSelectCueDataItem = [&](ICueDataItem* iItem) { selectedData.push_back(iItem); };
    Complete(*display);
    Mouse(*display, QEvent::MouseButtonPress, {225, quarter});
    Mouse(*display, QEvent::MouseMove, {275, quarter});
    EXPECT_DOUBLE_EQ(track->GetPosition(), 5.5);
    Mouse(*display, QEvent::MouseButtonRelease, {275, quarter});
    EXPECT_EQ(selectedData, std::vector<ICueDataItem*>({track.get()}));

    // Live update writes on every move and selects nothing.
    selected.clear();
    display->SetOptions(display->Options() | TWaveformOptions {woLiveUpdate});
    Mouse(*display, QEvent::MouseButtonPress, {25, quarter});
    Mouse(*display, QEvent::MouseMove, {75, quarter});
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 1.5);
    Mouse(*display, QEvent::MouseMove, {100, quarter});
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 2.0);
    Mouse(*display, QEvent::MouseButtonRelease, {100, quarter});
    EXPECT_TRUE(selected.empty());
}

TEST_F(WaveformTest, ClicksSeekUnlessReadOnly)
{
    fItem->SetCuePosition(ptCueIn, 1.0);
    auto display = Display(TWaveformDisplay::DefaultOptions());
    std::vector<double> seeks;
    display->OnSetPosition = [&](double iPosition) { seeks.push_back(iPosition); };
    Complete(*display);
    const int quarter = display->WaveformRect().top() + display->WaveformRect().height() / 4;
    Drag(*display, {100, quarter}, {});
    Drag(*display, {300, display->TimelineRect().top() + 2}, {});
    Drag(*display, {50, quarter}, {});  // a marker: seek to it, nothing moved
    EXPECT_EQ(seeks, std::vector<double>({2.0, 6.0, 1.0}));
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 1.0);

    seeks.clear();
    display->SetOptions(TWaveformDisplay::DefaultOptions() | TWaveformOptions {woReadOnly});
    Drag(*display, {100, quarter}, {});
    Drag(*display, {50, quarter}, {{120, quarter}});
    EXPECT_TRUE(seeks.empty());
    EXPECT_DOUBLE_EQ(fItem->GetCuePosition(ptCueIn), 1.0);
    // The wheel still zooms.
    QWheelEvent wheel(QPointF(100, quarter), display->mapToGlobal(QPointF(100, quarter)), QPoint(), QPoint(0, 120),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
    QCoreApplication::sendEvent(display.get(), &wheel);
    EXPECT_EQ(display->ZoomLevel(), 2);
}

TEST_F(WaveformTest, EnvelopePointsAreAddedMovedAndDeleted)
{
    auto display = Display(TWaveformDisplay::DefaultOptions());
    Complete(*display);
    const QRect area = display->WaveformRect();
    const int h = area.height() / 2;
    const int middle = area.top() + h;
    const Ref<IEnvelope> envelope = fItem->GetVolumeEnvelope();
    // At 0 dB the envelope line runs along the top edge: a click on it adds nothing.
    const int line = middle - EnvelopeValueToOffset(area, 0);
    ASSERT_EQ(display->HitTest(200, line).HitType, htEnvelope);
    Drag(*display, {200, line}, {});
    EXPECT_EQ(envelope->GetCount(), 0);
    // Dragged down to half the height, a point of -6 dB at the mouse's time.
    Drag(*display, {200, line}, {{200, middle - h / 2}});
    ASSERT_EQ(envelope->GetCount(), 1);
    EXPECT_NEAR(envelope->GetItem(0)->GetPosition(), 4.0, 0.01);
    EXPECT_NEAR(envelope->GetItem(0)->GetValue(), -6.02, 0.15);

    // The point moves on the lower half as well, snapping to the edge a few pixels beyond it.
    ASSERT_EQ(display->HitTest(200, middle + h / 2).HitType, htEnvelopePoint);
    Drag(*display, {200, middle + h / 2}, {{250, middle + h / 2 + 10}, {250, area.bottom() + 3}});
    ASSERT_EQ(envelope->GetCount(), 1);
    EXPECT_NEAR(envelope->GetItem(0)->GetPosition(), 5.0, 0.01);
    EXPECT_NEAR(envelope->GetItem(0)->GetValue(), 0, 0.1);
    // Dragged well above the top and released there, it is gone; dragged out and back, it stays.
    Drag(*display, {250, area.top() + 2}, {{250, area.top() - 20}, {250, middle - h / 2}});
    EXPECT_EQ(envelope->GetCount(), 1);
    Drag(*display, {250, middle - h / 2}, {{250, area.top() - 6}});
    EXPECT_EQ(envelope->GetCount(), 0);

    envelope->AddPoint(2, -3, QString());
    display->ResetVolumeEnvelope();
    EXPECT_EQ(envelope->GetCount(), 0);
}

TEST_F(WaveformTest, SkinReloadAndModeChangeRepaint)
{
    const QString skinFile = fRun.Root() + u"skin.ini"_s;
    const auto writeSkin = [&](const QByteArray& iText) {
        QFile file(skinFile);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(iText);
    };
    writeSkin("[Waveform]\nNormalColor=#00F000\nBackgroundColor=#000000\n");
    TSkinManager skin(skinFile);
    TWaveformDisplay display(nullptr, fInstance, &skin);
    display.PeakAnalyzerMaker
        = [this](IPlaylistItem*) { return Ref<IPeakAnalyzer>(Create<TGatedPeakAnalyzer>(fInstance).get()); };
    display.SetOptions(TWaveformOptions {});
    display.resize(200, 100);
    display.SetItem(fItem.get());
    QImage image = display.RenderToImage();
    const int middle = display.WaveformRect().height() / 2;
    EXPECT_EQ(image.pixel(100, middle) | 0xFF000000u, qRgb(0, 0xF0, 0));

    // A reload of the skin file reaches the control through the GUI thread's event queue.
    writeSkin("[Waveform]\nNormalColor=#F00000\nBackgroundColor=#000000\n");
    skin.Reload();
    image = display.RenderToImage();
    EXPECT_EQ(image.pixel(100, middle) | 0xFF000000u, qRgb(0, 0xF0, 0)) << "only on the GUI thread's turn";
    QCoreApplication::processEvents();
    image = display.RenderToImage();
    EXPECT_EQ(image.pixel(100, middle) | 0xFF000000u, qRgb(0xF0, 0, 0));

    // A light/dark pair follows the mode.
    writeSkin("[Waveform]\nNormalColor=#0000F0,#F0F0F0\nBackgroundColor=#000000\n");
    skin.Reload();
    QCoreApplication::processEvents();
    EXPECT_EQ(display.RenderToImage().pixel(100, middle) | 0xFF000000u, qRgb(0, 0, 0xF0));
    skin.SetMode(smDark);
    QCoreApplication::processEvents();
    EXPECT_EQ(display.RenderToImage().pixel(100, middle) | 0xFF000000u, qRgb(0xF0, 0xF0, 0xF0));
}

TEST_F(WaveformTest, ScreenshotsWithEveryLayer)
{
    fItem->SetCuePosition(ptCueIn, 0.5);
    fItem->SetCuePosition(ptFadeIn, 1.2);
    fItem->SetCuePosition(ptStartNext, 6.2);
    fItem->SetCuePosition(ptFadeOut, 6.5);
    fItem->SetCuePosition(ptCueOut, 7.5);
    fItem->GetVolumeEnvelope()->AddPoint(3.0, 0, QString());
    fItem->GetVolumeEnvelope()->AddPoint(3.5, -6, QString());
    fItem->GetVolumeEnvelope()->AddPoint(4.5, -6, QString());
    fItem->GetVolumeEnvelope()->AddPoint(5.0, 0, QString());
    auto display = Display(TWaveformDisplay::DefaultOptions() | TWaveformOptions {woCurrentPositionColor});
    display->OnGetPosition = [] { return 2.5; };
    QImage image = Complete(*display);
    guitest::ExpectMatchesReference(image, u"waveform_full"_s);
    display->ZoomTo(3.0, 2.0);
    image = Complete(*display);
    guitest::ExpectMatchesReference(image, u"waveform_zoom4"_s);
}

}  // namespace
