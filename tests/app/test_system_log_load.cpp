// The system log under load: eight threads log 100,000 entries each with file logging on, and
// the daily file holds every one of them, each thread's lines in the order it logged them.
#include "app/syslog/system_log.h"

#include "app/instance/instance.h"
#include "classes/threads/message_bus.h"
#include "classes/texts/time_text.h"
#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <thread>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

TEST(SystemLogLoadTest, EightThreadsOfAHundredThousandEntriesLoseNothingInTheFile)
{
    constexpr int threads = 8;
    constexpr int perThread = 100000;
    TMessageDispatcher dispatcher;
    Ref<TTestInstance> instance(new TTestInstance());
    instance->SetMessageDispatcher(&dispatcher);
    QTemporaryDir root;
    ASSERT_TRUE(root.isValid());

    TSystemLogConfig config;
    config.PersistencyEnabled = true;
    const TDateTime now = EncodeDateTime(2024, 5, 1, 13, 45, 7, 120);
    Ref<TSystemLog> log = Create<TSystemLog>(instance.get(), config, root.path(), [now] { return now; });
    // The shutdown waits for the worker as long as it takes here: what is measured is whether
    // anything is lost on the way, not how long the drain may take.
    log->SetDrainTimeout(120000);

    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&log, t] {
            const QString prefix = u"thread %1 entry "_s.arg(t);
            for (int i = 0; i < perThread; ++i)
                log->Log(lcInfo, prefix + QString::number(i));
        });
    for (std::thread& writer : writers)
        writer.join();
    EXPECT_EQ(log->GetLastSeqNo(), std::int64_t(threads) * perThread - 1);
    log = nullptr;

    QFile file(root.path() + u"/Log/2024-05-01.log"_s);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray data = file.readAll();

    // Walked in place: a copy per line would cost more than the logging.
    const QByteArrayView head = R"({"Timestamp":"2024-05-01T13:45:07.120","Level":"Info","Message":"thread )";
    const QByteArrayView tail = "\"}\r\n";
    std::vector<int> next(threads, 0);
    qsizetype lineCount = 0;
    for (qsizetype pos = 0; pos < data.size(); ++lineCount) {
        const qsizetype end = data.indexOf('\n', pos) + 1;
        ASSERT_GT(end, pos) << "the last line ends with CR LF";
        const QByteArrayView line(data.constData() + pos, end - pos);
        pos = end;
        ASSERT_TRUE(line.startsWith(head) && line.endsWith(tail)) << line.toByteArray().toStdString();
        // "<thread> entry <number>"
        const QByteArrayView words = line.sliced(head.size(), line.size() - head.size() - tail.size());
        const qsizetype firstBlank = words.indexOf(' ');
        const qsizetype lastBlank = words.lastIndexOf(' ');
        bool threadOk = false;
        bool numberOk = false;
        const int t = words.first(firstBlank).toInt(&threadOk);
        const int number = words.sliced(lastBlank + 1).toInt(&numberOk);
        ASSERT_TRUE(threadOk && numberOk && t >= 0 && t < threads) << line.toByteArray().toStdString();
        ASSERT_EQ(number, next[t]) << "thread " << t << " lost or reordered a line";
        ++next[t];
    }
    EXPECT_EQ(lineCount, qsizetype(threads) * perThread);
    for (int t = 0; t < threads; ++t)
        EXPECT_EQ(next[t], perThread) << "thread " << t;
}

}  // namespace
