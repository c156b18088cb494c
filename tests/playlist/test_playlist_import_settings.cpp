// Playlist import settings in an instance made by the program's start-up: the defaults, the
// XML, JSON and configuration forms written and read back, loading from the object of a
// template of an earlier version, the external configuration handed out as a copy, and the
// summary.
#include "classes/config/config_values.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/xml/sxml.h"
#include "playlist/search/playlist_import_settings.h"

#include "../app/startup_instance.h"

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;
using startuptest::TStartupInstance;

namespace {

// The element is renamed to "ImportSettings" so that the text can be compared with kAllXML, whose
// root has that name.
QString XMLOf(IPlaylistImportSettings* iSettings)
{
    return iSettings->SaveAsXMLRenamed(CreateXMLDoc().get(), u"ImportSettings"_s, 0)->GetXML(false);
}

// Written with the same flags as in Compact, so the two texts differ in content or not at all.
QString JSONOf(IPlaylistImportSettings* iSettings)
{
    return iSettings->Save(0)->AsJSon(false, false);
}

// Lets the expected JSON be spread over lines and spaced for reading: it is parsed and written
// again by the code that writes the settings, which evens out the layout.
QString Compact(const QString& iJSON)
{
    return JSONToPersistentStorage(iJSON)->AsJSon(false, false);
}

// Loads into new settings, so whatever differs from a default afterwards came from the XML.
Ref<IPlaylistImportSettings> LoadedFromXML(IInstanceData* iInstance, const QString& iXML)
{
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
    Ref<IPlaylistImportSettings> result = NewPlaylistImportSettings(iInstance);
    result->LoadFromXML(document->GetDocumentElement().get());
    return result;
}

// Every field away from its default.
void SetAll(IPlaylistImportSettings& ioSettings)
{
    // "Port" is written before "Host", yet both stored forms list Host first. The stored order
    // does not follow the order of writing.
    Ref<IConfigValues> ext(new TConfigStringList());
    ext->WriteString(u"Port"_s, u"8000"_s);
    ext->WriteString(u"Host"_s, u"sched1"_s);
    ioSettings.SetExtSource(u"SchedulerLink"_s);
    // The local reference ends with this function. The settings must go on holding the entries by
    // themselves, and the stored forms written later show that they do.
    ioSettings.SetExtConfig(ext.get());
    // From here on every value has to differ from its default: a default is left out of the stored
    // forms, and a field left out would go untested.
    ioSettings.SetImportStyle(isHour);
    ioSettings.SetHourSplitMode(smDuration);
    ioSettings.SetHourSplitParameter(u"00:59:30"_s);
    ioSettings.SetBlockSplitMode(smExactTitleRemove);
    ioSettings.SetBlockSplitParameter(u"-- block --"_s);
    ioSettings.SetFileFormat(u"M3U"_s);
    ioSettings.SetSourceFolder(u"/srv/import/"_s);
    ioSettings.SetFilenameFormat(u"%Y%m%d.m3u"_s);
    // Given as AutoCue, Duration and stored as "Duration,AutoCue": the set fixes the order. Two
    // tasks are also fewer than the default, which is all of them.
    ioSettings.SetFileImportTasks({fitAutoCue, fitDuration});
    ioSettings.SetDefaultItemType(pitJingle);
    ioSettings.SetAudioFileFolder(u"/srv/audio/"_s);
    ioSettings.SetAudioFileExtension(u"mp3"_s);
}

// Compared as text, so the order of the elements counts along with their content. The external
// configuration is a list of Name and Value items here.
const QString kAllXML = uR"(<ImportSettings Class="TPlaylistImportSettings"><ExtSource>SchedulerLink</ExtSource>)"
                        uR"(<ExtConfig><Item><Name>Host</Name><Value>sched1</Value></Item><Item><Name>Port</Name><Value>8000</Value></Item></ExtConfig>)"
                        uR"(<ImportStyle>Hour</ImportStyle><HourSplitMode>Duration</HourSplitMode><HourSplitParameter>00:59:30</HourSplitParameter>)"
                        uR"(<BlockSplitMode>ExactTitleRemove</BlockSplitMode><BlockSplitParameter>-- block --</BlockSplitParameter>)"
                        uR"(<FileFormat>M3U</FileFormat><SourceFolder>/srv/import/</SourceFolder><FilenameFormat>%Y%m%d.m3u</FilenameFormat>)"
                        uR"(<FileImportTasks>Duration,AutoCue</FileImportTasks><DefaultItemType>Jingle</DefaultItemType>)"
                        uR"(<AudioFileFolder>/srv/audio/</AudioFileFolder><AudioFileExtension>mp3</AudioFileExtension></ImportSettings>)"_s;

// The same settings as kAllXML in their JSON shape: the external configuration is an object keyed
// by name, and the class is the last key where the XML has an attribute on the root.
const QString kAllJSON = uR"({"ExtSource": "SchedulerLink", "ExtConfig": {"Host": "sched1", "Port": "8000"},
    "ImportStyle": "Hour", "HourSplitMode": "Duration", "HourSplitParameter": "00:59:30",
    "BlockSplitMode": "ExactTitleRemove", "BlockSplitParameter": "-- block --", "FileFormat": "M3U",
    "SourceFolder": "/srv/import/", "FilenameFormat": "%Y%m%d.m3u", "FileImportTasks": "Duration,AutoCue",
    "DefaultItemType": "Jingle", "AudioFileFolder": "/srv/audio/", "AudioFileExtension": "mp3",
    "Class": "TPlaylistImportSettings"})"_s;

// Checks the getters first and the stored forms after them. The class name is the one thing
// written for untouched settings.
TEST(PlaylistImportSettings, DefaultsWriteNothingButTheirClass)
{
    TStartupInstance run;
    Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(run.instance());
    EXPECT_EQ(settings->GetExtSource(), QString());
    // Without an external configuration the getter still returns an object, with no entries in it.
    EXPECT_EQ(settings->GetExtConfig()->GetCount(), 0);
    EXPECT_EQ(settings->GetImportStyle(), isDay);
    EXPECT_EQ(settings->GetHourSplitMode(), smNone);
    EXPECT_EQ(settings->GetBlockSplitMode(), smNone);
    // The default is every task and not none. A stored form without this key therefore means all,
    // and an empty set needs a mark of its own, "-".
    EXPECT_EQ(settings->GetFileImportTasks(), TFileImportTasks::All());
    EXPECT_EQ(settings->GetDefaultItemType(), pitUnknown);
    for (const QString& text : {settings->GetHourSplitParameter(), settings->GetBlockSplitParameter(), settings->GetFileFormat(),
                                settings->GetSourceFolder(), settings->GetFilenameFormat(), settings->GetAudioFileFolder(),
                                settings->GetAudioFileExtension()})
        EXPECT_EQ(text, QString());
    EXPECT_EQ(XMLOf(settings.get()), uR"(<ImportSettings Class="TPlaylistImportSettings"/>)"_s);
    EXPECT_EQ(JSONOf(settings.get()), uR"({"Class":"TPlaylistImportSettings"})"_s);
    // Settings at their defaults still do not count as empty, so IsEmpty cannot tell whether
    // anything was configured. The summary can: it reads "not configured".
    EXPECT_FALSE(settings->IsEmpty());
}

// Fills every field, checks both written forms, then takes the settings through four ways of
// copying and compares the results.
TEST(PlaylistImportSettings, StoredFormsWrittenAndReadBack)
{
    TStartupInstance run;
    Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(run.instance());
    SetAll(*settings);
    EXPECT_EQ(XMLOf(settings.get()), kAllXML);
    EXPECT_EQ(JSONOf(settings.get()), Compact(kAllJSON));

    // Each form read into fresh settings gives the same settings; the configuration section too.
    Ref<IPlaylistImportSettings> fromXML = LoadedFromXML(run.instance(), kAllXML);
    Ref<IPlaylistImportSettings> fromJSON = NewPlaylistImportSettings(run.instance());
    fromJSON->Load(JSONToPersistentStorage(kAllJSON).get());
    Ref<IPlaylistImportSettings> fromConfig = NewPlaylistImportSettings(run.instance());
    // Goes through the configuration object of the filled settings, without any XML or JSON text
    // in between.
    fromConfig->SetConfig(settings->GetConfig().get());
    Ref<IPlaylistImportSettings> assigned = NewPlaylistImportSettings(run.instance());
    assigned->Assign(settings.get());
    const std::pair<const char*, Ref<IPlaylistImportSettings>> reads[] = {
        {"XML", fromXML}, {"JSON", fromJSON}, {"config", fromConfig}, {"assign", assigned}};
    for (const auto& [name, read] : reads) {
        // Equality alone could overlook a field that Equals does not compare; the JSON text on the
        // next line covers the fields as stored.
        EXPECT_TRUE(read->Equals(settings.get(), 0)) << name;
        EXPECT_EQ(JSONOf(read.get()), Compact(kAllJSON)) << name;
        EXPECT_EQ(read->GetFileImportTasks(), (TFileImportTasks{fitDuration, fitAutoCue})) << name;
        // The second argument is what a missing entry gives. It is empty here, so "sched1" must
        // have come from the copied configuration.
        EXPECT_EQ(read->GetExtConfig()->ReadString(u"Host"_s, {}), u"sched1"_s) << name;
        // The summary of configured settings is their source folder.
        EXPECT_EQ(read->GetSummary(), u"/srv/import/"_s) << name;
    }
    EXPECT_TRUE(settings->Clone()->Equals(settings.get(), 0));

    // Clearing keeps everything; the external configuration handed out is a copy.
    settings->Clear();
    EXPECT_EQ(JSONOf(settings.get()), Compact(kAllJSON));
    // Changes the copy just handed out, which is gone after this line. The next call must still
    // read the old host.
    settings->GetExtConfig()->WriteString(u"Host"_s, u"elsewhere"_s);
    EXPECT_EQ(settings->GetExtConfig()->ReadString(u"Host"_s, {}), u"sched1"_s);
    // Null is accepted and means no entries; the getter still returns an object that can be asked.
    settings->SetExtConfig(nullptr);
    EXPECT_EQ(settings->GetExtConfig()->GetCount(), 0);
    // The state is kept for comparing and has no meaning as a number: setting the folder it
    // already has must leave it alone, a different folder must move it.
    const int before = settings->GetUpdateState();
    settings->SetSourceFolder(u"/srv/import/"_s);
    EXPECT_EQ(settings->GetUpdateState(), before);
    // Emptying the folder is a real change, and it also takes the summary back to its text for
    // unconfigured settings.
    settings->SetSourceFolder({});
    EXPECT_NE(settings->GetUpdateState(), before);
    EXPECT_EQ(settings->GetSummary(), u"not configured"_s);
}

// A load must not leave old values standing where the stored form says nothing.
TEST(PlaylistImportSettings, LoadingGivesAbsentFieldsTheirDefaults)
{
    TStartupInstance run;
    struct TCase {
        const char* Name;
        const char* Stored;
        // Picks the way of loading; the result is compared as JSON in either case.
        bool IsXML;
        const char* Expected;  // the JSON form after loading into settings with every field set
    };
    // In the first row keys that are no settings are passed over, and "None" gives the default
    // type, so it is not written again. In the second, "Sideways" is no split mode and leaves the
    // default, while "Duration,Teleport" keeps the task it knows: "Duration". In the third, "-"
    // loads as an empty set and is written back as "-", since leaving it out would mean all tasks.
    const TCase cases[] = {
        // A music template of an earlier version kept the settings' keys in its own object.
        {"template object",
         R"({"Class": "TDBMusicTemplate", "Name": "Morning", "SourceFolder": "/old/", "ImportStyle": "Block",
             "DefaultItemType": "None", "BlockConfig": [{"Source": "Folders"}]})",
         false, R"({"ImportStyle": "Block", "SourceFolder": "/old/", "Class": "TPlaylistImportSettings"})"},
        {"unknown keys",
         R"({"HourSplitMode": "Sideways", "FileImportTasks": "Duration,Teleport", "DefaultItemType": "Music"})", false,
         R"({"FileImportTasks": "Duration", "DefaultItemType": "Music", "Class": "TPlaylistImportSettings"})"},
        {"no tasks", R"(<ImportSettings><FileImportTasks>-</FileImportTasks><ExtConfig/></ImportSettings>)", true,
         R"({"FileImportTasks": "-", "Class": "TPlaylistImportSettings"})"},
        {"XML without its class",
         R"(<ImportSettings><ExtConfig><Item><Name>Key</Name><Value>1</Value></Item></ExtConfig><BlockSplitMode>Title</BlockSplitMode></ImportSettings>)",
         true, R"({"ExtConfig": {"Key": "1"}, "BlockSplitMode": "Title", "Class": "TPlaylistImportSettings"})"},
    };
    for (const TCase& c : cases) {
        Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(run.instance());
        // Starts from settings with every field set, so that a value the load fails to reset shows
        // up in the result.
        SetAll(*settings);
        const QString stored = QString::fromUtf8(c.Stored);
        if (c.IsXML)
            settings->LoadFromXML(CreateXMLDocFromXML(stored)->GetDocumentElement().get());
        else
            settings->Load(JSONToPersistentStorage(stored).get());
        EXPECT_EQ(JSONOf(settings.get()), Compact(QString::fromUtf8(c.Expected))) << c.Name;
    }
}

}  // namespace
