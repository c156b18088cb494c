#pragma once
// The control panel: the running program's modal settings window. It gathers every registered
// configuration page in one tree (left) and one page area (right); a page that cannot be edited
// while the program runs is replaced by a placeholder. Apply hands the pages' values to the
// running system; OK applies and, with the global option goControlPanelAutoSave, saves every page
// and flushes the configuration store once; without it "Save Configuration" does that on
// request. The active page is kept in "preferences" [ControlPanel] ActivePage for the next
// opening.
//
// A page that throws while it is applied or saved stops the run at that page (the later pages
// are neither applied nor saved, nothing is flushed and the panel stays open); the error is shown
// with the page's path and written to the system log. GUI thread only.
#include "gui/forms/instance_form.h"

#include <QtCore/QList>
#include <QtCore/QStringList>
#include <QtCore/QUuid>

#include <functional>

class IInstanceData;
class QEventLoop;
class QPushButton;
class QStackedWidget;
class QTreeWidget;
class QTreeWidgetItem;
class TBaseConfigPageForm;

// Opens the page that was active when the panel was last closed.
inline constexpr QUuid LastActivePageGUID{0x811215E8, 0x8853, 0x4434, 0xA6, 0x86, 0x08, 0xAF, 0x62, 0xDA, 0x60, 0x5E};

class TControlPanelForm : public TBaseInstanceForm {
public:
    // iDefaultPage: LastActivePageGUID, or an interface a page stands for
    // (ConfigPageInterfaceAttribute) to open on that page.
    TControlPanelForm(QWidget* iOwner, const QUuid& iDefaultPage, IInstanceData* iInstance,
                      TSkinManager* iSkinManager = nullptr);
    ~TControlPanelForm() override;

    // Shows the panel modally until OK or Cancel closes it; true for OK.
    bool ShowModal();

    // The buttons' handlers (public so tests drive them as a click does).
    void ApplyClick();
    void OkClick();
    void SaveConfigClick();
    void CancelClick();

    // The pages in tab order (placeholders included).
    const QList<TBaseConfigPageForm*>& Pages() const { return fPages; }
    QTreeWidget* Tree() const { return fTree; }
    QStackedWidget* PageArea() const { return fPageArea; }
    QPushButton* SaveConfigButton() const { return fSaveConfigButton; }
    // The index of the page shown, -1 for none.
    int ActivePageIndex() const;
    // The page whose tree path (untranslated, backslashes) is iPath; null when none.
    TBaseConfigPageForm* PageAt(const QString& iPath) const;
    // Selects the tree node of the page at iIndex as a click does.
    void SelectPage(int iIndex);
    bool IsClosed() const { return fClosed; }
    bool Accepted() const { return fAccepted; }

    // The questions ("Permanently save...?", "Discard all changes and close?": text and whether
    // Yes is the default) and the error display; message boxes by default.
    void SetAsker(std::function<bool(const QString&, bool)> iAsk) { fAsk = std::move(iAsk); }
    void SetErrorDisplay(std::function<void(const QString&)> iShow) { fShowError = std::move(iShow); }

protected:
    void showEvent(QShowEvent* iEvent) override;
    void closeEvent(QCloseEvent* iEvent) override;
    void keyPressEvent(QKeyEvent* iEvent) override;

private:
    QTreeWidgetItem* NodeForPath(const QString& iPath, int iPageIndex);
    void TreeChanged(QTreeWidgetItem* iNode);
    // Runs iStep on every page in tab order; false (shown and logged) when one throws, and the
    // pages after it are left out.
    bool ForEachPage(const char* iWhat, const std::function<void(TBaseConfigPageForm*)>& iStep);
    bool Ask(const QString& iText, bool iDefaultYes);
    void Close(bool iAccepted);

    QUuid fDefaultPage;
    QTreeWidgetItem* fDefaultPageNode = nullptr;
    bool fFirstShow = true;
    bool fAutoSave = false;
    bool fClosed = false;
    bool fAccepted = false;
    QList<TBaseConfigPageForm*> fPages;
    QStringList fPaths;
    QTreeWidget* fTree;
    QStackedWidget* fPageArea;
    QPushButton* fSaveConfigButton;
    QPushButton* fOkButton;
    QPushButton* fApplyButton;
    QPushButton* fCancelButton;
    QEventLoop* fLoop = nullptr;
    std::function<bool(const QString&, bool)> fAsk;
    std::function<void(const QString&)> fShowError;
};

// The page shown instead of one that cannot be edited while the program runs.
TBaseConfigPageForm* CreateNotAvailableConfigPage(QWidget* iParent, IInstanceData* iInstance);

// What the hosts of pages (the control panel, the configuration program) share.
//
// The role of a tree node that holds the index of its page in the host's page area (-1: a
// group node without a page).
inline constexpr int kConfigPageIndexRole = Qt::UserRole + 1;
// A page path (untranslated components joined by backslashes) with each component translated.
QString TranslatedConfigPath(const QString& iPath);
// The node of a page at iPath (untranslated) in iTree, its group nodes made as needed; a first
// component is looked for anywhere in the tree, and a page whose node already holds a page gets a
// node of its own beside it. The node holds iPageIndex under kConfigPageIndexRole.
QTreeWidgetItem* AddConfigPageNode(QTreeWidget* iTree, const QString& iPath, int iPageIndex);
// Runs iStep on every page in order; false when one throws (the pages after it are left out):
// the error is shown through iShowError with the page's translated path and logged under iHost.
// ESilentAbort stops the run without a message.
bool RunOnConfigPages(IInstanceData* iInstance, const QString& iHost, const QList<TBaseConfigPageForm*>& iPages,
                      const QStringList& iPaths, const char* iWhat,
                      const std::function<void(TBaseConfigPageForm*)>& iStep,
                      const std::function<void(const QString&)>& iShowError);
