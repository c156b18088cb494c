// The skin commands on the command road of the program's start-up instance: "DARKMODE ON" and "SKIN
// RELOAD" sent to the remote controller reach the skin manager on its own thread, and the grid
// follows.
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "gui/skins/skin_commands.h"
#include "gui/skins/skin_manager.h"

#include "../app/startup_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtTest/QTest>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

TEST(SkinCommands, TheCommandRoadSwitchesTheModeAndReloads)
{
    startuptest::TStartupInstance instance(startuptest::OfflineStartup());
    QTemporaryDir dir;
    const QString path = dir.path() + u"/skin.ini"_s;
    TSkinManager skin(path);
    std::atomic<int> changes {0};
    skin.AddChangeListener([&] { ++changes; });
    TSkinCommandFollower follower(instance.get(), instance->GetRemoteController(), &skin);

    instance->GetRemoteController()->ExecuteCommand(u"DARKMODE ON"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return skin.GetMode() == smDark; }, 10000));

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[Playlist]\nRowHeight=77\n");
    file.close();
    instance->GetRemoteController()->ExecuteCommand(u"SKIN RELOAD"_s);
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return skin.GetSectionValues(u"Playlist"_s)->ReadInteger(u"RowHeight"_s, 0) == 77; }, 10000));
    // Words for other windows leave the skin alone.
    const int before = changes.load();
    instance->GetRemoteController()->ExecuteCommand(u"PLAYLIST 1 NEXT"_s);
    instance->GetRemoteController()->ExecuteCommand(u"DARKMODE OFF"_s);
    ASSERT_TRUE(QTest::qWaitFor([&] { return skin.GetMode() == smLight; }, 10000));
    EXPECT_EQ(changes.load(), before + 1);
}
