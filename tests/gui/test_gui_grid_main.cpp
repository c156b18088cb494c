// One QApplication for the playlist grid tests: offscreen platform, 96 DPI, the Fusion style and
// only the fonts of scripts/deps/gui.txt (tests/test_fonts.h), Liberation Sans as the application
// font, so screenshots come out the same on every machine that installed that list.
#include "../test_fonts.h"

#include "../hang_report.h"

#include <gtest/gtest.h>
#include <QtGui/QFont>
#include <QtWidgets/QApplication>
#include <QtWidgets/QStyleFactory>

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Only the fonts the references were made with, whatever else the machine has.
    if (!testfonts::UseTestFonts())
        return 1;
    qputenv("QT_FONT_DPI", "96");
    qputenv("QT_SCALE_FACTOR", "1");
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
    QApplication::setFont(QFont(QStringLiteral("Liberation Sans"), 9));
    ::testing::InitGoogleTest(&argc, argv);
    testhang::InstallHangReport();
    return RUN_ALL_TESTS();
}
