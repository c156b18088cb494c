#pragma once
// A test that runs far longer than it should has most likely hung, and the test run's time limit
// then kills it without a word about where. Before that happens this prints the test's name and
// every thread's stack (through gdb) to stderr, so a hang met only on a loaded machine leaves its
// cause in the log. It only reports; the test goes on.
//
// The limit is SENDALON_TEST_HANG_SECONDS (the build sets it to four fifths of the test's time
// limit), else 240 s; 0 turns the report off.
#include <gtest/gtest.h>

#include <sys/prctl.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>

namespace testhang {

class THangReport : public ::testing::EmptyTestEventListener {
public:
    explicit THangReport(std::chrono::seconds iLimit)
        : fLimit(iLimit)
        , fThread([this] { Watch(); })
    {
    }

    ~THangReport() override
    {
        {
            std::lock_guard lock(fMutex);
            fStop = true;
        }
        fChanged.notify_all();
        fThread.join();
    }

    void OnTestStart(const ::testing::TestInfo& iTest) override
    {
        std::lock_guard lock(fMutex);
        fName = std::string(iTest.test_suite_name()) + '.' + iTest.name();
        fDeadline = std::chrono::steady_clock::now() + fLimit;
        fRunning = true;
        ++fTest;
        fChanged.notify_all();
    }

    void OnTestEnd(const ::testing::TestInfo&) override
    {
        std::lock_guard lock(fMutex);
        fRunning = false;
        fChanged.notify_all();
    }

private:
    void Watch()
    {
        std::unique_lock lock(fMutex);
        while (!fStop) {
            if (!fRunning) {
                fChanged.wait(lock);
                continue;
            }
            const unsigned long long test = fTest;
            if (fChanged.wait_until(lock, fDeadline, [&] { return fStop || !fRunning || fTest != test; }))
                continue;
            const std::string name = fName;
            lock.unlock();
            Report(name);
            lock.lock();
            // Once per test: wait for it to end.
            fChanged.wait(lock, [&] { return fStop || !fRunning || fTest != test; });
        }
    }

    void Report(const std::string& iName) const
    {
        std::fprintf(stderr, "\n%s has run %lld s and looks hung; every thread's stack follows\n", iName.c_str(),
                     static_cast<long long>(fLimit.count()));
        std::fflush(stderr);
        char command[160];
        std::snprintf(command, sizeof command,
                      "gdb -batch -nx -p %d -ex 'thread apply all bt' </dev/null 1>&2 2>/dev/null"
                      " || echo 'gdb could not print the stacks' 1>&2",
                      int(getpid()));
        if (std::system(command) != 0)
            std::fprintf(stderr, "the stack report did not run\n");
        std::fflush(stderr);
    }

    const std::chrono::seconds fLimit;
    std::mutex fMutex;
    std::condition_variable fChanged;
    std::string fName;
    std::chrono::steady_clock::time_point fDeadline;
    unsigned long long fTest = 0;
    bool fRunning = false;
    bool fStop = false;
    std::thread fThread;
};

// Installs the report into GoogleTest's listeners; call after InitGoogleTest.
inline void InstallHangReport()
{
    long seconds = 240;
    if (const char* value = std::getenv("SENDALON_TEST_HANG_SECONDS"); value && *value)
        seconds = std::strtol(value, nullptr, 10);
    if (seconds <= 0)
        return;
    // gdb runs as our child; where the kernel lets only a parent trace, this lets it attach.
    prctl(PR_SET_PTRACER, PR_SET_PTRACER_ANY, 0, 0, 0);
    ::testing::UnitTest::GetInstance()->listeners().Append(new THangReport(std::chrono::seconds(seconds)));
}

}  // namespace testhang
