/*
 * Keeps the values of one playlist position and reports their changes. The stored ID, state and
 * flags pass a change detail of their own with each write. The run-time values pass 0 instead:
 * DoBeginUpdate takes a snapshot of the status flags and calculated durations, and DoEndUpdate
 * compares against it and adds cdMDStatus if something differs. A value that moves and returns
 * within one update therefore reports nothing.
 */
#include "playlist/playlist/item_metadata.h"

#include "classes/persist/serializable.h"

#include <algorithm>
#include <cmath>

// ---------------------------------------------------------------------------------------------
// The stored part

void TPersistentPlaylistItemMetadata::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TPersistentPlaylistItemMetadata>());
}

void TPersistentPlaylistItemMetadata::DeclareFields(TFieldDecl<TPersistentPlaylistItemMetadata>& f)
{
    f.String(&TPersistentPlaylistItemMetadata::fUniqueID, "ID", "").XMLAttribute().Filter(pidMetadataFilter);
    // No default key: the state is always written, "Normal" included.
    f.Enum(&TPersistentPlaylistItemMetadata::fState, "State", "").XMLAttribute().Filter(pidMetadataFilter);
    f.EnumSet(&TPersistentPlaylistItemMetadata::fFlags, "Flags", "Flag", "").Filter(pidMetadataFilter);
}

TPersistentPlaylistItemMetadata::TPersistentPlaylistItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner)
    : TSerializableListMetadata(iInstance, iOwner)
{
}

TPersistentPlaylistItemMetadata::~TPersistentPlaylistItemMetadata() = default;

QString TPersistentPlaylistItemMetadata::GetUniqueID() { return ReadField(fUniqueID); }
void TPersistentPlaylistItemMetadata::SetUniqueID(const QString& iValue) { WriteField(fUniqueID, iValue, cdMDGeneral); }
TPlaylistItemState TPersistentPlaylistItemMetadata::GetState() { return ReadField(fState); }
void TPersistentPlaylistItemMetadata::SetState(TPlaylistItemState iValue) { WriteField(fState, iValue, cdMDState); }
TPlaylistItemFlags TPersistentPlaylistItemMetadata::GetFlags() { return ReadField(fFlags); }
void TPersistentPlaylistItemMetadata::SetFlags(const TPlaylistItemFlags& iValue) { WriteField(fFlags, iValue, cdMDFlags); }

// ---------------------------------------------------------------------------------------------
// The run-time part

namespace {
// Equal within the rounding noise of a double of that size.
bool SameValue(double iA, double iB)
{
    // The tolerance is a 1e-12 part of the smaller magnitude, but at least 1e-12 so that values
    // near zero can still match. For 3600 and 3600.000000001 it is 3.6e-9, so the difference of
    // 1e-9 counts as equal; for 180 and 180.001 it is 1.8e-10, so they differ.
    const double epsilon = std::max(std::min(std::fabs(iA), std::fabs(iB)) * 1e-12, 1e-12);
    return std::fabs(iA - iB) <= epsilon;
}
}  // namespace

// Declares no fields of its own, which keeps the run-time values out of the stored element.
void TPlaylistItemMetadata::DeclareClass(TClassDecl& c) {}

TPlaylistItemMetadata::TPlaylistItemMetadata(IInstanceData* iInstance, TSerializableList* iOwner)
    : TPersistentPlaylistItemMetadata(iInstance, iOwner)
{
}

TPlaylistItemMetadata::~TPlaylistItemMetadata() = default;

TPlaylistItemStatusFlags TPlaylistItemMetadata::GetStatusFlags() { return ReadField(fStatusFlags); }

// Status flags, start times and durations raise nothing themselves: the end of the update
// compares them with what they were when it began.
void TPlaylistItemMetadata::SetStatusFlags(TPlaylistItemStatusFlags iValue) { WriteField(fStatusFlags, iValue, 0); }

TDateTime TPlaylistItemMetadata::GetStartTime(TStartTimeType iType)
{
    TReadScope<TPlaylistItemMetadata> read(*this);
    // The index is not checked, here or in the other array accessors: iType must be a real enum
    // value below the array's size.
    return fStartTimes[std::size_t(iType)];
}

void TPlaylistItemMetadata::SetStartTime(TStartTimeType iType, TDateTime iValue)
{
    WriteField(fStartTimes[std::size_t(iType)], iValue, 0);
}

double TPlaylistItemMetadata::GetCalculatedDuration(TCalculatedDurationType iType)
{
    TReadScope<TPlaylistItemMetadata> read(*this);
    return fCalculatedDurations[std::size_t(iType)];
}

void TPlaylistItemMetadata::SetCalculatedDuration(TCalculatedDurationType iType, double iValue)
{
    WriteField(fCalculatedDurations[std::size_t(iType)], iValue, 0);
}

// Reports cdMDStatus without any comparison, so it also covers what DoEndUpdate does not look at,
// such as a start time that changed alone.
void TPlaylistItemMetadata::NotifyTimingChange()
{
    // The change bit has to be set while this scope is open, because it is the end of the update
    // that reports it.
    TUpdateScope<TPlaylistItemMetadata> update(*this);
    fChanged |= cdMDStatus;
}

void TPlaylistItemMetadata::DoBeginUpdate()
{
    TPersistentPlaylistItemMetadata::DoBeginUpdate();
    // Both snapshots must cover the same values that DoEndUpdate compares; a new compared value
    // needs its copy here too.
    fLastStatusFlags = fStatusFlags;
    fLastCalculatedDurations = fCalculatedDurations;
}

void TPlaylistItemMetadata::DoEndUpdate()
{
    TPersistentPlaylistItemMetadata::DoEndUpdate();
    bool changed = !(fStatusFlags == fLastStatusFlags);
    // Skipped when the flags already differ, and left at the first duration that does, since one
    // difference is enough. Durations go through SameValue so that a recalculation with mere
    // rounding noise raises no change.
    for (int i = 0; i < CalculatedDurationTypeCount && !changed; ++i)
        changed = !SameValue(fCalculatedDurations[std::size_t(i)], fLastCalculatedDurations[std::size_t(i)]);
    if (changed)
        fChanged |= cdMDStatus;
}

void TPlaylistItemMetadata::DoAssign(ISerializable* iSource, bool iCopy)
{
    TPersistentPlaylistItemMetadata::DoAssign(iSource, iCopy);
    // Of the run-time values only the actual start is taken over; status flags, calculated
    // durations and the other start times stay as they are in the target. A source that has only
    // the stored part leaves the start time untouched as well.
    if (auto* source = dynamic_cast<IPlaylistItemMetadata*>(iSource))
        fStartTimes[sttStarted] = source->GetStartTime(sttStarted);
}
