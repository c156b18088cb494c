// Helper windows on the offscreen platform: the "Windows" menu's list from the factory, the kept
// placement (maximised included) and the window's independence from the main window; the skin
// editor on a real skin file: loading, the actions' states, a colour chosen for the caret line,
// saving that reloads the skin manager, the question on closing, a file that cannot be written
// (screenshot test_gui_helperwin_skin_editor.png next to the binary). The instance is the one the
// program's start-up makes, with its layout and skin module.
#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "gui/config/colour_dialog.h"
#include "gui/dialogs/dialogs.h"
#include "gui/helperwin/base_helper_window.h"
#include "gui/helperwin/layout_skin_module.h"
#include "gui/helperwin/skin_editor.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtGui/QTextBlock>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolBar>
#include <QtWidgets/QTreeWidget>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;

namespace {

// Inherits the base form's constructors and adds nothing, so the class ID given to it is all that
// tells two of these windows apart. What the tests see in it is therefore the behaviour of the
// base form itself.
class TPlainHelperWindow final : public TBaseHelperWindowForm {
public:
    using TBaseHelperWindowForm::TBaseHelperWindowForm;
};

// Builds a registrable window class around TPlainHelperWindow. An empty iAvailable is allowed and
// stays empty in the configuration, which is how a class without an availability test is
// described.
THelperWindowClassConfig PlainClass(const QString& iID, std::function<bool(IInstanceData*)> iAvailable)
{
    THelperWindowClassConfig config;
    config.ID = iID;
    config.Description = iID + u" window"_s;
    config.IsAvailable = std::move(iAvailable);
    // The ID is captured by value because Create runs after this function has returned, when the
    // caller's temporary string is gone. The window comes back as a bare pointer for the caller to
    // own.
    config.Create = [iID](IInstanceData* iInstance, TSkinManager* iSkins) -> TBaseHelperWindowForm* {
        return new TPlainHelperWindow(iInstance, iSkins, iID);
    };
    return config;
}

// Keeps the order of the list, so a caller that does not care about order has to sort the result.
QStringList IDs(const QList<Ref<IHelperFormAdapter>>& iList)
{
    QStringList ids;
    for (const auto& adapter : iList)
        ids << adapter->GetClassID();
    return ids;
}

TEST(HelperWindows, TheMenuListsTheRegisteredClassesThatAreAvailable)
{
    startuptest::TStartupInstance run;
    TInstanceData* instance = run.instance();
    IFactory* factory = FactoryOf(instance);
    ASSERT_NE(factory, nullptr);
    // The skin editor comes with the program's layout and skin module.
    ASSERT_TRUE(run.Module<TLayoutSkinModule>()) << "the program made no layout and skin module";
    // The local reference ends with the lambda, so the adapters listed further down live on the
    // reference held by the factory.
    const auto add = [&](THelperWindowClassConfig iConfig) {
        Ref<IFactoryClass> adapter(new TBaseHelperWindowFormAdapter(std::move(iConfig)));
        factory->RegisterClass(IID_IHelperWindowForm, adapter.get(), 0);
    };
    // The four classes cover each outcome of the availability test: none given, false, an
    // exception, and an answer that depends on the instance. The first and last must be listed;
    // the one that throws must only drop out, without stopping the listing of the others.
    add(PlainClass(u"Always"_s, {}));
    add(PlainClass(u"NoDevice"_s, [](IInstanceData*) { return false; }));
    add(PlainClass(u"Broken"_s, [](IInstanceData*) -> bool { throw std::runtime_error("no answer"); }));
    add(PlainClass(u"ForThisInstance"_s, [&](IInstanceData* iFor) { return iFor == instance; }));

    const auto available = AvailableHelperWindows(factory, instance);
    QStringList ids = IDs(available);
    // Sorting makes the check independent of the order of registration. Of the four classes added
    // two remain, and with the skin editor that gives three IDs.
    ids.sort();
    EXPECT_EQ(ids, (QStringList {u"Always"_s, u"ForThisInstance"_s, u"SkinEditor"_s}));
    for (const auto& adapter : available) {
        if (adapter->GetClassID() != u"SkinEditor"_s)
            continue;
        EXPECT_EQ(adapter->GetClassDescription(), u"Skin Editor"_s);
        EXPECT_EQ(adapter->GetUserTask(), utSkinEditor);
        // The adapter hands over a new window without an owner, so the unique_ptr has to delete it
        // at the end of the pass.
        std::unique_ptr<TBaseHelperWindowForm> window(adapter->CreateForm(instance, nullptr));
        ASSERT_NE(dynamic_cast<TSkinEditorHelperWindowForm*>(window.get()), nullptr);
        // Its own window, with no owner: it stays when the main window is minimised.
        EXPECT_EQ(window->parentWidget(), nullptr);
        EXPECT_TRUE(window->isWindow());
    }
    EXPECT_TRUE(AvailableHelperWindows(nullptr, instance).isEmpty());
}

TEST(HelperWindows, PlacementIsKeptUnderTheClassIDMaximisedIncluded)
{
    startuptest::TStartupInstance run;
    TInstanceData* instance = run.instance();
    const QRect normal(120, 90, 500, 300);
    {
        // This window lives only in the inner block. It is closed and destroyed before the second
        // one is made, so the placement can reach the second only through the configuration.
        TPlainHelperWindow window(instance, nullptr, u"PlacementTest"_s);
        window.show();
        // The normal geometry is set before maximising, so there is a size to go back to. The
        // stored Width must then be 500, the normal width, and not that of the maximised window.
        window.setGeometry(normal);
        window.showMaximized();
        QCoreApplication::processEvents();
        window.close();
    }
    IConfiguration* config = instance->GetConfig();
    // The defaults, false and 0, differ from the expected values, so an entry that was never
    // written fails the check.
    EXPECT_TRUE(config->ReadOnOff(u"position"_s, u"PlacementTest"_s, u"Maximized"_s, false));
    EXPECT_EQ(config->ReadInteger(u"position"_s, u"PlacementTest"_s, u"Width"_s, 0), normal.width());

    TPlainHelperWindow again(instance, nullptr, u"PlacementTest"_s);
    again.show();
    QCoreApplication::processEvents();
    EXPECT_TRUE(again.isMaximized());
    again.showNormal();
    QCoreApplication::processEvents();
    // Only the size, 500 by 300, is compared after restoring; the position is left out.
    EXPECT_EQ(again.geometry().size(), normal.size());
    // Another class keeps its own placement.
    EXPECT_FALSE(config->ReadOnOff(u"position"_s, u"OtherClass"_s, u"Maximized"_s, false));
}

// ---------------------------------------------------------------------------------------------
// The skin editor

const QByteArray kSkin = "; the studio's look\r\n[Buttons]\r\nButtonBorder=#C0C0C0\r\nCaption=\r\n";

// Gives each test its own folder, skin file and skin manager, and counts the manager's change
// notifications in fReloads. A test can thus tell a save that reloaded the skin from one that did
// not.
class SkinEditorTest : public ::testing::Test {
protected:
    // The order matters: the file has to exist before the manager is constructed on it, and the
    // counter is cleared before the listener that raises it is added.
    void SetUp() override
    {
        ASSERT_TRUE(fDir.isValid());
        fSkinFile = fDir.filePath(u"skin.ini"_s);
        WriteSkin(kSkin);
        fSkins = std::make_unique<TSkinManager>(fSkinFile);
        fReloads = 0;
        fListener = fSkins->AddChangeListener([this] { ++fReloads; });
        SetDialogsNonInteractive(true);
    }
    // The listener captures the fixture, so it is removed while both the fixture and the manager
    // still exist.
    void TearDown() override { fSkins->RemoveChangeListener(fListener); }
    // The file is opened without text translation, so the CR LF pairs reach the disk as given, and
    // it is closed on return, before anyone reads it. A failed ASSERT leaves only this helper, not
    // the calling test.
    void WriteSkin(const QByteArray& iBytes)
    {
        QFile f(fSkinFile);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
        f.write(iBytes);
    }
    // Returns the raw bytes, line breaks included. A file that cannot be opened gives an empty
    // array, the same as an empty file.
    QByteArray SkinOnDisk() const
    {
        QFile f(fSkinFile);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }
    // Lines count from 0. In kSkin 0 is the remark, 1 the section, 2 ButtonBorder, 3 Caption and 4
    // the empty line after the last break.
    static void CaretToLine(TSkinEditorHelperWindowForm& iEditor, int iLine)
    {
        QTextCursor cursor(iEditor.Editor()->document()->findBlockByNumber(iLine));
        iEditor.Editor()->setTextCursor(cursor);
    }
    // Asks the skin manager and not the file, so it shows what a reload has taken in.
    QString BorderValue() const
    {
        return fSkins->GetSectionValues(u"Buttons"_s)->ReadString(u"ButtonBorder"_s, QString());
    }

    QTemporaryDir fDir;
    QString fSkinFile;
    std::unique_ptr<TSkinManager> fSkins;
    int fReloads = 0;
    int fListener = 0;
    startuptest::TStartupInstance fRun;
    // Must stay declared after fRun: members are initialised in the order of declaration, and this
    // one is read from fRun.
    TInstanceData* fInstance = fRun.instance();
};

TEST_F(SkinEditorTest, AColourChosenForALineIsSavedAndTheSkinReloads)
{
    TSkinEditorHelperWindowForm editor(fInstance, fSkins.get());
    editor.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(editor.windowTitle(), u"Skin Editor"_s);
    EXPECT_EQ(editor.Editor()->toPlainText(), QString::fromUtf8(kSkin).replace(u"\r\n"_s, u"\n"_s));
    EXPECT_FALSE(editor.IsModified());
    EXPECT_FALSE(editor.SaveAction()->isEnabled());

    // Which lines have a name: Select Color follows the caret.
    struct TLineCase {
        int Line;
        bool Named;
    };
    for (const TLineCase& c : {TLineCase {0, false}, TLineCase {1, false}, TLineCase {2, true}, TLineCase {3, true},
                               TLineCase {4, false}}) {
        CaretToLine(editor, c.Line);
        EXPECT_EQ(editor.SelectColorAction()->isEnabled(), c.Named) << "line " << c.Line;
    }

    // The chooser gets the line's colour and picks a skin palette entry.
    CaretToLine(editor, 2);
    TColorConfig offered;
    // Takes the place of the colour dialog. The parameter carries the line's colour in and the
    // choice out, and the result says whether the choice was accepted.
    editor.ColorChooser = [&](TColorConfig& ioColor) {
        offered = ioColor;
        ioColor = TColorConfig(scButtonActiveBackground);
        return true;
    };
    editor.SelectColorAction()->trigger();
    EXPECT_TRUE(offered.SameAs(TColorConfig(u"#C0C0C0"_s)));
    const QString entry = TColorConfig(scButtonActiveBackground).ToString();
    EXPECT_EQ(editor.Editor()->document()->findBlockByNumber(2).text(), u"ButtonBorder="_s + entry);
    EXPECT_TRUE(editor.IsModified());
    EXPECT_TRUE(editor.SaveAction()->isEnabled());
    // A cancelled choice changes nothing.
    editor.ColorChooser = [](TColorConfig& ioColor) {
        // The colour is changed although the choice is refused, so the editor has to go by the
        // result and not by the parameter.
        ioColor = TColorConfig(u"#FF0000"_s);
        return false;
    };
    editor.SelectColorAction()->trigger();
    EXPECT_EQ(editor.Editor()->document()->findBlockByNumber(2).text(), u"ButtonBorder="_s + entry);

    const QString screenshot = QCoreApplication::applicationDirPath() + u"/test_gui_helperwin_skin_editor.png"_s;
    ASSERT_TRUE(editor.grab().save(screenshot));

    // The count is compared with its value just before saving, so only the reload caused by this
    // save is measured: exactly one.
    const int before = fReloads;
    editor.SaveAction()->trigger();
    EXPECT_FALSE(editor.IsModified());
    EXPECT_FALSE(editor.SaveAction()->isEnabled());
    EXPECT_EQ(fReloads, before + 1);
    EXPECT_EQ(BorderValue(), entry);
    // The file keeps its line breaks.
    EXPECT_EQ(SkinOnDisk(), "; the studio's look\r\n[Buttons]\r\nButtonBorder=" + entry.toUtf8() + "\r\nCaption=\r\n");
}

TEST_F(SkinEditorTest, SelectColorOpensTheColourDialogOfEveryKind)
{
    TSkinEditorHelperWindowForm editor(fInstance, fSkins.get());
    editor.show();
    QCoreApplication::processEvents();
    CaretToLine(editor, 2);
    // The dialog opens on the line's colour; its skin palette tab picks an entry of that kind,
    // which a plain colour picker could not give.
    struct TCase {
        const char* Name;
        bool Ok;
        QString Line;
    } cases[] = {
        {"Cancel", false, u"ButtonBorder=#C0C0C0"_s},
        {"OK", true, u"ButtonBorder="_s + TColorConfig(scButtonActiveBackground).ToString()},
    };
    // Cancel has to come first. Both cases use the same editor, and the line must still hold
    // #C0C0C0 when the second dialog opens.
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        bool seen = false;
        QString offered;
        // Queued before the action is triggered, because trigger() returns only once the modal
        // dialog is closed; the timer fires inside the dialog's own event loop. If no such dialog
        // is active, seen stays false and the check below fails.
        QTimer::singleShot(0, &editor, [&] {
            auto* dialog = dynamic_cast<TEditColorConfigForm*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            seen = true;
            offered = dialog->ColorText()->text();
            dialog->SetTab(cdtDynamic);
            // The palette entry's enum value serves as the row number, so the list must show its
            // entries in the order of the enum.
            dialog->ColorList()->setCurrentItem(dialog->ColorList()->topLevelItem(int(scButtonActiveBackground)));
            if (c.Ok)
                dialog->accept();
            else
                dialog->reject();
        });
        editor.SelectColorAction()->trigger();
        EXPECT_TRUE(seen);
        EXPECT_EQ(offered, TColorConfig(u"#C0C0C0"_s).ToString());
        EXPECT_EQ(editor.Editor()->document()->findBlockByNumber(2).text(), c.Line);
        EXPECT_EQ(editor.IsModified(), c.Ok);
    }
}

TEST_F(SkinEditorTest, ClosingWithUnsavedChangesAsks)
{
    struct TCase {
        bool Answer;
        bool Saved;
    };
    for (const TCase& c : {TCase {false, false}, TCase {true, true}}) {
        SCOPED_TRACE(c.Answer);
        // Restores file and manager for each pass, so that text saved in one case cannot be found
        // in the next.
        WriteSkin(kSkin);
        fSkins->Reload();
        TSkinEditorHelperWindowForm editor(fInstance, fSkins.get());
        QStringList asked;
        editor.SaveQuestion = [&](const QString& iQuestion) {
            asked << iQuestion;
            return c.Answer;
        };
        editor.show();
        editor.Editor()->appendPlainText(u"Extra=#FFFFFF"_s);
        editor.close();
        EXPECT_EQ(asked, QStringList {u"Save changes to skin.ini?"_s});
        EXPECT_EQ(SkinOnDisk().contains("Extra=#FFFFFF"), c.Saved);
    }
    // Nothing changed: no question.
    TSkinEditorHelperWindowForm editor(fInstance, fSkins.get());
    int asked = 0;
    // Counts the call and then answers yes; the comma operator returns its right side.
    editor.SaveQuestion = [&](const QString&) { return ++asked, true; };
    editor.show();
    editor.close();
    EXPECT_EQ(asked, 0);
}

TEST_F(SkinEditorTest, AFileThatCannotBeWrittenKeepsTheTextModified)
{
    // The skin file's name is taken by a folder: the write fails whoever runs the test.
    const QString blocked = fDir.filePath(u"blocked.ini"_s);
    ASSERT_TRUE(QDir().mkpath(blocked + u"/skin.ini"_s));
    // A separate manager with its own listener is used here; the fixture's manager keeps its
    // readable file. The folder in place of a file gives an empty editor, not an error.
    TSkinManager skins(blocked + u"/skin.ini"_s);
    int reloads = 0;
    const int id = skins.AddChangeListener([&] { ++reloads; });
    TSkinEditorHelperWindowForm editor(fInstance, &skins);
    EXPECT_TRUE(editor.Editor()->toPlainText().isEmpty());
    editor.Editor()->insertPlainText(u"[Buttons]\nButtonBorder=#000000\n"_s);
    EXPECT_FALSE(editor.Save());
    EXPECT_TRUE(editor.IsModified());
    EXPECT_EQ(reloads, 0);
    // The listener refers to the local counter, so it is removed before that goes out of scope.
    skins.RemoveChangeListener(id);
}

TEST_F(SkinEditorTest, FindMovesToTheNextMatchAndWrapsAround)
{
    TSkinEditorHelperWindowForm editor(fInstance, fSkins.get());
    editor.FindPrompt = [](QString& ioText) {
        ioText = u"Caption"_s;
        return true;
    };
    CaretToLine(editor, 3);
    // The only "Caption" lies before the end of the text, so a search from here can find it only
    // by starting again from the top.
    editor.Editor()->moveCursor(QTextCursor::End);
    editor.Find();
    EXPECT_EQ(editor.Editor()->textCursor().selectedText(), u"Caption"_s);
    EXPECT_EQ(editor.Editor()->textCursor().blockNumber(), 3);
}

TEST_F(SkinEditorTest, TheEditorTakesTheSkinsWindowColoursInEitherMode)
{
    QColor lightBase;
    // Light has to come first, since the dark pass compares its background with the one kept from
    // the light pass.
    for (TSkinMode mode : {smLight, smDark}) {
        SCOPED_TRACE(int(mode));
        // The mode is set before the editor is constructed; a switch while an editor is open is
        // not covered here.
        fSkins->SetMode(mode);
        TSkinEditorHelperWindowForm editor(fInstance, fSkins.get());
        editor.show();
        QCoreApplication::processEvents();
        const QColor base = editor.Editor()->palette().color(QPalette::Base);
        const QColor text = editor.Editor()->palette().color(QPalette::Text);
        EXPECT_EQ(base, ToQColor(fSkins->GetEffectiveColor(TColorConfig(syscolWindow))));
        EXPECT_EQ(text, ToQColor(fSkins->GetEffectiveColor(TColorConfig(syscolWindowText))));
        EXPECT_NE(base, text);
        if (mode == smLight)
            lightBase = base;
        else
            EXPECT_NE(base, lightBase) << "the editor did not follow the dark mode";
        editor.close();
    }
}

}  // namespace
