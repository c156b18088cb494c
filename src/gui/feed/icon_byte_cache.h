#pragma once
// The bytes of the icon files items name, kept per file so that the grid's rows get their icons
// without a disk read each time: the GUI thread only looks up what is there (Lookup never touches
// the disk), the feed's own thread reads what is missing or may have changed (Fetch). Shared by
// every grid of the process; any thread.
#include <QtCore/QByteArray>
#include <QtCore/QString>

#include <chrono>
#include <cstdint>
#include <mutex>
#include <unordered_map>

class TIconByteCache {
public:
    // How long a file's bytes are taken as they are before the file is looked at again.
    static constexpr std::chrono::seconds kRecheck {5};
    // More files than this: the cache starts over rather than grow without bound.
    static constexpr std::size_t kMaxFiles = 4096;

    static TIconByteCache& Shared();

    // The cached bytes of iPath (empty for a file that could not be read); false when the file
    // was never read or its bytes are due for a new look. Never reads the disk.
    bool Lookup(const QString& iPath, QByteArray& oBytes);
    // The bytes of iPath: cached while fresh, else the file is looked at and read again when it
    // changed. Empty when it cannot be read. Reads the disk: never on the GUI thread.
    QByteArray Fetch(const QString& iPath);
    // How many times a file was read (for tests of the caching).
    std::int64_t FileReads() const;
    void Clear();

private:
    struct TEntry {
        QByteArray Bytes;
        std::int64_t Size = -1;
        std::int64_t Modified = 0;
        std::chrono::steady_clock::time_point Checked;
    };
    mutable std::mutex fMutex;
    std::unordered_map<QString, TEntry> fEntries;
    std::int64_t fFileReads = 0;
};
