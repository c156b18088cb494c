// The I/O port objects scripts get, on a port layer of the test's own that keeps a byte per
// address and records every access (real ports need an x86 machine and the raw I/O privilege,
// which a test machine does not give): the plain and combined writes, concurrent combined
// writers of one address losing no change, writers of two addresses not waiting for each
// other, and the machine's ports refused with the port named when the privilege is missing.
#include "../test_support.h"

#include "remote/ioport/io_port.h"

#include <gtest/gtest.h>

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <map>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// A byte per port. Each access is atomic by itself, nothing more: whether a read and the write
// after it stay together is up to the port objects. A write by a thread whose last read of the
// port is older than the port's latest write has overwritten a change it never saw: a lost
// update, counted.
class TFakePorts : public TIOPortBackend {
public:
    void Open(std::uint16_t) override {}
    std::uint8_t In(std::uint16_t iPort) override
    {
        if (fBeforeIn)
            fBeforeIn(iPort);
        std::uint8_t value;
        {
            std::lock_guard lock(fMutex);
            fLog.push_back(u"in %1"_s.arg(iPort, 0, 16));
            fLastRead[{std::this_thread::get_id(), iPort}] = fVersion[iPort];
            value = fValue[iPort];
        }
        // Gives another writer the chance to come in between, as a slow bus would.
        std::this_thread::yield();
        return value;
    }
    void Out(std::uint16_t iPort, std::uint8_t iValue) override
    {
        std::lock_guard lock(fMutex);
        fLog.push_back(u"out %1 %2"_s.arg(iPort, 0, 16).arg(iValue, 2, 16, QLatin1Char('0')));
        const auto read = fLastRead.find({std::this_thread::get_id(), iPort});
        if (read != fLastRead.end() && read->second != fVersion[iPort])
            ++fLostUpdates;
        if (read != fLastRead.end())
            fLastRead.erase(read);
        ++fVersion[iPort];
        fValue[iPort] = iValue;
    }

    void Set(std::uint16_t iPort, std::uint8_t iValue)
    {
        std::lock_guard lock(fMutex);
        fValue[iPort] = iValue;
        fLog.clear();
    }
    std::uint8_t Value(std::uint16_t iPort)
    {
        std::lock_guard lock(fMutex);
        return fValue[iPort];
    }
    QStringList Log()
    {
        std::lock_guard lock(fMutex);
        return fLog;
    }
    int LostUpdates()
    {
        std::lock_guard lock(fMutex);
        return fLostUpdates;
    }

    // Called at the start of every read, outside the layer's own lock; set before any thread runs.
    std::function<void(std::uint16_t)> fBeforeIn;

private:
    std::mutex fMutex;
    std::map<std::uint16_t, std::uint8_t> fValue;
    std::map<std::uint16_t, std::uint64_t> fVersion;
    std::map<std::pair<std::thread::id, std::uint16_t>, std::uint64_t> fLastRead;
    QStringList fLog;
    int fLostUpdates = 0;
};

TEST(IOPort, PlainAndCombinedWritesTable)
{
    enum TOp { opWrite, opAND, opOR, opXOR };
    struct TCase {
        std::uint8_t Before;
        TOp Op;
        std::uint8_t Operand;
        std::uint8_t After;
    };
    const TCase cases[] = {
        {0x80, opOR, 0x01, 0x81},  {0xF3, opAND, 0x0F, 0x03}, {0x0F, opXOR, 0xFF, 0xF0},
        {0x5A, opOR, 0x00, 0x5A},  {0xFF, opAND, 0x00, 0x00}, {0xA5, opXOR, 0x00, 0xA5},
        {0x00, opOR, 0xFF, 0xFF},  {0x3C, opAND, 0xFF, 0x3C}, {0xAA, opXOR, 0x55, 0xFF},
        {0x12, opWrite, 0x34, 0x34},
    };
    auto ports = std::make_shared<TFakePorts>();
    Ref<IIOPort> port = TIOPort::Create(0x378, ports);
    Ref<IIOPort> neighbour = TIOPort::Create(0x379, ports);
    for (const TCase& test : cases) {
        ports->Set(0x378, test.Before);
        ports->Set(0x379, 0x77);
        const QString title = u"%1 op %2 operand %3"_s.arg(test.Before, 0, 16).arg(int(test.Op)).arg(test.Operand, 0, 16);
        switch (test.Op) {
        case opWrite: port->Write(test.Operand); break;
        case opAND: port->WriteAND(test.Operand); break;
        case opOR: port->WriteOR(test.Operand); break;
        case opXOR: port->WriteXOR(test.Operand); break;
        }
        EXPECT_EQ(ports->Value(0x378), test.After) << title.toStdString();
        EXPECT_EQ(port->Read(), test.After) << title.toStdString();
        // One read (none for the plain write) and one write, of this address only.
        QStringList expected;
        if (test.Op != opWrite)
            expected << u"in 378"_s;
        expected << u"out 378 %1"_s.arg(test.After, 2, 16, QLatin1Char('0')) << u"in 378"_s;
        EXPECT_EQ(ports->Log(), expected) << title.toStdString();
        EXPECT_EQ(ports->Value(0x379), 0x77) << title.toStdString();
    }
}

// Each thread has a port object of its own for one address, as scripts have, and flips its own
// bit an even number of times: every flip seen means the byte ends where it began. Without one
// lock per address, writes land on bytes read before another thread's write.
TEST(IOPort, ConcurrentCombinedWritesToOneAddressLoseNothing)
{
    constexpr int kThreads = 6;
    constexpr int kRounds = 3000;
    auto ports = std::make_shared<TFakePorts>();
    ports->Set(0x2F8, 0x80);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&ports, t] {
            Ref<IIOPort> port = TIOPort::Create(0x2F8, ports);
            const auto bit = std::uint8_t(1u << t);
            for (int i = 0; i < kRounds; ++i) {
                port->WriteXOR(bit);
                // An or and an and of the same bit: set, then clear again.
                if (i % 2) {
                    port->WriteOR(bit);
                    port->WriteAND(std::uint8_t(~bit));
                }
            }
        });
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(ports->LostUpdates(), 0);
    EXPECT_EQ(ports->Value(0x2F8), 0x80);
}

// A writer held inside its combined write on one address does not hold up a writer of another.
TEST(IOPort, WritersOfDifferentAddressesDoNotWaitForEachOther)
{
    auto ports = std::make_shared<TFakePorts>();
    std::mutex mutex;
    std::condition_variable changed;
    bool held = false, release = false;
    ports->fBeforeIn = [&](std::uint16_t iPort) {
        if (iPort != 0x300)
            return;
        std::unique_lock lock(mutex);
        held = true;
        changed.notify_all();
        changed.wait(lock, [&] { return release; });
    };
    Ref<IIOPort> first = TIOPort::Create(0x300, ports);
    Ref<IIOPort> second = TIOPort::Create(0x301, ports);
    std::thread holder([&] { first->WriteOR(0x01); });
    {
        std::unique_lock lock(mutex);
        ASSERT_TRUE(changed.wait_for(lock, std::chrono::seconds(30), [&] { return held; }));
    }
    auto other = std::async(std::launch::async, [&] { second->WriteOR(0x02); });
    const bool done = other.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    {
        std::lock_guard lock(mutex);
        release = true;
    }
    changed.notify_all();
    holder.join();
    other.wait();
    EXPECT_TRUE(done) << "the write to 0x301 waited for the one held on 0x300";
    EXPECT_EQ(ports->Value(0x300), 0x01);
    EXPECT_EQ(ports->Value(0x301), 0x02);
}

// The machine's ports, on a thread that gave up the raw I/O privilege (the privilege belongs
// to each thread): no port object, and a message naming the port. On a machine without port
// access at all the same holds.
TEST(IOPort, TheMachinesPortIsRefusedWithoutThePrivilege)
{
    QString message;
    bool made = false;
    std::thread([&] {
        __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
        __user_cap_data_struct data[2]{};
        if (::syscall(SYS_capget, &header, data) == 0) {
            data[CAP_TO_INDEX(CAP_SYS_RAWIO)].effective &= ~CAP_TO_MASK(CAP_SYS_RAWIO);
            ::syscall(SYS_capset, &header, data);
        }
        try {
            Ref<IIOPort> port = TIOPort::Create(0x378);
            made = bool(port);
        } catch (const EIOPortError& e) {
            message = e.Message();
        }
    }).join();
    EXPECT_FALSE(made);
    EXPECT_TRUE(message.startsWith(u"No access to I/O port 0x0378: "_s)) << message.toStdString();
}

}  // namespace
