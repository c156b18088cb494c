/*
 * Checks a class registry: classes are registered under an interface ID with a priority, listed in
 * order, and asked to make objects by index or class ID. The fakes put their own class ID into the
 * object they make, so a test can read back which class was chosen. Other tests cover file
 * extensions, calls from a second thread or after a failed creation, and settings read from
 * configuration. Configuration tests fill the stored sections first and build the factory
 * afterwards, then look at both its getters and what is left in the store.
 */
#include "app/factory/factory.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/files/file_tools.h"
#include "classes/model/instance_object.h"
#include "classes/xml/strings.h"
#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

#include <chrono>
#include <future>

namespace {

// A class the factory sees: its ID, and a maker that can run a hook while it u"constructs"_s.
class TFakeClass : public TInterfacedObject, public IFactoryClass {
public:
    explicit TFakeClass(QString iID, QStringList iOtherIDs = {}) : fID(std::move(iID)), fOtherIDs(std::move(iOtherIDs)) {}
    QString GetClassID() override { return fID; }
    QString GetClassDescription() override { return fID; }
    QString GetClassTypeDescription() override { return {}; }
    QString GetClassCategory() override { return {}; }
    std::int32_t GetClassPriority() override { return 0; }
    QString GetClassColor() override { return {}; }
    // Looser than a creation lookup may be. A class with ID File and other ID FilePlaylistItem
    // answers true for both, yet CreationErrors expects creation by the second one to fail.
    bool SupportsClassID(const QString& iID) override
    {
        return iID == fID || fOtherIDs.contains(iID, Qt::CaseInsensitive);
    }
    // Counts calls, so a test can see that each registration prepares the class again.
    void InitializeClass(IInstanceData*) override { ++Initialized; }
    Ref<IInterface> CreateInstance(IInstanceData*) override
    {
        // The hook runs before the product exists, so one that throws leaves no object behind.
        // Calling an empty std::function would itself throw, hence the check.
        if (OnCreate)
            OnCreate();
        Ref<IStrings> made(new TStringsAdapter());
        // The ID goes in as item 0, which is where MadeID looks.
        made->Add(fID);
        return made;
    }
    int Initialized = 0;
    std::function<void()> OnCreate;

private:
    QString fID;
    QStringList fOtherIDs;
};

class TImporterClass final : public TFakeClass, public IFileStorageClass {
public:
    TImporterClass(QString iID, QStringList iExtensions) : TFakeClass(std::move(iID)), fExtensions(std::move(iExtensions)) {}
    QStringList GetExtensions() override { return fExtensions; }
    QString GetClassDescription() override { return GetClassID(); }
    // Letter case counts here: an importer holding M3U8 answers false for m3u8. The extension test
    // still expects list.m3u8 to be found, so case has to be folded before or instead of this
    // call.
    bool SupportsExtension(const QString& iExtension) override { return fExtensions.contains(iExtension); }

private:
    QStringList fExtensions;
};

// The two IDs differ only in their first field, which is enough to make them separate kinds in the
// registry.
constexpr QUuid kIFoo{0x11111111, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};
constexpr QUuid kIBar{0x66666666, 0x2222, 0x3333, 0x44, 0x44, 0x55, 0x55, 0x55, 0x55, 0x55, 0x55};

// An object without IStrings gives an empty string, so a wrong product shows up as a failed
// comparison instead of a null access.
QString MadeID(const Ref<IInterface>& iObject)
{
    Ref<IStrings> strings = QueryRef<IStrings>(iObject);
    return strings ? strings->GetItem(0) : QString();
}

// Keeps both order and duplicates, because the tests check exactly these.
QStringList IDs(const QList<Ref<IFactoryClass>>& iClasses)
{
    QStringList result;
    for (const auto& c : iClasses)
        result << c->GetClassID();
    return result;
}

struct TFactoryTest : ::testing::Test {
    // Must stay declared before Factory, which takes its pointer: members are built in this order
    // and destroyed in reverse, so the instance outlives the factory.
    Ref<TTestInstance> Instance{new TTestInstance()};
    TFactory Factory{Instance.get()};
    // Many callers pass Make(...).get() straight to RegisterClass. The temporary reference ends
    // with that statement, so from then on the class lives only through the reference the factory
    // holds.
    Ref<TFakeClass> Make(const QString& iID) { return Ref<TFakeClass>(new TFakeClass(iID)); }
};

}  // namespace

// Each row registers one class; the expected list is the order after all rows.
TEST_F(TFactoryTest, PriorityOrderWithTiesInRegistrationOrder)
{
    struct TRow {
        QString ID;
        int Priority;
    };
    // D11 comes fourth but moves to the front, and G11 lands behind it. E10 passes C0 but stops
    // after A10 and B10, which have its priority and came earlier.
    const TRow rows[] = {{u"A10"_s, 10}, {u"B10"_s, 10}, {u"C0"_s, 0}, {u"D11"_s, 11}, {u"E10"_s, 10}, {u"F-5"_s, -5}, {u"G11"_s, 11}};
    for (const TRow& row : rows)
        Factory.RegisterClass(kIFoo, Make(row.ID).get(), row.Priority);
    EXPECT_EQ(IDs(Factory.GetClasses(kIFoo)),
              (QStringList{u"D11"_s, u"G11"_s, u"A10"_s, u"B10"_s, u"E10"_s, u"C0"_s, u"F-5"_s}));
    // The index counts in the sorted list, not in registration order: 0 is D11, and 6 is the last
    // of the seven, F-5.
    EXPECT_EQ(MadeID(Factory.CreateObject(kIFoo, 0)), u"D11"_s);
    EXPECT_EQ(MadeID(Factory.CreateObject(kIFoo, 6)), u"F-5"_s);
    // Listing a kind nobody registered gives an empty list; only creating from it is an error.
    EXPECT_TRUE(Factory.GetClasses(kIBar).isEmpty());
    // The seam lists use sees the same order.
    IInstanceFactoryClasses& seam = Factory;
    EXPECT_EQ(IDs(seam.GetClasses(kIFoo)), IDs(Factory.GetClasses(kIFoo)));
}

TEST_F(TFactoryTest, RegisteringTwiceListsTwiceAndPreparesTheClassEachTime)
{
    Ref<TFakeClass> a = Make(u"A"_s);
    Factory.RegisterClass(kIFoo, a.get(), 0);
    Factory.RegisterClass(kIFoo, a.get(), 0);
    EXPECT_EQ(IDs(Factory.GetClasses(kIFoo)), (QStringList{u"A"_s, u"A"_s}));
    EXPECT_EQ(a->Initialized, 2);
}

TEST_F(TFactoryTest, CreationErrors)
{
    Ref<TFakeClass> a(new TFakeClass(u"File"_s, {u"FilePlaylistItem"_s}));
    Factory.RegisterClass(kIFoo, a.get(), 0);

    // The inner catch checks the message and rethrows, so EXPECT_THROW still sees the type. Any
    // other exception type skips the catch and fails the outer check.
    EXPECT_THROW(
        {
            try {
                Factory.CreateObject(kIBar, 0);
            } catch (const EFactoryError& e) {
                EXPECT_EQ(e.Message(), u"Don't have any classes of this kind"_s);
                throw;
            }
        },
        EFactoryError);
    EXPECT_THROW(Factory.CreateObjectByClassID(kIBar, u"File"_s), EFactoryError);
    // With one class registered only index 0 is valid. A bad index has its own exception type,
    // distinct from the one for a kind without classes.
    EXPECT_THROW(Factory.CreateObject(kIFoo, 1), EArgumentOutOfRangeException);
    EXPECT_THROW(Factory.CreateObject(kIFoo, -1), EArgumentOutOfRangeException);
    // The Try form forgives only a missing kind, where it returns null. A bad index within a known
    // kind still throws.
    EXPECT_THROW(Factory.TryCreateObject(kIFoo, 1), EArgumentOutOfRangeException);
    EXPECT_EQ(Factory.TryCreateObject(kIBar, 0), nullptr);
    EXPECT_EQ(MadeID(Factory.TryCreateObject(kIFoo, 0)), u"File"_s);

    EXPECT_EQ(MadeID(Factory.CreateObjectByClassID(kIFoo, u"File"_s)), u"File"_s);
    // Only the exact class ID counts: not another letter case, not the other IDs.
    for (const QString& id : {u"file"_s, u"FilePlaylistItem"_s}) {
        try {
            Factory.CreateObjectByClassID(kIFoo, id);
            ADD_FAILURE() << id.toStdString();
        } catch (const EFactoryError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Invalid class ID: %1").arg(id));
        }
    }
}

// A constructor that asks the factory from another thread (a worker it starts and waits for)
// would wait forever if the factory held its lock while creating.
TEST_F(TFactoryTest, ConstructorMayCallTheFactoryFromAnyThread)
{
    Ref<TFakeClass> outer = Make(u"Outer"_s);
    Ref<TFakeClass> inner = Make(u"Inner"_s);
    Factory.RegisterClass(kIBar, inner.get(), 0);
    // A failed ASSERT inside the hook leaves only the hook, not the test. This flag tells the test
    // body that the hook ran to its end.
    bool finished = false;
    outer->OnCreate = [&] {
        // The worker matters: a recursive lock would let the creating thread back in, so only
        // another thread can show that the lock is held during creation.
        auto worker = std::async(std::launch::async, [&] {
            // Priority 5 puts Late ahead of Inner, which has 0, so index 1 on the next line is
            // Inner. The result thus also proves that the registration took effect.
            Factory.RegisterClass(kIBar, Make(u"Late"_s).get(), 5);
            return MadeID(Factory.CreateObject(kIBar, 1));
        });
        ASSERT_EQ(worker.wait_for(std::chrono::seconds(20)), std::future_status::ready) << "factory deadlocked";
        EXPECT_EQ(worker.get(), u"Inner"_s);
        // and on the same thread
        EXPECT_EQ(MadeID(Factory.CreateObjectByClassID(kIBar, u"Late"_s)), u"Late"_s);
        finished = true;
    };
    Factory.RegisterClass(kIFoo, outer.get(), 0);
    EXPECT_EQ(MadeID(Factory.CreateObject(kIFoo, 0)), u"Outer"_s);
    EXPECT_TRUE(finished);
}

TEST_F(TFactoryTest, FailingConstructorReleasesTheLock)
{
    Ref<TFakeClass> bad = Make(u"Bad"_s);
    bad->OnCreate = [] { throw Exception(QStringLiteral("constructor failed")); };
    Factory.RegisterClass(kIFoo, bad.get(), 0);
    EXPECT_THROW(Factory.CreateObject(kIFoo, 0), Exception);
    // Asked from another thread because the failing thread might re-enter a recursive lock it had
    // never released.
    auto other = std::async(std::launch::async, [&] { return Factory.GetClasses(kIFoo).size(); });
    ASSERT_EQ(other.wait_for(std::chrono::seconds(20)), std::future_status::ready);
    // A failed creation does not unregister the class.
    EXPECT_EQ(other.get(), 1);
}

TEST_F(TFactoryTest, AudioAndPlaylistExtensions)
{
    Factory.RegisterAudioFileExtension(u".MP3"_s);
    Factory.RegisterAudioFileExtension(u"wav"_s);
    Factory.RegisterAudioFileExtension(u"mp3"_s);
    // The leading dot is dropped and case is folded, so .MP3 and mp3 count as one entry.
    EXPECT_EQ(Factory.GetAudioFileExtensions()->ToStringArray(), (QStringList{u"mp3"_s, u"wav"_s}));
    // Only the last extension of the file name decides: x.mp3.txt is a txt, mp3 has no extension,
    // and the dot in /a.b/x belongs to a folder. Names starting with a dot are refused even when
    // their extension is registered.
    struct {
        QString Name;
        bool Audio;
    } const cases[] = {{u"x.mp3"_s, true},       {u"/music/X.MP3"_s, true}, {u"._x.mp3"_s, false}, {u"/a/.hidden.wav"_s, false},
                       {u"x.mp3.txt"_s, false}, {u"mp3"_s, false},         {u"/a.b/x"_s, false}};
    for (const auto& c : cases)
        EXPECT_EQ(Factory.IsAudioFile(c.Name), c.Audio) << c.Name.toStdString();

    Ref<TImporterClass> importer(new TImporterClass(u"M3U"_s, {u"m3u"_s, u"M3U8"_s}));
    // The same name is asked again after registration and must then be found, so an early answer
    // may not be remembered.
    EXPECT_FALSE(Factory.IsPlaylistFile(u"list.m3u"_s));
    Factory.RegisterClass(IID_IPlaylistImporter, importer.get(), 0);
    EXPECT_TRUE(Factory.IsPlaylistFile(u"list.m3u"_s));
    EXPECT_TRUE(Factory.IsPlaylistFile(u"LIST.M3U"_s));
    EXPECT_TRUE(Factory.IsPlaylistFile(u"list.m3u8"_s));
    EXPECT_FALSE(Factory.IsPlaylistFile(u"list.mp3"_s));
    // Importers registered under another interface add nothing.
    Factory.RegisterClass(kIFoo, Ref<TImporterClass>(new TImporterClass(u"X"_s, {u"xyz"_s})).get(), 0);
    EXPECT_FALSE(Factory.IsPlaylistFile(u"a.xyz"_s));
}

TEST_F(TFactoryTest, DefaultsWithoutConfiguration)
{
    // The whole set is compared as one number, so a change to a single default shows up here.
    EXPECT_EQ(TEnumSet<TFileImportOptions>::ToIntegerSet(Factory.GetFileImportOptions()), 7043u);
    EXPECT_EQ(TEnumSet<TFileImportTasks>::ToIntegerSet(Factory.GetDefaultImportTasks()), 831u);
    EXPECT_EQ(Factory.GetDefaultItemType(), pitUnknown);
    EXPECT_EQ(Factory.GetQMDFolder(), QString());
    Factory.SetDefaultItemType(pitMusic);
    Factory.SetQMDFolder(u"/qmd"_s);
    EXPECT_EQ(Factory.GetDefaultItemType(), pitMusic);
    EXPECT_EQ(Factory.GetQMDFolder(), u"/qmd"_s);
}

namespace {
// An instance whose configuration store holds whole sections.
class TSectionsInstance final : public TInterfacedObject, public IInstanceData, public IConfigurationSections {
public:
    IMessageDispatcher* GetMessageDispatcher() override { return nullptr; }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }

    // Hands out a new list filled from the stored one, so changing the result leaves the store
    // alone. A factory that wants a key gone has to call DeleteKey. An unknown section gives an
    // empty list, not null.
    Ref<IConfigValues> ReadSectionValues(const QString& iCategory, const QString& iSection) override
    {
        EXPECT_EQ(iCategory, u"Sendalon"_s);
        Ref<IConfigValues> copy(new TConfigStringList());
        if (fSections.contains(iSection))
            copy->Assign(fSections[iSection].get());
        return copy;
    }
    void DeleteKey(const QString&, const QString& iSection, const QString& iKey) override
    {
        // Without this check the index operator would insert an empty reference for an unknown
        // section, and the call through it would go to null.
        if (fSections.contains(iSection))
            fSections[iSection]->DeleteKey(iKey);
    }
    // Creates the section on first use. The pointer is borrowed, but stays good while more
    // sections are added: the hash may move its references, not the lists they point to.
    IConfigValues* Section(const QString& iName)
    {
        if (!fSections.contains(iName))
            fSections.insert(iName, Ref<IConfigValues>(new TConfigStringList()));
        return fSections[iName].get();
    }

private:
    Ref<TTestInstance> fInner{new TTestInstance()};
    QHash<QString, Ref<IConfigValues>> fSections;
};
}  // namespace

TEST(TFactoryConfiguration, ReadsSettingsAndMovesOldTaskKeys)
{
    Ref<TSectionsInstance> instance(new TSectionsInstance());
    IConfigValues* fileImport = instance->Section(u"FileImport"_s);
    fileImport->WriteOnOff(u"ImportComment"_s, false);
    fileImport->WriteOnOff(u"ZenonText"_s, true);
    // Loudness and Normalize are the old task keys, one on and one off, so the test covers moving
    // both values.
    fileImport->WriteOnOff(u"Loudness"_s, true);
    fileImport->WriteOnOff(u"Normalize"_s, false);
    fileImport->WriteString(u"DefaultItemType"_s, u"Jingle"_s);
    fileImport->WriteString(u"DefaultTrackCueDataItemType"_s, u"jingle"_s);  // keys are case-sensitive
    instance->Section(u"Options"_s)->WriteString(u"QMDFolder"_s, u"/srv/qmd"_s);
    IConfigValues* cache = instance->Section(u"AutoBackupCache"_s);
    // Three parts split at semicolons: original, backup and cache path. The original comes back in
    // lower case, /music/a.
    cache->WriteString(u"Item0"_s, u"/Music/A;/backup/a;/cache/a"_s);
    // A single part is accepted; backup and cache path are then empty.
    cache->WriteString(u"Item1"_s, u"/Only/One"_s);

    TFactory factory(instance.get());
    // The expected set is built as a difference from the defaults, so it stays right when they
    // change.
    TFileImportOptions options = TFactory::DefaultFileImportOptions;
    options.Exclude(fioImportComment).Include(fioZenonText);
    EXPECT_EQ(factory.GetFileImportOptions(), options);
    TFileImportTasks tasks = TFactory::DefaultImportTasks;
    // Only Loudness alters the expected set; the old Normalize key, being off, adds nothing.
    tasks.Include(fitLoudness);
    EXPECT_EQ(factory.GetDefaultImportTasks(), tasks);
    // Both old keys go, the u"off"_s one too; the others stay.
    EXPECT_LT(fileImport->IndexOfName(u"Loudness"_s), 0);
    EXPECT_LT(fileImport->IndexOfName(u"Normalize"_s), 0);
    EXPECT_GE(fileImport->IndexOfName(u"ZenonText"_s), 0);
    EXPECT_EQ(factory.GetDefaultItemType(), pitJingle);
    EXPECT_EQ(factory.GetDefaultTrackCueDataItemType(), pitUnknown);
    EXPECT_EQ(factory.GetQMDFolder(), u"/srv/qmd"_s);
    const QList<TBackupCacheMapping> mappings = factory.GetBackupCacheMappings();
    // ASSERT rather than EXPECT, because the lines below index into the list.
    ASSERT_EQ(mappings.size(), 2);
    EXPECT_EQ(mappings[0].OriginalPath, u"/music/a"_s);
    EXPECT_EQ(mappings[0].BackupPath, u"/backup/a"_s);
    EXPECT_EQ(mappings[0].CachePath, u"/cache/a"_s);
    EXPECT_EQ(mappings[1].OriginalPath, u"/only/one"_s);
    EXPECT_EQ(mappings[1].BackupPath, QString());
    EXPECT_EQ(mappings[1].CachePath, QString());
}

TEST(TFactoryConfiguration, TaskSectionOverridesTheMovedDefault)
{
    Ref<TSectionsInstance> instance(new TSectionsInstance());
    // The old key says on and the task section says off. Nothing is added to the expected set for
    // it, so the section wins.
    instance->Section(u"FileImport"_s)->WriteOnOff(u"AutoSaveQMD"_s, true);
    instance->Section(u"FileImportTasks"_s)->WriteOnOff(u"AutoSaveQMD"_s, false);
    instance->Section(u"FileImportTasks"_s)->WriteOnOff(u"QMD"_s, false);
    TFactory factory(instance.get());
    TFileImportTasks tasks = TFactory::DefaultImportTasks;
    // The task section can also switch off a task that is on by default.
    tasks.Exclude(fitQMD);
    EXPECT_EQ(factory.GetDefaultImportTasks(), tasks);
}

// Items from stored forms are made by the playlist area (tests/playlist/test_playlist_factory).

// Code that holds only the instance reaches the factory, and loading lists its classes, through
// the instance's IInstanceFactory.
TEST_F(TFactoryTest, TheInstanceOffersItsFactoryAndItsClasses)
{
    class TOfferingInstance final : public TInterfacedObject, public IInstanceData, public IInstanceFactory {
    public:
        // The factory receives this while the instance is still being built. Members initialize in
        // declaration order, so fOffered has no value yet and the factory's constructor must not
        // depend on GetFactory.
        TOfferingInstance() : fFactory(this) {}
        IMessageDispatcher* GetMessageDispatcher() override { return nullptr; }
        ISystemLog* GetSystemLog() override { return nullptr; }
        // The factory has to construct and register classes even when the instance has no
        // configuration.
        IConfiguration* GetConfig() override { return nullptr; }
        bool HasOption(TGlobalOption) override { return false; }
        IFactory* GetFactory() override { return fOffered ? &fFactory : nullptr; }
        TFactory fFactory;
        bool fOffered = true;
    };
    Ref<TOfferingInstance> offering(new TOfferingInstance());
    EXPECT_EQ(FactoryOf(offering.get()), &offering->fFactory);
    EXPECT_EQ(offering->fFactory.GetInstance(), offering.get());
    // Neither an instance without a factory nor a null instance is an error; both give null.
    EXPECT_EQ(FactoryOf(Instance.get()), nullptr);
    EXPECT_EQ(FactoryOf(nullptr), nullptr);

    offering->fFactory.RegisterClass(kIFoo, Make(u"A"_s).get(), 0);
    Ref<IInstanceFactoryClasses> classes = QueryRef<IInstanceFactoryClasses>(offering.get());
    ASSERT_TRUE(classes);
    EXPECT_EQ(IDs(classes->GetClasses(kIFoo)), QStringList{u"A"_s});
    // While the instance has no factory (being built or torn down) lists find nothing.
    offering->fOffered = false;
    // The interface was fetched while the factory was still offered, so its list must ask for the
    // factory on each call and not keep the earlier answer.
    EXPECT_TRUE(classes->GetClasses(kIFoo).isEmpty());
}
