// Balancing fixed times and skipping to a clock time: the two operations that change a playlist
// because of what its timing pass found.
#include "playlist/playlist/playlist.h"

#include "classes/model/instance_data.h"
#include "playlist/playlist/playlist_timing.h"

bool TPlaylist::IsFloatable(const TPlaylistItemMetadata& iMetadata)
{
    return iMetadata.fState == pisNormal && iMetadata.fTimingData.Timing == timNormal;
}

// Fills gaps before fixed times with untimed items from below, and pushes untimed items that
// cannot get on air behind regular ones. One move per round, then the list is timed again.
void TPlaylist::BalanceFixTimes()
{
    TUpdateScope<TPlaylist> update(*this);
    InvalidateAllTimingData();
    // Every round moves one item; a list whose hooks answer differently from pass to pass could
    // otherwise keep moving items for ever while the lock is held.
    const int limit = 2 * ItemCount() + 2;
    int moves = 0;
    for (;;) {
        DoCalculateTiming(GetTimingBaseTime());
        const int count = ItemCount();
        bool moved = false;

        for (int i = 0; i < count && !moved; ++i) {
            TPlaylistItemMetadata& m = *DoGetPlaylistItemMetadata(i);
            if (m.fState != pisNormal || !(m.fCalculatedDurations[cdtUnderrun] > 0))
                continue;
            for (int j = i + 1; j < count; ++j) {
                TPlaylistItemMetadata& candidate = *DoGetPlaylistItemMetadata(j);
                if (candidate.fTimingData.PreventFloat)
                    break;
                if (IsFloatable(candidate)) {
                    Move(j, i);
                    moved = true;
                    break;
                }
            }
        }

        for (int i = count - 1; i >= 0 && !moved; --i) {
            TPlaylistItemMetadata& m = *DoGetPlaylistItemMetadata(i);
            if (!IsFloatable(m) || !m.fStatusFlags.Contains(pisfOverflow))
                continue;
            for (int j = i + 1; j <= count; ++j) {
                if (j == count) {
                    if (i < count - 1) {
                        Move(i, count - 1);
                        moved = true;
                    }
                    break;
                }
                TPlaylistItemMetadata& target = *DoGetPlaylistItemMetadata(j);
                if (target.fTimingData.PreventFloat)
                    break;
                if (!target.fStatusFlags.Contains(pisfOverflow) && IsFloatable(target)) {
                    Move(i, j);
                    moved = true;
                    break;
                }
            }
        }

        if (!moved)
            break;
        if (++moves >= limit) {
            DoCalculateTiming(GetTimingBaseTime());
            if (ISystemLog* log = Instance()->GetSystemLog())
                log->Log(lcWarning, QStringLiteral("Balancing the fixed times of playlist \"%1\" stopped after %2 moves")
                                        .arg(fTitle)
                                        .arg(moves));
            break;
        }
    }
}

// Drops the positions that iTime has already passed and starts the one it falls into from the
// point reached. Only positions still to be played with a calculated clock time are compared:
// a position without a start (after a stream, a command, a padded item) says nothing about
// where iTime falls.
void TPlaylist::SkipToTime(TDateTime iTime)
{
    TUpdateScope<TPlaylist> update(*this);
    InvalidateAllTimingData();
    DoCalculateTiming(GetTimingBaseTime());
    int k = -1;
    for (int i = ItemCount() - 1; i >= 0; --i) {
        const TPlaylistItemMetadata& m = *DoGetPlaylistItemMetadata(i);
        const TDateTime start = m.fStartTimes[sttCalculated];
        if (m.fState != pisNormal || !m.fStatusFlags.Contains(pisfRealtime) || start == -1 || fTiming->AbsoluteStart(i) < 0)
            continue;
        if (start <= iTime) {
            k = i;
            break;
        }
    }
    if (k < 0)
        return;
    const TDateTime startAbs = fTiming->AbsoluteStart(k);
    const double passed = (fTiming->Timeline().ToContinuous(iTime, startAbs) - startAbs) * 86400.0;
    Ref<IPlaylistItem> item(DoGetPlaylistItem(k));
    if (k > 0)
        DeleteRange(0, k - 1);
    if (item->IsCueable() && passed > 0)
        item->SetCuePosition(SendalonTypes::ptCueIn, item->GetEffectiveCuePosition(SendalonTypes::ptCueIn) + passed);
}
