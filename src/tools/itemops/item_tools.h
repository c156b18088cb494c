#pragma once
// Small operations over items, the instance and its services that many forms and components
// need: title texts, cue countdowns, container items, normalising a file item with the
// configured method, sending a mail with the configured server, the standard attributes and
// AutoMix rules merged over all databases, the playout engine, the preferred factory class,
// running a script file, resolving database references and finding a class attribute.
//
// They keep no state; the services they call do their own locking. The playout engine, the
// script host and the mail sender are modules (tools/expand/service_seams.h): while none is
// loaded the operations that need one raise "Engine not found" or "Module not found".
#include "classes/model/interface.h"
#include "playlist/playlist/database_lists_intf.h"  // IDatabaseListsProvider
#include "playlist/playlist/playlist_item_intf.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

class IAudioSource;
class IAutoMixRuleList;
class IFactoryClass;
class IInstanceData;
class IPlaylist;
class IPlayoutEngine;
class IProgressIndicator;
class IStandardAttributes;
class TClassInfo;
class TCustomAttribute;

// "Title - Artist", or the title alone when the artist is empty.
QString GetTitleArtistText(IPlaylistItem* iItem);
// "Artist - Title", or the title alone.
QString GetArtistTitleText(IPlaylistItem* iItem);

// The time from iPosition to the ramp points of the item (each held within cue-in and the
// effective display end), formatted with iPattern: only the nearest one after iPosition, or all
// ahead of it joined by iSeparator. oSeconds: the nearest one's, or the largest, time.
void FormatCueCountdown(IPlaylistItem* iItem, bool iOnlyNearest, const QString& iPattern, QString& oText,
                        double& oSeconds, const QString& iSeparator, double iPosition);
void FormatItemCueCountdown(IPlaylistItem* iItem, bool iOnlyNearest, const QString& iPattern, QString& oText,
                            const QString& iSeparator, double iPosition);
// At the source's position when it is given and cueable, else at the item's cue-in.
void FormatSourceCueCountdown(IPlaylistItem* iItem, IAudioSource* iSource, bool iOnlyNearest, QString& oText,
                              double& oSeconds, const QString& iSeparator, const QString& iPattern);
// The player's countdown: durations through FormatSeconds; with iShowZero a passed or unset
// point shows 0 (all three, or the nearest when none is ahead). Empty for an item that is not
// cueable.
QString GetCueCountdownText(IPlaylistItem* iItem, IAudioSource* iSource, const QString& iPattern,
                            const QString& iSeparator, bool iShowZero, bool iSuppressZeros, bool iOnlyNearest);

// A container item titled "Container" that plays iPlaylist's items: copies of them with
// iCopyItems, else the items themselves.
Ref<IPlaylistItem> CreateContainerFromItems(IInstanceData* iInstance, IPlaylist* iPlaylist, bool iCopyItems);
// The hook of an item as an item of its own is CreateHookItem of the hook containers
// (audio/mux/container_playlist_item.h).

// "not a file" for an item that is no file item; else its Normalize with the method of
// "Normalization" "Method" (true peak when absent or unknown).
void NormalizeFileItem(IInstanceData* iInstance, IPlaylistItem* iItem, IProgressIndicator* iProgress);

// The sender of a mail when "SMTP" names none: "Sendalon@" and the computer's name.
QString DefaultMailSenderAddress();
// Sends a text mail with the "SMTP" settings; an empty recipient is "DefaultRecipient".
// "Module not found" while no mail module is loaded; the sender's errors pass on.
void SendConfiguredEmail(IInstanceData* iInstance, const QString& iRecipient, const QString& iSubject,
                         const QString& iBody);

// A copy of the instance's standard attributes (empty when it has none) merged with those of
// every database of its list, in list order.
Ref<IStandardAttributes> GetMergedStandardAttributes(IInstanceData* iInstance);
// A copy of the instance's AutoMix rules (empty when it has none) with every database's rules
// appended, in list order.
Ref<IAutoMixRuleList> GetMergedAutoMixRules(IInstanceData* iInstance);

bool TryGetPlayoutEngine(IInstanceData* iInstance, Ref<IPlayoutEngine>& oEngine);
// "Engine not found" when there is none.
Ref<IPlayoutEngine> GetPlayoutEngine(IInstanceData* iInstance);

// The factory's class for iGUID with the highest priority, the first of equals; null when none.
Ref<IFactoryClass> GetPreferredFactoryClass(IInstanceData* iInstance, const QUuid& iGUID);

// Runs the script file through the script host; "Module not found" without one.
void RunScriptFile(IInstanceData* iInstance, const QString& iFileName, IPlaylist* iCurrentPlaylist);

// Offers iReference to every database of the instance that resolves references, in list order;
// true at the first that resolves it. oResult is cleared first.
bool ResolveDatabaseURL(IInstanceData* iInstance, const QString& iReference, bool iFlag, QString& oResult);

// The first attribute of iClass (and, with iSearchAncestors, of its ancestors, nearest first)
// that is a TAttribute; null when there is none.
const TCustomAttribute* FindClassAttribute(const TClassInfo& iClass, bool iSearchAncestors,
                                           bool (*iIsWanted)(const TCustomAttribute&));
template <class TAttribute>
const TAttribute* FindClassAttribute(const TClassInfo& iClass, bool iSearchAncestors)
{
    return static_cast<const TAttribute*>(FindClassAttribute(
        iClass, iSearchAncestors, [](const TCustomAttribute& A) { return dynamic_cast<const TAttribute*>(&A) != nullptr; }));
}

// A database that resolves references of its own ("dbserver:" and the like).
class IDatabaseReferenceResolver : public virtual IInterface {
public:
    virtual bool ResolveDBUrl(const QString& iReference, bool iFlag, QString& oResult) = 0;
};
