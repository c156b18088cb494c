// The shared prompts on the program's start-up instance: the on-air confirmation, the sign-in loop
// in front of a guarded task, the files of a drop and what held modifier keys make of dropped
// items, and item icon images from icon data, icon files and album art.
#include "../app/startup_instance.h"

#include "audio/items/audio_model_classes.h"
#include "gui/dialogs/dialogs.h"
#include "gui/prompts/prompts.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/item/dummy_playlist_item.h"
#include "playlist/kinds/container_like_intf.h"
#include "playlist/playlist/playlist.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QMimeData>
#include <QtCore/QUrl>
#include <QtGui/QImage>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Builds a one-colour picture in memory and returns it encoded as PNG, so a test can tell by the
// colour alone which source an icon came from.
QByteArray Png(int iWidth, int iHeight, QColor iColor)
{
    QImage image(iWidth, iHeight, QImage::Format_ARGB32);
    image.fill(iColor);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    // The format has to be named, because a buffer has no file name from which Qt could infer it.
    image.save(&buffer, "PNG");
    return bytes;
}

// GoogleTest constructs a new fixture for each test, so each test works on a start-up instance of
// its own.
class PromptsTest : public ::testing::Test {
protected:
    TInstanceData* Instance() { return fInstance.get(); }
    // Makes an item on the fixture's instance that differs from the others only by its title. The
    // returned reference is made before the local one goes out of scope, so the item is held
    // throughout.
    Ref<IPlaylistItem> Item(const QString& iTitle)
    {
        Ref<TDummyPlaylistItem> item = Create<TDummyPlaylistItem>(fInstance.get());
        item->SetTitle(iTitle);
        return Ref<IPlaylistItem>(item.get());
    }
    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
};

}  // namespace

TEST_F(PromptsTest, OnAirModeIsConfirmedOnlyWhenTheOptionAsks)
{
    // Confirmation is the option's state, Answer what the operator would reply and Target the mode
    // requested; Asked and Changed are the expected outcome. In the first row Answer is false and
    // the mode still changes, because with the option off nobody is asked.
    struct Case {
        bool Confirmation;
        bool Answer;
        bool Target;
        bool Asked;
        bool Changed;
    } cases[] = {
        {false, false, true, false, true},
        {true, true, true, true, true},
        {true, false, true, true, false},
        {true, true, false, true, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(&c - cases));
        TGlobalOptions options = Instance()->GetOptions();
        if (c.Confirmation)
            options.Include(goOnAirConfirmation);
        else
            options.Exclude(goOnAirConfirmation);
        Instance()->SetOptions(options);
        // Starts from the opposite mode, so that a switch and a refusal differ: in the third row
        // the target is on, the answer is no, and the mode has to stay off.
        Instance()->SetOnAir(!c.Target);
        // Stays empty unless the callback runs, which is how the test knows whether a question was
        // put.
        QString asked;
        const bool result = ConfirmOnAirMode(Instance(), c.Target, [&](const QString& iQuestion) {
            asked = iQuestion;
            return c.Answer;
        });
        EXPECT_EQ(result, c.Changed);
        EXPECT_EQ(!asked.isEmpty(), c.Asked);
        if (c.Asked)
            EXPECT_EQ(asked, c.Target ? u"Enter ON AIR mode?"_s : u"Leave ON AIR mode?"_s);
        EXPECT_EQ(Instance()->GetOnAir(), c.Changed ? c.Target : !c.Target);
    }
}

TEST_F(PromptsTest, SignInIsAskedUntilAUserWhoMayDoTheTaskSignsIn)
{
    // Puts the configuration task behind the Admin level and gives Admin a password. The skin
    // editor task gets no level here, and the first check relies on that.
    Instance()->GetConfig()->WriteString(u"passwords"_s, u"UserTaskLevels"_s, u"Config"_s, u"Admin"_s);
    Instance()->GetConfig()->WritePassword(u"passwords"_s, u"LocalPasswords"_s, u"Admin"_s, u"secret"_s);

    // A task anyone may do asks nothing.
    int asks = 0;
    // Counts its calls and answers false, which means cancel. The first use expects no call at
    // all; the later ones expect the call and the abort that follows from it.
    const auto never = [&](QString&, QString&) { ++asks; return false; };
    EXPECT_NO_THROW(RequireUserTask(Instance(), utSkinEditor, never));
    EXPECT_EQ(asks, 0);

    // A wrong password is told and asked again; the right one lets the task go on.
    QStringList errors;
    const QStringList passwords = {u"guess"_s, u"secret"_s};
    // The counter is still 0 here and doubles as the index into the passwords: the first call
    // supplies "guess", the second "secret". That gives two questions and one error text.
    RequireUserTask(
        Instance(), utConfig,
        [&](QString&, QString& oPassword) {
            oPassword = passwords.value(asks++);
            return true;
        },
        [&](const QString& iText) { errors << iText; });
    EXPECT_EQ(asks, 2);
    EXPECT_EQ(errors.size(), 1);
    EXPECT_TRUE(Instance()->UserCanPerformTask(utConfig));

    // Cancel ends the operation silently; without a display the dialog counts as cancelled.
    Instance()->UserLogout();
    // The logout has to come first: the sign-in above still holds, and with it the task would go
    // on without a question and nothing would be thrown.
    EXPECT_THROW(RequireUserTask(Instance(), utConfig, never), ESilentAbort);
    // This switch is not part of the fixture, so it is set back right after the check; otherwise
    // it would stay on for later code in the same process.
    SetDialogsNonInteractive(true);
    EXPECT_THROW(RequireUserTask(Instance(), utConfig), ESilentAbort);
    SetDialogsNonInteractive(false);
    bool reached = false;
    // The guard has to swallow the silent abort, since an escaping exception would fail the test.
    // The flag stays false because the abort leaves the lambda before the assignment.
    GuiGuarded("test", [&] {
        RequireUserTask(Instance(), utConfig, never);
        reached = true;
    });
    EXPECT_FALSE(reached);
}

TEST_F(PromptsTest, DropsLeaveOutSideFilesAndModifierKeysRetypeOrWrapTheItems)
{
    QMimeData drop;
    drop.setUrls({QUrl::fromLocalFile(u"/music/a.mp3"_s), QUrl::fromLocalFile(u"/music/a.QMD"_s),
                  QUrl::fromLocalFile(u"/music/b.dbx"_s), QUrl(u"http://example.org/c.mp3"_s),
                  QUrl::fromLocalFile(u"/music/d.wav"_s)});
    // Of five URLs two remain, in their dropped order. The QMD and dbx files and the http address
    // are left out, and the upper-case QMD shows that the extension's case does not matter.
    EXPECT_EQ(GetDroppedFiles(&drop), (QStringList {u"/music/a.mp3"_s, u"/music/d.wav"_s}));
    EXPECT_TRUE(GetDroppedFiles(nullptr).isEmpty());

    // Only Ctrl+Shift and Alt get an entry, the latter with a name that is no item type. Ctrl
    // alone has none and must leave the items as they are.
    Instance()->GetConfig()->WriteString(u"gui"_s, u"ShiftStateItemTypes"_s, u"CtrlShift"_s, u"Jingle"_s);
    Instance()->GetConfig()->WriteString(u"gui"_s, u"ShiftStateItemTypes"_s, u"Alt"_s, u"NoSuchType"_s);
    // Each case needs a fresh list, because applying the modifiers changes the list in place.
    const auto dropped = [&] {
        Ref<IPlaylist> list = Instance()->GetFactory()->CreatePlaylist();
        list->Add(Item(u"One"_s).get());
        list->Add(Item(u"Two"_s).get());
        return list;
    };
    // In the Type column pitUnknown stands for "type unchanged", not for an expected type. The
    // Shift row does not use it, as its check looks into the container instead.
    struct Case {
        Qt::KeyboardModifiers Modifiers;
        int Count;
        TPlaylistItemType Type;
        bool Container;
    } cases[] = {
        {Qt::NoModifier, 2, pitUnknown, false},
        {Qt::ControlModifier | Qt::ShiftModifier, 2, pitJingle, false},
        {Qt::AltModifier, 2, pitUnknown, false},  // an unknown type changes nothing
        {Qt::ControlModifier, 2, pitUnknown, false},
        {Qt::ShiftModifier, 1, pitUnknown, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.Modifiers));
        Ref<IPlaylist> list = dropped();
        // Read before the modifiers are applied, as it is the expected type for the rows that
        // change nothing.
        const TPlaylistItemType before = list->GetItem(0)->GetItemType();
        ApplyDropShiftState(Instance(), list.get(), c.Modifiers);
        ASSERT_EQ(list->GetCount(), c.Count);
        if (c.Container) {
            // With Shift the two items become one container at position 0, whose own playlist
            // holds them in the same order, so "Two" is at index 1.
            const Ref<IContainerLikePlaylistItem> container
                = QueryRef<IContainerLikePlaylistItem>(list->GetItem(0).get());
            ASSERT_TRUE(container);
            EXPECT_EQ(container->GetTitle(), u"Container"_s);
            ASSERT_EQ(container->GetPlaylist()->GetCount(), 2);
            EXPECT_EQ(container->GetPlaylist()->GetItem(1)->GetTitle(), u"Two"_s);
        } else {
            const TPlaylistItemType expected = c.Type == pitUnknown ? before : c.Type;
            EXPECT_EQ(list->GetItem(0)->GetItemType(), expected);
            EXPECT_EQ(list->GetItem(1)->GetItemType(), expected);
        }
    }
}

TEST_F(PromptsTest, ItemIconsComeFromDataThenFileThenAlbumArt)
{
    QTemporaryDir folder;
    QFile file(folder.path() + u"/station.png"_s);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(Png(20, 20, Qt::blue));
    // Closing writes out what the file object still buffers, so the loader finds a complete
    // picture.
    file.close();
    const QByteArray art = Png(40, 40, Qt::green);

    // Has both icon data and an icon file; red in the result proves that the data wins over the
    // blue file.
    Ref<IPlaylistItem> withData = Item(u"Data"_s);
    withData->SetIconData(Png(64, 32, Qt::red));
    withData->SetIconFilename(u"station.png"_s);
    Ref<IPlaylistItem> withFile = Item(u"File"_s);
    withFile->SetIconFilename(u"station.png"_s);
    Ref<IPlaylistItem> bare = Item(u"Bare"_s);
    // Icon data that cannot be read makes the load fail, even though album art is offered as a
    // fallback.
    Ref<IPlaylistItem> broken = Item(u"Broken"_s);
    broken->SetIconData("not an image");
    // Item is a plain pointer, so the references above must outlive the table. Centre is left
    // empty in the rows that do not load, where the loop moves on before comparing it.
    struct Case {
        IPlaylistItem* Item;
        QByteArray Fallback;
        bool Loaded;
        QColor Centre;
    } cases[] = {
        {withData.get(), art, true, Qt::red},
        {withFile.get(), art, true, Qt::blue},
        {bare.get(), art, true, Qt::green},
        {bare.get(), {}, false, {}},
        {broken.get(), art, false, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Item->GetTitle().toStdString());
        QImage image;
        ASSERT_EQ(LoadItemIconImage(folder.path(), image, c.Item, false, 16, c.Fallback), c.Loaded);
        if (!c.Loaded)
            continue;
        // The result is a 16 by 16 square whatever the source: 20 by 20 and 40 by 40 shrink to it,
        // and 64 by 32 becomes 16 by 8 with empty bands above and below.
        EXPECT_EQ(image.size(), QSize(16, 16));
        EXPECT_EQ(image.pixelColor(8, 8), c.Centre);
    }
    // A wide image is centred on a transparent square; grey when asked.
    QImage image;
    ASSERT_TRUE(LoadItemIconImage(folder.path(), image, withData.get(), true, 16));
    // The scaled picture is 8 rows high and centred, so it covers rows 4 to 11: row 1 is in the
    // transparent band and row 8 in the picture.
    EXPECT_EQ(image.pixelColor(8, 1).alpha(), 0);
    const QColor grey = image.pixelColor(8, 8);
    EXPECT_EQ(grey.red(), grey.green());
    EXPECT_EQ(grey.green(), grey.blue());
    EXPECT_FALSE(LoadItemIconImage(folder.path(), image, nullptr, false, 16));
    // Bytes alone: a small image keeps its size, a large one is fitted.
    ASSERT_TRUE(LoadImageFromBytes(image, Png(10, 6, Qt::red), 16));
    EXPECT_EQ(image.size(), QSize(10, 6));
    ASSERT_TRUE(LoadImageFromBytes(image, Png(100, 50, Qt::red), 16));
    EXPECT_EQ(image.size(), QSize(16, 16));
    EXPECT_FALSE(LoadImageFromBytes(image, QByteArray(), 16));
}
