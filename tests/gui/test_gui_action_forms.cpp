// The dialogs of the command, download, e-mail, serial-port and mixer actions, offscreen on the
// program's start-up instance: the factory finds each for its action; each shows the stored
// action, writes the operator's changes back on OK and leaves the action as it was on Cancel;
// the mixer dialog lists the sound server's mixer (ALSA's pulse control plugin as the default
// control device) and keeps a stored mixer this machine lacks. Screenshots go to the test
// output folder (SENDALON_SCREENSHOT_DIR, or the temporary folder).
#include "../app/startup_instance.h"
#include "gui_pump.h"

#include "audio/cardmixer/sound_card_mixer.h"
#include "classes/xml/sxml.h"
#include "gui/actionforms/outside_action_forms.h"
#include "gui/config/dialog_base.h"
#include "tools/actions/action_list.h"
#include "tools/actions/device_actions.h"
#include "tools/actions/outside_actions.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPlainTextEdit>
#include <QtWidgets/QTabWidget>

#include <cstdlib>
#include <functional>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

// ALSA's configuration with the pulse plugin as the default control device, before main.
struct TAlsaPulseControl {
    // Stays empty when mkdtemp fails; the destructor goes by that to know whether there is a
    // folder to remove.
    QString Folder;
    TAlsaPulseControl()
    {
        // mkdtemp writes the generated name over the six X characters, so this has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/sendalon_alsa_forms_XXXXXX";
        if (!mkdtemp(pattern))
            return;
        Folder = QString::fromLocal8Bit(pattern);
        QFile config(Folder + u"/asound.conf"_s);
        // Folder is already set here, so a failed open leaves the environment alone but the
        // destructor still removes the folder.
        if (!config.open(QIODevice::WriteOnly))
            return;
        // The "!" makes ALSA replace an earlier definition of ctl.default instead of merging into
        // it.
        config.write("ctl.!default {\n    type pulse\n}\n");
        config.close();
        // ALSA reads the colon-separated files in order, so the system configuration comes first
        // and asound.conf can override it. setenv copies its value, which is why the pointer into
        // a temporary is enough.
        setenv("ALSA_CONFIG_PATH", ("/usr/share/alsa/alsa.conf:" + QFile::encodeName(config.fileName())).constData(), 1);
        // Without the test variable, a PULSE_SERVER already in the environment keeps its value.
        if (const char* server = std::getenv("SENDALON_TEST_PULSE_SERVER"))
            setenv("PULSE_SERVER", server, 1);
    }
    // Runs when the program ends, as the object is a global. The check matters: a QDir made from
    // an empty path means the current directory, and that would be deleted instead.
    ~TAlsaPulseControl()
    {
        if (!Folder.isEmpty())
            QDir(Folder).removeRecursively();
    }
};
// Nothing refers to it by name; it exists for what its constructor and destructor do.
const TAlsaPulseControl kAlsaPulseControl;

// Wraps the element in a list document so that the list's own loader creates the action. Gives
// null unless exactly one action came out, so callers assert the result first.
Ref<IAction> ReadAction(IInstanceData* iInstance, const QString& iElement)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    list->LoadFromXML(
        CreateXMLDocFromXML(u"<ActionList>"_s + iElement + u"</ActionList>"_s)->GetDocumentElement().get());
    return list->GetActionCount() == 1 ? list->GetItem(0) : Ref<IAction>();
}

// Counterpart of ReadAction: puts the action into a throwaway list and returns that list's XML,
// which the tests compare or search as text.
QString Stored(IInstanceData* iInstance, IAction* iAction)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    list->Add(iAction);
    return list->GetXML(false);
}

QStringList Entries(QComboBox* iBox)
{
    QStringList texts;
    for (int i = 0; i < iBox->count(); ++i)
        texts << iBox->itemText(i);
    return texts;
}

void Screenshot(QWidget* iForm, const QString& iName)
{
    const QString folder = qEnvironmentVariable("SENDALON_SCREENSHOT_DIR", QDir::tempPath());
    // Takes the larger value per dimension: a hint of 300 x 500 gives 460 x 500.
    iForm->resize(iForm->sizeHint().expandedTo(QSize(460, 380)));
    iForm->grab().save(QDir(folder).filePath(iName + u".png"_s));
}

class ActionFormsTest : public ::testing::Test {
protected:
    // GoogleTest builds a new fixture for every test, so the tests do not share an instance.
    ActionFormsTest() : fInstance(OfflineStartup()) { }

    // The dialog the factory finds for the action, loaded; null when it finds none.
    TBaseConfigForm* Open(IAction* iAction)
    {
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance.get(), iAction);
        if (!adapter)
            return nullptr;
        // The form has no parent widget, so the caller owns the returned pointer; the tests put it
        // into a unique_ptr at once.
        return adapter->CreateEmbeddedConfigForm(nullptr, fInstance.get(), nullptr, iAction);
    }

    // Outlives the forms and actions of a test, which are locals of the test body and go before
    // the fixture does.
    TStartupInstance fInstance;
};

TEST_F(ActionFormsTest, EachDialogShowsItsActionSavesOnOkAndLeavesItOnCancel)
{
    // CheckAndEdit runs twice per case, before Cancel and again before OK. Its checks therefore
    // have to describe the action as read from Element, which holds the second time because Cancel
    // changed nothing.
    struct TCase {
        // Names the case in failure messages and in the screenshot file: "serial port" gives
        // action_form_serial_port.png.
        QString Name;
        QString Element;
        // Checks what the dialog shows, then makes the operator's changes.
        std::function<void(TBaseConfigForm*)> CheckAndEdit;
        QStringList AfterOK;  // texts of the stored action after OK
        QStringList GoneAfterOK = {};  // texts the operator's changes took out
    };
    const TCase cases[] = {
        {u"command"_s,
         u"<Action Class=\"ExecuteCommand\"><Command>AUTOMATION 1 NEXT</Command></Action>"_s,
         [](TBaseConfigForm* iForm) {
             auto* form = dynamic_cast<TExecuteCommandActionConfigForm*>(iForm);
             // A failed ASSERT in these lambdas leaves the lambda, not the test; the loop below
             // still goes on to Cancel or OK.
             ASSERT_TRUE(form);
             EXPECT_EQ(form->Tabs()->tabText(0), u"Action"_s);
             EXPECT_EQ(form->Command()->currentText(), u"AUTOMATION 1 NEXT"_s);
             // The instance's commands are offered.
             EXPECT_TRUE(Entries(form->Command()).contains(u"AUTOMATION 1 NEXT"_s));
             // Sets the text of the edit field without picking an entry, as typing a command that
             // is not in the list would.
             form->Command()->setEditText(u"PLAYLIST 2 STOP;SLEEP 50"_s);
         },
         {u"<Command>PLAYLIST 2 STOP;SLEEP 50</Command>"_s}},
        {u"serial port"_s,
         u"<Action Class=\"ComPortSend\"><Port>COM3</Port><Data>$0D0A</Data></Action>"_s,
         [](TBaseConfigForm* iForm) {
             auto* form = dynamic_cast<TComPortActionConfigForm*>(iForm);
             ASSERT_TRUE(form);
             EXPECT_EQ(form->Port()->currentText(), u"COM3"_s);
             EXPECT_EQ(form->Data()->text(), u"$0D0A"_s);
             form->Port()->setEditText(u"COM12"_s);
             form->Data()->setText(u"Hello"_s);
         },
         {u"<Port>COM12</Port>"_s, u"<Data>Hello</Data>"_s}},
        {u"download"_s,
         u"<Action Class=\"DownloadFile\"><Type>Atom</Type><URL>https://feeds.example/news.xml</URL>"
         "<LocalFilename>/srv/news.mp3</LocalFilename><User>station</User><Password>Old-Pw</Password></Action>"_s,
         [](TBaseConfigForm* iForm) {
             auto* form = dynamic_cast<TDownloadFileActionConfigForm*>(iForm);
             ASSERT_TRUE(form);
             EXPECT_EQ(form->URL()->text(), u"https://feeds.example/news.xml"_s);
             EXPECT_EQ(form->LocalFilename()->text(), u"/srv/news.mp3"_s);
             EXPECT_EQ(form->User()->text(), u"station"_s);
             EXPECT_EQ(form->Password()->text(), u"Old-Pw"_s);
             // The echo mode masks the display alone; text() still returns the real password, as
             // the line above relies on.
             EXPECT_EQ(form->Password()->echoMode(), QLineEdit::Password);
             // The order counts, since the type is read and set by index below: 1 is the stored
             // Atom, 0 becomes Direct.
             EXPECT_EQ(Entries(form->Type()), (QStringList {u"Direct download"_s, u"RSS/Atom feed, most recent item"_s}));
             EXPECT_EQ(form->Type()->currentIndex(), 1);
             form->Type()->setCurrentIndex(0);
             form->URL()->setText(u"ftp://files.example/news.mp3"_s);
             // Not among this case's expected texts; the end of the test checks a changed password
             // through GetPassword.
             form->Password()->setText(u"New-Pw"_s);
         },
         {u"<Type>Direct</Type>"_s, u"<URL>ftp://files.example/news.mp3</URL>"_s, u"<User>station</User>"_s}},
        {u"e-mail"_s,
         u"<Action Class=\"SendEmail\"><Recipient>desk@station.example</Recipient><Subject>Alarm</Subject>"
         "<Body>Line one</Body></Action>"_s,
         [](TBaseConfigForm* iForm) {
             auto* form = dynamic_cast<TSendEmailActionConfigForm*>(iForm);
             ASSERT_TRUE(form);
             EXPECT_EQ(form->Recipient()->text(), u"desk@station.example"_s);
             EXPECT_EQ(form->Subject()->text(), u"Alarm"_s);
             EXPECT_EQ(form->Body()->toPlainText(), u"Line one"_s);
             // An emptied field leaves no new text to look for, so the case lists the old address
             // as gone instead.
             form->Recipient()->setText(QString());
             form->Body()->setPlainText(u"Silence at %T{hh:nn}"_s);
         },
         {u"<Subject>Alarm</Subject>"_s, u"<Body>Silence at %T{hh:nn}</Body>"_s},
         {u"desk@station.example"_s}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name.toStdString());
        // Cancel: the action stays as stored.
        Ref<IAction> action = ReadAction(fInstance.get(), c.Element);
        ASSERT_TRUE(action);
        const QString before = Stored(fInstance.get(), action.get());
        {
            Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance.get(), action.get());
            ASSERT_TRUE(adapter);
            std::unique_ptr<TBaseConfigForm> form(
                adapter->CreateEmbeddedConfigForm(nullptr, fInstance.get(), nullptr, action.get()));
            ASSERT_TRUE(form);
            form->SwitchEmbedded(false);
            c.CheckAndEdit(form.get());
            Screenshot(form.get(), u"action_form_"_s + QString(c.Name).replace(u' ', u'_'));
            form->CancelClick();
        }
        // Compares the whole XML, so a change to a field the case never touched would show up too.
        EXPECT_EQ(Stored(fInstance.get(), action.get()), before);

        // OK: the changes are stored.
        std::unique_ptr<TBaseConfigForm> form(Open(action.get()));
        ASSERT_TRUE(form);
        form->SwitchEmbedded(false);
        c.CheckAndEdit(form.get());
        form->OkClick();
        // Read while the form still exists, so the changes must come from OkClick and not from the
        // form's destruction.
        const QString after = Stored(fInstance.get(), action.get());
        for (const QString& text : c.AfterOK)
            EXPECT_TRUE(after.contains(text)) << after.toStdString();
        for (const QString& text : c.GoneAfterOK)
            EXPECT_FALSE(after.contains(text)) << after.toStdString();
    }
    // The password goes through the dialog as the operator typed it.
    Ref<IDownloadFileAction> download = QueryRef<IDownloadFileAction>(ReadAction(
        fInstance.get(), u"<Action Class=\"DownloadFile\"><Password>Old-Pw</Password></Action>"_s));
    ASSERT_TRUE(download);
    {
        std::unique_ptr<TBaseConfigForm> form(Open(download.get()));
        auto* dialog = dynamic_cast<TDownloadFileActionConfigForm*>(form.get());
        // Covers both failures: a null from Open stays null through the cast, and a dialog of
        // another type becomes null.
        ASSERT_TRUE(dialog);
        dialog->Password()->setText(u"New-Pw"_s);
        dialog->Save();
    }
    EXPECT_EQ(download->GetPassword(), u"New-Pw"_s);
    EXPECT_EQ(download->GetDownloadType(), DownloadFileAction::dtDirect);
}

TEST_F(ActionFormsTest, TheMixerDialogListsTheMixersLinesAndKeepsOneThisMachineLacks)
{
    const QStringList mixers = GetMixerNames();
    if (qEnvironmentVariableIsEmpty("SENDALON_TEST_PULSE_SERVER") || mixers.isEmpty()) {
        // On the CI machine a missing service must fail the test, as a skip could go unnoticed.
        // FAIL returns, so the skip below is for other machines.
        if (qEnvironmentVariable("CI") == u"true"_s)
            FAIL() << "the PulseAudio service is not running";
        GTEST_SKIP() << "the PulseAudio service is not running (scripts/services/pulseaudio.sh)";
    }
    Ref<IBaseMixerAction> action = QueryRef<IBaseMixerAction>(ReadAction(
        fInstance.get(), u"<Action Class=\"MuteMixer\"><Device>0</Device><Destination>0</Destination><Source>0</Source></Action>"_s));
    ASSERT_TRUE(action);
    Ref<IMixer> mixer = CreateMixer(0);
    // The entry for all channels comes first, so line s of the mixer stands at index s + 1 of the
    // box.
    QStringList lines {u"(All channels)"_s};
    for (int s = 0; s < mixer->GetConnectionCount(0); ++s)
        lines << mixer->GetConnectionName(0, s);
    // With no real line there would be no index 1 for the check of source 0 below.
    ASSERT_GT(lines.size(), 1) << "the default mixer has no playback line";
    {
        std::unique_ptr<TBaseConfigForm> form(Open(action.get()));
        auto* dialog = dynamic_cast<TMixerActionConfigForm*>(form.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(Entries(dialog->Device()), mixers);
        EXPECT_EQ(dialog->Destination()->currentText(), mixer->GetDestinationName(0));
        EXPECT_EQ(Entries(dialog->Source()), lines);
        // Source 0 is the first real line, not "(All channels)".
        EXPECT_EQ(dialog->Source()->currentIndex(), 1);
        Screenshot(dialog, u"action_form_mixer"_s);
        // Index 0 is stored as source -1, following the same shift by one: source 0 was shown at
        // index 1.
        dialog->Source()->setCurrentIndex(0);
        dialog->Save();
    }
    EXPECT_EQ(action->GetSource(), -1);

    // A list file from a machine with more mixers: the dialog keeps what it cannot show.
    action->SetDevice(40);
    // Destination and source are not 0, so a dialog that fell back to first entries on saving
    // would be caught.
    action->SetDestination(1);
    action->SetSource(3);
    {
        std::unique_ptr<TBaseConfigForm> form(Open(action.get()));
        auto* dialog = dynamic_cast<TMixerActionConfigForm*>(form.get());
        ASSERT_TRUE(dialog);
        EXPECT_EQ(dialog->Device()->currentText(), u"Missing (40)"_s);
        // Saved without touching a field: device 40, destination 1 and source 3 must all come back
        // unchanged.
        dialog->Save();
    }
    EXPECT_EQ(action->GetDevice(), 40);
    EXPECT_EQ(action->GetDestination(), 1);
    EXPECT_EQ(action->GetSource(), 3);
}

}  // namespace
