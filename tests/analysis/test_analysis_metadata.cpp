// The metadata handler on the instance the program's start-up makes, reading the program's file
// items, over files made here with the tools a station uses
// (ffmpeg, lame, id3v2, eyeD3, vorbiscomment, metaflac): exact durations, tags read back, the
// custom tag and title/artist frames written and read by ffprobe, QMD side files in both
// places, album art of every family, and damaged or hostile files that warn and still import.
#include "test_analysis_metadata_support.h"

#include "../app/startup_instance.h"
#include "analysis/metadata/id3_tag.h"
#include "analysis/metadata/side_file.h"
#include "analysis/metadata/checked_file_bytes.h"
#include "app/factory/factory.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "classes/xml/strings.h"

#include "../file_size_limit.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

#include <csignal>
#include <cstring>
#include <optional>
#include <thread>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace metadatatest;
using namespace SendalonTypes;

// Builds real and hand-made media files, hangs each on a fresh file item and checks what a
// metadata handler reads from or writes to it. The Ex read calls share two in-out sets, the parts
// and the cue markers still wanted: a source that delivers something takes it out of the set, so
// the tests check what is left as well as the item's values. A failed read must leave both sets
// full, so that another source can still fill them. Written tags are checked twice, by an outside
// tool and by reading them into a new item. The byte-level tests call the parsing functions
// directly, without a handler.
QT_BEGIN_NAMESPACE
inline void PrintTo(const QString& iText, std::ostream* oStream) { *oStream << iText.toStdString(); }
QT_END_NAMESPACE

namespace {

// GoogleTest constructs this fixture anew for each test, so a setting made on the instance, such
// as the QMD folder, ends with the test that made it.
class MetadataTest : public ::testing::Test {
protected:
    // The name is joined to the root without a separator, and folders in it are not created: a
    // test that uses "twin/round.mp3" has to make "twin" first.
    QString Path(const QString& iName) const { return fRun.Root() + iName; }

    // Sets nothing but the file name, and the file need not exist. Title, artist, duration and cue
    // positions found on the item later therefore come from the test itself or from the handler.
    Ref<TFilePlaylistItem> Item(const QString& iFile)
    {
        Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(fInstance);
        item->SetFilename(iFile);
        return item;
    }
    // Each call gives a new handler, so warnings and state start afresh. A test that looks at them
    // after the read has to keep the returned reference; the others use the temporary, which lives
    // until the end of the statement.
    Ref<TBassMetadataHandler> Handler(IPlaylistItem* iItem)
    {
        Ref<TBassMetadataHandler> handler = Create<TBassMetadataHandler>(fInstance);
        handler->SetItem(iItem);
        return handler;
    }
    IFactory* Factory() { return FactoryOf(fInstance); }

    // An MP3 of iSeconds made by lame from a sine, with lame's own ID3v2 title and artist.
    QString MakeMp3(const QString& iName, double iSeconds, const QStringList& iLameTags = {})
    {
        // The WAV stays beside the MP3 under the MP3's full name plus ".wav". A test that lists
        // the folder afterwards has to delete it first.
        const QString wav = Path(iName + u".wav"_s);
        MakeSineWav(wav, iSeconds);
        const QString mp3 = Path(iName);
        // The tag options go before the two file names. 128 kbit/s makes 16000 bytes of audio per
        // second, a figure the size-limit and kill tests rely on when they choose how long a file
        // to make.
        RunTool(u"lame"_s, QStringList {u"--quiet"_s, u"-b"_s, u"128"_s} + iLameTags + QStringList {wav, mp3});
        return mp3;
    }

    startuptest::TStartupInstance fRun{startuptest::OfflineStartup()};
    // Borrowed from fRun, which is declared first because members are initialised in the order of
    // declaration. Swapping the two would call instance() on an object that is not built yet.
    TInstanceData* fInstance = fRun.instance();
};

// ---------------------------------------------------------------------------------------------
// Bytes and places

TEST(MetadataBytes, SyncSafeSizesAndTheFooterFlag)
{
    // The last four bytes hold seven bits each: 0x02 and 0x01 give 2 * 128 + 1 = 257. Read as
    // plain bytes they would give 513. The block size adds the ten header bytes, so 267.
    const unsigned char header[10] {'I', 'D', '3', 4, 0, 0x00, 0x00, 0x00, 0x02, 0x01};
    EXPECT_EQ(DecodeSyncSafeInteger(header + 6), 257u);
    EXPECT_EQ(ID3v2BlockSize(header), 267);
    unsigned char withFooter[10];
    std::memcpy(withFooter, header, 10);
    // Bit 0x10 of the flags byte announces a footer, a ten-byte copy of the header behind the
    // frames. The size field does not count it, so the block grows from 267 to 277 bytes.
    withFooter[5] = 0x10;
    EXPECT_EQ(ID3v2BlockSize(withFooter), 277);
    // The largest value the field can hold: four times seven set bits make 28 ones, 0x0FFFFFFF.
    const unsigned char high[4] {0x7F, 0x7F, 0x7F, 0x7F};
    EXPECT_EQ(DecodeSyncSafeInteger(high), 0x0FFFFFFFu);
}

TEST(MetadataBytes, SideFileSuffixesMatchWithoutRegardToCase)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // The brackets are there on purpose: a search that took the audio name as a wildcard pattern
    // would read "[1]" as a character class and miss the real file.
    const QString audio = dir.path() + u"/Song [1].mp3"_s;
    WriteAll(audio, "x");
    EXPECT_TRUE(FindAppendedSideFile(audio, u".qmd"_s).isEmpty());
    struct Case {
        QString sideFile;
        bool found;
    };
    // The suffix may differ in case, the part before it may not, and nothing may follow it. The
    // third row needs a file system that tells upper from lower case.
    const Case cases[] {
        {u"Song [1].mp3.QMD"_s, true},
        {u"Song [1].mp3.QmD"_s, true},
        {u"song [1].mp3.qmd"_s, false},  // the audio file's own name is not matched loosely
        {u"Song [1].mp3.qmdx"_s, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.sideFile.toStdString());
        const QString side = dir.path() + u"/"_s + c.sideFile;
        WriteAll(side, "<PlaylistItem/>");
        // The result is the path as spelled on disk, not the audio path plus the suffix that was
        // asked for. For "Song [1].mp3.QMD" it ends in ".QMD".
        EXPECT_EQ(FindAppendedSideFile(audio, u".qmd"_s), c.found ? side : QString());
        // Without this the next round would find the side file of this one, and the rows that
        // expect nothing would fail.
        QFile::remove(side);
    }
    // The exact spelling wins over another one.
    WriteAll(audio + u".QMD"_s, "a");
    // Now both spellings exist side by side, so a search that took the first match regardless of
    // case could return either.
    WriteAll(audio + u".qmd"_s, "b");
    EXPECT_EQ(FindAppendedSideFile(audio, u".qmd"_s), audio + u".qmd"_s);
}

TEST(MetadataBytes, SideFileXMLRefusesDocumentTypes)
{
    // The entity is harmless and the document well-formed, so the refusal must come from the
    // document type itself and not from what it declares.
    EXPECT_THROW(ParseSideFileXML("<?xml version=\"1.0\"?><!DOCTYPE a [<!ENTITY e \"x\">]><a>&e;</a>"), ESXMLError);
    EXPECT_THROW(ParseSideFileXML("<a><b></a>"), ESXMLError);
    EXPECT_EQ(ParseSideFileXML("<a><b>t</b></a>")->GetDocumentElement()->GetChildNodeText(u"b"_s, {}), u"t"_s);
}

// Builds one MP4 atom: a four-byte big-endian size that counts its own eight header bytes, the
// four-letter type, then the payload. A claim of zero or more replaces the true size in the header
// only; the bytes that follow stay the same. 100 bytes of payload give a size field of 108.
QByteArray Atom(const char* iType, const QByteArray& iPayload, qint64 iClaimedSize = -1)
{
    const quint32 size = quint32(iClaimedSize >= 0 ? iClaimedSize : iPayload.size() + 8);
    QByteArray atom;
    atom += char(size >> 24);
    atom += char(size >> 16);
    atom += char(size >> 8);
    atom += char(size);
    return atom + QByteArray(iType, 4) + iPayload;
}

// moov.udta.meta.ilst.covr.data with iPicture, the data atom last in the file.
QByteArray CoverFile(const QByteArray& iPicture, qint64 iDataClaim = -1)
{
    // The length 8 is passed because the literal holds zero bytes, at which a plain C string would
    // end. Only this atom gets the false size; those around it are measured from their real
    // payload, so the walk reaches it before it meets the lie.
    const QByteArray data = Atom("data", QByteArray("\0\0\0\x0E\0\0\0\0", 8) + iPicture, iDataClaim);
    const QByteArray ilst = Atom("ilst", Atom("covr", data));
    // A meta atom has four bytes of version and flags before its first child, unlike the plain
    // containers around it. The hdlr atom ahead of ilst, like the free atom ahead of moov, makes
    // the walk step over a sibling by its size.
    const QByteArray meta = Atom("meta", QByteArray(4, 0) + Atom("hdlr", QByteArray(25, 0)) + ilst);
    return Atom("ftyp", "M4A \0\0\0\0") + Atom("free", QByteArray(16, 0)) + Atom("moov", Atom("udta", meta));
}

TEST_F(MetadataTest, MP4AtomWalkStaysInsideItsAtomsAndTheFile)
{
    struct Case {
        const char* name;
        QByteArray file;
        bool found;
    };
    const QByteArray picture(100, 'p');
    // The two false sizes lie on either side of what is possible: 0x7FFFFFF0 reaches far past the
    // end of the file, and 4 is less than the atom's own eight-byte header. The last row ends two
    // bytes into a header.
    const Case cases[] {
        {"cover last in the file", CoverFile(picture), true},
        {"data atom beyond the file", CoverFile(picture, 0x7FFFFFF0), false},
        {"data atom below its header", CoverFile(picture, 4), false},
        {"no cover", Atom("ftyp", "M4A \0\0\0\0") + Atom("moov", Atom("udta", {})), false},
        {"truncated header", Atom("ftyp", "M4A \0\0\0\0") + QByteArray("\0\0", 2), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Ref<TMemoryFileData> data = Create<TMemoryFileData>(fInstance);
        data->Append(c.file.constData(), int(c.file.size()));
        Ref<TFileDataStream> stream(new TFileDataStream(data.get()));
        std::int64_t size = 0;
        // A hit leaves the stream just behind the atom's header and puts the atom's whole size,
        // header included, into size. It has to be an ASSERT, since the checks below use both.
        ASSERT_EQ(FindMP4Atom(stream.get(), u"moov.udta.meta.ilst.covr.data"_s, size, stream->GetSize()), c.found);
        if (c.found) {
            // 100 bytes of picture, 8 before it in the payload and 8 of atom header make 116. The
            // payload read next is therefore 108 bytes long, and the picture starts at its offset
            // 8.
            EXPECT_EQ(size, picture.size() + 16);
            const QByteArray payload = ReadBounded(stream.get(), stream->GetPosition(), size - 8);
            EXPECT_EQ(payload.mid(8), picture);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Durations and native tags of every family

struct FamilyCase {
    const char* name;
    const char* file;
    TAudioStreamKind kind;
    // Makes the file from a WAV of 1.5 s at 44.1 kHz, tagged with title "Title ä" and artist "Artist".
    std::function<void(const QString& iWav, const QString& iFile)> make;
};

// Joins the fixture with the parameter interface, so that one test body runs over every row of
// kFamilies with the same helpers.
class MetadataFamilies : public MetadataTest, public ::testing::WithParamInterface<FamilyCase> { };

TEST_P(MetadataFamilies, ExactDurationAndTagsReadBack)
{
    const FamilyCase& c = GetParam();
    const QString wav = Path(u"source.wav"_s);
    MakeSineWav(wav, 1.5);
    const QString file = Path(QString::fromLatin1(c.file));
    c.make(wav, file);

    Ref<TFilePlaylistItem> item = Item(file);
    Ref<TBassMetadataHandler> handler = Handler(item.get());
    TMetadataParts parts = TMetadataParts::All();
    TCuePositionTypes markers = TCuePositionTypes::All();
    // Both sets start full and go through both reads. What the duration read has taken out is no
    // longer wanted when the tag read runs.
    handler->ReadDurationEx(parts, markers);
    EXPECT_EQ(handler->GetStreamKind(), c.kind) << handler->GetWarnings().join(u'\n').toStdString();
    // Half a millisecond is tight enough to expose a length counted in whole MP3 frames. 1.5 s are
    // 66150 samples; rounded up to frames of 1152 that is 58 frames or 66816 samples, about 15 ms
    // too long.
    EXPECT_NEAR(item->GetDuration(), 1.5, 0.0005);
    // The part leaves the set only when it was delivered, so this tells a duration that was read
    // from one that merely happens to be right.
    EXPECT_FALSE(parts.Contains(TMetadataPart::mpDuration));

    handler->ReadNativeTagsEx(parts, markers);
    EXPECT_EQ(item->GetTitle(), u"Title ä"_s);
    EXPECT_EQ(item->GetArtist(), u"Artist"_s);
    EXPECT_FALSE(parts.Contains(TMetadataPart::mpGeneral));
    EXPECT_TRUE(handler->GetWarnings().isEmpty()) << handler->GetWarnings().join(u'\n').toStdString();
}

// The title has a letter outside ASCII in every row, so a reader that takes the wrong text
// encoding fails even where the artist comes out right. The names become part of the test names
// and must be unique, with letters, digits or underscores only.
const FamilyCase kFamilies[] {
    {"Mp3Id3v2", "lame.mp3", TAudioStreamKind::MP3,
     [](const QString& wav, const QString& file) {
         RunTool(u"lame"_s, {u"--quiet"_s, wav, file});
         RunTool(u"id3v2"_s, {u"-t"_s, u"Title ä"_s, u"-a"_s, u"Artist"_s, file});
     }},
    {"Mp3EyeD3", "eyed3.mp3", TAudioStreamKind::MP3,
     [](const QString& wav, const QString& file) {
         RunTool(u"lame"_s, {u"--quiet"_s, wav, file});
         // The same audio family as the row above, but with the tag converted to ID3v2.4, whose
         // frame sizes are coded differently from those of version 2.3.
         RunTool(u"eyeD3"_s, {u"--quiet"_s, u"--to-v2.4"_s, u"-t"_s, u"Title ä"_s, u"-a"_s, u"Artist"_s, file});
     }},
    {"OggVorbis", "vorbis.ogg", TAudioStreamKind::OggVorbis,
     [](const QString& wav, const QString& file) {
         RunTool(u"oggenc"_s, {u"-Q"_s, u"-o"_s, file, wav});
         RunTool(u"vorbiscomment"_s, {u"-w"_s, u"-t"_s, u"TITLE=Title ä"_s, u"-t"_s, u"ARTIST=Artist"_s, file});
     }},
    {"Flac", "metaflac.flac", TAudioStreamKind::FLAC,
     [](const QString& wav, const QString& file) {
         RunTool(u"flac"_s, {u"--silent"_s, u"-f"_s, u"-o"_s, file, wav});
         RunTool(u"metaflac"_s, {u"--set-tag=TITLE=Title ä"_s, u"--set-tag=ARTIST=Artist"_s, file});
     }},
    {"Mp4", "ffmpeg.m4a", TAudioStreamKind::MP4,
     [](const QString& wav, const QString& file) {
         // ALAC is lossless and adds no encoder delay, so the file holds exactly the samples of
         // the source. A lossy codec would bring padding into the duration check.
         RunTool(u"ffmpeg"_s,
                 {u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, wav, u"-c:a"_s, u"alac"_s, u"-metadata"_s, u"title=Title ä"_s,
                  u"-metadata"_s, u"artist=Artist"_s, file});
     }},
    {"WavRiffInfo", "ffmpeg.wav", TAudioStreamKind::WAV,
     [](const QString& wav, const QString& file) {
         RunTool(u"ffmpeg"_s,
                 {u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, wav, u"-metadata"_s, u"title=Title ä"_s, u"-metadata"_s,
                  u"artist=Artist"_s, file});
     }},
};

INSTANTIATE_TEST_SUITE_P(Files, MetadataFamilies, ::testing::ValuesIn(kFamilies),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(MetadataTest, AFileThatCannotBeDecodedLeavesEverythingWanted)
{
    const QString file = Path(u"noise.mp3"_s);
    // No byte is 0xFF, the first byte of every MPEG audio frame, so a decoder finds no place to
    // start. The file exists and can be read; only its content is useless.
    WriteAll(file, QByteArray(4096, 'z'));
    Ref<TFilePlaylistItem> item = Item(file);
    Ref<TBassMetadataHandler> handler = Handler(item.get());
    TMetadataParts parts = TMetadataParts::All();
    TCuePositionTypes markers = TCuePositionTypes::All();
    handler->ReadDurationEx(parts, markers);
    handler->ReadCustomTagEx(parts, markers);
    handler->ReadNativeTagsEx(parts, markers);
    QString mime;
    QByteArray data;
    // None of the four reads may throw. The failure shows in the return value here and in the
    // state below, and the sets stay full.
    EXPECT_FALSE(handler->ReadAlbumArt(mime, data));
    EXPECT_EQ(handler->GetState(), TBassMetadataHandlerState::hsError);
    EXPECT_EQ(parts, TMetadataParts::All());
    EXPECT_EQ(markers, TCuePositionTypes::All());
    EXPECT_EQ(item->GetDuration(), 0.0);
}

// ---------------------------------------------------------------------------------------------
// Damaged and hostile tags

// A minimal ID3v2.4 tag: a TIT2 frame, then a TXXX frame whose size claims far more than the
// file holds, then the audio.
QByteArray HostileTag(std::uint32_t iTagSize)
{
    QByteArray frames;
    // The leading byte 3 marks the text as UTF-8. With it the title takes 11 bytes, below 128, so
    // one size byte is enough and reads the same in plain and in sync-safe coding.
    const QByteArray title = QByteArray("\x03") + "Kept title";
    frames += "TIT2";
    frames += char(0);
    frames += char(0);
    frames += char(0);
    frames += char(title.size());
    frames += QByteArray(2, 0);
    frames += title;
    frames += "TXXX";
    // Four sync-safe bytes of 0x7F claim 268435455 bytes. The frame header itself is well-formed,
    // so a reader has to compare the size with what is left of the tag before it allocates or
    // copies.
    frames += QByteArray("\x7F\x7F\x7F\x7F", 4);  // 256 MiB
    frames += QByteArray(2, 0);
    frames += QByteArray("\x03Sendalon\0<PlaylistItem/>", 24);
    QByteArray tag("ID3\x04\x00\x00", 6);
    const std::uint32_t size = iTagSize ? iTagSize : std::uint32_t(frames.size());
    // Writes the size seven bits at a time, highest first, the reverse of DecodeSyncSafeInteger.
    // 0x0FFFFFFF becomes four bytes of 0x7F; a size below 128 fills the last byte alone.
    tag += char((size >> 21) & 0x7F);
    tag += char((size >> 14) & 0x7F);
    tag += char((size >> 7) & 0x7F);
    tag += char(size & 0x7F);
    return tag + frames;
}

TEST_F(MetadataTest, AFrameBeyondTheFileWarnsAndTheRestImports)
{
    const QString clean = MakeMp3(u"clean.mp3"_s, 1.0);
    const QString file = Path(u"hostile.mp3"_s);
    // The tag size is true here, so the audio begins right behind the tag. Only the size inside
    // the TXXX frame is false, and following it would run past the tag, the audio and the end of
    // the file.
    WriteAll(file, HostileTag(0) + ReadAll(clean));

    Ref<TFilePlaylistItem> item = Item(file);
    Ref<TBassMetadataHandler> handler = Handler(item.get());
    TMetadataParts parts = TMetadataParts::All();
    TCuePositionTypes markers = TCuePositionTypes::All();
    handler->ReadCustomTagEx(parts, markers);  // the custom tag frame is the damaged one: skipped
    handler->ReadDurationEx(parts, markers);
    handler->ReadNativeTagsEx(parts, markers);

    // A damaged frame costs a warning and not the handler's state. The frame ahead of it still
    // gives the title, and the duration comes from the audio.
    EXPECT_EQ(handler->GetState(), TBassMetadataHandlerState::hsOK);
    EXPECT_NEAR(item->GetDuration(), 1.0, 0.0005);
    EXPECT_EQ(item->GetTitle(), u"Kept title"_s);
    const QStringList warnings = handler->GetWarnings();
    ASSERT_FALSE(warnings.isEmpty());
    EXPECT_TRUE(warnings.join(u'\n').contains(u"TXXX"_s)) << warnings.join(u'\n').toStdString();
    EXPECT_TRUE(warnings.first().startsWith(file)) << "a warning names the file it is about";
}

TEST_F(MetadataTest, ATagSizeBeyondTheFileIsCutToTheFile)
{
    QString warning;
    // The tag stands alone in memory with no audio behind it. Its header claims 268435455 bytes,
    // so the block read must end where the stream ends and return all the bytes there are.
    const QByteArray bytes = HostileTag(0x0FFFFFFF);
    Ref<TMemoryFileData> data = Create<TMemoryFileData>(fInstance);
    data->Append(bytes.constData(), int(bytes.size()));
    Ref<TFileDataStream> stream(new TFileDataStream(data.get()));
    const QByteArray block = ReadID3v2Block(stream.get(), warning);
    EXPECT_EQ(block.size(), bytes.size());
    EXPECT_TRUE(warning.contains(u"ID3v2"_s)) << warning.toStdString();
}

// ---------------------------------------------------------------------------------------------
// The custom tag and the frames we write

TEST_F(MetadataTest, WrittenTagIsReadByFfprobeAndComesBack)
{
    // The old title is there to be replaced and the comment to be kept: writing must change its
    // own frames and carry the others over.
    const QString file = MakeMp3(u"write.mp3"_s, 1.0, {u"--tt"_s, u"Old"_s, u"--tc"_s, u"kept comment"_s});
    Ref<TFilePlaylistItem> item = Item(file);
    item->SetTitle(u"New Title ü"_s);
    item->SetArtist(u"New Artist"_s);
    item->SetCuePosition(ptCueIn, 0.25);
    item->SetCuePosition(ptFadeOut, 0.75);
    Handler(item.get())->WriteCustomTag();

    // ffprobe reads the file independently of the handler. A fault shared by the handler's writer
    // and reader would pass a mere round trip.
    const QMap<QString, QString> probed = ProbeTags(file);
    EXPECT_EQ(probed.value(u"title"_s), u"New Title ü"_s);
    EXPECT_EQ(probed.value(u"artist"_s), u"New Artist"_s);
    EXPECT_EQ(probed.value(u"comment"_s), u"kept comment"_s);
    EXPECT_TRUE(probed.value(u"sendalon"_s).contains(u"New Title"_s)) << probed.value(u"sendalon"_s).toStdString();
    EXPECT_FALSE(probed.value(u"sendalon"_s).contains(u"write.mp3"_s)) << "the custom tag names no file";

    // A custom tag spelled in lower case by someone else stays; ours is replaced, not added.
    RunTool(u"eyeD3"_s,
            {u"--user-text-frame=sendalon:<PlaylistItem Class=\"File\"><Title>Lower</Title></PlaylistItem>"_s, file});
    Handler(item.get())->WriteCustomTag();
    const QString listed = QString::fromUtf8(RunTool(u"id3v2"_s, {u"-l"_s, file}));
    // The count respects case, so the two lines tell the two frames apart. A writer that matched
    // without regard to case would have dropped the foreign one, and one that only appended would
    // give 2 here.
    EXPECT_EQ(listed.count(u"(Sendalon)"_s), 1) << listed.toStdString();
    EXPECT_EQ(listed.count(u"(sendalon)"_s), 1) << listed.toStdString();

    // Read back into a fresh item: the last matching frame decides, the file name stays.
    Ref<TFilePlaylistItem> back = Item(file);
    TMetadataParts parts = TMetadataParts::All();
    TCuePositionTypes markers = TCuePositionTypes::All();
    Handler(back.get())->ReadCustomTagEx(parts, markers);
    // The custom tag counts as a complete source: it settles all the parts and all the markers at
    // once, including those for which the item had no value.
    EXPECT_TRUE(parts.IsEmpty());
    EXPECT_TRUE(markers.IsEmpty());
    EXPECT_EQ(back->GetFilename(), file);
    // Both frames match on reading, so "Lower" would show up here if the rewritten frame had been
    // put ahead of the foreign one.
    EXPECT_EQ(back->GetTitle(), u"New Title ü"_s);
    EXPECT_EQ(back->GetArtist(), u"New Artist"_s);
    EXPECT_NEAR(back->GetCuePosition(ptCueIn), 0.25, 1e-9);
    EXPECT_NEAR(back->GetCuePosition(ptFadeOut), 0.75, 1e-9);

    // The audio is untouched.
    Ref<TFilePlaylistItem> probe = Item(file);
    Handler(probe.get())->ReadDuration();
    EXPECT_NEAR(probe->GetDuration(), 1.0, 0.0005);
}

TEST_F(MetadataTest, AnEmptyArtistRemovesTheLeadArtist)
{
    // The item below gets no artist, and the writer takes that as an order to remove the frame. If
    // it skipped empty values, "Somebody" would stay beside the new title.
    const QString file = MakeMp3(u"artist.mp3"_s, 0.5, {u"--ta"_s, u"Somebody"_s});
    Ref<TFilePlaylistItem> item = Item(file);
    item->SetTitle(u"Only a title"_s);
    Handler(item.get())->WriteCustomTag();
    const QMap<QString, QString> probed = ProbeTags(file);
    EXPECT_EQ(probed.value(u"title"_s), u"Only a title"_s);
    EXPECT_FALSE(probed.contains(u"artist"_s));
}

TEST_F(MetadataTest, TagsAreWrittenOnlyIntoLocalMp3Files)
{
    // The suffix counts without regard to case. In the list below, the web address ends in ".mp3"
    // too, so the suffix alone does not open the way to writing.
    const QString upper = MakeMp3(u"UPPER.MP3"_s, 0.5);
    Ref<TFilePlaylistItem> item = Item(upper);
    item->SetTitle(u"Capital"_s);
    EXPECT_NO_THROW(Handler(item.get())->WriteCustomTag());
    EXPECT_EQ(ProbeTags(upper).value(u"title"_s), u"Capital"_s);

    for (const QString& name : {Path(u"file.wav"_s), u"http://example.invalid/a.mp3"_s}) {
        Ref<TFilePlaylistItem> other = Item(name);
        EXPECT_THROW(Handler(other.get())->WriteCustomTag(), EStreamError) << name.toStdString();
    }
}

TEST_F(MetadataTest, ACustomTagThatIsNotXMLRaisesAndKeepsTheFileName)
{
    const QString file = MakeMp3(u"broken.mp3"_s, 0.5);
    RunTool(u"eyeD3"_s, {u"--user-text-frame=Sendalon:<?xml version=\"1.0\"?><PlaylistItem><Title>"_s, file});
    Ref<TFilePlaylistItem> item = Item(file);
    TMetadataParts parts = TMetadataParts::All();
    TCuePositionTypes markers = TCuePositionTypes::All();
    // Unlike a broken QMD file, which becomes a warning, a broken custom tag reaches the caller as
    // an exception. The parts are still all wanted afterwards, so the caller can go on to another
    // source.
    EXPECT_ANY_THROW(Handler(item.get())->ReadCustomTagEx(parts, markers));
    EXPECT_EQ(item->GetFilename(), file);
    EXPECT_EQ(parts, TMetadataParts::All());
}

// The bytes behind the ID3v2 tag at the start: the audio and any tag at the end.
QByteArray BehindTheTag(const QByteArray& iFile)
{
    // Fewer than ten bytes cannot hold a tag header, so ID3v2BlockSize must not be called on them.
    // Such a file, or one without a tag, comes back whole.
    if (iFile.size() < 10 || !iFile.startsWith("ID3"))
        return iFile;
    return iFile.mid(qsizetype(ID3v2BlockSize(reinterpret_cast<const unsigned char*>(iFile.constData()))));
}

QStringList FilesIn(const QString& iFolder)
{
    // Hidden and system files are listed too, since a temporary copy left behind could well have a
    // name that starts with a dot.
    return QDir(iFolder).entryList(QDir::Files | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The tag goes into a copy that replaces the file only when complete: the file keeps its
// permissions and its audio, and a write that fails on the way (the file-size limit standing
// for a full disk) or a file we may not write leaves the old bytes and nothing beside them.
TEST_F(MetadataTest, TagsAreWrittenIntoACopyThatReplacesTheFileWhole)
{
    const QString folder = Path(u"tagged"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    const QString file = MakeMp3(u"tagged/song.mp3"_s, 4.0, {u"--tt"_s, u"Old"_s});
    QFile::remove(file + u".wav"_s);
    ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    const QByteArray before = ReadAll(file);
    const QByteArray audio = BehindTheTag(before);
    // Four seconds make about 64000 bytes. The check guards the fault table: with a much shorter
    // file, half its size could fall inside the new tag instead of the audio.
    ASSERT_GT(audio.size(), 30000);

    struct Fault {
        const char* what;
        qint64 limit;     // bytes a file may grow to; 0: none
        bool readOnly;
        const char* message;
    };
    // The limits stop the copy at three stages. The new tag carries 5000 characters, so 200 bytes
    // end inside it, while half the old size lies well behind it. The new file is longer than the
    // old one, so the third limit strikes when most of the audio is already copied.
    const Fault faults[] = {
        {"full inside the new tag", 200, false, "Cannot write the tag of"},
        {"full inside the audio", before.size() / 2, false, "Cannot write the tag of"},
        {"full at the last block", before.size() - 64, false, "Cannot write the tag of"},
        {"read-only file", 0, true, "Cannot open"},
    };
    for (const Fault& f : faults) {
        SCOPED_TRACE(f.what);
        if (f.readOnly)
            ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner));
        QString message;
        {
            // The limit holds for the whole process, so it lives in a block of its own and is gone
            // before the checks below run. For the read-only row the optional stays empty.
            std::optional<TFileSizeLimit> limit;
            if (f.limit > 0)
                limit.emplace(rlim_t(f.limit));
            try {
                WriteID3v2Frames(file, u"New title that is longer than the old one"_s, u"Artist"_s, u"Sendalon"_s,
                                 QString(5000, u'x'));
                // Reached only if the write went through, which would make every later check in
                // the round meaningless.
                ADD_FAILURE() << "written";
            } catch (const EStreamError& e) {
                message = e.Message();
            }
        }
        EXPECT_TRUE(message.startsWith(QString::fromLatin1(f.message))) << message.toStdString();
        EXPECT_TRUE(message.contains(file)) << message.toStdString();
        // The bytes are compared whole, tag included: a failed write must not leave even a changed
        // title.
        EXPECT_EQ(ReadAll(file), before);
        EXPECT_EQ(FilesIn(folder), QStringList {u"song.mp3"_s});
        // Restores the mode for the rounds and the good write that follow, which expects to find
        // read and write for the owner and read for the group.
        if (f.readOnly)
            ASSERT_TRUE(QFile::setPermissions(file, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup));
    }

    // Without a fault: the new tag, the same audio, the same permissions, nothing beside it.
    Ref<TFilePlaylistItem> item = Item(file);
    item->SetTitle(u"Whole"_s);
    Handler(item.get())->WriteCustomTag();
    const QByteArray after = ReadAll(file);
    EXPECT_EQ(BehindTheTag(after), audio);
    EXPECT_EQ(ProbeTags(file).value(u"title"_s), u"Whole"_s);
    // The mask keeps the four permission groups, one hex digit each for owner, user, group and
    // others. Qt reports the rights of the current user separately, and the test owns the file, so
    // the owner's two rights appear twice: 0x6640.
    EXPECT_EQ(QFileInfo(file).permissions() & 0x7777,
              QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser
                  | QFileDevice::ReadGroup);
    EXPECT_EQ(FilesIn(folder), QStringList {u"song.mp3"_s});
}

// A writer that dies at any moment (killed, or ended by the file-size limit as a process is
// that does not expect it) leaves either the old file or a complete new one, never a cut file.
TEST_F(MetadataTest, AWriterKilledAtAnyMomentLeavesTheOldFileOrACompleteNewOne)
{
    // Twenty seconds make about 320000 bytes, so that each rewrite has a good amount to copy and a
    // kill has a chance to land in the middle of one.
    const QString file = MakeMp3(u"killed.mp3"_s, 20.0, {u"--tt"_s, u"Old"_s});
    const QByteArray before = ReadAll(file);
    const QByteArray audio = BehindTheTag(before);

    struct Kill {
        const char* what;
        int afterMs;      // SIGKILL after this long; -1: the size limit ends the writer
        rlim_t limit;
    };
    // The size-limit row has to stay first: it expects the original bytes afterwards, and a killed
    // writer may already have replaced the file with a new one. A third of the file lies well
    // behind the 3000-character tag, so the copy breaks off inside the audio.
    const Kill kills[] = {
        {"size limit inside the copy", -1, rlim_t(before.size() / 3)},
        {"killed at once", 0, 0},
        {"killed after 3 ms", 3, 0},
        {"killed after 17 ms", 17, 0},
        {"killed after 60 ms", 60, 0},
    };
    // Reported and not checked, since how far a writer gets before the kill depends on the
    // machine. Once replaced, the file differs from the original in every later round too and is
    // counted again.
    int renewed = 0;
    for (const Kill& k : kills) {
        SCOPED_TRACE(k.what);
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // The default action of SIGXFSZ writes a core dump; this keeps it off the disk.
            rlimit noCore {0, 0};
            setrlimit(RLIMIT_CORE, &noCore);
            if (k.afterMs < 0) {
                // A child inherits ignored signals. Were SIGXFSZ still ignored, the write would
                // fail with an error and the child would leave through the catch with status 3,
                // instead of dying inside the write.
                std::signal(SIGXFSZ, SIG_DFL);
                rlimit limit {k.limit, k.limit};
                setrlimit(RLIMIT_FSIZE, &limit);
            }
            // Rewrites the tag until it is stopped; every complete round holds title A or B.
            for (int round = 0;; ++round) {
                try {
                    WriteID3v2Frames(file, round % 2 ? u"B"_s : u"A"_s, {}, u"Sendalon"_s, QString(3000, u'y'));
                } catch (...) {
                    // _exit ends the child at once. Returning or calling exit would run the test
                    // framework's and the fixture's clean-up a second time, on files the parent
                    // still uses.
                    _exit(3);
                }
            }
        }
        if (k.afterMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(k.afterMs));
        // At 0 ms the kill goes out right after the fork, perhaps before the child has written
        // anything. For -1 nothing is sent, and the wait below lasts until the limit ends the
        // child.
        if (k.afterMs >= 0)
            kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // The child's loop has no normal end, so an exit status means that a write threw: 3 comes
        // from its catch.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the writer ended by itself with " << WEXITSTATUS(status);
        EXPECT_EQ(WTERMSIG(status), k.afterMs < 0 ? SIGXFSZ : SIGKILL);

        const QByteArray now = ReadAll(file);
        EXPECT_EQ(BehindTheTag(now), audio) << "the audio was cut";
        // A changed file must be a finished one. Even rounds write title A and odd ones B, so any
        // other title would mean a tag that is neither old nor complete.
        if (now != before) {
            ++renewed;
            const QString title = ProbeTags(file).value(u"title"_s);
            EXPECT_TRUE(title == u"A"_s || title == u"B"_s) << title.toStdString();
        }
        // The limit is too small for even the first rewrite, so here the old file is the sole
        // right outcome, not one of two.
        if (k.afterMs < 0) {
            EXPECT_EQ(now, before);
        }
    }
    // A temporary file of a killed writer may stay (the system cannot clean up after a killed
    // process); the file itself is whole, which is what the station plays.
    RecordProperty("renewed", renewed);
}

// ---------------------------------------------------------------------------------------------
// QMD side files

// Written by hand the way the item's persistence writes it; holds a file name and a database
// link of its own, which must not move the item.
const char kHandWrittenQMD[] = R"(<?xml version="1.0"?>
<PlaylistItem Class="File">
  <Filename>/elsewhere/other.mp3</Filename>
  <Title>From the side file</Title>
  <Artist>Side Artist</Artist>
  <Attributes>
    <Item>Album=Side Album</Item>
  </Attributes>
</PlaylistItem>
)";

TEST_F(MetadataTest, QMDIsReadFromBesideTheFileAndKeepsTheItemsFile)
{
    const QString audio = Path(u"song.mp3"_s);
    // Text instead of audio proves the order of work: if the read opened the file for decoding
    // first, it would fail. The side file has its suffix in capitals, so the loose match is
    // exercised through the handler as well.
    WriteAll(audio, "not audio: the side file is read without opening the audio");
    WriteAll(audio + u".QMD"_s, kHandWrittenQMD);
    Ref<TFilePlaylistItem> item = Item(audio);
    TMetadataParts parts = TMetadataParts::All();
    TCuePositionTypes markers = TCuePositionTypes::All();
    Handler(item.get())->ReadQMDEx(parts, markers);
    EXPECT_TRUE(parts.IsEmpty());
    EXPECT_TRUE(markers.IsEmpty());
    EXPECT_EQ(item->GetTitle(), u"From the side file"_s);
    EXPECT_EQ(item->GetArtist(), u"Side Artist"_s);
    // The side file names /elsewhere/other.mp3. Taking that over would make the item play a
    // different file.
    EXPECT_EQ(item->GetFilename(), audio);
}

TEST_F(MetadataTest, QMDRoundTripAndTheCentralFolder)
{
    const QString audio = Path(u"round.mp3"_s);
    WriteAll(audio, "x");
    Ref<TFilePlaylistItem> item = Item(audio);
    item->SetTitle(u"Round Trip"_s);
    item->SetArtist(u"Trip Artist"_s);
    item->SetComment(u"a comment"_s);
    item->SetCuePosition(ptCueIn, 1.25);
    // A negative position is stored on purpose, to show that the sign survives the text form.
    item->SetCuePosition(ptOutro, -2.5);
    item->GetAttributes()->SetValue(u"Album"_s, u"Trips"_s);
    // No QMD folder is configured yet, so the file goes beside the audio, with the suffix added to
    // the full name: "round.mp3.qmd".
    Handler(item.get())->WriteQMD();
    const QString beside = audio + u".qmd"_s;
    ASSERT_TRUE(QFileInfo::exists(beside));
    const QByteArray written = ReadAll(beside);
    EXPECT_FALSE(written.contains("round.mp3")) << "a QMD file never names its audio file";

    // A configured folder without a file for the item: the one beside the audio is read...
    const QString folder = Path(u"qmd"_s);
    ASSERT_TRUE(QDir().mkpath(folder));
    // From here on the folder takes the writes, while reads fall back to the place beside the
    // audio if the folder holds nothing for the item.
    Factory()->SetQMDFolder(folder);
    Ref<TFilePlaylistItem> back = Item(audio);
    Handler(back.get())->ReadQMD();
    EXPECT_EQ(back->GetTitle(), u"Round Trip"_s);
    EXPECT_EQ(back->GetArtist(), u"Trip Artist"_s);
    EXPECT_EQ(back->GetComment(), u"a comment"_s);
    EXPECT_NEAR(back->GetCuePosition(ptCueIn), 1.25, 1e-9);
    EXPECT_NEAR(back->GetCuePosition(ptOutro), -2.5, 1e-9);
    EXPECT_EQ(back->GetAttributes()->GetValue(u"Album"_s), u"Trips"_s);
    EXPECT_EQ(back->GetFilename(), audio);

    // ...and writing goes into the folder, where a same-named file in another folder finds it.
    back->SetTitle(u"Central"_s);
    Handler(back.get())->WriteQMD();
    EXPECT_TRUE(QFileInfo::exists(folder + u"/round.mp3.qmd"_s));
    const QString twin = Path(u"twin/round.mp3"_s);
    ASSERT_TRUE(QDir().mkpath(Path(u"twin"_s)));
    WriteAll(twin, "x");
    Ref<TFilePlaylistItem> other = Item(twin);
    // The folder is searched by bare file name, so two files called round.mp3 in different places
    // share one entry. The twin has no side file of its own, and the one beside the first audio
    // still says "Round Trip"; "Central" can only come from the folder.
    Handler(other.get())->ReadQMD();
    EXPECT_EQ(other->GetTitle(), u"Central"_s);
    EXPECT_EQ(other->GetFilename(), twin);
}

TEST_F(MetadataTest, ABrokenOrHostileQMDIsSkippedWithAWarning)
{
    struct Case {
        const char* name;
        QByteArray text;
    };
    // One text that breaks off, one whose entity would grow to 10 * 10 = 100 characters, and one
    // that points to a local file. The last two are well-formed XML, so it is their document type
    // that must get them refused.
    const Case cases[] {
        {"malformed", "<PlaylistItem Class=\"File\"><Title>Broken"},
        {"entities",
         "<?xml version=\"1.0\"?><!DOCTYPE PlaylistItem [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b "
         "\"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\">]><PlaylistItem Class=\"File\"><Title>&b;</Title></PlaylistItem>"},
        {"external",
         "<?xml version=\"1.0\"?><!DOCTYPE PlaylistItem SYSTEM \"file:///etc/passwd\"><PlaylistItem "
         "Class=\"File\"><Title>x</Title></PlaylistItem>"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString audio = Path(QString::fromLatin1(c.name) + u".mp3"_s);
        WriteAll(audio, "x");
        WriteAll(audio + u".qmd"_s, c.text);
        Ref<TFilePlaylistItem> item = Item(audio);
        // A title set beforehand shows that a refused side file does not clear or half fill the
        // item.
        item->SetTitle(u"Unchanged"_s);
        Ref<TBassMetadataHandler> handler = Handler(item.get());
        TMetadataParts parts = TMetadataParts::All();
        TCuePositionTypes markers = TCuePositionTypes::All();
        handler->ReadQMDEx(parts, markers);
        EXPECT_EQ(parts, TMetadataParts::All());
        EXPECT_EQ(markers, TCuePositionTypes::All());
        EXPECT_EQ(item->GetTitle(), u"Unchanged"_s);
        EXPECT_EQ(item->GetFilename(), audio);
        // Exactly one warning, which also guards the call to first() below. It must name the side
        // file, since the audio file is not at fault.
        ASSERT_EQ(handler->GetWarnings().size(), 1);
        EXPECT_TRUE(handler->GetWarnings().first().contains(u".qmd"_s));
    }
}

TEST_F(MetadataTest, QMDOfRemoteItemsAndOfItemsWithoutOne)
{
    Ref<TFilePlaylistItem> item = Item(u"https://example.invalid/remote.mp3"_s);
    TMetadataParts parts = TMetadataParts::All();
    TCuePositionTypes markers = TCuePositionTypes::All();
    Handler(item.get())->ReadQMDEx(parts, markers);
    EXPECT_EQ(parts, TMetadataParts::All());
    // Reading a remote item's QMD quietly finds nothing, but writing one must raise, or the caller
    // would believe the data was stored.
    EXPECT_THROW(Handler(item.get())->WriteQMD(), EStreamError);

    const QString audio = Path(u"plain.mp3"_s);
    WriteAll(audio, "x");
    Ref<TFilePlaylistItem> plain = Item(audio);
    plain->SetTitle(u"Plain"_s);
    // The same two sets are used again: the remote read has left them full, so this call still
    // asks for everything.
    Handler(plain.get())->ReadQMDEx(parts, markers);
    EXPECT_EQ(parts, TMetadataParts::All());
    EXPECT_EQ(markers, TCuePositionTypes::All());
    EXPECT_EQ(plain->GetTitle(), u"Plain"_s);

    // Nothing wanted: even an existing side file is not read.
    WriteAll(audio + u".qmd"_s, kHandWrittenQMD);
    // Empty sets mean that nothing is wanted. The side file now exists and would change the title
    // to "From the side file" if it were read.
    TMetadataParts none;
    TCuePositionTypes noMarkers;
    Handler(plain.get())->ReadQMDEx(none, noMarkers);
    EXPECT_EQ(plain->GetTitle(), u"Plain"_s);
}

// ---------------------------------------------------------------------------------------------
// Album art

QByteArray PngBytes(const QString& iPath, const char* iColour)
{
    RunTool(u"ffmpeg"_s,
            {u"-v"_s, u"error"_s, u"-y"_s, u"-f"_s, u"lavfi"_s, u"-i"_s,
             u"color=c=%1:s=8x8"_s.arg(QString::fromLatin1(iColour)), u"-frames:v"_s, u"1"_s, iPath});
    return ReadAll(iPath);
}

TEST_F(MetadataTest, Mp3PicturesComeInTheTypeOrderWithoutMimeType)
{
    const QString file = MakeMp3(u"art.mp3"_s, 0.5);
    const QByteArray front = PngBytes(Path(u"front.png"_s), "red");
    const QByteArray other = PngBytes(Path(u"other.png"_s), "blue");
    // The front cover goes in first and the other picture second, yet the second is expected: its
    // type number is 0 against 3 for the front cover, and the lower type wins over the order in
    // the file.
    RunTool(u"eyeD3"_s, {u"--quiet"_s, u"--add-image"_s, Path(u"front.png"_s) + u":FRONT_COVER"_s, file});
    RunTool(u"eyeD3"_s, {u"--quiet"_s, u"--add-image"_s, Path(u"other.png"_s) + u":OTHER"_s, file});
    Ref<TFilePlaylistItem> item = Item(file);
    // A leftover value shows that the call clears the MIME type instead of leaving it alone when
    // it has none to give.
    QString mime = u"stale"_s;
    QByteArray data;
    ASSERT_TRUE(Handler(item.get())->ReadAlbumArt(mime, data));
    EXPECT_EQ(data, other);
    EXPECT_TRUE(mime.isEmpty());
}

TEST_F(MetadataTest, FlacMp4AndAiffPictures)
{
    const QString wav = Path(u"art.wav"_s);
    MakeSineWav(wav, 0.5);
    const QByteArray png = PngBytes(Path(u"cover.png"_s), "green");

    const QString flac = Path(u"art.flac"_s);
    RunTool(u"flac"_s, {u"--silent"_s, u"-f"_s, u"-o"_s, flac, wav});
    RunTool(u"metaflac"_s, {u"--import-picture-from="_s + Path(u"cover.png"_s), flac});
    QString mime;
    QByteArray data;
    // The item and the handler are both temporaries here; they live until the whole statement
    // ends, which covers the read.
    ASSERT_TRUE(Handler(Item(flac).get())->ReadAlbumArt(mime, data));
    EXPECT_EQ(mime, u"image/png"_s);
    EXPECT_EQ(data, png);

    const QString m4a = Path(u"art.m4a"_s);
    RunTool(u"ffmpeg"_s,
            {u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, wav, u"-i"_s, Path(u"cover.png"_s), u"-map"_s, u"0"_s, u"-map"_s,
             u"1"_s, u"-c:a"_s, u"aac"_s, u"-c:v"_s, u"copy"_s, u"-disposition:v"_s, u"attached_pic"_s, m4a});
    ASSERT_TRUE(Handler(Item(m4a).get())->ReadAlbumArt(mime, data));
    EXPECT_EQ(mime, u"image/png"_s);
    EXPECT_EQ(data, png);

    // AIFF keeps its pictures in an ID3v2 chunk: the type order, no MIME type.
    const QString aiff = Path(u"art.aiff"_s);
    RunTool(u"ffmpeg"_s,
            {u"-v"_s, u"error"_s, u"-y"_s, u"-i"_s, wav, u"-i"_s, Path(u"cover.png"_s), u"-map"_s, u"0"_s, u"-map"_s,
             u"1"_s, u"-c:v"_s, u"copy"_s, u"-disposition:v"_s, u"attached_pic"_s, u"-write_id3v2"_s, u"1"_s, aiff});
    mime = u"stale"_s;
    ASSERT_TRUE(Handler(Item(aiff).get())->ReadAlbumArt(mime, data));
    EXPECT_TRUE(mime.isEmpty());
    EXPECT_EQ(data, png);

    // A cover atom whose size reaches beyond the file gives no picture and reads nothing wild.
    QByteArray bytes = ReadAll(m4a);
    const qsizetype covr = bytes.indexOf("covr");
    ASSERT_GT(covr, 4);
    // indexOf finds the type letters, and the size field of the child atom starts right behind
    // them. Its first byte is the highest, so 0x7F there claims more than two thousand million
    // bytes and leaves the atoms around it as they were.
    const qsizetype dataAtom = covr + 4;  // the data atom's size field follows the covr header
    bytes[dataAtom] = char(0x7F);
    const QString hostile = Path(u"hostile.m4a"_s);
    WriteAll(hostile, bytes);
    EXPECT_FALSE(Handler(Item(hostile).get())->ReadAlbumArt(mime, data));
    // The buffer still held the picture from the AIFF read, so an empty one shows that a failed
    // read clears it.
    EXPECT_TRUE(data.isEmpty());
}

}  // namespace
