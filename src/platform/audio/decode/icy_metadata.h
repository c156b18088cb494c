#pragma once
// The in-band metadata of internet radio streams (ICY): the blocks a server interleaves with
// the audio every "icy-metaint" bytes when the client asks with "Icy-MetaData: 1", and the
// "icy-..." response headers.
#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QString>

#include <optional>

namespace sendalon::audio {

// Text of a metadata block or header: UTF-8 when the bytes are valid UTF-8 with at least one
// non-ASCII byte, else Windows-1252, the code page most servers without UTF-8 send.
QString DecodeIcyText(const QByteArray& iBytes);

// The title of a metadata block ("StreamTitle='Artist - Title';StreamUrl='';"): the text
// between "StreamTitle='" and the first "';" after it. Nothing when the block has no
// StreamTitle field; an empty title is a title.
std::optional<QString> ParseStreamTitle(const QByteArray& iBlock);

// The "icy-..." headers as FFmpeg reports them ("icy-name: Radio\nicy-genre: Pop\n"): keys in
// lower case, values trimmed and decoded as DecodeIcyText does.
QMap<QString, QString> ParseIcyHeaders(const QByteArray& iHeaders);

}  // namespace sendalon::audio
