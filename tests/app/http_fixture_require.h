#pragma once
// The check every network test makes before it uses a fixture server. Kept out of
// http_fixture.h, which the download benchmark shares without Google Test.
#include "http_fixture.h"

#include <gtest/gtest.h>

// For a test's SetUp (or body): a fixture that did not start fails the test in CI and skips it
// elsewhere, with the reason. Google Test stops the test after either.
inline void RequireStarted(const TFixtureProcess& iServer, const char* iWhat)
{
    if (iServer.Started())
        return;
    if (FixtureInCI())
        FAIL() << iWhat << " fixture server did not start: " << iServer.Error().toStdString();
    GTEST_SKIP() << iWhat << " fixture server unavailable: " << iServer.Error().toStdString();
}
