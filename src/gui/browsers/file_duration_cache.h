#pragma once
// Durations of audio files for a view that shows them, read on a worker thread so that painting
// never opens a file. The view asks for a path while it paints: a known one answers at once, an
// unknown one answers nothing and is queued (once) for the worker; when its duration is read the
// owner's callback runs on the GUI thread with the path, and the view repaints that cell.
// A file that cannot be read is kept as 0 until Clear. Clear (a reload) forgets everything,
// including reads under way, whose results are then dropped.
//
// Lookup, Clear and the callback: GUI thread. The reader runs on the worker thread.
#include <QtCore/QHash>
#include <QtCore/QObject>
#include <QtCore/QString>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

class IInstanceData;

class TFileDurationCache {
public:
    // Seconds of a file; 0 or an exception for a file that cannot be read.
    using TReader = std::function<double(const QString& iPath)>;

    TFileDurationCache(TReader iReader, std::function<void(const QString& iPath)> iOnReady);
    // Waits for a read under way to end (its result is dropped).
    ~TFileDurationCache();
    TFileDurationCache(const TFileDurationCache&) = delete;
    TFileDurationCache& operator=(const TFileDurationCache&) = delete;

    std::optional<double> Lookup(const QString& iPath);
    // Replaces the reader for the reads that start from now on (a read under way finishes with
    // the old one). Any thread.
    void SetReader(TReader iReader);
    void Clear();
    bool IsEmpty() const { return fCache.isEmpty(); }
    // Files read by the worker so far (whatever became of the result).
    int ReadCount() const { return fReadCount.load(); }

private:
    void Run();

    TReader fReader;
    std::function<void(const QString&)> fOnReady;
    // Lives on the GUI thread; results are queued to it and die with it.
    std::unique_ptr<QObject> fContext;
    QHash<QString, double> fCache;
    QHash<QString, bool> fRequested;

    std::mutex fMutex;
    std::condition_variable fWake;
    std::deque<QString> fQueue;
    std::uint64_t fGeneration = 0;
    bool fStop = false;
    std::atomic<int> fReadCount {0};
    std::thread fThread;
};

// The duration of a file item made for the path with the factory's default import tasks
// without automatic cueing and normalisation; failures are logged and give 0. Any thread.
double ReadFileItemDuration(IInstanceData* iInstance, const QString& iPath);
