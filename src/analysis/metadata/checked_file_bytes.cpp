/*
 * Reads tag blocks from a file's start and end and finds atoms in MP4 data, using no stored size
 * until it has been compared with the stream's real one. ReadBounded does the clamping and is what
 * both ID3 readers go through; the atom walk makes its own checks, as it moves by the stream's
 * position instead of by offsets. Both styles share that one position, so a caller that walks
 * atoms after a block read must seek first.
 */
#include "analysis/metadata/checked_file_bytes.h"

#include <algorithm>
#include <cstring>

std::uint32_t DecodeSyncSafeInteger(const unsigned char* iBytes)
{
    // The top bit of each byte is masked off, so the result stays below 2^28: 00 00 02 01 gives 2
    // * 128 + 1 = 257.
    return (std::uint32_t(iBytes[0] & 0x7F) << 21) | (std::uint32_t(iBytes[1] & 0x7F) << 14)
        | (std::uint32_t(iBytes[2] & 0x7F) << 7) | std::uint32_t(iBytes[3] & 0x7F);
}

std::int64_t ID3v2BlockSize(const unsigned char* iHeader)
{
    std::int64_t size = std::int64_t(DecodeSyncSafeInteger(iHeader + 6)) + 10;
    if (iHeader[5] & 0x10)
        size += 10;
    return size;
}

QByteArray ReadBounded(IStream* iStream, std::int64_t iOffset, std::int64_t iCount)
{
    const std::int64_t size = iStream->GetSize();
    if (iOffset < 0 || iCount <= 0 || iOffset >= size)
        return {};
    // iOffset lies below size here, so the difference is at least 1 and the buffer never exceeds
    // what the stream holds, however large iCount was.
    iCount = std::min(iCount, size - iOffset);
    QByteArray result(qsizetype(iCount), Qt::Uninitialized);
    iStream->Seek(iOffset, soBeginning);
    std::int64_t done = 0;
    // Read may deliver less than asked, so it is repeated in pieces of at most 1 MiB until the
    // count is reached or nothing more comes.
    while (done < iCount) {
        const int chunk = int(std::min<std::int64_t>(iCount - done, 1 << 20));
        const int got = iStream->Read(result.data() + done, chunk);
        if (got <= 0)
            break;
        done += got;
    }
    // After an early stop the rest of the buffer is uninitialised and must not reach the caller.
    result.truncate(qsizetype(done));
    return result;
}

QByteArray ReadID3v2Block(IStream* iStream, QString& oWarning)
{
    oWarning.clear();
    const QByteArray head = ReadBounded(iStream, 0, 10);
    if (head.size() < 10 || std::memcmp(head.constData(), "ID3", 3) != 0)
        return {};
    const auto* h = reinterpret_cast<const unsigned char*>(head.constData());
    const std::int64_t claimed = ID3v2BlockSize(h);
    const std::int64_t size = iStream->GetSize();
    if (claimed > size)
        oWarning = QStringLiteral("ID3v2 tag claims %1 bytes but the file has only %2; the tag is cut to the file")
                       .arg(claimed)
                       .arg(size);
    return ReadBounded(iStream, 0, std::min(claimed, size));
}

QByteArray ReadID3v1Block(IStream* iStream)
{
    const std::int64_t size = iStream->GetSize();
    if (size < 128)
        return {};
    QByteArray block = ReadBounded(iStream, size - 128, 128);
    if (block.size() != 128 || !block.startsWith("TAG"))
        return {};
    return block;
}

namespace {

std::uint32_t BigEndian32(const unsigned char* b)
{
    return (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
}

bool ReadExact(IStream* iStream, void* oBuffer, int iCount) { return iStream->Read(oBuffer, iCount) == iCount; }

}  // namespace

bool FindMP4Atom(IStream* iStream, const QString& iPath, std::int64_t& oSize, std::int64_t iLimit)
{
    std::int64_t consumed = 0;
    const std::int64_t streamSize = iStream->GetSize();
    for (;;) {
        // std::int64_t position of this atom's header.
        const std::int64_t atomStart = iStream->Seek(0, soCurrent);
        unsigned char header[8];
        if (!ReadExact(iStream, header, 8))
            return false;
        const std::int64_t atomSize = BigEndian32(header);
        const QString type = QString::fromLatin1(reinterpret_cast<const char*>(header + 4), 4);
        // A size below the header, or one beyond the enclosing atom or the file, is damage.
        if (atomSize < 8 || consumed + atomSize > iLimit || atomStart + atomSize > streamSize)
            return false;
        std::int64_t headerBytes = 8;
        if (type == QLatin1String("meta")) {
            unsigned char versionFlags[4];
            if (atomSize < 12 || !ReadExact(iStream, versionFlags, 4))
                return false;
            headerBytes = 12;
        }
        if (type == iPath) {
            oSize = atomSize;
            return true;
        }
        // An atom type is four characters, so mid(5) drops it and the dot: "moov.udta.meta" inside
        // "moov" becomes "udta.meta". The first atom that matches decides; a later one of the same
        // type is not tried.
        if (iPath.startsWith(type + QLatin1Char('.')))
            return FindMP4Atom(iStream, iPath.mid(5), oSize, atomSize - headerBytes);
        const std::int64_t next = atomStart + atomSize;
        if (iStream->Seek(next, soBeginning) != next)
            return false;
        consumed += atomSize;
        if (consumed >= iLimit)
            return false;
    }
}
