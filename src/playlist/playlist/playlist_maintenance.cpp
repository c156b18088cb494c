// AutoMix, the error check and dynamic content: the maintenance runs over a whole playlist.
//
// Whatever opens audio (the error check, refreshing dynamic items) runs without the playlist's
// lock: the on-air playlist shares that lock with its items and its players, and a check that
// waits on a slow share or a dead stream must not hold them up. Such a run takes its own
// references to the items under the read lock, works on them unlocked, and writes the results
// back under the update lock to the positions the items hold by then; an item that left the
// list meanwhile is passed over.
#include "playlist/playlist/playlist.h"

#include "app/instance/instance.h"
#include "classes/persist/progress.h"
#include "classes/xml/strings.h"
#include "playlist/playlist/automix_intf.h"

#include <vector>

using namespace SendalonTypes;

namespace {

// Sets or clears pisfError of the position; the metadata reports a real change itself.
void MarkError(TPlaylistItemMetadata* iMetadata, bool iError)
{
    if (!iMetadata)
        return;
    TPlaylistItemStatusFlags flags = iMetadata->GetStatusFlags();
    flags.Set(pisfError, iError);
    iMetadata->SetStatusFlags(flags);
}

}  // namespace

Ref<IAutoMixRuleList> TPlaylist::GetAutoMixRules()
{
    auto* instance = dynamic_cast<IInstanceLists*>(Instance());
    if (!instance || !instance->GetAutoMixRules())
        return {};
    return QueryRef<IAutoMixRuleList>(instance->GetAutoMixRules()->CloneList());
}

void TPlaylist::DoDynamicContentChanged(int) {}

void TPlaylist::AutoMix()
{
    TUpdateScope<TPlaylist> update(*this);
    Ref<IAutoMixRuleList> rules = GetAutoMixRules();
    AutoMixWithRules(rules.get());
}

bool TPlaylist::IsKeptByAutoMix(int iIndex) { return DoGetPlaylistItem(iIndex)->GetAutoMixLocked(); }

void TPlaylist::AutoMixWithRules(IAutoMixRuleList* iRules)
{
    TUpdateScope<TPlaylist> update(*this);
    const int count = GetCount();
    // The rules start from the state the operator made, not from the last run's.
    std::vector<char> locked(std::size_t(count), 0);
    for (int i = 0; i < count; ++i) {
        locked[std::size_t(i)] = IsKeptByAutoMix(i);
        if (!locked[std::size_t(i)])
            DoGetPlaylistItem(i)->RevertSnapshot();
    }
    if (!iRules)
        return;
    for (int i = 0; i + 1 < count; ++i)
        if (!locked[std::size_t(i)] && !locked[std::size_t(i) + 1])
            iRules->Execute(DoGetPlaylistItem(i), DoGetPlaylistItem(i + 1));
}

int TPlaylist::ErrorCheck(IStrings* iMessages, IProgressIndicator* iProgressIndicator)
{
    Ref<IProgressIndicator> indicator(iProgressIndicator);
    EnsureProgressIndicator(indicator);

    std::vector<Ref<IPlaylistItem>> items;
    {
        TReadScope<TPlaylist> read(*this);
        const int count = GetCount();
        items.reserve(std::size_t(count));
        for (int i = 0; i < count; ++i)
            items.emplace_back(DoGetPlaylistItem(i));
    }

    Ref<IProgressIndicatorAccess> progress = indicator->StartProgressWithCount(std::int64_t(items.size()), rmNumber);
    std::vector<char> failed(items.size(), 0);
    int failures = 0;
    for (std::size_t i = 0; i < items.size(); ++i) {
        IPlaylistItem* item = items[i].get();
        const QString summary = item->GetSummary();
        Ref<IProgressIndicator> sub = progress->CreateProgressIndicator(summary, true, acNever);
        Ref<IProgressIndicatorAccess> task = sub->StartProgress();
        const QString message = item->ErrorCheck();
        if (message.isEmpty())
            continue;
        task->SetError(message);
        if (iMessages)
            iMessages->Add(QStringLiteral("%1: %2").arg(summary, message));
        failed[i] = 1;
        ++failures;
    }

    TUpdateScope<TPlaylist> update(*this);
    for (std::size_t i = 0; i < items.size(); ++i) {
        const int index = IndexOf(items[i].get());
        if (index >= 0)
            MarkError(DoGetPlaylistItemMetadata(index), failed[i] != 0);
    }
    return failures;
}

QString TPlaylist::ErrorCheckItem(int iIndex)
{
    Ref<IPlaylistItem> item = GetItem(iIndex);
    const QString message = item->ErrorCheck();
    TUpdateScope<TPlaylist> update(*this);
    const int index = IndexOf(item.get());
    if (index >= 0)
        MarkError(DoGetPlaylistItemMetadata(index), !message.isEmpty());
    return message;
}

bool TPlaylist::HandleDynamicContent(bool iAllItems)
{
    std::vector<Ref<IPlaylistItem>> items;
    {
        TReadScope<TPlaylist> read(*this);
        const int count = GetCount();
        for (int i = 0; i < count; ++i) {
            IPlaylistItem* item = DoGetPlaylistItem(i);
            if (iAllItems || item->IsDynamicContent())
                items.emplace_back(item);
        }
    }
    std::vector<Ref<IPlaylistItem>> changed;
    for (const Ref<IPlaylistItem>& item : items)
        if (item->UpdateDynamicContent())
            changed.push_back(item);
    if (changed.empty())
        return false;

    TUpdateScope<TPlaylist> update(*this);
    for (const Ref<IPlaylistItem>& item : changed) {
        const int index = IndexOf(item.get());
        if (index >= 0)
            DoDynamicContentChanged(index);
    }
    if (DoGetAutoAutoMix())
        AutoMix();
    return false;
}
