/*
 * Builds the settings window from the configuration page adapters and carries Apply, OK, Save and
 * Cancel over its pages. The constructor makes one page per adapter, and that page's index ties
 * together fPages, fPaths, the stacked widget and the number kept in the tree nodes, so these must
 * grow in step. Choosing a node reaches the stacked widget through TreeChanged. The buttons that
 * apply or save go through ForEachPage to RunOnConfigPages, which turns a page's exception into a
 * false result that stops any later flush or close. ShowModal waits in a local event loop, which
 * Close ends through fLoop.
 */
#include "gui/config/control_panel.h"

#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "gui/config/dialog_base.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/skins/gui_log.h"

#include <QtCore/QEventLoop>
#include <QtGui/QCloseEvent>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QHeaderView>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QTreeWidgetItemIterator>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;

namespace {

const QString kPreferences = u"preferences"_s;
const QString kSection = u"ControlPanel"_s;
const QString kActivePage = u"ActivePage"_s;
constexpr int kPageIndexRole = kConfigPageIndexRole;

// Stands in for a page the running program cannot edit.
class TNotAvailableConfigPageForm final : public TBaseConfigPageForm {
    SENDALON_CLASS(TNotAvailableConfigPageForm, TBaseConfigPageForm)
public:
    // The placeholder overrides neither ApplySettings nor SaveSettings, so the base versions run
    // when the host steps over all pages. It still takes a slot in fPages like a real page, which
    // keeps the indexes equal to the adapters' positions.
    TNotAvailableConfigPageForm(QWidget* iParent, IInstanceData* iInstance)
        : TBaseConfigPageForm(iParent, true, iInstance)
    {
        auto* layout = new QVBoxLayout(MainPanel());
        auto* text = new QLabel(
            TranslateText("This part of the configuration is only available in the standalone configuration app."),
            MainPanel());
        text->setObjectName(u"lblNotAvailable"_s);
        text->setAlignment(Qt::AlignCenter);
        text->setWordWrap(true);
        layout->addWidget(text);
    }
};

int PageIndexOf(const QTreeWidgetItem* iNode)
{
    // An item whose role was never set would convert to 0 and look like the first page.
    // AddConfigPageNode therefore writes -1 into each node it creates.
    return iNode ? iNode->data(0, kPageIndexRole).toInt() : -1;
}

}  // namespace

QString TranslatedConfigPath(const QString& iPath)
{
    // Each component is translated by itself, as AddConfigPageNode does, so an error message names
    // a page with the same words the tree shows.
    QStringList parts = iPath.split(u'\\');
    for (QString& part : parts)
        part = TranslateText(part.toStdString());
    return parts.join(u'\\');
}

TBaseConfigPageForm* CreateNotAvailableConfigPage(QWidget* iParent, IInstanceData* iInstance)
{
    return new TNotAvailableConfigPageForm(iParent, iInstance);
}

TControlPanelForm::TControlPanelForm(QWidget* iOwner, const QUuid& iDefaultPage, IInstanceData* iInstance,
                                     TSkinManager* iSkinManager)
    : TBaseInstanceForm(iOwner, iInstance, iSkinManager, Qt::Dialog), fDefaultPage(iDefaultPage)
{
    setWindowTitle(u"Sendalon "_s + TranslateText("Control Panel"));
    resize(794, 540);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    auto* top = new QWidget(this);
    top->setObjectName(u"Panel1"_s);
    auto* topLayout = new QHBoxLayout(top);
    topLayout->setContentsMargins(0, 0, 0, 0);
    fTree = new QTreeWidget(top);
    fTree->setObjectName(u"tvMenu"_s);
    fTree->setHeaderHidden(true);
    fTree->setFixedWidth(201);
    fTree->setIndentation(19);
    fTree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    topLayout->addWidget(fTree);
    fPageArea = new QStackedWidget(top);
    fPageArea->setObjectName(u"pcConfig"_s);
    topLayout->addWidget(fPageArea, 1);
    layout->addWidget(top, 1);

    auto* bottom = new QWidget(this);
    bottom->setObjectName(u"Panel11"_s);
    bottom->setFixedHeight(41);
    auto* buttons = new QHBoxLayout(bottom);
    buttons->setContentsMargins(8, 8, 8, 8);
    fSaveConfigButton = new QPushButton(TranslateText("Save Configuration"), bottom);
    fSaveConfigButton->setObjectName(u"btnSaveConfig"_s);
    fSaveConfigButton->setFixedWidth(145);
    buttons->addWidget(fSaveConfigButton);
    buttons->addStretch(1);
    const TOkApplyCancelButtons row = AddOkApplyCancelButtons(
        bottom, buttons, this, [this] { OkClick(); }, [this] { ApplyClick(); }, [this] { CancelClick(); });
    fOkButton = row.Ok;
    fApplyButton = row.Apply;
    fCancelButton = row.Cancel;
    layout->addWidget(bottom);
    QObject::connect(fSaveConfigButton, &QPushButton::clicked, this, [this] { SaveConfigClick(); });

    // The option is read once, so OkClick keeps to the mode the panel was built with, even if the
    // option changes while the panel is open.
    fAutoSave = iInstance && iInstance->HasOption(TGlobalOption::goControlPanelAutoSave);
    fSaveConfigButton->setVisible(!fAutoSave);
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    int storedActive = 0;
    GuiGuarded("Control panel", [&] {
        if (config)
            storedActive = config->ReadInteger(kPreferences, kSection, kActivePage, 0);
    });

    const QList<Ref<IConfigPageAdapter>> adapters = GetConfigPageAdapters(iInstance);
    for (int i = 0; i < adapters.size(); ++i) {
        const Ref<IConfigPageAdapter>& adapter = adapters[i];
        TBaseConfigPageForm* page = nullptr;
        bool isDefault = false;
        if (adapter->IsRuntimeConfigPage()) {
            page = adapter->CreatePage(fPageArea, iInstance, true, iSkinManager);
            // With LastActivePageGUID a stored index of 2 selects the third adapter's page. A
            // stored -1, written when no page was shown, equals no index, so the blank widget
            // stays in front. With another GUID the adapter itself answers whether its page stands
            // for that interface.
            isDefault = fDefaultPage != LastActivePageGUID ? adapter->SupportsPageInterface(fDefaultPage)
                                                           : i == storedActive;
        } else {
            page = CreateNotAvailableConfigPage(fPageArea, iInstance);
            isDefault = i == storedActive;
        }
        fPageArea->addWidget(page);
        fPages.push_back(page);
        fPaths.push_back(adapter->GetConfigPath());
        // The page is already in fPages, so size minus one is its index there and in the page
        // area: the third page gets 2.
        QTreeWidgetItem* node = NodeForPath(adapter->GetConfigPath(), int(fPages.size()) - 1);
        if (isDefault)
            fDefaultPageNode = node;
    }
    // Nothing is shown until a node is chosen.
    auto* blank = new QWidget(fPageArea);
    // The blank widget must be added after the pages, because one in front would shift their stack
    // indexes. With five pages it sits at index 5, outside fPages, and ActivePageIndex reports it
    // as -1. It has to be made current explicitly, since a stacked widget shows the first widget
    // it was given.
    fPageArea->addWidget(blank);
    fPageArea->setCurrentWidget(blank);
    QObject::connect(fTree, &QTreeWidget::currentItemChanged, this,
                     [this](QTreeWidgetItem* iCurrent, QTreeWidgetItem*) { TreeChanged(iCurrent); });
    // Clicking the node that is already current does not emit currentItemChanged, so clicks are
    // handled as well. That brings back the node's page and expands the node again. A click on
    // another node runs TreeChanged twice with the same result.
    QObject::connect(fTree, &QTreeWidget::itemClicked, this, [this](QTreeWidgetItem* iNode, int) { TreeChanged(iNode); });
}

TControlPanelForm::~TControlPanelForm()
{
    if (fLoop)
        fLoop->quit();
    // The index is stored however the panel was closed, so Cancel remembers the page too. The
    // guard matters here because an exception leaving a destructor ends the program.
    GuiGuarded("Control panel", [this] {
        if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
            config->WriteInteger(kPreferences, kSection, kActivePage, ActivePageIndex());
    });
}

QTreeWidgetItem* TControlPanelForm::NodeForPath(const QString& iPath, int iPageIndex)
{
    return AddConfigPageNode(fTree, iPath, iPageIndex);
}

// Walks the path from the left, reusing or creating a node per component. If page 0 is at
// "Network\Clients", Network is created with -1 and Clients gets 0. Page 1 at "Network" then finds
// the group node and fills it with 1. Page 2, also at "Network", finds it taken and gets a second
// top-level node. Matching uses the translated text, so components that translate to the same
// words share a node.
QTreeWidgetItem* AddConfigPageNode(QTreeWidget* iTree, const QString& iPath, int iPageIndex)
{
    const QStringList parts = iPath.split(u'\\');
    QTreeWidgetItem* parent = nullptr;
    for (int i = 0; i < parts.size(); ++i) {
        const QString text = TranslateText(parts[i].toStdString());
        const bool last = i == parts.size() - 1;
        QTreeWidgetItem* match = nullptr;
        if (parent) {
            for (int c = 0; c < parent->childCount() && !match; ++c)
                if (parent->child(c)->text(0) == text)
                    match = parent->child(c);
        } else {
            // Without a parent yet the whole tree is searched, not only the top level.
            for (QTreeWidgetItemIterator it(iTree); *it && !match; ++it)
                if ((*it)->text(0) == text)
                    match = *it;
        }
        // Only the last component insists on a node without a page; a group component may pass
        // through one that has a page. Reusing a taken node for the last component would overwrite
        // its index and leave the earlier page unreachable from the tree.
        if (!match || (last && PageIndexOf(match) >= 0)) {
            match = parent ? new QTreeWidgetItem(parent) : new QTreeWidgetItem(iTree);
            match->setText(0, text);
            match->setData(0, kPageIndexRole, -1);
        }
        parent = match;
    }
    if (parent)
        parent->setData(0, kPageIndexRole, iPageIndex);
    return parent;
}

void TControlPanelForm::TreeChanged(QTreeWidgetItem* iNode)
{
    // Qt reports a null current item when the tree loses its selection, for instance on being
    // cleared. A group node holds -1, so it only expands and the page shown stays.
    if (!iNode)
        return;
    const int index = PageIndexOf(iNode);
    if (index >= 0 && index < fPages.size())
        fPageArea->setCurrentIndex(index);
    iNode->setExpanded(true);
}

int TControlPanelForm::ActivePageIndex() const
{
    const int index = fPageArea->currentIndex();
    return index >= 0 && index < fPages.size() ? index : -1;
}

TBaseConfigPageForm* TControlPanelForm::PageAt(const QString& iPath) const
{
    // The comparison is exact, including case, and of several pages with the same path the first
    // is returned.
    const int index = fPaths.indexOf(iPath);
    return index >= 0 ? fPages[index] : nullptr;
}

void TControlPanelForm::SelectPage(int iIndex)
{
    for (QTreeWidgetItemIterator it(fTree); *it; ++it)
        if (PageIndexOf(*it) == iIndex) {
            // If the node is already current, setCurrentItem emits nothing, so TreeChanged is
            // called directly to make sure the page comes to the front.
            fTree->setCurrentItem(*it);
            TreeChanged(*it);
            return;
        }
}

void TControlPanelForm::showEvent(QShowEvent* iEvent)
{
    TBaseInstanceForm::showEvent(iEvent);
    // The default page is chosen on the first show only; hiding and showing the panel again keeps
    // the page the operator went to.
    if (!fFirstShow)
        return;
    fFirstShow = false;
    if (fDefaultPageNode) {
        fTree->scrollToItem(fDefaultPageNode);
        fTree->setFocus();
        fTree->setCurrentItem(fDefaultPageNode);
        TreeChanged(fDefaultPageNode);
    }
}

bool TControlPanelForm::ForEachPage(const char* iWhat, const std::function<void(TBaseConfigPageForm*)>& iStep)
{
    return RunOnConfigPages(Instance(), u"Control Panel"_s, fPages, fPaths, iWhat, iStep,
                            fShowError ? fShowError : std::function<void(const QString&)>(ShowErrorMessage));
}

bool RunOnConfigPages(IInstanceData* iInstance, const QString& iHost, const QList<TBaseConfigPageForm*>& iPages,
                      const QStringList& iPaths, const char* iWhat,
                      const std::function<void(TBaseConfigPageForm*)>& iStep,
                      const std::function<void(const QString&)>& iShowError)
{
    for (int i = 0; i < iPages.size(); ++i) {
        try {
            iStep(iPages[i]);
        } catch (const ESilentAbort&) {
            return false;
        } catch (const std::exception& e) {
            // Qt must never see an exception leave a button handler: the run stops at this page,
            // the operator sees which page failed, and the host stays open.
            const QString message = u"%1: %2"_s.arg(TranslatedConfigPath(iPaths.value(i)), QString::fromUtf8(e.what()));
            if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
                log->Log(TLogCategory::lcError, u"%1 (%2) %3"_s.arg(iHost, QLatin1String(iWhat), message));
            else
                GuiLogError(message);
            if (iShowError)
                iShowError(message);
            return false;
        }
    }
    return true;
}

void TControlPanelForm::ApplyClick()
{
    // The result is ignored because the panel stays open either way. Pages before a failing one
    // keep what they applied.
    ForEachPage("Apply", [](TBaseConfigPageForm* iPage) { iPage->ApplySettings(); });
}

void TControlPanelForm::OkClick()
{
    // Each page is applied and saved before the next one starts. If the third page throws with
    // auto save on, the first two have already been applied and saved, but the store is not
    // flushed and the panel stays open.
    const bool saved = ForEachPage("OK", [this](TBaseConfigPageForm* iPage) {
        iPage->ApplySettings();
        if (fAutoSave)
            iPage->SaveSettings();
    });
    if (!saved)
        return;
    if (fAutoSave) {
        // Turns true only when Flush has returned or there was no store to flush, so a failed
        // flush keeps the panel open.
        bool flushed = false;
        GuiGuarded("Control panel flush", [&] {
            if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
                config->Flush();
            flushed = true;
        });
        if (!flushed)
            return;
    }
    Close(true);
}

void TControlPanelForm::SaveConfigClick()
{
    // Declining leaves the pages unapplied as well as unsaved.
    if (!Ask(TranslateText("Permanently save the current configuration?"), true))
        return;
    const bool saved = ForEachPage("Save", [](TBaseConfigPageForm* iPage) {
        iPage->ApplySettings();
        iPage->SaveSettings();
    });
    if (!saved)
        return;
    GuiGuarded("Control panel flush", [this] {
        if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
            config->Flush();
    });
}

void TControlPanelForm::CancelClick()
{
    // This does not take back values that an earlier Apply handed over; it only closes the panel
    // without applying the pages again.
    if (Ask(TranslateText("Discard all changes and close?"), false))
        Close(false);
}

bool TControlPanelForm::Ask(const QString& iText, bool iDefaultYes)
{
    return fAsk ? fAsk(iText, iDefaultYes) : ConfirmYesNo(iText, iDefaultYes);
}

void TControlPanelForm::Close(bool iAccepted)
{
    fAccepted = iAccepted;
    // closeEvent reads this flag to tell a finished panel from a close box that still has to ask.
    fClosed = true;
    hide();
    if (fLoop)
        fLoop->quit();
}

void TControlPanelForm::closeEvent(QCloseEvent* iEvent)
{
    // The close box asks like Cancel.
    if (!fClosed) {
        // The event is refused first, so the window stays if the operator says no. On yes,
        // CancelClick hides it through Close.
        iEvent->ignore();
        GuiGuarded("Control panel", [this] { CancelClick(); });
        return;
    }
    TBaseInstanceForm::closeEvent(iEvent);
}

void TControlPanelForm::keyPressEvent(QKeyEvent* iEvent)
{
    if (iEvent->key() == Qt::Key_Escape) {
        GuiGuarded("Control panel", [this] { CancelClick(); });
        return;
    }
    TBaseInstanceForm::keyPressEvent(iEvent);
}

bool TControlPanelForm::ShowModal()
{
    fClosed = false;
    fAccepted = false;
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    fLoop = &loop;
    loop.exec(QEventLoop::DialogExec);
    // The loop lives on this stack frame, so the pointer must be cleared before returning, or a
    // later Close would call quit on a dead object.
    fLoop = nullptr;
    return fAccepted;
}
