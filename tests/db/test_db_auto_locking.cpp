// The base of databases whose connection serves one caller at a time: each library operation
// runs its worker on a connected object while the object's lock is held (another thread cannot
// take it meanwhile), is refused with "Not connected." otherwise, and the reverse lookup gives
// nothing instead of an error. Shown with a small kind of database that records its workers and
// with one that keeps the base's workers.
#include "db_library_support.h"

#include "app/instance/database_tree_intf.h"
#include "dbclient/access/base_database.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>

using namespace Qt::StringLiterals;
using namespace dbtest;

namespace {

// A kind of database whose connect succeeds unless told to fail; it opens nothing.
class TPlainLockingDatabase : public TBaseAutoLockingDatabase {
    SENDALON_CLASS(TPlainLockingDatabase, TBaseAutoLockingDatabase)
public:
    using TBaseAutoLockingDatabase::TBaseAutoLockingDatabase;
    std::atomic<bool> RefuseConnect {false};

protected:
    ~TPlainLockingDatabase() override = default;
    TConnectJob PrepareConnect() override
    {
        return [this]() -> TInstaller {
            if (RefuseConnect.load())
                throw Exception(u"refused"_s);
            return [] {};
        };
    }
    void DoDisconnect() override {}
    QString DoGetUniqueID() override { return u"LockingTest:1"_s; }
};

// Each worker notes its call and whether another thread could take the object's lock while it
// ran ("free") or not ("held").
class TRecordingLockingDatabase : public TPlainLockingDatabase {
    SENDALON_CLASS(TRecordingLockingDatabase, TPlainLockingDatabase)
public:
    using TPlainLockingDatabase::TPlainLockingDatabase;
    QStringList Calls;
    std::atomic<bool> LookupFails {false};

protected:
    ~TRecordingLockingDatabase() override = default;
    Ref<IPlaylistItem> DoCreatePlaylistItem(const QString& iID) override
    {
        Note(u"create "_s + iID);
        return FactoryOf(Instance())->CreateDummyPlaylistItem();
    }
    void DoSavePlaylistItem(IPlaylistItem*) override { Note(u"save"_s); }
    Ref<IPlaylist> DoGetPlaylist(const QDateTime& iSlot, int iSubPlaylist) override
    {
        Note(u"playlist %1 %2"_s.arg(iSlot.toString(u"HH:mm"_s)).arg(iSubPlaylist));
        return TPlainLockingDatabase::DoGetPlaylist(iSlot, iSubPlaylist);
    }
    Ref<IPlaylist> DoSearchItems(const QString& iTerm) override
    {
        Note(u"search "_s + iTerm);
        return TPlainLockingDatabase::DoSearchItems(iTerm);
    }
    void DoFillDatabaseTree(IDatabaseTree*, std::uint32_t iParent, const TDatabaseNodeData&) override
    {
        Note(u"tree %1"_s.arg(iParent));
    }
    Ref<IPlaylistItem> DoReverseLookup(const QString& iFilename) override
    {
        Note(u"lookup "_s + iFilename);
        if (LookupFails.load())
            throw Exception(u"server gone"_s);
        return FactoryOf(Instance())->CreateDummyPlaylistItem();
    }

private:
    void Note(const QString& iCall)
    {
        const bool free = std::async(std::launch::async, [this] {
                              const bool taken = BeginUpdateWithTimeout(0);
                              if (taken)
                                  EndUpdate();
                              return taken;
                          }).get();
        Calls << iCall + (free ? u" free"_s : u" held"_s);
    }
};

// A tree that only counts what it is given.
class TCountingTree : public TInterfacedObject, public virtual IDatabaseTree {
public:
    int Added = 0;
    std::uint32_t AddNode(std::uint32_t, IDatabase*, TDatabaseTreeNodeType, const QString&, bool, double, const QString&,
                          const QString&, int, IPlaylistItem*) override
    {
        return std::uint32_t(++Added);
    }
    TDatabaseNodeData GetDataOfNode(std::uint32_t) override { return {}; }
    QString GetCaptionOfNode(std::uint32_t) override { return {}; }
};

class DBAutoLockingTest : public testing::Test {
protected:
    // Each library operation of the object, by name, with what it gave: the failure's text,
    // "null"/"item" for items, the playlist's count.
    std::vector<QString> RunEach(IDatabase* iDatabase)
    {
        Ref<TCountingTree> tree = MakeRef<TCountingTree>();
        const QDateTime slot(QDate(2024, 5, 6), QTime(7, 0));
        const std::pair<const char*, std::function<QString()>> operations[] = {
            {"CreatePlaylistItem", [&] { return iDatabase->CreatePlaylistItem(u"42"_s) ? u"item"_s : u"null"_s; }},
            {"SavePlaylistItem",
             [&] {
                 iDatabase->SavePlaylistItem(FactoryOf(fInstance.get())->CreateDummyPlaylistItem().get());
                 return u"saved"_s;
             }},
            {"GetPlaylist", [&] { return QString::number(iDatabase->GetPlaylist(slot, 2)->GetCount()); }},
            {"SearchItems", [&] { return QString::number(iDatabase->SearchItems(u"blue"_s)->GetCount()); }},
            {"FillDatabaseTree",
             [&] {
                 iDatabase->FillDatabaseTree(tree.get(), 3, {});
                 return u"%1 nodes"_s.arg(tree->Added);
             }},
            {"ReverseLookup", [&] { return iDatabase->ReverseLookup(u"/music/a.mp3"_s) ? u"item"_s : u"null"_s; }},
        };
        std::vector<QString> results;
        for (const auto& [name, run] : operations) {
            QString result;
            try {
                result = run();
            } catch (const std::exception&) {
                result = CurrentExceptionText();
            }
            results.push_back(QString::fromLatin1(name) + u": "_s + result);
        }
        return results;
    }

    Ref<TLibraryInstance> fInstance = MakeRef<TLibraryInstance>();
};

TEST_F(DBAutoLockingTest, WorkersRunUnderTheLockOnlyWhileConnected)
{
    Ref<TRecordingLockingDatabase> database = Create<TRecordingLockingDatabase>(fInstance.get());
    database->SetRetryInterval(3600 * 1000);  // the connect thread stays out of the way
    const std::vector<QString> refused = {
        u"CreatePlaylistItem: Not connected."_s, u"SavePlaylistItem: Not connected."_s, u"GetPlaylist: Not connected."_s,
        u"SearchItems: Not connected."_s,        u"FillDatabaseTree: Not connected."_s, u"ReverseLookup: null"_s,
    };
    EXPECT_EQ(RunEach(database.get()), refused);
    EXPECT_EQ(database->Calls, QStringList{});

    // A refused connect leaves it disconnected and refusing.
    database->RefuseConnect = true;
    EXPECT_THROW(database->SetActiveSync(), std::exception);
    EXPECT_EQ(database->GetState(), dsDisconnected);
    EXPECT_EQ(RunEach(database.get()), refused);
    EXPECT_EQ(database->Calls, QStringList{});

    database->RefuseConnect = false;
    database->SetActiveSync();
    ASSERT_EQ(database->GetState(), dsConnected);
    EXPECT_EQ(RunEach(database.get()),
              (std::vector<QString>{u"CreatePlaylistItem: item"_s, u"SavePlaylistItem: saved"_s, u"GetPlaylist: 0"_s,
                                    u"SearchItems: 0"_s, u"FillDatabaseTree: 0 nodes"_s, u"ReverseLookup: item"_s}));
    EXPECT_EQ(database->Calls, (QStringList{u"create 42 held"_s, u"save held"_s, u"playlist 07:00 2 held"_s,
                                            u"search blue held"_s, u"tree 3 held"_s, u"lookup /music/a.mp3 held"_s}));

    // A failing lookup gives nothing, and the lock is free again afterwards.
    database->LookupFails = true;
    EXPECT_FALSE(database->ReverseLookup(u"/music/b.mp3"_s));
    EXPECT_EQ(database->Calls.last(), u"lookup /music/b.mp3 held"_s);
    EXPECT_TRUE(std::async(std::launch::async, [&] {
                    const bool taken = database->BeginUpdateWithTimeout(0);
                    if (taken)
                        database->EndUpdate();
                    return taken;
                }).get());

    database->SetActive(false);
    EXPECT_EQ(database->GetState(), dsDisconnected);
    database->Calls.clear();
    EXPECT_EQ(RunEach(database.get()), refused);
    EXPECT_EQ(database->Calls, QStringList{});
}

TEST_F(DBAutoLockingTest, TheBaseWorkersDoNothingOrRefuse)
{
    Ref<TPlainLockingDatabase> database = Create<TPlainLockingDatabase>(fInstance.get());
    database->SetRetryInterval(3600 * 1000);
    database->SetActiveSync();
    ASSERT_EQ(database->GetState(), dsConnected);
    EXPECT_EQ(RunEach(database.get()),
              (std::vector<QString>{u"CreatePlaylistItem: not implemented"_s, u"SavePlaylistItem: not implemented"_s,
                                    u"GetPlaylist: 0"_s, u"SearchItems: 0"_s, u"FillDatabaseTree: 0 nodes"_s,
                                    u"ReverseLookup: null"_s}));
    database->SetActive(false);
}

}  // namespace
