// The logs of outside schedulers and playout systems, read by the importers the program registers,
// against a real library on SQLite: each format's lines give the playlist they stand for (database
// items, files, dummies, fixed times, blocks), one hour or one block of it when asked, and a line
// that does not fit becomes an error item in its place while the rest of the file is read.
#include "db_backend_support.h"
#include "db_test_support.h"

#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/instance/database_list.h"
#include "app/instance/instance.h"
#include "audio/mux/multi_playlist.h"
#include "classes/enums/enum_conv.h"
#include "dbclient/access/db_access.h"
#include "dbclient/access/db_connection.h"
#include "playlist/cue/cue_sheet.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/foreign/foreign_importers.h"
#include "playlistio/storage/playlist_storage.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;
using namespace SendalonTypes;

// A namespace of its own: this file may share a unity unit with others.
namespace foreignplaylisttest {

// One entry per item: its kind and what tells it apart, then its fixed timing when the importer
// set one ("@Hard 08:00:00", "@Normal").
QString Describe(IPlaylistItem* iItem)
{
    QString text;
    if (IsErrorItem(iItem))
        text = u"error:"_s + iItem->GetTitle();
    else if (!iItem->GetDatabaseID().isEmpty())
        text = u"db:"_s + iItem->GetTitle();
    else if (IFilePlaylistItem* file = iItem->AsFile())
        text = u"file:%1=%2"_s.arg(file->GetFilename(), iItem->GetTitle());
    else if (QueryRef<IDummyPlaylistItem>(iItem))
        text = u"dummy:"_s + iItem->GetTitle();
    else
        text = u"?:"_s + iItem->GetTitle();
    if (!iItem->GetArtist().isEmpty() && !IsErrorItem(iItem))
        text += u"/"_s + iItem->GetArtist();
    const bool ownFile = iItem->AsFile() && iItem->GetDatabaseID().isEmpty();
    if (ownFile && iItem->GetItemType() != pitUnknown)
        text += u"#"_s + TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType());
    if (ownFile && iItem->GetDuration() > 0)
        text += u"(%1s)"_s.arg(iItem->GetDuration());
    if (iItem->GetCustomized()) {
        const TTiming timing = iItem->GetTiming();
        text += u"@"_s + TEnum<TTiming>::ToKey(timing);
        if (timing == timHard || timing == timSoft) {
            const int seconds = qRound(iItem->GetFixTime() * 86400);
            text += u" %1:%2:%3"_s.arg(seconds / 3600, 2, 10, QChar(u'0')).arg(seconds / 60 % 60, 2, 10, QChar(u'0')).arg(seconds % 60, 2, 10, QChar(u'0'));
        }
    }
    return text;
}

QStringList Describe(IPlaylist* iPlaylist)
{
    QStringList entries;
    for (int i = 0; i < iPlaylist->GetCount(); ++i)
        entries << Describe(iPlaylist->GetItem(i).get());
    return entries;
}

// The text in Windows-1252; a fixture that the code page cannot hold is a mistake of the test.
QByteArray EncodeWindows1252Checked(const QString& iText)
{
    bool lossless = true;
    QByteArray bytes = EncodeWindows1252(iText, &lossless);
    if (!lossless)
        throw std::runtime_error("the fixture does not fit Windows-1252");
    return bytes;
}

QString Padded(const QString& iText, int iWidth, QChar iFill = u' ')
{
    return iText.leftJustified(iWidth, iFill, true);
}

class ForeignPlaylistTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        const QString connectionString = SQLiteConnectionString(fDir.filePath(u"library.qvdb"_s));
        const QString databaseID = CreateLibraryWithStorage(TSQLSystem::SQLite, connectionString);
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[u"database.ini"_s] = LibraryDatabaseIni(TSQLSystem::SQLite, connectionString, databaseID);
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        auto* list = dynamic_cast<IDatabaseList*>(dynamic_cast<TInstanceData*>(fRun->get())->GetDatabases());
        auto& connection = dynamic_cast<TBaseDBConnection&>(*list->GetDatabase(0));
        ASSERT_EQ(connection.GetState(), dsConnected) << connection.GetErrorMessage().toStdString();
        // Three items of the library, known by their internal and external IDs.
        const std::pair<QString, QString> items[] = {
            {u"Song A"_s, u"EXT-A"_s}, {u"Song B"_s, u"CB 12345"_s}, {u"Spot C"_s, u"SPOT0001"_s}};
        for (const auto& [title, external] : items) {
            Ref<IPlaylistItem> item = CreateFileItem(fRun->get(), u"/srv/music/%1.wav"_s.arg(title));
            item->SetTitle(title);
            item->SetExternalID(external);
            item->SetDuration(180);
            fIDs << connection.AddPlaylistItem(item.get(), {});
        }
    }

    // The text with {A}, {B} and {C} replaced by the internal IDs of the three items.
    QString WithIDs(QString iText) const
    {
        return iText.replace(u"{A}"_s, fIDs[0]).replace(u"{B}"_s, fIDs[1]).replace(u"{C}"_s, fIDs[2]);
    }

    QString Write(const QString& iName, const QByteArray& iBytes) const
    {
        const QString path = fDir.filePath(iName);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(iBytes) != iBytes.size())
            throw std::runtime_error("cannot write a test file");
        return path;
    }

    // An importer of the class as the program registers it, set up as the import manager does:
    // relative names under /audio, no import tasks (the files need not exist).
    Ref<IPlaylistFileImporter> Importer(const QString& iClassID) const
    {
        auto importer = QueryRef<IPlaylistFileImporter>(
            FactoryOf(fRun->get())->CreateObjectByClassID(IID_IPlaylistImporter, iClassID));
        if (!importer)
            throw std::runtime_error("no importer class " + iClassID.toStdString());
        importer->SetAudioFileFolder(u"/audio"_s);
        importer->SetFileImportTasks({});
        return importer;
    }

    // The playlist of the whole file (hour and block -1), of one hour, or of one block.
    static QStringList Load(IPlaylistFileImporter* iImporter, const QString& iFile, int iHour, int iBlock)
    {
        Ref<IPlaylist> playlist = iHour == -1 && iBlock == -1 ? iImporter->LoadPlaylist(iFile, nullptr)
                                  : iBlock == -1              ? iImporter->LoadPlaylistHour(iFile, iHour, nullptr)
                                                              : iImporter->LoadPlaylistBlock(iFile, iHour, iBlock, nullptr);
        return Describe(playlist.get());
    }

    QTemporaryDir fDir;
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    QStringList fIDs;
};

struct TRequest {
    int Hour;
    int Block;
    QStringList Expected;
};

struct TFormatCase {
    const char* ClassID;
    const char* File;
    QString Content;  // {A}, {B}, {C}: the items' internal IDs; {DIR}: the file's folder
    bool Ansi;        // written in Windows-1252 (else UTF-8)
    std::vector<TRequest> Requests;
};

TEST_F(ForeignPlaylistTest, EachFormatGivesItsPlaylistByHourAndBlock)
{
    const QString unknown = u"error:Not found"_s;
    const QString tpiDir = u"{DIR}"_s;
    const TFormatCase cases[] = {
        // A header row is no time: an error item in its place, in every hour. The first item of an
        // hour starts at the full hour only when the whole file is read.
        {"CSV", "day.csv",
         u"Time,InternalID,ExternalID,File\n08:00,{A}\n08:10,,EXT-A\n08:20,,,Caf\u00e9.mp3\n09:00,99999\n09:05,,,\n09:10,{B}\n"_s,
         true,
         {{-1, -1, {u"error:"_s, u"db:Song A@Hard 08:00:00"_s, u"db:Song A"_s, u"file:/audio/Caf\u00e9.mp3=Caf\u00e9"_s,
                    unknown + u"@Hard 09:00:00"_s, u"db:Song B"_s}},
          {9, -1, {u"error:"_s, unknown, u"db:Song B"_s}}}},
        // No times in a Zara list: every hour asked for gets every file. A Windows name stays whole;
        // a relative one lies beside the list.
        {"Zara", "list.lst", u"2\n0\tC:\\Music\\One.mp3\n0\tsub/Two.mp3\n"_s, true,
         {{9, -1, {u"file:C:\\Music\\One.mp3=One"_s, u"file:{DIR}/sub/Two.mp3=Two"_s}},
          {17, -1, {u"file:C:\\Music\\One.mp3=One"_s, u"file:{DIR}/sub/Two.mp3=Two"_s}}}},
        {"TPI", "show.tpi",
         u",,O,ItemType,Jingle\n"
         "08:00,,B\n"
         "08:00:00,H,F,jingle.mp3,Station Jingle,The Voice\n"
         "08:00:30,N,I,{A}\n"
         "\n"
         ",,B\n"
         "08:03\tS\tE\tEXT-A\n"
         ",H,D,No time\n"
         "08:04,,X,foo\n"
         "08:05,,E,  \n"
         ",,R,ignored\n"
         "09:00,,B,5\n"
         "09:00,,D,Top of nine\n"
         "09:01,N,E,NOPE\n"_s,
         false,
         {{-1, -1, {u"file:/audio/jingle.mp3=Station Jingle/The Voice#Jingle@Hard 08:00:00"_s, u"db:Song A@Normal"_s,
                    u"db:Song A@Soft 08:03:00"_s, u"error:Start time must be given if timing is H or S"_s,
                    u"error:Unsupported line type: X"_s, u"error:ID field missing"_s, u"dummy:Top of nine"_s,
                    u"error:External ID NOPE not found@Normal"_s}},
          // A timing that needs a start is checked before the block: the error shows in each block
          // of its hour.
          {8, 1, {u"file:/audio/jingle.mp3=Station Jingle/The Voice#Jingle@Hard 08:00:00"_s, u"db:Song A@Normal"_s,
                  u"error:Start time must be given if timing is H or S"_s}},
          {8, 2, {u"db:Song A@Soft 08:03:00"_s, u"error:Start time must be given if timing is H or S"_s,
                  u"error:Unsupported line type: X"_s, u"error:ID field missing"_s}},
          {9, 5, {u"dummy:Top of nine"_s, u"error:External ID NOPE not found@Normal"_s}},
          {9, 1, {}}}},
        // The block of a simple CSV line is the minute of its time.
        {"SimpleCSVInternalID", "simple.csv",
         u"# a comment\n08:15,{A},not used\n08:15\t{B}\tTabbed\n08:30,99999,x\nbad,{A}\n09:15,{B}\n"_s, false,
         {{-1, -1, {u"db:Song A"_s, u"db:Song B"_s, unknown, u"error:"_s, u"db:Song B"_s}},
          {8, 15, {u"db:Song A"_s, u"db:Song B"_s, u"error:"_s}},
          {9, -1, {u"error:"_s, u"db:Song B"_s}}}},
        {"SimpleCSVExternalID", "simple-ext.csv", u"08:15,EXT-A\n08:16,\"CB 12345\",x\n"_s, false,
         {{8, 16, {u"db:Song B"_s}}}},
        {"SimpleCSVFilename", "simple-files.csv",
         u"# ItemType=Music\n08:15,\"x, y.mp3\",Quoted Title\n# ItemType=nothing\n08:16,plain.mp3,\n"_s, false,
         {{-1, -1, {u"file:/audio/x, y.mp3=Quoted Title#Music"_s, u"file:/audio/plain.mp3=plain"_s}}}},
        // The time may stand anywhere in a line.
        {"Powergold", "day.ptm", u"PG 08:00:00   {A}\n08:03:10 {B}\njunk\n09:00:00 99999\n"_s, true,
         {{-1, -1, {u"db:Song A@Hard 08:00:00"_s, u"db:Song B"_s, u"error:"_s, unknown + u"@Hard 09:00:00"_s}},
          {8, -1, {u"db:Song A"_s, u"db:Song B"_s, u"error:"_s}}}},
        {"MusicMaster", "mm.txt", u"08:00,{A}\n08:05,{B}\nbad\n09:00,{C}\n"_s, true,
         {{-1, -1, {u"db:Song A@Hard 08:00:00"_s, u"db:Song B"_s, u"error:"_s, u"db:Spot C@Hard 09:00:00"_s}},
          {9, -1, {u"error:"_s, u"db:Spot C"_s}}}},
        {"MusicGen", "mg.log", u"{A}  08:00:00\n{B} 08 05 00\n09:00:00\n{C} 09:00:00\n"_s, true,
         {{-1, -1, {u"db:Song A@Hard 08:00:00"_s, u"db:Song B"_s, u"error:"_s, u"db:Spot C@Hard 09:00:00"_s}}}},
        // Every new start time is a fixed start of its own.
        {"Ukimedia", "uki.txt", u"08:00,x,{A},a,b,c\n08:00,x,{B},a,b,c\n08:30,x,{A},a,b,c\n08:30,short\n"_s, true,
         {{-1, -1, {u"db:Song A@Hard 08:00:00"_s, u"db:Song B"_s, u"db:Song A@Hard 08:30:00"_s, u"error:"_s}},
          {8, -1, {u"db:Song A"_s, u"db:Song B"_s, u"db:Song A"_s, u"error:"_s}}}},
        // Block 3000 is minute 30, second 00.
        {"DynaMix", "dyna.log", u"08:30:00\tsong.mp3\t3:25\tDyna Title\n08:31:15\tother.mp3\t 2:05\tOther\ngarbage\n"_s, true,
         {{8, 3000, {u"file:/audio/song.mp3=Dyna Title(205s)"_s}},
          {-1, -1, {u"file:/audio/song.mp3=Dyna Title(205s)"_s, u"file:/audio/other.mp3=Other(125s)"_s}}}},
        {"DynaMixLST", "dyna.lst", u"08:30:00 LST Title\nlst.mp3\n08:45:10 Second\nsecond.mp3\nstray\n"_s, true,
         {{8, 3000, {u"file:/audio/lst.mp3=LST Title"_s}}, {8, 4510, {u"file:/audio/second.mp3=Second"_s}}}},
        {"ZillenbillerSA1", "ads.sa1",
         u"08:30 Werbung\n"_s + u"  0000001"_s + Padded(u"Spot_Eins"_s, 25) + u"  spot1.mp3\n"_s + u"09:15 Werbung\n"_s
             + u"  0000002"_s + Padded(u"Spot_Zwei"_s, 25) + u"  spot2.mp3\n"_s,
         true,
         {{9, 15, {u"file:/audio/spot2.mp3=Spot Zwei#Advertising"_s}},
          {-1, -1, {u"file:/audio/spot1.mp3=Spot Eins#Advertising"_s, u"file:/audio/spot2.mp3=Spot Zwei#Advertising"_s}}}},
        // A name's letters outside the list become "_" in the file name.
        {"SRText", "sr.txt",
         u"08:00 Skipped-Line 1 / 00:01 / x\nheader\n08:00 The Artist-A Song \u00f8 2,5 / 03:10 / rest\nfree text\n"
         "09:00 Solo 1 / 00:30 / y\n"_s,
         false,
         {{-1, -1, {u"file:{DIR}/The_Artist-A_Song__.wav=A Song \u00f8/The Artist"_s, u"file:{DIR}/Solo.wav=Solo"_s}},
          {9, -1, {u"file:{DIR}/Solo.wav=Solo"_s}}}},
        {"RadiohostCSCInternalID", "rh.csc", u"0815 1 {A}\n0830 2 {B}\ngarbage\n"_s, true,
         {{8, 15, {u"db:Song A"_s, u"error:Unable to parse line"_s}}}},
        {"RadiohostCSCExternalID", "rh.csc", u"0815 1 EXT-A\n"_s, true, {{8, 15, {u"db:Song A"_s}}}},
        {"NaturalLogInternalID", "nl.log", u"08:15:00 "_s + Padded(WithIDs(u"{A}"_s), 20) + u"\n08:16:00 short\n"_s, true,
         {{8, 15, {u"db:Song A"_s, u"error:Unable to parse line"_s}}}},
        {"NaturalLogExternalID", "nl.log", u"08:15:00 "_s + Padded(u"CB 12345"_s, 20) + u"x\n"_s, true,
         {{8, 15, {u"db:Song B"_s}}}},
        {"DutchDaletExternalID", "dd.log", u"08:15:00  "_s + Padded(u"SPOT0001"_s, 15) + u"\n"_s, true,
         {{8, 15, {u"db:Spot C"_s}}, {8, 16, {}}}},
        {"DutchDaletInternalID", "dd.log", u"08:15:00  "_s + Padded(WithIDs(u"{B}"_s), 15) + u"\n08:15:00 one blank\n"_s, true,
         {{-1, -1, {u"db:Song B"_s, u"error:Unable to parse line"_s}}}},
        {"TLFExternalID", "day.tlf", u"Starttime\tLength\tTitle\nn\tm\n08:15:00\t03:30\tSome title\tA\tB\tEXT-A\n"_s, true,
         {{8, 15, {u"error:Unable to parse line"_s, u"db:Song A"_s}}}},
        // Spots after the end of a break belong to no hour: only the whole file has them.
        {"RAMCOMM", "spots.txt", u"20,08:30\n11,spot1,x,y,Spot One\n21\n11,orphan\n\n99,other\n"_s, true,
         {{-1, -1, {u"file:{DIR}/spot1.mp3=Spot One#Advertising"_s, u"file:{DIR}/orphan.mp3=orphan#Advertising"_s}},
          {8, 30, {u"file:{DIR}/spot1.mp3=Spot One#Advertising"_s}}}},
        {"AAS", "aas.asc",
         Padded(u"EXT-A"_s, 10) + u" "_s + QString(30, u'.') + u"16 08:15:00\nnot a line\n"_s, true,
         {{8, 15, {u"db:Song A"_s}}, {8, 16, {}}}},
        {"EPower", "ep.asc", u"16/12/26 08:15:00 SPOT0001 rest\n"_s, true, {{8, 15, {u"db:Spot C"_s}}}},
        // The reference is looked up as the external ID "CB " and the number.
        {"TalpaOMS", "talpa.asc", Padded(u"12345"_s, 7) + u" "_s + QString(60, u'.') + u"16 08:15:00 1\n"_s, true,
         {{8, 15, {u"db:Song B"_s}}}},
        {"Meridian", "mer.txt",
         u"08:15|"_s + Padded(u"mer.mp3"_s, 21) + u"|"_s + Padded(u"Meridian Title"_s, 30, u'-') + u"|03:20\n"_s, true,
         {{8, 15, {u"file:/audio/mer.mp3=Meridian Title(200s)"_s}}}},
    };
    for (const TFormatCase& c : cases) {
        SCOPED_TRACE(c.ClassID);
        const QString content = WithIDs(c.Content);
        const QString path = Write(QString::fromLatin1(c.File), c.Ansi ? EncodeWindows1252Checked(content) : content.toUtf8());
        for (const TRequest& request : c.Requests) {
            SCOPED_TRACE(testing::Message() << "hour " << request.Hour << ", block " << request.Block);
            // A fresh importer per request: one that has read the file keeps nothing that counts.
            Ref<IPlaylistFileImporter> importer = Importer(QString::fromLatin1(c.ClassID));
            QStringList expected = request.Expected;
            expected.replaceInStrings(tpiDir, QDir::cleanPath(fDir.path()));
            EXPECT_EQ(Load(importer.get(), path, request.Hour, request.Block).join(u"\n"_s), expected.join(u"\n"_s));
        }
    }
}

}  // namespace foreignplaylisttest
