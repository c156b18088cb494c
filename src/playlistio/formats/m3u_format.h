#pragma once
// M3U and M3U8 playlists in the system's dialect: one file name per line, and comment lines
// "#Sendalon <KEYWORD> ..." for what has no file (breaks, dummies, commands, silence, streams)
// and for containers, so a playlist written here and read back keeps its kinds and structure.
// Other programs see the directives as comments. The reader also takes directives only hand-made
// files carry (INCLUDE, FIXTIME, COLOR, TYPE, ID) and two "#EXTINF:" forms of an outside playout
// system (pipe-separated and "SPL:").
//
// Text: written with CR LF. M3U8 is UTF-8 with a byte-order mark; plain M3U keeps the legacy
// Windows-1252 code page older readers expect, except when a line holds a character that code
// page lacks: the file is then written as UTF-8 (with the mark), since a file name turned into
// "?" would no longer name its file. Reading takes UTF-8 or UTF-16 by the mark, then UTF-8 when
// the bytes are valid UTF-8, and only otherwise the legacy code page.
//
// A line that cannot be read becomes a dummy item "M3U IMPORT ERROR: <line>" whose attribute
// "Error Message" holds the reason; reading goes on with the next line.
#include "classes/model/interface.h"
#include "playlistio/formats/address_probe.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <map>

class IFactory;
class IPlaylist;
class IPlaylistItem;

namespace m3u {

struct TWriteOptions {
    bool ExtM3U = false;  // "#EXTM3U" header and one "#EXTINF:" line per file
};

// Appends the lines of iPlaylist's items (and of containers' content) to ioLines.
void SaveAsM3UData(IPlaylist* iPlaylist, QStringList& ioLines, const TWriteOptions& iOptions);
// The whole file's lines, the header included in the extended form.
QStringList PlaylistToM3ULines(IPlaylist* iPlaylist, const TWriteOptions& iOptions);

// The bytes of a file: UTF-8 with its byte-order mark when iUtf8, else Windows-1252 unless a
// line needs more (then UTF-8 with the mark). Lines end in CR LF.
QByteArray EncodeM3ULines(const QStringList& iLines, bool iUtf8);
// The lines of a file's bytes (see above); empty lines are kept, a last line ending is not a line.
QStringList DecodeM3ULines(const QByteArray& iBytes);

// Makes a file item for a file line. iUseOwnTasks: false after an "#EXTINF:" line of the
// outside forms, whose cue data then wins over automatic cue detection. iReadFile: false for an
// address whose server did not answer the look at it, which is then not read again (no tags,
// no length), so the load does not wait for it a second time.
using TFileItemMaker = std::function<Ref<IPlaylistItem>(const QString& iFilename, bool iUseOwnTasks, bool iReadFile)>;
// Loads another playlist file for INCLUDE.
using TPlaylistLoader = std::function<Ref<IPlaylist>(const QString& iFilename)>;
// An item from a database ID (ID directive): iDatabase is the unique ID of the database named
// on the line, empty for the importer's own. Null: no database to ask ("Invalid database").
using TItemLookup = std::function<Ref<IPlaylistItem>(const QString& iID, const QString& iDatabase, bool& oHaveDatabase)>;
// What the http(s) addresses of the file lines hold, asked once for all of them before the lines
// are read: a live stream becomes a stream item, anything else a file item.
using TAddressLook = std::function<std::map<QString, TAddressProbe>(const QStringList& iUrls)>;

struct TReadContext {
    IFactory* Factory = nullptr;
    QString BaseFolder;     // relative file and INCLUDE names resolve against it
    bool URLEncoded = false;  // file lines are percent-encoded
    TFileItemMaker MakeFileItem;
    TPlaylistLoader LoadPlaylist;  // absent: INCLUDE lines fail
    TItemLookup LookupItem;        // absent: ID lines give "Invalid database"
    TAddressLook LookAtAddresses;  // absent: every file line is a file item
};

// Reads iLines from ioPos on into iPlaylist, up to the end. A closing line without an opening one
// is an error entry (it would otherwise end the reading and lose the rest of the file).
void LoadFromM3UData(const TReadContext& iContext, IPlaylist* iPlaylist, const QStringList& iLines, int& ioPos);

}  // namespace m3u
