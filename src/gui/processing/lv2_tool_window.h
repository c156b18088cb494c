#pragma once
// The LV2 plug-in's editor as a screen element of the playout window: it names the plug-in it
// shows by a remote ID, which the plug-in carries as "ScreenObjectRemoteID". When created it asks
// every plug-in for that ID (MSG_VSTPLUGIN_QUERY) and it takes whichever announces itself with it
// (MSG_VSTPLUGIN_LOADED, at each load), so it finds a plug-in loaded before or after it. Its
// controls move the running plug-in at once. Messages arrive on the main thread.
#include "processing/params/dsp_parameters.h"

#include <QtWidgets/QWidget>

#include <memory>

class IInstanceData;
class QLabel;
class QVBoxLayout;
class TBassVSTPlugin;
class TDSPParameterEditor;
class TVCLMessageQueue;
struct TMessageRec;

class TLV2PluginToolWindow : public QWidget {
public:
    TLV2PluginToolWindow(IInstanceData* iInstance, const QString& iRemoteID, QWidget* iParent = nullptr);
    ~TLV2PluginToolWindow() override;

    // The plug-in shown; null until one announced itself.
    TBassVSTPlugin* Plugin() const { return fPlugin.get(); }
    TDSPParameterEditor* Editor() const { return fEditor; }
    QLabel* NoticeLabel() const { return fNotice; }

private:
    void HandleMessage(const TMessageRec& iMessage);
    void ShowPlugin(const Ref<TBassVSTPlugin>& iPlugin);

    QString fRemoteID;
    Ref<TBassVSTPlugin> fPlugin;
    QVBoxLayout* fLayout = nullptr;
    QLabel* fNotice = nullptr;
    TDSPParameterEditor* fEditor = nullptr;
    std::unique_ptr<TVCLMessageQueue> fQueue;
};
