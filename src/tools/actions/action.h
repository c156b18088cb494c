#pragma once
// Actions: small persistent commands (load a playlist, start automation, send bytes to a port)
// that events, cart triggers, cue markers, standard lists, remotes and user-defined commands
// run through action lists (action_list.h). Every kind is a class with its own class ID,
// registered with the factory for IID_IAction, so stored lists are made again by class ID.
//
// Stored as an element "Action" with the attribute "Class" (the class ID); inside it the fields
// that differ from their defaults: "Title", "TimeOffset", "Playlist" (-1: the caller's default
// playlist), "Options" (items "Option" with "Name" and "Value"), "RetryCount", "RetryDelay".
//
// Locking. The fields are read and written under the action's own lock, which is never held
// while the action runs: DoExecute reads what it needs through the getters. A separate execution
// lock lets one call at a time through DoExecute, so two callers of one action object run it one
// after the other; the retry wait lies outside both locks.
#include "app/instance/instance.h"  // IActionList
#include "classes/enums/enum_types.h"
#include "classes/json/document_tree.h"  // the stored object of an unknown action
#include "classes/persist/serializable.h"

#include <QtCore/QString>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>

class IPlaybackControl;

inline constexpr QUuid IID_IAction {0x3E7B91C4, 0x0A52, 0x4D8F, 0xB6, 0x2D, 0x58, 0x1F, 0xC3, 0x7A, 0x94, 0xE6};

class IAction : public virtual ISerializable {
public:
    using ISerializable::GetValue;
    using ISerializable::SetValue;
    // What the action does, in one line ("Play File"); menus show the title instead when set.
    virtual QString GetCaption() = 0;
    // Runs the action in the caller's thread, repeating a failed run RetryCount times with
    // RetryDelay seconds between; the last failure leaves as an exception.
    virtual void Execute(int iDefaultPlaylist, int iTimeOffset) = 0;
    // Runs the action on a worker thread through a list of its own; returns at once.
    virtual void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) = 0;
    virtual QString GetTitle() = 0;
    virtual void SetTitle(const QString& iValue) = 0;
    virtual std::int32_t GetTimeOffset() = 0;
    virtual void SetTimeOffset(std::int32_t iValue) = 0;
    virtual std::int32_t GetPlaylist() = 0;
    virtual void SetPlaylist(std::int32_t iValue) = 0;
    virtual TActionOptions GetOptions() = 0;
    virtual void SetOptions(const TActionOptions& iValue) = 0;
    virtual std::int32_t GetRetryCount() = 0;
    virtual void SetRetryCount(std::int32_t iValue) = 0;
    // Seconds; a negative value is kept as stored but waits as 0.
    virtual std::int32_t GetRetryDelay() = 0;
    virtual void SetRetryDelay(std::int32_t iValue) = 0;
    virtual Ref<IAction> CloneAsAction() = 0;
};

// Marks an action that runs only after an earlier action of its list failed.
class IEmergencyAction : public virtual IInterface { };
// Marks the "No action" separator of the actions menu.
class IDummyAction : public virtual IInterface { };

// How the retry wait passes the time. Tests install one that counts instead of sleeping; an
// empty function restores the real sleep. Process-wide, any thread.
using TActionRetryWait = std::function<void(std::chrono::milliseconds)>;
void SetActionRetryWait(TActionRetryWait iWait);

class TBaseAction : public TSerializableObject, public virtual IAction {
    SENDALON_CLASS(TBaseAction, TSerializableObject)
public:
    // Type description "Action", XML node "Action", no queue and no change message.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseAction>& f);

    explicit TBaseAction(IInstanceData* iInstance);

    // How long a caller waits for another caller's run of the same action before its own
    // attempt counts as failed.
    static constexpr std::chrono::minutes kExecuteLockTimeout {10};

    using TSerializableObject::GetValue;
    using TSerializableObject::SetValue;
    QString GetCaption() override;
    void Execute(int iDefaultPlaylist, int iTimeOffset) override;
    void ExecuteAsync(int iDefaultPlaylist, int iTimeOffset) override;
    QString GetTitle() override;
    void SetTitle(const QString& iValue) override;
    std::int32_t GetTimeOffset() override;
    void SetTimeOffset(std::int32_t iValue) override;
    std::int32_t GetPlaylist() override;
    void SetPlaylist(std::int32_t iValue) override;
    TActionOptions GetOptions() override;
    void SetOptions(const TActionOptions& iValue) override;
    std::int32_t GetRetryCount() override;
    void SetRetryCount(std::int32_t iValue) override;
    std::int32_t GetRetryDelay() override;
    void SetRetryDelay(std::int32_t iValue) override;
    Ref<IAction> CloneAsAction() override;

    // The class description (its translated ClassDescriptionAttribute).
    virtual QString GetClassCaption();

protected:
    ~TBaseAction() override;

    // The work of the action, in the caller's thread, without the action's lock.
    virtual void DoExecute(int iDefaultPlaylist, int iTimeOffset) = 0;

    // The playlist the action works on: its own Playlist, or iDefaultPlaylist when that is -1.
    // "Engine not found" without a running playout engine, "Invalid playlist %d" for an index
    // the engine does not have.
    int GetPlaybackControlIndex(int iDefaultPlaylist);
    // The engine's playback control of that playlist.
    Ref<IPlaybackControl> GetPlaybackControl(int iDefaultPlaylist);
    // iText with its variables expanded when iForce or aoUseVariables, on the instance's clock
    // moved by iOffset plus the action's TimeOffset seconds; otherwise iText unchanged.
    QString ExpandVariables(const QString& iText, int iOffset, bool iForce = false);

private:
    QString fTitle;
    std::int32_t fTimeOffset = 0;
    std::int32_t fPlaylist = -1;
    TActionOptions fOptions;
    std::int32_t fRetryCount = 0;
    std::int32_t fRetryDelay = 0;

    // The execution lock: a flag with its own mutex, held only to switch the flag.
    std::mutex fExecuteMutex;
    std::condition_variable fExecuteIdle;
    bool fExecuting = false;
};

// "No action": a separator line in the actions menu; running it does nothing.
class TDummyAction : public TBaseAction, public virtual IDummyAction {
    SENDALON_CLASS(TDummyAction, TBaseAction)
public:
    // Class ID "Dummy", description "No action".
    static void DeclareClass(TClassDecl& c);
    explicit TDummyAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

protected:
    ~TDummyAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
};

// A stored action whose class this program does not know (a newer version wrote it, or the
// module that offers it is not installed). It keeps the stored element or JSON object as read
// and writes it back unchanged, so the list around it loses nothing; running it does nothing
// but say so in the system log. Never registered with the factory.
class TUnknownAction : public TBaseAction {
    SENDALON_CLASS(TUnknownAction, TBaseAction)
public:
    // Class ID "UnknownAction", description "Unknown action"; writes no "Class" of its own.
    static void DeclareClass(TClassDecl& c);
    explicit TUnknownAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    // The class name as stored.
    QString GetStoredClassName();
    void SetStoredClassName(const QString& iValue);
    QString GetCaption() override;

    // The stored element itself, whatever the list asks.
    Ref<ISXMLNode> SaveAsXML(ISXMLDocument* iDocument, std::uint32_t iFilter) override;

protected:
    ~TUnknownAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoLoad(IPersistentObject* iObject) override;
    Ref<IPersistentObject> DoSave(std::uint32_t iFilter) override;
    void DoClear() override;
    void DoAssign(ISerializable* iSource, bool iCopy) override;

private:
    QString fStoredClassName;
    QString fMarkup;  // the stored element, when read from XML
    Ref<IPersistentObject> fObject;  // the stored object, when read from JSON
};
