#pragma once
// User-defined action commands: a command text of the station's own choosing bound to an
// action list. Whenever a remote sends exactly that text (the remote controller's MSG_EXECUTE,
// already split at ";" and trimmed), every enabled command with that text runs its list in the
// background with default playlist 0 and time offset 0, beside whatever built-in handler also
// answers to the text. Commands run only while the list is active (the playout is running).
//
// The file "ActionCommands.json" of the configuration folder is, despite its name, XML: a
// document element "TActionCommandList" with one "TActionCommand" per command, no "Class"
// attributes; inside, "Enabled" ("off" for a disabled command), "Command" and "Actions" (left
// out while empty), each only when it differs from its default. Every child element is read as
// a command, whatever its name.
#include "tools/actions/action_list.h"

class IRemoteController;

class IActionCommand : public virtual ISerializable {
public:
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool iValue) = 0;
    virtual bool GetActive() = 0;
    virtual void SetActive(bool iValue) = 0;
    // The command text.
    virtual QString GetCaption() = 0;
    // The list itself, so editors change it in place.
    virtual Ref<IActionList> GetActions() = 0;
    virtual QString GetCommand() = 0;
    virtual void SetCommand(const QString& iValue) = 0;
};

class TActionCommand : public TSerializableObject, public virtual IActionCommand {
    SENDALON_CLASS(TActionCommand, TSerializableObject)
public:
    // Class ID and XML node "TActionCommand", no "Class" attribute.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TActionCommand>& f);

    explicit TActionCommand(IInstanceData* iInstance);

    bool GetEnabled() override;
    void SetEnabled(bool iValue) override;
    bool GetActive() override;
    void SetActive(bool iValue) override;
    QString GetCaption() override;
    Ref<IActionList> GetActions() override;
    TActionList* GetActionList() const { return fActionList; }
    QString GetCommand() override;
    void SetCommand(const QString& iValue) override;

protected:
    ~TActionCommand() override;

private:
    bool fEnabled = true;
    bool fActive = false;  // not stored
    QString fCommand;
    Ref<ISerializable> fActions;
    TActionList* fActionList = nullptr;  // fActions, typed
};

class TActionCommandList : public TSerializableList {
    SENDALON_CLASS(TActionCommandList, TSerializableList)
public:
    // XML node "TActionCommandList"; owns its commands, which share its lock.
    static void DeclareClass(TClassDecl& c);

    explicit TActionCommandList(IInstanceData* iInstance);

    Ref<IActionCommand> GetItem(int iIndex);
    bool GetActive();
    // Switches every command with the list.
    void SetActive(bool iValue);

protected:
    ~TActionCommandList() override;
    // Every stored element is a command.
    Ref<ISerializable> CreateItemByClassName(const QList<Ref<IFactoryClass>>& iClasses,
                                             const QString& iClassName) override;
    // A command added while the list is active is active too.
    void DoAfterInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;

private:
    bool fActive = false;
};

// Matches the remote controller's command texts against the commands and runs their lists.
// Its messages are handled on the shared "Default" dispatch thread, under its lock, which the
// command list shares; matching is short, the actions run on their own worker threads.
class TActionCommandController : public TUpdateObject, public virtual IActionCommandController {
    SENDALON_CLASS(TActionCommandController, TUpdateObject)
public:
    // Queue mqtDefault, no change message.
    static void DeclareClass(TClassDecl& c);

    explicit TActionCommandController(IInstanceData* iInstance);

    // How long the controller's end waits for background runs of action lists to finish.
    static constexpr std::chrono::seconds kShutdownWait {5};

    TActionCommandList* GetCommands() const { return fCommands.get(); }

    // IActionCommandController. Loading replaces the commands; a damaged file raises and keeps
    // the commands it had.
    void LoadFromFile(const QString& iFileName) override;
    QStringList GetCommandTexts() override;

protected:
    ~TActionCommandController() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    Ref<TActionCommandList> fCommands;
    Ref<IRemoteController> fRemoteController;  // observed while the controller lives
};

// The instance's maker (TInstanceData::SetActionCommandControllerMaker).
Ref<IActionCommandController> MakeActionCommandController(TInstanceData* iInstance);
