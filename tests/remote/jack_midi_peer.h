#pragma once
// The test JACK server, and a JACK client of the test's own that plays a MIDI controller and keeps what a MIDI program
// sends it: its ports "src_<n>" send (the MIDI module lists them as inputs), its ports "sink_<n>"
// receive (listed as outputs). For the tests of the MIDI module, the MIDI remote and its dialog.
#include "../test_support.h"  // ServiceStartFailures

#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/midiport.h>

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include <unistd.h>

namespace miditest {

// The JACK server of the test services, which the JACK clients of this process (RtMidi's and
// libjack's) find by JACK_DEFAULT_SERVER while the object lives; the variable is put back after.
class TTestJackServer {
public:
    TTestJackServer() : fName(qgetenv("SENDALON_TEST_JACK_SERVER"))
    {
        if (fName.isEmpty())
            return;
        fHadServer = qEnvironmentVariableIsSet("JACK_DEFAULT_SERVER");
        fSavedServer = qgetenv("JACK_DEFAULT_SERVER");
        qputenv("JACK_DEFAULT_SERVER", fName);
    }
    ~TTestJackServer()
    {
        if (!fName.isEmpty())
            fHadServer ? void(qputenv("JACK_DEFAULT_SERVER", fSavedServer)) : void(qunsetenv("JACK_DEFAULT_SERVER"));
    }
    TTestJackServer(const TTestJackServer&) = delete;
    TTestJackServer& operator=(const TTestJackServer&) = delete;

    // Empty when the services were not started.
    const QByteArray& Name() const { return fName; }
    // Skips the running test without the server, or fails it on CI, where the services must run;
    // the caller returns when the test is skipped or failed.
    void Require() const
    {
        if (!fName.isEmpty())
            return;
        if (qgetenv("CI") == "true")
            FAIL() << "SENDALON_TEST_JACK_SERVER is not set: the service script did not start the server"
                   << ServiceStartFailures();
        GTEST_SKIP() << "SENDALON_TEST_JACK_SERVER is not set; start the services with scripts/test";
    }

private:
    QByteArray fName;
    bool fHadServer = false;
    QByteArray fSavedServer;
};

// The bytes of a message: Bytes({0x90, 0x3C, 0x7F}).
inline QByteArray Bytes(std::initializer_list<int> iBytes)
{
    QByteArray bytes;
    for (int b : iBytes)
        bytes.append(char(b));
    return bytes;
}

// The bytes as "90 3C 7F".
inline QString Hex(const QByteArray& iBytes) { return QString::fromLatin1(iBytes.toHex(' ').toUpper()); }

// A JACK client with MIDI ports "src_<n>" (which the module lists as inputs) and "sink_<n>"
// (which it lists as outputs). Send queues a message for the next process cycle; what reaches a
// sink is kept whole, one entry per event.
class TJackMidiPeer {
public:
    TJackMidiPeer(int iSources, int iSinks)
    {
        const QByteArray name = "midipeer_" + QByteArray::number(::getpid());
        fClient = jack_client_open(name.constData(), JackNoStartServer, nullptr);
        if (!fClient)
            return;
        fName = QString::fromUtf8(jack_get_client_name(fClient));
        for (int i = 0; i < iSources; ++i)
            fSources.push_back(jack_port_register(fClient, ("src_" + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                  JackPortIsOutput, 0));
        for (int i = 0; i < iSinks; ++i)
            fSinks.push_back(jack_port_register(fClient, ("sink_" + std::to_string(i)).c_str(), JACK_DEFAULT_MIDI_TYPE,
                                                JackPortIsInput, 0));
        fPending.resize(fSources.size());
        fReceived.resize(fSinks.size());
        jack_set_process_callback(fClient, &TJackMidiPeer::Process, this);
        jack_activate(fClient);
    }
    ~TJackMidiPeer()
    {
        if (fClient) {
            jack_deactivate(fClient);
            jack_client_close(fClient);
        }
    }
    bool IsOpen() const { return fClient != nullptr; }
    QString Source(int i) const { return fName + QStringLiteral(":src_") + QString::number(i); }
    QString Sink(int i) const { return fName + QStringLiteral(":sink_") + QString::number(i); }
    void Send(int iSource, const QByteArray& iMessage)
    {
        std::lock_guard lock(fMutex);
        fPending[std::size_t(iSource)].push_back(iMessage);
    }
    // All of them at once, written from the next cycle on as fast as the cycles take them.
    void SendAll(int iSource, const std::vector<QByteArray>& iMessages)
    {
        std::lock_guard lock(fMutex);
        fPending[std::size_t(iSource)].insert(fPending[std::size_t(iSource)].end(), iMessages.begin(), iMessages.end());
    }
    // At most iCount messages a cycle on each source (unlimited: as many as its buffer takes).
    void SetMessagesPerCycle(std::size_t iCount)
    {
        std::lock_guard lock(fMutex);
        fPerCycle = iCount;
    }
    // Messages not yet written by a cycle.
    std::size_t Pending(int iSource)
    {
        std::lock_guard lock(fMutex);
        return fPending[std::size_t(iSource)].size();
    }
    QStringList Received(int iSink)
    {
        std::lock_guard lock(fMutex);
        QStringList texts;
        for (const QByteArray& message : fReceived[std::size_t(iSink)])
            texts << Hex(message);
        return texts;
    }
    void ClearReceived(int iSink)
    {
        std::lock_guard lock(fMutex);
        fReceived[std::size_t(iSink)].clear();
    }
    int SourceConnections(int i) const { return jack_port_connected(fSources[std::size_t(i)]); }
    int SinkConnections(int i) const { return jack_port_connected(fSinks[std::size_t(i)]); }
    // The server's MIDI ports that send (the inputs of a MIDI program) or receive, in its order.
    QStringList ServerPorts(bool iSending) const
    {
        QStringList names;
        if (const char** ports
            = jack_get_ports(fClient, nullptr, JACK_DEFAULT_MIDI_TYPE, iSending ? JackPortIsOutput : JackPortIsInput)) {
            for (const char** port = ports; *port; ++port)
                names << QString::fromUtf8(*port);
            jack_free(ports);
        }
        return names;
    }

private:
    static int Process(jack_nframes_t iFrames, void* iArg)
    {
        auto* self = static_cast<TJackMidiPeer*>(iArg);
        std::lock_guard lock(self->fMutex);
        for (std::size_t i = 0; i < self->fSources.size(); ++i) {
            void* buffer = jack_port_get_buffer(self->fSources[i], iFrames);
            jack_midi_clear_buffer(buffer);
            // As many as the cycle's buffer takes (and at most fPerCycle); the rest go in the
            // next cycles, in order.
            std::size_t written = 0;
            for (const QByteArray& message : self->fPending[i]) {
                if (written == self->fPerCycle
                    || jack_midi_event_write(buffer, 0,
                                             reinterpret_cast<const jack_midi_data_t*>(message.constData()),
                                             std::size_t(message.size()))
                           != 0)
                    break;
                ++written;
            }
            self->fPending[i].erase(self->fPending[i].begin(), self->fPending[i].begin() + std::ptrdiff_t(written));
        }
        for (std::size_t i = 0; i < self->fSinks.size(); ++i) {
            void* buffer = jack_port_get_buffer(self->fSinks[i], iFrames);
            const std::uint32_t count = jack_midi_get_event_count(buffer);
            for (std::uint32_t e = 0; e < count; ++e) {
                jack_midi_event_t event;
                if (jack_midi_event_get(&event, buffer, e) == 0)
                    self->fReceived[i].push_back(
                        QByteArray(reinterpret_cast<const char*>(event.buffer), qsizetype(event.size)));
            }
        }
        return 0;
    }

    jack_client_t* fClient = nullptr;
    QString fName;
    std::vector<jack_port_t*> fSources;
    std::vector<jack_port_t*> fSinks;
    std::mutex fMutex;
    std::vector<std::vector<QByteArray>> fPending;
    std::vector<std::vector<QByteArray>> fReceived;
    std::size_t fPerCycle = SIZE_MAX;
};

}  // namespace miditest
