#pragma once
// Two playlist panels of the browser host that show a list of items in the text playlist tree,
// from which the operator inserts or drags items into playlists: the playlist file panel
// ("Playlist") shows the content of a playlist file, read again on Reload; the recycle bin panel
// ("Recycle Bin") shows the instance's recycle bin itself, so that items removed from playlists
// appear in it at once, each with the start time it had.
//
// RegisterPlaylistBrowserClasses registers both classes with the factory; the program installs
// the text playlist tree as the playlist panels' tree (InstallTextPlaylistTreeForBrowsers) with
// its other process-wide services and removes it with them. GUI thread.
#include "gui/browsers/base_browser.h"
#include "gui/files/playlist_dialogs.h"  // TFileDialogAsker

#include <functional>

class IFactory;
class TTextPlaylistTreeView;

// Makes every playlist panel's tree a TTextPlaylistTreeView.
void InstallTextPlaylistTreeForBrowsers();
// "PlaylistFileBrowser" and "RecycleBinBrowser" for IID_IBrowser at their places in the Add menu, the recycle bin also for IID_IRecycleBinBrowser.
void RegisterPlaylistBrowserClasses(IFactory* iFactory);

class TPlaylistFileBrowserForm : public TBasePlaylistBrowserForm {
public:
    static QString ClassID() { return QStringLiteral("PlaylistFileBrowser"); }
    static QString ClassDescription() { return QStringLiteral("Playlist"); }

    // A panel on iFilename (may be empty: shows nothing), read at once.
    TPlaylistFileBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iFilename,
                             const QString& iCustomCaption);
    TPlaylistFileBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iCustomCaption);
    // From a preset element: "Caption" and "Filename". A file that is gone still makes the panel.
    TPlaylistFileBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, ISXMLNode* iXML);
    // Asks for a playlist file (every readable type, in the folder configured for this dialog);
    // null on Cancel.
    static TPlaylistFileBrowserForm* CreateInteractive(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                                       const TFileDialogAsker& iAsk = {});

    QString GetClassID() const override { return ClassID(); }
    QString GetClassDescription() const override { return ClassDescription(); }
    TBrowserImage GetImage() const override { return biFile; }
    // Reads the file again into the panel's list; a file that cannot be read shows its error and
    // leaves the list with what the failed load left (nothing).
    void Reload() override;
    // The base element plus "Filename".
    Ref<ISXMLNode> SaveAsXML(ISXMLDocument* iDocument) override;

    QString Filename() const { return fFilename; }
    // The message of the last failed load (empty after a good one).
    QString LastLoadError() const { return fLastLoadError; }
    TTextPlaylistTreeView* TextTree() const;

private:
    void Setup();

    QString fFilename;
    QString fLastLoadError;
};

class TRecycleBinBrowserForm : public TBasePlaylistBrowserForm {
public:
    static QString ClassID() { return QStringLiteral("RecycleBinBrowser"); }
    static QString ClassDescription() { return QStringLiteral("Recycle Bin"); }

    TRecycleBinBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iCustomCaption);
    TRecycleBinBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, ISXMLNode* iXML);

    QString GetClassID() const override { return ClassID(); }
    QString GetClassDescription() const override { return ClassDescription(); }
    TBrowserImage GetImage() const override { return biRecycleBin; }
    TTextPlaylistTreeView* TextTree() const;

private:
    void Setup();
};
