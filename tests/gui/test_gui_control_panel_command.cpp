// The studio's "Control Panel" toolbar command over the offline engine: refused without a user
// who may configure (the sign-in cancelled), the panel shown modally once one has signed in.
#include "mainform_test_bed.h"

#include "gui/config/control_panel.h"

#include <QtCore/QTimer>
#include <QtGui/QAction>
#include <QtWidgets/QApplication>

using namespace Qt::Literals::StringLiterals;

namespace {

class ControlPanelCommandTest : public guitest::TMainFormTestBase {
protected:
    ControlPanelCommandTest() : TMainFormTestBase("[General]\nPlaylistCount=1\n[Playlist0]\nPlayerCount=0\nPrebufferCount=0\n") {}
};

}  // namespace

TEST_F(ControlPanelCommandTest, TheCommandRequiresTheConfigurationTask)
{
    guitest::TNonInteractive quiet;
    TInstanceData* instance = fBed.instance();
    instance->GetConfig()->WriteString(u"passwords"_s, u"UserTaskLevels"_s, u"Config"_s, u"Admin"_s);
    instance->GetConfig()->WritePassword(u"passwords"_s, u"LocalPasswords"_s, u"Admin"_s, u"secret"_s);
    fForm = std::make_unique<TAutoMainForm>(instance, fSkin.get());
    fForm->show();
    QAction* command = fForm->findChild<QAction*>(u"ControlPanel"_s);
    ASSERT_NE(command, nullptr);
    EXPECT_EQ(command->text(), u"Control Panel"_s);

    // Whoever opens the panel closes it with OK.
    int panels = 0;
    QTimer closer;
    QObject::connect(&closer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* panel = dynamic_cast<TControlPanelForm*>(widget); panel && panel->isVisible() && !panel->IsClosed()) {
                ++panels;
                EXPECT_TRUE(panel->isModal());
                EXPECT_EQ(panel->windowTitle(), u"Sendalon Control Panel"_s);
                panel->OkClick();
            }
    });
    closer.start(10);

    struct TCase {
        const char* Name;
        bool SignedIn;
        int Panels;
    };
    // Without a display the sign-in dialog counts as cancelled: no panel.
    const TCase cases[] = {{"nobody signed in", false, 0}, {"the administrator signed in", true, 1}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        panels = 0;
        if (c.SignedIn)
            instance->UserLogin(QString(), u"secret"_s);
        ASSERT_EQ(instance->UserCanPerformTask(utConfig), c.SignedIn);
        command->trigger();
        EXPECT_EQ(panels, c.Panels);
    }
}
