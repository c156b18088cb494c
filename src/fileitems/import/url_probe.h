#pragma once
// What an http(s) address holds, asked of its server with one bounded look at the response's
// head: a live stream (which has no end to download) or a file of known length. Whoever turns
// a name into an item (a playlist line, a dropped address) asks here first, so an endless
// station is never downloaded as if it were a file.
#include <QtCore/QString>

#include <cstdint>

enum class TUrlContent {
    Live,         // no length, or the server announces itself as a station ("icy-" headers)
    Finite,       // a length the server states
    Refused,      // the server answered with an error status
    Unreachable,  // no complete answer within the deadline (or no connection at all)
};

struct TUrlProbe {
    TUrlContent Content = TUrlContent::Unreachable;
    int Status = 0;
    std::int64_t Length = -1;  // Content-Length, -1 when none
    QString ContentType;
    QString StationName;  // "icy-name", when the station sends one
    QString Error;        // why the look failed (Refused, Unreachable)
};

// The whole look (name lookup, connect, redirects, the response's head) ends within this time.
inline constexpr int kUrlProbeDeadlineMs = 3000;

// Sends one GET and reads only the head of the final response: the transfer stops before the
// body. Never waits longer than iDeadlineMs. Any thread.
TUrlProbe ProbeUrl(const QString& iUrl, int iDeadlineMs = kUrlProbeDeadlineMs);
