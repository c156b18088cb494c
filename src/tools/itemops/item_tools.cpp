/*
 * Implements helpers that read items directly or reach services through the instance. The
 * countdown functions all work from the same three ramp points and differ in where the position
 * comes from and who does the formatting. The merge functions start from a list of their own and
 * add what each database in the instance's list provides, holding a read scope while they walk it.
 * Operations that need a module look it up on each call, so one that is loaded later is found
 * without any registration here.
 */
#include "tools/itemops/item_tools.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "audio/mux/container_playlist_item.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_conv.h"
#include "classes/envelope/envelope.h"
#include "classes/model/class_attributes.h"
#include "classes/system/system_info.h"
#include "classes/texts/time_text.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/cue/cue_countdown.h"
#include "playlist/cue/cue_data.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/playlist/automix_intf.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/search/standard_attributes.h"
#include "playlist/tools/automix_rules.h"
#include "playout/engine/playout_engine.h"
#include "tools/expand/service_seams.h"

#include <QtCore/QStringList>

#include <algorithm>

using namespace SendalonTypes;

namespace {

const QString kMainPart = QStringLiteral("Sendalon");

// Only the second part is tested: ("A", "") gives "A", but ("", "B") gives " - B". That is why
// GetArtistTitleText, whose optional part comes first, does its own test. Both values go into one
// arg call, so a "%2" inside a title stays as text.
QString JoinPair(const QString& iFirst, const QString& iSecond)
{
    return iSecond.isEmpty() ? iFirst : QStringLiteral("%1 - %2").arg(iFirst, iSecond);
}

// The countdown target of a ramp point: held within cue-in and the effective display end.
double CountdownTarget(IPlaylistItem* iItem, double iPoint)
{
    // The upper limit is applied first and the lower one last, so cue-in wins should the display
    // end lie before it. With cue-in 5 and display end 40, a point at 50 becomes 40 and a point at
    // 2 becomes 5.
    return std::max(std::min(iPoint, iItem->GetEffectiveDisplayEnd()), iItem->GetCuePosition(ptCueIn));
}

std::array<double, 3> RampPoints(IPlaylistItem* iItem)
{
    return {iItem->GetCuePosition(ptRamp1), iItem->GetCuePosition(ptRamp2), iItem->GetCuePosition(ptRamp3)};
}

double SourcePosition(IPlaylistItem* iItem, IAudioSource* iSource)
{
    // The null test must come first, because callers may pass no source at all.
    return iSource && iSource->IsCueable() ? iSource->GetPosition() : iItem->GetCuePosition(ptCueIn);
}

}  // namespace

QString GetTitleArtistText(IPlaylistItem* iItem) { return JoinPair(iItem->GetTitle(), iItem->GetArtist()); }

QString GetArtistTitleText(IPlaylistItem* iItem)
{
    const QString artist = iItem->GetArtist();
    return artist.isEmpty() ? iItem->GetTitle() : QStringLiteral("%1 - %2").arg(artist, iItem->GetTitle());
}

void FormatCueCountdown(IPlaylistItem* iItem, bool iOnlyNearest, const QString& iPattern, QString& oText,
                        double& oSeconds, const QString& iSeparator, double iPosition)
{
    // Both outputs are reset before anything else, so with no point ahead the caller gets an empty
    // text and 0 seconds.
    oText.clear();
    oSeconds = 0;
    const auto format = [&](double iRemaining) {
        return FormatDateTimeEx(iPattern, false, SecondsToDateTime(iRemaining));
    };
    const std::array<double, 3> points = RampPoints(iItem);
    if (iOnlyNearest) {
        // 0 can mean "none found yet" because only points above 0 are accepted. The raw points are
        // compared here; the limits of CountdownTarget are applied to the winner alone.
        double nearest = 0;
        for (double point : points)
            if (point > 0 && point > iPosition && (nearest == 0 || point < nearest))
                nearest = point;
        if (nearest > 0) {
            oSeconds = CountdownTarget(iItem, nearest) - iPosition;
            oText = format(oSeconds);
        }
        return;
    }
    // With points 10, 0 and 25, position 4, cue-in 0 and display end 20, the unset point is
    // skipped and the others give 6 and 16 seconds, the last one being held at 20. The text then
    // has two parts and oSeconds is 16. With iOnlyNearest the same input gives 6 for both.
    for (double point : points) {
        // A skipped point leaves no gap in the text, so the place of a part does not tell which
        // ramp point it belongs to.
        if (point <= 0 || point <= iPosition)
            continue;
        const double remaining = CountdownTarget(iItem, point) - iPosition;
        if (!oText.isEmpty())
            oText += iSeparator;
        oText += format(remaining);
        oSeconds = std::max(oSeconds, remaining);
    }
}

void FormatItemCueCountdown(IPlaylistItem* iItem, bool iOnlyNearest, const QString& iPattern, QString& oText,
                            const QString& iSeparator, double iPosition)
{
    // The shared function has to report the seconds somewhere; this variant drops them.
    double seconds = 0;
    FormatCueCountdown(iItem, iOnlyNearest, iPattern, oText, seconds, iSeparator, iPosition);
}

void FormatSourceCueCountdown(IPlaylistItem* iItem, IAudioSource* iSource, bool iOnlyNearest, QString& oText,
                              double& oSeconds, const QString& iSeparator, const QString& iPattern)
{
    FormatCueCountdown(iItem, iOnlyNearest, iPattern, oText, oSeconds, iSeparator, SourcePosition(iItem, iSource));
}

QString GetCueCountdownText(IPlaylistItem* iItem, IAudioSource* iSource, const QString& iPattern,
                            const QString& iSeparator, bool iShowZero, bool iSuppressZeros, bool iOnlyNearest)
{
    // The cue positions are read only after this test; the Format functions above do not make it
    // themselves.
    if (!iItem->IsCueable())
        return QString();
    // The ramp points are passed on unlimited, together with cue-in and the display end, because
    // CountdownTarget is not applied on this path.
    const TCueCountdownPoints points {iItem->GetCuePosition(ptCueIn), iItem->GetEffectiveDisplayEnd(), RampPoints(iItem)};
    return CueCountdownText(points, SourcePosition(iItem, iSource), iPattern, iSeparator, iShowZero, iSuppressZeros,
                            iOnlyNearest);
}

Ref<IPlaylistItem> CreateContainerFromItems(IInstanceData* iInstance, IPlaylist* iPlaylist, bool iCopyItems)
{
    // The query also gives null when the created object is not a container item, so the error
    // below covers that case as well as a class that could not be created.
    Ref<IContainerPlaylistItem> container =
        QueryRef<IContainerPlaylistItem>(FactoryOf(iInstance)->CreateObjectByClassID(IID_IPlaylistItem, QStringLiteral("Container")));
    if (!container)
        throw Exception(QStringLiteral("Invalid class ID: Container"));
    container->SetTitle(TranslateText("Container"));
    if (iCopyItems)
        container->GetPlaylist()->Copy(iPlaylist);
    else
        container->GetPlaylist()->Assign(iPlaylist);
    // The new reference is taken while the local one still holds the object, so the container
    // outlives this function.
    return Ref<IPlaylistItem>(container.get());
}

void NormalizeFileItem(IInstanceData* iInstance, IPlaylistItem* iItem, IProgressIndicator* iProgress)
{
    // Checked before the configuration is read, so an item of another kind fails whatever the
    // settings say.
    IFileItem* file = AsFileItem(iItem);
    if (!file)
        throw Exception(TranslateText("not a file"));
    const QString key =
        iInstance->GetConfig()->ReadString(kMainPart, QStringLiteral("Normalization"), QStringLiteral("Method"), QString());
    file->Normalize(TEnum<TNormalizationMethod>::FromKey(key, nmTruePeak, true), iProgress);
}

QString DefaultMailSenderAddress() { return QStringLiteral("Sendalon@") + GetComputerNameCached(); }

void SendConfiguredEmail(IInstanceData* iInstance, const QString& iRecipient, const QString& iSubject,
                         const QString& iBody)
{
    IConfiguration* config = iInstance->GetConfig();
    const QString smtp = QStringLiteral("SMTP");
    TMailSettings settings;
    settings.Host = config->ReadString(kMainPart, smtp, QStringLiteral("Host"), QString());
    settings.Port = config->ReadInteger(kMainPart, smtp, QStringLiteral("Port"), 25);
    // A missing key reads as an empty text, which falls back to encNone.
    const TSMTPEncryption encryption = TEnum<TSMTPEncryption>::FromKey(
        config->ReadString(kMainPart, smtp, QStringLiteral("Encryption"), QString()), encNone, true);
    // STARTTLS sets both flags, SSL sets only the first, and no encryption leaves both false. The
    // mail module has to tell the two encrypted modes apart by RequireTLS.
    settings.SSL = encryption == encSTARTTLS || encryption == encSSL;
    settings.RequireTLS = encryption == encSTARTTLS;
    settings.User = config->ReadString(kMainPart, smtp, QStringLiteral("User"), QString());
    settings.Password = config->ReadPassword(kMainPart, smtp, QStringLiteral("Password"), QString());
    settings.Sender = config->ReadString(kMainPart, smtp, QStringLiteral("SenderAddress"), DefaultMailSenderAddress());
    // If the configured default is missing too, the recipient stays empty and is passed to the
    // mail module that way.
    const QString recipient =
        iRecipient.isEmpty() ? config->ReadString(kMainPart, smtp, QStringLiteral("DefaultRecipient"), QString()) : iRecipient;
    Ref<IMailModule> mail = FindMailModule(iInstance);
    if (!mail)
        throw Exception(QStringLiteral("Module not found"));
    mail->SendMail(settings, recipient, iSubject, iBody);
}

Ref<IStandardAttributes> GetMergedStandardAttributes(IInstanceData* iInstance)
{
    // Merging goes into a new list, so the instance's own attributes are only read.
    Ref<IStandardAttributes> result = NewStandardAttributeList(iInstance);
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    // The instance's lists are reached through TInstanceData, so any other implementation of the
    // interface gets the empty list.
    if (!instance)
        return result;
    if (Ref<IStandardAttributes> own = QueryRef<IStandardAttributes>(instance->GetStandardAttributes()))
        result->Merge(own.get());
    if (IConfigObjectList* databases = instance->GetDatabases()) {
        // Held over the whole loop, so that the count and the items fetched by index belong to the
        // same state of the list.
        TReadScope read(*databases);
        for (int i = 0; i < databases->GetCount(); ++i)
            if (Ref<IDatabaseListsProvider> database = QueryRef<IDatabaseListsProvider>(databases->GetItem(i)))
                if (Ref<IStandardAttributes> lists = database->GetStandardAttributes())
                    result->Merge(lists.get());
    }
    return result;
}

Ref<IAutoMixRuleList> GetMergedAutoMixRules(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    Ref<IAutoMixRuleList> result;
    // Cloned because the databases' rules are appended below, which would otherwise change the
    // instance's own list.
    if (instance && instance->GetAutoMixRules())
        result = QueryRef<IAutoMixRuleList>(instance->GetAutoMixRules()->CloneList());
    // Covers an instance of another type, one without rules, and a clone that does not offer the
    // rule list interface.
    if (!result)
        result = Ref<IAutoMixRuleList>(Create<TAutoMixRuleList>(iInstance, true).get());
    if (IConfigObjectList* databases = instance ? instance->GetDatabases() : nullptr) {
        TReadScope read(*databases);
        // Databases that provide no lists, or whose rule list is null, are passed over. The
        // instance's own rules stay in front of all appended ones.
        for (int i = 0; i < databases->GetCount(); ++i)
            if (Ref<IDatabaseListsProvider> database = QueryRef<IDatabaseListsProvider>(databases->GetItem(i)))
                if (Ref<IAutoMixRuleList> rules = database->GetAutoMixRules())
                    result->Append(rules.get(), true);
    }
    return result;
}

bool TryGetPlayoutEngine(IInstanceData* iInstance, Ref<IPlayoutEngine>& oEngine)
{
    oEngine.reset();
    // The result is false both when no module is found and when the module has no engine to give;
    // GetPlayoutEngine raises the same error for either.
    if (Ref<IPlayoutModule> playout = FindPlayoutModule(iInstance))
        oEngine = playout->GetEngine();
    return bool(oEngine);
}

Ref<IPlayoutEngine> GetPlayoutEngine(IInstanceData* iInstance)
{
    Ref<IPlayoutEngine> engine;
    if (!TryGetPlayoutEngine(iInstance, engine))
        throw Exception(QStringLiteral("Engine not found"));
    return engine;
}

Ref<IFactoryClass> GetPreferredFactoryClass(IInstanceData* iInstance, const QUuid& iGUID)
{
    Ref<IFactoryClass> best;
    // The strict comparison keeps the earlier candidate on a tie: with priorities 1, 3, 3 the
    // second one is returned.
    for (const Ref<IFactoryClass>& candidate : FactoryOf(iInstance)->GetClasses(iGUID))
        if (!best || candidate->GetClassPriority() > best->GetClassPriority())
            best = candidate;
    return best;
}

void RunScriptFile(IInstanceData* iInstance, const QString& iFileName, IPlaylist* iCurrentPlaylist)
{
    Ref<IScriptingModule> scripting = FindScriptingModule(iInstance);
    if (!scripting)
        throw Exception(QStringLiteral("Module not found"));
    scripting->RunScript(iFileName, iCurrentPlaylist);
}

bool ResolveDatabaseURL(IInstanceData* iInstance, const QString& iReference, bool iFlag, QString& oResult)
{
    // Cleared once, before the list is walked. The return value, not an empty oResult, tells
    // callers whether the reference was resolved.
    oResult.clear();
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IConfigObjectList* databases = instance ? instance->GetDatabases() : nullptr;
    if (!databases)
        return false;
    // The databases' resolvers are called while this read scope is held.
    TReadScope read(*databases);
    for (int i = 0; i < databases->GetCount(); ++i)
        if (Ref<IDatabaseReferenceResolver> client = QueryRef<IDatabaseReferenceResolver>(databases->GetItem(i)))
            if (client->ResolveDBUrl(iReference, iFlag, oResult))
                return true;
    return false;
}

const TCustomAttribute* FindClassAttribute(const TClassInfo& iClass, bool iSearchAncestors,
                                           bool (*iIsWanted)(const TCustomAttribute&))
{
    // Without iSearchAncestors the step yields null and the loop ends after iClass itself; with
    // it, the walk ends at the class that has no parent. The pointer returned belongs to the class
    // information, so callers must not delete it.
    for (const TClassInfo* c = &iClass; c; c = iSearchAncestors ? c->Parent() : nullptr)
        for (const TAttributePtr& attribute : c->OwnAttributes())
            if (attribute && iIsWanted(*attribute))
                return attribute.get();
    return nullptr;
}
