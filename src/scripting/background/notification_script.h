#pragma once
// Background scripts: script files that stay loaded while they are switched on and take the
// engine's events as their event procedures (ONLOAD and ONUNLOAD around every load, the events
// of the notification plug-ins in between). Each is a configuration object of the scripting
// module's list (configuration part "scripting", numbered sections "NotificationScript0"...,
// "Type=NotificationScript", "Enabled", "Filename" and the options, "AutoReload=on"), loaded when a playout
// instance starts and unloaded when it shuts down.
//
// A loaded script is a TScriptEventRunner: the host and a message thread of its own that runs
// the event procedures. The configuration object has a thread of its own as well, on which it
// looks at the file's modification time once a second and reloads the script when it changed.
//
// A load that fails (no file name, unreadable file, compile error, an exception in ONLOAD) keeps
// the script switched on and marked "load failed": the error goes to the system log, no half-made
// host is kept, and the next change of the file (or its appearance) tries again. So a broken edit
// of a watched file never switches the script off for good. Unloading stops an event procedure
// that is still running, so one that never returns cannot hold up a reload or the shutdown.
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_types.h"  // TNotificationScriptOptions
#include "classes/model/instance_data.h"

#include <QtCore/QDateTime>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <memory>

namespace scripting {

class TScriptEventRunner;

inline constexpr QUuid IID_INotificationScript{0x964AB29A, 0xEA8A, 0x4B96, 0xAF, 0xDF, 0xE6, 0x56, 0x17, 0x14, 0x61, 0x6F};
inline constexpr QUuid IID_INotificationScriptList{0x80E7AAF1, 0x4AD0, 0x4C84, 0xAE, 0x23, 0x7D, 0xC9, 0x39, 0x35, 0xEE, 0x8D};

class INotificationScript : public virtual IConfigObject {
public:
    virtual QString GetFilename() = 0;
    // A changed name restarts a running script at the end of the update.
    virtual void SetFilename(const QString& iValue) = 0;
    // {nsoAutoReload}: reload when the file's modification time changes.
    virtual TNotificationScriptOptions GetOptions() = 0;
    virtual void SetOptions(const TNotificationScriptOptions& iValue) = 0;
    virtual bool IsLoaded() = 0;
    // Whether the loaded script declares the procedure (any case); only names a notification
    // plug-in watches can be found. Answers without calling into the script.
    virtual bool HasMethod(const QString& iName) = 0;
    // The error of the last load when it failed ("load failed"); empty otherwise.
    virtual QString GetLoadError() = 0;
    // The script's event runner while it is loaded, else null. The caller's reference keeps
    // the host alive while it calls into it (the host's lock lets one call run at a time),
    // even when a reload or turn-off lets go of it meanwhile.
    virtual std::shared_ptr<TScriptEventRunner> GetRunner() = 0;
};

class INotificationScriptList : public virtual IConfigObjectList {};

class TNotificationScript : public TConfigObject, public virtual INotificationScript {
    SENDALON_CLASS(TNotificationScript, TConfigObject)
public:
    // Change bits of the fields.
    static constexpr std::uint32_t cdNSFilename = 0x100;
    static constexpr std::uint32_t cdNSOptions = 0x200;
    static constexpr std::uint32_t cdNSStatus = 0x400;
    // How often the file's modification time is looked at.
    static constexpr int FILE_CHECK_INTERVAL = 1000;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TNotificationScript>& f);
    explicit TNotificationScript(IInstanceData* iInstance);

    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    TNotificationScriptOptions GetOptions() override;
    void SetOptions(const TNotificationScriptOptions& iValue) override;
    bool IsLoaded() override;
    bool HasMethod(const QString& iName) override;
    QString GetLoadError() override;
    std::shared_ptr<TScriptEventRunner> GetRunner() override;

protected:
    ~TNotificationScript() override;

    void AfterConstruction() override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    QString DoGetCaption() override;
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    // Loads the file; a failure is logged and leaves the script unloaded, marked "load failed".
    void Load();
    void Unload();
    void CheckFileAge();
    void PostFileCheck();

    QString fFilename;
    TNotificationScriptOptions fOptions{nsoAutoReload};
    // Run-time state, under the object's lock.
    std::shared_ptr<TScriptEventRunner> fRunner;
    bool fIsLoaded = false;
    QDateTime fLastFileAge;  // of the last load; invalid when the file was missing
    QStringList fExistingCachedMethods;
    QString fLoadError;
};

// The list of background scripts. It does not own its items (each keeps its own lock, so one
// script's reload never holds up the others), switches them on at the instance's start-up in
// the playout run mode and off at its shutdown.
class TNotificationScriptList : public TConfigObjectList, public virtual INotificationScriptList {
    SENDALON_CLASS(TNotificationScriptList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TNotificationScriptList(IInstanceData* iInstance, bool iOwnsObjects = false);

    // The scripts in list order, read under the list's lock only.
    std::vector<Ref<INotificationScript>> Snapshot();

protected:
    ~TNotificationScriptList() override;
    void AfterConstruction() override;
    void HandleMessage(const TMessageRec& iMessage) override;
};

}  // namespace scripting
