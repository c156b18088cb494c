#pragma once
// Services that other subsystems of the program provide through modules, as far as the item
// tools reach them: the playout engine (what comes next in playback control 0), the streaming
// encoder (its listeners), the script host and the mail sender. The tools find them in the instance's module list and report them as not
// available when no module offers them, so a module that arrives later is used as it stands.
#include "classes/model/interface.h"
#include "streaming/module/encoder_module.h"  // the encoder, for its listeners

#include <QtCore/QString>

class IInstanceData;
class IPlaylist;

// The playout engine and its module (playout/engine/playout_engine.h).
class IPlayoutEngine;
class IPlayoutModule;

namespace scripting {
class INotificationScriptList;
}

class IScriptingModule : public virtual IInterface {
public:
    // Runs the script file; iCurrentPlaylist may be null.
    virtual void RunScript(const QString& iFileName, IPlaylist* iCurrentPlaylist) = 0;
    // The module's background scripts (the same list each time); null after finalisation.
    virtual Ref<scripting::INotificationScriptList> GetNotificationScripts() = 0;
};

// Sends one text mail with the given server settings; errors raise.
struct TMailSettings {
    QString Host;
    int Port = 25;
    bool SSL = false;
    bool RequireTLS = false;
    QString User;
    QString Password;
    QString Sender;
};
class IMailModule : public virtual IInterface {
public:
    virtual void SendMail(const TMailSettings& iSettings, const QString& iRecipient, const QString& iSubject,
                          const QString& iBody) = 0;
};

// The first module of the instance offering the interface, or null (none is loaded, or the
// instance keeps no module list).
Ref<IPlayoutModule> FindPlayoutModule(IInstanceData* iInstance);
Ref<IEncoderModule> FindEncoderModule(IInstanceData* iInstance);
Ref<IScriptingModule> FindScriptingModule(IInstanceData* iInstance);
Ref<IMailModule> FindMailModule(IInstanceData* iInstance);
