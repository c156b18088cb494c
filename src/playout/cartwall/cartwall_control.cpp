/*
 * Runs a wall of numbered cart players spread over pages, of which at most one is active. Text
 * commands arrive through the follower in ExecuteCommand and logic engine changes in
 * DoLogicParameterUpdate; both end in the same mode and cart methods, and cart actions reach the
 * active page only. Messages from the page list raise a flag that DoQueryChanged turns into a
 * change, and UpdatePlayerStates compares the active page with the last known states and reports
 * the differences to observers and logic parameters. The controller hands its own mutex to the
 * page list and to each page it creates. Construction reads the configuration before sizing the
 * per-player arrays, AfterConstruction starts the follower last, and BeforeDestruction lets it go
 * first.
 */
#include "playout/cartwall/cartwall_control.h"
#include "app/remote/remote_command_follower.h"

#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "app/remote/remote_controller.h"
#include "app/syslog/log_interfaces.h"
#include "audio/routing/audio_routing.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/logic_engine_intf.h"
#include "classes/texts/regex.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "classes/xml/sxml.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "playout/cartwall/cartwall_page_control.h"
#include "playout/cartwall/cartwall_page_list.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kMainPart = u"Sendalon"_s;
const QString kSection = u"Cartwall"_s;
// Used both to publish the mode and to recognise a change coming back from the logic engine, so
// the two directions cannot drift apart.
const QString kModeParameter = u"Cartwall/Mode"_s;

// Serves twice: as the option set when there is no configuration, and as the fallback for each
// single option missing from it.
TCartwallOptions DefaultCartwallOptions()
{
    return {coLogging,         coAlwaysShowGrid, coAlwaysShowGridNumbers, coOnAirButton,
            coPFLButton,       coShowIcons,      coFlashEOFWarning,       coSaveConfirmation};
}

// Ends in a space so that a parameter's name can be appended directly: 3 and "State" give
// "Cartwall Player 3 State".
QString CaptionPrefix(int iNumber) { return u"Cartwall Player %1 "_s.arg(iNumber); }

// A number of a command text; none beyond 32 bits (such a number names nothing).
std::optional<int> CommandNumber(const QString& iDigits)
{
    // toInt reports overflow through ok, so "4294967296" yields no number instead of a wrapped one
    // that might hit a real player.
    bool ok = false;
    const int value = iDigits.toInt(&ok);
    return ok ? std::optional<int>(value) : std::nullopt;
}

// Observes the remote controller and hands every text to the controller on a thread of its own,
// one at a time and in order, but not on the "Audio" dispatcher and not under the cartwall's
// lock: a LOAD reads and analyses a file, which must not hold up the cart players' messages.
class TCartwallCommandFollower final : public TRemoteCommandFollower {
    SENDALON_CLASS(TCartwallCommandFollower, TRemoteCommandFollower)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("CartwallCommandFollower").Queue(mqtThread).ChangeMessage(MSG_NONE); }
    // iControl owns the follower and lets it go before it goes itself.
    TCartwallCommandFollower(IInstanceData* iInstance, TCartwallControl* iControl, Ref<IRemoteController> iRemote)
        : TRemoteCommandFollower(iInstance, std::move(iRemote)), fControl(iControl)
    { }

protected:
    ~TCartwallCommandFollower() override = default;
    void RunCommand(const QString& iText) override { fControl->ExecuteCommand(iText); }

private:
    // A plain pointer without ownership. It stays valid because BeforeDestruction releases the
    // follower before anything else of the controller is taken down.
    TCartwallControl* const fControl;
};

}  // namespace

// Builds for example "Cartwall/Players/Player 3/". The pattern in DoLogicParameterUpdate spells
// the same path out by hand, so a change here must be repeated there or clicks go unrecognised.
QString CartwallPlayerLogicPrefix(int iNumber) { return u"Cartwall/Players/Player %1/"_s.arg(iNumber); }

void TCartwallControl::DeclareClass(TClassDecl& c)
{
    c.ID("CartwallControl").Queue(mqtAudio).ObserveLogicEngine(true).ChangeMessage(MSG_CARTWALLCONTROL_CHANGE);
}

TCartwallControl::TCartwallControl(IInstanceData* iInstance) : TUpdateObject(iInstance)
{
    fDefaultChangedDetails = ctSettings;
    // Set before ReadConfiguration, which returns early without a configuration and would then
    // leave the options as they are.
    fOptions = DefaultCartwallOptions();
    ReadConfiguration();
    fOldOnAirMode = fOnAirMode;
    const int players = GetPlayerCount();
    // One slot more than there are players, so that a cart number is its own index. A grid of 3 by
    // 1 gives four slots, 0 to 3. The size depends on the grid, hence only after
    // ReadConfiguration.
    fPlayerStates.assign(std::size_t(players + 1), TCartwallPlayerStateInfo{});
    // Slot 0 is in use here, unlike in the player states: GetAudioSink accepts number 0 as well.
    fAudioSinks.assign(std::size_t(players + 1), {});
    fPages = Create<TCartwallPageControlList>(iInstance, ObjectMutex(), static_cast<ICartwallControl*>(this));
    // Only a TInstanceData can supply a remote controller; with another kind of instance the
    // reference stays empty.
    if (auto* instance = dynamic_cast<TInstanceData*>(iInstance))
        fRemoteController = Ref<IRemoteController>(instance->GetRemoteController());
}

TCartwallControl::~TCartwallControl() = default;

void TCartwallControl::ReadConfiguration()
{
    IConfiguration* config = Instance() ? Instance()->GetConfig() : nullptr;
    if (!config)
        return;
    // The lower limit of 1 matters beyond the display: IndexToPosition divides by both sizes.
    // Together the limits keep the player count between 1 and 1024.
    fGridWidth = std::clamp(config->ReadInteger(kMainPart, kSection, u"PlayerCountX"_s, 3), 1, 32);
    fGridHeight = std::clamp(config->ReadInteger(kMainPart, kSection, u"PlayerCountY"_s, 1), 1, 32);
    const TCartwallOptions defaults = DefaultCartwallOptions();
    TCartwallOptions options;
    // Walks the options by ordinal, so a new enum value is read from the configuration without a
    // change here. Its key in the section is the enum's own key text.
    for (int ordinal = 0; ordinal < EnumValueCount<TCartwallOption>; ++ordinal) {
        const auto option = TEnum<TCartwallOption>::FromOrd(ordinal);
        options.Set(option, config->ReadOnOff(kMainPart, kSection, TEnum<TCartwallOption>::ToKey(option),
                                              defaults.Contains(option)));
    }
    // Assigned as a whole, after each option has either its configured value or its default.
    fOptions = options;
    fEOFWarning = config->ReadInteger(kMainPart, kSection, u"EOFWarning"_s, 10);
    TEnum<TCartwallNumbering>::TryFromKey(config->ReadString(kMainPart, kSection, u"Numbering"_s, QString()),
                                          fNumbering, true);
    TEnum<TCartwallOnAirMode>::TryFromKey(config->ReadString(kMainPart, kSection, u"DefaultOnAirMode"_s, QString()),
                                          fOnAirMode, true);
}

void TCartwallControl::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    DeclareParameters();
    // The wall starts with one active page. It is added before this object observes the list.
    AddPage(true);
    fPages->AddObserver(GetMessageHandle());
    // Comes last because commands can arrive from here on, and they expect the parameters and the
    // first page to exist.
    fCommandFollower = Ref<IInterface>(
        static_cast<IUpdateObject*>(Create<TCartwallCommandFollower>(Instance(), this, fRemoteController).get()));
}

void TCartwallControl::BeforeDestruction()
{
    // Waits for a command in progress; without the lock, which the command may want.
    fCommandFollower.reset();
    TUpdateObject::BeforeDestruction();
    fPages->RemoveObserver(GetMessageHandle());
    // Every page goes, playing or not: stop what plays, then let the pages forget this
    // controller before it is gone.
    std::vector<Ref<ICartwallPageControl>> pages;
    {
        // The pages are copied into a local vector, whose references keep them alive until they
        // have been detached, even once the list drops them. All of them are stopped within a
        // single update.
        TUpdateScope update(*this);
        for (int index = 0; index < fPages->GetCount(); ++index)
            pages.push_back(fPages->GetItem(index));
        for (const Ref<ICartwallPageControl>& page : pages)
            page->StopAll();
    }
    for (const Ref<ICartwallPageControl>& page : pages)
        if (auto* own = dynamic_cast<TCartwallPageControl*>(page.get()))
            own->DetachCartwallControl();
    fPages->Clear();
    {
        // fLastActivePage is a counted reference and would otherwise keep the last reported page
        // alive. The index goes with it, as the list has been emptied.
        TUpdateScope update(*this);
        fLastActivePage.reset();
        fActivePageIndex = -1;
    }
}

void TCartwallControl::DeclareParameters()
{
    // Without a logic engine the cartwall works on unpublished; SetParameter likewise does nothing
    // then.
    Ref<ILogicEngine> engine = LogicEngineOf(Instance());
    if (!engine)
        return;
    auto declare = [&](const QString& iID, const QString& iCaption, const TParameterValueDefinition& iDefinition,
                       TParameterAccess iAccess, const std::optional<TParameterValue>& iValue) {
        // A trigger has no value, so it takes the branch without one. Declaring a parameter that
        // exists raises the assertion, and setting the start value then wipes what the earlier
        // controller left in it.
        try {
            if (iValue)
                engine->DeclareParameterWithValue(TParameterInfo(iID, iCaption, QString(), iDefinition, iAccess), *iValue);
            else
                engine->DeclareParameter(TParameterInfo(iID, iCaption, QString(), iDefinition, iAccess));
        } catch (const ELogicEngineAssertion&) {
            // A controller of an earlier playout run declared them: publish into them.
            if (iValue)
                engine->SetParameterValue(iID, *iValue);
        }
    };
    // Readable and writable: a value written from outside comes back through
    // DoLogicParameterUpdate, subject to the same locks as any other mode change.
    declare(kModeParameter, u"Cartwall Mode"_s, TParameterValueDefinition::NewString(), paReadWrite,
            TParameterValue(TEnum<TCartwallOnAirMode>::ToKey(fOnAirMode)));
    // Five parameters for each player, numbered from 1 as the carts are. A grid of 3 by 1 declares
    // fifteen, besides the mode.
    for (int n = 1; n <= GetPlayerCount(); ++n) {
        const QString prefix = CartwallPlayerLogicPrefix(n);
        const QString caption = CaptionPrefix(n);
        // The start values of State, Selected, Title and Artist must match a fresh
        // TCartwallPlayerStateInfo. UpdatePlayerStates writes differences only, so a start value
        // that disagreed would stay published until the player next changed.
        declare(prefix + u"State"_s, caption + u"State"_s, TParameterValueDefinition::NewString(), paRead,
                TParameterValue(u"Empty"_s));
        declare(prefix + u"Selected"_s, caption + u"Selected"_s, TParameterValueDefinition::NewBoolean(), paRead,
                TParameterValue(false));
        declare(prefix + u"Title"_s, caption + u"Title"_s, TParameterValueDefinition::NewString(), paRead,
                TParameterValue(QString()));
        declare(prefix + u"Artist"_s, caption + u"Artist"_s, TParameterValueDefinition::NewString(), paRead,
                TParameterValue(QString()));
        // Write-only, the input side of a player: setting it leads to a CLICK in
        // DoLogicParameterUpdate.
        declare(prefix + u"Click"_s, caption + u"Click"_s, TParameterValueDefinition::NewTrigger(), paWrite,
                std::nullopt);
    }
}

void TCartwallControl::SetParameter(const QString& iID, const TParameterValue& iValue)
{
    if (Ref<ILogicEngine> engine = LogicEngineOf(Instance()))
        engine->SetParameterValue(iID, iValue);
}

void TCartwallControl::Log(TLogCategory iCategory, const QString& iText)
{
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(iCategory, iText);
}

// ---------------------------------------------------------------------------------------------
// Properties

Ref<ICartwallPageControlList> TCartwallControl::GetPages()
{
    return Ref<ICartwallPageControlList>(static_cast<ICartwallPageControlList*>(fPages.get()));
}

// Read without ReadField: the two sizes are set by ReadConfiguration during construction, and
// there is no setter for them here.
int TCartwallControl::GetGridWidth() { return fGridWidth; }
int TCartwallControl::GetGridHeight() { return fGridHeight; }
int TCartwallControl::GetPlayerCount() { return fGridWidth * fGridHeight; }

// Creates each output on first request and keeps it, so later calls with the same number and type
// share one sink. Numbers run from 0 to the player count inclusive; others throw ERangeError, as
// does an unknown type.
Ref<IAudioSink> TCartwallControl::GetAudioSink(int iIndex, TCartwallSourceType iType)
{
    TUpdateScope update(*this);
    if (iIndex < 0 || iIndex > GetPlayerCount())
        throw ERangeError(u"Cart player number %1 out of range"_s.arg(iIndex));
    const int kind = int(iType);
    if (kind < 0 || kind >= 3)
        throw ERangeError(u"Cartwall output %1 out of range"_s.arg(kind));
    // A reference into the table, so that the assignment at the end fills the slot itself. If
    // creation throws, the slot stays empty and the next call tries again.
    Ref<IAudioSink>& sink = fAudioSinks[std::size_t(iIndex)][std::size_t(kind)];
    if (!sink) {
        IFactory* factory = FactoryOf(Instance());
        if (!factory)
            throw Exception(u"No factory for the cartwall's outputs"_s);
        // The node name joins number and type key, for example "Cartwall_3_" followed by the key.
        // It has to match a node name of the audio routing.
        QString node = u"Cartwall_%1_%2"_s.arg(iIndex).arg(TEnum<TCartwallSourceType>::ToKey(iType));
        // Without a voice-tracking module there are no voice-tracking nodes, yet every cart
        // builds its voice-tracking output: that output then pre-listens (never on air) rather
        // than failing the cart's whole load.
        TAudioRoutingNode known;
        // The lookup needs the playback routing, which only a TInstanceData offers. Without it the
        // name is used unchecked.
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        IPlaybackAudioRouting* routing = instance ? instance->GetPlaybackRouting() : nullptr;
        if (iType == cstVT && routing && !routing->TryGetNode(node, known))
            node = u"Cartwall_%1_%2"_s.arg(iIndex).arg(TEnum<TCartwallSourceType>::ToKey(cstPFL));
        sink = factory->CreatePlaybackSink(node);
    }
    return sink;
}

int TCartwallControl::GetPadding() { return ReadField(fPadding); }
void TCartwallControl::SetPadding(int iValue) { WriteField(fPadding, iValue, ctSettings); }
int TCartwallControl::GetDefaultWidth() { return ReadField(fDefaultWidth); }
void TCartwallControl::SetDefaultWidth(int iValue) { WriteField(fDefaultWidth, iValue, ctSettings); }
int TCartwallControl::GetDefaultHeight() { return ReadField(fDefaultHeight); }
void TCartwallControl::SetDefaultHeight(int iValue) { WriteField(fDefaultHeight, iValue, ctSettings); }
TCartwallOptions TCartwallControl::GetOptions() { return ReadField(fOptions); }
// Options and numbering are flagged with change details of their own, the other plain settings
// with ctSettings.
void TCartwallControl::SetOptions(const TCartwallOptions& iValue) { WriteField(fOptions, iValue, ctOptions); }
double TCartwallControl::GetEOFWarning() { return ReadField(fEOFWarning); }
void TCartwallControl::SetEOFWarning(double iValue) { WriteField(fEOFWarning, iValue, ctSettings); }
TCartwallNumbering TCartwallControl::GetNumbering() { return ReadField(fNumbering); }
void TCartwallControl::SetNumbering(TCartwallNumbering iValue) { WriteField(fNumbering, iValue, ctNumbering); }
TCartwallOnAirMode TCartwallControl::GetOnAirMode() { return ReadField(fOnAirMode); }

// The ordinary way in, which cannot leave oamVT; that takes SetOnAirModeEx with iForce.
bool TCartwallControl::SetOnAirMode(TCartwallOnAirMode iValue) { return SetOnAirModeEx(iValue, false); }

bool TCartwallControl::SetOnAirModeEx(TCartwallOnAirMode iValue, bool iForce)
{
    // True means that the mode really changed. A refusal and a request for the current mode both
    // return false, without a notification.
    TUpdateScope update(*this);
    if (fOnAirMode == oamVT && !iForce)
        return false;
    if (iValue == fOnAirMode)
        return false;
    // iForce does not override these locks. With coLockOnAir set and one cart active, going from
    // on air to PFL is refused; with none active it goes through.
    if ((fOnAirMode == oamOnAir && fOptions.Contains(coLockOnAir))
        || (fOnAirMode == oamPFL && fOptions.Contains(coLockPFL)))
        if (GetActiveItemCount() > 0)
            return false;
    fOnAirMode = iValue;
    // Should the engine report this write back, DoLogicParameterUpdate asks for the mode already
    // set, and the equality test above ends the round trip.
    SetParameter(kModeParameter, TParameterValue(TEnum<TCartwallOnAirMode>::ToKey(iValue)));
    fChanged |= ctOnAirMode;
    return true;
}

int TCartwallControl::GetActivePageIndex() { return ReadField(fActivePageIndex); }

void TCartwallControl::SetActivePageIndex(int iIndex)
{
    TUpdateScope update(*this);
    if (iIndex == fActivePageIndex)
        return;
    // -1 is a valid value and means that no page is active. With three pages the accepted range is
    // -1 to 2.
    if (iIndex < -1 || iIndex > fPages->GetCount() - 1)
        throw EListError(u"Page index out of bounds"_s);
    fActivePageIndex = iIndex;
    fChanged |= ctActivePage;
}

Ref<ICartwallPageControl> TCartwallControl::GetActivePage()
{
    TReadScope read(*this);
    // The index is checked against the current count, so callers get an empty reference instead of
    // an error and must test for it.
    if (fActivePageIndex < 0 || fActivePageIndex >= fPages->GetCount())
        return {};
    return fPages->GetItem(fActivePageIndex);
}

TCartwallPlayerStateInfoArray TCartwallControl::GetActivePagePlayerStates()
{
    // An update scope although this is a getter: the refresh replaces fPlayerStates and may notify
    // observers. Entry n of the result belongs to player n, and entry 0 is not filled.
    TUpdateScope update(*this);
    UpdatePlayerStates();
    return fPlayerStates;
}

int TCartwallControl::GetActiveItemCount()
{
    // Counts over all pages, not just the active one, so a cart playing on a page in the
    // background also holds the mode lock in SetOnAirModeEx.
    TReadScope read(*this);
    int active = 0;
    for (int index = 0; index < fPages->GetCount(); ++index)
        active += fPages->GetItem(index)->GetActiveItemCount();
    return active;
}

// Turns a cart number counted from 1 into a column and row counted from 0, or {-1, -1} if there is
// no such mapping. There is no upper check: on a grid of 4 by 3, number 13 from left to right
// gives row 3, one below the last.
QPoint TCartwallControl::IndexToPosition(int iIndex)
{
    TReadScope read(*this);
    const int i = iIndex - 1;
    if (i < 0)
        return {-1, -1};
    // On a grid 4 wide and 3 high, number 5 becomes i = 4. Left to right gives column 0, row 1;
    // top to bottom gives column 1, row 1. Other numberings have no fixed positions, and callers
    // must expect -1.
    switch (fNumbering) {
    case cnLeftToRight: return {i % fGridWidth, i / fGridWidth};
    case cnTopToBottom: return {i / fGridHeight, i % fGridHeight};
    default: return {-1, -1};
    }
}

// ---------------------------------------------------------------------------------------------
// Pages

Ref<ICartwallPageControl> TCartwallControl::AddPage(bool iMakeActive)
{
    TUpdateScope update(*this);
    Ref<TCartwallPageControl> page
        = Create<TCartwallPageControl>(Instance(), ObjectMutex(), static_cast<ICartwallControl*>(this));
    fPages->Add(static_cast<ICartwallPageControl*>(page.get()));
    // A page becomes active even unasked when none is. LoadPageListFromXML relies on this to
    // activate the first page it adds.
    if (iMakeActive || fActivePageIndex < 0) {
        fActivePageIndex = fPages->GetCount() - 1;
        fChanged |= ctActivePage;
    }
    return Ref<ICartwallPageControl>(page.get());
}

void TCartwallControl::DeletePage(int iIndex)
{
    TUpdateScope update(*this);
    if (iIndex < 0 || iIndex >= fPages->GetCount())
        return;
    // Held across the deletion, because the page still has to be detached after the list has
    // dropped it.
    Ref<ICartwallPageControl> page = fPages->GetItem(iIndex);
    // The list can refuse; the page then stays attached and the active index untouched.
    if (!fPages->Delete(iIndex))
        return;
    if (auto* own = dynamic_cast<TCartwallPageControl*>(page.get()))
        own->DetachCartwallControl();
    // Only an index past the new end is moved. With three pages and the last one active, deleting
    // it takes the index from 2 to 1; deleting the sole page takes it from 0 to -1.
    if (fActivePageIndex >= fPages->GetCount()) {
        fActivePageIndex = fActivePageIndex - 1;
        fChanged |= ctActivePage;
    }
}

void TCartwallControl::MovePage(int iOldIndex, int iNewIndex)
{
    TUpdateScope update(*this);
    if (iOldIndex == iNewIndex)
        return;
    const int count = fPages->GetCount();
    if (iOldIndex < 0 || iOldIndex >= count || iNewIndex < 0 || iNewIndex >= count)
        throw EListError(u"Page index out of bounds"_s);
    // Remembers the page itself, since its index may shift even when another page is moved. With
    // page 0 active, moving page 2 to the front makes the active index 1.
    Ref<ICartwallPageControl> active = GetActivePage();
    fPages->Move(iOldIndex, iNewIndex);
    const int index = active ? fPages->IndexOf(active.get()) : -1;
    if (index != fActivePageIndex) {
        fActivePageIndex = index;
        fChanged |= ctActivePage;
    }
}

void TCartwallControl::CloseAllPages()
{
    TUpdateScope update(*this);
    // Clear can leave pages in the list, so the old contents are compared with what remains. Only
    // pages that are really gone lose their link to this controller; those still open need it.
    std::vector<Ref<ICartwallPageControl>> before;
    for (int index = 0; index < fPages->GetCount(); ++index)
        before.push_back(fPages->GetItem(index));
    fPages->Clear();
    for (const Ref<ICartwallPageControl>& page : before)
        if (fPages->IndexOf(page.get()) < 0)
            if (auto* own = dynamic_cast<TCartwallPageControl*>(page.get()))
                own->DetachCartwallControl();
    // Applies even if some pages stayed open, so afterwards there can be pages with none active.
    // AddPage, AddPlaylistItems and ExecuteLoadCommand each deal with that case.
    if (fActivePageIndex != -1) {
        fActivePageIndex = -1;
        fChanged |= ctActivePage;
    }
}

void TCartwallControl::StopAllPlayers()
{
    // Covers the pages in the background too, where carts may still be playing after a page
    // change.
    TReadScope read(*this);
    for (int index = 0; index < fPages->GetCount(); ++index)
        fPages->GetItem(index)->StopAll();
}

void TCartwallControl::AddPlaylistItems(IPlaylist* iItems)
{
    TUpdateScope update(*this);
    // Pages open but none active (a page list without pages was loaded while a page kept
    // playing): the first page takes the items rather than a new page behind it.
    if (fActivePageIndex < 0 && fPages->GetCount() > 0) {
        fActivePageIndex = 0;
        fChanged |= ctActivePage;
    }
    Ref<ICartwallPageControl> page = GetActivePage();
    if (!page)
        page = AddPage(true);
    page->AddPlaylistItems(iItems, QPoint(0, 0), false);
}

// ---------------------------------------------------------------------------------------------
// Page list files

void TCartwallControl::LoadPageListFromXML(ISXMLNode* iNode)
{
    TUpdateScope update(*this);
    // The old pages are closed even if there is no node, so a null node amounts to an empty page
    // list.
    CloseAllPages();
    if (!iNode)
        return;
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    for (int index = 0; index < children->GetCount(); ++index) {
        Ref<ISXMLNode> child = children->GetItem(index);
        // Elements with other names are passed over, so they do not break loading.
        if (child->GetNodeName() != u"CartwallPage"_s)
            continue;
        Ref<ICartwallPageControl> page = AddPage(false);
        const QString filename = child->GetAttribute(u"Filename"_s);
        try {
            page->LoadFromFile(filename);
        } catch (...) {
            // The page stays open and empty, so the operator sees which one is missing.
            Log(lcWarning, FormatPercentS(TranslateText("Error loading cartwall page %s: %s"),
                                          {filename, CurrentExceptionText()}));
        }
    }
}

Ref<ISXMLNode> TCartwallControl::SavePageListAsXML(ISXMLDocument* iDocument)
{
    // Locks the list for the whole loop, so that count and indexes stay consistent while the
    // elements are built.
    TReadScope read(*fPages);
    Ref<ISXMLNode> root = iDocument->CreateElement(u"CartwallPages"_s);
    for (int index = 0; index < fPages->GetCount(); ++index) {
        const QString filename = fPages->GetItem(index)->GetFilename();
        // A page never saved has no file to refer to, so it is left out and will not be there
        // after the list is loaded again.
        if (filename.isEmpty())
            continue;
        Ref<ISXMLNode> element = iDocument->CreateElement(u"CartwallPage"_s);
        element->SetAttribute(u"Filename"_s, filename);
        root->AppendChild(element.get());
    }
    return root;
}

void TCartwallControl::LoadPageListFromFile(const QString& iFilename)
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        throw Exception(u"No factory for the cartwall's files"_s);
    Ref<ISXMLDocument> document = factory->CreateXMLDocument();
    // A broken file fails here, before any page is closed.
    document->LoadFromFile(iFilename);
    LoadPageListFromXML(document->GetDocumentElement().get());
}

void TCartwallControl::SavePageListToFile(const QString& iFilename)
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        throw Exception(u"No factory for the cartwall's files"_s);
    Ref<ISXMLDocument> document = factory->CreateXMLDocument();
    // The document must create the elements it holds, which is why it is passed in to build its
    // own root.
    document->SetDocumentElement(SavePageListAsXML(document.get()).get());
    document->SaveToFile(iFilename, true);
}

// ---------------------------------------------------------------------------------------------
// Change handling

void TCartwallControl::DoBeginUpdate()
{
    TUpdateObject::DoBeginUpdate();
    // Keeps the mode as it was at the start of the update, so that DoNotifyChange can report old
    // and new together.
    fOldOnAirMode = fOnAirMode;
}

void TCartwallControl::DoQueryChanged(bool& ioChanged)
{
    TUpdateObject::DoQueryChanged(ioChanged);
    // HandleMessage cannot tell whether a player's state differs, it only raises the flag. Here
    // the flag is consumed once and counts as a change, so that the states get compared.
    if (fItemStatesMayHaveChanged) {
        fItemStatesMayHaveChanged = false;
        ioChanged = true;
    }
}

void TCartwallControl::IncUpdateState()
{
    TUpdateObject::IncUpdateState();
    // Skipped during destruction, when the pages are being stopped and detached and player reports
    // would serve nobody.
    if (!IsDeleting())
        UpdatePlayerStates();
}

void TCartwallControl::DoNotifyChange()
{
    // Sent only if the mode was changed in this update, and before the base class does its own
    // notifying.
    if ((fChanged & ctOnAirMode) && !IsDeleting())
        NotifyObservers(MSG_CARTWALLCONTROL_ONAIRMODECHANGE, {int(fOldOnAirMode), int(fOnAirMode)}, {});
    TUpdateObject::DoNotifyChange();
}

// Builds a complete new set of states from the active page, compares it with the stored one,
// reports the differences and only then replaces the old set. Players without a cart keep the
// default state, so a removed cart or a page change shows up as a difference by itself.
void TCartwallControl::UpdatePlayerStates()
{
    const int players = GetPlayerCount();
    TCartwallPlayerStateInfoArray states(std::size_t(players + 1));
    // Runs parallel to the states, so that the message below can name the cart behind each number.
    std::vector<Ref<IAudioCartwallItem>> carts(std::size_t(players + 1));
    Ref<ICartwallPageControl> page = GetActivePage();
    // The page is compared by identity, not by index: moving pages about without changing the
    // active one sends nothing.
    if (page != fLastActivePage) {
        NotifyObservers(MSG_CARTWALLCONTROL_ACTIVEPAGECHANGE,
                        {QVariant::fromValue(Ref<IInterface>(fLastActivePage.get())),
                         QVariant::fromValue(Ref<IInterface>(page.get()))},
                        {});
        fLastActivePage = page;
    }
    if (page) {
        Ref<ICartwallItemList> items = page->GetItems();
        TReadScope read(*items);
        for (int index = 0; index < items->GetCount(); ++index) {
            Ref<IAudioCartwallItem> cart = QueryRef<IAudioCartwallItem>(items->GetItem(index).get());
            if (!cart)
                continue;
            // The cart's number on the wall, not its position in the list. Carts numbered outside
            // the grid have no player slot and are ignored.
            const int n = cart->GetIndex();
            if (n < 1 || n > players)
                continue;
            TCartwallPlayerStateInfo& state = states[std::size_t(n)];
            carts[std::size_t(n)] = cart;
            // Takes the list position, not the number n. A cart without a player control keeps the
            // default state.
            if (Ref<ICartPlayerControl> player = page->GetPlayerControl(index))
                state.State = player->GetState();
            if (Ref<IPlaylistItem> item = cart->GetPlaylistItem()) {
                state.Artist = item->GetArtist();
                state.Title = item->GetTitle();
            }
            state.Selected = cart->GetSelected();
        }
    }
    for (int n = 1; n <= players; ++n) {
        const TCartwallPlayerStateInfo& old = fPlayerStates[std::size_t(n)];
        const TCartwallPlayerStateInfo& now = states[std::size_t(n)];
        // Observers are told about state and selection only. A new title or artist alone reaches
        // the logic parameters below but sends no message.
        if (old.State != now.State || old.Selected != now.Selected) {
            const Ref<IAudioCartwallItem>& cart = carts[std::size_t(n)];
            // When a cart has gone, the slot is empty and the message carries null references for
            // cart and item, along with the old and new state.
            Ref<IPlaylistItem> item = cart ? cart->GetPlaylistItem() : Ref<IPlaylistItem>();
            NotifyObservers(MSG_CARTWALLCONTROL_PLAYERSTATECHANGE,
                            {n, int(old.State), int(now.State),
                             QVariant::fromValue(Ref<IInterface>(static_cast<ICartwallItem*>(cart.get()))),
                             QVariant::fromValue(Ref<IInterface>(item.get())), int(fOnAirMode), now.Selected},
                            {});
        }
        // Only what changed: the parameters start at these values, only this controller writes
        // them, and a grid of 32 × 32 would otherwise queue four thousand writes per change.
        const QString prefix = CartwallPlayerLogicPrefix(n);
        if (old.State != now.State)
            SetParameter(prefix + u"State"_s, TParameterValue(TEnum<TPlayerState>::ToKey(now.State)));
        if (old.Selected != now.Selected)
            SetParameter(prefix + u"Selected"_s, TParameterValue(now.Selected));
        if (old.Title != now.Title)
            SetParameter(prefix + u"Title"_s, TParameterValue(now.Title));
        if (old.Artist != now.Artist)
            SetParameter(prefix + u"Artist"_s, TParameterValue(now.Artist));
    }
    // Must come after the loop, which still reads the old values through fPlayerStates.
    fPlayerStates = std::move(states);
}

void TCartwallControl::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    if (IsDeleting())
        return;
    switch (iMessage.MessageType) {
    case MSG_CARTWALLPAGELIST_CHANGE:
        // List messages are passed on under the controller's own message type, so that its
        // observers need not observe the list as well.
        NotifyObserversWithInterface(MSG_CARTWALLCONTROL_PAGELISTCHANGE, {});
        fItemStatesMayHaveChanged = true;
        break;
    case MSG_CARTWALLPAGELIST_PAGECHANGE:
        // One incoming message can bundle changes of several pages; each is passed on separately
        // with its object ID. The flag is raised even if there is no payload.
        if (auto payload = QueryRef<IObjectsChangeMessagePayload>(iMessage.ExtData.get()))
            for (const TObjectChanges& change : payload->GetChanges())
                NotifyObservers(MSG_CARTWALLCONTROL_PAGECHANGE, {QVariant::fromValue(qint64(change.ObjectID))}, {});
        fItemStatesMayHaveChanged = true;
        break;
    default: break;
    }
}

void TCartwallControl::DoLogicParameterUpdate(const TSetLogicParameterInfo& iInfo)
{
    TUpdateObject::DoLogicParameterUpdate(iInfo);
    if (iInfo.ID == kModeParameter) {
        TCartwallOnAirMode mode = fOnAirMode;
        // A text that is no mode key is ignored. A valid one goes through SetOnAirMode, so the
        // logic engine can neither leave oamVT nor get past the locks.
        if (TEnum<TCartwallOnAirMode>::TryFromKey(iInfo.Value.ToString(), mode, true))
            SetOnAirMode(mode);
        return;
    }
    // A console's button on a player number clicks the cart at that number on the active page.
    TRegExValues values;
    // "Cartwall/Players/Player 5/Click" captures 5. The closing $ keeps out the other parameters
    // of the player, including those this controller writes itself. Numbers outside the grid are
    // dropped.
    if (RegExMatch(iInfo.ID, u"^Cartwall/Players/Player (\\d+)/Click$"_s, values))
        if (std::optional<int> n = CommandNumber(values.GetString(1)); n && *n >= 1 && *n <= GetPlayerCount())
            ExecuteCartCommand(QString::number(*n), u"CLICK"_s);
}

// ---------------------------------------------------------------------------------------------
// Commands

bool TCartwallControl::ExecuteModeCommand(const QString& iText)
{
    // Returns whether the text was a mode command, not whether the mode changed. ExecuteCommand
    // stops at true, so a known command whose condition fails is not tried as something else.
    struct TModeCommand {
        const char16_t* Text;
        std::optional<TCartwallOnAirMode> Condition;
        TCartwallOnAirMode Target;
    };
    static const TModeCommand kCommands[] = {
        {u"CARTWALL MODE ON AIR", std::nullopt, oamOnAir},
        {u"CARTWALL MODE OFF AIR", std::nullopt, oamOffAir},
        {u"CARTWALL MODE PFL", std::nullopt, oamPFL},
        {u"CARTWALL MODE ON AIR IF OFF AIR", oamOffAir, oamOnAir},
        {u"CARTWALL MODE ON AIR IF PFL", oamPFL, oamOnAir},
        {u"CARTWALL MODE PFL IF OFF AIR", oamOffAir, oamPFL},
        {u"CARTWALL MODE PFL IF ON AIR", oamOnAir, oamPFL},
        {u"CARTWALL MODE OFF AIR IF PFL", oamPFL, oamOffAir},
        {u"CARTWALL MODE OFF AIR IF ON AIR", oamOnAir, oamOffAir},
    };
    for (const TModeCommand& command : kCommands) {
        // The whole text must be equal, so "CARTWALL MODE ON AIR" does not catch "CARTWALL MODE ON
        // AIR IF PFL", and the order of the table does not matter.
        if (iText != QString::fromUtf16(command.Text))
            continue;
        // Without a condition the command goes ahead from any mode, though SetOnAirMode may still
        // refuse it.
        if (!command.Condition || *command.Condition == fOnAirMode)
            SetOnAirMode(command.Target);
        return true;
    }
    struct TToggle {
        const char16_t* Text;
        TCartwallOnAirMode A;
        TCartwallOnAirMode B;
    };
    static const TToggle kToggles[] = {
        {u"CARTWALL MODE TOGGLE ON AIR/OFF AIR", oamOnAir, oamOffAir},
        {u"CARTWALL MODE TOGGLE ON AIR/PFL", oamOnAir, oamPFL},
        {u"CARTWALL MODE TOGGLE OFF AIR/PFL", oamOffAir, oamPFL},
    };
    for (const TToggle& toggle : kToggles) {
        if (iText != QString::fromUtf16(toggle.Text))
            continue;
        // A toggle acts only if the current mode is one of its pair. TOGGLE ON AIR/PFL while off
        // air does nothing, yet counts as handled. The else matters: a second plain if would
        // switch straight back.
        if (fOnAirMode == toggle.A)
            SetOnAirMode(toggle.B);
        else if (fOnAirMode == toggle.B)
            SetOnAirMode(toggle.A);
        return true;
    }
    return false;
}

void TCartwallControl::ExecuteCommand(const QString& iText)
{
    // Texts are matched with exact case and spacing; whatever lacks this prefix is left alone
    // without a log entry.
    if (!iText.startsWith(u"CARTWALL "_s))
        return;
    try {
        // No text of the entries before it can match LOAD's pattern, so it goes first: its file
        // is read before the lock is taken.
        if (TRegExValues v; RegExMatch(iText, u"^CARTWALL (\\d+) LOAD (.*)"_s, v)) {
            // A number too large for an int still counts as handled: the command ends here without
            // loading or logging.
            if (std::optional<int> n = CommandNumber(v.GetString(1)))
                ExecuteLoadCommand(*n, v.GetString(2));
            return;
        }
    } catch (...) {
        Log(lcError, FormatPercentS(TranslateText("Error executing %s: %s"), {iText, CurrentExceptionText()}));
        return;
    }
    // From here on the lock is held, so mode, active page and carts cannot change between a check
    // and the action on it. Exceptions are logged within the scope, and one bad command does not
    // end the follower's work.
    TUpdateScope update(*this);
    try {
        if (ExecuteModeCommand(iText))
            return;
        const int pages = fPages->GetCount();
        if (iText == u"CARTWALL NEXT"_s) {
            if (Ref<ICartwallPageControl> page = GetActivePage())
                page->StartNext();
        } else if (iText == u"CARTWALL STOP ALL"_s) {
            StopAllPlayers();
        } else if (iText == u"CARTWALL FADEOUT ALL"_s) {
            for (int index = 0; index < pages; ++index)
                fPages->GetItem(index)->FadeOutAll();
        } else if (iText == u"CARTWALL NEXT PAGE"_s) {
            // Wraps around: with three pages, index 2 leads to (2 + 1) % 3 = 0. With none active,
            // -1 leads to page 0.
            if (pages > 1)
                SetActivePageIndex((fActivePageIndex + 1) % pages);
        } else if (iText == u"CARTWALL PREVIOUS PAGE"_s) {
            // Adding the page count first keeps the remainder from going negative: with three
            // pages, index 0 leads to (3 + 0 - 1) % 3 = 2.
            if (pages > 1)
                SetActivePageIndex((pages + fActivePageIndex - 1) % pages);
        } else if (TRegExValues v; RegExMatch(iText, u"^CARTWALL PAGE (\\d+)$"_s, v)) {
            // Pages are counted from 1 in commands and from 0 inside. Numbers out of range are
            // ignored here, as SetActivePageIndex would throw.
            if (std::optional<int> n = CommandNumber(v.GetString(1)); n && *n >= 1 && *n <= pages)
                SetActivePageIndex(*n - 1);
        } else if (iText == u"CARTWALL ALL CLOSE"_s) {
            // Has to be tested before the general cart pattern, which would also match "ALL CLOSE"
            // and remove the carts one by one.
            if (Ref<ICartwallPageControl> page = GetActivePage())
                page->GetItems()->Clear();
        } else if (RegExMatch(iText, u"^CARTWALL (\\d+|ALL|SELECTED) (\\S.*)"_s, v)) {
            // The first group selects the carts, the rest is the action as written. An action not
            // known to ExecuteCartCommand goes to the carts' players.
            ExecuteCartCommand(v.GetString(1), v.GetString(2));
        } else if (RegExMatch(iText, u"^CARTWALL COLUMN (\\d) (\\S.*)"_s, v)) {
            // The pattern lets a single digit through, so the conversion cannot overflow. Column 0
            // matches no cart, since columns count from 1.
            ExecuteColumnCommand(v.GetString(1).toInt(), v.GetString(2));
        }
    } catch (...) {
        Log(lcError, FormatPercentS(TranslateText("Error executing %s: %s"), {iText, CurrentExceptionText()}));
    }
}

void TCartwallControl::ExecuteCartCommand(const QString& iSelector, const QString& iAction)
{
    Ref<ICartwallPageControl> page = GetActivePage();
    if (!page)
        return;
    Ref<ICartwallItemList> items = page->GetItems();
    const bool all = iSelector == u"ALL"_s;
    const bool selected = iSelector == u"SELECTED"_s;
    std::optional<int> number;
    // A selector that is neither word must be a number. One that does not fit an int selects
    // nothing, rather than falling back to some default.
    if (!all && !selected) {
        number = CommandNumber(iSelector);
        if (!number)
            return;
    }
    // The carts are chosen first: closing or selecting one must not change which others act.
    std::vector<Ref<ICartwallItem>> carts;
    {
        TReadScope read(*items);
        for (int index = 0; index < items->GetCount(); ++index) {
            Ref<ICartwallItem> cart = items->GetItem(index);
            if (all || (selected && cart->GetSelected()) || (number && cart->GetIndex() == *number))
                carts.push_back(cart);
        }
    }
    for (const Ref<ICartwallItem>& cart : carts) {
        if (iAction == u"CLOSE"_s) {
            // Removes by cart and not by index, because indexes shift as soon as an earlier cart
            // has gone.
            items->Remove(cart.get());
        } else if (iAction == u"SELECT"_s) {
            page->SelectItem(cart.get());
        } else if (iAction == u"DESELECT"_s) {
            page->UnselectItem(cart.get());
        } else if (iAction == u"SELECT/DESELECT"_s) {
            if (cart->GetSelected())
                page->UnselectItem(cart.get());
            else
                page->SelectItem(cart.get());
        } else if (Ref<ICartPlayerControl> player = page->GetPlayerControlOfItem(cart.get())) {
            // Any other action is left to the player to interpret; a cart without a player control
            // is skipped.
            player->ExecuteCommand(iAction);
        }
    }
}

// Sends an action to the players in one column of the active page. STOP reaches each cart there,
// other actions only the selected ones, so a column can be silenced without selecting anything.
void TCartwallControl::ExecuteColumnCommand(int iColumn, const QString& iAction)
{
    Ref<ICartwallPageControl> page = GetActivePage();
    if (!page)
        return;
    Ref<ICartwallItemList> items = page->GetItems();
    std::vector<Ref<ICartwallItem>> carts;
    {
        TReadScope read(*items);
        // Copied under the read lock, so that a command that alters the list cannot disturb the
        // loop below.
        for (int index = 0; index < items->GetCount(); ++index)
            carts.push_back(items->GetItem(index));
    }
    const bool stop = iAction == u"STOP"_s;
    for (const Ref<ICartwallItem>& cart : carts) {
        const QPoint position = IndexToPosition(cart->GetIndex());
        // On a grid 4 wide, numbered left to right, column 2 takes the carts 2, 6 and 10: number 6
        // gives x = 5 % 4 = 1, and 1 + 1 = 2. Where the numbering has no positions, x is -1 and no
        // cart acts.
        if (position.x() < 0 || position.x() + 1 != iColumn)
            continue;
        if (!stop && !cart->GetSelected())
            continue;
        if (Ref<ICartPlayerControl> player = page->GetPlayerControlOfItem(cart.get()))
            player->ExecuteCommand(iAction);
    }
}

void TCartwallControl::ExecuteLoadCommand(int iNumber, const QString& iFilename)
{
    const TCartwallNumbering numbering = GetNumbering();
    // The target number is turned into a position at the end, and IndexToPosition knows only these
    // two numberings. Checking now avoids importing a file that could not be placed.
    if (numbering != cnLeftToRight && numbering != cnTopToBottom)
        return;
    if (iNumber < 1 || iNumber > GetPlayerCount())
        return;
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        return;
    // Outside the lock: the import reads the file and may analyse it.
    Ref<IPlaylistItem> item(factory->CreateFilePlaylistItem(iFilename, factory->GetDefaultImportTasks()).get());
    // The active page is looked up only now, after the import, because it may have changed while
    // the file was read.
    TUpdateScope update(*this);
    // Prefers an open page over a new one, as AddPlaylistItems does; a page is added only if there
    // is none at all.
    if (fActivePageIndex < 0 && fPages->GetCount() > 0)
        SetActivePageIndex(0);
    Ref<ICartwallPageControl> page = GetActivePage();
    if (!page)
        page = AddPage(true);
    Ref<ICartwallItemList> items = page->GetItems();
    if (Ref<ICartwallItem> occupant = items->FindByIndex(iNumber)) {
        // FindByIndex works with the cart's number, whereas Delete wants the position in the list,
        // so it has to be looked up.
        const int index = items->IndexOf(occupant.get());
        // A cart that plays stays where it is.
        if (!page->CanCloseItem(occupant.get()) || !items->Delete(index))
            return;
    }
    // AddPlaylistItems takes a playlist, so the single item is wrapped in one.
    Ref<IPlaylist> playlist = factory->CreatePlaylist();
    playlist->Add(item.get());
    page->AddPlaylistItems(playlist.get(), IndexToPosition(iNumber), true);
}
