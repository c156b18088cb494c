/*
 * Keeps one process-wide set of template functions behind a mutex and passes expansion requests on
 * to it. The expanding functions copy the set under the lock and call it after the lock is
 * released, so a function may itself expand or install without deadlock, and a running call keeps
 * its functions when the set is replaced. A function that is not set gives back the unchanged
 * template, or null for the following items.
 */
#include "playlist/item/variable_language.h"

#include "classes/enums/enum_rtti.h"
#include "playlist/playlist/playlist_intf.h"

#include <mutex>

namespace {

std::mutex gLanguageMutex;
TVariableLanguage gLanguage;

TVariableLanguage Language()
{
    std::lock_guard lock(gLanguageMutex);
    return gLanguage;
}

}  // namespace

void InstallVariableLanguageHook(TVariableLanguage iLanguage)
{
    std::lock_guard lock(gLanguageMutex);
    gLanguage = std::move(iLanguage);
}

bool VariableLanguageInstalled()
{
    std::lock_guard lock(gLanguageMutex);
    // Only Expand decides; the other two functions may still be unset.
    return bool(gLanguage.Expand);
}

QString ExpandTemplate(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylistItem* iItem,
                       const QString& iTemplate)
{
    const TVariableLanguage language = Language();
    return language.Expand ? language.Expand(iInstance, iContext, iItem, iTemplate) : iTemplate;
}

QString ExpandTemplateAt(IInstanceData* iInstance, TDateTime iTime, IPlaylistItem* iItem, const QString& iTemplate)
{
    TExpandVariablesContext context;
    context.CurrentTime = iTime;
    return ExpandTemplate(iInstance, context, iItem, iTemplate);
}

QString ExpandLoggingTemplate(IInstanceData* iInstance, const TExpandVariablesContext& iContext, IPlaylist* iItems,
                              const QString& iTemplate)
{
    const TVariableLanguage language = Language();
    return language.ExpandLogging ? language.ExpandLogging(iInstance, iContext, iItems, iTemplate) : iTemplate;
}

Ref<IPlaylist> FollowingItemsOf(IInstanceData* iInstance, IPlaylistItem* iItem,
                                const SendalonTypes::TPlaylistItemTypes& iTypes)
{
    const TVariableLanguage language = Language();
    if (!language.FollowingItems)
        return {};
    std::uint64_t mask = 0;
    // Types of ordinal 1 and 3 give 2 + 8 = 10. Ordinals from 64 up have no bit in the mask, and
    // shifting that far would be undefined.
    for (int type = 0; type < EnumValueCount<SendalonTypes::TPlaylistItemType> && type < 64; ++type)
        if (iTypes.Contains(SendalonTypes::TPlaylistItemType(type)))
            mask |= std::uint64_t(1) << type;
    return language.FollowingItems(iInstance, iItem, mask);
}
