// The dialogs of the joystick, IO-Warrior and K8055 remotes, offscreen on remotes the program's
// start-up made from remote.ini: each shows the stored settings and command texts; Cancel leaves
// the remote as it was; OK gives it the edits (a text still being typed in a cell among them),
// which the remotes page saves and a second start-up reads back; the remotes page opens each from
// its row. Controllers are SDL's virtual joysticks and boards those of the stand-in for hidapi
// (tests/remote/test_hid_remote_fake.h). Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../remote/test_hid_remote_fake.h"
#include "remote_forms_support.h"

#include "app/factory/factory.h"
#include "classes/xml/strings.h"
#include "gui/remoteforms/usb_remote_forms.h"
#include "remote/joystick/sdl_joystick.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtGui/QValidator>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QMessageBox>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>

#include <SDL.h>

#include <functional>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;
using namespace remoteformstest;
using hidtest::TFakeBoard;
using hidtest::TFakeHID;

namespace {

// A controller SDL lists and opens like any other, with iButtons buttons, attached while it lives.
class TPad {
public:
    TPad(const char* iName, int iButtons)
    {
        SDL_VirtualJoystickDesc desc {};
        desc.version = SDL_VIRTUAL_JOYSTICK_DESC_VERSION;
        desc.type = SDL_JOYSTICK_TYPE_GAMECONTROLLER;
        desc.nbuttons = std::uint16_t(iButtons);
        desc.name = iName;
        const int index = SDL_JoystickAttachVirtualEx(&desc);
        fInstance = index >= 0 ? SDL_JoystickGetDeviceInstanceID(index) : -1;
        for (const TJoystickDeviceInfo& device : ListJoysticks())
            if (device.Name == QString::fromLatin1(iName))
                fID = device.ID;
    }
    ~TPad()
    {
        SDL_LockJoysticks();
        for (int i = 0; i < SDL_NumJoysticks(); ++i)
            if (SDL_JoystickGetDeviceInstanceID(i) == fInstance)
                SDL_JoystickDetachVirtual(i);
        SDL_UnlockJoysticks();
    }
    // Its ID in the device list; empty when SDL could not attach it.
    QString ID() const { return fID; }

private:
    SDL_JoystickID fInstance;
    QString fID;
};

TFakeBoard Board(const char* iPath, int iVendor, int iProduct, const wchar_t* iSerial, const wchar_t* iProduct_)
{
    TFakeBoard board;
    board.Path = iPath;
    board.VendorID = static_cast<unsigned short>(iVendor);
    board.ProductID = static_cast<unsigned short>(iProduct);
    board.Serial = iSerial;
    board.Manufacturer = L"Code Mercenaries";
    board.Product = iProduct_;
    return board;
}

TStartupOptions Options(const QByteArray& iRemotes)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"remote.ini"_s] = iRemotes;
    return options;
}

// The dialog the factory picks for the remote at iIndex, which must be a TForm.
template <class TForm>
std::unique_ptr<TForm> Open(TStartupInstance& iRun, int iIndex)
{
    std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(iRun, RemoteAt(iRun, iIndex).get());
    if (!form)
        return nullptr;
    EXPECT_EQ(&form->GetClassInfo(), &TForm::ClassInfo()) << form->GetClassInfo().Name().toStdString();
    return std::unique_ptr<TForm>(dynamic_cast<TForm*>(form.release()));
}

// Starts editing a text cell as one click does, and types iText into the open combo box without
// leaving the cell.
void Type(TRemoteCommandTree* iTree, int iRow, int iTextColumn, const QString& iText)
{
    // A tree edits only while it is on screen: its page brought to the front, its dialog shown.
    for (QWidget* w = iTree; w->parentWidget(); w = w->parentWidget())
        if (auto* tabs = qobject_cast<QTabWidget*>(w->parentWidget()->parentWidget()))
            tabs->setCurrentWidget(w);
    iTree->window()->show();
    iTree->setCurrentIndex(QModelIndex());
    iTree->setCurrentIndex(iTree->model()->index(iRow, iTextColumn + 1));
    auto* box = qobject_cast<QComboBox*>(iTree->indexWidget(iTree->currentIndex()));
    ASSERT_TRUE(box) << "no cell editor opened";
    box->setEditText(iText);
}

QStringList Column(TRemoteCommandTree* iTree, int iColumn, bool iVisibleOnly = true)
{
    QStringList texts;
    for (int i = 0; i < iTree->topLevelItemCount(); ++i)
        if (!iVisibleOnly || !iTree->topLevelItem(i)->isHidden())
            texts << iTree->topLevelItem(i)->text(iColumn);
    return texts;
}

// What the dialogs are checked against: each remote's settings as one text.
QString Settings(IInterface* iRemote)
{
    if (auto* pad = dynamic_cast<IJoystickRemote*>(iRemote)) {
        const TJoystickRemoteConfigData table = pad->GetConfigData();
        return u"id=%1 down1=%2 down2=%3 up12=%4"_s.arg(pad->GetGUID(), table.Commands[0][1], table.Commands[1][1],
                                                        table.Commands[11][0]);
    }
    if (auto* board = dynamic_cast<IIOWarriorRemote*>(iRemote)) {
        const TIOWarriorRemoteConfigData table = board->GetConfigData();
        return u"%1/%2 serial=%3 path=%4 on3=%5 off3=%6 on40=%7"_s.arg(board->GetVendorID())
            .arg(board->GetProductID())
            .arg(board->GetSerial(), board->GetPath(), table.Commands[3][1], table.Commands[3][0],
                 table.Commands[40][1]);
    }
    if (auto* card = dynamic_cast<IK8055Remote*>(iRemote)) {
        const TK8055RemoteConfigData table = card->GetConfigData();
        return u"address=%1 interval=%2 on1=%3 off3=%4"_s.arg(card->GetDeviceAddress())
            .arg(card->GetUpdateInterval())
            .arg(table.Commands[0][1], table.Commands[2][0]);
    }
    return u"<other kind>"_s;
}

QByteArray SavedRemotes(TStartupInstance& iRun)
{
    auto page = std::make_unique<TRemotesConfigPageForm>(nullptr, true, iRun.get());
    page->SaveSettings();
    return SavedPart(iRun, u"remote"_s);
}

class USBRemoteFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        try {
            InitJoysticks();
        } catch (const EJoystickError& e) {
            GTEST_SKIP() << e.what();
        }
        fTwelve = std::make_unique<TPad>("Sendalon Form Pad Twelve", 12);
        fFour = std::make_unique<TPad>("Sendalon Form Pad Four", 4);
        ASSERT_FALSE(fTwelve->ID().isEmpty() || fFour->ID().isEmpty()) << "SDL attached no virtual pad";
        fIOW24 = fHID.Add(Board("/dev/hidraw-iow24", 0x07C0, 0x1501, L"0000A1", L"IOWarrior24"));
        fHID.Add(Board("/dev/hidraw-k8055", 0x10CF, 0x5500, L"", L"K8055"));
        fIOW56 = fHID.Add(Board("/dev/hidraw-iow56", 0x07C0, 0x1503, L"0000C3", L"IOWarrior56"));
    }

    QByteArray Remotes() const
    {
        return "[Remote0]\nType=Joystick\nEnabled=off\nJoystickID=" + fTwelve->ID().toUtf8()
            + "\nDown1=PLAYER 1-1 START\nUp12=PLAYER 1-1 STOP\n"
              "[Remote1]\nType=IOWarrior\nEnabled=off\nVendorID=1984\nProductID=5376\nSerial=0000B2\n"
              "On3=CART 1 PLAY\nOff3=CART 1 STOP\nOn40=KEPT\n"
              "[Remote2]\nType=K8055\nEnabled=off\nDeviceAddress=2\nUpdateInterval=120\nPort1on=MARK ON\n"
              "Port3off=MARK OFF\n";
    }

    TFakeHID fHID;
    std::shared_ptr<TFakeBoard> fIOW24;
    std::shared_ptr<TFakeBoard> fIOW56;
    std::unique_ptr<TPad> fTwelve;
    std::unique_ptr<TPad> fFour;
};

struct TDialogCase {
    std::function<std::unique_ptr<TBaseConfigForm>(TStartupInstance&, int)> Open;
    const char* Shot;
    const char* Page;  // its first page's caption
    QString Stored;
    std::function<void(TBaseConfigForm*)> CheckShown;
    std::function<void(TBaseConfigForm*)> Edit;
    QString Edited;
};

// Each remote's dialog shows what its section holds; Cancel after edits leaves the remote as it
// was; OK stores the edits, an edit still open in a cell included; the remotes page saves them and
// a second start-up reads them back. What the dialog does not show stays: the release text of a
// button the newly chosen pad lacks, the texts of a pin the newly chosen model lacks.
TEST_F(USBRemoteFormsTest, EachDialogShowsStoresOnOkOnlyAndItsEditsSurviveARestart)
{
    TStartupInstance run(Options(Remotes()));
    const QString twelve = fTwelve->ID();
    const QString four = fFour->ID();
    const std::vector<TDialogCase> cases {
        {&Open<TJoystickRemoteConfigForm>, "remote_form_joystick", "General",
         u"id=%1 down1=PLAYER 1-1 START down2= up12=PLAYER 1-1 STOP"_s.arg(twelve),
         [&](TBaseConfigForm* iForm) {
             auto* form = static_cast<TJoystickRemoteConfigForm*>(iForm);
             EXPECT_EQ(form->windowTitle(), u"Joystick/Gamepad Configuration"_s);
             EXPECT_EQ(form->Joystick()->itemText(0), u"(First available device)"_s);
             EXPECT_EQ(form->Joystick()->currentText(), u"Sendalon Form Pad Twelve"_s);
             const QStringList rows = Column(form->Commands(), 0);
             EXPECT_EQ(rows.size(), 12);
             EXPECT_EQ(rows.value(11), u"12"_s);
             EXPECT_EQ(form->Commands()->Text(0, 0), u"PLAYER 1-1 START"_s);
             EXPECT_EQ(form->Commands()->Text(11, 1), u"PLAYER 1-1 STOP"_s);
         },
         [&](TBaseConfigForm* iForm) {
             auto* form = static_cast<TJoystickRemoteConfigForm*>(iForm);
             form->Joystick()->setCurrentText(u"Sendalon Form Pad Four"_s);
             ASSERT_EQ(form->Commands()->topLevelItemCount(), 4);
             EXPECT_EQ(form->Commands()->Text(0, 0), u"PLAYER 1-1 START"_s);
             Type(form->Commands(), 1, 0, u"PLAYER 1-2 START"_s);
         },
         u"id=%1 down1=PLAYER 1-1 START down2=PLAYER 1-2 START up12=PLAYER 1-1 STOP"_s.arg(four)},
        {&Open<TIOWarriorRemoteConfigForm>, "remote_form_iowarrior", "Device",
         u"1984/5376 serial=0000B2 path= on3=CART 1 PLAY off3=CART 1 STOP on40=KEPT"_s,
         [&](TBaseConfigForm* iForm) {
             auto* form = static_cast<TIOWarriorRemoteConfigForm*>(iForm);
             EXPECT_EQ(form->windowTitle(), u"IO-Warrior Configuration"_s);
             EXPECT_EQ(form->VendorID()->text(), u"07c0"_s);
             EXPECT_EQ(form->ProductID()->text(), u"1500"_s);
             EXPECT_EQ(form->Serial()->text(), u"0000B2"_s);
             EXPECT_EQ(form->Path()->text(), QString());
             // An IO-Warrior 40: pins 0 to 31.
             const QStringList pins = Column(form->Commands(), 0);
             EXPECT_EQ(pins.size(), 32);
             EXPECT_EQ(pins.value(3), u"P0.3 (4)"_s);
             EXPECT_EQ(pins.value(31), u"P3.7 (32)"_s);
             EXPECT_EQ(form->Commands()->Text(3, 0), u"CART 1 PLAY"_s);
             EXPECT_EQ(form->Commands()->Text(3, 1), u"CART 1 STOP"_s);
         },
         [&](TBaseConfigForm* iForm) {
             auto* form = static_cast<TIOWarriorRemoteConfigForm*>(iForm);
             form->ProductID()->setText(u"1501"_s);
             form->Serial()->setText(u"0000A1"_s);
             form->Path()->setText(u"/dev/hidraw-iow24"_s);
             Type(form->Commands(), 3, 1, u"CART 2 STOP"_s);
         },
         u"1984/5377 serial=0000A1 path=/dev/hidraw-iow24 on3=CART 1 PLAY off3=CART 2 STOP on40=KEPT"_s},
        {&Open<TK8055RemoteConfigForm>, "remote_form_k8055", "Device",
         u"address=2 interval=120 on1=MARK ON off3=MARK OFF"_s,
         [&](TBaseConfigForm* iForm) {
             auto* form = static_cast<TK8055RemoteConfigForm*>(iForm);
             EXPECT_EQ(form->windowTitle(), u"Configure K8055 Remote"_s);
             EXPECT_EQ(form->DeviceAddress()->value(), 2);
             EXPECT_EQ(form->UpdateInterval()->value(), 120);
             EXPECT_EQ(Column(form->PortOn(), 0),
                       (QStringList {u"Input 1"_s, u"Input 2"_s, u"Input 3"_s, u"Input 4"_s, u"Input 5"_s}));
             EXPECT_EQ(Column(form->PortOn(), 1), (QStringList {u"MARK ON"_s, {}, {}, {}, {}}));
             EXPECT_EQ(Column(form->PortOff(), 1), (QStringList {{}, {}, u"MARK OFF"_s, {}, {}}));
         },
         [&](TBaseConfigForm* iForm) {
             auto* form = static_cast<TK8055RemoteConfigForm*>(iForm);
             form->DeviceAddress()->stepBy(1);
             form->UpdateInterval()->stepBy(3);
             form->PortOn()->topLevelItem(0)->setText(1, u"NEXT"_s);
             Type(form->PortOff(), 2, 0, u"STOP ALL"_s);
         },
         u"address=3 interval=150 on1=NEXT off3=STOP ALL"_s},
    };
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const TDialogCase& c = cases[i];
        SCOPED_TRACE(c.Shot);
        Ref<IInterface> remote = RemoteAt(run, int(i));
        ASSERT_EQ(Settings(remote.get()), c.Stored);
        {
            std::unique_ptr<TBaseConfigForm> form = c.Open(run, int(i));
            ASSERT_TRUE(form);
            auto* pages = form->findChild<QTabWidget*>(u"pcMain"_s);
            ASSERT_TRUE(pages);
            EXPECT_EQ(pages->tabText(0), QString::fromLatin1(c.Page));
            c.CheckShown(form.get());
            // Every page the dialog shows.
            for (int page = 0; page < pages->count(); ++page)
                if (pages->isTabVisible(page)) {
                    pages->setCurrentIndex(page);
                    ShowAndShoot(form.get(), QString::fromLatin1(c.Shot) + u"_"_s + pages->widget(page)->objectName());
                }
            c.Edit(form.get());
            form->CancelClick();
            EXPECT_EQ(form->Result(), TConfigFormResult::cfrCancel);
            EXPECT_EQ(Settings(remote.get()), c.Stored) << "changed by Cancel";
        }
        std::unique_ptr<TBaseConfigForm> form = c.Open(run, int(i));
        ASSERT_TRUE(form);
        form->show();
        c.Edit(form.get());
        form->OkClick();
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(Settings(remote.get()), c.Edited) << "not stored by OK";
    }

    TStartupInstance again(Options(SavedRemotes(run)));
    for (std::size_t i = 0; i < cases.size(); ++i)
        EXPECT_EQ(Settings(RemoteAt(again, int(i)).get()), cases[i].Edited) << cases[i].Shot;
}

// From the remotes page: the operator focuses a remote's row and chooses "Configure"; its dialog
// opens modally; Cancel changes nothing, OK stores the edit.
TEST_F(USBRemoteFormsTest, TheRemotesPageOpensEachDialogFromItsRow)
{
    TStartupInstance run(Options(Remotes()));
    std::unique_ptr<TRemotesConfigPageForm> page = ShowRemotesPage(run);
    ASSERT_TRUE(page);
    struct TCase {
        int Index;
        const TClassInfo* Form;
        std::function<void(QWidget*)> Edit;
        std::function<QString(IInterface*)> Get;
        QString Stored, Edited;
    };
    const TCase cases[] = {
        {0, &TJoystickRemoteConfigForm::ClassInfo(),
         [](QWidget* iForm) { iForm->findChild<QComboBox*>(u"cbJoystick"_s)->setCurrentIndex(0); },
         [](IInterface* iRemote) { return dynamic_cast<IJoystickRemote*>(iRemote)->GetGUID(); }, fTwelve->ID(),
         QString()},
        {1, &TIOWarriorRemoteConfigForm::ClassInfo(),
         [](QWidget* iForm) { iForm->findChild<QLineEdit*>(u"edVendorID"_s)->setText(u"7c1"_s); },
         [](IInterface* iRemote) { return QString::number(dynamic_cast<IHIDRemote*>(iRemote)->GetVendorID()); },
         u"1984"_s, u"1985"_s},
        {2, &TK8055RemoteConfigForm::ClassInfo(),
         [](QWidget* iForm) { iForm->findChild<QSpinBox*>(u"udDeviceAddress"_s)->setValue(0); },
         [](IInterface* iRemote) { return QString::number(dynamic_cast<IK8055Remote*>(iRemote)->GetDeviceAddress()); },
         u"2"_s, u"0"_s},
    };
    for (const TCase& c : cases) {
        Ref<IInterface> remote = RemoteAt(run, c.Index);
        for (const char* button : {"btnCancel", "btnOk"}) {
            SCOPED_TRACE(std::string(c.Form->Name().toStdString()) + ", " + button);
            const TClassInfo* opened = ConfigureRow(page.get(), c.Index, [&](TBaseConfigForm* iDialog) {
                c.Edit(iDialog);
                iDialog->findChild<QPushButton*>(QString::fromLatin1(button))->click();
            });
            EXPECT_EQ(opened, c.Form) << (opened ? opened->Name().toStdString() : "no dialog opened");
            EXPECT_EQ(c.Get(remote.get()), std::string(button) == "btnOk" ? c.Edited : c.Stored);
        }
    }
}

// The vendor and product boxes take at most four hexadecimal digits; the rows shown are the pins
// of the model they name; an empty box stores 0 and loads back empty, "7c0" stores 1984.
TEST_F(USBRemoteFormsTest, TheIOWarriorDialogShowsThePinsOfTheModelItsBoxesName)
{
    TStartupInstance run(Options("[Remote0]\nType=IOWarrior\nEnabled=off\n"));
    auto form = Open<TIOWarriorRemoteConfigForm>(run, 0);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->VendorID()->text(), QString());
    EXPECT_EQ(form->Commands()->topLevelItemCount(), IOWARRIOR_MAX_IOPIN_COUNT);
    struct TCase {
        const char* Vendor;
        const char* Product;
        int Rows;
        const char* Last;  // the last row shown
    };
    const TCase cases[] = {
        {"07c0", "1501", 16, "P1.7 (16)"},  // IO-Warrior 24
        {"7c0", "1500", 32, "P3.7 (32)"},  // 40
        {"07C0", "1504", 19, "P3.7 (32)"},  // 28: pins 0-17 and 31
        {"07c0", "1505", 17, "P2.0 (17)"},  // 28L
        {"07c0", "1503", 50, "P6.1 (50)"},  // 56
        {"07c0", "1506", 81, "P11.1 (90)"},  // 100: 0-10, 16-83, 86, 89 (pin 90 has no row)
        {"07c0", "1502", 0, ""},  // unknown product
        {"1234", "1501", 0, ""},  // another vendor
        {"", "", 0, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.Vendor) + "/" + c.Product);
        form->VendorID()->setText(QString::fromLatin1(c.Vendor));
        form->ProductID()->setText(QString::fromLatin1(c.Product));
        EXPECT_EQ(form->VisibleRowCount(), c.Rows);
        EXPECT_EQ(Column(form->Commands(), 0).value(c.Rows - 1), QString::fromLatin1(c.Last));
    }
    ExpectValidation(form->VendorID()->validator(),
                     {{u"07c0"_s, QValidator::Acceptable},
                      {u"FFFF"_s, QValidator::Acceptable},
                      {u"10000"_s, QValidator::Invalid},
                      {u"7g"_s, QValidator::Invalid},
                      {u"$7c0"_s, QValidator::Invalid}});

    form->VendorID()->setText(u"7c0"_s);
    form->ProductID()->clear();
    form->OkClick();
    auto* remote = dynamic_cast<IHIDRemote*>(RemoteAt(run, 0).get());
    EXPECT_EQ(remote->GetVendorID(), 1984);
    EXPECT_EQ(remote->GetProductID(), 0);
    form = Open<TIOWarriorRemoteConfigForm>(run, 0);
    EXPECT_EQ(form->VendorID()->text(), u"07c0"_s);
    EXPECT_EQ(form->ProductID()->text(), QString());
}

// Runs iAnswer on the "Select Device" list once it shows, while iAction runs.
void AnswerDeviceList(const std::function<void()>& iAction, const std::function<void(QDialog*)>& iAnswer,
                      QStringList& oShown)
{
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        timer.stop();
        auto* list = dialog->findChild<QListWidget*>(u"lbItems"_s);
        for (int i = 0; list && i < list->count(); ++i)
            oShown << list->item(i)->text();
        EXPECT_EQ(dialog->windowTitle(), u"Select Device"_s);
        iAnswer(dialog);
    });
    timer.start(10);
    iAction();
    timer.stop();
}

// "Select Device..." lists the IO-Warrior boards only, as "vendor product manufacturer product
// serial"; the chosen one's IDs, serial number and path go into the boxes and its pins are shown;
// Cancel changes nothing.
TEST_F(USBRemoteFormsTest, SelectDeviceListsTheIOWarriorBoardsAndTakesTheChosenOne)
{
    TStartupInstance run(Options("[Remote0]\nType=IOWarrior\nEnabled=off\nVendorID=1984\nProductID=5377\n"));
    auto form = Open<TIOWarriorRemoteConfigForm>(run, 0);
    ASSERT_TRUE(form);
    const QStringList boards {u"07c0 1501 Code Mercenaries IOWarrior24 0000A1"_s,
                              u"07c0 1503 Code Mercenaries IOWarrior56 0000C3"_s};
    QStringList shown;
    AnswerDeviceList([&] { form->SelectDeviceButton()->click(); }, [](QDialog* iDialog) { iDialog->reject(); }, shown);
    EXPECT_EQ(shown, boards);
    EXPECT_EQ(form->ProductID()->text(), u"1501"_s);
    EXPECT_EQ(form->Path()->text(), QString());

    shown.clear();
    AnswerDeviceList([&] { form->SelectDeviceButton()->click(); },
                     [](QDialog* iDialog) {
                         iDialog->findChild<QListWidget*>(u"lbItems"_s)->setCurrentRow(1);
                         iDialog->accept();
                     },
                     shown);
    EXPECT_EQ(shown, boards);
    EXPECT_EQ(form->VendorID()->text(), u"07c0"_s);
    EXPECT_EQ(form->ProductID()->text(), u"1503"_s);
    EXPECT_EQ(form->Serial()->text(), u"0000C3"_s);
    EXPECT_EQ(form->Path()->text(), u"/dev/hidraw-iow56"_s);
    EXPECT_EQ(form->VisibleRowCount(), 50);
    form->OkClick();
    auto* remote = dynamic_cast<IHIDRemote*>(RemoteAt(run, 0).get());
    EXPECT_EQ(remote->GetProductID(), 0x1503);
    EXPECT_EQ(remote->GetPath(), u"/dev/hidraw-iow56"_s);
}

// With no board of the model attached, "Select Device..." says so instead of showing nothing,
// and the boxes keep what they held.
TEST_F(USBRemoteFormsTest, SelectDeviceWithoutABoardSaysSo)
{
    TStartupInstance run(Options("[Remote0]\nType=IOWarrior\nEnabled=off\nVendorID=1984\nProductID=5377\n"));
    auto form = Open<TIOWarriorRemoteConfigForm>(run, 0);
    ASSERT_TRUE(form);
    fHID.Plug(fIOW24, false);
    fHID.Plug(fIOW56, false);
    QString title;
    QString text;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
        if (!box)
            return;
        timer.stop();
        title = box->windowTitle();
        text = box->text();
        box->accept();
    });
    timer.start(10);
    form->SelectDeviceButton()->click();
    timer.stop();
    EXPECT_EQ(title, u"Information"_s);
    EXPECT_EQ(text, u"No device found."_s);
    EXPECT_EQ(form->ProductID()->text(), u"1501"_s);
    EXPECT_EQ(form->Path()->text(), QString());
}

// The controller entries: "(First available device)" offers all 256 buttons and stores an empty
// ID; a controller that is not attached stays the remote's (it used to fall back to the first
// entry, so OK forgot it); one click on a text cell opens the command list.
TEST_F(USBRemoteFormsTest, TheJoystickDialogKeepsAControllerThatIsNotAttached)
{
    TStartupInstance run(Options("[Remote0]\nType=Joystick\nEnabled=off\nJoystickID=/dev/input/by-id/gone-joystick\n"
                                 "Down300=IGNORED\n"));
    auto form = Open<TJoystickRemoteConfigForm>(run, 0);
    ASSERT_TRUE(form);
    QStringList entries;
    for (int i = 0; i < form->Joystick()->count(); ++i)
        entries << form->Joystick()->itemText(i);
    ASSERT_GE(entries.size(), 4);
    EXPECT_EQ(entries.first(), u"(First available device)"_s);
    EXPECT_TRUE(entries.contains(u"Sendalon Form Pad Twelve"_s) && entries.contains(u"Sendalon Form Pad Four"_s))
        << entries.join(u", "_s).toStdString();
    EXPECT_EQ(form->Joystick()->currentText(), u"/dev/input/by-id/gone-joystick (not attached)"_s);
    EXPECT_EQ(form->Commands()->topLevelItemCount(), MAX_JOYSTICK_BUTTON);
    form->OkClick();
    auto* remote = dynamic_cast<IJoystickRemote*>(RemoteAt(run, 0).get());
    EXPECT_EQ(remote->GetGUID(), u"/dev/input/by-id/gone-joystick"_s);

    form = Open<TJoystickRemoteConfigForm>(run, 0);
    form->show();
    form->Joystick()->setCurrentIndex(0);
    EXPECT_EQ(form->Commands()->topLevelItemCount(), MAX_JOYSTICK_BUTTON);
    EXPECT_EQ(Column(form->Commands(), 0).last(), u"256"_s);
    form->Commands()->setCurrentIndex(form->Commands()->model()->index(255, 1));
    auto* box = qobject_cast<QComboBox*>(form->Commands()->indexWidget(form->Commands()->currentIndex()));
    ASSERT_TRUE(box);
    EXPECT_TRUE(box->isEditable());
    QStringList offered;
    for (int i = 0; i < box->count(); ++i)
        offered << box->itemText(i);
    EXPECT_EQ(offered, run->GetCommandList()->ToStringArray());
    // The button column is no text to edit.
    form->Commands()->setCurrentIndex(form->Commands()->model()->index(3, 0));
    EXPECT_EQ(form->Commands()->indexWidget(form->Commands()->currentIndex()), nullptr);
    Type(form->Commands(), 255, 1, u"LAST"_s);
    form->OkClick();
    EXPECT_EQ(remote->GetGUID(), QString());
    EXPECT_EQ(remote->GetConfigData().Commands[255][0], u"LAST"_s);
}

// The K8055's address runs from 0 to 3 and its interval from 0 to 1000 in steps of 10; an interval
// stored above that range is shown and kept as it is.
TEST_F(USBRemoteFormsTest, TheK8055DialogKeepsAnIntervalAboveItsRange)
{
    TStartupInstance run(Options("[Remote0]\nType=K8055\nEnabled=off\nDeviceAddress=1\nUpdateInterval=5000\n"));
    auto form = Open<TK8055RemoteConfigForm>(run, 0);
    ASSERT_TRUE(form);
    EXPECT_EQ(form->DeviceAddress()->minimum(), 0);
    EXPECT_EQ(form->DeviceAddress()->maximum(), 3);
    EXPECT_EQ(form->UpdateInterval()->singleStep(), 10);
    EXPECT_EQ(form->UpdateInterval()->value(), 5000);
    form->OkClick();
    auto* remote = dynamic_cast<IK8055Remote*>(RemoteAt(run, 0).get());
    EXPECT_EQ(remote->GetUpdateInterval(), 5000);
    EXPECT_EQ(remote->GetDeviceAddress(), 1);

    TStartupInstance plain(Options("[Remote0]\nType=K8055\nEnabled=off\n"));
    auto limited = Open<TK8055RemoteConfigForm>(plain, 0);
    ASSERT_TRUE(limited);
    EXPECT_EQ(limited->UpdateInterval()->value(), 50);
    EXPECT_EQ(limited->UpdateInterval()->maximum(), 1000);
    limited->UpdateInterval()->setValue(4000);
    limited->DeviceAddress()->setValue(9);
    limited->OkClick();
    remote = dynamic_cast<IK8055Remote*>(RemoteAt(plain, 0).get());
    EXPECT_EQ(remote->GetUpdateInterval(), 1000);
    EXPECT_EQ(remote->GetDeviceAddress(), 3);
    limited.reset();
}

}  // namespace
