#pragma once
// What the playlist grid shows of a playlist: ReadGridRows takes one snapshot of every entry
// under the playlist's read lock; TPlaylistGridFeed keeps a grid current, re-reading after each
// burst of the playlist's change messages, which reach it on the GUI thread through its own queue.
// The grid itself never takes a lock of the model.
#include "gui/grid/grid_rows.h"

#include <memory>
#include <vector>

class IInstanceData;
class IPlaylist;
class TMessageQueue;
class TPlaybackGrid;
struct TMessageRec;

// One row per playlist position, in order. Any thread that may read the playlist.
// iAttributes: the attribute names of the attribute columns, in column order.
std::vector<TGridRow> ReadGridRows(IPlaylist* iPlaylist, const QStringList& iAttributes = {});

class TPlaylistGridFeed {
public:
    // Observes iPlaylist and fills iGrid at once. GUI thread; needs a QCoreApplication.
    TPlaylistGridFeed(IInstanceData* iInstance, IPlaylist* iPlaylist, TPlaybackGrid* iGrid);
    ~TPlaylistGridFeed();
    TPlaylistGridFeed(const TPlaylistGridFeed&) = delete;
    TPlaylistGridFeed& operator=(const TPlaylistGridFeed&) = delete;

    // Reads the playlist now and hands the rows to the grid.
    void ForceUpdate();
    // How many times the rows were read (for tests of the batching).
    int Reads() const { return fReads; }

private:
    void HandleMessage(const TMessageRec& iMessage, int iRemaining, bool iIsLast);

    IPlaylist* fPlaylist;
    TPlaybackGrid* fGrid;
    std::unique_ptr<TMessageQueue> fQueue;
    bool fPending = false;
    int fReads = 0;
};
