#pragma once
// The look of a running studio, set up before its main form: the site's own icons from the images
// folder beside the program, the skin manager of the instance (it answers colour references, gives
// the application the palette of its mode and tells the open forms of every change), the dark
// mode the operator left it in ("preferences" / "General" / "DarkMode") and the skin commands
// ("SKIN RELOAD", "DARKMODE ...") from the instance's command road.
//
// GUI thread, with a QApplication; lives as long as the studio's forms.
#include <QtCore/QString>

#include <memory>

class IInstanceData;
class IRemoteController;
class TSkinCommandFollower;
class TSkinManager;

// The folder a site puts its own icons in: "images" beside the program.
QString SiteImagesFolder();

class TStudioLook {
public:
    // iSkinFile is the instance's "skin.ini"; iRemote the command road (none: no skin commands).
    TStudioLook(IInstanceData* iInstance, IRemoteController* iRemote, const QString& iSkinFile,
                const QString& iImagesFolder = SiteImagesFolder());
    ~TStudioLook();
    TStudioLook(const TStudioLook&) = delete;
    TStudioLook& operator=(const TStudioLook&) = delete;

    TSkinManager* SkinManager() const { return fSkin.get(); }

private:
    std::unique_ptr<TSkinManager> fSkin;
    std::unique_ptr<TSkinCommandFollower> fCommands;
};
