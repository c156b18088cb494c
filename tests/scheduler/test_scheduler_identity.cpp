// What needs no database: artist texts split into names with the built-in and configured
// separators, artist groups, title keys and alternative values; the selection settings and the
// run's configuration read from configuration values.
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "scheduler/history/artist_identity.h"
#include "scheduler/settings/folder_data.h"
#include "scheduler/settings/scheduler_log.h"
#include "scheduler/settings/scheduler_settings.h"

#include <QtCore/QFile>
#include <QtCore/QRegularExpression>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace DBTypes;

namespace {

std::string Shown(const QStringList& iList)
{
    return (u'[' + iList.join(u'|') + u']').toStdString();
}

Ref<IStrings> Values(const QStringList& iLines)
{
    Ref<IStrings> values = MakeRef<TStringsAdapter>();
    for (const QString& line : iLines)
        values->Add(line);
    return values;
}

TEST(SchedulerIdentity, ArtistTextsSplitIntoNames)
{
    TArtistIdentity identity;
    // Blanks only are no separator; a configured one keeps its blanks, upper case.
    identity.AddSeparators(uR"([" vs. ", "   ", " AND THE "])"_s);
    EXPECT_EQ(identity.Separators(), (TArtistIdentity::BuiltInSeparators() + QStringList {u" VS. "_s, u" AND THE "_s}));

    const std::pair<QString, QStringList> cases[] = {
        {u"Singer A feat. Singer B & Friends"_s, {u"SINGER A"_s, u"SINGER B"_s, u"FRIENDS"_s}},
        {u"Duo One, Duo Two"_s, {u"DUO ONE"_s, u"DUO TWO"_s}},
        {u"A/B"_s, {u"A/B"_s}},
        {u"  The Band  "_s, {u"THE BAND"_s}},
        {u"   "_s, {}},
        {u"Left x Right"_s, {u"LEFT"_s, u"RIGHT"_s}},
        {u"Malcolm X"_s, {u"MALCOLM X"_s}},  // " X " needs its blank after
        {u"Alpha;Beta;;Gamma"_s, {u"ALPHA"_s, u"BETA"_s, u"GAMMA"_s}},
        {u"Echo & Echo and Delta"_s, {u"ECHO"_s, u"ECHO"_s, u"DELTA"_s}},  // duplicates stay
        {u"One vs. Two"_s, {u"ONE"_s, u"TWO"_s}},
        // Where two separators match, the earlier in the list is cut: " AND " before " AND THE ".
        {u"Rock and the Rollers"_s, {u"ROCK"_s, u"THE ROLLERS"_s}},
        {u";Solo"_s, {u"SOLO"_s}},
    };
    for (const auto& [text, names] : cases)
        EXPECT_EQ(identity.SplitArtistNames(text), names) << text.toStdString() << " gave "
                                                          << Shown(identity.SplitArtistNames(text));
    EXPECT_THROW(identity.AddSeparators(u"[\" X \""_s), Exception);
}

TEST(SchedulerIdentity, ArtistGroupsTieNamesTogether)
{
    TSchedulerLog log;
    QStringList lines;
    log.SetWatcher([&](const QString& iText) { lines << iText; });
    TArtistIdentity identity;
    identity.SetGroups(uR"([["Band A", "Singer B"], ["Singer B", "Project C"], ["Duo One, Duo Two", "Duo One"]])"_s, &log);
    // A name in two groups sees both; the later group's other names only their own. A name twice
    // in one group is no second group.
    EXPECT_EQ(lines, (QStringList {u"Warning: Artist SINGER B appears in multiple artist groups"_s}));

    const QStringList first {u"BAND A"_s, u"SINGER B"_s, u"SINGER B"_s, u"PROJECT C"_s};
    const std::pair<QStringList, QStringList> expansions[] = {
        {{u"BAND A"_s}, first},
        {{u"singer b"_s}, first},
        {{u"PROJECT C"_s}, {u"SINGER B"_s, u"PROJECT C"_s}},
        {{u"DUO TWO"_s}, {u"DUO ONE"_s, u"DUO TWO"_s, u"DUO ONE"_s}},
        {{u"NOBODY"_s, u""_s}, {u"NOBODY"_s}},
    };
    for (const auto& [names, expanded] : expansions)
        EXPECT_EQ(identity.ExpandArtistGroups(names), expanded) << Shown(names);
    EXPECT_EQ(identity.IdentityOf(u"Project C feat. Guest"_s), (QStringList {u"SINGER B"_s, u"PROJECT C"_s, u"GUEST"_s}));

    EXPECT_THROW(identity.SetGroups(u"[[\"Band A\""_s, &log), Exception);
}

TEST(SchedulerIdentity, TitleKeysAndAlternativeValues)
{
    const std::pair<QString, QString> titles[] = {
        {u"Song Title [Radio Edit]"_s, u"SONG TITLE"_s},
        {u"Title [Live] [2001]"_s, u"TITLE"_s},
        {u"Title[Live]"_s, u"TITLE[LIVE]"_s},
        {u"Title [Live] Extra"_s, u"TITLE EXTRA"_s},
        {u"A [x] B [y]"_s, u"A"_s},  // to the last bracket
        {u"Title (Live)"_s, u"TITLE (LIVE)"_s},
    };
    for (const auto& [title, key] : titles)
        EXPECT_EQ(NormalizeTitle(title), key) << title.toStdString();

    const std::pair<QString, QStringList> values[] = {
        {u"A;B"_s, {u"A"_s, u"B"_s}},
        {u" A ;; B "_s, {u"A"_s, u"B"_s}},
        {u"A\r\nB;C"_s, {u"A"_s, u"B"_s, u"C"_s}},
        {u"A; ;B"_s, {u"A"_s, u""_s, u"B"_s}},  // a part of blanks stays, empty
        {u"A\nB"_s, {u"A\nB"_s}},
        {u""_s, {}},
    };
    for (const auto& [text, parts] : values)
        EXPECT_EQ(SplitAlternativeValues(text), parts) << text.toStdString();
}

// A title without "[" takes a shortcut past the bracket expression: its key must be the one the
// expression gives, whatever letters and blanks it holds.
TEST(SchedulerIdentity, TitleKeysWithoutBracketsMatchTheExpression)
{
    static const QRegularExpression kBracketed(u"\\s+\\[.*\\]"_s);
    const QString titles[] = {
        u""_s,
        u"song"_s,
        u"Café del Mar"_s,
        u"Straße"_s,
        u"ǆungla"_s,
        u"Tab\tand\u00a0no-break space "_s,
        u"Only a closing ] here"_s,
        u"Title (Live) {Mix}"_s,
        u"\u00e9t\u00e9 \u0130stanbul"_s,
        u"Song [Edit]"_s,
        u"Song\t[Edit]"_s,
        u"Song\u00a0[Edit]"_s,
    };
    for (const QString& title : titles)
        EXPECT_EQ(NormalizeTitle(title), QString(title).remove(kBracketed).toUpper()) << title.toStdString();
}

TEST(SchedulerSettings, ReadFromConfigurationValues)
{
    struct TCase {
        QStringList Lines;
        std::function<void(TDBSchedulerSettings&)> Change;  // from the defaults
    };
    const TCase cases[] = {
        {{}, [](TDBSchedulerSettings&) {}},
        {{u"SelectionMode=Rotation"_s}, [](TDBSchedulerSettings& s) { s.SelectionMode = smRotation; }},
        // Keys of enumerations count letter case; captions are no keys.
        {{u"SelectionMode=rotation"_s, u"AdvancedRotationSortOrder=Last Use"_s}, [](TDBSchedulerSettings&) {}},
        {{u"SelectionMode=AdvancedRotation"_s, u"AdvancedRotationSortOrder=FilenameWithoutPath"_s,
          u"AdvancedRotationSortOrderAttribute=BPM"_s},
         [](TDBSchedulerSettings& s) {
             s.SelectionMode = smAdvancedRotation;
             s.AdvancedRotationSortOrder = soFilenameWithoutPath;
             s.AdvancedRotationSortOrderAttribute = u"BPM"_s;
         }},
        // Integers: blanks and signs read, anything else is the default; no range is enforced.
        {{u"TrackSeparation= 7 "_s, u"ArtistSeparation=two"_s, u"MaxPenalty=-5"_s, u"Variance=150"_s,
          u"TitleSeparationPenalty=4x"_s, u"ArtistSeparationPenalty=+3"_s},
         [](TDBSchedulerSettings& s) {
             s.TrackSeparation = 7;
             s.MaxPenalty = -5;
             s.Variance = 150;
             s.ArtistSeparationPenalty = 3;
         }},
        {{u"TitleSeparation=0"_s, u"TrackSeparationPenalty=1000"_s},
         [](TDBSchedulerSettings& s) {
             s.TitleSeparation = 0;
             s.TrackSeparationPenalty = 1000;
         }},
    };
    for (const TCase& c : cases) {
        TDBSchedulerSettings expected;
        c.Change(expected);
        TDBSchedulerSettings loaded;
        loaded.TrackSeparation = 99;  // Load starts from the defaults
        loaded.Load(Values(c.Lines).get());
        EXPECT_EQ(loaded, expected) << c.Lines.join(u", "_s).toStdString();

        // What is saved reads back the same, every key written.
        Ref<IStrings> saved = MakeRef<TStringsAdapter>();
        loaded.Save(saved.get());
        EXPECT_EQ(saved->GetCount(), 11);
        TDBSchedulerSettings again;
        again.Load(saved.get());
        EXPECT_EQ(again, loaded);
    }
    Ref<IStrings> saved = MakeRef<TStringsAdapter>();
    TDBSchedulerSettings settings;
    settings.SelectionMode = smAdvancedRotation;
    settings.AdvancedRotationSortOrder = soExternalID;
    settings.Save(saved.get());
    EXPECT_EQ(saved->Join(u"|"_s),
              u"SelectionMode=AdvancedRotation|TrackSeparation=3|TrackSeparationPenalty=2|ArtistSeparation=2|"
              "ArtistSeparationPenalty=1|TitleSeparation=3|TitleSeparationPenalty=1|MaxPenalty=0|Variance=50|"
              "AdvancedRotationSortOrder=ExternalID|AdvancedRotationSortOrderAttribute="_s);
}

TEST(SchedulerSettings, RunConfigurationFromDatabaseAndStation)
{
    const TSchedulerRunConfig defaults = TSchedulerRunConfig::Load(nullptr, nullptr);
    EXPECT_EQ(defaults.OpenerAttribute, u"$OPENER"_s);
    EXPECT_EQ(defaults.CloserAttribute, u"$CLOSER"_s);
    EXPECT_EQ(defaults.DefaultSettings, TDBSchedulerSettings());
    EXPECT_FALSE(defaults.Options.Contains(dbsoRecursiveOpenerCloser));

    Ref<IStrings> database = Values({u"SelectionMode=Random"_s, u"RecursiveOpenerCloser=on"_s, u"AlternativeArtistsAttribute=AltArtists"_s,
                                     u"AlternativeTitlesAttribute=AltTitles"_s, u"OpenerAttribute=DBOpener"_s,
                                     u"CloserAttribute=DBCloser"_s, u"ArtistGroups=[[\"A\",\"B\"]]"_s,
                                     u"ArtistSeparators=[\" VS \"]"_s});
    Ref<IStrings> station = Values({u"OpenerAttribute=StationOpener"_s, u"SelectionMode=Rotation"_s});
    const TSchedulerRunConfig config = TSchedulerRunConfig::Load(database.get(), station.get());
    EXPECT_EQ(config.DefaultSettings.SelectionMode, smRandom);  // the station's own settings are no scheduler settings
    EXPECT_TRUE(config.Options.Contains(dbsoRecursiveOpenerCloser));
    EXPECT_EQ(config.AlternativeArtistAttribute, u"AltArtists"_s);
    EXPECT_EQ(config.AlternativeTitleAttribute, u"AltTitles"_s);
    EXPECT_EQ(config.OpenerAttribute, u"StationOpener"_s);
    EXPECT_EQ(config.CloserAttribute, u"DBCloser"_s);
    EXPECT_EQ(config.ArtistGroups, u"[[\"A\",\"B\"]]"_s);
    EXPECT_EQ(config.ArtistSeparators, u"[\" VS \"]"_s);
}

TEST(SchedulerSettings, RestrictionHoursAndRandomSource)
{
    // Monday 01:00 and Sunday 23:00 forbidden; a short text leaves the later hours allowed.
    const TWeekdayHourFilter full = TWeekdayHourFilter::FromText(u"10"_s + QString(165, u'1') + u"x"_s);
    const TWeekdayHourFilter shortText = TWeekdayHourFilter::FromText(u"1 0"_s);
    const std::tuple<int, int, bool, bool> hours[] = {
        // weekday, hour, full, short
        {0, 0, true, true}, {0, 1, false, false}, {0, 2, true, false}, {0, 3, true, true}, {6, 23, false, true},
    };
    for (const auto& [day, hour, allowedFull, allowedShort] : hours) {
        EXPECT_EQ(full.IsAllowed(day, hour), allowedFull) << day << " " << hour;
        EXPECT_EQ(shortText.IsAllowed(day, hour), allowedShort) << day << " " << hour;
    }
    // 2026-03-02 is a Monday; 2026-03-08 a Sunday.
    EXPECT_FALSE(full.IsAllowedAt(EncodeDateTime(2026, 3, 2, 1, 30)));
    EXPECT_TRUE(full.IsAllowedAt(EncodeDateTime(2026, 3, 3, 1, 0)));
    EXPECT_FALSE(full.IsAllowedAt(EncodeDateTime(2026, 3, 8, 23, 0)));

    // One seed, one sequence; every value of the range drawn.
    TSchedulerRandom a(42), b(42);
    std::vector<int> counts(5);
    for (int i = 0; i < 500; ++i) {
        const int value = a.Next(5);
        ASSERT_EQ(value, b.Next(5));
        ASSERT_TRUE(value >= 0 && value < 5) << value;
        ++counts[std::size_t(value)];
    }
    for (int count : counts)
        EXPECT_GT(count, 50);
    EXPECT_EQ(a.Next(1), 0);
    EXPECT_EQ(a.Next(0), 0);
}

// The run's log file: every line the milliseconds since the log began (six digits at least),
// two blanks and the text, CR LF; nothing after the close; a log without a file writes none.
TEST(SchedulerLog, LinesWithTheirTimeAndNothingAfterTheClose)
{
    QTemporaryDir dir;
    const QString name = dir.filePath(u"SchedulerLog-1-2026-03-02.txt"_s);
    QStringList seen;
    {
        TSchedulerLog log(name);
        log.SetWatcher([&](const QString& iText) { seen << iText; });
        EXPECT_TRUE(log.IsLogging());
        log.Log(u"Scheduler initializing"_s);
        log.Log({});
        log.Log(u"Künstler: Café"_s);
        log.Close();
        log.Log(u"after the close"_s);
        log.Close();
    }
    EXPECT_EQ(seen, (QStringList {u"Scheduler initializing"_s, u""_s, u"Künstler: Café"_s, u"after the close"_s}));
    QFile file(name);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(file.readAll());
    static const QRegularExpression kForm(u"^\\d{6,}  Scheduler initializing\r\n\\d{6,}  \r\n\\d{6,}  Künstler: Café\r\n$"_s);
    EXPECT_TRUE(kForm.match(text).hasMatch()) << text.toStdString();

    TSchedulerLog silent;
    EXPECT_FALSE(silent.IsLogging());
    silent.Log(u"nothing"_s);
    EXPECT_THROW(TSchedulerLog(dir.filePath(u"missing/folder/log.txt"_s)), Exception);
    EXPECT_EQ(TSchedulerLog::SlotText(0), u"never"_s);
    // An hour that a local clock skips when daylight saving begins is written as it is.
    EXPECT_EQ(TSchedulerLog::SlotText(EncodeDateTime(2026, 3, 29, 2, 30)), u"2026-03-29 02:30"_s);
}

}  // namespace
