#pragma once
// Stream URLs: the schemes we open, playlist files that stand for a stream (.pls, .m3u,
// .m3u8), and URLs fit for error texts and logs.
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

namespace sendalon::audio {

// The URL without user name and password, for messages and logs.
QString RedactUrl(const QString& iUrl);

// Whether the URL names a scheme the stream decoder opens (http, https).
bool IsStreamUrl(const QString& iUrl);

enum class PlaylistKind { None, Pls, M3u };

// The playlist kind a URL stands for, from the extension of its path or the Content-Type the
// server sent (either may be empty).
PlaylistKind PlaylistKindOf(const QString& iUrl, const QString& iContentType);

// Whether an M3U body is an HTTP live-streaming playlist (segments, not stations), which the
// demuxer plays itself rather than us taking its first entry.
bool IsSegmentPlaylist(const QByteArray& iBody);

// The stream URLs of a playlist body in playlist order (.pls by the number of "FileN"),
// resolved against the playlist's own URL; entries that are not http(s) URLs are left out, so
// a remote playlist can never point the decoder at a local file or another protocol. The
// content decides the kind when it announces itself ("[playlist]", "#EXTM3U").
QStringList ParsePlaylist(const QByteArray& iBody, PlaylistKind iKind, const QString& iPlaylistUrl);

}  // namespace sendalon::audio
