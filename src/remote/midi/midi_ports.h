#pragma once
// The machine's MIDI ports, through RtMidi: the ALSA sequencer where it can be opened, else JACK
// MIDI when a JACK server answers (a machine without sound cards, or a studio that routes
// everything through JACK). One back end serves the whole run; it is chosen when the port
// lists are read.
//
// A port is opened by its name, not by its place in the lists: ports of other programs come and
// go, and the place of a port at start-up need not be its place now.
#include "classes/system/exception.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstddef>
#include <functional>
#include <memory>
#include <vector>

SENDALON_EXCEPTION(EMidiError, Exception);

enum class TMidiBackend { mbNone, mbAlsa, mbJack };

struct TMidiPortLists {
    TMidiBackend Backend = TMidiBackend::mbNone;
    // The port names in the back end's order.
    QStringList Inputs;
    QStringList Outputs;
    // Why no back end is there, or what went wrong while listing; empty when all went well.
    QString Problem;
};

// Chooses the back end and reads both lists. Never throws.
TMidiPortLists ListMidiPorts();

// "ALSA sequencer", "JACK MIDI" or "none".
QString MidiBackendName(TMidiBackend iBackend);

// The largest message a back end takes whole, in bytes (0: no limit). RtMidi's JACK output
// hands messages to the process thread through a ring buffer of 16 KB; a longer one would be
// dropped without a word, so it is refused before.
std::size_t MidiMessageLimit(TMidiBackend iBackend);

// One open input port. Received messages, each whole (a system-exclusive message with its F0
// and F7), go to the handler in the order they came, on an input thread of the port's own. The
// MIDI system's thread (JACK's process thread, RtMidi's ALSA thread) only copies each message
// into a ring and wakes that thread: it never waits for a lock or a slow handler, since a JACK
// process cycle that overruns its period loses what that cycle carried. The input thread runs
// at real-time priority where the system grants it, so a loaded machine does not hold the
// messages up; where it is refused, it runs at normal priority without a word. Its priority is
// the lowest real-time one: above every ordinary thread, below the sound server's and its
// clients' process threads (JACK's run at 10 and 5 by default), which it must never delay. Timing clock and active sensing are not passed on.
//
// The ring holds kMidiInputRingBytes; a message that finds it full is lost, and the drop handler
// hears how many were, on the input thread, once it has caught up.
inline constexpr int kMidiInputThreadPriority = 1;
inline constexpr std::size_t kMidiInputRingBytes = std::size_t(1) << 20;

class TMidiInputPort {
public:
    using TReceiveHandler = std::function<void(const unsigned char* iData, std::size_t iSize)>;
    using TDropHandler = std::function<void(std::size_t iCount)>;
    // Opens and starts the port named iName; EMidiError when it cannot.
    TMidiInputPort(TMidiBackend iBackend, const QString& iName, TReceiveHandler iHandler, TDropHandler iDropped = {});
    // Stops and closes; what was received before is handed on first, and the handlers are not
    // called any more once this returns.
    ~TMidiInputPort();
    TMidiInputPort(const TMidiInputPort&) = delete;
    TMidiInputPort& operator=(const TMidiInputPort&) = delete;

    // Whether the input thread got real-time priority.
    bool IsRealtime() const;

private:
    struct TState;
    std::unique_ptr<TState> fState;
};

// One open output port. Send from one thread at a time.
class TMidiOutputPort {
public:
    // Opens the port named iName; EMidiError when it cannot.
    TMidiOutputPort(TMidiBackend iBackend, const QString& iName);
    ~TMidiOutputPort();
    TMidiOutputPort(const TMidiOutputPort&) = delete;
    TMidiOutputPort& operator=(const TMidiOutputPort&) = delete;

    // Hands one whole message to the back end; EMidiError with the back end's reason when it
    // refuses it.
    void Send(const unsigned char* iData, std::size_t iSize);

private:
    struct TState;
    std::unique_ptr<TState> fState;
};
