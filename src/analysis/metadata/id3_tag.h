#pragma once
// The ID3v2 frames the handler handles itself (pictures read; title, lead artist and the
// custom user text frame written), and pictures of the FLAC and Ogg families, through TagLib. Tags held in memory are
// parsed from the block copied out of the file; nothing here ever reads past that block.
#include "app/filedata/file_data.h"

#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <memory>

class TID3v2Block {
public:
    // iBlock: a whole ID3v2 tag, header included. A block that is not one gives an empty tag.
    explicit TID3v2Block(const QByteArray& iBlock);
    ~TID3v2Block();
    TID3v2Block(const TID3v2Block&) = delete;
    TID3v2Block& operator=(const TID3v2Block&) = delete;

    // The picture (APIC) of the first picture type, in the type order of the tag format's own
    // list (other, file icon, other file icon, front cover, ...), that has one.
    bool FirstPicture(QByteArray& oData, QString& oMimeType) const;

private:
    class TTag;
    std::unique_ptr<TTag> fTag;
};

// The first picture, in the same type order, of the ID3v2 chunk of an AIFF file.
bool ReadAIFFPicture(IStream* iStream, QByteArray& oData, QString& oMimeType);

// Writes title (TIT2), the lead artist (TPE1, removed when iArtist is empty) and the user
// text frame iDescription (replacing every frame of exactly that description) into the ID3v2
// tag of the MPEG file iFilename; every other frame and every audio byte stays. The file is
// rewritten whole beside the old one and renamed over it (same folder, same permissions): a
// failure or a crash on the way leaves the old file as it was and no temporary file behind.
// Throws EStreamError when the file cannot be opened (or is read-only) or the copy cannot be
// written.
void WriteID3v2Frames(const QString& iFilename, const QString& iTitle, const QString& iArtist,
                      const QString& iDescription, const QString& iUserText);

// The first picture of a FLAC, Ogg FLAC or Ogg Vorbis stream. iKind selects the reader.
enum class TXiphKind { FLAC, OggFLAC, OggVorbis };
bool ReadXiphPicture(IStream* iStream, TXiphKind iKind, QString& oMimeType, QByteArray& oData);
