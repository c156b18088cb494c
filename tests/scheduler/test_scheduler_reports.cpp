// The report exporters as the program's start-up registers them: every format written from a
// small play log and compared byte for byte with files written by hand from the format tables
// (fixtures/reports, made by make_expected.py there: windows-1252, CR LF); the classes, their
// report types and parameters; exports that fail and leave no file.
#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "scheduler/reports/report_exporters.h"
#include "scheduler/reports/report_module.h"
#include "scheduler/reports/report_source.h"
#include "dbclient/access/sql_db_access.h"
#include "scheduler/reports/report_values.h"

#include "../app/startup_instance.h"
#include "../log_texts.h"
#include "../db/db_backend_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QLocale>
#include <QtCore/QProcess>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using namespace DBReportsTypes;
using startuptest::TStartupInstance;

namespace {

QString Fixture(const QString& iName)
{
    return QFileInfo(QString::fromUtf8(__FILE__)).absolutePath() + u"/fixtures/reports/"_s + iName;
}

QByteArray ReadBytes(const QString& iPath)
{
    QFile file(iPath);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QStringList WithValues(QStringList iParameters, const QStringList& iChanges)
{
    for (const QString& change : iChanges) {
        const QString name = change.section(u'=', 0, 0);
        bool found = false;
        for (QString& line : iParameters)
            if (line.section(u'=', 0, 0) == name) {
                line = change;
                found = true;
            }
        if (!found)
            throw std::runtime_error("no parameter " + name.toStdString());
    }
    return iParameters;
}

// The text of a file through the iconv program, as windows-1252.
QString ThroughIconv(const QString& iPath)
{
    QProcess iconv;
    iconv.start(u"iconv"_s, {u"-f"_s, u"WINDOWS-1252"_s, u"-t"_s, u"UTF-8"_s, iPath});
    if (!iconv.waitForFinished(60000) || iconv.exitStatus() != QProcess::NormalExit || iconv.exitCode() != 0)
        return u"<iconv failed>"_s;
    return QString::fromUtf8(iconv.readAllStandardOutput());
}

class SchedulerReports : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Dates, times, decimal separators and upper case follow the station's locale.
        fLocale = QLocale();
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        ASSERT_TRUE(fDir.isValid());
        fModule = fRun.Module<TDBReportsModule>();
        ASSERT_TRUE(fModule);
        fItems = ItemsFromFixture();
    }
    void TearDown() override { QLocale::setDefault(fLocale); }

    IFactory* Factory() const { return FactoryOf(fRun.instance()); }

    // The items of items.json made through the factory as a database load would make them.
    Ref<IPlaylist> ItemsFromFixture() const
    {
        Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
        Ref<IPersistentArray> items = LoadPersistentStorageFromFile(Fixture(u"items.json"_s))->AsArray();
        for (int i = 0; i < items->GetCount(); ++i) {
            Ref<IPersistentObject> source = items->GetItem(i)->AsObject();
            auto item = QueryRef<IPlaylistItem>(Factory()->CreateObjectByClassID(IID_IPlaylistItem, u"Dummy"_s));
            item->SetDatabaseID(source->FindString(u"ID"_s, {}));
            item->SetTitle(source->FindString(u"Title"_s, {}));
            item->SetArtist(source->FindString(u"Artist"_s, {}));
            item->SetItemType(TEnum<TPlaylistItemType>::FromKey(source->FindString(u"Type"_s, {}), pitUnknown, true));
            item->SetDuration(source->FindNumber(u"Duration"_s, 0));
            Ref<IPersistentObject> attributes;
            if (source->FindObject(u"Attributes"_s, attributes))
                for (const QString& name : attributes->GetNamesArray())
                    item->GetAttributes()->Add(name + u'=' + attributes->FindString(name, {}));
            playlist->Add(item.get());
        }
        return playlist;
    }

    // Saves through a new exporter of iClassID; the file's path.
    QString Save(const QString& iClassID, TDBReportType iType, const QString& iRows, const QStringList& iChanges,
                 double iPeriod, QStringList* oWarnings = nullptr)
    {
        Ref<IDBReportExporter> exporter = fModule->CreateReportExporter(iClassID);
        if (!exporter)
            throw std::runtime_error("no exporter " + iClassID.toStdString());
        const QString path = fDir.filePath(iClassID + u".out"_s);
        Ref<IPersistentStorage> rows = LoadPersistentStorageFromFile(Fixture(iRows));
        exporter->SaveReport(nullptr, path, iType, iPeriod, WithValues(exporter->GetExportParameters(), iChanges),
                             rows.get(), iType == rtLog || iType == rtItemStats ? fItems.get() : nullptr, nullptr);
        if (oWarnings) {
            Ref<IStrings> warnings = exporter->GetWarnings();
            for (int i = 0; i < warnings->GetCount(); ++i)
                *oWarnings << warnings->GetItem(i);
        }
        return path;
    }

    QLocale fLocale;
    TStartupInstance fRun{startuptest::OfflineStartup()};
    QTemporaryDir fDir;
    Ref<TDBReportsModule> fModule;
    Ref<IPlaylist> fItems;
};

TEST_F(SchedulerReports, EveryFormatWritesTheHandWrittenFile)
{
    const QString cutCompany =
        u"Row 3: record company cut to 20 characters: \"A record company with a far too long name\""_s;
    struct Case {
        QString ClassID;
        TDBReportType Type;
        QString Rows;
        QStringList Changes;
        double Period;
        QString Expected;
        QStringList Warnings;
    };
    const Case cases[] = {
        {u"CSV"_s, rtLog, u"log.json"_s, {}, 1, u"expected_csv_log.csv"_s, {}},
        {u"CSV"_s, rtArtistStats, u"artiststats.json"_s, {}, 7, u"expected_csv_artists.csv"_s, {}},
        {u"GEMAGVLv4"_s, rtLog, u"log.json"_s, {u"JingleTypes=Jingle"_s}, 1, u"expected_gema.txt"_s, {}},
        {u"SUISA"_s, rtLog, u"log.json"_s, {u"Sender=Radio Test"_s, u"Attribute_Label="_s}, 1, u"expected_suisa.csv"_s, {}},
        {u"Gramo"_s, rtLog, u"log.json"_s, {}, 1, u"expected_gramo.txt"_s, {}},
        {u"Gramex"_s, rtLog, u"log.json"_s, {u"StationID=R1"_s, u"ShowName=Morning"_s}, 1, u"expected_gramex.txt"_s,
         {cutCompany}},
        {u"UPFR"_s, rtLog, u"log.json"_s, {}, 1, u"expected_upfr.csv"_s, {}},
        {u"ZAMP"_s, rtItemStats, u"itemstats.json"_s, {}, 1, u"expected_zamp.csv"_s, {}},
        {u"ZAiKS"_s, rtItemStats, u"itemstats.json"_s, {}, 1, u"expected_zaiks.csv"_s, {}},
        {u"CREDIDAM"_s, rtItemStats, u"itemstats.json"_s, {}, 1, u"expected_credidam.csv"_s, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Expected.toStdString());
        QStringList warnings;
        const QString path = Save(c.ClassID, c.Type, c.Rows, c.Changes, c.Period, &warnings);
        const QByteArray written = ReadBytes(path);
        const QByteArray expected = ReadBytes(Fixture(c.Expected));
        ASSERT_FALSE(expected.isEmpty());
        EXPECT_EQ(written, expected) << "written:\n" << written.toStdString();
        EXPECT_EQ(warnings, c.Warnings);
        // The file is the code page's text: the accented letter one byte, the Cyrillic name the
        // code page lacks its replacement, never UTF-8.
        const QString text = ThroughIconv(path);
        EXPECT_TRUE(text.contains(u"Mira Solé"_s, Qt::CaseInsensitive)) << text.toStdString();
        EXPECT_FALSE(written.contains("\xC3\xA9")) << "UTF-8 in the file";
        EXPECT_FALSE(text.contains(u"Кино"_s));
    }
}

// A character beyond the basic plane is one character of a fixed-width field, and one
// replacement byte in the file: the record keeps its width whether the title is cut or filled.
TEST_F(SchedulerReports, FixedWidthCountsCharactersNotCodeUnits)
{
    const QString note = u"\U0001F3B5"_s;  // two UTF-16 code units
    const std::pair<QString, QByteArray> titles[] = {
        {QString(48, u'x') + note, QByteArray(48, 'x') + "? "},
        {QString(49, u'x') + note + note, QByteArray(49, 'x') + "?"},
    };
    for (const auto& [title, field] : titles) {
        fItems->GetItem(1)->SetTitle(title);
        QStringList warnings;
        const QList<QByteArray> lines = ReadBytes(Save(u"Gramo"_s, rtLog, u"log.json"_s, {}, 1, &warnings)).split('\n');
        ASSERT_EQ(lines.size(), 4);
        EXPECT_EQ(lines[1].size(), 293 + 1);  // and its CR
        EXPECT_EQ(lines[1].mid(101, 50), field);
        EXPECT_TRUE(warnings.isEmpty());  // Gramo cuts its title as the format says
    }
}

TEST_F(SchedulerReports, ClassesParametersAndStoredValues)
{
    // The module gives the factory the nine exporters in their order.
    struct ClassCase {
        QString ID;
        QString Description;
        QString Extension;
        TDBReportTypes Types;
        int Parameters;
    };
    const TDBReportTypes all = TDBReportTypes{rtLog, rtItemStats, rtArtistStats, rtItemTypeStats};
    const ClassCase expected[] = {
        {u"CSV"_s, u"CSV file"_s, u"csv"_s, all, 0},
        {u"GEMAGVLv4"_s, u"GEMAGVLv4"_s, u"txt"_s, {rtLog}, 7},
        {u"SUISA"_s, u"SUISA"_s, u"csv"_s, {rtLog}, 18},
        {u"Gramo"_s, u"Gramo"_s, u"txt"_s, {rtLog}, 5},
        {u"Gramex"_s, u"Gramex"_s, u"txt"_s, {rtLog}, 17},
        {u"UPFR"_s, u"UPFR"_s, u"csv"_s, {rtLog}, 0},
        {u"ZAMP"_s, u"ZAMP"_s, u"csv"_s, {rtItemStats}, 7},
        {u"ZAiKS"_s, u"ZAiKS/ZPAV"_s, u"csv"_s, {rtItemStats}, 7},
        {u"CREDIDAM"_s, u"CREDIDAM/UCMR-ADA"_s, u"csv"_s, {rtItemStats}, 7},
    };
    const QList<Ref<IFactoryClass>> classes = Factory()->GetClasses(IID_IDBReportExporter);
    ASSERT_EQ(classes.size(), std::size(expected));
    for (qsizetype i = 0; i < classes.size(); ++i) {
        SCOPED_TRACE(expected[i].ID.toStdString());
        auto* adapter = dynamic_cast<TDBReportExporterClassAdapter*>(classes[i].get());
        ASSERT_TRUE(adapter);
        EXPECT_EQ(adapter->GetClassID(), expected[i].ID);
        EXPECT_EQ(adapter->GetClassDescription(), expected[i].Description);
        EXPECT_EQ(adapter->GetExtensions(), QStringList{expected[i].Extension});
        EXPECT_EQ(adapter->GetReportTypes(), expected[i].Types);  // without an object
        EXPECT_EQ(adapter->GetExportParameters().size(), expected[i].Parameters);
    }

    // The parameters are a copy: a change does not reach the declared defaults.
    Ref<IDBReportExporter> gramex = fModule->CreateReportExporter(u"Gramex"_s);
    QStringList parameters = gramex->GetExportParameters();
    ASSERT_EQ(parameters.size(), 17);
    EXPECT_EQ(parameters.mid(0, 4), (QStringList{u"StationID="_s, u"ShowName="_s, u"MiscInfo="_s,
                                                  u"CopyrightOwner1Attribute=Copyright Owner 1"_s}));
    EXPECT_EQ(parameters.last(), u"ISRCAttribute=ISRC"_s);
    parameters[0] = u"StationID=R9"_s;
    EXPECT_EQ(gramex->GetExportParameters().first(), u"StationID="_s);
    EXPECT_TRUE(fModule->CreateReportExporter(u"UPFR"_s)->GetExportParameters().isEmpty());
    EXPECT_FALSE(fModule->CreateReportExporter(u"NoSuchFormat"_s));

    // Stored per station as a JSON object: stored values over the defaults, unknown names and
    // values that are no text left out, an unreadable text leaving the defaults.
    EXPECT_EQ(ReportExportParametersKey(u"Gramex"_s), u"ReportExportParameters_Gramex"_s);
    const QStringList defaults{u"Reporter=TEST"_s, u"Station=TEST"_s, u"JingleTypes="_s};
    const std::pair<QString, QStringList> stored[] = {
        {uR"({"Station": "RADIO1", "Gone": "x", "Reporter": 5})"_s,
         {u"Reporter=TEST"_s, u"Station=RADIO1"_s, u"JingleTypes="_s}},
        {u"not json"_s, defaults},
        {StoredReportParametersText({u"Reporter=A=B"_s, u"JingleTypes=Jingle,Music"_s}),
         {u"Reporter=A=B"_s, u"Station=TEST"_s, u"JingleTypes=Jingle,Music"_s}},
    };
    for (const auto& [text, result] : stored)
        EXPECT_EQ(ApplyStoredReportParameters(defaults, text), result) << text.toStdString();

    // A long report is written whole, every line once in its order, and a second export of the
    // same exporter starts with no warnings of the first.
    Ref<IPersistentArray> many = CreatePersistentArray();
    QByteArray manyExpected;
    for (int n = 1; n <= 1300; ++n) {
        Ref<IPersistentObject> row = many->AddObject();
        row->Add(u"ItemType"_s, CreatePersistentString(n % 2 ? u"Music"_s : u"NoSuchType"_s));
        row->Add(u"Count"_s, CreatePersistentNumber(n));
        row->Add(u"ItemCount"_s, CreatePersistentNumber(1));
        row->Add(u"Duration"_s, CreatePersistentNumber(1));
        manyExpected += (n % 2 ? "Music," : "\"(not set)\",") + QByteArray::number(n) + ",1,0:00:01.000,\r\n";
    }
    Ref<IDBReportExporter> csv = fModule->CreateReportExporter(u"CSV"_s);
    const QString manyPath = fDir.filePath(u"many.csv"_s);
    csv->SaveReport(nullptr, manyPath, rtItemTypeStats, 0, {}, many.get(), nullptr, nullptr);
    EXPECT_EQ(ReadBytes(manyPath), manyExpected);
    QStringList first;
    Save(u"Gramex"_s, rtLog, u"log.json"_s, {}, 1, &first);
    Ref<IDBReportExporter> gramexAgain = fModule->CreateReportExporter(u"Gramex"_s);
    Ref<IPersistentStorage> logRows = LoadPersistentStorageFromFile(Fixture(u"log.json"_s));
    for (int run = 0; run < 2; ++run)
        gramexAgain->SaveReport(nullptr, fDir.filePath(u"again.txt"_s), rtLog, 1, gramexAgain->GetExportParameters(),
                                logRows.get(), fItems.get(), nullptr);
    EXPECT_EQ(gramexAgain->GetWarnings()->GetCount(), 1);

    // Another code page set on the module reaches the exporters it makes.
    fModule->SetReportEncoding("UTF-8");
    const QByteArray utf8 = ReadBytes(Save(u"UPFR"_s, rtLog, u"log.json"_s, {}, 1));
    EXPECT_TRUE(utf8.contains(u"\"Mira Solé\";03:05;03:06;\"Studio A\"\r\n"_s.toUtf8()));
    EXPECT_TRUE(utf8.contains(u"Кино;65:00;65:00"_s.toUtf8()));
    fModule->SetReportEncoding("NO-SUCH-CODE-PAGE");
    EXPECT_THROW(Save(u"UPFR"_s, rtLog, u"log.json"_s, {}, 1), Exception);
}

// The code page comes from the configuration the program starts with: the module of an instance
// made by start-up writes its reports in it (the euro sign is 0xA4 in ISO-8859-15, 0x80 in
// windows-1252); without the value, and with one iconv does not know (reported to the system
// log), reports stay in windows-1252.
TEST(SchedulerReportsEncoding, ReadFromTheConfigurationAtStartUp)
{
    struct TCase {
        QByteArray Ini;
        QByteArray Encoding;
        QByteArray Euro;
        QStringList Errors;
    };
    const TCase cases[] = {
        {"[DBReports]\r\nEncoding=ISO-8859-15\r\n", "ISO-8859-15", "\xA4", {}},
        {"[DBReports]\r\nEncoding= UTF-8 \r\n", "UTF-8", "\xE2\x82\xAC", {}},
        {"[Options]\r\nPriorityClass=3\r\n", "WINDOWS-1252", "\x80", {}},
        {"[DBReports]\r\nEncoding=NO-SUCH-CODE-PAGE\r\n", "WINDOWS-1252", "\x80",
         {u"Unknown code page \"NO-SUCH-CODE-PAGE\" for reports, using WINDOWS-1252"_s}},
    };
    for (const TCase& c : cases) {
        TStartupInstance run{startuptest::OfflineStartup(c.Ini)};
        Ref<TDBReportsModule> module = run.Module<TDBReportsModule>();
        ASSERT_TRUE(module) << c.Ini.constData();
        EXPECT_EQ(module->GetReportEncoding(), c.Encoding) << c.Ini.constData();
        QStringList errors;
        for (const QString& text : SystemLogTexts(run.instance(), lcError))
            if (text.contains(u"reports"_s))
                errors << text;
        EXPECT_EQ(errors, c.Errors) << c.Ini.constData();

        Ref<IDBReportExporter> csv = module->CreateReportExporter(u"CSV"_s);
        ASSERT_TRUE(csv);
        Ref<IPersistentArray> rows = CreatePersistentArray();
        Ref<IPersistentObject> row = rows->AddObject();
        row->Add(u"Artist"_s, CreatePersistentString(u"Euro€"_s));
        row->Add(u"Count"_s, CreatePersistentNumber(2));
        row->Add(u"ItemCount"_s, CreatePersistentNumber(1));
        row->Add(u"Duration"_s, CreatePersistentNumber(60));
        QTemporaryDir dir;
        const QString path = dir.filePath(u"artists.csv"_s);
        csv->SaveReport(nullptr, path, rtArtistStats, 0, {}, rows.get(), nullptr, nullptr);
        EXPECT_TRUE(ReadBytes(path).startsWith("Euro" + c.Euro + ",2,1,")) << c.Ini.constData() << " " << ReadBytes(path).toHex().constData();
    }
}

TEST_F(SchedulerReports, FailedExportsWriteNothing)
{
    // Rows whose numbers outgrow their fields, and a row without its item.
    const QString dir = fDir.path();
    auto rowsFile = [&](const QString& iName, const QString& iJSON) {
        QFile file(dir + u'/' + iName);
        if (!file.open(QIODevice::WriteOnly) || file.write(iJSON.toUtf8()) < 0)
            throw std::runtime_error("cannot write rows");
        return file.fileName();
    };
    const QString longPlay = rowsFile(u"long.json"_s, uR"([{"Time": "2026-03-02T14:03:20", "Item": "101", "Duration": 185},
        {"Time": "2026-03-02T15:00:00", "Item": "101", "Duration": 6000}])"_s);
    const QString missing = rowsFile(u"missing.json"_s, uR"([{"Item": "101"}, {"Item": "999"}])"_s);
    struct Case {
        QString ClassID;
        TDBReportType Type;
        QString Rows;
        QString Message;
    };
    const Case cases[] = {
        {u"GEMAGVLv4"_s, rtItemStats, longPlay, u"GEMAGVLv4 cannot export the report \"Item Statistics\""_s},
        {u"CREDIDAM"_s, rtLog, longPlay, u"CREDIDAM/UCMR-ADA cannot export the report \"On Air Log\""_s},
        // 100 minutes played: "nnss" and "nn:ss" have two digits of minutes.
        {u"Gramex"_s, rtLog, longPlay, u"Row 2: played minutes 100 does not fit its 2 digits"_s},
        {u"Gramo"_s, rtLog, longPlay, u"Row 2: played minutes 100 does not fit its 2 digits"_s},
        {u"ZAMP"_s, rtItemStats, missing, u"Row 2: item 999 is not in the report's item list"_s},
        {u"SUISA"_s, rtLog, missing, u"Row 2: item 999 is not in the report's item list"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ClassID.toStdString());
        Ref<IDBReportExporter> exporter = fModule->CreateReportExporter(c.ClassID);
        const QString path = dir + u"/failed."_s + c.ClassID;
        Ref<IPersistentStorage> rows = LoadPersistentStorageFromFile(c.Rows);
        try {
            exporter->SaveReport(nullptr, path, c.Type, 1, exporter->GetExportParameters(), rows.get(), fItems.get(),
                                 nullptr);
            ADD_FAILURE() << "no error";
        } catch (const EDBReportError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
        EXPECT_FALSE(QFileInfo::exists(path));
    }

    // A GEMA item of a thousand minutes or more does not fit "%.3d" either.
    Ref<IPlaylistItem> huge = fItems->GetItem(0);
    huge->SetDuration(60000);
    Ref<IDBReportExporter> gema = fModule->CreateReportExporter(u"GEMAGVLv4"_s);
    Ref<IPersistentStorage> rows = LoadPersistentStorageFromFile(longPlay);
    EXPECT_THROW(gema->SaveReport(nullptr, dir + u"/huge.txt"_s, rtLog, 1, gema->GetExportParameters(), rows.get(),
                                  fItems.get(), nullptr),
                 EDBReportError);

    // A folder that is not there: the platform's error, and nothing written.
    Ref<IDBReportExporter> csv = fModule->CreateReportExporter(u"CSV"_s);
    EXPECT_THROW(csv->SaveReport(nullptr, dir + u"/no/such/folder.csv"_s, rtLog, 1, {}, rows.get(), nullptr, nullptr),
                 EDBReportError);
}

// From the play log of a library to the file: the rows of the station's period read through the
// access client, the items they name made through it with their stored attributes.
TEST_F(SchedulerReports, LibraryPlayLogToReportFiles)
{
    std::unique_ptr<TTestDatabase> database;
    SENDALON_REQUIRE_TEST_DATABASE(database, TSQLSystem::SQLite);
    TMusicDatabase music(std::move(database));
    TSQLDBBackendSettings settings;
    settings.ServerType = music.Type();
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    TDBAccessConfig config;
    config.DefaultStation = u"1"_s;
    auto access = MakeRef<TBaseSQLDBAccess>(fRun.instance(), false, settings, music.Database().ConnectionString(), config);

    const QString folder = access->CreateFolder(u"Music"_s, {});
    Ref<IPlaylistItem> song = fItems->GetItem(0);  // "Hello, World" with its attributes
    song->SetDatabaseID({});
    const QString id = access->AddPlaylistItem(song.get(), folder);
    auto report = [&](const char* iPath, const QString& iJSON) {
        access->ProcessRequestForStation(u"POST"_s, QString::fromLatin1(iPath), u"1"_s, nullptr,
                                         JSONToPersistentStorage(iJSON).get());
    };
    const std::pair<QString, double> plays[] = {
        {u"2026-03-01T23:59:59"_s, 60}, {u"2026-03-02T14:03:20"_s, 185.4}, {u"2026-03-03T00:00:00"_s, 30}};
    int playback = 0;
    for (const auto& [time, duration] : plays) {
        const QString key = u"p%1"_s.arg(++playback);
        report("/playlistlog/start", uR"({"Time": "%1", "Station": "1", "Studio": "Studio A", "Item": "%2", "PlaybackID": "%3", "Listeners": 12})"_s.arg(time, id, key));
        report("/playlistlog/stop", uR"({"PlaybackID": "%1", "Duration": %2, "Listeners": 15})"_s.arg(key).arg(duration));
    }

    // The period is the 2nd alone: its last day is included, the day before and after are not.
    TReportQuery query;
    query.FirstDay = EncodeDateTime(2026, 3, 2);
    query.LastDay = EncodeDateTime(2026, 3, 2);
    struct Case {
        QString ClassID;
        TDBReportType Type;
        QByteArray Expected;
    };
    const Case cases[] = {
        {u"CSV"_s, rtLog,
         (u"\"02.03.26 14:03:20\",%1,\"Hello, World\",\"Mira Solé\",Music,0:03:05.400,\"Studio A\",12,15\r\n"_s.arg(id))
             .toLatin1()},
        {u"CREDIDAM"_s, rtItemStats,
         u"Artist; Title; Composer; NumArtists; Album; Label; Catalog; Publisher; Country; Year; N-LEN; Count; Total\r\n"
         u"\"Mira Solé\";\"Hello, World\";\"Jörg Weiß\";1;Polar;\"Nordlicht Records\";digital;\"Edition Nord\";DE;2024;03:06;1;03:05\r\n"_s
             .toLatin1()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.ClassID.toStdString());
        query.Type = c.Type;
        Ref<IPersistentStorage> rows = LoadReportRows(access.get(), u"1"_s, query);
        Ref<IPlaylist> items = LoadReportItems(access.get(), rows.get());
        ASSERT_EQ(items->GetCount(), 1);
        Ref<IDBReportExporter> exporter = fModule->CreateReportExporter(c.ClassID);
        const QString path = fDir.filePath(u"library."_s + c.ClassID);
        exporter->SaveReport(access.get(), path, c.Type, 1, exporter->GetExportParameters(), rows.get(), items.get(), nullptr);
        EXPECT_EQ(ReadBytes(path), c.Expected);
    }
}

}  // namespace

namespace {

// A report row as text, every member, for comparing the rows of two reads.
QString RowText(const TReportRow& iRow)
{
    return QStringList{QString::number(iRow.Time, 'g', 17), iRow.Item, iRow.Title, iRow.Artist, iRow.ItemType, iRow.Studio,
                       QString::number(iRow.ItemDuration, 'g', 17), QString::number(iRow.Duration, 'g', 17),
                       QString::number(iRow.Count), QString::number(iRow.ItemCount), QString::number(iRow.ListenersStart),
                       QString::number(iRow.ListenersStop)}
        .join(u'|');
}

// The bytes of a report file, or the message of the export's failure.
template <class TSave>
QByteArray SavedOrFailure(const QString& iPath, TSave iSave)
{
    QFile::remove(iPath);
    try {
        iSave();
    } catch (const Exception& e) {
        return "failed: " + e.Message().toUtf8() + (QFileInfo::exists(iPath) ? " (a file was written)" : "");
    }
    return ReadBytes(iPath);
}

class SchedulerReportsLibrary : public SchedulerReports, public ::testing::WithParamInterface<TSQLSystem> {};

}  // namespace

// The log of a library read one row at a time through the access client gives the rows the
// route's document gives, and every format writes from it the file it writes from the document
// and the items the document names, byte for byte (or fails alike), on every system: the plays
// of the fixture's items over three days, one whose start could not be read (no time), one with
// milliseconds (shown to the second), then one too long for the fixed-width formats.
TEST_P(SchedulerReportsLibrary, TheLogReadRowByRowWritesTheFilesOfTheDocument)
{
    std::unique_ptr<TTestDatabase> database;
    SENDALON_REQUIRE_TEST_DATABASE(database, GetParam());
    TMusicDatabase music(std::move(database));
    TSQLDBBackendSettings settings;
    settings.ServerType = music.Type();
    settings.AuthData = TDBAuthData::NewCredentials(u"admin"_s, u"admin"_s);
    TDBAccessConfig config;
    config.DefaultStation = u"1"_s;
    // One connection for every request: a PostgreSQL login per request costs a tenth of a second.
    auto access = MakeRef<TBaseSQLDBAccess>(fRun.instance(), true, settings, music.Database().ConnectionString(), config);

    const QString folder = access->CreateFolder(u"Music"_s, {});
    QStringList ids;
    for (int i = 0; i < fItems->GetCount(); ++i) {
        Ref<IPlaylistItem> item = fItems->GetItem(i);
        item->SetDatabaseID({});
        ids << access->AddPlaylistItem(item.get(), folder);
    }
    auto report = [&](const char* iPath, const QString& iJSON) {
        access->ProcessRequestForStation(u"POST"_s, QString::fromLatin1(iPath), u"1"_s, nullptr,
                                         JSONToPersistentStorage(iJSON).get());
    };
    int playback = 0;
    auto play = [&](const QString& iTime, const QString& iItem, double iDuration) {
        const QString key = u"p%1"_s.arg(++playback);
        report("/playlistlog/start", uR"({"Time": "%1", "Station": "1", "Studio": "Studio \"A\"", "Item": "%2", "PlaybackID": "%3", "Listeners": %4})"_s.arg(iTime, iItem, key).arg(playback));
        report("/playlistlog/stop", uR"({"PlaybackID": "%1", "Duration": %2, "Listeners": 15})"_s.arg(key).arg(iDuration));
    };
    for (int day = 1; day <= 3; ++day)
        for (int i = 0; i < ids.size(); ++i)
            play(u"2026-03-0%1T%2:03:20"_s.arg(day).arg(10 + i, 2, 10, QLatin1Char('0')), ids[i], 60.0 * (i + 1) + day / 4.0);
    play(u"2026-03-02T15:00:00.750"_s, ids[0], 185.4);
    play(u"yesterday"_s, ids[1], 30);

    struct TQuery {
        TDBReportType Type;
        TDateTime First, Last;
    };
    const TQuery queries[] = {{rtLog, 0, 0}, {rtLog, EncodeDateTime(2026, 3, 2), EncodeDateTime(2026, 3, 2)},
                              {rtItemStats, 0, 0}, {rtArtistStats, 0, 0}, {rtItemTypeStats, 0, 0}};
    auto check = [&](const char* iStage) {
        int compared = 0;
        for (const TQuery& q : queries) {
            TReportQuery query;
            query.Type = q.Type;
            query.FirstDay = q.First;
            query.LastDay = q.Last;
            SCOPED_TRACE(std::string(iStage) + " " + TEnum<TDBReportType>::ToKey(q.Type).toStdString());
            Ref<IPersistentStorage> document = LoadReportRows(access.get(), u"1"_s, query);
            QStringList fromDocument, oneByOne;
            for (const TReportRow& row : ReadReportRows(document.get()))
                fromDocument << RowText(row);
            ReadReportRowsOneByOne(access.get(), u"1"_s, query, [&](const TReportRow& iRow) { oneByOne << RowText(iRow); });
            EXPECT_EQ(oneByOne, fromDocument);
            EXPECT_GE(fromDocument.size(), 2);
            Ref<IPlaylist> items = LoadReportItems(access.get(), document.get());
            for (const char* id : {"CSV", "GEMAGVLv4", "SUISA", "Gramo", "Gramex", "UPFR", "ZAMP", "ZAiKS", "CREDIDAM"}) {
                const QString classID = QString::fromLatin1(id);
                Ref<IDBReportExporter> exporter = fModule->CreateReportExporter(classID);
                if (!exporter->GetReportTypes().Contains(q.Type))
                    continue;
                SCOPED_TRACE(classID.toStdString());
                const QStringList parameters = exporter->GetExportParameters();
                const QString path = fDir.filePath(u"library.out"_s);
                const QByteArray expected = SavedOrFailure(path, [&] {
                    exporter->SaveReport(access.get(), path, q.Type, 1, parameters, document.get(), items.get(), nullptr);
                });
                const QByteArray written = SavedOrFailure(path, [&] {
                    ExportReport(access.get(), exporter.get(), u"1"_s, query, path, 1, parameters, nullptr);
                });
                EXPECT_EQ(written, expected);
                ++compared;
            }
        }
        EXPECT_EQ(compared, 2 * 6 + 4 + 1 + 1);
    };
    check("the whole log");
    // A long play: the fixed-width formats fail on its minutes, alike on both ways.
    play(u"2026-03-02T16:00:00"_s, ids[1], 6000);
    check("a play of 100 minutes");
}

INSTANTIATE_TEST_SUITE_P(Systems, SchedulerReportsLibrary, kLiveDBSystems, DBTestParamName);

// Rows read one at a time go to the file as they come, through a temporary file that takes the
// file's place at the end: the file is the one the rows in memory make, and a failure of the
// rows' source, after a good part of the file was written, leaves the old file as it was and
// no other file behind.
TEST_F(SchedulerReports, RowsReadOneByOneReplaceTheFileOnlyWhenAllWereWritten)
{
    std::vector<TReportRow> rows;
    for (int n = 0; n < 20000; ++n) {
        TReportRow row;
        row.Time = EncodeDateTime(2026, 1, 1) + n * (200.0 / 86400.0);
        row.Item = QString::number(n % 100 + 1);
        row.Title = u"Title %1, with a comma"_s.arg(n);
        row.Artist = u"Artist Ü %1"_s.arg(n % 97);
        row.Duration = 179.5 + n % 120;
        rows.push_back(row);
    }
    Ref<IDBReportExporter> csv = fModule->CreateReportExporter(u"CSV"_s);
    const QString folder = fDir.filePath(u"stream"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString inMemory = folder + u"/memory.csv"_s;
    const QString path = folder + u"/log.csv"_s;
    csv->SaveReportRows(inMemory, rtLog, 1, {}, rows, {}, nullptr);
    auto source = [&](int iFailAt) {
        return [&rows, iFailAt](const std::function<void(const TReportRow&)>& iRow) {
            for (std::size_t i = 0; i < rows.size(); ++i) {
                if (int(i) == iFailAt)
                    throw EDBBackendException(500, u"The connection broke"_s, u"lost"_s);
                iRow(rows[i]);
            }
        };
    };
    csv->SaveReportFrom(path, rtLog, 1, {}, source(-1), {}, nullptr);
    const QByteArray whole = ReadBytes(inMemory);
    EXPECT_GT(whole.size(), 1000000) << "large enough to be written in several parts";
    EXPECT_EQ(ReadBytes(path), whole);

    {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write("the old report\r\n");
    }
    EXPECT_THROW(csv->SaveReportFrom(path, rtLog, 1, {}, source(15000), {}, nullptr), EDBBackendException);
    EXPECT_EQ(ReadBytes(path), QByteArray("the old report\r\n"));
    EXPECT_EQ(QDir(folder).entryList(QDir::Files | QDir::Hidden, QDir::Name), (QStringList{u"log.csv"_s, u"memory.csv"_s}));
    EXPECT_THROW(csv->SaveReportFrom(folder + u"/no/such/folder.csv"_s, rtLog, 1, {}, source(-1), {}, nullptr),
                 EDBReportError);
}
