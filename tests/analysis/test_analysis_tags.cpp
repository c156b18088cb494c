// Native tags written by other programs (lame, id3v2, eyeD3, oggenc, vorbiscomment, flac,
// metaflac, ffmpeg) and broadcast headers written here byte by byte, read back and mapped onto a
// recording target; damaged and hostile sizes give warnings while the rest still imports.
#include "analysis/tags/native_tags.h"
#include "analysis/tags/side_files.h"

#include "../test_support.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtEndian>

#include <gtest/gtest.h>

#include <taglib/apetag.h>
#include <taglib/mpegfile.h>

#include <cmath>
#include <map>
#include <set>

using namespace Qt::Literals::StringLiterals;

namespace {

// Everything a reader did to the item, with the wanted sets it consumed.
class TRecordingTarget : public ITagTarget {
public:
    // Every part and every cue starts out wanted, so whichever reader supplies one first wins and
    // the sets left over show what was consumed. The three import options set here are the
    // baseline; a test includes more of them or replaces the whole set before it imports.
    TRecordingTarget()
    {
        for (TTagPart p : {TTagPart::General, TTagPart::Comment, TTagPart::Attributes, TTagPart::Duration,
                           TTagPart::CueData, TTagPart::Loudness, TTagPart::Normalization, TTagPart::Artwork})
            wanted.insert(p);
        wantedCues = TCuePositionTypes::All();
        options = {fioImportComment, fioImportTags, fioImportReplayGain};
    }

    // Shrinks through Supplied and never grows again, so a target serves one import. A test that
    // applies the same data twice needs a second target, or the second pass finds its parts
    // already taken.
    std::set<TTagPart> wanted;
    // Tracked apart from the CueData part: a reader can close single cues through CueSupplied, or
    // all of them at once through ClearWantedCues.
    TCuePositionTypes wantedCues;
    TFileImportOptions options;
    QString title, artist, comment, endType, externalID;
    TPlaylistItemType itemType = pitUnknown;
    double duration = 0, handlerDuration = 0;
    double amplification = 0;
    bool amplified = false;
    // Holds only positions that a reader really set; Cue relies on this to tell a missing cue from
    // one at 0 seconds.
    std::map<TCuePositionType, double> cues;
    // SetItemAttributeExact keeps one line per name, while AddItemAttributeNumber appends without
    // looking for an earlier line. Attribute returns the first match.
    QStringList attributes;  // name=value lines
    QStringList warnings;
    QList<QPair<QString, QString>> openRadioFields;

    // The equals sign belongs to the prefix, so asking for Year cannot match a longer name that
    // merely starts with Year. Case counts here. A missing attribute gives a null string, which
    // compares equal to an empty one; HasAttribute tells the two apart.
    QString Attribute(const QString& iName) const
    {
        for (const QString& line : attributes)
            if (line.startsWith(iName + u'='))
                return line.mid(iName.size() + 1);
        return QString();
    }
    bool HasAttribute(const QString& iName) const
    {
        for (const QString& line : attributes)
            if (line.startsWith(iName + u'='))
                return true;
        return false;
    }
    // NaN stands for a cue that was never set. It equals no number, so a comparison with an
    // expected position fails instead of passing by accident on a default of 0, and tests can ask
    // for absence with std::isnan.
    double Cue(TCuePositionType iType) const
    {
        auto it = cues.find(iType);
        return it == cues.end() ? std::nan("") : it->second;
    }

    bool Wants(TTagPart iPart) override { return wanted.count(iPart) > 0; }
    void Supplied(TTagPart iPart) override { wanted.erase(iPart); }
    bool WantsCue(TCuePositionType iType) override { return wantedCues.Contains(iType); }
    void CueSupplied(TCuePositionType iType) override { wantedCues.Exclude(iType); }
    // Closes all cues in one go, including those the reader found no value for, so a later source
    // cannot add to them.
    void ClearWantedCues() override { wantedCues = {}; }
    TFileImportOptions Options() override { return options; }
    TFileImportOptions FactoryOptions() override { return options; }
    void SetTitle(const QString& iValue) override { title = iValue; }
    void SetArtist(const QString& iValue) override { artist = iValue; }
    void SetComment(const QString& iValue) override { comment = iValue; }
    void SetEndType(const QString& iValue) override { endType = iValue; }
    void SetExternalID(const QString& iValue) override { externalID = iValue; }
    void SetItemType(TPlaylistItemType iValue) override { itemType = iValue; }
    QString GetTitle() override { return title; }
    QString GetArtist() override { return artist; }
    double GetDuration() override { return duration; }
    double GetHandlerDuration() override { return handlerDuration; }
    void SetDuration(double iSeconds) override { duration = iSeconds; }
    void SetAmplification(double iDecibels) override
    {
        amplification = iDecibels;
        amplified = true;
    }
    // Readers get 0 for an unset cue, unlike the NaN that tests get from Cue. The count check
    // comes first because indexing the map would insert an entry, and Cue would then report a
    // position nobody set.
    double GetCuePosition(TCuePositionType iType) override { return cues.count(iType) ? cues[iType] : 0; }
    void SetCuePosition(TCuePositionType iType, double iSeconds) override { cues[iType] = iSeconds; }
    // An empty value leaves an existing attribute as it was. Only this setter runs the text
    // through PrepareText; the list, the exact and the mapped-field setters store what they are
    // given.
    void SetItemAttribute(const QString& iName, const QString& iValue) override
    {
        if (!iValue.isEmpty())
            SetItemAttributeExact(iName, PrepareText(iValue));
    }
    void SetItemAttributeList(const QString& iName, const QStringList& iValues) override
    {
        if (!iValues.isEmpty())
            SetItemAttributeExact(iName, iValues.join(u'/'));
    }
    // Zero and negative numbers count as no value and leave no line behind.
    void AddItemAttributeNumber(const QString& iName, int iNumber) override
    {
        if (iNumber > 0)
            attributes << iName + u'=' + QString::number(iNumber);
    }
    // Replaces an existing line in place, so the last value for a name wins and the order of the
    // lines stays that of first appearance.
    void SetItemAttributeExact(const QString& iName, const QString& iValue) override
    {
        for (QString& line : attributes)
            if (line.startsWith(iName + u'=')) {
                line = iName + u'=' + iValue;
                return;
            }
        attributes << iName + u'=' + iValue;
    }
    // Spaces go only when the test turns on fioStripWhitespace. The eyeD3 test does and gets its
    // padded title trimmed; the APE test does not and expects the spaces around its category to
    // survive.
    QString PrepareText(const QString& iText) override
    {
        return options.Contains(fioStripWhitespace) ? iText.trimmed() : iText;
    }
    // Names come back untranslated, so the tests can look attributes up by their plain English
    // names in any locale.
    QString Translate(const QString& iName) override { return iName; }
    // Plays a user who has changed no mapping: the source names are ignored and the default target
    // decides. The two dollar names go to title and artist, anything else becomes an attribute,
    // and a field without a default target is dropped.
    void ApplyMappedField(const QString&, const QString&, const QString& iValue, const QString& iDefaultTarget) override
    {
        if (iValue.isEmpty() || iDefaultTarget.isEmpty())
            return;
        if (iDefaultTarget == u"$TITLE"_s)
            title = iValue;
        else if (iDefaultTarget == u"$ARTIST"_s)
            artist = iValue;
        else
            SetItemAttributeExact(iDefaultTarget, iValue);
    }
    QList<QPair<QString, QString>> OpenRadioImportFields() override { return openRadioFields; }
    void Warning(const QString& iText) override { warnings << iText; }
};

bool HasTool(const char* iName) { return !QStandardPaths::findExecutable(QString::fromLatin1(iName)).isEmpty(); }

// The two output channels are merged so that a failure message also carries what the tool wrote to
// its error stream. The wait is limited to two minutes, so a tool that hangs fails the test. An
// ASSERT leaves only this function; the calling test records the failure and goes on.
void RunTool(const QString& iProgram, const QStringList& iArgs)
{
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(iProgram, iArgs);
    ASSERT_TRUE(p.waitForFinished(120000)) << iProgram.toStdString();
    ASSERT_EQ(p.exitCode(), 0) << iProgram.toStdString() << ": " << p.readAll().toStdString();
}

// Uses EXPECT because ASSERT needs a function that returns void. If the file cannot be opened, the
// failure is recorded and the caller gets an empty array.
QByteArray ReadAll(const QString& iFile)
{
    QFile f(iFile);
    EXPECT_TRUE(f.open(QIODevice::ReadOnly));
    return f.readAll();
}

void WriteAll(const QString& iFile, const QByteArray& iBytes)
{
    // The file object closes at the end of the function, which flushes the bytes before a reader
    // opens the same path.
    QFile f(iFile);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(iBytes);
}

// Little-endian whatever the host, as the RIFF, APE and Vorbis comment fields need: 4000 is 0x0FA0
// and becomes the bytes A0 0F 00 00. The ID3v2 and MP4 sizes are big-endian and are built by hand
// instead.
QByteArray LE32(std::uint32_t v)
{
    QByteArray b(4, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
QByteArray LE16(std::uint16_t v)
{
    QByteArray b(2, '\0');
    qToLittleEndian(v, b.data());
    return b;
}
// Cuts or zero-fills to exactly iSize bytes, which keeps every later field of a fixed layout at
// its offset. "Ref 42" in a field of 32 gets 26 zero bytes.
QByteArray Fixed(const QByteArray& iText, int iSize)
{
    QByteArray b = iText.left(iSize);
    b.append(QByteArray(iSize - b.size(), '\0'));
    return b;
}
// The size field holds the length without the pad byte, while the next chunk must start at an even
// offset. Five data bytes give a size of 5 and 14 bytes in all: 8 of header, 5 of data and 1 of
// padding.
QByteArray Chunk(const QByteArray& iId, const QByteArray& iData)
{
    QByteArray b = iId + LE32(std::uint32_t(iData.size())) + iData;
    if (iData.size() & 1)
        b.append('\0');
    return b;
}

// An ID3v2.3 tag; the size fields are those given, so a test can lie about them.
QByteArray Id3v23Frame(const QByteArray& iId, const QByteArray& iPayload, std::int64_t iClaimedSize = -1)
{
    // The default of -1 means the true length. A claimed size changes only the header field; the
    // payload stays as it is, which is how a frame comes to point past its tag.
    const std::uint32_t size = iClaimedSize >= 0 ? std::uint32_t(iClaimedSize) : std::uint32_t(iPayload.size());
    QByteArray b = iId;
    // Plain big-endian bytes, as version 2.3 has them. Version 2.4 puts seven bits in each byte,
    // and the two forms agree only below 128, so a tag marked as version 4 must keep its frames
    // that short.
    b.append(char(size >> 24)).append(char(size >> 16)).append(char(size >> 8)).append(char(size));
    // The two flag bytes, with no flag set.
    b.append(QByteArray(2, '\0'));
    return b + iPayload;
}
// Frames below 128 bytes have the same size field in versions 3 and 4.
QByteArray Id3v23Tag(const QByteArray& iFrames, std::int64_t iClaimedSize = -1, char iVersion = 3)
{
    // Counts the frames only, without the ten bytes of the tag header itself.
    const std::uint32_t size = iClaimedSize >= 0 ? std::uint32_t(iClaimedSize) : std::uint32_t(iFrames.size());
    QByteArray b("ID3", 3);
    // The major version is followed by a zero revision and a zero flags byte.
    b.append(iVersion).append(QByteArray(2, '\0'));
    // The tag size has seven bits per byte with the top bit clear, in both versions. A size of 300
    // becomes 0, 0, 2, 44, since 2 * 128 + 44 = 300. The largest size that fits is 0x0FFFFFFF.
    for (int shift : {21, 14, 7, 0})
        b.append(char((size >> shift) & 0x7F));
    return b + iFrames;
}
QByteArray TextFrame(const QByteArray& iId, const QByteArray& iText)
{
    // The leading zero byte marks the text as ISO-8859-1.
    return Id3v23Frame(iId, QByteArray(1, '\0') + iText);
}
// The fields add up to the fixed 128 bytes of this tag (3 + 30 + 30 + 30 + 4 + 30 + 1), and it is
// found by its distance from the end, so it has to be the last thing in the file. The final 255
// means no genre.
QByteArray Id3v1(const QByteArray& iTitle, const QByteArray& iArtist, const QByteArray& iAlbum, const QByteArray& iYear)
{
    return "TAG" + Fixed(iTitle, 30) + Fixed(iArtist, 30) + Fixed(iAlbum, 30) + Fixed(iYear, 4) + Fixed("", 30)
        + QByteArray(1, char(255));
}

// Gives each test its own temporary directory with a one-second stereo tone, from which the tools
// make the formats under test. Path names files in that directory, Mp3 makes a bare MP3 on first
// use, and Import reads a file and applies its tags in one step. The directory goes away with the
// fixture, so no test sees the files of another.
class TagsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // A skip in SetUp also keeps the test body from running, so the bodies may rely on the
        // base file.
        if (!HasTool("ffmpeg"))
            GTEST_SKIP() << "ffmpeg is not installed";
        ASSERT_TRUE(fDir.isValid());
        fBase = Path(u"base.wav"_s);
        RunTool(u"ffmpeg"_s,
                {u"-v"_s, u"error"_s, u"-f"_s, u"lavfi"_s, u"-i"_s, u"sine=frequency=440:duration=1"_s, u"-ac"_s,
                 u"2"_s, u"-ar"_s, u"44100"_s, fBase});
    }
    QString Path(const QString& iName) const { return fDir.filePath(iName); }
    // Without a Xing frame or an ID3v2 tag the file is bare audio, so whatever a test puts before
    // or after these bytes is the metadata being tested. It is encoded once per test and then
    // reused from the directory.
    QString Mp3()
    {
        const QString mp3 = Path(u"plain.mp3"_s);
        if (!QFile::exists(mp3))
            RunTool(u"ffmpeg"_s,
                    {u"-v"_s, u"error"_s, u"-i"_s, fBase, u"-c:a"_s, u"libmp3lame"_s, u"-write_xing"_s, u"0"_s,
                     u"-id3v2_version"_s, u"0"_s, mp3});
        return mp3;
    }
    // Maps what the file holds onto a fresh target.
    TNativeTagData Import(const QString& iFile, TRecordingTarget& ioTarget)
    {
        // The second argument is the length of the audio in seconds, 1.0 like the base tone. It is
        // separate from the target's own duration, which some tests set to another value.
        TNativeTagData data = ReadNativeTagData(iFile, 1.0);
        ApplyNativeTags(data, ioTarget);
        // Warnings from reading also reach the target while the tags are applied, so tests may
        // check them on either object.
        return data;
    }

    QTemporaryDir fDir;
    QString fBase;
};

// One MP3 carries both tag generations with different values, so each expected value shows which
// tag won.
TEST_F(TagsTest, Id3v2WrittenByEyeD3AndId3v1ByTheId3v2Tool)
{
    if (!HasTool("lame") || !HasTool("eyeD3") || !HasTool("id3v2"))
        GTEST_SKIP() << "lame, eyeD3 or id3v2 is not installed";
    const QString mp3 = Path(u"tagged.mp3"_s);
    RunTool(u"lame"_s, {u"--quiet"_s, u"-b"_s, u"128"_s, fBase, mp3});
    // The title has spaces at both ends to exercise the strip option below, and the user text
    // frames hold cue times in milliseconds and a ReplayGain value.
    RunTool(u"eyeD3"_s,
            {u"--quiet"_s,
             u"--to-v2.4"_s,
             u"-t"_s,
             u"  Title Two  "_s,
             u"-a"_s,
             u"Artist Two"_s,
             u"-A"_s,
             u"Album Two"_s,
             u"--recording-date"_s,
             u"2015"_s,
             u"-G"_s,
             u"Jazz"_s,
             u"--bpm"_s,
             u"120"_s,
             u"--add-comment"_s,
             u"Described:Desc"_s,
             u"--comment"_s,
             u"A comment"_s,
             u"--user-text-frame"_s,
             u"INTRO:1500"_s,
             u"--user-text-frame"_s,
             u"SEC TONE:2000"_s,
             u"--user-text-frame"_s,
             u"REPLAYGAIN_TRACK_GAIN:-6.20 dB"_s,
             u"--text-frame"_s,
             u"TPE2:The Band"_s,
             mp3});
    // Runs last and writes only the version 1 tag, so the ID3v2 tag made before it stays.
    RunTool(u"id3v2"_s, {u"-1"_s, u"-t"_s, u"V1 Title"_s, u"-a"_s, u"V1 Artist"_s, u"-A"_s, u"V1 Album"_s, mp3});

    TRecordingTarget t;
    t.options.Include(fioStripWhitespace);
    // SEC TONE is counted back from the end of the item, so a length must be known before the
    // import: 10 s less 2000 ms puts the fade-out at 8 s.
    t.duration = 10;
    const TNativeTagData data = Import(mp3, t);
    EXPECT_TRUE(data.Has(TTagDataType::ID3v2));
    EXPECT_TRUE(data.Has(TTagDataType::ID3v1));
    EXPECT_TRUE(data.warnings.isEmpty()) << data.warnings.join(u'\n').toStdString();
    // ID3v2 comes first and takes the general part: the ID3v1 title is not used.
    EXPECT_EQ(t.title, u"Title Two"_s);
    EXPECT_EQ(t.artist, u"Artist Two"_s);
    EXPECT_EQ(t.comment, u"A comment"_s);
    EXPECT_EQ(t.Attribute(u"Album"_s), u"Album Two"_s);
    EXPECT_EQ(t.Attribute(u"Year"_s), u"2015"_s);
    EXPECT_EQ(t.Attribute(u"Genre"_s), u"Jazz"_s);
    EXPECT_EQ(t.Attribute(u"BPM"_s), u"120"_s);
    EXPECT_EQ(t.Attribute(u"Album Artist"_s), u"The Band"_s);
    EXPECT_DOUBLE_EQ(t.Cue(ptRamp1), 1.5);
    EXPECT_DOUBLE_EQ(t.Cue(ptFadeOut), 8.0);  // duration - segue
    // A supplied cue must leave the wanted set, or a later source could overwrite it.
    EXPECT_FALSE(t.wantedCues.Contains(ptRamp1));
    EXPECT_TRUE(t.amplified);
    EXPECT_DOUBLE_EQ(t.amplification, -6.2);
    EXPECT_FALSE(t.Wants(TTagPart::General) || t.Wants(TTagPart::Attributes) || t.Wants(TTagPart::Normalization));

    QString value;
    ASSERT_TRUE(GetNativeTagValue(data, u"TALB"_s, value));
    EXPECT_EQ(value, u"Album Two"_s);
    // The text after the comma picks a comment frame by its description. With nothing after the
    // comma, the frame without a description is chosen, so the two comments in this file stay
    // apart.
    ASSERT_TRUE(GetNativeTagValue(data, u"COMM,Desc"_s, value));
    EXPECT_EQ(value, u"Described"_s);
    ASSERT_TRUE(GetNativeTagValue(data, u"COMM,"_s, value));
    EXPECT_EQ(value, u"A comment"_s);
}

TEST_F(TagsTest, Id3v2ListsAndTheId3v1FallBack)
{
    // TPE1 with two entries and an empty TIT2 (version 2.4 separates entries with a zero byte).
    QByteArray frames = TextFrame("TPE1", QByteArray("Anna\0Bert", 9)) + TextFrame("TIT2", "")
        + TextFrame("TCON", "(17)") + TextFrame("TYER", "0")
        + Id3v23Frame("POPM", QByteArray("me\0", 3) + char(200) + LE32(0));
    // The header says version 4 so that the zero byte in TPE1 separates two entries. Each frame
    // here is far below 128 bytes, which keeps the version 3 size fields valid. The ID3v1 tag at
    // the end is there to show that it is not used.
    QByteArray file = Id3v23Tag(frames, -1, 4) + ReadAll(Mp3()) + Id3v1("V1 Title", "V1 Artist", "V1 Album", "1999");
    const QString path = Path(u"lists.mp3"_s);
    WriteAll(path, file);
    TRecordingTarget t;
    Import(path, t);
    // The entries of a list are joined with a comma and a space.
    EXPECT_EQ(t.artist, u"Anna, Bert"_s);
    EXPECT_EQ(t.title, QString());  // general taken by ID3v2 although its title was empty
    // The number in parentheses points into the ID3v1 genre list, where 17 is Rock.
    EXPECT_EQ(t.Attribute(u"Genre"_s), u"Rock"_s);
    // The rating byte of 200, out of 255, is expected as 4.
    EXPECT_EQ(t.Attribute(u"Rating"_s), u"4"_s);
    // A year of "0" counts as no year and must not leave an attribute behind.
    EXPECT_FALSE(t.HasAttribute(u"Year"_s));

    // Without ID3v2, ID3v1 supplies general, comment and attributes.
    const QString v1 = Path(u"v1.mp3"_s);
    // The same audio and the same trailing tag as before, with nothing in front, so the values
    // from ID3v1 appear only because no ID3v2 tag took the parts first.
    WriteAll(v1, ReadAll(Mp3()) + Id3v1("V1 Title", "V1 Artist", "V1 Album", "1999"));
    TRecordingTarget t1;
    Import(v1, t1);
    EXPECT_EQ(t1.title, u"V1 Title"_s);
    EXPECT_EQ(t1.artist, u"V1 Artist"_s);
    EXPECT_EQ(t1.Attribute(u"Album"_s), u"V1 Album"_s);
    EXPECT_EQ(t1.Attribute(u"Year"_s), u"1999"_s);
}

TEST_F(TagsTest, VorbisCommentsFromOggencAndVorbiscomment)
{
    if (!HasTool("oggenc") || !HasTool("vorbiscomment"))
        GTEST_SKIP() << "vorbis-tools are not installed";
    const QString ogg = Path(u"a.ogg"_s);
    RunTool(u"oggenc"_s,
            {u"-Q"_s, u"-t"_s, u"Ogg Title"_s, u"-a"_s, u"Ogg Artist"_s, u"-c"_s, u"DATE=2019-03-04"_s, u"-c"_s,
             u"Mood=calm"_s, u"-c"_s, u"REPLAYGAIN_TRACK_GAIN=+3 dB"_s, u"-c"_s, u"REPLAYGAIN_TRACK_PEAK=1.2"_s,
             u"-o"_s, ogg, fBase});
    // The -a switch appends; without it the comments written by oggenc would be replaced. SERATO_X
    // is added to check that such a field is left out of the attributes.
    RunTool(u"vorbiscomment"_s, {u"-a"_s, u"-t"_s, u"ALBUM=Ogg Album"_s, u"-t"_s, u"SERATO_X=ignored"_s, ogg});

    // The same file is imported with and without fioVorbisDateAsYear. Date arrives both times;
    // Year is derived from it, 2019 from 2019-03-04, only when the option is on.
    for (bool dateAsYear : {true, false}) {
        TRecordingTarget t;
        t.options.Include(fioReplayGainPreventClipping);
        if (dateAsYear)
            t.options.Include(fioVorbisDateAsYear);
        // The read is repeated in each round with a fresh target, because the first one has used
        // up its wanted parts.
        const TNativeTagData data = Import(ogg, t);
        EXPECT_TRUE(data.Has(TTagDataType::Ogg));
        EXPECT_EQ(t.title, u"Ogg Title"_s);
        EXPECT_EQ(t.artist, u"Ogg Artist"_s);
        EXPECT_EQ(t.Attribute(u"Album"_s), u"Ogg Album"_s);
        EXPECT_EQ(t.Attribute(u"Date"_s), u"2019-03-04"_s);
        EXPECT_EQ(t.Attribute(u"Year"_s), dateAsYear ? u"2019"_s : QString());
        EXPECT_EQ(t.Attribute(u"Mood"_s), u"calm"_s);  // spelled as in the file
        EXPECT_FALSE(t.HasAttribute(u"SERATO_X"_s));
        // +3 dB is above what a peak of 1.2 allows: the gain is cut to 20 log10(1/1.2).
        EXPECT_NEAR(t.amplification, -1.5836, 0.001);
        QString value;
        // The lookup ignores case: the file spells the field Mood and the query asks for mood.
        ASSERT_TRUE(GetNativeTagValue(data, u"mood"_s, value));
        EXPECT_EQ(value, u"calm"_s);
    }
}

// The first half reads tags written by metaflac; the second half raises the comment count in the
// same file and expects the block to be refused.
TEST_F(TagsTest, FlacTagsFromMetaflac)
{
    if (!HasTool("flac") || !HasTool("metaflac"))
        GTEST_SKIP() << "flac is not installed";
    const QString flac = Path(u"a.flac"_s);
    RunTool(u"flac"_s, {u"-s"_s, u"-f"_s, u"-o"_s, flac, fBase});
    RunTool(u"metaflac"_s,
            {u"--set-tag=TITLE=Flac Title"_s, u"--set-tag=ARTIST=Flac Artist"_s, u"--set-tag=TRACKNUMBER=7"_s,
             u"--set-tag=ISRC=XX1234567890"_s, u"--set-tag=Energy=high"_s, flac});
    TRecordingTarget t;
    const TNativeTagData data = Import(flac, t);
    EXPECT_EQ(data.container, TAudioContainer::FLAC);
    EXPECT_EQ(t.title, u"Flac Title"_s);
    EXPECT_EQ(t.artist, u"Flac Artist"_s);
    EXPECT_EQ(t.Attribute(u"Track"_s), u"7"_s);
    EXPECT_EQ(t.Attribute(u"ISRC"_s), u"XX1234567890"_s);
    EXPECT_EQ(t.Attribute(u"Energy"_s), u"high"_s);
    EXPECT_TRUE(t.warnings.isEmpty());

    // The comment count raised far beyond what the block holds.
    QByteArray bytes = ReadAll(flac);
    // The text that libFLAC writes as its vendor string serves as the landmark in the raw bytes.
    const int vendor = bytes.indexOf("reference libFLAC");
    // Stops the test when the text is not found, since indexOf then gives -1, and makes sure that
    // the four bytes read before it exist.
    ASSERT_GT(vendor, 4);
    // In a Vorbis comment block the vendor length stands just before the vendor text and the
    // comment count just after it. With a vendor text of 32 bytes at offset p, the length is at p
    // - 4 and the count at p + 32.
    const int countAt = vendor + int(qFromLittleEndian<quint32>(bytes.constData() + vendor - 4));
    // 0x7FFFFFFF is 2147483647, the number the warning has to name. The comments themselves remain
    // intact, yet the title is expected to stay empty.
    bytes.replace(countAt, 4, LE32(0x7FFFFFFF));
    const QString hostile = Path(u"hostile.flac"_s);
    WriteAll(hostile, bytes);
    TRecordingTarget h;
    Import(hostile, h);
    ASSERT_EQ(h.warnings.size(), 1);
    EXPECT_TRUE(h.warnings[0].contains(u"2147483647"_s)) << h.warnings[0].toStdString();
    EXPECT_TRUE(h.title.isEmpty());
}

TEST_F(TagsTest, Mp4AndAsfAndRiffInfoFromFfmpeg)
{
    // One row per container: the codec arguments make ffmpeg write it, and the type is the tag
    // format the reader must report.
    struct Case {
        QString file;
        QStringList codec;
        TTagDataType type;
    };
    // The Opus row asks for 48000 Hz because that encoder does not take the 44100 Hz of the base
    // tone.
    const QList<Case> cases = {
        {u"a.m4a"_s, {u"-c:a"_s, u"aac"_s}, TTagDataType::MP4},
        {u"a.wma"_s, {u"-c:a"_s, u"wmav2"_s}, TTagDataType::WMA},
        {u"info.wav"_s, {u"-c:a"_s, u"pcm_s16le"_s}, TTagDataType::RiffInfo},
        {u"a.opus"_s, {u"-c:a"_s, u"libopus"_s, u"-ar"_s, u"48000"_s}, TTagDataType::Ogg},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        const QString path = Path(c.file);
        QStringList args = {u"-v"_s, u"error"_s, u"-i"_s, fBase};
        args << c.codec
             << QStringList {u"-metadata"_s,
                             u"title=FF Title"_s,
                             u"-metadata"_s,
                             u"artist=FF Artist"_s,
                             u"-metadata"_s,
                             u"album=FF Album"_s,
                             u"-metadata"_s,
                             u"genre=Soul"_s,
                             u"-metadata"_s,
                             u"date=2012-05-01"_s,
                             u"-metadata"_s,
                             u"comment=FF Comment"_s,
                             path};
        RunTool(u"ffmpeg"_s, args);
        TRecordingTarget t;
        const TNativeTagData data = Import(path, t);
        // Ends the whole test, not only this round, when the expected tag type is missing; the
        // message lists what was read instead.
        ASSERT_TRUE(data.Has(c.type)) << data.tagData.join(u'|').toStdString();
        EXPECT_EQ(t.title, u"FF Title"_s);
        EXPECT_EQ(t.artist, u"FF Artist"_s);
        EXPECT_EQ(t.Attribute(u"Album"_s), u"FF Album"_s);
        // The formats do not yield the same set of fields from the same metadata, so only title,
        // artist and album are checked for all of them. From MP4 the one date gives both a year
        // and a full date.
        if (c.type == TTagDataType::MP4) {
            EXPECT_EQ(t.Attribute(u"Year"_s), u"2012"_s);
            EXPECT_EQ(t.Attribute(u"Date"_s), u"2012-05-01"_s);
            EXPECT_EQ(t.Attribute(u"Genre"_s), u"Soul"_s);
            EXPECT_EQ(t.comment, u"FF Comment"_s);
        } else if (c.type == TTagDataType::Ogg) {
            EXPECT_EQ(t.Attribute(u"Date"_s), u"2012-05-01"_s);
            EXPECT_EQ(t.Attribute(u"Genre"_s), u"Soul"_s);
        } else if (c.type == TTagDataType::WMA) {
            EXPECT_EQ(t.Attribute(u"Genre"_s), u"Soul"_s);
        } else {
            EXPECT_EQ(t.comment, u"FF Comment"_s);
            EXPECT_EQ(t.Attribute(u"Date"_s), u"2012-05-01"_s);
        }
    }
}

// Cue times in an APE tag at the end of an MP3, with one value that must be rejected.
TEST_F(TagsTest, ApeTagOfAnMp3)
{
    const QString path = Path(u"ape.mp3"_s);
    QFile::copy(Mp3(), path);
    {
        // The inner block closes the TagLib file before the import opens the same path.
        TagLib::MPEG::File f(path.toLocal8Bit().constData());
        // Passing true creates the tag when there is none. The file owns the returned object, so
        // it must not be deleted here.
        TagLib::APE::Tag* ape = f.APETag(true);
        ape->addValue("Cue", "1500");
        ape->addValue("Intro", "2000");
        ape->addValue("Segue", "-3");
        ape->addValue("Category", " Oldies ");
        // Saves only the APE tag and strips no other kind.
        ASSERT_TRUE(f.save(TagLib::MPEG::File::APE, TagLib::File::StripNone));
    }
    TRecordingTarget t;
    const TNativeTagData data = Import(path, t);
    ASSERT_TRUE(data.Has(TTagDataType::APE));
    EXPECT_DOUBLE_EQ(t.Cue(ptCueIn), 1.5);
    // The intro of 2000 ms counts from the cue in at 1500 ms, which gives 3.5 s.
    EXPECT_DOUBLE_EQ(t.Cue(ptRamp1), 3.5);  // measured from the cue in
    EXPECT_TRUE(std::isnan(t.Cue(ptFadeOut)));
    // The segue of -3 sets no cue and also leaves it wanted, so another source may still supply
    // it.
    EXPECT_TRUE(t.wantedCues.Contains(ptFadeOut));
    EXPECT_EQ(t.Attribute(u"Category"_s), u" Oldies "_s);
}

// A WAVE file with the extension, cart and display chunks laid out as those formats define.
QByteArray BroadcastWave(const QByteArray& iSamples, const QByteArray& iExtraChunks = {})
{
    // PCM, one channel, 8000 samples per second at 16 bits. The byte rate follows as 8000 * 2 =
    // 16000 and the block size as 2, so 1600 bytes of samples last 0.1 s.
    const QByteArray fmt = LE16(1) + LE16(1) + LE32(8000) + LE32(16000) + LE16(2) + LE16(16);
    // The fields add up to 602 bytes, the fixed part of the chunk. The time reference is stored as
    // two 32-bit halves, low half first, so 12345 and 1 read back as 12345 plus 2 to the power of
    // 32.
    QByteArray bext = Fixed("Bext Description", 256) + Fixed("Bext Originator", 32) + Fixed("Ref 42", 32)
        + Fixed("2024-01-02", 10) + Fixed("10:11:12", 8) + LE32(12345) + LE32(1) + LE16(1) + Fixed("", 64)
        + Fixed("", 190);
    // The negative level is stored as its two's complement bit pattern and has to come back
    // signed, as -12.
    QByteArray cart = Fixed("0101", 4) + Fixed("Cart Title", 64) + Fixed("Cart Artist", 64) + Fixed("CUT1", 64)
        + Fixed("Client", 64) + Fixed("NEWS", 64) + Fixed("Class", 64) + Fixed("Out cue", 64) + Fixed("2024/01/01", 10)
        + Fixed("00:00:00", 8) + Fixed("2025/01/01", 10) + Fixed("23:59:59", 8) + Fixed("App", 64) + Fixed("1.0", 64)
        + Fixed("User", 64) + LE32(std::uint32_t(-12));
    // The chunk has eight timer slots of eight bytes, a four-letter usage and an offset in
    // samples. Two are filled here, and the 6 * 8 zero bytes that follow are the empty ones, which
    // the reader leaves out.
    cart += "SEGs" + LE32(4000) + "INTs" + LE32(2000);
    // The 276 reserved bytes and the URL field bring the fixed part to 2048 bytes. The tag text
    // has no length of its own; it runs to the end of the chunk.
    cart += QByteArray(6 * 8, '\0') + QByteArray(276, '\0') + Fixed("http://example.org", 1024) + "Tag text";
    // The leading 1 is the clipboard format number for plain text; the text ends with a zero byte
    // that must not show up in the title.
    const QByteArray disp = LE32(1) + QByteArray("Display Title\0", 14);
    // Extra chunks go after the descriptive ones and before the audio data, so when one of them
    // claims too much, the bext, cart and display chunks have already been passed.
    QByteArray body = "WAVE" + Chunk("fmt ", fmt) + Chunk("bext", bext) + Chunk("cart", cart) + Chunk("DISP", disp)
        + iExtraChunks + Chunk("data", iSamples);
    // The outer size counts all that follows it, the word WAVE included, and stays true even when
    // an extra chunk lies about its own.
    return "RIFF" + LE32(std::uint32_t(body.size())) + body;
}

// An APE tag of text items with only a footer; iCount may lie.
QByteArray ApeTag(const QList<QPair<QByteArray, QByteArray>>& iItems, std::int64_t iCount = -1)
{
    QByteArray items;
    // An item is the value length, a flags word of 0 for text, the key with a closing zero byte
    // and the value without one. Cue with 2500 takes 4 + 4 + 3 + 1 + 4 = 16 bytes.
    for (const auto& [key, value] : iItems)
        items += LE32(std::uint32_t(value.size())) + LE32(0) + key + '\0' + value;
    const std::uint32_t count = iCount >= 0 ? std::uint32_t(iCount) : std::uint32_t(iItems.size());
    // The footer is 32 bytes long and its size field covers the items and the footer, so a tag
    // with that one item states 48. The version number 2000 marks the second version of the
    // format.
    return items + "APETAGEX" + LE32(2000) + LE32(std::uint32_t(items.size() + 32)) + LE32(count) + LE32(0)
        + QByteArray(8, '\0');
}

TEST_F(TagsTest, ApeTagAfterTheRiffBody)
{
    const QString path = Path(u"ape.wav"_s);
    // The tag lies behind the bytes counted by the RIFF size, so it can be found only from the end
    // of the file, and the chunks in front of it must still be read.
    WriteAll(path, BroadcastWave(QByteArray(160, '\0')) + ApeTag({{"Cue", "2500"}, {"Outro", "9000"}}));
    TRecordingTarget t;
    const TNativeTagData data = Import(path, t);
    EXPECT_TRUE(t.warnings.isEmpty()) << t.warnings.join(u'\n').toStdString();
    ASSERT_TRUE(data.Has(TTagDataType::APE));
    EXPECT_TRUE(data.Has(TTagDataType::BEXT));
    EXPECT_DOUBLE_EQ(t.Cue(ptCueIn), 2.5);
    // Outro is taken as it stands: 9000 ms is 9 s even though the cue in is at 2.5 s, unlike Intro
    // in the MP3 test above.
    EXPECT_DOUBLE_EQ(t.Cue(ptOutro), 9.0);
}

TEST_F(TagsTest, BroadcastExtensionCartAndDisplayChunks)
{
    const QString path = Path(u"bwf.wav"_s);
    WriteAll(path, BroadcastWave(QByteArray(1600, '\0')));
    // Reads without applying at first, so the raw fields can be checked before they compete for
    // the title.
    TNativeTagData data = ReadNativeTagData(path, 0.1);
    EXPECT_TRUE(data.warnings.isEmpty()) << data.warnings.join(u'\n').toStdString();
    ASSERT_TRUE(data.Has(TTagDataType::BEXT));
    EXPECT_EQ(data.bext.originatorReference, u"Ref 42"_s);
    EXPECT_EQ(data.bext.originationDate, u"2024-01-02"_s);
    EXPECT_EQ(data.bext.originationTime, u"10:11:12"_s);
    EXPECT_EQ(data.bext.timeReference, 12345u + (1ull << 32));
    EXPECT_EQ(data.bext.version, 1);
    ASSERT_TRUE(data.Has(TTagDataType::Cart));
    EXPECT_EQ(data.cart.title, u"Cart Title"_s);
    EXPECT_EQ(data.cart.cutID, u"CUT1"_s);
    EXPECT_EQ(data.cart.category, u"NEWS"_s);
    EXPECT_EQ(data.cart.endTime, u"23:59:59"_s);
    EXPECT_EQ(data.cart.levelReference, -12);
    ASSERT_EQ(data.cart.timers.size(), 2u);
    EXPECT_EQ(data.cart.timers[1].usage, u"INTs"_s);
    EXPECT_EQ(data.cart.timers[1].sampleOffset, 2000u);
    EXPECT_EQ(data.cart.tagText, u"Tag text"_s);
    EXPECT_EQ(data.riffDisp, u"Display Title"_s);

    // The extension chunk takes the general part before the display text and the cart.
    TRecordingTarget t;
    ApplyNativeTags(data, t);
    EXPECT_EQ(t.title, u"Bext Description"_s);
    EXPECT_EQ(t.artist, u"Bext Originator"_s);

    // Without the extension chunk, the display text is the title; the cart only fills in
    // when nothing else did.
    data.types.erase(std::find(data.types.begin(), data.types.end(), TTagDataType::BEXT));
    TRecordingTarget d;
    ApplyNativeTags(data, d);
    EXPECT_EQ(d.title, u"Display Title"_s);
    data.types.erase(std::find(data.types.begin(), data.types.end(), TTagDataType::RiffDisp));
    TRecordingTarget c;
    ApplyNativeTags(data, c);
    EXPECT_EQ(c.title, u"Cart Title"_s);
    EXPECT_EQ(c.artist, u"Cart Artist"_s);
}

TEST_F(TagsTest, MusiFileCueHeaderAndRadiohostTrailer)
{
    // A MusiFile header, its block, the location list and two cue records, then the audio.
    const QByteArray audio = ReadAll(Mp3());
    // The frame count of 1000 sits in the header, and the absolute offset of the block, 84, is the
    // last value before the padding to that same length.
    QByteArray h = Fixed("MusiFile", 24) + LE32(1000) + Fixed("", 8) + Fixed("Digas Ver  1.00", 16) + LE16(1);
    h += LE32(84);
    h = Fixed(h, 84);
    // Near the end of its 66 bytes the block holds the absolute offset of the list, 84 + 66 = 150.
    // The parts must therefore be written in just this order and with these lengths.
    QByteArray block = Fixed(LE16(0) + Fixed("", 56) + LE32(84 + 66), 66);
    // The last two bytes are the number of cue records that follow directly; the altered copy
    // further down changes only these.
    QByteArray list = LE16(2) + LE16(0) + LE16(0) + QByteArray(520, '\0') + LE16(0) + LE32(0) + LE16(0) + LE16(3);
    // One record takes 44 bytes: position in frames, type, fillers and a name field of 32 bytes.
    auto record = [](std::uint32_t iFrame, std::uint16_t iType) {
        return LE32(iFrame) + LE16(0) + LE16(iType) + LE32(0) + Fixed("cue", 32);
    };
    // Type 1 is expected as the first ramp, 2 as the second and 4 as the outro. The position
    // 0x80000000 must yield no cue, although its record is still counted among the three.
    QByteArray records = record(100, 1) + record(0x80000000u, 2) + record(500, 4);
    const QString digas = Path(u"digas.mp2"_s);
    WriteAll(digas, h + block + list + records + audio);
    TRecordingTarget t;
    // The length passed in sets the scale, not the real length of the audio: 20 s over 1000 frames
    // is 0.02 s per frame, so frame 500 is at 10 s.
    const TNativeTagData data = ReadNativeTagData(digas, 20.0);
    ApplyNativeTags(data, t);
    ASSERT_TRUE(data.Has(TTagDataType::Digas)) << data.warnings.join(u'\n').toStdString();
    EXPECT_EQ(data.digas.size(), 3u);
    EXPECT_DOUBLE_EQ(t.Cue(ptRamp1), 2.0);  // 100 frames of 20 s / 1000
    EXPECT_TRUE(std::isnan(t.Cue(ptRamp2)));
    EXPECT_DOUBLE_EQ(t.Cue(ptOutro), 10.0);

    // The same header counting more records than the file holds.
    QByteArray lying = list;
    // 60000 records of 44 bytes would need 2640000 bytes, while only 132 follow the list. The
    // reader is expected to drop the cues altogether and name the count.
    lying.replace(lying.size() - 2, 2, LE16(60000));
    const QString hostile = Path(u"digas_hostile.mp2"_s);
    WriteAll(hostile, h + block + lying + records);
    const TNativeTagData bad = ReadNativeTagData(hostile, 20.0);
    EXPECT_FALSE(bad.Has(TTagDataType::Digas));
    ASSERT_EQ(bad.warnings.size(), 1);
    EXPECT_TRUE(bad.warnings[0].contains(u"60000"_s)) << bad.warnings[0].toStdString();

    // A Radiohost trailer: 118 bytes starting with HEAD, 8 more after it.
    QByteArray head = "HEAD" + LE32(1) + LE32(201) + LE32(0) + LE32(21) + LE32(41) + QByteArray(20, '\0');
    // 107 + 8 + 3 makes the 118 bytes. The eight digits are a number written as text; 61 gives 60
    // * 0.05 = 3 s for the ramp.
    head = Fixed(head, 107) + Fixed("00000061", 8) + Fixed("", 3);
    const QString radiohost = Path(u"radiohost.mp3"_s);
    // The trailer is located from the end of the file, so the eight bytes after it have to be
    // there.
    WriteAll(radiohost, audio + head + Fixed("xyz", 8));
    TRecordingTarget r;
    const TNativeTagData rh = ReadNativeTagData(radiohost, 12.0);
    ApplyNativeTags(rh, r);
    ASSERT_TRUE(rh.Has(TTagDataType::Radiohost));
    EXPECT_DOUBLE_EQ(r.Cue(ptCueIn), 0.0);
    EXPECT_DOUBLE_EQ(r.Cue(ptCueOut), 10.0);
    EXPECT_DOUBLE_EQ(r.Cue(ptFadeOut), 9.0);
    EXPECT_DOUBLE_EQ(r.Cue(ptStartNext), 8.0);
    EXPECT_NEAR(r.Cue(ptRamp1), 3.0, 1e-9);
}

// Sizes that point past the end: each case warns, names what it skipped, and what lies
// before the damage still imports.
TEST_F(TagsTest, SizesBeyondTheFileWarnAndTheRestImports)
{
    const QByteArray audio = ReadAll(Mp3());
    const QByteArray v1 = Id3v1("V1 Title", "V1 Artist", "V1 Album", "1999");
    struct Case {
        const char* name;
        QByteArray bytes;
        QString warningHas;
        QString title;
    };
    const QByteArray good = TextFrame("TIT2", "Kept Title");
    // The whole title frame comes first and the frame with the false size second, so the title can
    // be kept when reading stops at TPE1.
    const QByteArray frameTooBig = good + Id3v23Frame("TPE1", QByteArray("\0Someone", 8), 0x0FFFFFF);
    // Each row damages another kind of size: a frame, a whole tag, an item count and a chunk. The
    // second uses 0x0FFFFFFF, the most that four bytes of seven bits can say; the third claims
    // 100000 items where there is one.
    const QList<Case> cases = {
        {"frame beyond the tag", Id3v23Tag(frameTooBig) + audio + v1, u"TPE1"_s, u"Kept Title"_s},
        {"tag beyond the file", Id3v23Tag(good, 0x0FFFFFFF) + audio.left(500), u"claims"_s, u"Kept Title"_s},
        {"APE count beyond the tag", BroadcastWave(QByteArray(160, '\0')) + ApeTag({{"Cue", "2500"}}, 100000),
         u"100000"_s, u"Bext Description"_s},
        {"chunk beyond the file", BroadcastWave(QByteArray(160, '\0'), "LIST" + LE32(0x7FFFFFF0) + "INFO"), u"LIST"_s,
         u"Bext Description"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The files get no suffix, so the reader has to recognise the format from the content.
        const QString path = Path(QString::fromLatin1(c.name).replace(u' ', u'_'));
        WriteAll(path, c.bytes);
        TRecordingTarget t;
        const TNativeTagData data = Import(path, t);
        ASSERT_FALSE(t.warnings.isEmpty());
        EXPECT_TRUE(t.warnings.join(u'\n').contains(c.warningHas)) << t.warnings.join(u'\n').toStdString();
        EXPECT_EQ(t.title, c.title);
        // Only the first row ends with an ID3v1 tag. It must still be found at the end of the file
        // after the ID3v2 tag in front proved damaged.
        if (data.container == TAudioContainer::MPEG && c.bytes.endsWith(v1)) {
            EXPECT_TRUE(data.Has(TTagDataType::ID3v1));
        }
    }

    // An atom of the item list claiming more than its container.
    const QString m4a = Path(u"hostile.m4a"_s);
    RunTool(u"ffmpeg"_s,
            {u"-v"_s, u"error"_s, u"-i"_s, fBase, u"-c:a"_s, u"aac"_s, u"-metadata"_s, u"title=Lost"_s, m4a});
    QByteArray bytes = ReadAll(m4a);
    // An atom starts with a four-byte size followed by its type, so the size to falsify is right
    // before this name. The hex escape ends at the n, which is not a hex digit.
    const int nam = bytes.indexOf("\xA9nam");
    ASSERT_GT(nam, 4);
    // MP4 sizes are big-endian, hence the literal bytes instead of LE32.
    bytes.replace(nam - 4, 4, QByteArray("\x7F\xFF\xFF\xF0", 4));
    WriteAll(m4a, bytes);
    TRecordingTarget t;
    const TNativeTagData data = Import(m4a, t);
    EXPECT_FALSE(data.Has(TTagDataType::MP4));
    ASSERT_EQ(t.warnings.size(), 1);
    EXPECT_TRUE(t.warnings[0].contains(u"nam"_s)) << t.warnings[0].toStdString();
}

// Runs without the fixture, since these functions work on text alone and need neither files nor
// ffmpeg.
TEST(TagsReplayGain, GainsPeaksAndTheirTexts)
{
    struct Parse {
        QString text;
        bool ok;
        double value;
    };
    // The sign, the unit and spaces around the number are optional, and a comma serves as decimal
    // point. Words and empty text are refused.
    for (const Parse& p : QList<Parse> {{u"-6.20 dB"_s, true, -6.2},
                                        {u"+3 dB"_s, true, 3},
                                        {u"1,5dB"_s, true, 1.5},
                                        {u" -0.5 "_s, true, -0.5},
                                        {u"loud"_s, false, 0},
                                        {u""_s, false, 0}}) {
        double value = 0;
        EXPECT_EQ(ParseGainValue(p.text, value), p.ok) << p.text.toStdString();
        // The value is compared only after success; what a failed parse leaves in it is not part
        // of the contract tested here.
        if (p.ok) {
            EXPECT_DOUBLE_EQ(value, p.value) << p.text.toStdString();
        }
    }

    struct Case {
        QStringList pairs;
        TFileImportOptions options;
        bool applies;
        double gain;
    };
    const TFileImportOptions clip {fioReplayGainPreventClipping};
    const TFileImportOptions album {fioReplayGainAlbum};
    // With a peak of 1.2 the limit is 20 log10(1/1.2), about -1.58 dB: a gain of -6.2 is already
    // below it and stays, +3 is cut down to it. Keys match in either case, the last of two equal
    // keys wins, and a gain that is not a number changes nothing.
    const QList<Case> cases = {
        {{u"REPLAYGAIN_TRACK_GAIN=-6.20 dB"_s, u"replaygain_track_peak=1.2"_s}, clip, true, -6.2},
        {{u"REPLAYGAIN_TRACK_GAIN=+3 dB"_s, u"REPLAYGAIN_TRACK_PEAK=1.2"_s}, clip, true, -1.5836},
        {{u"REPLAYGAIN_TRACK_GAIN=+3 dB"_s, u"REPLAYGAIN_TRACK_PEAK=1.2"_s}, {}, true, 3},
        {{u"REPLAYGAIN_TRACK_GAIN=-1"_s, u"REPLAYGAIN_TRACK_GAIN=-2"_s}, {}, true, -2},
        {{u"REPLAYGAIN_TRACK_GAIN=-1"_s, u"REPLAYGAIN_ALBUM_GAIN=-4"_s}, album, true, -4},
        {{u"REPLAYGAIN_TRACK_GAIN=-1"_s}, album, false, 0},  // no fall-back to the track gain
        {{u"REPLAYGAIN_TRACK_GAIN=loud"_s}, {}, false, 0},
    };
    for (const Case& c : cases) {
        TRecordingTarget t;
        // Replaces the default options, fioImportReplayGain included. The rows without options
        // still apply a gain, so ApplyReplayGain leaves that check to its caller.
        t.options = c.options;
        EXPECT_EQ(ApplyReplayGain(c.pairs, t), c.applies) << c.pairs.join(u' ').toStdString();
        // The flag tells a gain that was never set from one of 0 dB.
        EXPECT_EQ(t.amplified, c.applies);
        if (c.applies) {
            EXPECT_NEAR(t.amplification, c.gain, 0.001) << c.pairs.join(u' ').toStdString();
        }
    }
}

// ---- side files ---------------------------------------------------------------------------

class SideFilesTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fAudio = fDir.filePath(u"Song.mp3"_s);
        // The content does not matter, because side files are found by the name of the audio file.
        // These tests therefore need no ffmpeg.
        WriteAll(fAudio, "not really audio");
    }
    void Side(const QString& iName, const QByteArray& iContent) { WriteAll(fDir.filePath(iName), iContent); }

    QTemporaryDir fDir;
    QString fAudio;
};

TEST_F(SideFilesTest, SuffixesMatchWithoutRegardToCase)
{
    struct Case {
        QString onDisk;
        QString extension;
        bool replace;
        bool found;
    };
    // With replace set, the suffix takes the place of .mp3; without it, it is added to the full
    // name, so Song.pfmd is no match for Song.mp3 there. The last two rows check that the whole
    // name must agree, not only its beginning.
    const QList<Case> cases = {
        {u"Song.DBE"_s, u".DBE"_s, true, true},   {u"Song.dbe"_s, u".DBE"_s, true, true},
        {u"song.DbE"_s, u".DBE"_s, true, true},   {u"Song.xml"_s, u".XML"_s, true, true},
        {u"SONG.TXT"_s, u".TXT"_s, true, true},   {u"Song.mp3.PFMD"_s, u".pfmd"_s, false, true},
        {u"song.QMD"_s, u".qmd"_s, true, true},   {u"Song.pfmd"_s, u".pfmd"_s, false, false},
        {u"Song2.dbe"_s, u".DBE"_s, true, false}, {u"Song.dbe.bak"_s, u".DBE"_s, true, false},
    };
    for (const Case& c : cases) {
        // A directory per row keeps the file of one row from satisfying the next.
        QTemporaryDir dir;
        const QString audio = dir.filePath(u"Song.mp3"_s);
        WriteAll(audio, "x");
        WriteAll(dir.filePath(c.onDisk), "x");
        const QString found = FindSideFile(audio, c.extension, c.replace);
        EXPECT_EQ(!found.isEmpty(), c.found) << c.onDisk.toStdString();
        if (c.found) {
            // The result carries the spelling on disk, not the one asked for.
            EXPECT_EQ(found, dir.filePath(c.onDisk));
        }
    }
    // An exact match wins over one that differs in case.
    QTemporaryDir dir;
    // Brackets and an asterisk are wildcards in file patterns, so this name checks that the search
    // takes them literally. The pair of names below needs a file system that tells upper from
    // lower case.
    const QString audio = dir.filePath(u"a[1]*.mp3"_s);
    WriteAll(dir.filePath(u"a[1]*.xml"_s), "x");
    WriteAll(dir.filePath(u"a[1]*.XML"_s), "x");
    EXPECT_EQ(FindSideFile(audio, u".XML"_s), dir.filePath(u"a[1]*.XML"_s));
    EXPECT_EQ(FindSideFile(audio, u".xml"_s), dir.filePath(u"a[1]*.xml"_s));
    // Neither file matches exactly here, so either one is accepted.
    EXPECT_FALSE(FindSideFile(audio, u".Xml"_s).isEmpty());
    EXPECT_TRUE(FindSideFile(dir.filePath(u"a[2]*.mp3"_s), u".Xml"_s).isEmpty());
}

TEST_F(SideFilesTest, DigasFileWinsAndMapsItsKeys)
{
    // The literal is split after the first control byte because the b of "big" would otherwise be
    // read as another hex digit. The bytes 2 and 3 stand for square brackets, which would look
    // like a key if written directly. The empty MUSICID lets MOTIVE supply the external ID, and
    // the album ends at the line break.
    Side(u"song.dbe"_s,
         QByteArray("[TITLE]The \x02"
                    "big\x03 one[PERFORMER]Perf[CLASS]News[MUSICID][MOTIVE]M7"
                    "[FADEOUT]5[INTRO]0:12.500[PLAYOUTGAIN]-2,5[ALBUM]Alb\r\nsecond line ignored"));
    // A valid second side file, present to show that the search stops at the first kind found.
    Side(u"Song.XML"_s, "<titleContent><title><name>Not read</name></title></titleContent>");
    TRecordingTarget t;
    EXPECT_EQ(ReadForeignSideFiles(fAudio, t), TForeignSideFile::Digas);
    EXPECT_TRUE(t.warnings.isEmpty()) << t.warnings.join(u'\n').toStdString();
    EXPECT_EQ(t.title, u"The [big] one"_s);
    EXPECT_EQ(t.artist, u"Perf"_s);
    EXPECT_EQ(t.itemType, pitNews);
    EXPECT_EQ(t.externalID, u"M7"_s);
    EXPECT_DOUBLE_EQ(t.amplification, -2.5);
    EXPECT_DOUBLE_EQ(t.Cue(ptRamp1), 12.5);
    // No cue out and no decoded length yet: the fade-out lands before the start.
    EXPECT_DOUBLE_EQ(t.Cue(ptFadeOut), -5.0);
    EXPECT_EQ(t.Attribute(u"Album"_s), u"Alb"_s);
    // This format closes all parts and cues, even those it had no value for, so tags inside the
    // audio file can no longer add anything.
    EXPECT_TRUE(t.wanted.empty());
    EXPECT_TRUE(t.wantedCues.IsEmpty());
}

TEST_F(SideFilesTest, XmlDialects)
{
    struct Case {
        const char* name;
        QByteArray xml;
        std::function<void(TRecordingTarget&)> check;
    };
    // Each row holds a small document of one dialect and the checks for it; the dialect has to be
    // recognised from the elements alone, as all are saved under the same name.
    const QList<Case> cases = {
        {"title content",
         "<root><titleContent><title><artist>A</artist><name>N</name><itemCode>42</itemCode>"
         "<duration>183500</duration></title></titleContent></root>",
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.title, u"N"_s);
             EXPECT_EQ(t.artist, u"A"_s);
             EXPECT_EQ(t.externalID, u"42"_s);
             EXPECT_DOUBLE_EQ(t.duration, 183.5);
             EXPECT_TRUE(t.Wants(TTagPart::General));  // later tags may still replace them
             EXPECT_FALSE(t.Wants(TTagPart::Duration));
         }},
        {"title row",
         "<DATAPACKET><ROWDATA><ROW TITITELTHEMA=\"Row Title\" TIINTERPRET=\"Row Artist\" TITYP=\"M\" "
         "TIVORLAUF=\"1000\" TIFADEIN=\"500\" TIMITTELTEIL=\"10000\" TIFADEOUT=\"2000\" TINACHLAUF=\"-5\" "
         "TISTARTNEXT=\"9000\" TIALBUMNAME=\"Row Album\"/></ROWDATA></DATAPACKET>",
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.title, u"Row Title"_s);
             EXPECT_EQ(t.itemType, pitMusic);
             // The sections are added up in milliseconds: 1000 + 500 + 10000 + 2000 + 0 = 13500.
             // The cues are the running sums, so the fade-out begins at 1 + 0.5 + 10 = 11.5 s.
             EXPECT_DOUBLE_EQ(t.duration, 13.5);
             EXPECT_DOUBLE_EQ(t.Cue(ptCueIn), 1.0);
             EXPECT_DOUBLE_EQ(t.Cue(ptFadeIn), 1.5);
             EXPECT_DOUBLE_EQ(t.Cue(ptFadeOut), 11.5);
             EXPECT_TRUE(std::isnan(t.Cue(ptCueOut)));  // a negative run-out counts as 0
             // Counted from the cue in: 1 s + 9 s.
             EXPECT_DOUBLE_EQ(t.Cue(ptStartNext), 10.0);
             EXPECT_EQ(t.Attribute(u"Album"_s), u"Row Album"_s);
             EXPECT_TRUE(t.wantedCues.IsEmpty());
         }},
        {"dabis", "<dabisxml><titel><titiTelthema>Dabis</titiTelthema><TIINTRO1>4000</TIINTRO1></titel></dabisxml>",
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.title, u"Dabis"_s);
             EXPECT_DOUBLE_EQ(t.Cue(ptRamp1), 4.0);
         }},
        {"open radio",
         "<OR><Morceau><Morceau_Lib>OR Title</Morceau_Lib><Morceau_Intro>12</Morceau_Intro>"
         "<Morceau_Annee>1984</Morceau_Annee><Extra><Code>X1</Code></Extra><Pointeurs>"
         "<Ptx_FadeIn_Position>2000</Ptx_FadeIn_Position><Ptx_FadeIn_Duration>1500</Ptx_FadeIn_Duration>"
         "<Ptx_Hook_Position>30000</Ptx_Hook_Position><Ptx_Hook_Duration>5000</Ptx_Hook_Duration>"
         "</Pointeurs></Morceau></OR>",
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.title, u"OR Title"_s);
             EXPECT_EQ(t.artist, u"Before"_s);  // no Artiste element: the artist stays
             EXPECT_FALSE(t.HasAttribute(u"Open Radio Category"_s));
             // The intro is given in seconds, while the pointers below are in milliseconds. A
             // pointer's duration is added to its position: 2000 + 1500 gives the fade-in at 3.5
             // s, 30000 + 5000 the hook fade at 35 s.
             EXPECT_DOUBLE_EQ(t.Cue(ptRamp1), 12.0);
             EXPECT_DOUBLE_EQ(t.Cue(ptCueIn), 2.0);
             EXPECT_DOUBLE_EQ(t.Cue(ptFadeIn), 3.5);
             EXPECT_DOUBLE_EQ(t.Cue(ptHookFade), 35.0);
             EXPECT_EQ(t.Attribute(u"Year"_s), u"1984"_s);
             EXPECT_EQ(t.Attribute(u"Code"_s), u"X1"_s);
         }},
        {"export take",
         "<EXPORT><TAKE><GENERIC><GENE_TITLE>Take</GENE_TITLE><GENE_PUB_TIME>2003-04-05T06:07:08.123"
         "</GENE_PUB_TIME></GENERIC><TAKE_PERSONS>"
         "<PERSON><PMAP_SUBFUNC>PERSON_FUNC$PERFORMER#Main Artist</PMAP_SUBFUNC><PERSON_NAME>P1</PERSON_NAME></PERSON>"
         "<PERSON><PMAP_SUBFUNC>PERSON_FUNC$PERFORMER#Main Artist</PMAP_SUBFUNC><PERSON_NAME>P2</PERSON_NAME></PERSON>"
         "<PERSON><PMAP_SUBFUNC>PERSON_FUNC$COMPOSER#Composer</PMAP_SUBFUNC><PERSON_NAME>C1</PERSON_NAME></PERSON>"
         "</TAKE_PERSONS></TAKE></EXPORT>",
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.title, u"Take"_s);
             // Persons with the same function are joined in document order; the function text
             // decides whether a name goes to the artist or to the composer.
             EXPECT_EQ(t.artist, u"P1, P2"_s);
             EXPECT_EQ(t.Attribute(u"Composer"_s), u"C1"_s);
             EXPECT_EQ(t.Attribute(u"Year"_s), u"2003"_s);
         }},
        {"audio metadata",
         "<AudioMetadata><SourceFile><TrackTitle>LM</TrackTitle><ProductGenre>Pop</ProductGenre>"
         "<TrackGenre>Rock</TrackGenre><ISWC>T-1</ISWC></SourceFile></AudioMetadata>",
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.title, u"LM"_s);
             // The genre of the track goes before that of the product.
             EXPECT_EQ(t.Attribute(u"Genre"_s), u"Rock"_s);
             EXPECT_EQ(t.Attribute(u"ISWC"_s), u"T-1"_s);
             EXPECT_FALSE(t.Wants(TTagPart::Attributes));
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        // The audio file is never created; only its name is needed to find the side file.
        const QString audio = dir.filePath(u"x.wav"_s);
        WriteAll(dir.filePath(u"x.xml"_s), c.xml);
        TRecordingTarget t;
        // Set beforehand so that a dialect without an artist element can show that it leaves the
        // artist alone.
        t.artist = u"Before"_s;
        // The first pair maps the element path Extra/Code to an attribute called Code, which the
        // open radio row checks.
        t.openRadioFields = {{u"Code"_s, u"Extra/Code"_s}, {QString(), u"Extra"_s}};
        EXPECT_EQ(ReadForeignSideFiles(audio, t), TForeignSideFile::Xml);
        EXPECT_TRUE(t.warnings.isEmpty()) << t.warnings.join(u'\n').toStdString();
        c.check(t);
    }
}

TEST_F(SideFilesTest, XmlWithADocumentTypeIsRefusedAndStillHidesLaterFiles)
{
    Side(u"Song.xml"_s,
         "<?xml version=\"1.0\"?>\n<!DOCTYPE r [<!ENTITY a \"aaaaaaaaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]>"
         "<titleContent><title><name>&b;</name></title></titleContent>");
    Side(u"Song.mp3.pfmd"_s, "<MediaEntry><cuePoints><cueIn>1</cueIn></cuePoints></MediaEntry>");
    TRecordingTarget t;
    // The result still names the XML file although nothing was taken from it, and the valid cue
    // file beside it is not consulted, which is why no cue appears.
    EXPECT_EQ(ReadForeignSideFiles(fAudio, t), TForeignSideFile::Xml);
    ASSERT_EQ(t.warnings.size(), 1);
    EXPECT_TRUE(t.warnings[0].contains(u"DTD"_s)) << t.warnings[0].toStdString();
    EXPECT_TRUE(t.title.isEmpty());
    EXPECT_TRUE(t.cues.empty());
    // All eight parts remain wanted, so the tags of the audio file can still fill them.
    EXPECT_EQ(t.wanted.size(), 8u);

    // An external entity or a file that is not XML at all: a warning, nothing read.
    for (const QByteArray& xml :
         {QByteArray(
              "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><titleContent><title><name>x</name></title></titleContent>"),
          QByteArray("<titleContent><title>")}) {
        QTemporaryDir dir;
        WriteAll(dir.filePath(u"a.XML"_s), xml);
        TRecordingTarget u;
        EXPECT_EQ(ReadForeignSideFiles(dir.filePath(u"a.wav"_s), u), TForeignSideFile::Xml);
        // Both documents end in a single warning: the first declares a document type, the second
        // breaks off before its elements are closed.
        EXPECT_EQ(u.warnings.size(), 1);
        EXPECT_TRUE(u.title.isEmpty());
    }
}

TEST_F(SideFilesTest, CueFileAndTextLayouts)
{
    // Covers a decimal comma, an unknown element and two named groups. Only the group called HOOK
    // sets hook cues; the 60 in the other group must not replace the 40.
    Side(u"Song.mp3.pfmd"_s,
         "<MediaEntry><cuePoints><cueIn>1.5</cueIn><fullLevel>2,5</fullLevel><next>100</next><bogus>3</bogus>"
         "</cuePoints><otherCuePoints><cueIn>7</cueIn><name>HOOK</name><cueIn>40</cueIn><cueOut>50</cueOut>"
         "</otherCuePoints><otherCuePoints><name>OTHER</name><cueIn>60</cueIn></otherCuePoints></MediaEntry>");
    TRecordingTarget p;
    EXPECT_EQ(ReadForeignSideFiles(fAudio, p), TForeignSideFile::Pfmd);
    EXPECT_DOUBLE_EQ(p.Cue(ptCueIn), 1.5);
    EXPECT_DOUBLE_EQ(p.Cue(ptFadeIn), 2.5);
    EXPECT_DOUBLE_EQ(p.Cue(ptStartNext), 100);
    EXPECT_DOUBLE_EQ(p.Cue(ptHookIn), 40);  // the cue before the name belongs to no group
    EXPECT_DOUBLE_EQ(p.Cue(ptHookOut), 50);
    // The single cues are closed while the CueData part stays open, unlike the first format above,
    // which closes both.
    EXPECT_TRUE(p.wantedCues.IsEmpty());
    EXPECT_TRUE(p.Wants(TTagPart::CueData));

    struct Case {
        QByteArray line;
        TFileImportOptions options;
        std::function<void(TRecordingTarget&)> check;
    };
    // In the Zenon rows ramp and cue positions are absolute, while outro, next start and fade-out
    // count back from the cue out at 200 s: 10000 gives 190, 5000 gives 195 and 3000 gives 197.
    // The fade-out is an optional twelfth field. A line with too few fields warns and takes
    // nothing.
    const QList<Case> cases = {
        {"ID1;Artist;Title;Version;x",
         {fioUkimediaText, fioZenonText},
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.externalID, u"ID1"_s);
             EXPECT_EQ(t.title, u"Version - Title"_s);
             EXPECT_TRUE(t.cues.empty());
         }},
        {"0;ID2;Z Artist;Z Title;4;1000;200000;15000;10000;5000;0",
         {fioZenonText},
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.externalID, u"ID2"_s);
             EXPECT_EQ(t.title, u"Z Title"_s);
             EXPECT_DOUBLE_EQ(t.Cue(ptCueIn), 1.0);
             EXPECT_DOUBLE_EQ(t.Cue(ptCueOut), 200.0);
             EXPECT_DOUBLE_EQ(t.Cue(ptRamp1), 15.0);
             EXPECT_DOUBLE_EQ(t.Cue(ptOutro), 190.0);
             EXPECT_DOUBLE_EQ(t.Cue(ptStartNext), 195.0);
             EXPECT_TRUE(std::isnan(t.Cue(ptFadeOut)));
         }},
        {"0;ID2;A;T;4;1000;200000;0;0;0;0;3000",
         {fioZenonText},
         [](TRecordingTarget& t) { EXPECT_DOUBLE_EQ(t.Cue(ptFadeOut), 197.0); }},
        {"0;ID3;A;T",
         {fioZenonText},
         [](TRecordingTarget& t) {
             EXPECT_EQ(t.warnings.size(), 1);
             EXPECT_TRUE(t.title.isEmpty());
             EXPECT_FALSE(t.wantedCues.IsEmpty());
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line.toStdString());
        QTemporaryDir dir;
        // Only the first line counts, and its line ending must not stick to the last field.
        WriteAll(dir.filePath(u"b.TXT"_s), c.line + "\r\nsecond");
        TRecordingTarget t;
        t.options = c.options;
        EXPECT_EQ(ReadForeignSideFiles(dir.filePath(u"b.flac"_s), t), TForeignSideFile::Text);
        c.check(t);
    }
    // Without either text option a text file is not a side file.
    QTemporaryDir dir;
    WriteAll(dir.filePath(u"c.txt"_s), "a;b;c;d");
    TRecordingTarget none;
    // The same kind of file as above is ignored once no option claims it, so an unrelated text
    // next to the audio does no harm.
    none.options = {};
    EXPECT_EQ(ReadForeignSideFiles(dir.filePath(u"c.mp3"_s), none), TForeignSideFile::None);
}

}  // namespace
