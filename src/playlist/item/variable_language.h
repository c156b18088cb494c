#pragma once
// The variable language of templates ("%a - %b", "News-%Y-%M-%D", stream URLs with a date)
// lives in the tools area, above the item model, the audio items, streaming and the
// now-playing outputs that use it. They reach it through this hook, which the program installs
// at start-up (InstallVariableLanguage in tools/expand). Until one is installed, templates are
// used as they stand and an item has no following items: a missing hook never fails a caller.
//
// The hook is process-wide and may be replaced at any time; callers take a copy under a lock,
// so any thread may expand.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"  // Ref
#include "classes/system/date_time.h"

#include <QtCore/QString>

#include <cstdint>
#include <functional>

class IInstanceData;
class IPlaylist;
class IPlaylistItem;

// The values of a template that do not come from the item.
struct TExpandVariablesContext {
    TDateTime CurrentTime = -1.0;  // -1: now, on the instance's clock
    double ActualDuration = 0;     // seconds the item actually played
    TDateTime StartTime = 0;
    QString UniqueID;
    std::int32_t Index = 0;  // a running number (export file names)
    QString CurrentTitle;
    std::uint8_t Region = 0;

    static TExpandVariablesContext Default() { return {}; }
    // From a now-playing logger event (playlist/logs/now_playing_logger.h); Index is 0.
    template <class TEvent>
    static TExpandVariablesContext FromLoggingEvent(const TEvent& iEvent)
    {
        TExpandVariablesContext result;
        result.CurrentTime = iEvent.CurrentTimestamp;
        result.ActualDuration = iEvent.ActualDuration;
        result.StartTime = iEvent.StartTime;
        result.UniqueID = iEvent.UniqueID;
        result.CurrentTitle = iEvent.CurrentTitle;
        result.Region = iEvent.Region;
        return result;
    }
};

struct TVariableLanguage {
    // The plain form; the item may be null.
    std::function<QString(IInstanceData*, const TExpandVariablesContext&, IPlaylistItem*, const QString&)> Expand;
    // The form with "+" over a list of items (the reported item first); the list may be null.
    std::function<QString(IInstanceData*, const TExpandVariablesContext&, IPlaylist*, const QString&)> ExpandLogging;
    // The item, then the items after it on air whose types are in the mask (bit n for the item
    // type of ordinal n), with their expected start times.
    std::function<Ref<IPlaylist>(IInstanceData*, IPlaylistItem*, std::uint64_t)> FollowingItems;
};

void InstallVariableLanguageHook(TVariableLanguage iLanguage);
bool VariableLanguageInstalled();

// Through the installed hook; the template unchanged without one.
QString ExpandTemplate(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylistItem* iItem,
                       const QString& iTemplate);
// The template at iTime (with the instance's clock for -1) for iItem (may be null).
QString ExpandTemplateAt(IInstanceData* iInstance, TDateTime iTime, IPlaylistItem* iItem, const QString& iTemplate);
QString ExpandLoggingTemplate(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylist* iItems,
                              const QString& iTemplate);
// The item and the items after it on air whose types are in iTypes. Null without a hook: the
// caller then has the item alone.
Ref<IPlaylist> FollowingItemsOf(IInstanceData* iInstance, IPlaylistItem* iItem,
                                const SendalonTypes::TPlaylistItemTypes& iTypes);
