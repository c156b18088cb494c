/*
 * Holds what the pages of the item dialog share: the clone, the original, the playback, and a
 * registry of page classes. LoadItem empties the page through ReleaseItem before it takes the new
 * item and lets the subclass fill its controls. The registry is guarded by a mutex and hands out a
 * copy of its list, so pages are created without holding the lock.
 */
#include "gui/itemprops/edit_item_page.h"

#include "playout/sources/source_control.h"

#include <QtCore/QMutex>

#include <utility>

TBaseEditPlaylistItemPageForm::TBaseEditPlaylistItemPageForm(QWidget* iParent, IInstanceData* iInstance)
    : QWidget(iParent), fInstance(iInstance)
{
    setAutoFillBackground(false);
}

TBaseEditPlaylistItemPageForm::~TBaseEditPlaylistItemPageForm() = default;

void TBaseEditPlaylistItemPageForm::SetSourceControl(ISourceControl* iValue)
{
    fSourceControl = Ref<ISourceControl>(iValue);
}

void TBaseEditPlaylistItemPageForm::LoadItem(const TEditPlaylistItemPageItemInfo& iItemInfo)
{
    ReleaseItem();
    fItemInfo = iItemInfo;
    fItem = iItemInfo.Item;
    fOriginalItem = iItemInfo.OriginalItem;
    LoadFromItem();
}

void TBaseEditPlaylistItemPageForm::ReleaseItem()
{
    fItem = nullptr;
    fOriginalItem = nullptr;
    fSourceControl = nullptr;
    fItemInfo = {};
    // Called last, so an override already finds Item() and SourceControl() null. It also runs on a
    // page that had no item.
    DoReleaseItem();
}

namespace {

struct TRegistry {
    QMutex Lock;
    int NextToken = 1;
    std::vector<std::pair<int, TEditPlaylistItemPageClass>> Classes;
};

TRegistry& Registry()
{
    // Made on first use, so registering works even during static initialisation.
    static TRegistry registry;
    return registry;
}

} // namespace

int TEditPlaylistItemPages::Register(TEditPlaylistItemPageClass iClass)
{
    TRegistry& registry = Registry();
    QMutexLocker lock(&registry.Lock);
    const int token = registry.NextToken++;
    registry.Classes.emplace_back(token, std::move(iClass));
    return token;
}

void TEditPlaylistItemPages::Unregister(int iToken)
{
    TRegistry& registry = Registry();
    QMutexLocker lock(&registry.Lock);
    std::erase_if(registry.Classes, [iToken](const auto& iEntry) { return iEntry.first == iToken; });
}

std::vector<TEditPlaylistItemPageClass> TEditPlaylistItemPages::Classes()
{
    TRegistry& registry = Registry();
    QMutexLocker lock(&registry.Lock);
    std::vector<TEditPlaylistItemPageClass> result;
    for (const auto& entry : registry.Classes)
        result.push_back(entry.second);
    return result;
}

int PageInsertIndex(const std::vector<int>& iPriorities, int iPriority)
{
    // With {10, 20, 30}, priority 20 gives index 1 and priority 40 gives 3, the end.
    for (std::size_t i = 0; i < iPriorities.size(); ++i)
        if (iPriorities[i] >= iPriority)
            return int(i);
    return int(iPriorities.size());
}
