/*
 * Carries out the actions that steer playback: putting files, streams and network files into a
 * playlist, loading or changing whole playlists, switching automation, and working through nested
 * action lists. The base classes do the work, while the concrete classes supply the ID, the
 * description and the choice between variants. An action on a playlist gets the playback control
 * of its target first, then prepares its item or list, and changes the control last. That order
 * keeps slow file work out of the update scope, which locks the control. MakePlayoutServices hands
 * the standard action lists and the switch for action commands to the playout module as callbacks.
 */
#include "tools/actions/playout_actions.h"

#include "app/factory/factory.h"
#include "audio/stream/stream_items.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/system/exception.h"
#include "classes/texts/time_text.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlistio/storage/playlist_storage.h"
#include "playout/control/playback_control.h"
#include "playout/engine/playout_module.h"
#include "tools/actions/action_commands.h"
#include "tools/actions/action_list.h"

#include <algorithm>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Where a new item goes: the next item's place, or the top when the player marked next holds an
// item that is no longer in the list.
int NextIndex(IPlaybackControl& iControl) { return std::max(0, iControl.GetNextIndex()); }

// Moves on to the next item when something was on air, else starts playback. The callers read
// iWasPlaying before they change the list, so the choice rests on the state the action found and
// not on one its own change brought about.
void Play(IPlaybackControl& iControl, bool iWasPlaying)
{
    if (iWasPlaying)
        iControl.AutomationNext();
    else
        iControl.AutomationPlay();
}

// Inserts iItem at the next index and, when asked, plays it, all under the control's lock.
void InsertAndMaybePlay(IPlaybackControl& iControl, IPlaylistItem* iItem, bool iPlay)
{
    // Held until the function returns. Otherwise another thread could move the next position
    // between reading it and inserting, or start a different item before Play is reached.
    TUpdateScope update(iControl);
    const bool wasPlaying = iPlay && iControl.IsPlaying();
    // With a next index of 5 the item goes in at 5 and so becomes the next one. With -1, max(0,
    // -1) gives 0, the top of the list. This has to come before Play, which would otherwise go to
    // the item that was next until now.
    iControl.Insert(NextIndex(iControl), iItem);
    if (iPlay)
        Play(iControl, wasPlaying);
}

QString WithDetail(const QString& iDescription, const QString& iDetail)
{
    return FormatPercentS(u"%s (%s)"_s, {iDescription, iDetail});
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Files

void TBaseFileAction::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseFileAction>()); }

void TBaseFileAction::DeclareFields(TFieldDecl<TBaseFileAction>& f)
{
    f.String(&TBaseFileAction::fFilename, "Filename", "");
}

TBaseFileAction::~TBaseFileAction() = default;

QString TBaseFileAction::GetFilename() { return ReadField(fFilename); }
void TBaseFileAction::SetFilename(const QString& iValue) { WriteFieldDefault(fFilename, iValue); }
// The label stands before the bar and the pattern after it. Only the label is translated.
QString TBaseFileAction::GetFilter() { return TranslateText("All files") + u"|*.*"_s; }
QString TBaseFileAction::GetCaption() { return WithDetail(GetClassCaption(), GetFilename()); }

TFileAction::~TFileAction() = default;

QString TFileAction::GetFilter() { return GetAudioFileFilter(Instance()); }

void TFileAction::DoExecute(int iDefaultPlaylist, int iTimeOffset)
{
    // Comes first, so a target that cannot be found ends the action before the file is read.
    Ref<IPlaybackControl> control = GetPlaybackControl(iDefaultPlaylist);
    IFactory* factory = FactoryOf(Instance());
    // The file is read and analysed before the on-air playlist is locked.
    Ref<IPlaylistItem> item = factory->CreatePlaylistItemFromFile(ExpandVariables(GetFilename(), iTimeOffset),
                                                                  factory->GetDefaultImportTasks());
    // Plays() decides whether the item is also started, which lets the play and the insert action
    // share this method.
    InsertAndMaybePlay(*control, item.get(), Plays());
}

void TPlayFileAction::DeclareClass(TClassDecl& c) { c.ID("PlayFile").Category("File").Description("Play file"); }
TPlayFileAction::~TPlayFileAction() = default;
void TInsertFileAction::DeclareClass(TClassDecl& c) { c.ID("InsertFile").Category("File").Description("Insert file"); }
TInsertFileAction::~TInsertFileAction() = default;

// ---------------------------------------------------------------------------------------------
// Playlist files

void TBasePlaylistAction::DeclareClass(TClassDecl& c)
{
    // The category is set here for the whole group; the concrete playlist classes below add only
    // an ID and a description.
    c.Category("Playlist").Add(PersistentFields<TBasePlaylistAction>());
}

void TBasePlaylistAction::DeclareFields(TFieldDecl<TBasePlaylistAction>& f)
{
    f.String(&TBasePlaylistAction::fFileFormat, "FileFormat", "");
    f.EnumSetList(&TBasePlaylistAction::fFileImportTasks, "FileImportTasks", "All");
    f.EnumSet(&TBasePlaylistAction::fPlaylistOptions, "PlaylistOptions", "Option", "");
}

TBasePlaylistAction::~TBasePlaylistAction() = default;

QString TBasePlaylistAction::GetFilter() { return GetPlaylistFileFilter(Instance()); }
QString TBasePlaylistAction::GetFileFormat() { return ReadField(fFileFormat); }
void TBasePlaylistAction::SetFileFormat(const QString& iValue) { WriteFieldDefault(fFileFormat, iValue); }
TFileImportTasks TBasePlaylistAction::GetFileImportTasks() { return ReadField(fFileImportTasks); }
void TBasePlaylistAction::SetFileImportTasks(const TFileImportTasks& iValue)
{
    WriteFieldDefault(fFileImportTasks, iValue);
}
PlaylistAction::TPlaylistActionOptions TBasePlaylistAction::GetPlaylistOptions() { return ReadField(fPlaylistOptions); }
void TBasePlaylistAction::SetPlaylistOptions(const PlaylistAction::TPlaylistActionOptions& iValue)
{
    WriteFieldDefault(fPlaylistOptions, iValue);
}

// Picks an importer, gives it the import tasks and loads the whole file or a single hour of it.
// Throws when the importer cannot read files. It touches no playback control, so Run can call it
// without holding a lock.
Ref<IPlaylist> TBasePlaylistAction::LoadPlaylistFile(int iTimeOffset)
{
    const QString fileName = ExpandVariables(GetFilename(), iTimeOffset);
    const QString format = GetFileFormat();
    Ref<IPlaylistImporter> importer;
    // A stored format is the class ID of an importer, which the factory creates directly. Without
    // one, the importer is looked up for the expanded file name, so a name built from variables is
    // judged by its final form.
    if (format.isEmpty())
        importer = FindPlaylistImporterForFile(Instance(), fileName);
    else
        importer
            = QueryRef<IPlaylistImporter>(FactoryOf(Instance())->CreateObjectByClassID(IID_IPlaylistImporter, format));
    // An importer may exist and still not read files. Asking for the file interface sorts those
    // out before anything is loaded.
    auto fileImporter = QueryRef<IPlaylistFileImporter>(importer);
    if (!fileImporter)
        throw Exception(FormatPercentS(TranslateText("Unknown file format: %s"), {format}));
    // Must precede both load calls below, because the importer is told its tasks here and not
    // through their parameters.
    fileImporter->SetFileImportTasks(GetFileImportTasks());
    if (GetPlaylistOptions().Contains(PlaylistAction::paoCurrentHourOnly)) {
        // The action's own offset chooses the hour; the caller's offset moves only the variables.
        TDateTimeParts parts;
        // Date values count in days, so the offset in seconds is divided by 86400. At 13:30 an
        // offset of 3600 adds 1/24 of a day, giving 14:30 and hour 14; with -3600 it is hour 12.
        // At 23:30 the same 3600 runs past midnight and gives hour 0.
        TryDecodeDateTime(Instance()->FakeNow() + double(GetTimeOffset()) / 86400.0, parts);
        return fileImporter->LoadPlaylistHour(fileName, parts.Hour, nullptr);
    }
    return fileImporter->LoadPlaylist(fileName, nullptr);
}

// Does the work of all playlist actions; their DoExecute methods differ only in the kind they
// pass. Kinds that need a file load it before the control is changed.
void TBasePlaylistAction::Run(TPlaylistActionKind iKind, int iDefaultPlaylist, int iTimeOffset)
{
    using enum TPlaylistActionKind;
    // Shuffling needs no file, so it is finished before the load below and a missing file name
    // does not matter to it. The scope keeps the next index valid until the shuffle has used it.
    if (iKind == Shuffle) {
        Ref<IPlaybackControl> control = GetPlaybackControl(iDefaultPlaylist);
        TUpdateScope update(*control);
        control->ShuffleFrom(NextIndex(*control));
        return;
    }
    // The target is checked before the file is read, so a wrong playlist costs no disk work.
    Ref<IPlaybackControl> control = GetPlaybackControl(iDefaultPlaylist);
    // Deliberately outside any update scope, since reading a file can take long. If it throws, the
    // playlist on air has not been changed.
    Ref<IPlaylist> loaded = LoadPlaylistFile(iTimeOffset);
    switch (iKind) {
    case Load:
        control->Assign(loaded.get());
        break;
    case LoadAndPlay: {
        // Has to be read before Assign replaces the list, so that Play moves on from a running
        // item or starts a control that was idle.
        const bool wasPlaying = control->IsPlaying();
        control->Assign(loaded.get());
        Play(*control, wasPlaying);
        break;
    }
    case Insert:
    // Both kinds share one scope, which covers reading the next index, inserting and the optional
    // start. This is the same pattern as in InsertAndMaybePlay, with a whole list in place of one
    // item.
    case InsertAndPlay: {
        TUpdateScope update(*control);
        const bool wasPlaying = control->IsPlaying();
        control->InsertList(NextIndex(*control), loaded.get(), true);
        if (iKind == InsertAndPlay)
            Play(*control, wasPlaying);
        break;
    }
    case Append:
        control->Append(loaded.get(), true);
        break;
    // Already dealt with above. The switch has no default, so listing the kind here lets the
    // compiler warn about one that has been forgotten.
    case Shuffle:
        break;
    }
}

// Writes the members that the concrete playlist classes have in common. KIND is pasted in as the
// name of an enumerator, so a misspelt one does not compile. CLASSID is the ID under which the
// class is declared, so it has to differ from one line to the next.
#define SENDALON_PLAYLIST_ACTION_BODY(NAME, CLASSID, DESCRIPTION, KIND)                                                \
    void NAME::DeclareClass(TClassDecl& c) { c.ID(CLASSID).Description(DESCRIPTION); }                                 \
    NAME::~NAME() = default;                                                                                           \
    void NAME::DoExecute(int iDefaultPlaylist, int iTimeOffset)                                                        \
    {                                                                                                                  \
        Run(TPlaylistActionKind::KIND, iDefaultPlaylist, iTimeOffset);                                                 \
    }
// A new kind needs a line here, a case in Run and an entry in RegisterPlayoutActionClasses.
SENDALON_PLAYLIST_ACTION_BODY(TLoadPlaylistAction, "LoadPlaylist", "Load playlist", Load)
SENDALON_PLAYLIST_ACTION_BODY(TLoadAndPlayPlaylistAction, "LoadAndPlayPlaylist", "Load and play playlist", LoadAndPlay)
SENDALON_PLAYLIST_ACTION_BODY(TInsertPlaylistAction, "InsertPlaylist", "Insert playlist", Insert)
SENDALON_PLAYLIST_ACTION_BODY(TInsertAndPlayPlaylistAction, "InsertAndPlayPlaylist", "Insert and play playlist",
                              InsertAndPlay)
SENDALON_PLAYLIST_ACTION_BODY(TAppendPlaylistAction, "AppendPlaylist", "Append playlist", Append)
SENDALON_PLAYLIST_ACTION_BODY(TShufflePlaylistAction, "ShufflePlaylist", "Shuffle playlist", Shuffle)
#undef SENDALON_PLAYLIST_ACTION_BODY

// ---------------------------------------------------------------------------------------------
// Streams and network files

void TBaseURLAction::DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TBaseURLAction>()); }

void TBaseURLAction::DeclareFields(TFieldDecl<TBaseURLAction>& f)
{
    f.String(&TBaseURLAction::fURL, "URL", "");
    f.String(&TBaseURLAction::fItemTitle, "ItemTitle", "");
}

TBaseURLAction::~TBaseURLAction() = default;

QString TBaseURLAction::GetURL() { return ReadField(fURL); }
void TBaseURLAction::SetURL(const QString& iValue) { WriteFieldDefault(fURL, iValue); }
QString TBaseURLAction::GetItemTitle() { return ReadField(fItemTitle); }
void TBaseURLAction::SetItemTitle(const QString& iValue) { WriteFieldDefault(fItemTitle, iValue); }

void TBaseURLAction::DoExecute(int iDefaultPlaylist, int iTimeOffset)
{
    Ref<IPlaybackControl> control = GetPlaybackControl(iDefaultPlaylist);
    // MakeItem is the step in which streams and network files differ. The item is complete, title
    // included, before InsertAndMaybePlay takes the lock.
    Ref<IPlaylistItem> item = MakeItem(ExpandVariables(GetURL(), iTimeOffset));
    // Only the URL has its variables expanded; the title reaches the item as it is stored.
    item->SetTitle(GetItemTitle());
    InsertAndMaybePlay(*control, item.get(), Plays());
}

void TBaseStreamAction::DeclareClass(TClassDecl& c) { c.Category("Stream").Add(PersistentFields<TBaseStreamAction>()); }

void TBaseStreamAction::DeclareFields(TFieldDecl<TBaseStreamAction>& f)
{
    // The default of 0 stands for a stream without an end; MakeItem makes the distinction.
    f.TimeValue(&TBaseStreamAction::fDuration, "Duration", 0);
}

TBaseStreamAction::~TBaseStreamAction() = default;

double TBaseStreamAction::GetDuration() { return ReadField(fDuration); }
void TBaseStreamAction::SetDuration(double iValue) { WriteFieldDefault(fDuration, iValue); }

QString TBaseStreamAction::GetCaption()
{
    const QString title = GetItemTitle();
    // The URL stands in only when there is no title, and it appears as entered, not expanded.
    return WithDetail(GetClassCaption(), title.isEmpty() ? GetURL() : title);
}

// Makes one of two kinds of item from the duration: 0 gives the infinite stream item, any other
// value a stream item that gets this duration. Both then receive the URL in the same way.
Ref<IPlaylistItem> TBaseStreamAction::MakeItem(const QString& iURL)
{
    const double duration = GetDuration();
    Ref<IStreamPlaylistItem> item;
    if (duration != 0) {
        item = FactoryOf(Instance())->CreateStreamPlaylistItem();
        item->SetDuration(duration);
    } else {
        // The Ref returned by Create lives until the end of this statement, so the object still
        // exists when the new Ref is made from its raw pointer.
        item = Ref<IStreamPlaylistItem>(Create<TInfiniteStreamPlaylistItem>(Instance()).get());
    }
    item->SetURL(iURL);
    return Ref<IPlaylistItem>(item.get());
}

void TPlayStreamAction::DeclareClass(TClassDecl& c) { c.ID("PlayStream").Description("Play stream"); }
TPlayStreamAction::~TPlayStreamAction() = default;
void TInsertStreamAction::DeclareClass(TClassDecl& c) { c.ID("InsertStream").Description("Insert stream"); }
TInsertStreamAction::~TInsertStreamAction() = default;

TBaseNetworkFileAction::~TBaseNetworkFileAction() = default;

Ref<IPlaylistItem> TBaseNetworkFileAction::MakeItem(const QString& iURL)
{
    // The URL simply takes the place of a file name. Unlike TFileAction, this makes the item
    // directly and passes no import tasks.
    Ref<TFilePlaylistItem> item = Create<TFilePlaylistItem>(Instance());
    item->SetFilename(iURL);
    return Ref<IPlaylistItem>(item.get());
}

void TPlayNetworkFileAction::DeclareClass(TClassDecl& c)
{
    c.ID("PlayNetworkFile").Category("File").Description("Play network file");
}
TPlayNetworkFileAction::~TPlayNetworkFileAction() = default;
void TInsertNetworkFileAction::DeclareClass(TClassDecl& c)
{
    c.ID("InsertNetworkFile").Category("File").Description("Insert network file");
}
TInsertNetworkFileAction::~TInsertNetworkFileAction() = default;

// ---------------------------------------------------------------------------------------------
// Automation

void TBaseAutomationAction::DeclareClass(TClassDecl& c) { c.Category("Automation"); }
TBaseAutomationAction::~TBaseAutomationAction() = default;

// CALL is pasted in behind the arrow, arguments included, so SetAutomation(true) becomes a call on
// the control. The Ref from GetPlaybackControl lives until the end of that statement and so
// outlasts the call. The time offset has no name because there is no text to expand.
#define SENDALON_AUTOMATION_ACTION_BODY(NAME, CLASSID, DESCRIPTION, CALL)                                              \
    void NAME::DeclareClass(TClassDecl& c) { c.ID(CLASSID).Description(DESCRIPTION); }                                 \
    NAME::~NAME() = default;                                                                                           \
    void NAME::DoExecute(int iDefaultPlaylist, int) { GetPlaybackControl(iDefaultPlaylist)->CALL; }
SENDALON_AUTOMATION_ACTION_BODY(TAutomationOnAction, "AutomationOn", "Enable automation", SetAutomation(true))
SENDALON_AUTOMATION_ACTION_BODY(TAutomationOffAction, "AutomationOff", "Disable automation", SetAutomation(false))
SENDALON_AUTOMATION_ACTION_BODY(TAutomationPlayAction, "AutomationPlay", "Start automation playback", AutomationPlay())
SENDALON_AUTOMATION_ACTION_BODY(TAutomationNextAction, "AutomationNext", "Fade to next item", AutomationNext())
SENDALON_AUTOMATION_ACTION_BODY(TAutomationStopAction, "AutomationStop", "Stop automation playback", AutomationStop())
#undef SENDALON_AUTOMATION_ACTION_BODY

// ---------------------------------------------------------------------------------------------
// Groups

void TActionListAction::DeclareClass(TClassDecl& c)
{
    c.ID("ActionContainer")
        .Category("Miscellaneous")
        .Description("Work an action list")
        .Add(PersistentFields<TActionListAction>());
}

void TActionListAction::DeclareFields(TFieldDecl<TActionListAction>& f)
{
    f.Serializable(&TActionListAction::fActionList, "Actions", true);
}

TActionListAction::TActionListAction(IInstanceData* iInstance) : TBaseAction(iInstance)
{
    // Made right away, so an action that was just created has a list before any stored field is
    // read into it.
    fActionList = Ref<ISerializable>(Create<TActionList>(iInstance).get());
}

TActionListAction::~TActionListAction() = default;

// The field is typed for storage, while callers want to run the list, so the interface is asked
// for here. The result can be null, which DoExecute allows for.
Ref<IActionList> TActionListAction::GetActionList() { return QueryRef<IActionList>(ReadField(fActionList)); }

void TActionListAction::DoExecute(int iDefaultPlaylist, int iTimeOffset)
{
    // Offsets add up on the way down: a run offset of 60 and an own offset of 30 start the inner
    // list with 90, and a group inside that list adds its own again. The default playlist is
    // handed on unchanged.
    if (Ref<IActionList> actions = GetActionList())
        actions->Execute(iDefaultPlaylist, iTimeOffset + GetTimeOffset());
}

void TEmergencyActionListAction::DeclareClass(TClassDecl& c)
{
    c.ID("EmergencyActionContainer").Description("Emergency actions");
}
TEmergencyActionListAction::~TEmergencyActionListAction() = default;

// ---------------------------------------------------------------------------------------------

void RegisterPlayoutActionClasses(IFactory* iFactory)
{
    // Only classes with an ID of their own are listed, so the shared base classes are absent. A
    // concrete class left out here stays unknown to the factory.
    for (const TClassInfo* info :
         {&TPlayFileAction::ClassInfo(), &TInsertFileAction::ClassInfo(), &TLoadPlaylistAction::ClassInfo(),
          &TLoadAndPlayPlaylistAction::ClassInfo(), &TInsertPlaylistAction::ClassInfo(),
          &TInsertAndPlayPlaylistAction::ClassInfo(), &TAppendPlaylistAction::ClassInfo(),
          &TShufflePlaylistAction::ClassInfo(), &TAutomationOnAction::ClassInfo(), &TAutomationOffAction::ClassInfo(),
          &TAutomationPlayAction::ClassInfo(), &TAutomationNextAction::ClassInfo(), &TAutomationStopAction::ClassInfo(),
          &TPlayStreamAction::ClassInfo(), &TInsertStreamAction::ClassInfo(), &TPlayNetworkFileAction::ClassInfo(),
          &TInsertNetworkFileAction::ClassInfo(), &TActionListAction::ClassInfo(),
          &TEmergencyActionListAction::ClassInfo()})
        iFactory->RegisterClass(IID_IAction, CreateAdapter(*info).get(), 0);
}

// Wraps the action code in callbacks, so their user needs only TPlayoutServices and not the action
// classes. They capture nothing and get the instance with each call, so the result may outlive
// this function and serve more than one instance.
TPlayoutServices MakePlayoutServices()
{
    TPlayoutServices services;
    services.RunStandardActionList
        = [](IInstanceData* iInstance, TStandardActionList iKind, int iDefaultPlaylist, bool iAsync) {
              auto* instance = dynamic_cast<TInstanceData*>(iInstance);
              if (!instance)
                  return;
              Ref<TActionList> list = LoadStandardActionList(instance, iKind);
              // No list, or one without actions, means there is nothing to do and is no error.
              // Testing here also avoids an asynchronous run that would have no work.
              if (!list || list->GetActionCount() == 0)
                  return;
              // Either way the list starts with offset 0; offsets come only from the actions in
              // it. The asynchronous form is for callers that must not wait for the actions.
              if (iAsync)
                  list->ExecuteAsync(iDefaultPlaylist, 0);
              else
                  list->Execute(iDefaultPlaylist, 0);
          };
    services.SetActionCommandsActive = [](IInstanceData* iInstance, bool iActive) {
        auto* instance = dynamic_cast<TInstanceData*>(iInstance);
        // A dynamic_cast of null gives null, so a missing instance, a missing controller and one
        // of another type all end at the single test below, and the call then changes nothing.
        auto* controller
            = instance ? dynamic_cast<TActionCommandController*>(instance->GetActionCommandController()) : nullptr;
        if (controller && controller->GetCommands())
            controller->GetCommands()->SetActive(iActive);
    };
    return services;
}
