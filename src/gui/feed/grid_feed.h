#pragma once
// What the playlist grid shows of a playlist: ReadGridRows takes one snapshot of every entry
// under the playlist's read lock and looks up the icon files after it, through the process's
// icon byte cache; TPlaylistGridFeed keeps a grid current, re-reading on a message thread of its
// own after each burst of the playlist's change messages and handing the rows to the GUI thread.
// ForceUpdate reads on the GUI thread only when the playlist's lock is free at once and takes
// only cached icons; otherwise the feed's thread reads. The grid never takes a lock of the model.
#include "gui/grid/grid_rows.h"

#include <functional>
#include <memory>
#include <vector>

class IInstanceData;
class IPlaylist;
class TMessageQueue;
class TPlaybackGrid;
struct TMessageRec;

class IPlaylistItem;

// Expands a variable pattern for an item (the program installs the variable language here; the
// GUI lies below it). Called under the playlist's read lock.
using TGridItemTextExpander = std::function<QString(IPlaylistItem* iItem, const QString& iPattern)>;
// Process-wide; an empty expander leaves dynamic columns and automatic comments empty.
void SetGridItemTextExpander(TGridItemTextExpander iExpander);

// What the rows are read with besides the playlist.
struct TGridReadOptions {
    // The attribute names of the attribute columns and the patterns of the dynamic columns, in
    // column order.
    QStringList Attributes;
    QStringList Dynamic;
    // A pattern whose expansion goes before the item's comment (empty: the comment alone).
    QString AutoCommentFormat;
    // Container content: "title (duration)" entries joined by ContentSeparator; a region
    // container gives one section per region name, sections joined by ContentSectionSeparator.
    QString ContentSeparator = QStringLiteral(", ");
    QString ContentSectionSeparator = QStringLiteral("\r");
    QString TimeFormatDuration = QStringLiteral("nn:ss");
    QStringList Regions;
    // Relative icon file names of items are taken from here.
    QString IconFolder;
};

// One row per playlist position, in order. Any thread that may read the playlist.
std::vector<TGridRow> ReadGridRows(IPlaylist* iPlaylist, const TGridReadOptions& iOptions);
// iAttributes: the attribute names of the attribute columns, in column order.
std::vector<TGridRow> ReadGridRows(IPlaylist* iPlaylist, const QStringList& iAttributes = {});

class TPlaylistGridFeed {
public:
    // Observes iPlaylist and fills iGrid at once. GUI thread; needs a QCoreApplication. iGrid
    // outlives the feed.
    TPlaylistGridFeed(IInstanceData* iInstance, IPlaylist* iPlaylist, TPlaybackGrid* iGrid);
    ~TPlaylistGridFeed();
    TPlaylistGridFeed(const TPlaylistGridFeed&) = delete;
    TPlaylistGridFeed& operator=(const TPlaylistGridFeed&) = delete;

    // Brings the grid up to date: at once when the playlist's lock is free now (icons from the
    // cache), else as soon as the feed's thread has read it. Never waits. GUI thread.
    void ForceUpdate();
    // Called on the GUI thread each time rows reach the grid.
    void SetOnRowsApplied(std::function<void()> iHandler);
    // The automatic comment pattern (each "\\n" pair becomes a line break); reads again.
    void SetAutoCommentFormat(const QString& iFormat);
    // How many times the rows were read (for tests of the batching).
    int Reads() const;

private:
    void HandleMessage(const TMessageRec& iMessage, int iRemaining, bool iIsLast);
    // Asks the feed's thread for a read.
    void RequestRead();

    IInstanceData* fInstance;
    IPlaylist* fPlaylist;
    TPlaybackGrid* fGrid;
    std::unique_ptr<TMessageQueue> fQueue;
    struct TShared;
    std::shared_ptr<TShared> fShared;
    bool fReadRequested = false;
    // The message thread's own.
    bool fPending = false;
    QString fAutoCommentFormat;
    QStringList fRegions;
    QString fIconFolder;
};
