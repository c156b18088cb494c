/*
 * Ties a window to its instance's message bus, skin and stored placement. The constructor sets up
 * the queue, the first show reads the section, applies the skin and restores the placement, and
 * closing or destruction saves it. The section read at the first show is what both restoring and
 * saving depend on.
 */
#include "gui/forms/instance_form.h"

#include "classes/model/instance_data.h"
#include "classes/system/random.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/toolbox/gui_tools.h"

#include <QtGui/QCloseEvent>
#include <QtGui/QShowEvent>

using namespace Qt::StringLiterals;

namespace {
// Puts one random number into the upper 32 bits and another into the lower: 1 and 5 give
// 4294967301. Both stay below 2^31, so the halves never overlap and the ID is not negative. Zero
// is drawn again.
TObjectID NewFormID()
{
    for (;;) {
        const TObjectID id = (RandomInRange(0, 2147483646) << 32) + RandomInRange(0, 2147483646);
        if (id != 0)
            return id;
    }
}
}  // namespace

TBaseInstanceForm::TBaseInstanceForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager,
                                     Qt::WindowFlags iFlags)
    : QWidget(iParent, iFlags), fInstance(iInstance), fSkinManager(iSkinManager), fObjectID(NewFormID())
{
    resize(554, 290);
    if (fInstance) {
        fMessageQueue = std::make_unique<TVCLMessageQueue>(fInstance, u"TBaseInstanceForm"_s, false);
        // The handler is set before observing begins, so no message can arrive without one.
        fMessageQueue->SetOnMessage(
            [this](const TMessageRec& iMessage) { GuiGuarded("Form message", [&] { DoProcessMessage(iMessage); }); });
        fMessageQueue->BeginObserve(fSkinManager);
    }
}

TBaseInstanceForm::~TBaseInstanceForm()
{
    // The queue goes first, so no message is delivered to a form that is already being taken
    // apart.
    if (fMessageQueue)
        fMessageQueue->EndObserve(fSkinManager);
    fMessageQueue.reset();
    GuiGuarded("Form position", [this] { SavePosition(); });
}

void TBaseInstanceForm::BroadcastMessage(TMessageType iMessage) { BroadcastMessageData(iMessage, {}); }

void TBaseInstanceForm::BroadcastMessageData(TMessageType iMessage, const TVariantArray& iData)
{
    // Without an instance or a dispatcher the message is dropped silently.
    if (IMessageDispatcher* dispatcher = fInstance ? fInstance->GetMessageDispatcher() : nullptr)
        dispatcher->BroadcastMessage(TMessageRec(fObjectID, iMessage, iData));
}

// Does nothing before the first show, because fSection is still empty then.
void TBaseInstanceForm::RestorePosition()
{
    if (!fSection.isEmpty() && fInstance && fInstance->GetConfig())
        LoadWindowPosition(fInstance->GetConfig(), fSection, this, false);
}

void TBaseInstanceForm::SavePosition()
{
    // Only a window that was shown has a placement of its own worth keeping.
    if (fSection.isEmpty() || fFirstFormShow || !fInstance || !fInstance->GetConfig())
        return;
    SaveWindowPosition(fInstance->GetConfig(), fSection, this);
}

void TBaseInstanceForm::DoProcessMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_SKIN_CHANGE) {
        ApplySkin();
        AfterApplySkin();
    }
}

void TBaseInstanceForm::showEvent(QShowEvent* iEvent)
{
    QWidget::showEvent(iEvent);
    if (!fFirstFormShow)
        return;
    // Cleared before the work, so a further show event does not start it again.
    fFirstFormShow = false;
    GuiGuarded("Form first show", [this] {
        fSection = GetPreferencesSection();
        ApplySkin();
        // Comes after ApplySkin, so the stored size has the last word.
        RestorePosition();
    });
}

void TBaseInstanceForm::closeEvent(QCloseEvent* iEvent)
{
    GuiGuarded("Form position", [this] { SavePosition(); });
    QWidget::closeEvent(iEvent);
}
