#pragma once
// A live internet station on loopback for the playout tests: one station per port, answering
// any GET with an endless MP3 stream (the body played round and round, with "icy-" headers as
// stations send them), paced to a clock: the station clock a test drives by pulling frames, or
// real time. A station that sends as fast as the socket takes would let an offline engine play
// minutes of "live" audio in a moment and end early; paced, each connection has sent what its
// listener could have heard by now, plus a lead a network buffer would hold.
//
// Die() is the station's server going down mid-stream: every open connection ends after what it
// has sent, and the port is closed, so reconnects are refused.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>
#include <functional>
#include <memory>

namespace playouttest {

class TPacedLiveStation {
public:
    // iAudio: an MP3 of iAudioMs milliseconds (leading ID3v2 and trailing ID3v1 tags are left
    // out of the stream). iClockMs: milliseconds of the clock the station keeps pace with; none:
    // real time. iName: the "icy-name" header. iLeadMs: how far ahead of the clock a connection
    // may send.
    TPacedLiveStation(const QByteArray& iAudio, std::int64_t iAudioMs, std::function<std::int64_t()> iClockMs = {},
                      const QByteArray& iName = "Test Radio", int iLeadMs = 2000);
    ~TPacedLiveStation();
    TPacedLiveStation(const TPacedLiveStation&) = delete;
    TPacedLiveStation& operator=(const TPacedLiveStation&) = delete;

    int Port() const;
    // "http://127.0.0.1:<port>/live.mp3"; any path gets the same stream.
    QString Url() const;

    // Ends every connection and stops listening; returns once the station's threads are gone.
    void Die();
    bool Dead() const;
    // Connections open now, and accepted since the start.
    int OpenConnections() const;
    int AcceptedConnections() const;
    // Every open connection has sent what the clock allows now (a test driving the clock waits
    // for this before it pulls the next block).
    bool CaughtUp() const;

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

}  // namespace playouttest
