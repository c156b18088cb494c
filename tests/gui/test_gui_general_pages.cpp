// The general settings, global options, modules and software update pages; the AutoCue and
// normalisation pages; the file import, file management, audio editor and data folder pages. Each
// runs on the program's start-up instance, and what a page saves is read back by the part of the
// system that uses it: a second start-up instance on the saved configuration (the instance's
// fade and End Mon times, recycle bin and options; the factory's import settings; the file
// manager), the AutoCue engine the factory makes, and the file items' normalisation.
#include "../app/startup_instance.h"
#include "../playout/playout_test_wav.h"
#include "gui_shots.h"

#include "analysis/peaks/auto_cue.h"
#include "app/factory/factory.h"
#include "app/factory/module_registry.h"
#include "app/filemanager/file_manager.h"
#include "classes/enums/enum_conv.h"
#include "classes/system/system_info.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "gui/config/page_base.h"
#include "gui/generalpages/analysis_pages.h"
#include "gui/generalpages/file_pages.h"
#include "gui/generalpages/settings_pages.h"
#include "gui/generalpages/updown_edit.h"
#include "processing/params/dsp_parameters.h"

#include <gtest/gtest.h>

#include <QtCore/QCoreApplication>
#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QLocale>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QGroupBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QTreeWidget>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <memory>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;

namespace {

using TConfigFiles = std::map<QString, QByteArray>;

// Scans the adapters in their listed order and compares the whole path exactly, so a path that
// differs in case or spacing finds nothing. The result is then an empty Ref, which callers have to
// test before using it.
Ref<IConfigPageAdapter> AdapterFor(IInstanceData* iInstance, const QString& iPath)
{
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(iInstance))
        if (adapter->GetConfigPath() == iPath)
            return adapter;
    return {};
}

// The page at iPath as the control panel of the running program makes it.
template <class TPage>
std::unique_ptr<TPage> OpenPage(IInstanceData* iInstance, const QString& iPath)
{
    Ref<IConfigPageAdapter> adapter = AdapterFor(iInstance, iPath);
    // A path without an adapter and a page of another class both end as nullptr, so the tests
    // assert on the result before touching the page.
    if (!adapter)
        return nullptr;
    // Held through the base class first, so that a page of an unexpected class is still deleted
    // when the cast below fails.
    std::unique_ptr<TBaseConfigPageForm> page(adapter->CreatePage(nullptr, iInstance, true, nullptr));
    auto* typed = dynamic_cast<TPage*>(page.get());
    if (!typed)
        return nullptr;
    // Ownership moves only after the cast has succeeded. Without the release both pointers would
    // delete the same page.
    page.release();
    return std::unique_ptr<TPage>(typed);
}

// Runs iEdit on a start-up instance made on iFiles, flushes its configuration and returns the
// files of its configuration folder, for the next instance to start on.
TConfigFiles RunAndKeepConfig(const TConfigFiles& iFiles, const std::function<void(TStartupInstance&)>& iEdit)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles = iFiles;
    TStartupInstance run(options);
    // An ASSERT that fails inside iEdit returns from iEdit only. The flush and the collecting of
    // files below still run, and so does the rest of the calling test.
    iEdit(run);
    // The files are read back from disk while the instance is still alive, so the flush has to
    // come first; a value not yet written would be absent from the returned map.
    run->GetConfig()->Flush();
    TConfigFiles files;
    // The folder name is appended without a separator, which relies on Root() ending in a slash.
    const QDir folder(run.Root() + u"config"_s);
    // Takes just the plain files directly in the folder; anything in a subfolder is not carried to
    // the next instance.
    for (const QString& name : folder.entryList(QDir::Files)) {
        QFile file(folder.filePath(name));
        // A file that cannot be opened is left out of the map without a failure here, and the next
        // instance then starts without it.
        if (file.open(QIODevice::ReadOnly))
            files[name] = file.readAll();
    }
    return files;
}

// Pairs with RunAndKeepConfig: the map it returned goes in here, so that the second instance
// starts offline like the first and differs only in the configuration files it finds.
TStartupOptions StartOn(const TConfigFiles& iFiles)
{
    TStartupOptions options = OfflineStartup();
    options.ConfigFiles = iFiles;
    return options;
}

// Replaces the whole text in one edit by inserting over the selection. An empty iText just deletes
// the selection, which is how the tests type an empty field.
void Type(QLineEdit* iEdit, const QString& iText)
{
    iEdit->selectAll();
    iEdit->insert(iText);
}

// Puts the default locale back however the test ends.
struct TLocaleGuard {
    // A default-constructed QLocale is a copy of the current default locale. The guard must
    // therefore be made before the test calls setDefault, or it would restore the test's own
    // locale.
    QLocale Saved;
    ~TLocaleGuard() { QLocale::setDefault(Saved); }
};

struct TPageCase {
    const char16_t* Path;
    // Compared by address with what the page's GetClassInfo() returns, so it names the exact class
    // and not a base of it.
    const TClassInfo* Class;
};

// Goes through the adapters directly and not through OpenPage, because the page class changes with
// each row. The table serves twice: to make and draw each page, and as the expected order of the
// adapter list.
TEST(GeneralPages, EveryPageIsRegisteredAtItsPlaceAndWorksWhileTheProgramRuns)
{
    // In the order the control panel's tree shows them.
    const TPageCase cases[] = {
        {u"Miscellaneous\\File Import", &TFileImportConfigPageForm::ClassInfo()},
        {u"Miscellaneous\\File Management", &TFileManagementConfigPageForm::ClassInfo()},
        {u"Miscellaneous\\Audio Editor", &TAudioEditorConfigPageForm::ClassInfo()},
        {u"Miscellaneous\\Auto Cue", &TAutoCueConfigPageForm::ClassInfo()},
        {u"Miscellaneous\\Normalization", &TNormalizationConfigPageForm::ClassInfo()},
        {u"Miscellaneous\\Settings", &TSettingsConfigPageForm::ClassInfo()},
        {u"Miscellaneous\\Options", &TOptionsConfigPageForm::ClassInfo()},
        {u"Advanced\\Data Folders", &TDataFoldersConfigPageForm::ClassInfo()},
        {u"Advanced\\Modules", &TModulesConfigPageForm::ClassInfo()},
        {u"Advanced\\Software Update", &TSoftwareUpdateConfigPageForm::ClassInfo()},
    };
    TStartupInstance run(OfflineStartup());
    for (const TPageCase& c : cases) {
        const QString path = QString::fromUtf16(c.Path);
        SCOPED_TRACE(path.toStdString());
        Ref<IConfigPageAdapter> adapter = AdapterFor(run.get(), path);
        ASSERT_TRUE(adapter);
        EXPECT_TRUE(adapter->IsRuntimeConfigPage());
        std::unique_ptr<TBaseConfigPageForm> page(adapter->CreatePage(nullptr, run.get(), true, nullptr));
        ASSERT_TRUE(page);
        EXPECT_TRUE(&page->GetClassInfo() == c.Class);
        page->resize(640, 480);
        page->show();
        // Lets the show and layout events run before the grab, so the picture is of a laid-out
        // page.
        QCoreApplication::processEvents();
        EXPECT_FALSE(page->grab().isNull());
        // The picture is named after the last part of the path without its spaces:
        // "Miscellaneous\File Import" gives "FileImport".
        guitest::SaveScreenshot(page.get(), path.section(u'\\', -1).remove(u' '));
    }
    QStringList expected;
    for (const TPageCase& c : cases)
        expected << QString::fromUtf16(c.Path);
    // Filters the full adapter list down to the ten paths of the table. Other pages may stand
    // between them, but a path that is missing, doubled or out of order makes the two lists
    // differ.
    QStringList order;
    for (const Ref<IConfigPageAdapter>& adapter : GetConfigPageAdapters(run.get()))
        if (expected.contains(adapter->GetConfigPath()))
            order << adapter->GetConfigPath();
    EXPECT_EQ(order, expected);
}

// ---------------------------------------------------------------------------------------------
// Settings, options, modules, software update

TEST(GeneralPages, FadeTimesTruncateToMillisecondsAndSurviveTheRoundTrip)
{
    struct TCase {
        double Seconds;
        int Milliseconds;
    };
    // 1.2345 s is 1234.5 ms and becomes 1234; 0.0999 s becomes 99. Fractions such as 1.001 have no
    // exact binary form, so a bare multiply and cut can land just under the whole number, and 1001
    // would come out as 1000.
    const TCase cases[] = {{1.2345, 1234}, {1.001, 1001}, {0.3, 300}, {2.0, 2000}, {0.0999, 99}, {32.0, 32000}, {0, 0}};
    for (const TCase& c : cases)
        EXPECT_EQ(FadeSecondsToMilliseconds(c.Seconds), c.Milliseconds) << c.Seconds;
    // Every value the page can show is set as ms / 1000 and must read back the same, or each
    // apply and save would take a millisecond off.
    for (int ms = 0; ms <= 32000; ++ms)
        ASSERT_EQ(FadeSecondsToMilliseconds(ms / 1000.0), ms);
}

TEST(GeneralPages, UpDownEditTakesWholeNumbersWithinItsRangeAndKeepsItsPositionOtherwise)
{
    // The range runs from -255 to 0 and an arrow click moves by 10, as the expectations below
    // show.
    TUpDownEdit edit(nullptr, u"Test"_s, -255, 0, 10);
    edit.SetPosition(-20);
    struct TCase {
        const char16_t* Typed;
        int Position;
    };
    // The rows share one edit and run in order. "abc", "-12.5" and the empty text are expected at
    // -30 because the first row left it there. "-300" is clamped to -255 and "7" to 0, and the
    // spaces around -40 are ignored.
    const TCase cases[] = {{u"-30", -30}, {u"abc", -30}, {u"-12.5", -30}, {u"", -30},
                           {u"-300", -255}, {u"7", 0}, {u" -40 ", -40}};
    for (const TCase& c : cases) {
        Type(edit.Edit(), QString::fromUtf16(c.Typed));
        EXPECT_EQ(edit.Position(), c.Position) << QString::fromUtf16(c.Typed).toStdString();
    }
    // Steps from the -40 the last row left. The arrow also rewrites the text, so the spaces typed
    // around the number are gone.
    edit.Buttons()->UpButton()->click();
    EXPECT_EQ(edit.Position(), -30);
    EXPECT_EQ(edit.Edit()->text(), u"-30"_s);
    // A step that would cross the end of the range stops on it: -5 + 10 would be 5 and gives 0,
    // and further down -250 - 10 would be -260 and gives -255.
    edit.SetPosition(-5);
    edit.Buttons()->UpButton()->click();
    EXPECT_EQ(edit.Position(), 0);
    edit.SetPosition(-250);
    edit.Buttons()->DownButton()->click();
    EXPECT_EQ(edit.Position(), -255);
}

// Values are set on the instance first, to see the page load them, then edited on the page,
// applied and saved. Apply is checked on the running instance, save on a second instance started
// from the files.
TEST(GeneralPages, SettingsAreAppliedToTheInstanceSavedAndReadByTheNextStart)
{
    // Carried out of the lambda by reference, so the priority shown in the first run can be
    // compared with the one stored for the second.
    int priorityShown = -1;
    const TConfigFiles saved = RunAndKeepConfig({}, [&](TStartupInstance& run) {
        // Both values have a part the page cannot show: 1.2345 s appears as 1234 ms and 7.9 s as 7
        // s.
        run->SetDefaultFadeDuration(1.2345);
        run->SetEndMonDuration(7.9);
        ASSERT_TRUE(run->GetRecycleBin());
        run->GetRecycleBin()->SetMaxSize(40);
        auto page = OpenPage<TSettingsConfigPageForm>(run.get(), u"Miscellaneous\\Settings"_s);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->FadeTime()->Position(), 1234);
        EXPECT_EQ(page->EndMonDuration()->Position(), 7);
        EXPECT_EQ(page->RecycleBinSize()->Position(), 40);
        priorityShown = page->ProcessPriority()->currentIndex();
        EXPECT_EQ(priorityShown, GetProcessPriority());
        EXPECT_EQ(page->ProcessPriority()->count(), 6);

        // Not a number, so the position stays at 40, and that is what the apply below must hand to
        // the recycle bin.
        Type(page->RecycleBinSize()->Edit(), u"abc"_s);
        Type(page->EndMonDuration()->Edit(), u"12"_s);
        Type(page->SearchLimit()->Edit(), u"250"_s);
        Type(page->SearchMinChars()->Edit(), u"3"_s);
        page->CustomTextFormat()->setText(u"%artist% - %title%"_s);
        // Stands in for the folder dialog. It answers only to the icon folder's title and returns
        // an empty string otherwise, so a click that asked under another title would not set the
        // folder.
        page->SetFolderAsker([](const QString& iTitle, const QString&) {
            return iTitle == u"Central Folder for Icon Files"_s ? u"/srv/icons"_s : QString();
        });
        page->IconFolderButton()->click();
        EXPECT_EQ(page->IconFolder()->text(), u"/srv/icons"_s);
        page->ApplySettings();
        EXPECT_EQ(run->GetRecycleBin()->GetMaxSize(), 40);
        EXPECT_DOUBLE_EQ(run->GetEndMonDuration(), 12.0);
        // The fade time was not edited, yet it changes from 1.2345 to 1.234: apply writes back the
        // whole milliseconds the page shows.
        EXPECT_DOUBLE_EQ(run->GetDefaultFadeDuration(), 1.234);
        page->SaveSettings();
    });
    TStartupInstance next(StartOn(saved));
    EXPECT_DOUBLE_EQ(next->GetDefaultFadeDuration(), 1.234);
    EXPECT_DOUBLE_EQ(next->GetEndMonDuration(), 12.0);
    ASSERT_TRUE(next->GetRecycleBin());
    EXPECT_EQ(next->GetRecycleBin()->GetMaxSize(), 40);
    EXPECT_EQ(next->GetIconFolder(), u"/srv/icons"_s);
    IConfiguration* config = next->GetConfig();
    // The fallback of -1 in these reads is none of the stored limits, so a missing search key
    // cannot pass for a saved one. The search limits live in the "gui" configuration, the other
    // values in "Sendalon".
    EXPECT_EQ(config->ReadInteger(u"Sendalon"_s, u"Options"_s, u"PriorityClass"_s, -1), priorityShown);
    EXPECT_EQ(config->ReadInteger(u"gui"_s, u"DatabaseSearch"_s, u"Limit"_s, -1), 250);
    EXPECT_EQ(config->ReadInteger(u"gui"_s, u"DatabaseSearch"_s, u"MinChars"_s, -1), 3);
    EXPECT_EQ(config->ReadString(u"Sendalon"_s, u"CustomTextExport"_s, u"Format"_s, {}), u"%artist% - %title%"_s);
    // The page shows what the new start read.
    auto page = OpenPage<TSettingsConfigPageForm>(next.get(), u"Miscellaneous\\Settings"_s);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->FadeTime()->Position(), 1234);
    EXPECT_EQ(page->SearchLimit()->Position(), 250);
}

// Row n of the list stands for the option with the enum value n. That mapping is checked in both
// directions, from the instance to the ticks and from the ticks to the instance, and then through
// the saved files.
TEST(GeneralPages, TheOptionsListIsTheInstancesOptionSetOneToOne)
{
    struct TCase {
        TGlobalOptions Ticked;
    };
    // With the empty and the full set, each option is seen both off and on. The mixed set shows
    // that a tick does not spill over to other rows.
    const TCase cases[] = {
        {TGlobalOptions{}},
        {TGlobalOptions{TGlobalOption::goDebugMode, TGlobalOption::goRTLText}},
        {TGlobalOptions::All()},
    };
    for (const TCase& c : cases) {
        // Each row begins on an empty configuration, so nothing a previous row saved can make it
        // pass.
        const TConfigFiles saved = RunAndKeepConfig({}, [&](TStartupInstance& run) {
            auto page = OpenPage<TOptionsConfigPageForm>(run.get(), u"Miscellaneous\\Options"_s);
            ASSERT_TRUE(page);
            QListWidget* list = page->OptionList();
            // Must stop here on a wrong count, because item(n) returns null past the last row and
            // the loops below use it unchecked.
            ASSERT_EQ(list->count(), 16);
            EXPECT_EQ(list->item(0)->text(), u"Regard Start Next marker as EOF"_s);
            EXPECT_EQ(list->item(15)->text(), u"Enable optimizations for right-to-left languages"_s);
            const TGlobalOptions before = run->GetOptions();
            for (int n = 0; n < 16; ++n)
                EXPECT_EQ(list->item(n)->checkState() == Qt::Checked, before.Contains(TGlobalOption(n))) << n;
            for (int n = 0; n < 16; ++n)
                list->item(n)->setCheckState(c.Ticked.Contains(TGlobalOption(n)) ? Qt::Checked : Qt::Unchecked);
            page->ApplySettings();
            EXPECT_EQ(run->GetOptions(), c.Ticked);
            page->SaveSettings();
            // Unticked options are written too, as "off". With the empty fallback, a key that was
            // not written at all fails in either case.
            for (int n = 0; n < 16; ++n) {
                const QString key = TEnum<TGlobalOption>::ToKey(TGlobalOption(n));
                EXPECT_EQ(run->GetConfig()->ReadString(u"Sendalon"_s, u"Options"_s, key, {}),
                          c.Ticked.Contains(TGlobalOption(n)) ? u"on"_s : u"off"_s)
                    << key.toStdString();
            }
        });
        TStartupInstance next(StartOn(saved));
        EXPECT_EQ(next->GetOptions(), c.Ticked);
    }
}

// The expected rows come from the module list of the same instance, so the test needs no fixed
// list of modules and goes on working when one is added.
TEST(GeneralPages, ModulesAreListedOnceEachSortedByClassIDAndUpdatesAreThePackageManagers)
{
    TStartupInstance run(OfflineStartup());
    auto page = OpenPage<TModulesConfigPageForm>(run.get(), u"Advanced\\Modules"_s);
    ASSERT_TRUE(page);
    QStringList expected;
    std::map<QString, QString> descriptions;
    IModuleList* modules = run->GetModules();
    for (int n = 0; n < modules->GetCount(); ++n) {
        expected << modules->GetItem(n)->GetObjectClassID();
        descriptions[expected.last()] = modules->GetItem(n)->GetObjectClassDescription();
    }
    // With no modules the comparisons below would pass without having checked a row.
    ASSERT_FALSE(expected.isEmpty());
    // Plain QString order, which goes by character code and is case-sensitive; the page has to
    // sort the same way.
    std::sort(expected.begin(), expected.end());
    QTreeWidget* list = page->ModuleList();
    // Equal counts, together with the row by row comparison, rule out both a module left out and
    // one listed twice. It also keeps topLevelItem(n) from returning null.
    ASSERT_EQ(list->topLevelItemCount(), expected.size());
    for (int n = 0; n < list->topLevelItemCount(); ++n) {
        EXPECT_EQ(list->topLevelItem(n)->text(0), expected[n]);
        EXPECT_EQ(list->topLevelItem(n)->text(1), descriptions[expected[n]]);
    }

    auto update = OpenPage<TSoftwareUpdateConfigPageForm>(run.get(), u"Advanced\\Software Update"_s);
    ASSERT_TRUE(update);
    EXPECT_EQ(update->Version()->text(), GetProgramVersionString(true, true));
    // The check controls are present but disabled and unticked, and the page gives its reason in a
    // label that names the package manager.
    EXPECT_FALSE(update->AutoCheck()->isEnabled());
    EXPECT_FALSE(update->AutoCheck()->isChecked());
    EXPECT_FALSE(update->CheckNow()->isEnabled());
    EXPECT_TRUE(update->Reason()->text().contains(u"package manager"_s));
}

// ---------------------------------------------------------------------------------------------
// AutoCue and normalisation

Ref<TBassAutoCueEngine> AutoCueEngineOf(IInstanceData* iInstance)
{
    IFactory* factory = FactoryOf(iInstance);
    Ref<IAutoCueEngine> engine = QueryRef<IAutoCueEngine>(factory->TryCreateObject(IID_IAutoCueEngine, 0));
    // The threshold accessors the test reads are on the concrete class, not fetched through the
    // interface. If the factory made another kind of engine, the cast gives null and the caller's
    // assertion stops the test.
    return Ref<TBassAutoCueEngine>(dynamic_cast<TBassAutoCueEngine*>(engine.get()));
}

// Each row is typed on one page and saved, then read in two ways: by an engine requested after the
// save, and by a second page made on the same instance.
TEST(GeneralPages, AutoCueThresholdsSavedByThePageAreWhatTheAnalysisReads)
{
    TStartupInstance run(OfflineStartup());
    auto page = OpenPage<TAutoCueConfigPageForm>(run.get(), u"Miscellaneous\\Auto Cue"_s);
    ASSERT_TRUE(page);
    // Nothing stored: all three on, -200, -20, -200, no limit.
    const int defaults[3] = {-200, -20, -200};
    for (int slot = 0; slot < 3; ++slot) {
        EXPECT_TRUE(page->Enabled(slot)->isChecked()) << slot;
        EXPECT_EQ(page->Threshold(slot)->Position(), defaults[slot]) << slot;
    }
    EXPECT_FALSE(page->LimitFade()->isChecked());
    EXPECT_EQ(page->MaxFadeLength()->Position(), 0);

    struct TCase {
        bool Enabled[3];
        const char16_t* Typed[3];
        bool Limit;
        const char16_t* Length;
        int Thresholds[3];   // as the engine reads them
        double MaxFadeLength;  // as the engine reads it; 0 = no limit
        bool LimitShown;       // by the page made afterwards
    };
    // The rows run on the same page, so the second depends on the first: "x" keeps its -48 and
    // "-3.5" its -60, while "-300" is clamped to -255. The 9 typed there has no effect, as the
    // limit is unticked and the engine reads 0.
    const TCase cases[] = {
        {{true, false, true}, {u"-48", u"-12", u"-60"}, true, u"5", {-48, -12, -60}, 5, true},
        // Text that is no whole number keeps the last position; beyond the range is clamped.
        {{false, true, true}, {u"x", u"-300", u"-3.5"}, false, u"9", {-48, -255, -60}, 0, false},
        // Ticked with no length is no limit, and reads back unticked.
        {{true, true, true}, {u"0", u"-20", u"-200"}, true, u"0", {0, -20, -200}, 0, false},
    };
    for (const TCase& c : cases) {
        for (int slot = 0; slot < 3; ++slot) {
            page->Enabled(slot)->setChecked(c.Enabled[slot]);
            Type(page->Threshold(slot)->Edit(), QString::fromUtf16(c.Typed[slot]));
        }
        page->LimitFade()->setChecked(c.Limit);
        Type(page->MaxFadeLength()->Edit(), QString::fromUtf16(c.Length));
        // Only save is called, not apply, so the values must reach the engine through the
        // configuration.
        page->SaveSettings();

        Ref<TBassAutoCueEngine> engine = AutoCueEngineOf(run.get());
        ASSERT_TRUE(engine);
        // The page's slots are cue in, fade out and cue out, in this order; the arrays of the
        // table follow it.
        const TCuePositionType types[3] = {ptCueIn, ptFadeOut, ptCueOut};
        for (int slot = 0; slot < 3; ++slot) {
            EXPECT_EQ(engine->Enabled(types[slot]), c.Enabled[slot]) << slot;
            EXPECT_EQ(engine->Threshold(types[slot]), c.Thresholds[slot]) << slot;
        }
        EXPECT_DOUBLE_EQ(engine->MaxFadeLength(), c.MaxFadeLength);
        auto again = OpenPage<TAutoCueConfigPageForm>(run.get(), u"Miscellaneous\\Auto Cue"_s);
        // The new page derives its tick from the length in effect. In the third row the box was
        // ticked with 0, which means no limit, so it comes back unticked.
        EXPECT_EQ(again->LimitFade()->isChecked(), c.LimitShown);
        for (int slot = 0; slot < 3; ++slot)
            EXPECT_EQ(again->Threshold(slot)->Position(), c.Thresholds[slot]) << slot;
    }
}

TEST(GeneralPages, TargetLevelArrowsRoundHalvesToEvenAndTypingFollowsTheLocale)
{
    // Made before the first setDefault, since it saves the default locale at construction.
    const TLocaleGuard restore;
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // The method is an unknown word and the true peak target is absent, so the page must fall back
    // for both: to true peak and to -1.00. The stored loudness target is shown with two decimals.
    TStartupOptions options =
        OfflineStartup("[Normalization]\nMethod=Bogus\nLoudnessTargetLevel=-23.5\nPeakTargetLevel=-0.5\n");
    TStartupInstance run(options);
    auto page = OpenPage<TNormalizationConfigPageForm>(run.get(), u"Miscellaneous\\Normalization"_s);
    ASSERT_TRUE(page);
    EXPECT_EQ(page->Method()->count(), 3);
    EXPECT_EQ(page->Method()->currentText(), u"True Peak (dBTP)"_s);
    EXPECT_EQ(page->TargetEdit(ltLoudness)->text(), u"-23.50"_s);
    EXPECT_EQ(page->TargetEdit(ltTruePeak)->text(), u"-1.00"_s);

    struct TCase {
        TLevelType Type;
        double Start;
        int Step;
        double Result;
        const char16_t* Shown;
    };
    // The step is added first and the sum is then rounded, halves going to the even number: -23.5
    // + 1 = -22.5 gives -22, -23.5 - 1 = -24.5 gives -24, and -0.5 + 1 = 0.5 gives 0. The sum
    // -2.25 is no half and goes to the nearest, -2.
    const TCase cases[] = {
        {ltLoudness, -23.5, 1, -22, u"-22.00"},  {ltLoudness, -23.5, -1, -24, u"-24.00"},
        {ltPeak, -0.5, 1, 0, u"0.00"},           {ltPeak, 1.5, 1, 2, u"2.00"},
        {ltTruePeak, -1.25, -1, -2, u"-2.00"},   {ltTruePeak, 9999.5, 1, 10000, u"10000.00"},
    };
    for (const TCase& c : cases) {
        // QLocale groups thousands, so 9999.5 is typed as "9,999.50" under this locale. The page
        // has to accept the separator, although it shows its own result without one.
        Type(page->TargetEdit(c.Type), QLocale().toString(c.Start, 'f', 2));
        // Stops if the typed value was not taken, because the click below would then step from
        // some other number.
        ASSERT_DOUBLE_EQ(page->TargetLevel(c.Type), c.Start);
        TUpDownButtons* buttons = page->TargetButtons(c.Type);
        (c.Step > 0 ? buttons->UpButton() : buttons->DownButton())->click();
        EXPECT_DOUBLE_EQ(page->TargetLevel(c.Type), c.Result) << c.Start << " " << c.Step;
        EXPECT_EQ(page->TargetEdit(c.Type)->text(), QString::fromUtf16(c.Shown));
    }

    // Under a locale with the decimal comma the comma is the separator; a letter keeps the value.
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    // The page was made under the US locale and is still open, so the text must be read with the
    // default locale of the moment, not the one at its creation.
    Type(page->TargetEdit(ltLoudness), u"-9,5"_s);
    EXPECT_DOUBLE_EQ(page->TargetLevel(ltLoudness), -9.5);
    Type(page->TargetEdit(ltLoudness), u"-9,5x"_s);
    EXPECT_DOUBLE_EQ(page->TargetLevel(ltLoudness), -9.5);
    // The rejected text stays in the edit while the level keeps -9.5. The save below stores the
    // level and not the text.
    EXPECT_EQ(page->TargetEdit(ltLoudness)->text(), u"-9,5x"_s);
    page->SaveSettings();
    EXPECT_DOUBLE_EQ(run->GetConfig()->ReadFloat(u"Sendalon"_s, u"Normalization"_s, u"LoudnessTargetLevel"_s, 0), -9.5);
    // Saving replaces the unknown word from the file with the key of the method the page fell back
    // to.
    EXPECT_EQ(run->GetConfig()->ReadString(u"Sendalon"_s, u"Normalization"_s, u"Method"_s, {}), u"TruePeak"_s);
}

// Follows a saved method and its targets to three readers: the configured method, the default
// targets of the DSP plug-ins, and the gain of a file item whose levels are set by hand.
TEST(GeneralPages, TheNormalisationMethodAndTargetsSavedAreWhatTheFileItemsNormaliseWith)
{
    TStartupInstance run(OfflineStartup());
    struct TCase {
        TNormalizationMethod Method;
        const char16_t* Key;
        // The index is the TLevelType value, which the loops below rely on when they cast it.
        double Targets[3];     // peak, true peak, loudness as typed on the page
        double Amplification;  // of an item at -6 dBFS peak, -5 dBTP, -18 LUFS
    };
    // The gain is target minus level. Peak: -2 - (-6) = 4. True peak: -3 - (-5) = 2. First R128
    // row: -20 - (-18) = -2, under the true peak's room of -1 - (-5) = 4. Second: loudness alone
    // would give 4, but the true peak leaves -8 - (-5) = -3, so -3 wins.
    const TCase cases[] = {
        {nmPeak, u"Peak", {-2, -1, -23}, 4},
        {nmTruePeak, u"TruePeak", {0, -3, -23}, 2},
        {nmR128, u"R128", {0, -1, -20}, -2},
        // The loudness gain is cut back where the true peak would pass its target.
        {nmR128, u"R128", {0, -8, -14}, -3},
    };
    IFactory* factory = FactoryOf(run.get());
    for (const TCase& c : cases) {
        auto page = OpenPage<TNormalizationConfigPageForm>(run.get(), u"Miscellaneous\\Normalization"_s);
        ASSERT_TRUE(page);
        // The combo box lists the methods in enum order, so the enum value serves as the index.
        page->Method()->setCurrentIndex(int(c.Method));
        for (int type = 0; type < 3; ++type)
            Type(page->TargetEdit(TLevelType(type)), QLocale().toString(c.Targets[type], 'f', 2));
        page->SaveSettings();
        EXPECT_EQ(run->GetConfig()->ReadString(u"Sendalon"_s, u"Normalization"_s, u"Method"_s, {}),
                  QString::fromUtf16(c.Key));
        ASSERT_EQ(ConfiguredNormalizationMethod(run.get()), c.Method);
        // The normalising plug-ins take their default targets from the same keys when made.
        const char16_t* plugins[3] = {u"NormalizePeak", u"NormalizeTruePeak", u"NormalizeLoudness"};
        for (int type = 0; type < 3; ++type) {
            Ref<IParameterizedDSPPlugin> plugin = QueryRef<IParameterizedDSPPlugin>(
                factory->CreateObjectByClassID(IID_IFileDSPPlugin, QString::fromUtf16(plugins[type])));
            ASSERT_TRUE(plugin) << type;
            // Parameter 0 is the target level in each of the three plug-ins.
            EXPECT_DOUBLE_EQ(plugin->GetParameter(0).toDouble(), c.Targets[type]) << type;
        }

        // This test writes no file of that name and asks for no import tasks, so the levels set
        // below are the ones the gain is worked out from.
        Ref<IFileItem> item = factory->CreateFilePlaylistItem(run.Path(u"none.wav"_s), TFileImportTasks{});
        ASSERT_TRUE(item);
        item->SetLevel(ltPeak, -6);
        item->SetLevel(ltTruePeak, -5);
        item->SetLevel(ltLoudness, -18);
        item->Normalize(ConfiguredNormalizationMethod(run.get()), nullptr);
        EXPECT_DOUBLE_EQ(item->GetAmplification(), c.Amplification) << QString::fromUtf16(c.Key).toStdString();
    }
}

// Uses a real sound file and measured levels, unlike the test above, and takes both routes to a
// gain: normalising at import, and normalising when the item builds its source for air.
TEST(GeneralPages, FilesImportedOrPlayedWithNormalisationUseTheMethodThePageSaved)
{
    TStartupInstance run(OfflineStartup());
    const QString file = run.Path(u"tone.wav"_s);
    TStartupInstance::WriteFile(file, playouttest::ToneWav(2.0, 1000, 0.5));
    IFactory* factory = FactoryOf(run.get());
    // Targets far apart, so each method gives its own gain.
    const double targets[3] = {-1, -10, -30};
    for (int method = 0; method < 3; ++method) {
        SCOPED_TRACE(method);
        auto page = OpenPage<TNormalizationConfigPageForm>(run.get(), u"Miscellaneous\\Normalization"_s);
        ASSERT_TRUE(page);
        page->Method()->setCurrentIndex(method);
        for (int type = 0; type < 3; ++type)
            Type(page->TargetEdit(TLevelType(type)), QLocale().toString(targets[type], 'f', 2));
        page->SaveSettings();

        // The import measures all three levels whichever method is set, so the test can work out
        // the gain of each method from this one item.
        Ref<IFileItem> item = factory->CreateFilePlaylistItem(file, TFileImportTasks{fitNormalize});
        ASSERT_TRUE(item);
        const double peak = item->GetLevel(ltPeak);
        const double truePeak = item->GetLevel(ltTruePeak);
        const double loudness = item->GetLevel(ltLoudness);
        // An unmeasured level is a marker value, and the sums below would turn it into a
        // meaningless gain.
        ASSERT_NE(peak, LevelNotMeasured);
        ASSERT_NE(truePeak, LevelNotMeasured);
        ASSERT_NE(loudness, LevelNotMeasured);
        // Indexed by method: peak, true peak, R128. The last takes the smaller of the loudness
        // gain and the room the true peak leaves under its own target.
        const double expected[3] = {targets[0] - peak, targets[1] - truePeak,
                                    std::min(targets[2] - loudness, targets[1] - truePeak)};
        EXPECT_NEAR(item->GetAmplification(), expected[method], 1e-6);
        // An item that normalises itself when it is made ready for air takes the same method.
        Ref<IFileItem> onAir = factory->CreateFilePlaylistItem(file, TFileImportTasks{});
        ASSERT_TRUE(onAir);
        // Set before BuildSource, which is the step that does the normalising; the item was
        // imported without any task.
        onAir->SetOptions(TPlaylistItemOptions{pioAutoNormalize});
        ASSERT_TRUE(onAir->BuildSource(apOnAir));
        EXPECT_NEAR(onAir->GetAmplification(), expected[method], 1e-6);
        // Checks the test itself: the three gains must lie more than 1 apart, or an item using the
        // wrong method could still match the expected value.
        for (int other = 0; other < 3; ++other) {
            if (other != method) {
                EXPECT_GT(std::abs(expected[other] - expected[method]), 1.0) << other;
            }
        }
    }
}

TEST(GeneralPages, AStoredMethodIsReadByItsKeyAndAnythingElseIsTruePeak)
{
    struct TCase {
        const char* Ini;
        TNormalizationMethod Method;
    };
    // Only the key words count. "2" is the index of R128 in the combo box, but stored as the
    // method it is an unknown word like "loud" and gives true peak, as does a missing key.
    const TCase cases[] = {
        {"", nmTruePeak},
        {"[Normalization]\nMethod=Peak\n", nmPeak},
        {"[Normalization]\nMethod=R128\n", nmR128},
        {"[Normalization]\nMethod=TruePeak\n", nmTruePeak},
        {"[Normalization]\nMethod=2\n", nmTruePeak},
        {"[Normalization]\nMethod=loud\n", nmTruePeak},
    };
    for (const TCase& c : cases) {
        TStartupInstance run(OfflineStartup(QByteArray(c.Ini)));
        EXPECT_EQ(ConfiguredNormalizationMethod(run.get()), c.Method) << c.Ini;
        auto page = OpenPage<TNormalizationConfigPageForm>(run.get(), u"Miscellaneous\\Normalization"_s);
        ASSERT_TRUE(page);
        EXPECT_EQ(page->Method()->currentIndex(), int(c.Method)) << c.Ini;
    }
}

// ---------------------------------------------------------------------------------------------
// File import, file management, audio editor, data folders

TEST(GeneralPages, FileImportSettingsSavedByThePageAreWhatTheImporterStartsWith)
{
    // Arbitrary mixed sets. The page is set to exactly these, ticking and unticking each row, so
    // its defaults do not show through.
    const TFileImportOptions options{fioImportTags, fioVorbisDateAsYear, fioZenonText};
    const TFileImportTasks tasks{fitNativeTags, fitDuration, fitLoudness, fitAutoSaveQMD};
    // Starts with a QMD folder already stored in the file behind the "Sendalon" configuration, so
    // that the test can later tell a cleared folder from one that was never set.
    const TConfigFiles saved = RunAndKeepConfig(
        {{u"Sendalon.ini"_s, "[Options]\nQMDFolder=/old/qmd\n"}}, [&](TStartupInstance& run) {
            IFactory* factory = FactoryOf(run.get());
            auto page = OpenPage<TFileImportConfigPageForm>(run.get(), u"Miscellaneous\\File Import"_s);
            ASSERT_TRUE(page);
            // item(n) returns null past the end, so the loops over the option and task counts need
            // lists of exactly that length.
            ASSERT_EQ(page->OptionList()->count(), TFileImportOptions::Count);
            ASSERT_EQ(page->TaskList()->count(), TFileImportTasks::Count);
            EXPECT_EQ(page->DefaultItemType()->count(), 32);
            EXPECT_EQ(page->QMDFolder()->text(), u"/old/qmd"_s);
            for (int n = 0; n < TFileImportTasks::Count; ++n)
                EXPECT_EQ(page->TaskList()->item(n)->checkState() == Qt::Checked,
                          factory->GetDefaultImportTasks().Contains(TFileImportTask(n)))
                    << n;
            for (int n = 0; n < TFileImportOptions::Count; ++n)
                page->OptionList()->item(n)->setCheckState(options.Contains(TFileImportOption(n)) ? Qt::Checked
                                                                                                 : Qt::Unchecked);
            for (int n = 0; n < TFileImportTasks::Count; ++n)
                page->TaskList()->item(n)->setCheckState(tasks.Contains(TFileImportTask(n)) ? Qt::Checked
                                                                                           : Qt::Unchecked);
            page->DefaultItemType()->setCurrentIndex(int(pitJingle));
            // "..." asks from the folder shown; Cancel keeps it, a chosen folder replaces it.
            QStringList asked;
            // The asker below reads this by reference at each click. While it is empty it plays
            // the part of Cancel; assigning a path makes the next click choose that folder.
            QString answer;
            page->SetFolderAsker([&](const QString& iTitle, const QString& iStart) {
                asked << iTitle + u" @ "_s + iStart;
                return answer;
            });
            page->QMDFolderButton()->click();
            EXPECT_EQ(page->QMDFolder()->text(), u"/old/qmd"_s);
            answer = u"/srv/qmd"_s;
            page->QMDFolderButton()->click();
            EXPECT_EQ(page->QMDFolder()->text(), u"/srv/qmd"_s);
            // Both questions started from the old folder: the first was cancelled and left it in
            // place, and the second was asked before its answer was put in.
            EXPECT_EQ(asked, (QStringList {u"Central QMD folder @ /old/qmd"_s, u"Central QMD folder @ /old/qmd"_s}));
            // A folder cleared in the edit is stored as an empty value.
            page->QMDFolder()->clear();
            // Apply reaches the running factory at once; the save further down is what the second
            // instance depends on.
            page->ApplySettings();
            EXPECT_EQ(factory->GetFileImportOptions(), options);
            EXPECT_EQ(factory->GetDefaultImportTasks(), tasks);
            EXPECT_EQ(factory->GetDefaultItemType(), pitJingle);
            EXPECT_TRUE(factory->GetQMDFolder().isEmpty());
            page->SaveSettings();
        });
    TStartupInstance next(StartOn(saved));
    IFactory* factory = FactoryOf(next.get());
    EXPECT_EQ(factory->GetFileImportOptions(), options);
    EXPECT_EQ(factory->GetDefaultImportTasks(), tasks);
    EXPECT_EQ(factory->GetDefaultItemType(), pitJingle);
    EXPECT_TRUE(factory->GetQMDFolder().isEmpty());
    // The fallback "unset" separates a key stored with an empty value from a missing key, which
    // would also leave the factory's folder empty.
    EXPECT_TRUE(next->GetConfig()->ReadString(u"Sendalon"_s, u"Options"_s, u"QMDFolder"_s, u"unset"_s).isEmpty());
}

TEST(GeneralPages, FileManagementGreysItsGroupsButStillAppliesAndSavesTheirValues)
{
    const TConfigFiles saved = RunAndKeepConfig({}, [&](TStartupInstance& run) {
        IFileManager* manager = run->GetFileManager();
        ASSERT_TRUE(manager);
        // Switched on first, so that the groups start enabled and the click further down turns the
        // manager off.
        manager->SetEnabled(true);
        auto page = OpenPage<TFileManagementConfigPageForm>(run.get(), u"Miscellaneous\\File Management"_s);
        ASSERT_TRUE(page);
        EXPECT_TRUE(page->SettingsGroup()->isEnabled());
        Type(page->MemoryFileLimit()->Edit(), u"2048"_s);
        // "2k" is no number, so the position stays at the 2048 typed just before.
        Type(page->MemoryFileLimit()->Edit(), u"2k"_s);
        // The three boxes get a mixed pattern: box 0 off, boxes 1 and 2 on, which must come out as
        // the two options expected below.
        page->Option(0)->setChecked(false);
        page->Option(1)->setChecked(true);
        page->Option(2)->setChecked(true);
        // A click toggles the box and emits clicked() as a user would; setChecked() emits only
        // toggled().
        page->EnableFileManagement()->click();
        EXPECT_FALSE(page->EnableFileManagement()->isChecked());
        EXPECT_FALSE(page->SettingsGroup()->isEnabled());
        EXPECT_FALSE(page->OptionsGroup()->isEnabled());
        // The limit and the options were edited before their groups were greyed. Apply has to pass
        // them on all the same, so that they are in place when the manager is enabled again.
        page->ApplySettings();
        EXPECT_FALSE(manager->GetEnabled());
        EXPECT_EQ(manager->GetMemoryFileLimit(), 2048);
        EXPECT_EQ(manager->GetOptions(), (TFileManagementOptions{fmoCacheAllFiles, fmoLockFiles}));
        page->SaveSettings();
        // Made again on the disabled manager, the groups start greyed.
        auto again = OpenPage<TFileManagementConfigPageForm>(run.get(), u"Miscellaneous\\File Management"_s);
        EXPECT_FALSE(again->SettingsGroup()->isEnabled());
        EXPECT_EQ(again->MemoryFileLimit()->Position(), 2048);
    });
    TStartupInstance next(StartOn(saved));
    IFileManager* manager = next->GetFileManager();
    ASSERT_TRUE(manager);
    EXPECT_FALSE(manager->GetEnabled());
    EXPECT_EQ(manager->GetMemoryFileLimit(), 2048);
    EXPECT_EQ(manager->GetOptions(), (TFileManagementOptions{fmoCacheAllFiles, fmoLockFiles}));
}

TEST(GeneralPages, AudioEditorAndDataFoldersShowAndStoreTheirPaths)
{
    TStartupInstance run(OfflineStartup());
    auto editor = OpenPage<TAudioEditorConfigPageForm>(run.get(), u"Miscellaneous\\Audio Editor"_s);
    ASSERT_TRUE(editor);
    EXPECT_TRUE(editor->Executable()->text().isEmpty());
    EXPECT_EQ(editor->Parameters()->text(), u"\"$FILENAME\""_s);
    // Only a program that exists replaces the path.
    const QString program = run.Path(u"editor"_s);
    TStartupInstance::WriteFile(program, "#!/bin/sh\n");
    // No file exists at this path, so the first click must leave the executable empty. The asker
    // reads the variable by reference and gives the real program on the second click.
    QString answer = run.Path(u"missing"_s);
    editor->SetFileAsker([&](const QString&, const QString&) { return answer; });
    editor->ExecutableButton()->click();
    EXPECT_TRUE(editor->Executable()->text().isEmpty());
    answer = program;
    editor->ExecutableButton()->click();
    EXPECT_EQ(editor->Executable()->text(), program);
    editor->Parameters()->setText(u"--open \"$FILENAME\""_s);
    // For this page apply alone writes the configuration; the values are read back below without a
    // save.
    editor->ApplySettings();
    IConfiguration* config = run->GetConfig();
    EXPECT_EQ(config->ReadString(u"Sendalon"_s, u"AudioEditor"_s, u"Executable"_s, {}), program);
    EXPECT_EQ(config->ReadString(u"Sendalon"_s, u"AudioEditor"_s, u"Parameters"_s, {}), u"--open \"$FILENAME\""_s);

    auto folders = OpenPage<TDataFoldersConfigPageForm>(run.get(), u"Advanced\\Data Folders"_s);
    ASSERT_TRUE(folders);
    EXPECT_EQ(folders->DataFolder()->text(), run->GetRootFolder());
    // The root folder ends in a slash, so the configuration folder is formed by plain joining.
    EXPECT_EQ(folders->ConfigFolder()->text(), run->GetRootFolder() + u"config/"_s);
    EXPECT_TRUE(folders->DataFolder()->isReadOnly());
    EXPECT_TRUE(folders->ConfigFolder()->isReadOnly());
    QStringList opened;
    // Records the folder in place of opening it. The configuration button is clicked first, so two
    // buttons wired the wrong way round would show up in the order of the list.
    folders->SetFolderOpener([&](const QString& iFolder) { opened << iFolder; });
    folders->ExploreConfig()->click();
    folders->ExploreData()->click();
    EXPECT_EQ(opened, (QStringList{run->GetRootFolder() + u"config/"_s, run->GetRootFolder()}));
}

}  // namespace
