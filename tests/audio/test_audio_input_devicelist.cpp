// The device lists: the default device, lookups through the device history, the lookup cache,
// and the integrity of the ID and display-name maps when devices share IDs or names.
#include "audio/core/base_audio_device.h"
#include "audio/input/audio_device_list.h"

#include "audio_test_support.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Fills playback device lists by hand with stub devices of a chosen class, ID and name, then
// checks what a list answers after adds, refused adds, deletes and moves. The tests of the fixture
// share its helpers and one instance per test, whose configuration holds the device history. A
// list takes the history in when it is made, so rows must be written before playbackList() is
// called. Devices are compared by identity, which tells apart two that carry the same name. The
// last test leaves the fixture aside, because it needs instances made with and without an
// installed list maker.
class TListedDevice final : public TBaseAudioDevice {
    SENDALON_CLASS(TListedDevice, TBaseAudioDevice)
public:
    // iName fills both name arguments of the base class, so a test has a single name to expect, be
    // it as caption or as display name.
    TListedDevice(IInstanceData* iInstance, const QString& iClass, const QString& iID, const QString& iName)
        : TBaseAudioDevice(iInstance, iClass, iID, iName, iName, DEVICE_SORTORDER_NATIVE)
    { }
    Ref<IStreamDSPPluginList> GetDSPPlugins() override { return nullptr; }

protected:
    // Not public, so a test can't put a device on the stack or delete it; its life ends with the
    // last reference.
    ~TListedDevice() override = default;
};

class DeviceListTest : public ::testing::Test {
protected:
    Ref<IAudioDevice> device(const QString& iID, const QString& iName, const QString& iClass = u"CARD"_s)
    {
        // The temporary from Create lives until the end of the statement, so the returned
        // reference is taken before the first one is dropped.
        return Ref<IAudioDevice>(Create<TListedDevice>(fInstance.get(), iClass, iID, iName).get());
    }
    // The same constant serves as ID and as class, so this device can be found with IndexOfID and
    // removed with DeleteByDeviceClass.
    Ref<IAudioDevice> noAudio() { return device(NOAUDIO_DEVICE_ID, u"No audio"_s, NOAUDIO_DEVICE_ID); }
    // A new list, which reads the history as it stands now.
    Ref<IPlaybackDeviceList> playbackList()
    {
        return Ref<IPlaybackDeviceList>(Create<TPlaybackDeviceList>(fInstance.get()).get());
    }
    // The key is written as given. A test that wants the saved form of an ID with "=" in it must
    // pass the form with "_" itself.
    void writeHistory(const QString& iKey, const QString& iName)
    {
        fInstance->GetConfig()->WriteString(u"devicehistory"_s, u"Playback"_s, iKey, iName);
    }
    QString readHistory(const QString& iSection, const QString& iKey)
    {
        return fInstance->GetConfig()->ReadString(u"devicehistory"_s, iSection, iKey, u"<none>"_s);
    }

    // A member of the fixture, so it outlives the lists and devices that a test holds in local
    // variables.
    audiotest::TAudioTestInstance fInstance;
};

bool SameObject(IInterface* a, IInterface* b) { return a == b; }

}  // namespace

TEST_F(DeviceListTest, TheDefaultDeviceIsTheFirstRealDeviceElseTheNoAudioDevice)
{
    Ref<IPlaybackDeviceList> list = playbackList();
    EXPECT_FALSE(list->GetDefaultDevice());
    EXPECT_FALSE(list->GetNoAudioDevice());

    Ref<IAudioDevice> none = noAudio();
    list->Add(none.get());
    EXPECT_TRUE(SameObject(list->GetDefaultDevice().get(), none.get()));
    EXPECT_TRUE(SameObject(list->GetNoAudioDevice().get(), none.get()));

    Ref<IAudioDevice> first = device(u"card:1"_s, u"Card 1"_s);
    Ref<IAudioDevice> second = device(u"card:2"_s, u"Card 2"_s);
    // The no-audio device still sits at index 0 here, so the default can't simply be the first
    // entry: a real device goes before it wherever it stands.
    list->Add(first.get());
    EXPECT_TRUE(SameObject(list->GetDefaultDevice().get(), first.get()));
    list->Add(second.get());
    EXPECT_TRUE(SameObject(list->GetDefaultDevice().get(), first.get())) << "a later device took over";

    list->DeleteByDeviceClass(NOAUDIO_DEVICE_ID);
    EXPECT_FALSE(list->GetNoAudioDevice());
    // The accessor for the playback interface must forget the device as well, not just the general
    // one above.
    EXPECT_FALSE(list->GetNoAudioPlaybackDevice());
    EXPECT_EQ(list->GetCount(), 2);
    // One call removes both cards, so the count falls from 2 to 0.
    list->DeleteByDeviceClass(u"CARD"_s);
    EXPECT_EQ(list->GetCount(), 0);
    EXPECT_FALSE(list->GetDefaultDevice()) << "the default outlived its device";
}

TEST_F(DeviceListTest, LookupFindsRenamedIDsThroughTheHistoryByDisplayName)
{
    writeHistory(u"card:1"_s, u"Old name of card 1"_s);
    // Traced: card:9 is not in the list, the history names it "Card 2", and the present device of
    // that name is card:2. The answer is therefore card:2, marked Fuzzy.
    writeHistory(u"card:9"_s, u"Card 2"_s);  // card 2 had ID card:9 last time
    writeHistory(u"card:8"_s, u"A card now gone"_s);
    writeHistory(u"wasapi:x_y"_s, u"Card 3"_s);  // saved for ID "wasapi:x=y"
    Ref<IPlaybackDeviceList> list = playbackList();
    for (const auto& [id, name] : {std::pair(u"card:1"_s, u"Card 1"_s), std::pair(u"card:2"_s, u"Card 2"_s),
                                   std::pair(u"card:3"_s, u"Card 3"_s)})
        list->Add(device(id, name).get());

    // For a miss, device and caption are expected empty and fuzzy false, so a failed lookup must
    // not leave half an answer.
    struct Case {
        QString id;
        bool found;
        bool fuzzy;
        QString device;
        QString caption;
    };
    const Case cases[] = {
        {u"card:1"_s, true, false, u"card:1"_s, u"Card 1"_s},  // present: the history's other name does not matter
        {u"card:9"_s, true, true, u"card:2"_s, u"Card 2"_s},
        {u"wasapi:x=y"_s, true, true, u"card:3"_s, u"Card 3"_s},
        {u"card:8"_s, false, false, {}, {}},  // the old name belongs to no present device
        {u"card:7"_s, false, false, {}, {}},  // never saved
        {u"CARD:1"_s, false, false, {}, {}},  // IDs compare exactly
    };
    // All rows ask the same list, so an answer kept for one ID must not leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.id.toStdString());
        const TAudioDeviceLookupResult result = list->Lookup(c.id);
        EXPECT_EQ(result.Found, c.found);
        EXPECT_EQ(result.Fuzzy, c.fuzzy);
        EXPECT_EQ(result.Device, c.device);
        EXPECT_EQ(result.DeviceCaption, c.caption);
    }
}

TEST_F(DeviceListTest, LookupAnswersFromItsCacheUntilTheListChanges)
{
    Ref<IPlaybackDeviceList> list = playbackList();
    list->Add(noAudio().get());
    EXPECT_FALSE(list->Lookup(u"card:1"_s).Found);
    // Asked twice on purpose: the first miss can fill the cache, and the second must give the same
    // answer from it.
    EXPECT_FALSE(list->Lookup(u"card:1"_s).Found);

    list->Add(device(u"card:1"_s, u"Card 1"_s).get());
    EXPECT_TRUE(list->Lookup(u"card:1"_s).Found) << "a negative answer outlived the device's arrival";

    list->DeleteByDeviceClass(u"CARD"_s);
    EXPECT_FALSE(list->Lookup(u"card:1"_s).Found) << "a positive answer outlived the device";
    EXPECT_EQ(list->IndexOfID(u"card:1"_s), -1);
    // Only class CARD was deleted, so the no-audio device keeps its place at index 0.
    EXPECT_EQ(list->IndexOfID(NOAUDIO_DEVICE_ID), 0);
}

TEST_F(DeviceListTest, ADuplicateIDIsRefusedBeforeTheListChanges)
{
    Ref<IPlaybackDeviceList> list = playbackList();
    Ref<IAudioDevice> original = device(u"card:1"_s, u"Card 1"_s);
    list->Add(original.get());
    list->Add(device(u"card:2"_s, u"Card 2"_s).get());

    Ref<IAudioDevice> twin = device(u"card:1"_s, u"Twin"_s);
    // Both ways into the list are tried, at the end and at the front, since each must make the
    // check for itself or share it.
    const std::function<void()> ways[] = {
        [&] { list->Add(twin.get()); }, [&] { list->Insert(0, twin.get()); },
        [&] { list->Add(original.get()); },  // the very same device again
    };
    for (const auto& way : ways) {
        try {
            way();
            ADD_FAILURE() << "the duplicate was taken";
        } catch (const EListError& e) {
            // The message must name the ID that clashed. An exception of another type is not
            // caught here and fails the test.
            EXPECT_EQ(e.Message(), u"Duplicate audio device ID: card:1"_s);
        }
    }
    EXPECT_EQ(list->GetCount(), 2);
    EXPECT_EQ(list->IndexOfID(u"card:1"_s), 0);
    EXPECT_TRUE(SameObject(list->FindByID(u"card:1"_s).get(), original.get()));
    // The twin's name must not have reached the name map either. Had the name been entered before
    // the ID was checked, this lookup would find a device that the list does not hold.
    EXPECT_FALSE(list->FindByDisplayName(u"Twin"_s));
    EXPECT_FALSE(list->Contains(twin.get()));
}

TEST_F(DeviceListTest, DeletingOneOfTwoSameNamedDevicesKeepsTheOtherFindableByName)
{
    // Which of the two goes: the one the name leads to (added last), or the other one.
    for (const bool deleteLastAdded : {true, false}) {
        SCOPED_TRACE(deleteLastAdded ? "the last added goes" : "the first added goes");
        Ref<IPlaybackDeviceList> list = playbackList();
        Ref<IAudioDevice> older = device(u"native:1"_s, u"Speakers"_s, u"NATIVE"_s);
        // The classes differ so that DeleteByDeviceClass can take away exactly one of the two.
        Ref<IAudioDevice> newer = device(u"wasapi:1"_s, u"Speakers"_s, u"WASAPI"_s);
        list->Add(older.get());
        list->Add(newer.get());
        // The name map leads to one device per name, and a later add takes the name over.
        EXPECT_TRUE(SameObject(list->FindByDisplayName(u"Speakers"_s).get(), newer.get()));

        // Deleting the newer device must turn the name back to the older one; deleting the older
        // must leave the entry for the newer alone.
        list->DeleteByDeviceClass(deleteLastAdded ? u"WASAPI"_s : u"NATIVE"_s);
        // A plain pointer is enough, because older and newer hold both devices until the end of
        // the round.
        IAudioDevice* survivor = deleteLastAdded ? older.get() : newer.get();
        Ref<IAudioDevice> found;
        ASSERT_TRUE(list->TryFindByDisplayName(u"Speakers"_s, found));
        EXPECT_TRUE(SameObject(found.get(), survivor));
        EXPECT_FALSE(list->FindByID(deleteLastAdded ? u"wasapi:1"_s : u"native:1"_s));
        EXPECT_TRUE(SameObject(list->FindByID(survivor->GetID()).get(), survivor));
    }
}

TEST_F(DeviceListTest, SavedHistoryKeepsDevicesThatAreGoneAndTheListKeepsWhatItReadAtFirst)
{
    writeHistory(u"card:old"_s, u"Old card"_s);
    writeHistory(u"card:1"_s, u"Card 1 before"_s);
    Ref<IPlaybackDeviceList> list = playbackList();
    list->Add(device(u"card:1"_s, u"Card 1"_s).get());
    list->Add(device(u"dev=2=b"_s, u"Card 2"_s).get());
    // Saving merges into the stored section: card:old stays, card:1 gets its present name, and
    // dev=2=b is stored under the key dev_2_b.
    list->SaveHistory();

    EXPECT_EQ(readHistory(u"Playback"_s, u"card:old"_s), u"Old card"_s);
    EXPECT_EQ(readHistory(u"Playback"_s, u"card:1"_s), u"Card 1"_s);
    EXPECT_EQ(readHistory(u"Playback"_s, u"dev_2_b"_s), u"Card 2"_s);
    EXPECT_EQ(readHistory(u"Recording"_s, u"card:1"_s), u"<none>"_s) << "written to the other list's section";

    Ref<IStrings> history = list->GetHistory();
    // The list still answers with the name read when it was made, though the configuration already
    // holds "Card 1".
    EXPECT_EQ(history->GetValue(u"card:1"_s), u"Card 1 before"_s);
    EXPECT_EQ(history->IndexOfName(u"dev_2_b"_s), -1);
    // A list made after the save reads the new history.
    EXPECT_EQ(playbackList()->GetHistory()->GetValue(u"dev_2_b"_s), u"Card 2"_s);
}

TEST_F(DeviceListTest, EqualListsHoldTheSameDevicesInTheSameOrder)
{
    Ref<IAudioDevice> a = device(u"a"_s, u"A"_s);
    Ref<IAudioDevice> b = device(u"b"_s, u"B"_s);
    Ref<IPlaybackDeviceList> one = playbackList();
    Ref<IPlaybackDeviceList> other = playbackList();
    one->Add(a.get());
    one->Add(b.get());
    other->Add(a.get());
    // At this point other holds only the first device of one, so a comparison that stopped at the
    // shorter list would wrongly call them equal.
    EXPECT_FALSE(one->Equals(other.get()));
    other->Add(b.get());
    EXPECT_TRUE(one->Equals(other.get()));
    // Turns a, b into b, a: the same devices and the same count, so only the order can make the
    // lists differ.
    other->Move(1, 0);
    EXPECT_FALSE(one->Equals(other.get()));
    EXPECT_FALSE(one->Equals(nullptr));
    // A move changes the default device with the order.
    EXPECT_TRUE(SameObject(other->GetDefaultDevice().get(), b.get()));
}

TEST_F(DeviceListTest, OutOfRangeIndexesAreRefused)
{
    Ref<IPlaybackDeviceList> list = playbackList();
    list->Add(device(u"a"_s, u"A"_s).get());
    // With one device, 0 is the sole valid index. The index equal to the count and -1 are the
    // nearest wrong ones on either side.
    EXPECT_THROW(list->GetAudioDevice(1), EArgumentOutOfRangeException);
    EXPECT_THROW(list->GetPlaybackDevice(-1), EArgumentOutOfRangeException);
}

TEST(DeviceListInstance, TheInstanceMakesItsListsWithTheInstalledMaker)
{
    // The maker is static and so shared by all instances in the process. Resetting it in a
    // destructor also covers an ASSERT that leaves the test early, which would otherwise leave it
    // installed for later tests.
    struct MakerScope {
        MakerScope() { TInstanceData::SetAudioDeviceListMaker(MakeAudioDeviceList); }
        ~MakerScope() { TInstanceData::SetAudioDeviceListMaker({}); }
    };
    {
        // Declared before the instance, so the maker is in place when the instance is made and is
        // removed only after the instance is gone.
        MakerScope maker;
        audiotest::TAudioTestInstance instance;
        IPlaybackDeviceList* playback = instance->GetPlaybackDevices();
        IRecordDeviceList* record = instance->GetRecordDevices();
        ASSERT_NE(playback, nullptr);
        ASSERT_NE(record, nullptr);
        // The cast brings both sides to the common list interface, so the pointers compare as the
        // same type.
        EXPECT_EQ(instance->GetAudioDevices(SendalonTypes::adtPlayback), static_cast<IAudioDeviceList*>(playback));
        EXPECT_EQ(instance->GetAudioDevices(SendalonTypes::adtRecording), static_cast<IAudioDeviceList*>(record));
        EXPECT_EQ(dynamic_cast<TAudioDeviceList*>(record)->GetDeviceType(), SendalonTypes::adtRecording);
    }
    // The scope above has ended and the maker is empty again, so this instance has no lists and
    // must answer null.
    audiotest::TAudioTestInstance without;
    EXPECT_EQ(without->GetPlaybackDevices(), nullptr);
    EXPECT_EQ(without->GetAudioDevices(SendalonTypes::adtRecording), nullptr);
}
