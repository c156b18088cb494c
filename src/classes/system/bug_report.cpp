#include "classes/system/bug_report.h"

#include "classes/system/save_file.h"
#include "classes/system/system_info.h"

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QFile>
#include <QtCore/QStandardPaths>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <ctime>
#include <climits>
#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <mutex>
#include <sys/prctl.h>
#include <unistd.h>
#include <utility>
#include <vector>

#if SENDALON_HAVE_LIBDW
#include <elfutils/libdwfl.h>
#endif

namespace {

std::mutex gFolderLock;
QString gFolder;  // empty: the default

QString DefaultFolder()
{
    QString data = QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation);
    if (data.isEmpty())
        data = QDir::homePath() + QStringLiteral("/.local/share");
    return data + QStringLiteral("/sendalon/bugreports");
}

std::atomic<unsigned> gReportSequence{0};

QString Demangle(const char* iName)
{
    if (iName == nullptr)
        return QString();
    int status = 0;
    char* demangled = abi::__cxa_demangle(iName, nullptr, nullptr, &status);
    QString result = QString::fromUtf8(status == 0 && demangled != nullptr ? demangled : iName);
    std::free(demangled);
    return result;
}

// The running executable, read from the kernel: reports may be written before the application
// object exists or after it is gone.
QString ExecutableFile()
{
    char buffer[PATH_MAX + 1];
    const ssize_t length = ::readlink("/proc/self/exe", buffer, PATH_MAX);
    return length > 0 ? QString::fromLocal8Bit(buffer, length) : QString();
}

QString ThreadName()
{
    char name[17] = {};
    if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0)
        return QString();
    return QString::fromUtf8(name);
}

}  // namespace

void SetBugReportFolder(const QString& iFolder)
{
    // Made absolute now: the working folder may change before a report is written.
    const QString folder = iFolder.isEmpty() ? QString() : QDir::cleanPath(QFileInfo(iFolder).absoluteFilePath());
    std::lock_guard guard(gFolderLock);
    gFolder = folder;
}

QString GetBugReportFolder()
{
    {
        std::lock_guard guard(gFolderLock);
        if (!gFolder.isEmpty())
            return gFolder;
    }
    return DefaultFolder();
}

QString NewBugReportFileName()
{
    // Time, process and a per-process sequence: two reports of one millisecond, or of two
    // instances started together, never share a name.
    const QString stamp = QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    return QStringLiteral("%1/bugreport-%2-%3-%4.txt")
        .arg(GetBugReportFolder(), stamp)
        .arg(qint64(::getpid()))
        .arg(gReportSequence.fetch_add(1, std::memory_order_relaxed) + 1);
}

// Never inlined: the frames to skip are counted in real calls.
__attribute__((noinline)) QStringList CurrentBacktrace(int iSkipFrames)
{
    void* frames[128];
    const int count = ::backtrace(frames, 128);
    const int first = 1 + std::max(0, iSkipFrames);  // leave out our own frame
    QStringList lines;
#if SENDALON_HAVE_LIBDW
    static const Dwfl_Callbacks callbacks = {
        dwfl_linux_proc_find_elf, dwfl_standard_find_debuginfo, nullptr, nullptr};
    Dwfl* session = dwfl_begin(&callbacks);
    if (session != nullptr && (dwfl_linux_proc_report(session, ::getpid()) != 0 ||
                               dwfl_report_end(session, nullptr, nullptr) != 0)) {
        dwfl_end(session);
        session = nullptr;
    }
#endif
    for (int i = first; i < count; ++i) {
        const auto address = reinterpret_cast<quintptr>(frames[i]);
        // A return address points after the call; one byte back lands in the calling line.
        const quintptr lookup = address - 1;
        QString function;
        QString source;
        QString module;
#if SENDALON_HAVE_LIBDW
        if (session != nullptr) {
            if (Dwfl_Module* dwflModule = dwfl_addrmodule(session, lookup)) {
                function = Demangle(dwfl_module_addrname(dwflModule, lookup));
                const char* moduleName =
                    dwfl_module_info(dwflModule, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr);
                if (moduleName != nullptr)
                    module = QString::fromUtf8(moduleName);
                if (Dwfl_Line* line = dwfl_module_getsrc(dwflModule, lookup)) {
                    int lineNumber = 0;
                    const char* file = dwfl_lineinfo(line, nullptr, &lineNumber, nullptr, nullptr, nullptr);
                    if (file != nullptr)
                        source = QStringLiteral("%1:%2").arg(QString::fromUtf8(file)).arg(lineNumber);
                }
            }
        }
#endif
        if (function.isEmpty() || module.isEmpty()) {
            Dl_info info{};
            if (::dladdr(reinterpret_cast<void*>(lookup), &info) != 0) {
                if (function.isEmpty())
                    function = Demangle(info.dli_sname);
                if (module.isEmpty() && info.dli_fname != nullptr)
                    module = QString::fromUtf8(info.dli_fname);
            }
        }
        QString text = QStringLiteral("#%1 0x%2").arg(i - first).arg(address, 16, 16, QLatin1Char('0'));
        text += u' ' + (function.isEmpty() ? QStringLiteral("??") : function);
        if (!source.isEmpty())
            text += QStringLiteral(" at ") + source;
        if (!module.isEmpty())
            text += QStringLiteral(" in ") + module;
        lines << text;
    }
#if SENDALON_HAVE_LIBDW
    if (session != nullptr)
        dwfl_end(session);
#endif
    return lines;
}

namespace {

std::mutex gSectionsLock;
std::vector<std::pair<QString, QString>> gSections;

QString SectionsText()
{
    std::lock_guard lock(gSectionsLock);
    QString text;
    for (const auto& [name, content] : gSections) {
        text += QStringLiteral("\n[%1]\n").arg(name) + content;
        if (!content.endsWith(u'\n'))
            text += u'\n';
    }
    return text;
}

}  // namespace

void SetBugReportSection(const QString& iName, const QString& iText)
{
    std::lock_guard lock(gSectionsLock);
    auto it = std::find_if(gSections.begin(), gSections.end(), [&](const auto& iSection) { return iSection.first == iName; });
    if (iText.isEmpty()) {
        if (it != gSections.end())
            gSections.erase(it);
    } else if (it != gSections.end()) {
        it->second = iText;
    } else {
        gSections.emplace_back(iName, iText);
    }
}

QString GetBugReportSection(const QString& iName)
{
    std::lock_guard lock(gSectionsLock);
    for (const auto& [name, content] : gSections)
        if (name == iName)
            return content;
    return {};
}

__attribute__((noinline)) QString BugReportText(const QString& iReason, int iSkipFrames)
{
    QString text;
    text += QStringLiteral("Sendalon bug report\n");
    text += QStringLiteral("Reason: %1\n").arg(iReason);
    // With the offset from UTC, so reports of several stations line up.
    const QDateTime now = QDateTime::currentDateTime();
    text += QStringLiteral("Time: %1\n").arg(now.toOffsetFromUtc(now.offsetFromUtc()).toString(Qt::ISODateWithMs));
    text += QStringLiteral("Version: %1\n").arg(GetProgramVersionString(true, true));
    text += QStringLiteral("Executable: %1\n").arg(ExecutableFile());
    text += QStringLiteral("Host: %1\n").arg(GetComputerNameCached());
    text += QStringLiteral("User: %1\n").arg(GetUserNameCached());
    text += QStringLiteral("Process: %1\n").arg(qint64(::getpid()));
    text += QStringLiteral("Thread: %1 \"%2\"\n").arg(CurrentThreadID()).arg(ThreadName());
    text += SectionsText();
    text += QStringLiteral("\nBacktrace:\n");
    for (const QString& line : CurrentBacktrace(iSkipFrames + 1))
        text += line + u'\n';
    return text;
}

__attribute__((noinline)) TBugReportResult SaveBugReport(const QString& iReason)
{
    TBugReportResult result;
    try {
        result.fFileName = NewBugReportFileName();
        const QString text = BugReportText(iReason, 1);
        if (!QDir().mkpath(QFileInfo(result.fFileName).absolutePath())) {
            result.fError = QStringLiteral("the folder cannot be created");
            return result;
        }
        // A report half written by a dying process is worse than none: write it whole or not.
        if (!SaveFileBytes(result.fFileName, text.toUtf8(), result.fError))
            return result;
        result.fSaved = true;
    } catch (const std::exception& e) {
        result.fError = QString::fromUtf8(e.what());
    } catch (...) {
        result.fError = QStringLiteral("unknown failure");
    }
    return result;
}

// ---------------------------------------------------------------------------------------------
// Crash handler. Everything the handler needs is prepared when it is installed; in the signal
// it only formats into fixed buffers and calls functions that are safe there.

namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};

// What the handler writes, prepared at installation. Two sets: a new installation fills the
// one not in use and then publishes it, so a crash meanwhile never reads a half-copied path.
struct TCrashSetup {
    char fFolder[PATH_MAX];
    // With the sections: a station's device report runs to a few kilobytes.
    char fHeader[32768];
};
TCrashSetup gCrashSetups[2];
std::atomic<TCrashSetup*> gCrashSetup{nullptr};
std::atomic<bool> gCrashing{false};
alignas(16) char gAlternateStack[64 * 1024];

// Creates iFolder and any missing parent folders. Only mkdir(2), so it may run in the signal
// handler: the report folder is made when the first report needs it, not when the handler is
// installed, so a run that never crashes leaves no empty folder behind.
void MakeFolderPath(const char* iFolder) noexcept
{
    char path[PATH_MAX];
    std::size_t length = 0;
    for (; iFolder[length] != '\0' && length + 1 < sizeof path; ++length) {
        path[length] = iFolder[length];
        if (iFolder[length] == '/' && length > 0) {
            path[length] = '\0';
            ::mkdir(path, 0755);
            path[length] = '/';
        }
    }
    path[length] = '\0';
    ::mkdir(path, 0755);
}

// A small writer into a fixed buffer: no allocation, no locale, no stdio.
struct TFixedText {
    char* fData;
    std::size_t fSize;
    std::size_t fLength = 0;

    void Add(const char* iText)
    {
        while (*iText != '\0' && fLength + 1 < fSize)
            fData[fLength++] = *iText++;
        fData[fLength] = '\0';
    }
    void AddNumber(unsigned long long iValue, unsigned iBase = 10, int iMinDigits = 1)
    {
        char digits[32];
        int count = 0;
        do {
            digits[count++] = "0123456789abcdef"[iValue % iBase];
            iValue /= iBase;
        } while (iValue != 0 && count < 32);
        while (count < iMinDigits && count < 32)
            digits[count++] = '0';
        while (count > 0 && fLength + 1 < fSize)
            fData[fLength++] = digits[--count];
        fData[fLength] = '\0';
    }
};

void WriteAll(int iFile, const char* iData, std::size_t iLength)
{
    while (iLength > 0) {
        const ssize_t written = ::write(iFile, iData, iLength);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return;
        iData += written;
        iLength -= std::size_t(written);
    }
}

void WriteText(int iFile, const char* iText)
{
    WriteAll(iFile, iText, std::strlen(iText));
}

const char* SignalName(int iSignal)
{
    switch (iSignal) {
    case SIGSEGV: return "SIGSEGV (invalid memory access)";
    case SIGABRT: return "SIGABRT (aborted)";
    case SIGBUS: return "SIGBUS (bus error)";
    case SIGFPE: return "SIGFPE (arithmetic error)";
    case SIGILL: return "SIGILL (illegal instruction)";
    default: return "signal";
    }
}

// Calendar date and time of a Unix time in UTC, by arithmetic alone (gmtime may lock).
void AddUtcStamp(TFixedText& oText, long long iSeconds)
{
    long long days = iSeconds / 86400;
    long long rest = iSeconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    // Days to civil date, proleptic Gregorian calendar.
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const long long day = dayOfYear - (153 * monthIndex + 2) / 5 + 1;
    const long long month = monthIndex < 10 ? monthIndex + 3 : monthIndex - 9;
    const long long year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);
    oText.AddNumber((unsigned long long)year, 10, 4);
    oText.AddNumber((unsigned long long)month, 10, 2);
    oText.AddNumber((unsigned long long)day, 10, 2);
    oText.Add("-");
    oText.AddNumber((unsigned long long)(rest / 3600), 10, 2);
    oText.AddNumber((unsigned long long)(rest / 60 % 60), 10, 2);
    oText.AddNumber((unsigned long long)(rest % 60), 10, 2);
}

void CopyMemoryMap(int iFile)
{
    const int maps = ::open("/proc/self/maps", O_RDONLY | O_CLOEXEC);
    if (maps < 0)
        return;
    char buffer[4096];
    for (;;) {
        const ssize_t count = ::read(maps, buffer, sizeof buffer);
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            break;
        WriteAll(iFile, buffer, std::size_t(count));
    }
    ::close(maps);
}

void CrashHandler(int iSignal, siginfo_t* iInfo, void*)
{
    const int savedErrno = errno;
    const TCrashSetup* setup = gCrashSetup.load(std::memory_order_acquire);
    if (setup == nullptr) {
        // Installed but never set up cannot happen; die plainly rather than guess.
    } else if (gCrashing.exchange(true)) {
        // Another thread is writing the report; it ends the process when done. Wait for it,
        // but not for ever, should it be stuck.
        timespec pause{0, 100 * 1000 * 1000};
        for (int i = 0; i < 100; ++i)
            ::nanosleep(&pause, nullptr);
    } else {
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        char fileName[PATH_MAX + 64];
        TFixedText name{fileName, sizeof fileName};
        name.Add(setup->fFolder);
        name.Add("/crash-");
        AddUtcStamp(name, now.tv_sec);
        name.Add("-");
        name.AddNumber((unsigned long long)::getpid());
        name.Add(".txt");

        char details[512];
        TFixedText text{details, sizeof details};
        text.Add("Signal: ");
        text.Add(SignalName(iSignal));
        if (iInfo != nullptr && iInfo->si_code > 0) {
            // Raised by the processor: the faulting address says where.
            text.Add("\nFault address: 0x");
            text.AddNumber((unsigned long long)reinterpret_cast<quintptr>(iInfo->si_addr), 16, 16);
        } else if (iInfo != nullptr) {
            text.Add("\nSent by process: ");
            text.AddNumber((unsigned long long)iInfo->si_pid);
        }
        text.Add("\nTime (UTC): ");
        AddUtcStamp(text, now.tv_sec);
        text.Add("\nProcess: ");
        text.AddNumber((unsigned long long)::getpid());
        text.Add("\nThread: ");
        text.AddNumber((unsigned long long)::gettid());
        char threadName[17] = {};
        if (::prctl(PR_GET_NAME, threadName, 0, 0, 0) == 0) {
            text.Add(" \"");
            text.Add(threadName);
            text.Add("\"");
        }
        text.Add("\n\nBacktrace:\n");

        MakeFolderPath(setup->fFolder);
        const int report = ::open(fileName, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
        if (report >= 0) {
            WriteText(report, setup->fHeader);
            WriteText(report, details);
            void* frames[128];
            const int count = ::backtrace(frames, 128);
            ::backtrace_symbols_fd(frames, count, report);
            WriteText(report, "\nMemory map:\n");
            CopyMemoryMap(report);
            ::fsync(report);
            ::close(report);
        }
        WriteText(STDERR_FILENO, "\nSendalon crashed: ");
        WriteText(STDERR_FILENO, SignalName(iSignal));
        if (report >= 0) {
            WriteText(STDERR_FILENO, "; report saved as ");
            WriteText(STDERR_FILENO, fileName);
        } else {
            WriteText(STDERR_FILENO, "; the report could not be written to ");
            WriteText(STDERR_FILENO, setup->fFolder);
        }
        WriteText(STDERR_FILENO, "\n");
    }
    // Die of the signal as the process would have without us: the default action, with its
    // exit status and core dump. The signal stays blocked until the handler returns; a fault
    // then happens again, a sent signal is delivered from the pending set.
    struct sigaction defaultAction{};
    defaultAction.sa_handler = SIG_DFL;
    ::sigemptyset(&defaultAction.sa_mask);
    ::sigaction(iSignal, &defaultAction, nullptr);
    errno = savedErrno;
    ::raise(iSignal);
}

}  // namespace

bool InstallCrashHandler(QString* oError)
{
    auto fail = [oError](const QString& iText) {
        if (oError != nullptr)
            *oError = iText;
        return false;
    };
    const QString folder = GetBugReportFolder();
    // Only checked here: the nearest folder that exists must be a writable folder, so that the
    // handler can make the rest when a report is due.
    QFileInfo existing(QDir(folder).absolutePath());
    while (!existing.exists() && !existing.isRoot() && existing.absoluteFilePath() != existing.absolutePath())
        existing = QFileInfo(existing.absolutePath());
    if (!existing.exists() || !existing.isDir() || !existing.isWritable())
        return fail(QStringLiteral("The bug report folder %1 cannot be created").arg(folder));
    const QByteArray folderBytes = QFile::encodeName(QDir(folder).absolutePath());
    if (folderBytes.size() >= qsizetype(sizeof TCrashSetup::fFolder))
        return fail(QStringLiteral("The bug report folder %1 has too long a path").arg(folder));
    const QByteArray header = QStringLiteral(
                                  "Sendalon crash report\nVersion: %1\nExecutable: %2\nHost: %3\nUser: %4\n")
                                  .arg(GetProgramVersionString(true, true), ExecutableFile(),
                                       GetComputerNameCached(), GetUserNameCached())
                                  .append(SectionsText())
                                  .toUtf8()
                                  .left(qsizetype(sizeof TCrashSetup::fHeader) - 1);

    static std::mutex installLock;
    std::lock_guard guard(installLock);
    TCrashSetup* setup = gCrashSetup.load(std::memory_order_relaxed) == &gCrashSetups[0] ? &gCrashSetups[1]
                                                                                         : &gCrashSetups[0];
    std::memcpy(setup->fFolder, folderBytes.constData(), std::size_t(folderBytes.size()));
    setup->fFolder[folderBytes.size()] = '\0';
    std::memcpy(setup->fHeader, header.constData(), std::size_t(header.size()));
    setup->fHeader[header.size()] = '\0';
    gCrashSetup.store(setup, std::memory_order_release);

    // The first backtrace loads the unwinder, which allocates; do it now, not in the signal.
    void* frame[1];
    ::backtrace(frame, 1);

    // A stack overflow leaves no stack to run the handler on; the installing thread (the main
    // thread, at start-up) gets a spare one.
    stack_t alternate{};
    alternate.ss_sp = gAlternateStack;
    alternate.ss_size = sizeof gAlternateStack;
    ::sigaltstack(&alternate, nullptr);

    struct sigaction action{};
    action.sa_sigaction = CrashHandler;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    ::sigemptyset(&action.sa_mask);
    for (const int signal : kCrashSignals)
        ::sigaddset(&action.sa_mask, signal);
    for (const int signal : kCrashSignals)
        if (::sigaction(signal, &action, nullptr) != 0)
            return fail(QStringLiteral("The handler of signal %1 cannot be installed: %2")
                            .arg(signal)
                            .arg(QString::fromLocal8Bit(std::strerror(errno))));
    return true;
}
