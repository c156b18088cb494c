#pragma once
// List configuration pages: a configuration page that edits one list in place through a list
// tree, with "Add..." (the factory's classes of one interface, grouped by their categories in a
// drop-down menu when there are several), "Remove" (always asked first) and "Configure" (the
// object's dialog, FindConfigFormAdapter). A subclass picks the tree class with
// TreeViewClassAttribute and the addable interface with AddClassesGUIDAttribute.
// TConfigObjectListConfigPageForm edits lists of configuration objects: the addable classes are
// those of the list's item interface, and "Import" and "Export" exchange the objects as INI
// files (list_page_ini.h), the operator told how many objects an import brought, none included.
//
// The page never owns the list: its owner hands it in with AttachList, every change reaches the
// list at once, and the owner's SaveSettings writes the configuration. GUI thread only.
#include "gui/config/list_tree.h"
#include "gui/config/page_base.h"

#include <QtCore/QList>
#include <QtCore/QUuid>
#include <QtGui/QIcon>

#include <functional>

class IConfigObjectList;
class IFactoryClass;
class QMenu;
class QToolBar;
class QToolButton;

// The tree class the page shows its list in (MakeListTreeView<TTree>).
SENDALON_SINGLE_ATTRIBUTE(TreeViewClassAttribute, TListTreeViewMaker);
// The interface under which the factory lists the classes "Add..." offers.
SENDALON_SINGLE_ATTRIBUTE(AddClassesGUIDAttribute, QUuid);

class TBaseListConfigPageFormClassConfig : public TBaseConfigPageFormClassConfig {
public:
    explicit TBaseListConfigPageFormClassConfig(const TClassInfo& iClass) : TBaseConfigPageFormClassConfig(iClass) {}
    TListTreeViewMaker TreeViewClass = &MakeListTreeView<TBaseListTreeView>;
    // Null: nothing can be added.
    QUuid AddClassesGUID;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

// What the page asks and tells the operator; each unset one is a message box or file dialog.
struct TListPagePrompts {
    std::function<bool(const QString& iQuestion)> ConfirmYesNo;
    // The file to export to (iSave) or import from; empty: cancelled.
    std::function<QString(bool iSave)> FileName;
    std::function<void(const QString& iText)> Inform;
    std::function<void(const QString& iText)> ShowError;
};

class TBaseListConfigPageForm : public TBaseConfigPageForm {
    SENDALON_CLASS(TBaseListConfigPageForm, TBaseConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);
    static const TBaseListConfigPageFormClassConfig& ListConfigOf(const TClassInfo& iClass);

    TBaseListConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TBaseListConfigPageForm() override;

    // Shows iList (null: none) and rebuilds the Add menu for it.
    virtual void AttachList(IBaseList* iList);
    IBaseList* GetList();
    // The tree, made of the class's tree class on the first call.
    TBaseListTreeView* TreeView();

    // Data handed to every object dialog the page opens.
    virtual void SetConfigData(void* iData) { fConfigData = iData; }
    // A new object is put into the list before its dialog opens, and taken out again when the
    // dialog is cancelled (for objects that must live in a list to be configured).
    void SetAddBeforeConfigure(bool iValue) { fAddBeforeConfigure = iValue; }
    void SetPrompts(TListPagePrompts iPrompts) { fPrompts = std::move(iPrompts); }

    // The toolbar's commands, as their buttons run them.
    void AddClick();
    void AddClass(int iIndex);
    void RemoveClick();
    void ConfigureClick() { ConfigureFocusedItem(); }
    // Enables the commands for the list, the classes and the tree's focus and selection.
    virtual void UpdateActions();

    QToolBar* Toolbar() const { return fToolbar; }
    QAction* AddAction() const { return fAcAdd; }
    QAction* RemoveAction() const { return fAcRemove; }
    QAction* ConfigureAction() const { return fAcConfigure; }
    QToolButton* AddButton() const { return fTbAdd; }
    QMenu* AddMenu() const { return fMnuAdd; }
    const QList<Ref<IFactoryClass>>& AddClasses() const { return fAddClasses; }

protected:
    // Puts a new object into the list through its dialog: without a dialog it is added at once;
    // PreConfigureObject may refuse it; otherwise it is added when the dialog closes with OK.
    virtual void AddItem(const Ref<IInterface>& iItem);
    // The focused item's dialog, when the focused row is also selected.
    virtual void ConfigureFocusedItem();
    virtual void TreeViewNodeDblClick();
    virtual void CreateTreeView();
    virtual void LoadAddClasses();
    void BuildAddMenu();
    // An icon of the program's SVG collection ("icons8\plus").
    QIcon ToolIcon(const QString& iName) const;

    bool Confirm(const QString& iQuestion);
    QString AskFileName(bool iSave);
    void Inform(const QString& iText);
    void ShowError(const QString& iText);

    void showEvent(QShowEvent* iEvent) override;

    TBaseListTreeView* fTreeView = nullptr;
    QList<Ref<IFactoryClass>> fAddClasses;
    bool fAddBeforeConfigure = false;
    void* fConfigData = nullptr;
    TListPagePrompts fPrompts;
    QWidget* fTreePanel;
    QToolBar* fToolbar;
    QAction* fAcAdd;
    QAction* fAcRemove;
    QAction* fAcConfigure;
    QToolButton* fTbAdd = nullptr;
    QMenu* fMnuAdd;
};

class TConfigObjectListConfigPageForm : public TBaseListConfigPageForm {
    SENDALON_CLASS(TConfigObjectListConfigPageForm, TBaseListConfigPageForm)
public:
    static void DeclareClass(TClassDecl& c);

    TConfigObjectListConfigPageForm(QWidget* iParent, bool iRuntime, IInstanceData* iInstance,
                                    TSkinManager* iSkinManager);
    ~TConfigObjectListConfigPageForm() override;

    void AttachList(IBaseList* iList) override;
    void UpdateActions() override;

    // The selected objects written to a file the operator picks, one section per object
    // numbered from 0.
    void ExportClick();
    // The objects of a file the operator picks appended to the list; the operator is told how
    // many.
    void ImportClick();

    QAction* ImportAction() const { return fAcImport; }
    QAction* ExportAction() const { return fAcExport; }

protected:
    void LoadAddClasses() override;

    Ref<IConfigObjectList> fConfigObjectList;
    QAction* fAcImport = nullptr;
    QAction* fAcExport = nullptr;
};
