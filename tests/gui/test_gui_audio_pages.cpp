// The pages of the audio engine and the sound-card families, made through their registered
// classes on the instance the program's start-up makes with its own audio module, against the
// services the test run starts: null sinks of the test PulseAudio server, the test JACK server
// (its dummy backend), and, as there is no sound card here, an ALSA configuration of the
// binary's own (ALSA_CONFIG_PATH, set before anything asks ALSA) that adds a "null" PCM and a
// "pulse" PCM on the test server to the devices ALSA lists. The pages list what the services
// report (pactl, jack_lsp); what a page saves is what a new instance's audio module reads when
// it sets up and opens the device. The channel-group dialog and the page rules that need no
// device run as tables. Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../app/startup_instance.h"
#include "../audio/audio_test_pulse.h"
#include "../platform/audio/test_device_support.h"
#include "gui_shots.h"

#include "audio/module/audio_driver_query.h"
#include "audio/module/bass_audio_module.h"
#include "gui/audiopages/audio_driver_pages.h"
#include "gui/audiopages/jack_page.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "platform/audio/devices/device_registry.h"
#include "platform/audio/engine/callback_load.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QThread>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QRadioButton>
#include <QtWidgets/QSpinBox>

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <set>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

const QString kNullPcmName = u"Sendalon pages null"_s;
const QString kPulsePcmName = u"Sendalon pages pulse"_s;

// ALSA's own configuration plus a null PCM and a PulseAudio PCM on the test server, each with
// a hint so that ALSA lists it.
struct TAlsaTestConfig {
    QString folder;

    TAlsaTestConfig()
    {
        char pattern[] = "/tmp/sendalon_alsa_pages_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        folder = QString::fromLocal8Bit(pattern);
        const QString server = qEnvironmentVariable("SENDALON_TEST_PULSE_SERVER");
        QFile config(folder + u"/asound.conf"_s);
        if (!config.open(QIODevice::WriteOnly))
            return;
        QString text = u"pcm.sendalon_pages_null {\n    type null\n    hint {\n        show on\n"
                       "        description \"%1\"\n    }\n}\n"_s.arg(kNullPcmName);
        if (!server.isEmpty())
            text += u"pcm.sendalon_pages_pulse {\n    type pulse\n    server \"%1\"\n    hint {\n        show on\n"
                    "        description \"%2\"\n    }\n}\n"_s.arg(server, kPulsePcmName);
        config.write(text.toUtf8());
        config.close();
        const QByteArray path = "/usr/share/alsa/alsa.conf:" + QFile::encodeName(config.fileName());
        setenv("ALSA_CONFIG_PATH", path.constData(), 1);
    }
    ~TAlsaTestConfig()
    {
        if (!folder.isEmpty())
            QDir(folder).removeRecursively();
    }
};

TAlsaTestConfig& AlsaTestConfig()
{
    static TAlsaTestConfig config;
    return config;
}
const bool kAlsaConfigured = !AlsaTestConfig().folder.isEmpty();

// The form at a page's size, shown, then saved where screenshots are asked for.
void Screenshot(QWidget* iForm, const QString& iName)
{
    iForm->resize(iForm->size().expandedTo(QSize(720, 620)));
    iForm->show();
    QApplication::processEvents();
    guitest::SaveScreenshot(iForm, iName);
}

// The page of iPath as the control panel makes it: through its registered class.
template <class TPage>
std::unique_ptr<TPage> OpenPage(TStartupInstance& iRun, const QString& iPath)
{
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iRun.instance()))
        if (adapter->GetConfigPath() == iPath) {
            EXPECT_TRUE(adapter->IsRuntimeConfigPage()) << iPath.toStdString();
            return std::unique_ptr<TPage>(
                dynamic_cast<TPage*>(adapter->CreatePage(nullptr, iRun.instance(), true, nullptr)));
        }
    ADD_FAILURE() << "the program registers no page \"" << iPath.toStdString() << "\"";
    return nullptr;
}

// What the page saved, as the file a new instance starts from.
QByteArray SavedBass(TStartupInstance& iRun)
{
    iRun->GetConfig()->Flush();
    QFile file(iRun.Root() + u"config/bass.ini"_s);
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << "the page saved nothing";
    return file.readAll();
}

TBassAudioModule* AudioModule(TStartupInstance& iRun)
{
    return dynamic_cast<TBassAudioModule*>(GetBassAudioModule(iRun.instance()).get());
}

template <class TWidget>
TWidget* Child(QWidget* iParent, const char* iName)
{
    auto* widget = iParent->findChild<TWidget*>(QString::fromLatin1(iName));
    EXPECT_NE(widget, nullptr) << iName;
    return widget;
}

QStringList ComboItems(QComboBox* iCombo)
{
    QStringList items;
    for (int i = 0; i < iCombo->count(); ++i)
        items << iCombo->itemText(i);
    return items;
}

// Whether an endpoint is one that another test process made on the shared server while this
// one ran ("<prefix>_<pid>_..." of another pid): it may come and go at any moment.
bool OthersEndpoint(const QString& iName)
{
    static const QRegularExpression pattern(u"^[a-z_]+_(\\d+)_"_s);
    const QRegularExpressionMatch match = pattern.match(iName);
    return match.hasMatch() && match.captured(1).toLongLong() != QCoreApplication::applicationPid();
}

std::set<QString> WithoutOthers(const std::set<QString>& iNames)
{
    std::set<QString> names;
    for (const QString& name : iNames)
        if (!OthersEndpoint(name))
            names.insert(name);
    return names;
}

// The second column of "pactl list short <what>", the names.
std::set<QString> PactlNames(const QString& iServer, const QString& iWhat)
{
    std::set<QString> names;
    for (const QString& line :
         audiotest::Pactl(iServer, {u"list"_s, u"short"_s, iWhat}).split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u'\t');
        if (fields.size() > 1)
            names.insert(fields[1]);
    }
    return WithoutOthers(names);
}

// The physical ports of the JACK server, as jack_lsp lists them with their properties.
QStringList JackPhysicalPorts(const QString& iServer, const QString& iKind)
{
    int status = -1;
    const QString output = QString::fromUtf8(audiotest::RunCommand(
        u"timeout 10 jack_lsp -s %1 -p 2>/dev/null"_s.arg(audiotest::ShellQuote(iServer)), status));
    QStringList ports;
    QString port;
    for (const QString& line : output.split(u'\n', Qt::SkipEmptyParts)) {
        if (!line.startsWith(u'\t') && !line.startsWith(u' ')) {
            port = line.trimmed();
        } else if (line.contains(u"physical"_s)) {
            // A playback port takes input from clients; a capture port gives output to them.
            const bool input = line.contains(u"input"_s);
            if ((iKind == u"playback"_s) == input)
                ports << port;
        }
    }
    return ports;
}

// Points the program's JACK backend at the test server (it finds it as libjack does) for the
// life of the object.
struct TJackServerVariable {
    const bool Had = qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER");
    const QByteArray Saved = qgetenv("JACK_DEFAULT_SERVER");
    explicit TJackServerVariable(const QString& iServer) { qputenv("JACK_DEFAULT_SERVER", iServer.toLocal8Bit()); }
    ~TJackServerVariable()
    {
        Had ? void(qputenv("JACK_DEFAULT_SERVER", Saved)) : void(qunsetenv("JACK_DEFAULT_SERVER"));
    }
};

// Counts the clients named iName that open on the JACK server while it watches: each opening
// of the backend's probe client is one question asked of the server.
class TJackClientWatch {
public:
    TJackClientWatch(const QString& iServer, const QString& iName) : fServer(iServer.toUtf8()), fName(iName.toUtf8())
    {
        fClient = Open("sendalon_pages_watch");
        if (!fClient)
            return;
        jack_set_client_registration_callback(fClient, &TJackClientWatch::Registered, this);
        jack_activate(fClient);
    }
    ~TJackClientWatch()
    {
        if (fClient)
            jack_client_close(fClient);
    }
    bool IsWatching() const { return fClient != nullptr; }
    // The openings so far, once the server has told of all made before: it tells a client of the
    // others in the order they open, so the notice of a marker client opened now comes last.
    int Count()
    {
        const int markers = fMarkers;
        jack_client_t* marker = Open(kMarker);
        EXPECT_NE(marker, nullptr);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (fMarkers == markers && std::chrono::steady_clock::now() < deadline)
            QThread::msleep(5);
        EXPECT_GT(fMarkers, markers) << "the server told nothing of the marker client";
        if (marker)
            jack_client_close(marker);
        return fCount;
    }

private:
    static constexpr const char* kMarker = "sendalon_pages_mark";
    jack_client_t* Open(const char* iName) const
    {
        jack_status_t status {};
        return jack_client_open(iName, jack_options_t(JackNoStartServer | JackServerName), &status,
                                fServer.constData());
    }
    static void Registered(const char* iName, int iRegistered, void* iWatch)
    {
        auto* watch = static_cast<TJackClientWatch*>(iWatch);
        if (!iRegistered)
            return;
        if (watch->fName == iName)
            ++watch->fCount;
        else if (qstrcmp(iName, kMarker) == 0)
            ++watch->fMarkers;
    }

    const QByteArray fServer;
    const QByteArray fName;
    jack_client_t* fClient = nullptr;
    std::atomic<int> fCount {0};
    std::atomic<int> fMarkers {0};
};

class AudioPagesPulseTest : public audiotest::TNullSinkTest {
protected:
    AudioPagesPulseTest() : TNullSinkTest("sendalon_pages") { }
    void SetUp() override
    {
        TNullSinkTest::SetUp();
        SetDialogsNonInteractive(true);
    }
    void TearDown() override
    {
        SetDialogsNonInteractive(false);
        TNullSinkTest::TearDown();
    }
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// The channel-group dialog

TEST(AudioPagesChannelGroups, TheDialogChecksTheStereoPairsItsTextNamesAndWritesThemBack)
{
    const QStringList eight {u"p1"_s, u"p2"_s, u"p3"_s, u"p4"_s, u"p5"_s, u"p6"_s, u"p7"_s, u"p8"_s};
    const struct {
        const char* Name;
        QStringList Channels;
        QString Text;
        std::vector<bool> Checked;
        QString Written;  // GetGroups as loaded
    } cases[] = {
        {"empty text: every pair", eight, u""_s, {true, true, true, true}, u""_s},
        {"two pairs", eight, u"1,2;5,6"_s, {true, false, true, false}, u"1,2;5,6"_s},
        {"a space after the comma", eight, u"3, 4"_s, {false, true, false, false}, u"3,4"_s},
        {"no channel", eight, u"-"_s, {false, false, false, false}, u"-"_s},
        {"a pair across two pairs", eight, u"2,3"_s, {false, false, false, false}, u"-"_s},
        {"three channels in a group", eight, u"1,2,3"_s, {false, false, false, false}, u"-"_s},
        {"one bad group spoils the rest", eight, u"1,2;3"_s, {false, false, false, false}, u"-"_s},
        {"a pair the device lacks", eight, u"1,2;9,10"_s, {false, false, false, false}, u"-"_s},
        {"text that is no group", eight, u"left,right"_s, {false, false, false, false}, u"-"_s},
        {"an odd last channel is no pair", {u"a"_s, u"b"_s, u"c"_s}, u"1,2"_s, {true}, u""_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        TEditChannelGroupsForm dialog(nullptr, c.Channels, c.Text);
        ASSERT_EQ(dialog.Channels()->count(), int(c.Checked.size()));
        for (int k = 0; k < dialog.Channels()->count(); ++k)
            EXPECT_EQ(dialog.Channels()->item(k)->checkState() == Qt::Checked, c.Checked[std::size_t(k)]) << k;
        EXPECT_EQ(dialog.GetGroups(), c.Written);
    }
    TEditChannelGroupsForm dialog(nullptr, eight, u"-"_s);
    EXPECT_EQ(dialog.Channels()->item(1)->text(), u"p3 + p4"_s);
    dialog.Channels()->item(1)->setCheckState(Qt::Checked);
    dialog.Channels()->item(3)->setCheckState(Qt::Checked);
    EXPECT_EQ(dialog.GetGroups(), u"3,4;7,8"_s);
    for (int k = 0; k < 4; ++k)
        dialog.Channels()->item(k)->setCheckState(Qt::Checked);
    EXPECT_EQ(dialog.GetGroups(), u""_s) << "every pair is the empty text";
    Screenshot(&dialog, u"audio_pages_channel_groups"_s);
}

// ---------------------------------------------------------------------------------------------
// The general page

// The page shows seconds and kB and stores ms and bytes; Apply hands the values to the running
// module; the keys the engine keeps without using them are shown disabled and saved as they
// were, and not made up when absent.
TEST(AudioPagesGeneral, ValuesReachTheModuleAndTheFileInTheEnginesUnits)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"bass.ini"_s] = "[General]\nNetworkConnectionTimeout=7000\nNetworkReadTimeout=12000\n"
                                         "NetworkPreBuffer=40\nSilenceDetectionThreshold=-45\n"
                                         "[NoAudio]\nClockSource=BassDevice0\n[Options]\nStreamPrescan=on\n";
    TStartupInstance run(options);
    auto page = OpenPage<TBassAudioConfigPageForm>(run, u"Audio Settings\\General"_s);
    ASSERT_TRUE(page);
    auto* connect = Child<QSpinBox>(page.get(), "seConnectTimeout");
    auto* read = Child<QSpinBox>(page.get(), "seReadTimeout");
    auto* preBuffer = Child<QSpinBox>(page.get(), "sePreBuffer");
    auto* fileBuffer = Child<QSpinBox>(page.get(), "seFileBuffer");
    auto* threshold = Child<QSpinBox>(page.get(), "seSilenceThreshold");
    auto* clock = Child<QComboBox>(page.get(), "cbClockSource");
    auto* optionsList = Child<QListWidget>(page.get(), "clbOptions");
    ASSERT_TRUE(connect && read && preBuffer && fileBuffer && threshold && clock && optionsList);
    EXPECT_EQ(connect->value(), 7);
    EXPECT_EQ(read->value(), 12);
    EXPECT_EQ(preBuffer->value(), 40);
    EXPECT_FALSE(preBuffer->isEnabled());
    EXPECT_FALSE(fileBuffer->isEnabled());
    EXPECT_TRUE(page->findChild<QLabel*>(u"lblIgnoredKeys"_s)->text().contains(u"change nothing"_s));
    EXPECT_EQ(threshold->value(), -45);
    EXPECT_EQ(clock->currentIndex(), int(bnacsBassDevice0));
    EXPECT_EQ(optionsList->item(int(BassTypes::boStreamPrescan))->checkState(), Qt::Checked);
    EXPECT_EQ(optionsList->item(int(BassTypes::boPitching))->checkState(), Qt::Unchecked);

    const QStringList info = page->InfoText().split(u'\n');
    ASSERT_EQ(info.size(), 4) << page->InfoText().toStdString();
    const QStringList libraries {u"FFmpeg"_s, u"ALSA"_s, u"PulseAudio"_s, u"JACK"_s};
    for (int i = 0; i < 4; ++i)
        EXPECT_TRUE(QRegularExpression(u"^%1 Version \\S*\\d+\\.\\d+"_s.arg(libraries[i])).match(info[i]).hasMatch())
            << info[i].toStdString();
    Screenshot(page.get(), u"audio_pages_general"_s);

    connect->setValue(3);
    read->setValue(20);
    Child<QSpinBox>(page.get(), "seNetworkBuffer")->setValue(2500);
    Child<QSpinBox>(page.get(), "seUpdatePeriod")->setValue(20);
    threshold->setValue(-50);
    optionsList->item(int(BassTypes::boPitching))->setCheckState(Qt::Checked);
    page->ApplySettings();
    TBassAudioModule* module = AudioModule(run);
    ASSERT_NE(module, nullptr);
    EXPECT_EQ(module->GetNetworkConnectTimeoutMs(), 3000);
    EXPECT_EQ(module->GetNetworkReadTimeoutMs(), 20000);
    EXPECT_EQ(module->GetNetworkBufferMs(), 2500);
    EXPECT_EQ(module->GetDevicePeriodMs(), 20);
    EXPECT_EQ(module->GetSilenceDetectionThreshold(), -50);
    EXPECT_TRUE(module->GetOptions().Contains(BassTypes::boPitching));

    page->SaveSettings();
    IConfiguration* config = run->GetConfig();
    const struct {
        const char* Key;
        QString Value;  // "" for absent
    } keys[] = {
        {"NetworkConnectionTimeout", u"3000"_s},
        {"NetworkReadTimeout", u"20000"_s},
        {"NetworkBuffer", u"2500"_s},
        {"UpdatePeriod", u"20"_s},
        {"NetworkPreBuffer", u"40"_s},
        {"AsyncFileBuffer", u""_s},
        {"SilenceDetectionThreshold", u"-50"_s},
    };
    for (const auto& k : keys)
        EXPECT_EQ(config->ReadString(u"bass"_s, u"General"_s, QString::fromLatin1(k.Key), {}), k.Value) << k.Key;
    EXPECT_EQ(config->ReadString(u"bass"_s, u"NoAudio"_s, u"ClockSource"_s, {}), u"BassDevice0"_s);
    EXPECT_TRUE(config->ReadOnOff(u"bass"_s, u"Options"_s, u"Pitching"_s, false));

    // A new instance's module starts with what was saved.
    TStartupOptions next = OfflineStartup();
    next.ConfigFiles[u"bass.ini"_s] = SavedBass(run);
    TStartupInstance second(next);
    TBassAudioModule* restarted = AudioModule(second);
    ASSERT_NE(restarted, nullptr);
    EXPECT_EQ(restarted->GetNetworkConnectTimeoutMs(), 3000);
    EXPECT_EQ(restarted->GetNetworkReadTimeoutMs(), 20000);
    EXPECT_EQ(restarted->GetDevicePeriodMs(), 20);
    EXPECT_EQ(restarted->GetSilenceDetectionThreshold(), -50);
}

// ---------------------------------------------------------------------------------------------
// PulseAudio

// The page lists the server's sinks and sources as pactl reports them, a sink's monitor as its
// "Loopback: " input; the buffer and period it saves are what the new instance's endpoint opens
// with; shared use stores the endpoint's own format; the exclusive mode and the switches the
// server lacks are shown disabled and their stored values kept.
TEST_F(AudioPagesPulseTest, PageListsTheServersEndpointsAndTheModuleOpensWithWhatItSaved)
{
    const QString sink = fPrefix + u"out"_s;
    ASSERT_FALSE(LoadSink(sink).isEmpty());
    const QString other = fPrefix + u"other"_s;
    ASSERT_FALSE(LoadSink(other).isEmpty());
    TStartupOptions options;
    options.ConfigFiles[u"bass.ini"_s] = ("[WASAPI Playback Device " + other.toUtf8()
                                          + "]\nMode=Exclusive\nSampleRate=44100\nChannels=6\nRawMode=on\n");
    TStartupInstance run(options);
    auto page = OpenPage<TBassWASAPIConfigPageForm>(run, u"Audio Settings\\PulseAudio"_s);
    ASSERT_TRUE(page);

    std::set<QString> listed[2];
    for (int list = 0; list < 2; ++list)
        for (const TWASAPIDeviceSettings& device : page->Devices(list))
            listed[list].insert(device.DeviceID);
    EXPECT_EQ(WithoutOthers(listed[0]), PactlNames(fServer, u"sinks"_s));
    EXPECT_EQ(WithoutOthers(listed[1]), PactlNames(fServer, u"sources"_s));
    EXPECT_TRUE(listed[0].contains(sink) && listed[0].contains(other));
    int loopbacks = 0;
    for (const TWASAPIDeviceSettings& device : page->Devices(1))
        if (device.DeviceID == sink + u".monitor"_s) {
            ++loopbacks;
            EXPECT_TRUE(device.DeviceName.startsWith(u"Loopback: "_s)) << device.DeviceName.toStdString();
        }
    EXPECT_EQ(loopbacks, 1);

    auto* combo = Child<QComboBox>(page.get(), "cbDevice");
    auto* rate = Child<QLineEdit>(page.get(), "edSampleRate");
    auto* channels = Child<QSpinBox>(page.get(), "seChannels");
    auto* buffer = Child<QSpinBox>(page.get(), "seBufferSize");
    auto* period = Child<QSpinBox>(page.get(), "seUpdatePeriod");
    auto* exclusive = Child<QRadioButton>(page.get(), "rbExclusive");
    auto* shared = Child<QRadioButton>(page.get(), "rbShared");
    auto* switches = Child<QListWidget>(page.get(), "clbOptions");
    ASSERT_TRUE(combo && rate && channels && buffer && period && exclusive && shared && switches);
    auto select = [&](const QString& iID) {
        for (int i = 0; i < int(page->Devices(0).size()); ++i)
            if (page->Devices(0)[std::size_t(i)].DeviceID == iID)
                combo->setCurrentIndex(i);
    };

    // The exclusive device: shown so, but not to be chosen; its stored format stays.
    select(other);
    EXPECT_TRUE(exclusive->isChecked());
    EXPECT_FALSE(exclusive->isEnabled());
    EXPECT_EQ(rate->text(), u"44100"_s);
    EXPECT_FALSE(switches->item(int(woRawMode))->flags() & Qt::ItemIsEnabled);
    EXPECT_EQ(switches->item(int(woRawMode))->checkState(), Qt::Checked);
    Screenshot(page.get(), u"audio_pages_pulseaudio"_s);

    // The shared device: the endpoint's own format, not editable.
    select(sink);
    EXPECT_TRUE(shared->isChecked());
    EXPECT_FALSE(rate->isEnabled());
    buffer->setValue(120);
    period->setValue(20);
    page->SaveSettings();
    IConfiguration* config = run->GetConfig();
    const QString section = u"WASAPI Playback Device "_s + sink;
    const QString otherSection = u"WASAPI Playback Device "_s + other;
    const TWASAPIDeviceSettings* saved = nullptr;
    for (const TWASAPIDeviceSettings& device : page->Devices(0))
        if (device.DeviceID == sink)
            saved = &device;
    ASSERT_NE(saved, nullptr);
    EXPECT_EQ(config->ReadInteger(u"bass"_s, section, u"SampleRate"_s, 0), saved->SharedSampleRate);
    EXPECT_EQ(config->ReadInteger(u"bass"_s, section, u"Channels"_s, 0), saved->SharedChannels);
    EXPECT_EQ(config->ReadString(u"bass"_s, otherSection, u"Mode"_s, {}), u"Exclusive"_s);
    EXPECT_EQ(config->ReadInteger(u"bass"_s, otherSection, u"SampleRate"_s, 0), 44100);
    EXPECT_TRUE(config->ReadOnOff(u"bass"_s, otherSection, u"RawMode"_s, false)) << "an unsupported switch is kept";

    TStartupOptions next;
    next.ConfigFiles[u"bass.ini"_s] = SavedBass(run);
    page.reset();
    TStartupInstance second(next);
    TBassAudioModule* module = AudioModule(second);
    ASSERT_TRUE(module && module->GetWASAPIManager());
    Ref<TBassWASAPIManager> manager = module->GetWASAPIManager();
    Ref<TBassWASAPIPhysicalPlaybackDevice> device = manager->GetPlaybackDevice(manager->IndexOf(sink, false));
    ASSERT_TRUE(device);
    EXPECT_EQ(device->GetBufferSize(), 120);
    EXPECT_EQ(device->GetUpdatePeriod(), 20);
    // What it opens the endpoint with, and plays.
    const int rateHz = device->GetSettings().SampleRate;
    EXPECT_EQ(device->GetSettings().PeriodFrames, rateHz * 20 / 1000);
    EXPECT_EQ(device->GetSettings().BufferFrames, rateHz * 120 / 1000);
    const std::int64_t busyBefore = sendalon::audio::CallbackBusyNanoseconds(sendalon::audio::DeviceBackend::Pulse);
    device->AcquirePlaybackDevice();
    EXPECT_EQ(device->GetState(), TEnginePhysicalOutput::TState::Playing);
    EXPECT_EQ(device->GetDeviceConfig().id, u"pulse:"_s + sink);
    // The family's callbacks count as its load: a null sink asks for its data in large blocks,
    // so over a short window only the no-audio output's steady clock shows, and no ALSA device
    // runs.
    TAudioCPULoadMeter meter(300);
    QThread::msleep(400);
    EXPECT_GT(meter.GetLoad(TAudioDriverFamily::NoAudio), 0.0);
    EXPECT_EQ(meter.GetLoad(TAudioDriverFamily::ALSA), 0.0);
    EXPECT_GT(sendalon::audio::CallbackBusyNanoseconds(sendalon::audio::DeviceBackend::Pulse), busyBefore);
    device->ReleasePlaybackDevice();
}

// ---------------------------------------------------------------------------------------------
// ALSA

// The page lists the outputs ALSA lists (the PCMs of the test configuration among them), by the
// numbers the module keeps; a rate and buffer saved for the null PCM are what the new instance's
// output is made with; the options ALSA cannot honour are disabled and kept.
TEST_F(AudioPagesPulseTest, AlsaPageListsTheTestPcmsAndTheModuleReadsWhatItSaved)
{
    ASSERT_TRUE(kAlsaConfigured);
    TStartupOptions options;
    TStartupInstance run(options);
    auto page = OpenPage<TBassNativeConfigPageForm>(run, u"Audio Settings\\ALSA"_s);
    ASSERT_TRUE(page);
    auto* combo = Child<QComboBox>(page.get(), "cbPlaybackDevice");
    ASSERT_TRUE(combo);
    const QStringList names = ComboItems(combo);
    QStringList engineNames;
    for (const sendalon::audio::DeviceInfo& device : sendalon::audio::ListDevices(sendalon::audio::DeviceBackend::Alsa))
        if (!device.isInput)
            engineNames << device.name;
    EXPECT_EQ(names, engineNames) << "the outputs ALSA lists, in its order on a new installation";
    int nullIndex = -1;
    for (int i = 0; i < names.size(); ++i)
        if (names[i].startsWith(kNullPcmName))
            nullIndex = i;
    ASSERT_GE(nullIndex, 0) << names.join(u", "_s).toStdString();
    EXPECT_TRUE(std::any_of(names.begin(), names.end(), [](const QString& n) { return n.startsWith(kPulsePcmName); }))
        << names.join(u", "_s).toStdString();

    combo->setCurrentIndex(nullIndex);
    QString nullId;
    for (const sendalon::audio::DeviceInfo& device : sendalon::audio::ListDevices(sendalon::audio::DeviceBackend::Alsa))
        if (!device.isInput && device.name == names[nullIndex])
            nullId = device.id;
    const QStringList info = page->PlaybackInfoText().split(u'\n');
    EXPECT_TRUE(info.contains(u"Device name: "_s + names[nullIndex])) << info.join(u'|').toStdString();
    EXPECT_TRUE(info.contains(u"ALSA device: "_s + nullId)) << info.join(u'|').toStdString();
    EXPECT_TRUE(info.contains(u"In use by the running program: yes"_s)) << info.join(u'|').toStdString();
    const TPlaybackDeviceSettings& null = page->PlaybackDevices()[std::size_t(nullIndex)];
    EXPECT_EQ(null.SectionName, u"Device %1"_s.arg(null.DeviceIndex));
    EXPECT_GE(null.DeviceIndex, 1) << "output numbers start at 1";
    // New device: the system rate, 100 ms and only floating point data.
    auto* rate = Child<QLineEdit>(page.get(), "edPlaybackSamplerate");
    auto* buffer = Child<QSpinBox>(page.get(), "seMixerBuffer");
    auto* optionsList = Child<QListWidget>(page.get(), "clbPlaybackOptions");
    ASSERT_TRUE(rate && buffer && optionsList);
    EXPECT_EQ(rate->text(), QString::number(run->GetSystemSampleRate()));
    EXPECT_EQ(buffer->value(), 100);
    EXPECT_EQ(CheckListBits(optionsList), TBassNativePlaybackDeviceOptions {bnpdoSampleFloat}.Bits());
    EXPECT_FALSE(optionsList->item(int(bnpdoIgnoreSpeakers))->flags() & Qt::ItemIsEnabled);
    Screenshot(page.get(), u"audio_pages_alsa"_s);

    QTest::keyClicks(rate, u"x"_s);
    EXPECT_EQ(page->PlaybackDevices()[std::size_t(nullIndex)].Samplerate, run->GetSystemSampleRate())
        << "text that is no number keeps the old rate";
    rate->clear();
    QTest::keyClicks(rate, u"44100"_s);
    buffer->setValue(200);
    optionsList->item(int(bnpdoEnableMultichannelDevice))->setCheckState(Qt::Checked);
    page->SaveSettings();

    TStartupOptions next;
    next.ConfigFiles[u"bass.ini"_s] = SavedBass(run);
    const int index = null.DeviceIndex;
    page.reset();
    TStartupInstance second(next);
    TBassAudioModule* module = AudioModule(second);
    ASSERT_TRUE(module && module->GetNativeAudioManager());
    Ref<TBassNativePhysicalPlaybackDevice> output = module->GetNativeAudioManager()->GetPlaybackDevice(index);
    ASSERT_TRUE(output);
    EXPECT_TRUE(output->GetDeviceName().startsWith(kNullPcmName));
    EXPECT_EQ(output->GetSampleRate(), 44100);
    EXPECT_EQ(output->GetMixerBufferSize(), 200);
    EXPECT_TRUE(output->GetOptions().Contains(bnpdoEnableMultichannelDevice));
    EXPECT_TRUE(output->GetOptions().Contains(bnpdoSampleFloat));
    // Opened, the card runs at the saved rate with the saved buffer.
    output->AcquirePlaybackDevice();
    EXPECT_EQ(output->GetState(), TEnginePhysicalOutput::TState::Playing);
    EXPECT_EQ(output->GetDeviceConfig().sampleRate, 44100);
    EXPECT_EQ(output->GetSettings().BufferFrames, 44100 * 200 / 1000);
    output->ReleasePlaybackDevice();
}

// Where the audio module made no family managers (the configuration program), the query lists
// the families straight from the engine: the server's sinks as pactl reports them, and the ALSA
// outputs by the numbers the module keeps (a known device keeps its stored number, a new one
// comes after the known ones) without storing a number; there are no meters then.
TEST_F(AudioPagesPulseTest, WithoutManagersTheQueryListsFromTheEngineAndStoresNothing)
{
    ASSERT_TRUE(kAlsaConfigured);
    const QString sink = fPrefix + u"cfg"_s;
    ASSERT_FALSE(LoadSink(sink).isEmpty());
    QString nullId;
    for (const sendalon::audio::DeviceInfo& device : sendalon::audio::ListDevices(sendalon::audio::DeviceBackend::Alsa))
        if (!device.isInput && device.name.startsWith(kNullPcmName))
            nullId = device.id;
    ASSERT_FALSE(nullId.isEmpty());
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"bass.ini"_s] = "[NativePlaybackDevices]\nItem0=alsa:gone\nItem1=" + nullId.toUtf8() + "\n";
    TStartupInstance run(options);
    TBassAudioModule* module = AudioModule(run);
    ASSERT_NE(module, nullptr);
    ASSERT_FALSE(module->GetWASAPIManager());
    ASSERT_FALSE(module->GetNativeAudioManager());

    std::set<QString> sinks;
    for (const TAudioDriverDevice& device :
         ListAudioDriverDevices(run.instance(), TAudioDriverFamily::PulseAudio, false)) {
        sinks.insert(device.EndpointID);
        EXPECT_EQ(device.Section, u"WASAPI Playback Device "_s + device.EndpointID);
        EXPECT_FALSE(GetAudioDriverLevelInfo(run.instance(), TAudioDriverFamily::PulseAudio, device.Index, false));
    }
    EXPECT_EQ(WithoutOthers(sinks), PactlNames(fServer, u"sinks"_s));
    // Numbered as the manager's one table: the outputs first, then the inputs (the sink's
    // monitor among them), no number twice.
    const QList<TAudioDriverDevice> pulseOutputs
        = ListAudioDriverDevices(run.instance(), TAudioDriverFamily::PulseAudio, false);
    const QList<TAudioDriverDevice> pulseInputs
        = ListAudioDriverDevices(run.instance(), TAudioDriverFamily::PulseAudio, true);
    ASSERT_FALSE(pulseInputs.isEmpty());
    std::set<int> pulseNumbers;
    for (const TAudioDriverDevice& device : pulseOutputs)
        pulseNumbers.insert(device.Index);
    for (const TAudioDriverDevice& device : pulseInputs) {
        EXPECT_GE(device.Index, pulseOutputs.size()) << device.EndpointID.toStdString();
        pulseNumbers.insert(device.Index);
    }
    EXPECT_EQ(pulseNumbers.size(), std::size_t(pulseOutputs.size() + pulseInputs.size()));

    const QList<TAudioDriverDevice> outputs = ListAudioDriverDevices(run.instance(), TAudioDriverFamily::ALSA, false);
    std::set<int> numbers;
    for (const TAudioDriverDevice& device : outputs) {
        numbers.insert(device.Index);
        if (device.EngineID == nullId) {
            EXPECT_EQ(device.Index, 2) << "the stored number";
            EXPECT_EQ(device.Section, u"Device 2"_s);
        } else {
            EXPECT_GE(device.Index, 3) << "a new device comes after the known ones";
        }
    }
    EXPECT_EQ(numbers.size(), std::size_t(outputs.size())) << "no number twice";
    EXPECT_EQ(run->GetConfig()->ReadString(u"bass"_s, u"NativePlaybackDevices"_s, u"Item2"_s, {}), u""_s)
        << "listing stores no number";
}

// ---------------------------------------------------------------------------------------------
// JACK

// The page lists the test server with its physical ports as jack_lsp reports them; while it
// runs its rate and period are shown read-only and the stored values kept; "Config..." is
// disabled with its reason; groups picked in the dialog and a cleared "Ignore this device" are
// what the new instance's JACK device takes.
TEST(AudioPagesJack, PageShowsTheServerAndTheModuleTakesTheSavedGroups)
{
    QString server;
    SENDALON_REQUIRE_SERVICE("SENDALON_TEST_JACK_SERVER", server);
    SetDialogsNonInteractive(true);
    TJackServerVariable variable(server);
    TStartupOptions options;
    options.ConfigFiles[u"bass.ini"_s] = "[ASIO Device 0]\nSamplerate=44100\nBufferSize=256\n";
    TStartupInstance run(options);
    auto page = OpenPage<TBassASIOConfigPageForm>(run, u"Audio Settings\\JACK"_s);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->Devices().size(), 1u);
    const TASIODeviceSettings& device = page->Devices().front();
    EXPECT_EQ(device.DeviceDriver, u"jack:"_s + server);
    EXPECT_EQ(device.SectionName, u"ASIO Device 0"_s);
    EXPECT_TRUE(device.Options.Contains(badoIgnoreDevice)) << "a new device is ignored until cleared";
    EXPECT_TRUE(Child<QLabel>(page.get(), "lblIgnored")->isVisibleTo(page.get()));
    ASSERT_TRUE(page->ServerState().Running) << page->ServerState().Error.toStdString();

    auto* rate = Child<QLineEdit>(page.get(), "edSampleRate");
    auto* buffer = Child<QSpinBox>(page.get(), "seBufferSize");
    auto* config = Child<QPushButton>(page.get(), "btnConfig");
    ASSERT_TRUE(rate && buffer && config);
    EXPECT_FALSE(rate->isEnabled());
    EXPECT_FALSE(buffer->isEnabled());
    // The server's own values, as its tools report them.
    auto serverValue = [&](const char* iTool) {
        int status = -1;
        const QByteArray output = audiotest::RunCommand(
            u"JACK_DEFAULT_SERVER=%1 timeout 10 %2 2>/dev/null"_s.arg(audiotest::ShellQuote(server),
                                                                     QString::fromLatin1(iTool)),
            status);
        return QString::fromUtf8(output).trimmed();
    };
    EXPECT_EQ(rate->text(), serverValue("jack_samplerate"));
    EXPECT_EQ(QString::number(buffer->value()), serverValue("jack_bufsize"));
    EXPECT_FALSE(config->isEnabled());
    EXPECT_FALSE(config->toolTip().isEmpty());

    // The dialog offers the server's playback ports in pairs, as jack_lsp lists them.
    const QStringList playback = JackPhysicalPorts(server, u"playback"_s);
    ASSERT_GE(playback.size(), 2) << "jack_lsp lists no physical playback ports";
    QStringList offered;
    page->SetDialogRunner([&](TEditChannelGroupsForm& iDialog) {
        for (int k = 0; k < iDialog.Channels()->count(); ++k)
            offered << iDialog.Channels()->item(k)->text();
        Screenshot(&iDialog, u"audio_pages_jack_groups"_s);
        // Only the first pair.
        for (int k = 0; k < iDialog.Channels()->count(); ++k)
            iDialog.Channels()->item(k)->setCheckState(k == 0 ? Qt::Checked : Qt::Unchecked);
        return true;
    });
    page->EditGroups(false);
    QStringList expected;
    for (qsizetype k = 0; k + 1 < playback.size(); k += 2)
        expected << u"%1 + %2"_s.arg(playback[k], playback[k + 1]);
    EXPECT_EQ(offered, expected);
    EXPECT_EQ(page->Devices().front().OutputChannelGroups, playback.size() > 2 ? u"1,2"_s : u""_s);
    EXPECT_TRUE(page->InfoText().contains(u"Outputs: %1"_s.arg(playback.size()))) << page->InfoText().toStdString();

    auto* optionsList = Child<QListWidget>(page.get(), "clbOptions");
    ASSERT_TRUE(optionsList);
    EXPECT_FALSE(optionsList->item(int(badoSeparateThread))->flags() & Qt::ItemIsEnabled);
    optionsList->item(int(badoIgnoreDevice))->setCheckState(Qt::Unchecked);
    Screenshot(page.get(), u"audio_pages_jack"_s);
    page->SaveSettings();
    IConfiguration* stored = run->GetConfig();
    EXPECT_EQ(stored->ReadInteger(u"bass"_s, u"ASIO Device 0"_s, u"Samplerate"_s, 0), 44100)
        << "the stored rate is kept while the server's is shown";
    EXPECT_EQ(stored->ReadInteger(u"bass"_s, u"ASIO Device 0"_s, u"BufferSize"_s, 0), 256);

    TStartupOptions next;
    next.ConfigFiles[u"bass.ini"_s] = SavedBass(run);
    page.reset();
    TStartupInstance second(next);
    TBassAudioModule* module = AudioModule(second);
    ASSERT_TRUE(module && module->GetASIOManager());
    ASSERT_EQ(module->GetASIOManager()->GetDeviceCount(), 1);
    Ref<TBassASIOPhysicalDevice> jack = module->GetASIOManager()->GetDevice(0);
    ASSERT_TRUE(jack);
    EXPECT_FALSE(jack->IsIgnored());
    EXPECT_EQ(jack->GetEnabledOutputChannels(), (std::vector<int> {0, 1}));
    auto jackPage = OpenPage<TBassASIOConfigPageForm>(second, u"Audio Settings\\JACK"_s);
    ASSERT_TRUE(jackPage);
    EXPECT_FALSE(Child<QLabel>(jackPage.get(), "lblIgnored")->isVisibleTo(jackPage.get()));
    SetDialogsNonInteractive(false);
}

// The page shows the server's state and lists its drivers from one question to the server on
// opening, and asks once more for "Info...", only the first time.
TEST(AudioPagesJack, OpeningThePageAndItsInfoAskTheServerOnceEach)
{
    QString server;
    SENDALON_REQUIRE_SERVICE("SENDALON_TEST_JACK_SERVER", server);
    SetDialogsNonInteractive(true);
    TJackServerVariable variable(server);
    TStartupInstance run;
    ASSERT_TRUE(AudioModule(run) && AudioModule(run)->GetASIOManager());
    // A client name of this process alone, so that the questions of other processes on the same
    // server do not count.
    const sendalon::audio::DeviceBackendSettings saved = sendalon::audio::GetDeviceBackendSettings();
    sendalon::audio::DeviceBackendSettings settings = saved;
    settings.clientName = u"SendalonPages%1"_s.arg(QCoreApplication::applicationPid());
    sendalon::audio::SetDeviceBackendSettings(settings);
    TJackClientWatch watch(server, settings.clientName + u"-probe"_s);
    ASSERT_TRUE(watch.IsWatching());

    auto page = OpenPage<TBassASIOConfigPageForm>(run, u"Audio Settings\\JACK"_s);
    ASSERT_TRUE(page);
    ASSERT_EQ(page->Devices().size(), 1u);
    EXPECT_TRUE(page->ServerState().Running);
    EXPECT_EQ(watch.Count(), 1) << "opening the page";
    EXPECT_TRUE(page->InfoText().contains(u"Outputs: "_s));
    EXPECT_EQ(watch.Count(), 2) << "the first \"Info...\"";
    page->InfoText();
    EXPECT_EQ(watch.Count(), 2) << "the details are fetched once";
    page.reset();
    sendalon::audio::SetDeviceBackendSettings(saved);
    SetDialogsNonInteractive(false);
}

// A JACK server that stops after the page opened: "Info..." and the group dialog go on with the
// driver's own channel names instead of raising out of the button's handler.
TEST(AudioPagesJack, AServerThatStoppedLeavesTheDriversOwnChannelNames)
{
    SetDialogsNonInteractive(true);
    const QString server = u"sendalon_pages_stopping_%1"_s.arg(QCoreApplication::applicationPid());
    QProcess jackd;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"JACK_NO_AUDIO_RESERVATION"_s, u"1"_s);
    jackd.setProcessEnvironment(environment);
    jackd.setProcessChannelMode(QProcess::MergedChannels);
    jackd.start(u"jackd"_s, {u"--name"_s, server, u"--no-realtime"_s, u"-d"_s, u"dummy"_s, u"-r"_s, u"48000"_s,
                             u"-p"_s, u"512"_s, u"-C"_s, u"2"_s, u"-P"_s, u"2"_s});
    if (!jackd.waitForStarted(5000))
        GTEST_SKIP() << "jackd does not start here";
    TJackServerVariable variable(server);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!QueryJackServerState().Running && std::chrono::steady_clock::now() < deadline)
        QThread::msleep(50);
    ASSERT_TRUE(QueryJackServerState().Running) << jackd.readAll().toStdString();
    {
        TStartupInstance run;
        auto page = OpenPage<TBassASIOConfigPageForm>(run, u"Audio Settings\\JACK"_s);
        ASSERT_TRUE(page);
        ASSERT_EQ(page->Devices().size(), 1u);
        jackd.terminate();
        ASSERT_TRUE(jackd.waitForFinished(10000));
        ASSERT_FALSE(QueryJackServerState().Running);

        QString info;
        EXPECT_NO_THROW(info = page->InfoText());
        EXPECT_TRUE(info.contains(u"Outputs: 2"_s)) << info.toStdString();
        QStringList offered;
        page->SetDialogRunner([&](TEditChannelGroupsForm& iDialog) {
            for (int k = 0; k < iDialog.Channels()->count(); ++k)
                offered << iDialog.Channels()->item(k)->text();
            return false;
        });
        EXPECT_NO_THROW(page->EditGroups(false));
        EXPECT_EQ(offered, QStringList {u"out_1 + out_2"_s});
    }
    SetDialogsNonInteractive(false);
}

// No JACK server answers: the page lists nothing, leaves its controls disabled and shows no
// meters, and saving writes no JACK section.
TEST(AudioPagesJack, WithoutAServerThePageIsEmptyAndSavesNothing)
{
    SetDialogsNonInteractive(true);
    TJackServerVariable variable(u"sendalon_no_such_server_%1"_s.arg(QCoreApplication::applicationPid()));
    TStartupInstance run(OfflineStartup());
    auto page = OpenPage<TBassASIOConfigPageForm>(run, u"Audio Settings\\JACK"_s);
    ASSERT_TRUE(page);
    EXPECT_TRUE(page->Devices().empty());
    EXPECT_FALSE(page->ServerState().Running);
    EXPECT_EQ(Child<QComboBox>(page.get(), "cbDevice")->count(), 0);
    for (const char* name : {"edSampleRate", "seBufferSize", "clbOptions", "edOutputChannelGroups", "btnInfo",
                             "btnConfig", "btnOutputChannelGroups"})
        EXPECT_FALSE(page->findChild<QWidget*>(QString::fromLatin1(name))->isEnabled()) << name;
    EXPECT_FALSE(Child<QWidget>(page.get(), "pnlMeters")->isVisibleTo(page.get()));
    page->SaveSettings();
    EXPECT_FALSE(run->GetConfig()->SectionExists(u"bass"_s, u"ASIO Device 0"_s));
    SetDialogsNonInteractive(false);
}
