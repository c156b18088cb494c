#pragma once
// The browser host: the side panel of the studio that keeps any number of browser panels, one
// page each. The operator adds panels from the Add menu (the registered panel classes, then the
// favourite folders of part "gui" [HotDirs], then the preset entries), renames and closes them;
// the whole set is saved and loaded as a preset file (".qvb", root "Browsers" with one element
// per panel and "ActivePage"), "default.qvb" in the configuration folder being the one loaded
// at start-up. The host answers the "BROWSER <command>" texts of the remote controller and
// hands every insert request of its panels to its owner through OnInsert, with itself as
// sender: the owner (the main form) decides where ipAuto, ipCursor, ... put the items.
//
// TOldBrowserHostForm shows the panels as tabs, TNewBrowserHostForm as an accordion of pages
// with captions and icons; CreateBrowserHost picks one by boOldStyle. GUI thread.
#include "classes/texts/colour_text.h"
#include "gui/browsers/browser_types.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QList>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <functional>
#include <memory>
#include <vector>

class IFactory;
class IFactoryClass;
class ISXMLDocument;
class ISXMLNode;
class QAction;
class QMenu;
class QTabWidget;
class QToolBar;
class QToolBox;
class QToolButton;
class TBaseBrowserForm;

// "No directory browser class found."
SENDALON_EXCEPTION(EBrowserHostError, Exception);

// The questions the host asks; each may be replaced (tests), an empty one asks with the
// standard dialogs.
struct TBrowserHostPrompts {
    // Title, prompt, value in and out; false on Cancel.
    std::function<bool(const QString& iTitle, const QString& iPrompt, QString& ioValue)> InputText;
    // The question; true for Yes.
    std::function<bool(const QString& iQuestion)> ConfirmYesNo;
    // Title, filter, default extension, save; the chosen file or empty on Cancel.
    std::function<QString(const QString& iTitle, const QString& iFilter, bool iSave)> PresetFile;
};

class TBaseBrowserHostForm : public TBaseInstanceForm {
public:
    TBaseBrowserHostForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TBaseBrowserHostForm() override;

    TBrowserOptions Options() const { return fOptions; }
    int GetCount() const { return int(fBrowsers.size()); }
    TBaseBrowserForm* GetBrowser(int iIndex) const;

    virtual void Clear();
    virtual int GetIndex() const = 0;
    virtual void SetIndex(int iIndex) = 0;
    // Takes the panel: its page, the forwarding insert handler, the end of the list.
    virtual void AddBrowser(TBaseBrowserForm* iForm);
    // Frees the panel and removes its page.
    virtual void DeleteBrowser(int iIndex);

    Ref<ISXMLNode> SaveAsXML(ISXMLDocument* iDocument);
    void LoadFromXML(ISXMLNode* iXML);
    // Errors (missing file, bad XML) pass to the caller.
    void LoadFromFile(const QString& iFilename);
    void SaveToFile(const QString& iFilename);
    // "default.qvb" in the configuration folder.
    QString DefaultPresetFile() const;
    // The default preset when it exists; else, without panels, a recycle bin panel.
    void LoadDefaultPreset();
    // A recycle bin panel unless one is hosted already (nothing without a registered class).
    void AddRecycleBinBrowser();

    const TBrowserInsertEvent& OnInsert() const { return fOnInsert; }
    void SetOnInsert(TBrowserInsertEvent iValue) { fOnInsert = std::move(iValue); }

    // "BROWSER <command>": the host's part, then the active panel's. False for other texts.
    bool ExecuteCommandText(const QString& iText);
    void ExecuteBrowserCommand(TBrowserCommand iCommand);

    // The Add menu and its parts (tests and the owner's menus).
    QMenu* AddMenu() const { return mnuAdd; }
    const QList<Ref<IFactoryClass>>& BrowserClasses() const { return fBrowserClasses; }
    const QStringList& HotDirs() const { return fHotDirs; }
    // Creates a panel of the class interactively and adds it (nothing when it makes none).
    void AddBrowserOfClass(int iClassIndex);
    // Opens favourite iIndex: "+path" a folder tree, else a folder list; EBrowserHostError
    // "No directory browser class found." when no such class is registered.
    void OpenHotDir(int iIndex);
    // Asks for the active panel's new caption (empty: the default); Cancel keeps it.
    void RenameActiveBrowser();
    void LoadPresetInteractive();
    void SavePresetInteractive();
    void SaveDefaultPresetInteractive();
    void ReloadActive();
    void CloseActive();

    TBrowserHostPrompts& Prompts() { return fPrompts; }
    QToolBar* Toolbar() const { return tbMain; }

protected:
    virtual void UpdateBrowserCaption(int iIndex) = 0;
    QWidget* MainPanel() const { return pnlMain; }
    QMenu* HeaderMenu() const { return mnuHeader; }
    QIcon BrowserIcon(TBrowserImage iImage) const;

    void DoProcessMessage(const TMessageRec& iMessage) override;
    void ApplySkin() override;
    void closeEvent(QCloseEvent* iEvent) override;

private:
    // What the host does with a command before the active panel gets it: RELOAD, the insert
    // commands, and PREVIOUS and NEXT through the pages with wrap-round.
    void HandleBrowserCommand(TBrowserCommand iCommand);
    void StepPage(int iDelta);
    void BuildAddMenu();
    void SizeToolbarButtons(bool iAutoSize, bool iCaptions);

    TBrowserOptions fOptions;
    std::vector<std::unique_ptr<TBaseBrowserForm>> fBrowsers;
    QList<Ref<IFactoryClass>> fBrowserClasses;
    QStringList fHotDirs;
    TBrowserInsertEvent fOnInsert;
    TBrowserHostPrompts fPrompts;
    bool fObservingRemote = false;

    QToolBar* tbMain = nullptr;
    QAction* tbRefresh = nullptr;
    QAction* tbAdd = nullptr;
    QAction* tbClose = nullptr;
    QWidget* pnlMain = nullptr;
    QMenu* mnuAdd = nullptr;
    QMenu* mnuHeader = nullptr;
    QAction* miRename = nullptr;
};

class TOldBrowserHostForm final : public TBaseBrowserHostForm {
public:
    TOldBrowserHostForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TOldBrowserHostForm() override;

    int GetIndex() const override;
    void SetIndex(int iIndex) override;
    void AddBrowser(TBaseBrowserForm* iForm) override;
    void DeleteBrowser(int iIndex) override;
    QTabWidget* Pages() const { return pcMain; }
    QString PageCaption(int iIndex) const;

protected:
    void UpdateBrowserCaption(int iIndex) override;

private:
    QTabWidget* pcMain = nullptr;
};

// The page host's colours: a gradient (From, To) per part, the frame, and the font colours.
struct TNavPaneGradient {
    TColor From = 0;
    TColor To = 0;
    bool operator==(const TNavPaneGradient&) const = default;
};
struct TNavPaneSkin {
    TNavPaneGradient Button, ButtonHot, ButtonSelected, Header, ToolPanel;
    TColor Frame = 0;
    TColor HeaderFont = 0, NavPanelFont = 0, NavPanelHotTrackFont = 0;
};
// Without a skin manager the built-in look; with one the mode's defaults, both ends of every
// gradient equal, then section "Browser": "ButtonColor", "ButtonHotColor", "ButtonSelectedColor",
// "HeaderColor", "ToolPanelColor" set both ends, "FrameColor" the frame, then the single ends
// ("ButtonColorFrom", "ButtonColorTo", ... "ToolPanelColorTo") and the font colours
// ("HeaderFontColor", "NavPanelFontColor", "NavPanelHotTrackFontColor"). iWindow and iWindowText:
// the window colours of the look in force.
TNavPaneSkin LoadNavPaneSkin(const TSkinManager* iSkinManager, TColor iWindow, TColor iWindowText);

class TNewBrowserHostForm final : public TBaseBrowserHostForm {
public:
    TNewBrowserHostForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TNewBrowserHostForm() override;

    int GetIndex() const override;
    void SetIndex(int iIndex) override;
    void AddBrowser(TBaseBrowserForm* iForm) override;
    void DeleteBrowser(int iIndex) override;
    QToolBox* Pages() const { return fPane; }
    QString PageCaption(int iIndex) const;
    const TNavPaneSkin& PaneSkin() const { return fPaneSkin; }

protected:
    void UpdateBrowserCaption(int iIndex) override;
    void ApplySkin() override;

private:
    QToolBox* fPane = nullptr;
    TNavPaneSkin fPaneSkin;
};

// The tabbed host with boOldStyle, else the page host.
std::unique_ptr<TBaseBrowserHostForm> CreateBrowserHost(QWidget* iParent, IInstanceData* iInstance,
                                                        TSkinManager* iSkinManager);

// The folder browsers and the Add menu's separators with the factory. The playlist-file, recycle
// bin, database, clock and comment panels register themselves at their places
// (BrowserClassPriority).
void RegisterBrowserClasses(IFactory* iFactory);
