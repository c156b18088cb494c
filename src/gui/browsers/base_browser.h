#pragma once
// The panels of the browser host. Every panel is a borderless instance form derived from
// TBaseBrowserForm: a caption (the operator's, else the class description), a hint, an icon, the
// current selection as a playlist, Reload, the browser commands, and its element in a browser
// preset. TBaseVTBrowserForm adds a tree view with its column layout and sort order kept in the
// preset, the "Browser" skin and the keyboard commands; TBasePlaylistBrowserForm shows a playlist
// in the playlist tree view the program installs (SetBrowserPlaylistTreeMaker).
//
// Panel classes are registered with the factory for IID_IBrowser through a TBaseBrowserAdapter,
// which also answers IBrowserClass. GUI thread.
#include "classes/model/instance_object.h"  // IFactoryClass
#include "classes/model/interface.h"
#include "gui/browsers/browser_types.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QString>

#include <functional>
#include <memory>

class IFactory;
class IPlaylist;
class ISXMLDocument;
class ISXMLNode;
class QTreeView;

class TBaseBrowserForm : public TBaseInstanceForm {
public:
    // iXML, when given, is the panel's preset element: its "Caption" (empty when absent) replaces
    // iCustomCaption. The options are read from part "gui" [Browser].
    TBaseBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iCustomCaption,
                     ISXMLNode* iXML = nullptr);
    ~TBaseBrowserForm() override;

    // The class ID (the preset element's name) and description (the default caption).
    virtual QString GetClassID() const = 0;
    virtual QString GetClassDescription() const = 0;

    QString GetCustomCaption() const { return fCustomCaption; }
    // An empty text returns the panel to its default caption.
    void SetCustomCaption(const QString& iValue) { fCustomCaption = iValue; }
    virtual QString GetCaption() const;
    virtual QString GetHintCaption() const;
    virtual TBrowserImage GetImage() const = 0;
    // The panel's selection as a new playlist of copies; the base gives an empty one.
    virtual Ref<IPlaylist> GetSelection();
    virtual void Reload() { }
    virtual void ExecuteBrowserCommand(TBrowserCommand iCommand);
    // An element named with the class ID, appended to nothing (the caller places it); "Caption"
    // only when a custom caption is set.
    virtual Ref<ISXMLNode> SaveAsXML(ISXMLDocument* iDocument);

    TBrowserOptions Options() const { return fOptions; }
    const TBrowserInsertEvent& OnInsert() const { return fOnInsert; }
    void SetOnInsert(TBrowserInsertEvent iValue) { fOnInsert = std::move(iValue); }
    // With a handler and a selection of at least one item, hands the selection to the handler
    // with this panel as sender.
    void InsertSelection(TInsertPosition iPosition);

protected:
    IFactory* Factory() const;

private:
    QString fCustomCaption;
    TBrowserOptions fOptions;
    TBrowserInsertEvent fOnInsert;
};

// A panel whose content is a tree view (set by the subclass with SetVirtualTree once built).
class TBaseVTBrowserForm : public TBaseBrowserForm {
public:
    // Keeps the column attributes of iXML until ApplyColumnSettings.
    TBaseVTBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iCustomCaption,
                       ISXMLNode* iXML = nullptr);

    QTreeView* VirtualTree() const { return fVirtualTree; }

    // "FOCUS", the cursor keys and "TOGGLE SELECT" on the tree.
    void ExecuteBrowserCommand(TBrowserCommand iCommand) override;
    // Adds "ColumnWidths", "ColumnOrder" and, with sort glyphs, "SortColumn" and "SortDirection".
    Ref<ISXMLNode> SaveAsXML(ISXMLDocument* iDocument) override;

    // The stored column attributes onto the tree's header; nothing without stored widths.
    void ApplyColumnSettings();
    // The height every row of the tree gets (from the skin's "NodeHeight").
    int NodeHeight() const { return fNodeHeight; }

protected:
    void SetVirtualTree(QTreeView* iTree);
    // Section "Browser": background colour, tree colours, font, "NodeHeight" (default the font's
    // height plus 7); without a skin manager only the node height.
    void ApplySkin() override;
    // Gives every row the height: the base installs a delegate of that row height in place of
    // the view's standard one, and leaves a view with a delegate of its own alone (override to
    // hand the height to it).
    virtual void ApplyNodeHeight(int iHeight);

private:
    QTreeView* fVirtualTree = nullptr;
    QString fXMLColumnWidths;
    QString fXMLColumnOrder;
    QString fXMLSortColumn;
    QString fXMLSortDirection;
    int fNodeHeight = 0;
};

// The playlist tree a playlist panel shows its list in. The program installs the maker of the
// real one; the panel owns what the maker returns as a child of its tree panel.
enum TBrowserTreeOption : int { btoDragSource, btoSorting, btoEditItem, btoItemColorsBackground };
using TBrowserTreeOptions = unsigned;  // bit (1u << TBrowserTreeOption)
inline constexpr TBrowserTreeOptions BrowserTreeOption(TBrowserTreeOption iOption) { return 1u << unsigned(iOption); }

class IBrowserPlaylistTree {
public:
    virtual ~IBrowserPlaylistTree() = default;
    // The view itself, a child of the panel (its header carries the columns).
    virtual QTreeView* TreeView() = 0;
    virtual void SetTreeOptions(TBrowserTreeOptions iOptions) = 0;
    // Shows iPlaylist and follows its changes (null: shows nothing).
    virtual void ShowPlaylist(IPlaylist* iPlaylist) = 0;
    // The selected items in tree order, the items themselves (not copies).
    virtual Ref<IPlaylist> GetSelectedItems() = 0;
    // Called on a double click on a row.
    virtual void SetOnNodeDoubleClick(std::function<void()> iHandler) = 0;
};
// iColumnSection: the section of part "preferences" the tree keeps its columns in (empty: none).
using TBrowserPlaylistTreeMaker = std::function<std::unique_ptr<IBrowserPlaylistTree>(
    QWidget* iParent, const QString& iColumnSection, IInstanceData* iInstance)>;
// Installed by the program before any playlist panel is made; empty removes it.
void SetBrowserPlaylistTreeMaker(TBrowserPlaylistTreeMaker iMaker);
// Whether a maker is installed.
bool BrowserPlaylistTreeMakerInstalled();

class TBasePlaylistBrowserForm : public TBaseVTBrowserForm {
public:
    // iPlaylist is the list the tree shows (the subclass's own or the instance's); the tree is
    // made with the installed maker (Exception "No playlist tree is installed" without one),
    // with drag source, sorting, item editing and item colours as background, and a double
    // click inserts the selection at ipAuto.
    TBasePlaylistBrowserForm(IInstanceData* iInstance, TSkinManager* iSkinManager, const QString& iCustomCaption,
                             ISXMLNode* iXML, IPlaylist* iPlaylist, const QString& iTreeConfigSection);
    ~TBasePlaylistBrowserForm() override;

    // The tree's selection cloned into a new playlist of the factory.
    Ref<IPlaylist> GetSelection() override;

    IPlaylist* Playlist() const { return fPlaylist.get(); }
    IBrowserPlaylistTree* Tree() const { return fTreeView.get(); }
    QWidget* TreePanel() const { return pnlTreeView; }

private:
    QWidget* pnlTreeView = nullptr;
    Ref<IPlaylist> fPlaylist;
    std::unique_ptr<IBrowserPlaylistTree> fTreeView;
};

// The factory's view of one panel class: IFactoryClass (ID, description) and IBrowserClass.
// Objects of the class are made only through IBrowserClass; CreateInstance refuses.
struct TBrowserClassMakers {
    std::function<TBaseBrowserForm*(IInstanceData*, TSkinManager*)> Default;
    // Empty: Default.
    std::function<TBaseBrowserForm*(IInstanceData*, TSkinManager*)> Interactive;
    std::function<TBaseBrowserForm*(IInstanceData*, TSkinManager*, ISXMLNode*)> FromXML;
};

class TBaseBrowserAdapter : public TInterfacedObject, public IFactoryClass, public IBrowserClass {
public:
    TBaseBrowserAdapter(QString iClassID, QString iDescription, TBrowserClassMakers iMakers);

    QString GetClassID() override { return fClassID; }
    QString GetClassDescription() override { return fDescription; }
    QString GetClassTypeDescription() override { return fDescription; }
    QString GetClassCategory() override { return {}; }
    std::int32_t GetClassPriority() override { return 0; }
    QString GetClassColor() override { return {}; }
    bool SupportsClassID(const QString& iID) override { return iID == fClassID; }
    void InitializeClass(IInstanceData*) override { }
    // Exception: panels are made through IBrowserClass.
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override;

    TBaseBrowserForm* CreateInstanceDefault(IInstanceData* iInstance, TSkinManager* iSkinManager) override;
    TBaseBrowserForm* CreateInstanceInteractive(IInstanceData* iInstance, TSkinManager* iSkinManager) override;
    TBaseBrowserForm* CreateInstanceXML(IInstanceData* iInstance, TSkinManager* iSkinManager,
                                        ISXMLNode* iXML) override;

private:
    QString fClassID;
    QString fDescription;
    TBrowserClassMakers fMakers;
};

// The separator of the Add menu ("DummyObject"); it makes no panels (null from every maker).
Ref<IFactoryClass> MakeBrowserSeparatorClass();

// The makers of a panel class T with constructors T(IInstanceData*, TSkinManager*, const
// QString& iCustomCaption) and T(IInstanceData*, TSkinManager*, ISXMLNode*); T::CreateInteractive
// is used when T declares one.
template <class T>
TBrowserClassMakers BrowserClassMakersFor()
{
    TBrowserClassMakers makers;
    makers.Default = [](IInstanceData* i, TSkinManager* s) -> TBaseBrowserForm* { return new T(i, s, QString()); };
    if constexpr (requires(IInstanceData* i, TSkinManager* s) { T::CreateInteractive(i, s); })
        makers.Interactive = [](IInstanceData* i, TSkinManager* s) -> TBaseBrowserForm* {
            return T::CreateInteractive(i, s);
        };
    makers.FromXML = [](IInstanceData* i, TSkinManager* s, ISXMLNode* x) -> TBaseBrowserForm* { return new T(i, s, x); };
    return makers;
}
// An adapter for T with static ClassID() and ClassDescription().
template <class T>
Ref<IFactoryClass> MakeBrowserAdapterFor()
{
    return Ref<IFactoryClass>(new TBaseBrowserAdapter(T::ClassID(), T::ClassDescription(), BrowserClassMakersFor<T>()));
}
