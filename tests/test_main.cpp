// One QCoreApplication per test binary, created before any test runs, so code that posts to
// the main thread's event loop behaves as it does in the program.
#include "hang_report.h"

#include <gtest/gtest.h>
#include <QtCore/QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testhang::InstallHangReport();
    return RUN_ALL_TESTS();
}
