/*
 * Reads and writes single bytes at I/O port addresses through a backend chosen at compile time:
 * port instructions on x86 Linux, a refusal elsewhere. Creating a port opens it first, so a
 * refused address throws and no object comes into being. Port objects of the same address share
 * one mutex, which the combining writes hold from their read to their write.
 */
#include "remote/ioport/io_port.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <vector>

#if defined(__linux__) && (defined(__x86_64__) || defined(__i386__))
#include <sys/io.h>
#define SENDALON_X86_PORTS 1
#endif

using namespace Qt::Literals::StringLiterals;

namespace {

// Pads to four hex digits: port 0x61 becomes 0x0061.
QString PortText(std::uint16_t iPort)
{
    return u"0x%1"_s.arg(iPort, 4, 16, QLatin1Char('0'));
}

// Never returns, which lets In of the backend without ports end without a value.
[[noreturn]] void Refuse(std::uint16_t iPort, const QString& iReason)
{
    throw EIOPortError(u"No access to I/O port %1: %2"_s.arg(PortText(iPort), iReason));
}

#ifdef SENDALON_X86_PORTS
class TX86PortBackend : public TIOPortBackend {
public:
    void Open(std::uint16_t iPort) override
    {
        // The permission is the calling thread's own: each thread asks once per port.
        thread_local std::vector<std::uint16_t> opened;
        if (std::find(opened.begin(), opened.end(), iPort) != opened.end())
            return;
        // ioperm reaches the first 1024 addresses; above them only the I/O privilege level does.
        const bool ok = iPort < 0x400 ? ::ioperm(iPort, 1, 1) == 0 : ::iopl(3) == 0;
        // Port 0x3FF is asked for as a single address; 0x400 takes privilege level 3, which covers
        // the whole port range for this thread.
        if (!ok) {
            // Saved before any string is built, since that work may change errno.
            const int error = errno;
            const QString call = iPort < 0x400 ? u"ioperm"_s : u"iopl"_s;
            QString reason = u"%1: %2"_s.arg(call, QString::fromLocal8Bit(std::strerror(error)));
            if (error == EPERM)
                reason += u" (the raw I/O privilege, CAP_SYS_RAWIO, is needed)"_s;
            else if (error == ENOSYS)
                reason += u" (this kernel offers no port access)"_s;
            Refuse(iPort, reason);
        }
        // Reached on success only, so a refused port is asked for again at the next access.
        opened.push_back(iPort);
    }
    std::uint8_t In(std::uint16_t iPort) override
    {
        // The port object may have been created on another thread, whose permission does not count
        // here.
        Open(iPort);
        return ::inb(iPort);
    }
    void Out(std::uint16_t iPort, std::uint8_t iValue) override
    {
        Open(iPort);
        ::outb(iValue, iPort);
    }
};
#else
class TNoPortBackend : public TIOPortBackend {
public:
    void Open(std::uint16_t iPort) override { Refuse(iPort, u"port access exists on x86 machines only"_s); }
    std::uint8_t In(std::uint16_t iPort) override { Refuse(iPort, u"port access exists on x86 machines only"_s); }
    void Out(std::uint16_t iPort, std::uint8_t) override { Refuse(iPort, u"port access exists on x86 machines only"_s); }
};
#endif

}  // namespace

std::shared_ptr<TIOPortBackend> SystemIOPortBackend()
{
#ifdef SENDALON_X86_PORTS
    static const std::shared_ptr<TIOPortBackend> backend = std::make_shared<TX86PortBackend>();
#else
    static const std::shared_ptr<TIOPortBackend> backend = std::make_shared<TNoPortBackend>();
#endif
    return backend;
}

std::mutex& IOPortLock(std::uint16_t iPort)
{
    // Made on first use and kept for the process: a port object holds on to its lock.
    static std::mutex tableLock;
    // The map owns each mutex through a pointer and no entry is erased, so the returned reference
    // stays valid. tableLock covers only the lookup, not the port's own lock.
    static std::map<std::uint16_t, std::unique_ptr<std::mutex>> locks;
    std::lock_guard guard(tableLock);
    std::unique_ptr<std::mutex>& lock = locks[iPort];
    if (!lock)
        lock = std::make_unique<std::mutex>();
    return *lock;
}

Ref<IIOPort> TIOPort::Create(std::uint16_t iPort)
{
    return Create(iPort, SystemIOPortBackend());
}

Ref<IIOPort> TIOPort::Create(std::uint16_t iPort, std::shared_ptr<TIOPortBackend> iBackend)
{
    iBackend->Open(iPort);
    return Ref<IIOPort>(new TIOPort(iPort, std::move(iBackend)));
}

TIOPort::TIOPort(std::uint16_t iPort, std::shared_ptr<TIOPortBackend> iBackend)
    : fPort(iPort), fBackend(std::move(iBackend)), fLock(IOPortLock(iPort))
{
}

std::uint8_t TIOPort::Read()
{
    return fBackend->In(fPort);
}

void TIOPort::Write(std::uint8_t iValue)
{
    // Under the lock too: a plain write landing between the read and the write of a combined
    // one would be lost.
    std::lock_guard lock(fLock);
    fBackend->Out(fPort, iValue);
}

// Holds the lock over both accesses; if the read throws, nothing is written. With 0xA5 in the port
// and a value of 0x0F, AND writes back 0x05, OR 0xAF and XOR 0xAA.
template <typename TCombine>
void TIOPort::Modify(TCombine iCombine)
{
    std::lock_guard lock(fLock);
    fBackend->Out(fPort, std::uint8_t(iCombine(fBackend->In(fPort))));
}

void TIOPort::WriteAND(std::uint8_t iValue)
{
    Modify([iValue](std::uint8_t iOld) { return iOld & iValue; });
}

void TIOPort::WriteOR(std::uint8_t iValue)
{
    Modify([iValue](std::uint8_t iOld) { return iOld | iValue; });
}

void TIOPort::WriteXOR(std::uint8_t iValue)
{
    Modify([iValue](std::uint8_t iOld) { return iOld ^ iValue; });
}
