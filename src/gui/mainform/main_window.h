#pragma once
// The run modes with a window: the base that creates and owns the instance of the run, and the
// playout studio's run (one studio per root folder; a second start brings the first to the
// front and ends). Start-up picks the window class by its record and hands over here through
// RunMainWindowOf.
#include "app/factory/module_registry.h"
#include "app/startup/startup.h"

#include <QtCore/QStringList>

#include <functional>
#include <memory>

class IInstanceData;
class TInstanceData;
class TMainForm;
class TInstanceWindowServer;
class TSkinManager;
class QWidget;

// Owns the instance of one run: made from the decided root folder, name and icon text, its
// modules initialised; finalised when the window object goes.
class TBaseMainWindow {
public:
    explicit TBaseMainWindow(const TStartupState& iState, bool iPlayout);
    virtual ~TBaseMainWindow();
    TBaseMainWindow(const TBaseMainWindow&) = delete;
    TBaseMainWindow& operator=(const TBaseMainWindow&) = delete;

    // Runs the window until it closes; the process's exit status. iParameters: the words left
    // on the command line.
    virtual int Run(const QStringList& iParameters) = 0;

    TInstanceData* Instance() const { return fInstance.get(); }

private:
    Ref<TInstanceData> fInstance;
};

// The playout studio and its relatives: the run-mode steps around the main form.
class TBasePlayoutMainWindow : public TBaseMainWindow {
public:
    explicit TBasePlayoutMainWindow(const TStartupState& iState);
    ~TBasePlayoutMainWindow() override;

    int Run(const QStringList& iParameters) override;

    // Called with the main form once it is shown and before the event loop runs (tests drive
    // the studio from here and close the form when done).
    std::function<void(TMainForm&)> OnFormShown;
    // Called with the closed main form once every playlist was found free, just before the
    // studio's windows and playout end in order (tests take a playlist again here, as the
    // automation may when it opens its next item).
    std::function<void(TMainForm&)> OnEndingInOrder;

    // The claim on the configuration, made by start-up before the instance so that a start that
    // loses touches nothing; without one Run claims itself.
    void AdoptInstanceClaim(std::unique_ptr<TInstanceWindowServer> iClaim);

protected:
    virtual std::unique_ptr<TMainForm> DoCreateForm(TSkinManager* iSkinManager) = 0;

private:
    std::unique_ptr<TInstanceWindowServer> fClaim;
};

class TPlayoutMainWindow : public TBasePlayoutMainWindow {
public:
    using TBasePlayoutMainWindow::TBasePlayoutMainWindow;

protected:
    std::unique_ptr<TMainForm> DoCreateForm(TSkinManager* iSkinManager) override;
};

// The free-layout main form, offered by its group when that is linked in. For the studio
// (iDesigner false) the maker answers null when the configuration has no free layout, and the
// studio gets TAutoMainForm; the designer run mode (start-up's record iDesignerClass) always gets
// the free layout with the layout designer beside it.
using TFreeLayoutFormMaker = std::unique_ptr<TMainForm> (*)(IInstanceData* iInstance, TSkinManager* iSkinManager, bool iDesigner);
void SetFreeLayoutFormMaker(TFreeLayoutFormMaker iMaker, TMainWindowClass iDesignerClass);

class TDesignerMainWindow : public TBasePlayoutMainWindow {
public:
    using TBasePlayoutMainWindow::TBasePlayoutMainWindow;

protected:
    std::unique_ptr<TMainForm> DoCreateForm(TSkinManager* iSkinManager) override;
};

// The configuration program (run mode "config"): asks before it edits the configuration of a
// studio that runs, signs in a user who may configure the station, and shows the configuration
// window until it closes. No playout runs.
class TConfigMainWindow : public TBaseMainWindow {
public:
    explicit TConfigMainWindow(const TStartupState& iState);
    int Run(const QStringList& iParameters) override;

    // Called with the configuration window once it is shown (tests).
    std::function<void(QWidget&)> OnFormShown;
};

// The instance of the running window, while it runs; null otherwise.
IInstanceData* CurrentInstance();
// The name under which the running window can be found (set by the run before any window).
QString CurrentInstanceWindowClassName();

// Ends the running studio in order, as closing its window does but without the window's
// questions; iReason goes to its system log. A studio still starting closes as soon as its
// window is shown. The configuration program closes the same way, its edits not saved.
// GUI thread.
void RequestStudioShutdown(const QString& iReason);

// The one line a window run mode prints when there is no display to open it on.
QString NoDisplayMessage();

// What start-up calls for a chosen main window: runs the window class the record names
// (TPlayoutMainWindow for the playout record, TConfigMainWindow for the configuration
// program's), or reports that it has none. Without a display
// (no QApplication) it prints NoDisplayMessage and returns EXIT_STARTUP_FATAL.
int RunMainWindowOf(const TMainWindowChoice& iChoice, const TStartupState& iState);
