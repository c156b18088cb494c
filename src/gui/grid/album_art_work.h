#pragma once
// The album art of a playlist grid's rows, read on a thread of its own ("AlbumArt Work Thread"):
// reading a picture out of an audio file is slow and may wait on a share, so the GUI thread only
// hands over file names and picks up results. One entry per file name: a file shared by several
// rows is read once, and every row a pass sees gets the result; the entry then goes, and a row
// that asks later adds a new one.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <atomic>
#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

class TSimpleThread;

struct TAlbumArtInfo {
    bool WorkDone = false;
    QString Filename;
    bool HasAlbumArt = false;
    QString MimeType;
    QByteArray Data;
};

// Reads the picture of a file; false when it has none. May throw (counts as none, logged).
using TAlbumArtExtractor = std::function<bool(const QString& iFilename, QString& oMimeType, QByteArray& oData)>;

class TAlbumArtWorkList {
public:
    // Starts the thread. iWorkDone is called on it after each finished file (the grid posts
    // itself a pass); it must not call back into the list.
    TAlbumArtWorkList(TAlbumArtExtractor iExtractor, std::function<void()> iWorkDone);
    // Ends the thread; an extraction under way is finished first and its result dropped.
    ~TAlbumArtWorkList();
    TAlbumArtWorkList(const TAlbumArtWorkList&) = delete;
    TAlbumArtWorkList& operator=(const TAlbumArtWorkList&) = delete;

    // One pass over the rows (GUI thread): iFiles holds a file name per row, empty for rows that
    // want nothing. A file without an entry gets one; a finished entry is handed to iApply for
    // each of its rows and removed afterwards; an entry still in work waits. Wakes the worker
    // when work was added. Never waits for an extraction.
    void Update(const std::vector<QString>& iFiles,
                const std::function<void(std::size_t, const TAlbumArtInfo&)>& iApply);

    // How many files were read so far, and how many entries wait or wait to be picked up.
    int Extractions() const { return fExtractions.load(); }
    int EntryCount() const;

private:
    void WorkerProc();

    TAlbumArtExtractor fExtractor;
    std::function<void()> fWorkDone;
    mutable std::mutex fMutex;
    std::map<QString, TAlbumArtInfo> fWork;
    std::atomic<int> fExtractions {0};
    // Last: the thread starts once everything it uses exists, and ends first.
    std::unique_ptr<TSimpleThread> fThread;
};
