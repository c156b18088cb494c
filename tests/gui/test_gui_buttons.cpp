// The own buttons and their skins: state looks resolved through the skin manager, prefixes and
// font commands, clicks, accelerators, auto size and what the paint leaves on the screen.
#include "classes/config/config_values.h"
#include "gui/buttons/zt_button.h"
#include "gui/buttons/zt_button_skin.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtGui/QEnterEvent>
#include <QtGui/QFontMetrics>
#include <QtGui/QImage>
#include <QtTest/QTest>

using namespace Qt::Literals::StringLiterals;

namespace {
// Everything after the first '=' is the value, further '=' signs included; a line without one is
// added with an empty value.
Ref<IConfigValues> Lines(const QStringList& iLines)
{
    Ref<TConfigStringList> values = MakeRef<TConfigStringList>();
    for (const QString& line : iLines)
        values->AddValueOrEmpty(line.section(u'=', 0, 0), line.section(u'=', 1));
    return values;
}
// Takes 0xRRGGBB; the casts to eight bits cut off the higher parts, so 0x00AA00 gives red 0, green
// 170 and blue 0.
TColor Hex(unsigned iHex) { return RGBToColor(std::uint8_t(iHex >> 16), std::uint8_t(iHex >> 8), std::uint8_t(iHex)); }
}  // namespace

TEST(ButtonSkin, CommonKeysApplyToEveryStateAndStateKeysWin)
{
    TSkinManager manager {QString()};
    TZtButtonSkin skin(&manager);
    skin.LoadSkin(Lines({u"ButtonColor=Red"_s}).get(), u"Button"_s);
    // One key without a state name has to reach all four states; the state is printed on failure,
    // as the loop would otherwise not tell which one differs.
    for (TButtonState s : {bsInactive, bsActive, bsDisabled, bsDisabledActive})
        EXPECT_EQ(skin.GetStateConfig(s).Color.ToString(), u"Red"_s) << s;
    // DisabledColor names one state and must not leak into bsDisabledActive, although that state's
    // name begins the same way; it keeps the common Red.
    skin.LoadSkin(Lines({u"ButtonColor=Red"_s, u"ButtonDisabledColor=Gray3"_s}).get(), u"Button"_s);
    EXPECT_EQ(skin.GetStateConfig(bsDisabled).Color.ToString(), u"Gray3"_s);
    EXPECT_EQ(skin.GetStateConfig(bsDisabledActive).Color.ToString(), u"Red"_s);
    EXPECT_EQ(skin.GetStateConfig(bsActive).Color.ToString(), u"Red"_s);

    TZtButtonSkin stop(&manager);
    // The prefixes are applied in the order given, so the more specific one comes last and its 20
    // replaces the general 10.
    stop.LoadSkinWithPrefixes(Lines({u"ButtonFontSize=10"_s, u"StopButtonFontSize=20"_s}).get(),
                              {u"Button"_s, u"StopButton"_s});
    EXPECT_EQ(stop.GetStateConfig(bsInactive).FontSize, 20);
}

TEST(ButtonSkin, ConfigRoundTripsAndFontCommandsHitOneState)
{
    // Settings, commands and the round trip are exercised without a skin manager; the tests that
    // resolve colours for a button pass one.
    TZtButtonSkin skin(nullptr);
    skin.GetStateConfig(bsActive).UseGradient = true;
    skin.GetStateConfig(bsDisabledActive).FontStyle = TFontStyles {fsBold, fsItalic};
    skin.GetStateConfig(bsDisabled).FontColor = TColorConfig(u"#123456"_s);
    skin.ExecuteCommand(u"ACTIVEFONTSIZE 18"_s, QString());
    // A size that is not a number leaves the old value: the inactive state is still at 14 below.
    skin.ExecuteCommand(u"INACTIVEFONTSIZE x"_s, QString());
    // The font name is everything after the first blank, so a name of two words arrives whole. The
    // command must hit bsDisabledActive and leave bsDisabled at Tahoma.
    skin.ExecuteCommand(u"DISABLEDACTIVEFONTNAME Liberation Serif"_s, QString());
    EXPECT_EQ(skin.GetStateConfig(bsActive).FontSize, 18);
    EXPECT_EQ(skin.GetStateConfig(bsInactive).FontSize, 14);
    EXPECT_EQ(skin.GetStateConfig(bsDisabledActive).FontName, u"Liberation Serif"_s);
    EXPECT_EQ(skin.GetStateConfig(bsDisabled).FontName, u"Tahoma"_s);

    TZtButtonSkin copy(nullptr);
    copy.SetConfig(skin.GetConfig().get());
    EXPECT_EQ(copy.GetConfig()->GetText(), skin.GetConfig()->GetText());
    // Equal texts alone would also result if a setting were missing from both, so values that were
    // changed above are checked one by one in the copy.
    EXPECT_TRUE(copy.GetStateConfig(bsActive).UseGradient);
    EXPECT_FALSE(copy.GetStateConfig(bsInactive).UseGradient);
    EXPECT_EQ(copy.GetStateConfig(bsDisabledActive).FontStyle, (TFontStyles {fsBold, fsItalic}));
    EXPECT_EQ(copy.GetStateConfig(bsDisabled).FontColor.ToString(), u"#123456"_s);
}

TEST(ButtonSkin, TheStateAndTheHoverBorderFollowEnabledAndActive)
{
    TSkinManager manager {QString()};
    TZtButtonSkin skin(&manager);
    skin.LoadSkin(Lines({u"InactiveColor=#000001"_s, u"ActiveColor=#000002"_s, u"DisabledColor=#000003"_s,
                         u"DisabledActiveColor=#000004"_s, u"BorderColor=#0000AA"_s, u"HoverBorderColor=#00AA00"_s})
                      .get(),
                  QString());
    TZtGraphicButton button;
    // One row is the button's condition and the two colours expected from it; each state has a
    // fill colour of its own, so a wrong state shows at once.
    struct Case {
        bool Enabled, Active, Hover;
        TColor Color, Border;
    };
    // The fourth row is hovered but disabled and keeps the normal border; the last row is the same
    // hover on an enabled button and gets the hover border.
    const Case cases[] = {
        {true, false, false, Hex(0x000001), Hex(0x0000AA)},  {true, true, false, Hex(0x000002), Hex(0x0000AA)},
        {false, false, false, Hex(0x000003), Hex(0x0000AA)}, {false, true, true, Hex(0x000004), Hex(0x0000AA)},
        {true, true, true, Hex(0x000002), Hex(0x00AA00)},
    };
    for (const Case& c : cases) {
        button.setEnabled(c.Enabled);
        if (c.Hover) {
            // Hover is set by sending the enter and leave events directly, so the result does not
            // depend on where the real pointer is.
            QEnterEvent enter(QPointF(1, 1), QPointF(1, 1), QPointF(1, 1));
            QCoreApplication::sendEvent(&button, &enter);
        } else {
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(&button, &leave);
        }
        // Active is passed in, while enabled and hover come from the button, so both must be set
        // up before this call.
        skin.HandleButton(button, c.Active);
        EXPECT_EQ(button.Color(), c.Color) << c.Enabled << c.Active << c.Hover;
        EXPECT_EQ(button.BorderColor(), c.Border) << c.Enabled << c.Active << c.Hover;
    }
}

TEST(Button, CaptionsAcceleratorsAndGroupToggles)
{
    const TCaptionParts parts = ParseCaption(u"Save && E&xit"_s);
    EXPECT_EQ(parts.Text, u"Save & Exit"_s);
    // "Save & E" is eight characters long once the double ampersand has become one, so the x
    // stands at index 8, counted in the cleaned text and not in the source.
    EXPECT_EQ(parts.Accelerator, 8);
    EXPECT_EQ(ParseCaption(u"Plain"_s).Accelerator, -1);
    // An ampersand with nothing after it marks no character, so the result is the same -1 as for a
    // caption without one.
    EXPECT_EQ(ParseCaption(u"Trailing&"_s).Accelerator, -1);

    TZtButton button;
    button.SetCaption(u"Save && E&xit"_s);
    int clicks = 0;
    button.SetClickHandler([&] { ++clicks; });
    button.show();
    // The return value tells whether the key was taken. Alt+S is refused because S is not the
    // marked letter, and Return is refused until the button is the default one; so two clicks are
    // counted.
    EXPECT_TRUE(button.DialogKey(Qt::Key_X, Qt::AltModifier));
    EXPECT_FALSE(button.DialogKey(Qt::Key_S, Qt::AltModifier));
    EXPECT_FALSE(button.DialogKey(Qt::Key_Return, {}));
    button.SetDefault(true);
    EXPECT_TRUE(button.DialogKey(Qt::Key_Return, {}));
    EXPECT_EQ(clicks, 2);

    // With a group index the button toggles, and since it is alone in its group a second click may
    // release it again.
    button.SetGroupIndex(1);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.State(), cbChecked);
    QTest::mouseClick(&button, Qt::LeftButton);
    EXPECT_EQ(button.State(), cbUnchecked);
    button.setFocus();
    QTest::keyClick(&button, Qt::Key_Space);
    // Two clicks from the dialog keys, two from the mouse and one from the space bar: toggling
    // still runs the click handler.
    EXPECT_EQ(clicks, 5);
}

TEST(Button, AutoSizeFrameAndTransparency)
{
    std::vector<QImage> images {QImage(16, 16, QImage::Format_ARGB32)};
    images[0].fill(Qt::blue);
    TZtGraphicButton button;
    button.SetCaption(u"Start"_s);
    button.SetGlyph(&images, 0);
    button.SetBorderColor(RGBToColor(0, 0, 0));
    button.SetFocusStyle(ZtFSNone);  // a margin of one pixel
    button.SetAutoSize(true);
    button.grab();  // the first paint sizes the button
    const QFontMetrics metrics(button.ButtonFont());
    // Width is the 16 pixel image, a gap of 4, the text and one pixel of margin on either side;
    // height is the taller of image and text plus the same two pixels.
    EXPECT_EQ(button.size(),
              QSize(16 + 4 + metrics.horizontalAdvance(u"Start"_s) + 2, std::max(16, metrics.height()) + 2));

    // An index beyond the list: no image, the caption alone.
    TZtGraphicButton plain;
    plain.resize(60, 20);
    plain.SetGlyph(&images, 5);
    plain.SetColor(RGBToColor(0, 255, 0));
    plain.SetBorderColor(clNone);
    QImage shot = plain.grab().toImage();
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(0, 255, 0)) << "no frame";
    // The middle of the 60 by 20 button, where an image or caption would be drawn; this button has
    // no caption either, so the plain fill must show.
    EXPECT_EQ(shot.pixelColor(30, 10), QColor(0, 255, 0)) << "no image";
    plain.SetBorderColor(RGBToColor(255, 0, 0));
    shot = plain.grab().toImage();
    // The frame is one pixel wide: the corner has the border colour and the pixel diagonally
    // inside it already has the fill.
    EXPECT_EQ(shot.pixelColor(0, 0), QColor(255, 0, 0));
    EXPECT_EQ(shot.pixelColor(1, 1), QColor(0, 255, 0));

    QWidget parent;
    parent.resize(80, 40);
    parent.setAutoFillBackground(true);
    QPalette palette = parent.palette();
    palette.setColor(QPalette::Window, QColor(10, 20, 30));
    parent.setPalette(palette);
    // Owned by the parent widget, which deletes it at the end of the test.
    auto* transparent = new TZtGraphicButton(&parent);
    transparent->setGeometry(10, 10, 50, 20);
    transparent->SetColor(RGBToColor(255, 255, 255));
    transparent->SetBorderColor(clNone);
    transparent->SetTransparent(true);
    const QImage whole = parent.grab().toImage();
    // The point lies inside the button, which covers 10 to 59 across and 10 to 29 down, so seeing
    // the parent's colour there means the white fill was left out.
    EXPECT_EQ(whole.pixelColor(30, 20), QColor(10, 20, 30));
}
