#pragma once
// The actions that work on the playlists of the playout: insert or play a file, a network file
// or an internet stream, load, insert, append or shuffle a playlist from a file, switch and drive
// automation, and group other actions (with the emergency group that runs only after a failure).
//
// Each acts on the playback control of its target playlist (the action's Playlist, or the
// caller's default). Items are made and playlist files read before the control is locked, so the
// on-air playlist never waits for a disk or a network share; the lock is then held only around
// choosing the position, inserting and starting. Nothing is undone when a later step fails: an
// item inserted before a failing start stays in the playlist.
//
// "Play" means: fade to the next item (now the new one) when a player of the playlist was
// playing before the change, else start automation playback.
#include "tools/actions/action.h"

#include "classes/enums/enum_types.h"

class IPlaybackControl;
class IPlaylist;
class TActionList;
struct TPlayoutServices;

class IBaseFileAction : public virtual IAction {
public:
    virtual QString GetFilename() = 0;
    virtual void SetFilename(const QString& iValue) = 0;
    // The file dialog's filter.
    virtual QString GetFilter() = 0;
};

class IPlaylistAction : public virtual IBaseFileAction {
public:
    // Class ID of the importer; empty: the one registered for the file's extension.
    virtual QString GetFileFormat() = 0;
    virtual void SetFileFormat(const QString& iValue) = 0;
    virtual SendalonTypes::TFileImportTasks GetFileImportTasks() = 0;
    virtual void SetFileImportTasks(const SendalonTypes::TFileImportTasks& iValue) = 0;
    virtual PlaylistAction::TPlaylistActionOptions GetPlaylistOptions() = 0;
    virtual void SetPlaylistOptions(const PlaylistAction::TPlaylistActionOptions& iValue) = 0;
};

class IURLAction : public virtual IAction {
public:
    virtual QString GetURL() = 0;
    virtual void SetURL(const QString& iValue) = 0;
    // Given to the created item as it stands (never expanded).
    virtual QString GetItemTitle() = 0;
    virtual void SetItemTitle(const QString& iValue) = 0;
};

class IStreamAction : public virtual IURLAction {
public:
    // Seconds; 0: the stream plays until it is stopped.
    virtual double GetDuration() = 0;
    virtual void SetDuration(double iValue) = 0;
};

class IActionListAction : public virtual IAction {
public:
    virtual Ref<IActionList> GetActionList() = 0;
};

// ---------------------------------------------------------------------------------------------
// Files

class TBaseFileAction : public TBaseAction, public virtual IBaseFileAction {
    SENDALON_CLASS(TBaseFileAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseFileAction>& f);
    explicit TBaseFileAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;
    QString GetFilter() override;
    // "<description> (<file name>)".
    QString GetCaption() override;

protected:
    ~TBaseFileAction() override;

private:
    QString fFilename;
};

class TFileAction : public TBaseFileAction {
    SENDALON_CLASS(TFileAction, TBaseFileAction)
public:
    explicit TFileAction(IInstanceData* iInstance) : TBaseFileAction(iInstance) { }
    QString GetFilter() override;

protected:
    ~TFileAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
    virtual bool Plays() const = 0;
};

class TPlayFileAction : public TFileAction {
    SENDALON_CLASS(TPlayFileAction, TFileAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TPlayFileAction(IInstanceData* iInstance) : TFileAction(iInstance) { }

protected:
    ~TPlayFileAction() override;
    bool Plays() const override { return true; }
};

class TInsertFileAction : public TFileAction {
    SENDALON_CLASS(TInsertFileAction, TFileAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TInsertFileAction(IInstanceData* iInstance) : TFileAction(iInstance) { }

protected:
    ~TInsertFileAction() override;
    bool Plays() const override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Playlist files

// What a playlist action does with the file's playlist.
enum class TPlaylistActionKind { Load, LoadAndPlay, Insert, InsertAndPlay, Append, Shuffle };

class TBasePlaylistAction : public TBaseFileAction, public virtual IPlaylistAction {
    SENDALON_CLASS(TBasePlaylistAction, TBaseFileAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBasePlaylistAction>& f);
    explicit TBasePlaylistAction(IInstanceData* iInstance) : TBaseFileAction(iInstance) { }

    QString GetFilename() override { return TBaseFileAction::GetFilename(); }
    void SetFilename(const QString& iValue) override { TBaseFileAction::SetFilename(iValue); }
    QString GetFilter() override;
    QString GetFileFormat() override;
    void SetFileFormat(const QString& iValue) override;
    SendalonTypes::TFileImportTasks GetFileImportTasks() override;
    void SetFileImportTasks(const SendalonTypes::TFileImportTasks& iValue) override;
    PlaylistAction::TPlaylistActionOptions GetPlaylistOptions() override;
    void SetPlaylistOptions(const PlaylistAction::TPlaylistActionOptions& iValue) override;

protected:
    ~TBasePlaylistAction() override;
    // The file read by its importer into a new playlist: the whole file, or with "current hour
    // only" the hour of the instance's clock moved by the action's own time offset.
    Ref<IPlaylist> LoadPlaylistFile(int iTimeOffset);
    void Run(TPlaylistActionKind iKind, int iDefaultPlaylist, int iTimeOffset);

private:
    QString fFileFormat;
    SendalonTypes::TFileImportTasks fFileImportTasks;
    PlaylistAction::TPlaylistActionOptions fPlaylistOptions;
};

#define SENDALON_PLAYLIST_ACTION(NAME)                                                                                 \
    class NAME : public TBasePlaylistAction {                                                                          \
        SENDALON_CLASS(NAME, TBasePlaylistAction)                                                                      \
    public:                                                                                                            \
        static void DeclareClass(TClassDecl& c);                                                                       \
        explicit NAME(IInstanceData* iInstance) : TBasePlaylistAction(iInstance) { }                                   \
                                                                                                                       \
    protected:                                                                                                         \
        ~NAME() override;                                                                                              \
        void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;                                                \
    };
SENDALON_PLAYLIST_ACTION(TLoadPlaylistAction)
SENDALON_PLAYLIST_ACTION(TLoadAndPlayPlaylistAction)
SENDALON_PLAYLIST_ACTION(TInsertPlaylistAction)
SENDALON_PLAYLIST_ACTION(TInsertAndPlayPlaylistAction)
SENDALON_PLAYLIST_ACTION(TAppendPlaylistAction)
SENDALON_PLAYLIST_ACTION(TShufflePlaylistAction)
#undef SENDALON_PLAYLIST_ACTION

// ---------------------------------------------------------------------------------------------
// Streams and network files

class TBaseURLAction : public TBaseAction, public virtual IURLAction {
    SENDALON_CLASS(TBaseURLAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseURLAction>& f);
    explicit TBaseURLAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    QString GetURL() override;
    void SetURL(const QString& iValue) override;
    QString GetItemTitle() override;
    void SetItemTitle(const QString& iValue) override;

protected:
    ~TBaseURLAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
    // The item of the expanded address, made before the playlist is locked.
    virtual Ref<IPlaylistItem> MakeItem(const QString& iURL) = 0;
    virtual bool Plays() const = 0;

private:
    QString fURL;
    QString fItemTitle;
};

class TBaseStreamAction : public TBaseURLAction, public virtual IStreamAction {
    SENDALON_CLASS(TBaseStreamAction, TBaseURLAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseStreamAction>& f);
    explicit TBaseStreamAction(IInstanceData* iInstance) : TBaseURLAction(iInstance) { }

    QString GetURL() override { return TBaseURLAction::GetURL(); }
    void SetURL(const QString& iValue) override { TBaseURLAction::SetURL(iValue); }
    QString GetItemTitle() override { return TBaseURLAction::GetItemTitle(); }
    void SetItemTitle(const QString& iValue) override { TBaseURLAction::SetItemTitle(iValue); }
    double GetDuration() override;
    void SetDuration(double iValue) override;
    // "<description> (<item title, or the address when there is none>)".
    QString GetCaption() override;

protected:
    ~TBaseStreamAction() override;
    Ref<IPlaylistItem> MakeItem(const QString& iURL) override;

private:
    double fDuration = 0;
};

class TPlayStreamAction : public TBaseStreamAction {
    SENDALON_CLASS(TPlayStreamAction, TBaseStreamAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TPlayStreamAction(IInstanceData* iInstance) : TBaseStreamAction(iInstance) { }

protected:
    ~TPlayStreamAction() override;
    bool Plays() const override { return true; }
};

class TInsertStreamAction : public TBaseStreamAction {
    SENDALON_CLASS(TInsertStreamAction, TBaseStreamAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TInsertStreamAction(IInstanceData* iInstance) : TBaseStreamAction(iInstance) { }

protected:
    ~TInsertStreamAction() override;
    bool Plays() const override { return false; }
};

class TBaseNetworkFileAction : public TBaseURLAction {
    SENDALON_CLASS(TBaseNetworkFileAction, TBaseURLAction)
public:
    explicit TBaseNetworkFileAction(IInstanceData* iInstance) : TBaseURLAction(iInstance) { }

protected:
    ~TBaseNetworkFileAction() override;
    // A file item of that name, without import tasks (a share may be slow or away).
    Ref<IPlaylistItem> MakeItem(const QString& iURL) override;
};

class TPlayNetworkFileAction : public TBaseNetworkFileAction {
    SENDALON_CLASS(TPlayNetworkFileAction, TBaseNetworkFileAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TPlayNetworkFileAction(IInstanceData* iInstance) : TBaseNetworkFileAction(iInstance) { }

protected:
    ~TPlayNetworkFileAction() override;
    bool Plays() const override { return true; }
};

class TInsertNetworkFileAction : public TBaseNetworkFileAction {
    SENDALON_CLASS(TInsertNetworkFileAction, TBaseNetworkFileAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TInsertNetworkFileAction(IInstanceData* iInstance) : TBaseNetworkFileAction(iInstance) { }

protected:
    ~TInsertNetworkFileAction() override;
    bool Plays() const override { return false; }
};

// ---------------------------------------------------------------------------------------------
// Automation

class TBaseAutomationAction : public TBaseAction {
    SENDALON_CLASS(TBaseAutomationAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBaseAutomationAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

protected:
    ~TBaseAutomationAction() override;
};

#define SENDALON_AUTOMATION_ACTION(NAME)                                                                               \
    class NAME : public TBaseAutomationAction {                                                                        \
        SENDALON_CLASS(NAME, TBaseAutomationAction)                                                                    \
    public:                                                                                                            \
        static void DeclareClass(TClassDecl& c);                                                                       \
        explicit NAME(IInstanceData* iInstance) : TBaseAutomationAction(iInstance) { }                                 \
                                                                                                                       \
    protected:                                                                                                         \
        ~NAME() override;                                                                                              \
        void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;                                                \
    };
SENDALON_AUTOMATION_ACTION(TAutomationOnAction)
SENDALON_AUTOMATION_ACTION(TAutomationOffAction)
SENDALON_AUTOMATION_ACTION(TAutomationPlayAction)
SENDALON_AUTOMATION_ACTION(TAutomationNextAction)
SENDALON_AUTOMATION_ACTION(TAutomationStopAction)
#undef SENDALON_AUTOMATION_ACTION

// ---------------------------------------------------------------------------------------------
// Groups

// Runs its nested list in the caller's thread with the group's time offset added. The nested
// list deals with its own failures (and runs its own emergency actions), so the group never
// fails. Stored as "Actions", left out while empty.
class TActionListAction : public TBaseAction, public virtual IActionListAction {
    SENDALON_CLASS(TActionListAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TActionListAction>& f);
    explicit TActionListAction(IInstanceData* iInstance);

    Ref<IActionList> GetActionList() override;

protected:
    ~TActionListAction() override;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    Ref<ISerializable> fActionList;
};

// The same group, run by its list only after an earlier action of the list failed.
class TEmergencyActionListAction : public TActionListAction, public virtual IEmergencyAction {
    SENDALON_CLASS(TEmergencyActionListAction, TActionListAction)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TEmergencyActionListAction(IInstanceData* iInstance) : TActionListAction(iInstance) { }

protected:
    ~TEmergencyActionListAction() override;
};

// Registers every class above that can be made for IID_IAction (RegisterActionClasses calls it).
void RegisterPlayoutActionClasses(IFactory* iFactory);

// What the playout engine asks of the actions: the standard lists of its playback controls and
// the switch of the user-defined commands. The program installs it (SetPlayoutServices).
TPlayoutServices MakePlayoutServices();
