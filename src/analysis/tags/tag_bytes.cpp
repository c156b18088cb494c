// Our own readers: broadcast-wave extension, cart and display chunks, the MusiFile cue header,
// the Radiohost trailer, and the bounds of MP4 atoms before TagLib walks them. Every size and
// count read here is compared with the bytes that are left before it is used.
#include "analysis/tags/tag_bytes.h"

#include <algorithm>

namespace tagbytes {

// The size is read once, under the stream's lock, and every later read is clamped to that figure.
// The pointer is kept without any release here, so the stream must outlive this object.
TStreamByteSource::TStreamByteSource(IStream* iStream) : fStream(iStream)
{
    fStream->Lock();
    fSize = fStream->GetSize();
    fStream->Unlock();
}

QByteArray TStreamByteSource::ReadAt(std::int64_t iOffset, std::int64_t iCount)
{
    if (iOffset < 0 || iCount <= 0 || iOffset >= fSize)
        return QByteArray();
    // Clamping to what is left makes a request near the end come back short: with a size of 100,
    // offset 90 and count 32 give 10 bytes. The test above has already put the offset below the
    // size, so the difference is positive.
    const std::int64_t count = std::min(iCount, fSize - iOffset);
    QByteArray result(int(count), Qt::Uninitialized);
    // The lock spans the seek and all the reads, because another user of the stream could
    // otherwise move its position between them.
    fStream->Lock();
    int got = 0;
    try {
        fStream->Seek(iOffset, soBeginning);
        // One Read may deliver less than asked, so the loop goes on until the buffer is full or
        // the stream has nothing more.
        while (got < result.size()) {
            const int n = fStream->Read(result.data() + got, int(result.size()) - got);
            if (n <= 0)
                break;
            got += n;
        }
    } catch (...) {
        // The lock has to be given back by hand before the exception goes on, or the stream would
        // stay locked for everyone else.
        fStream->Unlock();
        throw;
    }
    fStream->Unlock();
    // The buffer was allocated uninitialized; cutting it to the bytes received keeps the unfilled
    // rest from the caller.
    result.truncate(got);
    return result;
}

QByteArray TMemoryByteSource::ReadAt(std::int64_t iOffset, std::int64_t iCount)
{
    if (iOffset < 0 || iCount <= 0 || iOffset >= fBytes.size())
        return QByteArray();
    return fBytes.mid(int(iOffset), int(std::min<std::int64_t>(iCount, fBytes.size() - iOffset)));
}

// There is no bounds check here or in the wider readers built on it: the caller must have made
// sure that the bytes exist. The quint8 casts keep a byte of 0x80 or more from being
// sign-extended, so 34 12 reads as 0x1234.
std::uint16_t LE16(const QByteArray& iBytes, int iOffset)
{
    return std::uint16_t(quint8(iBytes[iOffset]) | (quint8(iBytes[iOffset + 1]) << 8));
}

std::uint32_t LE32(const QByteArray& iBytes, int iOffset)
{
    return std::uint32_t(LE16(iBytes, iOffset)) | (std::uint32_t(LE16(iBytes, iOffset + 2)) << 16);
}

std::uint64_t LE64(const QByteArray& iBytes, int iOffset)
{
    return std::uint64_t(LE32(iBytes, iOffset)) | (std::uint64_t(LE32(iBytes, iOffset + 4)) << 32);
}

// Each byte is widened to 32 unsigned bits before its shift, since a high first byte shifted by 24
// would not fit a signed int.
static std::uint32_t BE32(const QByteArray& iBytes, int iOffset)
{
    return (std::uint32_t(quint8(iBytes[iOffset])) << 24) | (std::uint32_t(quint8(iBytes[iOffset + 1])) << 16)
        | (std::uint32_t(quint8(iBytes[iOffset + 2])) << 8) | std::uint32_t(quint8(iBytes[iOffset + 3]));
}

QString FixedText(const QByteArray& iBytes, int iOffset, int iLength)
{
    // A range that runs past the end gives a shorter or empty field rather than an error. The cut
    // at the zero comes before the trimming, so "AB  " followed by a zero and leftover bytes
    // becomes "AB"; leading blanks stay.
    QByteArray field = iBytes.mid(iOffset, iLength);
    const int zero = field.indexOf('\0');
    if (zero >= 0)
        field.truncate(zero);
    QString text = QString::fromLatin1(field);
    while (!text.isEmpty() && text.back().isSpace())
        text.chop(1);
    return text;
}

QString Printable(const QByteArray& iCode)
{
    QString result;
    for (char c : iCode)
        result += (c >= 32 && c < 127) ? QChar::fromLatin1(c) : QLatin1Char('?');
    return result;
}

bool ParseVorbisComment(const QByteArray& iBlock, QStringList& oLines, QStringList& oWarnings)
{
    auto fail = [&](const QString& iWhat) {
        oWarnings << QStringLiteral("Vorbis comments: %1; the comments after it are skipped").arg(iWhat);
        return false;
    };
    const std::int64_t size = iBlock.size();
    if (size < 8)
        return fail(QStringLiteral("the block is too short"));
    // The sum is done in 64 bits, so a vendor length close to 4 GiB cannot wrap round and pass the
    // next test. With a vendor text of 5 bytes the count is at offset 9 and the first entry at 13.
    std::int64_t pos = 4 + std::int64_t(LE32(iBlock, 0));
    if (pos + 4 > size)
        return fail(QStringLiteral("the vendor text claims more bytes than the block has"));
    const std::int64_t count = LE32(iBlock, int(pos));
    pos += 4;
    // Every entry takes at least its 4-byte length.
    if (count * 4 > size - pos)
        return fail(QStringLiteral("it counts %1 comments, more than its %2 bytes can hold").arg(count).arg(size));
    for (std::int64_t i = 0; i < count; ++i) {
        if (pos + 4 > size)
            return fail(QStringLiteral("comment %1 lies beyond the block").arg(i));
        const std::int64_t length = LE32(iBlock, int(pos));
        pos += 4;
        // Comparing with the remaining bytes, after the length field has been stepped over, also
        // keeps the int casts below within the block.
        if (length > size - pos)
            return fail(QStringLiteral("comment %1 claims %2 bytes, beyond the block").arg(i).arg(length));
        const QString entry = QString::fromUtf8(iBlock.mid(int(pos), int(length)));
        pos += length;
        // The name must have at least one character: "TITLE=x" is kept, while "=x" and a text
        // without an equals sign are dropped without a warning.
        if (entry.indexOf(QLatin1Char('=')) > 0)
            oLines << entry;
    }
    return true;
}

QByteArray FindFlacVorbisComment(TByteSource& iSource, std::int64_t iStart, QStringList& oWarnings)
{
    const std::int64_t size = iSource.Size();
    // Steps over the four marker bytes to the first block header.
    std::int64_t pos = iStart + 4;
    for (;;) {
        const QByteArray header = iSource.ReadAt(pos, 4);
        if (header.size() < 4)
            return QByteArray();
        // The first header byte holds two things: the top bit marks the last block, the other
        // seven are the type. The length after it is 24 bits, big-endian, and leaves out the
        // header itself. So 84 00 01 00 is a last block of type 4 with 256 bytes.
        const bool last = quint8(header[0]) & 0x80;
        const int type = quint8(header[0]) & 0x7F;
        const std::int64_t length
            = (std::int64_t(quint8(header[1])) << 16) | (std::int64_t(quint8(header[2])) << 8) | quint8(header[3]);
        if (pos + 4 + length > size) {
            oWarnings << QStringLiteral("FLAC metadata block %1 at %2 claims %3 bytes, beyond the end of the file; "
                                        "the blocks from here on are skipped")
                             .arg(type)
                             .arg(pos)
                             .arg(length);
            return QByteArray();
        }
        // This test has to come before the one for the last block, because the comment block may
        // itself be the last.
        if (type == 4)
            return iSource.ReadAt(pos + 4, length);
        if (last)
            return QByteArray();
        // Each round moves at least 4 bytes on, so even a chain of empty blocks ends when a header
        // can no longer be read in full.
        pos += 4 + length;
    }
}

void ReadTrailingApeTag(TByteSource& iSource, TNativeTagData& ioData)
{
    const std::int64_t fileSize = iSource.Size();
    // In a file shorter than 32 bytes this is negative; ReadAt then answers nothing, the marker
    // test fails and the function leaves quietly.
    std::int64_t footerAt = fileSize - 32;
    QByteArray footer = iSource.ReadAt(footerAt, 32);
    if (!footer.startsWith("APETAGEX")) {
        footerAt -= 128;  // before an ID3v1 block
        footer = iSource.ReadAt(footerAt, 32);
        if (!footer.startsWith("APETAGEX"))
            return;
    }
    if (footer.size() < 32)
        return;
    auto fail = [&](const QString& iWhat) {
        ioData.warnings << QStringLiteral("APE tag: %1; the items from there on are skipped").arg(iWhat);
    };
    const std::int64_t size = LE32(footer, 12);  // items and footer
    const std::int64_t count = LE32(footer, 16);
    // The items end where the footer starts. In a file of 1000 bytes with the footer at 968 and a
    // claimed size of 232, they start at 768 and take 200 bytes.
    const std::int64_t itemsAt = footerAt + 32 - size;
    if (size < 32 || itemsAt < 0) {
        fail(QStringLiteral("its footer claims %1 bytes, more than the %2 before it").arg(size).arg(footerAt + 32));
        return;
    }
    const QByteArray items = iSource.ReadAt(itemsAt, size - 32);
    // An item takes at least its two lengths, a one-letter key and its terminating zero.
    if (count * 10 > items.size()) {
        fail(QStringLiteral("it counts %1 items, more than its %2 bytes can hold").arg(count).arg(items.size()));
        return;
    }
    int pos = 0;
    bool any = false;
    for (std::int64_t i = 0; i < count; ++i) {
        if (pos + 8 > items.size()) {
            fail(QStringLiteral("item %1 lies beyond the tag").arg(i));
            break;
        }
        const std::int64_t valueSize = LE32(items, pos);
        const std::uint32_t flags = LE32(items, pos + 4);
        // The key has no length of its own: it runs from behind the two 4-byte fields to the next
        // zero byte. The value's size is then held against what is left after that zero.
        const int keyEnd = items.indexOf('\0', pos + 8);
        if (keyEnd < 0 || valueSize > items.size() - keyEnd - 1) {
            fail(QStringLiteral("item %1 claims %2 bytes, beyond the tag").arg(i).arg(valueSize));
            break;
        }
        const QString key = QString::fromLatin1(items.mid(pos + 8, keyEnd - pos - 8));
        const QByteArray value = items.mid(keyEnd + 1, int(valueSize));
        // The position moves on before the flags are looked at, so that a skipped item still leads
        // to the next one.
        pos = keyEnd + 1 + int(valueSize);
        if (((flags >> 1) & 3) != 0)  // binary or external
            continue;
        // One item can hold several values with zero bytes between them. They become one line: key
        // "Artist" with "A" and "B" gives "Artist=A/B".
        QList<QByteArray> parts = value.split('\0');
        QStringList texts;
        for (const QByteArray& part : parts)
            texts << QString::fromUtf8(part);
        ioData.tagData << key + QLatin1Char('=') + texts.join(QLatin1Char('/'));
        any = true;
    }
    // The type is recorded when at least one text item was read, also if a later item was damaged,
    // or when the tag is empty by its own count. A tag with only binary or external items leaves
    // no trace.
    if (any || count == 0)
        ioData.types.push_back(TTagDataType::APE);
}

void ReadDigasHeader(TByteSource& iSource, double iDuration, TNativeTagData& ioData)
{
    // The two texts and the low bit of the word at 52 must all match; otherwise the file is taken
    // as having no cue header, and no warning is given.
    const QByteArray h = iSource.ReadAt(0, 84);
    if (h.size() < 84 || !h.startsWith("MusiFile") || FixedText(h, 36, 16) != QLatin1String("Digas Ver  1.00")
        || !(LE16(h, 52) & 1))
        return;
    const std::int64_t size = iSource.Size();
    auto fail = [&](const QString& iWhat) {
        ioData.warnings << QStringLiteral("MusiFile cue header: %1; its cue records are skipped").arg(iWhat);
    };
    const std::int64_t blockAt = LE32(h, 54);
    const QByteArray b = iSource.ReadAt(blockAt, 66);
    if (b.size() < 66) {
        fail(QStringLiteral("its block at %1 lies beyond the end of the file (%2 bytes)").arg(blockAt).arg(size));
        return;
    }
    if (LE16(b, 0) != 0)
        return;
    std::int64_t pos = LE32(b, 58);
    const QByteArray n1 = iSource.ReadAt(pos, 2);
    if (n1.size() < 2) {
        fail(QStringLiteral("its location list at %1 lies beyond the end of the file").arg(pos));
        return;
    }
    // Skips the list's count, its 2-byte entries and a run of fixed fields to reach the cue count.
    // With 3 entries that is 2 + 6 + 520 + 8 = 536 bytes.
    pos += 2 + 2 * std::int64_t(LE16(n1, 0)) + 2 * 260 + 2 + 4 + 2;
    const QByteArray n2 = iSource.ReadAt(pos, 2);
    if (n2.size() < 2) {
        fail(QStringLiteral("a count at %1 lies beyond the end of the file").arg(pos));
        return;
    }
    pos += 2;
    const std::int64_t count = LE16(n2, 0);
    // The count is at most 65535, so the product stays below 3 MB and the whole table can be read
    // in one go. A count of zero passes and still records the type, with no cue records.
    if (pos + count * 44 > size) {
        fail(QStringLiteral("it counts %1 cue records of 44 bytes, but only %2 bytes are left")
                 .arg(count)
                 .arg(std::max<std::int64_t>(0, size - pos)));
        return;
    }
    const QByteArray records = iSource.ReadAt(pos, count * 44);
    for (int i = 0; i < count; ++i) {
        const int at = i * 44;
        TDigasLocInfo r;
        r.frame = LE32(records, at);
        r.offset = LE16(records, at + 4);
        r.type = LE16(records, at + 6);
        r.colour = LE32(records, at + 8);
        r.name = FixedText(records, at + 12, 32);
        ioData.digas.push_back(r);
    }
    const std::uint32_t frames = LE32(h, 24);
    // The length of one frame is the duration divided by the header's frame count: 10 and 400 give
    // 0.025. A zero count gives 0 instead of a division by zero.
    ioData.digasFrameLength = frames > 0 ? iDuration / frames : 0;
    ioData.types.push_back(TTagDataType::Digas);
}

void ReadRadiohostTrailer(TByteSource& iSource, TNativeTagData& ioData)
{
    const std::int64_t size = iSource.Size();
    const QByteArray tail = iSource.ReadAt(size - 8, 8);
    if (size < 8 || tail.size() < 8)
        return;
    // Copies the first eleven 4-byte words of the block, so the "HEAD" marker itself ends up as
    // value 0. Both block sizes accepted below are larger than the 44 bytes this needs.
    auto take = [&](const QByteArray& iBlock) {
        for (int i = 0; i < 11; ++i)
            ioData.radiohost.values[std::size_t(i)] = LE32(iBlock, i * 4);
        ioData.types.push_back(TTagDataType::Radiohost);
    };
    // The last 8 bytes choose between two layouts. With this marker the block is 75 bytes long,
    // otherwise 118, and in both it ends right before those 8 bytes (83 - 75 = 126 - 118 = 8).
    if (tail.mid(1, 3) == "TCH") {
        if (size < 83)
            return;
        const QByteArray block = iSource.ReadAt(size - 83, 75);
        if (block.size() == 75 && block.startsWith("HEAD"))
            take(block);
        return;
    }
    if (size < 126)
        return;
    const QByteArray block = iSource.ReadAt(size - 126, 118);
    if (block.size() == 118 && block.startsWith("HEAD")) {
        take(block);
        bool ok = false;
        const int digits = QString::fromLatin1(block.mid(107, 8)).trimmed().toInt(&ok);
        // The number counts steps of 0.05 from one, so 41 gives 2.0. An unreadable field counts as
        // 0, and the -0.05 that follows from it is raised to 0. The shorter layout leaves the
        // intro untouched.
        ioData.radiohostIntro = std::max(0.0, ((ok ? digits : 0) - 1) * 0.05);
    }
}

static void ReadBext(const QByteArray& iChunk, TNativeTagData& ioData)
{
    // A short chunk is filled up with zeros to 412 bytes, so that the number readers below stay
    // inside the buffer and missing fields come out empty or zero.
    QByteArray b = iChunk.left(412);
    b.append(QByteArray(412 - b.size(), '\0'));
    TBextData& x = ioData.bext;
    x.description = FixedText(b, 0, 256);
    x.originator = FixedText(b, 256, 32);
    x.originatorReference = FixedText(b, 288, 32);
    x.originationDate = FixedText(b, 320, 10);
    x.originationTime = FixedText(b, 330, 8);
    x.timeReference = LE64(b, 338);
    x.version = LE16(b, 346);
    // Kept as raw bytes, since FixedText would cut it at the first zero.
    x.umid = b.mid(348, 64);
    ioData.types.push_back(TTagDataType::BEXT);
}

static void ReadCart(const QByteArray& iChunk, TNativeTagData& ioData)
{
    QByteArray b = iChunk;
    // Only the fixed part is padded; a longer chunk keeps its tail, which becomes the tag text
    // below. The padding also keeps that text's length from going negative.
    if (b.size() < 2048)
        b.append(QByteArray(2048 - b.size(), '\0'));
    TCartData& c = ioData.cart;
    c.version = FixedText(b, 0, 4);
    c.title = FixedText(b, 4, 64);
    c.artist = FixedText(b, 68, 64);
    c.cutID = FixedText(b, 132, 64);
    c.clientID = FixedText(b, 196, 64);
    c.category = FixedText(b, 260, 64);
    c.classification = FixedText(b, 324, 64);
    c.outCue = FixedText(b, 388, 64);
    c.startDate = FixedText(b, 452, 10);
    c.startTime = FixedText(b, 462, 8);
    c.endDate = FixedText(b, 470, 10);
    c.endTime = FixedText(b, 480, 8);
    c.producerAppID = FixedText(b, 488, 64);
    c.producerAppVersion = FixedText(b, 552, 64);
    c.userDef = FixedText(b, 616, 64);
    c.levelReference = std::int32_t(LE32(b, 680));
    // Eight slots of 8 bytes, usage code first and value after it: slot 2 has its code at 700 and
    // its value at 704. Slots with an all-zero code are left out, so an index in the list need not
    // be the slot number.
    for (int i = 0; i < 8; ++i) {
        const QByteArray usage = b.mid(684 + i * 8, 4);
        if (usage == QByteArray(4, '\0'))
            continue;
        c.timers.push_back({QString::fromLatin1(usage), LE32(b, 688 + i * 8)});
    }
    c.tagText = FixedText(b, 2048, int(b.size()) - 2048);
    ioData.types.push_back(TTagDataType::Cart);
}

bool ReadRiffChunks(TByteSource& iSource, TNativeTagData& ioData)
{
    const std::int64_t size = iSource.Size();
    const QByteArray riff = iSource.ReadAt(0, 8);
    const bool rf64 = riff.startsWith("RF64");
    // Whatever follows the RIFF body (an APE tag, padding) is not a chunk.
    const std::int64_t end
        = rf64 || riff.size() < 8 ? size : std::min<std::int64_t>(size, 8 + std::int64_t(LE32(riff, 4)));
    // The first chunk follows the 12-byte file header.
    std::int64_t pos = 12;
    while (pos + 8 <= end) {
        const QByteArray header = iSource.ReadAt(pos, 8);
        if (header.size() < 8)
            break;
        const QByteArray id = header.left(4);
        const std::int64_t length = LE32(header, 4);
        if (rf64 && id == "data" && length == 0xFFFFFFFF)
            break;  // the real size is in ds64; nothing we read follows the samples
        // The claim is measured against the file, not the RIFF body, so a chunk that overruns a
        // RIFF size set too low is still read as long as the file holds it. On failure, whatever
        // earlier chunks supplied stays in ioData.
        if (pos + 8 + length > size) {
            ioData.warnings << QStringLiteral(
                                   "RIFF chunk \"%1\" at %2 claims %3 bytes, but only %4 are left in the file; "
                                   "the chunks from here on are skipped")
                                   .arg(Printable(id))
                                   .arg(pos)
                                   .arg(length)
                                   .arg(size - pos - 8);
            return false;
        }
        if (id == "bext") {
            ReadBext(iSource.ReadAt(pos + 8, std::min<std::int64_t>(length, 412)), ioData);
        } else if (id == "cart") {
            // The fixed part and at most 64 KiB of tag text.
            ReadCart(iSource.ReadAt(pos + 8, std::min<std::int64_t>(length, 2048 + 65536)), ioData);
        } else if (id == "DISP" && length >= 4) {
            const QByteArray disp = iSource.ReadAt(pos + 8, std::min<std::int64_t>(length, 65536));
            if (LE32(disp, 0) == 1) {  // plain text
                const QString text = FixedText(disp, 4, int(disp.size()) - 4);
                if (!text.isEmpty()) {
                    ioData.riffDisp = text;
                    ioData.types.push_back(TTagDataType::RiffDisp);
                }
            }
        }
        // Chunks start at even distances: an odd length is followed by one pad byte that the
        // length does not count. A length of 5 moves on by 14.
        pos += 8 + length + (length & 1);
    }
    return true;
}

// One level of atoms between iStart and iEnd; descends into the containers on the road to the
// item list.
static bool CheckAtoms(TByteSource& iSource, std::int64_t iStart, std::int64_t iEnd, int iDepth, bool iInList,
                       TNativeTagData& ioData)
{
    static const QList<QByteArray> containers = {"moov", "udta", "meta", "ilst", "trak", "mdia", "minf", "stbl"};
    std::int64_t pos = iStart;
    while (pos + 8 <= iEnd) {
        // Reads 16 bytes rather than 8 so that a 64-bit size, if there is one, is already at hand.
        const QByteArray header = iSource.ReadAt(pos, 16);
        if (header.size() < 8)
            return true;
        std::int64_t length = BE32(header, 0);
        std::int64_t headerSize = 8;
        const QByteArray type = header.mid(4, 4);
        if (length == 1) {
            // The header announces a 64-bit size that is not there; -1 makes the length test below
            // reject the atom.
            if (header.size() < 16)
                length = -1;
            else {
                const std::uint64_t big = (std::uint64_t(BE32(header, 8)) << 32) | BE32(header, 12);
                // A size above the limit is replaced by one just past it. That still fails the
                // test below, but can neither turn negative in the cast nor overflow when added to
                // the position.
                length = big > std::uint64_t(iEnd) ? std::int64_t(iEnd) + 1 : std::int64_t(big);
                headerSize = 16;
            }
        } else if (length == 0) {
            length = iEnd - pos;  // to the end
        }
        if (length < headerSize || pos + length > iEnd) {
            ioData.warnings << QStringLiteral("MP4 atom \"%1\" at %2 claims %3 bytes, beyond its container or the file "
                                              "(which ends at %4); its tags are skipped")
                                   .arg(Printable(type))
                                   .arg(pos)
                                   .arg(length)
                                   .arg(iEnd);
            return false;
        }
        // The items of the list hold their values in atoms of their own: those are checked too.
        if (iDepth < 8 && (containers.contains(type) || iInList)) {
            // A "meta" atom has 4 more bytes between its header and its first child.
            std::int64_t inner = pos + headerSize + (type == "meta" ? 4 : 0);
            if (!CheckAtoms(iSource, inner, pos + length, iDepth + 1, type == "ilst", ioData))
                return false;
        }
        // The length is at least the header's size here, so the walk moves forward each time.
        pos += length;
    }
    return true;
}

bool CheckMp4Atoms(TByteSource& iSource, TNativeTagData& ioData)
{
    return CheckAtoms(iSource, 0, iSource.Size(), 0, false, ioData);
}

}  // namespace tagbytes
