/*
 * Collects the start times of a mix's tracks and writes them out as cue sheet text. Accepted
 * entries, and the accepted track markers inside them, are gathered under the list's read lock
 * into a map keyed by rounded milliseconds. The map sorts them and lets a later track replace an
 * earlier one with the same key, so numbers are given only in a second pass, after the lock is
 * released.
 */
#include "classes/texts/cue_text.h"
#include "playlistio/formats/cue_sheet_writer.h"

#include "audio/mux/multi_playlist.h"
#include "classes/enums/enum_conv.h"
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cue_sheet.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QFileInfo>

#include <algorithm>
#include <cmath>
#include <map>

using namespace SendalonTypes;

namespace {

// What one TRACK block needs. Position keeps the unrounded seconds, as the rounding serves the map
// key only; an ItemType of pitUnknown suppresses the REM line.
struct TTrackInfo {
    double Position = 0;
    QString Artist;
    QString Title;
    TPlaylistItemType ItemType = pitUnknown;
};

// Positions as milliseconds, so two tracks computed by different sums still meet.
std::int64_t PositionKey(double iSeconds) { return std::llround(iSeconds * 1000); }

// The cue sheets' own quoting, shared with the aircheck's sheets.
QString Quoted(const QString& iText) { return CueSheetQuoted(iText); }

}  // namespace

QString CueSheetIndexTime(double iSeconds)
{
    // Never beyond what a sheet may hold (and never a count that overflows on the way).
    const double seconds = std::isnan(iSeconds) ? 0.0 : std::clamp(iSeconds, 0.0, kMaxCueSheetMinutes * 60);
    // Everything after this rounding is whole-number arithmetic. 3725.5 s is 3725500 ms: 62
    // minutes, 5 seconds, and 500 * 75 / 1000 = 37 frames, so "62:05:37". Frames are cut off, not
    // rounded: 999 ms gives 74, never an invalid 75.
    const std::int64_t milliseconds = std::llround(seconds * 1000);
    const std::int64_t minutes = milliseconds / 60000;
    const std::int64_t wholeSeconds = milliseconds / 1000 % 60;
    const std::int64_t frames = milliseconds % 1000 * 75 / 1000;
    return QStringLiteral("%1:%2:%3")
        .arg(minutes, 2, 10, QLatin1Char('0'))
        .arg(wholeSeconds, 2, 10, QLatin1Char('0'))
        .arg(frames, 2, 10, QLatin1Char('0'));
}

QStringList CreateCueSheet(IMultiPlaylist* iList, const QString& iFilename, double iMinCueIn,
                           const TSetOfByte& iRegions, const TPlaylistItemTypes& iItemTypes)
{
    QStringList lines;
    const QFileInfo file(iFilename);
    QString type = file.suffix().toUpper();
    if (type == QLatin1String("WAV"))
        type = QStringLiteral("WAVE");
    lines << QStringLiteral("FILE %1 %2").arg(Quoted(file.fileName()), type);

    std::map<std::int64_t, TTrackInfo> tracks;
    iList->BeginRead();
    try {
        const int count = iList->GetCount();
        for (int i = 0; i < count; ++i) {
            const TMultiPlaylistEntry entry = iList->GetEntry(i);
            IPlaylistItem* item = entry.Item.get();
            if (!item || !iItemTypes.Contains(item->GetItemType()) || entry.Region < 0 || entry.Region > 255
                || !iRegions.test(std::size_t(entry.Region)))
                continue;
            // Offset is where the item's own position 0 would lie, so the cue in is added to it.
            // With Offset 10, cueIn 2 and iMinCueIn 2 the track begins at 10, and a marker at 32
            // lands at 10 + 32 - 2 = 40.
            const double cueIn = item->GetEffectiveCuePosition(ptCueIn);
            const double end = item->GetEffectivePlaybackEnd();
            const double base = std::max(0.0, entry.Offset + cueIn - iMinCueIn);
            tracks[PositionKey(base)] = {base, item->GetArtist(), item->GetTitle(), item->GetItemType()};
            Ref<ICueData> cueData = item->GetCueData();
            if (!cueData)
                continue;
            const int markers = cueData->GetCount();
            for (int m = 0; m < markers; ++m) {
                auto track = QueryRef<ITrackCueDataItem>(cueData->GetItem(m));
                if (!track)
                    continue;
                const double position = track->GetPosition();
                const TPlaylistItemType markerType = track->GetItemType();
                // A marker outside the played part of the item has no place in the rendering. One
                // of unknown type is kept whatever iItemTypes holds.
                if (position < cueIn || position > end
                    || !(markerType == pitUnknown || iItemTypes.Contains(markerType)))
                    continue;
                const double at = base + position - cueIn;
                tracks[PositionKey(at)] = {at, track->GetArtist(), track->GetTitle(), markerType};
            }
        }
    } catch (...) {
        // The read lock must be given back on a throw too, before the error travels on.
        iList->EndRead();
        throw;
    }
    iList->EndRead();

    int number = 0;
    for (const auto& [key, track] : tracks) {
        lines << QStringLiteral("  TRACK %1 AUDIO").arg(++number, 2, 10, QLatin1Char('0'));
        lines << QStringLiteral("    TITLE ") + Quoted(track.Title);
        lines << QStringLiteral("    PERFORMER ") + Quoted(track.Artist);
        if (track.ItemType != pitUnknown)
            lines << QStringLiteral("    REM SENDALON_ITEMTYPE ") + Quoted(TEnum<TPlaylistItemType>::ToKey(track.ItemType));
        lines << QStringLiteral("    INDEX 01 ") + CueSheetIndexTime(track.Position);
    }
    return lines;
}
