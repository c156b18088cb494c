#pragma once
// The silence detector: a stream plug-in that raises an alarm when every sample passing it has
// stayed below "Threshold" (dBFS) for "Duration" seconds, and reports the end of the silence at
// the first sample at or above it. The alarm starts the silence actions in the background, the
// end the recovery actions; observers and subscribers get MSG_SILENCE_ALARM / MSG_SILENCE_OK.
//
// The detector measures on the pulling thread and only raises an engine notice; the notice is
// posted to the plug-in's queue (the shared "Default" dispatcher) where the actions start.
// Changing a setting of a running detector restarts it: a silence in progress is timed again.
// It measures only while the instance has the silence detector module (silence_detector_module.h);
// without it the attach fails with "Module not found".
//
// The action lists are made by the factory (IID_IActionList) and stored with the settings, as
// the nested lists "SilenceActions" and "RecoveryActions" (their XML in the section), read back
// as they were written. Editing them in place leaves a running detector's timing alone: the
// next alarm runs the edited list. Where no kind of action list is registered the detector holds
// lists that keep what they were given but cannot run it; the alarm still reaches observers.
#include "audio/dsp/base_bass_dsp_plugin.h"
#include "platform/audio/engine/audio_toolbox.h"

class IActionList;
struct TBassCallbackInfo;

inline constexpr QUuid IID_ISilenceDetectorDSPPlugin {0x3A7D5E21, 0x9C4B, 0x4F81, 0xB2, 0x6E, 0x5D, 0x11, 0x08, 0xF3, 0xC9, 0x47};

class ISilenceDetectorDSPPlugin : public virtual IDSPPlugin {
public:
    virtual std::int32_t GetThreshold() = 0;
    virtual void SetThreshold(std::int32_t iValue) = 0;
    virtual double GetDuration() = 0;
    virtual void SetDuration(double iValue) = 0;
    virtual Ref<IActionList> GetSilenceActions() = 0;
    virtual Ref<IActionList> GetRecoveryActions() = 0;
};

class TSilenceDetectorDSPPlugin : public TBaseBassDSPPlugin,
                                  public virtual IStreamDSPPlugin,
                                  public virtual ISilenceDetectorDSPPlugin {
    SENDALON_CLASS(TSilenceDetectorDSPPlugin, TBaseBassDSPPlugin)
public:
    // A stored action list was given anew (SetValue); the measuring goes on.
    static constexpr std::uint32_t ctActions = 0x200;
    static constexpr double kDefaultAlarmDuration = 10;
    // The longest duration timed (about 11.5 days); a longer, infinite or negative one is timed
    // at the nearest end, one that is no number at the default, with a warning in the log.
    static constexpr double kMaxAlarmDuration = 1e6;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TSilenceDetectorDSPPlugin>& f);
    explicit TSilenceDetectorDSPPlugin(IInstanceData* iInstance);

    TDSPPluginCapabilities GetCapabilities() override;
    std::int32_t GetThreshold() override;
    void SetThreshold(std::int32_t iValue) override;
    double GetDuration() override;
    void SetDuration(double iValue) override;
    Ref<IActionList> GetSilenceActions() override;
    Ref<IActionList> GetRecoveryActions() override;

    // Whether the detector is in a silence now (as the pull last left it).
    bool IsSilence();
    // Alarms and ends handled so far.
    int GetAlarmCount();
    int GetRecoveryCount();

protected:
    ~TSilenceDetectorDSPPlugin() override;
    void DoAttachWorkerStream() override;
    void DoDetachWorkerStream() override;
    void HandleMessage(const TMessageRec& iMessage) override;
    void BeforeDestruction() override;

private:
    void RunActions(const Ref<ISerializable>& iList, const char* iWhat);
    // "Duration" as the measuring can count it.
    double TimedDuration();
    void LogText(TLogCategory iCategory, const QString& iText);

    std::int32_t fThreshold = -20;
    double fDuration = kDefaultAlarmDuration;
    // Made in the constructor and kept for the object's life; loading fills them in place.
    Ref<ISerializable> fSilenceActions;
    Ref<ISerializable> fRecoveryActions;
    std::unique_ptr<sendalon::audio::TSilenceDetectorState> fState;
    std::shared_ptr<TBassCallbackInfo> fCallbackInfo;
    int fAlarmCount = 0;
    int fRecoveryCount = 0;
};
