#pragma once
// The level meter of any engine channel: the peak per channel over windows of 10 ms, measured
// by a DSP at a chosen priority (after every processor of higher priority). Used by sources,
// devices, DSP plug-ins and encoders.
//
// Thread rules: the DSP writes on the pulling thread; GetLevels reads what it last published,
// from any thread, without a lock. Creation and destruction on a control thread.
#include "audio/core/audio_intf.h"
#include "classes/model/update_object.h"
#include "platform/audio/engine/audio_toolbox.h"  // TBassLevelData

class TBassLevelInfo : public TUpdateObject, public virtual ILevelInfo {
    SENDALON_CLASS(TBassLevelInfo, TUpdateObject)
public:
    // No queue, no change message.
    static void DeclareClass(TClassDecl& c);

    // Installs the meter on iChannel at DSP priority iPriority; EBassAudio when the channel
    // refuses it.
    TBassLevelInfo(IInstanceData* iInstance, TAudioChannel iChannel, int iPriority);

    // One linear peak per channel.
    void GetLevels(std::vector<float>& oLevels) override;

protected:
    // Removes the meter: it is never called again.
    ~TBassLevelInfo() override;

private:
    TAudioChannel fChannel;
    sendalon::audio::TBassLevelData fLevelData;  // the DSP refers to it: it stays where it is
};
