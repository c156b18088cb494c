#include "analysis/metadata/id3_tag.h"

#include "analysis/metadata/checked_file_bytes.h"

#include <aifffile.h>
#include <attachedpictureframe.h>
#include <flacfile.h>
#include <flacpicture.h>
#include <id3v2synchdata.h>
#include <id3v2tag.h>
#include <mpegfile.h>
#include <oggflacfile.h>
#include <textidentificationframe.h>
#include <tfilestream.h>
#include <tiostream.h>
#include <vorbisfile.h>
#include <xiphcomment.h>

#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QSaveFile>

#include <algorithm>
#include <cstring>

namespace {

TagLib::String ToTagLib(const QString& iText) { return TagLib::String(iText.toStdString(), TagLib::String::UTF8); }

QString FromTagLib(const TagLib::String& iText) { return QString::fromStdString(iText.to8Bit(true)); }

QByteArray FromByteVector(const TagLib::ByteVector& iData) { return QByteArray(iData.data(), qsizetype(iData.size())); }

// TagLib's read-only view of one of our streams.
class TStreamIO : public TagLib::IOStream {
public:
    explicit TStreamIO(IStream* iStream) : fStream(iStream) { }
    TagLib::FileName name() const override { return "stream"; }
    TagLib::ByteVector readBlock(unsigned long iLength) override
    {
        const std::int64_t left = std::max<std::int64_t>(fStream->GetSize() - fPosition, 0);
        const auto count = std::int64_t(std::min<std::uint64_t>(iLength, std::uint64_t(left)));
        TagLib::ByteVector data(static_cast<unsigned int>(count), 0);
        fStream->Seek(fPosition, soBeginning);
        const int got = count > 0 ? fStream->Read(data.data(), int(count)) : 0;
        data.resize(static_cast<unsigned int>(std::max(got, 0)));
        fPosition += data.size();
        return data;
    }
    void writeBlock(const TagLib::ByteVector&) override { }
    void insert(const TagLib::ByteVector&, unsigned long, unsigned long) override { }
    void removeBlock(unsigned long, unsigned long) override { }
    bool readOnly() const override { return true; }
    bool isOpen() const override { return true; }
    void seek(long iOffset, Position iFrom) override
    {
        const std::int64_t size = fStream->GetSize();
        std::int64_t target = iOffset;
        if (iFrom == Current)
            target = fPosition + iOffset;
        else if (iFrom == End)
            target = size + iOffset;
        fPosition = std::clamp<std::int64_t>(target, 0, size);
    }
    long tell() const override { return long(fPosition); }
    long length() override { return long(fStream->GetSize()); }
    void truncate(long) override { }

private:
    IStream* fStream;
    std::int64_t fPosition = 0;
};

}  // namespace

// A tag parsed from memory: the header from the block's first ten bytes, the frames from the
// rest, as a tag read from a file would be.
class TID3v2Block::TTag : public TagLib::ID3v2::Tag {
public:
    explicit TTag(const QByteArray& iBlock)
    {
        if (iBlock.size() < 10 || !iBlock.startsWith("ID3"))
            return;
        header()->setData(TagLib::ByteVector(iBlock.constData(), 10));
        const unsigned int available = static_cast<unsigned int>(iBlock.size() - 10);
        const unsigned int size = std::min(header()->tagSize(), available);
        TagLib::ByteVector data(iBlock.constData() + 10, size);
        if (header()->unsynchronisation() && header()->majorVersion() <= 3)
            data = TagLib::ID3v2::SynchData::decode(data);
        parse(data);
    }
};

TID3v2Block::TID3v2Block(const QByteArray& iBlock) : fTag(std::make_unique<TTag>(iBlock)) { }

TID3v2Block::~TID3v2Block() = default;

namespace {

bool FirstPictureOf(TagLib::ID3v2::Tag* iTag, QByteArray& oData, QString& oMimeType)
{
    using Picture = TagLib::ID3v2::AttachedPictureFrame;
    if (!iTag)
        return false;
    const TagLib::ID3v2::FrameList frames = iTag->frameList("APIC");
    for (int type = Picture::Other; type <= Picture::PublisherLogo; ++type) {
        for (TagLib::ID3v2::Frame* frame : frames) {
            auto* picture = dynamic_cast<Picture*>(frame);
            if (picture && picture->type() == type) {
                oData = FromByteVector(picture->picture());
                oMimeType = FromTagLib(picture->mimeType());
                return true;
            }
        }
    }
    return false;
}

}  // namespace

bool TID3v2Block::FirstPicture(QByteArray& oData, QString& oMimeType) const
{
    return FirstPictureOf(fTag.get(), oData, oMimeType);
}

bool ReadAIFFPicture(IStream* iStream, QByteArray& oData, QString& oMimeType)
{
    TStreamIO io(iStream);
    TagLib::RIFF::AIFF::File file(&io, false);
    return file.isValid() && FirstPictureOf(file.tag(), oData, oMimeType);
}

void WriteID3v2Frames(const QString& iFilename, const QString& iTitle, const QString& iArtist,
                      const QString& iDescription, const QString& iUserText)
{
    // Never written in place: a crash or a full disk in the middle of rewriting the file would
    // leave the station's audio cut. The new file (the new tag, then every byte that followed the
    // old one) is written beside the old one and renamed over it only when it is complete.
    // The rename needs only the folder's permission: a file nobody may write (read-only to
    // every user, which even the administrator's account would otherwise pass) is refused here.
    const QFileInfo info(iFilename);
    const bool writable = info.isWritable()
                          && (info.permissions() & (QFileDevice::WriteOwner | QFileDevice::WriteGroup | QFileDevice::WriteOther));
    if (!info.isFile() || !writable)
        throw EStreamError(QStringLiteral("Cannot open %1 for writing its tag").arg(iFilename));
    QFile source(iFilename);
    if (!source.open(QIODevice::ReadOnly))
        throw EStreamError(QStringLiteral("Cannot open %1 for writing its tag: %2").arg(iFilename, source.errorString()));
    const std::int64_t size = source.size();
    std::int64_t audioStart = 0;
    {
        const QByteArray header = source.read(10);
        if (header.size() == 10 && header.startsWith("ID3"))
            audioStart = std::min<std::int64_t>(ID3v2BlockSize(reinterpret_cast<const unsigned char*>(header.constData())), size);
    }

    TagLib::FileStream stream(QFile::encodeName(iFilename).constData(), true);
    TagLib::MPEG::File file(&stream, TagLib::ID3v2::FrameFactory::instance(), false);
    if (!file.isValid())
        throw EStreamError(QStringLiteral("Cannot open %1 for writing its tag").arg(iFilename));
    // A tag somewhere else than at the start (behind other bytes) is left to the tools that
    // wrote it: replacing it here would keep the old one beside the new.
    if (file.hasID3v2Tag() && audioStart == 0)
        throw EStreamError(QStringLiteral("Cannot write the tag of %1: its ID3v2 tag does not begin the file").arg(iFilename));
    TagLib::ID3v2::Tag* tag = file.ID3v2Tag(true);
    const TagLib::String description = ToTagLib(iDescription);
    const TagLib::ID3v2::FrameList userTexts = tag->frameList("TXXX");
    for (TagLib::ID3v2::Frame* frame : userTexts) {
        auto* text = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame);
        if (text && text->description() == description)
            tag->removeFrame(frame, true);
    }
    tag->setTitle(ToTagLib(iTitle));
    tag->removeFrames("TPE1");
    if (!iArtist.isEmpty())
        tag->setArtist(ToTagLib(iArtist));
    auto* custom = new TagLib::ID3v2::UserTextIdentificationFrame(TagLib::String::UTF8);
    custom->setDescription(description);
    custom->setText(ToTagLib(iUserText));
    tag->addFrame(custom);
    const TagLib::ByteVector rendered = tag->render(TagLib::ID3v2::v3);

    const auto fail = [&](const QString& iReason) {
        throw EStreamError(QStringLiteral("Cannot write the tag of %1: %2").arg(iFilename, iReason));
    };
    QSaveFile target(iFilename);
    if (!target.open(QIODevice::WriteOnly))
        fail(target.errorString());
    // Every write is checked, and the buffer is flushed before the commit: the commit does not
    // notice a buffered write that fails, and would rename a cut file over the old one.
    auto write = [&](const char* iData, qint64 iLength) {
        if (target.write(iData, iLength) != iLength) {
            const QString reason = target.errorString();
            target.cancelWriting();
            fail(reason);
        }
    };
    write(rendered.data(), qint64(rendered.size()));
    if (!source.seek(audioStart))
        fail(source.errorString());
    QByteArray block(1 << 20, Qt::Uninitialized);
    std::int64_t copied = audioStart;
    while (copied < size) {
        const qint64 got = source.read(block.data(), std::min<qint64>(block.size(), size - copied));
        if (got <= 0) {
            target.cancelWriting();
            fail(source.errorString());
        }
        write(block.constData(), got);
        copied += got;
    }
    if (!target.flush()) {
        const QString reason = target.errorString();
        target.cancelWriting();
        fail(reason);
    }
    if (!target.commit())
        fail(target.errorString());
}

bool ReadXiphPicture(IStream* iStream, TXiphKind iKind, QString& oMimeType, QByteArray& oData)
{
    TStreamIO io(iStream);
    // The file objects own their pictures: take the first one out before they go.
    auto take = [&](const TagLib::List<TagLib::FLAC::Picture*>& iList) {
        if (iList.isEmpty())
            return false;
        oMimeType = FromTagLib(iList.front()->mimeType());
        oData = FromByteVector(iList.front()->data());
        return true;
    };
    switch (iKind) {
    case TXiphKind::FLAC: {
        TagLib::FLAC::File file(&io, TagLib::ID3v2::FrameFactory::instance(), false);
        return file.isValid() && take(file.pictureList());
    }
    case TXiphKind::OggFLAC: {
        TagLib::Ogg::FLAC::File file(&io, false);
        return file.isValid() && file.tag() && take(file.tag()->pictureList());
    }
    case TXiphKind::OggVorbis: {
        TagLib::Ogg::Vorbis::File file(&io, false);
        return file.isValid() && file.tag() && take(file.tag()->pictureList());
    }
    }
    return false;
}
