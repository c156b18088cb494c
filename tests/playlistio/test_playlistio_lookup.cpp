// Entries that name a database ID: the importer looks them up in the music database and never
// fails; with the database's "AutoCreateErrorItem" option on, an external ID the database does
// not know becomes a placeholder filed in the database, in place of the entry.
#include "playlist/playlist/item_lookup_intf.h"
#include "playlistio/storage/playlist_storage.h"

#include "playlistio_test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QMap>

using namespace playlistiotest;
using namespace Qt::StringLiterals;

namespace {

// Lines "int:ID", "ext:ID" or "id:ID", one item each.
class TIDListImporter final : public TLineBasedPlaylistImporter {
    SENDALON_CLASS(TIDListImporter, TLineBasedPlaylistImporter)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestIDList"); }
    using TLineBasedPlaylistImporter::TLineBasedPlaylistImporter;

protected:
    ~TIDListImporter() override = default;
    // Adds one entry for each line it is handed. The result of LookupItem goes in directly, so a
    // failed lookup still takes up a place and later entries keep their index.
    void ProcessLine(int, const QString& iLine, IPlaylist* iPlaylist, int, int, IProgressIndicator*) override
    {
        const QString kind = iLine.section(u':', 0, 0);
        // Kind 0 is an internal ID, 1 an external one, and any other prefix falls through to 2.
        // For "ext:E404" the prefix is "ext", so the kind is 1 and the ID "E404".
        const int lookupKind = kind == u"int"_s ? 0 : kind == u"ext"_s ? 1 : 2;
        // Section 1 runs to the end of the line, so an ID that itself has colons stays whole:
        // "id:a:b" looks up "a:b".
        iPlaylist->Add(LookupItem(iLine.section(u':', 1), lookupKind).get());
    }
};

// A music database in memory: the items it knows by external ID, its options, and what was
// filed in it.
class TMemoryDatabase final : public TInterfacedObject, public virtual IItemDatabase {
public:
    explicit TMemoryDatabase(bool iIsDatabase) : fIsDatabase(iIsDatabase) {}

    // Knows no internal IDs at all: every call throws, which makes "int:I9" a certain failure for
    // the tests.
    Ref<IPlaylistItem> LookupByInternalID(const QString& iID) override
    {
        throw Exception(u"Internal ID %1 not found"_s.arg(iID));
    }
    // Reports an unknown ID by throwing, not by returning null. The message matters: the tests
    // expect it word for word as the title of the error item.
    Ref<IPlaylistItem> LookupByExternalID(const QString& iID) override
    {
        if (!Known.contains(iID))
            throw Exception(u"External ID %1 not found"_s.arg(iID));
        return Known.value(iID);
    }
    Ref<IPlaylistItem> LookupByID(const QString& iID) override { return LookupByExternalID(iID); }
    QString GetDatabaseUniqueID() override { return u"db-77"_s; }
    // An option that was not set gives the caller's default, so the "not set" case shows what the
    // importer does with its own default.
    QString GetConfigValue(const QString& iName, const QString& iDefault) override
    {
        return Options.value(iName, iDefault);
    }
    // The ID is worked out after the item is stored, so the first one filed gets "1001". Clearing
    // Filed starts the numbers again.
    QString AddPlaylistItem(IPlaylistItem* iItem, const QString& iFolder) override
    {
        // ADD_FAILURE marks the test as failed but does not leave the method, so the item is still
        // stored and an ID returned.
        if (!fIsDatabase)
            ADD_FAILURE() << "a plain lookup was asked to store an item";
        Filed.push_back({Ref<IPlaylistItem>(iItem), iFolder});
        return QString::number(1000 + Filed.size());
    }

    QMap<QString, Ref<IPlaylistItem>> Known;
    QMap<QString, QString> Options;
    // Holds a reference to each filed item together with its folder, so a test can check that the
    // very object in the playlist was filed.
    std::vector<std::pair<Ref<IPlaylistItem>, QString>> Filed;

private:
    const bool fIsDatabase;
};

class LookupTest : public ::testing::Test {
protected:
    LookupTest()
    {
        fImporter = Create<TIDListImporter>(fInstance.get());
        fDatabase = Ref<TMemoryDatabase>(new TMemoryDatabase(true));
        fDatabase->Known.insert(u"E1"_s, fInstance.Titled("Dummy", u"Known song"_s));
        fFile = fInstance.File(u"ids.txt"_s);
        // One entry per outcome, in the order the tests index them: 0 is known, 1 is an unknown
        // external ID, 2 is an internal ID that cannot be found.
        WriteBytes(fFile, "ext:E1\next:E404\nint:I9\n");
    }

    // Declared first so that it is built before the importer and items made from it, and destroyed
    // after them.
    TInstance fInstance;
    Ref<TIDListImporter> fImporter;
    Ref<TMemoryDatabase> fDatabase;
    QString fFile;
};

TEST_F(LookupTest, AnUnknownExternalIDBecomesAStoredPlaceholderOnlyWhenTheOptionIsExactlyOn)
{
    struct TCase {
        const char* Name;
        const char* Option;  // null: not set
        bool Placeholder;
    };
    const TCase cases[] = {
        {"on", "on", true},
        {"other case", "On", false},
        {"yes is no on", "yes", false},
        {"off", "off", false},
        {"not set", nullptr, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        fDatabase->Options.clear();
        // Without this the IDs would run on from the case before, and the check for "1001" would
        // depend on the order of the cases.
        fDatabase->Filed.clear();
        if (c.Option)
            fDatabase->Options.insert(u"AutoCreateErrorItem"_s, QString::fromLatin1(c.Option));
        fDatabase->Options.insert(u"AutoCreateErrorItemFolder"_s, u"Missing/Imports"_s);
        // A new importer: its warnings add up over the files it reads.
        fImporter = Create<TIDListImporter>(fInstance.get());
        fImporter->SetItemLookup(fDatabase.get());
        Ref<IPlaylist> loaded = fImporter->LoadPlaylist(fFile, nullptr);

        // Stops the test here on a wrong count, since the lines below read items 1 and 2.
        ASSERT_EQ(loaded->GetCount(), 3) << "every entry keeps its place";
        EXPECT_EQ(loaded->GetItem(0)->GetTitle(), u"Known song"_s);
        const Ref<IPlaylistItem> missing = loaded->GetItem(1);
        EXPECT_TRUE(IsErrorItem(missing.get()));
        EXPECT_EQ(missing->GetTitle(), u"External ID E404 not found"_s);
        // An internal ID never gets a placeholder.
        EXPECT_TRUE(IsErrorItem(loaded->GetItem(2).get()));
        EXPECT_EQ(loaded->GetItem(2)->GetTitle(), u"Internal ID I9 not found"_s);
        // Skipping empty parts keeps a line break at the end of the text from counting as one more
        // warning.
        const QStringList warnings = fImporter->GetWarnings()->GetText().split(u'\n', Qt::SkipEmptyParts);
        if (c.Placeholder) {
            EXPECT_EQ(missing->GetExternalID(), u"E404"_s);
            EXPECT_TRUE(missing->GetComment().startsWith(fFile + u'\r')) << missing->GetComment().toStdString();
            EXPECT_GT(missing->GetComment().size(), fFile.size() + 1) << "the time of the import follows";
            EXPECT_EQ(missing->GetDatabase(), u"db-77"_s);
            EXPECT_EQ(missing->GetDatabaseID(), u"1001"_s);
            ASSERT_EQ(fDatabase->Filed.size(), 1u);
            // Compares pointers: the placeholder in the playlist and the item in the database are
            // one object, not two equal ones.
            EXPECT_EQ(fDatabase->Filed[0].first.get(), missing.get());
            EXPECT_EQ(fDatabase->Filed[0].second, u"Missing/Imports"_s);
            EXPECT_EQ(warnings.size(), 1) << "only the internal ID is a warning";
        } else {
            EXPECT_TRUE(missing->GetExternalID().isEmpty());
            EXPECT_TRUE(missing->GetDatabaseID().isEmpty());
            EXPECT_TRUE(missing->GetComment().contains(u"ext:E404"_s)) << "the comment is the entry's context";
            EXPECT_TRUE(fDatabase->Filed.empty());
            // Both E404 and I9 warn here; with a placeholder only I9 does.
            EXPECT_EQ(warnings.size(), 2);
        }
    }
}

// Uses one importer for both loads on purpose: a new one could not show whether the option read
// for the first file is still in force for the second.
TEST_F(LookupTest, TheOptionOfOneFilesDatabaseDoesNotCarryOverToTheNextFile)
{
    fDatabase->Options.insert(u"AutoCreateErrorItem"_s, u"on"_s);
    fImporter->SetItemLookup(fDatabase.get());
    EXPECT_EQ(fImporter->LoadPlaylist(fFile, nullptr)->GetItem(1)->GetDatabaseID(), u"1001"_s);

    // A lookup that is no music database has no options and no folders.
    Ref<TMemoryDatabase> plain(new TMemoryDatabase(false));
    // Passes the lookups on but implements only IItemLookup, so the importer cannot reach the
    // options or AddPlaylistItem of the object inside.
    struct TPlainLookup final : public TInterfacedObject, public virtual IItemLookup {
        explicit TPlainLookup(TMemoryDatabase* iInner) : Inner(iInner) {}
        Ref<IPlaylistItem> LookupByInternalID(const QString& iID) override { return Inner->LookupByInternalID(iID); }
        Ref<IPlaylistItem> LookupByExternalID(const QString& iID) override { return Inner->LookupByExternalID(iID); }
        Ref<IPlaylistItem> LookupByID(const QString& iID) override { return Inner->LookupByID(iID); }
        QString GetDatabaseUniqueID() override { return Inner->GetDatabaseUniqueID(); }
        Ref<TMemoryDatabase> Inner;
    };
    Ref<TPlainLookup> lookup(new TPlainLookup(plain.get()));
    fImporter->SetItemLookup(lookup.get());
    Ref<IPlaylist> second = fImporter->LoadPlaylist(fFile, nullptr);
    ASSERT_EQ(second->GetCount(), 3);
    EXPECT_TRUE(IsErrorItem(second->GetItem(1).get()));
    EXPECT_TRUE(second->GetItem(1)->GetDatabaseID().isEmpty());
    // The one item is from the first load; the second load added nothing to the earlier database.
    EXPECT_EQ(fDatabase->Filed.size(), 1u);
}

}  // namespace
