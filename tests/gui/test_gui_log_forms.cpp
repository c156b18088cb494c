// The dialogs of the now-playing outputs and the system-log outputs, and the "Logging" page,
// offscreen on the program's start-up instance: the factory finds each kind's dialog for an
// output the station's configuration made; a dialog shows the stored settings, OK stores the
// edits and Cancel leaves the output as it was; the shared pages carry the scope, item types,
// 256 region rows and options (nothing ticked: an empty region set); the "..." buttons change the
// edit only when a name was chosen; a broken pattern is refused; the page writes the list back
// to part "logging". Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../app/startup_instance.h"
#include "gui_shots.h"

#include "app/syslog/log_interfaces.h"
#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/configobj/config_object_list.h"
#include "classes/texts/byte_set.h"
#include "gui/config/dialog_base.h"
#include "gui/config/list_tree.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/dialogs/select_items.h"
#include "gui/logforms/log_interface_forms.h"
#include "gui/logforms/log_forms_common.h"
#include "gui/logforms/log_interfaces_page.h"
#include "gui/logforms/system_log_forms.h"
#include "logging/nowplaying/http_log_interface.h"
#include "logging/sysout/system_log_outputs.h"
#include "playlist/outputs/base_log_interface.h"
#include "remote/dhd/dhd_rest_log.h"
#include "remote/netlog/network_log_interfaces.h"
#include "remote/rest/rest_log_interface.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QProcess>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTableWidget>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

// The size is the larger of hint and minimum in each direction: a hint of 400 x 600 gives 520 x
// 600. The form stays shown afterwards, and its current tab is the one in the picture.
void Screenshot(QWidget* iForm, const QString& iName)
{
    iForm->resize(iForm->sizeHint().expandedTo(QSize(520, 480)));
    // Shown and laid out first: a page never shown has its scroll bars where they were made.
    iForm->show();
    QApplication::processEvents();
    guitest::SaveScreenshot(iForm, iName);
}

// The texts a linked control shows.
QString Shown(QWidget* iControl)
{
    if (auto* edit = qobject_cast<QLineEdit*>(iControl))
        return edit->text();
    if (auto* memo = qobject_cast<QPlainTextEdit*>(iControl))
        return memo->toPlainText();
    // For an editable box this is the text in its edit, which need not be one of the listed
    // entries.
    if (auto* combo = qobject_cast<QComboBox*>(iControl))
        return combo->currentText();
    // Also reached for a null control, since the casts then give null. The comparison fails with a
    // readable text instead of a crash.
    return u"<not a text control>"_s;
}

// Replaces the whole text at once, without key events. A control of another type is left alone
// without a word, as is a combo box that is not editable; the stored field compared afterwards
// gives that away.
void Type(QWidget* iControl, const QString& iText)
{
    if (auto* edit = qobject_cast<QLineEdit*>(iControl))
        edit->setText(iText);
    else if (auto* memo = qobject_cast<QPlainTextEdit*>(iControl))
        memo->setPlainText(iText);
    else if (auto* combo = qobject_cast<QComboBox*>(iControl))
        combo->setEditText(iText);
}

// Reads a setting from the object itself by its key, past any dialog, so a test sees what was
// really stored. A null object or one without fields gives the marker text.
QString Field(IInterface* iObject, const QString& iKey)
{
    auto* object = dynamic_cast<ISerializable*>(iObject);
    return object ? object->GetField(iKey).toString() : u"<not serializable>"_s;
}

// One output of each kind, off, with one text setting each.
const QByteArray kLogging = "[LogInterface0]\nType=File\nEnabled=off\nFilename=logs/np.txt\nFormat=%a - %b\n"
                            "Regions=0,3\n"
                            "[LogInterface1]\nType=XML\nEnabled=off\nFilename=np.xml\n"
                            "[LogInterface2]\nType=Database\nEnabled=off\nStatement=INSERT INTO np VALUES (%a)\n"
                            "[LogInterface3]\nType=Email\nEnabled=off\nRecipient=desk@station.example\n"
                            "[LogInterface4]\nType=HTTPGET\nEnabled=off\nBaseURL=http://np.example/get\n"
                            "Param0=artist\nValue0=%a\nParam1=title\nValue1=%b\n"
                            "[LogInterface5]\nType=HTTPPOST\nEnabled=off\nBaseURL=http://np.example/post\n"
                            "[LogInterface6]\nType=HTTPPOSTMultipart\nEnabled=off\nBaseURL=http://np.example/mp\n"
                            "[LogInterface7]\nType=Shoutcast\nEnabled=off\nURL=http://sc.example:8000\n"
                            "[LogInterface8]\nType=Icecast2\nEnabled=off\nMount=live\n"
                            "[LogInterface9]\nType=TuneIn\nEnabled=off\nStationID=s12345\n"
                            "[LogInterface10]\nType=Radioplayer\nEnabled=off\nHost=ingest.example.org\n"
                            "[LogInterface11]\nType=Radioplayer2\nEnabled=off\nStationUID=uid-7\n"
                            "[LogInterface12]\nType=MediaBroadcastPAD\nEnabled=off\nLogin=padlogin\n"
                            "[LogInterface13]\nType=PanedaAPI\nEnabled=off\nURL=https://paneda.example/api\n"
                            "[LogInterface14]\nType=TCP\nEnabled=off\nHost=np.example\nPort=5000\n"
                            "[LogInterface15]\nType=UDP\nEnabled=off\nHost=10.0.0.5\nPort=5001\n"
                            "[LogInterface16]\nType=REST\nEnabled=off\nHost=studio-b\nPort=9301\n";

// The section numbers are the indexes SystemOutput takes. Output 1 has a stored pattern, so the
// refused edit is also checked against a text that is not empty.
const QByteArray kSystemLog = "[SystemLogInterface0]\nType=File\nEnabled=off\nOutputFolder=syslog\n"
                              "[SystemLogInterface1]\nType=EventLog\nEnabled=off\nMustMatch=disk\n"
                              "[SystemLogInterface2]\nType=Email\nEnabled=off\nRecipient=ops@station.example\n";

// Starts a new instance for each test from the two configuration texts above, so edits stored by
// one test don't reach the next. Forms and outputs are locals of the test bodies and are released
// before fRun goes down with the fixture.
class LogFormsTest : public ::testing::Test {
protected:
    LogFormsTest() : fRun(Options()) {}

    // Static because the constructor calls it to make fRun, before there is any member to use.
    static TStartupOptions Options()
    {
        TStartupOptions options = OfflineStartup();
        options.ConfigFiles[u"logging.ini"_s] = kLogging;
        options.ConfigFiles[u"systemlog.ini"_s] = kSystemLog;
        return options;
    }

    Ref<ILogInterfaceList> Outputs() { return fRun->GetLogger()->GetLogInterfaces(); }
    // The index is the N of the section [LogInterfaceN], as long as nothing has been deleted from
    // the list.
    Ref<IConfigObject> Output(int iIndex) { return Outputs()->GetItem(iIndex); }
    Ref<ISystemLogInterface> SystemOutput(int iIndex)
    {
        // The outputs are reached through the extended interface. A log without it gives a null
        // reference rather than a crash here.
        auto* log = dynamic_cast<ISystemLogEx*>(fRun->GetSystemLog());
        return log ? log->GetLogInterfaces()->GetSystemLogInterface(iIndex) : Ref<ISystemLogInterface>();
    }

    // Takes the same way as the program, through the factory, so a missing or wrong registration
    // shows up in the tests. Returns null when no adapter fits the object; otherwise the caller
    // owns the form.
    std::unique_ptr<TBaseConfigForm> Open(IInterface* iObject)
    {
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(fRun.get(), iObject);
        if (!adapter)
            return nullptr;
        std::unique_ptr<TBaseConfigForm> form(adapter->CreateEmbeddedConfigForm(nullptr, fRun.get(), nullptr, iObject));
        // The adapter makes the form for embedding; it is switched over because the tests use it
        // as a dialog of its own, ended by OkClick or CancelClick.
        form->SwitchEmbedded(false);
        return form;
    }

    // Null both when the factory has no dialog for the object and when it picks one of another
    // class, so callers assert the result before using it.
    template <class TForm>
    std::unique_ptr<TForm> OpenAs(IInterface* iObject)
    {
        std::unique_ptr<TBaseConfigForm> form = Open(iObject);
        auto* typed = dynamic_cast<TForm*>(form.get());
        if (!typed)
            return nullptr;
        // Given up only after the cast has succeeded: on the early return above, form still owns
        // the dialog and destroys it.
        form.release();
        return std::unique_ptr<TForm>(typed);
    }

    TStartupInstance fRun;
};

// Control is the widget's object name, looked up with findChild, and Key the name of the output's
// field behind it. Form is compared by address, which works because each class has a single class
// info.
struct TFormCase {
    int Index;                   // in kLogging
    const TClassInfo* Form;      // the dialog the factory picks
    const char* Control;         // a linked control of its first page
    const char* Key;
    const char* Stored;          // as kLogging stores it
};

// Each kind's dialog is found for its output, shows the stored value, leaves the output alone on
// Cancel and stores the edit on OK.
TEST_F(LogFormsTest, EachOutputGetsItsDialogWhichStoresOnOkAndNotOnCancel)
{
    // Several kinds share a dialog: outputs 4 to 6 use the HTTP one, 14 and 15 the network one. A
    // new section in kLogging needs a row here, with the index of its place in the list.
    const TFormCase cases[] = {
        {0, &TFileLogInterfaceConfigForm::ClassInfo(), "edFormat", "Format", "%a - %b"},
        {1, &TXMLLogInterfaceConfigForm::ClassInfo(), "edFilename", "Filename", "np.xml"},
        {2, &TDatabaseLogInterfaceConfigForm::ClassInfo(), "memStatement", "Statement", "INSERT INTO np VALUES (%a)"},
        {3, &TEmailLogInterfaceConfigForm::ClassInfo(), "edRecipient", "Recipient", "desk@station.example"},
        {4, &THTTPLogInterfaceConfigForm::ClassInfo(), "edBaseURL", "BaseURL", "http://np.example/get"},
        {5, &THTTPLogInterfaceConfigForm::ClassInfo(), "edBaseURL", "BaseURL", "http://np.example/post"},
        {6, &THTTPLogInterfaceConfigForm::ClassInfo(), "edBaseURL", "BaseURL", "http://np.example/mp"},
        {7, &TBaseStreamingLogInterfaceConfigForm::ClassInfo(), "edURL", "URL", "http://sc.example:8000"},
        {8, &TIcecast2LogInterfaceConfigForm::ClassInfo(), "edMount", "Mount", "live"},
        {9, &TTuneInLogInterfaceConfigForm::ClassInfo(), "edStationID", "StationID", "s12345"},
        {10, &TRadioplayerLogInterfaceConfigForm::ClassInfo(), "cbHost", "Host", "ingest.example.org"},
        {11, &TRadioplayer2LogInterfaceConfigForm::ClassInfo(), "edStationUID", "StationUID", "uid-7"},
        {12, &TMediaBroadcastPADLogInterfaceConfigForm::ClassInfo(), "edLogin", "Login", "padlogin"},
        {13, &TPanedaAPILogInterfaceConfigForm::ClassInfo(), "edURL", "URL", "https://paneda.example/api"},
        {14, &TBaseNetworkLogInterfaceConfigForm::ClassInfo(), "edHost", "Host", "np.example"},
        {15, &TBaseNetworkLogInterfaceConfigForm::ClassInfo(), "edHost", "Host", "10.0.0.5"},
        {16, &TRESTLogInterfaceConfigForm::ClassInfo(), "edHost", "Host", "studio-b"},
    };
    // Catches a section the instance made no output from, and one added to kLogging without a row
    // in the table; either would otherwise go unnoticed.
    ASSERT_EQ(Outputs()->GetCount(), int(std::size(cases)));
    for (const TFormCase& c : cases) {
        SCOPED_TRACE(c.Key + u" of output "_s.toStdString() + std::to_string(c.Index));
        Ref<IConfigObject> output = Output(c.Index);
        const QString key = QString::fromLatin1(c.Key);
        {
            // The block ends the cancelled form before the next one is opened, so the second form
            // reads the output afresh and holds none of the discarded text.
            std::unique_ptr<TBaseConfigForm> form = Open(output.get());
            ASSERT_TRUE(form);
            // Comparing the class infos demands exactly this class. A dynamic_cast would also let
            // a descendant's dialog pass.
            EXPECT_EQ(&form->GetClassInfo(), c.Form) << form->GetClassInfo().Name().toStdString();
            auto* tabs = form->findChild<QTabWidget*>(u"pcMain"_s);
            ASSERT_TRUE(tabs);
            // The kind's own page first, then the shared ones.
            ASSERT_EQ(tabs->count(), 4);
            EXPECT_EQ(tabs->tabText(0), c.Index == 9 ? u"TuneIn"_s : u"General"_s);
            EXPECT_EQ(tabs->tabText(1), u"Filter"_s);
            EXPECT_EQ(tabs->tabText(2), u"Regions"_s);
            EXPECT_EQ(tabs->tabText(3), u"Options"_s);
            auto* control = form->findChild<QWidget*>(QString::fromLatin1(c.Control));
            ASSERT_TRUE(control);
            if (c.Index == 11)
                Screenshot(form.get(), u"log_form_radioplayer2"_s);
            EXPECT_EQ(Shown(control), QString::fromUtf8(c.Stored));
            Type(control, u"changed-by-cancel"_s);
            // The typed text is still in the control at this moment; only the way the form is
            // closed decides whether it reaches the output.
            form->CancelClick();
            EXPECT_EQ(Field(output.get(), key), QString::fromUtf8(c.Stored));
        }
        std::unique_ptr<TBaseConfigForm> form = Open(output.get());
        auto* control = form->findChild<QWidget*>(QString::fromLatin1(c.Control));
        Type(control, u"changed-by-ok"_s);
        form->OkClick();
        // The result is checked besides the field, since a form that refuses its input stays open
        // without cfrOK.
        EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(Field(output.get(), key), u"changed-by-ok"_s);
    }
}

// The shared pages: scope, item types, 256 regions ("Common" first) and options are read from
// the output and written back; nothing ticked stores an empty region set.
TEST_F(LogFormsTest, TheSharedPagesCarryScopeItemTypesRegionsAndOptions)
{
    Ref<IConfigObject> object = Output(0);
    // A second view of the same object: the typed getters are read through it, while the reference
    // in object keeps the output alive.
    auto* output = dynamic_cast<TBaseLogInterface*>(object.get());
    ASSERT_TRUE(output);
    {
        auto form = OpenAs<TFileLogInterfaceConfigForm>(object.get());
        ASSERT_TRUE(form);
        Screenshot(form.get(), u"log_form_file"_s);
        form->Tabs()->setCurrentIndex(2);
        Screenshot(form.get(), u"log_form_regions"_s);
        form->Tabs()->setCurrentIndex(3);
        Screenshot(form.get(), u"log_form_options"_s);
        QListWidget* regions = form->Regions();
        // An assertion, because item() gives null past the end and the loop below reads all 256
        // rows.
        ASSERT_EQ(regions->count(), 256);
        EXPECT_EQ(regions->item(0)->text(), u"Common"_s);
        EXPECT_EQ(regions->item(255)->text(), u"Region 255"_s);
        // Regions=0,3 in kLogging, so exactly the rows 0 and 3 are ticked; the row number is the
        // region number.
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(regions->item(i)->checkState() == Qt::Checked, i == 0 || i == 3) << "row " << i;
        // Stored: "OnStart", every item type and every option (the defaults).
        ASSERT_EQ(form->Scope()->count(), 4);
        EXPECT_EQ(form->Scope()->item(0)->checkState(), Qt::Checked);
        EXPECT_EQ(form->Scope()->item(1)->checkState(), Qt::Unchecked);
        EXPECT_EQ(form->ItemTypes()->item(1)->checkState(), Qt::Checked);
        EXPECT_EQ(form->Options()->item(0)->checkState(), Qt::Checked);
        // "Reset selection" returns to the stored regions.
        regions->item(0)->setCheckState(Qt::Unchecked);
        regions->item(7)->setCheckState(Qt::Checked);
        // Region 0 is already unticked and 7 ticked when the menu is fetched here, yet 0 and 3 are
        // expected back. The ticks it returns to must therefore be those from loading the form,
        // not those at this call.
        TCheckListBoxPopupMenu::Attach(regions)->ResetSelection();
        for (int i = 0; i < 256; ++i)
            EXPECT_EQ(regions->item(i)->checkState() == Qt::Checked, i == 0 || i == 3) << "reset, row " << i;

        // From the stored {0, 3}, region 3 goes and 255 comes in, which gives {0, 255}. The
        // highest number is used on purpose to reach the end of the set.
        regions->item(3)->setCheckState(Qt::Unchecked);
        regions->item(255)->setCheckState(Qt::Checked);
        // Row 1 of the scope is lsoOnStop, as the check after OK shows. Row 0 stays ticked, so
        // both values have to be there afterwards.
        form->Scope()->item(1)->setCheckState(Qt::Checked);
        form->ItemTypes()->item(1)->setCheckState(Qt::Unchecked);
        form->Options()->item(0)->setCheckState(Qt::Unchecked);
        form->Delay()->setValue(7);
        form->NotPlayingDelay()->setValue(45);
        // The entries of the box are in the order of the enum, so its value serves as the index.
        // Reordering either one breaks this.
        form->TextEncoding()->setCurrentIndex(int(SendalonTypes::teUTF8));
        form->OkClick();
    }
    TSetOfByte expected;
    expected.set(0);
    expected.set(255);
    EXPECT_EQ(output->GetRegions(), expected);
    EXPECT_TRUE(output->GetScope().Contains(SendalonTypes::lsoOnStart));
    EXPECT_TRUE(output->GetScope().Contains(SendalonTypes::lsoOnStop));
    // A row nobody touched must not get ticked by the saving; pitVoice below checks the opposite,
    // that an untouched tick stays.
    EXPECT_FALSE(output->GetScope().Contains(SendalonTypes::lsoCurrentTitle));
    EXPECT_FALSE(output->GetIncludeItemTypes().Contains(SendalonTypes::pitMusic));
    EXPECT_TRUE(output->GetIncludeItemTypes().Contains(SendalonTypes::pitVoice));
    EXPECT_FALSE(output->GetOptions().Contains(SendalonTypes::lioDisableOffAir));
    EXPECT_EQ(Field(object.get(), u"Delay"_s), u"7"_s);
    EXPECT_EQ(Field(object.get(), u"NotPlayingDelay"_s), u"45"_s);
    EXPECT_EQ(Field(object.get(), u"TextEncoding"_s).toInt(), int(SendalonTypes::teUTF8));

    // Every region unticked, "Common" too: the output reports nothing, and says so when read.
    auto form = OpenAs<TFileLogInterfaceConfigForm>(object.get());
    ASSERT_TRUE(form);
    // The form was opened anew, so this tick comes from the stored set and proves the way back
    // from the output into the list.
    EXPECT_EQ(form->Regions()->item(255)->checkState(), Qt::Checked);
    for (int i = 0; i < form->Regions()->count(); ++i)
        form->Regions()->item(i)->setCheckState(Qt::Unchecked);
    form->OkClick();
    EXPECT_TRUE(output->GetRegions().none());
    EXPECT_TRUE(object->GetConfig()->ReadString(u"Regions"_s, u"<none>"_s).isEmpty())
        << object->GetConfig()->ReadString(u"Regions"_s, u"<none>"_s).toStdString();
}

// The HTTP grid: the stored parameters as rows; a row added without a name is left out, an
// edited value and a new named row are stored in order; Cancel keeps the stored list.
TEST_F(LogFormsTest, TheHTTPParameterGridIsLoadedAndStored)
{
    Ref<IConfigObject> object = Output(4);
    auto* output = dynamic_cast<TBaseHTTPLogInterface*>(object.get());
    ASSERT_TRUE(output);
    // Param0 and Value0 make the first pair, Param1 and Value1 the second. The order counts in the
    // comparison.
    const TBaseHTTPLogInterface::TParameters stored{{u"artist"_s, u"%a"_s}, {u"title"_s, u"%b"_s}};
    ASSERT_EQ(output->GetParameters(), stored);
    {
        auto form = OpenAs<THTTPLogInterfaceConfigForm>(object.get());
        ASSERT_TRUE(form);
        // Changed in the grid only. The output's list must stay as it is until OK takes the rows
        // over.
        form->Parameters()->item(0, 1)->setText(u"gone"_s);
        form->CancelClick();
        EXPECT_EQ(output->GetParameters(), stored);
    }
    auto form = OpenAs<THTTPLogInterfaceConfigForm>(object.get());
    ASSERT_TRUE(form);
    QTableWidget* grid = form->Parameters();
    ASSERT_EQ(grid->rowCount(), 2);
    EXPECT_EQ(grid->item(1, 0)->text(), u"title"_s);
    EXPECT_EQ(grid->item(1, 1)->text(), u"%b"_s);
    grid->item(1, 1)->setText(u"%^b"_s);
    // Two clicks add rows 2 and 3. Both cells of a new row need an item of their own, since item()
    // gives null for an empty cell and the lines below write through it.
    form->AddParameter()->click();
    form->AddParameter()->click();
    ASSERT_EQ(grid->rowCount(), 4);
    // Row 2 gets a value but no name and is dropped at OK, so "station" from row 3 becomes the
    // third stored parameter with no gap before it.
    grid->item(2, 1)->setText(u"no name"_s);
    grid->item(3, 0)->setText(u"station"_s);
    grid->item(3, 1)->setText(u"Radio Ü"_s);
    Screenshot(form.get(), u"log_form_http"_s);
    form->OkClick();
    const TBaseHTTPLogInterface::TParameters expected{
        {u"artist"_s, u"%a"_s}, {u"title"_s, u"%^b"_s}, {u"station"_s, u"Radio Ü"_s}};
    EXPECT_EQ(output->GetParameters(), expected);
}

// The "..." buttons: what the dialog is asked, and the edit changed only by a chosen name.
TEST_F(LogFormsTest, BrowseButtonsChangeTheEditOnlyWhenANameIsChosen)
{
    struct TAsked {
        int Count = 0;
        TLogFormBrowse Last;
    };
    auto chooser = [](TAsked* ioAsked, QString iAnswer) {
        return [ioAsked, iAnswer](QWidget*, const TLogFormBrowse& iRequest) {
            ++ioAsked->Count;
            ioAsked->Last = iRequest;
            return iAnswer;
        };
    };
    struct TCase {
        const char* Name;
        // Opens the form with the given answer and returns its edit and its "..." button. Both
        // belong to the form in holder and are gone after the next call.
        std::function<std::pair<QLineEdit*, QPushButton*>(TAsked*, QString)> Open;
        TLogFormBrowse::TKind Kind;
        const char* Filter;
        const char* Stored;
    };
    // Keeps the form of the current case alive. The edit and the button returned by Open are bare
    // pointers into it.
    std::unique_ptr<TBaseConfigForm> holder;
    const TCase cases[] = {
        {"line log",
         [&](TAsked* a, QString answer) {
             auto form = OpenAs<TFileLogInterfaceConfigForm>(Output(0).get());
             form->SetChooser(chooser(a, answer));
             auto result = std::make_pair(form->Filename(), form->Browse());
             // The forms are of different classes, so ownership passes to the base pointer; the
             // previous form is destroyed at this point.
             holder.reset(form.release());
             return result;
         },
         TLogFormBrowse::bkOpenFile, "All Files|*.*", "logs/np.txt"},
        {"XML log",
         [&](TAsked* a, QString answer) {
             auto form = OpenAs<TXMLLogInterfaceConfigForm>(Output(1).get());
             form->SetChooser(chooser(a, answer));
             auto result = std::make_pair(form->Filename(), form->Browse());
             holder.reset(form.release());
             return result;
         },
         TLogFormBrowse::bkSaveFile, "XML File (*.xml)|*.xml", "np.xml"},
        {"system log file",
         [&](TAsked* a, QString answer) {
             auto form = OpenAs<TFileSystemLogInterfaceConfigForm>(SystemOutput(0).get());
             form->SetChooser(chooser(a, answer));
             auto result = std::make_pair(form->OutputFolder(), form->Browse());
             holder.reset(form.release());
             return result;
         },
         TLogFormBrowse::bkFolder, "", "syslog"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TAsked asked;
        // The null QString is the answer of a cancelled dialog.
        auto [edit, button] = c.Open(&asked, QString());
        ASSERT_TRUE(edit && button);
        button->click();
        EXPECT_EQ(asked.Count, 1);
        EXPECT_EQ(asked.Last.Kind, c.Kind);
        EXPECT_EQ(asked.Last.Filter, QString::fromLatin1(c.Filter));
        // The dialog is asked to start from the name already in the edit, so the operator need not
        // search for it again.
        EXPECT_EQ(asked.Last.Start, QString::fromLatin1(c.Stored));
        EXPECT_EQ(edit->text(), QString::fromLatin1(c.Stored)) << "cancelled, yet changed";
        if (c.Kind == TLogFormBrowse::bkFolder) {
            EXPECT_EQ(asked.Last.Title, u"Output folder"_s);
        }

        TAsked chosen;
        // The two names are copies of the first pair and can be assigned again. They have to be,
        // because this call destroys the form the old pointers led to.
        std::tie(edit, button) = c.Open(&chosen, u"/srv/chosen/name"_s);
        button->click();
        EXPECT_EQ(chosen.Count, 1);
        EXPECT_EQ(edit->text(), u"/srv/chosen/name"_s);
    }
}

// With dialogs off, the desktop's chooser answers "cancelled" at once for every kind instead of
// waiting for an operator; a dialog shown all the same is closed and reported.
TEST_F(LogFormsTest, TheFileDialogChooserAsksNothingWhenDialogsAreOff)
{
    // A switch for the whole process. Between here and its reset there are only EXPECT checks, so
    // that a failure can't leave the test early and keep dialogs off for the tests that follow.
    SetDialogsNonInteractive(true);
    int shown = 0;
    QTimer closer;
    // The timer can fire only while events are processed, which is the case when a dialog is
    // waiting. It then closes the dialog, so a failure ends in a count above zero and not in a
    // test that hangs.
    QObject::connect(&closer, &QTimer::timeout, [&shown] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QDialog*>(widget); dialog && dialog->isVisible()) {
                ++shown;
                dialog->reject();
            }
    });
    closer.start(20);
    for (const TLogFormBrowse::TKind kind : {TLogFormBrowse::bkOpenFile, TLogFormBrowse::bkSaveFile, TLogFormBrowse::bkFolder}) {
        SCOPED_TRACE(int(kind));
        TLogFormBrowse request;
        request.Kind = kind;
        request.Title = u"Log file"_s;
        request.Start = QDir::temp().filePath(u"np.xml"_s);
        request.Filter = u"XML File (*.xml)|*.xml"_s;
        EXPECT_TRUE(ChooseWithFileDialog(nullptr, request).isEmpty());
        // shown is not reset between the kinds, so one dialog makes this fail for the later kinds
        // too; the first trace tells which kind it was.
        EXPECT_EQ(shown, 0);
    }
    closer.stop();
    SetDialogsNonInteractive(false);
}

// With dialogs on, every kind of "..." dialog opens over the form that asked, not over whichever
// window happens to be active.
TEST_F(LogFormsTest, TheFileDialogsOpenOverTheFormThatAsked)
{
    // The asking form is never shown, while another window is shown and activated. Code that took
    // the active window as the parent would end up with the wrong one.
    QWidget form;
    QWidget active;
    active.show();
    active.activateWindow();
    QList<QWidget*> parents;
    QTimer closer;
    // Notes the parent of each visible file dialog and then rejects it, which lets the waiting
    // ChooseWithFileDialog call return with an empty name.
    QObject::connect(&closer, &QTimer::timeout, [&parents] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                parents << dialog->parentWidget();
                dialog->reject();
            }
    });
    closer.start(20);
    for (const TLogFormBrowse::TKind kind : {TLogFormBrowse::bkOpenFile, TLogFormBrowse::bkSaveFile, TLogFormBrowse::bkFolder}) {
        SCOPED_TRACE(int(kind));
        // Emptied for each kind, so that the comparison below also demands exactly one dialog per
        // call.
        parents.clear();
        TLogFormBrowse request;
        request.Kind = kind;
        request.Title = u"Log file"_s;
        request.Start = QDir::temp().filePath(u"np.xml"_s);
        request.Filter = u"XML File (*.xml)|*.xml"_s;
        EXPECT_TRUE(ChooseWithFileDialog(&form, request).isEmpty());
        EXPECT_EQ(parents, QList<QWidget*> {&form});
    }
    closer.stop();
}

// The system-log outputs: each kind's dialog; categories and texts stored on OK; a pattern
// that is no regular expression refused with the output unchanged.
TEST_F(LogFormsTest, SystemLogOutputDialogsStoreTheFilterAndRefuseABrokenPattern)
{
    // Caption is the first tab. The event log output has no page of its own and begins with
    // "Filter", while the other two kinds put their page in front.
    struct TCase {
        int Index;
        const TClassInfo* Form;
        const char* Caption;
    } const cases[] = {
        {0, &TFileSystemLogInterfaceConfigForm::ClassInfo(), "Log File"},
        {1, &TBaseSystemLogInterfaceConfigForm::ClassInfo(), "Filter"},
        {2, &TEmailSystemLogInterfaceConfigForm::ClassInfo(), "General"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        Ref<ISystemLogInterface> object = SystemOutput(c.Index);
        auto* output = dynamic_cast<TBaseSystemLogInterface*>(object.get());
        ASSERT_TRUE(output);
        std::unique_ptr<TBaseConfigForm> form = Open(object.get());
        ASSERT_TRUE(form);
        EXPECT_EQ(&form->GetClassInfo(), c.Form);
        auto* dialog = dynamic_cast<TBaseSystemLogInterfaceConfigForm*>(form.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->Tabs()->tabText(0), QString::fromLatin1(c.Caption));
        if (auto* email = dynamic_cast<TEmailSystemLogInterfaceConfigForm*>(dialog))
            EXPECT_EQ(email->Recipient()->text(), u"ops@station.example"_s) << "the e-mail page shows the stored recipient";
        ASSERT_EQ(dialog->Categories()->count(), 7);
        // The categories are listed in the order of the enum, so its value is the row number.
        EXPECT_EQ(dialog->Categories()->item(SendalonTypes::lcError)->checkState(), Qt::Checked);
        if (c.Index == 0)
            Screenshot(dialog, u"log_form_system_file"_s);

        const QString before = output->GetMustMatch();
        QStringList shown;
        // Catches the error text in a list in place of the form's own display, so the test can
        // count and read the messages.
        dialog->SetErrorDisplay([&](const QString& iText) { shown << iText; });
        dialog->MustMatch()->setText(u"([unclosed"_s);
        // A valid change made along with the broken pattern. It must not be stored either: OK
        // takes over the whole edit or nothing.
        dialog->Categories()->item(SendalonTypes::lcDebug)->setCheckState(Qt::Unchecked);
        dialog->OkClick();
        ASSERT_EQ(shown.size(), 1);
        EXPECT_TRUE(shown[0].contains(u"([unclosed"_s)) << shown[0].toStdString();
        // After the refusal the form keeps its edits and can be confirmed again, which the second
        // OkClick on the same form relies on.
        EXPECT_NE(dialog->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(output->GetMustMatch(), before);
        EXPECT_TRUE(output->GetCategories().Contains(SendalonTypes::lcDebug));

        dialog->MustMatch()->setText(u"disk (full|failed)"_s);
        dialog->MustNotMatch()->setText(u"^test"_s);
        dialog->OkClick();
        EXPECT_EQ(dialog->Result(), TConfigFormResult::cfrOK);
        EXPECT_EQ(output->GetMustMatch(), u"disk (full|failed)"_s);
        EXPECT_EQ(output->GetMustNotMatch(), u"^test"_s);
        // Debug was unticked before the refused OK and not touched since, so the second OK stores
        // the tick the form had kept.
        EXPECT_FALSE(output->GetCategories().Contains(SendalonTypes::lcDebug));
        EXPECT_TRUE(output->GetCategories().Contains(SendalonTypes::lcError));
    }
}

// The "Logging" page comes from the start-up's factory as a runtime page showing the logger's
// outputs; saving writes them to part "logging" and no stale section stays behind.
TEST_F(LogFormsTest, TheLoggingPageListsTheOutputsAndSavesThemToTheLoggingPart)
{
    Ref<IConfigPageAdapter> adapter;
    for (const Ref<IConfigPageAdapter>& a : GetConfigPageAdapters(fRun.get()))
        if (a->GetConfigPath() == u"Logging"_s)
            adapter = a;
    ASSERT_TRUE(adapter);
    EXPECT_TRUE(adapter->IsRuntimeConfigPage());
    std::unique_ptr<TBaseConfigPageForm> page(adapter->CreatePage(nullptr, fRun.get(), true, nullptr));
    auto* logging = dynamic_cast<TLogInterfacesConfigPageForm*>(page.get());
    ASSERT_TRUE(logging);
    // The page works on the logger's own list and not on a copy. That is why the deletions made
    // through Outputs() below are part of what the page saves.
    ASSERT_EQ(logging->GetList(), dynamic_cast<IBaseList*>(Outputs().get()));
    EXPECT_EQ(logging->TreeView()->Model()->rowCount(), 17);
    // "Add..." offers the registered output kinds.
    EXPECT_GE(logging->AddClasses().size(), 17);

    // Deleted from the end, so that the lower indexes stay valid. Outputs 0 to 11 are left.
    Outputs()->Delete(16);
    Outputs()->Delete(15);
    Outputs()->Delete(14);
    Outputs()->Delete(13);
    Outputs()->Delete(12);
    logging->SaveSettings();
    IConfiguration* config = fRun->GetConfig();
    Ref<IConfigValuesList> saved = config->ReadMultiSectionValues(u"logging"_s, u"LogInterface"_s);
    ASSERT_EQ(saved->GetCount(), 12);
    // Type has to be the first value of a section, not just be somewhere in it.
    EXPECT_EQ(saved->GetItem(0)->GetName(0), u"Type"_s);
    EXPECT_EQ(saved->GetItem(0)->ReadString(u"Type"_s, {}), u"File"_s);
    EXPECT_EQ(saved->GetItem(11)->ReadString(u"Type"_s, {}), u"Radioplayer2"_s);
    // The start-up file had a section 12. Writing the twelve outputs over the old part would leave
    // it there, and the next start would bring the deleted output back; an empty Type shows the
    // section is gone.
    EXPECT_TRUE(config->ReadString(u"logging"_s, u"LogInterface12"_s, u"Type"_s, {}).isEmpty());
}

// A token server on loopback standing in for another instance's "/auth/token": "studio" with
// password "pw" gets the token "tok-42", anyone else 401. Each request is one line on its output.
class TTokenServer {
public:
    TTokenServer()
    {
        // The raw literal hands the backslash to Python as its line continuation. Port 0 lets the
        // system pick a free port, which the script prints as its first line. Each print is
        // flushed, since output to a pipe is otherwise held back and the reader would wait in
        // vain.
        static const char* kScript = R"(
import http.server, json, sys, urllib.parse
class H(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        form = urllib.parse.parse_qs(self.rfile.read(int(self.headers.get('Content-Length', 0))).decode())
        print('REQUEST', self.path, form.get('grant_type'), form.get('username'), flush=True)
        ok = self.path == '/api/auth/token' and form.get('grant_type') == ['password'] \
            and form.get('username') == ['studio'] and form.get('password') == ['pw']
        body = json.dumps({'access_token': 'tok-42'} if ok else {'error': 'refused'}).encode()
        self.send_response(200 if ok else 401)
        self.send_header('Content-Type', 'application/json')
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *a): pass
s = http.server.HTTPServer(('127.0.0.1', 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)";
        // The constructor returns once the port is known. If python3 is missing or prints nothing
        // within ten seconds, the port stays 0, which the test has to check before using it.
        fProcess.start(u"python3"_s, {u"-c"_s, QString::fromLatin1(kScript)});
        if (fProcess.waitForStarted(10000) && fProcess.waitForReadyRead(10000))
            fPort = fProcess.readLine().trimmed().toInt();
    }
    ~TTokenServer()
    {
        // The script serves for ever and never ends by itself, so it is killed and then waited
        // for; a QProcess must not be destroyed while its program still runs.
        fProcess.kill();
        fProcess.waitForFinished(10000);
    }
    int Port() const { return fPort; }
    // The requests so far.
    QStringList Requests()
    {
        // Waits briefly for lines still under way, then adds them to those read earlier, because
        // reading empties the pipe. The script prints a request before it answers, so a finished
        // sign-in has already written its line.
        fProcess.waitForReadyRead(200);
        fOutput += QString::fromUtf8(fProcess.readAllStandardOutput());
        return fOutput.split(u'\n', Qt::SkipEmptyParts);
    }

private:
    QProcess fProcess;
    int fPort = 0;
    QString fOutput;
};

// The REST output's dialog: the token route follows the edits (scheme, port, path); "Sign In..."
// posts the name and password given to it there and puts the server's token into "Token:", which
// OK stores; a refused sign-in (shown as an error) and a cancelled one leave the token alone.
TEST_F(LogFormsTest, TheRESTOutputsSignInPutsTheServersTokenIntoTheTokenEdit)
{
    Ref<IConfigObject> output = Output(16);
    auto form = OpenAs<TRESTLogInterfaceConfigForm>(output.get());
    ASSERT_TRUE(form);
    // Made of the stored host and port, with no path set yet. The next check turns on SSL and adds
    // "api", which changes the scheme and goes in front of /auth/token.
    EXPECT_EQ(form->TokenURL(), u"http://studio-b:9301/auth/token"_s);
    form->UseSSL()->setChecked(true);
    Type(form->Path(), u"api"_s);
    EXPECT_EQ(form->TokenURL(), u"https://studio-b:9301/api/auth/token"_s);
    Screenshot(form.get(), u"log_form_rest"_s);

    TTokenServer server;
    ASSERT_GT(server.Port(), 0);
    // Back to plain HTTP, the only thing the test server speaks. The path "api" stays, and the
    // script grants a token only under /api/auth/token.
    form->UseSSL()->setChecked(false);
    Type(form->Host(), u"127.0.0.1"_s);
    Type(form->Port(), QString::number(server.Port()));
    QString answer;
    bool cancel = false;
    // answer and cancel are captured by reference, so the steps below steer the prompt by setting
    // them. Returning false stands for a cancelled prompt.
    form->SetSignInPrompt([&](QString& ioUser, QString& oPassword) {
        ioUser = u"studio"_s;
        oPassword = answer;
        return !cancel;
    });
    // The refused sign-in reports an error, and with dialogs on that message would wait for
    // someone to close it.
    SetDialogsNonInteractive(true);
    answer = u"wrong"_s;
    form->SignInClick();
    // The server answered 401 to the wrong password, and nothing of that answer may get into the
    // edit.
    EXPECT_TRUE(form->Token()->text().isEmpty());
    // The password is still the wrong one, but it must not be sent at all; the list of requests
    // below shows that no third line came in.
    cancel = true;
    form->SignInClick();
    cancel = false;
    answer = u"pw"_s;
    form->SignInClick();
    SetDialogsNonInteractive(false);
    EXPECT_EQ(form->Token()->text(), u"tok-42"_s);
    // The refused and the good sign-in, nothing for the cancelled one.
    EXPECT_EQ(server.Requests(), (QStringList{u"REQUEST /api/auth/token ['password'] ['studio']"_s,
                                              u"REQUEST /api/auth/token ['password'] ['studio']"_s}));
    form->OkClick();
    // Until OK the token was only in the edit; this reads it from the output.
    EXPECT_EQ(Field(output.get(), u"Token"_s), u"tok-42"_s);
    EXPECT_EQ(Field(output.get(), u"Path"_s), u"api"_s);
}

}  // namespace

// The DHD console output's dialog: the connection on "General", one row per label (its number,
// read-only, and its template) on "Labels", the album art on "Album Art". OK stores a template
// still being typed in its cell, and the "..." button offers PNG files only.
TEST(DHDRestLogForm, TheLabelRowsCarryTheTemplatesAndOkStoresAnOpenEdit)
{
    // Starts an instance of its own in place of the fixture's, since it needs another logging.ini
    // with this one output.
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles[u"logging.ini"_s] = "[LogInterface0]\nType=DHDREST\nEnabled=off\nHost=10.0.0.5\nToken=abc\n"
                                            "GlobalLabel2=%a\nGlobalLabel500=%b\nAlbumArtEnabled=on\n";
    TStartupInstance run(options);
    Ref<IConfigObject> object = run->GetLogger()->GetLogInterfaces()->GetItem(0);
    auto* output = dynamic_cast<TDHDRESTLogInterface*>(object.get());
    ASSERT_TRUE(output);
    Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(run.get(), object.get());
    ASSERT_TRUE(adapter);
    std::unique_ptr<TBaseConfigForm> base(adapter->CreateEmbeddedConfigForm(nullptr, run.get(), nullptr, object.get()));
    base->SwitchEmbedded(false);
    auto* form = dynamic_cast<TDHDRestLogInterfaceConfigForm*>(base.get());
    ASSERT_TRUE(form) << base->GetClassInfo().Name().toStdString();
    ASSERT_GE(form->Tabs()->count(), 3);
    EXPECT_EQ(form->Tabs()->tabText(0), u"General"_s);
    EXPECT_EQ(form->Tabs()->tabText(1), u"Labels"_s);
    EXPECT_EQ(form->Tabs()->tabText(2), u"Album Art"_s);
    EXPECT_EQ(form->Host()->text(), u"10.0.0.5"_s);
    // Neither the port nor the album art size below is in the configuration text, so both checks
    // read the defaults.
    EXPECT_EQ(form->Port()->text(), u"80"_s);
    EXPECT_EQ(form->findChild<QCheckBox*>(u"cbAlbumArtEnabled"_s)->isChecked(), true);
    EXPECT_EQ(form->findChild<QLineEdit*>(u"edAlbumArtSize"_s)->text(), u"512"_s);

    QTableWidget* labels = form->Labels();
    ASSERT_EQ(labels->rowCount(), 500);
    EXPECT_EQ(labels->horizontalHeaderItem(1)->text(), u"Log Fornat"_s);
    // Labels count from 1 and rows from 0: GlobalLabel2 is in row 1 and GlobalLabel500 in row 499,
    // the last. Label 1 has no stored template and shows an empty cell.
    const struct {
        int Row;
        const char* Number;
        QString Template;
    } rows[] = {{0, "1", {}}, {1, "2", u"%a"_s}, {499, "500", u"%b"_s}};
    for (const auto& row : rows) {
        EXPECT_EQ(labels->item(row.Row, 0)->text(), QString::fromLatin1(row.Number));
        EXPECT_FALSE(labels->item(row.Row, 0)->flags() & Qt::ItemIsEditable);
        EXPECT_EQ(labels->item(row.Row, 1)->text(), row.Template);
    }
    form->Tabs()->setCurrentIndex(1);
    Screenshot(form, u"log_form_dhd_rest_labels"_s);
    form->Tabs()->setCurrentIndex(2);
    Screenshot(form, u"log_form_dhd_rest_album_art"_s);

    TLogFormBrowse asked;
    form->SetChooser([&asked](QWidget*, const TLogFormBrowse& iRequest) {
        asked = iRequest;
        return u"/pictures/station.png"_s;
    });
    form->Browse()->click();
    EXPECT_EQ(asked.Filter, u"Portable Network Graphics (*.png)|*.png"_s);
    EXPECT_EQ(form->AlbumArtDefaultFile()->text(), u"/pictures/station.png"_s);

    // A template typed into label 3's cell, its editor still open at OK.
    form->Tabs()->setCurrentIndex(1);
    labels->setCurrentCell(2, 1);
    // Opens the editor inside the cell. What is typed there reaches the table item only when the
    // editor is closed or its text is committed.
    labels->editItem(labels->item(2, 1));
    QApplication::processEvents();
    // The editor is a child widget of the table while it is open, and the only line edit in there,
    // so it is found by its type.
    auto* editor = labels->findChild<QLineEdit*>();
    ASSERT_TRUE(editor);
    editor->setText(u"%a - %b"_s);
    form->Host()->setText(u"console.studio"_s);
    // The cell's editor is never closed by the test, so OK itself has to bring the pending text
    // into the table before storing the rows.
    form->OkClick();
    EXPECT_EQ(form->Result(), TConfigFormResult::cfrOK);
    // Indexed from 0 like the rows: stored[2] is label 3, the one typed last, and its neighbours
    // must have kept their templates.
    const TDHDRESTLogInterfaceGlobalLabelConfig stored = output->GetGlobalLabelConfig();
    EXPECT_EQ(stored[1], u"%a"_s);
    EXPECT_EQ(stored[2], u"%a - %b"_s);
    EXPECT_EQ(stored[499], u"%b"_s);
    EXPECT_EQ(Field(object.get(), u"Host"_s), u"console.studio"_s);
    EXPECT_EQ(Field(object.get(), u"AlbumArtDefaultFile"_s), u"/pictures/station.png"_s);
}

// The network outputs' template: the stored lines shown one under the other; typed lines stored
// with CR LF between them and nothing after the last, as the peer is to get them; the port edit
// takes digits only.
TEST_F(LogFormsTest, TheNetworkOutputsTemplateIsStoredWithCRLFBetweenItsLines)
{
    Ref<INetworkLogInterface> output = QueryRef<INetworkLogInterface>(Output(14).get());
    ASSERT_TRUE(output);
    // Set on the output directly, with the line ends a stored template has, so that loading it
    // into the form can be checked first.
    output->SetTemplate(u"%a\r\n%b"_s);
    {
        auto form = OpenAs<TBaseNetworkLogInterfaceConfigForm>(output.get());
        ASSERT_TRUE(form);
        // The text edit holds its lines with a bare LF, so the CR has to go on loading and come
        // back on storing.
        EXPECT_EQ(form->Template()->toPlainText(), u"%a\n%b"_s);
        EXPECT_EQ(form->Port()->text(), u"5000"_s);
        Screenshot(form.get(), u"log_form_network"_s);
        int position = 0;
        // validate() takes text and position by reference and may change them, hence the two
        // variables. The port edit itself is not touched and still holds 5000 at OK.
        QString typed = u"50a1"_s;
        EXPECT_NE(form->Port()->validator()->validate(typed, position), QValidator::Acceptable);
        form->Template()->setPlainText(u"Now: %a\nTitle: %b\n%c"_s);
        form->OkClick();
    }
    // Three typed lines give two CR LF pairs, each between two lines, and the text ends with %c.
    EXPECT_EQ(output->GetTemplate(), u"Now: %a\r\nTitle: %b\r\n%c"_s);
    EXPECT_EQ(output->GetPort(), 5000);
}
