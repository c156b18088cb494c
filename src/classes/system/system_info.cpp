#include "classes/system/system_info.h"

#include "sendalon_version.h"

#include <QtCore/QChar>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <ctime>
#include <pwd.h>
#include <stdexcept>
#include <sys/resource.h>
#include <unistd.h>

// ---------------------------------------------------------------------------------------------
// Tick

std::uint64_t GetTickCount64()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return std::uint64_t(now.tv_sec) * 1000u + std::uint64_t(now.tv_nsec) / 1000000u;
}

// ---------------------------------------------------------------------------------------------
// Natural comparison

namespace {

// Walks a text one code point at a time, so letters outside the basic plane fold as a whole
// and never split into surrogate halves.
struct TNaturalCursor {
    const QChar* fPos;
    const QChar* fEnd;

    bool AtEnd() const { return fPos == fEnd; }
    bool AtDigit() const { return fPos->unicode() >= u'0' && fPos->unicode() <= u'9'; }

    char32_t NextCodePoint()
    {
        const char16_t first = fPos->unicode();
        ++fPos;
        if (QChar::isHighSurrogate(first) && fPos != fEnd && fPos->isLowSurrogate()) {
            const char16_t second = fPos->unicode();
            ++fPos;
            return QChar::surrogateToUcs4(first, second);
        }
        return first;
    }

    // Consumes a run of ASCII digits; returns its significant digits and how many zeros led.
    std::pair<QStringView, qsizetype> NextNumber()
    {
        const QChar* start = fPos;
        while (fPos != fEnd && AtDigit())
            ++fPos;
        const QChar* significant = start;
        while (significant + 1 < fPos && significant->unicode() == u'0')
            ++significant;
        return {QStringView(significant, fPos - significant), significant - start};
    }
};

}  // namespace

int CompareNatural(const QString& iA, const QString& iB)
{
    TNaturalCursor a{iA.constData(), iA.constData() + iA.size()};
    TNaturalCursor b{iB.constData(), iB.constData() + iB.size()};
    // Equal numbers written with different leading zeros ("7" and "007") must still order one
    // way, or a sort would depend on the input order; the first such difference decides once
    // everything else ties, fewer zeros first.
    int zeroTieBreak = 0;
    while (!a.AtEnd() && !b.AtEnd()) {
        if (a.AtDigit() && b.AtDigit()) {
            // Numbers of any length compare by their significant digits: more digits is
            // larger, else the first differing digit decides. Nothing can overflow.
            const auto [numberA, zerosA] = a.NextNumber();
            const auto [numberB, zerosB] = b.NextNumber();
            if (numberA.size() != numberB.size())
                return numberA.size() < numberB.size() ? -1 : 1;
            for (qsizetype i = 0; i < numberA.size(); ++i)
                if (numberA[i] != numberB[i])
                    return numberA[i].unicode() < numberB[i].unicode() ? -1 : 1;
            if (zeroTieBreak == 0 && zerosA != zerosB)
                zeroTieBreak = zerosA < zerosB ? -1 : 1;
            continue;
        }
        // A digit against anything else compares as its character: digits form one block of
        // code points, so every number sorts on the same side of a given other character.
        const char32_t charA = QChar::toCaseFolded(a.NextCodePoint());
        const char32_t charB = QChar::toCaseFolded(b.NextCodePoint());
        if (charA != charB)
            return charA < charB ? -1 : 1;
    }
    if (a.AtEnd() != b.AtEnd())
        return a.AtEnd() ? -1 : 1;
    if (zeroTieBreak != 0)
        return zeroTieBreak;
    // Texts that differ only in case: the plain code-unit order decides, so that the result
    // is 0 only for identical texts.
    const int plain = QStringView(iA).compare(QStringView(iB), Qt::CaseSensitive);
    return plain < 0 ? -1 : plain > 0 ? 1 : 0;
}

// ---------------------------------------------------------------------------------------------
// Program version

bool ReadProgramFileVersion(int& oMajor, int& oMinor, int& oPatch, int& oBuild)
{
    oMajor = SENDALON_VERSION_MAJOR + 0;
    oMinor = SENDALON_VERSION_MINOR + 0;
    oPatch = SENDALON_VERSION_PATCH + 0;
    oBuild = SENDALON_VERSION_BUILD + 0;
    return oMajor != 0 || oMinor != 0 || oPatch != 0 || oBuild != 0;
}

bool GetAppFileVersion(int& oMajor, int& oMinor, int& oRelease, int& oBuild)
{
    return ReadProgramFileVersion(oMajor, oMinor, oRelease, oBuild);
}

TProgramVersion GetProgramVersion()
{
    static const TProgramVersion version = [] {
        TProgramVersion result;
        if (!ReadProgramFileVersion(result.Major, result.Minor, result.Patch, result.Build))
            result = TProgramVersion();
        return result;
    }();
    return version;
}

QString ProgramVersionString(const TProgramVersion& iVersion, bool iLong, bool iWithBuild)
{
    QString text = QStringLiteral("%1.%2").arg(iVersion.Major).arg(iVersion.Minor);
    if (iLong) {
        if (!iVersion.BetaName.isEmpty())
            text += u'-' + iVersion.BetaName;
        else
            text += QStringLiteral(".%1").arg(iVersion.Patch);
        if (iWithBuild)
            text += QStringLiteral(" Build %1").arg(iVersion.Build);
    }
    return text;
}

QString GetProgramVersionString(bool iLong, bool iWithBuild)
{
    return ProgramVersionString(GetProgramVersion(), iLong, iWithBuild);
}

// ---------------------------------------------------------------------------------------------
// Folders

namespace {

QString WithoutTrailingDelimiter(QString iPath)
{
    while (iPath.size() > 1 && iPath.endsWith(u'/'))
        iPath.chop(1);
    return iPath;
}

QString XdgLocation(QStandardPaths::StandardLocation iLocation)
{
    return WithoutTrailingDelimiter(QStandardPaths::writableLocation(iLocation));
}

QString ExecutablePath()
{
    // The kernel's link works before (and without) an application object.
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    if (length <= 0)
        return QString();
    return QString::fromLocal8Bit(buffer, length);
}

}  // namespace

QString GetSpecialFolder(int iFolderID)
{
    switch (iFolderID) {
    case sfDesktop: return XdgLocation(QStandardPaths::DesktopLocation);
    case sfDocuments: return XdgLocation(QStandardPaths::DocumentsLocation);
    case sfMusic: return XdgLocation(QStandardPaths::MusicLocation);
    case sfVideos: return XdgLocation(QStandardPaths::MoviesLocation);
    case sfFonts: return XdgLocation(QStandardPaths::FontsLocation);
    case sfAppData: return XdgLocation(QStandardPaths::GenericConfigLocation);
    case sfLocalAppData: return XdgLocation(QStandardPaths::GenericDataLocation);
    case sfCommonAppData: return QStringLiteral("/var/lib");
    case sfProgramFiles: return QStringLiteral("/usr");
    case sfPictures: return XdgLocation(QStandardPaths::PicturesLocation);
    case sfProfile: return XdgLocation(QStandardPaths::HomeLocation);
    default: return QString();
    }
}

QString GetCommonAppDataFolder()
{
    return GetSpecialFolder(sfCommonAppData);
}

QString GetApplicationFolder()
{
    static const QString folder = [] {
        const QString path = ExecutablePath();
        if (path.isEmpty())
            return QString();
        return QFileInfo(path).absolutePath() + u'/';
    }();
    return folder;
}

bool IsInstalledUnder(const QString& iExecutablePath)
{
    // Whole folder names only: "/usrlocal-build/x" is not under "/usr".
    return iExecutablePath.startsWith(QStringLiteral("/usr/")) || iExecutablePath.startsWith(QStringLiteral("/opt/"));
}

bool IsInstalledInProgramFiles()
{
    return IsInstalledUnder(ExecutablePath());
}

// ---------------------------------------------------------------------------------------------
// Names

QString ReadComputerName(const THostNameSource& iSource)
{
    if (!iSource)
        return QString();
    // Grow until the terminating null fits: a source may truncate silently, fail with
    // ENAMETOOLONG, or fill the buffer without a null.
    for (std::size_t size = 256; size <= 65536; size *= 4) {
        std::vector<char> buffer(size + 1, '\0');
        errno = 0;
        const int status = iSource(buffer.data(), size);
        const bool truncated = std::memchr(buffer.data(), '\0', size) == nullptr;
        if (status != 0) {
            if (errno == ENAMETOOLONG || errno == EINVAL)
                continue;
            return QString();
        }
        if (truncated)
            continue;
        return QString::fromLocal8Bit(buffer.data());
    }
    return QString();
}

QString GetComputerNameCached()
{
    static const QString name = ReadComputerName([](char* oBuffer, std::size_t iSize) {
        return ::gethostname(oBuffer, iSize);
    });
    return name;
}

QString GetUserNameCached()
{
    static const QString name = [] {
        long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
        if (size <= 0)
            size = 16384;
        std::vector<char> buffer(std::size_t(size), '\0');
        passwd entry{};
        passwd* found = nullptr;
        if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr &&
            found->pw_name != nullptr)
            return QString::fromLocal8Bit(found->pw_name);
        // Users that exist only in a container's environment have no password entry.
        const char* fromEnvironment = std::getenv("USER");
        return fromEnvironment != nullptr ? QString::fromLocal8Bit(fromEnvironment) : QString();
    }();
    return name;
}

// ---------------------------------------------------------------------------------------------
// Counters and threads

int InterlockedInc(std::atomic<int>& ioValue)
{
    return ioValue.fetch_add(1, std::memory_order_acq_rel) + 1;
}

int InterlockedDec(std::atomic<int>& ioValue)
{
    return ioValue.fetch_sub(1, std::memory_order_acq_rel) - 1;
}

int InterlockedInc(int& ioValue)
{
    return std::atomic_ref<int>(ioValue).fetch_add(1, std::memory_order_acq_rel) + 1;
}

int InterlockedDec(int& ioValue)
{
    return std::atomic_ref<int>(ioValue).fetch_sub(1, std::memory_order_acq_rel) - 1;
}

int CurrentThreadID()
{
    return int(::gettid());
}

// ---------------------------------------------------------------------------------------------
// Priority

int ProcessPriorityFromNice(int iNice)
{
    // Nearest entry of the table; a tie goes to the entry nearer normal.
    int best = 3;
    for (int index = 0; index < 6; ++index) {
        const int distance = std::abs(iNice - ProcessPriorityNice[index]);
        const int bestDistance = std::abs(iNice - ProcessPriorityNice[best]);
        if (distance < bestDistance ||
            (distance == bestDistance && std::abs(index - 3) < std::abs(best - 3)))
            best = index;
    }
    return best;
}

int GetProcessPriority()
{
    // Nice values belong to threads on Linux; the main thread's (its ID is the process ID)
    // stands for the process.
    errno = 0;
    const int nice = ::getpriority(PRIO_PROCESS, id_t(::getpid()));
    if (nice == -1 && errno != 0)
        return 3;
    return ProcessPriorityFromNice(nice);
}

bool SetProcessPriority(int iIndex)
{
    if (iIndex < 0 || iIndex > 5)
        throw std::out_of_range("process priority index out of range");
    const int nice = ProcessPriorityNice[iIndex];
    // setpriority on the process ID reaches only the main thread here; every running thread
    // gets the value, and threads started later inherit their creator's.
    const QStringList threads = QDir(QStringLiteral("/proc/self/task")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    if (threads.isEmpty())
        return ::setpriority(PRIO_PROCESS, 0, nice) == 0;
    bool allSet = true;
    for (const QString& thread : threads) {
        bool ok = false;
        const int id = thread.toInt(&ok);
        if (ok && ::setpriority(PRIO_PROCESS, id_t(id), nice) != 0 && errno != ESRCH)
            allSet = false;  // a thread that ended meanwhile is no failure
    }
    return allSet;
}

// ---------------------------------------------------------------------------------------------
// Memory

std::optional<std::int64_t> AvailableMemoryFromMeminfo(const QByteArray& iMeminfo)
{
    for (const QByteArray& line : iMeminfo.split('\n')) {
        if (!line.startsWith("MemAvailable:"))
            continue;
        const QList<QByteArray> fields = line.mid(13).simplified().split(' ');
        bool ok = false;
        const qint64 amount = fields.value(0).toLongLong(&ok);
        if (!ok || amount < 0)
            return std::nullopt;
        const QByteArray unit = fields.value(1).toLower();
        if (unit == "kb")
            return amount * 1024;
        if (unit.isEmpty() || unit == "b")
            return amount;
        return std::nullopt;
    }
    return std::nullopt;
}

std::int64_t GetAvailablePhysicalMemory()
{
    // MemAvailable counts the cache the kernel would give back, which is what "available" means
    // to someone about to record; free pages alone understate it badly.
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    if (meminfo.open(QIODevice::ReadOnly))
        if (const auto available = AvailableMemoryFromMeminfo(meminfo.readAll()))
            return *available;
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages < 0 || pageSize <= 0)
        return -1;
    return std::int64_t(pages) * pageSize;
}

// ---------------------------------------------------------------------------------------------
// Shell

bool ShellOpenEx(const QString& iFile, const QString& iParameters, int iShowCommand)
{
    if (iFile.isEmpty())
        return false;
    QProcess process;
    const QFileInfo info(iFile);
    if (info.isFile() && info.isExecutable()) {
        process.setProgram(info.absoluteFilePath());
        process.setArguments(QProcess::splitCommand(iParameters));
    } else {
        // A name that starts with "-" would be read as an option of the opener.
        QString target = iFile;
        if (target.startsWith(u'-'))
            target.prepend(QStringLiteral("./"));
        const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
        if (opener.isEmpty())
            return false;
        process.setProgram(opener);
        process.setArguments({target});
    }
    if (iShowCommand == 0) {
        process.setStandardOutputFile(QProcess::nullDevice());
        process.setStandardErrorFile(QProcess::nullDevice());
    }
    process.setStandardInputFile(QProcess::nullDevice());
    return process.startDetached();
}

bool ShellOpen(const QString& iFile, const QString& iParameters)
{
    return ShellOpenEx(iFile, iParameters, 1);
}

bool ShellOpenHidden(const QString& iFile, const QString& iParameters)
{
    return ShellOpenEx(iFile, iParameters, 0);
}
