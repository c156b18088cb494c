// One QGuiApplication per test binary, for tests of code that needs Qt Gui (the clipboard). The
// offscreen platform is used unless the environment names another, so no display is needed.
#include "test_fonts.h"

#include "hang_report.h"

#include <gtest/gtest.h>
#include <QtGui/QGuiApplication>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the fonts the references were made with, whatever else the machine has.
    if (!testfonts::UseTestFonts())
        return 1;
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    testhang::InstallHangReport();
    return RUN_ALL_TESTS();
}
