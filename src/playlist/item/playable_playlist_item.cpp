// The playable item base: fade, amplification, padding and the padding kept in a snapshot.
#include "playlist/item/playable_playlist_item.h"

void TPlayablePlaylistItem::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TPlayablePlaylistItem>());
}

void TPlayablePlaylistItem::DeclareFields(TFieldDecl<TPlayablePlaylistItem>& f)
{
    // The change detail named in a row matches the one its setter passes to WriteField; keep the
    // two alike when changing either.
    f.Float(&TPlayablePlaylistItem::fFadeDuration, "FadeDuration", 0).Filter(pidFadeDuration).Change(cdPIItemData);
    f.Float(&TPlayablePlaylistItem::fAmplification, "Amplification", 0).Filter(pidAmplification).Change(cdPIItemData);
    f.TimeValue(&TPlayablePlaylistItem::fPadding, "Padding", 0).Filter(pidOther).Change(cdPIPositionValue);
    // The snapshot copy has no setter and no change detail here; CreateSnapshot and its
    // counterparts in the base report the change.
    f.TimeValue(&TPlayablePlaylistItem::fSnapshotPadding, "SnapshotPadding", 0).Filter(pidSnapshot);
}

TPlayablePlaylistItem::TPlayablePlaylistItem(IInstanceData* iInstance) : TPlaylistItem(iInstance) {}

TPlayablePlaylistItem::~TPlayablePlaylistItem() = default;

TPlaylistItemCapabilities TPlayablePlaylistItem::GetCapabilities()
{
    // Starts from the base's set and adds to it. picPlayable is what IsPlayable looks for, and
    // DoErrorCheck builds a source only when it is there.
    TPlaylistItemCapabilities capabilities = TPlaylistItem::GetCapabilities();
    capabilities.Include(picPlayable);
    return capabilities;
}

double TPlayablePlaylistItem::GetFadeDuration() { return ReadField(fFadeDuration); }
void TPlayablePlaylistItem::SetFadeDuration(double iValue) { WriteField(fFadeDuration, iValue, cdPIItemData); }
double TPlayablePlaylistItem::GetAmplification() { return ReadField(fAmplification); }
void TPlayablePlaylistItem::SetAmplification(double iValue) { WriteField(fAmplification, iValue, cdPIItemData); }
double TPlayablePlaylistItem::GetPadding() { return ReadField(fPadding); }
void TPlayablePlaylistItem::SetPadding(double iValue) { WriteField(fPadding, iValue, cdPIPositionValue); }
double TPlayablePlaylistItem::GetSnapshotPadding() { return ReadField(fSnapshotPadding); }

TSetOfByte TPlayablePlaylistItem::GetRegions(std::uint8_t iDefault)
{
    TSetOfByte regions;
    // The base item returns an empty set; an item with audio lies in the one region the caller
    // names.
    regions.set(iDefault);
    return regions;
}

// The three hooks run inside the base's update scope, so they touch the fields directly. With a
// padding of 2, a snapshot keeps 2; if the padding then becomes 5, a revert brings back 2.
void TPlayablePlaylistItem::DoCreateSnapshot() { fSnapshotPadding = fPadding; }
void TPlayablePlaylistItem::DoDeleteSnapshot() { fSnapshotPadding = 0; }
void TPlayablePlaylistItem::DoRevertSnapshot() { fPadding = fSnapshotPadding; }
