// Reading the tags of one file: the container is told from its first bytes, TagLib parses the
// families it knows over a read-only stream of ours, and the headers it does not know are
// read here, every size checked against the bytes that are really there.
#include "analysis/tags/native_tags.h"

#include "analysis/tags/tag_bytes.h"

#include <QFile>

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v2framefactory.h>
#include <taglib/id3v1genres.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpegfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/opusfile.h>
#include <taglib/popularimeterframe.h>
#include <taglib/tbytevectorstream.h>
#include <taglib/textidentificationframe.h>
#include <taglib/tiostream.h>
#include <taglib/unknownframe.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/vorbisfile.h>
#include <taglib/wavfile.h>
#include <taglib/xiphcomment.h>

#include <cxxabi.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace {

using namespace tagbytes;

// Passing true asks TagLib for UTF-8, which is what fromStdString decodes; characters outside
// Latin-1 would be lost otherwise.
QString FromTL(const TagLib::String& iText) { return QString::fromStdString(iText.to8Bit(true)); }

// TagLib over our byte source: read-only, every read clamped by the source.
class TByteSourceIOStream : public TagLib::IOStream {
public:
    // Keeps only a reference, so the source must outlive this stream and every TagLib file that
    // reads through it.
    explicit TByteSourceIOStream(TByteSource& iSource) : fSource(iSource) { }
    TagLib::FileName name() const override { return ""; }
    TagLib::ByteVector readBlock(unsigned long iLength) override
    {
        // The position moves by the bytes really received, not by iLength, so after a short read
        // tell() still matches the data handed out.
        const QByteArray bytes = fSource.ReadAt(fPosition, std::int64_t(iLength));
        fPosition += bytes.size();
        return TagLib::ByteVector(bytes.constData(), static_cast<unsigned int>(bytes.size()));
    }
    // This and the other modifying calls do nothing, so TagLib cannot change the source even if it
    // tries to.
    void writeBlock(const TagLib::ByteVector&) override { }
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override { }
    void removeBlock(unsigned long, unsigned long) override { }
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long iOffset, Position iFrom) override
    {
        // The offset counts from the start unless iFrom says otherwise: -128 from the end of a
        // 1000-byte source gives 872. A result below 0 becomes 0, while a position past the end is
        // kept as it is.
        std::int64_t base = 0;
        if (iFrom == Current)
            base = fPosition;
        else if (iFrom == End)
            base = fSource.Size();
        fPosition = std::max<std::int64_t>(0, base + iOffset);
    }
    long tell() const override { return long(fPosition); }
    long length() override { return long(fSource.Size()); }
    void truncate(long) override { }

private:
    TByteSource& fSource;
    std::int64_t fPosition = 0;
};

// Gives the bare class name: "TagLib::ID3v2::PrivateFrame" becomes "PrivateFrame". If demangling
// fails, the raw name is used instead.
QString DemangledName(const std::type_info& iType)
{
    int status = 0;
    char* name = abi::__cxa_demangle(iType.name(), nullptr, nullptr, &status);
    QString result = status == 0 && name ? QString::fromLatin1(name) : QString::fromLatin1(iType.name());
    // The demangler allocates the buffer with malloc, so it is released with free, after its text
    // has been copied into the QString. A null pointer is allowed here.
    std::free(name);
    const int colons = result.lastIndexOf(QLatin1String("::"));
    return colons >= 0 ? result.mid(colons + 2) : result;
}

// Turns TagLib's frame objects into plain records in tag order, choosing the kind by the frame's
// dynamic type. The records hold copies, so they stay valid after the TagLib file is gone. A null
// tag gives an empty list.
std::vector<TId3v2Frame> ConvertId3v2(const TagLib::ID3v2::Tag* iTag)
{
    using namespace TagLib::ID3v2;
    std::vector<TId3v2Frame> result;
    if (!iTag)
        return result;
    for (const Frame* frame : iTag->frameList()) {
        TId3v2Frame f;
        f.id = QByteArray(frame->frameID().data(), int(frame->frameID().size()));
        // Derived classes must be tested before their bases: a user text frame is also a
        // TextIdentificationFrame, and a user URL frame is also a UrlLinkFrame. In the other order
        // their descriptions would be lost.
        if (auto* user = dynamic_cast<const UserTextIdentificationFrame*>(frame)) {
            f.kind = TId3v2Frame::UserText;
            f.description = FromTL(user->description());
            const TagLib::StringList fields = user->fieldList();
            // TagLib puts the description first in the field list, so values start at 1: the
            // fields "MOOD" and "calm" give the description "MOOD" and the single value "calm".
            for (unsigned i = 1; i < fields.size(); ++i)
                f.values << FromTL(fields[i]);
            // A frame with nothing but a description still gets one empty value, so a UserText
            // record has at least one entry in values.
            if (f.values.isEmpty())
                f.values << QString();
        } else if (auto* text = dynamic_cast<const TextIdentificationFrame*>(frame)) {
            f.kind = TId3v2Frame::Text;
            for (const TagLib::String& s : text->fieldList())
                f.values << FromTL(s);
        } else if (auto* comment = dynamic_cast<const CommentsFrame*>(frame)) {
            f.kind = TId3v2Frame::Comment;
            f.description = FromTL(comment->description());
            f.values << FromTL(comment->text());
        } else if (auto* lyrics = dynamic_cast<const UnsynchronizedLyricsFrame*>(frame)) {
            f.kind = TId3v2Frame::Lyrics;
            f.description = FromTL(lyrics->description());
            f.values << FromTL(lyrics->text());
        } else if (auto* userUrl = dynamic_cast<const UserUrlLinkFrame*>(frame)) {
            f.kind = TId3v2Frame::UserUrl;
            f.description = FromTL(userUrl->description());
            f.values << FromTL(userUrl->url());
        } else if (auto* url = dynamic_cast<const UrlLinkFrame*>(frame)) {
            f.kind = TId3v2Frame::Url;
            f.values << FromTL(url->url());
        } else if (auto* popm = dynamic_cast<const PopularimeterFrame*>(frame)) {
            f.kind = TId3v2Frame::Popularimeter;
            f.rating = popm->rating();
            f.values << QString::number(popm->counter());
        } else if (auto* unknown = dynamic_cast<const UnknownFrame*>(frame); unknown && f.id == "PCNT") {
            // TagLib has no class for this frame here, so the counter is put together from its raw
            // bytes, most significant first: 00 00 01 02 gives 258. The loop stops at eight bytes,
            // the width of quint64.
            f.kind = TId3v2Frame::PlayCounter;
            const TagLib::ByteVector data = unknown->data();
            quint64 counter = 0;
            for (unsigned i = 0; i < data.size() && i < 8; ++i)
                counter = (counter << 8) | quint8(data[i]);
            f.values << QString::number(counter);
        } else if (auto* other = dynamic_cast<const UnknownFrame*>(frame); other && f.id == "USER") {
            f.kind = TId3v2Frame::TermsOfUse;
            const TagLib::ByteVector data = other->data();
            // One encoding byte and three language bytes stand before the text. With four bytes or
            // fewer there is no text, and the record keeps an empty values list.
            if (data.size() > 4) {
                const QByteArray text(data.data() + 4, int(data.size() - 4));
                f.values << (quint8(data[0]) == 0 ? QString::fromLatin1(text) : QString::fromUtf8(text));
            }
        } else {
            // Frames of any other class keep their id and class name but no values.
            f.className = DemangledName(typeid(*frame));
        }
        result.push_back(std::move(f));
    }
    return result;
}

// The ID3v2 block at the start of MPEG files, copied as far as its header says and the file
// holds; frames that claim more bytes than the tag has are reported before TagLib sees them.
void ReadLeadingId3v2(TByteSource& iSource, TNativeTagData& ioData)
{
    const QByteArray header = iSource.ReadAt(0, 10);
    if (header.size() < 10 || !header.startsWith("ID3"))
        return;
    std::uint32_t size = 0;
    // A syncsafe integer carries seven bits per byte with the top bit clear: 00 00 02 01 means 2 *
    // 128 + 1 = 257. A set top bit makes the length meaningless, so nothing is read by it.
    for (int i = 6; i < 10; ++i) {
        if (quint8(header[i]) & 0x80) {
            ioData.warnings << QStringLiteral(
                "ID3v2 tag: the size in its header is not a syncsafe integer; tag skipped");
            return;
        }
        size = (size << 7) | quint8(header[i]);
    }
    // The size field leaves out the 10-byte header, and also the 10-byte footer that flag 0x10
    // announces. A size of 257 with a footer makes 277 bytes in all.
    std::int64_t total = std::int64_t(size) + 10;
    if (quint8(header[5]) & 0x10)
        total += 10;
    if (total > iSource.Size()) {
        ioData.warnings << QStringLiteral("ID3v2 tag: its header claims %1 bytes, but the file has only %2; the frames "
                                          "that fit are read")
                               .arg(total)
                               .arg(iSource.Size());
        total = iSource.Size();
    }
    const QByteArray block = iSource.ReadAt(0, total);
    // Walk the frame headers (unsynchronised or extended-header tags are left to TagLib).
    const int version = quint8(header[3]);
    // Version 2 tags are not walked either, because their frame headers have 6 bytes instead of
    // 10.
    if ((version == 3 || version == 4) && !(quint8(header[5]) & 0xC0)) {
        std::int64_t pos = 10;
        // The footer is left out of the walk, and a block cut short by the end of the file lowers
        // the limit further.
        const std::int64_t end = std::min<std::int64_t>(block.size(), std::int64_t(size) + 10);
        // A zero byte where a frame id should start means padding, which ends the frames.
        while (pos + 10 <= end && block[int(pos)] != 0) {
            std::uint32_t frameSize = 0;
            // Version 4 stores frame sizes syncsafe, version 3 as plain big-endian numbers: 00 00
            // 02 01 is 257 in the former and 513 in the latter.
            for (int i = 4; i < 8; ++i)
                frameSize = version == 4 ? (frameSize << 7) | (quint8(block[int(pos + i)]) & 0x7F)
                                         : (frameSize << 8) | quint8(block[int(pos + i)]);
            // Ends the walk before pos can leave the block. The walk only produces the warning;
            // TagLib receives the block unchanged.
            if (pos + 10 + std::int64_t(frameSize) > end) {
                ioData.warnings << QStringLiteral("ID3v2 frame %1: it claims %2 bytes, beyond the end of the tag; it "
                                                  "and the frames after it are skipped")
                                       .arg(Printable(block.mid(int(pos), 4)))
                                       .arg(frameSize);
                break;
            }
            pos += 10 + frameSize;
        }
    }
    // The file object below reads through a pointer to this stream without owning it, so the
    // stream is declared first and destroyed last.
    TagLib::ByteVectorStream memory(TagLib::ByteVector(block.constData(), unsigned(block.size())));
    // Parsing needs a file object: an MPEG file over the copied block reads just the tag.
    TagLib::MPEG::File file(&memory, TagLib::ID3v2::FrameFactory::instance(), false);
    // The MPEG file hands out a tag object even when none was found, so this test decides whether
    // ID3v2 is listed among the types.
    if (file.hasID3v2Tag()) {
        ioData.id3v2 = ConvertId3v2(file.ID3v2Tag());
        ioData.types.push_back(TTagDataType::ID3v2);
    }
}

// An ID3v1 tag is always the last 128 bytes of a file and starts with "TAG". The block is kept
// raw, without decoding its fields.
void ReadId3v1(TByteSource& iSource, TNativeTagData& ioData)
{
    if (iSource.Size() < 128)
        return;
    const QByteArray block = iSource.ReadAt(iSource.Size() - 128, 128);
    // The size is tested again because a read can return fewer bytes than asked for.
    if (block.size() == 128 && block.startsWith("TAG")) {
        ioData.id3v1 = block;
        ioData.types.push_back(TTagDataType::ID3v1);
    }
}

// Adds one "name=value" line per text item; binary items, such as pictures, and locators are left
// out. Several values of one item are joined with "/". An empty or missing tag does not add the
// type.
void AddApe(const TagLib::APE::Tag* iTag, TNativeTagData& ioData)
{
    if (!iTag || iTag->isEmpty())
        return;
    for (const auto& [key, item] : iTag->itemListMap()) {
        if (item.type() != TagLib::APE::Item::Text)
            continue;
        // The name comes from the item and not from the map key, which TagLib turns into capitals.
        ioData.tagData << FromTL(item.key()) + QLatin1Char('=') + FromTL(item.values().toString("/"));
    }
    ioData.types.push_back(TTagDataType::APE);
}

void AddXiph(const TagLib::Ogg::XiphComment* iComment, TNativeTagData& ioData)
{
    if (!iComment)
        return;
    // A field that occurs several times gives one line per value. TNativeTagData::Value then
    // returns the first of them.
    for (const auto& [key, values] : iComment->fieldListMap())
        for (const TagLib::String& value : values)
            ioData.tagData << FromTL(key) + QLatin1Char('=') + FromTL(value);
    ioData.types.push_back(TTagDataType::Ogg);
}

// Translates an MP4 atom name into the field name used in tagData. An empty result tells AddMp4 to
// drop the atom. Two atoms can share a name, as both genre atoms do, so a file may yield two GENRE
// lines.
QString Mp4Name(const QString& iKey)
{
    static const QList<QPair<QString, QString>> names = {
        {QStringLiteral("\u00A9nam"), QStringLiteral("TITLE")},
        {QStringLiteral("\u00A9ART"), QStringLiteral("ARTIST")},
        {QStringLiteral("\u00A9alb"), QStringLiteral("ALBUM")},
        {QStringLiteral("disk"), QStringLiteral("DISC")},
        {QStringLiteral("trkn"), QStringLiteral("TRACK")},
        {QStringLiteral("\u00A9cmt"), QStringLiteral("COMMENT")},
        {QStringLiteral("\u00A9gen"), QStringLiteral("GENRE")},
        {QStringLiteral("gnre"), QStringLiteral("GENRE")},
        {QStringLiteral("cprt"), QStringLiteral("COPYRIGHT")},
        {QStringLiteral("tmpo"), QStringLiteral("TEMPO")},
        {QStringLiteral("rate"), QStringLiteral("RATE")},
        {QStringLiteral("\u00A9day"), QStringLiteral("DATE")},
        {QStringLiteral("aART"), QStringLiteral("ALBUMARTIST")},
        {QStringLiteral("\u00A9wrt"), QStringLiteral("COMPOSER")},
        {QStringLiteral("\u00A9too"), QStringLiteral("ENCODER")},
        {QStringLiteral("\u00A9lyr"), QStringLiteral("LYRICS")},
    };
    for (const auto& [key, name] : names)
        if (key == iKey)
            return name;
    // Freeform atoms are written as "----:domain:name", and the part after the last colon is the
    // name: "----:x.y:MOOD" gives "MOOD".
    if (iKey.startsWith(QLatin1String("----:"))) {
        const int colon = iKey.lastIndexOf(QLatin1Char(':'));
        return iKey.mid(colon + 1);
    }
    return QString();
}

void AddMp4(const TagLib::MP4::Tag* iTag, TNativeTagData& ioData)
{
    if (!iTag)
        return;
    for (const auto& [key, item] : iTag->itemMap()) {
        const QString qkey = FromTL(key);
        const QString name = Mp4Name(qkey);
        if (name.isEmpty() || qkey == QLatin1String("covr"))
            continue;
        QString value;
        if (qkey == QLatin1String("trkn") || qkey == QLatin1String("disk")) {
            // These atoms hold a number and a total: 3 and 12 give "3/12", while 3 with a total of
            // 0, meaning unknown, gives just "3".
            const auto pair = item.toIntPair();
            value = pair.second > 0 ? QStringLiteral("%1/%2").arg(pair.first).arg(pair.second)
                                    : QString::number(pair.first);
        } else if (qkey == QLatin1String("tmpo")) {
            value = QString::number(item.toInt());
        } else if (qkey == QLatin1String("gnre")) {
            // The atom counts ID3v1 genres from 1 and TagLib's table counts from 0, so a stored 18
            // looks up entry 17, "Rock".
            const int index = item.toInt() - 1;
            value = FromTL(TagLib::ID3v1::genre(index));
        } else {
            value = FromTL(item.toStringList().toString("/"));
            // An item without text but with a non-zero byte is written as that number; otherwise
            // the line is added with an empty value.
            if (value.isEmpty() && item.toByte() != 0)
                value = QString::number(item.toByte());
        }
        ioData.tagData << name + QLatin1Char('=') + value;
    }
    ioData.types.push_back(TTagDataType::MP4);
}

void AddAsf(const TagLib::ASF::Tag* iTag, TNativeTagData& ioData)
{
    if (!iTag)
        return;
    // Title and author are stored apart from the attribute list, so they are fetched separately.
    // Both lines are written even when empty, so Contains("Title") is true after any ASF tag has
    // been read.
    ioData.tagData << QStringLiteral("Title=") + FromTL(iTag->title());
    ioData.tagData << QStringLiteral("Author=") + FromTL(iTag->artist());
    for (const auto& [name, attributes] : iTag->attributeListMap()) {
        // An attribute name can carry several values, and each one becomes a line of its own.
        for (const TagLib::ASF::Attribute& a : attributes) {
            QString value;
            switch (a.type()) {
            case TagLib::ASF::Attribute::UnicodeType:
                value = FromTL(a.toString());
                break;
            case TagLib::ASF::Attribute::DWordType:
                value = QString::number(a.toUInt());
                break;
            case TagLib::ASF::Attribute::QWordType:
                value = QString::number(a.toULongLong());
                break;
            case TagLib::ASF::Attribute::WordType:
                value = QString::number(a.toUShort());
                break;
            case TagLib::ASF::Attribute::BoolType:
                value = a.toBool() ? QStringLiteral("1") : QStringLiteral("0");
                break;
            default:
                // Continues the loop over the attributes, so types without a text form, such as
                // binary data, produce no line at all; a break would add one with an empty value.
                continue;
            }
            ioData.tagData << FromTL(name) + QLatin1Char('=') + value;
        }
    }
    ioData.types.push_back(TTagDataType::WMA);
}

void AddRiffInfo(const TagLib::RIFF::Info::Tag* iTag, TNativeTagData& ioData)
{
    if (!iTag || iTag->isEmpty())
        return;
    // The four-character chunk ids are kept as names without translation, so a title appears as
    // "INAM=...".
    for (const auto& [id, value] : iTag->fieldListMap())
        ioData.tagData << QString::fromLatin1(id.data(), int(id.size())) + QLatin1Char('=') + FromTL(value);
    ioData.types.push_back(TTagDataType::RiffInfo);
}

// Chooses the container from the leading bytes alone, never from a file name. The result selects
// the branch in ReadNativeTagData, and Unknown means that no tag reader is run.
TAudioContainer DetectContainer(TByteSource& iSource)
{
    QByteArray head = iSource.ReadAt(0, 64);
    std::int64_t skipped = 0;
    // Must come first, since an ID3v2 tag can stand in front of the audio and hide its signature.
    // The bytes after the tag then decide: "fLaC" means FLAC, anything else is taken as MPEG.
    if (head.startsWith("ID3") && head.size() >= 10) {
        std::uint32_t size = 0;
        for (int i = 6; i < 10; ++i)
            size = (size << 7) | (quint8(head[i]) & 0x7F);
        // The tag size leaves out its own 10-byte header: size bytes 00 00 02 01 mean 257, so the
        // audio is looked for at 267.
        skipped = std::int64_t(size) + 10;
        const QByteArray after = iSource.ReadAt(skipped, 4);
        if (after == "fLaC")
            return TAudioContainer::FLAC;
        return TAudioContainer::MPEG;
    }
    // The WAVE and AIFF checks look at bytes 8 to 11, so anything shorter than 12 bytes cannot be
    // told apart.
    if (head.size() < 12)
        return TAudioContainer::Unknown;
    // Bytes 4 to 7 hold the chunk size and are not compared. RF64 is the variant of RIFF for files
    // whose sizes do not fit in 32 bits.
    if ((head.startsWith("RIFF") || head.startsWith("RF64")) && head.mid(8, 4) == "WAVE")
        return TAudioContainer::WAV;
    if (head.startsWith("FORM") && (head.mid(8, 4) == "AIFF" || head.mid(8, 4) == "AIFC"))
        return TAudioContainer::AIFF;
    if (head.startsWith("fLaC"))
        return TAudioContainer::FLAC;
    if (head.startsWith("OggS"))
        return TAudioContainer::Ogg;
    // An MP4 file opens with the four-byte size of its first atom, so the type is found at offset
    // 4.
    if (head.mid(4, 4) == "ftyp")
        return TAudioContainer::MP4;
    if (head.startsWith(QByteArray::fromHex("3026B2758E66CF11")))
        return TAudioContainer::ASF;
    if (head.startsWith("MAC "))
        return TAudioContainer::APE;
    // Such a stream has no frame sync at its front; it is sent to the MPEG branch by this text.
    if (head.startsWith("MusiFile"))
        return TAudioContainer::MPEG;
    // An MPEG audio frame starts with eleven set bits: FF FB passes because FB & E0 is E0, while
    // FF 1F does not.
    if (quint8(head[0]) == 0xFF && (quint8(head[1]) & 0xE0) == 0xE0)
        return TAudioContainer::MPEG;
    return TAudioContainer::Unknown;
}

}  // namespace

bool TNativeTagData::Has(TTagDataType iType) const
{
    return std::find(types.begin(), types.end(), iType) != types.end();
}

// Returns the value of the first line whose name matches, ignoring case. The line is split at its
// first "=", so "comment=a=b" gives "a=b". A missing name gives a null string; use Contains to
// tell that from a field that is present but empty.
QString TNativeTagData::Value(const QString& iName) const
{
    for (const QString& line : tagData) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(iName, Qt::CaseInsensitive) == 0)
            return line.mid(eq + 1);
    }
    return QString();
}

// For the line "Title=" this is true although Value returns an empty text.
bool TNativeTagData::Contains(const QString& iName) const
{
    for (const QString& line : tagData) {
        const int eq = line.indexOf(QLatin1Char('='));
        if (eq >= 0 && line.left(eq).compare(iName, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// Picks the readers by container and collects what they find in one record. Types are appended in
// the order the tags are read, so an MPEG file with both lists ID3v1 before ID3v2. A
// std::exception becomes a warning, and whatever was gathered before it is still returned.
TNativeTagData ReadNativeTagData(IStream* iStream, double iDuration)
{
    TNativeTagData data;
    try {
        // Declared before the TagLib stream, which refers to it, and so destroyed after it. The
        // readers that take the source directly pass absolute offsets, so they do not depend on
        // the position TagLib left behind.
        TStreamByteSource source(iStream);
        data.container = DetectContainer(source);
        TByteSourceIOStream io(source);
        switch (data.container) {
        case TAudioContainer::MPEG: {
            ReadId3v1(source, data);
            ReadLeadingId3v2(source, data);
            // Used only for the APE tag, since the ID3v2 frames were already taken from the copied
            // block. The false here and in the other file objects tells TagLib not to work out
            // audio properties, which are not needed for tags.
            TagLib::MPEG::File file(&io, TagLib::ID3v2::FrameFactory::instance(), false);
            if (file.isValid() && file.hasAPETag())
                AddApe(file.APETag(), data);
            ReadDigasHeader(source, iDuration, data);
            ReadRadiohostTrailer(source, data);
            break;
        }
        case TAudioContainer::AIFF: {
            ReadId3v1(source, data);
            TagLib::RIFF::AIFF::File file(&io, false);
            if (file.isValid() && file.hasID3v2Tag()) {
                // For AIFF, tag() is the ID3v2 tag stored in a chunk of the file; this is why
                // ReadLeadingId3v2 is not used here.
                data.id3v2 = ConvertId3v2(file.tag());
                data.types.push_back(TTagDataType::ID3v2);
            }
            break;
        }
        case TAudioContainer::APE: {
            TagLib::APE::File file(&io, false);
            if (file.isValid() && file.hasAPETag())
                AddApe(file.APETag(), data);
            break;
        }
        case TAudioContainer::FLAC: {
            // Read here rather than through TagLib, which spells every name in capitals.
            const QByteArray id3 = source.ReadAt(0, 10);
            // Where the "fLaC" signature is expected: 0, or just behind a leading ID3v2 tag,
            // worked out as in DetectContainer.
            std::int64_t flacAt = 0;
            if (id3.size() == 10 && id3.startsWith("ID3")) {
                std::uint32_t size = 0;
                for (int i = 6; i < 10; ++i)
                    size = (size << 7) | (quint8(id3[i]) & 0x7F);
                flacAt = std::int64_t(size) + 10;
            }
            const QByteArray block = FindFlacVorbisComment(source, flacAt, data.warnings);
            // An empty block means that no comment was found, so the type is not listed.
            if (!block.isEmpty()) {
                ParseVorbisComment(block, data.tagData, data.warnings);
                data.types.push_back(TTagDataType::Ogg);
            }
            break;
        }
        case TAudioContainer::Ogg: {
            // The first page carries the codec's identification packet. Its header takes 28 bytes
            // when there is one segment, so the codec marker lies well within 64 bytes.
            const QByteArray page = source.ReadAt(0, 64);
            if (page.indexOf("\x01vorbis") >= 0 || page.indexOf("OpusHead") >= 0) {
                // The comment packet as written, names spelled as in the file.
                const bool vorbis = page.indexOf("\x01vorbis") >= 0;
                std::unique_ptr<TagLib::Ogg::File> file;
                if (vorbis)
                    file = std::make_unique<TagLib::Ogg::Vorbis::File>(&io, false);
                else
                    file = std::make_unique<TagLib::Ogg::Opus::File>(&io, false);
                // Packets count from 0: the first identifies the codec, the second holds the
                // comments in both Vorbis and Opus.
                const TagLib::ByteVector packet = file->packet(1);
                const QByteArray bytes(packet.data(), int(packet.size()));
                // The marker in front of the comment data differs by codec, 7 bytes for Vorbis and
                // 8 for Opus. It is cut off before parsing, and a packet without it is ignored.
                const QByteArray magic = vorbis ? QByteArray("\x03vorbis") : QByteArray("OpusTags");
                if (bytes.startsWith(magic)) {
                    ParseVorbisComment(bytes.mid(magic.size()), data.tagData, data.warnings);
                    data.types.push_back(TTagDataType::Ogg);
                }
            } else if (page.indexOf("\x7f"
                                    "FLAC")
                       >= 0) {
                // The "\x7f" of the marker above needs a literal of its own: F is a hex digit and
                // would otherwise become part of the escape.
                TagLib::Ogg::FLAC::File file(&io, false);
                if (file.isValid() && file.hasXiphComment())
                    AddXiph(file.tag(), data);
            }
            break;
        }
        case TAudioContainer::MP4: {
            // TagLib opens the file only after this check of the atoms has succeeded; when it
            // fails, no MP4 tag is listed.
            if (CheckMp4Atoms(source, data)) {
                TagLib::MP4::File file(&io, false);
                if (file.isValid() && file.hasMP4Tag())
                    AddMp4(file.tag(), data);
            }
            break;
        }
        case TAudioContainer::ASF: {
            TagLib::ASF::File file(&io, false);
            if (file.isValid())
                AddAsf(file.tag(), data);
            break;
        }
        case TAudioContainer::WAV: {
            // TagLib checks the chunk sizes itself and gives up on the list when one is wrong.
            ReadRiffChunks(source, data);
            {
                TagLib::RIFF::WAV::File file(&io, false);
                if (file.isValid() && file.hasInfoTag())
                    AddRiffInfo(file.InfoTag(), data);
            }
            break;
        }
        case TAudioContainer::Unknown:
            break;
        }
        // Any other stream may end in an APE tag too; TagLib reads it only for MPEG and APE files.
        if (data.container != TAudioContainer::MPEG && data.container != TAudioContainer::APE
            && data.container != TAudioContainer::Unknown)
            ReadTrailingApeTag(source, data);
    } catch (const std::exception& e) {
        // The text of what() is taken to be in the local 8-bit encoding.
        data.warnings << QStringLiteral("Reading the tags failed: %1").arg(QString::fromLocal8Bit(e.what()));
    }
    return data;
}

// Opens the file and passes it on to the stream version. A file that cannot be opened gives a
// record with one warning and no tags, not an exception.
TNativeTagData ReadNativeTagData(const QString& iFileName, double iDuration)
{
    auto* file = new QFile(iFileName);
    if (!file->open(QIODevice::ReadOnly)) {
        TNativeTagData data;
        // The error text has to be fetched before the QFile is deleted.
        data.warnings << QStringLiteral("Cannot open %1: %2").arg(iFileName, file->errorString());
        delete file;
        return data;
    }
    // From here on the file is used through the adapter, and this function no longer deletes it.
    // The Ref keeps the adapter alive until reading has finished.
    Ref<TSendalonStreamAdapter> stream(new TSendalonStreamAdapter(file, true));
    return ReadNativeTagData(stream.get(), iDuration);
}
