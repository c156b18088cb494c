// The skin manager read on one thread while another reloads it and switches the mode, as the GUI
// thread and the command thread do.
#include "gui/skins/skin_manager.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <atomic>
#include <thread>

using namespace Qt::Literals::StringLiterals;

// Lets one thread reload the skin and switch its mode while the test's own thread keeps reading
// colours from it. Both modes define the accent, so a reader may see either colour but no third
// one, which would mean a half-loaded skin.
TEST(SkinManagerThreads, ReadersSeeWholeSkinsWhileAnotherThreadReloads)
{
    QTemporaryDir dir;
    const QString path = dir.path() + u"/skin.ini"_s;
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Colors]\nPeakmeterClip=#00FF00\n[CustomColors]\nAccent=#FF8800\n[CustomColors.Dark]\nAccent=#884400\n");
    file.close();
    TSkinManager skin(path);
    // Atomic, since the listener can be called on the writer's thread.
    std::atomic<int> notified{0};
    skin.AddChangeListener([&] { ++notified; });

    std::atomic<bool> stop{false};
    std::atomic<int> bad{0};
    std::thread writer([&] {
        for (int i = 0; i < 200; ++i) {
            // Even rounds reload and odd rounds go dark; every third round ends in light mode.
            skin.ExecuteCommand(i % 2 ? u"DARKMODE ON"_s : u"SKIN RELOAD"_s);
            if (i % 3 == 0)
                skin.SetMode(smLight);
        }
        stop = true;
    });
    const TColor light = RGBToColor(0xFF, 0x88, 0x00);
    const TColor dark = RGBToColor(0x88, 0x44, 0x00);
    while (!stop) {
        const TColor accent = skin.GetEffectiveColorFromString(u"Accent"_s, clNone);
        if (accent != light && accent != dark)
            ++bad;
        // Accent is the one custom colour in both modes, so an empty or doubled list counts as
        // bad.
        if (skin.GetCustomColors().size() != 1)
            ++bad;
    }
    writer.join();
    EXPECT_EQ(bad.load(), 0);
    EXPECT_GT(notified.load(), 0);
}
