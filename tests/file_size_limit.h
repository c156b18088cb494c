#pragma once
// While a TFileSizeLimit lives, no file of the process may grow beyond the given size: a write
// past it fails as on a full disk (the signal that would end the process is ignored meanwhile).
#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

struct TFileSizeLimit {
    explicit TFileSizeLimit(rlim_t iBytes)
    {
        getrlimit(RLIMIT_FSIZE, &fSaved);
        fHandler = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limited = fSaved;
        limited.rlim_cur = iBytes;
        EXPECT_EQ(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    ~TFileSizeLimit()
    {
        setrlimit(RLIMIT_FSIZE, &fSaved);
        std::signal(SIGXFSZ, fHandler);
    }
    TFileSizeLimit(const TFileSizeLimit&) = delete;
    TFileSizeLimit& operator=(const TFileSizeLimit&) = delete;

    rlimit fSaved{};
    void (*fHandler)(int) = nullptr;
};
