/*
 * An item whose source is silence without an end of its own, and the timing of that source's
 * fade-out. DoFadeOut draws a new ID and posts a delayed message to the source's own queue;
 * HandleMessage ends the source when the message comes back with the latest ID while it still
 * plays. Messages of replaced fades are not withdrawn but dropped on arrival.
 */
#include "audio/silence/infinite_silence_playlist_item.h"

#include "classes/texts/value_text.h"  // ERangeError

#include <QtCore/QRandomGenerator>

#include <cmath>
#include <limits>

using namespace Qt::StringLiterals;

void TInfiniteSilencePlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("InfiniteSilence").Description("Silence (infinite)");
}

TInfiniteSilencePlaylistItem::TInfiniteSilencePlaylistItem(IInstanceData* iInstance) : TPlayablePlaylistItem(iInstance)
{ }

TInfiniteSilencePlaylistItem::~TInfiniteSilencePlaylistItem() = default;

void TInfiniteSilencePlaylistItem::AfterConstruction()
{
    TPlayablePlaylistItem::AfterConstruction();
    fItemType = SendalonTypes::pitSilence;
}

Ref<IAudioSource> TInfiniteSilencePlaylistItem::BuildSource(TAudioPurpose)
{
    return Ref<IAudioSource>(Create<TInfiniteSilenceAudioSource>(Instance(), this).get());
}

void TInfiniteSilenceAudioSource::GetLevels(std::vector<float>& oLevels) { oLevels.assign(1, 0.0f); }

void TInfiniteSilenceAudioSource::DoFadeOut(double iDuration)
{
    const double ms = std::trunc(iDuration * 1000.0);
    // Written as a negated comparison so that NaN, which fails every comparison, is refused too
    // and never reaches the conversion to int.
    if (!(ms <= double(std::numeric_limits<std::int32_t>::max())))
        throw ERangeError(u"Fade duration out of range: %1 s"_s.arg(iDuration));
    // A negative fade is no fade: it ends at once.
    const int delay = ms > 0 ? int(ms) : 0;
    fFadeID = int(QRandomGenerator::global()->bounded(2147483647));
    PostEndOfFade(delay, fFadeID);
}

void TInfiniteSilenceAudioSource::PostEndOfFade(int iDelayMs, int iFadeID)
{
    PostDataMessageDelayed(GetMessageHandle(), iDelayMs, MSG_BASS_ENDOFFADE, {QVariant(iFadeID)}, nullptr);
}

void TInfiniteSilenceAudioSource::HandleMessage(const TMessageRec& iMessage)
{
    TBaseAudioSource::HandleMessage(iMessage);
    // The test for empty data matters: a message without an ID would read as 0, the value fFadeID
    // has before the first fade.
    if (iMessage.MessageType == MSG_BASS_ENDOFFADE && fIsPlaying && !iMessage.Data.isEmpty()
        && iMessage.Data.value(0).toInt() == fFadeID)
        DoEndOfFade();
}
