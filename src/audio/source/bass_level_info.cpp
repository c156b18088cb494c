/*
 * Attaches a level-measuring DSP to a channel for as long as the object lives and copies out its
 * readings on request.
 */
#include "audio/source/bass_level_info.h"

#include "platform/audio/engine/channel.h"

void TBassLevelInfo::DeclareClass(TClassDecl& c) { c.Queue(mqtNone).ChangeMessage(MSG_NONE); }

TBassLevelInfo::TBassLevelInfo(IInstanceData* iInstance, TAudioChannel iChannel, int iPriority)
    : TUpdateObject(iInstance), fChannel(std::move(iChannel))
{
    // Checked before the channel is dereferenced below; the exception leaves no object behind.
    if (!fChannel)
        throw EBassAudio(QStringLiteral("No channel to measure"));
    sendalon::audio::SetLevelMeterDSP(*fChannel, fLevelData, iPriority);
}

TBassLevelInfo::~TBassLevelInfo()
{
    if (fChannel && fLevelData.DSP)
        sendalon::audio::RemoveLevelMeterDSP(*fChannel, fLevelData);
}

void TBassLevelInfo::GetLevels(std::vector<float>& oLevels) { oLevels = sendalon::audio::GetLevels(fLevelData); }
