// A MIDI message to the command it makes, queued for the remote controller: a MIDI remote of an
// instance made as the program makes it (module, its input thread, the remote) against
// a bare RtMidi input that receives the same messages on the same JACK MIDI port in the same
// run. A JACK client of the benchmark's own writes one note-on per iteration and stamps the
// moment it writes it in its process callback; its velocity is the iteration's sequence modulo
// 128, and one message is under way at a time, so each side takes a message with that velocity
// as the current one. The remote's command is "PFL JUMP $DATA2": a command the controller knows
// and that acts on nothing here (no cue editor is open); an unknown text would measure the
// controller's rereading of its vocabulary, which it does for every new unknown text. Ours is
// stamped when the remote's
// MSG_REMOTE_COMMAND (what the remote controller's list takes from the remote) reaches an
// observer of the remote, the bare input's when its RtMidi callback runs.
// Counters: p50_ms, p99_ms (ours), bare_p50_ms, bare_p99_ms, added_p99_ms (ours minus bare), and
// announced_p50_ms / announced_p99_ms: the module's message on a queue of its own (one dispatch);
// lost (a message without a stamp on either side), lost_ours and lost_bare (written, but not
// arrived on that side within 2 s).
// Needs the JACK test server (SENDALON_TEST_JACK_SERVER; scripts/bench starts the services).
#include "../tests/app/startup_instance.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/threads/message_queue.h"
#include "classes/xml/strings.h"
#include "remote/midi/midi_module.h"
#include "remote/midi/midi_remote.h"

#include <RtMidi.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <memory>
#include <thread>
#include <vector>

#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int kMessages = 1000;
constexpr int kNote = 60;

std::int64_t Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(TClock::now().time_since_epoch()).count();
}

// Stamps per message (by sequence): written, ours arrived, bare arrived; 0 while not yet.
struct TStamps {
    std::array<std::atomic<std::int64_t>, kMessages> Written{};
    std::array<std::atomic<std::int64_t>, kMessages> Ours{};
    std::array<std::atomic<std::int64_t>, kMessages> Bare{};
    // The module's MSG_MIDI_MESSAGE on a queue of its own: the first dispatch alone.
    std::array<std::atomic<std::int64_t>, kMessages> Announced{};
    // The sequence of the message under way.
    std::atomic<int> Current{-1};
    // The probe note has reached the module and the bare input: both are connected.
    std::atomic<bool> ProbeAnnounced{false};
    std::atomic<bool> ProbeBare{false};

    // The stamp of the message under way when iVelocity is its velocity, else null.
    std::atomic<std::int64_t>* Of(std::array<std::atomic<std::int64_t>, kMessages>& ioStamps, int iVelocity)
    {
        const int sequence = Current.load();
        if (sequence < 0 || sequence >= kMessages || sequence % 128 != iVelocity)
            return nullptr;
        return &ioStamps[std::size_t(sequence)];
    }
};

// One MIDI source port; the process callback writes the pending note-on and stamps it.
class TJackSource {
public:
    explicit TJackSource(TStamps& iStamps) : fStamps(iStamps)
    {
        const QByteArray name = "midibench_" + QByteArray::number(::getpid());
        fClient = jack_client_open(name.constData(), JackNoStartServer, nullptr);
        if (!fClient)
            return;
        fPort = jack_port_register(fClient, "src", JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        fName = QString::fromUtf8(jack_port_name(fPort));
        jack_set_process_callback(fClient, &TJackSource::Process, this);
        jack_activate(fClient);
    }
    ~TJackSource()
    {
        if (fClient) {
            jack_deactivate(fClient);
            jack_client_close(fClient);
        }
    }
    bool IsOpen() const { return fClient != nullptr; }
    QString PortName() const { return fName; }
    void Send(int iSequence) { fPending.store(iSequence); }
    // A note no command is set for, which only the connections show.
    void SendProbe() { fPending.store(kProbe); }

private:
    static int Process(jack_nframes_t iFrames, void* iArg)
    {
        auto* self = static_cast<TJackSource*>(iArg);
        void* buffer = jack_port_get_buffer(self->fPort, iFrames);
        jack_midi_clear_buffer(buffer);
        const int sequence = self->fPending.exchange(-1);
        if (sequence == kProbe) {
            const jack_midi_data_t message[3] = {0x90, kNote + 1, 0};
            jack_midi_event_write(buffer, 0, message, 3);
        } else if (sequence >= 0) {
            const jack_midi_data_t message[3] = {0x90, kNote, jack_midi_data_t(sequence % 128)};
            self->fStamps.Written[std::size_t(sequence)].store(Now());
            jack_midi_event_write(buffer, 0, message, 3);
        }
        return 0;
    }

    TStamps& fStamps;
    jack_client_t* fClient = nullptr;
    jack_port_t* fPort = nullptr;
    QString fName;
    static constexpr int kProbe = -2;
    std::atomic<int> fPending{-1};
};

double PercentileMs(std::vector<double> iValues, double iFraction)
{
    if (iValues.empty())
        return 0;
    std::sort(iValues.begin(), iValues.end());
    return iValues[std::min(iValues.size() - 1, std::size_t(iFraction * double(iValues.size())))];
}

void BM_MidiMessageToQueuedCommand(benchmark::State& ioState)
{
    const QByteArray server = qgetenv("SENDALON_TEST_JACK_SERVER");
    if (server.isEmpty()) {
        ioState.SkipWithError("SENDALON_TEST_JACK_SERVER is not set: start the services (scripts/bench does)");
        return;
    }
    qputenv("JACK_DEFAULT_SERVER", server);
    auto stamps = std::make_unique<TStamps>();
    TJackSource source(*stamps);
    if (!source.IsOpen()) {
        ioState.SkipWithError("no JACK client on the test server");
        return;
    }

    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    Ref<TMidiModule> module = run.Module<TMidiModule>();
    const int device = module ? module->GetInputDevices()->IndexOf(source.PortName()) : -1;
    if (device < 0) {
        ioState.SkipWithError("the MIDI module does not list the benchmark's port");
        return;
    }
    // Ours: one command for the note on channel 1, whatever its velocity.
    Ref<IConfigValues> section(new TConfigStringList());
    section->WriteInteger(u"Device"_s, device);
    section->WriteString(u"Command0_Type"_s, u"MidiCommand"_s);
    section->WriteInteger(u"Command0_Status"_s, 0x90);
    section->WriteInteger(u"Command0_Data1"_s, kNote);
    section->WriteString(u"Command0_Data2Condition"_s, u"Any"_s);
    section->WriteString(u"Command0_Command"_s, u"PFL JUMP $DATA2"_s);
    Ref<IRemote> remote;
    for (const Ref<IFactoryClass>& c : run->GetFactory()->GetClasses(IID_IRemote))
        if (c->GetClassID() == u"MIDI"_s)
            remote = QueryRef<IRemote>(c->CreateInstance(run.instance()));
    if (!remote) {
        ioState.SkipWithError("the factory makes no MIDI remote");
        return;
    }
    remote->SetConfig(section.get());
    TThreadMessageQueue observer(run.instance(), u"MidiBenchObserver"_s, false, tpNormal);
    TStamps* s = stamps.get();
    observer.SetOnMessage([s](const TMessageRec& iMessage) {
        if (iMessage.MessageType != MSG_REMOTE_COMMAND)
            return;
        const QStringList words = iMessage.Data.value(0).toString().split(u' ');
        if (words.size() == 3 && words[1] == u"JUMP"_s)
            if (auto* stamp = s->Of(s->Ours, words[2].toInt()))
                stamp->store(Now());
    });
    observer.BeginObserve(dynamic_cast<TUpdateObject*>(remote.get()));
    TThreadMessageQueue moduleObserver(run.instance(), u"MidiBenchModuleObserver"_s, false, tpNormal);
    moduleObserver.SetOnMessage([s](const TMessageRec& iMessage) {
        if (iMessage.MessageType != MSG_MIDI_MESSAGE)
            return;
        if (iMessage.Data.value(2).toInt() == kNote + 1)
            s->ProbeAnnounced.store(true);
        if (iMessage.Data.value(2).toInt() == kNote)
            if (auto* stamp = s->Of(s->Announced, iMessage.Data.value(3).toInt()))
                stamp->store(Now());
    });
    moduleObserver.BeginObserve(module.get());
    run->GetRemoteController()->Add(remote.get());
    remote->SetActive(true);

    // The peer: a bare RtMidi input on the same port.
    RtMidiIn bare(RtMidi::UNIX_JACK, "MidiBenchBare");
    unsigned bareNumber = bare.getPortCount();
    for (unsigned i = 0; i < bare.getPortCount(); ++i)
        if (QString::fromStdString(bare.getPortName(i)) == source.PortName())
            bareNumber = i;
    bare.setCallback(
        [](double, std::vector<unsigned char>* iMessage, void* iUser) {
            auto* stamps = static_cast<TStamps*>(iUser);
            if (!iMessage || iMessage->size() < 3)
                return;
            if ((*iMessage)[1] == kNote + 1)
                stamps->ProbeBare.store(true);
            if ((*iMessage)[1] == kNote)
                if (auto* stamp = stamps->Of(stamps->Bare, (*iMessage)[2]))
                    stamp->store(Now());
        },
        s);
    bare.openPort(bareNumber, "in");
    // JACK makes connections between process cycles: the first messages may reach neither.
    const auto connected = TClock::now() + std::chrono::seconds(10);
    while (!(s->ProbeAnnounced.load() && s->ProbeBare.load()) && TClock::now() < connected) {
        source.SendProbe();
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    if (!(s->ProbeAnnounced.load() && s->ProbeBare.load())) {
        ioState.SkipWithError("the benchmark's port reached the module or the bare input not within 10 s");
        remote->SetActive(false);
        return;
    }

    int sequence = 0;
    for (auto _ : ioState) {
        if (sequence >= kMessages) {
            ioState.SkipWithError("more iterations than stamps");
            break;
        }
        s->Current.store(sequence);
        source.Send(sequence);
        const auto deadline = TClock::now() + std::chrono::seconds(2);
        while ((!s->Ours[std::size_t(sequence)].load() || !s->Bare[std::size_t(sequence)].load()) && TClock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        ++sequence;
    }
    remote->SetActive(false);
    observer.EndObserve(dynamic_cast<TUpdateObject*>(remote.get()));
    moduleObserver.EndObserve(module.get());
    bare.closePort();

    std::vector<double> ours;
    std::vector<double> plain;
    std::vector<double> announced;
    int lost = 0;
    int lostOurs = 0;
    int lostBare = 0;
    for (int i = 0; i < sequence; ++i) {
        const std::int64_t written = s->Written[std::size_t(i)].load();
        const std::int64_t arrivedOurs = s->Ours[std::size_t(i)].load();
        const std::int64_t arrivedBare = s->Bare[std::size_t(i)].load();
        lostOurs += written && !arrivedOurs;
        lostBare += written && !arrivedBare;
        if (!written || !arrivedOurs || !arrivedBare) {
            ++lost;
            continue;
        }
        ours.push_back(double(arrivedOurs - written) / 1e6);
        plain.push_back(double(arrivedBare - written) / 1e6);
        if (const std::int64_t seen = s->Announced[std::size_t(i)].load())
            announced.push_back(double(seen - written) / 1e6);
    }
    ioState.counters["p50_ms"] = PercentileMs(ours, 0.5);
    ioState.counters["p99_ms"] = PercentileMs(ours, 0.99);
    ioState.counters["bare_p50_ms"] = PercentileMs(plain, 0.5);
    ioState.counters["bare_p99_ms"] = PercentileMs(plain, 0.99);
    ioState.counters["added_p99_ms"] = PercentileMs(ours, 0.99) - PercentileMs(plain, 0.99);
    ioState.counters["announced_p50_ms"] = PercentileMs(announced, 0.5);
    ioState.counters["announced_p99_ms"] = PercentileMs(announced, 0.99);
    ioState.counters["lost"] = lost;
    ioState.counters["lost_ours"] = lostOurs;
    ioState.counters["lost_bare"] = lostBare;
}

}  // namespace

BENCHMARK(BM_MidiMessageToQueuedCommand)->Iterations(kMessages)->Unit(benchmark::kMillisecond)->UseRealTime();
