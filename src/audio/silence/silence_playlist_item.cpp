#include "audio/silence/silence_playlist_item.h"

#include "audio/filesource/bass_file_audio_source.h"
#include "audio/silence/silence_audio.h"
#include "audio/wav/silence_file_data.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/xml/strings.h"

#include <cmath>

void TSilencePlaylistItem::DeclareClass(TClassDecl& c) { c.ID("Silence").Description("Silence"); }

TSilencePlaylistItem::TSilencePlaylistItem(IInstanceData* iInstance) : TCueablePlaylistItem(iInstance) { }

TSilencePlaylistItem::~TSilencePlaylistItem() = default;

void TSilencePlaylistItem::AfterConstruction()
{
    TCueablePlaylistItem::AfterConstruction();
    // Nobody else holds the object yet: no lock, no change message.
    fItemType = SendalonTypes::pitSilence;
}

TPlaylistItemCapabilities TSilencePlaylistItem::GetCapabilities()
{
    TPlaylistItemCapabilities result = TCueablePlaylistItem::GetCapabilities();
    result.Include(SendalonTypes::picEditDuration);
    return result;
}

Ref<IStrings> TSilencePlaylistItem::DoConsistencyCheck()
{
    Ref<IStrings> result = TCueablePlaylistItem::DoConsistencyCheck();
    if (fDuration == 0)
        result->Add(TranslateText("Duration should be greater than 0 seconds."));
    return result;
}

Ref<IAudioSource> TSilencePlaylistItem::BuildSource(TAudioPurpose)
{
    IInstanceData* instance = Instance();
    const double duration = GetDuration();
    // A file source cannot open a WAV file without frames; a silence too short for one frame
    // (a duration of 0 among them) still plays, as a source that ends when it starts.
    if (std::floor(duration * TSilenceFileData::SystemSampleRate(instance)) < 1)
        return Ref<IAudioSource>(Create<TSilenceAudioSource>(instance, this, 0.0).get());
    Ref<TSilenceFileData> data = Create<TSilenceFileData>(instance, duration);
    return Ref<IAudioSource>(Create<TBassFileDataAudioSource>(instance, this, data.get()).get());
}
