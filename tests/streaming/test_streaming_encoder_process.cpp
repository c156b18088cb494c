// The outside encoder's process: stopping a stream must return however the encoder and the
// receiver of its output are stuck, and leave no process of the encoder behind.
#include "streaming/connection/encoder_process.h"
#include "streaming/connection/pcm_tap.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <future>
#include <thread>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// Polls iCondition for up to iTimeoutMs.
template <typename F> bool Eventually(F iCondition, int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!iCondition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return true;
}

QString WriteScript(const QTemporaryDir& iDir, const QString& iName, const QByteArray& iBody)
{
    const QString path = iDir.filePath(iName);
    QFile file(path);
    file.open(QIODevice::WriteOnly);
    file.write("#!/bin/sh\n" + iBody);
    file.close();
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    return path;
}

// Several seconds of loud PCM in a tap, far more than the pipes to and from the encoder hold.
std::shared_ptr<TPcmTap> FullTap()
{
    constexpr int rate = 44100;
    auto tap = std::make_shared<TPcmTap>(rate, 2, 4000);
    tap->prepare(rate, 2, 4410);
    std::vector<float> block(4410 * 2, 0.5f);
    sendalon::audio::ProcessContext context;
    context.sampleRate = rate;
    context.channels = 2;
    for (int step = 0; step < 38; ++step)
        tap->process(block.data(), 4410, context);
    return tap;
}

// No living process is left in the encoder's process group (zombies wait for whoever adopted
// them and do not count).
bool GroupGone(int iPid)
{
    const QDir proc(u"/proc"_s);
    for (const QString& entry : proc.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        entry.toInt(&number);
        if (!number)
            continue;
        QFile stat(proc.filePath(entry + u"/stat"_s));
        if (!stat.open(QIODevice::ReadOnly))
            continue;
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.mid(text.lastIndexOf(')') + 2).split(' ');
        // State, parent, process group.
        if (fields.size() > 2 && fields[2].toInt() == iPid && fields[0] != "Z")
            return false;
    }
    return true;
}

}  // namespace

// The receiver of the encoded stream stalls (a server that stopped reading) until the feeder is
// stuck on the encoder's full input and the encoder on its own full output, then fails: the
// process still runs although its output ended, and Stop must end it rather than wait for it.
TEST(StreamingEncoderProcess, StopEndsAStuckEncoderWhateverItDoesWithSignals)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    struct Case {
        const char* Name;
        QString CommandLine;
    };
    const Case cases[] = {
        {"plain", u"cat"_s},
        // Ignores the polite request: only the kill after the grace time ends it.
        {"deaf", WriteScript(dir, u"deaf.sh"_s, "trap '' TERM\nexec cat\n")},
        // A helper of the encoder keeps the output open after the encoder itself is gone.
        {"helper", WriteScript(dir, u"helper.sh"_s, "sleep 300 &\nexec cat\n")},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        std::atomic<bool> release{false};
        std::atomic<int> blocks{0};
        std::atomic<int> ends{0};
        auto process = std::make_unique<TStreamEncoderProcess>(
            c.CommandLine,
            [&](char*, std::size_t) {
                // The send to the server blocks until its time-out, then fails.
                ++blocks;
                Eventually([&] { return release.load(); }, 30000);
                return false;
            },
            [&](int iReason) {
                EXPECT_EQ(iReason, TStreamEncoderProcess::ENCODER_SINK_FAILED);
                ++ends;
            });
        const int pid = process->Pid();
        process->StartFeeding(FullTap());
        // Both pipes full: the encoder took what it could and stopped taking more, so the
        // feeder is stuck in a write.
        ASSERT_TRUE(Eventually([&] {
            const std::int64_t before = process->BytesIn();
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            return blocks.load() == 1 && before > 0 && process->BytesIn() == before;
        }, 20000));
        release = true;
        ASSERT_TRUE(Eventually([&] { return !process->IsActive(); }, 20000));
        // The end is reported just after the process shows inactive (so that whoever the
        // report wakes already sees it ended); once, and with the sink's failure as reason.
        EXPECT_TRUE(Eventually([&] { return ends.load() == 1; }, 5000));
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        EXPECT_EQ(ends.load(), 1);

        TStreamEncoderProcess* raw = process.get();
        auto stopped = std::async(std::launch::async, [raw] { raw->Stop(); });
        const bool returned = stopped.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
        EXPECT_TRUE(returned) << "Stop waited for an encoder that will never move";
        if (!returned) {
            // Free the stuck threads so that the test itself ends.
            ::kill(-pid, SIGKILL);
            stopped.wait();
        }
        EXPECT_TRUE(Eventually([&] { return GroupGone(pid); }, 5000)) << "a process of the encoder outlived Stop";
        process.reset();
    }
}

// A file encoder ends gracefully: everything written reaches the output before the end, and
// an encoder that stops taking input makes Write give up instead of blocking for ever.
TEST(StreamingEncoderProcess, FilesEndGracefullyAndAHangingEncoderIsGivenUp)
{
    QByteArray output;
    std::mutex mutex;
    {
        TStreamEncoderProcess process(u"cat"_s, [&](char* iData, std::size_t iSize) {
            std::lock_guard lock(mutex);
            output.append(iData, qsizetype(iSize));
            return true;
        }, nullptr);
        QByteArray input(3 * 1024 * 1024, '\0');
        for (qsizetype index = 0; index < input.size(); ++index)
            input[index] = char(index * 7 % 251);
        ASSERT_TRUE(process.Write(input.constData(), std::size_t(input.size())));
        process.CloseInput();
        ASSERT_TRUE(process.WaitFinished(30000));
        std::lock_guard lock(mutex);
        EXPECT_EQ(output, input);
    }
    {
        // Reads nothing at all: once the pipe is full the write has to give up.
        QTemporaryDir dir;
        TStreamEncoderProcess process(WriteScript(dir, u"sleeper.sh"_s, "exec sleep 300\n"), nullptr, nullptr);
        process.SetWriteStallLimit(300);
        const QByteArray input(1024 * 1024, 'x');
        const auto start = std::chrono::steady_clock::now();
        EXPECT_FALSE(process.Write(input.constData(), std::size_t(input.size())));
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(300));
        const int pid = process.Pid();
        process.Stop();
        EXPECT_TRUE(GroupGone(pid));
    }
}
