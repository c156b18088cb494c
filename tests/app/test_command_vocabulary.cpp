// The command vocabulary: which texts a configuration offers, none twice, in natural order,
// with the modules' and the user-defined action commands merged in.
#include "app/instance/command_vocabulary.h"

#include "app/instance/instance.h"
#include "app/factory/module_registry.h"
#include "classes/xml/strings.h"
#include "classes/system/system_info.h"
#include "../test_support.h"

#include <QtCore/QDir>
#include <QtCore/QSet>
#include <QtCore/QTemporaryDir>

#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {

TPlayoutConfig Playout(std::initializer_list<int> iPlayersPerPlaylist)
{
    TPlayoutConfig config;
    config.PlaybackControlCount = int(iPlayersPerPlaylist.size());
    int index = 0;
    for (int players : iPlayersPerPlaylist)
        config.PlayerCount[std::size_t(index++)] = players;
    return config;
}

QStringList Lines(const Ref<IStrings>& iList)
{
    QStringList lines;
    for (int index = 0; index < iList->GetCount(); ++index)
        lines << iList->GetItem(index);
    return lines;
}

// Per player: 14 player commands, VOLUME, 20 options x 3.
constexpr int kPerPlayer = 14 + 1 + 60;
// ALL PLAYERS (2), PFL (5), cue positions (17 x 5), EXTRAPFL (5), on air (3).
constexpr int kFixed = 2 + 5 + 85 + 5 + 3;
// Per playlist without swaps: AUTOMATION (8), 14 + 8 playlist commands, 17 options x 3.
constexpr int kPerPlaylist = 8 + 14 + 8 + 51;

TEST(CommandVocabulary, OnePlaylistWithTwoPlayers)
{
    const QStringList lines = Lines(BuildCommandVocabulary(Playout({2}), {}, {}));
    EXPECT_EQ(lines.size(), 2 * kPerPlayer + kFixed + kPerPlaylist + 1);
    EXPECT_EQ(QSet<QString>(lines.begin(), lines.end()).size(), lines.size()) << "a text is offered twice";
    for (const QString& expected :
         {u"PLAYER 1-1 START"_s, u"PLAYER 1-2 START/PAUSE/STOP"_s, u"PLAYER 1-2 PFL ON/OFF"_s, u"PLAYER 1-1 VOLUME"_s,
          u"PLAYER 1-2 OPTION LoopAudio OFF"_s, u"PLAYER 1-1 OPTION AutoLoad ON/OFF"_s, u"AUTOMATION 1 FORCENEXT"_s,
          u"PFL CUEIN SET"_s, u"PFL ANCHOR DELETE"_s, u"PFL STARTNEXT TEST"_s, u"EXTRAPFL SAVE QMD"_s,
          u"PLAYLIST 1 CURSOR CLEAR"_s, u"PLAYLIST 1 MIXEDITOR NEXT"_s, u"PLAYLIST 1 OPTION AutoMix ON/OFF"_s,
          u"PLAYLIST 1 OPTION RepeatMode OFF"_s, u"ON/OFF AIR"_s})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
    for (const QString& absent :
         {u"PLAYER 1-1 PAUSE/PAUSE/STOP"_s, u"PLAYLIST 1 OPTION AllowAutomation ON"_s, u"PLAYER 1-3 START"_s,
          u"PLAYER 1-1 (none)"_s})
        EXPECT_FALSE(lines.contains(absent)) << absent.toStdString();
    EXPECT_EQ(lines.filter(u" SWAP "_s), (QStringList{u"PLAYLIST 1 SWAP 1 2"_s}));
}

TEST(CommandVocabulary, SwapsForEveryPairOfPlayers)
{
    const QStringList lines = Lines(BuildCommandVocabulary(Playout({3, 1}), {}, {}));
    EXPECT_EQ(lines.filter(u" SWAP "_s),
              (QStringList{u"PLAYLIST 1 SWAP 1 2"_s, u"PLAYLIST 1 SWAP 1 3"_s, u"PLAYLIST 1 SWAP 2 3"_s}));
    EXPECT_EQ(lines.size(), 4 * kPerPlayer + kFixed + 2 * kPerPlaylist + 3);
}

TEST(CommandVocabulary, WithoutPlaylistsTheGeneralCommandsRemain)
{
    const QStringList lines =
        Lines(BuildCommandVocabulary(Playout({}), {u"CART 1 START"_s}, {u"My Jingle"_s, u"zz last"_s}));
    EXPECT_EQ(lines.size(), kFixed + 3);
    for (const QString& expected : {u"ALL PLAYERS STOP"_s, u"PFL END MON"_s, u"PFL FADEEND MINUS"_s,
                                    u"EXTRAPFL CLOSE"_s, u"ON AIR"_s, u"CART 1 START"_s, u"My Jingle"_s})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
    EXPECT_EQ(lines.filter(u"PLAYER"_s), (QStringList{u"ALL PLAYERS START"_s, u"ALL PLAYERS STOP"_s}));
    EXPECT_TRUE(lines.filter(u"AUTOMATION"_s).isEmpty());
    EXPECT_TRUE(lines.filter(u"PLAYLIST"_s).isEmpty());
}

TEST(CommandVocabulary, NaturalOrderComparesNumbersByValue)
{
    TPlayoutConfig config = Playout({10, 2, 2, 2, 2, 2, 2, 2, 2, 2, 2});
    const QStringList lines = Lines(BuildCommandVocabulary(config, {}, {}));
    EXPECT_LT(lines.indexOf(u"PLAYER 1-2 START"_s), lines.indexOf(u"PLAYER 1-10 START"_s));
    EXPECT_LT(lines.indexOf(u"AUTOMATION 2 ON"_s), lines.indexOf(u"AUTOMATION 11 ON"_s));
    EXPECT_LT(lines.indexOf(u"PLAYLIST 1 SWAP 2 9"_s), lines.indexOf(u"PLAYLIST 1 SWAP 2 10"_s));
    for (int index = 1; index < lines.size(); ++index)
        ASSERT_LT(CompareNatural(lines[index - 1], lines[index]), 0) << lines[index].toStdString();
}

// ---------------------------------------------------------------------------------------------
// The instance's vocabulary

class TCommandModule : public TModule {
    SENDALON_CLASS(TCommandModule, TModule)
public:
    static void DeclareClass(TClassDecl& c) { c.ID(u"CommandModule"_s); }
    using TModule::TModule;
    Ref<IStrings> GetCommandList() override
    {
        Ref<IStrings> commands(new TStringsAdapter());
        commands->Add(u"ENCODER 1 START"_s);
        commands->Add(u"ENCODER 1 STOP"_s);
        return commands;
    }
};

class TFakeActionCommands final : public TInterfacedObject, public IActionCommandController {
public:
    void LoadFromFile(const QString&) override {}
    QStringList GetCommandTexts() override { return {u"Top of hour"_s, u"Bed music"_s}; }
};

TEST(CommandVocabulary, InstanceAddsModuleAndActionCommands)
{
    QTemporaryDir root;
    ASSERT_TRUE(QDir(root.path()).mkpath(u"config"_s));
    ClearModuleClasses();
    RegisterModule(&TCommandModule::ClassInfo());
    TInstanceSettings settings;
    settings.RootFolder = root.path();
    Ref<TInstanceData> instance(new TInstanceData(settings));
    instance->SetActionCommandController(Ref<IActionCommandController>(new TFakeActionCommands()));
    instance->Initialize();
    const QStringList lines = Lines(instance->GetCommandList());
    // The default configuration: one playlist of two players.
    EXPECT_EQ(lines.size(), 2 * kPerPlayer + kFixed + kPerPlaylist + 1 + 4);
    for (const QString& expected :
         {u"ENCODER 1 START"_s, u"ENCODER 1 STOP"_s, u"Top of hour"_s, u"Bed music"_s, u"PLAYER 1-2 STOP"_s})
        EXPECT_TRUE(lines.contains(expected)) << expected.toStdString();
    EXPECT_LT(lines.indexOf(u"Bed music"_s), lines.indexOf(u"ENCODER 1 START"_s));
    instance->Finalize();
    ClearModuleClasses();
}

}  // namespace
