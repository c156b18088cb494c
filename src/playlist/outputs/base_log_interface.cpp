/*
 * Decides which logging events one output reports and when it reports that nothing is playing any
 * more. Log only posts the event to the object's own message handle, after the configured delay;
 * HandleMessage receives it, applies the filters and calls DoLog. It also tracks starts and stops
 * in fWasActive and fNotPlayingSeq, and after the last matching stop posts a second delayed
 * message that becomes the not-playing notice unless a new start overtakes it. The remaining
 * functions encode text, expand templates and resolve paths against the instance's root folder.
 */
#include "playlist/outputs/base_log_interface.h"

#include "app/instance/instance.h"
#include "classes/config/config_values.h"
#include "classes/files/file_tools.h"  // IInstanceFiles
#include "classes/persist/field_table.h"
#include "classes/texts/text_encoding.h"  // TextToWindows1252, UnicodeToEBULatin
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/item/variable_language.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QDir>

// Region 0 alone: what a new output starts with and what DoGetConfig treats as the default.
TSetOfByte CommonRegionOnly()
{
    TSetOfByte regions;
    regions.set(0);
    return regions;
}

// Uses the counts carried in the event, not the live ones, so a delayed message is still judged by
// the moment at which it was counted. Absent counts read as 0 and give false.
bool AnyPlaying(const TLoggingEventAndStats& iEvent, const TPlaylistItemTypes& iTypes, const TSetOfByte& iRegions)
{
    for (int type = 0; type < EnumValueCount<TPlaylistItemType>; ++type) {
        if (!iTypes.Contains(TPlaylistItemType(type)))
            continue;
        for (int region = 0; region < LOGGING_STATS_REGIONS; ++region)
            if (iRegions.test(std::size_t(region)) && iEvent.Count(TPlaylistItemType(type), std::uint8_t(region)) > 0)
                return true;
    }
    return false;
}

namespace {
int DelayMs(std::int32_t iSeconds)
{
    // Clamps in seconds and multiplies in 64 bits before narrowing: -3 gives 0, 5 gives 5000 as
    // long as the limit allows it, and larger values stop at the limit.
    return int(std::clamp<std::int64_t>(iSeconds, 0, TBaseLogInterface::MAX_DELAY_SECONDS) * 1000);
}
}  // namespace

void TBaseLogInterface::DeclareClass(TClassDecl& c)
{
    c.TypeDescription("Logging interface")
        .Queue(mqtLogging)
        .Add<PersistentXMLNodeNameAttribute>(QStringLiteral("LogInterface"))
        .Add(PersistentFields<TBaseLogInterface>());
}

void TBaseLogInterface::DeclareFields(TFieldDecl<TBaseLogInterface>& f)
{
    using C = TBaseLogInterface;
    f.EnumSetList(&C::fScope, "Scope", "OnStart").Change(ctSettings);
    f.EnumSetList(&C::fIncludeItemTypes, "IncludeItemTypes", "All").Change(ctSettings);
    f.EnumSetList(&C::fOptions, "Options", "All").Change(ctSettings);
    f.Integer(&C::fDelay, "Delay", 0).Change(ctSettings);
    f.OnOff(&C::fDelayMilliseconds, "DelayMilliseconds", false).Change(ctSettings);
    f.Integer(&C::fNotPlayingDelay, "NotPlayingDelay", 10).Change(ctSettings);
    f.Enum(&C::fTextEncoding, "TextEncoding", "Default").Change(ctSettings);
}

TBaseLogInterface::TBaseLogInterface(IInstanceData* iInstance) : TConfigObject(iInstance), fRegions(CommonRegionOnly()) {}

Ref<IConfigValues> TBaseLogInterface::DoGetConfig()
{
    Ref<IConfigValues> config = TConfigObject::DoGetConfig();
    // Left out when it equals the default. DoSetConfig reads a missing entry as "0", so the two
    // defaults have to stay the same.
    if (fRegions != CommonRegionOnly())
        config->WriteString(QStringLiteral("Regions"), ByteSetToText(fRegions));
    return config;
}

void TBaseLogInterface::DoSetConfig(IConfigValues* iConfig)
{
    TConfigObject::DoSetConfig(iConfig);
    TSetOfByte all;
    all.set();
    fRegions = ByteSetFromText(iConfig->ReadString(QStringLiteral("Regions"), QStringLiteral("0")), all);
}

void TBaseLogInterface::Log(const TLoggingEventAndStats& iEvent)
{
    int delay = 0;
    {
        // The scope ends before the message is posted; only the delay is read under it.
        TReadScope read(*this);
        delay = DelayMs(fDelay);
    }
    // Nothing is filtered at this point. The settings are checked when the message arrives, so a
    // change made during the delay also applies to events already waiting.
    PostDataMessageDelayed(GetMessageHandle(), delay, MSG_LOG_EVENT, {}, Ref<IInterface>(new TDataWrapper<TLoggingEventAndStats>(iEvent)));
}

QByteArray TBaseLogInterface::EncodeText(const QString& iText)
{
    // The file form of "ANSI" is UTF-8 (a file may hold anything); an output's peer asked for
    // the 8-bit code page, so it gets Windows-1252.
    switch (ReadField(fTextEncoding)) {
    case SendalonTypes::teUTF8: return iText.toUtf8();
    case SendalonTypes::teEBULatin: return UnicodeToEBULatin(iText);
    default: return TextToWindows1252(iText);
    }
}

QString TBaseLogInterface::ExpandLoggingVars(const QString& iTemplate, const TInternalLoggingEvent& iEvent)
{
    return ExpandLoggingTemplate(Instance(), TExpandVariablesContext::FromLoggingEvent(iEvent.Event), iEvent.Items.get(),
                                 iTemplate);
}

void TBaseLogInterface::HandleMessage(const TMessageRec& iMessage)
{
    TConfigObject::HandleMessage(iMessage);
    if (iMessage.MessageType != MSG_LOG_EVENT && iMessage.MessageType != MSG_NOTPLAYING)
        return;
    auto* wrapper = dynamic_cast<IDataWrapper<TLoggingEventAndStats>*>(iMessage.ExtData.get());
    if (!wrapper)
        return;
    TLoggingEventAndStats event = wrapper->GetData();
    if (iMessage.MessageType == MSG_NOTPLAYING) {
        // Every accepted start raises fNotPlayingSeq, so a different number means that something
        // has started since this notice was scheduled. A notice posted with 4 is dropped once a
        // start has made it 5.
        if (event.Event.NotPlayingSeq != fNotPlayingSeq)
            return;
        TInternalLoggingEvent notice;
        notice.Event.CurrentTimestamp = event.Event.CurrentTimestamp;
        notice.Event.Scope = SendalonTypes::lsoNotPlaying;
        // The notice belongs to no real item; the dummy spares DoLog a null one.
        notice.Event.Item = Create<TDummyPlaylistItem>(Instance());
        DoLog(notice);
        return;
    }
    if (!fEnabled || !fActive || !event.Event.Item)
        return;
    if (!fIncludeItemTypes.Contains(event.Event.Item->GetItemType()) || !fRegions.test(event.Event.Region))
        return;
    // OnAir is the state at the start of the play, so a ticket's start and stop are treated alike
    // here unless the options change in between.
    if (!event.Event.OnAir && fOptions.Contains(SendalonTypes::lioDisableOffAir))
        return;
    // The scope governs reporting only. The tracking below also sees starts and stops that are not
    // reported, so an output set to the not-playing scope alone still works.
    if (fScope.Contains(event.Event.Scope)) {
        TInternalLoggingEvent report;
        report.Event = event.Event;
        report.Items = FollowingItemsOf(Instance(), event.Event.Item.get(), fIncludeItemTypes);
        DoLog(report);
    }
    if (event.Event.Scope == SendalonTypes::lsoOnStart) {
        fWasActive = true;
        ++fNotPlayingSeq;
    } else if (event.Event.Scope == SendalonTypes::lsoOnStop && fWasActive) {
        // When two matching items overlap, the first stop finds the other still counted and
        // schedules nothing; the second stop does.
        if (!AnyPlaying(event, fIncludeItemTypes, fRegions)) {
            // Cleared even when no notice is wanted, and a further stop without a new start does
            // not schedule a second one.
            fWasActive = false;
            if (fScope.Contains(SendalonTypes::lsoNotPlaying)) {
                event.Event.NotPlayingSeq = fNotPlayingSeq;
                PostDataMessageDelayed(GetMessageHandle(), DelayMs(fNotPlayingDelay), MSG_NOTPLAYING, {},
                                       Ref<IInterface>(new TDataWrapper<TLoggingEventAndStats>(event)));
            }
        }
    }
}

QString InstanceRootFolder(IInstanceData* iInstance)
{
    // Tries the concrete instance class, then the files interface. An empty result means neither
    // is available, and AbsoluteToRoot then falls back to the current directory.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        return instance->GetRootFolder();
    if (Ref<IInstanceFiles> files = QueryRef<IInstanceFiles>(iInstance))
        return files->GetRootFolder();
    return QString();
}

QString AbsoluteToRoot(IInstanceData* iInstance, const QString& iPath)
{
    // An empty path stays empty, so that an unset path does not turn into the root folder itself.
    if (iPath.isEmpty() || QDir::isAbsolutePath(iPath))
        return iPath;
    const QString root = InstanceRootFolder(iInstance);
    // With the root C:/Radio, the path logs/a.txt becomes C:/Radio/logs/a.txt.
    return root.isEmpty() ? QDir::current().absoluteFilePath(iPath) : QDir(root).absoluteFilePath(iPath);
}
