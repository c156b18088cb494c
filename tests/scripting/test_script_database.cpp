// Script databases on an instance made by the program's start-up: configured in part
// "database" ("Type=Script"), connected by the instance's database list, asked through the
// database interface and found by playlist files through the item lookup.
#include "../app/startup_instance.h"
#include "../classes/test_instance.h"
#include "../db/recording_tree.h"
#include "../log_texts.h"
#include "../script/script_test_support.h"

#include "app/instance/database_tree_intf.h"
#include "classes/json/document_tree.h"
#include "classes/files/file_tools.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/storage/playlist_files.h"
#include "scripting/core/core_library.h"
#include "scripting/database/script_database.h"

#include <QtCore/QFile>
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <thread>

using namespace Qt::StringLiterals;
using namespace scripting;
using startuptest::TStartupInstance;

namespace {

// Generous: the thread checker and a loaded machine slow the connect thread down.
bool WaitLong(const std::function<bool()>& iDone) { return WaitUntil(iDone, std::chrono::seconds(30)); }

// Items made by the script carry another database on purpose: the database sets its own.
const QByteArray kLibrary = R"(
var
  Saved: string;

function MakeItem(const iID, iTitle: string): IPlaylistItem;
begin
  Result := Factory.CreateDummyPlaylistItem;
  Result.SetTitle(iTitle);
  Result.SetDatabaseID(iID);
  Result.SetDatabase('elsewhere');
end;

procedure SearchItems(const iTerm: string; iPlaylist: IPlaylist);
begin
  iPlaylist.Add(MakeItem('1', iTerm + ' one'));
  iPlaylist.Add(MakeItem('2', iTerm + ' two'));
end;

procedure GetPlaylist(iSlot: TDateTime; iPlaylist: IPlaylist);
begin
  iPlaylist.Add(MakeItem('h', FormatDateTime('hh:nn', iSlot)));
end;

function CreatePlaylistItem(const iID: string): IPlaylistItem;
begin
  if iID = 'none' then
    Result := nil
  else if (iID = '7') and (Saved <> '') then
    Result := MakeItem(iID, Saved)
  else
    Result := MakeItem(iID, 'Item ' + iID);
end;

procedure SavePlaylistItem(iItem: IPlaylistItem);
begin
  Saved := iItem.GetTitle;
end;

function ReverseLookup(const iFilename: string): IPlaylistItem;
begin
  if iFilename = 'unknown' then
    Result := nil
  else
    Result := MakeItem('f', iFilename);
end;

function GetCapabilities: TDatabaseCapabilities;
begin
  Result := [dcReverseLookup];
end;

procedure ExecuteSQL(const iSQL: string);
begin
  SystemLog('sql ' + iSQL);
end;

procedure FillDatabaseTree(iTree: IDatabaseTree; iParent: Cardinal; iDatabase: IDatabase;
  iType: TDatabaseTreeNodeType; const iCaption: string; iDuration: TTimeValue; iExpect: boolean;
  const iData: string);
begin
  if iExpect then
    SystemLog('tree ' + IntToStr(iParent) + ' ' + IntToStr(iType) + ' ' + iCaption + ' ' +
      FloatToStr(iDuration) + ' children ' + iData + ' ' + iDatabase.GetCaption);
end;

begin
end.
)";

// A station whose one database is the script iScript (written to "library.qvs").
class ScriptDatabase : public ::testing::Test {
protected:
    void Start(const QByteArray& iScript)
    {
        fFile = fDir.filePath(u"library.qvs"_s);
        TStartupInstance::WriteFile(fFile, iScript);
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"database.ini"_s] = "[Database0]\nType=Script\nFilename=" + fFile.toUtf8() + "\n";
        fRun = std::make_unique<TStartupInstance>(options);
        ASSERT_EQ((*fRun)->GetDatabases()->GetCount(), 1);
        fDatabase = QueryRef<IScriptDatabase>((*fRun)->GetDatabases()->GetItem(0).get());
        ASSERT_TRUE(fDatabase);
    }
    QStringList Log() const { return SystemLogTexts(fRun->get()); }
    int LogCount(const QString& iText) const
    {
        int count = 0;
        for (const QString& text : Log())
            count += text.contains(iText) ? 1 : 0;
        return count;
    }
    QString UniqueID() const { return u"script:"_s + fFile; }

    QTemporaryDir fDir;
    QString fFile;
    std::unique_ptr<TStartupInstance> fRun;
    Ref<IScriptDatabase> fDatabase;
};

}  // namespace

TEST_F(ScriptDatabase, AnswersThroughTheDatabaseAndPlaylistFiles)
{
    ASSERT_NO_FATAL_FAILURE(Start(kLibrary));
    ASSERT_EQ(fDatabase->GetState(), dsConnected) << Log().join(u'\n').toStdString();
    EXPECT_EQ(fDatabase->GetID(), u"Script"_s);
    EXPECT_EQ(fDatabase->GetUniqueID(), UniqueID());
    EXPECT_EQ(fDatabase->GetCaption(), u"Script ("_s + fFile + u')');
    EXPECT_EQ(fDatabase->GetCapabilities(), TDatabaseCapabilities(dcReverseLookup));

    // Every item the script hands over comes from this database, whatever the script set.
    Ref<IPlaylist> found = fDatabase->SearchItems(u"Song"_s);
    ASSERT_EQ(found->GetCount(), 2);
    EXPECT_EQ(found->GetItem(0)->GetTitle(), u"Song one"_s);
    EXPECT_EQ(found->GetItem(1)->GetTitle(), u"Song two"_s);
    for (int i = 0; i < 2; ++i)
        EXPECT_EQ(found->GetItem(i)->GetDatabase(), UniqueID());

    Ref<IPlaylist> hour = fDatabase->GetPlaylist(QDateTime(QDate(2026, 5, 4), QTime(17, 0)), 0);
    ASSERT_EQ(hour->GetCount(), 1);
    EXPECT_EQ(hour->GetItem(0)->GetTitle(), u"17:00"_s);
    EXPECT_EQ(hour->GetItem(0)->GetDatabase(), UniqueID());

    EXPECT_FALSE(fDatabase->LookupByID(u"none"_s));
    EXPECT_EQ(fDatabase->LookupByFilename(u"/music/a.wav"_s)->GetTitle(), u"/music/a.wav"_s);
    EXPECT_FALSE(fDatabase->LookupByFilename(u"unknown"_s));
    EXPECT_THROW(fDatabase->LookupByExternalID(u"7"_s), std::exception);

    fDatabase->ExecuteSQL(u"DELETE FROM x"_s);
    EXPECT_TRUE(Log().contains(u"sql DELETE FROM x"_s));
    TDatabaseNodeData parent;
    parent.NodeType = DatabaseTreeNodes::ntFolder;
    parent.Caption = u"Rock"_s;
    parent.Duration = 90;
    parent.ExpectChildren = true;
    parent.Data = u"f1"_s;
    fDatabase->FillDatabaseTree(nullptr, 12, parent);
    EXPECT_TRUE(Log().contains(u"tree 12 7 Rock 90 children f1 Script ("_s + fFile + u')'))
        << Log().join(u'\n').toStdString();

    // A saved item comes back by its ID, also to a playlist file that names the database.
    Ref<IPlaylistItem> edited = fDatabase->CreatePlaylistItem(u"7"_s);
    edited->SetTitle(u"Edited"_s);
    fDatabase->SavePlaylistItem(edited.get());
    const QString m3u = fDir.filePath(u"hour.m3u"_s);
    TStartupInstance::WriteFile(m3u, "#EXTM3U\n#Sendalon ID 7 " + UniqueID().toUtf8() + "\n#Sendalon ID 8\n");
    Ref<IPlaylist> loaded = CreatePlaylistFromFile(fRun->get(), m3u, nullptr);
    ASSERT_EQ(loaded->GetCount(), 2);
    EXPECT_EQ(loaded->GetItem(0)->GetTitle(), u"Edited"_s);
    EXPECT_EQ(loaded->GetItem(0)->GetDatabase(), UniqueID());
    EXPECT_EQ(loaded->GetItem(1)->GetTitle(), u"Item 8"_s);
}

// Another script of the station reaches the script database the way the program's parts do:
// through the instance's database list (Database(0), the same object the list finds by the unique
// ID items carry). It searches, saves an edited item and looks it up again; a playlist file
// naming the database then loads the item as the script saved it.
TEST_F(ScriptDatabase, AScriptSearchesAndSavesThroughTheDatabaseList)
{
    ASSERT_NO_FATAL_FAILURE(Start(kLibrary));
    ASSERT_EQ(fDatabase->GetState(), dsConnected) << Log().join(u'\n').toStdString();
    auto* list = dynamic_cast<IDatabaseList*>((*fRun)->GetDatabases());
    ASSERT_TRUE(list);
    Ref<IDatabase> byID = list->FindByUniqueIDCached(UniqueID(), false, nullptr);
    ASSERT_TRUE(byID);
    EXPECT_EQ(QueryRef<IScriptDatabase>(byID.get()).get(), fDatabase.get());

    script::TScriptHostOptions options = InstanceScriptHostOptions(fRun->get());
    const script::test::TRunResult r = script::test::RunScript(
        u"var\n  found: IPlaylist;\n  item: IPlaylistItem;\n  i: integer;\nbegin\n"
        "  WriteLn(IntToStr(DatabaseCount) + ' ' + Database(0).GetUniqueID);\n"
        "  found := Database(0).SearchItems('Jazz');\n"
        "  for i := 0 to found.GetCount - 1 do\n    WriteLn(found.GetItem(i).GetTitle + ' ' + found.GetItem(i).GetDatabase);\n"
        "  item := Database(0).CreatePlaylistItem('7');\n  item.SetTitle('Saved by a script');\n  Database(0).SavePlaylistItem(item);\n"
        "  WriteLn(Database(0).LookupByID('7').GetTitle);\n"
        "  if Database(0).LookupByID('none') = nil then WriteLn('none');\nend."_s,
        &options);
    ASSERT_EQ(r.error, QString());
    EXPECT_EQ(r.output, u"1 %1\nJazz one %1\nJazz two %1\nSaved by a script\nnone\n"_s.arg(UniqueID()));

    const QString m3u = fDir.filePath(u"saved.m3u"_s);
    TStartupInstance::WriteFile(m3u, "#EXTM3U\n#Sendalon ID 7 " + UniqueID().toUtf8() + "\n");
    Ref<IPlaylist> loaded = CreatePlaylistFromFile(fRun->get(), m3u, nullptr);
    ASSERT_EQ(loaded->GetCount(), 1);
    EXPECT_EQ(loaded->GetItem(0)->GetTitle(), u"Saved by a script"_s);
    EXPECT_EQ(loaded->GetItem(0)->GetDatabase(), UniqueID());
}

// The browse tree filled by the script: the root gets a folder and a node of the database's own
// kind (a byte from 128 on, which must come through as it is); opening the folder, the script
// reads the folder's values back from the tree (GetDataOfNode, GetCaptionOfNode) and adds an
// item node carrying a playlist item. A node the tree does not know makes the tree raise, and
// the error reaches whoever opened the node.
TEST_F(ScriptDatabase, FillsTheBrowseTreeNodeByNode)
{
    ASSERT_NO_FATAL_FAILURE(Start(R"(
procedure FillDatabaseTree(iTree: IDatabaseTree; iParent: Cardinal; iDatabase: IDatabase;
  iType: TDatabaseTreeNodeType; const iCaption: string; iDuration: TTimeValue; iExpect: boolean;
  const iData: string);
var
  Node: Cardinal;
  Parent: TDatabaseNodeData;
  Item: IDummyPlaylistItem;
begin
  if iType = 0 then
  begin
    Node := iTree.AddNode(iParent, iDatabase, 7, 'Rock', True, 0, 'rock', '', 0, nil);
    Node := iTree.AddNode(iParent, iDatabase, 200, 'Jingles', True, 12.5, 'own', 'second', 3, nil);
  end
  else if iData = 'rock' then
  begin
    Parent := iTree.GetDataOfNode(iParent);
    Item := Factory.CreateDummyPlaylistItem;
    Item.SetTitle('Song of ' + Parent.Data);
    Node := iTree.AddNode(iParent, Parent.Database, 1, iTree.GetCaptionOfNode(iParent) + ' song', False, 185.5,
      Parent.Data + '-1', Parent.Caption + ' ' + IntToStr(Parent.NodeType), Parent.SubType + 1, Item);
  end
  else if iType = 200 then
    Parent := iTree.GetDataOfNode(iParent + 1000);
end;
begin
end.
)"));
    ASSERT_EQ(fDatabase->GetState(), dsConnected) << Log().join(u'\n').toStdString();
    Ref<databasetreetest::TRecordingTree> tree = MakeRef<databasetreetest::TRecordingTree>(fDatabase.get());
    EXPECT_EQ(tree->Open(0), (std::vector<QString>{u"7|Rock|1|0|rock||0|-"_s, u"200|Jingles|1|12.5|own|second|3|-"_s}));
    EXPECT_EQ(tree->Open(tree->Child(u"Rock"_s)),
              (std::vector<QString>{u"1|Rock song|0|185.5|rock-1|Rock 7|1|Song of rock"_s}));
    tree->Open(0);
    EXPECT_THROW(tree->Open(tree->Child(u"Jingles"_s)), std::exception);
}

// What a script that leaves out routines gives: the defaults, or the error naming the required
// routine it lacks.
TEST_F(ScriptDatabase, RoutinesLeftOutGiveTheirDefaults)
{
    ASSERT_NO_FATAL_FAILURE(Start(R"(
function CreatePlaylistItem(const iID: string): IPlaylistItem;
begin
  Result := nil;
end;
procedure SavePlaylistItem(iItem: IPlaylistItem);
begin
end;
begin
end.
)"));
    ASSERT_EQ(fDatabase->GetState(), dsConnected) << Log().join(u'\n').toStdString();
    EXPECT_EQ(fDatabase->SearchItems(u"x"_s)->GetCount(), 0);
    EXPECT_EQ(fDatabase->GetCurrentPlaylist(0)->GetCount(), 0);
    EXPECT_EQ(fDatabase->GetNextPlaylist(0)->GetCount(), 0);
    EXPECT_EQ(fDatabase->GetCapabilities(), TDatabaseCapabilities());
    EXPECT_FALSE(fDatabase->ReverseLookup(u"/a.wav"_s));
    EXPECT_FALSE(fDatabase->LookupByID(u"1"_s));
    EXPECT_NO_THROW(fDatabase->ExecuteSQL(u"SELECT 1"_s));
    EXPECT_NO_THROW(fDatabase->FillDatabaseTree(nullptr, 0, TDatabaseNodeData()));

    // Without the required routines.
    TStartupInstance::WriteFile(fFile, "procedure Connect; begin end;\nbegin\nend.\n");
    fDatabase->SetActive(false);
    fDatabase->SetActiveSync();
    ASSERT_EQ(fDatabase->GetState(), dsConnected);
    const struct {
        std::function<void()> call;
        const char* missing;
    } rows[] = {
        {[&] { fDatabase->LookupByID(u"1"_s); }, "CreatePlaylistItem"},
        {[&] { fDatabase->CreatePlaylistItem(u"1"_s); }, "CreatePlaylistItem"},
        {[&] { fDatabase->SavePlaylistItem(nullptr); }, "SavePlaylistItem"},
    };
    for (const auto& row : rows) {
        try {
            row.call();
            ADD_FAILURE() << row.missing << ": no error";
        } catch (const std::exception& e) {
            EXPECT_EQ(QString::fromUtf8(e.what()),
                      u"Missing function or procedure: "_s + QString::fromLatin1(row.missing));
        }
    }

    // Switched off: no host, and the database says so before the script is asked.
    fDatabase->SetActive(false);
    EXPECT_THROW(fDatabase->SearchItems(u"x"_s), std::exception);
    EXPECT_FALSE(fDatabase->ReverseLookup(u"/a.wav"_s));
    EXPECT_EQ(fDatabase->GetCapabilities(), TDatabaseCapabilities());
}

// A script that does not compile never connects: each attempt logs the compiler's message with
// its line and column; the next connect after the file is mended loads the new text.
TEST_F(ScriptDatabase, CompileErrorsAreLoggedAndTheMendedFileConnects)
{
    ASSERT_NO_FATAL_FAILURE(Start("procedure Connect;\nbegin\n  SystemLog('x')\nen;\nbegin\nend.\n"));
    auto* base = dynamic_cast<TBaseDatabase*>(fDatabase.get());
    ASSERT_TRUE(base);
    base->SetRetryInterval(20);
    // The connection thread's own line comes after the compile error its attempt logged (the first
    // attempt, start-up's, words its line otherwise): waited for, not expected at once.
    ASSERT_TRUE(WaitLong([&] {
        return LogCount(u"Error compiling database script "_s + fFile) >= 2 && LogCount(u"Error connecting to Script ("_s) >= 1;
    })) << Log().join(u'\n').toStdString();
    EXPECT_NE(fDatabase->GetState(), dsConnected);
    bool withPosition = false;
    for (const QString& text : SystemLogTexts(fRun->get(), SendalonTypes::lcError))
        withPosition |= text.startsWith(u"Error compiling database script "_s) && text.contains(u"[Error] ("_s);
    EXPECT_TRUE(withPosition) << Log().join(u'\n').toStdString();

    TStartupInstance::WriteFile(fFile, "procedure Connect;\nbegin\n  SystemLog('mended script')\nend;\nbegin\nend.\n");
    ASSERT_TRUE(WaitLong([&] { return fDatabase->GetState() == dsConnected; }));
    EXPECT_EQ(LogCount(u"mended script"_s), 1);

    // A new file name reconnects with the new script.
    const QString other = fDir.filePath(u"other.qvs"_s);
    TStartupInstance::WriteFile(other,
                                "procedure Connect;\nbegin\n  SystemLog('the other script')\nend;\nbegin\nend.\n");
    fDatabase->SetFilename(other);
    EXPECT_EQ(fDatabase->GetUniqueID(), u"script:"_s + other);
    ASSERT_TRUE(WaitLong([&] { return LogCount(u"the other script"_s) == 1 && fDatabase->GetState() == dsConnected; }));
}

// ConnectionAlive answering false reconnects in the same pass with a freshly loaded script and
// no Disconnect; GetCapabilities, asked without the database's lock from other threads all the
// while, never meets a freed host. Switching off then calls Disconnect once.
TEST_F(ScriptDatabase, ALostConnectionReconnectsWhileCapabilitiesAreAsked)
{
    const QString dead = fDir.filePath(u"dead"_s);
    ASSERT_NO_FATAL_FAILURE(Start(QByteArray(R"(
var Connects: integer;
procedure Connect;
begin
  Connects := Connects + 1;
  SystemLog('connect ' + IntToStr(Connects));
end;
procedure Disconnect;
begin
  SystemLog('disconnect');
end;
function ConnectionAlive: boolean;
begin
  Result := not FileExists(')") + dead.toUtf8()
                                  + R"(');
end;
function GetCapabilities: TDatabaseCapabilities;
begin
  Result := [dcUpdateItem, dcReverseLookup];
end;
begin
end.
)"));
    ASSERT_EQ(fDatabase->GetState(), dsConnected) << Log().join(u'\n').toStdString();
    dynamic_cast<TBaseDatabase&>(*fDatabase).SetRetryInterval(5);

    std::atomic<bool> stop {false};
    std::atomic<int> wrong {0};
    std::vector<std::thread> askers;
    for (int i = 0; i < 4; ++i)
        askers.emplace_back([&] {
            while (!stop) {
                const TDatabaseCapabilities answer = fDatabase->GetCapabilities();
                // Empty only in the moment between two hosts.
                if (answer != TDatabaseCapabilities() && answer != (dcUpdateItem | dcReverseLookup))
                    ++wrong;
            }
        });
    TStartupInstance::WriteFile(dead, "x");
    const bool lost = WaitLong([&] { return LogCount(u"Lost connection to "_s) >= 5; });
    QFile::remove(dead);
    const bool back = WaitLong([&] { return fDatabase->GetState() == dsConnected; });
    stop = true;
    for (std::thread& asker : askers)
        asker.join();
    ASSERT_TRUE(lost);
    ASSERT_TRUE(back);
    EXPECT_EQ(wrong.load(), 0);
    // Every connect ran on a fresh script; none was disconnected by the script.
    EXPECT_EQ(LogCount(u"connect 2"_s), 0);
    EXPECT_GE(LogCount(u"connect 1"_s), 5);
    EXPECT_EQ(LogCount(u"disconnect"_s), 0);

    fDatabase->SetActive(false);
    EXPECT_EQ(LogCount(u"disconnect"_s), 1);
}
