// Configuration objects: the section of every field kind and the XML and JSON forms made from
// it, against byte-exact fixtures; loads that keep what a section lacks; switching the work on
// and off with rollback; restarts on change; loads that disable a running object.
#include "classes/configobj/config_object.h"
#include "classes/config/config_values.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/threads/message_bus.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/texts/time_text.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QLocale>

#include <clocale>
#include <cstdlib>
#include <memory>

#ifndef SENDALON_CONFIGOBJ_DATA
#error "SENDALON_CONFIGOBJ_DATA names the folder of the configuration object fixtures"
#endif

using SendalonTypes::TPlayerStates;
using SendalonTypes::TPlaylistItemStates;

namespace {

// The binary also runs under de_DE.UTF-8: make the requested locale take effect and prove it.
class TLocaleEnvironment : public ::testing::Environment {
public:
    // GoogleTest calls this once before the first test. A C++ program starts in the "C" locale, so
    // without setlocale the C library would keep writing a decimal point even where the
    // environment asks for a comma.
    void SetUp() override
    {
        std::setlocale(LC_ALL, "");
        QLocale::setDefault(QLocale::system());
    }
};
// The variable exists for its initialiser: registration has to happen during static
// initialisation, before the tests run. GoogleTest takes ownership of the environment object and
// deletes it, so nothing here may.
const auto* const gEnvironment = ::testing::AddGlobalTestEnvironment(new TLocaleEnvironment);

// A fixture that cannot be opened is reported by name but does not end the test: EXPECT_TRUE
// carries on, and the caller compares against an empty text.
QString ReadFixture(const char* iName)
{
    QFile file(QStringLiteral(SENDALON_CONFIGOBJ_DATA "/") + QString::fromUtf8(iName));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << iName;
    QString text = QString::fromUtf8(file.readAll());
    // One line feed goes, no more: SectionText joins its lines without a final break, while the
    // text files end with one.
    if (text.endsWith(QLatin1Char('\n')))
        text.chop(1);
    return text;
}

// The indented forms break lines with CR LF; the fixtures are plain text files.
QString Lf(QString iText)
{
    return iText.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
}

QString SectionText(IConfigValues* iConfig)
{
    return iConfig->ToStringArray().join(QLatin1Char('\n'));
}

// Callers pass Section(...).get() straight to SetConfig. The temporary Ref lives until the end of
// that full expression, which covers the call; a raw pointer kept any longer would dangle.
Ref<IConfigValues> Section(std::initializer_list<const char*> iLines)
{
    Ref<IConfigValues> result(new TConfigStringList());
    for (const char* line : iLines)
        result->Add(QString::fromUtf8(line));
    return result;
}

// A nested settings record without a life of its own.
class TLimiterSettings : public TBaseConfigObject {
    SENDALON_CLASS(TLimiterSettings, TBaseConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Limiter").Add(PersistentFields<TLimiterSettings>()); }
    static void DeclareFields(TFieldDecl<TLimiterSettings>& f)
    {
        // Used on its own the record reads the bare name Threshold. Nested in TEveryKindConfig the
        // outer field's name goes in front, so the same field is read from the line
        // LimiterThreshold.
        f.Float(&TLimiterSettings::fThreshold, "Threshold", -1);
        f.OnOff(&TLimiterSettings::fSoftKnee, "SoftKnee", false);
    }
    explicit TLimiterSettings(IInstanceData* iInstance) : TBaseConfigObject(iInstance) {}
    ~TLimiterSettings() override = default;

    double fThreshold = 0;
    bool fSoftKnee = false;
};

// A nested serialisable object that is no configuration object: stored as its XML text.
class TCuePart : public TSerializableObject {
    SENDALON_CLASS(TCuePart, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("CuePart").Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Cue")).Add(PersistentFields<TCuePart>());
    }
    static void DeclareFields(TFieldDecl<TCuePart>& f)
    {
        f.String(&TCuePart::fMode, "Mode", "");
        // XMLAttribute puts Level into the start tag of the Cue element, while Mode becomes a
        // child element. The broken text in the nested value test has the same shape.
        f.Integer(&TCuePart::fLevel, "Level", 0).XMLAttribute();
    }
    explicit TCuePart(IInstanceData* iInstance) : TSerializableObject(iInstance) {}
    ~TCuePart() override = default;

    QString fMode;
    std::int32_t fLevel = 0;
};

// One field of every kind.
class TEveryKindConfig : public TConfigObject {
    SENDALON_CLASS(TEveryKindConfig, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // The description names the object in log messages: the nested value test expects "ignored
        // in Every kind". The node name "Settings" is for the XML form.
        c.ID("EveryKind").Description("Every kind").Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Settings"))
            .Add(PersistentFields<TEveryKindConfig>());
    }
    // The string beside each member is its name in the stored forms, and the order of declaration
    // is the order of the section lines. Renaming or moving a field therefore breaks the
    // byte-exact fixtures.
    static void DeclareFields(TFieldDecl<TEveryKindConfig>& f)
    {
        f.String(&TEveryKindConfig::fName, "Name", "");
        f.Password(&TEveryKindConfig::fSecret, "Secret", "");
        f.Integer(&TEveryKindConfig::fPort, "Port", 0);
        f.Float(&TEveryKindConfig::fGain, "Gain", 0);
        f.Boolean(&TEveryKindConfig::fMono, "Mono", false);
        // The default is true while Fill writes false. An object that overlooked the Loop line
        // would still have true, so reading false back shows that the line was used.
        f.OnOff(&TEveryKindConfig::fLoop, "Loop", true);
        f.Enum(&TEveryKindConfig::fState, "State", "Empty");
        // EnumSet gives each element a line, such as Normal=on, so a load can change single
        // elements. EnumSetList keeps the whole set in one text, such as Watch=All, so a load
        // replaces it; its default "-" reads as the empty set.
        f.EnumSet(&TEveryKindConfig::fItemStates, "ItemStates", "", "Normal");
        f.EnumSetList(&TEveryKindConfig::fWatch, "Watch", "-");
        f.DateTime(&TEveryKindConfig::fSince, "Since", 0);
        f.Time(&TEveryKindConfig::fOffset, "Offset", 0);
        f.TimeValue(&TEveryKindConfig::fFade, "Fade", 0);
        f.Color(&TEveryKindConfig::fColour, "Colour", 0);
        f.Bytes(&TEveryKindConfig::fBlob, "Blob");
        // The items are stored under the name and a number counted from 0: Host0, Host1, Host2. An
        // empty item has its line too, which is why the empty third host from Fill survives the
        // round trip.
        f.Strings(&TEveryKindConfig::fHosts, "Host", "Item");
        f.StringsMap(&TEveryKindConfig::fMap, "Map", "Entry", "Name", "Value", true);
        f.BaseConfigObject(&TEveryKindConfig::fLimiter, "Limiter");
        f.Serializable(&TEveryKindConfig::fCue, "Cue");
    }
    // Fill writes through these four references without testing them, so the objects must exist
    // from construction on.
    explicit TEveryKindConfig(IInstanceData* iInstance)
        : TConfigObject(iInstance),
          fHosts(new TStringsAdapter()),
          fMap(new TStringsAdapter()),
          fLimiter(Create<TLimiterSettings>(iInstance)),
          fCue(Create<TCuePart>(iInstance))
    {
    }
    ~TEveryKindConfig() override = default;

    // Gives the fields values other than their declared defaults, so that one lost on the way out
    // or in cannot pass unnoticed by reading back as its default. That includes Enabled, which is
    // on in a new object.
    void Fill()
    {
        TUpdateScope update(*this);
        fName = QStringLiteral("Studio A");
        fSecret = QStringLiteral("pw");
        fPort = 8000;
        fGain = 1.5;
        fMono = true;
        fLoop = false;
        fState = SendalonTypes::psPlaying;
        fItemStates = TPlaylistItemStates{SendalonTypes::pisPlayed, SendalonTypes::pisPlaying};
        fWatch = TPlayerStates{SendalonTypes::psEOF, SendalonTypes::psError};
        fSince = EncodeDateTime(2024, 3, 1, 12, 30, 45, 0);
        // This is -0.0625 of a day, minus one and a half hours. A negative offset below one day
        // has a whole part of zero, so its sign must be kept with the fraction.
        fOffset = -(1.5 / 24.0);
        fFade = 2.5;
        // Colour and Blob are filled although no section line comes of them: the round trip can
        // then show that they stay zero and empty in the target.
        fColour = 0x123456;
        fBlob = QByteArray("\x01\x02", 2);
        fHosts->AddStringArray({QStringLiteral("alpha"), QStringLiteral("beta"), QString()});
        fMap->AddValue(QStringLiteral("x"), QStringLiteral("1"));
        fMap->AddValue(QStringLiteral("y"), QStringLiteral("2"));
        fLimiter->fThreshold = -3.25;
        fLimiter->fSoftKnee = true;
        fCue->fMode = QStringLiteral("Fast");
        fCue->fLevel = 3;
        fEnabled = false;
    }

    QString fName;
    QString fSecret;
    std::int32_t fPort = 0;
    double fGain = 0;
    bool fMono = false;
    bool fLoop = false;
    SendalonTypes::TPlayerState fState = SendalonTypes::psEmpty;
    TPlaylistItemStates fItemStates;
    TPlayerStates fWatch;
    TDateTime fSince = 0;
    TDateTime fOffset = 0;
    double fFade = 0;
    TColor fColour = 0;
    QByteArray fBlob;
    Ref<IStrings> fHosts;
    Ref<IStrings> fMap;
    Ref<TLimiterSettings> fLimiter;
    Ref<TCuePart> fCue;
};

// Only the Enabled flag of its own.
class TPlainConfig : public TConfigObject {
    SENDALON_CLASS(TPlainConfig, TConfigObject)
public:
    // No XML node name is declared, so the element is called after the class, TPlainConfig, and
    // the ID "Plain" appears in its Class attribute.
    static void DeclareClass(TClassDecl& c) { c.ID("Plain"); }
    using TConfigObject::TConfigObject;
    ~TPlainConfig() override = default;
};

// Records its hooks; either hook can be made to fail after it has started its work.
class TComponent : public TConfigObject {
    SENDALON_CLASS(TComponent, TConfigObject)
public:
    // ctPort joins the base class's restart bit to its own bit 0x10, while ctTitle is 0x20 alone.
    // That is why a new port restarts a running object and a new title leaves it alone.
    static constexpr std::uint32_t ctPort = CHANGE_RESTART | 0x10;
    static constexpr std::uint32_t ctTitle = 0x20;

    static void DeclareClass(TClassDecl& c)
    {
        c.ID("Component").Description("Studio line").Add(PersistentFields<TComponent>());
    }
    static void DeclareFields(TFieldDecl<TComponent>& f)
    {
        // The declared default wins over the member initialiser: fPort is initialised to 0, yet
        // the first start of a new component records on:2008. The masks given to Change match
        // those in the setters.
        f.Integer(&TComponent::fPort, "Port", 2008).Change(ctPort);
        f.String(&TComponent::fTitle, "Title", "").Change(ctTitle);
    }
    explicit TComponent(IInstanceData* iInstance) : TConfigObject(iInstance) {}
    ~TComponent() override = default;

    void SetPort(std::int32_t iValue) { WriteField(fPort, iValue, ctPort); }
    void SetTitle(const QString& iValue) { WriteField(fTitle, iValue, ctTitle); }

    // Shared so that a test can hold the journal beyond the life of the component and read what
    // its destruction did.
    std::shared_ptr<QStringList> Calls = std::make_shared<QStringList>();
    bool FailOn = false;
    bool FailOff = false;
    bool PortOpen = false;

protected:
    // The entry holds the port at the time of the call, so on:2010 proves that a restart already
    // saw the new value. A failing start undoes its own work before it throws, leaving PortOpen
    // false whatever the base class does next.
    void DoTurnOn() override
    {
        Calls->append(QStringLiteral("on:%1").arg(fPort));
        PortOpen = true;
        if (FailOn) {
            PortOpen = false;
            throw Exception(QStringLiteral("port %1 busy").arg(fPort));
        }
    }
    // A failing stop throws before the port is closed, so PortOpen stays true and agrees with the
    // flags, which go on saying that the object is on.
    void DoTurnOff() override
    {
        Calls->append(QStringLiteral("off"));
        if (FailOff)
            throw Exception(QStringLiteral("device hangs"));
        PortOpen = false;
    }

private:
    std::int32_t fPort = 0;
    QString fTitle;
};

class ConfigObjectTest : public ::testing::Test {
protected:
    ConfigObjectTest() { fInstance->SetMessageDispatcher(&fDispatcher); }

    template <class T>
    Ref<T> New()
    {
        return Create<T>(fInstance.get());
    }
    Ref<TComponent> Component()
    {
        Ref<TComponent> component = New<TComponent>();
        // The handler runs inside the call that makes the change, so tests read fChanges right
        // after it without waiting. The masks pile up until a test clears them.
        component->SetOnSyncChange([this](TUpdateObject*, TObjectID, TMessageType, std::uint32_t iChanges) {
            fChanges.push_back(iChanges);
        });
        return component;
    }
    // Warnings are left out, so an empty result does not mean an empty log. The log is not
    // cleared, so counts cover the whole test so far.
    std::vector<TTestLogEntry> Errors() const
    {
        std::vector<TTestLogEntry> result;
        for (const TTestLogEntry& entry : fInstance->Log().Entries())
            if (entry.Category == lcError)
                result.push_back(entry);
        return result;
    }

    // Declared before the instance and so destroyed after it: the instance is given a plain
    // pointer to this dispatcher.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance{new TTestInstance()};
    std::vector<std::uint32_t> fChanges;
};

// ---------------------------------------------------------------------------------------------
// Forms

TEST(ConfigObjectLocale, TheRequestedLocaleIsInEffect)
{
    // Without the variable there is no expected sign to compare with. GTEST_SKIP returns from the
    // test, so the null pointer does not reach the comparisons below.
    const char* expected = std::getenv("SENDALON_TEST_DECIMAL_POINT");
    if (!expected)
        GTEST_SKIP() << "SENDALON_TEST_DECIMAL_POINT is not set; run through ctest to check the locale";
    // Qt and the C library keep separate locales. One could be right while conversions through the
    // other still used a different sign, so both are checked.
    EXPECT_EQ(QLocale().decimalPoint(), QString::fromUtf8(expected));
    EXPECT_STREQ(std::localeconv()->decimal_point, expected);
}

TEST_F(ConfigObjectTest, EveryFieldKindWritesItsSectionLines)
{
    Ref<TEveryKindConfig> object = New<TEveryKindConfig>();
    object->Fill();
    EXPECT_EQ(SectionText(object->GetConfig().get()), ReadFixture("every_kind.ini"));
}

TEST_F(ConfigObjectTest, EveryFieldKindReadsBackFromItsSection)
{
    Ref<TEveryKindConfig> source = New<TEveryKindConfig>();
    source->Fill();
    Ref<TEveryKindConfig> target = New<TEveryKindConfig>();
    target->SetConfig(source->GetConfig().get());

    EXPECT_EQ(target->fName, QStringLiteral("Studio A"));
    EXPECT_EQ(target->fSecret, QStringLiteral("pw"));
    EXPECT_EQ(target->fPort, 8000);
    EXPECT_EQ(target->fGain, 1.5);
    EXPECT_TRUE(target->fMono);
    EXPECT_FALSE(target->fLoop);
    EXPECT_EQ(target->fState, SendalonTypes::psPlaying);
    EXPECT_EQ(target->fItemStates, (TPlaylistItemStates{SendalonTypes::pisPlayed, SendalonTypes::pisPlaying}));
    EXPECT_EQ(target->fWatch, (TPlayerStates{SendalonTypes::psEOF, SendalonTypes::psError}));
    // Compared as text, because the moment is a fraction of a day whose last bits need not survive
    // the conversion. The offset below gets a tolerance instead: 1e-9 of a day, about 0.09
    // milliseconds.
    EXPECT_EQ(DateTimeToISOString(false, true, target->fSince), QStringLiteral("2024-03-01T12:30:45.000"));
    EXPECT_NEAR(target->fOffset, -(1.5 / 24.0), 1e-9);
    EXPECT_EQ(target->fFade, 2.5);
    EXPECT_EQ(target->fHosts->ToStringArray(), (QStringList{QStringLiteral("alpha"), QStringLiteral("beta"), QString()}));
    EXPECT_EQ(target->fMap->ToStringArray(), (QStringList{QStringLiteral("x=1"), QStringLiteral("y=2")}));
    EXPECT_EQ(target->fLimiter->fThreshold, -3.25);
    EXPECT_TRUE(target->fLimiter->fSoftKnee);
    EXPECT_EQ(target->fCue->fMode, QStringLiteral("Fast"));
    EXPECT_EQ(target->fCue->fLevel, 3);
    EXPECT_FALSE(target->GetEnabled());
    // Colours and byte arrays have no configuration form.
    EXPECT_EQ(target->fColour, TColor(0));
    EXPECT_TRUE(target->fBlob.isEmpty());
    EXPECT_EQ(SectionText(target->GetConfig().get()), SectionText(source->GetConfig().get()));
}

TEST_F(ConfigObjectTest, XMLAndJSONFormsCarryTheSectionTexts)
{
    Ref<TEveryKindConfig> object = New<TEveryKindConfig>();
    object->Fill();
    EXPECT_EQ(Lf(object->GetXML(true)).trimmed(), ReadFixture("every_kind.xml"));
    EXPECT_EQ(Lf(object->Save(0)->AsJSon(true, false)), ReadFixture("every_kind.json"));

    // Both loads start from the fixture files, not from the text just written, so a mistake shared
    // by writer and reader cannot cancel itself out. The section fixture is the yardstick for
    // both.
    Ref<TEveryKindConfig> fromXML = New<TEveryKindConfig>();
    fromXML->LoadFromXML(CreateXMLDocFromXML(ReadFixture("every_kind.xml"))->GetDocumentElement().get());
    EXPECT_EQ(SectionText(fromXML->GetConfig().get()), ReadFixture("every_kind.ini"));

    Ref<TEveryKindConfig> fromJSON = New<TEveryKindConfig>();
    fromJSON->Load(JSONToPersistentStorage(ReadFixture("every_kind.json")).get());
    EXPECT_EQ(SectionText(fromJSON->GetConfig().get()), ReadFixture("every_kind.ini"));
}

TEST_F(ConfigObjectTest, AConfigObjectWithoutFieldsIsItsEnabledLine)
{
    Ref<TPlainConfig> object = New<TPlainConfig>();
    EXPECT_EQ(SectionText(object->GetConfig().get()), QStringLiteral("Enabled=on"));
    object->SetEnabled(false);
    EXPECT_EQ(SectionText(object->GetConfig().get()), QStringLiteral("Enabled=off"));
    EXPECT_EQ(object->GetXML(false), QStringLiteral("<TPlainConfig Class=\"Plain\"><Enabled>off</Enabled></TPlainConfig>"));
}

TEST_F(ConfigObjectTest, FloatsAreWrittenWithAPointAndReadWithEitherSeparator)
{
    Ref<TLimiterSettings> limiter = New<TLimiterSettings>();
    // Under a German locale a number written by the locale's rules would come out as -2,75 again.
    // The expected line has the point in either locale.
    limiter->SetConfig(Section({"Threshold=-2,75"}).get());
    EXPECT_EQ(limiter->fThreshold, -2.75);
    EXPECT_EQ(SectionText(limiter->GetConfig().get()), QStringLiteral("Threshold=-2.75\nSoftKnee=off"));
    // The saved tree already holds the number as a text, so the point is fixed before XML or JSON
    // is made from it.
    EXPECT_EQ(limiter->Save(0)->AsObject()->FindString(QStringLiteral("Threshold"), QString()), QStringLiteral("-2.75"));
    limiter->SetConfig(Section({"Threshold=-4.5"}).get());
    EXPECT_EQ(limiter->fThreshold, -4.5);
}

TEST_F(ConfigObjectTest, ASectionLoadKeepsWhatTheSectionLacks)
{
    Ref<TEveryKindConfig> object = New<TEveryKindConfig>();
    object->Fill();
    // Fill left alpha, beta and an empty host. Host0 now gives "one" and Host1 is missing, so
    // "three" under Host2 is not reached and the old items are gone as well. LimiterThreshold
    // changes one nested field and leaves SoftKnee on.
    object->SetConfig(Section({"Port=9000", "State=NoSuchState", "Host0=one", "Host2=three", "ItemStates=on",
                               "Normal=on", "Watch=All", "LimiterThreshold=-6"})
                          .get());
    EXPECT_EQ(object->fPort, 9000);
    EXPECT_EQ(object->fName, QStringLiteral("Studio A"));
    EXPECT_EQ(object->fGain, 1.5);
    // A text that is no key leaves the enumeration as it was.
    EXPECT_EQ(object->fState, SendalonTypes::psPlaying);
    // The list stops at the first missing number.
    EXPECT_EQ(object->fHosts->ToStringArray(), QStringList{QStringLiteral("one")});
    // Element by element: the listed element joins, the others keep their membership.
    EXPECT_EQ(object->fItemStates,
              (TPlaylistItemStates{SendalonTypes::pisNormal, SendalonTypes::pisPlayed, SendalonTypes::pisPlaying}));
    EXPECT_EQ(object->fWatch, TPlayerStates::All());
    EXPECT_EQ(object->fLimiter->fThreshold, -6);
    EXPECT_TRUE(object->fLimiter->fSoftKnee);
    // A set text missing from the section reads as the declared default, as do enumerations.
    object->SetConfig(Section({"Port=9001"}).get());
    // Watch held all states and State was psPlaying before this load, so both were really reset.
    // An unknown key in the State line kept the old value above; a missing line does not.
    EXPECT_EQ(object->fWatch, TPlayerStates());
    EXPECT_EQ(object->fState, SendalonTypes::psEmpty);
}

TEST_F(ConfigObjectTest, JSONMembersThatAreNoStringsAreIgnored)
{
    Ref<TComponent> component = New<TComponent>();
    // 5 is a number and false a boolean, so Port stays at its default 2008 and Enabled stays on,
    // while the string "News" is taken.
    component->Load(JSONToPersistentStorage(QStringLiteral(R"({"Port": 5, "Title": "News", "Enabled": false})")).get());
    EXPECT_EQ(SectionText(component->GetConfig().get()), QStringLiteral("Port=2008\nTitle=News\nEnabled=on"));
    const QString json = component->Save(0)->AsJSon(false, false);
    EXPECT_EQ(json, QStringLiteral(R"({"Type":"Component","Port":"2008","Title":"News","Enabled":"on","Class":"Component"})"));
}

TEST_F(ConfigObjectTest, ABrokenNestedXMLValueIsLoggedAndTheRestLoads)
{
    Ref<TEveryKindConfig> object = New<TEveryKindConfig>();
    object->Fill();
    // The text breaks off inside the closing tag of Mode. Level is complete before that point, yet
    // it must stay 3 and not become 9: a value that cannot be parsed whole changes nothing in the
    // nested object.
    object->SetConfig(Section({"Port=7000", "Cue=<Cue Level=\"9\"><Mode>Slow</Mo"}).get());
    EXPECT_EQ(object->fPort, 7000);
    EXPECT_EQ(object->fCue->fMode, QStringLiteral("Fast"));
    EXPECT_EQ(object->fCue->fLevel, 3);
    // Looks at the whole log, since Errors() would leave out this warning.
    const std::vector<TTestLogEntry> entries = fInstance->Log().Entries();
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].Category, lcWarning);
    EXPECT_TRUE(entries[0].Message.startsWith(QStringLiteral("Invalid value of \"Cue\" ignored in Every kind: ")))
        << entries[0].Message.toStdString();
}

TEST_F(ConfigObjectTest, AssignGoesThroughTheSection)
{
    Ref<TEveryKindConfig> source = New<TEveryKindConfig>();
    source->Fill();
    Ref<TEveryKindConfig> target = New<TEveryKindConfig>();
    target->Assign(source.get());
    EXPECT_EQ(SectionText(target->GetConfig().get()), SectionText(source->GetConfig().get()));
    Ref<ISerializable> clone = source->Clone();
    EXPECT_EQ(SectionText(QueryRef<IBaseConfigObject>(clone)->GetConfig().get()), SectionText(source->GetConfig().get()));

    Ref<TCuePart> notConfig = New<TCuePart>();
    // A TCuePart is no configuration object and has no section to copy through. The name checked
    // next shows that the refusal left the target as it was.
    EXPECT_THROW(target->Assign(notConfig.get()), Exception);
    EXPECT_EQ(target->fName, QStringLiteral("Studio A"));
}

// ---------------------------------------------------------------------------------------------
// Switching

TEST_F(ConfigObjectTest, TheWorkRunsExactlyWhileEnabledAndActive)
{
    struct TStep {
        const char* Name;
        bool Enabled;  // the flag to set: Enabled, else Active
        bool Value;
        const char* Calls;   // hooks run by the step
        bool Changed;        // change bit 2 reported
    };
    // Each step starts from the state the last one left, beginning enabled and inactive, so the
    // order matters. Hooks run when "Enabled and Active" changes as a whole: the first three steps
    // keep it false, "enable while active" makes it true and gives on:2008, "deactivate" gives
    // off. A flag can change and be reported without a hook.
    const TStep steps[] = {
        {"disable while inactive", true, false, "", true},
        {"activate while disabled", false, true, "", true},
        {"activate again", false, true, "", false},
        {"enable while active", true, true, "on:2008", true},
        {"enable again", true, true, "", false},
        {"deactivate", false, false, "off", true},
        {"activate", false, true, "on:2008", true},
        {"disable while active", true, false, "off", true},
    };
    Ref<TComponent> component = Component();
    for (const TStep& step : steps) {
        component->Calls->clear();
        fChanges.clear();
        if (step.Enabled)
            component->SetEnabled(step.Value);
        else
            component->SetActive(step.Value);
        EXPECT_EQ(component->Calls->join(QLatin1Char(',')), QString::fromUtf8(step.Calls)) << step.Name;
        const bool changed = !fChanges.empty() && (fChanges.back() & TConfigObject::CHANGE_SWITCHED) != 0;
        EXPECT_EQ(changed, step.Changed) << step.Name;
        // Setting a flag to the value it has must be silent altogether, not merely lack the
        // switched bit.
        if (!step.Changed) {
            EXPECT_TRUE(fChanges.empty()) << step.Name;
        }
    }
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ConfigObjectTest, AFailedTurnOnRollsBackAndIsLogged)
{
    Ref<TComponent> component = Component();
    component->FailOn = true;
    // The exception ends inside SetActive. The flag goes back to false, and observers hear nothing
    // because in the end nothing has changed.
    component->SetActive(true);

    EXPECT_FALSE(component->GetActive());
    EXPECT_FALSE(component->PortOpen);
    EXPECT_TRUE(fChanges.empty());
    const std::vector<TTestLogEntry> errors = Errors();
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].Message, QStringLiteral("Error (de-)activating object \"Studio line\": port 2008 busy"));
    EXPECT_FALSE(errors[0].LocalOnly);

    // Once the cause is gone the same call succeeds.
    component->FailOn = false;
    component->SetActive(true);
    EXPECT_TRUE(component->GetActive());
    EXPECT_TRUE(component->PortOpen);
}

TEST_F(ConfigObjectTest, AFailedTurnOffKeepsTheFlagSet)
{
    Ref<TComponent> component = Component();
    component->SetActive(true);
    component->FailOff = true;
    fChanges.clear();
    // The device could not be stopped, so Enabled returns to true and the flags go on describing
    // what runs.
    component->SetEnabled(false);
    EXPECT_TRUE(component->GetEnabled());
    EXPECT_TRUE(component->GetActive());
    EXPECT_TRUE(fChanges.empty());
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].Message, QStringLiteral("Error (de-)activating object \"Studio line\": device hangs"));
}

TEST_F(ConfigObjectTest, AChangeWithTheRestartBitRestartsARunningObject)
{
    Ref<TComponent> component = Component();
    component->SetActive(true);
    component->Calls->clear();

    component->SetTitle(QStringLiteral("Morning"));
    EXPECT_TRUE(component->Calls->isEmpty());
    component->SetPort(2010);
    EXPECT_EQ(component->Calls->join(QLatin1Char(',')), QStringLiteral("off,on:2010"));

    // A whole update restarts once, when it closes.
    component->Calls->clear();
    component->BeginUpdate();
    // The hook reads the port when EndUpdate runs the restart. By then 2012 has replaced 2011,
    // which is therefore not opened at all.
    component->SetPort(2011);
    component->SetPort(2012);
    EXPECT_TRUE(component->Calls->isEmpty());
    component->EndUpdate();
    EXPECT_EQ(component->Calls->join(QLatin1Char(',')), QStringLiteral("off,on:2012"));

    // Loading a configuration raises every bit.
    component->Calls->clear();
    // A new title alone would not restart the object; here the load does. The port is missing from
    // the section and stays 2012.
    component->SetConfig(Section({"Title=Evening"}).get());
    EXPECT_EQ(component->Calls->join(QLatin1Char(',')), QStringLiteral("off,on:2012"));

    // Nothing runs, so nothing restarts.
    component->SetActive(false);
    component->Calls->clear();
    component->SetConfig(Section({"Port=3000"}).get());
    component->SetPort(3001);
    EXPECT_TRUE(component->Calls->isEmpty());
}

TEST_F(ConfigObjectTest, AFailingRestartIsLoggedInsteadOfThrown)
{
    Ref<TComponent> component = Component();
    component->SetActive(true);
    component->FailOn = true;
    fChanges.clear();
    // The stop succeeds and the start then fails, so the port is closed after this call. The new
    // value has been stored all the same: the logged message names 2020.
    EXPECT_NO_THROW(component->SetPort(2020));
    // The change still reached its observers, and the object is usable afterwards.
    ASSERT_EQ(fChanges.size(), 1u);
    EXPECT_NE(fChanges[0] & TComponent::ctPort, 0u);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0].Message, QStringLiteral("Error (de-)activating object \"Studio line\": port 2020 busy"));
    component->FailOn = false;
    // There is no SetActive in between: after a failed restart, the next change with the restart
    // bit must be enough to start the work again.
    EXPECT_NO_THROW(component->SetPort(2021));
    EXPECT_TRUE(component->PortOpen);
}

TEST_F(ConfigObjectTest, ALoadThatDisablesARunningObjectTurnsItOff)
{
    Ref<TComponent> component = Component();
    component->SetActive(true);
    component->Calls->clear();

    // The load asks for a restart, but its second half depends on Enabled, so "off" is not
    // followed by "on". Active is not part of the section and stays true.
    component->SetConfig(Section({"Enabled=off"}).get());
    EXPECT_EQ(component->Calls->join(QLatin1Char(',')), QStringLiteral("off"));
    EXPECT_FALSE(component->PortOpen);
    EXPECT_TRUE(component->GetActive());

    // Nothing runs any more: deactivating runs no hook.
    component->Calls->clear();
    component->SetActive(false);
    EXPECT_TRUE(component->Calls->isEmpty());

    // A load that enables an active object starts it (turning off first, harmlessly).
    component->SetActive(true);
    // SetActive ran no hook because the object was still disabled, so the journal shows the load
    // alone. "off" comes although nothing was running: DoTurnOff has to cope with an object that
    // is already stopped.
    component->SetConfig(Section({"Enabled=on"}).get());
    EXPECT_EQ(component->Calls->join(QLatin1Char(',')), QStringLiteral("off,on:2008"));

    // Setting the field by name takes the same way.
    component->Calls->clear();
    component->SetField(QStringLiteral("Enabled"), false);
    EXPECT_EQ(component->Calls->join(QLatin1Char(',')), QStringLiteral("off"));
    EXPECT_FALSE(component->PortOpen);
}

TEST_F(ConfigObjectTest, DestructionTurnsTheWorkOff)
{
    Ref<TComponent> component = Component();
    component->SetActive(true);
    std::shared_ptr<QStringList> calls = component->Calls;
    calls->clear();
    // A virtual call from a base class destructor would no longer reach TComponent::DoTurnOff. The
    // "off" in the journal thus shows that the work ends while the object is still whole.
    component = nullptr;
    EXPECT_EQ(calls->join(QLatin1Char(',')), QStringLiteral("off"));

    Ref<TComponent> idle = Component();
    calls = idle->Calls;
    // This component was not activated, so there is no start for a stop to answer.
    idle = nullptr;
    EXPECT_TRUE(calls->isEmpty());
}

TEST_F(ConfigObjectTest, TheCaptionIsTheClassDescription)
{
    EXPECT_EQ(Component()->GetCaption(), QStringLiteral("Studio line"));
}

}  // namespace
