// What internet radio sends besides audio: ICY metadata blocks and headers, playlist files,
// and URLs that must not leak their passwords.
#include "../../test_support.h"

#include "platform/audio/decode/icy_metadata.h"
#include "platform/audio/decode/stream_url.h"

#include <gtest/gtest.h>

#include <optional>

namespace sendalon::audio {
namespace {

TEST(IcyMetadata, StreamTitleIsTakenFromTheBlock)
{
    struct Case {
        QByteArray block;
        std::optional<QString> title;
    };
    const Case cases[] = {
        {"StreamTitle='Artist - Title';StreamUrl='';", QStringLiteral("Artist - Title")},
        {QByteArray("StreamTitle='Padded';\0\0\0\0\0\0\0\0\0\0", 32), QStringLiteral("Padded")},
        // An apostrophe inside the title does not end it; only "';" does.
        {"StreamTitle='Guns N' Roses - Don't Cry';StreamUrl='http://x/';", QStringLiteral("Guns N' Roses - Don't Cry")},
        {"StreamUrl='http://x/';StreamTitle='Second Field';", QStringLiteral("Second Field")},
        {"StreamTitle='';", QString()},
        {"StreamUrl='http://x/';", std::nullopt},
        {"StreamTitle='Never closed", std::nullopt},
        {"", std::nullopt},
        // UTF-8 when it is valid UTF-8, Windows-1252 otherwise.
        {"StreamTitle='Bj\xC3\xB6rk \xE2\x80\x93 J\xC3\xB3ga';", QStringLiteral("Björk – Jóga")},
        {"StreamTitle='Caf\xE9 \x80 Bar \x93Live\x94';", QStringLiteral("Café € Bar “Live”")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.block.toStdString());
        const std::optional<QString> title = ParseStreamTitle(c.block);
        ASSERT_EQ(title.has_value(), c.title.has_value());
        if (title) {
            EXPECT_EQ(*title, *c.title);
        }
    }
}

TEST(IcyMetadata, TextDecoding)
{
    EXPECT_EQ(DecodeIcyText("plain"), QStringLiteral("plain"));
    EXPECT_EQ(DecodeIcyText("\xC3\xA4\xC3\xB6"), QStringLiteral("äö"));
    // Not UTF-8: every byte stands for itself in Windows-1252; bytes that code page leaves
    // undefined become the replacement character.
    EXPECT_EQ(DecodeIcyText("\xE4 \x81\x9F"), QStringLiteral("ä \uFFFDŸ"));
}

TEST(IcyMetadata, HeadersOfTheResponse)
{
    const QMap<QString, QString> headers =
        ParseIcyHeaders("icy-name: Radio X\nICY-Genre:Pop \nicy-br: 128\nContent-Type: audio/mpeg\nicy-description: Caf\xE9\n");
    EXPECT_EQ(headers.value(QStringLiteral("icy-name")), QStringLiteral("Radio X"));
    EXPECT_EQ(headers.value(QStringLiteral("icy-genre")), QStringLiteral("Pop"));
    EXPECT_EQ(headers.value(QStringLiteral("icy-br")), QStringLiteral("128"));
    EXPECT_EQ(headers.value(QStringLiteral("icy-description")), QStringLiteral("Café"));
    EXPECT_FALSE(headers.contains(QStringLiteral("content-type")));
}

TEST(StreamUrl, PlaylistKindFromPathOrContentType)
{
    struct Case {
        const char* url;
        const char* contentType;
        PlaylistKind kind;
    };
    const Case cases[] = {
        {"http://h/station.pls", "", PlaylistKind::Pls},
        {"http://h/listen.PLS?sid=1", "", PlaylistKind::Pls},
        {"http://h/a.m3u", "", PlaylistKind::M3u},
        {"https://h/a.m3u8", "", PlaylistKind::M3u},
        {"http://h/listen", "audio/x-scpls; charset=UTF-8", PlaylistKind::Pls},
        {"http://h/listen", "audio/x-mpegurl", PlaylistKind::M3u},
        {"http://h/listen", "application/vnd.apple.mpegurl", PlaylistKind::M3u},
        {"http://h/stream", "audio/mpeg", PlaylistKind::None},
        {"http://h/stream.mp3?x=.pls", "", PlaylistKind::None},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(PlaylistKindOf(QString::fromLatin1(c.url), QString::fromLatin1(c.contentType)), c.kind) << c.url;
    }
}

TEST(StreamUrl, PlaylistEntries)
{
    const QString base = QStringLiteral("http://radio.example:8000/lists/station.pls");
    struct Case {
        const char* name;
        QByteArray body;
        PlaylistKind kind;
        QStringList entries;
    };
    const Case cases[] = {
        {"pls in number order", "[playlist]\nNumberOfEntries=2\nFile2=http://b.example/live\nTitle1=A\nFile1=http://a.example/live\n",
         PlaylistKind::Pls, {QStringLiteral("http://a.example/live"), QStringLiteral("http://b.example/live")}},
        {"pls with CRLF, BOM and lower-case keys", "\xEF\xBB\xBF[playlist]\r\nfile1 = http://a.example:8000/\r\n", PlaylistKind::Pls,
         {QStringLiteral("http://a.example:8000/")}},
        {"pls relative entries", "[playlist]\nFile1=/live.mp3\nFile2=backup\n", PlaylistKind::Pls,
         {QStringLiteral("http://radio.example:8000/live.mp3"), QStringLiteral("http://radio.example:8000/lists/backup")}},
        {"m3u with comments", "#EXTM3U\n#EXTINF:-1,Radio\nhttp://a.example/stream\n\n# note\nhttps://b.example/stream\n",
         PlaylistKind::M3u, {QStringLiteral("http://a.example/stream"), QStringLiteral("https://b.example/stream")}},
        {"content wins over the kind", "[playlist]\nFile1=http://a.example/\n", PlaylistKind::M3u, {QStringLiteral("http://a.example/")}},
        // A remote playlist must not send the decoder to a local file or another protocol.
        {"other schemes left out", "file:///etc/passwd\nftp://a.example/x\nconcat:http://a|http://b\nhttp://ok.example/\n",
         PlaylistKind::M3u, {QStringLiteral("http://ok.example/")}},
        {"nothing", "", PlaylistKind::Pls, {}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ParsePlaylist(c.body, c.kind, base), c.entries) << c.name;
    }
}

TEST(StreamUrl, SegmentPlaylistsAreRecognised)
{
    EXPECT_TRUE(IsSegmentPlaylist("#EXTM3U\n#EXT-X-TARGETDURATION:10\n#EXTINF:10,\nseg1.aac\n"));
    EXPECT_TRUE(IsSegmentPlaylist("#EXTM3U\n#EXT-X-STREAM-INF:BANDWIDTH=128000\nchunklist.m3u8\n"));
    EXPECT_FALSE(IsSegmentPlaylist("#EXTM3U\n#EXTINF:-1,Radio\nhttp://a.example/stream\n"));
}

TEST(StreamUrl, CredentialsNeverShow)
{
    const QString redacted = RedactUrl(QStringLiteral("http://user:s3cret@radio.example:8000/live?x=1"));
    EXPECT_FALSE(redacted.contains(QStringLiteral("s3cret")));
    EXPECT_FALSE(redacted.contains(QStringLiteral("user")));
    EXPECT_TRUE(redacted.contains(QStringLiteral("radio.example:8000/live?x=1")));
    EXPECT_FALSE(RedactUrl(QStringLiteral("weird://user:s3cret@")).contains(QStringLiteral("s3cret")));
    EXPECT_EQ(RedactUrl(QStringLiteral("https://radio.example/live")), QStringLiteral("https://radio.example/live"));
}

TEST(StreamUrl, OnlyHttpAndHttpsAreStreams)
{
    EXPECT_TRUE(IsStreamUrl(QStringLiteral("http://radio.example/live")));
    EXPECT_TRUE(IsStreamUrl(QStringLiteral("HTTPS://radio.example:8443/live")));
    EXPECT_FALSE(IsStreamUrl(QStringLiteral("file:///etc/passwd")));
    EXPECT_FALSE(IsStreamUrl(QStringLiteral("ftp://radio.example/x")));
    EXPECT_FALSE(IsStreamUrl(QStringLiteral("http:///no-host")));
    EXPECT_FALSE(IsStreamUrl(QStringLiteral("concat:http://a|http://b")));
    EXPECT_FALSE(IsStreamUrl(QString()));
}

}  // namespace
}  // namespace sendalon::audio
