#pragma once
// Byte-wide access to one I/O port address of the machine, for scripts (IIOPort). The ports are
// reached through a small port-access layer (TIOPortBackend): on x86 Linux the process-wide one
// uses ioperm, inb and outb and needs the raw I/O privilege (CAP_SYS_RAWIO); elsewhere, and
// without the privilege, making a port fails with a message that names the port.
//
// The and, or and exclusive-or writes read the port and write the result back. Two scripts
// changing different bits of one port at the same time must both be seen, so each address has
// one process-wide lock that every write to it holds; reads do not take it.
//
// Any thread. The x86 privilege belongs to each thread on Linux, so a port is opened for every
// thread that touches it, on its first access.
#include "classes/model/interface.h"
#include "classes/system/exception.h"

#include <QtCore/QUuid>

#include <cstdint>
#include <memory>
#include <mutex>

inline constexpr QUuid IID_IIOPort{0x6A0E94C2, 0x37B1, 0x4F58, 0x8D, 0x1E, 0xC4, 0x52, 0x90, 0x7B, 0xA3, 0x16};

// "No access to I/O port 0x%1: %2".
SENDALON_EXCEPTION(EIOPortError, Exception);

class IIOPort : public virtual IInterface {
public:
    virtual std::uint8_t Read() = 0;
    virtual void Write(std::uint8_t iValue) = 0;
    // The port's byte combined with iValue and written back, as one step for every other
    // writer of the same address.
    virtual void WriteAND(std::uint8_t iValue) = 0;
    virtual void WriteOR(std::uint8_t iValue) = 0;
    virtual void WriteXOR(std::uint8_t iValue) = 0;
};

// How ports are reached. Any thread.
class TIOPortBackend {
public:
    virtual ~TIOPortBackend() = default;
    // Makes iPort usable by the calling thread; EIOPortError (naming the port) when it cannot.
    virtual void Open(std::uint16_t iPort) = 0;
    virtual std::uint8_t In(std::uint16_t iPort) = 0;
    virtual void Out(std::uint16_t iPort, std::uint8_t iValue) = 0;
};

// The machine's ports (see above); one for the process.
std::shared_ptr<TIOPortBackend> SystemIOPortBackend();

// The lock of one port address, shared by every port object of that address.
std::mutex& IOPortLock(std::uint16_t iPort);

class TIOPort : public TInterfacedObject, public virtual IIOPort {
public:
    // On the machine's ports; EIOPortError when the port cannot be reached.
    static Ref<IIOPort> Create(std::uint16_t iPort);
    // On the ports of iBackend; EIOPortError when it refuses the port.
    static Ref<IIOPort> Create(std::uint16_t iPort, std::shared_ptr<TIOPortBackend> iBackend);

    std::uint8_t Read() override;
    void Write(std::uint8_t iValue) override;
    void WriteAND(std::uint8_t iValue) override;
    void WriteOR(std::uint8_t iValue) override;
    void WriteXOR(std::uint8_t iValue) override;

    std::uint16_t Port() const noexcept { return fPort; }

protected:
    TIOPort(std::uint16_t iPort, std::shared_ptr<TIOPortBackend> iBackend);
    ~TIOPort() override = default;

private:
    template <typename TCombine>
    void Modify(TCombine iCombine);

    const std::uint16_t fPort;
    const std::shared_ptr<TIOPortBackend> fBackend;
    std::mutex& fLock;
};
