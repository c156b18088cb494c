/*
 * Classifies stream URLs and playlists, and extracts the playable URLs from a playlist body.
 * ParsePlaylist cleans the body into lines, settles the format, and sends each entry through
 * ResolveEntry, which makes it absolute and drops whatever IsStreamUrl rejects. The result can
 * therefore be empty even for a well-formed playlist.
 */
#include "platform/audio/decode/stream_url.h"

#include "platform/audio/decode/icy_metadata.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <map>

namespace sendalon::audio {

QString RedactUrl(const QString& iUrl)
{
    QUrl url(iUrl);
    if (url.isValid() && !url.host().isEmpty()) {
        url.setUserInfo(QString());
        return url.toString();
    }
    // Not parseable as a URL: still cut anything between "//" and "@".
    static const QRegularExpression kUserInfo(QStringLiteral("//[^/@]*@"));
    // The pattern stops at a slash, so an "@" further along in the path is left alone.
    QString text = iUrl;
    return text.replace(kUserInfo, QStringLiteral("//"));
}

bool IsStreamUrl(const QString& iUrl)
{
    const QUrl url(iUrl);
    const QString scheme = url.scheme().toLower();
    return url.isValid() && !url.host().isEmpty() && (scheme == QLatin1String("http") || scheme == QLatin1String("https"));
}

PlaylistKind PlaylistKindOf(const QString& iUrl, const QString& iContentType)
{
    // Drops parameters, so "audio/x-mpegurl; charset=utf-8" still matches. A recognised content
    // type wins over the file extension, which is consulted only afterwards.
    const QString type = iContentType.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    if (type == QLatin1String("audio/x-scpls") || type == QLatin1String("audio/scpls") ||
        type == QLatin1String("application/pls+xml"))
        return PlaylistKind::Pls;
    if (type == QLatin1String("audio/x-mpegurl") || type == QLatin1String("audio/mpegurl") ||
        type == QLatin1String("application/x-mpegurl") || type == QLatin1String("application/vnd.apple.mpegurl"))
        return PlaylistKind::M3u;
    // The path excludes the query, so "/live.pls?id=1" still counts as a .pls file.
    const QString path = QUrl(iUrl).path().toLower();
    if (path.endsWith(QLatin1String(".pls")))
        return PlaylistKind::Pls;
    if (path.endsWith(QLatin1String(".m3u")) || path.endsWith(QLatin1String(".m3u8")))
        return PlaylistKind::M3u;
    return PlaylistKind::None;
}

bool IsSegmentPlaylist(const QByteArray& iBody)
{
    // These HLS tags mark a body that lists media segments or variant playlists rather than
    // independent streams. "#EXTM3U" alone proves nothing, since ordinary M3U files start with it
    // too.
    return iBody.contains("#EXT-X-TARGETDURATION") || iBody.contains("#EXT-X-STREAM-INF") ||
           iBody.contains("#EXT-X-MEDIA-SEQUENCE");
}

namespace {

QString ResolveEntry(const QString& iEntry, const QString& iPlaylistUrl)
{
    // Relative entries are taken from the playlist's own location: "live.mp3" in "/radio/list.m3u"
    // becomes "/radio/live.mp3" on the same host. Entries with another scheme, such as "file:",
    // come back empty.
    const QUrl resolved = QUrl(iPlaylistUrl).resolved(QUrl(iEntry.trimmed()));
    const QString text = resolved.toString();
    return IsStreamUrl(text) ? text : QString();
}

QList<QByteArray> Lines(const QByteArray& iBody)
{
    QByteArray body = iBody;
    // A byte order mark left in place would keep ParsePlaylist from recognising the first line.
    if (body.startsWith("\xEF\xBB\xBF"))
        body.remove(0, 3);
    // Handles all three line endings: CR LF turns into two breaks, and the empty line between them
    // is dropped below.
    body.replace('\r', '\n');
    QList<QByteArray> lines;
    for (const QByteArray& line : body.split('\n')) {
        const QByteArray trimmed = line.trimmed();
        if (!trimmed.isEmpty())
            lines.append(trimmed);
    }
    return lines;
}

}  // namespace

QStringList ParsePlaylist(const QByteArray& iBody, PlaylistKind iKind, const QString& iPlaylistUrl)
{
    const QList<QByteArray> lines = Lines(iBody);
    PlaylistKind kind = iKind;
    if (!lines.isEmpty()) {
        // The body's own first line overrides the kind the caller derived from content type or
        // extension. With PlaylistKind::None and no such line, the result stays empty.
        if (lines.first().toLower() == "[playlist]")
            kind = PlaylistKind::Pls;
        else if (lines.first().startsWith("#EXTM3U"))
            kind = PlaylistKind::M3u;
    }

    QStringList result;
    if (kind == PlaylistKind::Pls) {
        static const QRegularExpression kFile(QStringLiteral("^file(\\d+)\\s*=\\s*(.+)$"),
                                              QRegularExpression::CaseInsensitiveOption);
        // Sorts by entry number rather than by text or position, so File2 comes before File10.
        std::map<long long, QString> byNumber;
        for (const QByteArray& line : lines) {
            const QRegularExpressionMatch match = kFile.match(DecodeIcyText(line));
            if (!match.hasMatch())
                continue;
            const QString url = ResolveEntry(match.captured(2), iPlaylistUrl);
            // emplace keeps the first usable URL for a number. A rejected entry does not claim its
            // number, so a later duplicate can still fill it.
            if (!url.isEmpty())
                byNumber.emplace(match.captured(1).toLongLong(), url);
        }
        for (const auto& [number, url] : byNumber)
            result.append(url);
    } else if (kind == PlaylistKind::M3u) {
        for (const QByteArray& line : lines) {
            // Skips comments and extended tags such as "#EXTINF"; the remaining lines are entries,
            // kept in file order.
            if (line.startsWith('#'))
                continue;
            const QString url = ResolveEntry(DecodeIcyText(line), iPlaylistUrl);
            if (!url.isEmpty())
                result.append(url);
        }
    }
    return result;
}

}  // namespace sendalon::audio
