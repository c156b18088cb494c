// The silence detector on an offline stream with the program's own action lists: the alarm to
// the sample, the lists it runs and the end it reports; the lists stored with the settings and
// read back as written; a running detector whose lists or settings change.
#include "processing_test_support.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/xml/sxml.h"
#include "playlist/item/playlist_item.h"
#include "processing/silence/silence_detector.h"
#include "processing/silence/silence_detector_module.h"
#include "tools/actions/action_list.h"

#include "../classes/test_instance.h"  // WaitUntil

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <mutex>

using namespace Qt::Literals::StringLiterals;
using namespace processingtest;
using sendalon::audio::testing::Render;

namespace {

// What the recording actions did, in order: "<name>@<default playlist>+<time offset>". The
// actions run on the lists' background threads.
class TRunLog {
public:
    void Add(const QString& iText)
    {
        std::lock_guard lock(fLock);
        fRuns << iText;
    }
    QStringList Get()
    {
        std::lock_guard lock(fLock);
        return fRuns;
    }
    void Clear()
    {
        std::lock_guard lock(fLock);
        fRuns.clear();
    }
    bool WaitFor(int iCount)
    {
        return WaitUntil([&] { return Get().size() >= iCount; }, std::chrono::seconds(20));
    }

private:
    std::mutex fLock;
    QStringList fRuns;
};
TRunLog gRuns;

// An action as a station would configure one, whose run the test can see.
class TRecordAction : public TBaseAction {
    SENDALON_CLASS(TRecordAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TestSilenceRecord").Description("Record").Add(PersistentFields<TRecordAction>());
    }
    static void DeclareFields(TFieldDecl<TRecordAction>& f) { f.String(&TRecordAction::fName, "Name", ""); }
    explicit TRecordAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

protected:
    ~TRecordAction() override = default;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override
    {
        gRuns.Add(u"%1@%2+%3"_s.arg(ReadField(fName)).arg(iDefaultPlaylist).arg(iTimeOffset));
    }

private:
    QString fName;
};

// The stored form of a list of recording actions with the given names.
QString StoredList(const QStringList& iNames)
{
    QString text = u"<ActionList>"_s;
    for (const QString& name : iNames)
        text += u"<Action Class=\"TestSilenceRecord\"><Name>%1</Name></Action>"_s.arg(name);
    return text + u"</ActionList>"_s;
}

void LoadList(const Ref<IActionList>& iList, const QString& iXML)
{
    QueryRef<ISerializable>(iList)->LoadFromXML(CreateXMLDocFromXML(iXML)->GetDocumentElement().get());
}

QString XMLOf(const Ref<IActionList>& iList) { return QueryRef<ISerializable>(iList)->GetXML(false); }

QString Canonical(const QString& iXML) { return CreateXMLDocFromXML(iXML)->GetDocumentElement()->GetXML(false); }

class ProcessingSilence : public ::testing::Test {
protected:
    ProcessingSilence() { gRuns.Clear(); }
    ~ProcessingSilence() override { EXPECT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(20))); }

    // The test's recording action next to the program's own actions, which start-up provides.
    void RegisterActions()
    {
        FactoryOf(fInstance.get())->RegisterClass(IID_IAction, CreateAdapter(TRecordAction::ClassInfo()).get(), 0);
    }

    TProgramInstance fInstance;
};

TEST_F(ProcessingSilence, AStreamThatFallsSilentRaisesTheAlarmRunsItsActionsAndReportsItsEnd)
{
    RegisterActions();
    // The detector is configured from its stored form, as a stream's chain loads it.
    Ref<TSilenceDetectorDSPPlugin> configured = Create<TSilenceDetectorDSPPlugin>(fInstance.get());
    EXPECT_EQ(configured->GetThreshold(), -20);
    EXPECT_EQ(configured->GetDuration(), 10.0);
    configured->SetDuration(2);
    LoadList(configured->GetSilenceActions(), StoredList({u"alarm"_s, u"page"_s}));
    LoadList(configured->GetRecoveryActions(), StoredList({u"back"_s}));
    Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(fInstance.get());
    detector->LoadFromXML(CreateXMLDocFromXML(configured->GetXML(false))->GetDocumentElement().get());
    ASSERT_EQ(detector->GetSilenceActions()->GetActionCount(), 2);
    ASSERT_EQ(detector->GetRecoveryActions()->GetActionCount(), 1);

    // Loud (0.5) for 1 s, quiet (0.05, -26 dBFS) for 3 s, loud for 1 s, quiet for 1 s, loud.
    auto level = [](std::int64_t f) {
        const std::int64_t s = f / kRate;
        return (s == 0 || s == 4 || s >= 6) ? 0.5f : 0.05f;
    };
    TAudioChannel channel = SignalChannel(fInstance.engine(), Generate(kRate * 8, 2, [&](std::int64_t f, int) { return level(f); }), 2);
    detector->SetActive(true);
    detector->Attach(channel, 0);
    ASSERT_TRUE(detector->IsTurnedOn());

    // The last loud sample is frame 47999's right channel; the alarm comes 2 s of samples later,
    // with the right channel of frame 143999.
    Render(*channel, 143999);
    EXPECT_FALSE(detector->IsSilence());
    Render(*channel, 1);
    EXPECT_TRUE(detector->IsSilence());
    fInstance.engine().dispatchEvents();
    ASSERT_TRUE(gRuns.WaitFor(2)) << "the silence actions did not run";
    EXPECT_EQ(gRuns.Get(), (QStringList {u"alarm@0+0"_s, u"page@0+0"_s}));

    // Still silent: no second alarm. Then the sound comes back.
    Render(*channel, kRate * 4 - 144000);
    EXPECT_TRUE(detector->IsSilence());
    Render(*channel, 1);
    EXPECT_FALSE(detector->IsSilence());
    fInstance.engine().dispatchEvents();
    ASSERT_TRUE(gRuns.WaitFor(3)) << "the recovery actions did not run";

    // A silence of 1 s is shorter than the alarm time.
    Render(*channel, kRate * 3);
    fInstance.engine().dispatchEvents();
    EXPECT_FALSE(detector->IsSilence());
    EXPECT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(20)));
    EXPECT_EQ(detector->GetAlarmCount(), 1);
    EXPECT_EQ(detector->GetRecoveryCount(), 1);
    EXPECT_EQ(gRuns.Get(), (QStringList {u"alarm@0+0"_s, u"page@0+0"_s, u"back@0+0"_s}));
    EXPECT_TRUE(LogTexts(fInstance.get(), lcError).isEmpty()) << LogTexts(fInstance.get(), lcError).join(u'\n').toStdString();
    detector->Detach();
}

TEST_F(ProcessingSilence, StoredActionListsAreReadBackAsWritten)
{
    // An action of a kind this program does not know, with markup of its own, next to a known one
    // with a field away from its default: neither may be lost or rewritten on the way.
    const QString silence = u"<ActionList><Action Class=\"TestSilenceRecord\"><Name>alarm</Name><RetryCount>2</RetryCount></Action>"
                            u"<Action Class=\"FutureAction\"><Target kind=\"x\">Studio &amp; B</Target></Action></ActionList>"_s;
    const QString recovery = StoredList({u"back"_s});
    using TCopy = std::function<void(TSilenceDetectorDSPPlugin& iFrom, TSilenceDetectorDSPPlugin& iTo)>;
    struct Form {
        const char* name;
        TCopy copy;
    };
    const Form forms[] = {
        {"section", [](auto& iFrom, auto& iTo) { iTo.SetConfig(iFrom.GetConfig().get()); }},
        {"XML", [](auto& iFrom, auto& iTo) { iTo.LoadFromXML(CreateXMLDocFromXML(iFrom.GetXML(false))->GetDocumentElement().get()); }},
        {"JSON", [](auto& iFrom, auto& iTo) { iTo.Load(iFrom.Save(0).get()); }},
        {"assign", [](auto& iFrom, auto& iTo) { iTo.Assign(&iFrom); }},
    };
    // With the recording action registered, and without it (the lists then only keep).
    for (const bool registered : {false, true}) {
        if (registered)
            RegisterActions();
        Ref<TSilenceDetectorDSPPlugin> source = Create<TSilenceDetectorDSPPlugin>(fInstance.get());
        source->SetThreshold(-42);
        source->SetDuration(7.5);
        LoadList(source->GetSilenceActions(), silence);
        LoadList(source->GetRecoveryActions(), recovery);
        ASSERT_EQ(XMLOf(source->GetSilenceActions()), Canonical(silence)) << registered;
        for (const Form& form : forms) {
            SCOPED_TRACE(std::string(form.name) + (registered ? " registered" : " none registered"));
            Ref<TSilenceDetectorDSPPlugin> target = Create<TSilenceDetectorDSPPlugin>(fInstance.get());
            form.copy(*source, *target);
            EXPECT_EQ(target->GetThreshold(), -42);
            EXPECT_EQ(target->GetDuration(), 7.5);
            EXPECT_EQ(XMLOf(target->GetSilenceActions()), Canonical(silence));
            EXPECT_EQ(XMLOf(target->GetRecoveryActions()), Canonical(recovery));
            EXPECT_EQ(target->GetSilenceActions()->GetActionCount(), 2);
            // The loaded lists are the detector's own, not the source's.
            EXPECT_NE(target->GetSilenceActions().get(), source->GetSilenceActions().get());
            EXPECT_TRUE(target->Equals(source.get(), 0));
        }
    }

    // A damaged stored list costs that list only: it keeps what it had, the rest loads, and the
    // log names the setting.
    Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(fInstance.get());
    LoadList(detector->GetRecoveryActions(), recovery);
    Ref<IConfigValues> section = detector->GetConfig();
    section->WriteString(u"RecoveryActions"_s, u"<ActionList><Action Class="_s);
    section->WriteInteger(u"Threshold"_s, -33);
    detector->SetConfig(section.get());
    EXPECT_EQ(detector->GetThreshold(), -33);
    EXPECT_EQ(XMLOf(detector->GetRecoveryActions()), Canonical(recovery));
    EXPECT_EQ(LogTexts(fInstance.get(), lcWarning).filter(u"RecoveryActions"_s).size(), 1)
        << LogTexts(fInstance.get(), lcWarning).join(u'\n').toStdString();
}

TEST_F(ProcessingSilence, EditingTheListsOfARunningDetectorKeepsItsTimingAndRunsTheEditedList)
{
    RegisterActions();
    using TEdit = std::function<void(TSilenceDetectorDSPPlugin& iDetector, const Ref<ISerializable>& iEdited)>;
    struct Way {
        const char* name;
        TEdit edit;
    };
    const Way ways[] = {
        // As the configuration form gives its edited copy back.
        {"given back", [](auto& iDetector, const auto& iEdited) {
             iDetector.SetValue(u"SilenceActions"_s, QVariant::fromValue(TSerializableValue {iEdited}));
         }},
        {"in place", [](auto& iDetector, const auto& iEdited) {
             QueryRef<ISerializable>(iDetector.GetSilenceActions())->AssignCopy(iEdited.get());
         }},
    };
    for (const Way& way : ways) {
        SCOPED_TRACE(way.name);
        gRuns.Clear();
        TAudioChannel channel = SignalChannel(fInstance.engine(), std::vector<float>(std::size_t(kRate * 2 * 4), 0.0f), 2);
        Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(fInstance.get());
        detector->SetDuration(2);
        LoadList(detector->GetSilenceActions(), StoredList({u"old"_s}));
        detector->SetActive(true);
        detector->Attach(channel, 0);
        Render(*channel, kRate);

        Ref<TActionList> edited = Create<TActionList>(fInstance.get());
        LoadList(Ref<IActionList>(edited.get()), StoredList({u"new"_s}));
        way.edit(*detector, QueryRef<ISerializable>(edited));
        ASSERT_TRUE(detector->IsTurnedOn());

        // Timed from the attach, not from the edit: the alarm comes with frame 96000's left channel.
        Render(*channel, kRate);
        EXPECT_FALSE(detector->IsSilence());
        Render(*channel, 1);
        EXPECT_TRUE(detector->IsSilence());
        fInstance.engine().dispatchEvents();
        ASSERT_TRUE(gRuns.WaitFor(1)) << "the silence actions did not run";
        EXPECT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(20)));
        EXPECT_EQ(gRuns.Get(), QStringList {u"new@0+0"_s});
        detector->Detach();
    }
}

TEST_F(ProcessingSilence, ADurationThatCannotBeTimedIsKeptAsStoredAndTimedWithinRange)
{
    // Every sample is quiet from the attach on; the alarm comes with the left channel of frame
    // alarmFrame, or not within 11 s (-1).
    struct Case {
        double duration;
        std::int64_t alarmFrame;
    };
    const Case cases[] = {
        {std::numeric_limits<double>::quiet_NaN(), kRate * 10},  // the default
        {std::numeric_limits<double>::infinity(), -1},
        {1e300, -1},
        {-5, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.duration);
        const qsizetype warningsBefore = LogTexts(fInstance.get(), lcWarning).filter(u"duration"_s).size();
        TAudioChannel channel = SignalChannel(fInstance.engine(), std::vector<float>(std::size_t(kRate * 2 * 12), 0.0f), 2);
        Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(fInstance.get());
        detector->SetDuration(c.duration);
        detector->SetActive(true);
        detector->Attach(channel, 0);
        ASSERT_TRUE(detector->IsTurnedOn());
        if (c.alarmFrame < 0) {
            Render(*channel, kRate * 11);
            EXPECT_FALSE(detector->IsSilence());
        } else {
            Render(*channel, c.alarmFrame);
            EXPECT_FALSE(detector->IsSilence());
            Render(*channel, 1);
            EXPECT_TRUE(detector->IsSilence());
        }
        EXPECT_EQ(LogTexts(fInstance.get(), lcWarning).filter(u"duration"_s).size(), warningsBefore + 1)
            << LogTexts(fInstance.get(), lcWarning).join(u'\n').toStdString();
        const double stored = detector->GetDuration();
        EXPECT_TRUE(stored == c.duration || (std::isnan(stored) && std::isnan(c.duration))) << stored;
        detector->Detach();
    }
}

TEST_F(ProcessingSilence, ChangingASettingRestartsTheTiming)
{
    TAudioChannel channel = SignalChannel(fInstance.engine(), std::vector<float>(std::size_t(kRate * 2 * 10), 0.0f), 2);
    Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(fInstance.get());
    detector->SetDuration(2);
    detector->SetActive(true);
    detector->Attach(channel, 0);
    Render(*channel, kRate);
    detector->SetThreshold(-30);  // restarts: the 2 s count again from here
    // The restart stands for the last loud sample (the first of frame 48000); the alarm comes
    // with the first sample 2 s of samples later, frame 144000's left channel.
    Render(*channel, kRate * 2);
    EXPECT_FALSE(detector->IsSilence());
    Render(*channel, 1);
    EXPECT_TRUE(detector->IsSilence());
    // Stored as configured.
    EXPECT_EQ(detector->GetConfig()->ReadInteger(u"Threshold"_s, 0), -30);
    EXPECT_EQ(detector->GetConfig()->ReadFloat(u"Duration"_s, 0), 2.0);
    detector->Detach();
}

}  // namespace

namespace {

TEST(ProcessingSilenceModule, WithoutItsModuleTheDetectorRefusesToMeasureAndKeepsItsSettings)
{
    QString stored;
    {
        // A station that runs without the silence detector module.
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.LeaveOut = {u"TSilenceDetectorModule"_s};
        startuptest::TStartupInstance run(options);
        ASSERT_FALSE(run.Module<TSilenceDetectorModule>());
        Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(run.instance());
        detector->SetThreshold(-30);
        detector->SetDuration(1);
        stored = detector->GetXML(false);
        const std::vector<float> input(std::size_t(kRate) * 4 * 2, 0.0f);
        TAudioChannel channel = SignalChannel(run.Engine(), input, 2);
        detector->SetActive(true);
        try {
            detector->Attach(channel, 0);
            ADD_FAILURE() << "attached without the silence detector module";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), u"Module not found"_s);
        }
        EXPECT_FALSE(detector->IsTurnedOn());
        // Nothing of it is left on the channel: 1.5 s of silence pass unchanged and unreported.
        EXPECT_EQ(Render(*channel, kRate * 3 / 2), std::vector<float>(std::size_t(kRate) * 3, 0.0f));
        run.Engine().dispatchEvents();
        EXPECT_EQ(detector->GetAlarmCount(), 0);
        EXPECT_EQ(detector->GetXML(false), stored);
    }

    // On a station whose start-up made the module, a detector of the settings it kept measures,
    // timed from its attach.
    TProgramInstance instance;
    ASSERT_TRUE(instance.run().Module<TSilenceDetectorModule>());
    Ref<TSilenceDetectorDSPPlugin> detector = Create<TSilenceDetectorDSPPlugin>(instance.get());
    detector->LoadFromXML(CreateXMLDocFromXML(stored)->GetDocumentElement().get());
    TAudioChannel channel = SignalChannel(instance.engine(), std::vector<float>(std::size_t(kRate) * 4 * 2, 0.0f), 2);
    detector->SetActive(true);
    detector->Attach(channel, 0);
    ASSERT_TRUE(detector->IsTurnedOn());
    Render(*channel, kRate);
    EXPECT_FALSE(detector->IsSilence());
    Render(*channel, 1);
    EXPECT_TRUE(detector->IsSilence());
    detector->Detach();
    EXPECT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(20)));
}

}  // namespace
