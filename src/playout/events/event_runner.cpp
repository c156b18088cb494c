/*
 * Loads the event list from the first file found, saves it back, and turns an announcement into a
 * running action list. An announcement carries only an object ID, so the event is looked up again
 * in the list, its run conditions are tested against the current automation and on-air state, and
 * then its actions start in the background. The functions share no state of their own; failures
 * while loading, saving or running are caught, logged and returned as false.
 */
#include "playout/events/event_runner.h"

#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/bug_report.h"
#include "classes/threads/simple_thread.h"
#include "playlist/playlist/playlist_intf.h"
#include "playout/events/event_list.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

namespace {

// Drops the message when there is no instance or it has no system log, so callers need not test
// for either.
void Log(IInstanceData* iInstance, SendalonTypes::TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = iInstance ? iInstance->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

void LogError(IInstanceData* iInstance, const char* iFormat, const QString& iText)
{
    Log(iInstance, SendalonTypes::lcError, FormatPercentS(TranslateText(iFormat), {iText}));
}

}  // namespace

bool LoadPlayoutEventList(IInstanceData* iInstance, IEventList* iList)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance || !iList)
        return false;
    const QString candidates[] = {QDir(instance->GetConfigFolder()).filePath(u"events.qve"_s),
                                  QDir(instance->GetRootFolder()).filePath(u"standard0.qve"_s),
                                  QDir(instance->GetRootFolder()).filePath(u"standard.qve"_s)};
    // The first file that exists decides. If it fails to load, the function returns false without
    // trying the next one, so an unreadable events.qve is reported rather than replaced by a
    // standard list.
    for (const QString& file : candidates) {
        if (!QFileInfo(file).isFile())
            continue;
        try {
            iList->LoadFromFile(file);
            return true;
        } catch (...) {
            LogError(iInstance, "Error loading event list: %s", CurrentExceptionText());
            return false;
        }
    }
    return false;
}

bool SavePlayoutEventList(IInstanceData* iInstance, IEventList* iList)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance || !iList)
        return false;
    try {
        iList->SaveToFile(QDir(instance->GetConfigFolder()).filePath(u"events.qve"_s));
        return true;
    } catch (...) {
        LogError(iInstance, "Error saving event list: %s", CurrentExceptionText());
        return false;
    }
}

bool RunAnnouncedEvent(IInstanceData* iInstance, IEventList* iList, const TMessageRec& iMessage,
                       const TEventRunContext& iContext)
{
    if (!iList || iMessage.MessageType != MSG_EVENTLIST_EVENT || iMessage.Data.isEmpty())
        return false;
    const qint64 id = iMessage.Data.at(0).toLongLong();
    const bool regardless = iMessage.Data.size() > 1 && iMessage.Data.at(1).toBool();
    try {
        Ref<IEventListItem> event;
        {
            // The read lock covers only the search. The reference in event keeps the object alive
            // after the lock is released, even if the list drops it meanwhile.
            TReadScope read(*iList);
            for (int i = 0; i < iList->GetCount() && !event; ++i)
                if (Ref<IEventListItem> item = iList->GetItem(i); item && qint64(item->GetObjectID()) == id)
                    event = item;
        }
        if (!event)
            return false;  // deleted since it was announced
        const int playlist = event->GetPlaylist();
        // A playlist index outside the caller's range skips the mode test: with PlaylistCount 2,
        // index 2 goes straight to the on-air test and later passes -1 to ExecuteAsync. An empty
        // InAutomation counts as assist mode.
        if (!regardless && playlist >= 0 && playlist < iContext.PlaylistCount) {
            const bool automation = iContext.InAutomation && iContext.InAutomation(playlist);
            if (!((event->GetRunInAutomation() && automation) || (event->GetRunInAssist() && !automation)))
                return false;
        }
        auto* instance = dynamic_cast<TInstanceData*>(iInstance);
        // Without a TInstanceData the station counts as off air, so only events with RunOffAir go
        // on. The regardless flag does not bypass this test.
        const bool onAir = instance && instance->GetOnAir();
        if (!((event->GetRunOnAir() && onAir) || (event->GetRunOffAir() && !onAir)))
            return false;
        if (!event->GetNoLogging())
            Log(iInstance, SendalonTypes::lcInfo,
                FormatPercentS(TranslateText("Executing event %s"), {event->GetDescription()}));
        Ref<IActionList> actions = event->GetActions();
        if (!actions)
            return false;
        // Actions that name no playlist act on the event's own; -1 when it names none that exists.
        actions->ExecuteAsync(playlist >= 0 && playlist < iContext.PlaylistCount ? playlist : -1, 0);
        return true;
    } catch (...) {
        const QString text = CurrentExceptionText();
        Log(iInstance, SendalonTypes::lcError, text);
        if (iInstance && iInstance->HasOption(SendalonTypes::goDebugMode))
            SaveBugReport(text);
        return false;
    }
}
