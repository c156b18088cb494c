#pragma once
// Sizes and blocks read from a file's own bytes. A size stored in a file is a claim, not a
// fact: every size read here is checked against the bytes the file really has before anything
// is allocated or skipped, so a damaged or hostile header costs a warning, not memory or a
// wrong read of the data behind it.
#include "app/filedata/file_data.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <cstdint>

// Four bytes of 7 bits each, most significant first.
std::uint32_t DecodeSyncSafeInteger(const unsigned char* iBytes);

// The whole size of an ID3v2 tag from its 10-byte header: the syncsafe size, the header and,
// when flag 0x10 says a footer follows, 10 more.
std::int64_t ID3v2BlockSize(const unsigned char* iHeader);

// Reads up to iCount bytes at iOffset, never beyond the end of the stream: fewer when the
// stream is shorter, none for a negative offset or count.
QByteArray ReadBounded(IStream* iStream, std::int64_t iOffset, std::int64_t iCount);

// The ID3v2 tag at the start of the stream, cut to the file when its size claims more;
// oWarning says so then. Empty when the stream does not begin with "ID3".
QByteArray ReadID3v2Block(IStream* iStream, QString& oWarning);

// The 128-byte ID3v1 block at the end; empty when the file has none.
QByteArray ReadID3v1Block(IStream* iStream);

// Walks MP4 atoms from the stream's position along iPath ("moov.udta.meta.ilst.covr.data"):
// true with oSize the found atom's size (header included), the stream standing after its
// header (and after version and flags of a "meta" atom). iLimit bounds the bytes walked at
// this level; no atom may reach beyond it or beyond the stream's end.
bool FindMP4Atom(IStream* iStream, const QString& iPath, std::int64_t& oSize, std::int64_t iLimit);
