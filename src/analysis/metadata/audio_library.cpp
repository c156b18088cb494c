/*
 * Recognises the kind of audio in a stream from its leading bytes and opens a decoder over a
 * file's data. Constructing a TDecodeChannel wraps the data in a stream, sniffs the kind, rewinds,
 * and gives the decoder a reader on that same stream. Format and length are then kept in fields,
 * and the conversions between seconds and bytes work from those without touching the decoder.
 */
#include "analysis/metadata/audio_library.h"

#include "analysis/metadata/checked_file_bytes.h"
#include "platform/audio/decode/decoder_factory.h"

#include <cmath>
#include <cstring>

using namespace sendalon::audio;

bool IsMPEGStream(TAudioStreamKind iKind)
{
    return iKind == TAudioStreamKind::MP1 || iKind == TAudioStreamKind::MP2 || iKind == TAudioStreamKind::MP3;
}

// AIFF is included because it carries an ID3v2 tag in a chunk of its own, while MPEG files have it
// in front of the audio.
bool HasID3v2Family(TAudioStreamKind iKind) { return IsMPEGStream(iKind) || iKind == TAudioStreamKind::AIFF; }

const char* AudioStreamKindName(TAudioStreamKind iKind)
{
    switch (iKind) {
    case TAudioStreamKind::MP1:
        return "MP1";
    case TAudioStreamKind::MP2:
        return "MP2";
    case TAudioStreamKind::MP3:
        return "MP3";
    case TAudioStreamKind::OggVorbis:
        return "Ogg Vorbis";
    case TAudioStreamKind::OggFLAC:
        return "Ogg FLAC";
    case TAudioStreamKind::OggOther:
        return "Ogg";
    case TAudioStreamKind::FLAC:
        return "FLAC";
    case TAudioStreamKind::MP4:
        return "MP4";
    case TAudioStreamKind::WMA:
        return "WMA";
    case TAudioStreamKind::WAV:
        return "WAV";
    case TAudioStreamKind::AIFF:
        return "AIFF";
    // Leaves the switch for the common return below. With no default label, a compiler can warn
    // when a new kind is missing here.
    case TAudioStreamKind::Unknown:
        break;
    }
    return "unknown";
}

namespace {

bool IsMPEGSync(const unsigned char* b)
{
    // 11 sync bits, a valid layer and a bit-rate index other than "bad".
    return b[0] == 0xFF && (b[1] & 0xE0) == 0xE0 && (b[1] & 0x06) != 0 && (b[2] & 0xF0) != 0xF0;
}

TAudioStreamKind MPEGLayer(const unsigned char* b)
{
    // The two layer bits count backwards. For a second byte of 0xFB, shifting gives 0x7D and the
    // mask leaves 1, which is layer III; 0xFD gives 2, layer II. Zero is reserved, and IsMPEGSync
    // has already refused it.
    switch ((b[1] >> 1) & 3) {
    case 1:
        return TAudioStreamKind::MP3;
    case 2:
        return TAudioStreamKind::MP2;
    case 3:
        return TAudioStreamKind::MP1;
    }
    return TAudioStreamKind::Unknown;
}

}  // namespace

// Moves the stream's position and does not restore it, so a caller must seek before reading on.
TAudioStreamKind SniffAudioStreamKind(IStream* iStream)
{
    const std::int64_t size = iStream->GetSize();
    std::int64_t start = 0;
    unsigned char head[10] {};
    iStream->Seek(0, soBeginning);
    if (iStream->Read(head, 10) == 10 && std::memcmp(head, "ID3", 3) == 0) {
        // A tag can be far longer than the bytes examined, so it is skipped whole. A size beyond
        // the end is cut to the stream's length; the next read then gets nothing and the answer is
        // Unknown.
        const std::int64_t tagSize = ID3v2BlockSize(head);
        start = tagSize < size ? tagSize : size;
    }
    unsigned char b[64] {};
    iStream->Seek(start, soBeginning);
    const int got = iStream->Read(b, sizeof b);
    // Twelve bytes cover the longest fixed test, four characters at offset 8.
    if (got < 12)
        return TAudioStreamKind::Unknown;
    auto at = [&](int offset, const char* text) {
        const int n = int(std::strlen(text));
        return offset + n <= got && std::memcmp(b + offset, text, n) == 0;
    };
    // RIFF and FORM are general containers, so the type at offset 8 must match too; bytes 4 to 7
    // hold a size and are passed over.
    if ((at(0, "RIFF") || at(0, "RF64") || at(0, "BW64")) && at(8, "WAVE"))
        return TAudioStreamKind::WAV;
    if (at(0, "FORM") && (at(8, "AIFF") || at(8, "AIFC")))
        return TAudioStreamKind::AIFF;
    if (at(0, "fLaC"))
        return TAudioStreamKind::FLAC;
    if (at(4, "ftyp"))
        return TAudioStreamKind::MP4;
    static const unsigned char kASF[4] {0x30, 0x26, 0xB2, 0x75};
    if (std::memcmp(b, kASF, 4) == 0)
        return TAudioStreamKind::WMA;
    if (at(0, "OggS")) {
        // The first page's first packet names the codec; the page header is 27 bytes plus one
        // byte per segment.
        const int packet = 27 + b[26];
        // With one segment the packet starts at 28 and the name ends at 35. More than 30 segments
        // push it past the 64 bytes read, and the result is the plain Ogg kind. In a shorter read
        // b[26] may be a zero from the initialiser, and the bounds check still holds.
        if (packet + 7 <= got && std::memcmp(b + packet, "\x01vorbis", 7) == 0)
            return TAudioStreamKind::OggVorbis;
        if (packet + 5 <= got
            && std::memcmp(b + packet,
                           "\x7F"
                           "FLAC",
                           5)
                == 0)
            return TAudioStreamKind::OggFLAC;
        return TAudioStreamKind::OggOther;
    }
    // MPEG audio: a frame sync at the start, or shortly after it (junk before the first frame).
    for (int i = 0; i + 3 < got; ++i)
        if (IsMPEGSync(b + i))
            return MPEGLayer(b + i);
    // The sync pattern is short and could occur by chance, so it is tried after all the
    // signatures, and only within the bytes read.
    return TAudioStreamKind::Unknown;
}

TDecodeChannel::TDecodeChannel(IFileData* iFileData, const QString& iNameHint)
{
    if (!iFileData)
        throw DecoderError(QStringLiteral("No file data to decode"));
    fStream = Ref<TFileDataStream>(new TFileDataStream(iFileData));
    fKind = SniffAudioStreamKind(fStream.get());
    // Sniffing left the position past the start; the decoder is to see the file from its first
    // byte, tag included.
    fStream->Seek(0, soBeginning);
    fDecoder = OpenReaderDecoder(CreateFileDataStreamReader(fStream.get()),
                                 iNameHint.isEmpty() ? iFileData->GetSummary() : iNameHint);
    fFormat = fDecoder->format();
    // durationSeconds divides by the sample rate, so a channel with a zero rate must never come
    // into being.
    if (fFormat.channels <= 0 || fFormat.sampleRate <= 0)
        throw DecoderError(QStringLiteral("Invalid stream format of %1").arg(iFileData->GetSummary()));
    fLengthFrames = fDecoder->lengthFrames();
}

TDecodeChannel::~TDecodeChannel()
{
    // The decoder reads through the stream: it goes first.
    fDecoder.reset();
}

double TDecodeChannel::durationSeconds() const
{
    return fLengthFrames > 0 ? double(fLengthFrames) / fFormat.sampleRate : 0.0;
}

double TDecodeChannel::bytesToSeconds(std::int64_t iBytes) const
{
    // Counts four bytes per sample whatever the file's own depth: 44,100 Hz stereo gives 352,800
    // bytes per second. The first factor is widened so that the product is computed in 64 bits.
    const std::int64_t perSecond = std::int64_t(fFormat.sampleRate) * fFormat.channels * 4;
    return perSecond > 0 ? double(iBytes) / double(perSecond) : 0.0;
}

std::int64_t TDecodeChannel::secondsToBytes(double iSeconds) const
{
    // Rounds down to a whole frame, so the offset never splits one: 1.00001 s at 44,100 Hz is
    // 44,100.441 and becomes frame 44,100.
    const auto frames = std::int64_t(std::floor(iSeconds * fFormat.sampleRate));
    return framesToBytes(frames);
}
