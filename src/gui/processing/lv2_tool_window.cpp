/*
 * Shows the controls of the plug-in that carries a given remote control ID, in a window that finds
 * it through messages. The constructor subscribes to load announcements and then broadcasts a
 * query with the ID; HandleMessage filters what arrives and passes a match to ShowPlugin, which
 * builds or reuses the editor and fills it. Changes go to the plug-in at once, and this window
 * keeps no earlier values to return to.
 */
#include "gui/processing/lv2_tool_window.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/exception.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "gui/processing/dsp_parameter_editor.h"
#include "processing/external/lv2_plugin.h"

#include <QtWidgets/QLabel>
#include <QtWidgets/QVBoxLayout>

TLV2PluginToolWindow::TLV2PluginToolWindow(IInstanceData* iInstance, const QString& iRemoteID, QWidget* iParent)
    : QWidget(iParent), fRemoteID(iRemoteID)
{
    setWindowTitle(QStringLiteral("%1 (%2)").arg(TranslateText("VST Plugin GUI"), fRemoteID));
    fLayout = new QVBoxLayout(this);
    fNotice = new QLabel(this);
    fNotice->setWordWrap(true);
    fLayout->addWidget(fNotice);
    fLayout->addStretch(1);
    // Without an ID there is nothing to match, so no queue is made and the window stays empty.
    if (fRemoteID.isEmpty())
        return;
    fQueue = std::make_unique<TVCLMessageQueue>(iInstance, QStringLiteral("TBassVSTPluginToolWindowForm"), false);
    fQueue->SetOnMessage([this](const TMessageRec& iMessage) { HandleMessage(iMessage); });
    // Subscribing comes before the query, so that an answer sent during the broadcast is not
    // missed.
    fQueue->SubscribeToMessage(MSG_VSTPLUGIN_LOADED);
    if (IMessageDispatcher* dispatcher = iInstance ? iInstance->GetMessageDispatcher() : nullptr)
        dispatcher->BroadcastMessage(TMessageRec(0, MSG_VSTPLUGIN_QUERY, TVariantArray {fRemoteID}));
}

TLV2PluginToolWindow::~TLV2PluginToolWindow()
{
    // No message reaches a window that is going.
    if (fQueue)
        fQueue->Close();
}

void TLV2PluginToolWindow::HandleMessage(const TMessageRec& iMessage)
{
    // The first data element is the remote ID of the announced plug-in; announcements for other
    // windows end here.
    if (iMessage.MessageType != MSG_VSTPLUGIN_LOADED || iMessage.Data.isEmpty() || iMessage.Data.first().toString() != fRemoteID)
        return;
    Ref<IBassVSTPlugin> announced = QueryRef<IBassVSTPlugin>(iMessage.ExtData);
    auto* plugin = dynamic_cast<TBassVSTPlugin*>(announced.get());
    if (!plugin)
        return;
    ShowPlugin(Ref<TBassVSTPlugin>(plugin));
}

void TLV2PluginToolWindow::ShowPlugin(const Ref<TBassVSTPlugin>& iPlugin)
{
    // The same plug-in loaded again (a restart) keeps its controls; they read its values anew.
    if (iPlugin != fPlugin && fEditor) {
        delete fEditor;
        // The null makes the code below build new controls from the new plug-in's own parameter
        // list.
        fEditor = nullptr;
    }
    // The held reference keeps the plug-in alive for as long as its controls can write to it.
    fPlugin = iPlugin;
    setWindowTitle(fPlugin->GetCaption());
    if (!fEditor) {
        TDSPParameterList parameters;
        try {
            parameters = LV2ParameterList(fPlugin->GetFilename());
        } catch (const Exception& e) {
            // fEditor is still null after this, so the next announcement tries again to build the
            // controls.
            fNotice->setText(e.Message());
            return;
        }
        if (parameters.empty()) {
            fNotice->setText(TranslateText("The plugin cannot be edited."));
            return;
        }
        fEditor = new TDSPParameterEditor(parameters, this);
        // Position 1 lies between the notice and the stretch at the end.
        fLayout->insertWidget(1, fEditor);
        fEditor->SetOnChanged([this](int iIndex, const QVariant& iValue) {
            if (fPlugin)
                fPlugin->SetParam(iIndex, iValue.typeId() == QMetaType::Bool ? (iValue.toBool() ? 1.0f : 0.0f) : iValue.toFloat());
        });
    }
    fNotice->clear();
    TDSPParameterValues values;
    const std::vector<float> params = fPlugin->GetParams();
    // Values are paired with controls by index up to the shorter count; a check box shows on for a
    // value above zero.
    for (std::size_t i = 0; i < params.size() && int(i) < fEditor->Count(); ++i)
        values.push_back(fEditor->CheckBox(int(i)) ? QVariant(params[i] > 0.0f) : QVariant(double(params[i])));
    fEditor->SetValues(values);
}
