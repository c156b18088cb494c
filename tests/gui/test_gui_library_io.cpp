// The library exporters' setup dialogs, offscreen on the program's start-up instance, whose
// start-up installs them: the save-file dialog on the exporter's filter, extension and remembered
// name; the custom text exporter's input box with its history in the preferences; the playlist
// exporter's choice of playlist format. OK stores the answers, Cancel stores nothing. A
// screenshot of the input box goes to SENDALON_SCREENSHOT_DIR (or the temporary folder).
#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "classes/model/instance_data.h"
#include "classes/xml/strings.h"
#include "gui/dialogs/dialogs.h"
#include "gui/libraryio/library_export_dialogs.h"
#include "scheduler/libraryio/library_storage.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFileInfo>
#include <QtCore/QTemporaryDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QFileDialog>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>

#include <functional>
#include <memory>
#include <optional>

#include <ostream>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

// Readable texts in the failure messages.
inline void PrintTo(const QString& iText, std::ostream* oStream) { *oStream << '"' << iText.toStdString() << '"'; }

namespace {

// A dialog answer being waited for. Its timer stops and goes with it at the end of the scope,
// so no callback that refers to the scope's locals outlives them.
class [[nodiscard]] TPendingAnswer {
public:
    TPendingAnswer() : fTimer(std::make_unique<QTimer>()), fAnswered(std::make_shared<bool>(false)) {}
    TPendingAnswer(TPendingAnswer&&) = default;
    TPendingAnswer& operator=(TPendingAnswer&&) = default;
    ~TPendingAnswer()
    {
        if (fTimer)
            fTimer->stop();
    }
    // True once the dialog was found and answered.
    bool Answered() const { return *fAnswered; }

    std::unique_ptr<QTimer> fTimer;
    std::shared_ptr<bool> fAnswered;
};

// Calls iAnswer with the next dialog of type T that is shown (within ten seconds).
template <class T>
TPendingAnswer AnswerNext(std::function<void(T*)> iAnswer)
{
    TPendingAnswer pending;
    QTimer* timer = pending.fTimer.get();
    auto tries = std::make_shared<int>(0);
    QObject::connect(timer, &QTimer::timeout, [timer, tries, answered = pending.fAnswered, iAnswer] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = dynamic_cast<T*>(widget); dialog && dialog->isVisible()) {
                timer->stop();
                *answered = true;
                iAnswer(dialog);
                return;
            }
        if (++*tries > 1000) {
            timer->stop();
            ADD_FAILURE() << "no dialog of the expected kind was shown";
        }
    });
    timer->start(10);
    return pending;
}

// Goes to iPath's folder and types its name, as the operator does.
void TypeFileName(QFileDialog* iDialog, const QString& iPath)
{
    const QFileInfo info(iPath);
    iDialog->setDirectory(info.absolutePath());
    auto* edit = iDialog->findChild<QLineEdit*>(u"fileNameEdit"_s);
    ASSERT_NE(edit, nullptr);
    edit->setText(info.fileName());
}

// Types iName into a save dialog and confirms it, or cancels it.
TPendingAnswer AnswerFileDialog(const QString& iName, bool iOk, const QString& iNameFilter = {})
{
    return AnswerNext<QFileDialog>([iName, iOk, iNameFilter](QFileDialog* iDialog) {
        if (!iNameFilter.isEmpty())
            iDialog->selectNameFilter(iNameFilter);
        TypeFileName(iDialog, iName);
        if (iOk)
            static_cast<QDialog*>(iDialog)->accept();  // public there, the file dialog's own runs
        else
            iDialog->reject();
    });
}

// Types iText into the input box and confirms it, or cancels it.
TPendingAnswer AnswerInputBox(const QString& iText, bool iOk, std::function<void(TInputQueryHistoryForm*)> iLook = {})
{
    return AnswerNext<TInputQueryHistoryForm>([iText, iOk, iLook](TInputQueryHistoryForm* iForm) {
        if (iLook)
            iLook(iForm);
        iForm->ValueBox()->setEditText(iText);
        if (iOk)
            iForm->accept();
        else
            iForm->reject();
    });
}

QStringList Entries(QComboBox* iBox)
{
    QStringList texts;
    for (int i = 0; i < iBox->count(); ++i)
        texts << iBox->itemText(i);
    return texts;
}

class LibraryExportDialogsTest : public ::testing::Test {
protected:
    LibraryExportDialogsTest() : fRun(OfflineStartup()) { SetDialogsNonInteractive(false); }

    IInstanceData* Instance() const { return fRun.instance(); }
    Ref<IDBLibraryExporter> Exporter(const QString& iClassID)
    {
        return QueryRef<IDBLibraryExporter>(FactoryOf(Instance())->CreateObjectByClassID(IID_IDBLibraryExporter, iClassID));
    }
    QStringList History(const QString& iSection)
    {
        Ref<IStrings> items = Instance()->GetConfig()->ReadSectionItems(u"preferences"_s, iSection);
        QStringList texts;
        for (int i = 0; items && i < items->GetCount(); ++i)
            texts << items->GetItem(i);
        return texts;
    }
    QString File(const QString& iName) const { return QDir(fFolder.path()).filePath(iName); }

    TStartupInstance fRun;
    QTemporaryDir fFolder;
};

// The base's save dialog: the exporter's filter and extension, started at the remembered name;
// a name typed without extension gets the exporter's; Cancel leaves the remembered name.
TEST_F(LibraryExportDialogsTest, SaveDialogShowsTheExportersFilterAndStoresTheChosenFile)
{
    const struct {
        const char* ClassID;
        QString Typed;
        bool Ok;
        QStringList Filters;
        QString Suffix;
        QString Stored;
    } cases[] = {
        {"CSV", u"library"_s, true, {u"CSV file (*.csv)"_s}, u"csv"_s, u"library.csv"_s},
        {"RadugaRotation", u"rot.rotation"_s, true, {u"Raduga Rotation (*.rotation)"_s}, u"rotation"_s, u"rot.rotation"_s},
        {"CSV", u"library"_s, false, {u"CSV file (*.csv)"_s}, u"csv"_s, u"old.txt"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ClassID);
        Ref<IStrings> settings = MakeRef<TStringsAdapter>();
        settings->SetValue(u"Filename"_s, File(u"old.txt"_s));
        QStringList filters;
        QString suffix, startName, startFolder;
        bool savesWithPrompt = false;
        const TPendingAnswer answer = AnswerNext<QFileDialog>([&, c](QFileDialog* iDialog) {
            filters = iDialog->nameFilters();
            suffix = iDialog->defaultSuffix();
            savesWithPrompt = iDialog->acceptMode() == QFileDialog::AcceptSave
                && !iDialog->testOption(QFileDialog::DontConfirmOverwrite);
            if (auto* edit = iDialog->findChild<QLineEdit*>(u"fileNameEdit"_s))
                startName = edit->text();
            startFolder = iDialog->directory().absolutePath();
            TypeFileName(iDialog, File(c.Typed));
            if (c.Ok)
                static_cast<QDialog*>(iDialog)->accept();  // public there, the file dialog's own runs
            else
                iDialog->reject();
        });
        EXPECT_EQ(Exporter(QString::fromLatin1(c.ClassID))->SetupInteractive(settings.get()), c.Ok);
        EXPECT_TRUE(answer.Answered());
        EXPECT_EQ(filters, c.Filters);
        EXPECT_EQ(suffix, c.Suffix);
        EXPECT_TRUE(savesWithPrompt) << "a save dialog that asks before overwriting";
        EXPECT_EQ(startName, u"old.txt"_s);
        EXPECT_EQ(startFolder, QDir(fFolder.path()).absolutePath());
        EXPECT_EQ(settings->GetValue(u"Filename"_s), File(c.Stored));
    }
}

// The custom text exporter: the file, then the output format in the input box with history
// "CustomDBTextExport". OK stores both and puts the format on top of the history, an entry given
// again moves up instead of doubling; Cancel at either dialog stores nothing; the history
// outlives the exporter objects.
TEST_F(LibraryExportDialogsTest, CustomTextAsksForTheFormatWithItsHistory)
{
    const struct {
        bool FileOk, InputOk;
        QString Typed;
        bool Result;
        QString Format;
        QStringList Offered;  // the history the box offers
        QString Shown;        // the text it starts with
        QStringList History;  // afterwards
    } cases[] = {
        {true, true, u"%a - %t"_s, true, u"%a - %t"_s, {}, u""_s, {u"%a - %t"_s}},
        {true, true, u"%t"_s, true, u"%t"_s, {u"%a - %t"_s}, u"%a - %t"_s, {u"%t"_s, u"%a - %t"_s}},
        {true, false, u"%x"_s, false, u"%t"_s, {u"%t"_s, u"%a - %t"_s}, u"%t"_s, {u"%t"_s, u"%a - %t"_s}},
        {true, true, u"%a - %t"_s, true, u"%a - %t"_s, {u"%t"_s, u"%a - %t"_s}, u"%t"_s, {u"%a - %t"_s, u"%t"_s}},
        {true, true, u"%A - %T"_s, true, u"%A - %T"_s, {u"%a - %t"_s, u"%t"_s}, u"%a - %t"_s,
         {u"%A - %T"_s, u"%a - %t"_s, u"%t"_s}},
        // An empty format is an answer (one empty line per item) that the history does not keep.
        {true, true, u""_s, true, u""_s, {u"%A - %T"_s, u"%a - %t"_s, u"%t"_s}, u"%A - %T"_s,
         {u"%A - %T"_s, u"%a - %t"_s, u"%t"_s}},
        {false, true, u"%y"_s, false, u""_s, {}, u""_s, {u"%A - %T"_s, u"%a - %t"_s, u"%t"_s}},
    };
    Ref<IStrings> settings = MakeRef<TStringsAdapter>();
    settings->SetValue(u"Filename"_s, File(u"first.txt"_s));
    int round = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(round);
        const QString filename = File(u"out%1.txt"_s.arg(round++));
        const QString before = settings->GetValue(u"Filename"_s);
        bool asked = false;
        QStringList offered;
        QString shown, caption, prompt;
        const TPendingAnswer fileAnswer = AnswerFileDialog(filename, c.FileOk);
        std::optional<TPendingAnswer> inputAnswer;
        if (c.FileOk)
            inputAnswer = AnswerInputBox(c.Typed, c.InputOk, [&](TInputQueryHistoryForm* iForm) {
                asked = true;
                offered = Entries(iForm->ValueBox());
                shown = iForm->GetValue();
                caption = iForm->windowTitle();
                prompt = iForm->PromptLabel()->text();
            });
        EXPECT_EQ(Exporter(u"CustomText"_s)->SetupInteractive(settings.get()), c.Result);
        EXPECT_TRUE(fileAnswer.Answered());
        EXPECT_EQ(asked, c.FileOk) << "the format is asked for after a confirmed file only";
        if (c.FileOk) {
            EXPECT_EQ(caption, u"Library Export"_s);
            EXPECT_EQ(prompt, u"Enter output format:"_s);
            EXPECT_EQ(offered, c.Offered);
            EXPECT_EQ(shown, c.Shown);
        }
        EXPECT_EQ(settings->GetValue(u"Format"_s), c.Format);
        EXPECT_EQ(settings->GetValue(u"Filename"_s), c.Result ? filename : before) << "a cancelled setup stores nothing";
        EXPECT_EQ(History(u"CustomDBTextExport"_s), c.History);
    }
}

// The playlist exporter: the playlist save dialog over the playlist formats, titled "Save
// playlist"; the chosen format's class ID and the file are stored; Cancel stores nothing.
TEST_F(LibraryExportDialogsTest, PlaylistExportStoresTheChosenPlaylistFormat)
{
    Ref<IStrings> settings = MakeRef<TStringsAdapter>();
    QStringList filters;
    QString title;
    {
        const TPendingAnswer answer = AnswerNext<QFileDialog>([&](QFileDialog* iDialog) {
            filters = iDialog->nameFilters();
            title = iDialog->windowTitle();
            iDialog->reject();
        });
        EXPECT_FALSE(Exporter(u"Playlist"_s)->SetupInteractive(settings.get()));
        EXPECT_TRUE(answer.Answered());
    }
    EXPECT_EQ(settings->GetCount(), 0);
    EXPECT_EQ(title, u"Save playlist"_s);

    const struct {
        QString Pattern, Name, ClassID;
    } cases[] = {
        {u"*.m3u8"_s, u"list.m3u8"_s, u"M38U"_s},
        {u"*.qvpj"_s, u"list.qvpj"_s, u"QVPJ"_s},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.ClassID.toStdString());
        const auto filter = std::find_if(filters.begin(), filters.end(), [&](const QString& f) { return f.contains(c.Pattern); });
        ASSERT_NE(filter, filters.end()) << filters.join(u", "_s).toStdString();
        const TPendingAnswer answer = AnswerFileDialog(File(c.Name), true, *filter);
        EXPECT_TRUE(Exporter(u"Playlist"_s)->SetupInteractive(settings.get()));
        EXPECT_TRUE(answer.Answered());
        EXPECT_EQ(settings->GetValue(u"Filename"_s), File(c.Name));
        EXPECT_EQ(settings->GetValue(u"ExporterClass"_s), c.ClassID);
    }

    // A second setup starts at the stored file with the stored format preselected, not at the
    // format chosen last (".qvpj" above); Cancel keeps both.
    settings->SetValue(u"Filename"_s, File(u"kept.m3u8"_s));
    settings->SetValue(u"ExporterClass"_s, u"M38U"_s);
    QString selected, startName;
    {
        const TPendingAnswer answer = AnswerNext<QFileDialog>([&](QFileDialog* iDialog) {
            selected = iDialog->selectedNameFilter();
            if (auto* edit = iDialog->findChild<QLineEdit*>(u"fileNameEdit"_s))
                startName = edit->text();
            iDialog->reject();
        });
        EXPECT_FALSE(Exporter(u"Playlist"_s)->SetupInteractive(settings.get()));
        EXPECT_TRUE(answer.Answered());
    }
    EXPECT_TRUE(selected.contains(u"*.m3u8"_s)) << selected.toStdString();
    EXPECT_EQ(startName, u"kept.m3u8"_s);
    EXPECT_EQ(settings->GetValue(u"Filename"_s), File(u"kept.m3u8"_s));
    EXPECT_EQ(settings->GetValue(u"ExporterClass"_s), u"M38U"_s);
}

// Without an instance to keep a history in, the box offers none, starts at the given text and
// answers what was typed.
TEST_F(LibraryExportDialogsTest, InputBoxWithoutInstanceHasNoHistory)
{
    TInputQueryHistoryForm form(nullptr, u"%t"_s, u"Enter output format"_s, u"Library Export"_s,
                                u"CustomDBTextExport"_s, nullptr);
    EXPECT_EQ(form.ValueBox()->count(), 0);
    EXPECT_EQ(form.GetValue(), u"%t"_s);
    form.ValueBox()->setEditText(u"%a"_s);
    form.accept();
    EXPECT_EQ(form.GetValue(), u"%a"_s);
    EXPECT_TRUE(History(u"CustomDBTextExport"_s).isEmpty());
}

// Without a display to ask on, every setup answers Cancel at once and stores nothing.
TEST_F(LibraryExportDialogsTest, WithoutInteractiveDialogsEverySetupIsCancelled)
{
    SetDialogsNonInteractive(true);
    for (const QString& classID : {u"CSV"_s, u"CustomText"_s, u"Playlist"_s}) {
        Ref<IStrings> settings = MakeRef<TStringsAdapter>();
        settings->SetValue(u"Filename"_s, u"/kept.txt"_s);
        EXPECT_FALSE(Exporter(classID)->SetupInteractive(settings.get())) << classID.toStdString();
        EXPECT_EQ(settings->GetCount(), 1) << classID.toStdString();
        EXPECT_EQ(settings->GetValue(u"Filename"_s), u"/kept.txt"_s) << classID.toStdString();
    }
    SetDialogsNonInteractive(false);
}

// The input box as the operator sees it, with a history; the screenshot is looked at.
TEST_F(LibraryExportDialogsTest, InputBoxScreenshot)
{
    Ref<IStrings> history = MakeRef<TStringsAdapter>();
    history->AddStringArray({u"%a - %t (%y)"_s, u"%t"_s});
    Instance()->GetConfig()->WriteSectionItems(u"preferences"_s, u"CustomDBTextExport"_s, history.get());
    TInputQueryHistoryForm form(nullptr, QString(), u"Enter output format"_s, u"Library Export"_s,
                                u"CustomDBTextExport"_s, Instance());
    form.show();
    QApplication::processEvents();
    EXPECT_EQ(Entries(form.ValueBox()), (QStringList{u"%a - %t (%y)"_s, u"%t"_s}));
    EXPECT_EQ(form.GetValue(), u"%a - %t (%y)"_s) << "no default text: the newest entry";
    const QString folder = qEnvironmentVariable("SENDALON_SCREENSHOT_DIR", QDir::tempPath());
    EXPECT_TRUE(form.grab().save(QDir(folder).filePath(u"library_export_input_box.png"_s)));
    form.ValueBox()->showPopup();
    QApplication::processEvents();
    form.ValueBox()->hidePopup();
}

}  // namespace
