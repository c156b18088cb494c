#include "app/factory/factory.h"
#include "app/factory/module_registry.h"

#include "classes/model/instance_object.h"
#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {
// Empty interfaces: the tests only ask which object implements which. IThingA is shared by several
// classes, IThingB belongs to TDBModule alone, so a search can have several matches or exactly
// one.
class IThingA : public virtual IInterface {};
class IThingB : public virtual IInterface {};
// The key under which the factory files both thing classes. The tests look them up by this value
// and not by the C++ type.
constexpr QUuid kIThing{0x0A0A0A0A, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x01};

class TThingOne : public TInstanceObject, public virtual IThingA {
    SENDALON_CLASS(TThingOne, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID(u"One"_s); }
    explicit TThingOne(IInstanceData* i) : TInstanceObject(i) {}

protected:
    ~TThingOne() override = default;
};
class TThingTwo : public TInstanceObject, public virtual IThingA {
    SENDALON_CLASS(TThingTwo, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID(u"Two"_s); }
    explicit TThingTwo(IInstanceData* i) : TInstanceObject(i) {}

protected:
    ~TThingTwo() override = default;
};

// The window records are compared by address, so each needs to be an object of its own. No window
// is ever created from them.
const TMainWindowClassRec kPlayoutWindow{"TPlayoutMainWindow"};
const TMainWindowClassRec kDBWindow{"TDBMainWindow"};
const TMainWindowClassRec kConfigWindow{"TConfigMainWindow"};
const TMainWindowClassRec kTagWindow{"TTagMainWindow"};
const TMainWindowClassRec kOtherPlayout{"TOtherPlayoutWindow"};

// Two classes, the second also under a second interface, in declaration order.
class TThingsModule : public TModule, public virtual IThingA {
    SENDALON_CLASS(TThingsModule, TModule)
public:
    // Two is declared before One on purpose: a registry that sorted by ID would return them the
    // other way round. Both windows have priority 0, which leaves the order of declaration to
    // decide between them.
    static void DeclareClass(TClassDecl& c)
    {
        c.ID(u"Things"_s)
            .Add<ProvidesClassAttribute>(kIThing, TThingTwo::ClassInfo(), 0)
            .Add<ProvidesClassAttribute>(kIThing, TThingOne::ClassInfo(), 0)
            .Add<ProvidesClassAttribute>(IID_IAddablePlaylistItem, TThingOne::ClassInfo(), 0)
            .Add<ProvidesMainWindowAttribute>(QStringLiteral("config"), &kConfigWindow, 0)
            .Add<ProvidesMainWindowAttribute>(QStringLiteral("tag"), &kTagWindow, 0);
    }
    using TModule::TModule;

protected:
    ~TThingsModule() override = default;
};
// Implements both interfaces. It is therefore a second match for IThingA behind TThingsModule, but
// the only one for IThingB.
class TDBModule : public TModule, public virtual IThingA, public virtual IThingB {
    SENDALON_CLASS(TDBModule, TModule)
public:
    static void DeclareClass(TClassDecl& c)
    {
        // Priority 99 is just below the 100 of the playout windows, so this window wins without a
        // mode only when those modules are absent.
        c.ID(u"DB"_s).Add<ProvidesMainWindowAttribute>(QStringLiteral("db"), &kDBWindow, 99);
    }
    using TModule::TModule;

protected:
    ~TDBModule() override = default;
};
class TPlayModule : public TModule {
    SENDALON_CLASS(TPlayModule, TModule)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID(u"Play"_s).Add<ProvidesMainWindowAttribute>(QStringLiteral("playout"), &kPlayoutWindow, 100);
    }
    using TModule::TModule;

protected:
    ~TPlayModule() override = default;
};
// Ties with TPlayModule on both mode and priority, so only the order of registration can separate
// them. It is also the one module here marked hidden.
class TSecondPlayModule : public TModule {
    SENDALON_CLASS(TSecondPlayModule, TModule)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.Add<HiddenModuleAttribute>().Add<ProvidesMainWindowAttribute>(QStringLiteral("playout"), &kOtherPlayout,
                                                                          100);
    }
    using TModule::TModule;

protected:
    ~TSecondPlayModule() override = default;
};

// Cleared before as well as after, so a test does not depend on what ran earlier in the same
// process and leaves nothing behind. Instance is a member, so each test gets a fresh one.
struct TModuleRegistryTest : ::testing::Test {
    void SetUp() override { ClearModuleClasses(); }
    void TearDown() override { ClearModuleClasses(); }
    Ref<TTestInstance> Instance{new TTestInstance()};
};
}  // namespace

TEST(TModuleOrder, HoldsTheFiftyFiveRegistrationsAndTheMailModuleInOrder)
{
    // A few positions are checked by index as anchors: an entry inserted or removed ahead of them
    // shifts them and fails the test. Adding a module to the table means adjusting the count and
    // the indexes after it.
    const auto& order = ModuleOrder();
    ASSERT_EQ(order.size(), 56u);
    EXPECT_STREQ(order.front().ClassName, "TCoreModule");
    EXPECT_STREQ(order[7].ClassName, "TDBLiteModule");
    EXPECT_STREQ(order[19].ClassName, "TPlayoutModule");
    EXPECT_STREQ(order[47].ClassName, "TArtNetModule");
    EXPECT_STREQ(order[47].ClassID, "");
    EXPECT_STREQ(order[50].ClassID, "NexusCore");
    EXPECT_STREQ(order[54].ClassName, "TAxelTechModule");
    EXPECT_STREQ(order.back().ClassName, "TMailModule");
    QStringList actions;
    QSet<QString> names;
    for (const auto& e : order) {
        names.insert(QString::fromLatin1(e.ClassName));
        if (e.ActionsClassName)
            actions << QStringLiteral("%1+%2").arg(QLatin1String(e.ClassName), QLatin1String(e.ActionsClassName));
    }
    // As many different names as entries means that no class name is listed twice. The actions
    // classes are not entries in this count; each is named by the entry of the module it belongs
    // to.
    EXPECT_EQ(names.size(), 56);
    EXPECT_EQ(actions, (QStringList{u"TFileRecorderModule+TFileRecorderActionsModule"_s, u"TDHDModule+TDHDActionsModule"_s,
                                    u"TRESTModule+TRESTActionsModule"_s}));
}

TEST_F(TModuleRegistryTest, RegistrationFollowsTheOrderWithActionsRightAfter)
{
    // Stand-ins under real names: the order table decides, not the order of the map.
    QHash<QString, TModuleClass> available{{u"TRESTActionsModule"_s, &TSecondPlayModule::ClassInfo()},
                                           {u"TPlayoutModule"_s, &TPlayModule::ClassInfo()},
                                           {u"TRESTModule"_s, &TThingsModule::ClassInfo()},
                                           {u"TCoreModule"_s, &TCoreModule::ClassInfo()},
                                           {u"TDBLiteModule"_s, &TDBModule::ClassInfo()}};
    RegisterModulesInOrder(available);
    // TRESTActionsModule, here played by TSecondPlayModule, comes directly after TRESTModule,
    // played by TThingsModule. Table names absent from the map, such as TArtNetModule, are passed
    // over without an error.
    const std::vector<TModuleClass> expected{&TCoreModule::ClassInfo(), &TDBModule::ClassInfo(),
                                             &TPlayModule::ClassInfo(), &TThingsModule::ClassInfo(),
                                             &TSecondPlayModule::ClassInfo()};
    EXPECT_EQ(GetModuleClasses(), expected);
}

TEST_F(TModuleRegistryTest, RegistrationRefusesUnknownAndOrphanedModules)
{
    // The first name is not in the table at all. The second is known, but only as the companion of
    // TDHDModule, which is missing from the map, so there is nothing to place it after.
    EXPECT_THROW(RegisterModulesInOrder({{u"TNoSuchModule"_s, &TCoreModule::ClassInfo()}}), EModuleError);
    EXPECT_THROW(RegisterModulesInOrder({{u"TDHDActionsModule"_s, &TCoreModule::ClassInfo()}}), EModuleError);
    // A refused call must leave nothing registered.
    EXPECT_TRUE(GetModuleClasses().empty());
}

TEST_F(TModuleRegistryTest, MainWindowByModeAndPriority)
{
    // The order matters: TPlayModule stands before TSecondPlayModule, which is what decides
    // between their equal windows in the first two cases.
    const std::vector<TModuleClass> modules{&TThingsModule::ClassInfo(), &TDBModule::ClassInfo(),
                                            &TPlayModule::ClassInfo(), &TSecondPlayModule::ClassInfo()};
    struct {
        QString Mode;
        TMainWindowClass Expected;
    } const cases[] = {
        {u""_s, &kPlayoutWindow},   // highest priority, first registered of the two
        {u"playout"_s, &kPlayoutWindow},
        {u"db"_s, &kDBWindow},
        {u"config"_s, &kConfigWindow},
        {u"tag"_s, &kTagWindow},
        {u"DB"_s, nullptr},         // modes compare exactly
        {u"vt"_s, nullptr},
    };
    for (const auto& c : cases) {
        // The result is empty if no window fits the mode, as for "vt", so it is tested before its
        // WindowClass is read.
        auto choice = FindMainWindowClass(c.Mode, modules);
        EXPECT_EQ(choice ? choice->WindowClass : nullptr, c.Expected) << c.Mode.toStdString();
    }
    // Without the playout modules the database window wins on priority 99.
    auto choice = FindMainWindowClass(QString(), {&TThingsModule::ClassInfo(), &TDBModule::ClassInfo()});
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->ID, u"db"_s);
    // The choice also names the module class that declared the window, not just the window.
    EXPECT_EQ(choice->Module, &TDBModule::ClassInfo());
    // All priorities equal: the first declared.
    choice = FindMainWindowClass(QString(), {&TThingsModule::ClassInfo()});
    ASSERT_TRUE(choice);
    EXPECT_EQ(choice->ID, u"config"_s);
    // TCoreModule declares no main window, so even the empty mode finds nothing.
    EXPECT_FALSE(FindMainWindowClass(QString(), {&TCoreModule::ClassInfo()}));
}

TEST_F(TModuleRegistryTest, InitializeClassesRegistersEachAttributeInDeclarationOrder)
{
    TFactory factory(Instance.get());
    // The factory is filled by the explicit call on the next line; creating the module alone
    // registers nothing in it.
    Ref<IModule> module = Create<TThingsModule>(Instance.get());
    module->InitializeClasses(&factory);
    QStringList ids;
    for (const auto& c : factory.GetClasses(kIThing))
        ids << c->GetClassID();
    EXPECT_EQ(ids, (QStringList{u"Two"_s, u"One"_s}));
    // TThingOne is declared under two interfaces and appears under each, independently of the
    // other.
    EXPECT_EQ(factory.GetClasses(IID_IAddablePlaylistItem).size(), 1);
    // Creating by ID has to yield an object that really implements the interface, hence the query
    // on the result and not just a check for null.
    Ref<IThingA> made = QueryRef<IThingA>(factory.CreateObjectByClassID(kIThing, u"One"_s));
    EXPECT_TRUE(made);
    EXPECT_FALSE(module->IsHidden());
    EXPECT_TRUE(Create<TSecondPlayModule>(Instance.get())->IsHidden());
    EXPECT_EQ(module->GetCommandList()->GetCount(), 0);
}

TEST_F(TModuleRegistryTest, FinalizeReleasesTheInstance)
{
    Ref<TCoreModule> core = Create<TCoreModule>(Instance.get());
    EXPECT_EQ(core->GetObjectClassID(), u"Core"_s);
    EXPECT_EQ(core->ModuleInstance(), Instance.get());
    core->Initialize();
    core->Finalize();
    // The module gives up its instance in Finalize although the object itself lives on through
    // this reference. Code that may run later has to expect null here.
    EXPECT_EQ(core->ModuleInstance(), nullptr);
}

TEST_F(TModuleRegistryTest, ModuleListFindsTheFirstImplementer)
{
    Ref<TModuleList> list(new TModuleList());
    Ref<IModule> core = Create<TCoreModule>(Instance.get());
    Ref<IModule> things = Create<TThingsModule>(Instance.get());
    Ref<IModule> db = Create<TDBModule>(Instance.get());
    // The order of adding is the order of the search, so things comes before db for the interface
    // they share.
    list->Add(core.get());
    list->Add(things.get());
    list->Add(db.get());
    EXPECT_EQ(list->GetCount(), 3);
    EXPECT_EQ(list->GetItem(1), things);
    // Valid indexes run from 0 to 2 here; an index equal to the count is already out of range and
    // throws.
    EXPECT_THROW(list->GetItem(3), EArgumentOutOfRangeException);
    // Find returns the requested interface, so the result is cast back to IModule to compare it
    // with the module that was added.
    EXPECT_EQ(dynamic_cast<IModule*>(list->Find<IThingA>(true).get()), things.get());
    EXPECT_EQ(dynamic_cast<IModule*>(list->Find<IThingB>(false).get()), db.get());
    EXPECT_TRUE(list->Contains<IThingB>());

    Ref<TModuleList> empty(new TModuleList());
    EXPECT_FALSE(empty->Contains<IThingA>());
    // Caught by hand and not with EXPECT_THROW, because the message is checked too. With true as
    // its argument Find throws if nothing matches; ADD_FAILURE catches the case where it returns.
    try {
        empty->Find<IThingA>(true);
        ADD_FAILURE();
    } catch (const EModuleError& e) {
        EXPECT_EQ(e.Message(), u"Module not found"_s);
    }
}
