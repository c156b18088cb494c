// Configuration object lists: numbered sections with type lines and the items re-created from
// them through the factory classes, sections that cannot be loaded costing only themselves,
// the list's Active flag passed on to its items, passive lists and section prefixes.
#include "classes/configobj/config_object_list.h"
#include "classes/config/config_values.h"
#include "classes/threads/message_bus.h"
#include "classes/xml/sxml.h"

#include "../test_support.h"
#include "test_config_sections.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QMap>

#include <memory>

#ifndef SENDALON_CONFIGOBJ_DATA
#error "SENDALON_CONFIGOBJ_DATA names the folder of the configuration object fixtures"
#endif

namespace {

// Both IDs serve as keys: ItemGUIDAttribute names one on a list class, and GetClasses looks up the
// registered classes under it. They have to differ from each other, or the two kinds of list would
// share their classes.
inline constexpr QUuid IID_ITestRemote{0x3D4C1E0A, 0x8B7F, 0x4A21, 0x9E, 0x55, 0x61, 0x0D, 0x2C, 0x7B, 0x43, 0x18};
inline constexpr QUuid IID_ITestOutput{0x9A0B6C27, 0x51E3, 0x4F8D, 0xA6, 0x12, 0x7C, 0x3E, 0x90, 0x05, 0xB4, 0x61};

// Every remote writes what its hooks did into one shared journal, so the order across items
// shows.
class TRemote : public TConfigObject {
    SENDALON_CLASS(TRemote, TConfigObject)
public:
    using TConfigObject::TConfigObject;
    ~TRemote() override = default;

    // Null until a test sets it. Items that a list creates while loading have no journal when
    // their hooks first run, so both hooks test the pointer, and Running tells the state without
    // it.
    std::shared_ptr<QStringList> Journal;
    bool FailOn = false;
    int Running = 0;

protected:
    // The entry is made before the failure, so a start that fails still shows as an attempt, while
    // Running stays 0. The class ID makes the entries readable, as in "on TCP".
    void DoTurnOn() override
    {
        if (Journal)
            Journal->append(QStringLiteral("on ") + GetObjectClassID());
        if (FailOn)
            throw Exception(QStringLiteral("no device"));
        Running = 1;
    }
    void DoTurnOff() override
    {
        if (Journal)
            Journal->append(QStringLiteral("off ") + GetObjectClassID());
        Running = 0;
    }
};

class TTcpRemote : public TRemote {
    SENDALON_CLASS(TTcpRemote, TRemote)
public:
    // The other ID is a second name accepted in type lines: "Type=tcpremote" creates this class
    // too. The description is what log messages call the object, as in "Error (de-)activating
    // object "TCP remote"".
    static void DeclareClass(TClassDecl& c) { c.ID("TCP").OtherID("TCPRemote").Description("TCP remote").Add(PersistentFields<TTcpRemote>()); }
    static void DeclareFields(TFieldDecl<TTcpRemote>& f)
    {
        f.String(&TTcpRemote::fHost, "Host", "localhost");
        f.Integer(&TTcpRemote::fPort, "Port", 2008);
    }
    using TRemote::TRemote;
    ~TTcpRemote() override = default;

    QString fHost;
    std::int32_t fPort = 0;
};

class TMidiRemote : public TRemote {
    SENDALON_CLASS(TMidiRemote, TRemote)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("MIDI").Description("MIDI remote").Add(PersistentFields<TMidiRemote>()); }
    static void DeclareFields(TFieldDecl<TMidiRemote>& f) { f.Integer(&TMidiRemote::fDevice, "Device", 0); }
    using TRemote::TRemote;
    ~TMidiRemote() override = default;

    std::int32_t fDevice = 0;
};

// A class without an ID: its sections carry no type line.
class TAnonymousOutput : public TRemote {
    SENDALON_CLASS(TAnonymousOutput, TRemote)
public:
    // Loading can do without the type line because this is the one class registered under
    // IID_ITestOutput, which leaves nothing to choose.
    static void DeclareClass(TClassDecl& c) { c.ID("").Add(PersistentFields<TAnonymousOutput>()); }
    static void DeclareFields(TFieldDecl<TAnonymousOutput>& f) { f.String(&TAnonymousOutput::fFile, "File", ""); }
    using TRemote::TRemote;
    ~TAnonymousOutput() override = default;

    QString fFile;
};

// Registered for remotes although it is no configuration object.
class TNotARemote : public TSerializableObject {
    SENDALON_CLASS(TNotARemote, TSerializableObject)
public:
    // "Plain" is an unknown class as long as a test does not register it. Once registered it is
    // found, and then refused for lacking the configuration object interface.
    static void DeclareClass(TClassDecl& c) { c.ID("Plain"); }
    using TSerializableObject::TSerializableObject;
    ~TNotARemote() override = default;
};

class TRemotes : public TConfigObjectList {
    SENDALON_CLASS(TRemotes, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // The node name also yields the section prefix: "Remotes" without its last letter gives
        // Remote0, Remote1 and so on.
        c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Remotes")).Add<ItemGUIDAttribute>(IID_ITestRemote);
    }
    using TConfigObjectList::TConfigObjectList;
};

class TOutputList : public TConfigObjectList {
    SENDALON_CLASS(TOutputList, TConfigObjectList)
public:
    // Neither a node name nor a prefix is declared, so this list falls back to the prefix "Item".
    static void DeclareClass(TClassDecl& c) { c.Add<ItemGUIDAttribute>(IID_ITestOutput); }
    using TConfigObjectList::TConfigObjectList;
};

class TNamedOutputs : public TOutputList {
    SENDALON_CLASS(TNamedOutputs, TOutputList)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.Add<SectionPrefixAttribute>(QStringLiteral("Out")).Add<PersistentXMLNodeNameAttribute>(QStringLiteral("Outputs"));
    }
    using TOutputList::TOutputList;
};

class TStreamOutputs : public TNamedOutputs {
    SENDALON_CLASS(TStreamOutputs, TNamedOutputs)
public:
    // Replaces the prefix "Out" inherited from TNamedOutputs; the attribute nearest to the class
    // counts.
    static void DeclareClass(TClassDecl& c) { c.Add<SectionPrefixAttribute>(QStringLiteral("Stream")); }
    using TNamedOutputs::TNamedOutputs;
};

// Passes the IInstanceData calls on to a TTestInstance and adds the registry of factory classes
// that the lists create their items from.
class TFactoryInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactoryClasses {
public:
    explicit TFactoryInstance(IMessageDispatcher* iDispatcher) { fInner->SetMessageDispatcher(iDispatcher); }

    IMessageDispatcher* GetMessageDispatcher() override { return fInner->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }
    // QMap::value returns an empty list for an ID that is not registered, so asking for one
    // neither fails nor adds an entry.
    QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) override { return fClasses.value(iGUID); }

    TTestSystemLog& Log() { return fInner->Log(); }
    QMap<QUuid, QList<Ref<IFactoryClass>>> fClasses;

private:
    Ref<TTestInstance> fInner{new TTestInstance()};
};

// Keeps the final line break, because ToIni ends each line with one, the last included.
QString ReadListFixture(const char* iName)
{
    QFile file(QStringLiteral(SENDALON_CONFIGOBJ_DATA "/") + QString::fromUtf8(iName));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly)) << iName;
    return QString::fromUtf8(file.readAll());
}

// The configuration store's form of a list: sections prefix0, prefix1, ... of name=value lines.
QString ToIni(const QString& iPrefix, IConfigValuesList* iSections)
{
    // With the prefix "Remote" the first section starts with the line [Remote0], followed by its
    // name=value lines. The number is the position in the list.
    QString text;
    for (int i = 0; i < iSections->GetCount(); ++i) {
        text += QStringLiteral("[%1%2]\n").arg(iPrefix).arg(i);
        for (const QString& line : iSections->Get(i)->ToStringArray())
            text += line + QLatin1Char('\n');
    }
    return text;
}

// The text has to begin with a section header, since section is null until one is met. What the
// header says is ignored: the order in the text decides the order of the sections.
Ref<IConfigValuesList> FromIni(const QString& iText)
{
    Ref<IConfigValuesList> result(new TConfigStringListList());
    Ref<IConfigValues> section;
    for (const QString& line : iText.split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        if (line.startsWith(QLatin1Char('['))) {
            section = Ref<IConfigValues>(new TConfigStringList());
            // The section joins the result while still empty and gets its lines afterwards through
            // the same reference, so the last one needs no special step at the end.
            result->Add(section.get());
        } else {
            section->Add(line);
        }
    }
    return result;
}

class ConfigObjectListTest : public ::testing::Test {
protected:
    ConfigObjectListTest()
    {
        // Two classes are registered for remotes, so their sections need a type line to choose by.
        // Outputs have a single class and can leave it out.
        fInstance->fClasses.insert(IID_ITestRemote, {CreateAdapter(TTcpRemote::ClassInfo()), CreateAdapter(TMidiRemote::ClassInfo())});
        fInstance->fClasses.insert(IID_ITestOutput, {CreateAdapter(TAnonymousOutput::ClassInfo())});
    }

    template <class T>
    Ref<T> New()
    {
        Ref<T> object = Create<T>(fInstance.get());
        // The test must be made at compile time: TNotARemote has no Journal member, and an
        // ordinary if would not compile for it.
        if constexpr (std::is_base_of_v<TRemote, T>)
            object->Journal = fJournal;
        return object;
    }
    // Three items in the order that remotes.ini expects: an enabled TCP remote, a disabled MIDI
    // remote and a TCP remote with its defaults. The tests rely on the middle one being disabled,
    // since it shows that Active alone starts nothing.
    Ref<TRemotes> Studio()
    {
        Ref<TRemotes> list = Create<TRemotes>(fInstance.get());
        Ref<TTcpRemote> tcp = New<TTcpRemote>();
        tcp->fHost = QStringLiteral("studio-b");
        tcp->fPort = 2010;
        list->Add(tcp.get());
        Ref<TMidiRemote> midi = New<TMidiRemote>();
        midi->fDevice = 3;
        midi->SetEnabled(false);
        list->Add(midi.get());
        list->Add(New<TTcpRemote>().get());
        return list;
    }
    // The journal entries of items made by the list itself are not recorded; these give them one.
    void Attach(TConfigObjectList& iList)
    {
        // Items that are not derived from TRemote give a null pointer here and are passed over.
        for (int i = 0; i < iList.GetCount(); ++i)
            if (auto* remote = dynamic_cast<TRemote*>(iList.GetItem(i).get()))
                remote->Journal = fJournal;
    }
    // Reading empties the journal, so each check sees what happened since the last one. Tests also
    // call it without using the result, to drop entries from their preparations.
    QString Journal()
    {
        const QString text = fJournal->join(QStringLiteral(", "));
        fJournal->clear();
        return text;
    }
    // Expects the log to hold errors alone, so a stray warning fails the test as well. Entries are
    // not cleared, and a second call returns the earlier ones again.
    std::vector<QString> Errors()
    {
        std::vector<QString> result;
        for (const TTestLogEntry& entry : fInstance->Log().Entries()) {
            EXPECT_EQ(entry.Category, lcError) << entry.Message.toStdString();
            EXPECT_FALSE(entry.LocalOnly);
            result.push_back(entry.Message);
        }
        return result;
    }

    // Comes before the instance, which gets a plain pointer to it, and is therefore destroyed
    // after it.
    TMessageDispatcher fDispatcher;
    Ref<TFactoryInstance> fInstance{new TFactoryInstance(&fDispatcher)};
    std::shared_ptr<QStringList> fJournal = std::make_shared<QStringList>();
};

TEST_F(ConfigObjectListTest, MixedItemsWriteNumberedSectionsWithTypeLines)
{
    Ref<TRemotes> list = Studio();
    EXPECT_EQ(list->GetSectionPrefix(), QStringLiteral("Remote"));
    EXPECT_EQ(ToIni(list->GetSectionPrefix(), list->GetConfig().get()), ReadListFixture("remotes.ini"));
}

TEST_F(ConfigObjectListTest, SectionsRecreateTheSameItemsInTheSameOrder)
{
    Ref<TRemotes> list = Create<TRemotes>(fInstance.get());
    list->SetConfig(FromIni(ReadListFixture("remotes.ini")).get());
    ASSERT_EQ(list->GetCount(), 3);
    Ref<TTcpRemote> first(dynamic_cast<TTcpRemote*>(list->GetItem(0).get()));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->fHost, QStringLiteral("studio-b"));
    EXPECT_EQ(first->fPort, 2010);
    EXPECT_NE(dynamic_cast<TMidiRemote*>(list->GetItem(1).get()), nullptr);
    EXPECT_FALSE(list->GetItem(1)->GetEnabled());
    EXPECT_NE(dynamic_cast<TTcpRemote*>(list->GetItem(2).get()), nullptr);
    // Writing the loaded items again covers what the checks above leave out, such as the device
    // number of the MIDI remote.
    EXPECT_EQ(ToIni(QStringLiteral("Remote"), list->GetConfig().get()), ReadListFixture("remotes.ini"));
    EXPECT_TRUE(Errors().empty());
}

TEST_F(ConfigObjectListTest, ASectionThatCannotBeLoadedCostsOnlyItself)
{
    Ref<TRemotes> list = Create<TRemotes>(fInstance.get());
    list->SetConfig(Sections({
                                 {"Type=Telnet", "Port=23"},
                                 {"Type=tcpremote", "Port=4000"},
                                 {"Port=5000"},
                                 {"Type=Plain"},
                                 {"Type=MIDI", "Device=2"},
                             })
                        .get());
    // Five sections give two items and three errors. Telnet and Plain are not registered, and
    // "Port=5000" has no type while two classes could be meant. The good sections close up, so
    // MIDI, fifth in the text, is item 1.
    ASSERT_EQ(list->GetCount(), 2);
    // Other IDs answer without regard to case.
    EXPECT_EQ(dynamic_cast<TTcpRemote*>(list->GetItem(0).get())->fPort, 4000);
    EXPECT_EQ(dynamic_cast<TMidiRemote*>(list->GetItem(1).get())->fDevice, 2);
    const std::vector<QString> errors = Errors();
    ASSERT_EQ(errors.size(), 3u);
    EXPECT_EQ(errors[0], QStringLiteral("Error creating object Telnet: Unknown class: Telnet"));
    EXPECT_EQ(errors[1], QStringLiteral("Error creating object : Type is not specified."));
    EXPECT_EQ(errors[2], QStringLiteral("Error creating object Plain: Unknown class: Plain"));
}

TEST_F(ConfigObjectListTest, AClassThatIsNoConfigurationObjectIsRefused)
{
    // Changes the registry of this test's own instance; the fixture is built anew for each test.
    fInstance->fClasses[IID_ITestRemote].append(CreateAdapter(TNotARemote::ClassInfo()));
    Ref<TRemotes> list = Create<TRemotes>(fInstance.get());
    list->SetConfig(Sections({{"Type=Plain"}, {"Type=MIDI"}}).get());
    EXPECT_EQ(list->GetCount(), 1);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], QStringLiteral("Error creating object Plain: Interface not supported"));
    // Loading logs the refusal and goes on, but a direct Add throws to its caller. The list is
    // unchanged in both cases.
    EXPECT_THROW(list->Add(New<TNotARemote>().get()), Exception);
    EXPECT_EQ(list->GetCount(), 1);
}

TEST_F(ConfigObjectListTest, WithOneRegisteredClassTheTypeMayBeMissing)
{
    Ref<TOutputList> list = Create<TOutputList>(fInstance.get());
    Ref<TAnonymousOutput> output = New<TAnonymousOutput>();
    output->fFile = QStringLiteral("/var/log/nowplaying.txt");
    list->Add(output.get());
    Ref<IConfigValuesList> config = list->GetConfig();
    EXPECT_EQ(config->Get(0)->ToStringArray(),
              (QStringList{QStringLiteral("File=/var/log/nowplaying.txt"), QStringLiteral("Enabled=on")}));

    Ref<TOutputList> copy = Create<TOutputList>(fInstance.get());
    copy->SetConfig(config.get());
    ASSERT_EQ(copy->GetCount(), 1);
    EXPECT_EQ(dynamic_cast<TAnonymousOutput*>(copy->GetItem(0).get())->fFile, QStringLiteral("/var/log/nowplaying.txt"));

    // None registered: the section is refused.
    fInstance->fClasses.remove(IID_ITestOutput);
    // The old item goes even though its replacement cannot be created, so the count falls from 1
    // to 0.
    copy->SetConfig(config.get());
    EXPECT_EQ(copy->GetCount(), 0);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], QStringLiteral("Error creating object : Type is not specified."));
}

TEST_F(ConfigObjectListTest, ItemsFollowTheActiveFlagOfTheirList)
{
    Ref<TRemotes> list = Studio();
    list->SetActive(true);
    // The disabled MIDI remote stays off.
    EXPECT_EQ(Journal(), QStringLiteral("on TCP, on TCP"));
    // The flag reaches the disabled item too. Its work does not run, but enabling it later would
    // be enough to start it.
    EXPECT_TRUE(list->GetItem(1)->GetActive());

    Ref<TMidiRemote> added = New<TMidiRemote>();
    list->Add(added.get());
    EXPECT_TRUE(added->GetActive());
    EXPECT_EQ(Journal(), QStringLiteral("on MIDI"));

    // Leaves the disabled MIDI remote, the second TCP remote and the added MIDI remote, in that
    // order.
    list->Delete(0);
    EXPECT_EQ(Journal(), QStringLiteral("off TCP"));

    // Loading replaces the items: the old ones go off, the new ones come on.
    list->SetConfig(Sections({{"Type=MIDI", "Device=9"}}).get());
    Attach(*list);
    // The disabled MIDI remote has nothing to stop and leaves no entry. The new item started
    // during the load, before Attach gave it a journal, so its start shows in Running instead.
    EXPECT_EQ(Journal(), QStringLiteral("off TCP, off MIDI"));
    ASSERT_EQ(list->GetCount(), 1);
    EXPECT_TRUE(list->GetItem(0)->GetActive());
    EXPECT_EQ(dynamic_cast<TRemote*>(list->GetItem(0).get())->Running, 1);
    // The test's own reference keeps the replaced item alive, which makes it possible to see that
    // it was deactivated and not merely dropped.
    EXPECT_FALSE(added->GetActive());

    list->SetActive(false);
    EXPECT_EQ(dynamic_cast<TRemote*>(list->GetItem(0).get())->Running, 0);

    // An empty configuration empties the list.
    list->SetActive(true);
    Ref<TRemote> last(dynamic_cast<TRemote*>(list->GetItem(0).get()));
    list->SetConfig(Sections({}).get());
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_EQ(last->Running, 0);
    EXPECT_FALSE(last->GetActive());
}

TEST_F(ConfigObjectListTest, OneItemFailingToStartLeavesTheOthersRunning)
{
    Ref<TRemotes> list = Studio();
    // The failing item comes first, so the third one running shows that the loop over the items
    // went on after the error. The list itself stays active.
    dynamic_cast<TRemote*>(list->GetItem(0).get())->FailOn = true;
    list->SetActive(true);
    EXPECT_TRUE(list->GetActive());
    EXPECT_FALSE(list->GetItem(0)->GetActive());
    EXPECT_EQ(dynamic_cast<TRemote*>(list->GetItem(0).get())->Running, 0);
    EXPECT_TRUE(list->GetItem(2)->GetActive());
    EXPECT_EQ(dynamic_cast<TRemote*>(list->GetItem(2).get())->Running, 1);
    ASSERT_EQ(Errors().size(), 1u);
    EXPECT_EQ(Errors()[0], QStringLiteral("Error (de-)activating object \"TCP remote\": no device"));
}

TEST_F(ConfigObjectListTest, PassiveListsNeitherOwnNorSwitchTheirItems)
{
    Ref<TRemotes> owner = Studio();
    owner->SetActive(true);
    Journal();

    Ref<TRemotes> passive = TConfigObjectList::CreatePassive<TRemotes>(fInstance.get());
    EXPECT_TRUE(passive->IsPassive());
    EXPECT_FALSE(passive->OwnsObjects());
    Ref<TMidiRemote> idle = New<TMidiRemote>();
    passive->Add(owner->GetItem(0).get());
    passive->Add(idle.get());
    // Deleting from an owning list turns the item off. Here the same remote still belongs to owner
    // and has to keep running.
    passive->Delete(0);
    EXPECT_TRUE(owner->GetItem(0)->GetActive());
    EXPECT_FALSE(idle->GetActive());
    EXPECT_EQ(Journal(), QString());

    // Its own SetActive still reaches every item.
    passive->SetActive(true);
    EXPECT_TRUE(idle->GetActive());
    passive->SetActive(false);
    EXPECT_FALSE(idle->GetActive());
    EXPECT_EQ(Journal(), QStringLiteral("on MIDI, off MIDI"));

    // Slices and clones are passive.
    Ref<TConfigObjectList> slice(dynamic_cast<TConfigObjectList*>(owner->Slice(0, 1).get()));
    ASSERT_TRUE(slice);
    EXPECT_TRUE(slice->IsPassive());
    // The slice shares its item with owner, so removing it there must not stop the remote.
    slice->Delete(0);
    EXPECT_TRUE(owner->GetItem(0)->GetActive());
    Ref<TConfigObjectList> clone(dynamic_cast<TConfigObjectList*>(owner->CloneList().get()));
    ASSERT_TRUE(clone);
    EXPECT_TRUE(clone->IsPassive());
    EXPECT_EQ(clone->GetCount(), 3);
    EXPECT_EQ(Journal(), QString());
}

TEST_F(ConfigObjectListTest, DestroyingAnActiveListStopsItsItems)
{
    Ref<TRemotes> list = Studio();
    list->SetActive(true);
    // Holds the first item beyond the life of the list, so that its Active flag can still be read
    // afterwards.
    Ref<IConfigObject> kept = list->GetItem(0);
    Journal();
    list = nullptr;
    EXPECT_FALSE(kept->GetActive());
    // Two entries for three items: the disabled MIDI remote was not running.
    EXPECT_EQ(Journal(), QStringLiteral("off TCP, off TCP"));
}

TEST_F(ConfigObjectListTest, TheXMLFormReadsItemsBackByClass)
{
    Ref<TRemotes> list = Studio();
    const QString xml = list->GetXML(true);
    Ref<TRemotes> copy = Create<TRemotes>(fInstance.get());
    // The XML goes back in with its indentation. Comparing sections and not XML texts shows that
    // both forms describe the same items.
    copy->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement().get());
    EXPECT_EQ(ToIni(QStringLiteral("Remote"), copy->GetConfig().get()), ReadListFixture("remotes.ini"));
}

TEST_F(ConfigObjectListTest, TheSectionPrefixComesFromTheNodeNameOrTheAttribute)
{
    struct TCase {
        Ref<TConfigObjectList> List;
        const char* Prefix;
    };
    // "Outputs" would give a prefix of its own, so "Out" can only come from the attribute.
    const TCase cases[] = {
        {Create<TRemotes>(fInstance.get()), "Remote"},       // "Remotes"
        {Create<TOutputList>(fInstance.get()), "Item"},         // the class name "TOutputList" is no node name
        {Create<TNamedOutputs>(fInstance.get()), "Out"},     // the attribute beats "Outputs"
        {Create<TStreamOutputs>(fInstance.get()), "Stream"}, // the nearest attribute wins
    };
    for (const TCase& c : cases)
        EXPECT_EQ(c.List->GetSectionPrefix(), QString::fromUtf8(c.Prefix)) << c.List->ClassName().toStdString();
}

TEST_F(ConfigObjectListTest, GetItemOutsideTheListFails)
{
    Ref<TRemotes> list = Studio();
    // Studio makes three items, so 3 is the first index past the end and -1 the last before the
    // start.
    EXPECT_THROW(list->GetItem(3), EArgumentOutOfRangeException);
    EXPECT_THROW(list->GetItem(-1), EArgumentOutOfRangeException);
}

}  // namespace
