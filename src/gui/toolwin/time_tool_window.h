#pragma once
// The clock and countdown screen objects: text windows that refresh themselves ten times a
// second and format a time value with a time format ("hh:nn:ss", "nn:ss"...) and a text format
// ("- %s"). Time is the instance's internal time (the station clock plus the time correction),
// so a test sets the station clock instead of waiting. The player countdown reads the players
// from snapshots of the playback controls (TControlGridState), never from the players
// themselves: the GUI thread does not wait for a control's lock. GUI thread.
#include "classes/enums/enum_types.h"
#include "classes/system/date_time.h"
#include "gui/toolwin/text_tool_window.h"

#include <QtCore/QTimer>

#include <map>
#include <utility>
#include <vector>

class IEventList;
class IGridPlaybackState;
class IPlaylist;

// iFormat with "%s" replaced by iText and "%%" by "%"; EConvertError for any other "%"
// directive (the message then stands in the window instead of the text).
QString FormatTextFormat(const QString& iFormat, const QString& iText);

class TBaseTimeToolWindowForm : public TBaseTextToolWindowForm {
public:
    TBaseTimeToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);

    // The value the window formats; 0 in the base.
    virtual TDateTime GetTimeValue() { return 0; }
    // The instance's internal time.
    TDateTime InternalTime() const;

    QString TimeFormat() const { return fTimeFormat; }
    QString TextFormat() const { return fTextFormat; }
    int Offset() const { return fOffset; }
    void SetTimeFormat(const QString& iValue) { fTimeFormat = iValue; }
    void SetTextFormat(const QString& iValue) { fTextFormat = iValue; }
    void SetOffset(int iSeconds) { fOffset = iSeconds; }

    // The text keys, then "TimeFormat", "TextFormat" and "Offset" (seconds).
    Ref<IConfigValues> GetConfig() const override;
    // A missing format keeps the current one, a missing "Offset" gives 0; the text follows.
    void SetConfig(IConfigValues* iConfig) override;

    // Stops the 100 ms refresh (tests step UpdateText themselves).
    void StopTimer() { fTimer.stop(); }

protected:
    // The time format applied to GetTimeValue plus the offset, rounded to whole seconds unless
    // the format shows fractions, put into the text format.
    QString DoGetText() override;

    QString fTextFormat;
    QString fTimeFormat;
    int fOffset = 0;

private:
    QTimer fTimer;
};

// The internal time, in the locale's long time format unless configured otherwise.
class TTimeToolWindowForm : public TBaseTimeToolWindowForm {
public:
    TTimeToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    QString ClassID() const override;
    QString Description() const override;
    // "Date or time (hh:nn:ss)".
    QString GetDefaultCaption() const override;
    TDateTime GetTimeValue() override;

protected:
    // Opens "Adjust Internal Time".
    void mouseDoubleClickEvent(QMouseEvent* iEvent) override;
};

// The time left to the next full hour, rounded up to whole seconds ("- 00:01" at 10:59:59.2;
// at the full hour itself the whole hour, which "nn:ss" shows as "- 00:00").
class THourCountdownToolWindowForm : public TBaseTimeToolWindowForm {
public:
    THourCountdownToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    QString ClassID() const override;
    QString Description() const override;
    TDateTime GetTimeValue() override;
};

// The presenter's countdown over the players that are on air (started and not yet stopped) in
// the playback controls it follows: the largest value among them of the chosen countdown type.
// Empty text without an active player; with auto-hide the window then hides itself.
class TPlayerCountdownToolWindowForm : public TBaseTimeToolWindowForm {
public:
    TPlayerCountdownToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    QString ClassID() const override;
    QString Description() const override;
    TToolWindowCapabilities Capabilities() const override { return twcAutoHide; }
    // "Player countdown (Remaining time)".
    QString GetDefaultCaption() const override;

    // The controls' views to follow; each outlives the window.
    void SetPlaybackStates(std::vector<const IGridPlaybackState*> iStates) { fStates = std::move(iStates); }

    TPlayerCountdownType CountdownType() const { return fCountdownType; }
    void SetCountdownType(TPlayerCountdownType iValue) { fCountdownType = iValue; }
    TPlayerCountdownOptions CountdownOptions() const { return fCountdownOptions; }
    void SetCountdownOptions(TPlayerCountdownOptions iValue) { fCountdownOptions = iValue; }

    // The time window's keys, then "CountdownType" and one on/off key per option.
    Ref<IConfigValues> GetConfig() const override;
    // A missing or unknown type keeps the current one; a missing option key counts as off.
    void SetConfig(IConfigValues* iConfig) override;

protected:
    QString DoGetText() override;

private:
    std::vector<const IGridPlaybackState*> fStates;
    TPlayerCountdownType fCountdownType = pctRemain;
    TPlayerCountdownOptions fCountdownOptions;
    QString fRampSeparator;
    // When each player (control, player index) was first seen on air, in refreshes: the latest
    // is the most recently started player.
    std::map<std::pair<int, int>, std::int64_t> fStartSeen;
    std::int64_t fRefreshCount = 0;
};

// What the event and fixed-time windows read: the playout engine's event list and playback
// controls (found through the instance's playout module), or what a host or test set instead.
// Each is read only when its lock comes at once, as automation may hold a control's lock while
// a file opens; until it does, the value last read stands.
class TEventTimeReader {
public:
    TEventTimeReader();
    ~TEventTimeReader();
    // Replaces the engine's event list (null: back to the engine's).
    void SetEventList(IEventList* iList);
    // Replaces the engine's playback controls (empty: back to the engine's).
    void SetPlaylists(std::vector<Ref<IPlaylist>> iPlaylists);
    // The next execution of the event list; -1 for none or without an engine.
    TDateTime NextEvent(IInstanceData* iInstance);
    // The earliest next fixed time that is not negative over the playlists; -1 for none.
    TDateTime NextFixedTime(IInstanceData* iInstance);

private:
    Ref<IEventList> fEventList;
    std::vector<Ref<IPlaylist>> fPlaylists;
    TDateTime fLastEvent = -1;
    std::map<const void*, TDateTime> fLastFixed;
};

// The time of the next scheduled event ("----" without one; with auto-hide the window then
// hides itself).
class TNextEventToolWindowForm : public TBaseTimeToolWindowForm {
public:
    TNextEventToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    QString ClassID() const override;
    QString Description() const override;
    TToolWindowCapabilities Capabilities() const override { return twcAutoHide; }
    TEventTimeReader& Reader() { return fReader; }

protected:
    QString DoGetText() override;
    // The text for an event at iNext (internal time).
    virtual QString EventText(TDateTime iNext);
    // The shared tail: "----" without a time, visibility by auto-hide.
    QString Finish(TDateTime iNext, const QString& iText);

    TEventTimeReader fReader;
};

// The whole seconds left to the next scheduled event, rounded up.
class TEventCountdownToolWindowForm : public TNextEventToolWindowForm {
public:
    TEventCountdownToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    QString ClassID() const override;
    QString Description() const override;

protected:
    QString EventText(TDateTime iNext) override;
};

// The whole seconds left to the earliest next fixed time of all playlists, rounded up.
class TFixedTimeCountdownToolWindowForm : public TEventCountdownToolWindowForm {
public:
    TFixedTimeCountdownToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager);
    QString ClassID() const override;
    QString Description() const override;

protected:
    QString DoGetText() override;
};

// The seconds from iNow to iNext, rounded up to whole seconds (never below 0).
double SecondsUntil(TDateTime iNow, TDateTime iNext);
