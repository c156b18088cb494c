// One QApplication for the dialog tests, on the offscreen platform unless the environment
// names another, so no display is needed.
#include "../test_fonts.h"

#include "../hang_report.h"

#include <gtest/gtest.h>
#include <QtWidgets/QApplication>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the fonts the references were made with, whatever else the machine has.
    if (!testfonts::UseTestFonts())
        return 1;
    QApplication app(argc, argv);
    QApplication::setApplicationDisplayName(QStringLiteral("Sendalon Test"));
    ::testing::InitGoogleTest(&argc, argv);
    testhang::InstallHangReport();
    return RUN_ALL_TESTS();
}
