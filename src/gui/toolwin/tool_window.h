#pragma once
// The base of every screen object: a small window the studio shows inside or beside its main
// window (clocks, countdowns, texts...). It keeps the settings every kind shares (placement,
// border, custom caption, auto-hide, remote-control ID), stores them as the lines of one
// "ScreenObject%d" section, and hands each text command that begins with its RemoteID and a
// blank to DoExecuteCommand. GUI thread.
#include "classes/config/config_values.h"
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QStringList>

#include <functional>

class QFrame;

enum TToolWindowCapability { twcAutoHide = 1, twcExecuteCommand = 2 };
using TToolWindowCapabilities = int;  // or-ed TToolWindowCapability values

// Where the host puts the window: TToolWindowPlacement (twcBrowserTop ... twcSeparateWindowTop).
inline constexpr int kToolWindowPlacementCount = 9;

// "BrowserTop" ... "SeparateWindowTop"; the captions of the position box ("Above Browser"...).
QString ToolWindowPlacementKey(TToolWindowPlacement iPlacement);
QString ToolWindowPlacementCaption(TToolWindowPlacement iPlacement);
// The placement of a key (exact case); iDefault for any other text.
TToolWindowPlacement ToolWindowPlacementFromKey(const QString& iKey, TToolWindowPlacement iDefault);

// The command for a window of RemoteID in iText: the rest after "RemoteID ", trimmed of blanks
// and control characters, when the text's start, upper-cased, is RemoteID and a blank. The
// RemoteID is not upper-cased, so only an upper-case one can match. False otherwise and for an
// empty RemoteID.
bool MatchRemoteCommand(const QString& iRemoteID, const QString& iText, QString& oCommand);

class TBaseToolWindowForm : public TBaseInstanceForm {
public:
    TBaseToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TBaseToolWindowForm() override;

    // The kind's class ID ("Time") and description ("Date or time").
    virtual QString ClassID() const = 0;
    virtual QString Description() const = 0;
    virtual TToolWindowCapabilities Capabilities() const { return 0; }
    bool HasCapability(TToolWindowCapability iCapability) const { return (Capabilities() & iCapability) != 0; }

    // The custom caption when set, else the kind's default caption.
    QString GetCaption() const;
    virtual QString GetDefaultCaption() const { return Description(); }
    // The height the host gives the window when it docks it in the tools window.
    virtual int GetPreferredHeight() const { return height(); }

    // The settings as the lines of a screen-object section: "Position", "BorderWidth",
    // "BorderColor", "AutoHide" (with twcAutoHide), "RemoteID" (with twcExecuteCommand),
    // "CustomCaption", then the kind's keys.
    virtual Ref<IConfigValues> GetConfig() const;
    // Reads them back; a missing key keeps the current value, a missing or unknown "Position"
    // gives BrowserTop, and a read-only "Align" of "Top" or "Bottom" wins over "Position".
    virtual void SetConfig(IConfigValues* iConfig);

    // A negative width is an ERangeError.
    virtual void SetBorderWidth(int iValue);
    int BorderWidth() const { return fBorderWidth; }
    TColor BorderColor() const { return fBorderColor; }
    void SetBorderColor(TColor iColor);

    TToolWindowPlacement Placement() const { return fPlacement; }
    void SetPlacement(TToolWindowPlacement iValue) { fPlacement = iValue; }
    bool AutoHide() const { return fAutoHide; }
    void SetAutoHide(bool iValue) { fAutoHide = iValue; }
    QString RemoteID() const { return fRemoteID; }
    void SetRemoteID(const QString& iValue) { fRemoteID = iValue; }
    QString CustomCaption() const { return fCustomCaption; }
    void SetCustomCaption(const QString& iValue) { fCustomCaption = iValue; }
    // Set by the host just before it shows the window; kinds that hide themselves show only
    // while it is set.
    bool Active() const { return fActive; }
    void SetActive(bool iValue) { fActive = iValue; }
    // The key of part "position" a floating window keeps its placement under ("Time0").
    QString AlternativeID() const { return fAlternativeID; }
    void SetAlternativeID(const QString& iValue) { fAlternativeID = iValue; }

    // A text command as the remote controller passes it on (what MSG_EXECUTE carries).
    void ProcessRemoteText(const QString& iText);

    // The content panel: kinds put their controls on it.
    QFrame* MainPanel() const { return fMainPanel; }

    QString GetPreferencesSection() const override;

protected:
    // A command addressed to this window, without the RemoteID.
    virtual void DoExecuteCommand(const QString& iCommand) { Q_UNUSED(iCommand); }
    void DoProcessMessage(const TMessageRec& iMessage) override;
    // Shows or hides the window as a kind decides, only while the host has made it active.
    void SetShownByKind(bool iVisible);

private:
    QFrame* fMainPanel;
    bool fActive = false;
    bool fAutoHide = false;
    TToolWindowPlacement fPlacement = twcBrowserTop;
    QString fRemoteID;
    QString fCustomCaption;
    int fBorderWidth = 0;
    TColor fBorderColor = 0;  // black
    QString fAlternativeID;
    bool fObservingRemote = false;
};
