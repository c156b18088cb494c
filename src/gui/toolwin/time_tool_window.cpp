/*
 * Turns time values into window text on a 100 ms timer: a tick runs UpdateText, and the window's
 * DoGetText works out a value, formats it and, for the clocks and event windows, puts it into the
 * text format. The clock and the hour countdown supply just GetTimeValue, while the player and
 * event windows replace DoGetText and also decide there, through SetShownByKind, whether they
 * show. The event windows get their times from TEventTimeReader, where -1 stands for no time.
 * State kept between refreshes is small: the refresh number at which each player was first seen,
 * and the times last read under a lock.
 */
#include "gui/toolwin/time_tool_window.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "gui/grid/grid_rows.h"
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "gui/skins/gui_log.h"
#include "gui/toolwin/adjust_time.h"
#include "playlist/cue/cue_countdown.h"
#include "playlist/playlist/playlist_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"
#include "playout/events/event_list.h"

#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

// Works in one pass over the format and does not scan iText, so a '%' inside the inserted text
// stays as it is. "- %s" with "04:10" gives "- 04:10".
QString FormatTextFormat(const QString& iFormat, const QString& iText)
{
    QString result;
    result.reserve(iFormat.size() + iText.size());
    for (qsizetype i = 0; i < iFormat.size(); ++i) {
        const QChar c = iFormat.at(i);
        if (c != u'%') {
            result += c;
            continue;
        }
        // A '%' at the very end yields a null character, which matches neither directive and so
        // ends in the exception instead of a read past the end.
        const QChar next = i + 1 < iFormat.size() ? iFormat.at(i + 1) : QChar();
        if (next == u's')
            result += iText;
        else if (next == u'%')
            result += u'%';
        else
            throw EConvertError(u"Format '%1' invalid or incompatible with argument"_s.arg(iFormat));
        // Skips the directive's second character; without this the second '%' of "%%s" would start
        // a directive of its own, where the result has to be "%s".
        ++i;
    }
    return result;
}

// ---------------------------------------------------------------------------------------------

TBaseTimeToolWindowForm::TBaseTimeToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTextToolWindowForm(iInstance, iSkinManager), fTextFormat(u"%s"_s)
{
    fTimer.setInterval(100);
    // The timer starts in the base constructor, but its ticks come from the event loop, so the
    // derived constructors have set their formats before the first one.
    QObject::connect(&fTimer, &QTimer::timeout, this, [this] { GuiGuarded("Time window", [this] { UpdateText(); }); });
    fTimer.start();
}

TDateTime TBaseTimeToolWindowForm::InternalTime() const
{
    // Without an instance there is no time correction to apply, so the plain station clock is
    // used.
    return Instance() ? Instance()->FakeNow() : StationNow();
}

QString TBaseTimeToolWindowForm::DoGetText()
{
    // A TDateTime counts days, hence the division: an offset of 3600 seconds adds 1/24 of a day.
    const TDateTime value = GetTimeValue() + fOffset / 86400.0;
    return FormatTextFormat(fTextFormat, FormatDateTimeEx(fTimeFormat, true, value));
}

Ref<IConfigValues> TBaseTimeToolWindowForm::GetConfig() const
{
    Ref<IConfigValues> config = TBaseTextToolWindowForm::GetConfig();
    config->WriteString(u"TimeFormat"_s, fTimeFormat);
    config->WriteString(u"TextFormat"_s, fTextFormat);
    config->WriteInteger(u"Offset"_s, fOffset);
    return config;
}

void TBaseTimeToolWindowForm::SetConfig(IConfigValues* iConfig)
{
    TBaseTextToolWindowForm::SetConfig(iConfig);
    if (iConfig) {
        fTimeFormat = iConfig->ReadString(u"TimeFormat"_s, fTimeFormat);
        fTextFormat = iConfig->ReadString(u"TextFormat"_s, fTextFormat);
        fOffset = iConfig->ReadInteger(u"Offset"_s, 0);
    }
    // Runs for a null config too. A derived SetConfig has to store its own settings before it
    // calls this one, or this refresh still uses the old ones.
    UpdateText();
}

// ---------------------------------------------------------------------------------------------

TTimeToolWindowForm::TTimeToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTimeToolWindowForm(iInstance, iSkinManager)
{
    fTimeFormat = u"tt"_s;  // the locale's long time format
}

QString TTimeToolWindowForm::ClassID() const { return u"Time"_s; }
QString TTimeToolWindowForm::Description() const { return u"Date or time"_s; }
QString TTimeToolWindowForm::GetDefaultCaption() const { return u"%1 (%2)"_s.arg(Description(), fTimeFormat); }
TDateTime TTimeToolWindowForm::GetTimeValue() { return InternalTime(); }

void TTimeToolWindowForm::mouseDoubleClickEvent(QMouseEvent* iEvent)
{
    Q_UNUSED(iEvent);
    GuiGuarded("Adjust internal time", [this] {
        TAdjustTimeForm dialog(this, dynamic_cast<TInstanceData*>(Instance()));
        dialog.exec();
        // Shows the adjusted time as soon as the dialog closes, without waiting for the next tick.
        UpdateText();
    });
}

THourCountdownToolWindowForm::THourCountdownToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTimeToolWindowForm(iInstance, iSkinManager)
{
    fTextFormat = u"- %s"_s;
    fTimeFormat = u"nn:ss"_s;
}

QString THourCountdownToolWindowForm::ClassID() const { return u"HourCountdown"_s; }
QString THourCountdownToolWindowForm::Description() const { return u"Countdown to top of the hour"_s; }

// Takes the part of the current hour already gone and returns the rest as a fraction of a day. At
// 10:15:30 the fraction is 0.25833, which leaves 0.74167 * 3600 = 2670 seconds, shown as "-
// 44:30".
TDateTime THourCountdownToolWindowForm::GetTimeValue()
{
    const double hours = InternalTime() * 24.0;
    // A whisker of tolerance, so the full hour, which the day fraction cannot hold exactly, is
    // not taken for a moment before it.
    double fraction = hours - std::floor(hours);
    // 1e-9 of an hour is 3.6 microseconds. A full hour stored slightly too low would otherwise
    // leave 0 or 1 second instead of 3600.
    if (fraction > 1.0 - 1e-9)
        fraction = 0;
    // Taking off a microsecond keeps rounding noise from adding a second: 2670.0000003 stays 2670,
    // while 2669.2 still becomes 2670.
    const double seconds = std::ceil((1.0 - fraction) * 3600.0 - 1e-6);
    return seconds / 86400.0;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Paused and flash-EOF players count as on air here, so they keep their place in the start order,
// but the ramp and EOF countdowns leave them out.
bool IsOnAir(TPlayerState iState)
{
    return iState == psPlaying || iState == psFading || iState == psPaused || iState == psFlashEOF;
}

}  // namespace

TPlayerCountdownToolWindowForm::TPlayerCountdownToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTimeToolWindowForm(iInstance, iSkinManager), fRampSeparator(u"/"_s)
{
    fTextFormat = u"%s"_s;
    fTimeFormat = u"nn:ss"_s;
    // On for a new window only: SetConfig builds the option set anew, so a config without this key
    // turns it off.
    fCountdownOptions.Include(pcoEOFWarningAfterEffectiveEnd);
    // Read once, at construction; a later change of the setting reaches only windows created after
    // it.
    if (iInstance && iInstance->GetConfig())
        fRampSeparator = iInstance->GetConfig()->ReadString(u"gui"_s, u"General"_s, u"RampSeparator"_s, u"/"_s);
}

QString TPlayerCountdownToolWindowForm::ClassID() const { return u"PlayerCountdown"_s; }
QString TPlayerCountdownToolWindowForm::Description() const { return u"Player countdown"_s; }

QString TPlayerCountdownToolWindowForm::GetDefaultCaption() const
{
    return u"%1 (%2)"_s.arg(Description(), TEnum<TPlayerCountdownType>::ToCaption(fCountdownType));
}

Ref<IConfigValues> TPlayerCountdownToolWindowForm::GetConfig() const
{
    Ref<IConfigValues> config = TBaseTimeToolWindowForm::GetConfig();
    config->WriteString(u"CountdownType"_s, TEnum<TPlayerCountdownType>::ToKey(fCountdownType));
    // Casting the index to the option relies on the enum's values running from 0 without gaps;
    // SetConfig relies on the same.
    for (int i = 0; i < EnumValueCount<TPlayerCountdownOption>; ++i) {
        const auto option = TPlayerCountdownOption(i);
        config->WriteOnOff(TEnum<TPlayerCountdownOption>::ToKey(option), fCountdownOptions.Contains(option));
    }
    return config;
}

void TPlayerCountdownToolWindowForm::SetConfig(IConfigValues* iConfig)
{
    // The own settings come first because the base SetConfig ends in UpdateText, which must
    // already see the new type and options.
    if (iConfig) {
        fCountdownType = TEnum<TPlayerCountdownType>::FromKey(iConfig->ReadString(u"CountdownType"_s, QString()),
                                                              fCountdownType, true);
        TPlayerCountdownOptions options;
        for (int i = 0; i < EnumValueCount<TPlayerCountdownOption>; ++i) {
            const auto option = TPlayerCountdownOption(i);
            if (iConfig->ReadOnOff(TEnum<TPlayerCountdownOption>::ToKey(option), false))
                options.Include(option);
        }
        fCountdownOptions = options;
    }
    TBaseTimeToolWindowForm::SetConfig(iConfig);
}

// Collects the on-air players of all followed controls, orders them by when they were first seen,
// and reduces them to one value or text for the chosen countdown type. The start order matters
// only with pcoOnlyMostRecentPlayer or when ramp values tie, since otherwise the largest value
// wins whatever the order.
QString TPlayerCountdownToolWindowForm::DoGetText()
{
    // Serves as the clock for the start order: players that come on air between two refreshes get
    // the same number and count as started together.
    ++fRefreshCount;
    struct TActive {
        TGridPlayerInfo Info;
        std::int64_t Seen;
    };
    std::vector<TActive> active;
    std::map<std::pair<int, int>, std::int64_t> seen;
    for (int s = 0; s < int(fStates.size()); ++s) {
        // A null state is skipped but keeps its index, so the keys of the controls after it do not
        // shift.
        if (!fStates[std::size_t(s)])
            continue;
        const int count = fStates[std::size_t(s)]->GetPlayerCount();
        for (int p = 0; p < count; ++p) {
            TGridPlayerInfo info = fStates[std::size_t(s)]->GetPlayer(p);
            if (!IsOnAir(info.State))
                continue;
            const auto key = std::make_pair(s, p);
            const auto found = fStartSeen.find(key);
            // A player already known keeps its first number. One first seen at refresh 40 still
            // has 40 at refresh 55, and a player new at 55 sorts before it.
            const std::int64_t when = found != fStartSeen.end() ? found->second : fRefreshCount;
            seen[key] = when;
            active.push_back({std::move(info), when});
        }
    }
    // Only players on air in this refresh are carried over, so one that was seen off air gets a
    // new number at its next start.
    fStartSeen = std::move(seen);
    // The most recently started player first; among players seen at once, the control's order.
    std::stable_sort(active.begin(), active.end(), [](const TActive& a, const TActive& b) { return a.Seen > b.Seen; });

    QString text;
    // Starting at 0 means that a player past its point never brings a negative value into the
    // window.
    double best = 0;
    bool eofFlag = false;
    if (!active.empty()) {
        // The choice is made before the Playable check: if the newest player is not playable, no
        // older one takes its place.
        const std::size_t considered = fCountdownOptions.Contains(pcoOnlyMostRecentPlayer) ? 1 : active.size();
        for (std::size_t i = 0; i < considered; ++i) {
            const TGridPlayerInfo& player = active[i].Info;
            const TProgressData& data = player.Progress;
            if (!data.Playable)
                continue;
            const bool running = player.State == psPlaying || player.State == psFading;
            switch (fCountdownType) {
            // With two players that have 12 and 45 seconds left, the window shows 45.
            case pctRemain: best = std::max(best, std::max(0.0, data.DisplayEnd - data.Position)); break;
            case pctElapsed: best = std::max(best, std::max(0.0, data.Position - data.CueIn)); break;
            case pctDuration: best = std::max(best, std::max(0.0, data.DisplayEnd - data.CueIn)); break;
            case pctOutro:
                // An outro at or below 0 counts as none. With the outro at 180 and the position at
                // 150.5 the value is 29.5; from 180 on the player adds nothing.
                if (data.Outro > 0 && data.Position < data.Outro)
                    best = std::max(best, data.Outro - data.Position);
                break;
            case pctRamp: {
                if (!running)
                    break;
                const TCueCountdownPoints points {data.CueIn, data.DisplayEnd, data.Ramps};
                double nearest = 0;
                // Finds the closest ramp still ahead; nearest stays 0 while none has been found.
                // Ramps 5, 12 and 20 at position 8 give 12.
                for (double point : data.Ramps)
                    if (point > 0 && point > data.Position && (nearest == 0 || point < nearest))
                        nearest = point;
                // This value only ranks the players. A ramp beyond the end counts as the end: at
                // position 8, with a ramp at 20 and DisplayEnd at 15, the value is 7. With no ramp
                // ahead it is 0, so the player's text is not used.
                const double value =
                    nearest > 0 ? std::max(std::min(nearest, data.DisplayEnd), data.CueIn) - data.Position : 0;
                if (value > best) {
                    // Value and text change together, so the text shown belongs to the player with
                    // the largest value.
                    best = value;
                    text = CueCountdownText(points, data.Position, fTimeFormat, fRampSeparator, false, true,
                                            fCountdownOptions.Contains(pcoNearestRamp));
                }
                break;
            }
            case pctEOF: {
                // Only running players with a warning time take part. With the end at 200 and a
                // warning of 10, position 193.5 gives 6.5, position 180 gives nothing, and
                // position 201 can only set the flag.
                if (!running || player.EOFWarning <= 0)
                    break;
                const double end = data.DisplayEnd;
                if (data.Position > end - player.EOFWarning) {
                    if (data.Position > end)
                        eofFlag = eofFlag || fCountdownOptions.Contains(pcoEOFWarningAfterEffectiveEnd);
                    else
                        best = std::max(best, end - data.Position);
                }
                break;
            }
            }
        }
        // A countdown still running on one player wins over "EOF" from another. With neither, the
        // text is empty and an auto-hide window disappears.
        if (fCountdownType == pctEOF)
            text = best > 0 ? FormatSeconds(fTimeFormat, true, best) : eofFlag ? u"EOF"_s : QString();
        else if (fCountdownType != pctRamp)
            text = FormatSeconds(fTimeFormat, true, best);
    }
    SetShownByKind(!text.isEmpty() || !AutoHide());
    return text;
}

// ---------------------------------------------------------------------------------------------

namespace {

// Returns the engine of the first playout module that has one, and null for a null instance or one
// of another class. It is searched for at each refresh, so an engine that appears later is picked
// up.
Ref<IPlayoutEngine> FindPlayoutEngine(IInstanceData* iInstance)
{
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance)) {
        IModuleList* modules = instance->GetModules();
        for (int i = 0; modules && i < modules->GetCount(); ++i)
            if (auto module = QueryRef<IPlayoutModule>(modules->GetItem(i).get()))
                if (Ref<IPlayoutEngine> engine = module->GetEngine())
                    return engine;
    }
    return {};
}

// Reads iObject's value under its lock when the lock comes at once; else false.
template <class F>
bool TryRead(IUpdateObject* iObject, F&& iRead)
{
    // A timeout of 0 keeps the GUI thread from waiting; on false iRead has not run and the
    // caller's value is untouched.
    if (!iObject->BeginUpdateWithTimeout(0))
        return false;
    try {
        iRead();
    } catch (...) {
        // The lock must be given back before the exception goes on, or it would stay held.
        iObject->EndUpdate();
        throw;
    }
    iObject->EndUpdate();
    return true;
}

}  // namespace

// From 09:59:57.3 to 10:00:00 are 2.7 seconds, so the result is 3; a time already past gives 0.
double SecondsUntil(TDateTime iNow, TDateTime iNext)
{
    // A whisker of tolerance: a day fraction cannot hold whole seconds exactly.
    return std::max(0.0, std::ceil((iNext - iNow) * 86400.0 - 1e-6));
}

TEventTimeReader::TEventTimeReader() = default;
TEventTimeReader::~TEventTimeReader() = default;

void TEventTimeReader::SetEventList(IEventList* iList)
{
    fEventList = Ref<IEventList>(iList);
    // Forgets the old list's time; otherwise it would be returned as the new list's for as long as
    // that one's lock is busy.
    fLastEvent = -1;
}

void TEventTimeReader::SetPlaylists(std::vector<Ref<IPlaylist>> iPlaylists)
{
    fPlaylists = std::move(iPlaylists);
    // Drops the times of the former playlists, so each new one starts without a value until its
    // lock is first obtained.
    fLastFixed.clear();
}

// A list that was set goes before the engine's. The engine's list is fetched anew for each call
// and not stored in fEventList.
TDateTime TEventTimeReader::NextEvent(IInstanceData* iInstance)
{
    Ref<IEventList> list = fEventList;
    if (!list) {
        if (Ref<IPlayoutEngine> engine = FindPlayoutEngine(iInstance))
            list = engine->GetEventList();
    }
    if (!list) {
        // Without a list the remembered time is void, so it cannot come back when a list appears
        // whose lock is busy.
        fLastEvent = -1;
        return -1;
    }
    TryRead(list.get(), [&] { fLastEvent = list->GetNextExecution(); });
    return fLastEvent;
}

TDateTime TEventTimeReader::NextFixedTime(IInstanceData* iInstance)
{
    // A local copy: the engine's controls are added to it and not to fPlaylists, which would
    // otherwise look like a set list from then on.
    std::vector<Ref<IPlaylist>> playlists = fPlaylists;
    if (playlists.empty()) {
        if (Ref<IPlayoutEngine> engine = FindPlayoutEngine(iInstance))
            for (int i = 0; i < engine->GetPlaybackControlCount(); ++i)
                if (Ref<IPlaybackControl> control = engine->GetPlaybackControl(i))
                    playlists.push_back(Ref<IPlaylist>(control.get()));
    }
    std::map<const void*, TDateTime> known;
    TDateTime next = -1;
    for (const Ref<IPlaylist>& playlist : playlists) {
        const void* key = playlist.get();
        const auto last = fLastFixed.find(key);
        // Starts from the time last read, which stands if the lock is busy; a playlist not read
        // before starts at -1.
        TDateTime value = last != fLastFixed.end() ? last->second : -1;
        TryRead(playlist.get(), [&] { value = playlist->GetNextFixedTime(); });
        known[key] = value;
        // Negative values mean no fixed time and must not win the minimum: -1, 45000.75 and
        // 45000.5 give 45000.5.
        if (value >= 0 && (next < 0 || value < next))
            next = value;
    }
    // Playlists that went away are forgotten.
    fLastFixed = std::move(known);
    return next;
}

TNextEventToolWindowForm::TNextEventToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TBaseTimeToolWindowForm(iInstance, iSkinManager)
{
    fTextFormat = u"%s"_s;
    fTimeFormat = u"tt"_s;  // the locale's long time format
}

QString TNextEventToolWindowForm::ClassID() const { return u"NextEvent"_s; }
QString TNextEventToolWindowForm::Description() const { return u"Time of next event"_s; }

// EventText is virtual, so the event countdown reuses this method and replaces only the
// formatting. It is called only with a real time, never with -1.
QString TNextEventToolWindowForm::DoGetText()
{
    const TDateTime next = fReader.NextEvent(Instance());
    return Finish(next, next >= 0 ? EventText(next) : QString());
}

QString TNextEventToolWindowForm::EventText(TDateTime iNext)
{
    // Always the long time format: the time format key is kept but not used here.
    return FormatTextFormat(fTextFormat, FormatDateTimeEx(u"tt"_s, true, iNext));
}

// Without a time iText is dropped. The dashes are seen only when auto-hide is off, as the window
// is hidden otherwise.
QString TNextEventToolWindowForm::Finish(TDateTime iNext, const QString& iText)
{
    const bool have = iNext >= 0;
    SetShownByKind(have || !AutoHide());
    return have ? iText : u"----"_s;
}

TEventCountdownToolWindowForm::TEventCountdownToolWindowForm(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : TNextEventToolWindowForm(iInstance, iSkinManager)
{
    fTextFormat = u"- %s"_s;
    fTimeFormat = u"nn:ss"_s;
}

QString TEventCountdownToolWindowForm::ClassID() const { return u"EventCountdown"_s; }
QString TEventCountdownToolWindowForm::Description() const { return u"Countdown to next event"_s; }

// The current time is read at each call, so the countdown goes on even while iNext is a remembered
// value because the list's lock is busy.
QString TEventCountdownToolWindowForm::EventText(TDateTime iNext)
{
    return FormatTextFormat(fTextFormat,
                            FormatDateTimeEx(fTimeFormat, true, SecondsUntil(InternalTime(), iNext) / 86400.0));
}

TFixedTimeCountdownToolWindowForm::TFixedTimeCountdownToolWindowForm(IInstanceData* iInstance,
                                                                     TSkinManager* iSkinManager)
    : TEventCountdownToolWindowForm(iInstance, iSkinManager)
{
}

QString TFixedTimeCountdownToolWindowForm::ClassID() const { return u"FixedTimeCountdown"_s; }
QString TFixedTimeCountdownToolWindowForm::Description() const { return u"Countdown to next fixed time"_s; }

// Differs from the event countdown only in the source of the time; EventText and the formats are
// inherited.
QString TFixedTimeCountdownToolWindowForm::DoGetText()
{
    const TDateTime next = fReader.NextFixedTime(Instance());
    return Finish(next, next >= 0 ? EventText(next) : QString());
}
