/*
 * Arms and re-arms the channel syncs that report passed markers. Each marker's metadata remembers
 * its sync id and the position it was armed for, and IncUpdateState compares that with the list to
 * find what needs arming. The setters only change state inside an update and leave the arming to
 * IncUpdateState. A fired sync posts its id, which FindItem maps back to the marker.
 */
#include "audio/source/bass_cue_data.h"

#include "platform/audio/engine/channel.h"

using namespace sendalon::audio;

void TBassCueDataItemMetadata::DeclareClass(TClassDecl& c) { c.Queue(mqtNone).ChangeMessage(MSG_NONE); }

TBassCueData::TBassCueData(IInstanceData* iInstance, bool iOwnsObjects) : TCueData(iInstance, iOwnsObjects) { }

TBassCueData::~TBassCueData()
{
    // Syncs still armed would post for markers no list holds any more.
    if (fChannel)
        for (int i = 0; i < ItemCount(); ++i)
            if (auto* metadata = dynamic_cast<IBassCueDataItemMetadata*>(MetadataAt(i)))
                if (const SyncId sync = metadata->GetSync())
                    fChannel->removeSync(sync);
}

void TBassCueData::SetChannel(TAudioChannel iValue)
{
    TUpdateScope update(*this);
    if (fChannel == iValue)
        return;
    fChannel = std::move(iValue);
    // The syncs on another channel are no use: every marker is armed anew on this one.
    for (int i = 0; i < ItemCount(); ++i)
        if (auto* metadata = dynamic_cast<IBassCueDataItemMetadata*>(MetadataAt(i))) {
            // Only the id is forgotten; nothing is removed from the previous channel. The position
            // of -1 makes the marker look moved, so IncUpdateState arms it.
            metadata->SetSync(0);
            metadata->SetPosition(-1.0);
        }
    ForceChange();
}

void TBassCueData::SetCallbackInfo(TBassCallbackInfoRef iValue)
{
    TUpdateScope update(*this);
    fCallbackInfo = std::move(iValue);
}

void TBassCueData::SetStartPos(double iValue) { WriteFieldDefault(fStartPos, iValue); }

Ref<ICueDataItem> TBassCueData::FindItem(SyncId iSync)
{
    TReadScope read(*this);
    // Unarmed markers all store 0, so a search for 0 would return the first of them.
    if (iSync == 0)
        return nullptr;
    for (int i = 0; i < ItemCount(); ++i)
        if (auto* metadata = dynamic_cast<IBassCueDataItemMetadata*>(MetadataAt(i)))
            if (metadata->GetSync() == iSync)
                return QueryRef<ICueDataItem>(ItemAt(i));
    return nullptr;
}

Ref<IBassCueDataItemMetadata> TBassCueData::GetSyncInfo(int iIndex)
{
    return QueryRef<IBassCueDataItemMetadata>(GetListItemMetadata(iIndex));
}

Ref<IInterface> TBassCueData::CreateItemMetadata(IInterface*)
{
    Ref<TBassCueDataItemMetadata> metadata = Create<TBassCueDataItemMetadata>(Instance());
    // Metadata and list share one mutex, so holding the list's lock covers the sync ids as well.
    metadata->SetSharedLock(ObjectMutex());
    return Ref<IInterface>(static_cast<IBassCueDataItemMetadata*>(metadata.get()));
}

void TBassCueData::DoAfterDelete(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    if (auto* metadata = dynamic_cast<IBassCueDataItemMetadata*>(iMetadata))
        if (const SyncId sync = metadata->GetSync()) {
            if (fChannel)
                fChannel->removeSync(sync);
            metadata->SetSync(0);
        }
    TCueData::DoAfterDelete(iItem, iMetadata, iIndex);
}

void TBassCueData::IncUpdateState()
{
    TCueData::IncUpdateState();
    if (!fChannel)
        return;
    // A new start shifts every marker's frame although no marker moved, so all are armed again.
    const bool startMoved = fStartPos != fLastStartPos;
    for (int i = 0; i < ItemCount(); ++i) {
        auto* item = dynamic_cast<ICueDataItem*>(ItemAt(i));
        auto* metadata = dynamic_cast<IBassCueDataItemMetadata*>(MetadataAt(i));
        if (!item || !metadata)
            continue;
        const double position = item->GetPosition();
        if (position == metadata->GetPosition() && !startMoved)
            continue;
        if (const SyncId old = metadata->GetSync()) {
            fChannel->removeSync(old);
            metadata->SetSync(0);
        }
        // Stored even if no sync follows, so an unreachable marker is not tried again at each
        // update.
        metadata->SetPosition(position);
        // With a start of 10 s, a marker at 12.5 s lies 2.5 s into the channel, frame 120000 at 48
        // kHz. One at 8 s comes out negative and gets no sync.
        const std::int64_t frame = fChannel->secondsToFrames(position - fStartPos);
        // A marker before the channel's start is never passed; a refused sync stays 0.
        if (frame < 0)
            continue;
        // The callback holds its own reference, so the record outlives this object if need be.
        TBassCallbackInfoRef info = fCallbackInfo;
        SyncSpec spec;
        spec.kind = SyncKind::Position;
        spec.position = frame;
        spec.delivery = SyncDelivery::Queued;
        metadata->SetSync(fChannel->setSync(spec, [info](const SyncEvent& iEvent) {
            if (info)
                info->Post(MSG_BASS_CUESYNC, {QVariant::fromValue<qulonglong>(iEvent.sync)});
        }));
    }
    // Not reached without a channel, so a start position set earlier still counts as moved once a
    // channel arrives.
    fLastStartPos = fStartPos;
}
