/*
 * Converts playlists to M3U lines and back, with "#Sendalon" directives for what a plain file line
 * cannot express. Writing recurses from SaveAsM3UData through WriteItem and back for the content
 * of containers. Reading mirrors this: TReader first has the http(s) addresses looked at, then
 * Read and ReadLine consume the lines through one shared position, each container opening a nested
 * Read. Directives such as COLOR or FIXTIME add nothing themselves; they wait in a TPending until
 * AddItem applies them to the next item of their level.
 */
#include "playlistio/formats/m3u_format.h"

#include "playlistio/storage/item_kinds.h"
#include "playlistio/storage/playlist_storage.h"  // StorageErrorMessage, SplitQuotedFields

#include "app/factory/factory.h"
#include "app/http/http_client.h"  // RedactURL
#include "audio/containers/ad_container_playlist_item.h"
#include "audio/containers/region_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"
#include "audio/silence/silence_playlist_item.h"
#include "audio/stream/stream_items.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/colour_text.h"
#include "classes/texts/time_text.h"
#include "classes/xml/strings.h"
#include "playlist/cue/cue_sheet.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/playlist/file_playlist_item_intf.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtCore/QStringDecoder>
#include <QtCore/QUrl>

#include <cmath>
#include <optional>

using namespace SendalonTypes;

namespace m3u {

namespace {

const QString kPrefix = QStringLiteral("#Sendalon ");

// Seconds as the directives write them: whole seconds, the fraction cut off.
int WholeSeconds(double iSeconds)
{
    // The small addend absorbs floating-point error: 179.9999999999 gives 180, while 179.9 still
    // gives 179. Zero, negative and NaN durations give 0.
    return iSeconds > 0 ? static_cast<int>(std::floor(iSeconds + 1e-9)) : 0;
}

// The length an "#EXTINF:" line gives: the duration, cut at a fade end or cue out set before it,
// rounded up to whole seconds.
int ExtInfLength(IPlaylistItem* iItem)
{
    // The earliest of the three ends wins, and a cue position of 0 or less counts as not set. With
    // a duration of 200, a fade end at 180.2 and a cue out at 175.4, the line says 176.
    double length = iItem->GetDuration();
    const double fadeEnd = iItem->GetCuePosition(ptFadeEnd);
    if (fadeEnd > 0 && fadeEnd < length)
        length = fadeEnd;
    const double cueOut = iItem->GetCuePosition(ptCueOut);
    if (cueOut > 0 && cueOut < length)
        length = cueOut;
    // Milliseconds decide: 150 s stored as 150.0000001 is still 150.
    return length > 0 ? static_cast<int>(std::ceil(std::round(length * 1000) / 1000)) : 0;
}

QString ArtistAndTitle(IPlaylistItem* iItem)
{
    const QString artist = iItem->GetArtist();
    const QString title = iItem->GetTitle();
    return artist.isEmpty() ? title : artist + QStringLiteral(" - ") + title;
}

// Appends the lines of one item. The first matching kind decides and returns, so an item that
// answers to several interfaces is written once, and the region and ad containers must be asked
// about before the plain container. An item of no matching kind adds no line.
void WriteItem(IPlaylistItem* iItem, QStringList& ioLines, const TWriteOptions& iOptions)
{
    if (IFilePlaylistItem* file = iItem->AsFile()) {
        if (iOptions.ExtM3U)
            ioLines << QStringLiteral("#EXTINF:%1,%2").arg(ExtInfLength(iItem)).arg(ArtistAndTitle(iItem));
        ioLines << file->GetFilename();
        return;
    }
    if (IsBreakItem(iItem)) {
        ioLines << kPrefix + QStringLiteral("BREAK ") + iItem->GetTitle();
        return;
    }
    if (QueryRef<IDummyPlaylistItem>(iItem)) {
        ioLines << kPrefix + QStringLiteral("DUMMY %1 %2").arg(WholeSeconds(iItem->GetDuration())).arg(iItem->GetTitle());
        return;
    }
    if (std::optional<QString> command = CommandOfItem(iItem)) {
        ioLines << kPrefix + QStringLiteral("COMMAND [%1] %2").arg(iItem->GetTitle(), *command);
        return;
    }
    if (QueryRef<ISilencePlaylistItem>(iItem)) {
        ioLines << kPrefix
                       + QStringLiteral("SILENCE %1 %2").arg(WholeSeconds(iItem->GetDuration())).arg(iItem->GetTitle());
        return;
    }
    if (auto stream = QueryRef<IStreamPlaylistItem>(iItem)) {
        ioLines << kPrefix
                       + QStringLiteral("STREAM %1 [%2] %3")
                             .arg(WholeSeconds(iItem->GetDuration()))
                             .arg(iItem->GetTitle(), stream->GetURL());
        return;
    }
    if (auto region = QueryRef<IRegionContainerPlaylistItem>(iItem)) {
        ioLines << kPrefix + QStringLiteral("BEGINREGIONCONTAINER ") + iItem->GetTitle();
        // Region numbers run from 1 to 255, the same range ReadRegionContainer accepts. Empty
        // regions are left out, and the number on each BEGINREGION line keeps the others in their
        // place when read back.
        for (int n = 1; n <= 255; ++n) {
            if (!region->HasContent(n))
                continue;
            ioLines << kPrefix + QStringLiteral("BEGINREGION %1").arg(n);
            SaveAsM3UData(region->GetContent(n).get(), ioLines, iOptions);
            ioLines << kPrefix + QStringLiteral("ENDREGION");
        }
        ioLines << kPrefix + QStringLiteral("ENDREGIONCONTAINER");
        return;
    }
    if (auto ad = QueryRef<IAdContainerPlaylistItem>(iItem)) {
        ioLines << kPrefix
                       + QStringLiteral("BEGINADCONTAINER \"%1\" %2 %3")
                             .arg(iItem->GetTitle(), DateTimeToISOString(true, false, ad->GetAdSlot()))
                             .arg(ad->GetAdBlock());
        SaveAsM3UData(ad->GetPlaylist().get(), ioLines, iOptions);
        ioLines << kPrefix + QStringLiteral("ENDADCONTAINER");
        return;
    }
    if (auto container = QueryRef<IContainerPlaylistItem>(iItem)) {
        ioLines << kPrefix + QStringLiteral("BEGINCONTAINER ") + iItem->GetTitle();
        SaveAsM3UData(container->GetPlaylist().get(), ioLines, iOptions);
        ioLines << kPrefix + QStringLiteral("ENDCONTAINER");
        return;
    }
    // Live feeds, error items, embedded playlists, cartwall pages: nothing in this format.
}

}  // namespace

// Appends to ioLines without the "#EXTM3U" header, which is why WriteItem can call it for nested
// playlists at any depth. A null playlist adds nothing. Each level holds the read lock of its own
// playlist while its items, and the levels below them, are written.
void SaveAsM3UData(IPlaylist* iPlaylist, QStringList& ioLines, const TWriteOptions& iOptions)
{
    if (!iPlaylist)
        return;
    iPlaylist->BeginRead();
    try {
        const int count = iPlaylist->GetCount();
        for (int i = 0; i < count; ++i)
            WriteItem(iPlaylist->GetItem(i).get(), ioLines, iOptions);
    } catch (...) {
        iPlaylist->EndRead();
        throw;
    }
    iPlaylist->EndRead();
}

QStringList PlaylistToM3ULines(IPlaylist* iPlaylist, const TWriteOptions& iOptions)
{
    QStringList lines;
    if (iOptions.ExtM3U)
        lines << QStringLiteral("#EXTM3U");
    SaveAsM3UData(iPlaylist, lines, iOptions);
    return lines;
}

QByteArray EncodeM3ULines(const QStringList& iLines, bool iUtf8)
{
    QString text;
    for (const QString& line : iLines)
        text += line + QStringLiteral("\r\n");
    // Windows-1252 is used only when it holds every character. One character outside it turns the
    // whole text into UTF-8, even though iUtf8 is false, and the byte order mark in front tells a
    // reader which of the two it has.
    if (!iUtf8) {
        bool lossless = true;
        QByteArray legacy = EncodeWindows1252(text, &lossless);
        if (lossless)
            return legacy;
    }
    return QByteArray("\xEF\xBB\xBF") + text.toUtf8();
}

QStringList DecodeM3ULines(const QByteArray& iBytes)
{
    return DecodeCueTextLines(iBytes);
}

namespace {

// The directives as the reader recognises them, tested against the trimmed line.
struct TDirectives {
    // ReadLine picks values by group number, so adding or removing a bracket here means changing
    // the captured() calls there. Most patterns accept any run of blanks after "#Sendalon", but
    // BeginRegion takes exactly one. Patterns without a closing "$" also match lines with more
    // text behind the directive.
    QRegularExpression EndContainer{QStringLiteral("^#Sendalon\\s+ENDCONTAINER")};
    QRegularExpression BeginContainer{QStringLiteral("^#Sendalon\\s+BEGINCONTAINER(\\s+(.*))?")};
    QRegularExpression EndAdContainer{QStringLiteral("^#Sendalon\\s+ENDADCONTAINER")};
    // The slot field may be empty: that is how an ad container without a slot is written.
    QRegularExpression BeginAdContainer{QStringLiteral("^#Sendalon\\s+BEGINADCONTAINER \"(.*)\" (\\S*) (\\d+)$")};
    QRegularExpression EndRegionContainer{QStringLiteral("^#Sendalon\\s+ENDREGIONCONTAINER$")};
    QRegularExpression EndRegion{QStringLiteral("^#Sendalon\\s+ENDREGION$")};
    QRegularExpression BeginRegionContainer{QStringLiteral("^#Sendalon\\s+BEGINREGIONCONTAINER(\\s+(.*))?")};
    QRegularExpression BeginRegion{QStringLiteral("^#Sendalon BEGINREGION (\\d+)")};
    QRegularExpression Dummy{QStringLiteral("^#Sendalon\\s+DUMMY(\\s+(\\S+)(\\s+(\\S+.*))?)?")};
    QRegularExpression Silence{QStringLiteral("^#Sendalon\\s+SILENCE(\\s+(\\S+)(\\s+(\\S+.*))?)?")};
    QRegularExpression Break{QStringLiteral("^#Sendalon\\s+BREAK(\\s+(\\S+.*))?")};
    QRegularExpression Command{QStringLiteral("^#Sendalon\\s+COMMAND\\s+(\\[(.*)\\]\\s+)?(.*)")};
    QRegularExpression Stream{QStringLiteral("^#Sendalon\\s+STREAM\\s+(\\S+)\\s+(\\[(.*)\\]\\s+)?(.*)")};
    QRegularExpression ID{QStringLiteral("^#Sendalon\\s+ID\\s+(\\S+)(\\s+(.*))?")};
    QRegularExpression Include{QStringLiteral("^#Sendalon\\s+INCLUDE\\s+(.*)")};
    QRegularExpression FixTime{QStringLiteral("^#Sendalon\\s+FIXTIME\\s+(\\d\\d):(\\d\\d):(\\d\\d)(\\s+(.*))?")};
    QRegularExpression Color{QStringLiteral("^#Sendalon\\s+COLOR\\s+(#([0-9a-fA-F]){6})$")};
    QRegularExpression Type{QStringLiteral("^#Sendalon\\s+TYPE\\s+(\\S+)")};
    QRegularExpression Spl{QStringLiteral("^#EXTINF:SPL:(.*)")};
    QRegularExpression Pipe{QStringLiteral("^#EXTINF:(\\d+[.,]\\d+),\\|(.*)")};
};

// The expressions are built once, at the first call, and then shared by all readers; initialising
// a local static is thread-safe in C++.
const TDirectives& Directives()
{
    static const TDirectives directives;
    return directives;
}

// Thrown for a line that cannot be carried out; Read catches it and puts an error item in the
// playlist.
SENDALON_EXCEPTION(EM3ULineError, Exception);

// The item type codes of the outside system's pipe form.
TPlaylistItemType OutsideItemType(const QString& iCode)
{
    bool ok = false;
    // toInt gives 0 for text that is no number, which would land in case 0 as music. That is why
    // this branch alone looks at ok.
    switch (iCode.trimmed().toInt(&ok)) {
    case 0:
    case 7:
    case 8:
        return ok ? pitMusic : pitUnknown;
    case 1:
    case 2:
        return pitJingle;
    case 3:
        return pitBreak;
    case 5:
        return pitDummy;
    case 6:
    case 9:
        return pitVoice;
    case 10:
    case 11:
        return pitAdvertising;
    default:
        return pitUnknown;
    }
}

// What a level of the reader carries over to the next item it adds.
struct TPending {
    // Needs a flag of its own because 0 is a possible colour value and cannot stand for "none".
    bool HaveColor = false;
    TColor Color = 0;
    // A fraction of a day, -1 when none is waiting. Midnight is 0, so the test for a set time has
    // to be >= 0.
    TDateTime FixTime = -1;
    TPlaylistItemType ItemType = pitUnknown;
    std::optional<QString> SplData;
    std::optional<QString> PipeData;
    double PipeDuration = 0;
    // Handed to MakeFileItem. A waiting SPL or pipe line sets it to false, since AddItem then
    // fills in the item from that line's fields.
    bool OwnTasks = true;
};

// Accepts a comma as well as a point as the decimal sign: "212,5" and "212.5" both give 212.5.
double ParseNumber(const QString& iText, bool* oOk)
{
    QString text = iText.trimmed();
    text.replace(u',', u'.');
    return text.toDouble(oOk);
}

// Turns a field of milliseconds into seconds: "1500" gives 1.5. A missing field reads as empty
// text and gives 0, as do unreadable and negative values, so callers need no index check here.
double MillisecondsField(const QStringList& iFields, int iIndex)
{
    bool ok = false;
    const double value = ParseNumber(iFields.value(iIndex), &ok);
    return ok && value > 0 ? value / 1000.0 : 0.0;
}

// Holds references to the context and the lines, so both must outlive the reader. The position is
// passed by reference through all levels: whatever a nested level consumes is consumed for the
// outer one too.
class TReader {
public:
    TReader(const TReadContext& iContext, const QStringList& iLines) : fContext(iContext), fLines(iLines) {}

    // iNested: inside a container, where a closing line ends the level.
    void Read(IPlaylist* iPlaylist, int& ioPos, bool iNested);
    // Asks what the http(s) addresses among the file lines from iPos on hold, all at once.
    void LookAtAddresses(int iPos);

private:
    Ref<IPlaylistItem> NewItem(const char* iClassID)
    {
        return QueryRef<IPlaylistItem>(fContext.Factory->CreateObjectByClassID(IID_IPlaylistItem, QString::fromLatin1(iClassID)));
    }
    void AddItem(IPlaylist* iPlaylist, const Ref<IPlaylistItem>& iItem, TPending& ioPending);
    // The name a file line stands for.
    QString FileLineName(const QString& iRaw) const
    {
        return fContext.URLEncoded ? QUrl::fromPercentEncoding(iRaw.toUtf8()) : iRaw;
    }
    void ReadRegionContainer(IPlaylist* iPlaylist, const QString& iTitle, int& ioPos);
    // One line; false when it closes this level.
    bool ReadLine(IPlaylist* iPlaylist, const QString& iRaw, int& ioPos, TPending& ioPending, bool iNested);
    // Makes a relative name absolute against the playlist's folder: "../ads/spot.mp3" in
    // "D:/lists" becomes "D:/ads/spot.mp3". Addresses and absolute paths pass unchanged, and so
    // does everything when no base folder is given.
    QString ResolvePath(const QString& iName) const
    {
        if (iName.contains(QStringLiteral("://")) || QDir::isAbsolutePath(iName) || fContext.BaseFolder.isEmpty())
            return iName;
        return QDir::cleanPath(QDir(fContext.BaseFolder).filePath(iName));
    }

    const TReadContext& fContext;
    const QStringList& fLines;
    // Keyed by the name FileLineName gives. It stays empty when the context offers no look, and
    // all lines are then treated as files.
    std::map<QString, TAddressProbe> fAddresses;
};

void TReader::LookAtAddresses(int iPos)
{
    if (!fContext.LookAtAddresses)
        return;
    QStringList urls;
    // Runs through all remaining lines, those inside containers included, so that one call covers
    // every level and no nested Read has to wait for servers again.
    for (qsizetype i = iPos; i < fLines.size(); ++i) {
        const QString& raw = fLines[i];
        if (raw.isEmpty() || raw.startsWith(u'#') || raw.trimmed().startsWith(u'#'))
            continue;
        const QString name = FileLineName(raw);
        if (name.startsWith(QLatin1String("http://"), Qt::CaseInsensitive)
            || name.startsWith(QLatin1String("https://"), Qt::CaseInsensitive))
            urls << name;
    }
    if (!urls.isEmpty())
        fAddresses = fContext.LookAtAddresses(urls);
}

void TReader::AddItem(IPlaylist* iPlaylist, const Ref<IPlaylistItem>& iItem, TPending& ioPending)
{
    IPlaylistItem* item = iItem.get();
    if (ioPending.HaveColor)
        item->SetColor(ioPending.Color);
    if (ioPending.ItemType != pitUnknown)
        item->SetItemType(ioPending.ItemType);
    // Colour and type are set before the item joins the playlist, the fixed time only once it is
    // in it. A fixed time also makes the timing hard.
    iPlaylist->Add(item);
    if (ioPending.FixTime >= 0) {
        item->BeginUpdate();
        item->SetTiming(timHard);
        item->SetFixTime(ioPending.FixTime);
        item->EndUpdate();
    }
    const QStringList spl = ioPending.SplData ? SplitQuotedFields(*ioPending.SplData, u'|') : QStringList();
    const QStringList pipe = ioPending.PipeData ? SplitQuotedFields(*ioPending.PipeData, u'|') : QStringList();
    // Field 6 is the last one read, hence more than six fields. With too few, the SPL data is
    // ignored and waiting pipe data gets its turn; if both are complete, SPL wins.
    if (spl.size() > 6) {
        item->BeginUpdate();
        item->SetArtist(spl[0]);
        item->SetTitle(spl[1]);
        bool ok = false;
        const double duration = ParseNumber(spl[2], &ok);
        if (ok)
            item->SetDuration(duration);
        if (item->IsCueable()) {
            item->SetCuePosition(ptCueIn, MillisecondsField(spl, 4));
            item->SetCuePosition(ptRamp1, MillisecondsField(spl, 5));
            item->SetCuePosition(ptFadeOut, MillisecondsField(spl, 6));
        }
        item->EndUpdate();
    } else if (pipe.size() > 14) {
        // The pipe form is read up to field 14. Its type code replaces a type set by an earlier
        // TYPE directive, even when the code is unknown.
        item->BeginUpdate();
        item->SetDuration(ioPending.PipeDuration);
        item->SetArtist(pipe[0]);
        item->SetTitle(pipe[1]);
        item->GetAttributes()->SetValue(QStringLiteral("SPL Category"), pipe[2]);
        item->SetItemType(OutsideItemType(pipe[6]));
        if (item->IsCueable()) {
            item->SetCuePosition(ptRamp1, MillisecondsField(pipe, 7));
            item->SetCuePosition(ptCueIn, MillisecondsField(pipe, 10));
            // The fade out is not given directly but as a length after the start of the next item:
            // 180000 in field 12 and 4000 in field 11 put it at 180 + 4 = 184 s. Without both
            // values it is left alone.
            const double startNext = MillisecondsField(pipe, 12);
            item->SetCuePosition(ptStartNext, startNext);
            const double fade = MillisecondsField(pipe, 11);
            if (startNext > 0 && fade > 0)
                item->SetCuePosition(ptFadeOut, startNext + fade);
            item->SetCuePosition(ptOutro, MillisecondsField(pipe, 14));
        }
        item->EndUpdate();
    }
    // The waiting values serve one item only; without this reset they would colour and time all
    // items after it.
    ioPending = TPending();
}

void TReader::ReadRegionContainer(IPlaylist* iPlaylist, const QString& iTitle, int& ioPos)
{
    auto container = QueryRef<IRegionContainerPlaylistItem>(NewItem("RegionContainer"));
    if (!container)
        throw EM3ULineError(QStringLiteral("No region container class"));
    container->SetTitle(iTitle);
    // Only BEGINREGION lines count at this level, and anything else between regions is skipped.
    // Each region's content goes to a nested Read, which also consumes the closing ENDREGION line.
    while (ioPos < fLines.size()) {
        const QString raw = fLines[ioPos++];
        if (raw == QLatin1String("#Sendalon ENDREGIONCONTAINER"))
            break;
        const QRegularExpressionMatch region = Directives().BeginRegion.match(raw);
        if (!region.hasMatch())
            continue;
        bool ok = false;
        const int number = region.captured(1).toInt(&ok);
        if (!ok || number < 1 || number > 255)
            throw EM3ULineError(QStringLiteral("Invalid region number: %1").arg(region.captured(1)));
        Read(container->GetContent(number).get(), ioPos, true);
    }
    // Adding comes last, so an invalid region number, which throws above, leaves no half-filled
    // container in the playlist.
    iPlaylist->Add(container.get());
}

bool TReader::ReadLine(IPlaylist* iPlaylist, const QString& iRaw, int& ioPos, TPending& ioPending, bool iNested)
{
    const TDirectives& d = Directives();
    // Directives are matched on the trimmed line, but a file name is taken from the raw one,
    // because blanks at its ends may belong to it.
    const QString line = iRaw.trimmed();
    QRegularExpressionMatch m;
    // Each test overwrites m, so captured() refers to the latest expression tried. Captures must
    // be used before the next call.
    const auto matches = [&](const QRegularExpression& iExpression) {
        m = iExpression.match(line);
        return m.hasMatch();
    };
    // A closing line outside every container would end the file early and lose the rest.
    const auto close = [&] {
        if (!iNested)
            throw EM3ULineError(QStringLiteral("Closing line without an opening one"));
        // The kind of closing line is not compared with the opening one: whichever comes first
        // ends the current level.
        return false;
    };

    if (matches(d.EndContainer))
        return close();
    if (matches(d.BeginContainer)) {
        auto container = QueryRef<IContainerPlaylistItem>(NewItem("Container"));
        container->SetTitle(m.captured(2));
        // The nested Read has its own TPending. A colour set before BEGINCONTAINER therefore stays
        // waiting here and goes to the container, not to its first child.
        Read(container->GetPlaylist().get(), ioPos, true);
        AddItem(iPlaylist, container, ioPending);
        return true;
    }
    if (matches(d.EndAdContainer))
        return close();
    if (matches(d.BeginAdContainer)) {
        auto container = QueryRef<IAdContainerPlaylistItem>(NewItem("AdContainer"));
        container->SetTitle(m.captured(1));
        container->SetAdSlot(ISOStringToDateTimeDef(m.captured(2), 0));
        container->SetAdBlock(m.captured(3).toInt());
        Read(container->GetPlaylist().get(), ioPos, true);
        AddItem(iPlaylist, container, ioPending);
        return true;
    }
    if (matches(d.EndRegionContainer) || matches(d.EndRegion))
        return close();
    if (matches(d.BeginRegionContainer)) {
        ReadRegionContainer(iPlaylist, m.captured(2), ioPos);
        return true;
    }
    const bool isDummy = matches(d.Dummy);
    // The short circuit matters: after a DUMMY match the Silence test must not run, or it would
    // overwrite the captures. "DUMMY 30 News" gives "30" in group 2 and "News" in group 4; an
    // absent part leaves the new item's own value.
    if (isDummy || matches(d.Silence)) {
        Ref<IPlaylistItem> item = NewItem(isDummy ? "Dummy" : "Silence");
        if (m.capturedLength(2) > 0)
            item->SetDuration(DurationStrToSeconds(m.captured(2)));
        if (m.capturedLength(3) > 0)
            item->SetTitle(m.captured(4));
        AddItem(iPlaylist, item, ioPending);
        return true;
    }
    if (matches(d.Break)) {
        Ref<IPlaylistItem> item = NewItem("Break");
        if (m.capturedLength(2) > 0)
            item->SetTitle(m.captured(2));
        AddItem(iPlaylist, item, ioPending);
        return true;
    }
    if (matches(d.Command)) {
        Ref<IPlaylistItem> item = NewItem("Command");
        SetCommandOfItem(item.get(), m.captured(3));
        if (!m.captured(2).isEmpty())
            item->SetTitle(m.captured(2));
        AddItem(iPlaylist, item, ioPending);
        return true;
    }
    if (matches(d.Stream)) {
        auto item = QueryRef<IStreamPlaylistItem>(NewItem("Stream"));
        // A "-" stands for no stated duration and leaves the item's own. Without a bracketed title
        // the address in group 4 doubles as the title.
        if (m.captured(1) != QLatin1String("-"))
            item->SetDuration(DurationStrToSeconds(m.captured(1)));
        item->SetTitle(!m.captured(3).isEmpty() ? m.captured(3) : m.captured(4));
        item->SetURL(m.captured(4));
        AddItem(iPlaylist, item, ioPending);
        return true;
    }
    if (matches(d.ID)) {
        // Starts as false so that a context without LookupItem ends in the same error item as an
        // unknown database.
        bool haveDatabase = false;
        Ref<IPlaylistItem> item;
        if (fContext.LookupItem)
            item = fContext.LookupItem(m.captured(1), m.captured(3), haveDatabase);
        if (!haveDatabase) {
            Ref<IPlaylistItem> error = NewItem("Dummy");
            error->SetTitle(TranslateText("Invalid database"));
            error->SetArtist(TranslateText("Error"));
            iPlaylist->Add(error.get());
            return true;
        }
        AddItem(iPlaylist, item, ioPending);
        return true;
    }
    if (matches(d.Include)) {
        if (!fContext.LoadPlaylist)
            throw EM3ULineError(QStringLiteral("Cannot include playlist files here"));
        // A relative name is resolved against the same base folder as the file lines.
        Ref<IPlaylist> included = fContext.LoadPlaylist(ResolvePath(m.captured(1).trimmed()));
        iPlaylist->Append(included.get(), true);
        return true;
    }
    if (matches(d.FixTime)) {
        const int hours = m.captured(1).toInt();
        const int minutes = m.captured(2).toInt();
        const int seconds = m.captured(3).toInt();
        if (hours > 23 || minutes > 59 || seconds > 59)
            throw EM3ULineError(QStringLiteral("Invalid time: %1:%2:%3").arg(m.captured(1), m.captured(2), m.captured(3)));
        // Seconds of the day as a fraction of it: 06:00:00 is 21600 / 86400 = 0.25. The check
        // above rejects 24:00:00, so the value stays below 1.
        ioPending.FixTime = (hours * 3600 + minutes * 60 + seconds) / 86400.0;
        return true;
    }
    if (matches(d.Color)) {
        ioPending.HaveColor = true;
        ioPending.Color = StrToColorDef(m.captured(1), RGBToColor(255, 255, 255));
        return true;
    }
    if (matches(d.Type)) {
        // An unknown key gives pitUnknown, which AddItem takes as "no type set", leaving the
        // item's own type.
        ioPending.ItemType = TEnum<TPlaylistItemType>::FromKey(m.captured(1), pitUnknown, false);
        return true;
    }
    if (matches(d.Spl)) {
        ioPending.SplData = m.captured(1);
        ioPending.OwnTasks = false;
        return true;
    }
    if (matches(d.Pipe)) {
        bool ok = false;
        const double duration = ParseNumber(m.captured(1), &ok);
        ioPending.PipeDuration = ok ? duration : 0;
        ioPending.PipeData = m.captured(2);
        ioPending.OwnTasks = false;
        return true;
    }
    // Skips what no directive claimed: comments, "#EXTM3U" and ordinary "#EXTINF:180,Artist -
    // Title" lines, whose length and title are not taken over.
    if (iRaw.startsWith(u'#'))
        return true;

    // Must be formed exactly as in LookAtAddresses, or the answer for this address would not be
    // found.
    const QString name = FileLineName(iRaw);
    const auto found = fAddresses.find(name);
    const bool asked = found != fAddresses.end();
    if (asked && found->second.Content == TAddressContent::Live) {
        // A station: it plays until it is stopped, as a stream item does.
        auto item = QueryRef<IStreamPlaylistItem>(NewItem("InfiniteStream"));
        item->SetURL(name);
        item->SetTitle(!found->second.StationName.isEmpty() ? found->second.StationName : RedactURL(name));
        AddItem(iPlaylist, item, ioPending);
        return true;
    }
    // Tested only after the station case, so live addresses can be read even where no file items
    // can be made.
    if (!fContext.MakeFileItem)
        throw EM3ULineError(QStringLiteral("Cannot make items from files here"));
    // Only an address that was asked and gave no answer passes false as the last argument. Refused
    // addresses, finite ones and local files pass true.
    const bool unanswered = asked && found->second.Content == TAddressContent::Unreachable;
    Ref<IPlaylistItem> item = fContext.MakeFileItem(ResolvePath(name), ioPending.OwnTasks, !unanswered);
    if (!item)
        throw EM3ULineError(QStringLiteral("No item for file: %1").arg(name));
    AddItem(iPlaylist, item, ioPending);
    return true;
}

void TReader::Read(IPlaylist* iPlaylist, int& ioPos, bool iNested)
{
    TPending pending;
    while (ioPos < fLines.size()) {
        // The position moves on before the line is handled, so a line that throws is never read
        // twice and the loop always ends.
        const QString raw = fLines[ioPos++];
        if (raw.isEmpty())
            continue;
        try {
            if (!ReadLine(iPlaylist, raw, ioPos, pending, iNested))
                return;
        } catch (const std::exception& e) {
            // A failed line leaves a visible trace in the playlist, with its text as title and the
            // reason as an attribute, and reading goes on. AddItem also uses up the waiting
            // values, so they do not slip to the item after the failed one.
            Ref<IPlaylistItem> error = NewItem("Dummy");
            error->SetTitle(QStringLiteral("M3U IMPORT ERROR: ") + raw);
            error->GetAttributes()->SetValue(QStringLiteral("Error Message"), StorageErrorMessage(e));
            AddItem(iPlaylist, error, pending);
        }
    }
}

}  // namespace

// Reads from ioPos to the end of the lines and leaves ioPos there, since a closing line at this
// level is an error and does not end it. The look has to come first, because ReadLine consults its
// answers.
void LoadFromM3UData(const TReadContext& iContext, IPlaylist* iPlaylist, const QStringList& iLines, int& ioPos)
{
    TReader reader(iContext, iLines);
    reader.LookAtAddresses(ioPos);
    reader.Read(iPlaylist, ioPos, false);
}

}  // namespace m3u
