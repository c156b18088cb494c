/*
 * Lets the user edit the plug-in chain of a chosen audio device and watch its level before and
 * after processing. Control runs downwards: a tab change refills the device box, the device box
 * picks a chain, and AttachList hands that chain to the embedded list page, which drops its old
 * meters. The meters then pull: their timers call Level, which compares the chain's current
 * channel with the one last metered and fetches new level objects when they differ. The device
 * lists are read once in the constructor, and picker rows, chain lookup and saving all index those
 * same vectors.
 */
#include "gui/dsppages/dsp_pages.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/core/audio_intf.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/input/audio_device_list.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/paint/peakmeter.h"
#include "gui/skins/gui_log.h"

#include <QtWidgets/QComboBox>
#include <QtWidgets/QFormLayout>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using SendalonTypes::TAudioDeviceType;

namespace {

// Bounds the tabs, the fDevices array and the clamps alike; the values 0 and 1 are also the
// ordinals turned into TAudioDeviceType.
constexpr int kDeviceTypes = 2;

// A meter that shows what iLevel() measures, nothing while it gives none.
TPeakmeter* MakeMeter(QWidget* iParent, const char* iName, std::function<ILevelInfo*()> iLevel)
{
    auto* meter = new TPeakmeter(iParent, nullptr, TPeakmeterSettings {});
    meter->setObjectName(QString::fromLatin1(iName));
    meter->SetOrientation(poHorizontal);
    meter->setMinimumHeight(14);
    meter->SetLevelSource([iLevel = std::move(iLevel)](std::vector<float>& oLevels) {
        // Emptied first, so that without a level object the meter gets no values instead of the
        // previous ones.
        oLevels.clear();
        if (ILevelInfo* level = iLevel())
            level->GetLevels(oLevels);
    });
    return meter;
}

// A chain's meter; none while the chain is not attached to a running device.
Ref<ILevelInfo> LevelOf(IDSPPluginList* iChain, bool iBefore)
{
    if (!iChain)
        return {};
    try {
        return iBefore ? iChain->GetLevelBefore() : iChain->GetLevelAfter();
    } catch (...) {
        // An exception counts as having no meter, so a chain that cannot give a level does not
        // disturb the meter's timer; Level simply asks again later.
        return {};
    }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// The chain

void TBassDSPPluginsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBassDSPPluginsConfigPageForm").Description("Sound Processing");
}

TBassDSPPluginsConfigPageForm::TBassDSPPluginsConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                                             TSkinManager* iSkinManager)
    : TConfigObjectListConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"DSPPluginsConfigPage"_s);
    auto* meters = new QWidget(MainPanel());
    meters->setObjectName(u"pnlMeters"_s);
    auto* form = new QFormLayout(meters);
    form->setContentsMargins(4, 4, 4, 4);
    // The source holds a plain pointer to this page and asks Level afresh at each reading, so the
    // meter never keeps a level object of its own.
    fMeterIn = MakeMeter(meters, "pmIn", [this] { return Level(true); });
    fMeterOut = MakeMeter(meters, "pmOut", [this] { return Level(false); });
    form->addRow(TranslateText("In"), fMeterIn);
    form->addRow(TranslateText("Out"), fMeterOut);
    MainPanel()->layout()->addWidget(meters);
    // A new plug-in runs in the chain while its dialog is open; Cancel takes it out again.
    SetAddBeforeConfigure(true);
}

// The meters are child widgets and outlive this class's members, which go as soon as this body
// ends. A timer still running then would call Level on released references.
TBassDSPPluginsConfigPageForm::~TBassDSPPluginsConfigPageForm()
{
    // The meters read the level objects from their timers.
    fMeterIn->StopTimer();
    fMeterOut->StopTimer();
}

void TBassDSPPluginsConfigPageForm::AttachList(IBaseList* iList)
{
    TConfigObjectListConfigPageForm::AttachList(iList);
    fChainShown = QueryRef<IDSPPluginList>(iList);
    // Two chains may run on the same channel, or on none; without this reset Level would see no
    // difference and go on showing the previous chain's levels.
    fMetered.reset();
    fLevelIn = {};
    fLevelOut = {};
}

ILevelInfo* TBassDSPPluginsConfigPageForm::Level(bool iBefore)
{
    // The device opens and closes its channel while the page is open: meters made for a channel
    // that went would read nothing from then on and keep it alive.
    auto* chain = dynamic_cast<TBaseBassDSPPluginList*>(fChainShown.get());
    TAudioChannel channel = chain ? chain->GetChannel() : TAudioChannel();
    // Both levels are replaced together. If the device closes, the channel goes from A to none and
    // A is released here; when it opens again as B, the next call fetches both levels for B.
    // Comparing pointers is reliable because fMetered holds A until this point, so a new channel
    // cannot reuse its address.
    if (channel != fMetered) {
        fMetered = std::move(channel);
        fLevelIn = LevelOf(fChainShown.get(), true);
        fLevelOut = LevelOf(fChainShown.get(), false);
    }
    // One the channel refused is asked for again at the meter's next step.
    Ref<ILevelInfo>& level = iBefore ? fLevelIn : fLevelOut;
    // Needs a channel: while the device is closed nothing is asked for, and the answer stays null.
    if (!level && fMetered)
        level = LevelOf(fChainShown.get(), iBefore);
    // Borrowed: the page keeps the reference, and a later Level or AttachList call may release the
    // object, so callers use it at once.
    return level.get();
}

// Not a plain query: through Level it may fetch or replace the level objects.
bool TBassDSPPluginsConfigPageForm::MetersAttached() { return Level(true) != nullptr && Level(false) != nullptr; }

// ---------------------------------------------------------------------------------------------
// The device page

void TBassAudioDeviceDSPPluginsConfigPageForm::DeclareClass(TClassDecl& c)
{
    c.ID("TBassAudioDeviceDSPPluginsConfigPageForm")
        .Description("Sound Processing")
        .Add<ConfigPathAttribute>(u"Audio Settings\\Sound Processing"_s)
        .Add<RuntimeConfigPageAttribute>();
}

TBassAudioDeviceDSPPluginsConfigPageForm::TBassAudioDeviceDSPPluginsConfigPageForm(QWidget* iParent, bool iRuntime,
                                                                                   IInstanceData* iInstance,
                                                                                   TSkinManager* iSkinManager)
    : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkinManager)
{
    setObjectName(u"AudioDeviceDSPPluginsConfigPage"_s);
    auto* layout = new QVBoxLayout(MainPanel());
    layout->setContentsMargins(0, 0, 0, 0);
    fDeviceType = new QTabBar(MainPanel());
    fDeviceType->setObjectName(u"tcDeviceType"_s);
    fDeviceType->setExpanding(false);
    layout->addWidget(fDeviceType);
    auto* row = new QHBoxLayout();
    row->setContentsMargins(6, 6, 6, 6);
    fDevice = new QComboBox(MainPanel());
    fDevice->setObjectName(u"cbDevice"_s);
    fDevice->setMaxVisibleItems(32);
    auto* label = new QLabel(TranslateText("Device:"), MainPanel());
    label->setBuddy(fDevice);
    row->addWidget(label);
    row->addWidget(fDevice, 1);
    layout->addLayout(row);
    fChain = new TBassDSPPluginsConfigPageForm(MainPanel(), iRuntime, iInstance, iSkinManager);
    layout->addWidget(fChain, 1);
    fChain->show();

    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // Both lists are filled before the signals are connected. The first addTab already changes the
    // current tab, and a connected TabChanged would then run with incomplete lists.
    for (int type = 0; type < kDeviceTypes; ++type) {
        const auto kind = TEnum<TAudioDeviceType>::FromOrd(type);
        fDeviceType->addTab(TranslateText(TEnum<TAudioDeviceType>::ToCaption(kind).toStdString()));
        fDevices[type] = SortedAudioDevices(instance ? instance->GetAudioDevices(kind) : nullptr);
    }
    connect(fDeviceType, &QTabBar::currentChanged, this,
            [this] { GuiGuarded("Sound processing page", [&] { TabChanged(); }); });
    connect(fDevice, &QComboBox::currentIndexChanged, this,
            [this] { GuiGuarded("Sound processing page", [&] { DeviceChanged(); }); });
    // Shows the first tab's first device, since the tab change made while filling went unheard.
    TabChanged();
}

TBassAudioDeviceDSPPluginsConfigPageForm::~TBassAudioDeviceDSPPluginsConfigPageForm()
{
    // The chains stay with their devices; the tree lets go of the shown one first.
    fChain->AttachList(nullptr);
}

void TBassAudioDeviceDSPPluginsConfigPageForm::TabChanged()
{
    // A tab bar without a current tab gives -1, which is taken as 0 to stay inside fDevices.
    const int type = std::clamp(fDeviceType->currentIndex(), 0, kDeviceTypes - 1);
    {
        // Clearing the box and adding its first entry both change the current index. Unblocked,
        // each change would attach a chain in passing; this way DeviceChanged runs once, below,
        // and also when the index is 0 before and after the tab change.
        const QSignalBlocker quiet(fDevice);
        fDevice->clear();
        for (const Ref<IAudioDevice>& device : std::as_const(fDevices[type]))
            fDevice->addItem(device->GetDisplayName());
        // Row i of the box is fDevices[type][i]; with no devices, -1 makes DeviceChanged detach
        // the chain.
        fDevice->setCurrentIndex(fDevices[type].empty() ? -1 : 0);
    }
    DeviceChanged();
}

void TBassAudioDeviceDSPPluginsConfigPageForm::DeviceChanged()
{
    const int type = std::clamp(fDeviceType->currentIndex(), 0, kDeviceTypes - 1);
    const int index = fDevice->currentIndex();
    if (index < 0 || std::size_t(index) >= fDevices[type].size()) {
        fChain->AttachList(nullptr);
        return;
    }
    Ref<IStreamDSPPluginList> chain = fDevices[type][std::size_t(index)]->GetDSPPlugins();
    // The chain is reached through another of its interfaces, hence the cast. A device without a
    // chain gives null here, which shows an empty page just like having no device.
    fChain->AttachList(dynamic_cast<IBaseList*>(chain.get()));
}

void TBassAudioDeviceDSPPluginsConfigPageForm::SaveSettings()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    // Goes through the devices of both kinds, not just the shown one, because edits made before
    // switching device or tab live only in those chains.
    for (int type = 0; type < kDeviceTypes; ++type) {
        const auto kind = TEnum<TAudioDeviceType>::FromOrd(type);
        for (const Ref<IAudioDevice>& device : std::as_const(fDevices[type])) {
            Ref<IStreamDSPPluginList> chain = device->GetDSPPlugins();
            // A device without a chain object is passed over and its stored sections stay
            // untouched, unlike an empty chain, which is written and so clears them.
            if (!chain)
                continue;
            // The temporary returned by GetConfig lives until the end of this statement, so the
            // raw pointer is valid for the whole write.
            config->WriteMultiSectionValues(u"bass"_s, DeviceDSPChainSections(kind, device->GetID()),
                                            chain->GetConfig().get());
        }
    }
}

// ---------------------------------------------------------------------------------------------

void RegisterDSPChainConfigPages(IFactory* iFactory)
{
    if (iFactory)
        iFactory->RegisterClass(IID_IConfigPageAdapter,
                                ConfigPageClass<TBassAudioDeviceDSPPluginsConfigPageForm>().get(), 100);
}
