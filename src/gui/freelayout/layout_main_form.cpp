/*
 * Lays the studio's windows freely on the main area and keeps their geometry and stacking in line
 * with a layout file. The constructor reads that file and lets the Place overrides put widgets
 * loose on the area; names, positions and stacking come only with the first showEvent, when
 * RegisterControls passes each object through AddLayoutControl. After that, fControls is the
 * shared lookup through which presets, LAYOUT commands and the destructor reach an object, and a
 * detached object is represented there by its container window. When a designer exists, it takes
 * over loading presets and applying the stacking order.
 */
#include "gui/freelayout/layout_main_form.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "gui/browsers/browser_host.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/freelayout/layout_designer.h"
#include "gui/helperwin/layout_skin_module.h"
#include "gui/mainform/main_window.h"
#include "gui/players/player_panel.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/toolbox/gui_forms.h"
#include "gui/toolwin/tool_window.h"
#include "gui/toolwin/tool_window_list.h"

#include <QtCore/QFileInfo>
#include <QtCore/QRegularExpression>
#include <QtGui/QCloseEvent>
#include <QtGui/QImageReader>
#include <QtGui/QKeyEvent>
#include <QtGui/QScreen>
#include <QtGui/QAction>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLayout>
#include <QtWidgets/QMenu>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Configuration name that has to exist before FreeLayoutApplies even looks at the modules.
const QString kLayout = u"layout"_s;

// Takes iWidget out of whatever layout holds it and puts it loose on iArea.
void MakeLooseChild(QWidget* iWidget, QWidget* iArea)
{
    // The layout's item goes at once, so that PlaceScreenObjects can tell from count() whether the
    // row has become empty.
    if (QWidget* parent = iWidget->parentWidget(); parent && parent->layout())
        parent->layout()->removeWidget(iWidget);
    iWidget->setParent(iArea);
    // Limits left over from the former place would clamp the width and height that setGeometry is
    // given later.
    iWidget->setMinimumSize(0, 0);
    iWidget->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    // Changing the parent hides a widget, so it has to be shown again explicitly.
    iWidget->show();
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TDetachedScreenObjectContainerForm::TDetachedScreenObjectContainerForm(QWidget* iContent)
    : QWidget(nullptr, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinMaxButtonsHint)
{
    // CustomizeWindowHint turns off the default title bar hints, so only the title and the
    // minimize and maximize buttons are asked for, not a close button. The window has no parent
    // that would delete it; the main form keeps it in fContainers and deletes it in its
    // destructor.
    setObjectName(u"DetachedScreenObject"_s);
    setWindowTitle(u"Sendalon"_s);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    iContent->setParent(this);
    // With its own size limits lifted, the content puts no bounds of its own on the window and
    // fills it at whatever size the layout gives.
    iContent->setMinimumSize(0, 0);
    iContent->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    layout->addWidget(iContent);
    iContent->show();
}

// Close requests are refused whether they come from the window system or from a call to close().
// The main form gets rid of the window with delete, which sends no close event.
void TDetachedScreenObjectContainerForm::closeEvent(QCloseEvent* iEvent)
{
    // The object belongs to the studio; its window goes only with the main form.
    iEvent->ignore();
}

void TDetachedScreenObjectContainerForm::keyPressEvent(QKeyEvent* iEvent)
{
    // Accepting the key ends its handling here; every other key takes the normal QWidget route.
    if (iEvent->key() == Qt::Key_F4 && iEvent->modifiers().testFlag(Qt::AltModifier)) {
        iEvent->accept();
        return;
    }
    QWidget::keyPressEvent(iEvent);
}

// ---------------------------------------------------------------------------------------------

TLayoutMainForm::TLayoutMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager, bool iShowLayoutDesigner)
    : TMainForm(iInstance, iSkinManager), fShowLayoutDesigner(iShowLayoutDesigner)
{
    setObjectName(u"LayoutMainForm"_s);
    // The area's resize events keep the background picture at full size. The filter can run before
    // the picture exists, so it tests fBackground first.
    LayoutArea()->installEventFilter(this);
    // AddLayoutControl hands objects to the designer only if fDesigner is already set when they
    // are registered.
    if (fShowLayoutDesigner) {
        fDesigner = new TLayoutDesignerForm(this, LayoutArea(), Instance());
        fDesigner->show();
    }
    // One reading of the layout serves every object; a damaged file costs the layout, never the
    // windows: every object then takes its default place and the log says why.
    if (!fLayout.Load(LayoutFileName(Instance()))) {
        fLayoutDamaged = true;
        Log(TranslateText("The layout file cannot be read, the default layout is shown: %1").arg(fLayout.Problem()));
    }
    // Virtual calls made inside the base constructor would not reach the Place overrides of this
    // class, so the windows are created from here. PlaceScreenObjects comes afterwards because it
    // takes the finished forms out of their rows.
    CreateWindows();
    PlaceScreenObjects();

    // The toolbar is still a direct child of the form at this point. RegisterControls moves it to
    // the layout area later. Without a toolbar, fLayoutMenu, fLayoutButton and fLayoutAction all
    // stay null.
    if (QToolBar* toolbar = findChild<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        fLayoutMenu = new QMenu(TranslateText("Layout"), this);
        fLayoutMenu->setObjectName(u"miLayout"_s);
        fLayoutButton = new QToolButton(toolbar);
        fLayoutButton->setText(TranslateText("Layout"));
        fLayoutButton->setMenu(fLayoutMenu);
        fLayoutButton->setPopupMode(QToolButton::InstantPopup);
        fLayoutAction = toolbar->addWidget(fLayoutButton);
        fLayoutAction->setObjectName(u"Layout"_s);
        QObject::connect(fLayoutMenu, &QMenu::aboutToShow, this, [this] { UpdateLayoutMenu(); });
        UpdateLayoutMenu();
        if (fDesigner)
            fDesigner->OnPresetsChanged = [this] { UpdateLayoutMenu(); };
    }
    LoadBackground();
}

// The order matters: the cartwall's state is read while its widgets still exist, then the designer
// goes, then the containers are emptied and deleted. The test uses isHidden, since isVisible would
// also be false merely because the main form is no longer shown. For a detached cartwall both its
// container and the cartwall itself must be unhidden to count as visible. If the cartwall has a
// window of its own, was not registered or there is no configuration, the stored setting stays as
// it was.
TLayoutMainForm::~TLayoutMainForm()
{
    // Whether the operator hid the cartwall (a detached one's window shows or hides with it).
    if (QWidget* cartwall = Cartwall() && !CartwallOwnWindow() ? LayoutControl(u"Cartwall"_s) : nullptr)
        if (IConfiguration* config = Instance()->GetConfig())
            config->WriteOnOff(u"preferences"_s, u"Cartwall"_s, u"Visible"_s, !cartwall->isHidden() && !Cartwall()->isHidden());
    // The designer's handles lie on the layout area: it goes before the windows do.
    delete fDesigner;
    // Checks of fDesigner made during the rest of the teardown then find none.
    fDesigner = nullptr;
    for (const QPointer<TDetachedScreenObjectContainerForm>& container : fContainers)
        if (container) {
            // The object inside belongs to the main form, which deletes it itself.
            for (QWidget* child : container->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
                child->hide();
                // A QWidget deletes its children, so the object has to leave the container before
                // the container is deleted.
                child->setParent(LayoutArea());
            }
            delete container.data();
        }
}

// Everything logged here carries the error level lcError; without a system log the text is
// dropped.
void TLayoutMainForm::Log(const QString& iText) const
{
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(lcError, iText);
}

// Nothing to prepare: the objects lie loose on the area and no Qt layout arranges them.
void TLayoutMainForm::PrepareLayout() { }

void TLayoutMainForm::PlacePlaylistWindow(int iIndex, TPlaybackForm* iForm)
{
    // The index is not needed yet: RegisterControls builds the name from it when it asks for
    // PlaylistWindow(i). Player panels are handled the same way.
    Q_UNUSED(iIndex);
    MakeLooseChild(iForm, LayoutArea());
}

QWidget* TLayoutMainForm::PlaceBrowser(TBaseBrowserHostForm* iHost)
{
    // A browser in a window of its own leaves fBrowser null. It is then never registered as
    // "Browser", so neither presets nor LAYOUT commands reach it.
    if (iHost->Options().Contains(boSeparateWindow))
        return iHost;
    MakeLooseChild(iHost, LayoutArea());
    fBrowser = iHost;
    return iHost;
}

void TLayoutMainForm::PlaceCartwall(TCartwallForm* iCartwall)
{
    MakeLooseChild(iCartwall, LayoutArea());
}

void TLayoutMainForm::PlacePlayer(int iPlaylist, int iPlayer, TOrdinaryPlayerForm* iPanel)
{
    Q_UNUSED(iPlaylist);
    Q_UNUSED(iPlayer);
    MakeLooseChild(iPanel, LayoutArea());
}

// The screen objects of the browser rows lie on the area like every other object; the rows they
// leave empty disappear.
void TLayoutMainForm::PlaceScreenObjects()
{
    TToolWindowList* objects = ScreenObjects();
    for (int i = 0; objects && i < objects->Count(); ++i) {
        TBaseToolWindowForm* form = objects->Form(i);
        // RegisterControls applies the same test, so a form skipped here keeps its place and gets
        // no layout name either.
        if (!form || !objects->Enabled(i) || (form->Placement() != twcBrowserTop && form->Placement() != twcBrowserBottom))
            continue;
        // The row has to be remembered first, because MakeLooseChild replaces the form's parent.
        QWidget* row = form->parentWidget();
        MakeLooseChild(form, LayoutArea());
        // A row that held two forms still counts 1 after the first has left and is hidden only
        // when the second leaves. The area itself must never be hidden this way.
        if (row && row != LayoutArea() && row->layout() && row->layout()->count() == 0)
            row->hide();
    }
}

void TLayoutMainForm::LoadBackground()
{
    // No skin manager, no section values and an empty file name all end the same way: fBackground
    // stays null and the area has no picture.
    Ref<IConfigValues> values = SkinManager() ? SkinManager()->GetSectionValues(u"MainWindow"_s) : Ref<IConfigValues>();
    const QString file = values ? values->ReadString(u"Background"_s, QString()) : QString();
    if (file.isEmpty())
        return;
    // The reader is used for its errorString(), which gives the log the reason when the picture
    // cannot be loaded.
    QImageReader reader(file);
    const QImage image = reader.read();
    if (image.isNull()) {
        // The message text carries a "%s" placeholder, which QString::arg would not fill in, hence
        // the replace.
        Log(TranslateText("Error loading skin: %s").replace(u"%s"_s, file + u": "_s + reader.errorString()));
        return;
    }
    fBackground = new QLabel(LayoutArea());
    fBackground->setObjectName(u"Background"_s);
    fBackground->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    fBackground->setPixmap(QPixmap::fromImage(image));
    // The label covers the whole area, but the picture is not scaled: it stays at its own size in
    // the top-left corner.
    fBackground->setGeometry(LayoutArea()->rect());
    fBackground->show();
    // This puts the picture beneath the objects already on the area. Each later restacking has to
    // lower it again.
    fBackground->lower();
}

bool TLayoutMainForm::event(QEvent* iEvent)
{
    // Presets copied into the configuration folder show in the menu once the studio is used again.
    if (iEvent->type() == QEvent::WindowActivate)
        GuiGuarded("Layout menu", [this] { UpdateLayoutMenu(); });
    return TMainForm::event(iEvent);
}

bool TLayoutMainForm::eventFilter(QObject* iWatched, QEvent* iEvent)
{
    // The event is only observed and goes on to the base class, so the area still handles its own
    // resize.
    if (iWatched == LayoutArea() && iEvent->type() == QEvent::Resize && fBackground)
        fBackground->setGeometry(LayoutArea()->rect());
    return TMainForm::eventFilter(iWatched, iEvent);
}

bool TLayoutMainForm::AddLayoutControl(const QString& iName, const QStringList& iAliases, bool iAddToDesigner,
                                       QWidget* iControl)
{
    // The first registration of a name wins; a second one leaves the existing control and its
    // geometry untouched.
    if (!iControl || fControls.contains(iName))
        return false;
    QWidget* control = iControl;
    // Only the object's own section decides whether it is detached; a Detached value in an alias
    // section is ignored.
    const TLayoutEntry own = fLayout.Entry(iName);
    const bool detached = own.Detached.value_or(false);
    // Only a control that lies directly on the area can be detached.
    if (control->parentWidget() == LayoutArea() && detached) {
        auto* container = new TDetachedScreenObjectContainerForm(control);
        fContainers.emplace_back(container);
        container->show();
        // From here on the container stands for the object: geometry, visibility and stacking all
        // act on the window. As it is a top-level window, its left and top count from the screen,
        // not from the area.
        control = container;
    }
    // Objects without stored values cascade. The third one registered finds fControlCount at 2 and
    // gets left 40, top 40, size 200 by 100 and stacking order 2.
    int left = 20 * fControlCount;
    int top = left;
    int width = 200;
    int height = 100;
    int zorder = int(fZOrders.size());
    // Sections are merged value by value, and a missing value keeps what was there before. If the
    // alias has Left 10 and Top 5 and the object's own section has only Left 300, the result is
    // left 300 and top 5.
    const auto read = [&](const TLayoutEntry& iEntry) {
        left = iEntry.Left.value_or(left);
        top = iEntry.Top.value_or(top);
        width = iEntry.Width.value_or(width);
        height = iEntry.Height.value_or(height);
        zorder = iEntry.ZOrder.value_or(zorder);
    };
    for (const QString& alias : iAliases)
        if (fLayout.HasSection(alias))
            read(fLayout.Entry(alias));
    read(own);
    control->setGeometry(left, top, width, height);
    ++fControlCount;
    fControls.insert(iName, control);
    // The position in this list also serves ApplyLayoutPreset as the stacking order of objects for
    // which a preset names none.
    fNames << iName;
    // iAddToDesigner only decides about the designer's handles; the control is registered for
    // commands and presets either way.
    if (fDesigner && iAddToDesigner)
        fDesigner->AddControl(iName, control, detached, zorder);
    fZOrders.emplace_back(control, zorder);
    return true;
}

void TLayoutMainForm::RegisterControls()
{
    // The browser comes first: the objects placed in its column are stacked after it.
    if (fBrowser)
        AddLayoutControl(u"Browser"_s, {}, true, fBrowser.data());
    // This search works once only, since the next step makes the toolbar a child of the area. It
    // succeeds here because RegisterControls runs a single time.
    if (QToolBar* toolbar = findChild<QToolBar*>(QString(), Qt::FindDirectChildrenOnly)) {
        MakeLooseChild(toolbar, LayoutArea());
        AddLayoutControl(u"Toolbar"_s, {}, true, toolbar);
    }
    if (TToolWindowList* objects = ScreenObjects())
        for (int i = 0; i < objects->Count(); ++i) {
            // The alias uses the form's index in the whole list, skipped forms included. If only
            // the form at index 2 qualifies, its alias is "ScreenObject2", not "ScreenObject0".
            TBaseToolWindowForm* form = objects->Form(i);
            if (form && objects->Enabled(i) && (form->Placement() == twcBrowserTop || form->Placement() == twcBrowserBottom))
                AddLayoutControl(form->AlternativeID(), {u"ScreenObject%1"_s.arg(i)}, true, form);
        }
    // Each playlist window is followed by its own player panels: Playlist0, Player0_0, Player0_1,
    // then Playlist1. That sequence sets the default cascade and stacking numbers.
    for (int i = 0; i < PlaylistWindowCount(); ++i) {
        AddLayoutControl(u"Playlist%1"_s.arg(i), {}, true, PlaylistWindow(i));
        for (int j = 0; j < PlayerPanelCount(i); ++j)
            AddLayoutControl(u"Player%1_%2"_s.arg(i).arg(j), {}, true, PlayerPanel(i, j));
    }
    if (Cartwall() && !CartwallOwnWindow()) {
        IConfiguration* config = Instance()->GetConfig();
        // Without a configuration or a stored value the cartwall is shown. The destructor writes
        // this same setting.
        const bool visible = !config || config->ReadOnOff(u"preferences"_s, u"Cartwall"_s, u"Visible"_s, true);
        AddLayoutControl(u"Cartwall"_s, {}, true, Cartwall());
        // A detached cartwall shows and hides with its window.
        if (QWidget* control = LayoutControl(u"Cartwall"_s))
            control->setVisible(visible);
    }
}

void TLayoutMainForm::showEvent(QShowEvent* iEvent)
{
    const bool first = !fRegistered;
    if (first) {
        // Set before the work starts, so that a show event arriving during registration cannot
        // begin a second one.
        fRegistered = true;
        GuiGuarded("Layout", [this] { RegisterControls(); });
    }
    TMainForm::showEvent(iEvent);
    if (!first)
        return;
    if (fDesigner) {
        // With a designer the stacking is left to it; otherwise the form applies the orders
        // gathered during registration.
        fDesigner->ZOrderChanged();
        // The objects cascade from the top-left corner: the designer starts at the other side.
        if (QScreen* screen = this->screen()) {
            const QRect area = screen->availableGeometry();
            // QRect::right() is the last column inside the rectangle, hence the + 1. On an area
            // 1920 wide starting at 0, a frame of 400 goes to 1919 - 400 + 1 = 1520 and ends flush
            // with the edge.
            fDesigner->move(area.right() - fDesigner->frameGeometry().width() + 1, area.top());
        }
    } else {
        ApplyZOrders();
    }
}

// The :: in the call selects the free function; the bare name would find this member, which takes
// no argument. The background is not part of fZOrders, so it has to be sent to the bottom again
// afterwards.
void TLayoutMainForm::ApplyZOrders()
{
    ::ApplyZOrders(fZOrders);
    if (fBackground)
        fBackground->lower();
}

QStringList TLayoutMainForm::GetLayoutPresets() const { return LayoutPresetNames(LayoutConfigFolder(Instance())); }

void TLayoutMainForm::UpdateLayoutMenu()
{
    // The menu and its toolbar action are created together, so this one test covers both.
    if (!fLayoutMenu)
        return;
    fCurrentPresets = GetLayoutPresets();
    // Clearing deletes the actions the menu owns and their connections with them, so repeated
    // rebuilding leaves no duplicates behind.
    fLayoutMenu->clear();
    for (const QString& name : fCurrentPresets)
        QObject::connect(fLayoutMenu->addAction(name), &QAction::triggered, this,
                         [this, name] { GuiGuarded("Layout preset", [&] { ApplyLayoutPreset(name); }); });
    fLayoutAction->setVisible(!fCurrentPresets.isEmpty());
}

void TLayoutMainForm::ApplyLayoutPreset(const QString& iName)
{
    // The designer loads the preset itself, so that its handles and its own state stay in line
    // with the objects.
    if (fDesigner) {
        fDesigner->LoadPreset(iName);
        return;
    }
    // The preset is read into a file object of its own; fLayout keeps what was read at start-up.
    TLayoutFile preset;
    if (!preset.Load(LayoutPresetFileName(Instance(), iName))) {
        // A damaged preset moves nothing: a half-applied layout is worse than the old one.
        Log(TranslateText("The layout preset cannot be read: %1").arg(preset.Problem()));
        return;
    }
    std::vector<std::pair<QWidget*, int>> orders;
    for (int i = 0; i < fNames.size(); ++i) {
        // An object that has been destroyed since registration comes back as null and is skipped;
        // its name stays in fNames.
        QWidget* control = LayoutControl(fNames[i]);
        if (!control)
            continue;
        const TLayoutEntry entry = preset.Entry(fNames[i]);
        const QRect bounds = control->geometry();
        // Values the preset leaves out keep their present state: an entry with only Left 50 moves
        // a control at 10, 20 to 50, 20 and leaves its size alone. Detached is not read here, so a
        // preset neither detaches an object nor brings one back.
        control->setGeometry(entry.Left.value_or(bounds.x()), entry.Top.value_or(bounds.y()),
                             entry.Width.value_or(bounds.width()), entry.Height.value_or(bounds.height()));
        // The fallback order is the index in fNames, even when earlier objects were skipped: the
        // third name gets 2.
        orders.emplace_back(control, entry.ZOrder.value_or(i));
    }
    ::ApplyZOrders(orders);
    if (fBackground)
        fBackground->lower();
}

bool TLayoutMainForm::ExecuteLayoutCommand(const QString& iCommand)
{
    // The patterns are case-sensitive and names cannot contain spaces. Numbers are digits only, so
    // a command with a negative coordinate matches no pattern and the method returns false. The
    // preset pattern takes the rest of the line, so "LAYOUT PRESET Night show" asks for the preset
    // "Night show".
    static const QRegularExpression set(u"^LAYOUT SET (\\S+) (\\d+) (\\d+) (\\d+) (\\d+)$"_s);
    static const QRegularExpression move(u"^LAYOUT MOVE (\\S+) (\\d+) (\\d+)$"_s);
    static const QRegularExpression resize(u"^LAYOUT RESIZE (\\S+) (\\d+) (\\d+)$"_s);
    static const QRegularExpression hide(u"^LAYOUT HIDE (\\S+)$"_s);
    static const QRegularExpression show(u"^LAYOUT SHOW (\\S+)$"_s);
    static const QRegularExpression front(u"^LAYOUT BRINGTOFRONT (\\S+)$"_s);
    static const QRegularExpression back(u"^LAYOUT SENDTOBACK (\\S+)$"_s);
    static const QRegularExpression preset(u"^LAYOUT PRESET (.+)"_s);
    // Numbers beyond an int are no position either.
    const auto number = [](const QRegularExpressionMatch& iMatch, int iIndex, bool& ioOK) {
        // Failures add up in ioOK, so one bad number spoils the whole command. With 2147483648 as
        // a coordinate the command is still recognised and returns true, but nothing moves.
        bool ok = false;
        const int value = iMatch.captured(iIndex).toInt(&ok);
        ioOK = ioOK && ok;
        return value;
    };
    QRegularExpressionMatch match;
    if ((match = set.match(iCommand)).hasMatch()) {
        bool ok = true;
        // "LAYOUT SET Toolbar 0 0 800 40" puts the toolbar at 0, 0 with a width of 800 and a
        // height of 40.
        const QRect bounds(number(match, 2, ok), number(match, 3, ok), number(match, 4, ok), number(match, 5, ok));
        if (QWidget* control = LayoutControl(match.captured(1)); control && ok)
            control->setGeometry(bounds);
    } else if ((match = move.match(iCommand)).hasMatch()) {
        bool ok = true;
        const QPoint point(number(match, 2, ok), number(match, 3, ok));
        if (QWidget* control = LayoutControl(match.captured(1)); control && ok)
            control->move(point);
    } else if ((match = resize.match(iCommand)).hasMatch()) {
        bool ok = true;
        const QSize size(number(match, 2, ok), number(match, 3, ok));
        if (QWidget* control = LayoutControl(match.captured(1)); control && ok)
            control->resize(size);
    } else if ((match = hide.match(iCommand)).hasMatch()) {
        if (QWidget* control = LayoutControl(match.captured(1)))
            control->hide();
    } else if ((match = show.match(iCommand)).hasMatch()) {
        if (QWidget* control = LayoutControl(match.captured(1)))
            control->show();
    } else if ((match = front.match(iCommand)).hasMatch()) {
        if (QWidget* control = LayoutControl(match.captured(1)))
            control->raise();
    } else if ((match = back.match(iCommand)).hasMatch()) {
        if (QWidget* control = LayoutControl(match.captured(1))) {
            // Lowering alone would put the object beneath the background picture as well, so the
            // picture is lowered once more after it.
            control->lower();
            if (fBackground)
                fBackground->lower();
        }
    } else if ((match = preset.match(iCommand)).hasMatch()) {
        ApplyLayoutPreset(match.captured(1));
    } else {
        return false;
    }
    // In the designer the handles follow what the remote did.
    for (int i = 0; fDesigner && i < fDesigner->Count(); ++i)
        fDesigner->Position(i)->PositionNodes();
    return true;
}

void TLayoutMainForm::DoProcessMessage(const TMessageRec& iMessage)
{
    // The base class handles every message first. For MSG_EXECUTE the text of the first data item
    // is then tried as a LAYOUT command, and the result is ignored because other commands arrive
    // by the same route.
    TMainForm::DoProcessMessage(iMessage);
    if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty())
        GuiGuarded("Layout command", [&] { ExecuteLayoutCommand(iMessage.Data.at(0).toString()); });
}

void TLayoutMainForm::closeEvent(QCloseEvent* iEvent)
{
    // The layout's question comes first: once the studio's own close question has been answered
    // the form is on its way and must not be held back any more.
    if (fDesigner && !fDesigner->SaveConfirmation()) {
        iEvent->ignore();
        return;
    }
    TMainForm::closeEvent(iEvent);
}

// ---------------------------------------------------------------------------------------------

bool FreeLayoutApplies(IInstanceData* iInstance)
{
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    if (!config || !config->ConfigExists(kLayout))
        return false;
    // The module list is reached through TInstanceData, so any other implementation of the
    // interface gives false.
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IModuleList* modules = instance ? instance->GetModules() : nullptr;
    for (int i = 0; modules && i < modules->GetCount(); ++i)
        if (QueryRef<ILayoutSkinModule>(modules->GetItem(i).get()))
            return true;
    return false;
}

namespace {

std::unique_ptr<TMainForm> MakeLayoutMainForm(IInstanceData* iInstance, TSkinManager* iSkinManager, bool iDesigner)
{
    // Null means that the free layout does not apply. The designer run mode skips the test and
    // gets the form even without a layout configuration.
    if (!iDesigner && !FreeLayoutApplies(iInstance))
        return nullptr;
    return std::make_unique<TLayoutMainForm>(iInstance, iSkinManager, iDesigner);
}

}  // namespace

// The record passed by address is the same object that TLayoutSkinModule declares for its
// "designer" main window.
void RegisterFreeLayoutMainForm() { SetFreeLayoutFormMaker(&MakeLayoutMainForm, &kDesignerMainWindowClass); }
