#include "gui/cartwall/cartwall_form.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "audio/containers/cartwall_page_playlist_item.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "gui/cartwall/cart_player_button.h"
#include "gui/cartwall/cartwall_drop.h"
#include "gui/cartwall/cartwall_look.h"
#include "gui/cartwall/cartwall_page_editor.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "gui/dialogs/dialogs.h"
#include "gui/files/playlist_dialogs.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "gui/waveform/waveform_display.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/cartwall/cartwall_intf.h"

#include <QtCore/QDeadlineTimer>
#include <QtCore/QDir>
#include <QtCore/QEventLoop>
#include <QtCore/QTimer>
#include <QtCore/QPointer>
#include <QtCore/QFileInfo>
#include <QtCore/QMimeData>
#include <QtCore/QRegularExpression>
#include <QtGui/QContextMenuEvent>
#include <QtGui/QPainter>
#include <QtWidgets/QApplication>
#include <QtWidgets/QColorDialog>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QInputDialog>
#include <QtWidgets/QMenu>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using namespace SendalonGUITypes;

namespace {

const QString kGui = u"gui"_s;
const QString kCartwall = u"Cartwall"_s;
const QString kDefaultPreset = u"default.qcpx"_s;
// How long asking for unsaved pages waits for the cartwall: it is taken for moments by every
// cart's report; longer only while a cart waits for its source.
constexpr std::uint32_t kCartwallSaveLookMs = 1000;
// How long an operator's page or preset file command lets the window wait for its file (read or
// written on a worker, the window's events going on) before the window goes on and follows the
// file once it is done: as long as the playlist file commands wait for their playlist.
constexpr int kCartwallFileWaitMs = 5000;
const QStringList kPageFilter {u"Cartwall Page (*.qcp)"_s, u"All Files (*.*)"_s};
const QStringList kOpenPageFilter {u"All supported files (*.qcp *.qvc)"_s, u"Cartwall Page (*.qcp)"_s,
                                   u"Cart Set (*.qvc)"_s, u"All Files (*.*)"_s};
const QStringList kPresetFilter {u"Cartwall Preset (*.qcpx)"_s, u"All Files (*.*)"_s};

// "Caption|*.a;*.b|..." as the file tools build it, in the dialog's "Caption (*.a *.b)" form.
QStringList DialogFilters(const QString& iPairs)
{
    QStringList result;
    const QStringList parts = iPairs.split(u'|');
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString caption = parts[i];
        const qsizetype paren = caption.indexOf(u" ("_s);
        if (paren >= 0)
            caption = caption.left(paren);
        QString masks = parts[i + 1];
        masks.replace(u';', u' ');
        result.append(u"%1 (%2)"_s.arg(caption, masks.trimmed()));
    }
    return result;
}

QIcon RecordIcon(const QColor& iColor)
{
    QPixmap pixmap(16, 16);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(iColor.darker(150));
    painter.setBrush(iColor);
    painter.drawEllipse(QRectF(2.5, 2.5, 11, 11));
    painter.end();
    return QIcon(pixmap);
}

QStringList RealFileDialog(const TCartwallFileDialog& iDialog)
{
    TFileDialogRequest request;
    request.Save = iDialog.Save;
    request.Title = iDialog.Title;
    request.Folder = iDialog.Directory;
    request.Filters = iDialog.Filters;
    request.MultiSelect = iDialog.Multiple;
    request.DefaultFilename = iDialog.Proposed;
    request.DefaultSuffix = iDialog.DefaultExtension;
    TFileDialogAnswer answer;
    return ShowFileDialog(request, answer) ? answer.Files : QStringList();
}

}  // namespace

TCartwallForm::TCartwallForm(QWidget* iParent, bool iStandalone, ICartwallControl* iCartwallControl,
                             IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseInstanceForm(iParent, iInstance, iSkinManager, iStandalone ? Qt::Window : Qt::Widget),
      fCartwallControl(iCartwallControl)
{
    setObjectName(u"CartwallForm"_s);
    setWindowTitle(u"Cartwall"_s);
    resize(690, 408);
    setAcceptDrops(true);
    OnFileDialog = [](const TCartwallFileDialog& iDialog) { return RealFileDialog(iDialog); };
    OnQuestion = [](const QString& iText, bool iWithCancel, bool iDefaultYes) {
        if (iWithCancel)
            return ConfirmYesNoCancel(iText);
        return ConfirmYesNo(iText, iDefaultYes) ? int(dbcYes) : int(dbcNo);
    };
    OnInputQuery = [this](const QString& iTitle, const QString& iPrompt, QString& ioValue) {
        bool ok = false;
        const QString value = QInputDialog::getText(this, iTitle, iPrompt, QLineEdit::Normal, ioValue, &ok);
        if (ok)
            ioValue = value;
        return ok;
    };
    OnChooseEntry = [this](const QString& iTitle, const QStringList& iEntries) {
        bool ok = false;
        const QString chosen = QInputDialog::getItem(this, iTitle, iTitle, iEntries, 0, false, &ok);
        return ok ? int(iEntries.indexOf(chosen)) : -1;
    };
    OnChooseColor = [this](TColor& ioColor) {
        const QColor color = QColorDialog::getColor(ToQColor(ioColor), this, QString());
        if (!color.isValid())
            return false;
        ioColor = FromQColor(color);
        return true;
    };
    OnShowModal = [](QDialog& iDialog) { iDialog.exec(); };

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    fToolbarPanel = new QWidget(this);
    fToolbarPanel->setObjectName(u"pnlToolbar"_s);
    fToolbarPanel->setFixedHeight(40);
    column->addWidget(fToolbarPanel);
    fTabRow = new QWidget(this);
    fTabRow->setObjectName(u"stPagesRow"_s);
    fTabRow->setAutoFillBackground(true);
    auto* tabLine = new QHBoxLayout(fTabRow);
    tabLine->setContentsMargins(0, 0, 0, 0);
    tabLine->setSpacing(2);
    fTabs = new QTabBar(fTabRow);
    fTabs->setObjectName(u"stPages"_s);
    fTabs->setMovable(true);
    fTabs->setTabsClosable(true);
    fTabs->setExpanding(false);
    fTabs->setDrawBase(false);
    fTabs->setFixedHeight(30);
    tabLine->addWidget(fTabs);
    fAddPage = new QToolButton(fTabRow);
    fAddPage->setObjectName(u"btnAddPage"_s);
    fAddPage->setText(u"+"_s);
    fAddPage->setAutoRaise(true);
    tabLine->addWidget(fAddPage);
    tabLine->addStretch(1);
    column->addWidget(fTabRow);
    fPageArea = new QWidget(this);
    fPageArea->setObjectName(u"pnlPage"_s);
    auto* pageLayout = new QVBoxLayout(fPageArea);
    pageLayout->setContentsMargins(0, 0, 0, 0);
    column->addWidget(fPageArea, 1);

    fRetry = std::make_unique<TCartwallRetry>([this] { GuiGuarded("Cartwall refresh", [&] { Refresh(); }); });
    fMenuRetry
        = std::make_unique<TCartwallRetry>([this] { GuiGuarded("Cartwall menu change", [&] { ApplyMenuChanges(); }); });

    // Tab events: the tab row never removes or moves a page by itself. A held cartwall leaves the
    // tabs as the pages are (the operator is told).
    QObject::connect(fTabs, &QTabBar::currentChanged, this, [this](int iIndex) {
        if (fDontUpdate || iIndex < 0)
            return;
        GuiGuarded("Page tab", [&] {
            const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
            if (!look) {
                TellCartwallBusy(Instance(), u"the page switch"_s);
                fDontUpdate = true;
                fTabs->setCurrentIndex(fShownPageIndex);
                fDontUpdate = false;
                return;
            }
            fCartwallControl->SetActivePageIndex(iIndex);
            UpdatePageForm();
        });
    });
    QObject::connect(fTabs, &QTabBar::tabMoved, this, [this](int iFrom, int iTo) {
        if (fDontUpdate)
            return;
        GuiGuarded("Page move", [&] {
            const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
            if (!look) {
                TellCartwallBusy(Instance(), u"the page move"_s);
                // Put back once the drag is over: the tab bar is still handling it.
                QMetaObject::invokeMethod(this, [this] { Refresh(); }, Qt::QueuedConnection);
                return;
            }
            fCartwallControl->MovePage(iFrom, iTo);
            UpdateTabs();
        });
    });
    QObject::connect(fTabs, &QTabBar::tabCloseRequested, this, [this](int iIndex) {
        GuiGuarded("Page close", [&] { ClosePage(iIndex); });
    });
    QObject::connect(fAddPage, &QToolButton::clicked, this, [this] {
        GuiGuarded("New page", [&] {
            const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
            if (!look) {
                TellCartwallBusy(Instance(), u"the new page"_s);
                return;
            }
            fCartwallControl->AddPage(true);
            UpdatePageForm();
        });
    });

    fToolbar = std::make_unique<TZtButtonToolbarController<TCartwallToolbarButtons>>(fToolbarPanel, iSkinManager);
    fToolbar->OnClick = [this](TCartwallToolbarButtons iButton, Qt::KeyboardModifiers) {
        GuiGuarded("Cartwall toolbar", [&] { ExecuteToolbarButton(iButton); });
    };
    BuildMenus();
    fToolbar->SetPopupMenu(ctbMenu, fPopup);
    fToolbar->SetPopupMenu(ctbOpenPage, fOpenMenu);
    fToolbar->SetPopupMenu(ctbSavePage, fSaveMenu);
    const TCartwallOptions options = fCartwallControl->GetOptions();
    fToolbar->SetVisible(ctbOnAir, options.Contains(coOnAirButton));
    fToolbar->SetVisible(ctbPFL, options.Contains(coPFLButton));

    ReadWaveformOptions();
    fWaveformDisplay = new TWaveformDisplay(fToolbar->GetButtonPanel(ctbWaveform), iInstance, iSkinManager);
    fWaveformDisplay->setObjectName(u"CartwallWaveform"_s);
    (new QVBoxLayout(fToolbar->GetButtonPanel(ctbWaveform)))->addWidget(fWaveformDisplay);
    fToolbar->GetButtonPanel(ctbWaveform)->layout()->setContentsMargins(0, 0, 0, 0);
    fWaveformDisplay->SetOptions(fWaveformOptions);
    fWaveformDisplay->OnGetPosition = [this]() -> double {
        if (!fCurrentPlayerControl)
            return 0;
        // The cart's source is asked through its player, under the cartwall's lock: a held one
        // leaves the cursor where it was.
        const TBoundedLook look(fCartwallControl);
        if (!look)
            return fWaveformPosition;
        const Ref<ISourceControl> source = fCurrentPlayerControl->GetCurrentSourceControl();
        fWaveformPosition = source && source->IsCueable() ? source->GetPosition() : 0;
        return fWaveformPosition;
    };
    fWaveformDisplay->OnSetPosition = [this](double iPosition) {
        GuiGuarded("Cart seek", [&] {
            if (!fCurrentPlayerControl || !CartwallFree(u"the seek"_s))
                return;
            if (const Ref<ISourceControl> source = fCurrentPlayerControl->GetCurrentSourceControl())
                source->SetPosition(iPosition);
        });
    };
    fWaveformDisplay->OnLoadSkin = [this](TWaveformSkin& ioSkin) {
        if (!SkinManager())
            return;
        ioSkin.LoadSkin(SkinManager()->GetSectionValues(u"Waveform"_s).get(), QString());
        ioSkin.LoadSkin(SkinManager()->GetSectionValues(kCartwall).get(), u"Waveform"_s);
    };
    fToolbar->SetVisible(ctbWaveform, fWaveformOptions.Contains(woVisible));

    if (IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr)
        GuiGuarded("Cartwall configuration", [&] {
            fFavoritesMaxDropdown = config->ReadInteger(kGui, kCartwall, u"FavoritesMaxDropdown"_s, 15);
        });
    LoadFavorites();
    fToolbar->SetVisible(ctbFavorites, !fFavorites.isEmpty());

    MessageQueue()->BeginObserve(fCartwallControl);
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        MessageQueue()->BeginObserve(instance->GetRemoteController());
    ApplyTabStyle();
    UpdatePageForm();
    UpdateControls();
}

TCartwallForm::~TCartwallForm()
{
    fRetry.reset();
    fMenuRetry.reset();
    fMenuChanges.clear();
    fPendingSteps.clear();
    fFileWorkThen.clear();
    MessageQueue()->EndObserve(fCartwallControl);
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        MessageQueue()->EndObserve(instance->GetRemoteController());
    delete fPageForm;
    fPageForm = nullptr;
}

void TCartwallForm::ReadWaveformOptions()
{
    fWaveformOptions
        = TWaveformOptions {woVisible, woCurrentPositionLine, woCurrentPositionColor, woCueData, woMouseNavigation};
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    GuiGuarded("Cartwall waveform options", [&] {
        for (int i = 0; i < EnumValueCount<TWaveformOption>; ++i) {
            const auto option = TWaveformOption(i);
            fWaveformOptions.Set(option,
                                 config->ReadOnOff(kGui, kCartwall,
                                                   u"Waveform"_s + TEnum<TWaveformOption>::ToKey(option),
                                                   fWaveformOptions.Contains(option)));
        }
    });
}

void TCartwallForm::BuildMenus()
{
    fPopup = new QMenu(this);
    fPopup->setObjectName(u"poPopup"_s);
    QObject::connect(fPopup->addAction(u"Open audio files..."_s), &QAction::triggered, this,
                     [this] { GuiGuarded("Open audio files", [&] { OpenAudioFiles(); }); });
    fPopup->addSeparator();
    fRenameAction = fPopup->addAction(u"Rename Page"_s);
    QObject::connect(fRenameAction, &QAction::triggered, this,
                     [this] { GuiGuarded("Rename page", [&] { RenamePage(); }); });
    fSettingsAction = fPopup->addAction(u"Page Settings..."_s);
    QObject::connect(fSettingsAction, &QAction::triggered, this,
                     [this] { GuiGuarded("Page settings", [&] { EditPageSettings(); }); });
    fPopup->addSeparator();
    fNumberingMenu = fPopup->addMenu(u"Numbering"_s);
    fOptionsMenu = fPopup->addMenu(u"Options"_s);
    QObject::connect(fPopup, &QMenu::aboutToShow, this, [this] {
        fLastMousePos = QCursor::pos();
        // Built from what the window shows: a cart finishing its load holds the cartwall, and
        // the operator still gets the whole menu.
        GuiGuarded("Cartwall menu", [&] { UpdatePopupMenu(); });
    });

    fOpenMenu = new QMenu(this);
    fOpenMenu->setObjectName(u"mnuOpen"_s);
    QObject::connect(fOpenMenu->addAction(u"Open Page..."_s), &QAction::triggered, this, [this] {
        GuiGuarded("Open page", [&] {
            TCartwallFileDialog dialog {
                u"Open Page"_s, kOpenPageFilter, {}, DefaultDirectory(ddCartwallPages), {}, false, false};
            const QStringList files = OnFileDialog(dialog);
            if (!files.isEmpty())
                OpenPage(files.first());
        });
    });
    fOpenMenu->addSeparator();
    QObject::connect(fOpenMenu->addAction(u"Load Preset..."_s), &QAction::triggered, this,
                     [this] { GuiGuarded("Load preset", [&] { LoadPreset(); }); });
    QObject::connect(fOpenMenu->addAction(u"Load Default Preset"_s), &QAction::triggered, this,
                     [this] { GuiGuarded("Load default preset", [&] { LoadDefaultPresetConfirmed(); }); });

    fSaveMenu = new QMenu(this);
    fSaveMenu->setObjectName(u"mnuSave"_s);
    fSavePageAction = fSaveMenu->addAction(u"Save Page..."_s);
    QObject::connect(fSavePageAction, &QAction::triggered, this,
                     [this] { GuiGuarded("Save page", [&] { SavePage(ActivePageIndex(u"saving the page"_s)); }); });
    fSaveMenu->addSeparator();
    QObject::connect(fSaveMenu->addAction(u"Save Preset..."_s), &QAction::triggered, this,
                     [this] { GuiGuarded("Save preset", [&] { SavePreset(); }); });
    QObject::connect(fSaveMenu->addAction(u"Save Default Preset"_s), &QAction::triggered, this,
                     [this] { GuiGuarded("Save default preset", [&] { SaveDefaultPreset(); }); });
    QObject::connect(fSaveMenu, &QMenu::aboutToShow, this,
                     [this] { fSavePageAction->setEnabled(fShownPageIndex >= 0); });

    fFavoritesMenu = new QMenu(this);
    fFavoritesMenu->setObjectName(u"mnuFavorites"_s);
}

void TCartwallForm::UpdatePopupMenu()
{
    const bool page = fPageForm != nullptr;
    fRenameAction->setVisible(page);
    fSettingsAction->setVisible(page);
    fNumberingMenu->clear();
    for (int i = 0; i < EnumValueCount<TCartwallNumbering>; ++i) {
        const auto value = TCartwallNumbering(i);
        QAction* action = fNumberingMenu->addAction(TEnum<TCartwallNumbering>::ToCaption(value));
        action->setCheckable(true);
        action->setChecked(value == fMenuLook.Numbering);
        QObject::connect(action, &QAction::triggered, this, [this, value] {
            GuiGuarded("Numbering", [&] {
                ApplyMenuChange(u"the numbering change"_s, [this, value] { fCartwallControl->SetNumbering(value); });
            });
        });
    }
    fOptionsMenu->clear();
    for (int i = 0; i < EnumValueCount<TCartwallOption>; ++i) {
        const auto option = TCartwallOption(i);
        if (option == coOnAirButton || option == coPFLButton)
            continue;
        QAction* action = fOptionsMenu->addAction(TEnum<TCartwallOption>::ToCaption(option));
        action->setCheckable(true);
        action->setChecked(fMenuLook.Options.Contains(option));
        // The entry sets the option as it now shows, not a flip: made later, it still does what
        // the operator saw.
        QObject::connect(action, &QAction::toggled, this, [this, option](bool iOn) {
            GuiGuarded("Cartwall options", [&] {
                ApplyMenuChange(u"the option change"_s, [this, option, iOn] {
                    TCartwallOptions value = fCartwallControl->GetOptions();
                    value.Set(option, iOn);
                    fCartwallControl->SetOptions(value);
                });
            });
        });
    }
}

void TCartwallForm::ApplyMenuChange(const QString& iWhat, std::function<void()> iChange)
{
    fMenuChanges.push_back({iWhat, std::move(iChange), QDeadlineTimer(kMenuChangeKeptMs)});
    // The moment an operator's action waits; the tries after it only take a free cartwall.
    ApplyMenuChanges(kCartwallActionWaitMs);
}

void TCartwallForm::ApplyMenuChanges(std::uint32_t iWaitMs)
{
    if (fMenuChanges.empty())
        return;
    {
        const TBoundedLook look(fCartwallControl, iWaitMs);
        if (look) {
            fMenuRetry->Cancel();
            // One by one, in the order chosen; a change that throws does not keep the others.
            while (!fMenuChanges.empty()) {
                const TMenuChange change = std::move(fMenuChanges.front());
                fMenuChanges.pop_front();
                GuiGuarded("Cartwall menu change", [&] { change.Change(); });
            }
            return;
        }
    }
    // A cart keeps the cartwall while its source answers: what was chosen stays wanted for a
    // while; only a cartwall held past that is told as busy, the change dropped.
    while (!fMenuChanges.empty() && fMenuChanges.front().Kept.hasExpired()) {
        TellCartwallBusy(Instance(), fMenuChanges.front().What);
        fMenuChanges.pop_front();
    }
    if (!fMenuChanges.empty())
        fMenuRetry->Schedule();
}

QString TCartwallForm::ConfigFolder() const
{
    if (auto* instance = dynamic_cast<TInstanceData*>(Instance()))
        return instance->GetConfigFolder();
    return {};
}

QString TCartwallForm::DefaultDirectory(TDefaultDirectory iKind) const
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    QString folder;
    GuiGuarded("Default directory",
               [&] { folder = config ? GetDefaultDirectory(config, iKind, QString()) : QString(); });
    return folder;
}

void TCartwallForm::LoadDefaultPreset(bool iWait)
{
    const QString folder = ConfigFolder();
    if (folder.isEmpty())
        return;
    // Even whether the file is there is asked on the worker: the folder may be on a share.
    const QString file = QDir(folder).filePath(kDefaultPreset);
    Ref<ICartwallControl> control(fCartwallControl);
    auto load = [control, file] {
        if (QFileInfo::exists(file))
            control->LoadPageListFromFile(file);
    };
    const QString failure = u"Cannot load the cartwall preset %1: %2"_s.arg(file);
    if (iWait)
        RunFileWork(failure, std::move(load));
    else
        LoadInBackground(failure, std::move(load));
}

int TCartwallForm::ActivePageIndex(const QString& iWhat)
{
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look) {
        TellCartwallBusy(Instance(), iWhat);
        return -1;
    }
    return fCartwallControl->GetActivePageIndex();
}

void TCartwallForm::OpenPage(const QString& iFilename)
{
    Ref<ICartwallPageControl> page;
    const QPointer<TCartwallForm> self(this);
    // A cart's report keeps the cartwall a moment, on a loaded machine longer than an action's
    // look: the page waits for it off the GUI thread as long as Load Preset does, and is
    // refused when a cart keeps it longer.
    const QDeadlineTimer deadline(kCartwallSaveLookMs);
    for (;;) {
        {
            const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
            if (look) {
                Ref<ICartwallPageControlList> pages = fCartwallControl->GetPages();
                for (int i = 0; i < pages->GetCount(); ++i)
                    if (pages->GetItem(i)->GetFilename() == iFilename) {
                        fCartwallControl->SetActivePageIndex(i);
                        UpdatePageForm();
                        return;
                    }
                page = fCartwallControl->AddPage(true);
                UpdatePageForm();
                break;
            }
        }
        const bool came = !deadline.hasExpired() && CartwallComesWithin({}, TBoundedLook::RemainingMs(deadline));
        if (!self)
            return;
        if (!came) {
            TellCartwallBusy(Instance(), u"opening the page %1"_s.arg(iFilename));
            return;
        }
    }
    // The file is read on a worker, as the LOAD PAGE command reads it. A file that fails leaves
    // the new page open and empty; the system log says why.
    RunFileWork(u"Cannot load the cartwall page %1: %2"_s.arg(iFilename),
                [page, iFilename] { page->LoadFromFile(iFilename); });
}

TCartwallForm::TPageLook TCartwallForm::LookAtPage(int iIndex) const
{
    // Under the caller's look.
    TPageLook result;
    const Ref<ICartwallPageControlList> pages = fCartwallControl->GetPages();
    if (iIndex < 0 || iIndex >= pages->GetCount())
        return result;
    result.Page = pages->GetItem(iIndex);
    const TCartwallOptions options = fCartwallControl->GetOptions();
    result.Confirm = options.Contains(coSaveConfirmation);
    result.ConfirmClose = options.Contains(coPageCloseConfirmation);
    result.Playing = result.Page->GetActiveItemCount() > 0;
    result.Modified = result.Page->GetModified();
    result.HasCarts = result.Page->GetItems()->GetCount() > 0;
    result.Filename = result.Page->GetFilename();
    return result;
}

bool TCartwallForm::CloseCheck(const TPageLook& iPage, int iIndex, bool iAskToClose)
{
    // Asked with the cartwall's lock let go: a question must not keep every cart waiting.
    if (!iPage.Confirm)
        return true;
    if (iPage.Modified) {
        const QString question = iPage.Filename.isEmpty() ? u"Cartwall page has been modified. Save it?"_s
                                                          : u"Save changes to %1?"_s.arg(iPage.Filename);
        switch (OnQuestion(question, true, true)) {
        case dbcYes:
            return SavePage(iIndex);
        case dbcNo:
            return true;
        default:
            return false;
        }
    }
    if (!iPage.HasCarts || !iAskToClose)
        return true;
    if (iPage.ConfirmClose)
        return OnQuestion(u"Close page?"_s, false, false) == dbcYes;
    return true;
}

bool TCartwallForm::ClosePage(int iIndex)
{
    TPageLook page;
    {
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(Instance(), u"closing the page"_s);
            return false;
        }
        page = LookAtPage(iIndex);
    }
    if (!page.Page || page.Playing || !CloseCheck(page, iIndex, true))
        return false;
    // The close itself waits for the cartwall only a moment too: a cart may have taken it while
    // the question was open.
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look) {
        TellCartwallBusy(Instance(), u"closing the page"_s);
        return false;
    }
    // The page may have moved, or a cart of it started, meanwhile.
    const Ref<ICartwallPageControlList> pages = fCartwallControl->GetPages();
    int index = -1;
    for (int i = 0; i < pages->GetCount() && index < 0; ++i)
        if (pages->GetItem(i).get() == page.Page.get())
            index = i;
    if (index < 0 || page.Page->GetActiveItemCount() > 0)
        return false;
    fCartwallControl->DeletePage(index);
    UpdatePageForm();
    return true;
}

bool TCartwallForm::SaveConfirmation()
{
    // The pages are looked at off the GUI thread, for a while at most: a cart may keep the
    // cartwall's lock while its source does not answer. The questions come after, with the
    // lock let go.
    struct TPageLook {
        bool Modified = false;
        QString Filename;
    };
    std::vector<TPageLook> pages;
    bool confirm = false;
    bool looked = false;
    // The events handled meanwhile may delete the window: nothing of it is touched then.
    const QPointer<TCartwallForm> self(this);
    const Ref<ICartwallControl> control(fCartwallControl);
    RunOffGuiThread([&] {
        const TBoundedLook look(control.get(), kCartwallSaveLookMs);
        if (!look)
            return;
        confirm = control->GetOptions().Contains(coSaveConfirmation);
        const Ref<ICartwallPageControlList> list = control->GetPages();
        for (int i = 0; i < list->GetCount(); ++i) {
            const Ref<ICartwallPageControl> page = list->GetItem(i);
            pages.push_back({page->GetModified(), page->GetFilename()});
        }
        looked = true;
    });
    if (!self)
        return false;
    if (!looked) {
        ShowInformation(u"The cartwall is busy (a cart is waiting for its sound file), so its pages cannot be "
                        "checked for unsaved changes now. Nothing was changed and no page was closed; please try "
                        "again in a moment."_s);
        return false;
    }
    if (!confirm)
        return true;
    for (std::size_t i = 0; i < pages.size(); ++i) {
        if (!pages[i].Modified)
            continue;
        const QString question = pages[i].Filename.isEmpty() ? u"Cartwall page has been modified. Save it?"_s
                                                             : u"Save changes to %1?"_s.arg(pages[i].Filename);
        switch (OnQuestion(question, true, true)) {
        case dbcYes:
            if (!SavePage(int(i)))
                return false;
            break;
        case dbcNo:
            break;
        default:
            return false;
        }
    }
    return true;
}

bool TCartwallForm::SavePage(int iIndex)
{
    Ref<ICartwallPageControl> page;
    QString proposed;
    {
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(Instance(), u"saving the page"_s);
            return false;
        }
        Ref<ICartwallPageControlList> pages = fCartwallControl->GetPages();
        if (iIndex < 0 || iIndex >= pages->GetCount())
            return false;
        page = pages->GetItem(iIndex);
        proposed = page->GetFilename().isEmpty() ? page->GetCaption() : page->GetFilename();
    }
    const QStringList files = OnFileDialog(
        {u"Save Cartwall Page"_s, kPageFilter, u"qcp"_s, DefaultDirectory(ddCartwallPages), proposed, true, false});
    if (files.isEmpty())
        return false;
    // The page is taken as it is now, under a moment's look (a cart may have taken the cartwall
    // while the file was being chosen); the file is written on a worker, as the preset is.
    auto saved = std::make_shared<TSavedPage>();
    saved->Page = page;
    saved->Filename = files.first();
    Ref<ISXMLDocument> document = FactoryOf(Instance())->CreateXMLDocument();
    {
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(Instance(), u"saving the page"_s);
            return false;
        }
        document->SetDocumentElement(page->SaveAsXML(document.get(), 0).get());
    }
    saved->Written = document->GetXML(false);
    // A file that cannot be written is told in the status line and logged; the page stays as it
    // was (modified, under its old file name). One written late is shown when it is there.
    auto written = std::make_shared<std::atomic<bool>>(false);
    const bool inTime = RunFileWork(
        u"Cannot save the cartwall page %1: %2"_s.arg(saved->Filename),
        [document, file = saved->Filename, written] {
            document->SaveToFile(file, true);
            written->store(true);
        },
        [this, saved](bool iFailed) {
            if (!iFailed)
                fPendingSteps.push_back([this, saved] { ShowPageSaved(*saved); });
        });
    if (!inTime || !written->load())
        return false;
    // Shown now when the cartwall comes within the moment, else as soon as it does.
    if (const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs); look)
        ShowPageSaved(*saved);
    return true;
}

void TCartwallForm::ShowPageSaved(TSavedPage& ioSaved)
{
    // Under the caller's look. A page changed while its file was written keeps its mark: the
    // file holds it as it was.
    if (ioSaved.Shown)
        return;
    ioSaved.Shown = true;
    Ref<ISXMLDocument> now = FactoryOf(Instance())->CreateXMLDocument();
    now->SetDocumentElement(ioSaved.Page->SaveAsXML(now.get(), 0).get());
    const bool unchanged = now->GetXML(false) == ioSaved.Written;
    ioSaved.Page->SetFilename(ioSaved.Filename);
    if (unchanged)
        ioSaved.Page->SetModified(false);
    UpdateTabs();
}

void TCartwallForm::LoadPreset()
{
    if (!SaveConfirmation())
        return;
    const QStringList files = OnFileDialog(
        {u"Load Preset..."_s, kPresetFilter, u"qcpx"_s, DefaultDirectory(ddCartwallPresets), {}, false, false});
    if (!files.isEmpty())
        LoadPresetFile(files.first());
}

void TCartwallForm::LoadPresetFile(const QString& iFilename)
{
    // Refused when a cart keeps the cartwall: the pages would be replaced whenever it lets go,
    // long after the operator asked. A cart's report keeps it a moment, on a loaded machine
    // longer than an action's look, so the preset waits for it as long as the check for unsaved
    // pages does, off the GUI thread.
    if (!CartwallComesWithin(u"loading the preset"_s, kCartwallSaveLookMs))
        return;
    Ref<ICartwallControl> control(fCartwallControl);
    RunFileWork(u"Cannot load the cartwall preset %1: %2"_s.arg(iFilename),
                [control, iFilename] { control->LoadPageListFromFile(iFilename); });
}

void TCartwallForm::LoadDefaultPresetConfirmed()
{
    if (!SaveConfirmation())
        return;
    const QString file = QDir(ConfigFolder()).filePath(kDefaultPreset);
    if (!ConfigFolder().isEmpty() && QFileInfo::exists(file))
        LoadPresetFile(file);
}

void TCartwallForm::SavePreset()
{
    if (!SaveConfirmation())
        return;
    const QStringList files = OnFileDialog(
        {u"Save Preset..."_s, kPresetFilter, u"qcpx"_s, DefaultDirectory(ddCartwallPresets), {}, true, false});
    if (!files.isEmpty())
        SavePresetFile(files.first());
}

void TCartwallForm::SaveDefaultPreset()
{
    if (!SaveConfirmation())
        return;
    if (OnQuestion(u"Save current cartwall pages as default preset?"_s, false, false) == dbcYes)
        SavePresetFile(QDir(ConfigFolder()).filePath(kDefaultPreset));
}

void TCartwallForm::SavePresetFile(const QString& iFilename)
{
    // The page list is taken under a moment's look; the file is written on a worker.
    IFactory* factory = FactoryOf(Instance());
    Ref<ISXMLDocument> document = factory->CreateXMLDocument();
    {
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(Instance(), u"saving the preset"_s);
            return;
        }
        document->SetDocumentElement(fCartwallControl->SavePageListAsXML(document.get()).get());
    }
    RunFileWork(u"Cannot save the cartwall preset %1: %2"_s.arg(iFilename),
                [document, iFilename] { document->SaveToFile(iFilename, true); });
}

void TCartwallForm::OpenAudioFiles()
{
    QStringList filter;
    GuiGuarded("Audio filter", [&] { filter = DialogFilters(GetAudioFileFilter(Instance())); });
    const QStringList files
        = OnFileDialog({u"Insert Files"_s, filter, {}, DefaultDirectory(ddInsertFiles), {}, false, true});
    if (files.isEmpty())
        return;
    // The files' tags are read on a worker (a file on a share that stopped answering must not
    // stop the studio); the carts are placed where the menu was opened once they are read.
    IFactory* factory = FactoryOf(Instance());
    Ref<IPlaylist> items = factory->CreatePlaylist();
    Ref<IInstanceData> instance(Instance());
    const QPoint at = fLastMousePos;
    RunFileWork(
        u"Cannot insert the files %1: %2"_s.arg(files.join(u", "_s)),
        [instance, items, files] { ReadDroppedFiles(instance.get(), files, items.get()); },
        [this, items, at](bool) {
            if (items->GetCount() == 0)
                return;
            if (!fPageForm) {
                DropItems(items.get(), mapFromGlobal(at));
                return;
            }
            const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
            if (!look) {
                TellCartwallBusy(Instance(), u"inserting the files"_s);
                return;
            }
            fPageForm->AudioItemsDroppedAt(fPageForm->mapFromGlobal(at), items.get());
        });
}

void TCartwallForm::RenamePage()
{
    Ref<ICartwallPageControl> page;
    QString caption;
    {
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(Instance(), u"renaming the page"_s);
            return;
        }
        page = fCartwallControl->GetActivePage();
        if (!page)
            return;
        caption = page->GetCaption();
    }
    if (!OnInputQuery(u"Rename Page"_s, u"Page title"_s, caption))
        return;
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look) {
        TellCartwallBusy(Instance(), u"renaming the page"_s);
        return;
    }
    page->SetCaption(caption);
    UpdateTabs();
}

void TCartwallForm::EditPageSettings()
{
    if (!fPageForm)
        return;
    std::unique_ptr<TEditCartwallPageForm> editor;
    {
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(Instance(), u"the page settings"_s);
            return;
        }
        editor = std::make_unique<TEditCartwallPageForm>(this, fPageForm->Page());
    }
    // Shown with the lock let go; its Apply waits for the cartwall only a moment and keeps the
    // dialog open when it does not come.
    editor->OnBusy = [this] { TellCartwallBusy(Instance(), u"the page settings"_s); };
    OnShowModal(*editor);
}

void TCartwallForm::LoadFavorites()
{
    bool reload = !fFavoritesLoaded;
    if (!reload) {
        // A held cartwall keeps the list as it is.
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        reload = look && fCartwallControl->GetOptions().Contains(coAutoReloadFavorites);
    }
    if (!reload)
        return;
    fFavoritesLoaded = true;
    fFavorites.clear();
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    QStringList entries;
    if (config)
        GuiGuarded("Cartwall favourites", [&] {
            Ref<IStrings> items = config->ReadSectionItems(kGui, u"Cartwall Favorites"_s);
            for (int i = 0; items && i < items->GetCount(); ++i)
                entries.append(items->GetItem(i));
        });
    for (const QString& entry : std::as_const(entries)) {
        const QFileInfo info(entry);
        if (info.isDir()) {
            const QDir folder(entry);
            for (const QString& pattern : {u"*.qcp"_s, u"*.qvc"_s})
                for (const QString& name : folder.entryList({pattern}, QDir::Files, QDir::Name))
                    fFavorites.append(folder.filePath(name));
        } else {
            fFavorites.append(entry);
        }
    }
    fFavoritesMenu->clear();
    if (fFavorites.size() <= fFavoritesMaxDropdown)
        for (int i = 0; i < fFavorites.size(); ++i)
            QObject::connect(fFavoritesMenu->addAction(QFileInfo(fFavorites[i]).completeBaseName()),
                             &QAction::triggered, this,
                             [this, i] { GuiGuarded("Favourite", [&] { OpenFavorite(i); }); });
}

void TCartwallForm::OpenFavorite(int iIndex)
{
    if (iIndex >= 0 && iIndex < fFavorites.size())
        OpenPage(fFavorites[iIndex]);
}

void TCartwallForm::SetDesignMode(bool iValue)
{
    fDesignMode = iValue;
    fToolbar->SetActive(ctbDesignMode, iValue);
    if (fPageForm)
        fPageForm->SetDesignMode(iValue);
    UpdateControls();
}

void TCartwallForm::ResizeVertically()
{
    const int points = fTabs->font().pointSize() > 0 ? fTabs->font().pointSize() : 8;
    resize(width(), 96 * fCartwallControl->GetGridHeight() + 63 + points);
}

void TCartwallForm::ToggleMode(TCartwallOnAirMode iMode)
{
    // Under the caller's look.
    const TCartwallOnAirMode mode = fCartwallControl->GetOnAirMode();
    if (mode == oamVT)
        return;
    fCartwallControl->SetOnAirMode(mode == iMode ? oamOffAir : iMode);
    UpdateControls();
}

void TCartwallForm::ChooseCartColor()
{
    Ref<IPlaylistItem> item;
    TColor color {};
    {
        const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
        if (!look) {
            TellCartwallBusy(Instance(), u"the cart colour"_s);
            return;
        }
        if (!fPageForm || !fPageForm->SelectedItemInfo())
            return;
        auto* cart = dynamic_cast<IAudioCartwallItem*>(fPageForm->SelectedItemInfo()->Item());
        item = cart ? cart->GetPlaylistItem() : Ref<IPlaylistItem>();
        if (!item)
            return;
        color = item->GetColor();
    }
    if (!OnChooseColor(color))
        return;
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look) {
        TellCartwallBusy(Instance(), u"the cart colour"_s);
        return;
    }
    item->SetColor(color);
    UpdateControls();
}

void TCartwallForm::ExecuteToolbarButton(TCartwallToolbarButtons iButton)
{
    // The buttons that open a menu or ask something take the cartwall themselves, each for a
    // moment and never while the operator is asked; the others act under one moment's look.
    switch (iButton) {
    case ctbMenu:
        fToolbar->ShowPopupMenu(ctbMenu, fPopup);
        return;
    case ctbOpenPage:
        fToolbar->ShowPopupMenu(ctbOpenPage, fOpenMenu);
        return;
    case ctbSavePage:
        fToolbar->ShowPopupMenu(ctbSavePage, fSaveMenu);
        return;
    case ctbFavorites:
        LoadFavorites();
        if (fFavorites.size() > fFavoritesMaxDropdown) {
            QStringList names;
            for (const QString& file : std::as_const(fFavorites))
                names.append(QFileInfo(file).completeBaseName());
            OpenFavorite(OnChooseEntry(u"Open..."_s, names));
        } else {
            fToolbar->ShowPopupMenu(ctbFavorites, fFavoritesMenu);
        }
        return;
    case ctbClosePage:
        ClosePage(ActivePageIndex(u"closing the page"_s));
        return;
    case ctbColor:
        ChooseCartColor();
        return;
    case ctbWaveform:
        return;
    default:
        break;
    }
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look) {
        TellCartwallBusy(Instance(), u"the toolbar button"_s);
        return;
    }
    switch (iButton) {
    case ctbNewPage:
        fCartwallControl->AddPage(true);
        UpdatePageForm();
        break;
    case ctbDesignMode:
        SetDesignMode(!fDesignMode);
        break;
    case ctbOnAir:
        ToggleMode(oamOnAir);
        break;
    case ctbPFL:
        ToggleMode(oamPFL);
        break;
    case ctbNext:
        if (Ref<ICartwallPageControl> page = fCartwallControl->GetActivePage())
            page->StartNext();
        break;
    default:
        break;
    }
}

bool TCartwallForm::ExecuteCommand(const QString& iCommand)
{
    if (iCommand == u"CARTWALL SHOW"_s) {
        show();
        return true;
    }
    if (iCommand == u"CARTWALL HIDE"_s) {
        hide();
        return true;
    }
    if (iCommand == u"CARTWALL SHOW/HIDE"_s) {
        setVisible(!isVisible());
        return true;
    }
    static const QRegularExpression loadPage(u"^CARTWALL LOAD PAGE (.+)"_s);
    static const QRegularExpression loadPreset(u"^CARTWALL LOAD PRESET (.+)"_s);
    if (const QRegularExpressionMatch match = loadPage.match(iCommand); match.hasMatch()) {
        const QString file = match.captured(1);
        Ref<ICartwallPageControlList> pages = fCartwallControl->GetPages();
        for (int i = 0; i < pages->GetCount(); ++i)
            if (pages->GetItem(i)->GetFilename() == file) {
                fCartwallControl->SetActivePageIndex(i);
                UpdatePageForm();
                return true;
            }
        // The new page shows at once; its carts follow once the file has been read.
        Ref<ICartwallPageControl> page = fCartwallControl->AddPage(true);
        UpdatePageForm();
        LoadInBackground(u"Cannot load the cartwall page %1: %2"_s.arg(file),
                         [page, file] { page->LoadFromFile(file); });
        return true;
    }
    if (const QRegularExpressionMatch match = loadPreset.match(iCommand); match.hasMatch()) {
        const QString file = match.captured(1);
        Ref<ICartwallControl> control(fCartwallControl);
        LoadInBackground(u"Cannot load the cartwall preset %1: %2"_s.arg(file),
                         [control, file] { control->LoadPageListFromFile(file); });
        return true;
    }
    return false;
}

namespace {
std::mutex gLoadsMutex;
std::condition_variable gLoadsChanged;
int gLoadsRunning = 0;
}  // namespace

std::shared_ptr<std::atomic<bool>> TCartwallForm::LoadInBackground(const QString& iFailure, std::function<void()> iLoad,
                                                                   std::function<void(bool iFailed)> iThen)
{
    // A command's file may sit on a share that is slow or gone: the window (and every other one)
    // goes on while it is read. The worker holds what it loads into and the instance it reports
    // to, and counts as running until it has let go of them (WaitForCartwallLoads).
    Ref<IInstanceData> instance(Instance());
    QPointer<TCartwallForm> self(this);
    auto done = std::make_shared<std::atomic<bool>>(false);
    const int ticket = ++fNextTicket;
    if (iThen)
        fFileWorkThen.emplace(ticket, std::move(iThen));
    {
        std::lock_guard lock(gLoadsMutex);
        ++gLoadsRunning;
    }
    std::thread([instance = std::move(instance), self, iFailure, done, ticket, load = std::move(iLoad)]() mutable {
        bool failed = false;
        try {
            load();
        } catch (...) {
            // Bad input loses nothing: the pages stay as they were, the log says why.
            failed = true;
            if (ISystemLog* log = instance ? instance->GetSystemLog() : nullptr)
                log->Log(lcError, iFailure.arg(CurrentExceptionText()));
        }
        load = nullptr;
        done->store(true);
        // Followed when the cartwall is free this moment, else a little later.
        QMetaObject::invokeMethod(
            qApp,
            [self, ticket, failed] {
                if (self)
                    GuiGuarded("Cartwall load", [&] { self->FileWorkDone(ticket, failed); });
            },
            Qt::QueuedConnection);
        instance = nullptr;
        std::lock_guard lock(gLoadsMutex);
        --gLoadsRunning;
        gLoadsChanged.notify_all();
    }).detach();
    return done;
}

void TCartwallForm::FileWorkDone(int iTicket, bool iFailed)
{
    if (const auto then = fFileWorkThen.extract(iTicket); !then.empty())
        then.mapped()(iFailed);
    Refresh();
}

bool TCartwallForm::RunFileWork(const QString& iFailure, std::function<void()> iWork,
                                std::function<void(bool iFailed)> iThen)
{
    // The operator's file command waits for its file a moment with the GUI thread handling its
    // events (not input), so a quick file is done when the command returns; a slow share lets the
    // window go on, and the pages follow once the worker is done.
    const bool handsBack = bool(iThen);
    const std::shared_ptr<std::atomic<bool>> done = LoadInBackground(iFailure, std::move(iWork), std::move(iThen));
    // Done once the worker is and what it hands back has run here (its step comes as an event
    // after the worker's end).
    const int ticket = fNextTicket;
    const auto finished = [&] { return done->load() && !fFileWorkThen.contains(ticket); };
    if (!finished()) {
        // The events handled meanwhile may close the window for good (the studio's end, a
        // command): then nothing of it is touched any more, and the command counts as not done.
        const QPointer<TCartwallForm> self(this);
        const QDeadlineTimer deadline(kCartwallFileWaitMs);
        QEventLoop loop;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
            if (!self || finished() || deadline.hasExpired())
                loop.quit();
        });
        QObject::connect(this, &QObject::destroyed, &loop, &QEventLoop::quit);
        poll.start(5);
        loop.exec(QEventLoop::ExcludeUserInputEvents);
        if (!self)
            return false;
    }
    if (!finished())
        return false;
    // What the worker handed back has run, its own moment's wait for the cartwall included, and
    // the pages followed (or follow once the cartwall is free): a second wait here would keep the
    // GUI thread standing for two moments in a row while the new carts report their loads.
    if (handsBack)
        return true;
    // Shown as an action's outcome: the worker's change keeps the cartwall busy a moment longer
    // (its messages are being handled), which must not leave the old pages on screen.
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (look)
        UpdatePageForm();
    else
        fRetry->Schedule();
    return true;
}

bool WaitForCartwallLoads(int iTimeoutMs)
{
    std::unique_lock lock(gLoadsMutex);
    const auto done = [] { return gLoadsRunning == 0; };
    if (iTimeoutMs < 0) {
        gLoadsChanged.wait(lock, done);
        return true;
    }
    return gLoadsChanged.wait_for(lock, std::chrono::milliseconds(iTimeoutMs), done);
}

void TCartwallForm::DropItems(IPlaylist* iItems, const QPoint& iPoint)
{
    if (!iItems)
        return;
    IFactory* factory = FactoryOf(Instance());
    Ref<IPlaylist> others = factory->CreatePlaylist();
    for (int i = 0; i < iItems->GetCount(); ++i) {
        Ref<IPlaylistItem> item = iItems->GetItem(i);
        if (auto* page = dynamic_cast<ICartwallPagePlaylistItem*>(item.get()))
            OpenPage(page->GetFilename());
        else
            others->Add(item.get());
    }
    if (others->GetCount() == 0)
        return;
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look) {
        TellCartwallBusy(Instance(), u"the drop"_s);
        return;
    }
    fCartwallControl->AddPage(true);
    UpdatePageForm();
    if (fPageForm)
        fPageForm->AudioItemsDroppedAt(fPageForm->mapFrom(this, iPoint), others.get());
}

bool TCartwallForm::ReadDrop(const QMimeData* iData, std::function<void(IPlaylist* iItems)> iApply)
{
    if (!DropOffersItems(iData))
        return false;
    // A cart's drag carries its item: nothing to read.
    Ref<IPlaylist> items = PlaylistFromDrop(Instance(), iData);
    const QStringList files = FilesOfDrop(iData);
    if (files.isEmpty()) {
        if (!items || items->GetCount() == 0)
            return false;
        iApply(items.get());
        return true;
    }
    if (!items)
        items = FactoryOf(Instance())->CreatePlaylist();
    // The files' tags are read on the worker: a file on a share that stopped answering must not
    // stop the studio. The drop is done once they are read; the window going first drops it.
    Ref<IInstanceData> instance(Instance());
    LoadInBackground(
        u"Cannot read the dropped files %1: %2"_s.arg(files.join(u", "_s)),
        [instance, items, files] { ReadDroppedFiles(instance.get(), files, items.get()); },
        [items, apply = std::move(iApply)](bool) {
            if (items->GetCount() > 0)
                apply(items.get());
        });
    return true;
}

QString TCartwallForm::TabText(const QString& iCaption, const QString& iFilename, bool iModified)
{
    QString text = iCaption;
    if (text.isEmpty() && !iFilename.isEmpty())
        text = QFileInfo(iFilename).completeBaseName();
    if (text.isEmpty())
        return u"(Untitled)"_s;
    return iModified ? u"*"_s + text : text;
}

void TCartwallForm::UpdatePageForm()
{
    Ref<ICartwallPageControl> active = fCartwallControl->GetActivePage();
    if (fPageForm && fPageForm->Page() != active.get()) {
        delete fPageForm;
        fPageForm = nullptr;
    }
    if (active && !fPageForm) {
        fPageForm = new TCartwallPageForm(fPageArea, &fSkin, active.get(), fCartwallControl, Instance(), SkinManager());
        fPageArea->layout()->addWidget(fPageForm);
        fPageForm->SetDesignMode(fDesignMode);
        fPageForm->OnToggleDesignMode = [this] { SetDesignMode(!fDesignMode); };
        fPageForm->OnSelectionChange = [this] {
            const TBoundedLook look(fCartwallControl);
            if (look)
                UpdateControls();
            else
                fRetry->Schedule();
        };
        fPageForm->OnReadDrop = [this](const QMimeData* iData, std::function<void(IPlaylist*)> iApply) {
            return ReadDrop(iData, std::move(iApply));
        };
        fPageForm->OnCartwallPageItemDropped = [this](IPlaylistItem* iItem) {
            // Opening a page replaces the page view, which is still handling the drop.
            if (auto* page = dynamic_cast<ICartwallPagePlaylistItem*>(iItem))
                QMetaObject::invokeMethod(
                    this, [this, file = page->GetFilename()] { GuiGuarded("Open page", [&] { OpenPage(file); }); },
                    Qt::QueuedConnection);
        };
        fPageForm->show();
    }
    UpdateTabs();
    UpdateControls();
}

void TCartwallForm::UpdateTabs()
{
    // One look at the page list: no page comes or goes while the tabs are written.
    TReadScope read(*fCartwallControl);
    Ref<ICartwallPageControlList> pages = fCartwallControl->GetPages();
    const int count = pages->GetCount();
    fDontUpdate = true;
    while (fTabs->count() > count)
        fTabs->removeTab(fTabs->count() - 1);
    while (fTabs->count() < count)
        fTabs->addTab(QString());
    for (int i = 0; i < count; ++i) {
        Ref<ICartwallPageControl> page = pages->GetItem(i);
        fTabs->setTabText(i, TabText(page->GetCaption(), page->GetFilename(), page->GetModified()));
        // The tab's data says which light it shows: a new one is drawn only when that changes.
        const bool playing = page->GetActiveItemCount() > 0;
        if (const QVariant shown = fTabs->tabData(i); !shown.isValid() || shown.toBool() != playing) {
            fTabs->setTabIcon(i, RecordIcon(playing ? QColor(0xE74C3C) : QColor(0x2ECC71)));
            fTabs->setTabData(i, playing);
        }
    }
    fShownPageIndex = fCartwallControl->GetActivePageIndex();
    fTabs->setCurrentIndex(fShownPageIndex);
    fDontUpdate = false;
    UpdateCurrentItem();
}

void TCartwallForm::UpdateControls()
{
    // Under the caller's look (or with the cartwall free): kept for the menu.
    fMenuLook.Options = fCartwallControl->GetOptions();
    fMenuLook.Numbering = fCartwallControl->GetNumbering();
    const TCartwallOnAirMode mode = fCartwallControl->GetOnAirMode();
    fToolbar->SetActive(ctbOnAir, mode == oamOnAir || mode == oamVT);
    fToolbar->GetButton(ctbOnAir)->SetCaption(mode == oamVT ? u"VT"_s : u"ON"_s);
    fToolbar->SetActive(ctbPFL, mode == oamPFL);
    fToolbar->SetEnabled(ctbOnAir, mode != oamVT);
    fToolbar->SetEnabled(ctbPFL, mode != oamVT);
    Ref<ICartwallPageControl> page = fCartwallControl->GetActivePage();
    fToolbar->SetEnabled(ctbClosePage, page && page->GetActiveItemCount() == 0);
    fToolbar->SetVisible(ctbColor, fDesignMode);
    TCartwallItemInfo* selected = fPageForm ? fPageForm->SelectedItemInfo() : nullptr;
    fToolbar->SetEnabled(ctbColor, selected != nullptr);
    if (auto* cart = selected ? dynamic_cast<IAudioCartwallItem*>(selected->Item()) : nullptr) {
        const Ref<IPlaylistItem> item = cart->GetPlaylistItem();
        const TColor color
            = item && item->GetColor() != clNone ? item->GetColor() : SystemColorReference(syscolBtnFace);
        for (TButtonState state : {bsInactive, bsActive})
            fToolbar->GetSkin(ctbColor).GetStateConfig(state).Color = TColorConfig(color);
        fToolbar->GetButton(ctbColor)->update();
    }
    fToolbar->SetEnabled(ctbNext,
                         page && (mode == oamOnAir || mode == oamPFL)
                             && (page->GetCurrentInSequence() || page->GetNextInSequence()));
    fToolbar->SetActive(ctbDesignMode, fDesignMode);
}

void TCartwallForm::UpdateCurrentItem()
{
    TReadScope read(*fCartwallControl);
    Ref<ICartwallPageControlList> pages = fCartwallControl->GetPages();
    Ref<IAudioCartwallItem> best;
    Ref<ICartwallPageControl> bestPage;
    std::int64_t bestTicks = 0;
    for (int i = 0; i < pages->GetCount(); ++i) {
        Ref<ICartwallPageControl> page = pages->GetItem(i);
        Ref<ICartwallItem> item;
        std::int64_t ticks = 0;
        page->GetCurrentItemEx(item, ticks);
        auto* audio = dynamic_cast<IAudioCartwallItem*>(item.get());
        if (audio && (!best || ticks >= bestTicks)) {
            best = Ref<IAudioCartwallItem>(audio);
            bestPage = page;
            bestTicks = ticks;
        }
    }
    if (best.get() != fCurrentItem.get()) {
        fCurrentItem = best;
        fCurrentPlayerControl = best ? bestPage->GetPlayerControlOfItem(best.get()) : Ref<ICartPlayerControl>();
        fWaveformDisplay->SetItem(best ? best->GetPlaylistItem().get() : nullptr);
    }
    fWaveformDisplay->update();
}

void TCartwallForm::ApplyTabStyle()
{
    const bool dark = SkinManager() && SkinManager()->GetMode() == smDark;
    QFont font = MakeFont(u"Tahoma"_s, 8, {});
    // Skin key and value, the light and the dark default.
    struct TTabColour {
        const char16_t* Key;
        QString Value;
    };
    const QString face = palette().color(QPalette::Button).name();
    std::array<TTabColour, 14> colours {{
        {u"ColorTabActive", dark ? u"#37474f"_s : u"#ffffff"_s},
        {u"ColorTabHot", dark ? u"#2a353b"_s : u"#ffffff"_s},
        {u"ColorTabInActive", dark ? u"#2a353b"_s : u"#ffffff"_s},
        {u"ColorTxtActive", dark ? u"#ffffff"_s : u"#000000"_s},
        {u"ColorTxtHot", dark ? u"#ffffff"_s : u"#000000"_s},
        {u"ColorTxtInActive", dark ? u"#ffffff"_s : u"#000000"_s},
        {u"ColorBrdActive", u"#000000"_s},
        {u"ColorBrdHot", u"#000000"_s},
        {u"ColorBrdInActive", u"#000000"_s},
        {u"ColorBrdBottom", u"#808080"_s},
        {u"ColorBackground", dark ? u"#37474f"_s : face},
        {u"ColorOutActive", u"#808080"_s},
        {u"ColorOutHot", u"#808080"_s},
        {u"ColorOutInActive", u"#808080"_s},
    }};
    int height = 0;
    if (SkinManager())
        GuiGuarded("Tab skin", [&] {
            Ref<IConfigValues> values = SkinManager()->GetSectionValues(kCartwall)->ReadValues(u"Tab"_s);
            height = values->ReadInteger(u"Height"_s, 0);
            TFontConfig config;
            config.Name = u"Tahoma"_s;
            config.Size = 8;
            config.Load(values.get(), QString());
            const TColor fontColor = AssignFontConfig(SkinManager(), font, config);
            // A font colour colours the text of every state; the text keys then win.
            if (fontColor != clNone && !values->ReadString(u"FontColor"_s, QString()).isEmpty())
                for (int t = 3; t <= 5; ++t)
                    colours[std::size_t(t)].Value = ToQColor(fontColor).name();
            for (TTabColour& colour : colours) {
                const QString value = values->ReadString(QString::fromUtf16(colour.Key), QString());
                if (value.isEmpty())
                    continue;
                const TColor resolved = SkinManager()->GetEffectiveColorFromString(value, clNone);
                if (resolved != clNone)
                    colour.Value = ToQColor(resolved).name();
            }
        });
    const auto c = [&](int iIndex) { return colours[std::size_t(iIndex)].Value; };
    fTabs->setFont(font);
    fTabs->setStyleSheet(
        u"QTabBar::tab { background: %1; color: %2; border: 1px solid %3; border-bottom-color: %4;"
        " padding: 2px 8px; %5 }"_s.arg(c(2), c(5), c(8), c(9), height > 0 ? u"height: %1px;"_s.arg(height) : QString())
        + u" QTabBar::tab:hover { background: %1; color: %2; border-color: %3; border-bottom-color: %4; }"_s.arg(
            c(1), c(4), c(7), c(9))
        + u" QTabBar::tab:selected { background: %1; color: %2; border-color: %3; border-bottom-color: %1;"
          " outline: 1px solid %4; }"_s.arg(c(0), c(3), c(6), c(11)));
    QPalette rowPalette = fTabRow->palette();
    rowPalette.setColor(QPalette::Window, QColor(c(10)));
    fTabRow->setPalette(rowPalette);
}

void TCartwallForm::ApplySkin()
{
    fSkin.LoadDefaults();
    fToolbar->LoadDefaultSkin();
    TZtButtonSkin& on = fToolbar->GetSkin(ctbOnAir);
    on.GetStateConfig(bsActive).Color = TColorConfig(pcRed);
    on.GetStateConfig(bsDisabledActive).Color = TColorConfig(pcRed);
    on.GetStateConfig(bsActive).FontColor = TColorConfig(pcWhite);
    fToolbar->GetSkin(ctbPFL).GetStateConfig(bsActive).Color = TColorConfig(pcYellow);
    fToolbarPanel->show();
    if (TSkinManager* skins = SkinManager()) {
        Ref<IConfigValues> section = skins->GetSectionValues(kCartwall);
        fSkin.LoadSkin(section.get());
        fToolbarPanel->setVisible(section->ReadOnOff(u"ToolbarVisible"_s, true));
        fToolbar->LoadSkin(skins->GetSectionValues(u"CartwallToolbar"_s).get());
    }
    ApplyTabStyle();
    fWaveformDisplay->ReloadSkin();
    if (fPageForm)
        fPageForm->Refresh();
    fToolbar->Arrange();
}

void TCartwallForm::showEvent(QShowEvent* iEvent)
{
    // The base applies the skin at the first show.
    TBaseInstanceForm::showEvent(iEvent);
    BroadcastMessage(MSG_CARTWALL_SHOW);
}

void TCartwallForm::hideEvent(QHideEvent* iEvent)
{
    TBaseInstanceForm::hideEvent(iEvent);
    BroadcastMessage(MSG_CARTWALL_HIDE);
}

void TCartwallForm::Refresh()
{
    const TBoundedLook look(fCartwallControl);
    if (!look) {
        fRetry->Schedule();
        return;
    }
    fRetry->Cancel();
    for (const std::function<void()>& step : std::exchange(fPendingSteps, {}))
        step();
    UpdatePageForm();
    const QStringList commands = std::exchange(fPendingCommands, {});
    for (const QString& command : commands)
        ExecuteCommand(command);
}

bool TCartwallForm::CartwallComesWithin(const QString& iWhat, std::uint32_t iWaitMs)
{
    // Looked at on a worker, the window's events going on meanwhile; those may delete the window.
    const QPointer<TCartwallForm> self(this);
    const Ref<ICartwallControl> control(fCartwallControl);
    bool came = false;
    RunOffGuiThread([&came, control, iWaitMs] {
        const TBoundedLook look(control.get(), iWaitMs);
        came = bool(look);
    });
    if (!self)
        return false;
    if (!came && !iWhat.isEmpty())
        TellCartwallBusy(Instance(), iWhat);
    return came;
}

bool TCartwallForm::CartwallFree(const QString& iWhat)
{
    // Looked at, not kept: what follows may ask the operator, and a question must not keep
    // the cartwall (and every cart) waiting.
    const TBoundedLook look(fCartwallControl, kCartwallActionWaitMs);
    if (!look)
        TellCartwallBusy(Instance(), iWhat);
    return bool(look);
}

void TCartwallForm::contextMenuEvent(QContextMenuEvent* iEvent)
{
    fLastMousePos = iEvent->globalPos();
    fPopup->popup(iEvent->globalPos());
}

bool TCartwallForm::AcceptsDropAt(const QMimeData* iData, const QPoint& iPoint) const
{
    // What the page view or a cart refused does not fall through to the window.
    if (fPageForm && fPageForm->isVisible()
        && QRect(fPageForm->mapTo(this, QPoint(0, 0)), fPageForm->size()).contains(iPoint))
        return false;
    // External drops always; a cart dragged inside the program only while there is no page.
    const bool internal = iData->hasFormat(QString::fromLatin1(kCartwallItemMimeType));
    return DropOffersItems(iData) && (!internal || fCartwallControl->GetPages()->GetCount() == 0);
}

void TCartwallForm::dragEnterEvent(QDragEnterEvent* iEvent)
{
    if (AcceptsDropAt(iEvent->mimeData(), iEvent->position().toPoint()))
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

void TCartwallForm::dragMoveEvent(QDragMoveEvent* iEvent)
{
    if (AcceptsDropAt(iEvent->mimeData(), iEvent->position().toPoint()))
        iEvent->acceptProposedAction();
    else
        iEvent->ignore();
}

void TCartwallForm::dropEvent(QDropEvent* iEvent)
{
    GuiGuarded("Cartwall drop", [&] {
        const QPoint point = iEvent->position().toPoint();
        if (!AcceptsDropAt(iEvent->mimeData(), point))
            return;
        if (ReadDrop(iEvent->mimeData(), [this, point](IPlaylist* iItems) { DropItems(iItems, point); }))
            iEvent->acceptProposedAction();
    });
}

void TCartwallForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    GuiGuarded("Cartwall message", [&] {
        // A held cartwall: the window keeps what it shows and follows once the lock is free;
        // commands wait for it in their order.
        const TBoundedLook look(fCartwallControl);
        if (!look || fRetry->Pending()) {
            const bool command = iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty();
            if (command)
                fPendingCommands << iMessage.Data.at(0).toString();
            if (look)
                Refresh();
            else if (command || iMessage.MessageType != MSG_EXECUTE)
                fRetry->Schedule();
            return;
        }
        switch (iMessage.MessageType) {
        case MSG_EXECUTE:
            if (!iMessage.Data.isEmpty())
                ExecuteCommand(iMessage.Data.at(0).toString());
            break;
        case MSG_CARTWALLCONTROL_PAGECHANGE:
        case MSG_CARTWALLPAGE_CHANGE:
        case MSG_CARTWALLCONTROL_PAGELISTCHANGE:
        case MSG_CARTWALLCONTROL_ACTIVEPAGECHANGE:
        case MSG_CARTWALLCONTROL_CHANGE:
        case MSG_CARTWALLCONTROL_ONAIRMODECHANGE:
            // The tabs, the current item and the toolbar follow with the page view.
            UpdatePageForm();
            break;
        default:
            break;
        }
    });
}
