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
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cue_sheet.h"
#include "classes/envelope/envelope.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playlistio/foreign/foreign_importers.h"
#include "playlistio/storage/playlist_storage.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;
using namespace SendalonTypes;

// A namespace of its own: this file may share a unity unit with others.
namespace foreignplaylisttest {

// One entry per item: its kind and what tells it apart, then its fixed timing when the importer
// set one ("@Hard 08:00:00", "@Normal").
QStringList Describe(IPlaylist* iPlaylist);

QString Describe(IPlaylistItem* iItem)
{
    QString text;
    if (IsErrorItem(iItem))
        text = u"error:"_s + iItem->GetTitle();
    else if (!iItem->GetDatabaseID().isEmpty())
        text = u"db:"_s + iItem->GetTitle();
    else if (IFilePlaylistItem* file = iItem->AsFile())
        text = u"file:%1=%2"_s.arg(file->GetFilename(), iItem->GetTitle());
    else if (auto* container = dynamic_cast<IContainerLikePlaylistItem*>(iItem))
        text = u"container:%1{%2}"_s.arg(iItem->GetTitle(), Describe(container->GetPlaylist().get()).join(u", "_s));
    else if (QueryRef<IDummyPlaylistItem>(iItem))
        text = u"dummy:"_s + iItem->GetTitle();
    else
        text = u"?:"_s + iItem->GetTitle();
    if (!iItem->GetArtist().isEmpty() && !IsErrorItem(iItem))
        text += u"/"_s + iItem->GetArtist();
    const bool ownFile = iItem->AsFile() && iItem->GetDatabaseID().isEmpty();
    if ((ownFile || QueryRef<IDummyPlaylistItem>(iItem)) && iItem->GetItemType() != pitUnknown
        && iItem->GetItemType() != pitDummy)
        text += u"#"_s + TEnum<TPlaylistItemType>::ToKey(iItem->GetItemType());
    if ((ownFile || QueryRef<IDummyPlaylistItem>(iItem)) && iItem->GetDuration() > 0)
        text += u"(%1s)"_s.arg(iItem->GetDuration());
    if (const TTiming timing = iItem->GetTiming(); iItem->GetCustomized() || timing == timHard || timing == timSoft) {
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

// A spot line of a Zillenbiller advertising file, the same in the ".sa1" file read on its own and
// as the side file of a playlist: two blanks and the number, the title in 25 columns from the
// 10th, two blanks, the file from the 37th column.
QString SpotLine(const QString& iTitle, const QString& iFile)
{
    return u"  0000001"_s + Padded(iTitle, 25) + u"  "_s + iFile + u"\n"_s;
}

class ForeignPlaylistTest : public testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        const QString connectionString = SQLiteConnectionString(fDir.filePath(u"library.qvdb"_s));
        const QString databaseID = CreateLibraryWithStorage(TSQLSystem::SQLite, connectionString);
        // The breaks of the Carmen commercial log, each with its hour and block.
        startuptest::TStartupOptions options =
            startuptest::OfflineStartup("[CarmenCommercialImport]\nBreak0800=8-1\nBreak0830=8-2\nBreak0900=9-1\n"
                                        "[Zillenbiller]\nMusicFolder=/srv/zb\nTOHDuration=200\n");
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
         u"Time,InternalID,ExternalID,File\n08:00,{A}\n08:10,,EXT-A\n08:20,,,Caf\u00e9.mp3\n08:25,,,My Song.mp3\n"
         "08:30 , , EXT-A \n09:00,99999\n09:05,,,\n09:10,{B}\n"_s,
         true,
         // A blank inside a name belongs to it; blanks around a field do not.
         {{-1, -1, {u"error:"_s, u"db:Song A@Hard 08:00:00"_s, u"db:Song A"_s, u"file:/audio/Caf\u00e9.mp3=Caf\u00e9"_s,
                    u"file:/audio/My Song.mp3=My Song"_s, u"db:Song A"_s, unknown + u"@Hard 09:00:00"_s, u"db:Song B"_s}},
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
        {"MusicMaster", "mm.txt", u"08:00,{A}\n08:05,{B},Two Words\nbad\n09:00 , {C} \n"_s, true,
         {{-1, -1, {u"db:Song A@Hard 08:00:00"_s, u"db:Song B"_s, u"error:"_s, u"db:Spot C@Hard 09:00:00"_s}},
          {9, -1, {u"error:"_s, u"db:Spot C"_s}}}},
        {"MusicGen", "mg.log", u"{A}  08:00:00\n{B} 08 05 00\n09:00:00\n{C} 09:00:00\n"_s, true,
         {{-1, -1, {u"db:Song A@Hard 08:00:00"_s, u"db:Song B"_s, u"error:"_s, u"db:Spot C@Hard 09:00:00"_s}}}},
        // Every new start time is a fixed start of its own.
        // A blank in a field does not move the fields after it.
        {"Ukimedia", "uki.txt", u"08:00,x,{A},a,b,c\n08:00,x,{B},a,b,c\n08:30,x,{A},a,b,c\n08:30,short\n08:45,Two Words,{C},a b,c,d\n"_s,
         true,
         {{-1, -1, {u"db:Song A@Hard 08:00:00"_s, u"db:Song B"_s, u"db:Song A@Hard 08:30:00"_s, u"error:"_s,
                    u"db:Spot C@Hard 08:45:00"_s}},
          {8, -1, {u"db:Song A"_s, u"db:Song B"_s, u"db:Song A"_s, u"error:"_s, u"db:Spot C"_s}}}},
        // Block 3000 is minute 30, second 00.
        {"DynaMix", "dyna.log", u"08:30:00\tsong.mp3\t3:25\tDyna Title\n08:31:15\tother.mp3\t 2:05\tOther\ngarbage\n"_s, true,
         {{8, 3000, {u"file:/audio/song.mp3=Dyna Title(205s)"_s}},
          {-1, -1, {u"file:/audio/song.mp3=Dyna Title(205s)"_s, u"file:/audio/other.mp3=Other(125s)"_s}}}},
        {"DynaMixLST", "dyna.lst", u"08:30:00 LST Title\nlst.mp3\n08:45:10 Second\nsecond.mp3\nstray\n"_s, true,
         {{8, 3000, {u"file:/audio/lst.mp3=LST Title"_s}}, {8, 4510, {u"file:/audio/second.mp3=Second"_s}}}},
        // A spot before the first break belongs to no hour: only the whole file has it.
        {"ZillenbillerSA1", "ads.sa1",
         SpotLine(u"Early"_s, u"early.mp3"_s) + u"08:30 Werbung\n"_s + SpotLine(u"Spot_Eins"_s, u"spot1.mp3"_s)
             + u"09:15 Werbung\n"_s + SpotLine(u"Spot_Number_Two_Is_Longer"_s, u"spot2.mp3"_s),
         true,
         {{9, 15, {u"file:/audio/spot2.mp3=Spot Number Two Is Longer#Advertising"_s}},
          {0, 1, {}},
          {-1, -1, {u"file:/audio/early.mp3=Early#Advertising"_s, u"file:/audio/spot1.mp3=Spot Eins#Advertising"_s,
                    u"file:/audio/spot2.mp3=Spot Number Two Is Longer#Advertising"_s}}}},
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
        // Spots before the first break and after the end of a break belong to no hour: only the
        // whole file has them.
        {"RAMCOMM", "spots.txt", u"11,early,x,y,Early\n20,08:30\n11,spot1,x,y,Spot One\n21\n11,orphan\n\n99,other\n"_s, true,
         {{-1, -1, {u"file:{DIR}/early.mp3=Early#Advertising"_s, u"file:{DIR}/spot1.mp3=Spot One#Advertising"_s,
                    u"file:{DIR}/orphan.mp3=orphan#Advertising"_s}},
          {8, 30, {u"file:{DIR}/spot1.mp3=Spot One#Advertising"_s}},
          {0, 1, {}}}},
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

// The positions of a cueable item, "name=seconds" for those that are set.
QString Cues(IPlaylistItem* iItem)
{
    QStringList cues;
    for (TCuePositionType type : {ptCueIn, ptFadeIn, ptRamp1, ptRamp2, ptHookIn, ptHookOut, ptOutro, ptStartNext, ptFadeOut, ptCueOut})
        if (const double value = iItem->GetCuePosition(type); value != 0)
            cues << u"%1=%2"_s.arg(TEnum<TCuePositionType>::ToKey(type)).arg(value);
    return cues.join(u' ');
}

TEST_F(ForeignPlaylistTest, DigASShowsInBothFormsAndTheirElements)
{
    const QString show = Write(u"show.xml"_s, QByteArrayLiteral(
        "<Show><Track><Group><Title>Morning</Title>"
        "<Element><Title>Caf\xc3\xa9 Song</Title><Music_Performer>Band</Music_Performer><Music_Composer>Writer</Music_Composer>"
        "<Music_Empty></Music_Empty><File_Filename0>C:\\Audio\\song.WAV</File_Filename0><Time_Duration>180000</Time_Duration>"
        "<Fade_MarkIn>1000</Fade_MarkIn><Fade_MarkOut>0</Fade_MarkOut><Fade_FadeIn>500</Fade_FadeIn>"
        "<Fade_FadeOut>3000</Fade_FadeOut><Fade_LinkOut>2000</Fade_LinkOut><Fade_Intro>8000</Fade_Intro>"
        "<Fade_Gain>-1,5</Fade_Gain><Class>Music</Class><Info>note</Info></Element>"
        "<Element><Title>Talk</Title><Time_Duration>60000</Time_Duration><Class>Magazine</Class></Element>"
        "</Group></Track><Pool><Group><Title>Reserve</Title>"
        "<Element><Title>Spare</Title><File_Filename0>spare.mp3</File_Filename0><Class>Other</Class></Element>"
        "</Group></Pool></Show>"));
    const QString dir = QDir::cleanPath(fDir.path());
    struct TCase {
        const char* ClassID;
        QStringList Expected;
    };
    const TCase cases[] = {
        {"DigASImport",
         {u"dummy:Morning"_s, u"file:C:\\Audio\\song.WAV=Caf\u00e9 Song/Band#Music(180s)"_s, u"dummy:Talk#Show(60s)"_s,
          u"dummy:Reserve"_s, u"file:/audio/spare.mp3=Spare"_s}},
        // The audio lies beside the show, named by performer and title.
        {"DigASImportPortale",
         {u"dummy:Morning"_s, u"file:%1/Band-Cafe_Song.wav=Caf\u00e9 Song/Band#Music(180s)"_s.arg(dir),
          u"dummy:Talk#Show(60s)"_s, u"dummy:Reserve"_s, u"file:%1/Spare.mp3=Spare"_s.arg(dir)}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ClassID);
        Ref<IPlaylist> playlist = Importer(QString::fromLatin1(c.ClassID))->LoadPlaylist(show, nullptr);
        EXPECT_EQ(Describe(playlist.get()), c.Expected);
        ASSERT_GE(playlist->GetCount(), 2);
        Ref<IPlaylistItem> song = playlist->GetItem(1);
        // Fades and the link count back from the end when there is no cue-out: 180 - 3 and 180 - 2.
        EXPECT_EQ(Cues(song.get()), u"CueIn=1 FadeIn=1.5 Ramp1=8 StartNext=178 FadeOut=177"_s);
        EXPECT_DOUBLE_EQ(song->GetAmplification(), -1.5);
        EXPECT_EQ(song->GetComment(), u"note"_s);
        EXPECT_EQ(song->GetAttributes()->GetValue(u"Composer"_s), u"Writer"_s);
        EXPECT_EQ(song->GetAttributes()->GetValue(u"Performer"_s), u"Band"_s);
        EXPECT_EQ(song->GetAttributes()->IndexOfName(u"Empty"_s), -1) << "an empty element is no attribute";
    }

    const QString old = Write(u"old.xml"_s, QByteArrayLiteral(
        "<SHOW><ITEM><TITLE>News</TITLE><AUTHOR>Desk</AUTHOR><AUDIO><FILENAME>news.mp3</FILENAME></AUDIO>"
        "<FLAGS><STARTTYPE>0</STARTTYPE></FLAGS></ITEM><ITEM><TITLE>Block</TITLE></ITEM></SHOW>"));
    Ref<IPlaylist> playlist = Importer(u"DigASImport"_s)->LoadPlaylist(old, nullptr);
    EXPECT_EQ(Describe(playlist.get()), (QStringList{u"file:/audio/news.mp3=News/Desk"_s, u"container:Block{}"_s}));
    ASSERT_EQ(playlist->GetCount(), 2);
    EXPECT_TRUE(playlist->GetItem(0)->GetOptions().Contains(pioLinked));
    EXPECT_FALSE(playlist->GetItem(1)->GetOptions().Contains(pioLinked));

    const QString wrong = Write(u"wrong.xml"_s, QByteArrayLiteral("<Playlist><ITEM/></Playlist>"));
    try {
        Importer(u"DigASImport"_s)->LoadPlaylist(wrong, nullptr);
        ADD_FAILURE() << "a file of another root loaded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Not a valid DigAS Show file. Invalid start tag \"Playlist\""_s);
    }
}

TEST_F(ForeignPlaylistTest, DaccordNASElementsGoIntoTheContainersMadeBeforeThem)
{
    const QString plan = Write(u"plan.nas"_s, QByteArrayLiteral(
        "<OnAirTransmission>"
        "<OAElement Id=\"1\"><Title>Hour 8</Title><Duration>10:00</Duration><ElementType>Show</ElementType></OAElement>"
        "<OAElement Id=\"2\"><ParentElementId>1</ParentElementId><ElementType>Music</ElementType><MediaItem>"
        "<FileLocation>\\\\srv\\audio\\a.wav</FileLocation><Title>Track A</Title><MainInterpret></MainInterpret>"
        "<Author>Auth</Author><Duration>3:00</Duration><MarkerSet><MarkIn>0:01</MarkIn><CrossOut>2:55</CrossOut>"
        "</MarkerSet></MediaItem></OAElement>"
        "<OAElement Id=\"3\"><ParentElementId>4</ParentElementId><Title>Early child</Title><ElementType>Story</ElementType></OAElement>"
        "<OAElement Id=\"4\"><Title>Later box</Title></OAElement>"
        "<OAElement Id=\"5\"><ParentElementId>4</ParentElementId><Title>Late child</Title><Duration>0:30</Duration></OAElement>"
        "<OAElement Id=\"6\"><ParentElementId>6</ParentElementId><Title>Own parent</Title></OAElement>"
        "<OAElement Id=\"7\"><ParentElementId>6</ParentElementId><Title>In own parent</Title></OAElement>"
        "</OnAirTransmission>"));
    Ref<IPlaylist> playlist = Importer(u"DaccordNAS"_s)->LoadPlaylist(plan, nullptr);
    // Element 3 names its container before the container exists: it stays at the top. Element 6
    // names itself: it is a container at the top (not inside itself) that holds element 7.
    EXPECT_EQ(Describe(playlist.get()),
              (QStringList{u"container:Hour 8{file:\\\\srv\\audio\\a.wav=Track A/Auth#Music(180s)}"_s,
                           u"dummy:Early child#News"_s, u"container:Later box{dummy:Late child(30s)}"_s,
                           u"container:Own parent{dummy:In own parent}"_s}));
    auto* hour = dynamic_cast<IContainerLikePlaylistItem*>(playlist->GetItem(0).get());
    ASSERT_TRUE(hour);
    EXPECT_EQ(Cues(hour->GetPlaylist()->GetItem(0).get()), u"CueIn=1 StartNext=175"_s);

    const QString wrong = Write(u"wrong.nas"_s, QByteArrayLiteral("<Transmission/>"));
    try {
        Importer(u"DaccordNAS"_s)->LoadPlaylist(wrong, nullptr);
        ADD_FAILURE() << "a file of another root loaded";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Not a valid d'accord NAS file. Invalid start tag \"Transmission\""_s);
    }
}

TEST_F(ForeignPlaylistTest, CarmenBreaksByTheirConfiguredHourAndBlock)
{
    const QString log = Write(u"log.rec"_s, WithIDs(u"Break0800={A};0;{B}\nBreak0830=\"{C}\"\nUnmapped={B}\nBreak0900=99999\n"_s).toLatin1());
    // A break without an entry is read only with the whole file; "0" is no item.
    const TRequest requests[] = {
        {-1, -1, {u"db:Song A"_s, u"db:Song B"_s, u"db:Spot C"_s, u"db:Song B"_s, u"error:Not found"_s}},
        {8, -1, {u"db:Song A"_s, u"db:Song B"_s, u"db:Spot C"_s}},
        {8, 2, {u"db:Spot C"_s}},
        {9, 1, {u"error:Not found"_s}},
        {10, -1, {}},
    };
    for (const TRequest& r : requests) {
        SCOPED_TRACE(testing::Message() << "hour " << r.Hour << ", block " << r.Block);
        EXPECT_EQ(Load(Importer(u"CarmenCommercial"_s).get(), log, r.Hour, r.Block), r.Expected);
    }

    // Without any database the log is not read at all.
    startuptest::TStartupInstance bare(startuptest::OfflineStartup());
    auto importer = QueryRef<IPlaylistFileImporter>(
        FactoryOf(bare.get())->CreateObjectByClassID(IID_IPlaylistImporter, u"CarmenCommercial"_s));
    ASSERT_TRUE(importer);
    try {
        importer->LoadPlaylist(log, nullptr);
        ADD_FAILURE() << "the log loaded without a database";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"This import filter needs a working database connection."_s);
    }
}

TEST_F(ForeignPlaylistTest, EDTSectionsAreNumberedFilesWithLinksAndFades)
{
    QDir().mkpath(fDir.filePath(u"show"_s));
    const QString timeline = Write(u"show.edt"_s,
                                   u"Mark=1\nName=Artist One - Title One\nLength=180000\nPosition=0\nFade=~1000!-30~5000!-6\n"
                                   "Mark=2\nName=Only Title\nLength=120000\nPosition=30000\nColour=7\n"
                                   "Mark=3\nName=Third \u00e9\nPosition=65000\nLength=60000\n"_s.toUtf8());
    Ref<IPlaylistFileImporter> importer = Importer(u"EDT"_s);
    importer->SetAudioFileExtension(u"wav"_s);
    Ref<IPlaylist> playlist = importer->LoadPlaylist(timeline, nullptr);
    const QString folder = QDir::cleanPath(fDir.path()) + u"/show/"_s;
    EXPECT_EQ(Describe(playlist.get()), (QStringList{u"file:"_s + folder + u"0.wav=Title One/Artist One(180s)"_s,
                                                     u"file:"_s + folder + u"1.wav=Only Title(120s)"_s,
                                                     u"file:"_s + folder + u"2.wav=Third \u00e9(60s)"_s}));
    ASSERT_EQ(playlist->GetCount(), 3);
    // Each position links the item before: 30 s after the first, 35 s after the second.
    EXPECT_EQ(Cues(playlist->GetItem(0).get()), u"StartNext=30"_s);
    EXPECT_EQ(Cues(playlist->GetItem(1).get()), u"StartNext=35"_s);
    EXPECT_EQ(Cues(playlist->GetItem(2).get()), u""_s);
    // The chain's last entry is a point too; an envelope that starts and ends above silence is
    // closed at 0 and at the item's end.
    Ref<IEnvelope> envelope = playlist->GetItem(0)->GetVolumeEnvelope();
    std::vector<std::pair<double, double>> points;
    for (int i = 0; i < envelope->GetCount(); ++i)
        points.emplace_back(envelope->GetPosition(i), envelope->GetValue(i));
    std::sort(points.begin(), points.end());
    EXPECT_EQ(points, (std::vector<std::pair<double, double>>{{0, -200}, {1, -30}, {5, -6}, {180, -200}}));
    EXPECT_EQ(playlist->GetItem(1)->GetVolumeEnvelope()->GetCount(), 0);
}

TEST_F(ForeignPlaylistTest, ZillenbillerPlaylistWithItsBreaksPlacedByTime)
{
    const QString playlistText = u"10:00:00M---\n"
                                 "10:03:20D-M-1234-05\t<03:30>\t08\t(00:01:50 - 03:25:00)\tArtist Tab\tTitle Tab\n"
                                 "10:06:50D-M-0042-11 <04:00>  12\t(00:00:00 - 03:50:00)  "_s
                                 + Padded(u"Blank Artist \u00c4"_s, 20) + u" "_s + Padded(u"Blank Title"_s, 20) + u"\n"_s
                                 + u"10:10:50J-B  <00:10>  02  (00:00:10 - 00:09:50)  C:\\Jingles\\id.wav\n"
                                   "garbage line\n"
                                   "11:00:00M---\n"_s;
    // The side file's spot lines are those of the ".sa1" file read on its own: "_" is a blank, the
    // title has 25 columns.
    const QString sideText = u"10:05 Break One 10:05\n"_s + SpotLine(u"Spot_One"_s, u"spot1.mp3"_s) + u"\n"_s
                             + SpotLine(u"Dropped"_s, u"dropped.mp3"_s) + u"10:30 Break Two 10:30\n"_s
                             + SpotLine(u"Spot Two"_s, u"spot2.mp3"_s) + SpotLine(u"Spot Three Has A Long Name"_s, u"spot3.mp3"_s)
                             + u"23:59 Late Break 23:59\n"_s + SpotLine(u"Spot Late"_s, u"late.mp3"_s);
    const QString list = Write(u"day.pl1"_s, EncodeWindows1252Checked(playlistText));
    Write(u"day.sa1"_s, EncodeWindows1252Checked(sideText));

    Ref<IPlaylist> playlist = Importer(u"Zillenbiller"_s)->LoadPlaylist(list, nullptr);
    // A break goes before the first item that starts after it: 10:05 before the item at 10:06:50,
    // 10:30 before the top of hour 11, 23:59 at the end.
    EXPECT_EQ(Describe(playlist.get()),
              (QStringList{u"dummy:Top of the hour/10:00:00(200s)@Hard 10:00:00"_s,
                           u"file:/srv/zb/1234/05.mp3=Title Tab/Artist Tab(210s)"_s,
                           u"container:Break One{file:/audio/spot1.mp3=Spot One}@Soft 10:05:00"_s,
                           u"file:/srv/zb/0042/11.mp3=Blank Title/Blank Artist \u00c4(240s)"_s,
                           u"file:C:\\Jingles\\id.wav=id(10s)"_s, u"dummy:garbage line/?"_s,
                           u"container:Break Two{file:/audio/spot2.mp3=Spot Two, file:/audio/spot3.mp3=Spot Three Has A Long Nam}@Soft 10:30:00"_s,
                           u"dummy:Top of the hour/11:00:00(200s)@Hard 11:00:00"_s,
                           u"container:Late Break{file:/audio/late.mp3=Spot Late}@Soft 23:59:00"_s}));
    ASSERT_EQ(playlist->GetCount(), 9);
    EXPECT_EQ(Cues(playlist->GetItem(1).get()), u"CueIn=1.5 Ramp1=8 FadeOut=205"_s);
    EXPECT_EQ(Cues(playlist->GetItem(4).get()), u"CueIn=0.1 Ramp1=2 FadeOut=9.5"_s);
    EXPECT_EQ(playlist->GetItem(0)->GetColor(), TColor(65280));
    EXPECT_EQ(playlist->GetItem(2)->GetColor(), TColor(255));
    EXPECT_EQ(playlist->GetItem(4)->GetColor(), TColor(65535));
}

// The failure of a text note that cannot be opened, and of a playlist file that names itself.
QString NoteError(const QString& iFile)
{
    return u"Cannot open "_s + iFile;
}

QString SelfError(const QString& iFile)
{
    const QString path = QFileInfo(iFile).canonicalFilePath();
    return u"Playlist file includes itself: %1 \u2192 %1"_s.arg(path);
}

// An entry whose item cannot be made (a text note that cannot be opened, a playlist file the read
// guard refuses because it is the file being read) becomes an error item titled with the failure
// in its place, a warning of the import, and the rest of the file loads.
TEST_F(ForeignPlaylistTest, WholeFileEntriesThatCannotBeMadeBecomeErrorItems)
{
    const QString dir = QDir::cleanPath(fDir.path());
    const QString missing = dir + u"/missing.txt"_s;
    QDir().mkpath(fDir.filePath(u"timeline"_s));
    struct TCase {
        const char* ClassID;
        const char* File;
        QString Content;
        QStringList Expected;  // {MISSING}: the note's error; {SELF}: the refused nested read of the file
    };
    const TCase cases[] = {
        {"DigASImport", "old.xml",
         u"<SHOW><ITEM><TITLE>Note</TITLE><AUDIO><FILENAME>{MISS}</FILENAME></AUDIO></ITEM>"
         "<ITEM><TITLE>Next</TITLE><AUDIO><FILENAME>next.mp3</FILENAME></AUDIO></ITEM></SHOW>"_s,
         {u"{MISSING}"_s, u"file:/audio/next.mp3=Next"_s}},
        {"DigASImport", "show.xml",
         u"<Show><Track><Group><Title>G</Title><Element><Title>Note</Title><File_Filename0>{MISS}</File_Filename0>"
         "<Class>Music</Class></Element><Element><Title>Next</Title><File_Filename0>next.mp3</File_Filename0></Element>"
         "</Group></Track></Show>"_s,
         {u"dummy:G"_s, u"{MISSING}"_s, u"file:/audio/next.mp3=Next"_s}},
        // The plan names itself as an element's file: the read guard refuses it.
        {"DaccordNAS", "plan.nas",
         u"<OnAirTransmission><OAElement Id=\"1\"><Title>Box</Title></OAElement>"
         "<OAElement Id=\"2\"><ParentElementId>1</ParentElementId><MediaItem><FileLocation>{MISS}</FileLocation>"
         "<Title>Note</Title></MediaItem></OAElement>"
         "<OAElement Id=\"3\"><MediaItem><FileLocation>{DIR}/plan.nas</FileLocation><Title>Self</Title></MediaItem></OAElement>"
         "<OAElement Id=\"4\"><ParentElementId>1</ParentElementId><Title>After</Title></OAElement>"
         "</OnAirTransmission>"_s,
         {u"container:Box{{MISSING}, dummy:After}"_s, u"{SELF}"_s}},
        // The timeline's files are numbered notes here, none of which exists.
        {"EDT", "timeline.edt", u"Mark=1\nName=First - One\nLength=1000\nMark=2\nName=Second\n"_s,
         {u"{MISSING0}"_s, u"{MISSING1}"_s}},
        {"Zillenbiller", "day.pl1",
         u"10:10:50J-B  <00:10>  02  (00:00:10 - 00:09:50)  {MISS}\n10:11:00J-B  <00:10>  02  (00:00:10 - 00:09:50)  id.wav\n"_s,
         {u"{MISSING}"_s, u"file:/audio/id.wav=id(10s)"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.ClassID);
        const QString path = Write(QString::fromLatin1(c.File),
                                   QString(c.Content).replace(u"{MISS}"_s, missing).replace(u"{DIR}"_s, dir).toUtf8());
        Ref<IPlaylistFileImporter> importer = Importer(QString::fromLatin1(c.ClassID));
        if (QByteArray(c.ClassID) == "EDT")
            importer->SetAudioFileExtension(u"txt"_s);
        Ref<IPlaylist> playlist;
        ASSERT_NO_THROW(playlist = importer->LoadPlaylist(path, nullptr));
        QStringList expected = c.Expected;
        expected.replaceInStrings(u"{MISSING0}"_s, u"error:"_s + NoteError(dir + u"/timeline/0.txt"_s));
        expected.replaceInStrings(u"{MISSING1}"_s, u"error:"_s + NoteError(dir + u"/timeline/1.txt"_s));
        expected.replaceInStrings(u"{MISSING}"_s, u"error:"_s + NoteError(missing));
        expected.replaceInStrings(u"{SELF}"_s, u"error:"_s + SelfError(path));
        EXPECT_EQ(Describe(playlist.get()).join(u"\n"_s), expected.join(u"\n"_s));
        // The failures are the import's warnings too.
        const QString warnings = importer->GetWarnings()->GetText();
        EXPECT_TRUE(warnings.contains(u"Cannot open "_s + dir)) << warnings.toStdString();
    }
}

// The cue sheets beside the files of a log, read with each import: the files that have one get
// it, the others none, and a sheet written between two imports is found by the second.
TEST_F(ForeignPlaylistTest, EachImportFindsTheCueSheetsBesideItsFiles)
{
    const QString dir = QDir::cleanPath(fDir.path());
    const QByteArray sheet = "FILE \"x.mp3\" MP3\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    QString log;
    for (int i = 0; i < 12; ++i)
        log += u"08:%1:00\t%2/song%3.mp3\t3:00\tSong %3\n"_s.arg(i, 2, 10, QChar(u'0')).arg(dir).arg(i);
    const QString path = Write(u"sheets.log"_s, EncodeWindows1252Checked(log));
    Write(u"song9.mp3.cue"_s, sheet);
    const auto withSheets = [&] {
        Ref<IPlaylist> playlist = Importer(u"DynaMix"_s)->LoadPlaylist(path, nullptr);
        QList<int> indexes;
        for (int i = 0; i < playlist->GetCount(); ++i)
            if (playlist->GetItem(i)->GetCueData()->GetCount() > 0)
                indexes << i;
        EXPECT_EQ(playlist->GetCount(), 12);
        return indexes;
    };
    EXPECT_EQ(withSheets(), QList<int>{9});
    Write(u"song11.mp3.cue"_s, sheet);
    EXPECT_EQ(withSheets(), (QList<int>{9, 11}));
}

TEST(ForeignPlaylistText, QuotedFieldsNamesAndTaskSets)
{
    const std::pair<const char*, QStringList> fields[] = {
        {"a,b,c", {u"a"_s, u"b"_s, u"c"_s}},
        {"\"x, y\",z", {u"x, y"_s, u"z"_s}},
        {"\"say \"\"hi\"\"\",", {u"say \"hi\""_s, u""_s}},
        {",,", {u""_s, u""_s, u""_s}},
        {"", {u""_s}},
        {" a , b", {u" a "_s, u" b"_s}},  // strict: blanks belong to the fields
    };
    for (const auto& [line, expected] : fields)
        EXPECT_EQ(SplitQuotedFields(QString::fromUtf8(line), u','), expected) << line;
    // Comma text: blanks around a field are separators, blanks inside a name and inside quotes
    // are not.
    const std::pair<const char*, QStringList> commaText[] = {
        {"08:20,,,My Song.mp3", {u"08:20"_s, u""_s, u""_s, u"My Song.mp3"_s}},
        {" a , b ,c ", {u"a"_s, u"b"_s, u"c"_s}},
        {"x, \" quoted , text \" ,y", {u"x"_s, u" quoted , text "_s, u"y"_s}},
        {"a,", {u"a"_s, u""_s}},
        {"\t\t", {u""_s}},
    };
    for (const auto& [line, expected] : commaText)
        EXPECT_EQ(foreignio::SplitCommaText(QString::fromUtf8(line)), expected) << line;
    // The same reading with another delimiter, as the M3U extension fields use it.
    EXPECT_EQ(SplitQuotedFields(u"a|\"b|c\"|"_s, u'|'), (QStringList{u"a"_s, u"b|c"_s, u""_s}));

    const std::pair<QString, QString> names[] = {
        {u"\u00e4\u00e5\u00f6\u00c4\u00c5\u00d6\u00e9\u00e8\u00c9"_s, u"aaoAAOeeE"_s},
        {u"Band - Song (Live) \u00f8"_s, u"Band_-_Song__Live___"_s},
        {u"ok-123_x"_s, u"ok-123_x"_s},
    };
    for (const auto& [text, expected] : names)
        EXPECT_EQ(foreignio::SanitizeFileName(text), expected) << text.toStdString();

    const TFileImportTasks fallback{fitQMD};
    const std::pair<QString, TFileImportTasks> sets[] = {
        {TEnumSet<TFileImportTasks>::ToString(TFileImportTasks{fitDuration, fitTilde}), TFileImportTasks{fitDuration, fitTilde}},
        {u"-"_s, TFileImportTasks{}},
        {u"all"_s, TEnumSet<TFileImportTasks>::AllValues()},
        {u""_s, fallback},
        // One unknown name: the whole set cannot be read.
        {TEnumSet<TFileImportTasks>::ToString(TFileImportTasks{fitDuration}) + u",NoSuchTask"_s, fallback},
    };
    for (const auto& [text, expected] : sets)
        EXPECT_EQ(TEnumSet<TFileImportTasks>::ToString(foreignio::ImportTasksFromText(text, fallback)),
                  TEnumSet<TFileImportTasks>::ToString(expected))
            << text.toStdString();
}

}  // namespace foreignplaylisttest
