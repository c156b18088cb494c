// The instance's icon text on its windows' icons: the 16 x 16 image (transparent background,
// the text's colour, the font shrunk to fit, the configuration's colours and font) and the
// window icon it goes over, on the program's start-up instance.
#include "../app/startup_instance.h"

#include "gui/prompts/instance_icon.h"

#include <gtest/gtest.h>

#include <QtGui/QIcon>
#include <QtGui/QPixmap>
#include <QtWidgets/QWidget>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

namespace {

struct TPixels {
    int Transparent = 0;
    int OfColour = 0;  // opaque and of the expected text colour
    int Other = 0;     // opaque of another colour
    int Left = 16, Right = -1;  // columns of the opaque pixels
};

TPixels Count(const QImage& iImage, QRgb iText)
{
    TPixels count;
    for (int y = 0; y < iImage.height(); ++y)
        for (int x = 0; x < iImage.width(); ++x) {
            const QRgb pixel = iImage.pixel(x, y);
            if (qAlpha(pixel) == 0) {
                ++count.Transparent;
                continue;
            }
            (qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel)) == iText ? count.OfColour : count.Other)++;
            count.Left = std::min(count.Left, x);
            count.Right = std::max(count.Right, x);
        }
    return count;
}

startuptest::TStartupOptions Station(const QByteArray& iMain, const QByteArray& iGui)
{
    startuptest::TStartupOptions options = startuptest::OfflineStartup(iMain);
    if (!iGui.isEmpty())
        options.ConfigFiles[u"gui.ini"_s] = iGui;
    return options;
}

TEST(GuiInstanceIcon, TheTextIsDrawnOnATransparentSquare)
{
    struct TCase {
        const char* Name;
        QByteArray Gui;
        QString Text;
        QRgb TextColour;
        bool Fits;  // the text's pixels do not reach both side edges (cut off there)
    };
    const TCase cases[] = {
        {"one letter, defaults", {}, u"A"_s, qRgb(0, 0, 0), true},
        // Too wide at 11 points: the font shrinks until it fits.
        {"two letters shrink to fit", {}, u"B2"_s, qRgb(0, 0, 0), true},
        // Wider than the square even at 6 points: cut at both edges, still drawn.
        {"too long for any size", {}, u"WWWWWW"_s, qRgb(0, 0, 0), false},
        // A background of another colour goes as white does; the configured font colour draws.
        {"configured colours", "[Instance]\nIconTransparentColor=#00FF00\nIconFontColor=#FF0000\n", u"7"_s,
         qRgb(255, 0, 0), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        startuptest::TStartupInstance run(Station({}, c.Gui));
        const QImage image = InstanceIconImage(run->GetConfig(), c.Text);
        ASSERT_EQ(image.size(), QSize(16, 16));
        const TPixels pixels = Count(image, c.TextColour);
        EXPECT_GT(pixels.OfColour, 4);
        EXPECT_EQ(pixels.Other, 0);  // no fringe of the background, nothing of another colour
        EXPECT_GT(pixels.Transparent, 100);
        EXPECT_EQ(qAlpha(image.pixel(0, 0)), 0);
        EXPECT_EQ(!(pixels.Left == 0 && pixels.Right == 15), c.Fits) << pixels.Left << ".." << pixels.Right;
    }
}

TEST(GuiInstanceIcon, TheTextGoesOverTheWindowsIconOnceWhenTheInstanceHasOne)
{
    struct TCase {
        const char* Name;
        QByteArray Main;
        bool Marked;
    };
    const TCase cases[] = {
        {"icon text", "[Instance]\nIconText=S2\n", true},
        {"no icon text", {}, false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        startuptest::TStartupInstance run(Station(c.Main, {}));
        QWidget window;
        QPixmap plain(32, 32);
        plain.fill(QColor(0, 0, 255));
        window.setWindowIcon(QIcon(plain));
        SetTaskbarInstanceIcon(run.instance(), &window);
        const QImage first = window.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32);
        // The window's own icon stays in the upper left, the text's black in the lower right.
        EXPECT_EQ(first.pixel(2, 2), qRgb(0, 0, 255));
        EXPECT_EQ(Count(first.copy(16, 16, 16, 16), qRgb(0, 0, 0)).OfColour > 0, c.Marked);
        // A second activation draws over the plain icon again, not over the marked one.
        SetTaskbarInstanceIcon(run.instance(), &window);
        EXPECT_EQ(window.windowIcon().pixmap(32, 32).toImage().convertToFormat(QImage::Format_ARGB32), first);
    }
}

}  // namespace
