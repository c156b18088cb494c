#pragma once
// The tags other software writes into audio files, read once per file and then mapped onto
// the item. TagLib reads the families it knows (ID3v2, ID3v1, APE, Vorbis comments, FLAC,
// MP4, ASF, RIFF INFO); our own readers take the broadcast-wave extension, cart chunks, the
// RIFF display text, the MusiFile cue header and the trailer of Radiohost files.
//
// Every size read from the file (tag and frame sizes, atoms, chunks, record counts) is checked
// against the file's size before anything is read with it: a damaged or hostile part is
// skipped with a warning in TNativeTagData::Warnings and everything else still imports.
#include "analysis/tags/tag_target.h"
#include "app/filedata/file_data.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <array>
#include <cstdint>
#include <vector>

enum class TTagDataType { ID3v1, ID3v2, APE, Digas, Ogg, MP4, WMA, RiffDisp, RiffInfo, BEXT, Radiohost, Cart };

// The container, found from the first bytes of the file (never from its name).
enum class TAudioContainer { Unknown, MPEG, WAV, AIFF, FLAC, Ogg, MP4, ASF, APE };

// One ID3v2 frame as GetTagData and the mapping need it.
struct TId3v2Frame {
    enum Kind { Text, UserText, Comment, Lyrics, TermsOfUse, Url, UserUrl, PlayCounter, Popularimeter, Other };
    Kind kind = Other;
    QByteArray id;  // "TIT2", "TXXX", "COMM"...
    QString description;  // TXXX, COMM, USLT, WXXX
    QStringList values;  // text frames: every entry; others: one entry (text, URL, number)
    int rating = 0;  // POPM rating byte
    QString className;  // for frames we do not interpret
};

// The 412 leading bytes of a broadcast-wave extension chunk, decoded.
struct TBextData {
    QString description;  // 256 bytes
    QString originator;  // 32
    QString originatorReference;  // 32
    QString originationDate;  // 10
    QString originationTime;  // 8
    std::uint64_t timeReference = 0;
    std::uint16_t version = 0;
    QByteArray umid;  // 64
};

// The text fields of a cart chunk (version, title, artist, cut ID, client ID, category,
// classification, out cue, start and end date and time, producer app, its version, user def)
// and its level reference and timer list.
struct TCartData {
    QString version, title, artist, cutID, clientID, category, classification, outCue;
    QString startDate, startTime, endDate, endTime, producerAppID, producerAppVersion, userDef;
    std::int32_t levelReference = 0;
    struct Timer {
        QString usage;  // four characters: "SEGs", "INTs"...
        std::uint32_t sampleOffset = 0;
    };
    std::vector<Timer> timers;
    QString tagText;
};

struct TDigasLocInfo {
    std::uint32_t frame = 0;
    std::uint16_t offset = 0;
    std::uint16_t type = 0;
    std::uint32_t colour = 0;
    QString name;
};

struct TRadiohostHead {
    // MagicHEAD, CutStart, CutEnd, FadeIn, FadeOut, Overlap, Unknown1..5
    std::array<std::uint32_t, 11> values {};
    std::uint32_t CutStart() const { return values[1]; }
    std::uint32_t CutEnd() const { return values[2]; }
    std::uint32_t FadeIn() const { return values[3]; }
    std::uint32_t FadeOut() const { return values[4]; }
    std::uint32_t Overlap() const { return values[5]; }
};

// Everything the tags of one file hold.
struct TNativeTagData {
    TAudioContainer container = TAudioContainer::Unknown;
    std::vector<TTagDataType> types;  // in the order found
    bool Has(TTagDataType iType) const;

    // "name=value" lines of the list-shaped tags (APE, Vorbis, MP4, ASF, RIFF INFO), in the
    // order found. Value() answers the first line of that name (case-insensitive), or "".
    QStringList tagData;
    QString Value(const QString& iName) const;
    bool Contains(const QString& iName) const;

    QByteArray id3v1;  // the 128-byte block, when present
    std::vector<TId3v2Frame> id3v2;
    QString riffDisp;
    TBextData bext;
    TCartData cart;
    std::vector<TDigasLocInfo> digas;
    double digasFrameLength = 0;  // seconds per frame
    TRadiohostHead radiohost;
    double radiohostIntro = 0;  // seconds

    QStringList warnings;  // damaged or hostile parts that were skipped
};

// Reads the tags of a file. iDuration is the decoded length in seconds (the MusiFile frame
// length is derived from it). Never raises: an unreadable file gives no types and a warning.
TNativeTagData ReadNativeTagData(IStream* iStream, double iDuration);
TNativeTagData ReadNativeTagData(const QString& iFileName, double iDuration);

// Maps the tags onto the item in the fixed family order (ID3v2, ID3v1, APE, Vorbis, MusiFile,
// MP4, ASF, BEXT, RIFF INFO, RIFF DISP, Radiohost), each family only filling what is still
// wanted where it checks, and removing what it supplied. Nothing happens when nothing is wanted
// (the caller checks that, as it must prepare the file first). Warnings of the data are passed
// to iTarget.Warning.
void ApplyNativeTags(const TNativeTagData& iData, ITagTarget& iTarget);

// One raw tag value by name: an ID3v2 frame ID, optionally followed by "," and a description
// for content frames; without ID3v2 the name in the Vorbis, MP4 or ASF list. False leaves
// oValue unchanged.
bool GetNativeTagValue(const TNativeTagData& iData, const QString& iTag, QString& oValue);

// ReplayGain from name=value pairs onto the item's amplification; true when a gain was set.
bool ApplyReplayGain(const QStringList& iPairs, ITagTarget& iTarget);
// "-6.20 dB", "+3", "1,5 dB" -> decibels; false for anything else. Never raises.
bool ParseGainValue(const QString& iText, double& oValue);
