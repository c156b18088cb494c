/*
 * Answers REST requests against a running playout instance and registers the plug-ins that do so.
 * The constructors bind a method and path pattern to a handler, while the bug report and the XML
 * playlist, whose replies are finished text, go through HandleRequestRaw. Handlers keep only the
 * instance pointer and look up the controller, engine, factory or logger anew when a request
 * arrives. A playlist request runs from ControlOf to ContentJSON or ContentXML, which hold the
 * control's read lock while FactsOf gathers the state of one position after another. Text commands
 * are posted to the remote controller's queue, so their "ok" means accepted, not finished.
 */
#include "remote/rest/core_rest_plugins.h"

#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/system/bug_report.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_bus.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/item_metadata.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_engine.h"

using namespace Qt::Literals::StringLiterals;

namespace {

// Used both to register routes and to compare iRequest.Method in the raw handlers; the comparison
// is case-sensitive, so the spelling matters.
const QString cGET = u"GET"_s;
const QString cPOST = u"POST"_s;

// A core plug-in's class ID and description, the same for the factory (whose class IDs the
// user administration offers) and for the plug-in (whose class ID the remote checks against
// a user's permissions).
struct TPluginName {
    QString ID;
    QString Description;
};
const TPluginName cGeneralRead{u"GeneralRead"_s, u"General status (read-only)"_s};
const TPluginName cExecuteCommand{u"ExecuteCommand"_s, u"Command execution"_s};
const TPluginName cPlaylistRead{u"PlaylistRead"_s, u"Playlist read access"_s};
const TPluginName cItemLogger{u"ItemLogger"_s, u"Item logging injection"_s};

// An integer parameter; iDefault when missing or not a number.
qint64 IntParameter(const QStringList& iParameters, const QString& iName, qint64 iDefault)
{
    // The parameter has to be a whole number after trimming: " 12 " gives 12, while "12.5", "abc"
    // and a number too large for 64 bits give iDefault. A malformed value therefore never raises
    // an error to the caller.
    QString text;
    if (!FindRESTParameter(iParameters, iName, text))
        return iDefault;
    bool ok = false;
    const qint64 value = text.trimmed().toLongLong(&ok);
    return ok ? value : iDefault;
}

// Gets from the interface the plug-ins hold to the concrete class that has GetOnAir, GetModules,
// GetLogger and the like. A null pointer fails the cast just as a foreign implementation does, so
// callers can use the result without checking it.
TInstanceData* FullInstance(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    if (!instance)
        throw Exception(u"No instance"_s);
    return instance;
}

// Chooses the JSON type by the value's own type tag, so a boolean state is answered as a boolean
// and not as text.
Ref<IPersistentStorage> ParameterValueStorage(const TParameterValue& iValue)
{
    switch (iValue.ValueType) {
    case pvtInteger:
        // Passes through a double, which holds integers exactly up to 2^53; larger ones are
        // rounded.
        return CreatePersistentNumber(double(iValue.IntegerValue));
    case pvtFloat:
        return CreatePersistentNumber(iValue.FloatValue);
    case pvtBoolean:
        return CreatePersistentBoolean(iValue.BooleanValue);
    case pvtString:
        return CreatePersistentString(iValue.StringValue);
    default:
        return nullptr;  // a trigger has no value to show
    }
}

// "1.500": three decimals with a "." whatever the locale.
QString Seconds3(double iSeconds)
{
    return QString::number(iSeconds, 'f', 3);
}

// What the two playlist formats say of one position.
struct TItemPlaybackFacts {
    QString State;
    QString Time;
    bool Linked = false;
    // -1 marks "on no player" here and "no position" below. Both formats test for >= 0, since
    // player 0 and position 0 are real values that must be written.
    int Player = -1;
    double Position = -1;
    // Both ends are filled in for every item, but the formats write them only together with a
    // position.
    double PlaybackEnd = 0;
    double DisplayEnd = 0;
    int Version = 0;
};

// Under the control's read lock.
TItemPlaybackFacts FactsOf(IPlaybackControl* iControl, int iIndex)
{
    TItemPlaybackFacts facts;
    Ref<IPlaylistItem> item = iControl->GetItem(iIndex);
    Ref<IPlaylistItemMetadata> metadata = iControl->GetMetadata(iIndex);
    TPlaybackState state = SendalonTypes::pbsNone;
    // A negative player or position: the item is on no player.
    iControl->GetItemPlaybackState(iIndex, state, facts.Player, facts.Position);
    facts.PlaybackEnd = item->GetEffectivePlaybackEnd();
    facts.DisplayEnd = item->GetEffectiveDisplayEnd();
    facts.Linked = item->GetOptions().Contains(SendalonTypes::pioLinked);
    facts.Version = item->GetUpdateState();

    // The item's own history outranks the player's state: a played or skipped item is reported as
    // such, and only other items show the playback state's key in lower case.
    const TPlaylistItemState itemState = metadata->GetState();
    if (itemState == SendalonTypes::pisPlayed)
        facts.State = u"played"_s;
    else if (itemState == SendalonTypes::pisSkipped)
        facts.State = u"skipped"_s;
    else
        facts.State = TEnum<TPlaybackState>::ToKey(state).toLower();

    auto timeText = [](TDateTime iTime) { return FormatDateTimeEx(u"hh:nn:ss"_s, false, iTime); };
    // The time shown depends on the state: the real start for a played item, none for one that
    // will not run or has an error, and the calculated start for the rest. Time stays empty where
    // no start is known.
    if (itemState == SendalonTypes::pisPlayed) {
        // When it really started: the playback control stamps the start of play; an item that
        // never played on a player (a command, a break) has none.
        TDateTime started = metadata->GetStartTime(SendalonTypes::sttReal);
        if (started <= 0)
            started = metadata->GetStartTime(SendalonTypes::sttStarted);
        if (started > 0)
            facts.Time = timeText(started);
    } else if (itemState == SendalonTypes::pisSkipped || item->GetTiming() == SendalonTypes::timExcluded ||
               metadata->GetStatusFlags().Contains(SendalonTypes::pisfError)) {
        facts.Time.clear();
    } else {
        // Zero is accepted as a calculated start, unlike above, where zero means that no start was
        // recorded; only a negative value leaves the time empty.
        const TDateTime calculated = metadata->GetStartTime(SendalonTypes::sttCalculated);
        if (calculated >= 0)
            facts.Time = timeText(calculated);
    }
    return facts;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// General status

TGeneralReadRESTPlugin::TGeneralReadRESTPlugin(IInstanceData* iInstance)
    : TBaseRESTPlugin(cGeneralRead.ID, cGeneralRead.Description), fInstance(iInstance)
{
    // The handlers capture this and must not be called once the plug-in is gone. The instance is
    // cast inside them, so an unsuitable one shows up as an error on the request and not during
    // construction.
    AddEndpoint(cGET, u"/status/onair"_s, u"Returns the current ON AIR status (true or false)"_s,
                [this](const TRESTRequest&, const QStringList&) -> Ref<IPersistentStorage> {
                    return CreatePersistentBoolean(FullInstance(fInstance)->GetOnAir());
                });
    AddEndpoint(cGET, u"/runtimedata/(.+)"_s, u"Returns the value of a runtime data variable"_s,
                [this](const TRESTRequest&, const QStringList& iGroups) -> Ref<IPersistentStorage> {
                    // Group 0 is the whole match, so the variable's name is group 1. The pattern
                    // "(.+)" also takes slashes: "/runtimedata/a/b" asks for "a/b".
                    return CreatePersistentString(FullInstance(fInstance)->GetRuntimeData(iGroups.value(1)));
                });
    AddEndpoint(cGET, u"/logic/(.+)"_s, u"Returns the value of an internal logic state"_s,
                [this](const TRESTRequest&, const QStringList& iGroups) -> Ref<IPersistentStorage> {
                    Ref<ILogicEngine> engine = LogicEngineOf(fInstance);
                    TParameterValue value;
                    // A missing logic engine and an unknown name both end in a null result, the
                    // same one ParameterValueStorage gives for a trigger, so a client cannot tell
                    // these cases apart.
                    if (!engine || !engine->TryGetParameterValue(iGroups.value(1), value))
                        return nullptr;
                    return ParameterValueStorage(value);
                });
}

// Fills the response only for a GET whose path is exactly "/bugreport"; for anything else it
// returns with oResponse untouched.
void TGeneralReadRESTPlugin::HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse)
{
    if (iRequest.Method == cGET && iRequest.Document == u"/bugreport"_s)
        SetTextResponse(oResponse, BugReportText(u"Requested over the REST interface"_s), u"text/plain"_s);
}

// ---------------------------------------------------------------------------------------------
// Commands and action lists

TExecuteCommandRESTPlugin::TExecuteCommandRESTPlugin(IInstanceData* iInstance)
    : TBaseRESTPlugin(cExecuteCommand.ID, cExecuteCommand.Description), fInstance(iInstance)
{
    const QString executeDescription = u"Execute a fader start command (pass as \"command\")"_s;
    // One handler serves both methods, because the command is looked up in the request's
    // parameters either way.
    auto execute = [this](const TRESTRequest& iRequest, const QStringList&) { return Execute(iRequest); };
    AddEndpoint(cPOST, u"/execute"_s, executeDescription, execute);
    AddEndpoint(cGET, u"/execute"_s, executeDescription, execute);
    AddEndpoint(cPOST, u"/actions"_s, u"Execute an action list, passed as request body"_s,
                [this](const TRESTRequest& iRequest, const QStringList&) { return RunActions(iRequest); });
}

// Turns the "command" parameter into a message for the remote controller. A missing or empty
// command is the client's mistake and gives 400; a missing controller or queue is a plain
// Exception, as the request itself was in order.
Ref<IPersistentStorage> TExecuteCommandRESTPlugin::Execute(const TRESTRequest& iRequest)
{
    QString command;
    if (!FindRESTParameter(iRequest.Parameters, u"command"_s, command) || command.isEmpty())
        throw ERESTException(400, u"Missing command"_s);
    TInstanceData* instance = FullInstance(fInstance);
    IRemoteController* controller = instance->GetRemoteController();
    if (!controller)
        throw Exception(u"No remote controller"_s);
    // Posted, never run here: a SLEEP in the text must not hold up a serving thread. The
    // controller runs the texts of this remote as a source of their own, in the order they
    // came, so a pause in them holds up neither the playlists' command items nor the other
    // remotes (which share the direct callers' source or have their own).
    auto* queued = dynamic_cast<TInstanceObject*>(controller);
    // The source number travels with the message as its sender, so a request without one (0) is
    // refused. The cast, the queue and the dispatcher are checked as well, since without any of
    // them there is nowhere to post to, and "ok" must not be returned for a command that was
    // dropped.
    if (iRequest.Source != 0 && queued && queued->HasMessageQueue() && instance->GetMessageDispatcher())
        instance->GetMessageDispatcher()->PostMessage(queued->GetMessageHandle(),
                                                      TMessageRec(iRequest.Source, MSG_REMOTE_COMMAND, TVariantArray{command}));
    else
        throw Exception(u"Commands cannot be run without a remote"_s);
    return CreatePersistentString(u"ok"_s);
}

// Builds an empty action list through the factory, fills it from the request body and starts it.
// The order matters: the body is loaded completely before anything runs, so a list that fails to
// load executes none of its actions.
Ref<IPersistentStorage> TExecuteCommandRESTPlugin::RunActions(const TRESTRequest& iRequest)
{
    if (!iRequest.UploadDocument)
        throw ERESTException(400, u"Missing upload document"_s);
    IFactory* factory = FactoryOf(fInstance);
    Ref<IInterface> object = factory ? factory->TryCreateObject(IID_IActionList, 0) : Ref<IInterface>();
    // Two views of the same object: one to run it, the other to load it. Without a factory the
    // object is empty, both queries are expected to give nothing, and the request ends in the
    // exception below.
    Ref<IActionList> list = QueryRef<IActionList>(object.get());
    Ref<ISerializable> stored = QueryRef<ISerializable>(object.get());
    if (!list || !stored)
        throw Exception(u"Action lists are not available"_s);
    try {
        // Only the loading is wrapped, so that a malformed body becomes a 400 with the loader's
        // message while later errors keep their own kind.
        stored->Load(iRequest.UploadDocument.get());
    } catch (const Exception& e) {
        throw ERESTException(400, e.Message());
    }
    const auto playlist = IntParameter(iRequest.Parameters, u"playlist"_s, 0);
    const auto offset = IntParameter(iRequest.Parameters, u"timeoffset"_s, 0);
    // Clamped before narrowing to int, so that an oversized number stays at the limit and does not
    // wrap: playlist=3000000000 becomes 2147483647, where a bare cast would give -1294967296.
    list->ExecuteAsync(int(std::clamp<qint64>(playlist, INT_MIN, INT_MAX)), int(std::clamp<qint64>(offset, INT_MIN, INT_MAX)));
    return CreatePersistentString(u"ok"_s);
}

// ---------------------------------------------------------------------------------------------
// Playlists

TPlaylistReadRESTPlugin::TPlaylistReadRESTPlugin(IInstanceData* iInstance)
    : TBaseRESTPlugin(cPlaylistRead.ID, cPlaylistRead.Description), fInstance(iInstance),
      fXMLPath(u"^/playlist/(\\d+)/content.xml$"_s)
{
    // Only the JSON form is a regular endpoint; the XML form is matched by fXMLPath in
    // HandleRequestRaw. Both read "filter" with 0 as default and cast it to 32 unsigned bits, so
    // filter=-1 sets all bits.
    AddEndpoint(cGET, u"/playlist/(\\d+)/content"_s, u"Retrieve playlist content"_s,
                [this](const TRESTRequest& iRequest, const QStringList& iGroups) -> Ref<IPersistentStorage> {
                    Ref<IPlaybackControl> control = ControlOf(iGroups.value(1));
                    return ContentJSON(control.get(), std::uint32_t(IntParameter(iRequest.Parameters, u"filter"_s, 0)));
                });
}

// Converts the number from the path and asks the first module that has an engine for that
// playlist's control; further modules are not consulted.
Ref<IPlaybackControl> TPlaylistReadRESTPlugin::ControlOf(const QString& iNumber)
{
    bool ok = false;
    const int index = iNumber.toInt(&ok);
    // The path patterns let only digits through, so for them this happens when the number does not
    // fit an int, as with 99999999999.
    if (!ok)
        throw EConvertError(u"'%1' is not a valid integer value"_s.arg(iNumber));
    IModuleList* modules = FullInstance(fInstance)->GetModules();
    // A null module list skips the loop and ends in the same "Playout is not running" as a list in
    // which no module has an engine.
    for (int i = 0; modules && i < modules->GetCount(); ++i)
        if (auto* module = dynamic_cast<IPlayoutModule*>(modules->GetItem(i).get()))
            if (Ref<IPlayoutEngine> engine = module->GetEngine())
                return engine->GetPlaybackControl(index);
    throw Exception(u"Playout is not running"_s);
}

// Takes the control's own saved document and adds the playback facts to its "Items" entries,
// matching them by index.
Ref<IPersistentStorage> TPlaylistReadRESTPlugin::ContentJSON(IPlaybackControl* iControl, std::uint32_t iFilter)
{
    // Held until the return, so that Save and the loop see the same playlist. If items moved in
    // between, an entry would receive the state of another item.
    TReadScope lock(*iControl);
    Ref<IPersistentStorage> document = iControl->Save(iFilter);
    Ref<IPersistentObject> root = document ? document->AsObject() : Ref<IPersistentObject>();
    if (!root)
        throw Exception(u"The playlist gave no document"_s);
    root->SetBoolean(u"Automation"_s, iControl->GetAutomation());
    Ref<IPersistentArray> items = root->FindOrCreateArray(u"Items"_s);
    // The shorter of the two lengths bounds the loop, so i is valid both in the saved array and in
    // the control: 10 entries and 8 items give 8 rounds.
    const int count = std::min(items->GetCount(), iControl->GetCount());
    for (int i = 0; i < count; ++i) {
        Ref<IPersistentObject> entry = items->GetItem(i)->AsObject();
        const TItemPlaybackFacts facts = FactsOf(iControl, i);
        entry->SetNumber(u"Version"_s, facts.Version);
        entry->SetString(u"State"_s, facts.State);
        entry->SetString(u"Time"_s, facts.Time);
        // Optional members are left out when they do not apply, so a client has to read a missing
        // "Linked" as false and a missing "Player" as on no player.
        if (facts.Linked)
            entry->SetBoolean(u"Linked"_s, true);
        if (facts.Player >= 0)
            entry->SetNumber(u"Player"_s, facts.Player);
        if (facts.Position >= 0) {
            entry->SetString(u"PlaybackPosition"_s, Seconds3(facts.Position));
            entry->SetString(u"PlaybackEnd"_s, Seconds3(facts.PlaybackEnd));
            entry->SetString(u"DisplayEnd"_s, Seconds3(facts.DisplayEnd));
        }
    }
    return document;
}

// Builds the document node by node, unlike ContentJSON, which extends a saved one. Attribute names
// and the conditions for writing them mirror the JSON members, so a change to one format usually
// belongs in the other too.
QString TPlaylistReadRESTPlugin::ContentXML(IPlaybackControl* iControl, std::uint32_t iFilter)
{
    // Covers the count, the facts and the saving of each item, which all address the playlist by
    // index.
    TReadScope lock(*iControl);
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> root = document->CreateElement(u"Playlist"_s);
    document->SetDocumentElement(root.get());
    const QString version = QString::number(iControl->GetUpdateState());
    root->SetAttribute(u"Version"_s, version);
    root->SetAttribute(u"Automation"_s, iControl->GetAutomation() ? u"true"_s : u"false"_s);
    for (int i = 0; i < iControl->GetCount(); ++i) {
        const TItemPlaybackFacts facts = FactsOf(iControl, i);
        Ref<ISXMLNode> node = iControl->GetItem(i)->SaveAsXML(document.get(), iFilter);
        root->AppendChild(node.get());
        // Here an item carries the playlist's update state as its version, the same text as the
        // root; the JSON form writes the item's own update state from FactsOf.
        node->SetAttribute(u"Version"_s, version);
        node->SetAttribute(u"State"_s, facts.State);
        node->SetAttribute(u"Time"_s, facts.Time);
        if (facts.Linked)
            node->SetAttribute(u"Linked"_s, u"true"_s);
        if (facts.Player >= 0)
            node->SetAttribute(u"Player"_s, QString::number(facts.Player));
        if (facts.Position >= 0) {
            node->SetAttribute(u"PlaybackPosition"_s, Seconds3(facts.Position));
            node->SetAttribute(u"PlaybackEnd"_s, Seconds3(facts.PlaybackEnd));
            node->SetAttribute(u"DisplayEnd"_s, Seconds3(facts.DisplayEnd));
        }
    }
    return QString::fromUtf8(document->GetXMLUTF8(true));
}

void TPlaylistReadRESTPlugin::HandleRequestRaw(const TRawRESTRequest& iRequest, TRawRESTResponse& oResponse)
{
    // Any other method or path returns with the response untouched. Errors from ControlOf, such as
    // playout not running, leave as exceptions.
    if (iRequest.Method != cGET)
        return;
    const QRegularExpressionMatch match = fXMLPath.match(iRequest.Document);
    if (!match.hasMatch())
        return;
    Ref<IPlaybackControl> control = ControlOf(match.captured(1));
    SetXMLResponse(oResponse, ContentXML(control.get(), std::uint32_t(IntParameter(iRequest.Parameters, u"filter"_s, 0))));
}

// ---------------------------------------------------------------------------------------------
// Item logging

TItemLoggerRESTPlugin::TItemLoggerRESTPlugin(IInstanceData* iInstance)
    : TBaseRESTPlugin(cItemLogger.ID, cItemLogger.Description), fInstance(iInstance)
{
    // Both routes share Inject; the flag alone decides the event's scope and whether a duration is
    // read.
    AddEndpoint(cPOST, u"/log/start"_s, u"Log item start"_s,
                [this](const TRESTRequest& iRequest, const QStringList&) { return Inject(iRequest, false); });
    AddEndpoint(cPOST, u"/log/stop"_s, u"Log item stop"_s,
                [this](const TRESTRequest& iRequest, const QStringList&) { return Inject(iRequest, true); });
}

// Builds a logging event from the body's "item", "id", "region" and, for a stop, "duration", then
// hands it to the logger. All checks come before the injection, so a rejected request logs
// nothing.
Ref<IPersistentStorage> TItemLoggerRESTPlugin::Inject(const TRESTRequest& iRequest, bool iStop)
{
    TLoggingEvent event;
    try {
        Ref<IPersistentObject> root = iRequest.UploadDocument ? iRequest.UploadDocument->AsObject() : Ref<IPersistentObject>();
        Ref<IPersistentObject> itemObject;
        if (!root || !root->FindObject(u"item"_s, itemObject))
            throw Exception(u"Missing item"_s);
        IFactory* factory = FactoryOf(fInstance);
        if (!factory)
            throw Exception(u"No factory"_s);
        // The item is created from the posted data, so it need not be in any playlist.
        event.Item = factory->CreatePlaylistItemFromPersistentObject(itemObject.get());
        if (!event.Item)
            throw Exception(u"Missing item"_s);
        const std::int64_t region = root->FindInteger(u"region"_s, 0);
        // Checked at 64 bits before the cast to a byte; otherwise 256 would silently become region
        // 0.
        if (region < 0 || region > 255)
            throw Exception(u"Region %1 out of range 0..255"_s.arg(region));
        event.Region = std::uint8_t(region);
        event.UniqueID = root->FindString(u"id"_s, QString());
        if (event.UniqueID.isEmpty())
            throw Exception(u"Missing ID"_s);
        if (iStop) {
            // The stop route carries the play's length, as the log interfaces of other
            // instances post it; logging it as a start would count the item twice.
            const double duration = root->FindNumber(u"duration"_s, 0);
            // A negative, infinite or NaN duration counts as 0 and does not reject the stop; -3
            // gives 0, 12.5 stays 12.5.
            event.ActualDuration = std::isfinite(duration) && duration > 0 ? duration : 0;
        }
    } catch (const ERESTException&) {
        // Caught ahead of the general case, so that an error which already has its status is not
        // wrapped again as "Bad request".
        throw;
    } catch (const Exception& e) {
        throw ERESTException(400, u"Bad request"_s, e.Message());
    }
    // Outside the try block on purpose of status: a missing logger is no fault of the request and
    // must not be answered with 400.
    Ref<ILogger> logger = QueryRef<ILogger>(FullInstance(fInstance)->GetLogger());
    if (!logger)
        throw Exception(u"No logger"_s);
    event.Scope = iStop ? SendalonTypes::lsoOnStop : SendalonTypes::lsoOnStart;
    // Set for every injected event, without asking the instance's own ON AIR status.
    event.OnAir = true;
    logger->Inject(event);
    return CreatePersistentString(u"OK"_s);
}

// ---------------------------------------------------------------------------------------------
// Registration

namespace {

// Ties a plug-in class to its name entry. The lambda captures nothing and creates a new plug-in
// for the instance it is given; TPlugin therefore needs a constructor taking just an IInstanceData
// pointer.
template <class TPlugin>
void RegisterCorePlugin(IFactory* iFactory, const TPluginName& iName)
{
    RegisterRESTPluginClass(iFactory, iName.ID, iName.Description,
                            [](IInstanceData* i) { return Ref<IRESTPlugin>(MakeRef<TPlugin>(i).get()); });
}

}  // namespace

// The entry passed with each class must be the one its constructor hands to TBaseRESTPlugin, or
// the ID offered for permissions would differ from the ID checked. A new plug-in needs its own
// entry and a line here.
void RegisterCoreRESTPlugins(IFactory* iFactory)
{
    RegisterCorePlugin<TGeneralReadRESTPlugin>(iFactory, cGeneralRead);
    RegisterCorePlugin<TExecuteCommandRESTPlugin>(iFactory, cExecuteCommand);
    RegisterCorePlugin<TPlaylistReadRESTPlugin>(iFactory, cPlaylistRead);
    RegisterCorePlugin<TItemLoggerRESTPlugin>(iFactory, cItemLogger);
}
