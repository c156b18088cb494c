#pragma once
// One scheduled event: calendar patterns for the month, day, weekday, hour, minute and second
// (texts such as "1-5" or "0,15,30,45"), run conditions, the playlist it acts on and its action
// list. The event keeps its next execution up to date itself: every change, the load included,
// recomputes it from the station clock at the end of the update.
//
// Times are local wall-clock times (TDateTime). Across daylight-saving changes the event
// classifies its candidate times with the station's time zone: a time that the spring change
// skips runs once, at the moment of the change; a time of the hour the autumn change repeats
// runs once, in its first pass (or, with goNoEventsDuringTimeSwitch, not in that hour at all).
#include "app/instance/instance.h"  // IActionList
#include "classes/persist/serializable.h"
#include "classes/texts/byte_set.h"

#include <QtCore/QString>
#include <QtCore/QTimeZone>
#include <QtCore/QUuid>

inline constexpr QUuid IID_IEventListItem {0x3B9E61C4, 0x27D5, 0x4A80, 0x9F, 0x12, 0x5C, 0x6E, 0x0B, 0xA4, 0x71, 0xD8};

class IEventListItem : public virtual ISerializable {
public:
    virtual std::int32_t GetYear() = 0;
    virtual void SetYear(std::int32_t iValue) = 0;
    virtual QString GetMonth() = 0;
    virtual void SetMonth(const QString& iValue) = 0;
    virtual QString GetDay() = 0;
    virtual void SetDay(const QString& iValue) = 0;
    virtual QString GetWeekday() = 0;
    virtual void SetWeekday(const QString& iValue) = 0;
    virtual QString GetHour() = 0;
    virtual void SetHour(const QString& iValue) = 0;
    virtual QString GetMinute() = 0;
    virtual void SetMinute(const QString& iValue) = 0;
    virtual QString GetSecond() = 0;
    virtual void SetSecond(const QString& iValue) = 0;
    virtual TDateTime GetExpiration() = 0;
    virtual void SetExpiration(TDateTime iValue) = 0;
    virtual TDateTime GetLastExecution() = 0;
    virtual void SetLastExecution(TDateTime iValue) = 0;
    // The list itself, not a copy.
    virtual Ref<IActionList> GetActions() = 0;
    virtual QString GetDescription() = 0;
    virtual void SetDescription(const QString& iValue) = 0;
    // -1 when the event is not due at all.
    virtual TDateTime GetNextExecution() = 0;
    virtual bool GetRunInAutomation() = 0;
    virtual void SetRunInAutomation(bool iValue) = 0;
    virtual bool GetRunInAssist() = 0;
    virtual void SetRunInAssist(bool iValue) = 0;
    virtual bool GetRunOnAir() = 0;
    virtual void SetRunOnAir(bool iValue) = 0;
    virtual bool GetRunOffAir() = 0;
    virtual void SetRunOffAir(bool iValue) = 0;
    // Zero-based playlist index.
    virtual std::int32_t GetPlaylist() = 0;
    virtual void SetPlaylist(std::int32_t iValue) = 0;
    virtual bool GetEnabled() = 0;
    virtual void SetEnabled(bool iValue) = 0;
    virtual bool GetNoLogging() = 0;
    virtual void SetNoLogging(bool iValue) = 0;
};

// The zone that decides which local times do not exist or exist twice: the system's own zone,
// or the one a test sets for the lifetime of a TEventTimeZoneOverride. Any thread.
QTimeZone EventTimeZone();
class TEventTimeZoneOverride {
public:
    explicit TEventTimeZoneOverride(const QTimeZone& iZone);
    ~TEventTimeZoneOverride();
    TEventTimeZoneOverride(const TEventTimeZoneOverride&) = delete;
    TEventTimeZoneOverride& operator=(const TEventTimeZoneOverride&) = delete;
};

// What a daylight-saving change does to one local time.
struct TLocalTimeClass {
    enum TKind { Normal, Skipped, Repeated } Kind = Normal;
    // Skipped: the first local time after the gap (the moment of the change).
    // Repeated: the local times [RangeStart, RangeEnd) occur twice.
    TDateTime RangeStart = 0;
    TDateTime RangeEnd = 0;
};
TLocalTimeClass ClassifyLocalTime(const QTimeZone& iZone, TDateTime iLocal);

// The parsed patterns of an event.
struct TEventPatternSets {
    TSetOfByte Month, Day, Weekday, Hour, Minute, Second;
};
// Each pattern read and limited to its field's range (months 1..12, days 1..31, weekdays 1..7
// from Monday, hours 0..23, minutes and seconds 0..59). A number above 255 is an invalid part.
TEventPatternSets ParseEventPatterns(const QString& iMonth, const QString& iDay, const QString& iWeekday,
                                     const QString& iHour, const QString& iMinute, const QString& iSecond);

// The first local time strictly after the whole second of iFrom that matches iSets and iYear
// (0 or below: any year), ignoring time zones; -1 when none within about 100 years of iToday.
TDateTime NextPatternMatch(const TEventPatternSets& iSets, std::int32_t iYear, TDateTime iFrom, TDateTime iToday);

class TEventListItem : public TSerializableObject, public virtual IEventListItem {
    SENDALON_CLASS(TEventListItem, TSerializableObject)
public:
    // XML node "Event", no class name written, change message MSG_NONE of its own: the list
    // reports the changes of its events.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TEventListItem>& f);

    explicit TEventListItem(IInstanceData* iInstance);

    // The computation behind GetNextExecution for the current time iNow (also exposed for the
    // list's recomputation after a clock change). Under the event's lock.
    TDateTime ComputeNextExecution(TDateTime iNow);

    // IEventListItem
    std::int32_t GetYear() override;
    void SetYear(std::int32_t iValue) override;
    QString GetMonth() override;
    void SetMonth(const QString& iValue) override;
    QString GetDay() override;
    void SetDay(const QString& iValue) override;
    QString GetWeekday() override;
    void SetWeekday(const QString& iValue) override;
    QString GetHour() override;
    void SetHour(const QString& iValue) override;
    QString GetMinute() override;
    void SetMinute(const QString& iValue) override;
    QString GetSecond() override;
    void SetSecond(const QString& iValue) override;
    TDateTime GetExpiration() override;
    void SetExpiration(TDateTime iValue) override;
    TDateTime GetLastExecution() override;
    void SetLastExecution(TDateTime iValue) override;
    Ref<IActionList> GetActions() override;
    QString GetDescription() override;
    void SetDescription(const QString& iValue) override;
    TDateTime GetNextExecution() override;
    bool GetRunInAutomation() override;
    void SetRunInAutomation(bool iValue) override;
    bool GetRunInAssist() override;
    void SetRunInAssist(bool iValue) override;
    bool GetRunOnAir() override;
    void SetRunOnAir(bool iValue) override;
    bool GetRunOffAir() override;
    void SetRunOffAir(bool iValue) override;
    std::int32_t GetPlaylist() override;
    void SetPlaylist(std::int32_t iValue) override;
    bool GetEnabled() override;
    void SetEnabled(bool iValue) override;
    bool GetNoLogging() override;
    void SetNoLogging(bool iValue) override;

    static constexpr std::uint32_t ctSchedule = 0x1;  // patterns, expiration, enabled, last run
    static constexpr std::uint32_t ctOther = 0x2;

protected:
    ~TEventListItem() override;
    void AfterConstruction() override;
    void SetMutex(Ref<IMutex> iValue) override;
    void DoNotifyChange() override;

private:
    void Recompute();

    std::int32_t fYear = 0;
    QString fMonth;
    QString fDay;
    QString fWeekDay;
    QString fHour;
    QString fMinute;
    QString fSecond;
    QString fDescription;
    TDateTime fLastExecution = 0;
    TDateTime fExpiration = 0;
    bool fRunInAutomation = true;
    bool fRunInAssist = false;
    bool fRunOnAir = true;
    bool fRunOffAir = true;
    std::int32_t fPlaylist = 0;
    Ref<ISerializable> fActions;  // answers IActionList
    bool fEnabled = true;
    bool fNoLogging = false;

    TDateTime fNextExecution = -1;
};
