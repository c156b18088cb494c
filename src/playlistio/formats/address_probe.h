#pragma once
// What the http(s) addresses of a playlist file's lines hold, asked of their servers before the
// lines become items: an engineer writes a station as a plain line ("http://host:8000/live.mp3"),
// and imported as a file an endless station would be downloaded until a time-out, once at the
// import and again when it is prebuffered. Only playlist file lines are asked; an address typed,
// dropped or pasted elsewhere keeps the kind its caller gives it.
//
// One look at the head of each response, all addresses of a file at once, the whole look ending
// within a deadline of a few seconds: a playlist load runs on the playback control's command
// thread, and the commands behind it wait for it.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <map>

enum class TAddressContent {
    Live,         // a success without a stated length, or a station that names itself ("icy-" headers)
    Finite,       // a success with a stated length
    Refused,      // an error status
    Unreachable,  // no head within the deadline, or no connection at all
};

struct TAddressProbe {
    TAddressContent Content = TAddressContent::Unreachable;
    int Status = 0;
    std::int64_t Length = -1;  // the stated length, -1 when none
    QString ContentType;
    QString StationName;  // "icy-name", when the station sends one
    QString Error;        // why the look failed (Refused, Unreachable)
};

// The whole look of one file ends within this time.
inline constexpr int kAddressProbeDeadlineMs = 3000;

// Looks at each address once (duplicates once), at most eight at a time, and answers within
// iDeadlineMs; an address whose look did not end by then is Unreachable. Any thread.
std::map<QString, TAddressProbe> ProbeAddresses(const QStringList& iUrls, int iDeadlineMs = kAddressProbeDeadlineMs);
