// The two lists of log outputs: their identity in the configuration, members re-created from
// sections through the factory classes of their own interface, the Active flag passed on when
// the list is reconfigured, and objects that cannot take log events kept out.
#include "app/syslog/log_interface_list.h"
#include "playlist/logs/now_playing_logger.h"  // TLoggingEventAndStats

#include "classes/config/config_values.h"
#include "classes/threads/message_bus.h"
#include "../classes/test_config_sections.h"
#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QMap>

using namespace Qt::StringLiterals;

namespace {

// A now-playing output that reads one key and tells whether it runs.
class TFileLogInterface : public TConfigObject, public virtual ILogInterface {
    SENDALON_CLASS(TFileLogInterface, TConfigObject)
public:
    // The ID is the value a section's Type key has to carry, so "Type=File" leads here.
    // PersistentFields brings in what DeclareFields lists, which is how FileName gets from the
    // section into fFileName.
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("File").Description("File output").Add(PersistentFields<TFileLogInterface>());
    }
    static void DeclareFields(TFieldDecl<TFileLogInterface>& f) { f.String(&TFileLogInterface::fFileName, "FileName", ""); }
    using TConfigObject::TConfigObject;

    void Log(const TLoggingEventAndStats&) override {}
    // Changed only by DoTurnOn and DoTurnOff, so it shows whether the list really switched this
    // object and not merely what flag the list holds. It is public because the tests reach it
    // through a dynamic_cast.
    bool Running = false;
    QString fFileName;

protected:
    // Protected, so a test cannot put the object on the stack or delete it; it has to be held
    // through Ref.
    ~TFileLogInterface() override = default;
    void DoTurnOn() override { Running = true; }
    void DoTurnOff() override { Running = false; }
};

// Serves the system log interface only. Its counterpart above serves only the now-playing one, so
// each is a valid object that the other list has to turn away.
class TJournalOutput : public TConfigObject, public virtual ISystemLogInterface {
    SENDALON_CLASS(TJournalOutput, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Journal").Description("Journal output"); }
    using TConfigObject::TConfigObject;
    void Log(const TSystemLogEntry&) override {}

protected:
    ~TJournalOutput() override = default;
};

// A configuration object that is no output of either kind.
class TPlainObject : public TConfigObject {
    SENDALON_CLASS(TPlainObject, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Plain"); }
    using TConfigObject::TConfigObject;

protected:
    ~TPlainObject() override = default;
};

// Passes the instance calls on to a TTestInstance and adds the one thing the lists need on top: a
// lookup from an interface's ID to the factory classes registered for it.
class TFactoryInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactoryClasses {
public:
    explicit TFactoryInstance(IMessageDispatcher* iDispatcher) { fInner->SetMessageDispatcher(iDispatcher); }
    IMessageDispatcher* GetMessageDispatcher() override { return fInner->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }
    // QMap::value gives an empty list for an interface nobody registered and does not insert an
    // entry for it.
    QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) override { return fClasses.value(iGUID); }

    TTestSystemLog& Log() { return fInner->Log(); }
    QMap<QUuid, QList<Ref<IFactoryClass>>> fClasses;

private:
    Ref<TTestInstance> fInner{new TTestInstance()};
};

class LogInterfaceListTest : public ::testing::Test {
protected:
    // The member initialisers have run by now, so fInstance exists. The classes are registered
    // before a test creates its lists and loads sections into them.
    LogInterfaceListTest()
    {
        // "Plain" is registered for both interfaces although it serves neither.
        fInstance->fClasses.insert(IID_ILogInterface,
                                   {CreateAdapter(TFileLogInterface::ClassInfo()), CreateAdapter(TPlainObject::ClassInfo())});
        fInstance->fClasses.insert(IID_ISystemLogInterface,
                                   {CreateAdapter(TJournalOutput::ClassInfo()), CreateAdapter(TPlainObject::ClassInfo())});
    }

    // Declared before fInstance, which keeps its address: members are destroyed in reverse order,
    // so the dispatcher outlives the fixture's reference to the instance.
    TMessageDispatcher fDispatcher;
    Ref<TFactoryInstance> fInstance{new TFactoryInstance(&fDispatcher)};
};

TEST_F(LogInterfaceListTest, SectionsNameTheMembersOfEachList)
{
    Ref<TLogInterfaceList> nowPlaying = Create<TLogInterfaceList>(fInstance.get());
    Ref<TSystemLogInterfaceList> systemLog = Create<TSystemLogInterfaceList>(fInstance.get());
    EXPECT_EQ(nowPlaying->GetSectionPrefix(), u"LogInterface"_s);
    EXPECT_EQ(systemLog->GetSectionPrefix(), u"SystemLogInterface"_s);

    // Two sections of the same type give two separate members in the order of the sections.
    // "Enabled=off" does not drop the second one; it stays in the list, disabled, and still
    // counts.
    nowPlaying->SetConfig(Sections({{"Type=File", "FileName=/var/log/np.txt"}, {"Type=File", "Enabled=off"}}).get());
    ASSERT_EQ(nowPlaying->GetCount(), 2);
    Ref<ILogInterface> first = nowPlaying->GetLogInterface(0);
    ASSERT_TRUE(first);
    EXPECT_EQ(dynamic_cast<TFileLogInterface*>(first.get())->fFileName, u"/var/log/np.txt"_s);
    EXPECT_FALSE(nowPlaying->GetLogInterface(1)->GetEnabled());
    // The valid indexes are 0 and 1, so 2 is the first one past the end; it throws instead of
    // giving an empty reference.
    EXPECT_THROW(nowPlaying->GetLogInterface(2), Exception);

    // The same sections in the other list find no class of theirs: logged, skipped.
    systemLog->SetConfig(Sections({{"Type=File"}, {"Type=Journal"}}).get());
    // "File" is registered under the other interface only, so the first section yields nothing and
    // the journal output moves up to index 0.
    ASSERT_EQ(systemLog->GetCount(), 1);
    EXPECT_TRUE(systemLog->GetSystemLogInterface(0));

    nowPlaying->SetConfig(Sections({}).get());
    EXPECT_EQ(nowPlaying->GetCount(), 0) << "no sections, no outputs";
}

TEST_F(LogInterfaceListTest, ObjectsThatTakeNoLogEventsStayOut)
{
    Ref<TLogInterfaceList> nowPlaying = Create<TLogInterfaceList>(fInstance.get());
    // Taken as a baseline, so the check below counts only what loading the sections adds: one
    // entry for the refused object and none for the file output.
    const int before = fInstance->Log().Count();
    nowPlaying->SetConfig(Sections({{"Type=Plain"}, {"Type=File"}}).get());
    ASSERT_EQ(nowPlaying->GetCount(), 1) << "the plain object was refused, the file output loaded";
    EXPECT_TRUE(dynamic_cast<TFileLogInterface*>(nowPlaying->GetLogInterface(0).get()));
    ASSERT_EQ(fInstance->Log().Count(), before + 1);
    EXPECT_TRUE(fInstance->Log().Entries().back().Message.startsWith(u"Error creating object Plain"_s))
        << qPrintable(fInstance->Log().Entries().back().Message);

    // Adding an object by hand meets the same check as loading a section, but here the caller gets
    // the exception; with SetConfig it became a log entry and loading went on.
    Ref<TPlainObject> plain = Create<TPlainObject>(fInstance.get());
    EXPECT_THROW(nowPlaying->Add(plain.get()), Exception);
    Ref<TSystemLogInterfaceList> systemLog = Create<TSystemLogInterfaceList>(fInstance.get());
    Ref<TFileLogInterface> wrongKind = Create<TFileLogInterface>(fInstance.get());
    EXPECT_THROW(systemLog->Add(wrongKind.get()), Exception);
    EXPECT_EQ(systemLog->GetCount(), 0);
}

TEST_F(LogInterfaceListTest, ReconfiguringAnActiveListSwitchesNewMembersOnAndRemovedOnesOff)
{
    Ref<TLogInterfaceList> nowPlaying = Create<TLogInterfaceList>(fInstance.get());
    nowPlaying->SetConfig(Sections({{"Type=File"}}).get());
    // This reference keeps the first output alive after the list has dropped it, so that its
    // Running flag can still be read below.
    Ref<ILogInterface> old = nowPlaying->GetLogInterface(0);
    nowPlaying->SetActive(true);
    EXPECT_TRUE(dynamic_cast<TFileLogInterface*>(old.get())->Running);

    // The type is unchanged, yet the old object is not reused: it ends up off while a new one runs
    // in its place. SetActive is not called again, so the list has to remember its state and apply
    // it to the new member.
    nowPlaying->SetConfig(Sections({{"Type=File", "FileName=b"}}).get());
    EXPECT_FALSE(dynamic_cast<TFileLogInterface*>(old.get())->Running) << "removed: off";
    EXPECT_TRUE(dynamic_cast<TFileLogInterface*>(nowPlaying->GetLogInterface(0).get())->Running) << "added: on";

    nowPlaying->SetActive(false);
    EXPECT_FALSE(dynamic_cast<TFileLogInterface*>(nowPlaying->GetLogInterface(0).get())->Running);
}

}  // namespace
