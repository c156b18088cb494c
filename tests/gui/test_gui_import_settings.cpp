// The dialog of the playlist import settings, offscreen on the program's start-up instance: the
// factory finds it for the settings; it lists the registered external importers and playlist
// formats, shows the stored settings and writes the operator's changes back; sources and formats
// no longer registered fall back to "File" and the first format; an external source greys the
// file groups without losing their values. A screenshot goes to the test output folder
// (SENDALON_SCREENSHOT_DIR, or the temporary folder).
#include "../app/startup_instance.h"

#include "app/factory/factory.h"
#include "classes/config/config_values.h"
#include "classes/configobj/config_object.h"
#include "classes/enums/enum_conv.h"
#include "gui/config/dialog_base.h"
#include "gui/importsettings/playlist_import_settings_config.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/search/playlist_import_settings.h"
#include "playlistio/storage/playlist_storage.h"
#include "tools/importmanager/ext_playlist_importer.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>

#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace SendalonTypes;
using namespace startuptest;

namespace {

// An outside system's importer whose configuration is one host name.
class TGuiTestExtImporter : public TBaseConfigObject, public virtual IExtPlaylistImporter {
    SENDALON_CLASS(TGuiTestExtImporter, TBaseConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("GuiTestLink").Description("Test scheduler link"); }
    using TBaseConfigObject::TBaseConfigObject;
    void GetPlaylist(int, int, Ref<IPlaylist>&, const TFileImportTasks&, IItemLookup*, TDateTime) override {}
    Ref<IConfigValues> GetConfig() override
    {
        Ref<IConfigValues> config(new TConfigStringList());
        config->WriteString(u"Host"_s, Host);
        return config;
    }
    void SetConfig(IConfigValues* iConfig) override { Host = iConfig->ReadString(u"Host"_s, QString()); }
    QString Host;

protected:
    ~TGuiTestExtImporter() override = default;
};

// Its dialog: the host name in one edit.
class TGuiTestLinkForm : public TBaseConfigForm {
    SENDALON_CLASS(TGuiTestLinkForm, TBaseConfigForm)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TGuiTestLinkForm").Description("Test link").Add<SupportsObjectAttribute>(&ObjectImplements<IExtPlaylistImporter>);
    }
    TGuiTestLinkForm(QWidget* iOwner, void* iData, Ref<IInterface> iObject, IInstanceData* iInstance,
                     TSkinManager* iSkinManager = nullptr)
        : TBaseConfigForm(iOwner, iData, std::move(iObject), iInstance, iSkinManager), Host(new QLineEdit(MainPanel()))
    {
    }
    QLineEdit* Host;

protected:
    void DoLoad() override { Host->setText(dynamic_cast<TGuiTestExtImporter*>(Object().get())->Host); }
    void DoSave() override { dynamic_cast<TGuiTestExtImporter*>(Object().get())->Host = Host->text(); }
};

// Answers the next modal test-link dialog: types iHost, then OK or Cancel.
void AnswerLinkDialog(const QString& iHost, bool iOk)
{
    QTimer::singleShot(0, [iHost, iOk] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* form = dynamic_cast<TGuiTestLinkForm*>(widget); form && form->isVisible()) {
                form->Host->setText(iHost);
                if (iOk)
                    form->OkClick();
                else
                    form->CancelClick();
                return;
            }
        ADD_FAILURE() << "no link dialog open";
    });
}

QStringList Entries(QComboBox* iBox)
{
    QStringList texts;
    for (int i = 0; i < iBox->count(); ++i)
        texts << iBox->itemText(i);
    return texts;
}

QStringList Checked(QListWidget* iList)
{
    QStringList texts;
    for (int i = 0; i < iList->count(); ++i)
        if (iList->item(i)->checkState() == Qt::Checked)
            texts << iList->item(i)->text();
    return texts;
}

void Screenshot(QWidget* iForm, const QString& iName)
{
    const QString folder = qEnvironmentVariable("SENDALON_SCREENSHOT_DIR", QDir::tempPath());
    iForm->resize(iForm->sizeHint().expandedTo(QSize(469, 551)));
    iForm->grab().save(QDir(folder).filePath(iName + u".png"_s));
}

class ImportSettingsDialogTest : public ::testing::Test {
protected:
    ImportSettingsDialogTest() : fInstance(OfflineStartup())
    {
        Factory()->RegisterClass(IID_IExtPlaylistImporter, CreateAdapter(TGuiTestExtImporter::ClassInfo()).get(), 0);
        Factory()->RegisterClass(IID_IConfigFormAdapter, ConfigFormClass<TGuiTestLinkForm>().get(), 0);
    }
    IFactory* Factory() { return FactoryOf(fInstance.get()); }

    // The dialog the factory finds for the settings, loaded, without buttons.
    std::unique_ptr<TPlaylistImportSettingsConfigForm> Open(IPlaylistImportSettings* iSettings)
    {
        Ref<IConfigFormAdapter> adapter = FindConfigFormAdapter(fInstance.get(), iSettings);
        if (!adapter)
            return nullptr;
        TBaseConfigForm* form = adapter->CreateEmbeddedConfigForm(nullptr, fInstance.get(), nullptr, iSettings);
        auto* ours = dynamic_cast<TPlaylistImportSettingsConfigForm*>(form);
        if (!ours)
            delete form;
        return std::unique_ptr<TPlaylistImportSettingsConfigForm>(ours);
    }
    // Descriptions and class IDs of the registered playlist importers, in the factory's order.
    QStringList FormatDescriptions()
    {
        QStringList texts;
        for (const Ref<IFactoryClass>& c : Factory()->GetClasses(IID_IPlaylistImporter))
            texts << c->GetClassDescription();
        return texts;
    }
    QString FirstFormat() { return Factory()->GetClasses(IID_IPlaylistImporter).value(0)->GetClassID(); }
    int FormatIndex(const QString& iClassID)
    {
        const QList<Ref<IFactoryClass>> classes = Factory()->GetClasses(IID_IPlaylistImporter);
        for (int i = 0; i < classes.size(); ++i)
            if (classes[i]->GetClassID() == iClassID)
                return i;
        return -1;
    }

    TStartupInstance fInstance;
};

TEST_F(ImportSettingsDialogTest, ShowsTheSettingsAndSavesTheChanges)
{
    Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(fInstance.get());
    settings->SetImportStyle(isHour);
    settings->SetHourSplitMode(smDuration);
    settings->SetHourSplitParameter(u"00:59:30"_s);
    settings->SetBlockSplitMode(smExactTitleRemove);
    settings->SetBlockSplitParameter(u"-- block --"_s);
    settings->SetFileFormat(u"M3U8"_s);
    settings->SetSourceFolder(u"/srv/import"_s);
    settings->SetFilenameFormat(u"%Y%M%D-%3B.m3u8"_s);
    settings->SetFileImportTasks({fitDuration, fitAutoCue});
    settings->SetDefaultItemType(pitMusic);
    settings->SetAudioFileFolder(u"/srv/audio"_s);
    settings->SetAudioFileExtension(u"mp3"_s);

    auto form = Open(settings.get());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->windowTitle(), u"Configure Playlist Import"_s);
    EXPECT_EQ(Entries(form->ExtSource()), (QStringList{u"File"_s, u"Test scheduler link"_s}));
    EXPECT_EQ(form->ExtSource()->currentIndex(), 0);
    EXPECT_EQ(Entries(form->FileFormat()), FormatDescriptions());
    EXPECT_EQ(form->FileFormat()->currentIndex(), FormatIndex(u"M3U8"_s));
    EXPECT_EQ(Entries(form->ImportStyle()),
              (QStringList{u"One file per day"_s, u"One file per hour"_s, u"One file per block"_s}));
    EXPECT_EQ(form->ImportStyle()->currentIndex(), 1);
    EXPECT_EQ(form->HourSplitMode()->count(), 8);
    EXPECT_EQ(form->HourSplitMode()->currentText(), u"Duration"_s);
    EXPECT_EQ(form->HourSplitParameter()->text(), u"00:59:30"_s);
    EXPECT_EQ(form->BlockSplitMode()->currentText(), u"Exact title, remove item"_s);
    EXPECT_EQ(form->BlockSplitParameter()->text(), u"-- block --"_s);
    EXPECT_EQ(form->SourceFolder()->text(), u"/srv/import"_s);
    EXPECT_EQ(form->FilenameFormat()->text(), u"%Y%M%D-%3B.m3u8"_s);
    EXPECT_EQ(form->AudioFileFolder()->text(), u"/srv/audio"_s);
    EXPECT_EQ(form->AudioFileExtension()->text(), u"mp3"_s);
    EXPECT_EQ(form->DefaultItemType()->currentIndex(), int(pitMusic));
    EXPECT_EQ(form->FileImportTasks()->count(), EnumValueCount<TFileImportTask>);
    EXPECT_EQ(Checked(form->FileImportTasks()),
              (QStringList{u"Determine playback duration"_s, u"Perform Auto Cue"_s}));
    // "File": the file groups are on, "Configure..." is off.
    EXPECT_FALSE(form->ExtConfigButton()->isEnabled());
    EXPECT_TRUE(form->FileGroup()->isEnabled());
    EXPECT_TRUE(form->LocationGroup()->isEnabled());
    EXPECT_TRUE(form->TasksGroup()->isEnabled());
    Screenshot(form.get(), u"import_settings_file"_s);

    form->ImportStyle()->setCurrentIndex(0);
    form->HourSplitMode()->setCurrentIndex(int(smFixedTime));
    form->BlockSplitParameter()->setText(u"BLOCK"_s);
    form->FileFormat()->setCurrentIndex(FormatIndex(u"QVP"_s));
    form->SourceFolder()->setText(u"/mnt/scheduler"_s);
    form->DefaultItemType()->setCurrentIndex(int(pitJingle));
    form->FileImportTasks()->item(int(fitDuration))->setCheckState(Qt::Unchecked);
    form->FileImportTasks()->item(int(fitLoudness))->setCheckState(Qt::Checked);
    form->Save();
    EXPECT_EQ(settings->GetImportStyle(), isDay);
    EXPECT_EQ(settings->GetHourSplitMode(), smFixedTime);
    EXPECT_EQ(settings->GetHourSplitParameter(), u"00:59:30"_s);
    EXPECT_EQ(settings->GetBlockSplitParameter(), u"BLOCK"_s);
    EXPECT_EQ(settings->GetFileFormat(), u"QVP"_s);
    EXPECT_EQ(settings->GetSourceFolder(), u"/mnt/scheduler"_s);
    EXPECT_EQ(settings->GetDefaultItemType(), pitJingle);
    EXPECT_EQ(settings->GetFileImportTasks(), (TFileImportTasks{fitAutoCue, fitLoudness}));
    EXPECT_EQ(settings->GetExtSource(), QString());
}

// What is no longer registered shows as "File" and as the first format, and is saved so.
TEST_F(ImportSettingsDialogTest, UnregisteredSourceAndFormatFallBack)
{
    Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(fInstance.get());
    settings->SetExtSource(u"RemovedLink"_s);
    settings->SetFileFormat(u"RemovedFormat"_s);
    auto form = Open(settings.get());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->ExtSource()->currentIndex(), 0);
    EXPECT_EQ(form->FileFormat()->currentIndex(), 0);
    form->Save();
    EXPECT_EQ(settings->GetExtSource(), QString());
    EXPECT_EQ(settings->GetFileFormat(), FirstFormat());
}

// An external source greys the file groups, keeps the audio group, and still saves everything;
// its configuration goes back as it was edited.
TEST_F(ImportSettingsDialogTest, ExternalSourceGreysTheFileGroups)
{
    Ref<IConfigValues> config(new TConfigStringList());
    config->WriteString(u"Host"_s, u"sched1"_s);
    Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(fInstance.get());
    settings->SetExtSource(u"GuiTestLink"_s);
    settings->SetExtConfig(config.get());
    settings->SetSourceFolder(u"/old"_s);
    auto form = Open(settings.get());
    ASSERT_TRUE(form);
    EXPECT_EQ(form->ExtSource()->currentIndex(), 1);
    EXPECT_TRUE(form->ExtConfigButton()->isEnabled());
    EXPECT_FALSE(form->FileGroup()->isEnabled());
    EXPECT_FALSE(form->LocationGroup()->isEnabled());
    EXPECT_FALSE(form->TasksGroup()->isEnabled());
    EXPECT_TRUE(form->AudioGroup()->isEnabled());
    EXPECT_EQ(form->EditedExtConfig()->ReadString(u"Host"_s, {}), u"sched1"_s);
    Screenshot(form.get(), u"import_settings_external"_s);

    // Greyed values are saved all the same.
    form->SourceFolder()->setText(u"/new"_s);
    form->Save();
    EXPECT_EQ(settings->GetExtSource(), u"GuiTestLink"_s);
    EXPECT_EQ(settings->GetSourceFolder(), u"/new"_s);
    EXPECT_EQ(settings->GetExtConfig()->ReadString(u"Host"_s, {}), u"sched1"_s);

    // Back to "File": the groups come back, "Configure..." goes.
    form->ExtSource()->setCurrentIndex(0);
    EXPECT_FALSE(form->ExtConfigButton()->isEnabled());
    EXPECT_TRUE(form->FileGroup()->isEnabled());
    EXPECT_TRUE(form->TasksGroup()->isEnabled());
    form->Save();
    EXPECT_EQ(settings->GetExtSource(), QString());
}

// "Configure..." opens the external importer's own dialog over the configuration being edited:
// OK takes its configuration back, Cancel leaves the edited one as it was; the settings get it
// when the import dialog is saved.
TEST_F(ImportSettingsDialogTest, ExternalConfigurationIsEditedThroughTheImportersDialog)
{
    Ref<IConfigValues> config(new TConfigStringList());
    config->WriteString(u"Host"_s, u"sched1"_s);
    Ref<IPlaylistImportSettings> settings = NewPlaylistImportSettings(fInstance.get());
    settings->SetExtSource(u"GuiTestLink"_s);
    settings->SetExtConfig(config.get());
    auto form = Open(settings.get());
    ASSERT_TRUE(form);

    AnswerLinkDialog(u"sched2"_s, false);
    form->ConfigureExtSource();
    EXPECT_EQ(form->EditedExtConfig()->ReadString(u"Host"_s, {}), u"sched1"_s);

    AnswerLinkDialog(u"sched3"_s, true);
    form->ConfigureExtSource();
    EXPECT_EQ(form->EditedExtConfig()->ReadString(u"Host"_s, {}), u"sched3"_s);
    EXPECT_EQ(settings->GetExtConfig()->ReadString(u"Host"_s, {}), u"sched1"_s);  // not yet saved
    form->Save();
    EXPECT_EQ(settings->GetExtConfig()->ReadString(u"Host"_s, {}), u"sched3"_s);

    // The button does nothing for "File".
    form->ExtSource()->setCurrentIndex(0);
    form->ConfigureExtSource();
    EXPECT_EQ(form->EditedExtConfig()->ReadString(u"Host"_s, {}), u"sched3"_s);
}

}  // namespace
