#pragma once
// "Audio Settings\Sound Processing": the chain of sound-processing plug-ins of each playback and
// recording device. A tab per kind of device ("Playback", "Recording"), a device picker, and the
// chain of the picked device in a list page that works on the device's live chain: a plug-in
// added, removed, reordered or configured is heard at once. A new plug-in joins the chain before
// its dialog opens (so its meters and controls work on the running sound) and leaves it again
// when the dialog is cancelled. The meters "In" and "Out" below the list show the chain's level
// before and after it while its device runs, following it as it closes and opens again.
//
// Saving writes each device's chain to part "bass" as the sections "<kind>_<device ID>_DSPPlugin"
// followed by 0, 1, 2... (the kind "Playback" or "Recording"), the device's sections there before
// erased: a device whose chain is empty keeps none. The devices are those the instance had when
// the page opened. GUI thread only.
#include "gui/config/list_page.h"

#include <memory>
#include <vector>

namespace sendalon::audio {
class Channel;
}
class IAudioDevice;
class IDSPPluginList;
class IFactory;
class ILevelInfo;
class QComboBox;
class QTabBar;
class TPeakmeter;

class TBassDSPPluginsConfigPageForm : public TConfigObjectListConfigPageForm {
    SENDALON_CLASS(TBassDSPPluginsConfigPageForm, TConfigObjectListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBassDSPPluginsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                  TSkinManager* iSkinManager = nullptr);
    ~TBassDSPPluginsConfigPageForm() override;

    // Shows the chain iList (a sound-processing chain, or none) and points the meters at it.
    void AttachList(IBaseList* iList) override;

    TPeakmeter* MeterIn() const { return fMeterIn; }
    TPeakmeter* MeterOut() const { return fMeterOut; }
    // Whether both meters read the shown chain now (its device running).
    bool MetersAttached();

private:
    // The shown chain's meter before or after it; null without a chain or while its device is
    // closed. Made anew whenever the chain runs on another channel than the meters were made
    // for (its device closed, or closed and opened again).
    ILevelInfo* Level(bool iBefore);

    TPeakmeter* fMeterIn;
    TPeakmeter* fMeterOut;
    Ref<IDSPPluginList> fChainShown;
    // The channel the meters read; none while they read nothing.
    std::shared_ptr<sendalon::audio::Channel> fMetered;
    Ref<ILevelInfo> fLevelIn;
    Ref<ILevelInfo> fLevelOut;
};

class TBassAudioDeviceDSPPluginsConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TBassAudioDeviceDSPPluginsConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    TBassAudioDeviceDSPPluginsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                             TSkinManager* iSkinManager = nullptr);
    ~TBassAudioDeviceDSPPluginsConfigPageForm() override;

    void SaveSettings() override;

    QTabBar* DeviceTypeTabs() const { return fDeviceType; }
    QComboBox* DeviceBox() const { return fDevice; }
    TBassDSPPluginsConfigPageForm* ChainPage() const { return fChain; }
    // The devices of the kind at iType (0 playback, 1 recording) in the order the picker shows.
    const std::vector<Ref<IAudioDevice>>& Devices(int iType) const { return fDevices[iType]; }

private:
    void TabChanged();
    void DeviceChanged();

    QTabBar* fDeviceType;
    QComboBox* fDevice;
    TBassDSPPluginsConfigPageForm* fChain;
    std::vector<Ref<IAudioDevice>> fDevices[2];
};

// Registers the page with the factory, as the program's start-up does.
void RegisterDSPChainConfigPages(IFactory* iFactory);
