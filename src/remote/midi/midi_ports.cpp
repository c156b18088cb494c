#include "remote/midi/midi_ports.h"

#include "remote/midi/midi_input_ring.h"

#include <RtMidi.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>

#include <pthread.h>
#include <sched.h>
#include <semaphore.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Our client's name at the back end, as other programs and the JACK graph show it.
constexpr const char* kClientName = "Sendalon";

// What RtMidi reports through its error callback. With a callback set RtMidi throws nothing
// after construction: every call is followed by a look here.
struct TMidiErrorTrap {
    std::mutex Mutex;
    std::string Text;
    RtMidiError::Type Type = RtMidiError::UNSPECIFIED;
    bool Any = false;

    static void Callback(RtMidiError::Type iType, const std::string& iText, void* iUserData)
    {
        auto* trap = static_cast<TMidiErrorTrap*>(iUserData);
        std::lock_guard lock(trap->Mutex);
        // The first report of a call is its cause; what follows is its consequence.
        if (trap->Any)
            return;
        trap->Any = true;
        trap->Type = iType;
        trap->Text = iText;
    }
    void Clear()
    {
        std::lock_guard lock(Mutex);
        Any = false;
        Text.clear();
    }
    // Whether an error was reported since the last Clear; it is cleared.
    bool Failed()
    {
        std::lock_guard lock(Mutex);
        const bool failed = Any;
        Any = false;
        Text.clear();
        return failed;
    }
    // Throws the reported error, if any, prefixed with iWhat.
    void Check(const QString& iWhat)
    {
        std::lock_guard lock(Mutex);
        if (!Any)
            return;
        const QString text = QString::fromStdString(Text).trimmed();
        Any = false;
        Text.clear();
        throw EMidiError(u"%1: %2"_s.arg(iWhat, text));
    }
};

RtMidi::Api ApiOf(TMidiBackend iBackend)
{
    switch (iBackend) {
    case TMidiBackend::mbAlsa:
        return RtMidi::LINUX_ALSA;
    case TMidiBackend::mbJack:
        return RtMidi::UNIX_JACK;
    case TMidiBackend::mbNone:
        break;
    }
    throw EMidiError(u"No MIDI system on this machine"_s);
}

// How often a list or an open is tried again when other programs' ports came or went meanwhile.
constexpr int kPortListAttempts = 50;

// The ports' names, read as one list: the back end is asked for the count and then for each name,
// and a port of another program that goes in between fails the name of the last place. Such a
// list is read again.
template <class TRtMidi>
QStringList PortNames(TRtMidi& iMidi, TMidiErrorTrap& iTrap)
{
    for (int attempt = 1;; ++attempt) {
        QStringList names;
        iTrap.Clear();
        const unsigned count = iMidi.getPortCount();
        iTrap.Check(u"MIDI port list"_s);
        for (unsigned i = 0; i < count; ++i)
            names << QString::fromStdString(iMidi.getPortName(i));
        if (attempt == kPortListAttempts)
            iTrap.Check(u"MIDI port list"_s);
        else if (iTrap.Failed())
            continue;
        return names;
    }
}

// Makes the RtMidi object of the back end with our error trap in place.
template <class TRtMidi>
std::unique_ptr<TRtMidi> MakeRtMidi(TMidiBackend iBackend, TMidiErrorTrap& iTrap)
{
    std::unique_ptr<TRtMidi> midi;
    try {
        midi = std::make_unique<TRtMidi>(ApiOf(iBackend), kClientName);
    } catch (const RtMidiError& e) {
        throw EMidiError(QString::fromStdString(e.getMessage()).trimmed());
    }
    midi->setErrorCallback(&TMidiErrorTrap::Callback, &iTrap);
    return midi;
}

// The place of the port named iName in iMidi's list now.
template <class TRtMidi>
unsigned PortNumber(TRtMidi& iMidi, TMidiErrorTrap& iTrap, const QString& iName)
{
    const QStringList names = PortNames(iMidi, iTrap);
    const qsizetype at = names.indexOf(iName);
    if (at < 0)
        throw EMidiError(u"MIDI port \"%1\" is not there"_s.arg(iName));
    return unsigned(at);
}

// Opens the port named iName. The back end opens by place, so a port of another program that
// goes before it between the look-up and the open would put another port there: the place is
// checked to hold the name still after the open, and the open is made again when it does not.
template <class TRtMidi>
void OpenPortNamed(TRtMidi& iMidi, TMidiErrorTrap& iTrap, const QString& iName, const char* iOwnPortName,
                   const QString& iWhat)
{
    for (int attempt = 1;; ++attempt) {
        const unsigned number = PortNumber(iMidi, iTrap, iName);
        iTrap.Clear();
        iMidi.openPort(number, iOwnPortName);
        iTrap.Check(iWhat);
        const QStringList names = PortNames(iMidi, iTrap);
        if (names.value(qsizetype(number)) == iName || attempt == kPortListAttempts)
            return;
        iMidi.closePort();
    }
}

bool AlsaSequencerPresent()
{
    return ::access("/dev/snd/seq", R_OK | W_OK) == 0;
}

// The JACK server that libjack would reach (JACK_DEFAULT_SERVER, else "default").
QString JackServerName()
{
    const QByteArray name = qgetenv("JACK_DEFAULT_SERVER");
    return name.isEmpty() ? u"default"_s : QString::fromLocal8Bit(name);
}

// Whether a JACK server of that name takes connections at its request socket (JACK 2's, then
// JACK 1's place). Asked without libjack, which would complain on standard error on every
// start of a machine without a server; a socket file a crashed server left behind refuses.
bool JackServerAnswers(const QString& iServer)
{
    const QString uid = QString::number(::getuid());
    for (const QString& path : {u"/dev/shm/jack_%1_%2_0"_s.arg(iServer, uid), u"/dev/shm/jack-%1/%2/jack_0"_s.arg(uid, iServer)}) {
        const QByteArray native = path.toLocal8Bit();
        sockaddr_un address{};
        if (std::size_t(native.size()) >= sizeof(address.sun_path))
            continue;
        address.sun_family = AF_UNIX;
        std::memcpy(address.sun_path, native.constData(), std::size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            continue;
        const bool answers = ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
        ::close(fd);
        if (answers)
            return true;
    }
    return false;
}

bool TryListing(TMidiBackend iBackend, TMidiPortLists& ioLists, QString& oProblem)
{
    try {
        TMidiErrorTrap inTrap;
        TMidiErrorTrap outTrap;
        auto in = MakeRtMidi<RtMidiIn>(iBackend, inTrap);
        auto out = MakeRtMidi<RtMidiOut>(iBackend, outTrap);
        ioLists.Inputs = PortNames(*in, inTrap);
        ioLists.Outputs = PortNames(*out, outTrap);
        ioLists.Backend = iBackend;
        return true;
    } catch (const Exception& e) {
        oProblem = e.Message();
        return false;
    }
}

}  // namespace

QString MidiBackendName(TMidiBackend iBackend)
{
    switch (iBackend) {
    case TMidiBackend::mbAlsa:
        return u"ALSA sequencer"_s;
    case TMidiBackend::mbJack:
        return u"JACK MIDI"_s;
    case TMidiBackend::mbNone:
        break;
    }
    return u"none"_s;
}

std::size_t MidiMessageLimit(TMidiBackend iBackend)
{
    return iBackend == TMidiBackend::mbJack ? 16000 : 0;
}

TMidiPortLists ListMidiPorts()
{
    TMidiPortLists lists;
    QStringList problems;
    QString problem;
    if (!AlsaSequencerPresent())
        problems << u"ALSA sequencer: /dev/snd/seq is not there"_s;
    else if (TryListing(TMidiBackend::mbAlsa, lists, problem))
        return lists;
    else
        problems << u"ALSA sequencer: "_s + problem;

    if (!JackServerAnswers(JackServerName()))
        problems << u"JACK: no server \"%1\" answers"_s.arg(JackServerName());
    else if (TryListing(TMidiBackend::mbJack, lists, problem))
        return lists;
    else
        problems << u"JACK: "_s + problem;
    lists.Problem = problems.join(u"; "_s);
    return lists;
}

// ---------------------------------------------------------------------------------------------
// TMidiInputPort

struct TMidiInputPort::TState {
    TMidiErrorTrap Trap;
    TReceiveHandler Handler;
    TDropHandler Dropped;
    std::unique_ptr<RtMidiIn> In;
    TMidiInputRing Ring{kMidiInputRingBytes};
    // One post per message put in the ring (a post the input thread finds nothing for costs
    // one empty look): a count cannot lose a wake-up that comes between the thread's last look
    // and its wait, and posting neither blocks nor takes a lock.
    sem_t Wake;
    std::atomic<bool> Stopping{false};
    std::atomic<bool> Realtime{false};
    std::thread Thread;

    TState() { ::sem_init(&Wake, 0, 0); }
    ~TState()
    {
        Close();
        ::sem_destroy(&Wake);
    }

    // On the MIDI system's thread.
    static void Receive(double, std::vector<unsigned char>* iMessage, void* iUserData)
    {
        auto* state = static_cast<TState*>(iUserData);
        if (!iMessage || iMessage->empty())
            return;
        state->Ring.Push(iMessage->data(), iMessage->size());
        // Posted for a refused message too: the input thread then reports the loss.
        ::sem_post(&state->Wake);
    }

    void Start()
    {
        Thread = std::thread([this] { Run(); });
        // Asked for here rather than by the thread itself, so the answer is known on return.
        sched_param param{};
        param.sched_priority = kMidiInputThreadPriority;
        Realtime.store(pthread_setschedparam(Thread.native_handle(), SCHED_FIFO, &param) == 0);
    }

    void Run()
    {
        pthread_setname_np(pthread_self(), "MidiInput");
        std::vector<unsigned char> message;
        message.reserve(256);
        for (;;) {
            while (::sem_wait(&Wake) != 0 && errno == EINTR) {
            }
            // Read before the ring is emptied: what came before the stop is handed on.
            const bool stopping = Stopping.load(std::memory_order_acquire);
            while (Ring.Pop(message))
                Deliver(message);
            if (const std::size_t dropped = Ring.TakeDropped(); dropped && Dropped)
                Guard([&] { Dropped(dropped); });
            if (stopping)
                return;
        }
    }

    void Deliver(const std::vector<unsigned char>& iMessage)
    {
        Guard([&] { Handler(iMessage.data(), iMessage.size()); });
    }

    // A handler that throws costs its message, not the thread that announces the others.
    template <class TCall>
    static void Guard(TCall&& iCall)
    {
        try {
            iCall();
        } catch (...) {
        }
    }

    // Closes the port (no message comes in after), then lets the thread hand on what is left
    // and end.
    void Close()
    {
        if (In) {
            In->closePort();
            In->cancelCallback();
            In.reset();
        }
        if (Thread.joinable()) {
            Stopping.store(true, std::memory_order_release);
            ::sem_post(&Wake);
            Thread.join();
        }
    }
};

TMidiInputPort::TMidiInputPort(TMidiBackend iBackend, const QString& iName, TReceiveHandler iHandler,
                               TDropHandler iDropped)
    : fState(std::make_unique<TState>())
{
    fState->Handler = std::move(iHandler);
    fState->Dropped = std::move(iDropped);
    fState->Start();
    fState->In = MakeRtMidi<RtMidiIn>(iBackend, fState->Trap);
    // System-exclusive messages pass; the clock and active sensing would flood the bus.
    fState->In->ignoreTypes(false, true, true);
    fState->In->setCallback(&TState::Receive, fState.get());
    OpenPortNamed(*fState->In, fState->Trap, iName, "MIDI In", u"MIDI input \"%1\""_s.arg(iName));
}

TMidiInputPort::~TMidiInputPort()
{
    if (fState)
        fState->Close();
}

bool TMidiInputPort::IsRealtime() const
{
    return fState->Realtime.load();
}

// ---------------------------------------------------------------------------------------------
// TMidiOutputPort

struct TMidiOutputPort::TState {
    TMidiErrorTrap Trap;
    std::unique_ptr<RtMidiOut> Out;
    QString Name;
};

TMidiOutputPort::TMidiOutputPort(TMidiBackend iBackend, const QString& iName) : fState(std::make_unique<TState>())
{
    fState->Name = iName;
    fState->Out = MakeRtMidi<RtMidiOut>(iBackend, fState->Trap);
    OpenPortNamed(*fState->Out, fState->Trap, iName, "MIDI Out", u"MIDI output \"%1\""_s.arg(iName));
}

TMidiOutputPort::~TMidiOutputPort()
{
    if (fState && fState->Out) {
        fState->Out->closePort();
        fState->Out.reset();
    }
}

void TMidiOutputPort::Send(const unsigned char* iData, std::size_t iSize)
{
    fState->Trap.Clear();
    fState->Out->sendMessage(iData, iSize);
    fState->Trap.Check(u"MIDI output \"%1\""_s.arg(fState->Name));
}
