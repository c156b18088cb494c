// The cueable item: cue positions and what is derived from them, markers, envelopes, snapshots,
// and the hand-written "Markers" forms beside the declared fields.
#include "playlist/cue/cueable_playlist_item.h"

#include "classes/json/document_tree.h"
#include "classes/enums/enum_conv.h"
#include "classes/envelope/envelope.h"
#include "classes/model/instance_data.h"
#include "classes/threads/mutex.h"
#include "classes/xml/sxml.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "playlist/cue/cue_data.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kMarkers = u"Markers"_s;
const QString kSnapshotMarkers = u"SnapshotMarkers"_s;
const QString kMarker = u"Marker"_s;
const QString kCueData = u"CueData"_s;
const QString kCueDataItem = u"CueDataItem"_s;
const QString kType = u"Type"_s;
const QString kPosition = u"Position"_s;
const QString kClass = u"Class"_s;
const QString kValue = u"Value"_s;

constexpr int Index(TCuePositionType iType) noexcept { return int(iType); }

void CheckType(TCuePositionType iType)
{
    if (Index(iType) < 0 || Index(iType) >= CuePositionCount)
        throw ERangeError(u"Invalid cue position type %1"_s.arg(Index(iType)));
}

// The type whose key is exactly iKey ("Ramp" is the oldest files' name of the first ramp).
bool CuePositionTypeFromKey(const QString& iKey, TCuePositionType& oType)
{
    return TEnum<TCuePositionType>::TryFromKey(iKey, oType, true);
}

// Reads a time text; a text that is no time value reads as 0 (not set).
double ReadTimeValue(IInstanceData* iInstance, const QString& iText)
{
    const double value = TimeStrToSecondsDef(iInstance, iText, 0);
    return std::isfinite(value) ? value : 0;
}

// "Type" and "Position" of a marker element into ioPositions; unknown types are skipped.
void ReadMarkerElement(IInstanceData* iInstance, ISXMLNode& iNode, TCuePositions& ioPositions)
{
    TCuePositionType type;
    if (CuePositionTypeFromKey(iNode.GetAttribute(kType), type))
        ioPositions[size_t(Index(type))] = ReadTimeValue(iInstance, iNode.GetAttribute(kPosition));
}

void ReadMarkersElement(IInstanceData* iInstance, ISXMLNode& iNode, TCuePositions& ioPositions)
{
    Ref<ISXMLNodeList> children = iNode.GetChildNodes();
    const int count = children->GetCount();
    for (int i = 0; i < count; ++i) {
        // Whatever the children are named; one without a known "Type" sets nothing.
        ReadMarkerElement(iInstance, *children->GetItem(i), ioPositions);
    }
}

bool AnySet(const TCuePositions& iPositions)
{
    return std::any_of(iPositions.begin(), iPositions.end(), [](double p) { return p != 0; });
}

void WriteMarkersElement(ISXMLNode& iNode, const QString& iName, const TCuePositions& iPositions)
{
    if (!AnySet(iPositions))
        return;
    Ref<ISXMLDocument> document = iNode.GetOwnerDocument();
    Ref<ISXMLNode> markers = document->CreateElement(iName);
    for (int i = 0; i < CuePositionCount; ++i) {
        if (iPositions[size_t(i)] == 0)
            continue;
        Ref<ISXMLNode> marker = document->CreateElement(kMarker);
        marker->SetAttribute(kType, TEnum<TCuePositionType>::ToKey(TEnum<TCuePositionType>::FromOrd(i)));
        marker->SetAttribute(kPosition, FloatToStr3Dot(iPositions[size_t(i)]));
        markers->AppendChild(marker.get());
    }
    iNode.AppendChild(markers.get());
}

void WriteMarkersMember(IPersistentObject& iObject, const QString& iName, const TCuePositions& iPositions)
{
    if (!AnySet(iPositions))
        return;
    Ref<IPersistentObject> markers = CreatePersistentObject();
    for (int i = 0; i < CuePositionCount; ++i)
        if (iPositions[size_t(i)] != 0)
            markers->SetNumber(TEnum<TCuePositionType>::ToKey(TEnum<TCuePositionType>::FromOrd(i)), iPositions[size_t(i)]);
    iObject.Add(iName, markers);
}

void ReadMarkersMember(IPersistentObject& iObject, const QString& iName, TCuePositions& oPositions)
{
    oPositions.fill(0);
    Ref<IPersistentStorage> member = iObject.FindValue(iName);
    if (!member || member->GetType() != ptObject)
        return;
    Ref<IPersistentObject> markers = member->AsObject();
    for (int i = 0; i < CuePositionCount; ++i) {
        const double value = markers->FindNumber(TEnum<TCuePositionType>::ToKey(TEnum<TCuePositionType>::FromOrd(i)), 0);
        oPositions[size_t(i)] = std::isfinite(value) ? value : 0;
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Helpers

TCuePositions SanitizeCuePositions(const TCuePositions& iPositions, double iDuration)
{
    TCuePositions result = iPositions;
    for (double& p : result)
        if (p < 0 || p > iDuration)
            p = 0;
    const int cueIn = Index(SendalonTypes::ptCueIn);
    const int cueOut = Index(SendalonTypes::ptCueOut);
    const double in = result[size_t(cueIn)];
    for (int i = 0; i < CuePositionCount; ++i)
        if (i != cueIn && result[size_t(i)] < in)
            result[size_t(i)] = 0;
    const double out = result[size_t(cueOut)];
    if (out > 0)
        for (int i = 0; i < CuePositionCount; ++i)
            if (i != cueOut && result[size_t(i)] > out)
                result[size_t(i)] = 0;
    return result;
}

double CalcFadeEnd(IInstanceData* iInstance, const TCuePositions& iPositions, double iFadeDuration, double iDuration)
{
    const TCuePositions s = SanitizeCuePositions(iPositions, iDuration);
    const double fadeOut = s[size_t(Index(SendalonTypes::ptFadeOut))];
    const double fadeEnd = s[size_t(Index(SendalonTypes::ptFadeEnd))];
    const double cueOut = s[size_t(Index(SendalonTypes::ptCueOut))];
    if (fadeOut <= 0)
        return cueOut > 0 ? cueOut : iDuration;
    if (fadeOut < fadeEnd) {
        const double result = std::min(iDuration, fadeEnd);
        return cueOut > 0 ? std::min(result, cueOut) : result;
    }
    if (iInstance && iInstance->HasOption(SendalonTypes::goFadeOutToCueOut) && cueOut > fadeOut)
        return cueOut;
    double length = iFadeDuration;
    if (!(length > 0)) {
        Ref<IInstanceFadeSettings> settings = QueryRef<IInstanceFadeSettings>(iInstance);
        length = settings ? settings->GetDefaultFadeDuration() : kDefaultFadeDuration;
    }
    const double result = std::min(iDuration, fadeOut + length);
    if (cueOut > 0)
        return cueOut <= fadeOut ? fadeOut : std::min(result, cueOut);
    return result;
}

// ---------------------------------------------------------------------------------------------
// The item's parts: markers and envelopes on the item's lock

// Locks whatever mutex the item uses at the moment, so the parts (and the envelope's points, which
// take the envelope's lock) follow the item into a playlist. Once the item is going, Detach makes
// it a plain mutex of its own: a part or point an editor still holds never reaches the item again.
// Each thread's unlock goes to the mutex its lock took, whatever happened in between.
class TCueablePlaylistItem::TPartMutex final : public TInterfacedObject, public IMutex {
public:
    explicit TPartMutex(TCueablePlaylistItem* iItem) : fItem(iItem) {}

    void Lock() override { Acquire(INFINITE_TIMEOUT); }
    bool LockWithTimeout(std::uint32_t iTimeout) override { return Acquire(iTimeout); }
    bool TryLock() override { return Acquire(0); }
    void Unlock() override
    {
        Ref<IMutex> mutex;
        {
            std::lock_guard guard(fGuard);
            const auto held = FindHeld();
            if (held == fHeld.end())
                return;  // not ours to release
            mutex = held->Mutex;
            if (--held->Depth == 0)
                fHeld.erase(held);
        }
        mutex->Unlock();
    }

    // Called by the item before it goes: waits until no thread is inside through the item's lock.
    void Detach()
    {
        TCueablePlaylistItem* item;
        {
            std::lock_guard guard(fGuard);
            item = fItem;
        }
        if (!item)
            return;
        item->LockObjectMutex(INFINITE_TIMEOUT);
        {
            std::lock_guard guard(fGuard);
            fItem = nullptr;
        }
        item->UnlockObjectMutex();
    }

private:
    struct THeld {
        std::thread::id Thread;
        Ref<IMutex> Mutex;
        int Depth;
    };

    std::vector<THeld>::iterator FindHeld()
    {
        const std::thread::id self = std::this_thread::get_id();
        return std::find_if(fHeld.begin(), fHeld.end(), [&](const THeld& h) { return h.Thread == self; });
    }

    bool Acquire(std::uint32_t iTimeout)
    {
        for (;;) {
            TCueablePlaylistItem* item;
            Ref<IMutex> mutex;
            {
                std::lock_guard guard(fGuard);
                item = fItem;
                mutex = item ? item->ObjectMutex() : fOwnMutex;
            }
            // The reference keeps the mutex alive even when the item goes while we wait.
            if (!mutex->LockWithTimeout(iTimeout))
                return false;
            std::lock_guard guard(fGuard);
            if (fItem == item && (!item || item->ObjectMutex().get() == mutex.get())) {
                const auto held = FindHeld();
                if (held != fHeld.end())
                    ++held->Depth;
                else
                    fHeld.push_back({std::this_thread::get_id(), mutex, 1});
                return true;
            }
            // The item switched its lock, or went, while we waited: try again on the new one.
            mutex->Unlock();
        }
    }

    std::mutex fGuard;  // guards fItem and fHeld; never held while waiting for a lock
    TCueablePlaylistItem* fItem;
    const Ref<IMutex> fOwnMutex = NewMutex();
    std::vector<THeld> fHeld;
};

// The markers of one item: any change of the list or of a marker in it is an item change. The
// item is reached through a plain pointer that the item clears before it goes, so a list held
// beyond the item's life reaches nothing.
class TEmbeddedCueData final : public TCueData {
    SENDALON_CLASS(TEmbeddedCueData, TCueData)
public:
    TEmbeddedCueData(IInstanceData* iInstance, TCueablePlaylistItem* iOwner) : TCueData(iInstance, false), fOwnerItem(iOwner)
    {
    }

    // Copies are plain marker lists, tied to no item.
    Ref<IBaseList> CreateEmpty() override { return Ref<IBaseList>(Create<TCueData>(Instance(), OwnsObjects()).get()); }

    // Under the list's lock (the item's).
    void ReleaseOwnerItem()
    {
        BeginRead();
        fOwnerItem = nullptr;
        EndRead();
    }

protected:
    ~TEmbeddedCueData() override = default;

    void DoNotifyChange() override
    {
        const std::uint32_t changes = fChanged;
        TCueData::DoNotifyChange();
        if (changes != 0 && fOwnerItem)
            fOwnerItem->CueDataChange();
    }
    void QueueItemChange(TObjectID iObjectID, std::uint32_t iDetails) override
    {
        TCueData::QueueItemChange(iObjectID, iDetails);
        fChanged |= fDefaultChangedDetails;
    }

private:
    TCueablePlaylistItem* fOwnerItem;  // weak; guarded by the lock
};

// ---------------------------------------------------------------------------------------------
// TCueablePlaylistItem

void TCueablePlaylistItem::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TCueablePlaylistItem>());
}

void TCueablePlaylistItem::DeclareFields(TFieldDecl<TCueablePlaylistItem>& f)
{
    f.Float(&TCueablePlaylistItem::fTempo, "Tempo", 0).Change(cdPITempo);
    f.Float(&TCueablePlaylistItem::fPitch, "Pitch", 0).Change(cdPIPitch);
    f.Serializable(&TCueablePlaylistItem::fCueData, "CueData", true).Filter(pidCueData).Change(cdPICueData);
    f.Serializable(&TCueablePlaylistItem::fVolumeEnvelope, "VolumeEnvelope", true).Change(cdPIVolumeEnvelope);
    f.Serializable(&TCueablePlaylistItem::fSnapshotVolumeEnvelope, "SnapshotVolumeEnvelope", true).Filter(pidSnapshot);
}

TCueablePlaylistItem::TCueablePlaylistItem(IInstanceData* iInstance)
    : TPlayablePlaylistItem(iInstance), fPartMutex(new TPartMutex(this))
{
    // Each part is made on the part lock from the start: a lock of its own, made while its
    // defaults are set and replaced at once, cost every item three mutexes made and retired,
    // a good share of reading a long playlist file. Setting the lock again is then no change.
    Ref<TEmbeddedCueData> cueData;
    {
        TConstructionLockScope lock(fPartMutex.get());
        cueData = Create<TEmbeddedCueData>(iInstance, this);
    }
    cueData->SetSharedLock(fPartMutex);
    fCueData = Ref<ICueData>(cueData.get());

    Ref<TEnvelope> envelope;
    {
        TConstructionLockScope lock(fPartMutex.get());
        envelope = Create<TEnvelope>(iInstance, 0.0, 0.0);
    }
    envelope->SetSharedLock(fPartMutex);
    envelope->SetOnSyncChange([this](TUpdateObject*, TObjectID, TMessageType, std::uint32_t) { VolumeEnvelopeChanged(); });
    fVolumeEnvelope = Ref<IEnvelope>(envelope.get());

    Ref<TEnvelope> snapshot;
    {
        TConstructionLockScope lock(fPartMutex.get());
        snapshot = Create<TEnvelope>(iInstance, 0.0, 0.0);
    }
    snapshot->SetSharedLock(fPartMutex);
    fSnapshotVolumeEnvelope = Ref<IEnvelope>(snapshot.get());
}

TCueablePlaylistItem::~TCueablePlaylistItem()
{
    fCueData.reset();
    fVolumeEnvelope.reset();
    fSnapshotVolumeEnvelope.reset();
}

void TCueablePlaylistItem::BeforeDestruction()
{
    TPlayablePlaylistItem::BeforeDestruction();
    // Parts that an editor still holds outlive the item: they must reach neither the item nor
    // its lock from now on.
    if (auto* cueData = dynamic_cast<TEmbeddedCueData*>(fCueData.get()))
        cueData->ReleaseOwnerItem();
    if (fVolumeEnvelope)
        fVolumeEnvelope->SetOnSyncChange({});
    static_cast<TPartMutex*>(fPartMutex.get())->Detach();
}

TPlaylistItemCapabilities TCueablePlaylistItem::GetCapabilities()
{
    TPlaylistItemCapabilities capabilities = TPlayablePlaylistItem::GetCapabilities();
    capabilities.Include(picCueable);
    return capabilities;
}

double TCueablePlaylistItem::GetCuePosition(TCuePositionType iType)
{
    CheckType(iType);
    TReadScope read(*this);
    return fCuePosition[size_t(Index(iType))];
}

void TCueablePlaylistItem::SetCuePosition(TCuePositionType iType, double iValue)
{
    CheckType(iType);
    // A position that is no number would make every figure of the item, and the start times of
    // everything after it, meaningless.
    if (!std::isfinite(iValue))
        throw ERangeError(u"Invalid cue position: %1"_s.arg(iValue));
    SetFloatField(fCuePosition[size_t(Index(iType))], cdPIPositionValue, iValue, MillisecondTolerance);
}

double TCueablePlaylistItem::GetSnapshotCuePosition(TCuePositionType iType)
{
    CheckType(iType);
    TReadScope read(*this);
    return fSnapshotCuePosition[size_t(Index(iType))];
}

double TCueablePlaylistItem::GetEffectiveCuePosition(TCuePositionType iType)
{
    CheckType(iType);
    TReadScope read(*this);
    TCuePositions positions;
    DoGetEffectiveCuePositions({}, positions);
    return positions[size_t(Index(iType))];
}

TCuePositions TCueablePlaylistItem::GetEffectiveCuePositions()
{
    TReadScope read(*this);
    TCuePositions positions;
    DoGetEffectiveCuePositions({}, positions);
    return positions;
}

void TCueablePlaylistItem::DoGetEffectiveCuePositions(const TCuePositionTypes& iIgnoreCuePositions, TCuePositions& oPositions)
{
    oPositions = fCuePosition;
    for (int i = 0; i < CuePositionCount; ++i)
        if (iIgnoreCuePositions.Contains(TEnum<TCuePositionType>::FromOrd(i)))
            oPositions[size_t(i)] = 0;
    for (int i = 0; i < CuePositionCount; ++i) {
        double& p = oPositions[size_t(i)];
        if (p >= 0)
            continue;
        // Counted from the end. The points that end or hand over playback never fall to 0,
        // which would read as not set.
        const auto type = TEnum<TCuePositionType>::FromOrd(i);
        const bool keepSet = type == SendalonTypes::ptStartNext || type == SendalonTypes::ptFadeOut ||
                             type == SendalonTypes::ptFadeEnd || type == SendalonTypes::ptCueOut;
        p = std::max(fDuration + p, keepSet ? 0.001 : 0.0);
    }
}

double TCueablePlaylistItem::GetTempo() { return ReadField(fTempo); }
void TCueablePlaylistItem::SetTempo(double iValue) { WriteField(fTempo, iValue, cdPITempo); }
double TCueablePlaylistItem::GetPitch() { return ReadField(fPitch); }
void TCueablePlaylistItem::SetPitch(double iValue) { WriteField(fPitch, iValue, cdPIPitch); }

Ref<ICueData> TCueablePlaylistItem::GetCueData() { return fCueData; }
Ref<IEnvelope> TCueablePlaylistItem::GetVolumeEnvelope() { return fVolumeEnvelope; }
Ref<IEnvelope> TCueablePlaylistItem::GetSnapshotVolumeEnvelope() { return fSnapshotVolumeEnvelope; }

Ref<IEnvelope> TCueablePlaylistItem::GetEffectiveVolumeEnvelope()
{
    TReadScope read(*this);
    return QueryRef<IEnvelope>(fVolumeEnvelope->Clone());
}

double TCueablePlaylistItem::EffectivePlaybackEnd(const TCuePositionTypes& iIgnoreCuePositions)
{
    TCuePositions effective;
    DoGetEffectiveCuePositions(iIgnoreCuePositions, effective);
    const TCuePositions s = SanitizeCuePositions(effective, fDuration);
    const double cueIn = s[size_t(Index(SendalonTypes::ptCueIn))];
    const double cueOut = s[size_t(Index(SendalonTypes::ptCueOut))];
    const double startNext = s[size_t(Index(SendalonTypes::ptStartNext))];
    const double fadeOut = s[size_t(Index(SendalonTypes::ptFadeOut))];
    double end = fDuration;
    if (cueOut > 0 && cueOut >= cueIn)
        end = std::min(end, cueOut);
    if (startNext > 0 && startNext >= cueIn)
        end = std::min(end, startNext);
    else if (fadeOut > 0 && fadeOut >= cueIn)
        end = std::min(end, fadeOut);
    return end;
}

double TCueablePlaylistItem::GetEffectivePlaybackEndEx(const TCuePositionTypes& iIgnoreCuePositions)
{
    TReadScope read(*this);
    return EffectivePlaybackEnd(iIgnoreCuePositions);
}

double TCueablePlaylistItem::GetEffectivePlaybackDurationEx(const TCuePositionTypes& iIgnoreCuePositions)
{
    TReadScope read(*this);
    TCuePositions e;
    DoGetEffectiveCuePositions(iIgnoreCuePositions, e);
    const double start = std::max(e[size_t(Index(SendalonTypes::ptCueIn))], e[size_t(Index(SendalonTypes::ptPreroll))]);
    return std::max(0.0, EffectivePlaybackEnd(iIgnoreCuePositions) - start);
}

double TCueablePlaylistItem::GetEffectivePreroll()
{
    TReadScope read(*this);
    TCuePositions e;
    DoGetEffectiveCuePositions({}, e);
    return std::max(0.0, e[size_t(Index(SendalonTypes::ptPreroll))] - e[size_t(Index(SendalonTypes::ptCueIn))]);
}

double TCueablePlaylistItem::EffectiveDisplayEnd()
{
    TCuePositions e;
    DoGetEffectiveCuePositions({}, e);
    const double cueOut = e[size_t(Index(SendalonTypes::ptCueOut))];
    const double startNext = e[size_t(Index(SendalonTypes::ptStartNext))];
    const double fadeOut = e[size_t(Index(SendalonTypes::ptFadeOut))];
    double end = cueOut > 0 ? std::min(cueOut, fDuration) : fDuration;
    IInstanceData* instance = Instance();
    if (instance && startNext > 0 && instance->HasOption(SendalonTypes::goStartNextEffectiveEnd))
        end = std::min(end, startNext);
    if (instance && fadeOut > 0 && instance->HasOption(SendalonTypes::goFadeOutEffectiveEnd))
        end = std::min(end, fadeOut);
    return end;
}

double TCueablePlaylistItem::GetEffectiveDisplayEnd()
{
    TReadScope read(*this);
    return EffectiveDisplayEnd();
}

double TCueablePlaylistItem::GetEffectiveDisplayDuration()
{
    TReadScope read(*this);
    return std::max(0.0, EffectiveDisplayEnd() - GetEffectiveCuePosition(SendalonTypes::ptCueIn));
}

double TCueablePlaylistItem::GetFadeEnd()
{
    TReadScope read(*this);
    TCuePositions e;
    DoGetEffectiveCuePositions({}, e);
    return CalcFadeEnd(Instance(), e, fFadeDuration, fDuration);
}

double TCueablePlaylistItem::GetAudibleDuration()
{
    TReadScope read(*this);
    return std::max(0.0, GetFadeEnd() - GetEffectiveCuePosition(SendalonTypes::ptCueIn));
}

void TCueablePlaylistItem::CueDataChange()
{
    if (IsDeleting())
        return;
    BeginUpdate();
    fChanged |= cdPICueData;
    EndUpdate();
}

void TCueablePlaylistItem::VolumeEnvelopeChanged()
{
    if (IsDeleting())
        return;
    BeginUpdate();
    fChanged |= cdPIVolumeEnvelope;
    EndUpdate();
}

// ---------------------------------------------------------------------------------------------
// Snapshot

void TCueablePlaylistItem::DoCreateSnapshot()
{
    TPlayablePlaylistItem::DoCreateSnapshot();
    fSnapshotCuePosition = fCuePosition;
    fSnapshotVolumeEnvelope->Assign(fVolumeEnvelope.get());
}

void TCueablePlaylistItem::DoDeleteSnapshot()
{
    TPlayablePlaylistItem::DoDeleteSnapshot();
    fSnapshotCuePosition.fill(0);
    fSnapshotVolumeEnvelope->Clear();
}

void TCueablePlaylistItem::DoRevertSnapshot()
{
    TPlayablePlaylistItem::DoRevertSnapshot();
    fCuePosition = fSnapshotCuePosition;
    fVolumeEnvelope->Assign(fSnapshotVolumeEnvelope.get());
    // The positions moved: whoever times the item must hear of it, not only of the revert.
    fChanged |= cdPIPositionValue | cdPIVolumeEnvelope;
}

// ---------------------------------------------------------------------------------------------
// Forms

void TCueablePlaylistItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TPlayablePlaylistItem::DoLoadFromXML(iNode);

    TCuePositions positions{};
    TCuePositions snapshot{};
    IInstanceData* instance = Instance();
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    const int count = children->GetCount();
    for (int i = 0; i < count; ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        const QString name = child->GetNodeName();
        if (name == kMarkers) {
            ReadMarkersElement(instance, *child, positions);
        } else if (name == kSnapshotMarkers) {
            ReadMarkersElement(instance, *child, snapshot);
        } else if (name == kCueData) {
            // Older files kept the positions among the markers.
            Ref<ISXMLNodeList> items = child->GetChildNodes();
            const int itemCount = items->GetCount();
            for (int j = 0; j < itemCount; ++j) {
                Ref<ISXMLNode> item = items->GetItem(j);
                if (item->GetNodeName() == kCueDataItem && item->GetAttribute(kClass) == kMarker)
                    ReadMarkerElement(instance, *item, positions);
            }
        } else {
            // The oldest form: one element per position, named by its type, holding "Value".
            TCuePositionType type;
            if (!CuePositionTypeFromKey(name == u"Ramp"_s ? u"Ramp1"_s : name, type))
                continue;
            Ref<ISXMLNodeList> values = child->GetChildNodes();
            const int valueCount = values->GetCount();
            for (int j = 0; j < valueCount; ++j) {
                Ref<ISXMLNode> value = values->GetItem(j);
                if (value->GetNodeName() == kValue)
                    positions[size_t(Index(type))] = ReadTimeValue(instance, value->GetNodeText());
            }
        }
    }
    fCuePosition = positions;
    fSnapshotCuePosition = snapshot;
}

void TCueablePlaylistItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TPlayablePlaylistItem::DoSaveXMLData(iNode, iFilter);
    if (!(iFilter & pidCueMarkers))
        WriteMarkersElement(*iNode, kMarkers, fCuePosition);
    if (!(iFilter & pidSnapshot))
        WriteMarkersElement(*iNode, kSnapshotMarkers, fSnapshotCuePosition);
}

void TCueablePlaylistItem::DoLoad(IPersistentObject* iObject)
{
    TPlayablePlaylistItem::DoLoad(iObject);
    ReadMarkersMember(*iObject, kMarkers, fCuePosition);
    ReadMarkersMember(*iObject, kSnapshotMarkers, fSnapshotCuePosition);
}

Ref<IPersistentObject> TCueablePlaylistItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TPlayablePlaylistItem::DoSave(iFilter);
    if (!(iFilter & pidCueMarkers))
        WriteMarkersMember(*result, kMarkers, fCuePosition);
    if (!(iFilter & pidSnapshot))
        WriteMarkersMember(*result, kSnapshotMarkers, fSnapshotCuePosition);
    return result;
}

void TCueablePlaylistItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TPlayablePlaylistItem::DoAssign(iSource, iCopy);
    if (auto* source = dynamic_cast<TCueablePlaylistItem*>(iSource ? iSource->GetImplementor() : nullptr)) {
        if (source == this)
            return;
        TReadScope read(*source);
        fCuePosition = source->fCuePosition;
        fSnapshotCuePosition = source->fSnapshotCuePosition;
        return;
    }
    Ref<IPlaylistItem> item = QueryRef<IPlaylistItem>(iSource);
    if (!item || !item->IsCueable())
        return;
    for (int i = 0; i < CuePositionCount; ++i) {
        const auto type = TEnum<TCuePositionType>::FromOrd(i);
        fCuePosition[size_t(i)] = item->GetCuePosition(type);
        fSnapshotCuePosition[size_t(i)] = item->GetSnapshotCuePosition(type);
    }
}
