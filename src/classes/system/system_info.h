#pragma once
// What the program knows about itself and the machine. Values read at start-up are read once,
// before any other thread runs, and only read afterwards.
#include <QtCore/QString>

#include <atomic>
#include <cstdint>
#include <functional>
#include <optional>

// A monotonic millisecond count; only differences are meaningful. Any thread.
std::uint64_t GetTickCount64();

// Natural (logical) comparison: runs of digits compare as numbers, letters without regard to
// case. Negative, 0 or positive; 0 only for identical texts, so sorting is repeatable. Any
// thread.
int CompareNatural(const QString& iA, const QString& iB);

// The version of the running program.
struct TProgramVersion {
    int Major = 0;
    int Minor = 0;
    int Patch = 0;
    int Build = 0;
    QString BetaName;  // name of a pre-release; empty for releases
};

TProgramVersion GetProgramVersion();
// "Major.Minor"; long: then "-BetaName" for a pre-release, else ".Patch"; long with build:
// then " Build N". iWithBuild has no effect without iLong.
QString GetProgramVersionString(bool iLong, bool iWithBuild);
QString ProgramVersionString(const TProgramVersion& iVersion, bool iLong, bool iWithBuild);
// The four numbers of the program version; false when the build carries none.
bool ReadProgramFileVersion(int& oMajor, int& oMinor, int& oPatch, int& oBuild);
bool GetAppFileVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild);

// Special folders by their long-standing shell folder numbers, which callers and stored
// settings use, mapped onto the XDG folders.
// Folders this platform has no counterpart for give the empty text.
enum TSpecialFolder : int {
    sfDesktop = 0,        // XDG desktop
    sfDocuments = 5,      // XDG documents
    sfMusic = 13,         // XDG music
    sfVideos = 14,        // XDG videos
    sfFonts = 20,         // the user's font folder
    sfAppData = 26,       // XDG_CONFIG_HOME
    sfLocalAppData = 28,  // XDG_DATA_HOME
    sfCommonAppData = 35, // /var/lib, the state shared by all users
    sfProgramFiles = 38,  // /usr
    sfPictures = 39,      // XDG pictures
    sfProfile = 40,       // the home folder
};
// The path without trailing delimiter, or the empty text. Any thread.
QString GetSpecialFolder(int iFolderID);
QString GetCommonAppDataFolder();

// The folder of the running executable, with trailing "/".
QString GetApplicationFolder();
// Whether the executable lives under /usr or /opt, i.e. was installed by a package.
bool IsInstalledInProgramFiles();
bool IsInstalledUnder(const QString& iExecutablePath);

// The machine's and user's names as read at start-up.
QString GetComputerNameCached();
QString GetUserNameCached();
// Reads the host name from a gethostname-like source, growing the buffer until the whole name
// fits; empty when the source fails.
using THostNameSource = std::function<int(char* oBuffer, std::size_t iSize)>;
QString ReadComputerName(const THostNameSource& iSource);

// Atomic counters; both return the new value. Any thread.
int InterlockedInc(std::atomic<int>& ioValue);
int InterlockedDec(std::atomic<int>& ioValue);
int InterlockedInc(int& ioValue);
int InterlockedDec(int& ioValue);

// The kernel's ID of the calling thread.
int CurrentThreadID();

// Process priority by index: 0 realtime, 1 high, 2 above normal, 3 normal, 4 below normal,
// 5 idle, mapped onto the nice values -20, -10, -5, 0, 5 and 19.
inline constexpr int ProcessPriorityNice[6] = {-20, -10, -5, 0, 5, 19};
// The index nearest the process's nice value.
int GetProcessPriority();
int ProcessPriorityFromNice(int iNice);
// Sets every thread of the process (threads started later inherit it). Throws
// std::out_of_range for an index outside 0..5; false when the system refuses (raising the
// priority needs the right to).
bool SetProcessPriority(int iIndex);

// The physical memory currently available to programs, in bytes; -1 when unknown.
std::int64_t GetAvailablePhysicalMemory();
// Reads MemAvailable of a /proc/meminfo text.
std::optional<std::int64_t> AvailableMemoryFromMeminfo(const QByteArray& iMeminfo);

// Opens a document, folder or URL with the desktop's handler, or starts a program with the
// parameters. True when the request was handed over. iShowCommand 0 (hidden) sends the
// program's output to the null device instead of ours; windows have no show state here.
bool ShellOpenEx(const QString& iFile, const QString& iParameters, int iShowCommand);
bool ShellOpen(const QString& iFile, const QString& iParameters);
bool ShellOpenHidden(const QString& iFile, const QString& iParameters);
