// Colour records, the skin manager, the playlist grid skin's qualified entries, the progress bar
// and the peak meter, checked on their values and on the pixels they paint.
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/grid/grid_skin.h"
#include "gui/icons/svg_cache.h"
#include "gui/paint/peakmeter.h"
#include "gui/paint/progress_bar.h"
#include "gui/skins/colour_config.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"
#include "classes/threads/message_bus.h"
#include "classes/texts/value_text.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtSvg/QSvgRenderer>

using namespace Qt::Literals::StringLiterals;

namespace {

// Follows skin settings from their text to the pixels they cause. Colour texts become records, the
// skin manager turns records and names into colours for the mode in force, and the grid skin turns
// key and value lines into qualified entries that are resolved for one row at a time. The painting
// tests draw into an image and read its pixels back, so they depend on exact sizes and on colours
// that can be told apart. The skin manager reads its file when it is built and again on a reload,
// so a test writes the text first.
TColor Hex(unsigned iHex) { return RGBToColor(std::uint8_t(iHex >> 16), std::uint8_t(iHex >> 8), std::uint8_t(iHex)); }

// Splits at the first equals sign, so a value may contain more of them and may be empty. A line
// without one would become both key and value, because left(-1) and mid(0) both return the whole
// text.
Ref<IConfigValues> Lines(const QStringList& iLines)
{
    Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
    for (const QString& line : iLines) {
        const int eq = line.indexOf(u'=');
        values->AddValueOrEmpty(line.left(eq), line.mid(eq + 1));
    }
    return values;
}

// Owns a temporary folder that is deleted with the object, so it has to live as long as a skin
// manager may still reload from the path.
class SkinFile {
public:
    SkinFile() { fPath = fDir.path() + u"/skin.ini"_s; }
    // Replaces the whole text; a skin manager already built on the path does not notice until it
    // reloads. A failed assertion leaves just this function, and the calling test goes on.
    void Write(const QByteArray& iText)
    {
        QFile file(fPath);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(iText);
    }
    QString Path() const { return fPath; }

private:
    QTemporaryDir fDir;
    QString fPath;
};

}  // namespace

// ---------------------------------------------------------------------------------------------
// Colour texts

TEST(ColourConfig, ParsesEachFormAndPrintsItBack)
{
    struct Case {
        QString Text;
        TColorMode Mode;
        QString Printed;
    };
    // Short hex doubles its digits, so #abc becomes #AABBCC. A plain number carries red in its
    // lowest byte, so 255 is #FF0000. Names are case-sensitive: Red is predefined, red is unknown.
    // A list that is not exactly two hex colours is unknown as well, yet its text is kept and
    // printed unchanged.
    const Case cases[] = {
        {u"#ff8000"_s, cmFixed, u"#FF8000"_s},
        {u"#abc"_s, cmFixed, u"#AABBCC"_s},
        {u"#FFFFFF, #18232E"_s, cmFixedPair, u"#FFFFFF,#18232E"_s},
        {u"#FFFFFF,#000000,#FF0000"_s, cmUnknown, u"#FFFFFF,#000000,#FF0000"_s},
        {u"#FFFFFF,Red"_s, cmUnknown, u"#FFFFFF,Red"_s},
        {u"Red"_s, cmPredefinedColor, u"Red"_s},
        {u"red"_s, cmUnknown, u"red"_s},
        {u"ButtonBorder"_s, cmSkinColor, u"ButtonBorder"_s},
        {u"scWindow"_s, cmStyleColor, u"scWindow"_s},
        {u"sfButtonTextHot"_s, cmStyleFont, u"sfButtonTextHot"_s},
        {u"BtnFace"_s, cmSystemColor, u"BtnFace"_s},
        {u"Window"_s, cmSystemColor, u"Window"_s},
        {u"255"_s, cmFixed, u"#FF0000"_s},
        {u"$00FF00"_s, cmFixed, u"#00FF00"_s},
        {u"MyAccent"_s, cmUnknown, u"MyAccent"_s},
    };
    for (const Case& c : cases) {
        TColorConfig colour;
        // True for the unknown texts too; the mode is what tells them apart.
        EXPECT_TRUE(colour.FromString(c.Text)) << c.Text.toStdString();
        EXPECT_EQ(colour.Mode, c.Mode) << c.Text.toStdString();
        EXPECT_EQ(colour.ToString(), c.Printed) << c.Text.toStdString();
        // What is printed reads back as the same colour.
        TColorConfig again(colour.ToString());
        EXPECT_TRUE(again.SameAs(colour)) << c.Text.toStdString();
    }
}

TEST(ColourConfig, EmptyTextKeepsTheRecordAndUnknownTextIsRefusedByTry)
{
    TColorConfig colour(u"Red"_s);
    // Empty text is reported as not read and leaves the red record alone, so a blank setting does
    // not wipe a default.
    EXPECT_FALSE(colour.FromString(QString()));
    EXPECT_EQ(colour.Mode, cmPredefinedColor);
    // The strict variant refuses a name that FromString would store as unknown, and it also leaves
    // the record as it was.
    EXPECT_FALSE(colour.TryFromString(u"MyAccent"_s));
    EXPECT_EQ(colour.Mode, cmPredefinedColor);
    EXPECT_TRUE(colour.TryFromString(u"255"_s));
    EXPECT_EQ(colour.FixedColor, Hex(0xFF0000));

    // Building from empty text differs from reading empty text into a record: there is nothing to
    // keep, so the result is a fixed clNone, which prints as empty text again.
    const TColorConfig none {QString()};
    EXPECT_EQ(none.Mode, cmFixed);
    EXPECT_EQ(none.FixedColor, clNone);
    EXPECT_EQ(none.ToString(), QString());
}

TEST(ColourConfig, FontConfigReadsOnlyThePresentKeys)
{
    TFontConfig font;
    font.Name = u"Arial"_s;
    font.Size = 10;
    font.Color = TColorConfig(u"Red"_s);
    // No line carries the Title prefix, so name, size and colour all keep the values set above.
    font.Load(Lines({}).get(), u"Title"_s);
    EXPECT_EQ(font.Name, u"Arial"_s);
    EXPECT_EQ(font.Size, 10);
    EXPECT_EQ(font.Color.ToString(), u"Red"_s);

    font.Load(Lines({u"TitleFontStyle=BU"_s, u"TitleFontSize=14"_s, u"TitleFontColor=#102030"_s}).get(), u"Title"_s);
    // The style can be written as letters, here B for bold and U for underline.
    EXPECT_EQ(font.Style, (TFontStyles {fsBold, fsUnderline}));
    EXPECT_EQ(font.Size, 14);
    EXPECT_EQ(font.Color.ToString(), u"#102030"_s);
    font.Load(Lines({u"TitleFontStyle=3"_s}).get(), u"Title"_s);
    // The style can also be a number used as a bit set: 3 is 1 for bold plus 2 for italic. It
    // replaces the earlier style, so underline is gone.
    EXPECT_EQ(font.Style, (TFontStyles {fsBold, fsItalic}));
}

// ---------------------------------------------------------------------------------------------
// Skin manager

TEST(SkinManager, WithoutAFileEveryColourIsTheDefaultInBothModes)
{
    TSkinManager skin(u"/nonexistent/skin.ini"_s);
    EXPECT_EQ(skin.GetMode(), smLight);
    // An absent section gives an empty list and not a null pointer, so callers can read from it
    // with their own defaults.
    EXPECT_EQ(skin.GetSectionValues(u"Playlist"_s)->GetCount(), 0);
    // A pair holds the light colour first and the dark one second; this colour has the same
    // default in both.
    EXPECT_EQ(skin.GetEffectiveColors(TColorConfig(scPeakmeterClip)), (TColorPair {Hex(0xFF0000), Hex(0xFF0000)}));
    // A system colour of the default palette follows the look of each mode.
    const TColorPair idle = skin.GetEffectiveColors(TColorConfig(scProgressBarIdle));
    EXPECT_EQ(idle[smLight], LookSystemColor(syscolBtnFace, smLight));
    // In dark mode the default is a colour of its own and does not come from the system look.
    EXPECT_EQ(idle[smDark], Hex(0x2A353B));
    // An unknown name is black.
    EXPECT_EQ(skin.GetEffectiveColor(TColorConfig(u"NoSuchColour"_s)), Hex(0x000000));
}

TEST(SkinManager, PaletteLinesApplyToTheModeInForceOnly)
{
    SkinFile file;
    file.Write("[Colors]\nPeakmeterClip=#00FF00\n");
    TSkinManager skin(file.Path());
    int changes = 0;
    skin.AddChangeListener([&] { ++changes; });

    // The manager starts in light mode, so the green from the file lands in the light half and the
    // dark half keeps its default red.
    EXPECT_EQ(skin.GetEffectiveColors(TColorConfig(scPeakmeterClip)), (TColorPair {Hex(0x00FF00), Hex(0xFF0000)}));
    EXPECT_TRUE(skin.ExecuteCommand(u"DARKMODE ON"_s));
    EXPECT_EQ(skin.GetMode(), smDark);
    // The same line now lands in the dark half, and the light half is back at its default. The
    // palette section is tied to the current mode, not to light.
    EXPECT_EQ(skin.GetEffectiveColors(TColorConfig(scPeakmeterClip)), (TColorPair {Hex(0xFF0000), Hex(0x00FF00)}));
    EXPECT_EQ(changes, 1);
    // Already dark: nothing changes, nobody is told.
    EXPECT_TRUE(skin.ExecuteCommand(u"DARKMODE ON"_s));
    EXPECT_EQ(changes, 1);
    // ON/OFF toggles, so from dark it leads back to light and counts as a change.
    EXPECT_TRUE(skin.ExecuteCommand(u"DARKMODE ON/OFF"_s));
    EXPECT_EQ(skin.GetMode(), smLight);
    EXPECT_EQ(changes, 2);
    // A command without its argument, or in lower case, is refused and returns false.
    EXPECT_FALSE(skin.ExecuteCommand(u"DARKMODE"_s));
    EXPECT_FALSE(skin.ExecuteCommand(u"skin reload"_s));
}

TEST(SkinManager, CustomColoursFollowTheModeAndMayNotNameEachOther)
{
    SkinFile file;
    file.Write("[CustomColors]\nAccent=#FF8800\nAlias=Accent\nColor10=Red\nColor2=Blue\n"
               "[CustomColors.Dark]\nAccent=#884400\n");
    TSkinManager skin(file.Path());
    EXPECT_EQ(skin.GetEffectiveColorFromString(u"Accent"_s, clNone), Hex(0xFF8800));
    // Alias refers to another custom colour. That name is not followed, so it ends as an unknown
    // name, which is black. This also rules out endless loops between names.
    EXPECT_EQ(skin.GetEffectiveColorFromString(u"Alias"_s, clNone), Hex(0x000000));
    // Empty text returns the fallback that the caller passed.
    EXPECT_EQ(skin.GetEffectiveColorFromString(QString(), Hex(0x123456)), Hex(0x123456));
    QStringList names;
    for (const TCustomColor& c : skin.GetCustomColors())
        names << c.Name;
    // Sorted with numbers compared by value, so Color2 comes before Color10. Alias is left out of
    // the list.
    EXPECT_EQ(names, (QStringList {u"Accent"_s, u"Color2"_s, u"Color10"_s}));
    skin.SetMode(smDark);
    // The companion section for dark mode replaces the accent without any reload.
    EXPECT_EQ(skin.GetEffectiveColorFromString(u"Accent"_s, clNone), Hex(0x884400));
}

TEST(SkinManager, SectionsMergeTheModeCompanionAndReloadReadsTheFileAgain)
{
    SkinFile file;
    file.Write("[Playlist]\nRowHeight=20\nFontSize=9\n[Playlist.Dark]\nRowHeight=40\n[Playlist3]\nFontSize=11\n");
    TSkinManager skin(file.Path());
    // Later sections override earlier ones key by key: FontSize is 9 in the first and 11 in the
    // second, so 11 wins, while RowHeight exists just in the first and stays 20.
    Ref<IConfigValues> merged = skin.GetSectionValuesEx({u"Playlist"_s, u"Playlist3"_s});
    EXPECT_EQ(merged->ReadInteger(u"RowHeight"_s, 0), 20);
    EXPECT_EQ(merged->ReadInteger(u"FontSize"_s, 0), 11);
    skin.SetMode(smDark);
    // Dark mode lays the companion section over the base one, so 40 replaces 20.
    EXPECT_EQ(skin.GetSectionValues(u"Playlist"_s)->ReadInteger(u"RowHeight"_s, 0), 40);

    file.Write("[Playlist]\nRowHeight=25\n");
    // The new text is on disk, but values come from what was loaded, so the old 40 is still
    // returned.
    EXPECT_EQ(skin.GetSectionValues(u"Playlist"_s)->ReadInteger(u"RowHeight"_s, 0), 40);
    EXPECT_TRUE(skin.ExecuteCommand(u"SKIN RELOAD"_s));
    // The mode is still dark, but the new text has no companion section, so the base value of 25
    // shows through.
    EXPECT_EQ(skin.GetSectionValues(u"Playlist"_s)->ReadInteger(u"RowHeight"_s, 0), 25);
}

TEST(SkinManager, ObserversAndSubscribersHearOfEveryReloadAndModeChange)
{
    // Declared before the manager, so it is destroyed after it; the manager is given its address
    // below.
    TMessageDispatcher dispatcher;
    std::vector<TMessageRec> observed;
    std::vector<TMessageRec> subscribed;
    // The handler fills a local vector that is checked straight after each call, so the test
    // relies on delivery without a running event loop.
    const TMessageHandle observer = dispatcher.CreateQueue([&](const TMessageRec& m) { observed.push_back(m); }, false);
    const TMessageHandle subscriber
        = dispatcher.CreateQueue([&](const TMessageRec& m) { subscribed.push_back(m); }, false);
    // A subscriber registers for a message type at the dispatcher, while an observer registers its
    // queue with the skin manager. Both routes have to report the same changes.
    dispatcher.SubscribeToMessage(subscriber, MSG_SKIN_CHANGE);

    TSkinManager skin(u"/nonexistent/skin.ini"_s);
    // Adding an observer before there is a dispatcher is allowed; the reload that follows simply
    // posts nothing.
    skin.AddObserver(observer);
    skin.Reload();
    EXPECT_TRUE(observed.empty()) << "nothing is posted before the dispatcher is set";

    skin.SetMessageDispatcher(&dispatcher);
    skin.AddObserver(observer);  // twice counts once
    skin.Reload();
    skin.SetMode(smDark);
    skin.SetMode(smDark);  // no change, no message
    EXPECT_TRUE(skin.ExecuteCommand(u"DARKMODE ON/OFF"_s));
    // One message for the reload, one for going dark and one for the toggle back. The repeated
    // SetMode adds none.
    ASSERT_EQ(observed.size(), 3u);
    for (const TMessageRec& message : observed) {
        EXPECT_EQ(message.MessageType, MSG_SKIN_CHANGE);
        EXPECT_EQ(message.Sender, skin.GetObjectID());
    }
    EXPECT_NE(skin.GetObjectID(), 0);
    EXPECT_EQ(subscribed.size(), 3u);

    skin.RemoveObserver(observer);
    skin.Reload();
    EXPECT_EQ(observed.size(), 3u);
    // Removing the observer does not touch the subscription, so the subscriber gets the fourth
    // message and the observer stays at three.
    EXPECT_EQ(subscribed.size(), 4u);
    // The dispatcher outlives the two vectors, because it was declared first. Removing the queues
    // here keeps no handler that refers to a destroyed vector.
    dispatcher.DeleteQueue(observer);
    dispatcher.DeleteQueue(subscriber);
}

TEST(SkinManager, InstalledResolverGivesSystemColoursTheirTextInTheModeInForce)
{
    TSkinManager skin(u"/nonexistent/skin.ini"_s);
    // ColorToHTML is not given a manager, so this installation is what ties its answers to the
    // mode of this one.
    skin.InstallAsColorResolver();
    // Stands for a system colour and is not a fixed value. The variable is unchanged below, yet
    // its text differs after the mode switch.
    const TColor window = SystemColorReference(syscolWindow);
    EXPECT_EQ(ColorToHTML(window), u"#FFFFFF"_s);
    skin.SetMode(smDark);
    EXPECT_EQ(ColorToHTML(window), ColorToHTML(LookSystemColor(syscolWindow, smDark)));
    EXPECT_NE(ColorToHTML(window), u"#FFFFFF"_s);
    // The palette Qt widgets get is built from the same table.
    EXPECT_EQ(FromQColor(LookPalette(smDark).color(QPalette::Base)), LookSystemColor(syscolWindow, smDark));
}

// ---------------------------------------------------------------------------------------------
// Playlist grid skin: qualifiers

TEST(GridSkinQualifier, GrammarTable)
{
    // Mask has one bit for each criterion that the prefix names. Wanted describes a row that the
    // parsed qualifier has to match.
    struct Case {
        QString Prefix;
        bool Accepted;
        unsigned Mask;
        TSkinSelector Wanted;
    };
    const auto bit = [](TSkinCriterion c) { return 1u << c; };
    TSkinSelector alternatePlayer1Playing;
    alternatePlayer1Playing.Alternate = true;
    alternatePlayer1Playing.PlayerIndex = 1;
    alternatePlayer1Playing.PlayerState = psPlaying;
    TSkinSelector played;
    played.PlayerState = psPlayed;
    TSkinSelector player2;
    player2.PlayerIndex = 2;
    TSkinSelector playerFont;
    playerFont.FontCategory = plfcPlayer;
    TSkinSelector musicStream;
    // The same word can fill two roles: Stream on its own is an item type, but after Music the
    // type is already taken and it becomes the category.
    musicStream.ItemType = pitMusic;
    musicStream.ItemCategory = picStream;
    TSkinSelector stream;
    stream.ItemType = pitStream;
    TSkinSelector underrun;
    underrun.NodeType = ntUnderrun;
    TSkinSelector noPlayer;
    noPlayer.PlayerIndex = -1;
    TSkinSelector itemJingleContent;
    itemJingleContent.NodeType = ntItem;
    itemJingleContent.ItemType = pitJingle;
    itemJingleContent.FontCategory = plfcContent;

    // The parts must come in a fixed order, which is why PlayingAlternate is refused although both
    // words are known. Player followed by a number is an index, and minus one is allowed; Player
    // alone is a font category. Text left over, as in PlayerName, refuses the whole prefix, and so
    // do repeated parts and wrong case. An empty prefix is accepted with mask 0 and sets no
    // condition.
    const Case cases[] = {
        {QString(), true, 0, {}},
        {u"AlternatePlayer1Playing"_s, true, bit(scAlternate) | bit(scPlayerIndex) | bit(scPlayerState),
         alternatePlayer1Playing},
        {u"PlayingAlternate"_s, false, 0, {}},
        {u"Played"_s, true, bit(scPlayerState), played},
        {u"Player2"_s, true, bit(scPlayerIndex), player2},
        {u"Player-1"_s, true, bit(scPlayerIndex), noPlayer},
        {u"Player"_s, true, bit(scFontCategory), playerFont},
        {u"PlayerName"_s, false, 0, {}},
        {u"MusicStream"_s, true, bit(scItemType) | bit(scItemCategory), musicStream},
        {u"Stream"_s, true, bit(scItemType), stream},
        {u"Underrun"_s, true, bit(scNodeType), underrun},
        {u"ItemJingleContent"_s, true, bit(scNodeType) | bit(scItemType) | bit(scFontCategory), itemJingleContent},
        {u"playing"_s, false, 0, {}},
        {u"Header"_s, false, 0, {}},
        {u"AlternateAlternate"_s, false, 0, {}},
    };
    for (const Case& c : cases) {
        TSkinQualifier q;
        const TQualifierParse result = ParseSkinQualifier(c.Prefix, q);
        // Stops the test on a mismatch, since the qualifier is worth checking just when the prefix
        // was accepted.
        ASSERT_EQ(result == TQualifierParse::Accepted, c.Accepted) << c.Prefix.toStdString();
        if (!c.Accepted)
            continue;
        EXPECT_EQ(q.Mask, c.Mask) << c.Prefix.toStdString();
        // The wanted values must match the row they describe.
        EXPECT_TRUE(q.Matches(c.Wanted)) << c.Prefix.toStdString();
    }
}

TEST(GridSkinQualifier, HugePlayerIndexSkipsOnlyItsLine)
{
    TSkinQualifier q;
    // Eleven digits overflow 32 bits but fit in 64, and the longer number on the next line
    // overflows 64 bits as well. Both must give the same answer. 2147483647, the largest signed
    // 32-bit value, is still accepted.
    EXPECT_EQ(ParseSkinQualifier(u"Player99999999999"_s, q), TQualifierParse::PlayerIndexOutOfRange);
    EXPECT_EQ(ParseSkinQualifier(u"Player99999999999999999999999"_s, q), TQualifierParse::PlayerIndexOutOfRange);
    EXPECT_EQ(ParseSkinQualifier(u"Player2147483647"_s, q), TQualifierParse::Accepted);

    TGridSkin skin;
    skin.Load(Lines({u"FontColor=#000000"_s, u"Player99999999999FontColor=#FF0000"_s, u"Player1FontColor=#00FF00"_s,
                     u"RowHeight=40"_s})
                  .get(),
              {});
    // The lines after the bad one still count.
    EXPECT_EQ(skin.FontColors.Count(), 2);
    TSkinSelector inPlayer1;
    inPlayer1.PlayerIndex = 1;
    TColorConfig colour;
    ASSERT_TRUE(skin.FontColors.GetValue(inPlayer1, colour, true));
    // Both entries match a row in player 1, and the later one gives the colour.
    EXPECT_EQ(colour.ToString(), u"#00FF00"_s);
    std::int32_t height = 0;
    EXPECT_TRUE(skin.DimensionLists[dtRowHeight].GetValue(inPlayer1, height, false));
    EXPECT_EQ(height, 40);
}

TEST(GridSkin, TheLatestMatchingLineWinsAndBadValuesAreSkipped)
{
    TGridSkin skin;
    // Without a skin manager the lines are the built-in defaults, in which a played title is grey.
    skin.Load(AssembleGridSkin(nullptr, 0).get(), {});
    TSkinSelector playedTitle;
    playedTitle.PlayerState = psPlayed;
    TColorConfig colour;
    ASSERT_TRUE(skin.FontColors.GetValue(playedTitle, colour, false));
    EXPECT_EQ(colour.ToString(), u"#808080"_s);

    // A general line after the specific one wins: no ranking by how specific a qualifier is.
    skin.Load(Lines({u"PlayedFontColor=#808080"_s, u"FontColor=#123456"_s, u"AlternateRowColor="_s, u"RowHeight=abc"_s,
                     u"FontName="_s, u"TitleDisplayMode=joinTitleArtist"_s})
                  .get(),
              {});
    ASSERT_TRUE(skin.FontColors.GetValue(playedTitle, colour, false));
    EXPECT_EQ(colour.ToString(), u"#123456"_s);
    // An empty colour and a height that is not a number leave no entry, so they cannot hide an
    // earlier valid line.
    EXPECT_EQ(skin.ColorLists[ctRow].Count(), 0);
    EXPECT_EQ(skin.DimensionLists[dtRowHeight].Count(), 0);
    // An empty font name, by contrast, is a valid value and is stored.
    EXPECT_EQ(skin.FontNames.Count(), 1);
    EXPECT_EQ(skin.TitleDisplayModes.Count(), 0);
}

TEST(GridSkin, RowResolutionByStateParityAndNodeType)
{
    TGridSkin skin;
    // The order of these lines is part of the test. Each general line stands before its special
    // ones; the other way round, the general line would win.
    skin.Load(
        Lines({u"RowHeight=32"_s, u"UnderrunRowHeight=64"_s, u"RowColor=#FFFFFF"_s, u"AlternateRowColor=#EEEEEE"_s,
               u"FontColor=#000000"_s, u"PlayedFontColor=#808080"_s, u"PlayerFontColor=#0000FF"_s})
            .get(),
        {});
    struct Case {
        const char* Name;
        TRowSkinQuery Query;
        TColor Row;
        TColor TitleFont;
        TColor PlayerFont;
        int Height;
    };
    TRowSkinQuery even;
    even.Selector.PlayerState = psEmpty;
    // Starts as a copy, so the two queries differ in parity alone.
    TRowSkinQuery odd = even;
    odd.Selector.Alternate = true;
    TRowSkinQuery played = even;
    played.Selector.PlayerState = psPlayed;
    TRowSkinQuery gap;
    gap.Selector.NodeType = ntUnderrun;
    // The odd row changes just its background, since no Alternate line sets a font or a height.
    // The gap matches both height lines, 32 and then 64, and takes the later one; its colours come
    // from the unqualified lines.
    const Case cases[] = {
        {"even", even, Hex(0xFFFFFF), Hex(0x000000), Hex(0x0000FF), 32},
        {"odd", odd, Hex(0xEEEEEE), Hex(0x000000), Hex(0x0000FF), 32},
        // The played colour comes before the Player font line, which then wins for its category.
        {"played", played, Hex(0xFFFFFF), Hex(0x808080), Hex(0x0000FF), 32},
        {"gap", gap, Hex(0xFFFFFF), Hex(0x000000), Hex(0x0000FF), 64},
    };
    for (const Case& c : cases) {
        // A fresh result for each case, so no value can be left over from the row before.
        TNodeSkin node;
        skin.ResolveNodeSkin(c.Query, {}, nullptr, node);
        EXPECT_EQ(node.Colors[ctRow], c.Row) << c.Name;
        EXPECT_EQ(node.Fonts[plfcTitle].Color, c.TitleFont) << c.Name;
        // The player category passes through black, grey for a played row, and then blue. The
        // title category does not match the Player line and stops before it.
        EXPECT_EQ(node.Fonts[plfcPlayer].Color, c.PlayerFont) << c.Name;
        EXPECT_EQ(node.Dimensions[dtRowHeight], c.Height) << c.Name;
    }
}

TEST(GridSkin, ItemColoursAndTheirPriority)
{
    TGridSkin skin;
    skin.Load(Lines({u"RowColor=#FFFFFF"_s, u"MusicRowColor=#00FF00"_s}).get(), {});
    TRowSkinQuery music;
    music.Selector.ItemType = pitMusic;
    music.ItemColor = Hex(0x0000FF);
    TNodeSkin node;
    skin.ResolveNodeSkin(music, {}, nullptr, node);
    // Without an option for item colours the blue of the item is ignored, and the later of the two
    // row lines gives green.
    EXPECT_EQ(node.Colors[ctRow], Hex(0x00FF00));
    skin.ResolveNodeSkin(music, {plgoItemColorsRow}, nullptr, node);
    EXPECT_EQ(node.Colors[ctRow], Hex(0x00FF00)) << "a qualified skin line overrides the item colour";
    // The fixed option reverses the priority: the item's own colour now beats the qualified line
    // too.
    skin.ResolveNodeSkin(music, {plgoItemColorsRow, plgoFixedItemColors}, nullptr, node);
    EXPECT_EQ(node.Colors[ctRow], Hex(0x0000FF));
    // With no colour on the item itself, the colour of its type takes the same place and priority.
    music.ItemColor = clNone;
    music.ItemTypeColor = Hex(0x112233);
    skin.ResolveNodeSkin(music, {plgoItemColorsRow, plgoFixedItemColors}, nullptr, node);
    EXPECT_EQ(node.Colors[ctRow], Hex(0x112233));
}

TEST(GridSkin, ColumnsOrderVisibilityAndAutoSize)
{
    struct Case {
        QStringList Lines;
        std::vector<TLayoutColumn> Order;
        int AutoSize;
    };
    // Unknown and repeated names are dropped, and spaces around a name are ignored. An auto-size
    // column that is not among the shown ones is replaced: Time is missing in the second case, so
    // the first column, Duration, takes over. Hiding every column still leaves Title, so the grid
    // does not end up empty. An attribute column can be listed once a line has given it a caption.
    const Case cases[] = {
        {{u"Columns=Time,Title,Time,Foo"_s}, {lcTime, lcTitle}, lcTitle},
        {{u"Columns= Duration , Title"_s, u"AutoSizeColumn=Time"_s}, {lcDuration, lcTitle}, lcDuration},
        {{u"Columns=Foo"_s, u"PlayerColumnVisible=off"_s, u"PeakmeterColumnVisible=off"_s, u"TimingColumnVisible=off"_s,
          u"TimeColumnVisible=off"_s, u"ExpandColumnVisible=off"_s, u"IconColumnVisible=off"_s,
          u"TitleColumnVisible=off"_s, u"RampColumnVisible=off"_s, u"DurationColumnVisible=off"_s,
          u"EndTypeColumnVisible=off"_s, u"LinkColumnVisible=off"_s},
         {lcTitle},
         lcTitle},
        {{u"Attribute2=Genre"_s, u"Columns=Title,Attribute2"_s}, {lcTitle, lcAttribute2}, lcTitle},
    };
    for (const Case& c : cases) {
        TGridSkin skin;
        skin.Load(Lines(c.Lines).get(), {});
        EXPECT_EQ(skin.ColumnOrder, c.Order) << c.Lines.join(u' ').toStdString();
        EXPECT_EQ(skin.AutoSizeColumn, c.AutoSize) << c.Lines.join(u' ').toStdString();
    }
    TGridSkin skin;
    skin.Load(Lines({u"Attribute2=Genre"_s}).get(), {plgoPlayerState});
    // The caption line alone makes the attribute column visible, with a default width and left
    // alignment. Attribute 1 has no such line and stays hidden.
    EXPECT_TRUE(skin.Visible[lcAttribute2]);
    EXPECT_EQ(skin.Columns[lcAttribute2].Width, 150);
    EXPECT_EQ(skin.Columns[lcAttribute2].Alignment, lcaLeft);
    EXPECT_EQ(skin.HeaderCaptions[lcAttribute2], u"Genre"_s);
    EXPECT_EQ(skin.Columns[lcPlayer].Width, 120);
    EXPECT_FALSE(skin.Visible[lcAttribute1]);
}

TEST(GridSkin, OverlayBackgroundAndSolidLinesDoNotOutliveTheSkinThatSetThem)
{
    TGridSkin skin;
    skin.Load(Lines({u"OverlayBackgroundColor=#000000"_s, u"GridLineStyle=solid"_s}).get(), {});
    EXPECT_TRUE(skin.OverlayBackgroundColorSet);
    EXPECT_TRUE(skin.SolidGridLines);
    skin.Load(Lines({u"GridLineStyle=dashed"_s}).get(), {});
    // The second text does not mention the overlay colour, so a flag that is still set would come
    // from the skin loaded before. Loading has to reset both flags.
    EXPECT_FALSE(skin.OverlayBackgroundColorSet);
    EXPECT_FALSE(skin.SolidGridLines);
    skin.Load(Lines({u"OverlayBackgroundColor="_s}).get(), {});
    // A key with an empty value does not count as setting the colour.
    EXPECT_FALSE(skin.OverlayBackgroundColorSet);
}

TEST(GridSkin, SkinManagerSectionsOverrideTheDefaultText)
{
    SkinFile file;
    file.Write("[Playlist]\nRowHeight=50\nShowHeader=off\n[Playlist1]\nRowHeight=44\n");
    TSkinManager manager(file.Path());
    TGridSkin first;
    first.Load(AssembleGridSkin(&manager, 0).get(), {});
    TGridSkin second;
    // Index 1 adds its numbered section on top of the shared one, so 44 replaces 50. Index 0 sees
    // just the shared section.
    second.Load(AssembleGridSkin(&manager, 1).get(), {});
    TNodeSkin node;
    first.ResolveNodeSkin({}, {}, &manager, node);
    EXPECT_EQ(node.Dimensions[dtRowHeight], 50);
    // Writes into the node already used for the first grid, so the checks below are about the
    // second one.
    second.ResolveNodeSkin({}, {}, &manager, node);
    EXPECT_EQ(node.Dimensions[dtRowHeight], 44);
    EXPECT_FALSE(first.ShowHeader);
    // Untouched default lines stay.
    EXPECT_EQ(node.Dimensions[dtRowPadding], 8);
    EXPECT_EQ(node.Fonts[plfcTime].Size, 12);
}

// ---------------------------------------------------------------------------------------------
// Progress bar, read back pixel by pixel

namespace {

// A progress bar painted with ten distinct colours, so that a pixel can be traced back to the part
// of the bar that painted it.
struct BarImage {
    QImage Image;
    std::array<QColor, 10> Colours;

    TProgressBarSkin Skin;

    // Some default colours are alike (elapsed ramp and idle border); each gets its own here so
    // that every pixel names its part.
    explicit BarImage(int iWidth, int iHeight) : Image(iWidth, iHeight, QImage::Format_RGB32)
    {
        // Magenta is not among the bar colours, so a pixel that was not painted stays
        // recognisable.
        Image.fill(Qt::magenta);
        for (int i = 0; i < 10; ++i) {
            // Red rises by 20 and green falls by 15 per index, from (10, 200, 77) to (190, 65,
            // 77). The values stay within a byte and no two are equal.
            Skin.Colors[i] = TColorConfig(RGBToColor(std::uint8_t(20 * i + 10), std::uint8_t(200 - 15 * i), 77));
            Colours[i] = ToQColor(Skin.Colors[i].FixedColor);
        }
    }
    void Paint(const TProgressData& iData, TProgressBarOptions iOptions, QRect iRect = {})
    {
        // The painter ends when this function returns, so the image can be read right afterwards.
        QPainter painter(&Image);
        // A default rectangle is null and means the whole image. One with swapped corners is empty
        // but not null, so it reaches the paint function unchanged.
        PaintProgressBar(iData, iOptions, nullptr, Skin, iRect.isNull() ? Image.rect() : iRect, painter);
    }
    // The colour index of each pixel of a row, or -1.
    std::vector<int> Row(int iY) const
    {
        std::vector<int> result;
        for (int x = 0; x < Image.width(); ++x) {
            const QColor c = Image.pixelColor(x, iY);
            int found = -1;
            // Stops at the first match, which is unambiguous because the colours are distinct.
            for (int i = 0; i < 10 && found < 0; ++i)
                if (Colours[i] == c)
                    found = i;
            result.push_back(found);
        }
        return result;
    }
    int Count(int iY, int iColour) const
    {
        const auto row = Row(iY);
        return int(std::count(row.begin(), row.end(), iColour));
    }
};

}  // namespace

TEST(ProgressBar, ElapsedRemainAndOutroShareTheInnerBar)
{
    // 180 s from cue-in 10 to 190; 90 s played; the outro from 170 (the last 20 s).
    BarImage bar(182, 10);
    TProgressData data;
    data.Playable = true;
    data.CueIn = 10;
    data.DisplayEnd = 190;
    data.Outro = 170;
    data.Position = 100;
    bar.Paint(data, {});

    // The border takes one pixel on each side, which leaves 180 pixels for 180 seconds. Elapsed is
    // 100 - 10 = 90, the outro 190 - 170 = 20, and the rest 180 - 90 - 20 = 70.
    EXPECT_EQ(bar.Count(5, pbcElapsed), 90);
    EXPECT_EQ(bar.Count(5, pbcRemain), 70);
    EXPECT_EQ(bar.Count(5, pbcOutro), 20);
    EXPECT_EQ(bar.Row(5).front(), pbcBorder);
    EXPECT_EQ(bar.Row(0)[50], pbcBorder);
}

TEST(ProgressBar, OutroBeforeCueInWithNoLengthPaintsNoOutro)
{
    // End at the cue-in and an outro point before it: there is no length to divide by.
    BarImage bar(50, 8);
    TProgressData data;
    data.Playable = true;
    data.CueIn = 20;
    data.DisplayEnd = 20;
    data.Outro = 5;
    data.Position = 20;
    bar.Paint(data, {});
    EXPECT_EQ(bar.Count(4, pbcOutro), 0);
    // With a length of zero nothing counts as played, so all 50 - 2 = 48 inner pixels show the
    // remaining colour.
    EXPECT_EQ(bar.Count(4, pbcRemain), 48);

    // An outro point of 0 or beyond the end: no outro segment either.
    for (const double outro : {0.0, 500.0}) {
        BarImage other(50, 8);
        data.CueIn = 0;
        data.DisplayEnd = 100;
        data.Outro = outro;
        data.Position = 0;
        other.Paint(data, {});
        EXPECT_EQ(other.Count(4, pbcOutro), 0) << outro;
    }
}

TEST(ProgressBar, IdleAndEmptyRectangles)
{
    BarImage idle(40, 6);
    // Default data is not playable, so the idle look is painted and the ramp option has no effect.
    // The inner width is 40 - 2 = 38.
    idle.Paint(TProgressData {}, {pboRamp});
    EXPECT_EQ(idle.Count(3, pbcIdle), 38);
    EXPECT_EQ(idle.Row(3).front(), pbcIdleBorder);

    BarImage none(40, 6);
    TProgressData data;
    data.Playable = true;
    data.DisplayEnd = 10;
    // The right edge lies left of the left edge, so the width is negative. Nothing may be painted,
    // and the pixel between the two edges must still be magenta.
    none.Paint(data, {}, QRect(QPoint(30, 0), QPoint(10, 5)));
    EXPECT_EQ(none.Image.pixelColor(20, 3), QColor(Qt::magenta));
}

TEST(ProgressBar, RampRunUpInTheUpperHalfUntilTheRampIsReached)
{
    TProgressData data;
    data.Playable = true;
    data.CueIn = 10;
    data.DisplayEnd = 190;
    data.Ramps = {25, 0, 0};
    data.Position = 15;
    BarImage bar(100, 20);
    bar.Paint(data, {pboRamp, pboSplit});
    // Upper half: played part up to 15/25 of the width, ramp colour beyond.
    const auto upper = bar.Row(4);
    // The inner width is 98 pixels and 15/25 of it is about 59, so pixels 30 and 70 lie clearly on
    // either side of the change.
    EXPECT_EQ(upper[30], pbcElapsedRamp);
    EXPECT_EQ(upper[70], pbcRamp1);
    // Lower half: the normal bar.
    EXPECT_GT(bar.Count(15, pbcRemain), 80);
    EXPECT_EQ(bar.Count(15, pbcRamp1), 0);

    data.Position = 30;
    BarImage after(100, 20);
    after.Paint(data, {pboRamp, pboSplit});
    // At 30 the ramp at 25 has passed, so the upper half shows the normal bar as well: 20 of 180
    // seconds played, about 87 pixels remaining.
    EXPECT_EQ(after.Count(4, pbcRamp1), 0);
    EXPECT_GT(after.Count(4, pbcRemain), 80);

    // The nearest ramp: from ramp 1 (20) to ramp 2 (40) at 25, a quarter played.
    data.CueIn = 0;
    data.Ramps = {20, 40, 0};
    data.Position = 25;
    BarImage nearest(102, 20);
    nearest.Paint(data, {pboRamp, pboSplit, pboNearestRamp});
    // The run-up starts at the ramp already passed: (25 - 20) / (40 - 20) is a quarter, and the
    // inner width is 102 - 2 = 100 pixels.
    EXPECT_EQ(nearest.Count(4, pbcElapsedRamp), 25);
    EXPECT_EQ(nearest.Count(4, pbcRamp2), 75);
}

// ---------------------------------------------------------------------------------------------
// Peak meter

TEST(Peakmeter, LevelsFallAndTheClipIndicatorHoldsForItsTimeout)
{
    TPeakmeterState state;
    // The first call has no earlier time to measure from, so even a full-scale level leaves the
    // meter at its floor of -200 dB.
    state.Update({1.0f, 0.5f}, 1000);  // only starts the clock
    ASSERT_EQ(state.ChannelInfo.size(), 2u);
    EXPECT_FLOAT_EQ(state.ChannelInfo[0].DrawLevel, -200.0f);
    state.Update({DBToLinear(1.0f), 0.0f}, 1050);
    // A rise is shown at once; just the fall is slowed down. A level above 0 dB also records the
    // time of the overload, and 0 means there was none.
    EXPECT_NEAR(state.ChannelInfo[0].DrawLevel, 1.0f, 0.01f);
    EXPECT_EQ(state.ChannelInfo[0].LastOverload, 1050);
    EXPECT_EQ(state.ChannelInfo[1].LastOverload, 0);
    // One second of silence: 13.3 dB lower.
    state.Update({0.0f, 0.0f}, 2050);
    // The fall is 40/3 dB per second, so 1 dB drops to about -12.3 dB, although the input is
    // silent.
    EXPECT_NEAR(state.ChannelInfo[0].DrawLevel, 1.0f - 40.0f / 3.0f, 0.01f);
    // Six channels now: the new ones start at the floor.
    state.Update(std::vector<float>(6, 0.0f), 2100);
    ASSERT_EQ(state.ChannelInfo.size(), 6u);
    EXPECT_FLOAT_EQ(state.ChannelInfo[5].DrawLevel, -200.0f);
}

TEST(Peakmeter, SegmentsTakeTheirZoneColours)
{
    const TPeakmeterSkin skin = TPeakmeterSkin::CreateDefault();
    const TPeakmeterSettings settings;
    // The meter is drawn below without a skin manager, so its pixels are compared with the default
    // light palette.
    const auto colour = [](TSkinColor c) { return ToQColor(DefaultSkinColor(c, smLight)); };
    struct Case {
        const char* Name;
        float Level;
        std::int64_t SinceOverload;  // -1: never
        bool Muted;
        // A value of -1 means the exact count is not fixed and the pixels merely have to be
        // present; 0 or more is compared exactly.
        int Active, Headroom, Overload;
        bool Clip;
    };
    // 204 pixels: 2 margin each side, 4 clip + 2 padding; 194 / 2 = 97 segments.
    const Case cases[] = {
        {"silent", -200.0f, -1, false, 0, 0, 0, false}, {"-3 dB", -3.0f, -1, false, -1, -1, 0, false},
        {"+1 dB", 1.0f, 500, false, -1, -1, -1, true},  {"clip expired", 1.0f, 1001, false, -1, -1, -1, false},
        {"muted", 1.0f, 500, true, 0, 0, 0, false},
    };
    for (const Case& c : cases) {
        TPeakmeterState state;
        // Turns the age into a time stamp before the drawing time of 10000: 500 gives 9500, which
        // still lights the clip indicator, and 1001 gives 8999, which no longer does. Without an
        // overload the stamp is 0.
        state.ChannelInfo = {TPeakmeterChannel {c.Level, c.SinceOverload < 0 ? 0 : 10000 - c.SinceOverload}};
        state.Muted = c.Muted;
        QImage image(204, 10, QImage::Format_RGB32);
        QPainter painter(&image);
        DrawPeakmeter(painter, image.rect(), poHorizontal, nullptr, skin, {pmoOverloadIndicator}, settings, state,
                      10000);
        // Ends the painting before the pixels are read.
        painter.end();
        int active = 0, headroom = 0, overload = 0;
        // The segments fill pixels 2 to 195. The clip indicator starts at 198 and is left out
        // here, so it cannot be counted as an overload segment.
        for (int x = 0; x < 198; ++x) {
            const QColor p = image.pixelColor(x, 5);
            active += p == colour(scPeakmeterActive);
            headroom += p == colour(scPeakmeterHeadroom);
            overload += p == colour(scPeakmeterOverload);
        }
        if (c.Active >= 0) {
            EXPECT_EQ(active, c.Active) << c.Name;
            EXPECT_EQ(headroom, c.Headroom) << c.Name;
        } else {
            EXPECT_GT(active, 40) << c.Name;
            EXPECT_GT(headroom, 0) << c.Name;
        }
        if (c.Overload >= 0)
            EXPECT_EQ(overload, c.Overload) << c.Name;
        else
            EXPECT_GT(overload, 0) << c.Name;
        // The indicator covers pixels 198 to 201, so 200 lies inside it.
        EXPECT_EQ(image.pixelColor(200, 5) == colour(scPeakmeterClip), c.Clip) << c.Name;
        // Lit segments end where the fader law reaches the level.
        if (std::string(c.Name) == "-3 dB") {
            // A lit segment shows one coloured pixel out of its two, so the pixel count can be
            // compared with the number of segments: the fader position of -3 dB times 97. There is
            // no overload at this level, so two zones make up the sum.
            const int lit = active + headroom;
            const int expected = int(FaderCurveDBToPosition(0.0f, -3.0f) * 97);
            EXPECT_NEAR(lit, expected, 1);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// SVG icons

namespace {
// The square fills its whole view box, so an inner pixel is pure red at whatever size the icon is
// drawn.
const QByteArray kRedSquare
    = "<svg xmlns='http://www.w3.org/2000/svg' viewBox='0 0 4 4'><rect width='4' height='4' fill='#FF0000'/></svg>";

// Creates the missing parent folders first, because opening a file for writing does not.
void WriteFile(const QString& iPath, const QByteArray& iData)
{
    QDir().mkpath(QFileInfo(iPath).path());
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(iData);
}
}  // namespace

TEST(SVGCache, SiteFilesReplaceAndAddIconsOneFolderDeep)
{
    QTemporaryDir images;
    WriteFile(images.path() + u"/timing/Hard.svg"_s, kRedSquare);
    WriteFile(images.path() + u"/player/play.svg"_s, kRedSquare);
    WriteFile(images.path() + u"/loose.svg"_s, kRedSquare);
    WriteFile(images.path() + u"/a/b/deep.svg"_s, kRedSquare);
    WriteFile(images.path() + u"/player/broken.svg"_s, "not an image");

    TSVGCache cache;
    // A copy and not a reference, so the old picture can still be compared after the custom images
    // have replaced it.
    const QImage before = cache.GetSVG(u"timing"_s, u"hard"_s, false, 16);
    // Two files count: the replaced timing icon and the added player icon. The loose file has no
    // folder, the deep one has a folder too many, and the broken one is not an SVG image.
    EXPECT_EQ(cache.LoadCustomImages(images.path()), 2);
    EXPECT_TRUE(cache.Contains(u"Player"_s, u"PLAY"_s));
    EXPECT_FALSE(cache.Contains(QString(), u"loose"_s));
    EXPECT_FALSE(cache.Contains(u"b"_s, u"deep"_s));
    EXPECT_FALSE(cache.Contains(u"player"_s, u"broken"_s));
    // Names are listed in lower case as folder, backslash and icon, while lookups accept any case.
    EXPECT_TRUE(cache.Names().contains(u"player\\play"_s));

    // The replaced icon is drawn from the site's file, not from what was cached before.
    const QImage& after = cache.GetSVG(u"TIMING"_s, u"hard"_s, false, 16);
    EXPECT_EQ(after.pixelColor(8, 8), QColor(255, 0, 0));
    EXPECT_NE(before.pixelColor(1, 1), after.pixelColor(1, 1));
}

TEST(SVGCache, EveryBuiltInIconIsValidAndEveryIconTheGuiAsksForIsThere)
{
    TSVGCache cache;
    for (const QString& name : cache.Names()) {
        SCOPED_TRACE(name.toStdString());
        const QStringList parts = name.split(u'\\');
        // Stops here if a name does not have two parts, since both are indexed below.
        ASSERT_EQ(parts.size(), 2);
        // Checks the source text on its own, so a faulty icon is told apart from a fault in
        // drawing or caching.
        QSvgRenderer renderer(cache.Source(parts[0], parts[1]));
        EXPECT_TRUE(renderer.isValid());
        const QImage& image = cache.GetSVG(parts[0], parts[1], false, 24);
        int drawn = 0;
        // Counts the pixels that are more than half opaque. An icon can be valid SVG and still be
        // drawn empty, for instance outside its view box.
        for (int y = 0; y < image.height(); ++y)
            for (int x = 0; x < image.width(); ++x)
                drawn += qAlpha(image.pixel(x, y)) > 128;
        EXPECT_GT(drawn, 20) << "an icon that draws (almost) nothing";
    }
    QStringList wanted;
    // Walks the enum by number up to timExcluded and takes the icon name from the key in lower
    // case, so a value added before that one needs an icon with its name.
    for (int t = 0; t <= int(timExcluded); ++t)
        wanted << u"timing\\"_s + TEnum<TTiming>::ToKey(TTiming(t)).toLower();
    wanted << u"timing\\padding"_s << u"timing\\warning"_s;
    for (const char* name : {"played", "skipped", "error", "expand", "linked", "endofchain", "notlinked",
                             "prebuffer_error", "prebuffer_running", "prebuffer_warning", "prebuffer_ok", "automix",
                             "automixlocked"})
        wanted << u"playlist\\"_s + QString::fromLatin1(name);
    for (const char* name : {"plus", "minus", "edit", "error", "checkmark"})
        wanted << u"general\\"_s + QString::fromLatin1(name);
    wanted << u"itemtype\\unknown"_s;
    for (const QString& name : wanted) {
        const QStringList parts = name.split(u'\\');
        EXPECT_TRUE(cache.Contains(parts[0], parts[1])) << name.toStdString();
    }
}

TEST(SVGCache, ImagesAreCachedPerModeAndUnknownIconsRaise)
{
    TSVGCache cache;
    const QImage& colour = cache.GetSVG(u"itemtype"_s, u"music"_s, false, 24);
    // Comparing addresses shows that the second call, written in other case, returns the same
    // cached image and does not draw it again.
    EXPECT_EQ(&colour, &cache.GetSVG(u"ItemType"_s, u"Music"_s, false, 24));
    // The earlier reference is used after this call, so adding an image to the cache must not move
    // those already in it.
    const QImage& grey = cache.GetSVG(u"itemtype"_s, u"music"_s, true, 24);
    EXPECT_NE(&colour, &grey);
    const QColor c = colour.pixelColor(4, 12);
    const QColor g = grey.pixelColor(4, 12);
    // Makes sure the chosen pixel has a real colour. On a pixel that was grey to begin with, the
    // checks of the grey version would prove nothing.
    EXPECT_NE(c.red(), c.blue());
    EXPECT_EQ(g.red(), g.green());
    EXPECT_EQ(g.green(), g.blue());
    try {
        cache.GetSVG(u"timing"_s, u"nothing"_s, false, 24);
        // Reached just when no exception was thrown; without it a call that returned some image
        // would pass unnoticed.
        FAIL() << "no error for an unknown icon";
    } catch (const ESVGError& e) {
        EXPECT_EQ(e.Message(), u"Invalid SVG: timing\\nothing"_s);
    }
}
