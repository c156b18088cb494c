// The encoder module on a started instance (its virtual devices, connection kinds and command
// list), and the now-playing output base (what it reports, what it filters, the delay and the
// "not playing" notice).
#include "streaming_test_bed.h"

#include "../test_support.h"

#include "app/instance/instance.h"
#include "audio/input/audio_device_list.h"
#include "classes/config/config_values.h"
#include "classes/persist/field_table.h"
#include "classes/xml/strings.h"
#include "playlist/outputs/base_log_interface.h"
#include "streaming/cast/server_connection.h"
#include "audio/output/bass_playback_device.h"
#include "streaming/connection/encoder_playback_device.h"
#include "streaming/module/encoder_module.h"
#include "streaming/record/aircheck_connection.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;

namespace {
// The ids come back in the list's own order, so comparing the result with a QStringList checks
// order as well as content. A null list gives an empty result, just as a list without a match
// does.
QStringList IDsOfClass(IAudioDeviceList* iList, const QString& iClass)
{
    QStringList ids;
    for (int index = 0; iList && index < iList->GetCount(); ++index)
        if (iList->GetAudioDevice(index)->GetDeviceClass() == iClass)
            ids << iList->GetAudioDevice(index)->GetID();
    return ids;
}
}  // namespace

TEST(StreamingModule, OffersTheEncodersDevicesItsConnectionKindsAndItsCommands)
{
    // The first text configures two regions and three connections, the last of a kind that does
    // not exist. The second names only the first region, so region 2 has to fall back to its
    // number.
    TStreamingBed bed({{u"encoder"_s,
                        "[General]\nRegionCount=2\n[Connection0]\nType=Icecast\nHostname=cast.example\nMount=live\n"
                        "[Connection1]\nType=Aircheck\nSplitDuration=60\n[Connection2]\nType=NoSuchKind\n"},
                       {u"Sendalon"_s, "[Regions]\nItem1=North\n"}},
                      true, true);
    Ref<IBassStreamingEncoder> encoder = bed.encoderModule()->GetEncoder();
    ASSERT_TRUE(encoder);
    EXPECT_EQ(FindStreamingEncoder(bed.instance()).get(), encoder.get());
    // Five player inputs, each with one device for all regions and one per region: with two
    // regions that is 5 * (1 + 2) = 15 ids. The match is exact, so an extra, missing or reordered
    // device fails it.
    EXPECT_EQ(IDsOfClass(bed.instance()->GetPlaybackDevices(), ENCODER_DEVICE_CLASS),
              (QStringList{u"Encoder"_s, u"Encoder_Region1"_s, u"Encoder_Region2"_s, u"Encoder_Secondary"_s,
                           u"Encoder_Secondary_Region1"_s, u"Encoder_Secondary_Region2"_s, u"Encoder_Player3"_s,
                           u"Encoder_Player3_Region1"_s, u"Encoder_Player3_Region2"_s, u"Encoder_Player4"_s,
                           u"Encoder_Player4_Region1"_s, u"Encoder_Player4_Region2"_s, u"Encoder_HighPriority"_s,
                           u"Encoder_HighPriority_Region1"_s, u"Encoder_HighPriority_Region2"_s}));
    EXPECT_EQ(IDsOfClass(bed.instance()->GetRecordDevices(), ENCODER_DEVICE_CLASS),
              (QStringList{u"Encoder_Master"_s, u"Encoder_MasterPreDSP"_s}));
    Ref<IPlaybackDevice> player = QueryRef<IPlaybackDevice>(bed.instance()->GetPlaybackDevices()->FindByID(u"Encoder"_s));
    EXPECT_EQ(player->GetDisplayName(), u"Encoder - all regions"_s);
    EXPECT_EQ(player->GetChannelCount(), 6);
    // A region's own device carries the region's name, or "Region n" while it has none.
    const struct {
        QString ID;
        QString Name;
    } regions[] = {{u"Encoder_Region1"_s, u"Encoder - North"_s},
                   {u"Encoder_Region2"_s, u"Encoder - Region 2"_s},
                   {u"Encoder_Player4_Region1"_s, u"Encoder - Player Input 4 - North"_s}};
    for (const auto& region : regions) {
        Ref<IPlaybackDevice> device = QueryRef<IPlaybackDevice>(bed.instance()->GetPlaybackDevices()->FindByID(region.ID));
        // Stops the test here with the id in the message, since the lines below dereference the
        // device.
        ASSERT_TRUE(device) << region.ID.toStdString();
        EXPECT_EQ(device->GetDisplayName(), region.Name);
        EXPECT_EQ(device->GetChannelCount(), 2);
    }

    // The stored connections come back by kind; an unknown kind is logged and skipped.
    Ref<IEncoderConnectionList> connections = encoder->GetConnections();
    // Three sections are stored but two connections are expected. This has to be an ASSERT because
    // the next checks index into the list.
    ASSERT_EQ(connections->GetCount(), 2);
    // No port is given in the settings above, so the 8000 in the caption is the connection's
    // default.
    EXPECT_EQ(connections->GetConnection(0)->GetCaption(), u"Icecast - cast.example:8000/live"_s);
    EXPECT_EQ(connections->GetConnection(1)->GetObjectClassID(), u"Aircheck"_s);
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(u"NoSuchKind"_s));
    // Index 2 equals the count, the first one out of range: it must throw, not hand back an empty
    // reference.
    EXPECT_THROW(connections->GetConnection(2), Exception);

    Ref<IStrings> commands = bed.encoderModule()->GetCommandList();
    // Six commands come first, then eight groups of three, then a single closing one: 6 + 24 + 1 =
    // 31.
    ASSERT_EQ(commands->GetCount(), 6 + 8 * 3 + 1);
    EXPECT_EQ(commands->GetItem(0), u"ENCODER LOCALOUTPUT ON"_s);
    EXPECT_EQ(commands->GetItem(6), u"ENCODER INPUT PLAYER ON"_s);
    // Groups count from 0, so 6 + 5 * 3 + 2 = 23 is the third entry, the ON/OFF form, of the sixth
    // group.
    EXPECT_EQ(commands->GetItem(6 + 5 * 3 + 2), u"ENCODER INPUT MIC ON/OFF"_s);
    EXPECT_EQ(commands->GetItem(commands->GetCount() - 1), u"FLIPBIT TRIGGER"_s);

    // The test's own reference to the encoder is still held here, so the checks below show that
    // the module withdraws its devices and lets go of its encoder, not that the encoder object is
    // gone.
    bed.encoderModule()->Finalize();
    EXPECT_TRUE(IDsOfClass(bed.instance()->GetPlaybackDevices(), ENCODER_DEVICE_CLASS).isEmpty());
    EXPECT_FALSE(bed.encoderModule()->GetEncoder());
}

namespace {

// An output that records what reaches it.
class TRecordingLogInterface : public TBaseLogInterface {
    SENDALON_CLASS(TRecordingLogInterface, TBaseLogInterface)
public:
    using TBaseLogInterface::TBaseLogInterface;
    // Returns a copy made under the lock, so a test can poll it while DoLog appends from another
    // thread.
    QStringList Reports()
    {
        std::lock_guard lock(fMutex);
        return fReports;
    }

protected:
    void DoLog(const TInternalLoggingEvent& iEvent) override
    {
        std::lock_guard lock(fMutex);
        // Each report is the scope's number, a space and the item's title, or "-" without an item.
        // The title is filled in last, so a percent sign in it is not taken for a placeholder.
        fReports << u"%1 %2"_s.arg(int(iEvent.Event.Scope)).arg(iEvent.Event.Item ? iEvent.Event.Item->GetTitle() : u"-"_s);
    }

private:
    std::mutex fMutex;
    QStringList fReports;
};

// Builds an event whose statistics set just the music count of the event's own region. That count
// is what separates a stop with something still playing (1) from one that leaves nothing playing
// (0).
TLoggingEventAndStats Event(TStreamingBed& iBed, SendalonTypes::TLoggingScopeOption iScope, const QString& iTitle, int iRegion,
                            bool iOnAir, int iPlaying)
{
    TLoggingEventAndStats event;
    event.Event.Scope = iScope;
    event.Event.Item = iBed.MakeItem(u"A"_s, iTitle);
    event.Event.Region = std::uint8_t(iRegion);
    event.Event.OnAir = iOnAir;
    auto stats = std::make_shared<TLoggingStats>();
    (*stats)[int(SendalonTypes::pitMusic)][iRegion] = iPlaying;
    event.Stats = stats;
    return event;
}

}  // namespace

// The encoder's own playback devices carry their mark; a local output pointed at one of them
// would play the mix back into itself, so it is refused and the signal stays off the inputs.
TEST(StreamingModule, ALocalOutputNeverPlaysIntoTheEncodersOwnDevices)
{
    TStreamingBed bed({{u"encoder"_s, "[General]\nRegionCount=1\n"}}, true, true);
    Ref<IBassStreamingEncoder> encoder = bed.encoderModule()->GetEncoder();
    ASSERT_TRUE(encoder);
    IAudioDeviceList* devices = bed.instance()->GetPlaybackDevices();
    int marked = 0;
    for (int index = 0; index < devices->GetCount(); ++index) {
        Ref<IAudioDevice> device = devices->GetAudioDevice(index);
        const bool encoderDevice = device->GetDeviceClass() == ENCODER_DEVICE_CLASS;
        // Checked for each device in both directions: an encoder device without the mark fails,
        // and so does another device that carries it.
        EXPECT_EQ(bool(QueryRef<IBassEncoderPlaybackDevice>(device)), encoderDevice) << device->GetID().toStdString();
        marked += encoderDevice;
    }
    // With one region, five player inputs give 5 * (1 + 1) = 10 devices. The count also keeps the
    // loop from passing on a list that holds no encoder device.
    EXPECT_EQ(marked, 10);

    Ref<TLocalAudioEncoderConnection> local = Create<TLocalAudioEncoderConnection>(bed.instance());
    encoder->GetConnections()->Add(local.get());
    // One device that spans all regions and one of a single region.
    for (const QString& id : {u"Encoder"_s, u"Encoder_HighPriority_Region1"_s}) {
        SCOPED_TRACE(id.toStdString());
        local->SetPlaybackDevice(id);
        encoder->Connect(true);
        EXPECT_EQ(local->GetState(), ecsDisconnected);
        // The message names the device, so the second pass cannot be satisfied by the error the
        // first one logged.
        EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).join(u'\n').contains(
            u"Playback device %1 feeds the encoder and cannot play its output"_s.arg(id)));
        // Refused before the device was opened.
        auto* device = dynamic_cast<TBassPlaybackDevice*>(devices->FindByID(id).get());
        ASSERT_TRUE(device);
        EXPECT_FALSE(device->IsOpen());
        encoder->Disconnect();
    }
    // Any other device still takes it.
    local->SetPlaybackDevice(NOAUDIO_DEVICE_ID);
    encoder->Connect(true);
    // Shows that the same connection object does connect, so the refusals above come from the
    // chosen device.
    EXPECT_EQ(local->GetState(), ecsConnected) << bed.AllLogTexts().join(u'\n').toStdString();
    encoder->Disconnect();
}

TEST(StreamingLogInterface, ReportsWhatItsFiltersLetThroughAndSaysWhenNothingPlays)
{
    TStreamingBed bed;
    Ref<TRecordingLogInterface> output = Create<TRecordingLogInterface>(bed.instance());
    // Stops are not in the scope, so the two stop events below add no report of their own, yet the
    // last one must still bring about the notice.
    output->SetScope({SendalonTypes::lsoOnStart, SendalonTypes::lsoNotPlaying});
    output->SetField(u"NotPlayingDelay"_s, 0);
    TSetOfByte regions;
    regions.set(0);
    regions.set(2);
    output->SetRegions(regions);
    output->SetActive(true);
    const int start = int(SendalonTypes::lsoOnStart);
    const int notPlaying = int(SendalonTypes::lsoNotPlaying);

    output->Log(Event(bed, SendalonTypes::lsoOnStart, u"off air"_s, 0, false, 1));   // off air: filtered
    output->Log(Event(bed, SendalonTypes::lsoOnStart, u"region 1"_s, 1, true, 1));   // not one of its regions
    output->Log(Event(bed, SendalonTypes::lsoOnStart, u"one"_s, 2, true, 1));
    output->Log(Event(bed, SendalonTypes::lsoOnStop, u"one"_s, 2, true, 1));          // something still plays
    output->Log(Event(bed, SendalonTypes::lsoOnStop, u"one"_s, 2, true, 0));          // nothing plays any more
    // Five events leave two reports: the start of "one" and the notice. They are waited for, up to
    // five seconds, and asserted because both are indexed below.
    ASSERT_TRUE(WaitFor([&] { return output->Reports().size() == 2; }, 5000)) << output->Reports().join(u", "_s).toStdString();
    EXPECT_EQ(output->Reports()[0], u"%1 one"_s.arg(start));
    // The notice carries a dummy item of its own.
    EXPECT_TRUE(output->Reports()[1].startsWith(u"%1 "_s.arg(notPlaying))) << output->Reports()[1].toStdString();
    EXPECT_FALSE(output->Reports()[1].endsWith(u" one"_s));
    // The stored form keeps the regions; {0} writes none.
    EXPECT_EQ(output->GetConfig()->ReadString(u"Regions"_s, u"-"_s), u"0, 2"_s);
    output->SetRegions(TSetOfByte().set(0));
    // The second argument is the default for a missing entry, so getting "-" back means that
    // nothing was written.
    EXPECT_EQ(output->GetConfig()->ReadString(u"Regions"_s, u"-"_s), u"-"_s);
    // A delay beyond what the dispatcher takes is clamped, never wraps round.
    output->SetField(u"Delay"_s, 2147483647);
    // Region 0 is the one region still let through, and the event is on air, so just the delay can
    // hold this report back.
    output->Log(Event(bed, SendalonTypes::lsoOnStart, u"late"_s, 0, true, 1));
    bed.Advance(100);
    EXPECT_EQ(output->Reports().size(), 2);
}
