// Reading a 200 MB file through the file manager, read directly and copied to memory, against
// cat of the same file to /dev/null in the same run. The counters "vs_cat" give the ratio of
// each reading to cat's time (1.0: as fast as cat).
#include "app/filecache/cached_file_data.h"
#include "app/filemanager/file_manager.h"
#include "classes/model/instance_data.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <thread>
#include <vector>

namespace {

constexpr std::int64_t FILE_SIZE = 200 * 1000 * 1000;
constexpr int READ_BLOCK = 65536;  // what a decoder asks for at a time

// The configuration the file manager reads: in memory, with a memory limit when asked.
class TBenchConfiguration final : public TInterfacedObject, public IConfiguration {
public:
    std::int32_t MemoryFileLimit = 0;
    bool ReadOnOff(const QString&, const QString&, const QString&, bool iDefault) override { return iDefault; }
    QString ReadString(const QString&, const QString&, const QString&, const QString& iDefault) override { return iDefault; }
    std::int32_t ReadInteger(const QString&, const QString&, const QString& iKey, std::int32_t iDefault) override
    {
        return iKey == QLatin1String("MemoryFileLimit") ? MemoryFileLimit : iDefault;
    }
};

class TBenchInstance final : public TInterfacedObject, public IInstanceData {
public:
    IMessageDispatcher* GetMessageDispatcher() override { return nullptr; }
    ISystemLog* GetSystemLog() override { return nullptr; }
    IConfiguration* GetConfig() override { return fConfig.get(); }
    bool HasOption(TGlobalOption) override { return false; }
    Ref<TBenchConfiguration> fConfig{new TBenchConfiguration()};
};

struct TBenchFile {
    QTemporaryDir Dir;
    QString Name;
    TBenchFile()
    {
        Name = Dir.filePath(QStringLiteral("bench.wav"));
        QFile file(Name);
        if (!file.open(QIODevice::WriteOnly))
            std::abort();
        std::vector<char> block(1 << 20);
        for (size_t i = 0; i < block.size(); ++i)
            block[i] = char(i * 7);
        for (std::int64_t done = 0; done < FILE_SIZE; done += std::int64_t(block.size()))
            file.write(block.data(), qint64(std::min<std::int64_t>(std::int64_t(block.size()), FILE_SIZE - done)));
    }
};

TBenchFile& BenchFile()
{
    static TBenchFile file;
    return file;
}

double CatSeconds()
{
    const QByteArray command = "cat '" + QFile::encodeName(BenchFile().Name) + "' > /dev/null";
    const auto start = std::chrono::steady_clock::now();
    if (std::system(command.constData()) != 0)
        return 0;
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// Reads the whole data in decoder-sized blocks, as a player does.
std::int64_t ReadThrough(IFileData& iData)
{
    static std::vector<char> buffer(READ_BLOCK);
    std::int64_t offset = 0;
    for (;;) {
        const int n = iData.Read(offset, buffer.data(), READ_BLOCK);
        if (n <= 0)
            break;
        offset += n;
    }
    benchmark::DoNotOptimize(buffer.data());
    return offset;
}

void BM_CatToDevNull(benchmark::State& state)
{
    for (auto _ : state) {
        const double seconds = CatSeconds();
        state.SetIterationTime(seconds);
    }
    state.SetBytesProcessed(state.iterations() * FILE_SIZE);
}

void ReadThroughFileManager(benchmark::State& state, bool iMemory)
{
    Ref<TBenchInstance> instance(new TBenchInstance());
    // A limit above the file's size (in units of 1024 bytes) copies it into memory.
    instance->fConfig->MemoryFileLimit = iMemory ? std::int32_t(FILE_SIZE / 1024 + 1) : 0;
    Ref<TFileManager> manager = Create<TFileManager>(instance.get());
    double total = 0;
    double cat = 0;
    for (auto _ : state) {
        Ref<IFileData> data = manager->CreateFileDataForFile(BenchFile().Name, apOnAir, false);
        if (iMemory) {
            // The background copy is part of opening a cached file, not of reading it: wait for
            // the switch outside the measured time, as the second player of a cached file sees it.
            state.PauseTiming();
            auto* child = dynamic_cast<TCachedFileData*>(dynamic_cast<TFileManagerFileData*>(data.get())->GetChildFileData());
            while (child && !child->IsCopyFinished())
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
            state.ResumeTiming();
        }
        const auto start = std::chrono::steady_clock::now();
        if (ReadThrough(*data) != FILE_SIZE)
            state.SkipWithError("short read");
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(seconds);
        total += seconds;
        state.PauseTiming();
        cat += CatSeconds();
        data = nullptr;
        state.ResumeTiming();
    }
    state.SetBytesProcessed(state.iterations() * FILE_SIZE);
    if (cat > 0)
        state.counters["vs_cat"] = total / cat;
}

void BM_FileManagerDirect(benchmark::State& state)
{
    ReadThroughFileManager(state, false);
}

void BM_FileManagerCachedToMemory(benchmark::State& state)
{
    ReadThroughFileManager(state, true);
}

BENCHMARK(BM_CatToDevNull)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FileManagerDirect)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_FileManagerCachedToMemory)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
