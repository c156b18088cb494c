// Import asks the instance's music databases for a file first: one that a connected library
// holds comes in as the library's item, with its link and cue points; any other file, or any
// file when the look-up task is not asked for, comes in as a new file item.
#include "db_backend_support.h"
#include "db_test_support.h"

#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "app/instance/instance.h"
#include "classes/json/json_reader.h"
#include "db/backend/sql_backend.h"
#include "db/schema/db_schema.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "sql/core/sql_base.h"

#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;

// A namespace of its own: this file shares its executable (and unity unit) with others.
namespace importlookuptest {

class DBImportLookupTest : public TLibraryOnSystemTest {};

TEST_P(DBImportLookupTest, AFileTheLibraryHoldsComesInAsItsItem)
{
    startuptest::TStartupOptions options = startuptest::OfflineStartup();
    options.ConfigFiles[u"database.ini"_s] = LibraryDatabaseIni(GetParam(), fConnectionString, fDatabaseID);
    startuptest::TStartupInstance run(options);
    auto* list = dynamic_cast<IDatabaseList*>(dynamic_cast<TInstanceData*>(run.get())->GetDatabases());
    auto& connection = dynamic_cast<TBaseDBConnection&>(*list->GetDatabase(0));
    ASSERT_EQ(connection.GetState(), dsConnected) << connection.GetErrorMessage().toStdString();

    Ref<IPlaylistItem> stored = CreateFileItem(run.get(), u"/srv/music/Known Song.wav"_s);
    stored->SetTitle(u"Known in the library"_s);
    stored->SetArtist(u"Library Band"_s);
    stored->SetDuration(200);
    stored->SetCuePosition(ptCueIn, 1.25);
    stored->SetCuePosition(ptStartNext, 190.5);
    const QString id = connection.AddPlaylistItem(stored.get(), {});

    IFactory* factory = FactoryOf(run.get());
    const TFileImportTasks lookup = factory->GetDefaultImportTasks();
    ASSERT_TRUE(lookup.Contains(fitDatabaseLookup));
    TFileImportTasks noLookup = lookup;
    noLookup.Exclude(fitDatabaseLookup);
    struct TCase {
        const char* File;
        bool Lookup;
        // What comes in: link (database and ID), title, artist, cue in, start next.
        QString Expected;
    };
    const QString library = connection.GetUniqueID() + u" "_s + id;
    const TCase cases[] = {
        {"/srv/music/Known Song.wav", true, library + u" | Known in the library | Library Band | 1.25 | 190.5"_s},
        // Not in the library: a file item of its own, named after the file.
        {"/srv/music/Unknown Song.wav", true, u" | Unknown Song |  | 0 | 0"_s},
        // The look-up not asked for: the library is not asked either.
        {"/srv/music/Known Song.wav", false, u" | Known Song |  | 0 | 0"_s},
    };
    for (const TCase& c : cases) {
        Ref<IFileItem> item = factory->CreateFilePlaylistItem(QString::fromUtf8(c.File), c.Lookup ? lookup : noLookup);
        ASSERT_TRUE(item) << c.File;
        Ref<IPlaylistItem> playlistItem = QueryRef<IPlaylistItem>(item.get());
        const QString link = playlistItem->GetDatabase().isEmpty()
                                 ? QString()
                                 : playlistItem->GetDatabase() + u" "_s + playlistItem->GetDatabaseID();
        EXPECT_EQ(u"%1 | %2 | %3 | %4 | %5"_s.arg(link, playlistItem->GetTitle(), playlistItem->GetArtist(),
                                                 QString::number(playlistItem->GetCuePosition(ptCueIn)),
                                                 QString::number(playlistItem->GetCuePosition(ptStartNext))),
                  c.Expected)
            << c.File << (c.Lookup ? " with" : " without") << " the look-up";
    }
}

INSTANTIATE_TEST_SUITE_P(Systems, DBImportLookupTest, kLiveDBSystems, DBTestParamName);

}  // namespace importlookuptest
