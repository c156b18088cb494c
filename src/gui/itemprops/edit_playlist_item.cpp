/*
 * Lets the user edit a playlist item through pages that work on a clone, and listen to that clone
 * meanwhile. LoadItem clones the item and fills the pages; ApplyChanges gathers the pages' values
 * into the clone, checks it and carries it over to the item. The playback is built on a worker
 * thread: StartPFLBuild starts it, and PFLBuildDone takes the result on the GUI thread, hands it
 * to the pages and runs the queued actions. A page that needs it at once waits in a local event
 * loop, and Finish puts off closing until that loop has returned.
 */
#include "gui/itemprops/edit_playlist_item.h"

#include "analysis/metadata/metadata_intf.h"
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/model/instance_data.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/simple_thread.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/message_types.h"
#include "classes/files/file_tools.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/itemprops/item_props_tools.h"
#include "gui/skins/gui_log.h"
#include "playout/sources/source_control.h"

#include <QtCore/QEventLoop>
#include <QtCore/QMetaObject>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QBoxLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSlider>
#include <QtWidgets/QTabWidget>

#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kPreferences = u"preferences"_s;
const QString kDialogSection = u"EditPlaylistItemDialog"_s;
const QString kActivePage = u"ActivePage"_s;

// The open dialogs, used without a lock and so from the GUI thread only. A dialog joins at the end
// of its constructor and leaves in its destructor.
QList<QPointer<TEditPlaylistItemForm>>& Dialogs()
{
    static QList<QPointer<TEditPlaylistItemForm>> dialogs;
    return dialogs;
}

TInstanceData* Full(IInstanceData* iInstance) { return dynamic_cast<TInstanceData*>(iInstance); }

} // namespace

TEditPlaylistItemForm::TEditPlaylistItemForm(QWidget* iParent, IInstanceData* iInstance, TSkinManager* iSkinManager,
                                             IPlaylistItem* iInitialItem, TEditPlaylistItemOpenMode iOpenMode,
                                             bool iEndMon, bool iReadOnly, bool iAllowPrevNext)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager, Qt::Dialog), fInitialItem(iInitialItem),
      fOpenMode(iOpenMode), fEndMon(iEndMon), fReadOnly(iReadOnly), fAllowPrevNext(iAllowPrevNext)
{
    // Closing frees the dialog, so code that goes on after close() or after an event loop has to
    // hold it through a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(u"Edit Playlist Item"_s);
    setMinimumSize(780, 570);
    resize(764, 532);

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(4, 4, 4, 4);
    fPageControl = new QTabWidget(this);
    layout->addWidget(fPageControl, 1);

    auto* buttons = new QWidget(this);
    buttons->setFixedHeight(37);
    auto* buttonLayout = new QHBoxLayout(buttons);
    buttonLayout->setContentsMargins(0, 0, 0, 0);
    fPlaybackPanel = new QWidget(buttons);
    auto* playbackLayout = new QHBoxLayout(fPlaybackPanel);
    playbackLayout->setContentsMargins(0, 0, 0, 0);
    fPlayButton = new QPushButton(fPlaybackPanel);
    fPlayButton->setToolTip(u"Start/Pause playback"_s);
    fSeekBar = new QSlider(Qt::Horizontal, fPlaybackPanel);
    fSeekBar->setRange(0, 1001);
    fSeekBar->setPageStep(10);
    fSeekBar->setTickInterval(10);
    fEndMonButton = new QPushButton(u"END"_s, fPlaybackPanel);
    fEndMonButton->setToolTip(u"END MON"_s);
    playbackLayout->addWidget(fPlayButton);
    playbackLayout->addWidget(fSeekBar, 1);
    playbackLayout->addWidget(fEndMonButton);
    buttonLayout->addWidget(fPlaybackPanel, 1);
    fPlaybackTimer = new QTimer(this);
    fPlaybackTimer->setInterval(100);
    QObject::connect(fPlaybackTimer, &QTimer::timeout, this, [this] { GuiGuarded("Edit item timer", [&] { PlaybackTick(); }); });
    fPlaybackTimer->start();
    QObject::connect(fPlayButton, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Edit item play", [&] { PlayPause(); }); });
    QObject::connect(fEndMonButton, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Edit item END MON", [&] { EndMon(); }); });
    // valueChanged also fires when the code moves the slider. PlaybackTick and
    // UpdatePlaybackControls set fDontSeek around their own moves, so that only the user's moves
    // seek.
    QObject::connect(fSeekBar, &QSlider::valueChanged, this,
                     [this](int iValue) { GuiGuarded("Edit item seek", [&] { SeekToBar(iValue); }); });
    fExportButton = new QPushButton(u"Export..."_s, buttons);
    fExportMenu = new QMenu(fExportButton);
    fExportTag = fExportMenu->addAction(u"Export to File Tag"_s);
    fExportQMD = fExportMenu->addAction(u"Export to QMD File"_s);
    fExportDatabase = fExportMenu->addAction(u"Export to Database"_s);
    fExportMenu->addSeparator();
    fRereadTag = fExportMenu->addAction(u"Re-read File Tag"_s);
    fRereadQMD = fExportMenu->addAction(u"Re-read QMD File"_s);
    fRereadDatabase = fExportMenu->addAction(u"Re-read from Database"_s);
    fExportButtonTimer = new QTimer(this);
    fExportButtonTimer->setInterval(1000);
    QObject::connect(fExportButtonTimer, &QTimer::timeout, this, [this] { ExportButtonTick(); });
    QObject::connect(fExportButton, &QPushButton::clicked, this, [this] {
        GuiGuarded("Edit item export menu",
                   [&] { fExportMenu->popup(fExportButton->mapToGlobal(QPoint(0, fExportButton->height()))); });
    });
    QObject::connect(fExportTag, &QAction::triggered, this, [this] { GuiGuarded("Export to file tag", [&] { ExportTag(); }); });
    QObject::connect(fExportQMD, &QAction::triggered, this, [this] { GuiGuarded("Export to QMD file", [&] { ExportQMD(); }); });
    QObject::connect(fRereadTag, &QAction::triggered, this, [this] { GuiGuarded("Re-read file tag", [&] { RereadTag(); }); });
    QObject::connect(fRereadQMD, &QAction::triggered, this, [this] { GuiGuarded("Re-read QMD file", [&] { RereadQMD(); }); });
    fOkButton = new QPushButton(u"OK"_s, buttons);
    fOkButton->setDefault(true);
    fCancelButton = new QPushButton(u"Cancel"_s, buttons);
    fPreviousNextPanel = new QWidget(buttons);
    auto* prevNextLayout = new QHBoxLayout(fPreviousNextPanel);
    prevNextLayout->setContentsMargins(0, 0, 0, 0);
    fPreviousButton = new QPushButton(u"<"_s, fPreviousNextPanel);
    fPreviousButton->setToolTip(u"Save and go to previous item"_s);
    fPreviousButton->setShortcut(QKeySequence(u"Ctrl+P"_s));
    fNextButton = new QPushButton(u">"_s, fPreviousNextPanel);
    fNextButton->setToolTip(u"Save and go to next item"_s);
    fNextButton->setShortcut(QKeySequence(u"Ctrl+N"_s));
    prevNextLayout->addWidget(fPreviousButton);
    prevNextLayout->addWidget(fNextButton);
    buttonLayout->addWidget(fExportButton);
    buttonLayout->addWidget(fOkButton);
    buttonLayout->addWidget(fCancelButton);
    buttonLayout->addWidget(fPreviousNextPanel);
    layout->addWidget(buttons);

    QObject::connect(fOkButton, &QPushButton::clicked, this, [this] { GuiGuarded("Edit item OK", [&] { Ok(); }); });
    QObject::connect(fCancelButton, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Edit item Cancel", [&] { Cancel(); }); });
    QObject::connect(fPreviousButton, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Edit item Previous", [&] { Previous(); }); });
    QObject::connect(fNextButton, &QPushButton::clicked, this,
                     [this] { GuiGuarded("Edit item Next", [&] { Next(); }); });

    // The pages must exist before LoadItem below, which fills them and shows or hides their tabs.
    BuildPages();
    // The user's rights decide which exports are visible; UpdateExportStates decides from the item
    // which are enabled. Without a visible export the whole button goes, and the re-read actions
    // with it.
    fExportTag->setVisible(UserCanPerform(Instance(), utSaveToTag));
    fExportQMD->setVisible(UserCanPerform(Instance(), utSaveToQMD));
    fExportDatabase->setVisible(UserCanPerform(Instance(), utSaveToDatabase));
    fExportButton->setVisible(fExportTag->isVisible() || fExportQMD->isVisible() || fExportDatabase->isVisible());
    fPreviousNextPanel->setVisible(fAllowPrevNext);
    fOkButton->setEnabled(!fReadOnly);
    SetIsNew(false);
    LoadItem(fInitialItem.get());

    // This needs the clone made by LoadItem. The playback is merely requested here and starts once
    // its build is done, so the page is chosen without waiting for it.
    if (fOpenMode == omPlayback && fItem && fItem->IsPlayable()) {
        StartPlayback();
        for (std::size_t i = 0; i < fPages.size(); ++i)
            if (fPages[i]->IsDefaultPlaybackPage() && fPageControl->isTabVisible(int(i))) {
                fPageControl->setCurrentIndex(int(i));
                break;
            }
    }

    UpdatePlaybackControls();
    Dialogs().append(QPointer<TEditPlaylistItemForm>(this));
    // Keys reach focused children before the dialog: the application's filter sees them first.
    qApp->installEventFilter(this);
    // Observing the remote controller is what brings its MSG_EXECUTE messages to DoProcessMessage.
    if (TInstanceData* instance = Full(Instance()))
        MessageQueue()->BeginObserve(instance->GetRemoteController());
    // Kept for the first showEvent, which selects this page again and gives it the focus.
    fActivePage = fPageControl->currentIndex();
}

TEditPlaylistItemForm::~TEditPlaylistItemForm()
{
    // Ends the local loop in CreatePFLSourceControl, which then finds its QPointer empty and
    // leaves without touching the dialog.
    if (fPFLWaitLoop)
        fPFLWaitLoop->quit();
    qApp->removeEventFilter(this);
    GuiGuarded("Edit item destroy", [&] {
        if (TInstanceData* instance = Full(Instance()))
            MessageQueue()->EndObserve(instance->GetRemoteController());
        if (fClonedItem)
            MessageQueue()->EndObserve(fClonedItem.get());
        if (OnRelease)
            OnRelease(this);
        // Just the default mode stores its page, so an Extra PFL, which picks its page itself,
        // does not change the one remembered.
        if (fOpenMode == omDefault && Instance() && Instance()->GetConfig()) {
            const int index = fPageControl->currentIndex();
            if (index >= 0 && std::size_t(index) < fPageClassIDs.size())
                Instance()->GetConfig()->WriteString(kPreferences, kDialogSection, kActivePage,
                                                     fPageClassIDs[std::size_t(index)]);
        }
        // The pages let go of the clone and the playback before the playback is stopped and
        // dropped.
        for (TBaseEditPlaylistItemPageForm* page : fPages)
            page->ReleaseItem();
        if (fSourceControl) {
            MessageQueue()->EndObserve(fSourceControl.get());
            fSourceControl->Stop();
        }
        fSourceControl = nullptr;
    });
    Dialogs().removeAll(QPointer<TEditPlaylistItemForm>(this));
    Dialogs().removeAll(QPointer<TEditPlaylistItemForm>());
    // Covers a dialog destroyed without Finish, for example closed by its window frame: ShowModal
    // would otherwise stay in its loop.
    if (fModalLoop)
        fModalLoop->quit();
}

const QList<QPointer<TEditPlaylistItemForm>>& TEditPlaylistItemForm::OpenDialogs() { return Dialogs(); }

QString TEditPlaylistItemForm::GetPreferencesSection() const { return u"EditPlaylistItem"_s; }

void TEditPlaylistItemForm::BuildPages()
{
    QString storedPage;
    if (fOpenMode == omDefault && Instance() && Instance()->GetConfig())
        storedPage = Instance()->GetConfig()->ReadString(kPreferences, kDialogSection, kActivePage, QString());

    // The two local lists and fPages are kept in step, so one insertion index serves all three.
    // Classes registered with the priorities 10, 30 and 20 end up as 10, 20, 30. Tabs are added
    // after sorting, so a tab's index is also the page's index in fPages and fPageClassIDs; other
    // methods rely on that.
    std::vector<int> priorities;
    std::vector<TEditPlaylistItemPageClass> classes;
    for (const TEditPlaylistItemPageClass& pageClass : TEditPlaylistItemPages::Classes()) {
        TBaseEditPlaylistItemPageForm* page = nullptr;
        GuiGuarded("Edit item page", [&] { page = pageClass.Create ? pageClass.Create(nullptr, Instance()) : nullptr; });
        // A class without a Create function, or one that gives no page, is left out and takes no
        // index.
        if (!page)
            continue;
        const int index = PageInsertIndex(priorities, pageClass.Priority);
        priorities.insert(priorities.begin() + index, pageClass.Priority);
        fPages.insert(fPages.begin() + index, page);
        classes.insert(classes.begin() + index, pageClass);
    }
    for (std::size_t i = 0; i < fPages.size(); ++i) {
        fPageControl->addTab(fPages[i], classes[i].Description);
        fPages[i]->OnWantSourceControl = [this] { CreatePFLSourceControl(); };
        // May wait in a local event loop when there is no playback yet, and may throw; a page
        // calling it must allow for both.
        fPages[i]->OnGetPFLSourceControl = [this] {
            return fSourceControl ? fSourceControl.get() : CreatePFLSourceControl();
        };
        fPageClassIDs.push_back(classes[i].ClassID);
        if (fOpenMode == omDefault && !storedPage.isEmpty() && classes[i].ClassID == storedPage)
            fPageControl->setCurrentIndex(int(i));
    }
}

void TEditPlaylistItemForm::SetIsNew(bool iValue)
{
    fIsNew = iValue;
    // Both buttons save before they move on, so a read-only dialog disables them as well.
    fPreviousButton->setEnabled(!fIsNew && !fReadOnly);
    fNextButton->setEnabled(!fIsNew && !fReadOnly);
}

void TEditPlaylistItemForm::LoadItem(IPlaylistItem* iItem)
{
    // The playback played the old clone; it goes without closing the pages' files. A build
    // under way for it is forgotten.
    if (!fPFLWaitLoop) {
        // Forgetting the pointer is enough to cancel: PFLBuildDone compares it with the finished
        // build and drops a result that no longer matches. While a page waits, the build stays,
        // because its completion is what ends the page's loop.
        fPFLBuild = nullptr;
        fPFLWaiting.clear();
    }
    if (fSourceControl) {
        MessageQueue()->EndObserve(fSourceControl.get());
        fSourceControl->Stop();
        fSourceControl = nullptr;
    }
    if (fClonedItem)
        MessageQueue()->EndObserve(fClonedItem.get());
    fClonedItem = nullptr;
    fItem = Ref<IPlaylistItem>(iItem);
    // The pages work on a clone, so Cancel has nothing to undo in the item. Observing the clone
    // lets a change made by one page reach the others through DoProcessMessage.
    if (fItem) {
        fClonedItem = QueryRef<IPlaylistItem>(fItem->Clone().get());
        MessageQueue()->BeginObserve(fClonedItem.get());
    }
    fPageItemInfo.Item = fClonedItem;
    fPageItemInfo.OriginalItem = fItem;
    LoadPages();
    // The new item may have hidden the tab that was active.
    const int current = fPageControl->currentIndex();
    if (current < 0 || !fPageControl->isTabVisible(current))
        fPageControl->setCurrentIndex(0);
    fPlaybackPanel->setVisible(fItem && fItem->IsPlayable());
    UpdateExportStates();
    UpdateCaption();
    UpdatePlaybackControls();
}

// Shows the pages that support the item and releases the rest, so that a hidden page keeps no old
// clone. Loading a page also clears the playback it was handed; WithPFLSourceControl and
// CreatePFLSourceControl hand it out again.
void TEditPlaylistItemForm::LoadPages()
{
    for (std::size_t i = 0; i < fPages.size(); ++i) {
        TBaseEditPlaylistItemPageForm* page = fPages[i];
        const bool supported = fClonedItem && page->SupportsItem(fPageItemInfo);
        fPageControl->setTabVisible(int(i), supported);
        if (supported)
            page->LoadItem(fPageItemInfo);
        else
            page->ReleaseItem();
    }
}

// Moves what the pages' controls hold into the clone. Whatever reads the clone as the user's
// current state, such as the exports, has to call this first.
void TEditPlaylistItemForm::SavePages()
{
    for (TBaseEditPlaylistItemPageForm* page : fPages)
        if (fClonedItem && page->SupportsItem(fPageItemInfo))
            page->SaveItem();
}

// Returns whether the dialog may go on, that is close or move to another item. If the user does
// not ignore the warnings, the item stays untouched while the clone keeps the values saved so far.
bool TEditPlaylistItemForm::ApplyChanges()
{
    if (!fItem || !fClonedItem)
        return false;
    SavePages();
    const Ref<IStrings> warnings = fClonedItem->ConsistencyCheck();
    if (warnings && warnings->GetCount() > 0) {
        QStringList lines;
        for (int i = 0; i < warnings->GetCount(); ++i)
            lines << warnings->GetItem(i);
        const QString text = lines.join(u'\n');
        // Choice 0 is "Ignore"; any other answer counts as cancelling.
        const bool ignore = OnConfirmWarnings
            ? OnConfirmWarnings(text)
            : ShowChoiceDialog(u"Warnings"_s, text, {u"Ignore"_s, u"Cancel"_s}, cdiWarning, 1) == 0;
        if (!ignore)
            return false;
    }
    // Said once the item has the changes, whether the dialog is still there or not.
    auto applied = [instance = Ref<IInstanceData>(Instance()), sender = ObjectID(), item = fItem] {
        if (IMessageDispatcher* dispatcher = instance ? instance->GetMessageDispatcher() : nullptr)
            dispatcher->BroadcastMessage(
                TMessageRec(sender, MSG_AFTEREDITPLAYLISTITEM, {QVariant::fromValue(Ref<IInterface>(item.get()))}));
    };
    bool later = false;
    // The handler gets a clone of its own, since the pages may go on changing fClonedItem before
    // it is applied. It also gets the notification, to be called once the item has the changes. A
    // new item, or a dialog without a handler, is assigned at once.
    if (OnApplyToItem && !fIsNew) {
        OnApplyToItem(fItem, QueryRef<IPlaylistItem>(fClonedItem->Clone().get()), applied);
        later = true;
    } else {
        fItem->Assign(fClonedItem.get());
    }
    bool result = true;
    // OnSave may turn the result to false, which keeps the dialog open although the changes have
    // been handed on.
    if (OnSave)
        OnSave(this, result);
    if (!later)
        applied();
    return result;
}

// Closes the dialog with 1 for OK and 0 for Cancel. fFinished lets this happen once, however many
// calls or delayed retries arrive.
void TEditPlaylistItemForm::Finish(int iResult)
{
    if (fFinished)
        return;
    // A page waits for the playback in a local loop further up this thread's stack: the dialog
    // closes once it has returned.
    if (fPFLWaitLoop) {
        // Tries again every 20 ms until the page's loop is gone. The timer is bound to the dialog,
        // so no retry runs after its destruction.
        QTimer::singleShot(20, this, [this, iResult] { Finish(iResult); });
        return;
    }
    fFinished = true;
    // The answer is written before the loop is told to quit and before close() starts freeing the
    // dialog.
    if (fModalResultOut)
        *fModalResultOut = iResult;
    if (fModalLoop)
        fModalLoop->quit();
    close();
}

void TEditPlaylistItemForm::Ok()
{
    if (fReadOnly)
        return;
    if (ApplyChanges())
        Finish(1);
}

void TEditPlaylistItemForm::Cancel() { Finish(0); }

void TEditPlaylistItemForm::Previous()
{
    // ApplyChanges comes first and a false result stops the move, so the owner's callback does not
    // replace a clone whose changes were held back.
    if (!fReadOnly && ApplyChanges() && OnLoadPrevious)
        OnLoadPrevious(this);
}

void TEditPlaylistItemForm::Next()
{
    if (!fReadOnly && ApplyChanges() && OnLoadNext)
        OnLoadNext(this);
}

int TEditPlaylistItemForm::ShowModal()
{
    // The dialog may be gone when the loop ends (it frees itself on closing): the answer is
    // kept outside it.
    QPointer<TEditPlaylistItemForm> self(this);
    // Stays 0 when the dialog goes without Finish, which the caller then sees as Cancel.
    int result = 0;
    fModalResultOut = &result;
    setWindowModality(Qt::ApplicationModal);
    show();
    QEventLoop loop;
    fModalLoop = &loop;
    loop.exec();
    // Both members point at locals of this call and must not outlast it in a dialog that is still
    // alive.
    if (self) {
        fModalLoop = nullptr;
        fModalResultOut = nullptr;
    }
    return result;
}

void TEditPlaylistItemForm::showEvent(QShowEvent* iEvent)
{
    TBaseInstanceForm::showEvent(iEvent);
    if (!fFirstShow)
        return;
    fFirstShow = false;
    // The focus is set here and not in the constructor because the page has to be on screen to
    // take it.
    if (fActivePage >= 0 && fActivePage < fPageControl->count()) {
        fPageControl->setCurrentIndex(fActivePage);
        GuiGuarded("Edit item focus", [&] { fPages[std::size_t(fActivePage)]->SetDefaultFocus(); });
    }
}

TBaseEditPlaylistItemPageForm* TEditPlaylistItemForm::ActivePage() const
{
    const int index = fPageControl->currentIndex();
    return index >= 0 && std::size_t(index) < fPages.size() ? fPages[std::size_t(index)] : nullptr;
}

bool TEditPlaylistItemForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    // The filter is installed on the application and so sees the events of other windows too; just
    // key presses to widgets of this dialog are offered to the page.
    if (iEvent->type() != QEvent::KeyPress || !iWatched->isWidgetType()
        || static_cast<QWidget*>(iWatched)->window() != this)
        return TBaseInstanceForm::eventFilter(iWatched, iEvent);
    TBaseEditPlaylistItemPageForm* page = ActivePage();
    if (!page)
        return false;
    auto* key = static_cast<QKeyEvent*>(iEvent);
    // A page takes a key by accepting it.
    key->ignore();
    GuiGuarded("Edit item key", [&] { page->KeyPressReceived(key); });
    const bool taken = key->isAccepted();
    // Restores the usual state for the widget that gets the key next. Returning true for a taken
    // key keeps it from that widget.
    key->accept();
    return taken;
}

void TEditPlaylistItemForm::keyPressEvent(QKeyEvent* iEvent)
{
    // Escape takes the same way as the Cancel button, so it too waits for a page that is still in
    // its loop.
    if (iEvent->key() == Qt::Key_Escape) {
        Cancel();
        return;
    }
    TBaseInstanceForm::keyPressEvent(iEvent);
}

void TEditPlaylistItemForm::UpdateCaption()
{
    setWindowTitle(fClonedItem ? TitleArtistText(fClonedItem.get()) : u"Edit Playlist Item"_s);
}

// Takes three kinds of message: a remote command, a state change of the playback, and a change of
// the clone. The last one goes on to the pages that hold an item, with 0 as details when the
// message carries none.
void TEditPlaylistItemForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    if (iMessage.MessageType == MSG_EXECUTE) {
        if (!iMessage.Data.isEmpty())
            ExecuteCommand(iMessage.Data.at(0).toString());
    } else if (fSourceControl && iMessage.Sender == fSourceControl->GetObjectID()) {
        UpdatePlaybackControls();
    } else if (iMessage.MessageType == MSG_PLAYLISTITEM_CHANGE && fClonedItem
               && iMessage.Sender == fClonedItem->GetObjectID()) {
        UpdateCaption();
        const std::uint64_t details = iMessage.Data.isEmpty() ? 0 : iMessage.Data.at(0).toULongLong();
        for (TBaseEditPlaylistItemPageForm* page : fPages)
            if (page->HasItem())
                page->ItemChange(details);
    }
}

void TEditPlaylistItemForm::ExecuteCommand(const QString& iCommand)
{
    // Only the enabled state counts: a user without the right may still export by command.
    if (iCommand == u"EXTRAPFL CLOSE")
        Cancel();
    else if (iCommand == u"EXTRAPFL SAVE" && !fReadOnly)
        Ok();
    else if (iCommand == u"EXTRAPFL SAVE TAG" && fExportTag->isEnabled())
        GuiGuarded("Export to file tag", [&] { ExportTag(); });
    else if (iCommand == u"EXTRAPFL SAVE QMD" && fExportQMD->isEnabled())
        GuiGuarded("Export to QMD file", [&] { ExportQMD(); });
}

void TEditPlaylistItemForm::UpdateExportStates()
{
    // Exporting needs a local file; re-reading just needs the item to be a file.
    IFilePlaylistItem* file = fItem ? fItem->AsFile() : nullptr;
    const bool local = file && GetFileLocationKind(file->GetFilename()) == flkLocal;
    fExportTag->setEnabled(local);
    fExportQMD->setEnabled(local);
    // No music database is reachable from the items here yet.
    fExportDatabase->setEnabled(false);
    fRereadTag->setEnabled(fItem && fItem->IsFile());
    fRereadQMD->setEnabled(fItem && fItem->IsFile());
    fRereadDatabase->setEnabled(false);
    // Separators do not count: the button is enabled when at least one real action is.
    bool any = false;
    for (QAction* action : fExportMenu->actions())
        any = any || (!action->isSeparator() && action->isEnabled());
    fExportButton->setEnabled(any);
}

void TEditPlaylistItemForm::ShowExportDone()
{
    fExportButton->setText(u"Done"_s);
    // "Done" stays for one second. The timer repeats by itself, so the tick has to stop it.
    fExportButtonTimer->start();
}

void TEditPlaylistItemForm::ExportButtonTick()
{
    fExportButtonTimer->stop();
    fExportButton->setText(u"Export..."_s);
}

// Writes the clone's tag with the playback out of the way, then resumes. State and position are
// read before the release, since the playback object is gone afterwards.
void TEditPlaylistItemForm::ExportTag()
{
    if (!fClonedItem)
        return;
    SavePages();
    // Only plain playing is resumed; a paused or fading playback is not started again.
    const bool playing = fSourceControl && fSourceControl->GetState() == scsPlaying;
    const bool cueable = fClonedItem->IsCueable();
    const double position = playing && cueable ? fSourceControl->GetPosition() : 0;
    // Nothing may hold the file open while its tag is rewritten.
    ReleasePFLSourceControl();
    auto resume = [&] {
        if (!playing)
            return;
        // Builds a fresh playback and waits for it, because the old one was released for the
        // export.
        if (ISourceControl* playback = CreatePFLSourceControl()) {
            if (cueable)
                playback->SetPosition(position);
            playback->Play();
        }
        UpdatePlaybackControls();
    };
    try {
        ItemMetadataHandler(Instance(), fClonedItem.get())->WriteCustomTag();
    } catch (...) {
        // The resume runs guarded here so that the error of the export is the one passed on.
        GuiGuarded("Resume playback", resume);
        throw;
    }
    ShowExportDone();
    resume();
}

void TEditPlaylistItemForm::ExportQMD()
{
    if (!fClonedItem)
        return;
    SavePages();
    // Unlike ExportTag, this leaves the playback running.
    ItemMetadataHandler(Instance(), fClonedItem.get())->WriteQMD();
    ShowExportDone();
}

void TEditPlaylistItemForm::RereadTag()
{
    if (!fClonedItem)
        return;
    // The tag names no database of ours: the clone keeps where it comes from.
    const QString database = fClonedItem->GetDatabase();
    const QString databaseID = fClonedItem->GetDatabaseID();
    // Both reads fill the clone, not the item, so the result can still be cancelled. LoadPages
    // then refills the controls from the clone, including those the user has edited but not saved.
    Ref<IMetadataHandler> handler = ItemMetadataHandler(Instance(), fClonedItem.get());
    handler->ReadCustomTag();
    handler->ReadNativeTags();
    fClonedItem->SetDatabase(database);
    fClonedItem->SetDatabaseID(databaseID);
    LoadPages();
}

void TEditPlaylistItemForm::RereadQMD()
{
    if (!fClonedItem)
        return;
    // Kept across the read for the same reason as in RereadTag.
    const QString database = fClonedItem->GetDatabase();
    const QString databaseID = fClonedItem->GetDatabaseID();
    ItemMetadataHandler(Instance(), fClonedItem.get())->ReadQMD();
    fClonedItem->SetDatabase(database);
    fClonedItem->SetDatabaseID(databaseID);
    LoadPages();
}

// Gives whole seconds: bar position 500 in 215.5 s is 107.75 and becomes 107. The slider's last
// step, 1001, counts as 1000, the end.
double SeekBarToSeconds(int iBarPosition, double iDuration)
{
    return std::trunc(std::min(iBarPosition, 1000) / 1000.0 * iDuration);
}

// Rounds up: 30.1 s of 200 s is 150.5 and becomes 151. Without a duration the bar stays at 0,
// which also avoids the division.
int SecondsToSeekBar(double iPosition, double iDuration)
{
    return iDuration > 0 ? int(std::ceil(iPosition / iDuration * 1000)) : 0;
}

namespace {
// Guards both the hook and the count of running builds. The count spans all dialogs, because a
// worker may outlive the dialog that started it.
std::mutex gPFLHookMutex;
std::function<void(IPlaylistItem*)> gPFLHook;
std::condition_variable gPFLBuildsChanged;
int gPFLBuildsRunning = 0;
}  // namespace

// Waits until no worker runs, without limit for a negative timeout; false means the time ran out.
// It belongs on the GUI thread, since it also delivers the finished builds posted there.
bool WaitForPFLSourceBuilds(int iTimeoutMs)
{
    {
        // The lock ends with this block, so that a posted call delivered below can take the mutex
        // again, for example to start another build.
        std::unique_lock lock(gPFLHookMutex);
        const auto done = [] { return gPFLBuildsRunning == 0; };
        if (iTimeoutMs < 0)
            gPFLBuildsChanged.wait(lock, done);
        else if (!gPFLBuildsChanged.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), done))
            return false;
    }
    // The finished builds wait in the GUI thread's queue; those nobody takes go now.
    if (QCoreApplication::instance())
        QCoreApplication::sendPostedEvents(QCoreApplication::instance(), QEvent::MetaCall);
    return true;
}

// The hook is called on the worker thread, before the source is built, and must be fit for that.
void SetPFLSourceBuildHook(std::function<void(IPlaylistItem*)> iHook)
{
    std::lock_guard lock(gPFLHookMutex);
    gPFLHook = std::move(iHook);
}

// One build, shared by the worker and the GUI thread. The worker fills it and no longer touches
// the fields once it has posted the result, so they need no lock. The pointer itself also tells a
// current build from an abandoned one.
struct TEditPlaylistItemForm::TPFLBuild {
    Ref<IPlaylistItem> Item;
    Ref<IAudioSource> Source;
    Ref<IAudioSink> Sink;
    QString Error;
};

void TEditPlaylistItemForm::StartPFLBuild()
{
    // Does nothing when a playback exists or a build is under way, so callers may ask again freely
    // and join the running build.
    if (fSourceControl || fPFLBuild || !fClonedItem)
        return;
    Ref<IInstanceData> instance(Instance());
    // Checked before the thread starts, so that the caller gets this error directly.
    if (!FactoryOf(instance.get()))
        throw Exception(u"No factory"_s);
    auto build = std::make_shared<TPFLBuild>();
    build->Item = fClonedItem;
    fPFLBuild = build;
    // Copied into the worker but tested only in the posted call, on the GUI thread, where the
    // dialog is also destroyed; it cannot vanish between test and use.
    QPointer<TEditPlaylistItemForm> self(this);
    // Not joined by the dialog: a file on a share that never answers must not hold the dialog's
    // closing. The worker holds what it works on, and counts as running until it has let go of
    // all of it, so whoever ends the instance waits for the build and nothing built outlives it.
    {
        std::lock_guard lock(gPFLHookMutex);
        // Counted before the thread exists. Counting inside it would leave a moment in which
        // WaitForPFLSourceBuilds sees 0 although a build has been started.
        ++gPFLBuildsRunning;
    }
    std::thread([build = std::move(build), instance = std::move(instance), self]() mutable {
        try {
            std::function<void(IPlaylistItem*)> hook;
            {
                // The hook is copied under the lock and run outside it, so a slow hook does not
                // hold up other threads.
                std::lock_guard lock(gPFLHookMutex);
                hook = gPFLHook;
            }
            if (hook)
                hook(build->Item.get());
            build->Source = build->Item->BuildSource(apPFL);
            build->Sink = FactoryOf(instance.get())->CreatePlaybackSink(u"CueEditor"_s);
        } catch (...) {
            // An exception leaving a thread function ends the program, so it travels as text and
            // PFLBuildDone reports it.
            build->Error = CurrentExceptionText();
        }
        // Posted to the application and not to the dialog, so the call stays deliverable when the
        // dialog is gone.
        QMetaObject::invokeMethod(
            qApp,
            [build, self] {
                if (self)
                    GuiGuarded("PFL playback", [&] { self->PFLBuildDone(build); });
            },
            Qt::QueuedConnection);
        // The posted call holds the result now; this thread lets go of it, then of the instance.
        build.reset();
        instance = nullptr;
        std::lock_guard lock(gPFLHookMutex);
        --gPFLBuildsRunning;
        gPFLBuildsChanged.notify_all();
    }).detach();
    UpdatePlaybackControls();
}

void TEditPlaylistItemForm::PFLBuildDone(const std::shared_ptr<TPFLBuild>& iBuild)
{
    // Built for an item the dialog has left meanwhile.
    if (iBuild != fPFLBuild)
        return;
    // Cleared before the loop is told to quit, since CreatePFLSourceControl keeps waiting as long
    // as it is set.
    fPFLBuild = nullptr;
    if (fPFLWaitLoop)
        fPFLWaitLoop->quit();
    std::vector<std::function<void(ISourceControl*)>> waiting;
    // Emptied before anything below runs, so an action that queues another one does not change the
    // list being walked.
    waiting.swap(fPFLWaiting);
    if (!iBuild->Source || !iBuild->Error.isEmpty()) {
        UpdatePlaybackControls();
        const QString text = u"Error starting playback: %1"_s.arg(iBuild->Error.isEmpty() ? u"No source"_s : iBuild->Error);
        GuiLogError(text);
        // A message box appears when an action of the dialog was queued. A waiting page gets an
        // exception from CreatePFLSourceControl instead.
        if (!waiting.empty() && !fPFLWaitLoop)
            ShowErrorMessage(text);
        return;
    }
    fSourceControl = Ref<ISourceControl>(Create<TExtPFLSourceControl>(Instance(), iBuild->Source, iBuild->Sink).get());
    // Read, extended and written back, so that options already set are kept.
    TSourceControlOptions options = fSourceControl->GetOptions();
    options.Include(scoAutoFadeOut);
    options.Include(scoAutoCueOut);
    fSourceControl->SetOptions(options);
    MessageQueue()->BeginObserve(fSourceControl.get());
    // The pages get the playback before the queued actions run, so they already hold it when it
    // starts.
    for (TBaseEditPlaylistItemPageForm* page : fPages)
        page->SetSourceControl(fSourceControl.get());
    UpdatePlaybackControls();
    for (const auto& then : waiting)
        GuiGuarded("PFL playback", [&] { then(fSourceControl.get()); });
    // Updated a second time because the actions may have started the playback.
    UpdatePlaybackControls();
}

// Runs the action with the playback without blocking: at once when there is one, otherwise after
// the build. Without a clone the action is dropped.
void TEditPlaylistItemForm::WithPFLSourceControl(std::function<void(ISourceControl*)> iThen)
{
    if (fSourceControl) {
        // Pages loaded again since the playback was made have lost it, so it is handed out anew.
        for (TBaseEditPlaylistItemPageForm* page : fPages)
            page->SetSourceControl(fSourceControl.get());
        iThen(fSourceControl.get());
        UpdatePlaybackControls();
        return;
    }
    if (!fClonedItem)
        return;
    fPFLWaiting.push_back(std::move(iThen));
    StartPFLBuild();
}

// The blocking counterpart of WithPFLSourceControl. Returns the playback, throws when the build
// fails or the dialog is destroyed during the wait, and returns null when there is no item.
ISourceControl* TEditPlaylistItemForm::CreatePFLSourceControl()
{
    if (!fSourceControl && fClonedItem) {
        StartPFLBuild();
        // Only a page that needs the playback at once waits here; the dialog's own controls
        // queue their action instead.
        QPointer<TEditPlaylistItemForm> self(this);
        QEventLoop loop;
        // Set while this loop runs. LoadItem and ReleasePFLSourceControl then keep the build, and
        // Finish puts off closing.
        fPFLWaitLoop = &loop;
        // User input is held back during the wait, but other events run and may destroy the
        // dialog, hence the test of self before any member is read.
        while (self && fPFLBuild)
            loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            throw Exception(u"Unable to get PFL source control"_s);
        // Points at a local of this call, so it is cleared on leaving, whether the build worked or
        // not.
        fPFLWaitLoop = nullptr;
        if (!fSourceControl)
            throw Exception(u"Unable to get PFL source control"_s);
    }
    for (TBaseEditPlaylistItemPageForm* page : fPages)
        page->SetSourceControl(fSourceControl.get());
    UpdatePlaybackControls();
    return fSourceControl.get();
}

void TEditPlaylistItemForm::ReleasePFLSourceControl()
{
    if (!fPFLWaitLoop) {
        // A build still under way is abandoned as in LoadItem, together with the actions waiting
        // for it.
        fPFLBuild = nullptr;
        fPFLWaiting.clear();
    }
    if (!fSourceControl)
        return;
    MessageQueue()->EndObserve(fSourceControl.get());
    for (TBaseEditPlaylistItemPageForm* page : fPages) {
        // The pages first lose the playback and then close their own files; the playback is
        // stopped after that.
        page->SetSourceControl(nullptr);
        page->ReleaseFile();
    }
    fSourceControl->Stop();
    fSourceControl = nullptr;
    UpdatePlaybackControls();
}

void TEditPlaylistItemForm::StartPlayback()
{
    try {
        // Copied into the action, which may run long after this method has returned. The caller
        // must have checked fItem.
        const bool endMon = fItem->IsCueable() && fEndMon;
        WithPFLSourceControl([endMon](ISourceControl* iPlayback) {
            if (endMon)
                iPlayback->EndMon(10);
            else
                iPlayback->Play();
        });
    } catch (...) {
        // Reports what fails right here, such as a missing factory. A failure in the worker is
        // reported by PFLBuildDone.
        const QString text = u"Error starting playback: %1"_s.arg(CurrentExceptionText());
        GuiLogError(text);
        ShowErrorMessage(text);
    }
}

void TEditPlaylistItemForm::PlayPause()
{
    // No playback yet counts as stopped. During a build the press is ignored, so Play is not
    // queued twice.
    const TSourceControlState state = fSourceControl ? fSourceControl->GetState() : scsStopped;
    if (state == scsPlaying || state == scsFading)
        fSourceControl->Pause();
    else if (!fPFLBuild)
        WithPFLSourceControl([](ISourceControl* iPlayback) { iPlayback->Play(); });
    UpdatePlaybackControls();
}

void TEditPlaylistItemForm::EndMon()
{
    if (!fPFLBuild)
        WithPFLSourceControl([](ISourceControl* iPlayback) { iPlayback->EndMon(10); });
    UpdatePlaybackControls();
}

void TEditPlaylistItemForm::SeekToBar(int iBarPosition)
{
    if (fDontSeek || !fSourceControl || !fSourceControl->IsCueable())
        return;
    fSourceControl->SetPosition(SeekBarToSeconds(iBarPosition, fSourceControl->GetDuration()));
    // Moving the bar also starts a paused or stopped playback.
    fSourceControl->Play();
}

void TEditPlaylistItemForm::PlaybackTick()
{
    // setValue emits valueChanged at once. Without the flag each tick would end in SeekToBar,
    // which cuts the position to whole seconds and starts the playback, so it would keep jumping
    // back.
    fDontSeek = true;
    if (fSourceControl && fSourceControl->IsCueable() && fSourceControl->GetDuration() > 0)
        fSeekBar->setValue(SecondsToSeekBar(fSourceControl->GetPosition(), fSourceControl->GetDuration()));
    fDontSeek = false;
}

// Derives the panel's state afresh from fSourceControl and fPFLBuild, so it can be called after
// any change, in any order.
void TEditPlaylistItemForm::UpdatePlaybackControls()
{
    bool playing = false;
    if (fSourceControl) {
        const TSourceControlState state = fSourceControl->GetState();
        playing = state == scsPlaying || state == scsFading;
        fSeekBar->setEnabled(fSourceControl->IsCueable());
    } else {
        fSeekBar->setEnabled(false);
        fDontSeek = true;
        fSeekBar->setValue(0);
        fDontSeek = false;
    }
    // While the worker opens the file the buttons wait for it.
    const bool loading = bool(fPFLBuild);
    fPlayButton->setText(loading ? u"\u2026"_s : playing ? u"\u275A\u275A"_s : u"\u25B6"_s);
    fPlayButton->setToolTip(loading ? u"Loading..."_s : u"Start/Pause playback"_s);
    fPlayButton->setEnabled(!loading);
    fEndMonButton->setEnabled(!loading && fItem && fItem->IsCueable());
}

// Opens the dialog in playback mode and returns it, or null when just one dialog is allowed and
// one is open. The dialog frees itself on closing, so the caller should keep it in a QPointer.
TEditPlaylistItemForm* OpenExtraPFL(QWidget* iOwner, IInstanceData* iInstance, TSkinManager* iSkinManager,
                                    IPlaylistItem* iItem, bool iEndMon)
{
    // Entries of destroyed dialogs are dropped first, so that they do not count as open.
    Dialogs().removeAll(QPointer<TEditPlaylistItemForm>());
    if (iInstance && iInstance->HasOption(SendalonTypes::goSinglePropertiesDialog) && !Dialogs().isEmpty())
        return nullptr;
    auto* form = new TEditPlaylistItemForm(iOwner, iInstance, iSkinManager, iItem, omPlayback, iEndMon, false, false);
    try {
        form->show();
    } catch (...) {
        delete form;
        throw;
    }
    return form;
}

void CloseExtraPFL(IPlaylistItem* iItem)
{
    for (const QPointer<TEditPlaylistItemForm>& dialog : Dialogs())
        if (dialog && dialog->EditedItem() == iItem) {
            // Not under a page that waits for its playback.
            if (dialog->PFLSourceWaiting())
                dialog->Cancel();
            else
                delete dialog.data();
            // The destructor takes the dialog out of the list this loop walks, so the loop must
            // not go on after it.
            return;
        }
}

TEditPlaylistItemForm* ToggleExtraPFL(QWidget* iOwner, IInstanceData* iInstance, TSkinManager* iSkinManager,
                                      IPlaylistItem* iItem, bool iEndMon)
{
    // An item already open in a dialog is closed and null returned; otherwise a new dialog opens.
    // As in CloseExtraPFL, the loop ends with the deletion.
    for (const QPointer<TEditPlaylistItemForm>& dialog : Dialogs())
        if (dialog && dialog->EditedItem() == iItem) {
            delete dialog.data();
            return nullptr;
        }
    return OpenExtraPFL(iOwner, iInstance, iSkinManager, iItem, iEndMon);
}
