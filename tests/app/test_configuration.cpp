#include "app/ini/configuration.h"

#include "classes/config/config_values.h"
#include "classes/texts/font_text.h"
#include "classes/config/local_settings.h"
#include "classes/xml/strings.h"
#include "../classes/test_instance.h"
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <functional>
#include <thread>

using namespace Qt::StringLiterals;

namespace {

const QString kConfigurationData = QStringLiteral(SENDALON_INI_DATA);

QByteArray ReadConfigurationBytes(const QString& iFileName)
{
    QFile file(iFileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteBytes(const QString& iFileName, const QByteArray& iBytes)
{
    QFile file(iFileName);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(iBytes);
}

class ConfigurationStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fFolder = fDir.path() + u"/config/"_s;
        ASSERT_TRUE(QDir().mkpath(fFolder));
    }
    // A store whose local settings come from iLines (a "LocalSettings.ini" of our own).
    Ref<TIniFileConfiguration> Store(const QByteArray& iLocalSettings = QByteArray())
    {
        const QString settingsFolder = fDir.path() + u"/local/"_s;
        QDir().mkpath(settingsFolder);
        WriteBytes(settingsFolder + u"LocalSettings.ini"_s, "[Default]\r\n" + iLocalSettings);
        TLocalSettingsEnvironment environment;
        environment.Folders = QStringList{settingsFolder};
        environment.HostName = u"testhost"_s;
        return Ref<TIniFileConfiguration>(new TIniFileConfiguration(
            fFolder, &*fInstance, std::make_shared<const TLocalSettings>(environment)));
    }

    QTemporaryDir fDir;
    QString fFolder;
    Ref<TTestInstance> fInstance{new TTestInstance()};
};

}  // namespace

TEST_F(ConfigurationStore, EveryKindOfValueWrittenGivesTheFixtureByteForByte)
{
    {
        Ref<TIniFileConfiguration> config = Store();
        const QString c = u"Sendalon"_s;
        const QString s = u"Types"_s;
        config->WriteString(c, s, u"Text"_s, u"plain value"_s);
        config->WriteString(c, s, u"Empty"_s, QString());
        config->WriteString(c, s, u"Leading"_s, u" padded "_s);
        config->WriteString(c, s, u"Quoted"_s, u"\"quoted\""_s);
        config->WriteString(c, s, u"Lines"_s, u"first\r\nsecond line\r\n\r\nwith \"quote\"\r\ncomma"_s);
        config->WriteString(c, s, u"LinesQuoted"_s, u"a\r\n\" b\""_s);
        config->WriteOnOff(c, s, u"OnOff"_s, true);
        config->WriteInteger(c, s, u"Integer"_s, -42);
        config->WriteString(c, s, u"Hex"_s, u"0x1F"_s);
        config->WriteFloat(c, s, u"Float"_s, 2.5);
        config->WriteColor(c, s, u"Color"_s, RGBToColor(0x1A, 0x2B, 0x3C));
        config->WriteColor(c, s, u"NoColor"_s, clNone);
        config->WritePassword(c, s, u"Password"_s, u"secret"_s);
        config->WriteFont(c, s, u"Foo"_s, TFont{u"DejaVu Sans"_s, 11, {fsBold, fsUnderline}, RGBToColor(255, 0, 0)}, true);
        Ref<IConfigValuesList> remotes(new TConfigStringListList());
        Ref<IConfigValues> first(new TConfigStringList());
        first->Add(u"Type=TCP"_s);
        first->Add(u"Port=5000"_s);
        remotes->Add(first.get());
        remotes->Add(Ref<IConfigValues>(new TConfigStringList()).get());
        Ref<IConfigValues> third(new TConfigStringList());
        third->Add(u"Type=HTTP"_s);
        remotes->Add(third.get());
        config->WriteMultiSectionValues(c, u"Remote"_s, remotes.get());
        Ref<IStrings> items(new TStringsAdapter());
        items->AddStringArray({u"one"_s, u"two"_s, QString()});
        config->WriteSectionItems(c, u"Items"_s, items.get());
        config->Flush();
    }
    // The fixture has one line more (a line without "=") that no write can make; drop it.
    QByteArray expected = ReadConfigurationBytes(kConfigurationData + u"/every_type.ini"_s);
    expected.replace("Bare line\r\n", "");
    EXPECT_EQ(ReadConfigurationBytes(fFolder + u"Sendalon.ini"_s), expected);
}

TEST_F(ConfigurationStore, ReadsEveryKindOfValueFromTheFixture)
{
    QFile::copy(kConfigurationData + u"/every_type.ini"_s, fFolder + u"sendalon.ini"_s);
    Ref<TIniFileConfiguration> config = Store();
    const QString c = u"Sendalon"_s;
    const QString s = u"types"_s;
    EXPECT_EQ(config->ReadString(c, s, u"leading"_s, u"x"_s), u" padded "_s);
    EXPECT_EQ(config->ReadString(c, s, u"Quoted"_s, u"x"_s), u"\"quoted\""_s);
    EXPECT_EQ(config->ReadString(c, s, u"Empty"_s, u"x"_s), QString());
    EXPECT_EQ(config->ReadString(c, s, u"LinesQuoted"_s, u"x"_s), u"a\r\n\" b\"\r\n"_s);
    EXPECT_TRUE(config->ReadOnOff(c, s, u"OnOff"_s, false));
    EXPECT_EQ(config->ReadInteger(c, s, u"Integer"_s, 0), -42);
    EXPECT_EQ(config->ReadInteger(c, s, u"Hex"_s, 0), 31);
    EXPECT_DOUBLE_EQ(config->ReadFloat(c, s, u"Float"_s, 0), 2.5);
    EXPECT_EQ(config->ReadColor(c, s, u"Color"_s, 0), RGBToColor(0x1A, 0x2B, 0x3C));
    EXPECT_EQ(config->ReadColor(c, s, u"NoColor"_s, 7), 7);
    EXPECT_EQ(config->ReadPassword(c, s, u"Password"_s, QString()), u"secret"_s);
    TFont font{u"Old"_s, 8, {fsItalic}, 0};
    config->ReadFont(c, s, u"Foo"_s, font);
    EXPECT_EQ(font, (TFont{u"DejaVu Sans"_s, 11, {fsBold, fsUnderline}, RGBToColor(255, 0, 0)}));
    Ref<IStrings> items = config->ReadSectionItems(c, u"Items"_s);
    EXPECT_EQ(items->GetText(), u"one\r\ntwo\r\n\r\n"_s);
    Ref<IConfigValues> remote = config->ReadSectionValues(c, u"Remote0"_s);
    EXPECT_EQ(remote->GetText(), u"Type=TCP\r\nPort=5000\r\n"_s);
    // The empty member keeps its place in the series.
    Ref<IConfigValuesList> remotes = config->ReadMultiSectionValues(c, u"Remote"_s);
    ASSERT_EQ(remotes->GetCount(), 3);
    EXPECT_EQ(remotes->Get(1)->GetCount(), 0);
    EXPECT_EQ(remotes->Get(2)->ReadString(u"Type"_s, QString()), u"HTTP"_s);
    EXPECT_EQ(config->GetSections(c)->GetCommaText(), u"Types,Remote0,Remote1,Remote2,Items"_s);
}

TEST_F(ConfigurationStore, TypedReadsOfStoredText)
{
    Ref<TIniFileConfiguration> config = Store();
    const QString c = u"t"_s;
    struct TCase {
        const char16_t* Text;
        bool OnOff;
        std::int32_t Integer;
        double Float;
    };
    const TCase cases[] = {
        {u"on", true, -1, -1},     {u"On", false, -1, -1},    {u"true", true, -1, -1},
        {u"TRUE", false, -1, -1},  {u"1", false, 1, 1},       {u"0x1F", false, 31, -1},
        {u"$ff", false, 255, -1},  {u"12abc", false, -1, -1}, {u"1,5", false, -1, 1.5},
        {u"-7", false, -7, -7},    {u"$FFFFFFFF", false, -1, -1}, {u"4294967296", false, -1, 4294967296.0},
    };
    for (const TCase& t : cases) {
        const QString text = QString::fromUtf16(t.Text);
        SCOPED_TRACE(text.toStdString());
        config->WriteString(c, u"S"_s, u"K"_s, text);
        EXPECT_EQ(config->ReadOnOff(c, u"S"_s, u"K"_s, true), t.OnOff);
        EXPECT_EQ(config->ReadInteger(c, u"S"_s, u"K"_s, -1), t.Integer);
        EXPECT_DOUBLE_EQ(config->ReadFloat(c, u"S"_s, u"K"_s, -1), t.Float);
    }
    // Absent keys give the defaults.
    EXPECT_TRUE(config->ReadOnOff(c, u"S"_s, u"none"_s, true));
    EXPECT_EQ(config->ReadColor(c, u"S"_s, u"none"_s, 5), 5);
    // A default reads as a stored value would; the safe read leaves it alone.
    EXPECT_EQ(config->ReadString(c, u"S"_s, u"none"_s, u"a\r\nb"_s), u"a\r\nb\r\n"_s);
    EXPECT_EQ(config->ReadStringSafe(c, u"S"_s, u"none"_s, u"a\r\nb"_s), u"a\r\nb"_s);
}

TEST_F(ConfigurationStore, LaterSectionsOverrideEarlierOnes)
{
    Ref<TIniFileConfiguration> config = Store();
    const QString c = u"gui"_s;
    config->WriteString(c, u"A"_s, u"Only"_s, u"a"_s);
    config->WriteString(c, u"A"_s, u"Both"_s, u"a"_s);
    config->WriteString(c, u"B"_s, u"Both"_s, u"b"_s);
    config->WriteInteger(c, u"A"_s, u"N"_s, 1);
    config->WriteString(c, u"B"_s, u"N"_s, u"bad"_s);
    config->WriteString(c, u"B"_s, u"FFontSize"_s, u"14"_s);
    config->WriteString(c, u"A"_s, u"FFontName"_s, u"Mono"_s);
    const QStringList ab{u"A"_s, u"B"_s};
    EXPECT_EQ(config->ReadStringEx(c, ab, u"Only"_s, u"d"_s), u"a"_s);
    EXPECT_EQ(config->ReadStringEx(c, ab, u"Both"_s, u"d"_s), u"b"_s);
    EXPECT_EQ(config->ReadStringEx(c, ab, u"None"_s, u"d"_s), u"d"_s);
    EXPECT_EQ(config->ReadIntegerEx(c, ab, u"N"_s, 9), 1);
    TFont font;
    config->ReadFontEx(c, ab, u"F"_s, font);
    EXPECT_EQ(font.Name, u"Mono"_s);
    EXPECT_EQ(font.Size, 14);
    Ref<IConfigValues> merged = config->ReadSectionValuesEx(c, ab);
    EXPECT_EQ(merged->ReadString(u"Both"_s, QString()), u"b"_s);
    EXPECT_EQ(merged->ReadString(u"Only"_s, QString()), u"a"_s);
}

TEST_F(ConfigurationStore, MultiSectionWriteReplacesTheWholeSeries)
{
    QByteArray old;
    for (int i = 0; i < 5; ++i)
        old += "[Remote" + QByteArray::number(i) + "]\r\nType=Old\r\n";
    old += "[remote7]\r\nType=Stray\r\n[RemoteX]\r\nKeep=1\r\n[Other]\r\nKeep=1\r\n";
    WriteBytes(fFolder + u"remote.ini"_s, old);
    Ref<TIniFileConfiguration> config = Store();
    Ref<IConfigValuesList> list(new TConfigStringListList());
    for (int i = 0; i < 2; ++i) {
        Ref<IConfigValues> values(new TConfigStringList());
        values->Add(u"Type=New%1"_s.arg(i));
        list->Add(values.get());
    }
    config->WriteMultiSectionValues(u"remote"_s, u"Remote"_s, list.get());
    EXPECT_EQ(config->GetSections(u"remote"_s)->GetCommaText(), u"RemoteX,Other,Remote0,Remote1"_s);
    Ref<IConfigValuesList> read = config->ReadMultiSectionValues(u"remote"_s, u"Remote"_s);
    ASSERT_EQ(read->GetCount(), 2);
    EXPECT_EQ(read->Get(1)->GetText(), u"Type=New1\r\n"_s);
    // The copy handed out does not follow later writes.
    config->WriteString(u"remote"_s, u"Remote1"_s, u"Type"_s, u"Changed"_s);
    EXPECT_EQ(read->Get(1)->GetText(), u"Type=New1\r\n"_s);
}

TEST_F(ConfigurationStore, PartsAreFoundWithoutRegardToCaseAliasAndRedirect)
{
    ASSERT_TRUE(QDir().mkpath(fFolder + u"Sub"_s));
    WriteBytes(fFolder + u"Sub/GUI.ini"_s, "[Main]\r\nK=sub\r\n");
    WriteBytes(fFolder + u"gui.ini"_s, "[Main]\r\nK=plain\r\n");
    const QString elsewhere = fDir.path() + u"/Elsewhere.INI"_s;
    WriteBytes(elsewhere, "[Main]\r\nK=redirected\r\n");
    Ref<TIniFileConfiguration> config = Store("ConfigAlias_Skin=sub\\gui\r\nConfigRedirect_db=" +
                                              elsewhere.toLower().toUtf8() + "\r\n");
    EXPECT_EQ(config->ReadString(u"GUI"_s, u"main"_s, u"k"_s, QString()), u"plain"_s);
    EXPECT_EQ(config->ReadString(u"Skin"_s, u"Main"_s, u"K"_s, QString()), u"sub"_s);
    EXPECT_EQ(config->ReadString(u"db"_s, u"Main"_s, u"K"_s, QString()), u"redirected"_s);
    // Two spellings of one part share one image: neither write is lost.
    config->WriteString(u"GUI"_s, u"Main"_s, u"A"_s, u"1"_s);
    config->WriteString(u"gui"_s, u"Main"_s, u"B"_s, u"2"_s);
    config->Flush();
    EXPECT_EQ(ReadConfigurationBytes(fFolder + u"gui.ini"_s), QByteArray("\xEF\xBB\xBF[Main]\r\nK=plain\r\nA=1\r\nB=2\r\n\r\n"));
    EXPECT_FALSE(QFile::exists(fFolder + u"GUI.ini"_s));
    EXPECT_TRUE(config->ConfigExists(u"Gui"_s));
}

TEST_F(ConfigurationStore, ChangesReachTheDiskOnlyWhenFlushedOrReleased)
{
    Ref<TIniFileConfiguration> config = Store();
    config->WriteString(u"new"_s, u"S"_s, u"K"_s, u"v"_s);
    EXPECT_FALSE(config->ConfigExists(u"new"_s));
    EXPECT_TRUE(config->SectionExists(u"new"_s, u"s"_s));
    config->ReleaseFile(u"new"_s);
    EXPECT_TRUE(config->ConfigExists(u"new"_s));

    config->DeleteKey(u"new"_s, u"S"_s, u"K"_s);
    config->ReleaseFile(u"new"_s);
    EXPECT_EQ(config->ReadString(u"new"_s, u"S"_s, u"K"_s, u"gone"_s), u"gone"_s);

    WriteBytes(fFolder + u"new.ini"_s, "[S]\r\nK=from disk\r\n");
    // Still loaded: the file changed behind the store's back is not seen until released.
    EXPECT_EQ(config->ReadString(u"new"_s, u"S"_s, u"K"_s, QString()), QString());
    config->ReleaseAllFiles();
    EXPECT_EQ(config->ReadString(u"new"_s, u"S"_s, u"K"_s, QString()), u"from disk"_s);

    config->WriteString(u"new"_s, u"S"_s, u"K"_s, u"dropped"_s);
    config->EraseCategory(u"new"_s);
    EXPECT_FALSE(config->ConfigExists(u"new"_s));
    EXPECT_FALSE(config->SectionExists(u"new"_s, u"S"_s));

    config->WriteString(u"last"_s, u"S"_s, u"K"_s, u"on destruction"_s);
    config.reset();
    EXPECT_EQ(ReadConfigurationBytes(fFolder + u"last.ini"_s), QByteArray("\xEF\xBB\xBF[S]\r\nK=on destruction\r\n\r\n"));
}

TEST_F(ConfigurationStore, UnwritableFolderIsReportedAndLosesNothing)
{
    // A file where the configuration folder should be: it fails for root as for anyone.
    const QString blocked = fDir.path() + u"/blocked"_s;
    WriteBytes(blocked, "not a folder");
    TDebugOutputCapture debug;
    Ref<TIniFileConfiguration> config(new TIniFileConfiguration(blocked + u"/config"_s, &*fInstance));
    config->WriteString(u"Sendalon"_s, u"S"_s, u"K"_s, u"keep me"_s);
    config->Flush();
    ASSERT_EQ(fInstance->Log().Count(), 1);
    EXPECT_EQ(fInstance->Log().Entries()[0].Category, lcError);
    EXPECT_TRUE(fInstance->Log().Entries()[0].Message.contains(u"Sendalon.ini"_s));
    EXPECT_TRUE(debug.Contains(u"Error writing configuration file"_s));
    // Releasing keeps the unwritten part in memory.
    config->ReleaseFile(u"Sendalon"_s);
    EXPECT_EQ(config->ReadString(u"Sendalon"_s, u"S"_s, u"K"_s, QString()), u"keep me"_s);
    // Once the folder can be made, the next flush writes what was kept.
    ASSERT_TRUE(QFile::remove(blocked));
    config->Flush();
    EXPECT_EQ(ReadConfigurationBytes(blocked + u"/config/Sendalon.ini"_s), QByteArray("\xEF\xBB\xBF[S]\r\nK=keep me\r\n\r\n"));
}

TEST_F(ConfigurationStore, UnreadableFileIsNeverOverwritten)
{
    ASSERT_TRUE(QDir().mkpath(fFolder + u"bad.ini"_s));
    Ref<TIniFileConfiguration> config = Store();
    config->WriteString(u"bad"_s, u"S"_s, u"K"_s, u"v"_s);
    config->Flush();
    EXPECT_TRUE(QFileInfo(fFolder + u"bad.ini"_s).isDir());
    EXPECT_GE(fInstance->Log().Count(), 2);  // the read and the refused write
}

TEST_F(ConfigurationStore, NamesThatWouldNotReadBackAreRefused)
{
    Ref<TIniFileConfiguration> config = Store();
    // Each would come back as another key, a comment, a section or two lines. The reader trims
    // every character up to the blank, so control characters in front hide nothing.
    struct TCase {
        QString Key;
        const char* Reason;
    };
    const TCase refused[] = {
        {u"a=b"_s, "\"=\""},           {u"=a"_s, "\"=\""},
        {u"a\nb"_s, "line break"},      {u"a\rb"_s, "line break"},
        {u"a\r\nb"_s, "line break"},   {u";a"_s, "\";\""},
        {u" ;a"_s, "\";\""},           {u"\u0001;a"_s, "\";\""},
        {u"[a"_s, "\"[\""},            {u"[a]"_s, "\"[\""},
        {u"\t\u001f[a"_s, "\"[\""},
    };
    for (const TCase& c : refused) {
        SCOPED_TRACE(c.Key.toStdString());
        try {
            config->WriteString(u"c"_s, u"S"_s, c.Key, u"v]"_s);
            ADD_FAILURE() << "written";
        } catch (const EConfigurationError& e) {
            // The message names the key on one line and says why.
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(c.Reason))) << e.Message().toStdString();
            EXPECT_FALSE(e.Message().contains(u'\n'));
            EXPECT_FALSE(e.Message().contains(u'\r'));
        }
        EXPECT_THROW(config->WriteInteger(u"c"_s, u"S"_s, c.Key, 1), EConfigurationError);
    }
    EXPECT_THROW(config->WriteString(u"c"_s, u"S\r\n"_s, u"k"_s, u"v"_s), EConfigurationError);
    EXPECT_THROW(config->WriteString(u"c"_s, u"S\nT"_s, u"k"_s, u"v"_s), EConfigurationError);
    EXPECT_FALSE(config->SectionExists(u"c"_s, u"S"_s));

    // A list of values with one refused key changes nothing, not even the lines before it.
    config->WriteString(u"c"_s, u"L"_s, u"Kept"_s, u"1"_s);
    Ref<IStrings> values(new TStringsAdapter());
    values->Add(u"Good=2"_s);
    values->Add(u" ;Bad=3"_s);
    EXPECT_THROW(config->WriteSectionValues(u"c"_s, u"L"_s, values.get()), EConfigurationError);
    EXPECT_THROW(config->AppendSectionValues(u"c"_s, u"L"_s, values.get()), EConfigurationError);
    EXPECT_EQ(config->ReadSectionValues(u"c"_s, u"L"_s)->GetText(), u"Kept=1\r\n"_s);

    // A value of one line cannot start with the mark of a multi-line value; with its line
    // breaks, or anywhere else in the value, the mark is just text.
    EXPECT_THROW(config->WriteString(u"c"_s, u"L"_s, u"M"_s, u"**multiline**a,b"_s), EConfigurationError);
    values->Clear();
    values->Add(u"M=**multiline**a"_s);
    EXPECT_THROW(config->WriteSectionValues(u"c"_s, u"L"_s, values.get()), EConfigurationError);
    EXPECT_EQ(config->ReadSectionValues(u"c"_s, u"L"_s)->GetText(), u"Kept=1\r\n"_s);
    for (const QString& value : {u"**multiline**a\r\nb\r\n"_s, u"x **multiline**"_s, u" **multiline**a"_s,
                                 u"\"**multiline**a\""_s}) {
        config->WriteString(u"c"_s, u"V"_s, u"M"_s, value);
        EXPECT_EQ(config->ReadString(u"c"_s, u"V"_s, u"M"_s, QString()), value) << value.toStdString();
    }

    // Names that look unusual but read back as they were written.
    const QString accepted[] = {u"a;b"_s, u"a[b]"_s, u"a]"_s, u"x y"_s, u"Größe"_s, u"\"q\""_s, u"a\u0001b"_s};
    for (const QString& key : accepted)
        config->WriteString(u"c"_s, u"[S]"_s, key, key + u"=value"_s);
    config->ReleaseAllFiles();
    Ref<TIniFileConfiguration> reread = Store();
    for (const QString& key : accepted)
        EXPECT_EQ(reread->ReadString(u"c"_s, u"[S]"_s, key, QString()), key + u"=value"_s) << key.toStdString();
    EXPECT_EQ(reread->ReadSectionValues(u"c"_s, u"[S]"_s)->GetCount(), int(std::size(accepted)));
}

TEST_F(ConfigurationStore, ManyThreadsShareOneStore)
{
    Ref<TIniFileConfiguration> config = Store();
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                config->WriteInteger(u"Sendalon"_s, u"T%1"_s.arg(t), u"K%1"_s.arg(i % 10), i);
                config->ReadSectionValues(u"Sendalon"_s, u"T%1"_s.arg((t + 1) % 4));
                if (i % 50 == 0)
                    config->Flush();
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    config->ReleaseAllFiles();
    for (int t = 0; t < 4; ++t)
        EXPECT_EQ(config->ReadInteger(u"Sendalon"_s, u"T%1"_s.arg(t), u"K9"_s, -1), 199);
}

namespace {

// What the store says about one part at one moment: the file it names, whether that file is
// there, and the value of S/K ("-" when absent).
struct TPartAnswer {
    QString File;
    bool Exists = false;
    QString Value;
    bool operator==(const TPartAnswer&) const = default;
};

void PrintTo(const TPartAnswer& iAnswer, std::ostream* oStream)
{
    *oStream << '{' << iAnswer.File.toStdString() << ", " << (iAnswer.Exists ? "exists" : "missing") << ", "
             << iAnswer.Value.toStdString() << '}';
}

}  // namespace

// Loaded parts are found again without looking at the disk, yet every question about names
// follows the disk as it is now: each row asks about one part before a change, after it while
// the part is still loaded, and once more after the part was released and read again.
TEST_F(ConfigurationStore, NamesFollowTheDiskAcrossChangesWhileLoadedPartsStayAsRead)
{
    using TChange = std::function<void(TIniFileConfiguration&)>;
    const auto writeFile = [this](const QString& iName, const QByteArray& iValue) {
        QDir().mkpath(QFileInfo(fFolder + iName).path());
        WriteBytes(fFolder + iName, "[S]\r\nK=" + iValue + "\r\n");
    };
    const auto write = [=](const QString& iName, const QByteArray& iValue) {
        return [=](TIniFileConfiguration&) { writeFile(iName, iValue); };
    };
    const auto rename = [this](const QString& iFrom, const QString& iTo) {
        return [=, this](TIniFileConfiguration&) { ASSERT_TRUE(QDir().rename(fFolder + iFrom, fFolder + iTo)); };
    };
    struct TRow {
        const char* Name;
        QString Category;
        QString Existing;  // a file holding K=a before the first question, or none
        TChange Change;
        TPartAnswer First, Changed, Reloaded;
    };
    const QString file = u"Sendalon.ini"_s;
    const TRow rows[] = {
        {"exact case, rewritten outside", u"Sendalon"_s, file, write(file, "b"),
         {file, true, u"a"_s}, {file, true, u"a"_s}, {file, true, u"b"_s}},
        {"other case of the file, then the exact case appears", u"Sendalon"_s, u"sendalon.ini"_s, write(file, "b"),
         {u"sendalon.ini"_s, true, u"a"_s}, {file, true, u"a"_s}, {file, true, u"b"_s}},
        {"other case of a folder, renamed to a third", u"Skin"_s, u"Sub/GUI.ini"_s, rename(u"Sub"_s, u"SUB"_s),
         {u"Sub/GUI.ini"_s, true, u"a"_s}, {u"SUB/GUI.ini"_s, true, u"a"_s}, {u"SUB/GUI.ini"_s, true, u"a"_s}},
        {"missing, then created by the store", u"Sendalon"_s, QString(),
         [](TIniFileConfiguration& ioStore) {
             ioStore.WriteString(u"Sendalon"_s, u"S"_s, u"K"_s, u"v"_s);
             ioStore.Flush();
         },
         {file, false, u"-"_s}, {file, true, u"v"_s}, {file, true, u"v"_s}},
        {"missing, then created outside", u"Sendalon"_s, QString(), write(file, "b"),
         {file, false, u"-"_s}, {file, true, u"-"_s}, {file, true, u"b"_s}},
        {"missing, then created outside in other case", u"Sendalon"_s, QString(), write(u"SENDALON.INI"_s, "b"),
         {file, false, u"-"_s}, {u"SENDALON.INI"_s, true, u"-"_s}, {u"SENDALON.INI"_s, true, u"b"_s}},
        {"missing folder, then created outside in other case", u"Skin"_s, QString(), write(u"SUB/Gui.ini"_s, "b"),
         {u"sub/gui.ini"_s, false, u"-"_s}, {u"SUB/Gui.ini"_s, true, u"-"_s}, {u"SUB/Gui.ini"_s, true, u"b"_s}},
        {"renamed between reads", u"GUI"_s, u"gui.ini"_s, rename(u"gui.ini"_s, u"Gui.ini"_s),
         {u"gui.ini"_s, true, u"a"_s}, {u"Gui.ini"_s, true, u"a"_s}, {u"Gui.ini"_s, true, u"a"_s}},
        {"renamed away", u"GUI"_s, u"gui.ini"_s, rename(u"gui.ini"_s, u"old.ini"_s),
         {u"gui.ini"_s, true, u"a"_s}, {u"GUI.ini"_s, false, u"a"_s}, {u"GUI.ini"_s, false, u"-"_s}},
        {"erased by the store, then created outside in other case", u"Sendalon"_s, file,
         [&](TIniFileConfiguration& ioStore) {
             ioStore.EraseCategory(u"Sendalon"_s);
             write(u"sendalon.INI"_s, "b")(ioStore);
         },
         {file, true, u"a"_s}, {u"sendalon.INI"_s, true, u"b"_s}, {u"sendalon.INI"_s, true, u"b"_s}},
    };
    int index = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(row.Name);
        // A folder of its own per row, so no row sees another's files.
        fFolder = fDir.path() + u"/config%1/"_s.arg(index++);
        ASSERT_TRUE(QDir().mkpath(fFolder));
        if (!row.Existing.isEmpty())
            writeFile(row.Existing, "a");
        Ref<TIniFileConfiguration> config = Store("ConfigAlias_Skin=sub\\gui\r\n");
        const auto answer = [&] {
            const QString name = config->FileNameOf(row.Category);
            return TPartAnswer{name.startsWith(fFolder) ? name.mid(fFolder.size()) : name,
                               config->ConfigExists(row.Category),
                               config->ReadString(row.Category, u"s"_s, u"k"_s, u"-"_s)};
        };
        EXPECT_EQ(answer(), row.First);
        row.Change(*config);
        EXPECT_EQ(answer(), row.Changed);
        config->ReleaseFile(row.Category);
        EXPECT_EQ(answer(), row.Reloaded);
    }
}

// A part's name comes from the settings and the folder; when the process-wide settings are
// replaced, or a relative folder now means another one, the next read goes to the new file.
TEST_F(ConfigurationStore, NamesFollowReplacedProcessSettingsAndTheWorkingFolder)
{
    const auto settingsWith = [this](const QString& iName, const QByteArray& iAlias) {
        const QString folder = fDir.path() + u'/' + iName + u'/';
        QDir().mkpath(folder);
        WriteBytes(folder + u"LocalSettings.ini"_s, "[Default]\r\nConfigAlias_Part=" + iAlias + "\r\n");
        TLocalSettingsEnvironment environment;
        environment.Folders = QStringList{folder};
        environment.HostName = u"testhost"_s;
        return environment;
    };
    struct TRestore {
        QString Current = QDir::currentPath();
        ~TRestore()
        {
            QDir::setCurrent(Current);
            try {
                LoadLocalSettings();
            } catch (const ELocalSettingsError&) {
            }
        }
    } restore;
    WriteBytes(fFolder + u"one.ini"_s, "[S]\r\nK=one\r\n");
    WriteBytes(fFolder + u"two.ini"_s, "[S]\r\nK=two\r\n");
    LoadLocalSettings(settingsWith(u"first"_s, "one"));
    Ref<TIniFileConfiguration> config(new TIniFileConfiguration(fFolder, &*fInstance));
    EXPECT_EQ(config->ReadString(u"Part"_s, u"S"_s, u"K"_s, u"-"_s), u"one"_s);
    LoadLocalSettings(settingsWith(u"second"_s, "two"));
    EXPECT_EQ(config->ReadString(u"Part"_s, u"S"_s, u"K"_s, u"-"_s), u"two"_s);
    EXPECT_EQ(config->FileNameOf(u"Part"_s), fFolder + u"two.ini"_s);

    // Two working folders, each with a folder "sub" holding the part.
    for (const QString& place : {u"x"_s, u"y"_s}) {
        ASSERT_TRUE(QDir().mkpath(fFolder + place + u"/sub"_s));
        WriteBytes(fFolder + place + u"/sub/p.ini"_s, "[S]\r\nK=" + place.toUtf8() + "\r\n");
    }
    Ref<TIniFileConfiguration> relative(new TIniFileConfiguration(u"sub"_s, &*fInstance));
    ASSERT_TRUE(QDir::setCurrent(fFolder + u"x"_s));
    EXPECT_EQ(relative->ReadString(u"p"_s, u"S"_s, u"K"_s, u"-"_s), u"x"_s);
    ASSERT_TRUE(QDir::setCurrent(fFolder + u"y"_s));
    EXPECT_EQ(relative->ReadString(u"p"_s, u"S"_s, u"K"_s, u"-"_s), u"y"_s);
}
