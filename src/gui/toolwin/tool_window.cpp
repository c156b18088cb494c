/*
 * Builds the frameless window around a content panel, moves the shared settings to and from config
 * lines, and passes remote commands on to the kind. A command arrives as MSG_EXECUTE in
 * DoProcessMessage, goes through ProcessRemoteText, which asks MatchRemoteCommand whether it is
 * meant for this window, and ends in DoExecuteCommand. The virtual Capabilities decides which
 * settings are stored and whether commands are taken at all. The constructor begins observing the
 * remote controller and the destructor ends it, with fObservingRemote linking the two.
 */
#include "gui/toolwin/tool_window.h"

#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_queue.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_palette.h"

#include <QtWidgets/QFrame>
#include <QtWidgets/QVBoxLayout>

using namespace Qt::StringLiterals;

namespace {

// Covers codes 0 to 32, so tabs and line ends as well as the space, but not the no-break space
// (160).
bool IsBlankOrControl(QChar iChar) { return iChar.unicode() <= 32; }

// Null for a null instance, one of another class or one without a controller, so callers have to
// check.
IRemoteController* RemoteControllerOf(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    return instance ? instance->GetRemoteController() : nullptr;
}

}  // namespace

QString ToolWindowPlacementKey(TToolWindowPlacement iPlacement)
{
    return TEnum<TToolWindowPlacement>::ToKey(iPlacement);
}

QString ToolWindowPlacementCaption(TToolWindowPlacement iPlacement)
{
    return TEnum<TToolWindowPlacement>::ToCaption(iPlacement);
}

TToolWindowPlacement ToolWindowPlacementFromKey(const QString& iKey, TToolWindowPlacement iDefault)
{
    return TEnum<TToolWindowPlacement>::FromKey(iKey, iDefault, true);
}

// With the ID "CLOCK", the text "clock  Start" followed by a line end gives "Start": the
// upper-casing is for the comparison only and the command keeps its case. oCommand is left alone
// when the result is false.
bool MatchRemoteCommand(const QString& iRemoteID, const QString& iText, QString& oCommand)
{
    // The extra character is the blank after the ID. The ID and that blank alone still match and
    // give an empty command.
    if (iRemoteID.isEmpty() || iText.size() < iRemoteID.size() + 1)
        return false;
    if (iText.left(iRemoteID.size() + 1).toUpper() != iRemoteID + u' ')
        return false;
    QString command = iText.mid(iRemoteID.size() + 1);
    qsizetype first = 0;
    qsizetype last = command.size();
    // The first < last test ends the loop when the rest is all blanks; both ends then meet and the
    // command is empty.
    while (first < last && IsBlankOrControl(command.at(first)))
        ++first;
    while (last > first && IsBlankOrControl(command.at(last - 1)))
        --last;
    oCommand = command.mid(first, last - first);
    return true;
}

TBaseToolWindowForm::TBaseToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseInstanceForm(nullptr, iInstance, iSkinManager, Qt::Window | Qt::FramelessWindowHint)
{
    // The form's colour is the border: it shows around the content panel as a frame as wide as
    // the border width.
    setAutoFillBackground(true);
    // Puts the default colour into the palette, which the field's initial value alone does not do.
    SetBorderColor(fBorderColor);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    fMainPanel = new QFrame(this);
    fMainPanel->setAutoFillBackground(true);
    layout->addWidget(fMainPanel);
    resize(305, 151);
    // Without a controller or a message queue the window works as usual but observes no remote
    // commands.
    if (IRemoteController* remote = RemoteControllerOf(iInstance); remote && MessageQueue()) {
        MessageQueue()->BeginObserve(remote);
        fObservingRemote = true;
    }
}

TBaseToolWindowForm::~TBaseToolWindowForm()
{
    // Ends only an observation the constructor began, and looks the controller up again because no
    // pointer to it was kept.
    if (fObservingRemote)
        if (IRemoteController* remote = RemoteControllerOf(Instance()))
            MessageQueue()->EndObserve(remote);
}

QString TBaseToolWindowForm::GetCaption() const
{
    return fCustomCaption.isEmpty() ? GetDefaultCaption() : fCustomCaption;
}

QString TBaseToolWindowForm::GetPreferencesSection() const
{
    // Docked windows are placed by their host and keep nothing.
    return parentWidget() ? QString() : fAlternativeID;
}

Ref<IConfigValues> TBaseToolWindowForm::GetConfig() const
{
    Ref<IConfigValues> config(new TConfigStringList());
    config->WriteString(u"Position"_s, ToolWindowPlacementKey(fPlacement));
    config->WriteInteger(u"BorderWidth"_s, fBorderWidth);
    config->WriteColor(u"BorderColor"_s, fBorderColor);
    // SetConfig tests the same capabilities, so a key that is not written here is not read there
    // either.
    if (HasCapability(twcAutoHide))
        config->WriteOnOff(u"AutoHide"_s, fAutoHide);
    if (HasCapability(twcExecuteCommand))
        config->WriteString(u"RemoteID"_s, fRemoteID);
    config->WriteString(u"CustomCaption"_s, fCustomCaption);
    return config;
}

void TBaseToolWindowForm::SetConfig(IConfigValues* iConfig)
{
    if (!iConfig)
        return;
    fPlacement = ToolWindowPlacementFromKey(iConfig->ReadString(u"Position"_s, QString()), twcBrowserTop);
    // An older form of the setting, read but never written.
    const QString align = iConfig->ReadString(u"Align"_s, QString());
    if (align == u"Bottom"_s)
        fPlacement = twcBrowserBottom;
    else if (align == u"Top"_s)
        fPlacement = twcBrowserTop;
    // Tested before SetBorderWidth is called, because its ERangeError would leave the colour,
    // auto-hide, RemoteID and caption below unread.
    const int width = iConfig->ReadInteger(u"BorderWidth"_s, fBorderWidth);
    // A stored negative width is bad input: logged, the current width kept.
    if (width >= 0)
        SetBorderWidth(width);
    else
        GuiLogWarning(u"Screen object %1: border width %2 ignored"_s.arg(GetCaption()).arg(width));
    SetBorderColor(iConfig->ReadColor(u"BorderColor"_s, fBorderColor));
    if (HasCapability(twcAutoHide))
        fAutoHide = iConfig->ReadOnOff(u"AutoHide"_s, fAutoHide);
    if (HasCapability(twcExecuteCommand))
        fRemoteID = iConfig->ReadString(u"RemoteID"_s, fRemoteID);
    fCustomCaption = iConfig->ReadString(u"CustomCaption"_s, fCustomCaption);
}

void TBaseToolWindowForm::SetBorderWidth(int iValue)
{
    // Thrown before anything changes, so the old width and margins stay in force.
    if (iValue < 0)
        throw ERangeError(u"Border width %1 is out of range"_s.arg(iValue));
    fBorderWidth = iValue;
    // The margins uncover the form's own background around the panel, and that strip is the
    // border. This needs the layout made in the constructor.
    layout()->setContentsMargins(iValue, iValue, iValue, iValue);
}

void TBaseToolWindowForm::SetBorderColor(TColor iColor)
{
    fBorderColor = iColor;
    // Changes a copy and sets it back, so the palette's other colours are kept.
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, ToQColor(iColor));
    setPalette(palette);
}

void TBaseToolWindowForm::ProcessRemoteText(const QString& iText)
{
    // A kind without this capability ignores commands even if a RemoteID has been set on it.
    if (!HasCapability(twcExecuteCommand))
        return;
    QString command;
    if (MatchRemoteCommand(fRemoteID, iText, command))
        DoExecuteCommand(command);
}

void TBaseToolWindowForm::DoProcessMessage(const TMessageRec& iMessage)
{
    TBaseInstanceForm::DoProcessMessage(iMessage);
    // Only the first data item is read, and an MSG_EXECUTE without data is ignored.
    if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty())
        ProcessRemoteText(iMessage.Data.at(0).toString());
}

// Kinds call this at every refresh. Until the host sets the window active it does nothing, so a
// refresh cannot bring up a window that the host has not shown yet.
void TBaseToolWindowForm::SetShownByKind(bool iVisible)
{
    if (!fActive)
        return;
    // Acts only on a change, so repeated calls with the same result leave the window alone.
    if (iVisible != isVisible())
        setVisible(iVisible);
}
