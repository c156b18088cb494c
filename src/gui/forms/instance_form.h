#pragma once
// The base of every window that belongs to a running instance: the instance it works for, the
// skin manager, an identity on the message bus, a message queue served on the GUI thread, a hook
// that applies the skin at the first show and again whenever the skin changes, and the window's
// size and position kept under its preferences section (part "position"). GUI thread.
#include "classes/threads/message_rec.h"

#include <QtCore/QString>
#include <QtWidgets/QWidget>

#include <memory>

class IInstanceData;
class TMessageQueue;
class TSkinManager;

class TBaseInstanceForm : public QWidget {
public:
    // iSkinManager may be null (no skin); both outlive the form.
    TBaseInstanceForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager,
                      Qt::WindowFlags iFlags = Qt::Window);
    ~TBaseInstanceForm() override;

    IInstanceData* Instance() const { return fInstance; }
    TSkinManager* SkinManager() const { return fSkinManager; }
    TObjectID ObjectID() const { return fObjectID; }
    TMessageQueue* MessageQueue() const { return fMessageQueue.get(); }

    // A bus message of the type, from this form, to every subscriber of the instance's bus.
    void BroadcastMessage(TMessageType iMessage);
    void BroadcastMessageData(TMessageType iMessage, const TVariantArray& iData);

    // The section of part "position" the window's placement is kept in; empty (the default):
    // nothing is restored or saved.
    virtual QString GetPreferencesSection() const { return {}; }
    // Moves the window to its kept placement (not maximised by default).
    virtual void RestorePosition();
    // Keeps the window's placement; also done when the form closes.
    void SavePosition();

protected:
    // Colours and fonts from the skin manager: at the first show, and with AfterApplySkin after
    // every skin change.
    virtual void ApplySkin() { }
    virtual void AfterApplySkin() { }
    // Messages of the form's queue, on the GUI thread; the base answers MSG_SKIN_CHANGE.
    virtual void DoProcessMessage(const TMessageRec& iMessage);

    void showEvent(QShowEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;

private:
    IInstanceData* fInstance;
    TSkinManager* fSkinManager;
    TObjectID fObjectID;
    bool fFirstFormShow = true;
    // Taken at the first show, when the subclass is complete, so the destructor still knows it.
    QString fSection;
    std::unique_ptr<TMessageQueue> fMessageQueue;
};
