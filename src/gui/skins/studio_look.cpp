#include "gui/skins/studio_look.h"

#include "classes/model/instance_data.h"
#include "classes/system/system_info.h"
#include "gui/icons/svg_cache.h"
#include "gui/skins/skin_commands.h"
#include "gui/skins/skin_manager.h"

#include <QtCore/QDir>

using namespace Qt::Literals::StringLiterals;

QString SiteImagesFolder() { return GetApplicationFolder() + u"images"_s; }

TStudioLook::TStudioLook(IInstanceData* iInstance, IRemoteController* iRemote, const QString& iSkinFile,
                         const QString& iImagesFolder)
{
    // Icons first: every form takes its images from the collection as it is built.
    if (QDir(iImagesFolder).exists()) {
        const int taken = TSVGCache::Global().LoadCustomImages(iImagesFolder);
        if (iInstance && iInstance->GetSystemLog())
            iInstance->GetSystemLog()->Log(lcInfo, u"%1 icons of the site taken from %2"_s.arg(taken).arg(iImagesFolder));
    }

    fSkin = std::make_unique<TSkinManager>(iSkinFile);
    // Without the dispatcher no MSG_SKIN_CHANGE is posted, and no open form would follow a skin
    // reload or a change of the colour mode.
    if (iInstance)
        fSkin->SetMessageDispatcher(iInstance->GetMessageDispatcher());
    // The mode the operator left the studio in, before any form is built, so nothing is drawn
    // light first.
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (config && config->ReadOnOff(u"preferences"_s, u"General"_s, u"DarkMode"_s, false))
        fSkin->SetMode(smDark);
    fSkin->InstallAsApplicationLook();
    if (iInstance && iRemote)
        fCommands = std::make_unique<TSkinCommandFollower>(iInstance, iRemote, fSkin.get());
}

TStudioLook::~TStudioLook()
{
    // The commands stop before the manager they drive goes.
    fCommands.reset();
    fSkin.reset();
}
