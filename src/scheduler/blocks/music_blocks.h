#pragma once
// The music blocks of one scheduler run: the music template of the hour divides its music into
// sixteen numbered blocks, each a list of entries (a song from a folder, or one specific item)
// walked in the block's mode, or fed from another scheduling system's exported playlists
// (external), or from those with the entries as fall-back when the import fails (hybrid). The
// template's transition rules put transition items (jingles, say) between songs.
//
// The state of the blocks lives for one hour: StartHour names the hour's music template, and the
// next EnsureMusicTemplate reads its blocks again with every entry unused. Music templates and
// the import of each are fetched once per run. Every random choice comes from the run's random
// source; songs come from the run's picker; the caller records the use of what it places
// (InsertItem records the transition items it places itself).
//
// Headless, in the caller's thread.
#include "classes/enums/enum_types.h"
#include "classes/model/interface.h"
#include "classes/system/date_time.h"

#include <QtCore/QString>

#include <array>
#include <map>
#include <memory>
#include <vector>

class IDBMusicBlockConfig;
class IDBMusicTemplate;
class IDBTransitionRuleList;
class IInstanceData;
class IMusicBlockImport;
class IPlaylist;
class IPlaylistItem;
class IProgressIndicator;
class IProgressIndicatorAccess;
class TDBAccess;
class TDBItemCache;
class TItemPicker;
class TSchedulerFolders;
class TSchedulerLog;
class TSchedulerRandom;
class TUsageHistory;

// One block's state for the hour: its source, mode and entries, and which entries were used.
class TMusicTemplateBlockInfo {
public:
    DBTypes::TDBMusicSource BlockSource = DBTypes::msInternal;
    DBTypes::TDBMusicBlockMode BlockMode = DBTypes::mbmExactRepeat;
    Ref<IDBMusicBlockConfig> Items;  // null: a block without entries
    std::vector<bool> UsedItems;     // one per entry

    // Sized to the entries, all unused.
    void ResetUsedItems();
    int UsedItemCount() const;
    // Every entry used; a block without entries always is.
    bool IsUsedUp() const;
    // The lowest unused index.
    int GetNextUnused() const;
    // The r-th unused index counting from 0, r drawn below the number of unused entries.
    int GetRandomUnused(TSchedulerRandom& iRandom) const;
};

// How a template item asks a block for its songs.
struct TMusicBlockCaller {
    bool FillMode = false;     // a used-up block in a repeating mode starts over
    double MaxDuration = 0;    // seconds an entry with NoOverrun may take; 0: no limit
    bool RandomOrder = false;  // the ordered-random modes draw at random (else in block order)
    bool Strict = false;       // a block with nothing left raises instead of ending

    // "Music (one song)": one song, which must come.
    static TMusicBlockCaller OneSong() { return {true, 0, false, true}; }
    // "Music block": the block's songs until it has none left.
    static TMusicBlockCaller Block() { return {false, 0, false, false}; }
    // "Fill with music": songs while time is left to fill, iRemaining the seconds still open.
    static TMusicBlockCaller Fill(double iRemaining) { return {true, iRemaining, true, false}; }
};

// One song of a block. Item may be an error item (a folder pick that failed).
struct TMusicBlockPick {
    Ref<IPlaylistItem> Item, Opener, Closer;
    int Index = -1;  // the entry's index in its block; -1 for an imported song
    bool RandomPlacement = false;  // the song may go anywhere among the fill's songs
    bool Restarted = false;        // the block started over for this song
};

// The parts of the run the blocks use; all are the run's and outlive the blocks.
struct TMusicBlockRun {
    IInstanceData* Instance;
    TDBAccess* Access;
    TSchedulerFolders& Folders;
    TUsageHistory& History;
    TSchedulerLog& Log;
    TSchedulerRandom& Random;
    TDBItemCache& ItemCache;
    TItemPicker& Picker;
};

class TMusicBlocks {
public:
    static constexpr int kBlockCount = 16;

    explicit TMusicBlocks(const TMusicBlockRun& iRun);
    ~TMusicBlocks();
    TMusicBlocks(const TMusicBlocks&) = delete;
    TMusicBlocks& operator=(const TMusicBlocks&) = delete;

    // The start of an hour: the slot its picks are for and its music template's ID (empty: the
    // hour has none). The blocks are read again when next needed.
    void StartHour(TDateTime iSlot, const QString& iMusicTemplateID);
    // Reads the hour's music template (once per run by its ID, GET of the library for the
    // default station) and sets up its blocks with every entry unused, unless that was done
    // this hour. Raises "No music template was specified" for an hour without one.
    void EnsureMusicTemplate();
    // Null until the hour's template was read.
    Ref<IDBMusicTemplate> MusicTemplate() const { return fCurrentMusicTemplate; }
    // iBlock 1 to 16.
    const TMusicTemplateBlockInfo& BlockInfo(int iBlock) const;

    // The next song of block iBlock (1 to 16) for the caller, in oPick. True when a song (maybe
    // an error item) was produced, false when the block has nothing left for a caller that is
    // not strict. Raises for a block number out of range, a random block under a music block
    // item, a used-up block under a strict caller and a failed import of an external block.
    bool PickFromMusicBlock(int iBlock, const TMusicBlockCaller& iCaller, IProgressIndicator* iProgress,
                            TMusicBlockPick& oPick);

    // Puts transition items between the songs of iPlaylist by the first rule that fits each
    // gap: the rule's item from its folder with the folder's or the item's opener and closer,
    // in the timing the neighbours ask for, each recorded as used in the hour. A run of songs
    // counts on across error items; any other item ends it.
    void AddTransitions(IPlaylist* iPlaylist, IDBTransitionRuleList* iRules, IProgressIndicator* iProgress);

    // Inserts iItem at iIndex and records its use in the hour (null: nothing).
    void InsertItem(IPlaylist* iPlaylist, int iIndex, IPlaylistItem* iItem);

private:
    Ref<IDBMusicTemplate> LoadMusicTemplate(const QString& iID);
    IMusicBlockImport& GetImportManager(IDBMusicTemplate& iTemplate);
    // Step of an external or hybrid block; false when its import has nothing left.
    bool PickImported(int iBlock, const TMusicBlockCaller& iCaller, TMusicBlockPick& oPick);
    bool PickInternal(int iBlock, const TMusicBlockCaller& iCaller, IProgressIndicatorAccess& iSteps,
                      TMusicBlockPick& oPick);
    [[noreturn]] void RaiseNoItemsLeft(int iBlock);

    TMusicBlockRun fRun;
    TDateTime fSlot = 0;
    QString fCurrentMusicTemplateID;
    Ref<IDBMusicTemplate> fCurrentMusicTemplate;
    std::array<TMusicTemplateBlockInfo, kBlockCount> fBlocks;
    // By template ID, for the run.
    std::map<QString, Ref<IDBMusicTemplate>> fMusicTemplates;
    std::map<QString, std::unique_ptr<IMusicBlockImport>> fImportManagerCache;
    // By block number, for the hour.
    std::map<int, Ref<IPlaylist>> fImportedPlaylists;
};
