// The configuration page and dialog bases and the control panel on the program's start-up
// instance: small pages of the test's own registered with the instance's factory beside what
// start-up registers, the panel's buttons against the running values, the files on disk and the
// store's flushes, the placeholder of a page the running program cannot edit, the active page
// kept between openings, a page that throws (shown and in the system log); dialogs found by their
// scores and saved in one update bracket.
#include "../app/startup_instance.h"
#include "../log_texts.h"
#include "gui_pump.h"

#include "app/factory/factory.h"
#include "app/ini/configuration.h"
#include "gui/config/control_panel.h"
#include "gui/config/dialog_base.h"
#include "gui/config/page_base.h"
#include "gui/dialogs/dialogs.h"
#include "gui/toolbox/gui_tools.h"
#include "tools/actions/action.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QDirIterator>
#include <QtCore/QFile>
#include <QtCore/QTimer>
#include <QtWidgets/QApplication>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QSpinBox>
#include <QtWidgets/QStackedWidget>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeWidget>

#include <memory>
#include <string>
#include <vector>

using namespace Qt::Literals::StringLiterals;

namespace {

// What the test pages stand for: a value of the running system and the calls the pages saw.
struct TRunningValues {
    QString Alpha = u"alpha-0"_s;
    QString Gamma = u"gamma-0"_s;
    QString Broken;
    bool ThrowOnSave = false;
    bool ThrowOnApply = false;
    std::vector<std::string> Calls;
};
TRunningValues gRunning;

const QString kPart = u"testpages"_s;
inline constexpr QUuid IID_ITestAlphaPage{0x5B0C1E22, 0x8F31, 0x4B7A, 0x9D, 0x10, 0x3A, 0x44, 0x7E, 0x21, 0x0C, 0x55};

// A page that edits one running value and stores it in part "testpages".
class TValuePage : public TBaseConfigPageForm {
    SENDALON_CLASS(TValuePage, TBaseConfigPageForm)
public:
    TValuePage(QWidget* iParent, bool iRuntime, IInstanceData* iInstance, TSkinManager* iSkin, QString* iRunning,
               const char* iName)
        : TBaseConfigPageForm(iParent, iRuntime, iInstance, iSkin), fRunning(iRunning), fName(iName)
    {
        fEdit = new QLineEdit(MainPanel());
        fEdit->setObjectName(u"edValue"_s);
        fEdit->setText(*fRunning);
    }
    void ApplySettings() override
    {
        gRunning.Calls.push_back(std::string("apply ") + fName);
        if (gRunning.ThrowOnApply && std::string(fName) == "broken")
            throw Exception(u"cannot apply"_s);
        *fRunning = fEdit->text();
    }
    void SaveSettings() override
    {
        gRunning.Calls.push_back(std::string("save ") + fName);
        Instance()->GetConfig()->WriteString(kPart, QString::fromLatin1(fName), u"Value"_s, fEdit->text());
    }
    QLineEdit* Edit() const { return fEdit; }

private:
    QString* fRunning;
    const char* fName;
    QLineEdit* fEdit;
};

class TAlphaPage : public TValuePage {
    SENDALON_CLASS(TAlphaPage, TValuePage)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TAlphaPage").Add<ConfigPathAttribute>(u"Test Pages\\Alpha"_s).Add<RuntimeConfigPageAttribute>()
            .Add<ConfigPageInterfaceAttribute>(IID_ITestAlphaPage);
    }
    TAlphaPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s, QString* iRunning = &gRunning.Alpha,
               const char* iName = "alpha")
        : TValuePage(p, r, i, s, iRunning, iName)
    {
    }
};

// Stands for a page the running program cannot edit.
class TBetaPage : public TValuePage {
    SENDALON_CLASS(TBetaPage, TValuePage)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TBetaPage").Add<ConfigPathAttribute>(u"Test Pages\\Beta"_s); }
    TBetaPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s) : TValuePage(p, r, i, s, &gRunning.Gamma, "beta") {}
};

class TBrokenPage : public TValuePage {
    SENDALON_CLASS(TBrokenPage, TValuePage)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("TBrokenPage").Add<ConfigPathAttribute>(u"Test Pages\\Broken"_s).Add<RuntimeConfigPageAttribute>();
    }
    TBrokenPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s) : TValuePage(p, r, i, s, &gRunning.Broken, "broken") {}
    void SaveSettings() override
    {
        gRunning.Calls.push_back("save broken");
        if (gRunning.ThrowOnSave)
            throw Exception(u"disk full"_s);
    }
};

// Inherits the runtime attribute; its own path replaces its parent's.
class TGammaPage : public TAlphaPage {
    SENDALON_CLASS(TGammaPage, TAlphaPage)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TGammaPage").Add<ConfigPathAttribute>(u"Test Pages\\Deeper\\Gamma"_s); }
    TGammaPage(QWidget* p, bool r, IInstanceData* i, TSkinManager* s) : TAlphaPage(p, r, i, s, &gRunning.Gamma, "gamma") {}
};

// The test pages after every page start-up registers, in this order.
void RegisterTestPages(IInstanceData* iInstance)
{
    IFactory* factory = FactoryOf(iInstance);
    factory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TAlphaPage>().get(), -1000);
    factory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TBetaPage>().get(), -1001);
    factory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TBrokenPage>().get(), -1002);
    factory->RegisterClass(IID_IConfigPageAdapter, ConfigPageClass<TGammaPage>().get(), -1003);
}

QByteArray ReadPartFile(const startuptest::TStartupInstance& iRun)
{
    QDirIterator it(iRun.Root(), QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (QFileInfo(path).fileName().compare(u"testpages.ini"_s, Qt::CaseInsensitive) == 0) {
            QFile file(path);
            if (file.open(QIODevice::ReadOnly))
                return file.readAll();
        }
    }
    return {};
}

// How often the instance's configuration store has been flushed so far.
std::uint64_t FlushesOf(const startuptest::TStartupInstance& iRun)
{
    auto* store = dynamic_cast<TIniFileConfiguration*>(iRun.instance()->GetConfig());
    if (!store)
        throw std::runtime_error("the instance's configuration is not the file store");
    return store->FlushCount();
}

template <class TPage>
TPage* PageOf(TControlPanelForm& iPanel, const QString& iPath)
{
    return dynamic_cast<TPage*>(iPanel.PageAt(iPath));
}

class ControlPanelTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        SetDialogsNonInteractive(true);
        gRunning = TRunningValues();
    }
    void TearDown() override { SetDialogsNonInteractive(false); }
};

}  // namespace

TEST_F(ControlPanelTest, PageClassesReadTheirAttributes)
{
    struct TCase {
        const TClassInfo& Class;
        QString Path;
        bool Runtime;
    };
    const TCase cases[] = {
        {TAlphaPage::ClassInfo(), u"Test Pages\\Alpha"_s, true},
        {TBetaPage::ClassInfo(), u"Test Pages\\Beta"_s, false},
        // The subclass's own path replaces the parent's; the runtime mark is inherited.
        {TGammaPage::ClassInfo(), u"Test Pages\\Deeper\\Gamma"_s, true},
    };
    for (const TCase& c : cases) {
        const TBaseConfigPageFormClassConfig& config = TBaseConfigPageForm::ConfigOf(c.Class);
        EXPECT_EQ(config.ConfigPath, c.Path) << c.Class.Name().toStdString();
        EXPECT_EQ(config.RuntimeConfigPage, c.Runtime) << c.Class.Name().toStdString();
    }
    EXPECT_TRUE(TBaseConfigPageForm::ConfigOf(TGammaPage::ClassInfo()).PageInterfaces.contains(IID_ITestAlphaPage));
}

TEST_F(ControlPanelTest, ButtonsAgainstRunningValuesAndFiles)
{
    // How each button leaves the running value, the file and the panel.
    enum class TButton { Apply, Ok, SaveConfig, CancelNo, CancelYes };
    struct TCase {
        const char* Name;
        bool AutoSave;
        TButton Button;
        bool Confirm;  // the answer to the button's question
        QString RunningAfter;
        bool FileHasValue;
        bool Closed;
        std::uint64_t Flushes;  // of the configuration store, by the button
    };
    const TCase cases[] = {
        {"apply changes the running value, no file", true, TButton::Apply, true, u"edited"_s, false, false, 0},
        // Every page saved first, then the store flushed once for all of them.
        {"OK with auto-save applies, saves and flushes once", true, TButton::Ok, true, u"edited"_s, true, true, 1},
        {"OK without auto-save changes no file", false, TButton::Ok, true, u"edited"_s, false, true, 0},
        {"Save Configuration answered Yes", false, TButton::SaveConfig, true, u"edited"_s, true, false, 1},
        {"Save Configuration answered No", false, TButton::SaveConfig, false, u"alpha-0"_s, false, false, 0},
        {"Cancel answered No keeps the edits", true, TButton::CancelNo, false, u"alpha-0"_s, false, false, 0},
        {"Cancel answered Yes closes unapplied", true, TButton::CancelYes, true, u"alpha-0"_s, false, true, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        gRunning = TRunningValues();
        startuptest::TStartupInstance run(startuptest::OfflineStartup(
            c.AutoSave ? QByteArray() : QByteArray("[Options]\nControlPanelAutoSave=off\n")));
        ASSERT_EQ(run.instance()->HasOption(TGlobalOption::goControlPanelAutoSave), c.AutoSave);
        RegisterTestPages(run.instance());
        TControlPanelForm panel(nullptr, LastActivePageGUID, run.instance());
        std::vector<QString> questions;
        panel.SetAsker([&](const QString& iText, bool) {
            questions.push_back(iText);
            return c.Confirm;
        });
        QStringList errors;
        panel.SetErrorDisplay([&](const QString& iText) { errors.push_back(iText); });
        panel.show();
        EXPECT_EQ(panel.SaveConfigButton()->isVisible(), !c.AutoSave);
        auto* alpha = PageOf<TAlphaPage>(panel, u"Test Pages\\Alpha"_s);
        ASSERT_NE(alpha, nullptr);
        alpha->Edit()->setText(u"edited"_s);
        const std::uint64_t flushesBefore = FlushesOf(run);
        switch (c.Button) {
        case TButton::Apply: panel.ApplyClick(); break;
        case TButton::Ok: panel.OkClick(); break;
        case TButton::SaveConfig: panel.SaveConfigClick(); break;
        case TButton::CancelNo:
        case TButton::CancelYes: panel.CancelClick(); break;
        }
        EXPECT_EQ(FlushesOf(run) - flushesBefore, c.Flushes);
        EXPECT_EQ(gRunning.Alpha, c.RunningAfter);
        EXPECT_EQ(ReadPartFile(run).contains("Value=edited"), c.FileHasValue);
        EXPECT_EQ(panel.IsClosed(), c.Closed);
        EXPECT_EQ(panel.Accepted(), c.Closed && c.Button == TButton::Ok);
        // The edit stays where the operator left it while the panel is open.
        EXPECT_EQ(alpha->Edit()->text(), u"edited"_s);
        EXPECT_TRUE(errors.isEmpty());
        if (c.Button == TButton::CancelNo || c.Button == TButton::CancelYes) {
            EXPECT_EQ(questions, std::vector<QString>{u"Discard all changes and close?"_s});
        } else if (c.Button == TButton::SaveConfig) {
            EXPECT_EQ(questions, std::vector<QString>{u"Permanently save the current configuration?"_s});
        } else {
            EXPECT_TRUE(questions.empty());
        }
    }
}

TEST_F(ControlPanelTest, TreePlaceholderAndActivePageKept)
{
    startuptest::TStartupInstance run(startuptest::OfflineStartup());
    RegisterTestPages(run.instance());
    int betaIndex = -1;
    {
        TControlPanelForm panel(nullptr, LastActivePageGUID, run.instance());
        panel.resize(794, 540);
        panel.show();
        ASSERT_GE(panel.Pages().size(), 4);
        // Nodes follow the paths: one "Test Pages" group holding the pages and a deeper group.
        const QList<QTreeWidgetItem*> groups = panel.Tree()->findItems(u"Test Pages"_s, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(groups.size(), 1);
        QStringList children;
        for (int i = 0; i < groups[0]->childCount(); ++i)
            children << groups[0]->child(i)->text(0);
        EXPECT_EQ(children, (QStringList{u"Alpha"_s, u"Beta"_s, u"Broken"_s, u"Deeper"_s}));
        ASSERT_EQ(groups[0]->child(3)->childCount(), 1);
        EXPECT_EQ(groups[0]->child(3)->child(0)->text(0), u"Gamma"_s);

        // The page the running program cannot edit is a placeholder with its text.
        TBaseConfigPageForm* beta = panel.PageAt(u"Test Pages\\Beta"_s);
        ASSERT_NE(beta, nullptr);
        EXPECT_EQ(dynamic_cast<TBetaPage*>(beta), nullptr);
        auto* text = beta->findChild<QLabel*>(u"lblNotAvailable"_s);
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(text->text(), u"This part of the configuration is only available in the standalone configuration app."_s);
        betaIndex = int(panel.Pages().indexOf(beta));
        panel.SelectPage(betaIndex);
        EXPECT_EQ(panel.PageArea()->currentWidget(), beta);
        // A group node without a page only expands: the page area keeps the page.
        panel.Tree()->setCurrentItem(groups[0]->child(3));
        EXPECT_EQ(panel.PageArea()->currentWidget(), beta);
        EXPECT_TRUE(groups[0]->child(3)->isExpanded());
        QApplication::processEvents();
        panel.grab().save(QDir::current().filePath(u"test_gui_config_panel.png"_s));
    }
    {
        // The next opening starts on the page last active.
        TControlPanelForm panel(nullptr, LastActivePageGUID, run.instance());
        EXPECT_EQ(panel.ActivePageIndex(), -1);
        panel.show();
        EXPECT_EQ(panel.ActivePageIndex(), betaIndex);
    }
    {
        // A window asks for the page that stands for its interface.
        TControlPanelForm panel(nullptr, IID_ITestAlphaPage, run.instance());
        panel.show();
        // Gamma inherits the interface and comes later: the later default page wins.
        EXPECT_EQ(panel.PageArea()->currentWidget(), panel.PageAt(u"Test Pages\\Deeper\\Gamma"_s));
    }
}

TEST_F(ControlPanelTest, ThrowingPageStopsTheRunAndKeepsThePanelOpen)
{
    struct TCase {
        const char* Name;
        bool ThrowOnApply;
        bool UseOk;
        std::vector<std::string> Calls;
    };
    const TCase cases[] = {
        // Gamma comes after the broken page: neither applied nor saved, nothing flushed.
        {"save fails on OK", false, true, {"apply alpha", "save alpha", "apply broken", "save broken"}},
        {"apply fails on Apply", true, false, {"apply alpha", "apply broken"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        gRunning = TRunningValues();
        gRunning.ThrowOnSave = !c.ThrowOnApply;
        gRunning.ThrowOnApply = c.ThrowOnApply;
        startuptest::TStartupInstance run(startuptest::OfflineStartup());
        RegisterTestPages(run.instance());
        TControlPanelForm panel(nullptr, LastActivePageGUID, run.instance());
        QStringList errors;
        panel.SetErrorDisplay([&](const QString& iText) { errors.push_back(iText); });
        panel.show();
        PageOf<TAlphaPage>(panel, u"Test Pages\\Alpha"_s)->Edit()->setText(u"edited"_s);
        PageOf<TGammaPage>(panel, u"Test Pages\\Deeper\\Gamma"_s)->Edit()->setText(u"gamma-new"_s);
        // The handlers are reached as a click reaches them: nothing may leave them.
        QPushButton* button = panel.findChild<QPushButton*>(c.UseOk ? u"btnOk"_s : u"btnApply"_s);
        ASSERT_NE(button, nullptr);
        const std::uint64_t flushesBefore = FlushesOf(run);
        const QStringList logBefore = SystemLogTexts(run.instance(), lcError);
        button->click();
        // Beta is a placeholder here, which records nothing; gamma, after the broken page, is
        // never reached.
        EXPECT_EQ(gRunning.Calls, c.Calls);
        EXPECT_FALSE(panel.IsClosed());
        EXPECT_TRUE(panel.isVisible());
        ASSERT_EQ(errors.size(), 1);
        EXPECT_TRUE(errors[0].startsWith(u"Test Pages\\Broken: "_s)) << errors[0].toStdString();
        EXPECT_TRUE(errors[0].contains(c.ThrowOnApply ? u"cannot apply"_s : u"disk full"_s)) << errors[0].toStdString();
        // The system log keeps the same error, with the page's path, once.
        QStringList logged = SystemLogTexts(run.instance(), lcError);
        for (const QString& before : logBefore)
            logged.removeOne(before);
        ASSERT_EQ(logged.size(), 1) << logged.join(u'\n').toStdString();
        EXPECT_TRUE(logged[0].contains(errors[0])) << logged[0].toStdString();
        EXPECT_EQ(FlushesOf(run), flushesBefore);
        EXPECT_EQ(gRunning.Gamma, u"gamma-0"_s);
        EXPECT_FALSE(ReadPartFile(run).contains("gamma-new"));
        // Nothing was flushed: not even the alpha page's saved value reached the disk.
        EXPECT_FALSE(ReadPartFile(run).contains("Value=edited"));
    }
}
