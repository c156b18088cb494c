// Ember+ with our own engines over loopback TCP: a consumer walking and subscribing a tree of
// 10,000 parameters from our provider (time to complete, and the process's CPU time of both
// sides); decoding the same tree's bytes (one Glow message, definite lengths) with our codec
// against "openssl asn1parse -inform DER" on the same bytes in the same run (counter "ratio",
// ours over asn1parse, target at most 0.2); and one value change every 10 ms pushed to 16
// consumers, with the p99 and p50 of the time from the change to its arrival at a consumer.
//
// The provider engine sits behind a poll loop of the benchmark's own, the way the provider
// remote serves it: received bytes go to the engine, the engine writes to the socket.
#include "platform/emberplus/codec/ember_ber.h"
#include "platform/emberplus/provider/ember_plus_provider.h"

#include <QtCore/QFile>
#include <QtCore/QProcess>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

using TClock = std::chrono::steady_clock;

constexpr int NODES = 100;
constexpr int PARAMETERS_PER_NODE = 100;  // 10,000 parameters

double Seconds(TClock::duration iDuration) { return std::chrono::duration<double>(iDuration).count(); }

// Declares only parameters; the bus nodes come from their paths. The value tells bus and level
// apart: bus7/level42 holds 7042, and since levels stay below 1000 no two parameters start with
// the same value.
void DeclareTree(TEmberPlusProvider& ioProvider)
{
    for (int n = 0; n < NODES; ++n)
        for (int p = 0; p < PARAMETERS_PER_NODE; ++p) {
            const QString path = u"bus%1/level%2"_s.arg(n).arg(p);
            ioProvider.DeclareParameterWithType(path, u"Level %1"_s.arg(p), GlowParameterType_Integer,
                                                GlowAccess_ReadWrite);
            ioProvider.SetParameterValue(path, TGlowTreeValue::NewInteger(n * 1000 + p), false);
        }
}

// Repeats until every byte is handed to the kernel, as send may take only a part. False means the
// connection failed, possibly after some of the data went out.
bool SendAll(int iFd, const QByteArray& iData)
{
    qsizetype sent = 0;
    while (sent < iData.size()) {
        // With MSG_NOSIGNAL a peer that has closed gives an error here instead of a SIGPIPE that
        // would end the process.
        const ssize_t n = ::send(iFd, iData.constData() + sent, size_t(iData.size() - sent), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EAGAIN || errno == EINTR) {
                // Waits up to a second for room and then tries again; there is no limit on the
                // number of tries.
                pollfd p{iFd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                continue;
            }
            return false;
        }
        sent += n;
    }
    return true;
}

// Our provider engine on a loopback port: one poll loop accepts and reads; the engine writes.
class TLoopbackProvider {
public:
    TLoopbackProvider()
    {
        // The engine's client handle is the socket number itself, cast to the handle type by
        // Handle and cast back here, so no lookup table is needed.
        Provider.OnClientSendBytes = [](TEmberPlusProvider&, TEmberClientHandle iHandle, const QByteArray& iData) {
            SendAll(int(reinterpret_cast<std::intptr_t>(iHandle)), iData);
        };
        fListener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fListener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        // The port is left at 0, so the system picks a free one and getsockname reads it back into
        // Port. The socket is listening when the constructor returns, so a consumer can connect
        // before the loop accepts it; the backlog of 64 covers the 16 consumers of the push
        // benchmark.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(fListener, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(fListener, 64);
        socklen_t length = sizeof address;
        ::getsockname(fListener, reinterpret_cast<sockaddr*>(&address), &length);
        Port = ntohs(address.sin_port);
        // Started last, because the loop uses the listener and the engine's send handler without a
        // lock.
        fThread = std::thread([this] { Loop(); });
    }
    // The loop sees the flag after its current round, whose poll lasts at most 20 ms. The listener
    // is closed only after the join, when nothing polls it any more.
    ~TLoopbackProvider()
    {
        fStop = true;
        fThread.join();
        ::close(fListener);
    }

    // Used from two threads: the loop feeds it clients and their bytes while the benchmark's
    // thread declares parameters and sets values.
    TEmberPlusProvider Provider;
    int Port = 0;

private:
    static TEmberClientHandle Handle(int iFd) { return reinterpret_cast<TEmberClientHandle>(std::intptr_t(iFd)); }

    void Loop()
    {
        std::vector<int> clients;
        std::vector<char> buffer(65536);
        while (!fStop) {
            // Rebuilt every round because clients come and go. Entry 0 is the listener and the
            // clients start at 1; a client accepted in this round is first read in the next.
            std::vector<pollfd> fds{{fListener, POLLIN, 0}};
            for (int fd : clients)
                fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), nfds_t(fds.size()), 20);
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept4(fListener, nullptr, nullptr, SOCK_CLOEXEC);
                if (fd >= 0) {
                    // Without this TCP could hold a small message back until earlier data is
                    // acknowledged, and that delay would show up in the push latencies.
                    const int one = 1;
                    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
                    clients.push_back(fd);
                    Provider.AddClient(Handle(fd));
                }
            }
            // Walks the poll list and not clients, so erasing a closed client below does not
            // disturb the loop.
            for (size_t i = 1; i < fds.size(); ++i) {
                // Hang-ups and errors go to recv as well; it then returns 0 or -1 once no data is
                // left, which leads to the removal below.
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                const ssize_t n = ::recv(fds[i].fd, buffer.data(), buffer.size(), 0);
                if (n > 0) {
                    Provider.ClientDataReceived(Handle(fds[i].fd), QByteArray(buffer.data(), qsizetype(n)));
                } else {
                    // The engine forgets the handle before the socket is closed. Once closed, the
                    // system may give the same number to a new connection, which would then have
                    // the same handle.
                    Provider.RemoveClient(Handle(fds[i].fd));
                    ::close(fds[i].fd);
                    std::erase(clients, fds[i].fd);
                }
            }
        }
        for (int fd : clients) {
            Provider.RemoveClient(Handle(fd));
            ::close(fd);
        }
    }

    int fListener = -1;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

// Our consumer engine on a loopback connection with a reader thread of its own.
class TLoopbackConsumer {
public:
    // A failed connection is only recorded in Connected, so the caller must check that before
    // Start. The send handler keeps a pointer to this object, which must therefore stay where it
    // was made.
    explicit TLoopbackConsumer(int iPort)
    {
        fSocket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        ::setsockopt(fSocket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(uint16_t(iPort));
        Connected = ::connect(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        Consumer.OnSendBytes = [this](TEmberPlusConsumer&, const QByteArray& iData) { SendAll(fSocket, iData); };
    }
    // The reader sits in a blocking recv, so setting the flag is not enough: shutdown makes recv
    // return and the join can finish. A consumer that never started has no thread to join. The
    // socket is closed last, so that its number is not reused while the reader still uses it.
    ~TLoopbackConsumer()
    {
        fStop = true;
        ::shutdown(fSocket, SHUT_RDWR);
        if (fThread.joinable())
            fThread.join();
        ::close(fSocket);
    }
    // Set the consumer's handlers first.
    void Start()
    {
        // DataReceived runs on this thread, and so do the handlers it calls; what they share with
        // the benchmark's thread needs a lock.
        fThread = std::thread([this] {
            std::vector<char> buffer(65536);
            while (!fStop) {
                const ssize_t n = ::recv(fSocket, buffer.data(), buffer.size(), 0);
                if (n <= 0)
                    return;
                Consumer.DataReceived(QByteArray(buffer.data(), qsizetype(n)));
            }
        });
    }

    TEmberPlusConsumer Consumer;
    bool Connected = false;

private:
    int fSocket = -1;
    std::atomic<bool> fStop{false};
    std::thread fThread;
};

// Waits until iDone holds, or iSeconds pass.
bool WaitFor(std::mutex& iMutex, std::condition_variable& iChanged, const std::function<bool()>& iDone, int iSeconds)
{
    // The condition is tested under the mutex before the first wait, so a notification sent
    // earlier is not missed. The result is the condition's last value: false means the time ran
    // out and it still did not hold.
    std::unique_lock lock(iMutex);
    return iChanged.wait_for(lock, std::chrono::seconds(iSeconds), iDone);
}

// One provider serves all iterations, while each iteration connects a new consumer that has to
// learn the whole tree again. Connecting and closing are part of the measured time.
void BM_WalkAndSubscribe10000Parameters(benchmark::State& ioState)
{
    TLoopbackProvider server;
    DeclareTree(server.Provider);
    for (auto _ : ioState) {
        TLoopbackConsumer client(server.Port);
        if (!client.Connected) {
            ioState.SkipWithError("cannot connect");
            return;
        }
        std::mutex mutex;
        std::condition_variable changed;
        int received = 0;
        // Counts only the first delivery of a parameter, so a later update cannot make the walk
        // look complete too early. The waiting thread is woken once, at number 10,000.
        client.Consumer.OnParameterReceived = [&](TEmberPlusConsumer&, TGlowTreeParameter*, uint32_t, bool iIsNew) {
            if (!iIsNew)
                return;
            std::lock_guard lock(mutex);
            if (++received == NODES * PARAMETERS_PER_NODE)
                changed.notify_all();
        };
        client.Start();
        client.Consumer.EnumerateRoot();
        if (!WaitFor(mutex, changed, [&] { return received == NODES * PARAMETERS_PER_NODE; }, 120)) {
            ioState.SkipWithError("the walk did not complete");
            return;
        }
    }
    ioState.SetItemsProcessed(ioState.iterations() * NODES * PARAMETERS_PER_NODE);
}

// The tree as one Glow message: every node and parameter as a qualified element with all its
// fields, in a root element collection; BER with definite lengths only.
QByteArray TreeBer()
{
    // This provider has no clients or sockets; it only serves to build the same tree that the walk
    // uses.
    TEmberPlusProvider provider;
    DeclareTree(provider);
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    // The lock is held for the whole recursion, as it follows pointers into the provider's tree.
    TGlowTree& tree = provider.LockTree();
    // Writes each element before its children. It is a std::function because a lambda held in an
    // auto variable cannot call itself by name.
    std::function<void(TGlowTreeNode*)> write = [&](TGlowTreeNode* iNode) {
        for (TGlowTreeElement* child : iNode->Children()) {
            child->WriteGlowOutput(output, GlowFieldFlag_All);
            if (TGlowTreeNode* node = child->AsNode())
                write(node);
        }
    };
    write(tree.RootNode());
    provider.UnlockTree();
    TBerWriter writer;
    // Only the collected element bytes are taken from the output; the two outer containers are
    // written here, and each End closes the innermost one still open.
    writer.Begin(TBerTag::Application(0));   // Root
    writer.Begin(TBerTag::Application(11));  // RootElementCollection
    writer.WriteRaw(output.elements);
    writer.End();
    writer.End();
    return writer.Take();
}

// Decodes the same bytes from memory with our reader and from a file with openssl, one after the
// other in each iteration, so both meet similar machine conditions.
void BM_DecodeTree_OursVsAsn1parse(benchmark::State& ioState)
{
    const QString openssl = QStandardPaths::findExecutable(u"openssl"_s);
    if (openssl.isEmpty()) {
        ioState.SkipWithError("openssl is not installed");
        return;
    }
    const QByteArray ber = TreeBer();
    QTemporaryDir dir;
    const QString file = dir.filePath(u"tree.ber"_s);
    {
        // The block closes the file, which writes out anything buffered before openssl opens it.
        QFile out(file);
        out.open(QIODevice::WriteOnly);
        out.write(ber);
    }
    SGlowReader reader;
    int parameters = 0;
    // The parameter callback only counts, so the time is that of decoding and not of building a
    // tree.
    glowReader_init(
        reader, [](const SGlowNode&, uint32_t, const int32_t*, int) {},
        [&](const SGlowParameter&, uint32_t, const int32_t*, int) { ++parameters; }, nullptr, nullptr, 1290);
    double ours = 0;
    double theirs = 0;
    int runs = 0;
    for (auto _ : ioState) {
        // Ours: many decodes per iteration, so the figure is not one short call's noise.
        constexpr int REPEAT = 10;
        // Reset for each iteration: ten decodes must find exactly 10 * 10,000 = 100,000
        // parameters, and a partial decode ends the benchmark instead of giving a flattering time.
        parameters = 0;
        const auto start = TClock::now();
        for (int i = 0; i < REPEAT; ++i)
            glowReader_decodeMessage(reader, ber);
        const double elapsed = Seconds(TClock::now() - start) / REPEAT;
        if (parameters != REPEAT * NODES * PARAMETERS_PER_NODE || !reader.errors.empty()) {
            ioState.SkipWithError("our decode did not find every parameter");
            return;
        }
        // Only our time for one decode is reported as the iteration's time; the openssl run
        // appears in the counters alone.
        ioState.SetIterationTime(elapsed);
        ours += elapsed;
        QProcess process;
        // The listing is thrown away by the system, so passing it back through a pipe does not add
        // to openssl's time. That time does include starting the process and reading the file.
        process.setStandardOutputFile(QProcess::nullDevice());
        const auto asn1Start = TClock::now();
        process.start(openssl, {u"asn1parse"_s, u"-inform"_s, u"DER"_s, u"-in"_s, file});
        if (!process.waitForFinished(120000) || process.exitCode() != 0) {
            ioState.SkipWithError(("openssl asn1parse failed: " + process.readAllStandardError()).constData());
            return;
        }
        theirs += Seconds(TClock::now() - asn1Start);
        ++runs;
    }
    glowReader_free(reader);
    ioState.SetBytesProcessed(ioState.iterations() * ber.size());
    // ours adds up times per decode and theirs times per process run, one of each per iteration,
    // so both divide by runs and the ratio of the sums equals the ratio of the means.
    ioState.counters["ours_ms"] = ours * 1000 / runs;
    ioState.counters["asn1parse_ms"] = theirs * 1000 / runs;
    ioState.counters["ratio"] = ours / theirs;
    ioState.counters["ber_bytes"] = double(ber.size());
}

// The value of each change is its own number, so a consumer can look up when it was sent. The
// consumers first walk the tree and only then do the 300 timed changes start.
void BM_PushEvery10msTo16Consumers(benchmark::State& ioState)
{
    constexpr int CONSUMERS = 16;
    constexpr int CHANGES = 300;  // 3 s of changes
    TLoopbackProvider server;
    for (int p = 0; p < 100; ++p)
        server.Provider.DeclareParameterWithType(u"studio/fader%1"_s.arg(p), QString(), GlowParameterType_Integer,
                                                 GlowAccess_ReadWrite);
    const QString changing = u"studio/fader7"_s;
    // Starts at -1 so that the value found by the walk cannot be taken for change 0; the handler's
    // range check drops it.
    server.Provider.SetParameterValue(changing, TGlowTreeValue::NewInteger(-1), false);

    std::vector<double> latencies;
    for (auto _ : ioState) {
        std::vector<TClock::time_point> sentAt(CHANGES);
        std::mutex mutex;
        std::condition_variable changed;
        int walked = 0;
        int arrived = 0;
        std::vector<double> runLatencies;
        // Declared after everything the handlers capture, so that the consumers are destroyed
        // first and their threads joined while the mutex, the stamps and the counts still exist.
        std::vector<std::unique_ptr<TLoopbackConsumer>> clients;
        for (int c = 0; c < CONSUMERS; ++c) {
            auto client = std::make_unique<TLoopbackConsumer>(server.Port);
            if (!client->Connected) {
                ioState.SkipWithError("cannot connect");
                return;
            }
            client->Consumer.OnParameterReceived
                = [&](TEmberPlusConsumer&, TGlowTreeParameter* iParameter, uint32_t, bool iIsNew) {
                      if (iParameter->IdentifierPath() != changing)
                          return;
                      // Taken before the lock, so that waiting for the other consumers' handlers
                      // does not count as latency.
                      const auto now = TClock::now();
                      std::lock_guard lock(mutex);
                      // The first delivery comes from the walk and shows that this consumer now
                      // holds the parameter; the later ones are the pushes to be timed.
                      if (iIsNew) {
                          ++walked;
                      } else {
                          const int64_t change = iParameter->Value().IntegerValue;
                          if (change >= 0 && change < CHANGES) {
                              runLatencies.push_back(Seconds(now - sentAt[size_t(change)]) * 1000);
                              ++arrived;
                          }
                      }
                      changed.notify_all();
                  };
            client->Start();
            client->Consumer.EnumerateRoot();
            clients.push_back(std::move(client));
        }
        // All 16 must have the parameter before the first change, or the total awaited at the end
        // could not be reached.
        if (!WaitFor(mutex, changed, [&] { return walked == CONSUMERS; }, 60)) {
            ioState.SkipWithError("the consumers did not subscribe");
            return;
        }
        const auto start = TClock::now();
        for (int change = 0; change < CHANGES; ++change) {
            // Each change is due at a fixed distance from the start, not from the one before, so a
            // late one does not shift the rest: change 250 is due at 2.5 s.
            std::this_thread::sleep_until(start + std::chrono::milliseconds(10 * change));
            {
                // The stamp is stored before the value is set, so a handler finds it whenever the
                // push arrives. The lock ends first, since holding it over the call would keep the
                // handlers waiting and lengthen the measured times.
                std::lock_guard lock(mutex);
                sentAt[size_t(change)] = TClock::now();
            }
            server.Provider.SetParameterValue(changing, TGlowTreeValue::NewInteger(change), false);
        }
        // 16 consumers times 300 changes make 4,800 arrivals.
        if (!WaitFor(mutex, changed, [&] { return arrived == CONSUMERS * CHANGES; }, 30)) {
            ioState.SkipWithError("not every push arrived");
            return;
        }
        latencies.insert(latencies.end(), runLatencies.begin(), runLatencies.end());
    }
    std::sort(latencies.begin(), latencies.end());
    // Takes the entry at the rounded-down position of the sorted list. Two iterations give 9,600
    // latencies, so p99 is at 0.99 * 9599 = 9503.01, index 9503. The list is not empty here,
    // because a failed run returns earlier.
    auto percentile = [&](double iShare) { return latencies[size_t(iShare * double(latencies.size() - 1))]; };
    ioState.counters["p99_ms"] = percentile(0.99);
    ioState.counters["p50_ms"] = percentile(0.50);
    ioState.counters["max_ms"] = latencies.back();
    ioState.counters["pushes"] = double(latencies.size());
}

}  // namespace

// CPU time is taken for the whole process because the provider's and consumer's threads do the
// work while the benchmark's own thread mostly waits.
BENCHMARK(BM_WalkAndSubscribe10000Parameters)->MeasureProcessCPUTime()->UseRealTime()->Iterations(5)
    ->Unit(benchmark::kMillisecond);
// Manual time makes the library use the value given to SetIterationTime, which leaves the openssl
// run out of the result.
BENCHMARK(BM_DecodeTree_OursVsAsn1parse)->UseManualTime()->Iterations(5)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_PushEvery10msTo16Consumers)->UseRealTime()->Iterations(2)->Unit(benchmark::kMillisecond);
