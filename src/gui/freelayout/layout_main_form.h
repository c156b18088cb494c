#pragma once
// The free-layout main form: the toolbar, every playlist window, every player panel and the
// screen objects of the browser rows lie on the main area with a position, size and stacking
// order of their own from "layout.ini" (see layout_file.h), under names such as "Playlist0",
// "Player0_1" and "Toolbar". An object can be detached into a window of its own, the layout can
// be switched to a preset ("layout-<name>.ini"), and LAYOUT commands move, resize, hide, show
// and restack objects while the studio runs. In the designer run mode the layout designer opens
// beside it. GUI thread.
#include "gui/freelayout/layout_file.h"
#include "gui/mainform/main_form.h"

#include <QtCore/QHash>
#include <QtCore/QPointer>
#include <QtCore/QStringList>

#include <utility>
#include <vector>

class QLabel;
class QMenu;
class QToolButton;
class TLayoutDesignerForm;

// The window of a detached object: the object fills it; it has a taskbar button of its own and
// cannot be closed by the user (only the main form's going ends it).
class TDetachedScreenObjectContainerForm : public QWidget {
public:
    explicit TDetachedScreenObjectContainerForm(QWidget* iContent);

protected:
    void closeEvent(QCloseEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;
};

class TLayoutMainForm : public TMainForm {
public:
    // iShowLayoutDesigner: the designer run mode; the designer opens before the windows exist.
    TLayoutMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager, bool iShowLayoutDesigner);
    ~TLayoutMainForm() override;

    // Registers iControl under iName (reading iAliases' sections first, iName's last); the
    // position comes from "layout.ini". False when the name is taken.
    bool AddLayoutControl(const QString& iName, const QStringList& iAliases, bool iAddToDesigner, QWidget* iControl);
    // The control (for a detached object its window) registered under iName; null when none.
    QWidget* LayoutControl(const QString& iName) const { return fControls.value(iName).data(); }
    // The registered names in order of registration.
    QStringList LayoutNames() const { return fNames; }
    const std::vector<std::pair<QWidget*, int>>& ZOrders() const { return fZOrders; }
    // Where the objects lie; positions count from its top-left corner.
    QWidget* LayoutArea() const { return MainArea(); }

    // Positions and restacks every object by preset iName (the designer loads it instead).
    void ApplyLayoutPreset(const QString& iName);
    // The preset names of the configuration folder, naturally sorted.
    QStringList GetLayoutPresets() const;
    // "Layout" with one entry per preset; hidden without presets; rebuilt when it opens.
    QMenu* LayoutMenu() const { return fLayoutMenu; }
    QToolButton* LayoutMenuButton() const { return fLayoutButton; }
    QAction* LayoutMenuAction() const { return fLayoutAction; }
    void UpdateLayoutMenu();

    // A LAYOUT command from a remote; true when it was one (the name may still be unknown).
    bool ExecuteLayoutCommand(const QString& iCommand);

    TLayoutDesignerForm* Designer() const { return fDesigner; }
    // The layout file was damaged and the defaults are on screen.
    bool LayoutFileDamaged() const { return fLayoutDamaged; }

protected:
    void PrepareLayout() override;
    void PlacePlaylistWindow(int iIndex, TPlaybackForm* iForm) override;
    void PlacePlayer(int iPlaylist, int iPlayer, TOrdinaryPlayerForm* iPanel) override;
    // Loose on the layout area like every other object, unless it is a window of its own.
    QWidget* PlaceBrowser(TBaseBrowserHostForm* iHost) override;
    // Loose on the layout area as "Cartwall", registered after every other object.
    void PlaceCartwall(TCartwallForm* iCartwall) override;
    void DoProcessMessage(const TMessageRec& iMessage) override;
    void showEvent(QShowEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;
    bool eventFilter(QObject* iWatched, QEvent* iEvent) override;
    bool event(QEvent* iEvent) override;

private:
    void RegisterControls();
    void PlaceScreenObjects();
    void LoadBackground();
    void ApplyZOrders();
    void Log(const QString& iText) const;

    bool fShowLayoutDesigner;
    TLayoutDesignerForm* fDesigner = nullptr;
    std::vector<std::pair<QWidget*, int>> fZOrders;
    int fControlCount = 0;
    // Guarded: a screen object can go while the studio runs (its configuration changed).
    QHash<QString, QPointer<QWidget>> fControls;
    QStringList fNames;
    // The windows of detached objects: they have no parent and go with the form.
    std::vector<QPointer<TDetachedScreenObjectContainerForm>> fContainers;
    QStringList fCurrentPresets;
    QMenu* fLayoutMenu = nullptr;
    QToolButton* fLayoutButton = nullptr;
    QAction* fLayoutAction = nullptr;  // the button's place on the toolbar, which shows or hides it
    QLabel* fBackground = nullptr;
    bool fRegistered = false;
    // The browser host when it stands in the layout (not in a window of its own).
    QPointer<QWidget> fBrowser;
    bool fLayoutDamaged = false;
    TLayoutFile fLayout;
};

// Whether the studio opens in the free layout: the configuration has "layout.ini" and the
// layout-skin module is loaded.
bool FreeLayoutApplies(IInstanceData* iInstance);
// Offers the free-layout main form to the studio's run mode and the designer run mode (once, at
// start-up).
void RegisterFreeLayoutMainForm();
