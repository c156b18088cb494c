#pragma once
// The instance's list of configured remotes and the single entry point of the text command
// language. A command text holds commands separated by ";"; SLEEP and BUGREPORT are handled
// here, every other command goes out as MSG_EXECUTE to the controller's observers and the
// subscribers of MSG_EXECUTE, whose handlers match the command words.
//
// A SLEEP must never hold up a shared dispatch thread: every object served by it would stall
// (and with it playout). On such a thread, and on the main thread, the commands after a SLEEP
// are handed to the controller's own queue as a delayed message and executed, in order, when
// the pause is over; the call returns at once. Callers on a thread of their own (scripts)
// pause on that thread, as they expect.
//
// A pause lasts at most one hour (a longer SLEEP is shortened to that, with a warning in the
// system log).
//
// A pause holds up only its own source (the remote that sent the text, or the direct callers
// on threads that must not block): texts of that source arriving meanwhile wait behind the
// rest of the paused text and run in order after it, while other sources go on at once.
#include "classes/configobj/config_object_list.h"

#include <QtCore/QString>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <deque>
#include <map>
#include <mutex>

inline constexpr QUuid IID_IRemote{0x6E2B9A41, 0x3C57, 0x4F0E, 0x8D, 0x21, 0x5A, 0x7C, 0x13, 0xE4, 0x90, 0x6B};
inline constexpr QUuid IID_IRemoteList{0xB13F7C08, 0x2E6A, 0x4D95, 0xA1, 0x4C, 0x77, 0x0E, 0x3B, 0x52, 0xD8, 0x19};
inline constexpr QUuid IID_IRemoteController{0x4A8E0D63, 0x91B2, 0x4C7F, 0xB5, 0x3A, 0x0C, 0x6D, 0x28, 0xF1, 0x47, 0xE2};

// Every remote control (console, control surface, network server, MIDI or serial device). It
// turns what its device sends into a command text and notifies MSG_REMOTE_COMMAND with the text
// as data element 0 to its observers.
class IRemote : public virtual IConfigObject {};

class IRemoteList : public virtual IConfigObjectList {
public:
    // The item at iIndex, read under the list's read lock. EArgumentOutOfRangeException outside
    // 0 .. count - 1.
    virtual Ref<IRemote> GetRemote(int iIndex) = 0;
};

class IRemoteController : public virtual IRemoteList {
public:
    // Runs a command text. Throws EConvertError for a SLEEP whose pause is beyond the 32-bit
    // range; the commands after it are not run.
    virtual void ExecuteCommand(const QString& iCommand) = 0;
};

// The items of a command text, split at ";". An item that begins with a double quote runs to
// its closing quote (a doubled quote inside stands for one) and loses its quotes, and text
// between the closing quote and the next ";" is an item of its own; any other item runs to the
// next ";" with its quotes as they are. A ";" at the end gives a final empty item. A text
// without ";" is one item, unchanged. Items are not trimmed.
QStringList SplitCommandText(const QString& iCommand);

// The passive form of the list (slices and copies): it holds remotes but executes nothing.
class TRemoteList : public TConfigObjectList, public virtual IRemoteList {
    SENDALON_CLASS(TRemoteList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TRemoteList(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<IRemote> GetRemote(int iIndex) override;

protected:
    ~TRemoteList() override;
    // Refuses an item that is no remote, before it enters.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
};

class TRemoteController : public TRemoteList, public virtual IRemoteController {
    SENDALON_CLASS(TRemoteController, TRemoteList)
public:
    static void DeclareClass(TClassDecl& c);

    explicit TRemoteController(IInstanceData* iInstance, bool iOwnsObjects = true);

    // A passive TRemoteList, not a controller.
    Ref<IBaseList> CreateEmpty() override;

    void ExecuteCommand(const QString& iCommand) override;

protected:
    ~TRemoteController() override;

    // MSG_REMOTE_COMMAND only (and the continuation of a paused text); everything else that
    // reaches this handler is ignored.
    void HandleMessage(const TMessageRec& iMessage) override;

    // Whether a SLEEP on the calling thread would stall other objects' messages. Tests override
    // it to take either path on any thread.
    virtual bool MustNotBlockCallingThread() const;

private:
    // Runs the items from iFirst on for iSource; a SLEEP that must not block marks the source
    // paused, posts the rest to this object's queue and returns true.
    bool RunItems(const QStringList& iItems, int iFirst, TObjectID iSource);
    // Runs a text of iSource now, or queues it behind the source's paused text.
    void RunOrQueue(const QString& iCommand, TObjectID iSource);
    // After the rest of a paused text: the texts that waited behind it, until one pauses again.
    void ResumeSource(const QStringList& iRest, TObjectID iSource);

    // Paused sources with the texts that arrived from them meanwhile.
    std::mutex fPausedMutex;
    std::map<TObjectID, std::deque<QString>> fPaused;
};
