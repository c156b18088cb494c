#pragma once
// Bytes of a file at known offsets, and the readers of the headers TagLib does not know. A
// read never reaches past the end: it answers what is there, so a size from the file can be
// compared with what was really read.
#include "analysis/tags/native_tags.h"

#include <QByteArray>

#include <cstdint>

namespace tagbytes {

class TByteSource {
public:
    virtual ~TByteSource() = default;
    virtual std::int64_t Size() = 0;
    // At most iCount bytes from iOffset; fewer at the end, none beyond it.
    virtual QByteArray ReadAt(std::int64_t iOffset, std::int64_t iCount) = 0;
};

class TStreamByteSource : public TByteSource {
public:
    explicit TStreamByteSource(IStream* iStream);
    std::int64_t Size() override { return fSize; }
    QByteArray ReadAt(std::int64_t iOffset, std::int64_t iCount) override;

private:
    IStream* fStream;
    std::int64_t fSize;
};

class TMemoryByteSource : public TByteSource {
public:
    explicit TMemoryByteSource(QByteArray iBytes) : fBytes(std::move(iBytes)) { }
    std::int64_t Size() override { return fBytes.size(); }
    QByteArray ReadAt(std::int64_t iOffset, std::int64_t iCount) override;

private:
    QByteArray fBytes;
};

std::uint16_t LE16(const QByteArray& iBytes, int iOffset);
std::uint32_t LE32(const QByteArray& iBytes, int iOffset);
std::uint64_t LE64(const QByteArray& iBytes, int iOffset);
// A fixed-size text field: up to its first zero byte, Latin-1, trailing blanks removed.
QString FixedText(const QByteArray& iBytes, int iOffset, int iLength);
// A four-character code as text, with unprintable bytes as "?".
QString Printable(const QByteArray& iCode);

// A Vorbis comment block (vendor, count, then "NAME=value" entries, all lengths little-endian)
// into name=value lines, names spelled as in the file; false with a warning when a length or
// the count points past the block (the entries before it are kept).
bool ParseVorbisComment(const QByteArray& iBlock, QStringList& oLines, QStringList& oWarnings);
// The Vorbis comment block among the metadata blocks of a native FLAC stream that starts at
// iStart ("fLaC"); empty when there is none or a block length points past the file.
QByteArray FindFlacVorbisComment(TByteSource& iSource, std::int64_t iStart, QStringList& oWarnings);

// An APE tag at the end of any stream (before an ID3v1 block when there is one): its text
// items as name=value lines (TTagDataType::APE); sizes and the item count are checked against
// the tag and the file.
void ReadTrailingApeTag(TByteSource& iSource, TNativeTagData& ioData);

// The MusiFile cue header of MPEG files (TTagDataType::Digas).
void ReadDigasHeader(TByteSource& iSource, double iDuration, TNativeTagData& ioData);
// The trailer of Radiohost MPEG files (TTagDataType::Radiohost).
void ReadRadiohostTrailer(TByteSource& iSource, TNativeTagData& ioData);
// Walks the chunks of a RIFF WAVE file for bext, cart and DISP; false when a chunk claims
// more bytes than the file has (then TagLib is not asked about the file's INFO list).
bool ReadRiffChunks(TByteSource& iSource, TNativeTagData& ioData);
// Checks the atom tree of an MP4 file down to the item list; false when an atom claims more
// bytes than its parent or the file has.
bool CheckMp4Atoms(TByteSource& iSource, TNativeTagData& ioData);

}  // namespace tagbytes
