/*
 * Takes the remote controller's messages on its own queue and hands the first data item of each
 * execute message, as text, to the skin manager, which must outlive the follower.
 */
#include "gui/skins/skin_commands.h"

#include "app/remote/remote_controller.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"

TSkinCommandFollower::TSkinCommandFollower(IInstanceData* iInstance, IRemoteController* iRemote, TSkinManager* iManager)
    : fRemote(iRemote), fManager(iManager)
{
    auto queue = std::make_unique<TThreadMessageQueue>(iInstance, QStringLiteral("TSkinManager"), false, tpLower);
    // Set before observing starts, so the first command already finds its handler.
    queue->SetOnMessage([this](const TMessageRec& iMessage) {
        if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty())
            GuiGuarded("Skin command", [&] { fManager->ExecuteCommand(iMessage.Data.at(0).toString()); });
    });
    queue->BeginObserve(fRemote);
    fQueue = std::move(queue);
}

TSkinCommandFollower::~TSkinCommandFollower()
{
    fQueue->EndObserve(fRemote);
    fQueue->Close();
}
