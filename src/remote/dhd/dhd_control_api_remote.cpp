/*
 * Turns JSON messages from a mixing console into playout commands, and playout events into "set"
 * and "rpc" requests to the console. Incoming traffic is posted to the remote's own queue, where
 * HandleEvent passes documents to HandleDocument; WalkPayload splits them into single values, and
 * HandleNodeValue routes those to the logic or fader handler. Outgoing traffic starts in the
 * state-change callbacks, which resolve a fader path and send requests. Both directions share the
 * fader and PFL states last reported by the console, so that a change the console caused is not
 * sent back to it. The lookup tables are derived from the settings and must be rebuilt when these
 * change.
 */
#include "remote/dhd/dhd_control_api_remote.h"

#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_writer.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/cartwall/cartwall_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"

#include <QtCore/QRegularExpression>
#include <QtCore/QUrl>

#include <algorithm>
#include <iterator>

using namespace Qt::Literals::StringLiterals;
using namespace DHDTypes;
using SendalonTypes::TRemoteGlobalState;

namespace {

// What the connect thread posts to the remote's own queue (as MSG_COMPORT_DATA from the remote
// itself: [kind, turn-on], the document as the message's object).
enum TApiEvent { ceConnected, ceDisconnected, ceDocument };

const QString kApiLogPrefix = u"DHD Control API: "_s;

// Zero and negative numbers count as "no logic assigned", so unset entries get no table entry and
// send nothing.
bool ApiIsLogic(std::int32_t iLogic) { return iLogic > 0 && iLogic <= MAX_DHD_LOGIC; }

// Settings and tables count mixers and faders from 1, the console's paths from 0: mixer 1, fader 5
// gives "/audio/mixers/0/faders/4". HandleNodeValue does the reverse.
QString ApiFaderBase(int iMixer, int iFader)
{
    return u"/audio/mixers/%1/faders/%2"_s.arg(iMixer - 1).arg(iFader - 1);
}

// The leaf as on/off; a leaf of another kind fails (and is skipped by the caller).
bool ApiBooleanOf(IPersistentStorage& iValue) { return iValue.AsBoolean()->GetValue(); }

// Creates the common envelope, an object holding just "method"; the callers add "path", "payload"
// or "token" as their method needs.
Ref<IPersistentObject> ApiRequest(const QString& iMethod)
{
    Ref<IPersistentObject> request = CreatePersistentObject();
    request->SetString(u"method"_s, iMethod);
    return request;
}

}  // namespace

QString DHDControlAPIWebSocketURL(const QString& iURL)
{
    QString text = iURL.trimmed();
    // An address without a protocol is a host (and path) of the console.
    if (!text.contains(u"://"_s))
        text = u"ws://"_s + text;
    // The protocol has to be in front before parsing: QUrl would read the host in "desk:8080" as
    // the scheme.
    QUrl url(text);
    const QString scheme = url.scheme();
    if (scheme == u"http"_s || scheme.isEmpty())
        url.setScheme(u"ws"_s);
    else if (scheme == u"https"_s)
        url.setScheme(u"wss"_s);
    // An empty path becomes "/" here, so an address with a bare host still gets a valid absolute
    // path.
    QString path = url.path();
    if (!path.endsWith(u'/'))
        path += u'/';
    url.setPath(path + u"api/ws"_s);
    return url.toString();
}

// ---------------------------------------------------------------------------------------------
// TDHDControlAPIRemote

void TDHDControlAPIRemote::DeclareClass(TClassDecl& c)
{
    c.ID("DHDControlAPI")
        .Category("DHD")
        .Description("DHD Control API")
        .Queue(mqtThread)
        .Add<ObservePlayoutAttribute>(true);
}

// One element more than there are cart players, so that the vector can be indexed directly by the
// one-based cart player number; element 0 stays unused.
TDHDControlAPIRemote::TDHDControlAPIRemote(IInstanceData* iInstance)
    : TBaseJSONWebSocketRemote(iInstance), fCartPlayerInfo(CONSOLE_CART_PLAYER_COUNT + 1, psIdle)
{
}

TDHDControlAPIRemote::~TDHDControlAPIRemote() = default;

// The tables are built once from the initial settings, so lookups agree with fConfigData even if
// no settings are ever loaded.
void TDHDControlAPIRemote::AfterConstruction()
{
    TBaseJSONWebSocketRemote::AfterConstruction();
    TUpdateScope update(*this);
    RebuildTables();
}

// Without an instance or a system log the text is dropped silently, so callers need no check of
// their own.
void TDHDControlAPIRemote::LogText(TLogCategory iCategory, const QString& iText)
{
    if (Instance() && Instance()->GetSystemLog())
        Instance()->GetSystemLog()->Log(iCategory, kApiLogPrefix + iText);
}

// ---------------------------------------------------------------------------------------------
// Settings

TDHDControlAPIRemoteConfigData TDHDControlAPIRemote::GetConfigData()
{
    TReadScope read(*this);
    return fConfigData;
}

// An equal record returns early, before the remote is marked changed. This method neither
// reconnects nor subscribes again; the token and the fader counts are read when a connection is
// made.
void TDHDControlAPIRemote::SetConfigData(const TDHDControlAPIRemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    if (fConfigData == iValue)
        return;
    fConfigData = iValue;
    fChanged |= 5;
    // Done in the same update scope as the assignment, so that a handler under the lock cannot
    // combine new settings with targets of the old ones.
    RebuildTables();
}

Ref<IConfigValues> TDHDControlAPIRemote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseJSONWebSocketRemote::DoGetConfig();
    fConfigData.GetConfig(config.get(), fPlayoutConfig);
    return config;
}

// The tables come last because they are computed from the fConfigData that was just read.
void TDHDControlAPIRemote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseJSONWebSocketRemote::DoSetConfig(iConfig);
    fConfigData.SetConfig(iConfig, fPlayoutConfig);
    RebuildTables();
}

QString TDHDControlAPIRemote::GetURL() { return DHDControlAPIWebSocketURL(fConfigData.URL); }

// Reverses the numbering used in RebuildTables, playlist * CONSOLE_PLAYER_COUNT + player: the
// quotient is the playlist and the remainder the player, both from 0. The number after the last
// player is the cartwall, and the voice-tracking channels follow it. The target must lie in that
// range, as nothing is checked here.
TDHDControlAPIRemote::TAssignment TDHDControlAPIRemote::AssignmentOf(int iTarget) const
{
    if (iTarget < kCartwallTarget) {
        const TDHDControlAPIPlayerConfig& p =
            fConfigData.PlayerConfig[iTarget / CONSOLE_PLAYER_COUNT][iTarget % CONSOLE_PLAYER_COUNT];
        return {p.Mixer, p.FaderChannel, p.Fader};
    }
    if (iTarget == kCartwallTarget) {
        const TDHDControlAPICartwallConfig& c = fConfigData.CartwallConfig;
        return {c.Mixer, c.FaderChannel, c.Fader};
    }
    const TDHDControlAPIVTConfig& vt = fConfigData.VTConfig[std::size_t(iTarget - kVTTarget)];
    return {vt.Mixer, vt.FaderChannel, vt.Fader};
}

// Starts from empty tables, so a removed assignment disappears. It has to run after a settings
// change and before the next console value is handled, since HandleLogic and HandleFaderValue find
// their targets through these tables alone.
void TDHDControlAPIRemote::RebuildTables()
{
    fFaderTargets.clear();
    fChannelTargets.clear();
    fLogicCartPlayers.clear();
    fLogicGlobalStates.clear();
    // Added in ascending target order, so each list stays sorted.
    auto add = [&](int iTarget) {
        const TAssignment a = AssignmentOf(iTarget);
        // A mixer outside the range means the target is not assigned, and it gets no entry in
        // either table.
        if (a.Mixer < MIN_DHD_MIXER || a.Mixer > MAX_DHD_MIXER)
            return;
        // A source takes precedence over a fixed fader: with FaderChannel 12 and Fader 3 the
        // target is filed under source 12, and fader 3 is ignored. A source above the maximum
        // drops the target rather than falling back to the fader. ResolveFader follows the same
        // rule and must stay in step.
        if (a.FaderChannel >= 1) {
            if (a.FaderChannel <= MAX_DHD_CHANNEL)
                fChannelTargets[{a.Mixer, a.FaderChannel}].push_back(iTarget);
        } else if (a.Fader >= MIN_DHD_FADER && a.Fader <= MAX_DHD_FADER) {
            fFaderTargets[{a.Mixer, a.Fader}].push_back(iTarget);
        }
    };
    ForEachConsolePlayer(fPlayoutConfig, [&](int iPlaylist, int iPlayer) { add(iPlaylist * CONSOLE_PLAYER_COUNT + iPlayer); });
    add(kCartwallTarget);
    for (int vt = 0; vt < EnumValueCount<TDHDVTChannel>; ++vt)
        add(kVTTarget + vt);
    // Several cart players may share one start logic, which is why the table holds a list for a
    // logic number; one report then drives them all in ascending order.
    ForEachConsoleCartPlayer(fPlayoutConfig, [&](int iCartPlayer) {
        const std::int32_t logic = fConfigData.CartPlayerConfig[iCartPlayer].StartLogic;
        if (ApiIsLogic(logic))
            fLogicCartPlayers[logic].push_back(iCartPlayer);
    });
    for (int s = 0; s < REMOTE_GLOBAL_STATE_COUNT; ++s) {
        const std::int32_t logic = fConfigData.GlobalStateConfig[std::size_t(s)].Logic;
        if (ApiIsLogic(logic))
            fLogicGlobalStates[logic].push_back(s);
    }
}

// The lookup for the sending direction. A fixed fader is taken as it is, while a source is
// translated through the console's latest reports: source 40 on mixer 2, last reported on fader 7,
// yields mixer 2 and fader 7. On failure the output arguments are left untouched.
bool TDHDControlAPIRemote::ResolveFader(const TAssignment& iAssignment, int& oMixer, int& oFader) const
{
    if (iAssignment.Mixer < MIN_DHD_MIXER || iAssignment.Mixer > MAX_DHD_MIXER)
        return false;
    int fader = iAssignment.Fader;
    if (iAssignment.FaderChannel >= 1) {
        // Has to precede the table access below, because the source number is used as an index
        // there.
        if (iAssignment.FaderChannel > MAX_DHD_CHANNEL)
            return false;
        fader = fMixerInfo[std::size_t(iAssignment.Mixer - 1)].SourceFader[std::size_t(iAssignment.FaderChannel)];
    }
    // Also catches a source that has not been reported on a fader yet, as its entry is still 0.
    if (fader < MIN_DHD_FADER || fader > MAX_DHD_FADER)
        return false;
    oMixer = iAssignment.Mixer;
    oFader = fader;
    return true;
}

bool TDHDControlAPIRemote::GetFaderPath(const TAssignment& iAssignment, QString& oPath) const
{
    int mixer = 0;
    int fader = 0;
    if (!ResolveFader(iAssignment, mixer, fader))
        return false;
    oPath = ApiFaderBase(mixer, fader);
    return true;
}

// Compares the fixed mixer and fader numbers from the settings; sources are not considered. If
// player 1-1 and a voice-tracking channel are both set to mixer 1, fader 4, the player's command
// becomes "NOVT PLAYER 1-1 START".
QString TDHDControlAPIRemote::GetVTCommandPrefix(int iMixer, int iFader) const
{
    for (const TDHDControlAPIVTConfig& vt : fConfigData.VTConfig)
        if (vt.Mixer == iMixer && vt.Fader == iFader)
            return u"NOVT "_s;
    return {};
}

// ---------------------------------------------------------------------------------------------
// Sending

void TDHDControlAPIRemote::SendRequest(const QString& iMethod, const QString& iPath)
{
    Ref<IPersistentObject> request = ApiRequest(iMethod);
    request->SetString(u"path"_s, iPath);
    SendJSON(*request);
}

void TDHDControlAPIRemote::SendSetRequest(const QString& iPath, const Ref<IPersistentStorage>& iValue)
{
    Ref<IPersistentObject> request = ApiRequest(u"set"_s);
    request->SetString(u"path"_s, iPath);
    // A missing value is sent as an explicit JSON null, so the request carries a payload in either
    // case.
    request->Add(u"payload"_s, iValue ? iValue : Ref<IPersistentStorage>(CreatePersistentNull()));
    SendJSON(*request);
}

// The logic number goes into the path unchanged, unlike mixer and fader numbers, which are shifted
// to start at 0. There is no range check here, so callers test with ApiIsLogic first.
void TDHDControlAPIRemote::SetLogicValue(int iLogic, bool iValue)
{
    SendSetRequest(u"/control/logics/%1/value"_s.arg(iLogic), CreatePersistentBoolean(iValue));
}

// There are two levels of "method": the outer one is "rpc", and the call in the payload carries
// its own method name and parameters.
void TDHDControlAPIRemote::SendRPC(const Ref<IPersistentObject>& iCall)
{
    Ref<IPersistentObject> request = ApiRequest(u"rpc"_s);
    request->SetObject(u"payload"_s, iCall);
    SendJSON(*request);
}

void TDHDControlAPIRemote::QueryNode(const QString& iPath)
{
    TUpdateScope update(*this);
    SendRequest(u"get"_s, iPath);
}

// The pointer may be null, in which case SendSetRequest writes a JSON null.
void TDHDControlAPIRemote::SetNodeValue(const QString& iPath, IPersistentStorage* iValue)
{
    TUpdateScope update(*this);
    SendSetRequest(iPath, Ref<IPersistentStorage>(iValue));
}

void TDHDControlAPIRemote::SetNodeValueString(const QString& iPath, const QString& iValue)
{
    // The temporary created here lives until the end of the full expression, so the raw pointer
    // stays valid for the whole call.
    SetNodeValue(iPath, CreatePersistentString(iValue).get());
}

void TDHDControlAPIRemote::SetNodeValueNumber(const QString& iPath, float iValue)
{
    // Widening to double keeps the rounding of the float, so 0.1 is passed on as roughly
    // 0.100000001.
    SetNodeValue(iPath, CreatePersistentNumber(double(iValue)).get());
}

void TDHDControlAPIRemote::SetNodeValueBoolean(const QString& iPath, bool iValue)
{
    SetNodeValue(iPath, CreatePersistentBoolean(iValue).get());
}

// ---------------------------------------------------------------------------------------------
// The connection (connect thread: post, nothing else)

void TDHDControlAPIRemote::PostToSelf(int iKind, const Ref<IInterface>& iData)
{
    // The remote names itself as the sender, which is how HandleMessage tells these posts from
    // other messages of the same type.
    TMessageRec message(GetObjectID(), MSG_COMPORT_DATA, iData);
    // The counter is read at the time of posting, not of handling. A document posted during
    // turn-on 3 keeps the 3 and is dropped by HandleEvent once DoTurnOn has moved on to 4. The
    // counter is atomic because the connect thread reads it without the lock.
    message.Data = TVariantArray{iKind, fSession.load()};
    PostMessageTo(GetMessageHandle(), std::move(message));
}

void TDHDControlAPIRemote::DoConnected() { PostToSelf(ceConnected); }

void TDHDControlAPIRemote::DoDisconnected() { PostToSelf(ceDisconnected); }

void TDHDControlAPIRemote::DoJSONMessage(IPersistentStorage& iValue)
{
    // The base lets go of the document once this returns: the queue's thread then holds it alone.
    PostToSelf(ceDocument, Ref<IInterface>(&iValue));
}

// Prepares everything a new connection relies on and calls the base last, so that events of the
// connection find the new session number, the cartwall control and current tables.
void TDHDControlAPIRemote::DoTurnOn()
{
    ++fSession;
    fAuthSuccess = false;
    // Released first, so that a missing module or engine leaves it null instead of holding the
    // control of an earlier turn-on; UpdateCartwallFeedback then does nothing.
    fCartwallControl.reset();
    if (fPlayoutModule)
        if (Ref<IPlayoutEngine> engine = fPlayoutModule->GetEngine())
            fCartwallControl = engine->GetCartwallControl();
    RebuildTables();
    TBaseJSONWebSocketRemote::DoTurnOn();
}

// ---------------------------------------------------------------------------------------------
// The remote's queue

void TDHDControlAPIRemote::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_COMPORT_DATA && iMessage.Sender == GetObjectID()) {
        HandleEvent(iMessage);
        return;
    }
    TBaseJSONWebSocketRemote::HandleMessage(iMessage);
}

void TDHDControlAPIRemote::HandleEvent(const TMessageRec& iMessage)
{
    const TVariantArray& d = iMessage.Data;
    // Drops a message that is too short to carry kind and session, and one that belongs to an
    // earlier turn-on.
    if (d.size() < 2 || d.at(1).toInt() != fSession.load())
        return;
    const int kind = d.at(0).toInt();
    if (kind == ceDisconnected) {
        // Also when the remote was switched off: the connection is gone either way.
        fAuthSuccess = false;
        NotifyObservers(MSG_DHDCONTROLAPI_DISCONNECTED, TVariantArray{}, nullptr);
        return;
    }
    // Connections and documents still queued when the remote is switched off are discarded, so
    // they cannot start players or send requests any more.
    if (!(fEnabled && fActive))
        return;
    if (kind == ceConnected) {
        fAuthSuccess = false;
        // Forgets the button list sent last. Otherwise an unchanged cartwall would compare equal
        // and the new connection would not receive the list.
        fPreviousCartwallJSON.reset();
        // With a token, subscribing waits for the console's answer to "auth", handled in
        // HandleDocument. Without one it starts at once, and IsAuthenticated stays false.
        if (!fConfigData.Token.isEmpty()) {
            Ref<IPersistentObject> auth = ApiRequest(u"auth"_s);
            auth->SetString(u"token"_s, fConfigData.Token);
            SendJSON(*auth);
        } else {
            SubscribeNodes();
            UpdateCartwallFeedback();
        }
    } else if (kind == ceDocument) {
        // The cast yields null for a missing object or one of another type, and the message is
        // then ignored.
        if (auto* document = dynamic_cast<IPersistentStorage*>(iMessage.ExtData.get()))
            HandleDocument(*document);
    }
}

// Sends five requests per configured fader, four subscriptions and one query: a mixer with 8
// faders takes 40. The answers come back through HandleDocument, so nothing is waited for here.
void TDHDControlAPIRemote::SubscribeNodes()
{
    SendRequest(u"subscribe"_s, u"/control/logics"_s);
    for (int mixer = MIN_DHD_MIXER; mixer <= MAX_DHD_MIXER; ++mixer) {
        // The configured count is capped because fader numbers index tables of MAX_DHD_FADER
        // entries; a count of 0 skips the mixer.
        const int count = std::min(fConfigData.FaderCount[std::size_t(mixer - MIN_DHD_MIXER)], MAX_DHD_FADER);
        for (int fader = 1; fader <= count; ++fader) {
            const QString base = ApiFaderBase(mixer, fader);
            for (const QString& leaf : {u"/_faderstart"_s, u"/pfl1"_s, u"/fader"_s, u"/sourceid"_s})
                SendRequest(u"subscribe"_s, base + leaf);
            // Asks for the present source as well, since an assignment by source cannot be
            // resolved before a report has named the fader carrying it.
            SendRequest(u"get"_s, base + u"/sourceid"_s);
        }
    }
    // For states where the console is the master, the current logic value is fetched; the answer
    // runs through HandleLogic and sets the state on this side.
    for (const TDHDGlobalStateConfig& state : fConfigData.GlobalStateConfig)
        if (ApiIsLogic(state.Logic) && state.Options.Contains(gsoConsoleIsMaster))
            SendRequest(u"get"_s, u"/control/logics/%1/value"_s.arg(state.Logic));
    // Registers for the configured list; button presses then arrive as "extlistnotified" events in
    // HandleDocument.
    if (fConfigData.CartwallConfig.ButtonList >= 1) {
        Ref<IPersistentObject> call = CreatePersistentObject();
        call->SetString(u"method"_s, u"registerextlist"_s);
        call->CreateObject(u"params"_s)->SetNumber(u"list"_s, fConfigData.CartwallConfig.ButtonList);
        SendRPC(call);
    }
}

void TDHDControlAPIRemote::HandleDocument(IPersistentStorage& iDocument)
{
    if (iDocument.GetType() != ptObject)
        return;
    Ref<IPersistentObject> message = iDocument.AsObject();
    Ref<IPersistentStorage> success;
    // Only an explicit boolean false counts as a failure; an answer without "success" is processed
    // normally. A rejected "auth" therefore ends here with a log entry, and no nodes are
    // subscribed.
    if (message->TryGetValue(u"success"_s, success) && success->GetType() == ptBoolean && !success->AsBoolean()->GetValue()) {
        LogText(lcError, u"Error: %1"_s.arg(PersistentStorageToJSON(iDocument, false, false)));
        return;
    }
    const QString method = message->FindString(u"method"_s, QString());
    if (method == u"auth"_s) {
        LogText(lcInfo, u"Authenticated"_s);
        fAuthSuccess = true;
        // The steps held back in HandleEvent while the token was being checked.
        SubscribeNodes();
        UpdateCartwallFeedback();
        NotifyObservers(MSG_DHDCONTROLAPI_CONNECTED, TVariantArray{}, nullptr);
    } else if (method == u"get"_s) {
        // The payload of a "get" answer is relative to the path it names, often just a bare value,
        // so the walk starts from that path. The leading slash is required because the patterns in
        // HandleNodeValue expect it.
        const QString path = message->FindString(u"path"_s, QString());
        Ref<IPersistentStorage> payload = message->FindValue(u"payload"_s);
        if (!path.isEmpty() && path.startsWith(u'/') && payload)
            WalkPayload(path, payload.get());
    } else if (method == u"update"_s) {
        // An update carries a tree from the root, so the path starts empty and grows with the
        // names: audio, mixers, 0, faders, 4, fader becomes "/audio/mixers/0/faders/4/fader".
        if (Ref<IPersistentStorage> payload = message->FindValue(u"payload"_s))
            WalkPayload(QString(), payload.get());
    } else if (method == u"event"_s) {
        Ref<IPersistentObject> payload;
        Ref<IPersistentObject> params;
        if (message->FindObject(u"payload"_s, payload) && payload->FindString(u"type"_s, QString()) == u"extlistnotified"_s
            && payload->FindObject(u"params"_s, params)) {
            const std::int64_t list = params->FindInteger(u"list"_s, 0);
            const std::int64_t on = params->FindInteger(u"on"_s, 0);
            // Only the press counts, not the release with "on" at 0. The presence of "entry" is
            // checked separately, because its default of 0 would otherwise click the first cart
            // player. Entries count from 0, so entry 4 gives "CARTWALL 5 CLICK".
            if (list == fConfigData.CartwallConfig.ButtonList && on != 0 && params->HasName(u"entry"_s))
                ExecuteCommand(u"CARTWALL %1 CLICK"_s.arg(params->FindInteger(u"entry"_s, 0) + 1));
        }
    }
}

// Descends recursively and hands over single values in document order. Names and array indexes
// both become path segments, so a list of faders and an object with the names "0", "1" and so on
// lead to the same paths.
void TDHDControlAPIRemote::WalkPayload(const QString& iPath, IPersistentStorage* iNode)
{
    switch (iNode->GetType()) {
    case ptNumber:
    case ptString:
    case ptBoolean:
        // One leaf that cannot be read costs only itself.
        try {
            HandleNodeValue(iPath, *iNode);
        } catch (const Exception& e) {
            LogText(lcError, u"Invalid value %1 at %2 skipped: %3"_s.arg(PersistentStorageToJSON(*iNode, false, false), iPath, e.Message()));
        }
        break;
    case ptArray: {
        Ref<IPersistentArray> array = iNode->AsArray();
        for (int i = 0; i < array->GetCount(); ++i)
            WalkPayload(iPath + u'/' + QString::number(i), array->GetItem(i).get());
        break;
    }
    case ptObject: {
        Ref<IPersistentObject> object = iNode->AsObject();
        for (const QString& name : object->GetNamesArray())
            WalkPayload(iPath + u'/' + name, object->GetValue(name).get());
        break;
    }
    // Nulls and other kinds carry no value to act on and are passed over.
    default:
        break;
    }
}

void TDHDControlAPIRemote::HandleNodeValue(const QString& iPath, IPersistentStorage& iValue)
{
    // The patterns are static, so they are built once and not for each of the many values in an
    // update.
    static const QRegularExpression logicPattern(u"/control/logics/(\\d+)/value"_s);
    static const QRegularExpression faderPattern(u"^/audio/mixers/(\\d+)/faders/(\\d+)/(\\w+)$"_s);
    if (const QRegularExpressionMatch m = logicPattern.match(iPath); m.hasMatch()) {
        bool ok = false;
        const int logic = m.captured(1).toInt(&ok);
        // A number too large for int fails the conversion, and one above the maximum is dropped,
        // before HandleLogic uses it as an index.
        if (ok && logic <= MAX_DHD_LOGIC)
            HandleLogic(logic, ApiBooleanOf(iValue));
        return;
    }
    if (const QRegularExpressionMatch m = faderPattern.match(iPath); m.hasMatch()) {
        bool mixerOk = false;
        bool faderOk = false;
        const int mixer = m.captured(1).toInt(&mixerOk);
        const int fader = m.captured(2).toInt(&faderOk);
        // Checked while still counting from 0, then shifted: "/audio/mixers/0/faders/4/pfl1" is
        // handled as mixer 1, fader 5.
        if (mixerOk && faderOk && mixer >= 0 && mixer < MAX_DHD_MIXER && fader >= 0 && fader < MAX_DHD_FADER)
            HandleFaderValue(mixer + 1, fader + 1, m.captured(3), iValue);
    }
}

// One report can trigger several things, in a fixed order: observers, the configured command, the
// cart players, then the global states.
void TDHDControlAPIRemote::HandleLogic(int iLogic, bool iValue)
{
    NotifyObservers(MSG_DHDCONTROLAPI_LOGIC, TVariantArray{iLogic, iValue}, nullptr);
    // Each logic has a pair of commands, index 0 for off and 1 for on.
    ExecuteCommand(fConfigData.LogicCommands[std::size_t(iLogic)][iValue ? 1 : 0]);
    if (const auto found = fLogicCartPlayers.find(iLogic); found != fLogicCartPlayers.end())
        for (int cartPlayer : found->second) {
            // A tally logic follows the level, so on starts and off stops. With other types the
            // logic acts like a push button: on clicks, and off is ignored.
            if (fConfigData.CartPlayerConfig[cartPlayer].StartLogicType == ltTally)
                ExecuteCommand(u"CARTWALL %1 %2"_s.arg(cartPlayer).arg(iValue ? u"START"_s : u"STOP"_s));
            else if (iValue)
                ExecuteCommand(u"CARTWALL %1 CLICK"_s.arg(cartPlayer));
        }
    // The comparison works as an exclusive or: with gsoInvert, a logic that is on switches the
    // state off. GlobalStateChanged uses the same expression, so both directions agree.
    if (const auto found = fLogicGlobalStates.find(iLogic); found != fLogicGlobalStates.end())
        for (int state : found->second)
            ExecuteGlobalStateCommand(TRemoteGlobalState(state),
                                      iValue != fConfigData.GlobalStateConfig[std::size_t(state)].Options.Contains(gsoInvert));
}

// A source report only updates the maps. Start, PFL and level reports are collected into a list of
// targets first and then turned into commands, in target order.
void TDHDControlAPIRemote::HandleFaderValue(int iMixer, int iFader, const QString& iLeaf, IPersistentStorage& iValue)
{
    TMixerFaderMap& map = fMixerInfo[std::size_t(iMixer - 1)];
    if (iLeaf == u"sourceid"_s) {
        const std::int64_t source = iValue.AsNumber()->GetIntValue();
        // A source outside the range leaves the previous entries of the fader as they are.
        if (source >= MIN_DHD_CHANNEL && source <= MAX_DHD_CHANNEL) {
            // The two maps index differently: fader 5 reporting source 12 sets FaderSourceID[4] to
            // 12 and SourceFader[12] to 5.
            map.FaderSourceID[std::size_t(iFader - 1)] = int(source);
            map.SourceFader[std::size_t(source)] = iFader;
        }
        return;
    }
    const bool start = iLeaf == u"_faderstart"_s;
    const bool pfl = iLeaf == u"pfl1"_s;
    const bool level = iLeaf == u"fader"_s;
    if (!start && !pfl && !level)
        return;
    // Read before anything runs: a leaf of the wrong kind does nothing at all.
    bool on = false;
    double dB = 0;
    if (level)
        dB = iValue.AsNumber()->GetValue();
    else
        on = ApiBooleanOf(iValue);
    // Observers receive the source on the fader, not the fader number; it is 0 while no source has
    // been reported.
    if (start)
        NotifyObservers(MSG_DHDCONTROLAPI_CHANNEL_ON, TVariantArray{map.FaderSourceID[std::size_t(iFader - 1)], on}, nullptr);

    // The assignments on this fader: by its fixed number, and by the sources last reported on it.
    std::vector<int> targets;
    if (const auto found = fFaderTargets.find({iMixer, iFader}); found != fFaderTargets.end())
        targets = found->second;
    // The map is ordered by mixer and then source, so lower_bound with source 0 finds the first
    // entry of this mixer, and the loop ends at the first entry of another one.
    for (auto it = fChannelTargets.lower_bound({iMixer, 0}); it != fChannelTargets.end() && it->first.first == iMixer; ++it)
        if (map.SourceFader[std::size_t(it->first.second)] == iFader) {
            // The union needs both lists sorted, which RebuildTables ensures, and its result is
            // sorted again: {0, 3} and {1} give {0, 1, 3}. Commands thus keep their order
            // whichever table a target came from.
            std::vector<int> merged;
            std::set_union(targets.begin(), targets.end(), it->second.begin(), it->second.end(), std::back_inserter(merged));
            targets = std::move(merged);
        }

    // Indexed by voice-tracking channel and then by off or on. The rows must keep the order of the
    // targets counted from kVTTarget, as must the volume commands below.
    static const char* const kVTStart[][2] = {
        {"VT PLAYER A STOP", "VT PLAYER A START"}, {"VT PLAYER B STOP", "VT PLAYER B START"}, {"VT RECORD STOP", "VT RECORD START"}};
    static const char* const kVTVolume[] = {"VT PLAYER A VOLUME %1", "VT PLAYER B VOLUME %1", "VT MIC VOLUME %1"};
    for (int target : targets) {
        if (target < kCartwallTarget) {
            const int playlist = target / CONSOLE_PLAYER_COUNT;
            const int player = target % CONSOLE_PLAYER_COUNT;
            const TDHDControlAPIPlayerConfig& config = fConfigData.PlayerConfig[playlist][player];
            TPlayerInfo& info = fPlayerInfo[playlist][player];
            const QString name = u"PLAYER %1-%2 "_s.arg(playlist + 1).arg(player + 1);
            if (start) {
                // Stored before the command runs, because PlayerStateChanged reads it to decide
                // whether the motor fader has to be moved up.
                info.FaderStartState = on;
                const QString prefix = GetVTCommandPrefix(config.Mixer, config.Fader);
                // Switching off normally stops the player; with dpoUsePause it sends the pause
                // variant instead.
                ExecuteCommand(prefix + name
                               + (on ? u"START"_s : config.Options.Contains(dpoUsePause) ? u"PAUSE/PAUSE/STOP"_s : u"STOP"_s));
            } else if (pfl && config.Options.Contains(dpoPFL)) {
                // Remembered so that PlayerPFLChanged does not send the console the value it has
                // just reported.
                info.PFLState = on;
                ExecuteCommand(name + (on ? u"PFL ON"_s : u"PFL OFF"_s));
            }
        } else if (target == kCartwallTarget) {
            // The off commands carry a condition, so closing the fader does not end PFL mode and
            // releasing PFL does not take the cartwall off air.
            if (start) {
                fCartwallInfo.FaderStartState = on;
                ExecuteCommand(on ? u"CARTWALL MODE ON AIR"_s : u"CARTWALL MODE OFF AIR IF ON AIR"_s);
            } else if (pfl) {
                fCartwallInfo.PFLState = on;
                ExecuteCommand(on ? u"CARTWALL MODE PFL IF OFF AIR"_s : u"CARTWALL MODE OFF AIR IF PFL"_s);
            }
        } else {
            // PFL has no effect on these targets. The level is passed with one decimal, so -12.34
            // becomes "-12.3".
            const int vt = target - kVTTarget;
            if (start)
                ExecuteCommand(QString::fromLatin1(kVTStart[vt][on ? 1 : 0]));
            else if (level)
                ExecuteCommand(QString::fromLatin1(kVTVolume[vt]).arg(QString::number(dB, 'f', 1)));
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The playout's events

void TDHDControlAPIRemote::GlobalStateChanged(TRemoteGlobalState iState, bool iValue)
{
    TBaseJSONWebSocketRemote::GlobalStateChanged(iState, iValue);
    const TDHDGlobalStateConfig& config = fConfigData.GlobalStateConfig[std::size_t(iState)];
    // Sends the state to its logic, inverted if so configured.
    if (ApiIsLogic(config.Logic))
        SetLogicValue(config.Logic, iValue != config.Options.Contains(gsoInvert));
}

// Updates three things on the console: the channel and motor fader, the state logics, and the
// label. All of them depend on the player's fader being resolvable; if it is not, the method
// returns before any of them.
void TDHDControlAPIRemote::PlayerStateChanged(int iPlaylist, int iPlayer, TPlayerState iOldState, TPlayerState iNewState,
                                              TPlayerState iCurrentState, IPlaylistItem* iItem, bool iAfterEOFWarning)
{
    TBaseJSONWebSocketRemote::PlayerStateChanged(iPlaylist, iPlayer, iOldState, iNewState, iCurrentState, iItem,
                                                 iAfterEOFWarning);
    if (!ConsolePlayerInPlayout(fPlayoutConfig, iPlaylist, iPlayer))
        return;
    const TDHDControlAPIPlayerConfig& player = fConfigData.PlayerConfig[iPlaylist][iPlayer];
    QString path;
    if (!GetFaderPath({player.Mixer, player.FaderChannel, player.Fader}, path))
        return;
    TPlayerInfo& info = fPlayerInfo[iPlaylist][iPlayer];

    // Stays false when the engine or the playlist's control is not available. Automation
    // suppresses just the channel and fader requests; logics and label are still updated.
    bool automation = false;
    if (fPlayoutModule)
        if (Ref<IPlayoutEngine> engine = fPlayoutModule->GetEngine())
            if (iPlaylist < engine->GetPlaybackControlCount())
                if (Ref<IPlaybackControl> control = engine->GetPlaybackControl(iPlaylist))
                    automation = control->GetAutomation();
    if (!automation) {
        auto active = [&](TPlayerState iState) {
            return iState == SendalonTypes::psPlaying || iState == SendalonTypes::psFading || iState == SendalonTypes::psEOF
                || (iState == SendalonTypes::psPaused && player.Options.Contains(dpoPausedChannelOn));
        };
        const bool motor = player.Options.Contains(dpoMotorFaderControl);
        const bool channelOnOff = !player.Options.Contains(dpoDisableChannelOnOff);
        // Acts on transitions between inactive and active, not on every change. Loaded to playing
        // switches the channel on, playing to fading sends nothing, and playing to paused switches
        // it off unless dpoPausedChannelOn counts paused as active.
        if (!active(iOldState) && active(iCurrentState)) {
            // A fader the operator has already opened stays where it is. Otherwise it is moved to
            // 0 before the channel is switched on.
            if (motor && !info.FaderStartState)
                SendSetRequest(path + u"/fader"_s, CreatePersistentNumber(0));
            if (channelOnOff)
                SendSetRequest(path + u"/on"_s, CreatePersistentBoolean(true));
        } else if (active(iOldState) && !active(iCurrentState)) {
            // The reverse order of the start: the channel is switched off first, and then the
            // fader moves down.
            if (channelOnOff)
                SendSetRequest(path + u"/on"_s, CreatePersistentBoolean(false));
            if (motor)
                SendSetRequest(path + u"/fader"_s, CreatePersistentNumber(-160));
        }
    }

    const TDHDPlayerState state = DHDPlayerStateOf(iCurrentState);
    // Different player states can map to the same console state, so logics are sent only when the
    // mapped state really changes.
    if (state != info.LastDHDState) {
        // The old logic goes off before the new one goes on. If both states share one logic, it
        // ends up on; the other order would leave it off.
        const std::int32_t oldLogic = player.StateLogic[std::size_t(info.LastDHDState)];
        if (ApiIsLogic(oldLogic))
            SetLogicValue(oldLogic, false);
        info.LastDHDState = state;
        const std::int32_t newLogic = player.StateLogic[std::size_t(state)];
        if (ApiIsLogic(newLogic))
            SetLogicValue(newLogic, true);
    }

    // Needs a fixed fader number in the settings, so a player assigned by source alone gets no
    // label. The title is written on loading and cleared when the player becomes empty; other
    // states leave it alone.
    if (player.Options.Contains(dpoChannelLabel) && player.Fader > 0) {
        if (iNewState == SendalonTypes::psLoaded && iItem)
            SendSetRequest(path + u"/label"_s, CreatePersistentString(iItem->GetTitle()));
        else if (iNewState == SendalonTypes::psEmpty)
            SendSetRequest(path + u"/label"_s, CreatePersistentString(QString()));
    }
}

void TDHDControlAPIRemote::PlayerPFLChanged(int iPlaylist, int iPlayer, bool iOn)
{
    TBaseJSONWebSocketRemote::PlayerPFLChanged(iPlaylist, iPlayer, iOn);
    if (!ConsolePlayerInPlayout(fPlayoutConfig, iPlaylist, iPlayer))
        return;
    const TDHDControlAPIPlayerConfig& player = fConfigData.PlayerConfig[iPlaylist][iPlayer];
    QString path;
    // PFLState holds what the console last reported. If it already matches, the change came from
    // there or needs no request. It is not updated here but when the console reports the new
    // value.
    if (GetFaderPath({player.Mixer, player.FaderChannel, player.Fader}, path) && player.Options.Contains(dpoPFL)
        && iOn != fPlayerInfo[iPlaylist][iPlayer].PFLState)
        SendSetRequest(path + u"/pfl1"_s, CreatePersistentBoolean(iOn));
}

// Brings the fader and PFL of the cartwall's channel in line with the new mode, sending only what
// differs from the console's last report. A mode change caused by opening the fader therefore
// sends no fader request back. Voice-tracking mode leaves the channel untouched.
void TDHDControlAPIRemote::CartwallOnAirModeChanged(TCartwallOnAirMode iOldMode, TCartwallOnAirMode iNewMode)
{
    TBaseJSONWebSocketRemote::CartwallOnAirModeChanged(iOldMode, iNewMode);
    const TDHDControlAPICartwallConfig& cartwall = fConfigData.CartwallConfig;
    QString path;
    if (GetFaderPath({cartwall.Mixer, cartwall.FaderChannel, cartwall.Fader}, path) && iNewMode != SendalonTypes::oamVT) {
        auto fader = [&](bool iOn) {
            if (cartwall.Options.Contains(dcoMotorFaderControl))
                SendSetRequest(path + u"/fader"_s, CreatePersistentNumber(iOn ? 0 : -160));
            if (!cartwall.Options.Contains(dcoDisableChannelOnOff))
                SendSetRequest(path + u"/on"_s, CreatePersistentBoolean(iOn));
        };
        auto setPFL = [&](bool iOn) { SendSetRequest(path + u"/pfl1"_s, CreatePersistentBoolean(iOn)); };
        const bool started = fCartwallInfo.FaderStartState;
        const bool pfl = fCartwallInfo.PFLState;
        switch (iNewMode) {
        case SendalonTypes::oamOnAir:
            if (!started)
                fader(true);
            if (pfl)
                setPFL(false);
            break;
        case SendalonTypes::oamOffAir:
            if (started)
                fader(false);
            if (pfl)
                setPFL(false);
            break;
        // PFL and an open fader exclude each other: a started channel is closed before PFL is
        // switched on.
        case SendalonTypes::oamPFL:
            if (started)
                fader(false);
            if (!pfl)
                setPFL(true);
            break;
        default:
            break;
        }
    }
    // Runs even without a resolvable fader, because the states shown for the cart players depend
    // on whether the cartwall is off air.
    UpdateCartwallFeedback();
}

void TDHDControlAPIRemote::CartPlayerStateChanged(int iPlayer, TPlayerState iOldState, TPlayerState iNewState)
{
    TBaseJSONWebSocketRemote::CartPlayerStateChanged(iPlayer, iOldState, iNewState);
    UpdateCartwallFeedback();
}

// Sends two kinds of feedback, the state logics of the cart players and the button list, each only
// when something changed since it was last sent.
void TDHDControlAPIRemote::UpdateCartwallFeedback()
{
    if (!fCartwallControl || !(fEnabled && fActive))
        return;
    const TCartwallPlayerStateInfoArray states = fCartwallControl->GetActivePagePlayerStates();
    const bool offAir = fCartwallControl->GetOnAirMode() == SendalonTypes::oamOffAir;
    // Element 0 of the states is not a cart player, hence the minus one: 33 elements describe at
    // most 32 cart players. An empty array gives -1, and both loops are skipped.
    const int count = std::min({fPlayoutConfig.CartPlayerCount, int(states.size()) - 1, CONSOLE_CART_PLAYER_COUNT});
    for (int n = 1; n <= count; ++n) {
        const TDHDPlayerState state = DHDCartPlayerStateOf(states[std::size_t(n)].State, offAir);
        if (state == fCartPlayerInfo[std::size_t(n)])
            continue;
        fCartPlayerInfo[std::size_t(n)] = state;
        const TDHDPlayerStateLogicArray& logics = fConfigData.CartPlayerConfig[n].StateLogic;
        // Goes through the logics of all states, switching on the one for the current state and
        // the others off, so no earlier state has to be remembered here.
        for (int s = 0; s < int(logics.size()); ++s)
            if (ApiIsLogic(logics[std::size_t(s)]))
                SetLogicValue(logics[std::size_t(s)], s == int(state));
    }

    if (fConfigData.CartwallConfig.ButtonList == 0)
        return;
    Ref<IPersistentObject> call = CreatePersistentObject();
    call->SetString(u"method"_s, u"setextlist"_s);
    Ref<IPersistentObject> params = call->CreateObject(u"params"_s);
    params->SetNumber(u"list"_s, fConfigData.CartwallConfig.ButtonList);
    Ref<IPersistentArray> entries = params->CreateArray(u"entries"_s);
    for (int n = 1; n <= count; ++n) {
        const TCartwallPlayerStateInfo& info = states[std::size_t(n)];
        Ref<IPersistentObject> entry = entries->AddObject();
        // The label is the number, a backslash and the first eight characters of the title: cart
        // player 7 with "Newsflash" shows "7\Newsflas". Without a title it is just the number.
        entry->SetString(u"label"_s, info.Title.isEmpty() ? QString::number(n) : u"%1\\%2"_s.arg(n).arg(info.Title.left(8)));
        // Playing and fading share one colour, paused and stopped another. Other states get
        // neither background nor colour.
        switch (info.State) {
        case SendalonTypes::psPlaying:
        case SendalonTypes::psFading:
            entry->SetBoolean(u"background"_s, true)->SetString(u"color"_s, u"b40000"_s);
            break;
        case SendalonTypes::psPaused:
        case SendalonTypes::psStopped:
            entry->SetBoolean(u"background"_s, true)->SetString(u"color"_s, u"2ecc71"_s);
            break;
        default:
            break;
        }
    }
    // The whole call is compared with the last one sent, since many cartwall events leave labels
    // and colours unchanged.
    if (fPreviousCartwallJSON && fPreviousCartwallJSON->Equals(call.get()))
        return;
    SendRPC(call);
    fPreviousCartwallJSON = call;
}
