#pragma once
// The base of every now-playing output (files, databases, e-mail, web services, streaming
// servers, network peers): the settings they share, the decision which logger events an output
// reports (scope, item types, regions, off-air events), the delay, the "not playing" notice
// once nothing of interest plays, and the hand-over to the output's own step (DoLog).
//
// Log runs on the logger's worker and only posts; everything else runs on the output's queue
// (the shared "Logging" dispatcher) under the output's lock.
#include "app/syslog/log_interfaces.h"
#include "playlist/logs/now_playing_logger.h"
#include "classes/texts/byte_set.h"

using SendalonTypes::TLoggingScopeOptions;
using SendalonTypes::TLogInterfaceOptions;
using SendalonTypes::TPlaylistItemTypes;

// Whether the counts of iEvent show an item of one of iTypes playing in one of iRegions.
bool AnyPlaying(const TLoggingEventAndStats& iEvent, const TPlaylistItemTypes& iTypes, const TSetOfByte& iRegions);
// {0}, the common region alone: what outputs and encoder connections follow unless told otherwise.
TSetOfByte CommonRegionOnly();
// The instance's root folder; empty without one.
QString InstanceRootFolder(IInstanceData* iInstance);
// A relative path taken against the instance's root folder (the process's current folder
// without one); an absolute or empty path as it is. What the outputs write lies there.
QString AbsoluteToRoot(IInstanceData* iInstance, const QString& iPath);

class IPlaylist;

// What an output reports: the event, and the reported item followed by the items after it on
// air (of the output's item types, with their expected start times). Null for the "not
// playing" notice, and when no variable language is installed.
struct TInternalLoggingEvent {
    TLoggingEvent Event;
    Ref<IPlaylist> Items;
};

class TBaseLogInterface : public TConfigObject, public virtual ILogInterface {
    SENDALON_CLASS(TBaseLogInterface, TConfigObject)
public:
    static constexpr std::uint32_t ctSettings = 0x100;

    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseLogInterface>& f);

    explicit TBaseLogInterface(IInstanceData* iInstance);

    void Log(const TLoggingEventAndStats& iEvent) override;

    TLoggingScopeOptions GetScope() { return ReadField(fScope); }
    void SetScope(const TLoggingScopeOptions& iValue) { WriteField(fScope, iValue, ctSettings); }
    TPlaylistItemTypes GetIncludeItemTypes() { return ReadField(fIncludeItemTypes); }
    void SetIncludeItemTypes(const TPlaylistItemTypes& iValue) { WriteField(fIncludeItemTypes, iValue, ctSettings); }
    TSetOfByte GetRegions() { return ReadField(fRegions); }
    void SetRegions(const TSetOfByte& iValue) { WriteField(fRegions, iValue, ctSettings); }
    TLogInterfaceOptions GetOptions() { return ReadField(fOptions); }
    void SetOptions(const TLogInterfaceOptions& iValue) { WriteField(fOptions, iValue, ctSettings); }

    // The largest delay (seconds) an output takes; larger values are clamped to it.
    static constexpr std::int32_t MAX_DELAY_SECONDS = 2147483;

protected:
    ~TBaseLogInterface() override = default;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void HandleMessage(const TMessageRec& iMessage) override;

    // The output itself, on the "Logging" dispatcher under the lock.
    virtual void DoLog(const TInternalLoggingEvent& iEvent) = 0;
    // Text in the output's TextEncoding.
    QByteArray EncodeText(const QString& iText);
    // iTemplate in the variable language for the event: "%a" the reported item's artist, "%+b"
    // the next item's title, "%T{hh:nn}" the event's time and so on.
    QString ExpandLoggingVars(const QString& iTemplate, const TInternalLoggingEvent& iEvent);

    TLoggingScopeOptions fScope{SendalonTypes::lsoOnStart};
    TPlaylistItemTypes fIncludeItemTypes = TPlaylistItemTypes::All();
    TLogInterfaceOptions fOptions{SendalonTypes::lioDisableOffAir};
    std::int32_t fDelay = 0;
    bool fDelayMilliseconds = false;
    TSetOfByte fRegions;
    std::int32_t fNotPlayingDelay = 10;
    SendalonTypes::TTextEncoding fTextEncoding = SendalonTypes::teDefault;

private:
    std::int64_t fNotPlayingSeq = 0;
    bool fWasActive = false;
};
