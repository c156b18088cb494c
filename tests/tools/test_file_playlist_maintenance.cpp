// AutoMix and the error check over a playlist of real file items made from generated audio
// files, on the instance the program's start-up makes (its classes, its variable language, its
// audio module's engine rendering offline): the cue bracket of a name gives the ramp the overlay
// mixes over, and an item whose file vanished is the one position flagged. The variable language
// names the files.
#include "../analysis/test_analysis_metadata_support.h"
#include "../app/startup_instance.h"
#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/envelope/envelope.h"
#include "classes/xml/strings.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/playlist.h"
#include "playlist/tools/automix_rules.h"
#include "tools/expand/expand_variables.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

class FilePlaylistMaintenanceTest : public ::testing::Test {
protected:
    IFactory* Factory() { return fInstance->GetFactory(); }

    // A playlist of file items made from tones of iSeconds under the given names.
    Ref<IPlaylist> Playlist(const QStringList& iNames, double iSeconds)
    {
        const QString master = fRun.Root() + u"tone.wav"_s;
        if (!QFile::exists(master))
            metadatatest::MakeSineWav(master, iSeconds, 8000);
        Ref<IPlaylist> playlist = Factory()->CreatePlaylist();
        for (const QString& name : iNames) {
            const QString path = fRun.Root() + name;
            if (!QFile::copy(master, path))
                throw std::runtime_error("cannot copy the tone");
            Ref<IFileItem> item = Factory()->CreateFilePlaylistItem(path, TFileImportTasks{fitDuration, fitTilde});
            item->SetItemType(pitMusic);
            playlist->Add(item.get());
        }
        return playlist;
    }

    startuptest::TStartupInstance fRun{startuptest::OfflineStartup()};
    TInstanceData* fInstance = fRun.instance();
};

}  // namespace

TEST_F(FilePlaylistMaintenanceTest, AutoMixAndErrorCheckOverFileItems)
{
    // The cue bracket of a name gives cue-in and ramp in tenths of a second: [10-40-0-0] starts
    // at 1 s and has its ramp at 4 s.
    Ref<IPlaylist> playlist = Playlist({u"One.wav"_s, u"Two [10-40-0-0].wav"_s, u"Three.wav"_s}, 20);
    ASSERT_EQ(playlist->GetCount(), 3);
    Ref<IPlaylistItem> one = playlist->GetItem(0);
    Ref<IPlaylistItem> two = playlist->GetItem(1);
    ASSERT_NEAR(two->GetCuePosition(ptCueIn), 1.0, 0.001);
    ASSERT_NEAR(two->GetCuePosition(ptRamp1), 4.0, 0.001);

    Ref<TAutoMixRuleList> rules = Create<TAutoMixRuleList>(fInstance, true);
    Ref<IConfigValuesList> config(new TConfigStringListList());
    Ref<IConfigValues> section(new TConfigStringList());
    section->SetText(u"Type=RampOverlay\nItem1Types=Music\nItem2Types=Music\nDuckLevel=-9\nFadeDuration=500"_s);
    config->Add(section.get());
    rules->SetConfig(config.get());
    playlist->AutoMixWithRules(rules.get());
    // The 3 s ramp of the second file: the first one hands over 3 s before its end.
    EXPECT_NEAR(one->GetCuePosition(ptStartNext), -3.0, 0.001);
    EXPECT_NEAR(one->GetEffectivePlaybackDuration(), 17.0, 0.01);
    Ref<IEnvelope> duck = two->GetVolumeEnvelope();
    ASSERT_EQ(duck->GetCount(), 3);
    EXPECT_NEAR(duck->GetPosition(1), 3.5, 0.001);
    EXPECT_DOUBLE_EQ(duck->GetValue(1), -9);
    // The third file has no ramp: its pair is left alone.
    EXPECT_DOUBLE_EQ(two->GetCuePosition(ptStartNext), 0);

    // Every file opens; then the second one vanishes from the disk.
    Ref<IStrings> messages(new TStringsAdapter());
    EXPECT_EQ(playlist->ErrorCheck(messages.get(), nullptr), 0);
    ASSERT_TRUE(QFile::remove(fRun.Root() + u"Two [10-40-0-0].wav"_s));
    EXPECT_EQ(playlist->ErrorCheck(messages.get(), nullptr), 1);
    ASSERT_EQ(messages->GetCount(), 1);
    EXPECT_TRUE(messages->GetItem(0).startsWith(two->GetSummary() + u": "_s)) << qPrintable(messages->GetItem(0));
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(playlist->GetMetadata(i)->GetStatusFlags().Contains(pisfError), i == 1) << "position " << i;

    // The variable language names the files of the list.
    QStringList names;
    for (int i = 0; i < playlist->GetCount(); ++i)
        names << ExpandItemVars(fInstance, playlist->GetItem(i).get(), u"%3 (%l{0} s)"_s);
    EXPECT_EQ(names, (QStringList{u"One (20 s)"_s, u"Two [10-40-0-0] (20 s)"_s, u"Three (20 s)"_s}));
}
