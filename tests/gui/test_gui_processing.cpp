// The sound-processing plug-ins' forms on the instance the program's start-up makes, its audio
// module's engine rendering offline: the LV2 editor moving a running plug-in (its level
// measured), the silence detector's form and the generic parameter form writing back only what
// the user changed; screenshots against tests/gui/reference.
#include "../app/startup_instance.h"
#include "../processing/processing_test_support.h"
#include "gui_reference.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/texts/value_text.h"
#include "gui/paint/peakmeter.h"
#include "gui/processing/downmix_config_form.h"
#include "gui/processing/dsp_parameter_editor.h"
#include "gui/processing/dsp_plugin_config_form.h"
#include "gui/processing/dsp_plugin_dialogs.h"
#include "gui/processing/lv2_plugin_editor.h"
#include "gui/processing/lv2_tool_window.h"
#include "gui/processing/silence_detector_config_form.h"
#include "gui/processing/stereo_tool_config_form.h"
#include "gui/processing/winamp_dsp_config_form.h"
#include "processing/external/stereo_tool_plugin.h"
#include "processing/downmix/downmix_plugins.h"
#include "processing/external/winamp_dsp_plugin.h"
#include "processing/effects/effect_plugins.h"
#include "processing/external/lv2_plugin.h"
#include "processing/silence/silence_detector.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFileInfo>
#include <QtCore/QTimer>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDialogButtonBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTableWidget>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QSlider>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QTabWidget>

#include <cmath>
#include <typeinfo>

#include <dlfcn.h>

using namespace Qt::Literals::StringLiterals;
using namespace processingtest;
using sendalon::audio::testing::Render;

namespace {

// This URI is what SetFilename takes for an LV2 plug-in, what URIEdit shows, and the item data
// under which PluginBox lists the plug-in; it is not a path on disk.
const QString kAmp = u"http://plugin.org.uk/swh-plugins/amp"_s;

// Looks for the bundle on disk instead of loading the plug-in, so a test can decide to skip before
// it makes an instance.
bool AmpInstalled() { return QFileInfo::exists(u"/usr/lib/lv2/amp-swh.lv2"_s); }

// The program's start-up on a station whose main configuration is iIni, its audio module's
// engine rendering offline.
startuptest::TStartupOptions Offline(const QByteArray& iIni = {})
{
    // The default argument puts an empty Sendalon.ini into the options. The Stereo Tool tests pass
    // a [StereoTool] section here instead, because the library's path has to be in the
    // configuration before the instance starts.
    startuptest::TStartupOptions options;
    options.ConfigFiles[u"Sendalon.ini"_s] = iIni;
    options.AudioModule = startuptest::OfflineAudioModule();
    return options;
}

// What the user types into a number box, ended with Return.
void Type(QLineEdit* iEdit, const QString& iText)
{
    // Selecting everything first makes the typed keys replace the old text; without it "-12" would
    // be added to the "-6.000" already there. The keys arrive as key events, as a user's would,
    // and Return ends the entry.
    iEdit->selectAll();
    QTest::keyClicks(iEdit, iText);
    QTest::keyClick(iEdit, Qt::Key_Return);
}

// Runs the main thread's events until iDone (messages to GUI queues arrive there); generous for
// a loaded machine.
bool ProcessEventsUntil(const std::function<bool()>& iDone)
{
    // The condition is tested before the first round of events, so one that already holds returns
    // at once. The limit is 30000 ms; reaching it does not fail by itself, so the callers assert
    // on the result.
    QElapsedTimer timer;
    timer.start();
    while (!iDone() && timer.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    // Asked once more after the loop, so a condition that came true in the last round before the
    // limit still counts.
    return iDone();
}

// The level of the last 1000 samples rendered now: the signal is a constant 0.1.
double LevelAfter(TAudioChannel& ioChannel)
{
    // Each call renders the channel further on, so a change made just before it shows in this
    // output. Measuring from out.size() - 1000 leaves the start of the output out of the result.
    const std::vector<float> out = Render(*ioChannel, 4800);
    return PeakDB(out, out.size() - 1000);
}

TEST(GuiProcessingLV2, TheEditorIsBuiltFromThePluginsControlsAndMovesTheRunningPlugin)
{
    if (!AmpInstalled())
        GTEST_SKIP() << "swh-lv2 is not installed (scripts/deps/processing.txt)";
    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    // 48000 * 2 * 4 floats in 2 channels are 192000 frames. The signal must outlast the five level
    // measurements below, since each one moves the channel on.
    TAudioChannel channel = SignalChannel(run.Engine(), std::vector<float>(48000 * 2 * 4, 0.1f), 2);
    Ref<TBassVSTPlugin> plugin = Create<TBassVSTPlugin>(instance);
    plugin->SetFilename(kAmp);
    plugin->SetParam(0, -6.0f);
    plugin->SetActive(true);
    plugin->Attach(channel, 0);
    ASSERT_TRUE(plugin->IsLoaded());
    // A constant 0.1 is 20 * log10(0.1) = -20 dB, and the gain of -6 dB brings it to -26. The
    // later levels follow the same sum: -12.5 gives -32.5, -12 gives -32 and +3 gives -17.
    EXPECT_NEAR(LevelAfter(channel), -26.0, 0.01);

    // The plug-in's one control, as our parameter model gives it.
    const TDSPParameterList parameters = LV2ParameterList(kAmp);
    ASSERT_EQ(parameters.size(), 1u);
    EXPECT_EQ(parameters[0].Name, u"gain"_s);
    EXPECT_EQ(parameters[0].Description, u"Amps gain (dB)"_s);
    EXPECT_EQ(parameters[0].ParamType, TDSPParameterType::ptLinear);  // no unit declared
    EXPECT_EQ(parameters[0].DefaultValue.toDouble(), 0.0);
    ASSERT_TRUE(parameters[0].MinValue.isValid() && parameters[0].MaxValue.isValid());
    const double minimum = parameters[0].MinValue.toDouble();
    const double maximum = parameters[0].MaxValue.toDouble();
    // The bounds come from the installed plug-in and are not fixed here. These two checks make
    // sure that values on both sides of 0 are possible, and the steps below compare with minimum
    // and maximum themselves.
    EXPECT_LT(minimum, -6.0);
    EXPECT_GT(maximum, 6.0);

    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(plugin.get());
    // The cast shows that the LV2 form was chosen for this plug-in. The pointer owns nothing:
    // created keeps the form alive, and gain and slider, taken from its editor, live no longer
    // than it does.
    auto* form = dynamic_cast<TLV2PluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), u"Sound Processing Configuration - LV2 Plugin"_s);
    EXPECT_EQ(form->NoticeLabel()->text(), u"Simple amplifier"_s);
    EXPECT_EQ(form->URIEdit()->text(), kAmp);
    ASSERT_NE(form->Editor(), nullptr);
    ASSERT_EQ(form->Editor()->Count(), 1);
    QLineEdit* gain = form->Editor()->NumberEdit(0);
    QSlider* slider = form->Editor()->Slider(0);
    ASSERT_TRUE(gain && slider);
    EXPECT_EQ(gain->text(), u"-6.000"_s);
    EXPECT_EQ(plugin->GetParams(), std::vector<float> {-6.0f});  // opening changes nothing

    // The size is set before the picture is taken, so the image has the same dimensions in each
    // run and can be compared with the reference.
    form->resize(520, 320);
    guitest::ExpectMatchesReference(form->grab().toImage(), u"processing_lv2_editor"_s);

    // Typing a value (either decimal separator): the running plug-in follows at its next block,
    // and Return does not close the form.
    form->show();
    Type(gain, u"-12,5"_s);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(plugin->GetParams(), std::vector<float> {-12.5f});
    // The comma was accepted as the decimal separator, and the box then rewrites the number with a
    // point and three decimals.
    EXPECT_EQ(gain->text(), u"-12.500"_s);
    EXPECT_NEAR(LevelAfter(channel), -32.5, 0.01);
    // A value beyond the range is brought into it; a text that is no number changes nothing.
    Type(gain, u"500"_s);
    EXPECT_FLOAT_EQ(plugin->GetParams()[0], float(maximum));
    Type(gain, u"loud"_s);
    EXPECT_FLOAT_EQ(plugin->GetParams()[0], float(maximum));
    // After "loud" the box must show the value in force again, so that text and plug-in agree. The
    // parameter was still at the maximum from the entry of 500.
    EXPECT_DOUBLE_EQ(gain->text().toDouble(), maximum);
    // The slider spans the range evenly.
    slider->setValue(slider->maximum() / 4);
    // The slider counts in whole steps and the parameter is a float, so a quarter of the travel
    // meets a quarter of the range within a small tolerance and not exactly.
    EXPECT_NEAR(plugin->GetParams()[0], minimum + (maximum - minimum) / 4, 1e-4);
    Type(gain, u"-12"_s);
    EXPECT_NEAR(LevelAfter(channel), -32.0, 0.01);

    // Cancel puts back what the form found.
    form->reject();
    // The value had changed several times since the form opened (-12.5, the maximum, a quarter of
    // the range, -12). Cancel goes back to the -6 found at opening, not to the value before the
    // last change.
    EXPECT_EQ(plugin->GetParams(), std::vector<float> {-6.0f});
    EXPECT_NEAR(LevelAfter(channel), -26.0, 0.01);

    // OK keeps the change, and it is what the configuration saves.
    created = CreateDSPPluginConfigForm(plugin.get());
    // Assigning created destroyed the first form, so form has to be fetched again, and gain and
    // slider from above must not be used any more. That is why the next entry asks the new editor
    // for its box.
    form = dynamic_cast<TLV2PluginConfigForm*>(created.get());
    ASSERT_TRUE(form && form->Editor());
    Type(form->Editor()->NumberEdit(0), u"3"_s);
    form->accept();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_NEAR(LevelAfter(channel), -17.0, 0.01);
    // The configuration holds numbers as text in the current locale, so the expected text is built
    // with QLocale too. Nine significant digits are enough to read a float back unchanged.
    EXPECT_EQ(plugin->GetConfig()->ReadString(u"Param0"_s, {}), QLocale().toString(3.0, 'g', 9));
    plugin->Detach();
}

TEST(GuiProcessingLV2, TheScreenElementFindsThePluginLoadedBeforeOrAfterItAndMovesIt)
{
    if (!AmpInstalled())
        GTEST_SKIP() << "swh-lv2 is not installed";
    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    TAudioChannel channel = SignalChannel(run.Engine(), std::vector<float>(48000 * 2 * 2, 0.1f), 2);
    // Makes a plug-in that is set up but not yet attached. The caller chooses when to attach it,
    // and that moment is what separates the two halves of this test.
    auto make = [&](const QString& iRemoteID) {
        Ref<TBassVSTPlugin> plugin = Create<TBassVSTPlugin>(instance);
        plugin->SetFilename(kAmp);
        plugin->SetScreenObjectRemoteID(iRemoteID);
        plugin->SetParam(0, -6.0f);
        plugin->SetActive(true);
        return plugin;
    };
    // Loaded before the element exists: found by the element's query.
    Ref<TBassVSTPlugin> before = make(u"VST1"_s);
    before->Attach(channel, 0);
    TLV2PluginToolWindow window(instance, u"VST1"_s);
    EXPECT_EQ(window.windowTitle(), u"VST Plugin GUI (VST1)"_s);
    // The plug-in reaches the element through the event loop, so the editor has to be waited for.
    // The assertion also guards the lines below, which use the editor without asking whether it is
    // there.
    ASSERT_TRUE(ProcessEventsUntil([&] { return window.Editor() != nullptr; }));
    EXPECT_EQ(window.Plugin(), before.get());
    // Until a plug-in is found the title carries the element's remote ID; afterwards it is the
    // plug-in's own name.
    EXPECT_EQ(window.windowTitle(), u"Simple amplifier"_s);
    EXPECT_EQ(window.Editor()->NumberEdit(0)->text(), u"-6.000"_s);
    Type(window.Editor()->NumberEdit(0), u"-12"_s);
    EXPECT_EQ(before->GetParams(), std::vector<float> {-12.0f});
    EXPECT_NEAR(LevelAfter(channel), -32.0, 0.01);

    // An element made first: it takes the plug-in when that loads, and no other.
    TLV2PluginToolWindow waiting(instance, u"VST2"_s);
    Ref<TBassVSTPlugin> after = make(u"VST2"_s);
    // Position 1 puts it on the same channel as the first plug-in, which sits at position 0. Two
    // plug-ins are then loaded at once, and the remote ID alone tells the elements which is
    // theirs.
    after->Attach(channel, 1);
    ASSERT_TRUE(ProcessEventsUntil([&] { return waiting.Editor() != nullptr; }));
    EXPECT_EQ(waiting.Plugin(), after.get());
    // The second plug-in's loading was announced while this element was open as well; having
    // another remote ID, it must not replace the plug-in already shown.
    EXPECT_EQ(window.Plugin(), before.get());
    after->Detach();
    before->Detach();
}

TEST(GuiProcessingLV2, AToggleIsACheckBoxAndReachesThePluginAsOneOrZero)
{
    const QString flanger = u"http://plugin.org.uk/swh-plugins/djFlanger"_s;
    if (!QFileInfo::exists(u"/usr/lib/lv2/dj_flanger-swh.lv2"_s))
        GTEST_SKIP() << "swh-lv2 is not installed";
    const TDSPParameterList parameters = LV2ParameterList(flanger);
    ASSERT_GE(parameters.size(), 2u);
    EXPECT_EQ(parameters[0].Name, u"sync"_s);
    EXPECT_EQ(parameters[0].ParamType, TDSPParameterType::ptBool);
    // A toggle has no range, so MinValue is an invalid QVariant. Code that reads the limits of a
    // parameter has to ask isValid() first, as the gain test does.
    EXPECT_FALSE(parameters[0].MinValue.isValid());
    EXPECT_EQ(parameters[0].DefaultValue, QVariant(false));
    EXPECT_EQ(parameters[1].ParamType, TDSPParameterType::ptLinear);

    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    Ref<TBassVSTPlugin> plugin = Create<TBassVSTPlugin>(instance);
    plugin->SetFilename(flanger);
    // Values stored before: the toggle on, the second control beyond its range.
    const float beyond = parameters[1].MaxValue.toFloat() + 100.0f;
    // SetParam takes the values as they are, without bringing them into the range, so the second
    // control can be stored 100 above its maximum.
    plugin->SetParam(0, 1.0f);
    plugin->SetParam(1, beyond);
    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(plugin.get());
    auto* form = dynamic_cast<TLV2PluginConfigForm*>(created.get());
    ASSERT_TRUE(form && form->Editor());
    EXPECT_EQ(form->Editor()->Count(), int(parameters.size()));
    QCheckBox* sync = form->Editor()->CheckBox(0);
    ASSERT_NE(sync, nullptr);
    // A control has either a check box or a number box; asking for the other kind gives null. The
    // position stays that of the plug-in's parameter, so the number box of the second control is
    // at 1.
    EXPECT_EQ(form->Editor()->NumberEdit(0), nullptr);
    EXPECT_TRUE(sync->isChecked());
    // The out-of-range value is shown as stored. Bringing it into the range on opening would alter
    // a configuration that the user merely looked at.
    EXPECT_FLOAT_EQ(form->Editor()->NumberEdit(1)->text().toFloat(), beyond);
    // The plug-in was never attached to a channel here, and the form says so, yet its controls can
    // still be edited.
    EXPECT_TRUE(form->NoticeLabel()->text().startsWith(u"Not running"_s)) << qPrintable(form->NoticeLabel()->text());
    form->resize(520, 350);
    guitest::ExpectMatchesReference(form->grab().toImage(), u"processing_lv2_toggle"_s);

    // The box starts checked, so each of the three calls is a real change. Setting a QCheckBox to
    // the state it already has sends no signal and would test nothing.
    sync->setChecked(false);
    EXPECT_EQ(plugin->GetParams()[0], 0.0f);
    sync->setChecked(true);
    EXPECT_EQ(plugin->GetParams()[0], 1.0f);
    sync->setChecked(false);
    form->accept();
    // The control the user left alone keeps its stored value.
    EXPECT_EQ(plugin->GetParams(), (std::vector<float> {0.0f, beyond}));
}

TEST(GuiProcessingLV2, APluginThatIsNotInstalledOpensWithTheReasonAndKeepsItsValues)
{
    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    Ref<TBassVSTPlugin> plugin = Create<TBassVSTPlugin>(instance);
    Ref<IConfigValues> stored(new TConfigStringList());
    stored->WriteString(u"Filename"_s, u"C:\\vst\\reverb.dll"_s);
    // Written with the locale's decimal separator, the form in which the plug-in stores and reads
    // its parameters.
    stored->WriteString(u"Param0"_s, QLocale().toString(0.25));
    stored->WriteString(u"Param1"_s, QLocale().toString(7.0));
    plugin->SetConfig(stored.get());
    // The whole configuration as XML, so the comparison after OK covers each stored field and not
    // just the file name and the two parameters.
    const QString before = plugin->GetXML(false);
    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(plugin.get());
    auto* form = dynamic_cast<TLV2PluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->Editor(), nullptr);
    EXPECT_TRUE(form->NoticeLabel()->text().contains(u"C:\\vst\\reverb.dll"_s)) << qPrintable(form->NoticeLabel()->text());
    // The stored name is offered as the current entry although no such plug-in is installed. Were
    // the box to fall on another entry, OK would replace the file name.
    EXPECT_EQ(form->PluginBox()->currentData().toString(), u"C:\\vst\\reverb.dll"_s);
    form->accept();
    EXPECT_EQ(form->result(), QDialog::Accepted);
    EXPECT_EQ(plugin->GetXML(false), before);

    // Another plug-in chosen from those installed, and the element that shows its editor.
    if (!AmpInstalled())
        return;
    created = CreateDSPPluginConfigForm(plugin.get());
    form = dynamic_cast<TLV2PluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    const int amp = form->PluginBox()->findData(kAmp);
    ASSERT_GE(amp, 0);
    EXPECT_EQ(form->PluginBox()->itemText(amp), u"Simple amplifier"_s);
    form->PluginBox()->setCurrentIndex(amp);
    // QComboBox sends activated only for a choice made by the user, and setCurrentIndex does not
    // count as one. The signal is sent by hand here so that the form reacts as it would to a
    // click.
    emit form->PluginBox()->activated(amp);
    EXPECT_EQ(form->URIEdit()->text(), kAmp);
    form->ScreenObjectEdit()->setText(u"VST1"_s);
    form->accept();
    EXPECT_EQ(plugin->GetFilename(), kAmp);
    EXPECT_EQ(plugin->GetScreenObjectRemoteID(), u"VST1"_s);
    // The amplifier has one control, yet both stored values survive the change of plug-in; the
    // form does not cut the list to the new plug-in's number of controls.
    EXPECT_EQ(plugin->GetParams(), (std::vector<float> {0.25f, 7.0f}));
}

TEST(GuiProcessingSilence, TheFormWritesBackOnlyWhatTheUserChanged)
{
    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(instance);
    // Stored values the boxes cannot show exactly.
    detector->SetThreshold(-120);
    detector->SetDuration(2.5);
    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(detector.get());
    auto* form = dynamic_cast<TSilenceDetectorDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), u"Sound Processing Configuration - Silence Detector"_s);
    // The box stops at -100 and the duration box holds whole numbers, so -120 appears as -100 and
    // 2.5 as 3. If OK wrote back what the boxes show, opening and closing the form would change
    // both values.
    EXPECT_EQ(form->ThresholdBox()->value(), -100);
    EXPECT_EQ(form->DurationBox()->value(), 3);
    EXPECT_TRUE(form->EnabledBox()->isChecked());
    form->resize(460, 420);
    guitest::ExpectMatchesReference(form->grab().toImage(), u"processing_silence_form"_s);

    form->accept();
    EXPECT_EQ(detector->GetThreshold(), -120);
    EXPECT_EQ(detector->GetDuration(), 2.5);

    created = CreateDSPPluginConfigForm(detector.get());
    form = dynamic_cast<TSilenceDetectorDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    form->ThresholdBox()->setValue(-40);
    form->ChannelsEdit()->setText(u"1"_s);
    form->EnabledBox()->click();
    EXPECT_FALSE(detector->GetEnabled());  // the bypass is at once
    // The threshold box already shows -40, but the detector keeps its old value until OK. The
    // bypass above is the exception that does not wait.
    EXPECT_EQ(detector->GetThreshold(), -120);
    form->accept();
    EXPECT_EQ(detector->GetThreshold(), -40);
    // The duration box was not touched, so the 2.5 stays, although the box shows 3 and two other
    // fields are written by the same OK.
    EXPECT_EQ(detector->GetDuration(), 2.5);
    EXPECT_EQ(detector->GetChannels(), u"1"_s);
    EXPECT_FALSE(detector->GetEnabled());

    // Cancel puts everything back, the bypass too.
    created = CreateDSPPluginConfigForm(detector.get());
    // The detector is disabled from the round before, so this form opens with the box cleared and
    // the click below switches the detector on. Cancel must therefore return to disabled, the
    // state found, and not to the default.
    form = dynamic_cast<TSilenceDetectorDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    form->DurationBox()->setValue(60);
    form->EnabledBox()->click();
    EXPECT_TRUE(detector->GetEnabled());
    form->reject();
    EXPECT_EQ(detector->GetDuration(), 2.5);
    EXPECT_FALSE(detector->GetEnabled());
}

TEST(GuiProcessingParameters, TheGenericFormSendsEachChangeAtOnceAndCancelPutsBackTheValuesItFound)
{
    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    Ref<TCompressorDSPPlugin> compressor = Create<TCompressorDSPPlugin>(instance);
    const TDSPParameterList list = compressor->GetParameterList();
    ASSERT_GE(list.size(), 2u);
    // The steps below depend on these kinds: parameter 0 is a level whose slider follows the fader
    // law, and parameter 1 is a plain number that takes 500.5.
    ASSERT_EQ(list[0].ParamType, TDSPParameterType::ptDBAsLinear);
    ASSERT_EQ(list[1].ParamType, TDSPParameterType::ptLinear);
    // Parameter 0 holds a value beyond its range, as a stored configuration may.
    const double beyond = list[0].MinValue.toDouble() - 50;
    compressor->SetParameter(0, beyond);
    // Taken after the value beyond the range was set, so the comparison after Cancel also requires
    // that this value comes back as it was, not brought into the range.
    const TDSPParameterValues found = compressor->GetAllParameters();
    TAudioChannel channel = SignalChannel(run.Engine(), std::vector<float>(48000 * 2, 0.1f), 2);
    compressor->SetActive(true);
    compressor->Attach(channel, 0);
    // Attaching may already have sent something, so counting starts from here. Each ++sent below
    // expects exactly one more block than before; the test judges by this counter and renders no
    // sound.
    int sent = compressor->GetBlocksSent();

    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(compressor.get());
    auto* form = dynamic_cast<TParameterizedDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), u"Sound Processing Configuration - Compressor"_s);
    ASSERT_EQ(form->Editor()->Count(), int(list.size()));
    EXPECT_DOUBLE_EQ(form->Editor()->NumberEdit(0)->text().toDouble(), beyond);
    EXPECT_EQ(TDSPParameterEditor::UnitText(list[0].ParamType), u"dB"_s);
    EXPECT_EQ(compressor->GetBlocksSent(), sent);  // opening sends nothing

    // Each change reaches the running effect at once, as one block.
    Type(form->Editor()->NumberEdit(1), u"500,5"_s);
    EXPECT_EQ(compressor->GetBlocksSent(), ++sent);
    EXPECT_EQ(compressor->GetParameter(1).toDouble(), 500.5);
    // Changing parameter 1 must leave the out-of-range value of parameter 0 alone, even though the
    // form shows both.
    EXPECT_EQ(compressor->GetParameter(0).toDouble(), beyond);
    // A level's slider follows the fader law with 12 dB above 0; its top is brought into the
    // range (0 dB here).
    const double middle = FaderCurvePositionToDB(12.0f, 0.5f);
    form->Editor()->Slider(0)->setValue(TDSPParameterEditor::kSliderSteps / 2);
    EXPECT_EQ(compressor->GetBlocksSent(), ++sent);
    EXPECT_NEAR(compressor->GetParameter(0).toDouble(), middle, 1e-4);
    // The way back: the level belonging to the middle of the travel must give that same step
    // again. Otherwise the slider would shift whenever it is set from the value it has just
    // produced.
    EXPECT_EQ(TDSPParameterEditor::SliderPosition(list[0], middle), TDSPParameterEditor::kSliderSteps / 2);
    form->Editor()->Slider(0)->setValue(TDSPParameterEditor::kSliderSteps);
    // The top of the travel stands for +12 dB by the fader law, but this parameter ends at 0, so 0
    // is what the compressor receives.
    EXPECT_EQ(compressor->GetParameter(0).toDouble(), 0.0);
    // The slider is moved back too, from the very top to the position of 0 dB, and so shows the
    // value in force.
    EXPECT_EQ(form->Editor()->Slider(0)->value(), TDSPParameterEditor::SliderPosition(list[0], 0.0));
    // Read anew because the step above may send a number of blocks that this test does not fix;
    // the count for Cancel has to start from the real figure.
    sent = compressor->GetBlocksSent();

    form->reject();
    EXPECT_EQ(compressor->GetAllParameters(), found);
    // Two parameters were changed, yet Cancel restores them together in a single block and not one
    // by one.
    EXPECT_EQ(compressor->GetBlocksSent(), ++sent);

    // The defaults reach the plug-in at once; OK keeps them.
    created = CreateDSPPluginConfigForm(compressor.get());
    form = dynamic_cast<TParameterizedDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    form->LoadDefaults();
    form->accept();
    for (std::size_t i = 0; i < list.size(); ++i)
        EXPECT_EQ(compressor->GetParameter(int(i)), list[i].DefaultValue) << qPrintable(list[i].Name);
    compressor->Detach();
}

TEST(GuiProcessingDownmix, EachTickIsHeardAtOnceAndCancelPutsBackTheMatrix)
{
    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    Ref<TCustomDownmixDSPPlugin> downmix = Create<TCustomDownmixDSPPlugin>(instance);
    const TDownmixMatrix identity = downmix->GetMatrix();
    // Input 1 is a constant 0.1 and input 2 a constant 0.3. As the two differ, each output's level
    // tells which inputs it is made of.
    TAudioChannel channel = SignalChannel(run.Engine(), Generate(48000, 2, [](std::int64_t, int c) { return c ? 0.3f : 0.1f; }), 2);
    downmix->SetActive(true);
    downmix->Attach(channel, 0);
    auto frame = [&] {
        // The samples are interleaved, so the last two floats are the left and right of the final
        // frame. Rendering anew on each call lets the result show the matrix as it is now.
        const std::vector<float> out = Render(*channel, 480);
        return std::pair<float, float> {out[out.size() - 2], out.back()};
    };
    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(downmix.get());
    auto* form = dynamic_cast<TCustomDownmixDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    QTableWidget* matrix = form->Matrix();
    ASSERT_EQ(matrix->rowCount(), 30);
    ASSERT_EQ(matrix->columnCount(), 30);
    // Rows are outputs and columns are inputs. In the matrix found at the start each output takes
    // its own input, so the diagonal cell has a mark and its neighbour is empty.
    EXPECT_FALSE(matrix->item(0, 0)->text().isEmpty());
    EXPECT_TRUE(matrix->item(0, 1)->text().isEmpty());
    form->resize(560, 460);
    guitest::ExpectMatchesReference(form->grab().toImage(), u"processing_downmix_form"_s);

    // Input 2 into output 1 by its cell: output 1 is the mean of both inputs.
    emit matrix->cellClicked(0, 1);
    EXPECT_TRUE(downmix->GetMatrix()[0][1]);
    auto [left, right] = frame();
    // Output 1 now has two inputs and their sum is divided by two: (0.1 + 0.3) / 2 = 0.2. Output 2
    // still takes input 2 alone and stays at 0.3.
    EXPECT_NEAR(left, 0.2f, 1e-6f);
    EXPECT_NEAR(right, 0.3f, 1e-6f);
    // Input 1 into output 2 by the column's header, for the current row.
    matrix->setCurrentCell(1, 5);
    // The current cell supplies the row and the header section the column, so cell (1, 0) is
    // switched. Column 5 of the current cell plays no part.
    emit matrix->horizontalHeader()->sectionClicked(0);
    EXPECT_TRUE(downmix->GetMatrix()[1][0]);
    std::tie(left, right) = frame();
    EXPECT_NEAR(right, 0.2f, 1e-6f);

    form->reject();
    EXPECT_EQ(downmix->GetMatrix(), identity);
    std::tie(left, right) = frame();
    EXPECT_NEAR(left, 0.1f, 1e-6f);
    EXPECT_NEAR(right, 0.3f, 1e-6f);
    downmix->Detach();
}

TEST(GuiProcessingWinampDSP, TheFormKeepsTheLibrarysNameAndOffersNoConfigurationHere)
{
    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    Ref<TBassWADSPPlugin> plugin = Create<TBassWADSPPlugin>(instance);
    plugin->SetFilename(u"C:\\dsp\\dsp_x.dll"_s);
    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(plugin.get());
    auto* form = dynamic_cast<TBassWADSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->FilenameEdit()->text(), u"C:\\dsp\\dsp_x.dll"_s);
    // The name is a Windows library, whose own configuration cannot be opened on this platform.
    // The name itself can still be edited and stored.
    EXPECT_FALSE(form->ConfigurationButton()->isEnabled());
    form->accept();
    EXPECT_EQ(plugin->GetFilename(), u"C:\\dsp\\dsp_x.dll"_s);
    created = CreateDSPPluginConfigForm(plugin.get());
    form = dynamic_cast<TBassWADSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    form->FilenameEdit()->setText(u"C:\\dsp\\dsp_y.dll"_s);
    form->accept();
    // The caption shows just the part after the last backslash, so Windows paths have to be split
    // here although the backslash is no separator on this platform.
    EXPECT_EQ(plugin->GetCaption(), u"Winamp DSP Plugin (dsp_y.dll)"_s);
}

// The stand-in for the broadcast processor's library, built with the processing tests.
template <class F>
F FakeProcessor(const char* iName)
{
    // dlopen gives back the copy already in the process when the same library is opened again, so
    // the functions found here read the state that the plug-in's own calls change. The handle is
    // not closed, which keeps the library and the returned pointers valid.
    void* module = ::dlopen(SENDALON_FAKE_BROADCAST_PROCESSOR, RTLD_NOW | RTLD_LOCAL);
    // Null means that the library did not open or has no such symbol; callers check the pointer
    // before they call it.
    return module ? reinterpret_cast<F>(::dlsym(module, iName)) : nullptr;
}

TEST(GuiProcessingStereoTool, TheProcessorsEditorSitsInTheFormAndThePresetSettingsAreKept)
{
    startuptest::TStartupInstance run(Offline(QByteArray("[StereoTool]\nLibraryPath=") + SENDALON_FAKE_BROADCAST_PROCESSOR + "\n"));
    TInstanceData* instance = run.instance();
    auto shown = FakeProcessor<int (*)()>("fake_GUIShown");
    auto parent = FakeProcessor<unsigned long (*)()>("fake_GUIParent");
    auto width = FakeProcessor<int (*)()>("fake_GUIWidth");
    // Checked before the first call, since a name that was not found would otherwise be called
    // through a null pointer.
    ASSERT_TRUE(shown && parent && width);
    Ref<TStereoToolDSPPlugin> plugin = Create<TStereoToolDSPPlugin>(instance);
    ASSERT_NE(plugin->GetHandle(), nullptr);
    Ref<IConfigValues> stored = plugin->GetConfig();
    stored->WriteInteger(u"BuiltInPreset"_s, 7);  // more than the processor lists
    // This is the stored word for the choice that the form shows as "Entire file". The check after
    // OK expects the word again and not the shown text.
    stored->WriteString(u"PresetFileSettings"_s, u"TotalIni"_s);
    plugin->SetConfig(stored.get());

    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(plugin.get());
    auto* form = dynamic_cast<TStereoToolDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    EXPECT_EQ(form->windowTitle(), u"Sound Processing Configuration - Stereo Tool"_s);
    EXPECT_EQ(shown(), 1);
    // The library was given the native window ID of the form's panel as its parent, so its editor
    // is drawn inside the form.
    EXPECT_EQ(parent(), (unsigned long)form->EditorPanel()->winId());
    // The editor follows the panel's size.
    form->show();
    // Qt holds back the resize event of a hidden widget until it is shown, so the form is made
    // visible first; the panel then gets its new width here and passes it to the editor.
    form->resize(800, 520);
    EXPECT_GT(form->EditorPanel()->width(), 600);
    EXPECT_EQ(width(), form->EditorPanel()->width());
    QComboBox* presets = form->BuiltInPresetBox();
    // The stored preset 7 lies beyond the processor's list, so the box needs an entry at index 7
    // to hold it. With fewer than 8 entries the number could not be shown and would be lost on OK.
    ASSERT_GE(presets->count(), 8);
    EXPECT_EQ(presets->itemText(0), u"Default"_s);
    EXPECT_EQ(presets->itemText(2), u"    FM loud"_s);
    EXPECT_EQ(presets->currentIndex(), 7);
    EXPECT_EQ(form->PresetSettingsBox()->currentText(), u"Entire file"_s);
    form->Tabs()->setCurrentIndex(1);
    form->resize(540, 420);
    form->hide();
    guitest::ExpectMatchesReference(form->grab().toImage(), u"processing_stereo_tool_form"_s);

    // What the user changed is written; the rest stays as stored. Closing hides the editor.
    form->LoadPresetBox()->setChecked(true);
    form->ProcessFMBox()->setChecked(true);
    form->BufferSizeBox()->setValue(8192);
    form->accept();
    // accept() already hides the editor. The form object still exists at this point, so the hiding
    // does not depend on its destruction.
    EXPECT_EQ(shown(), 0);
    Ref<IConfigValues> saved = plugin->GetConfig();
    EXPECT_TRUE(saved->ReadOnOff(u"LoadPreset"_s, false));
    EXPECT_TRUE(saved->ReadOnOff(u"ProcessFM"_s, false));
    EXPECT_EQ(saved->ReadInteger(u"ProcessFMBufferSize"_s, 0), 8192);
    // The preset box was not touched, so the number beyond the list is written back unchanged.
    EXPECT_EQ(saved->ReadInteger(u"BuiltInPreset"_s, 0), 7);
    EXPECT_EQ(saved->ReadString(u"PresetFileSettings"_s, {}), u"TotalIni"_s);

    // A built-in preset chosen by its name.
    created = CreateDSPPluginConfigForm(plugin.get());
    form = dynamic_cast<TStereoToolDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    form->BuiltInPresetBox()->setCurrentIndex(1);
    form->reject();
    // Index 1 was chosen in the form, but Cancel leaves the stored 7 in place; the same choice
    // ended with OK is what stores the 1 below.
    EXPECT_EQ(plugin->GetConfig()->ReadInteger(u"BuiltInPreset"_s, 0), 7);
    created = CreateDSPPluginConfigForm(plugin.get());
    form = dynamic_cast<TStereoToolDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    form->BuiltInPresetBox()->setCurrentIndex(1);
    form->accept();
    EXPECT_EQ(plugin->GetConfig()->ReadInteger(u"BuiltInPreset"_s, 0), 1);
}

TEST(GuiProcessingStereoTool, WithoutTheLibraryTheFormSaysWhyAndChangesNothing)
{
    startuptest::TStartupInstance run(Offline("[StereoTool]\nLibraryPath=/nonexistent/libStereoTool_64.so\n"));
    TInstanceData* instance = run.instance();
    Ref<TStereoToolDSPPlugin> plugin = Create<TStereoToolDSPPlugin>(instance);
    const QString before = plugin->GetXML(false);
    std::unique_ptr<TBaseBassDSPPluginConfigForm> created = CreateDSPPluginConfigForm(plugin.get());
    auto* form = dynamic_cast<TStereoToolDSPPluginConfigForm*>(created.get());
    ASSERT_NE(form, nullptr);
    // The notice names the path from the configuration, which tells the operator what to correct.
    // The form still opens, and OK must leave the stored settings as they were.
    EXPECT_EQ(form->EditorNotice()->text(), u"Error loading /nonexistent/libStereoTool_64.so"_s);
    form->accept();
    EXPECT_EQ(plugin->GetXML(false), before);
}


// A plug-in of the program's class iClassID, made through the factory start-up filled.
Ref<TBaseBassDSPPlugin> NewPlugin(IInstanceData* iInstance, const QString& iClassID)
{
    // Stream plug-ins are searched before file plug-ins, and the first class that answers to
    // iClassID is made. The caller need not know to which of the two chains a plug-in belongs.
    for (const QUuid& chain : {IID_IStreamDSPPlugin, IID_IFileDSPPlugin})
        for (const Ref<IFactoryClass>& entry : FactoryOf(iInstance)->GetClasses(chain))
            if (entry->SupportsClassID(iClassID))
                return QueryRef<TBaseBassDSPPlugin>(entry->CreateInstance(iInstance));
    // An unknown class ID gives an empty reference, which the callers assert on before they use
    // it.
    return {};
}

TEST(GuiProcessingDialogs, TheFactoryFindsEachPluginsForm)
{
    // Without the broadcast processor's library its form opens without asking anything.
    startuptest::TStartupInstance run(Offline("[StereoTool]\nLibraryPath=/nonexistent/libStereoTool_64.so\n"));
    TInstanceData* instance = run.instance();
    struct TCase {
        QString Plugin;
        QString Dialog;
        // Tells whether the form is of the expected kind. A dynamic_cast is enough for the special
        // forms, but it would also accept each of them where the base form is expected, so that
        // case compares the exact type with typeid.
        bool (*IsForm)(TBaseBassDSPPluginConfigForm*);
    };
    const TCase cases[] = {
        // Plug-ins of no kind of their own get the base form.
        {u"LeftChannelOnly"_s, u"TDSPPluginConfigDialog"_s,
         [](TBaseBassDSPPluginConfigForm* f) { return typeid(*f) == typeid(TBaseBassDSPPluginConfigForm); }},
        {u"Compressor"_s, u"TParameterizedDSPPluginConfigDialog"_s,
         [](TBaseBassDSPPluginConfigForm* f) { return dynamic_cast<TParameterizedDSPPluginConfigForm*>(f) != nullptr; }},
        {u"NormalizeLoudness"_s, u"TParameterizedDSPPluginConfigDialog"_s,
         [](TBaseBassDSPPluginConfigForm* f) { return dynamic_cast<TParameterizedDSPPluginConfigForm*>(f) != nullptr; }},
        {u"CustomDownmix"_s, u"TCustomDownmixDSPPluginConfigDialog"_s,
         [](TBaseBassDSPPluginConfigForm* f) { return dynamic_cast<TCustomDownmixDSPPluginConfigForm*>(f) != nullptr; }},
        {u"SilenceDetector"_s, u"TSilenceDetectorDSPPluginConfigDialog"_s,
         [](TBaseBassDSPPluginConfigForm* f) { return dynamic_cast<TSilenceDetectorDSPPluginConfigForm*>(f) != nullptr; }},
        {u"LV2"_s, u"TLV2PluginConfigDialog"_s,
         [](TBaseBassDSPPluginConfigForm* f) { return dynamic_cast<TLV2PluginConfigForm*>(f) != nullptr; }},
        {u"StereoTool"_s, u"TStereoToolDSPPluginConfigDialog"_s,
         [](TBaseBassDSPPluginConfigForm* f) { return dynamic_cast<TStereoToolDSPPluginConfigForm*>(f) != nullptr; }},
        {u"WinampDSP"_s, u"TBassWADSPPluginConfigDialog"_s,
         [](TBaseBassDSPPluginConfigForm* f) { return dynamic_cast<TBassWADSPPluginConfigForm*>(f) != nullptr; }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Plugin.toStdString());
        Ref<TBaseBassDSPPlugin> plugin = NewPlugin(instance, c.Plugin);
        ASSERT_TRUE(plugin);
        // The adapter is looked up by the plug-in's interface, so the pointer is converted to
        // IDSPPlugin first; the same conversion is needed when the dialog is made.
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(instance, static_cast<IDSPPlugin*>(plugin.get()));
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->GetClassID(), c.Dialog);
        // The dialog holds that kind's form, its own buttons hidden for the frame's.
        QWidget host;
        // Declared after host and therefore destroyed before it. The other way round, a host that
        // is its parent would delete the dialog while this pointer still owns it.
        std::unique_ptr<TBaseConfigForm> dialog(
            adapter->CreateEmbeddedConfigForm(&host, instance, nullptr, static_cast<IDSPPlugin*>(plugin.get())));
        auto* frame = dynamic_cast<TDSPPluginConfigDialog*>(dialog.get());
        ASSERT_NE(frame, nullptr);
        ASSERT_NE(frame->Form(), nullptr);
        EXPECT_TRUE(c.IsForm(frame->Form()));
        EXPECT_EQ(frame->Form()->Plugin(), plugin.get());
        // Limited to direct children, so the box found is the form's own and not one that belongs
        // to a widget nested deeper.
        auto* buttons = frame->Form()->findChild<QDialogButtonBox*>(QString(), Qt::FindDirectChildrenOnly);
        ASSERT_NE(buttons, nullptr);
        // The dialog is never shown, so isVisible() would be false for the buttons in any case.
        // isHidden() is true for a child widget only when it was hidden on purpose.
        EXPECT_TRUE(buttons->isHidden());
    }
}

TEST(GuiProcessingDialogs, OkThroughTheFactoryChangesThePluginOnceAndCancelPutsItBack)
{
    startuptest::TStartupInstance run(Offline());
    TInstanceData* instance = run.instance();
    struct TCase {
        const char* Name;
        const char* Button;  // "btnOk", "btnCancel", or "escape" pressed in the form
        bool Result;
        int Threshold;        // as stored afterwards
        QString Channels;
        bool Enabled;
    };
    // The operator sets the threshold, the channels and the bypass, then presses the button.
    const TCase cases[] = {
        {"OK", "btnOk", true, -40, u"1"_s, false},
        {"Cancel", "btnCancel", false, -60, QString(), true},
        {"Escape in the form", "escape", false, -60, QString(), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TBaseBassDSPPlugin> plugin = NewPlugin(instance, u"SilenceDetector"_s);
        auto* detector = dynamic_cast<TSilenceDetectorDSPPlugin*>(plugin.get());
        ASSERT_NE(detector, nullptr);
        // Differs from the -40 typed below, so that OK and Cancel leave different results. Each
        // case makes a new detector and takes nothing over from the one before.
        detector->SetThreshold(-60);
        int changes = -1;
        bool pressed = false;
        QTimer timer;
        // ConfigureObjectInteractive does not return until the dialog is closed, so the operator's
        // part has to run from a timer inside the dialog's own event loop. The timer is started
        // just before that call.
        QObject::connect(&timer, &QTimer::timeout, [&] {
            // The test never receives a pointer to the dialog, so it looks for it among the
            // program's top-level widgets. The timer comes round every 10 ms until the dialog is
            // visible.
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* dialog = dynamic_cast<TDSPPluginConfigDialog*>(widget);
                if (!dialog || !dialog->isVisible() || pressed)
                    continue;
                // Set before anything is touched, because the timer goes on firing while the
                // dialog is open or closing; the entries must be made and the button pressed once
                // only.
                pressed = true;
                auto* form = dynamic_cast<TSilenceDetectorDSPPluginConfigForm*>(dialog->Form());
                if (!form)
                    return;
                form->ThresholdBox()->setValue(-40);
                form->ChannelsEdit()->setText(u"1"_s);
                form->EnabledBox()->click();  // heard at once
                if (&c == &cases[0])
                    dialog->grab().save(u"test_gui_processing_dialog.png"_s);  // kept to look at
                // Read after the bypass click, whose change has already been counted, so the
                // difference covers just what the button or the Escape key does.
                const int before = detector->GetUpdateState();
                if (QString::fromLatin1(c.Button) == u"escape"_s)
                    QTest::keyClick(form, Qt::Key_Escape);
                else
                    dialog->findChild<QPushButton*>(QString::fromLatin1(c.Button))->click();
                // The click or key is handled before this line runs, so the count is complete. For
                // Cancel the one change is the bypass being switched on again; the threshold and
                // the channels had not been written yet.
                changes = detector->GetUpdateState() - before;
            }
        });
        timer.start(10);
        EXPECT_EQ(ConfigureObjectInteractive(instance, static_cast<IDSPPlugin*>(plugin.get())), c.Result);
        // Fails when the call returned without a dialog having been found; changes would then
        // still be -1 and the checks below would say nothing about the buttons.
        ASSERT_TRUE(pressed);
        // OK writes the threshold and the channels in one change; Cancel takes back the bypass.
        EXPECT_EQ(changes, 1);
        EXPECT_EQ(detector->GetThreshold(), c.Threshold);
        EXPECT_EQ(detector->GetChannels(), c.Channels);
        EXPECT_EQ(detector->GetEnabled(), c.Enabled);
    }
}

}  // namespace
