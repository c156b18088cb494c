// The MIDI module and the MIDI remote on JACK MIDI of the test JACK server (this machine has no
// ALSA sequencer): a JACK client of the test's own offers the ports the module lists as its
// devices, writes what a controller would send and keeps what reaches it. The module is the one
// start-up makes; the remotes come from the factory and run in the instance's remote list.
#include "jack_midi_peer.h"
#include "remote_test_support.h"

#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/xml/strings.h"
#include "remote/midi/midi_input_ring.h"
#include "remote/midi/midi_module.h"
#include "remote/midi/midi_remote.h"

#include <jack/jack.h>
#include <jack/midiport.h>

#include <atomic>
#include <deque>
#include <functional>
#include <iostream>
#include <memory>
#include <thread>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;
using namespace miditest;
using namespace remotetest;
using namespace startuptest;

namespace {

// A system-exclusive message near what JACK takes. Under the thread sanitizer the output
// client's JACK cycle that copies a message of a kilobyte or more (every byte checked by the
// sanitizer) overruns now and then, and JACK drops what that cycle wrote, whoever sent it: the
// row is left out there, and short messages are sent again when one is dropped.
#if defined(__SANITIZE_THREAD__)
constexpr bool kWithLargeSysEx = false;
#else
constexpr bool kWithLargeSysEx = true;
#endif

// What the module announces: "MESSAGE dev status data1 data2" and "SYSEX dev bytes".
class TMidiProbe {
public:
    TMidiProbe(IInstanceData* iInstance, TMidiModule* iModule) : fModule(iModule), fQueue(iInstance, u"MidiProbe"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            QString text;
            if (iMessage.MessageType == MSG_MIDI_MESSAGE)
                text = u"MESSAGE %1 %2 %3 %4"_s.arg(iMessage.Data.value(0).toInt())
                           .arg(iMessage.Data.value(1).toInt(), 2, 16, QChar(u'0'))
                           .arg(iMessage.Data.value(2).toInt())
                           .arg(iMessage.Data.value(3).toInt());
            else if (iMessage.MessageType == MSG_MIDI_SYSEX)
                text = u"SYSEX %1 %2"_s.arg(iMessage.Data.value(0).toInt()).arg(Hex(iMessage.Data.value(1).toByteArray()));
            else
                return;
            std::lock_guard lock(fMutex);
            fSeen << text;
        });
        fQueue.BeginObserve(iModule);
    }
    ~TMidiProbe() { fQueue.EndObserve(fModule); }
    // A copy of its own: a shared list would be detached by the probe's next append on its
    // thread while the caller lets go of it on another.
    QStringList Seen()
    {
        std::lock_guard lock(fMutex);
        return QStringList(fSeen.cbegin(), fSeen.cend());
    }
    qsizetype Count()
    {
        std::lock_guard lock(fMutex);
        return fSeen.size();
    }
    bool WaitFor(const QString& iText, std::chrono::seconds iTimeout = std::chrono::seconds(10))
    {
        return WaitUntil([&] { return Seen().contains(iText); }, iTimeout);
    }

private:
    TMidiModule* fModule;
    std::mutex fMutex;
    QStringList fSeen;
    TThreadMessageQueue fQueue;
};

class MidiTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fServer = std::make_unique<TTestJackServer>();
        fServer->Require();
        if (IsSkipped() || HasFailure())
            return;
        // Before the instance: the module reads the device lists when it starts.
        fPeer = std::make_unique<TJackMidiPeer>(2, 1);
        ASSERT_TRUE(fPeer->IsOpen()) << "no JACK client on server " << fServer->Name().constData();
        fRun = std::make_unique<TStartupInstance>(OfflineStartup());
        fModule = fRun->Module<TMidiModule>();
        ASSERT_TRUE(fModule) << "start-up made no MIDI module";
        if (fModule->GetBackend() == TMidiBackend::mbAlsa)
            GTEST_SKIP() << "this machine has an ALSA sequencer, which the module prefers to JACK MIDI";
        ASSERT_EQ(fModule->GetBackend(), TMidiBackend::mbJack);
        fIn0 = fModule->GetInputDevices()->IndexOf(fPeer->Source(0));
        fIn1 = fModule->GetInputDevices()->IndexOf(fPeer->Source(1));
        fOut = fModule->GetOutputDevices()->IndexOf(fPeer->Sink(0));
        ASSERT_GE(fIn0, 0);
        ASSERT_GE(fIn1, 0);
        ASSERT_GE(fOut, 0);
        fProbe = std::make_unique<TMidiProbe>(fRun->instance(), fModule.get());
    }
    void TearDown() override
    {
        for (Ref<IMidiRemote>& remote : fRemotes)
            remote->SetActive(false);
        fRemotes.clear();
        fProbe.reset();
        fModule.reset();
        fRun.reset();
        fPeer.reset();
        fServer.reset();
    }

    // A MIDI remote from the factory with the settings lines iConfig ("key=value"), in the
    // instance's remote list and switched on.
    Ref<IMidiRemote> StartRemote(const QStringList& iConfig)
    {
        Ref<IConfigValues> section(new TConfigStringList());
        for (const QString& line : iConfig)
            section->WriteString(line.section(u'=', 0, 0), line.section(u'=', 1));
        Ref<IRemote> remote;
        for (const Ref<IFactoryClass>& c : fRun->instance()->GetFactory()->GetClasses(IID_IRemote))
            if (c->GetClassID() == u"MIDI"_s)
                remote = QueryRef<IRemote>(c->CreateInstance(fRun->instance()));
        EXPECT_TRUE(remote) << "the factory makes no MIDI remote";
        if (!remote)
            return {};
        remote->SetConfig(section.get());
        fRun->instance()->GetRemoteController()->Add(remote.get());
        remote->SetActive(true);
        fRemotes.push_back(QueryRef<IMidiRemote>(remote));
        return fRemotes.back();
    }

    // Acquires the output and returns once a message sent to it reaches the peer. Under the
    // thread sanitizer the JACK client of a new output overruns the first cycle in which it has
    // something to send (the sanitizer's first work on that thread), and JACK drops what that
    // cycle wrote; active sensing (FE) is sent until one arrives, then the peer starts afresh.
    void AcquireOutputAndWarmUp()
    {
        fModule->AcquireOutputDevice(fOut);
        const bool delivered = WaitUntil(
            [&] {
                fModule->MidiOut(fOut, 0xFE, 0, 0);
                return WaitUntil([&] { return !fPeer->Received(0).isEmpty(); }, std::chrono::milliseconds(200));
            },
            std::chrono::seconds(10));
        ASSERT_TRUE(delivered) << "nothing sent to the output reached the peer";
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        fPeer->ClearReceived(0);
    }

    // The message text of the exception iCall throws; "<none>" when it throws none.
    static QString ErrorOf(const std::function<void()>& iCall)
    {
        try {
            iCall();
        } catch (const Exception& e) {
            return e.Message();
        }
        return u"<none>"_s;
    }

    std::unique_ptr<TTestJackServer> fServer;
    std::unique_ptr<TJackMidiPeer> fPeer;
    std::unique_ptr<TStartupInstance> fRun;
    Ref<TMidiModule> fModule;
    std::unique_ptr<TMidiProbe> fProbe;
    std::vector<Ref<IMidiRemote>> fRemotes;
    int fIn0 = -1;
    int fIn1 = -1;
    int fOut = -1;
};

}  // namespace

TEST_F(MidiTest, DeviceListsAreTheServersMidiPortsInItsOrder)
{
    EXPECT_EQ(fModule->GetInputDevices()->GetCount(), fPeer->ServerPorts(true).size());
    QStringList inputs;
    QStringList outputs;
    for (int i = 0; i < fModule->GetInputDevices()->GetCount(); ++i)
        inputs << fModule->GetInputDevices()->GetItem(i);
    for (int i = 0; i < fModule->GetOutputDevices()->GetCount(); ++i)
        outputs << fModule->GetOutputDevices()->GetItem(i);
    EXPECT_EQ(inputs, fPeer->ServerPorts(true));
    EXPECT_EQ(outputs, fPeer->ServerPorts(false));
    EXPECT_LT(fIn0, fIn1);
    EXPECT_EQ(LogCount(fRun->instance(), u"outputs (JACK MIDI)"_s), 1);
}

// Open once, close on the last release; a release beyond the acquires fails and leaves the count
// at 0, so the next acquire opens again and its release closes.
TEST_F(MidiTest, DevicesAreSharedByUseCount)
{
    struct TCase {
        const char* What;
        std::function<void()> Acquire;
        std::function<void()> Release;
        std::function<int()> Connections;
        QString ReleaseError;
    } cases[] = {
        {"output", [&] { fModule->AcquireOutputDevice(fOut); }, [&] { fModule->ReleaseOutputDevice(fOut); },
         [&] { return fPeer->SinkConnections(0); }, u"MIDI output %1 is released but was not acquired"_s.arg(fOut)},
        {"input", [&] { fModule->AcquireInputDevice(fIn0); }, [&] { fModule->ReleaseInputDevice(fIn0); },
         [&] { return fPeer->SourceConnections(0); }, u"MIDI input %1 is released but was not acquired"_s.arg(fIn0)},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.What);
        EXPECT_EQ(c.Connections(), 0);
        c.Acquire();
        c.Acquire();
        EXPECT_EQ(c.Connections(), 1) << "opened once";
        c.Release();
        EXPECT_EQ(c.Connections(), 1) << "still used once";
        c.Release();
        EXPECT_TRUE(WaitUntil([&] { return c.Connections() == 0; })) << "closed at the last release";
        EXPECT_EQ(ErrorOf(c.Release), c.ReleaseError);
        c.Acquire();
        EXPECT_EQ(c.Connections(), 1) << "the count did not go below 0";
        c.Release();
        EXPECT_TRUE(WaitUntil([&] { return c.Connections() == 0; }));
    }
    // Closed again, the output takes nothing.
    EXPECT_EQ(ErrorOf([&] { fModule->MidiOut(fOut, 0x90, 60, 100); }), u"MIDI device not open"_s);
}

// Other programs' ports come and go while a device opens: the device is found by its name in a
// list read whole, and it is that device which is opened (a port going between the count and the
// names failed the open before).
TEST_F(MidiTest, DevicesOpenWhileOtherProgramsPortsComeAndGo)
{
    const QByteArray name = "midichurn_" + QByteArray::number(::getpid());
    jack_client_t* churn = jack_client_open(name.constData(), JackNoStartServer, nullptr);
    ASSERT_NE(churn, nullptr);
    std::atomic<bool> stop {false};
    std::thread other([&] {
        int n = 0;
        while (!stop) {
            const std::string portName = "p" + std::to_string(n++ % 4);
            jack_port_t* in = jack_port_register(churn, portName.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
            jack_port_t* out = jack_port_register(churn, (portName + "i").c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
            if (in)
                jack_port_unregister(churn, in);
            if (out)
                jack_port_unregister(churn, out);
            // Far more often than any studio's ports change, yet not without a breath.
            std::this_thread::sleep_for(std::chrono::microseconds(500));
        }
    });
    QStringList errors;
    for (int round = 0; round < 60 && errors.size() < 5; ++round) {
        try {
            fModule->AcquireInputDevice(fIn0);
            fModule->AcquireOutputDevice(fOut);
            if (!WaitUntil([&] { return fPeer->SourceConnections(0) == 1 && fPeer->SinkConnections(0) == 1; },
                           std::chrono::seconds(5)))
                errors << u"round %1: the peer's ports are not the ones opened"_s.arg(round);
            fModule->ReleaseInputDevice(fIn0);
            fModule->ReleaseOutputDevice(fOut);
        } catch (const Exception& e) {
            errors << u"round %1: %2"_s.arg(round).arg(e.Message());
            try {
                fModule->ReleaseInputDevice(fIn0);
            } catch (const Exception&) {
            }
        }
        WaitUntil([&] { return fPeer->SourceConnections(0) == 0 && fPeer->SinkConnections(0) == 0; });
    }
    stop = true;
    other.join();
    jack_client_close(churn);
    EXPECT_TRUE(errors.isEmpty()) << errors.join(u'\n').toStdString();
}

TEST_F(MidiTest, ShortMessagesArriveWithTheBytesTheirStatusCarries)
{
    AcquireOutputAndWarmUp();
    const struct {
        std::uint8_t Status, Data1, Data2;
        const char* Bytes;
    } cases[] = {
        {0x90, 60, 100, "90 3C 64"},  // note on
        {0xB3, 7, 127, "B3 07 7F"},   // controller on channel 4
        {0xC0, 5, 99, "C0 05"},       // program change: one data byte
        {0xD1, 64, 99, "D1 40"},      // channel pressure
        {0xE0, 0, 64, "E0 00 40"},    // pitch bend
        {0xF8, 1, 2, "F8"},           // timing clock: no data
        {0xF2, 1, 2, "F2 01 02"},     // song position: two data bytes
        {0xF3, 4, 2, "F3 04"},        // song select: one
        {0xF4, 1, 2, "F4"},           // undefined system statuses carry none
        {0xF5, 1, 2, "F5"},
        {0xF6, 1, 2, "F6"},           // tune request
    };
    // One row at a time, each waited for. Under the thread sanitizer the output client's cycle
    // overruns now and then and JACK drops what that cycle wrote: there a row that never arrives
    // is sent again, and what arrives must still be exactly its bytes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Bytes);
        fPeer->ClearReceived(0);
        const int attempts = kWithLargeSysEx ? 1 : 5;
        for (int attempt = 0; attempt < attempts && fPeer->Received(0).isEmpty(); ++attempt) {
            fModule->MidiOut(fOut, c.Status, c.Data1, c.Data2);
            WaitUntil([&] { return !fPeer->Received(0).isEmpty(); }, std::chrono::seconds(2));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const QStringList received = fPeer->Received(0);
        ASSERT_FALSE(received.isEmpty()) << "nothing arrived";
        if (kWithLargeSysEx)
            EXPECT_EQ(received, QStringList{QString::fromLatin1(c.Bytes)});
        else
            EXPECT_EQ(received.count(QString::fromLatin1(c.Bytes)), received.size()) << received.join(u'|').toStdString();
    }
    fModule->ReleaseOutputDevice(fOut);
}

TEST_F(MidiTest, SystemExclusiveMessagesLeaveWholeOrFailClearly)
{
    AcquireOutputAndWarmUp();
    QByteArray large(15000, char(0x11));
    large[0] = char(0xF0);
    large[large.size() - 1] = char(0xF7);
    QByteArray tooLarge(20000, char(0x11));
    tooLarge[0] = char(0xF0);
    tooLarge[tooLarge.size() - 1] = char(0xF7);
    const struct {
        const char* What;
        QByteArray Message;
        QString Error;
    } cases[] = {
        {"identity request", Bytes({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}), u"<none>"_s},
        {"15000 bytes", large, u"<none>"_s},
        {"20000 bytes",
         tooLarge,
         u"MIDI output %1: a message of 20000 bytes is longer than the JACK MIDI takes (16000 bytes)"_s.arg(fOut)},
        {"empty", QByteArray(), u"MIDI output %1: empty system-exclusive message"_s.arg(fOut)},
    };
    QStringList expected;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.What);
        if (!kWithLargeSysEx && c.Message.size() == large.size())
            continue;
        EXPECT_EQ(ErrorOf([&] { fModule->MidiOutSysEx(fOut, c.Message); }), c.Error);
        if (c.Error == u"<none>"_s)
            expected << Hex(c.Message);
    }
    // A short message cannot begin or end a system-exclusive one: three bytes of it would leave
    // it open on the wire.
    for (const std::uint8_t status : {std::uint8_t(0xF0), std::uint8_t(0xF7)})
        EXPECT_EQ(ErrorOf([&] { fModule->MidiOut(fOut, status, 0x7E, 0x7F); }),
                  u"MIDI output %1: status %2 belongs to a system-exclusive message; send it whole with the "
                  u"system-exclusive send"_s.arg(fOut)
                      .arg(QString::number(status, 16).toUpper()));
    // After the refusals the device still sends, in order.
    fModule->MidiOut(fOut, 0x80, 60, 0);
    expected << u"80 3C 00"_s;
    EXPECT_TRUE(WaitUntil([&] { return fPeer->Received(0).size() >= expected.size(); }));
    EXPECT_EQ(fPeer->Received(0), expected);
    fModule->ReleaseOutputDevice(fOut);
}

TEST_F(MidiTest, ReceivedMessagesReachTheObserversWithTheirDevice)
{
    fModule->AcquireInputDevice(fIn0);
    fModule->AcquireInputDevice(fIn1);
    fPeer->Send(1, Bytes({0x90, 60, 100}));
    fPeer->Send(1, Bytes({0xC2, 7}));
    fPeer->Send(1, Bytes({0xF0, 0x7E, 0x7F, 0x06, 0x01, 0xF7}));
    fPeer->Send(0, Bytes({0x80, 61, 0}));
    const QStringList expected{u"MESSAGE %1 90 60 100"_s.arg(fIn1), u"MESSAGE %1 c2 7 0"_s.arg(fIn1),
                               u"SYSEX %1 F0 7E 7F 06 01 F7"_s.arg(fIn1), u"MESSAGE %1 80 61 0"_s.arg(fIn0)};
    for (const QString& text : expected)
        EXPECT_TRUE(fProbe->WaitFor(text)) << text.toStdString() << " not in " << fProbe->Seen().join(u", "_s).toStdString();
    // A device nobody acquired announces nothing.
    fModule->ReleaseInputDevice(fIn0);
    EXPECT_TRUE(WaitUntil([&] { return fPeer->SourceConnections(0) == 0; }));
    fPeer->Send(0, Bytes({0x90, 1, 1}));
    fPeer->Send(1, Bytes({0x90, 2, 2}));
    EXPECT_TRUE(fProbe->WaitFor(u"MESSAGE %1 90 2 2"_s.arg(fIn1)));
    EXPECT_FALSE(fProbe->Seen().contains(u"MESSAGE %1 90 1 1"_s.arg(fIn0)));
    fModule->ReleaseInputDevice(fIn1);
}

// Every core kept busy while it lives: threads that only compute, twice as many as cores, as
// other programs would, and threads that do the program's ordinary work on the message bus
// beside the MIDI input (observing the module and letting go, as the remote dialog's monitor
// does), so the bus's locks are taken by threads that the busy cores hold up.
class TBusyCores {
public:
    TBusyCores(IInstanceData* iInstance, TMidiModule* iModule)
    {
        const unsigned cores = std::max(2u, std::thread::hardware_concurrency());
        for (unsigned i = 0; i < 2 * cores; ++i)
            fThreads.emplace_back([this] {
                std::uint64_t x = 1;
                while (!fStop.load(std::memory_order_relaxed))
                    x = x * 6364136223846793005u + 1442695040888963407u;
                fSink += x;
            });
        for (unsigned i = 0; i < cores / 2; ++i)
            fThreads.emplace_back([this, iInstance, iModule] {
                TThreadMessageQueue queue(iInstance, u"MidiBusWork"_s, false, tpNormal);
                queue.SetOnMessage([](const TMessageRec&) {});
                while (!fStop.load(std::memory_order_relaxed)) {
                    queue.BeginObserve(iModule);
                    std::this_thread::yield();
                    queue.EndObserve(iModule);
                }
            });
    }
    ~TBusyCores()
    {
        fStop = true;
        for (std::thread& thread : fThreads)
            thread.join();
    }

private:
    std::atomic<bool> fStop{false};
    std::atomic<std::uint64_t> fSink{0};
    std::vector<std::thread> fThreads;
};

// Thousands of messages, far more than one JACK cycle carries, sent back to back while every
// core is busy: each is announced once, in the order sent, and none is lost. The MIDI system's
// thread only hands them on, so no cycle of ours overruns (JACK drops what an overrunning cycle
// carried); the input thread announces them and the ring holds what it has not yet announced.
TEST_F(MidiTest, ABurstUnderLoadArrivesWholeAndInOrder)
{
    fModule->AcquireInputDevice(fIn0);
    ASSERT_TRUE(WaitUntil([&] { return fPeer->SourceConnections(0) == 1; }));
    // JACK makes a connection between cycles: a first message shows that it is made.
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        fPeer->Send(0, Bytes({0xB0, 127, 127}));
        connected = fProbe->WaitFor(u"MESSAGE %1 b0 127 127"_s.arg(fIn0), std::chrono::seconds(1));
    }
    ASSERT_TRUE(connected) << "the input never connected";

    const struct {
        const char* What;
        std::size_t PerCycle;
        int Count;
    } rows[] = {
        // Under the thread sanitizer the peer's own cycle takes fewer, or it would overrun itself.
        {"twenty a cycle", 20, 6000},
        {"two thousand a cycle", kWithLargeSysEx ? 2000 : 250, kWithLargeSysEx ? 20000 : 4000},
    };
    // JACK drops a cycle whenever a client's thread is not run in time, and a loaded virtual
    // machine now and then holds up any thread, the peer's as much as ours: a row has three
    // attempts and must arrive whole in one. (The hand-over that announced on JACK's thread lost
    // messages in every attempt of the second row.)
    for (const auto& r : rows) {
        SCOPED_TRACE(r.What);
        std::vector<QByteArray> burst;
        QStringList expected;
        for (int i = 0; i < r.Count; ++i) {
            // Each message its own: controllers 0 to 126 on the 16 channels, values 0 to 127.
            const int status = 0xB0 | ((i / (127 * 128)) % 16);
            const int data1 = (i / 128) % 127;
            const int data2 = i % 128;
            burst.push_back(Bytes({status, data1, data2}));
            expected << u"MESSAGE %1 %2 %3 %4"_s.arg(fIn0).arg(status, 2, 16, QChar(u'0')).arg(data1).arg(data2);
        }
        QStringList failures;
        for (int attempt = 1; attempt <= 3; ++attempt) {
            const qsizetype before = fProbe->Count();
            fPeer->SetMessagesPerCycle(r.PerCycle);
            fPeer->SendAll(0, burst);
            {
                TBusyCores busy(fRun->instance(), fModule.get());
                // Until all are there, or nothing more came for three seconds.
                qsizetype count = 0;
                auto progress = std::chrono::steady_clock::now();
                while (count < r.Count && std::chrono::steady_clock::now() - progress < std::chrono::seconds(3)) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                    if (const qsizetype now = fProbe->Count() - before; now != count) {
                        count = now;
                        progress = std::chrono::steady_clock::now();
                    }
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            ASSERT_EQ(fPeer->Pending(0), 0u) << "the peer did not write them all";
            const QStringList seen = fProbe->Seen().mid(before);
            // The first difference, not twenty thousand lines.
            qsizetype first = 0;
            while (first < std::min(seen.size(), expected.size()) && seen.at(first) == expected.at(first))
                ++first;
            if (seen.size() == expected.size() && first == expected.size())
                break;
            failures << u"attempt %1: %2 of %3 announced, the first difference at %4: %5 for %6"_s.arg(attempt)
                            .arg(seen.size())
                            .arg(r.Count)
                            .arg(first)
                            .arg(seen.value(first, u"nothing"_s), expected.value(first, u"nothing"_s));
        }
        EXPECT_LT(failures.size(), 3) << failures.join(u'\n').toStdString();
        if (!failures.isEmpty())
            std::cerr << "[ NOTE ] " << r.What << ": " << failures.join(u"; "_s).toStdString() << std::endl;
    }
    EXPECT_EQ(LogCount(fRun->instance(), u"received messages were lost"_s), 0);
    fModule->ReleaseInputDevice(fIn0);
}

// The ring between the MIDI system's thread and the input thread: a message that does not fit
// is refused whole and counted, never written over older ones nor cut; messages that wrap past
// the end of the buffer come out whole; and a putting and a taking thread at full speed hand
// over every message exactly, in order (run under the thread sanitizer too).
TEST(MidiInputRing, RefusesWholeWhenFullAndHandsOverExactly)
{
    TMidiInputRing ring(64);
    ASSERT_EQ(ring.Capacity(), 64u);
    std::vector<unsigned char> out;
    const auto message = [](int iSize, int iSeed) {
        std::vector<unsigned char> bytes(static_cast<std::size_t>(iSize));
        for (int i = 0; i < iSize; ++i)
            bytes[std::size_t(i)] = (unsigned char)(iSeed * 31 + i);
        return bytes;
    };
    // 4 + 20 bytes each: two fit, the third does not, and the first two stay as they were.
    const auto a = message(20, 1), b = message(20, 2), c = message(20, 3);
    EXPECT_TRUE(ring.Push(a.data(), a.size()));
    EXPECT_TRUE(ring.Push(b.data(), b.size()));
    EXPECT_FALSE(ring.Push(c.data(), c.size()));
    EXPECT_EQ(ring.TakeDropped(), 1u);
    EXPECT_EQ(ring.TakeDropped(), 0u) << "counted once";
    ASSERT_TRUE(ring.Pop(out));
    EXPECT_EQ(out, a);
    // Room again for one, which wraps past the end of the buffer.
    EXPECT_TRUE(ring.Push(c.data(), c.size()));
    ASSERT_TRUE(ring.Pop(out));
    EXPECT_EQ(out, b);
    ASSERT_TRUE(ring.Pop(out));
    EXPECT_EQ(out, c);
    EXPECT_FALSE(ring.Pop(out));
    // Larger than the ring: refused, and the ring still works.
    const auto huge = message(100, 4);
    EXPECT_FALSE(ring.Push(huge.data(), huge.size()));
    EXPECT_EQ(ring.TakeDropped(), 1u);

    // Two threads, messages of 1 to 40 bytes through a ring of 256 bytes (it wraps thousands of
    // times); the putting side waits while the ring is full, so nothing may be lost or changed.
    TMidiInputRing shared(256);
    constexpr int kCount = 200000;
    std::thread producer([&] {
        for (int i = 0; i < kCount; ++i) {
            const auto bytes = message(1 + i % 40, i);
            while (!shared.Push(bytes.data(), bytes.size()))
                std::this_thread::yield();
        }
    });
    int received = 0;
    int wrong = 0;
    while (received < kCount) {
        if (!shared.Pop(out)) {
            std::this_thread::yield();
            continue;
        }
        wrong += out != message(1 + received % 40, received);
        ++received;
    }
    producer.join();
    EXPECT_EQ(wrong, 0);
    EXPECT_FALSE(shared.Pop(out));
}

TEST_F(MidiTest, DeviceNumbersOutsideTheListsAndClosedOutputsAreRefused)
{
    const int inputs = fModule->GetInputDevices()->GetCount();
    const int outputs = fModule->GetOutputDevices()->GetCount();
    const struct {
        const char* What;
        std::function<void()> Call;
        QString Error;
    } cases[] = {
        {"acquire input -1", [&] { fModule->AcquireInputDevice(-1); }, u"Invalid device"_s},
        {"acquire input count", [&] { fModule->AcquireInputDevice(inputs); }, u"Invalid device"_s},
        {"acquire output -1", [&] { fModule->AcquireOutputDevice(-1); }, u"Invalid device"_s},
        {"acquire output count", [&] { fModule->AcquireOutputDevice(outputs); }, u"Invalid device"_s},
        {"release input count", [&] { fModule->ReleaseInputDevice(inputs); }, u"Invalid device"_s},
        {"release output -1", [&] { fModule->ReleaseOutputDevice(-1); }, u"Invalid device"_s},
        {"send to output count", [&] { fModule->MidiOut(outputs, 0x90, 1, 1); }, u"Invalid device"_s},
        {"send to an output never acquired", [&] { fModule->MidiOut(fOut, 0x90, 1, 1); }, u"MIDI device not open"_s},
        {"system-exclusive to an output never acquired",
         [&] { fModule->MidiOutSysEx(fOut, Bytes({0xF0, 0xF7})); }, u"MIDI device not open"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ErrorOf(c.Call), c.Error) << c.What;
    EXPECT_EQ(fPeer->SinkConnections(0), 0);
    EXPECT_TRUE(fPeer->Received(0).isEmpty());
}

// Each row: one message on a device, the commands the remote controller ran for it. Every row is
// closed by a marker message that a catch-all command turns into "MARK <row>", so a command that
// ran for the wrong row shows up in the row where it ran.
TEST_F(MidiTest, TheRemoteRunsEveryMatchingCommandInListOrder)
{
    TExecuteProbe executed(fRun->instance());
    QStringList config{u"Device=%1"_s.arg(fIn1)};
    const struct {
        int Status, Data1;
        const char* Condition;
        int Data2;
        const char* Command;
        bool Enabled;
    } commands[] = {
        {0x90, 60, "Equals", 127, "FULL", true},
        {0x90, 60, "Any", 0, "ANY $DATA2", true},
        {0xB0, 7, "GreaterOrEqual", 64, "ON $DATA2", true},
        {0xB0, 7, "Less", 64, "OFF $DATA2", true},
        {0xB0, 8, "Any", 0, "FADER $DATA2 $DATA2 $data2", true},
        {0x91, 60, "Any", 0, "CHANNEL2", true},
        {0x90, 60, "Any", 0, "DISABLED", false},
        {0xBF, 127, "Any", 0, "MARK $DATA2", true},
    };
    int n = 0;
    for (const auto& c : commands) {
        const QString prefix = u"Command%1_"_s.arg(n++);
        config << prefix + u"Type=MidiCommand"_s << prefix + u"Status=%1"_s.arg(c.Status)
               << prefix + u"Data1=%1"_s.arg(c.Data1) << prefix + u"Data2Condition="_s + QString::fromLatin1(c.Condition)
               << prefix + u"Data2=%1"_s.arg(c.Data2) << prefix + u"Command="_s + QString::fromLatin1(c.Command)
               << prefix + u"Enabled="_s + (c.Enabled ? u"on"_s : u"off"_s);
    }
    Ref<IMidiRemote> remote = StartRemote(config);
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->GetCommands()->GetCount(), 8);
    // Device 0 is open too (the module announces its messages), but not the remote's.
    fModule->AcquireInputDevice(fIn0);

    const struct {
        int Source;
        QByteArray Message;
        QStringList Expected;
    } rows[] = {
        {1, Bytes({0x90, 60, 0}), {u"ANY 0"_s}},  // velocity 0: not "=" 127, but "*"
        {1, Bytes({0x90, 60, 127}), {u"FULL"_s, u"ANY 127"_s}},
        {1, Bytes({0xB0, 7, 64}), {u"ON 64"_s}},
        {1, Bytes({0xB0, 7, 63}), {u"OFF 63"_s}},
        {1, Bytes({0xB0, 8, 0}), {u"FADER 0 0 $data2"_s}},
        {1, Bytes({0xB0, 8, 105}), {u"FADER 105 105 $data2"_s}},
        {1, Bytes({0x91, 60, 5}), {u"CHANNEL2"_s}},
        {1, Bytes({0x90, 61, 127}), {}},
        {0, Bytes({0x90, 60, 127}), {}},  // another device's message, although it matches
        {1, Bytes({0xF0, 0x7E, 0x7F, 0xF7}), {}},
    };
    // A JACK cycle of the sending peer that overruns on a loaded machine drops what it wrote
    // (never delivers it late): a short message not announced within three seconds is sent again.
    const auto sendAnnounced = [&](int iSource, const QByteArray& iMessage) {
        const QString announced = u"MESSAGE %1 %2 %3 %4"_s.arg(iSource == 0 ? fIn0 : fIn1)
                                      .arg(quint8(iMessage.at(0)), 2, 16, QChar(u'0'))
                                      .arg(int(iMessage.at(1)))
                                      .arg(int(iMessage.at(2)));
        for (int attempt = 0; attempt < 5; ++attempt) {
            fPeer->Send(iSource, iMessage);
            if (fProbe->WaitFor(announced, std::chrono::seconds(3)))
                return true;
        }
        return false;
    };
    int row = 0;
    for (const auto& r : rows) {
        ++row;
        SCOPED_TRACE(row);
        // Announced before the marker is sent, so the remote hears them in this order.
        if (r.Message.at(0) != char(0xF0))
            ASSERT_TRUE(sendAnnounced(r.Source, r.Message));
        else
            fPeer->Send(r.Source, r.Message);
        ASSERT_TRUE(sendAnnounced(1, Bytes({0xBF, 127, row})));
        EXPECT_EQ(executed.TakeUntil(u"MARK %1"_s.arg(row)), r.Expected);
    }
    fModule->ReleaseInputDevice(fIn0);
}

TEST_F(MidiTest, OlderHexadecimalSettingsLoadAfterTheCommandList)
{
    Ref<IMidiRemote> remote = StartRemote({u"Device=%1"_s.arg(fIn1), u"Command0_Type=MidiCommand"_s,
                                           u"Command0_Status=176"_s, u"Command0_Command=FIRST"_s,
                                           u"Message0=903C7F"_s, u"Action0=NOTE ON"_s, u"Message1=B007FF"_s,
                                           u"Action1=FADER DOWN"_s, u"Message2=90BC00"_s, u"Action2=ABOVE"_s,
                                           u"Message3=90bc80"_s, u"Message4=ZZ"_s, u"Action4=LOST"_s,
                                           u"Message5=C1050A"_s, u"Action5=PROGRAM"_s, u"Message7=903C7F"_s,
                                           u"Action7=BEYOND THE GAP"_s});
    ASSERT_TRUE(remote);
    const struct {
        int Status, Data1, Data2;
        TDataCondition Condition;
        const char* Command;
    } expected[] = {
        {176, 0, 0, SendalonTypes::dcEquals, "FIRST"},
        {144, 60, 127, SendalonTypes::dcEquals, "NOTE ON"},
        {176, 7, 127, SendalonTypes::dcLess, "FADER DOWN"},
        {144, 60, 0, SendalonTypes::dcGreater, "ABOVE"},
        {144, 60, 0, SendalonTypes::dcAny, ""},
        {193, 5, 10, SendalonTypes::dcEquals, "PROGRAM"},
    };
    Ref<IMidiCommandList> commands = remote->GetCommands();
    ASSERT_EQ(commands->GetCount(), int(std::size(expected)));
    for (int i = 0; i < commands->GetCount(); ++i) {
        SCOPED_TRACE(i);
        Ref<IMidiCommand> command = commands->GetCommand(i);
        EXPECT_EQ(command->GetStatus(), expected[i].Status);
        EXPECT_EQ(command->GetData1(), expected[i].Data1);
        EXPECT_EQ(command->GetData2(), expected[i].Data2);
        EXPECT_EQ(command->GetData2Condition(), expected[i].Condition);
        EXPECT_EQ(command->GetCommand(), QString::fromLatin1(expected[i].Command));
    }
    // The unreadable one is named in the log and costs only itself.
    EXPECT_EQ(LogCount(fRun->instance(), u"Message4 \"ZZ\" is no hexadecimal number"_s), 1);
    // Written back, the commands stand in the list's section and the older keys are gone.
    Ref<IConfigValues> config = remote->GetConfig();
    EXPECT_EQ(config->ReadString(u"Device"_s, u"<none>"_s), QString::number(fIn1));
    EXPECT_EQ(config->ReadString(u"Command5_Command"_s, u"<none>"_s), u"PROGRAM"_s);
    EXPECT_EQ(config->ReadString(u"Command3_Data2Condition"_s, u"<none>"_s), u"Greater"_s);
    EXPECT_EQ(config->ReadString(u"Message0"_s, u"<none>"_s), u"<none>"_s);
    EXPECT_EQ(config->ReadString(u"Command6_Type"_s, u"<none>"_s), u"<none>"_s);
}

// A remote whose device is not there fails to switch on and logs why. A running remote moved to
// a device that is not there releases the one it held, once, and switching it off then releases
// nothing more: the count of its old device is untouched for its other users.
TEST_F(MidiTest, ARemoteThatNeverAcquiredItsDeviceReleasesNothing)
{
    Ref<IMidiRemote> missing = StartRemote({u"Device=%1"_s.arg(fModule->GetInputDevices()->GetCount())});
    ASSERT_TRUE(missing);
    EXPECT_EQ(LogCount(fRun->instance(), u"Invalid device"_s), 1);
    EXPECT_FALSE(missing->GetActive());

    fModule->AcquireInputDevice(fIn1);
    Ref<IMidiRemote> lost = StartRemote({u"Device=%1"_s.arg(fIn1)});
    ASSERT_TRUE(lost);
    EXPECT_TRUE(lost->GetActive());
    lost->SetDevice(fModule->GetInputDevices()->GetCount());
    EXPECT_TRUE(WaitForLog(fRun->instance(), u"Invalid device"_s, 2));
    lost->SetActive(false);
    EXPECT_EQ(LogCount(fRun->instance(), u"released but was not acquired"_s), 0);
    EXPECT_EQ(fPeer->SourceConnections(1), 1) << "the module's own use still holds it";
    fModule->ReleaseInputDevice(fIn1);
    EXPECT_TRUE(WaitUntil([&] { return fPeer->SourceConnections(1) == 0; })) << "the remote's use was released";

    // Moving a running remote to another device releases the old one and acquires the new one.
    fModule->AcquireInputDevice(fIn0);
    Ref<IMidiRemote> moving = StartRemote({u"Device=%1"_s.arg(fIn1)});
    EXPECT_EQ(fPeer->SourceConnections(1), 1);
    moving->SetDevice(fIn0);
    EXPECT_TRUE(WaitUntil([&] { return fPeer->SourceConnections(1) == 0; }));
    EXPECT_EQ(fPeer->SourceConnections(0), 1);
    moving->SetActive(false);
    fModule->ReleaseInputDevice(fIn0);
    EXPECT_TRUE(WaitUntil([&] { return fPeer->SourceConnections(0) == 0; })) << "one use each, no more";
}

// The remote hears its input on the input's thread and takes its own lock there. Switched off
// by a thread that holds that lock while the input thread waits for it (a message arrived
// meanwhile), the switch-off does not wait for the input thread forever: it returns at once,
// the waiting message runs nothing, the bus still announces it, and the next remote on the
// device runs its command.
TEST_F(MidiTest, SwitchingOffWhileAMessageWaitsForTheRemotesLockReturnsAtOnce)
{
    TExecuteProbe executed(fRun->instance());
    const QStringList config{u"Device=%1"_s.arg(fIn0), u"Command0_Type=MidiCommand"_s, u"Command0_Status=144"_s,
                             u"Command0_Data1=60"_s, u"Command0_Data2Condition=Any"_s, u"Command0_Command=NOTE $DATA2"_s};
    Ref<IMidiRemote> remote = StartRemote(config);
    ASSERT_TRUE(remote);
    // Connected: a first note runs its command.
    bool connected = false;
    for (int attempt = 0; attempt < 10 && !connected; ++attempt) {
        fPeer->Send(0, Bytes({0x90, 60, 1}));
        connected = executed.WaitFor(u"NOTE 1"_s, 1);
    }
    ASSERT_TRUE(connected);

    auto* object = dynamic_cast<TUpdateObject*>(remote.get());
    ASSERT_TRUE(object);
    object->BeginUpdate();
    fPeer->Send(0, Bytes({0x90, 60, 2}));
    ASSERT_TRUE(fProbe->WaitFor(u"MESSAGE %1 90 60 2"_s.arg(fIn0))) << "the bus heard it while the remote was held";
    const auto start = std::chrono::steady_clock::now();
    remote->SetActive(false);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start);
    object->EndUpdate();
    EXPECT_LT(took.count(), 1000);
    EXPECT_FALSE(remote->GetActive());

    Ref<IMidiRemote> next = StartRemote(config);
    ASSERT_TRUE(next);
    fPeer->Send(0, Bytes({0x90, 60, 3}));
    EXPECT_TRUE(executed.WaitFor(u"NOTE 3"_s));
    EXPECT_FALSE(executed.Commands().contains(u"NOTE 2"_s));
}

// A SLEEP in one remote's text holds up that remote's later texts only: the second remote's
// command runs at once, before the first remote's text goes on.
TEST_F(MidiTest, ASleepInOneRemoteDoesNotDelayAnother)
{
    TExecuteProbe executed(fRun->instance());
    auto config = [](int iDevice, const QString& iCommand) {
        return QStringList{u"Device=%1"_s.arg(iDevice), u"Command0_Type=MidiCommand"_s, u"Command0_Status=144"_s,
                           u"Command0_Data1=60"_s, u"Command0_Data2Condition=Any"_s, u"Command0_Command="_s + iCommand};
    };
    ASSERT_TRUE(StartRemote(config(fIn0, u"SLOW START;SLEEP 2000;SLOW END"_s)));
    ASSERT_TRUE(StartRemote(config(fIn1, u"FAST"_s)));
    fPeer->Send(0, Bytes({0x90, 60, 1}));
    ASSERT_TRUE(executed.WaitFor(u"SLOW START"_s));
    fPeer->Send(1, Bytes({0x90, 60, 1}));
    ASSERT_TRUE(executed.WaitFor(u"FAST"_s));
    ASSERT_TRUE(executed.WaitFor(u"SLOW END"_s));
    EXPECT_EQ(executed.Commands(), (QStringList{u"SLOW START"_s, u"FAST"_s, u"SLOW END"_s}));
}
