#pragma once
// The window of one playlist under playout control: a control bar (ASSIST/AUTO, Stop, Play,
// Next and the end-time box) over the playlist grid, which follows the control through its
// feed and the players' state. The main form creates one per playlist and hosts it. GUI thread.
#include "classes/enums/enum_types.h"
#include "gui/forms/instance_form.h"

#include <QtCore/QTimer>

#include <functional>
#include <memory>

class IPlaybackControl;
class TControlGridState;
class TPlaybackGrid;
class TPlaylistGridFeed;
class TZtButton;
class QHBoxLayout;

class TPlaybackForm : public TBaseInstanceForm {
public:
    TPlaybackForm(QWidget* iParent, IPlaybackControl* iControl, IInstanceData* iInstance, TSkinManager* iSkinManager);
    ~TPlaybackForm() override;

    IPlaybackControl* PlaybackControl() const { return fControl; }
    int Index() const { return fIndex; }
    TPlaybackGrid* Grid() const { return fGrid.get(); }

    // The control bar's buttons, as a user presses them.
    void ClickAssistAuto();
    void ClickStop();
    void ClickPlay();
    void ClickNext();
    void ClickEndTime();

    // The control bar's button of the kind; null for the kinds this bar does not carry.
    TZtButton* ControlBarButton(TControlBarButton2 iButton) const;

    // What the control bar shows now (read by the main form and tests).
    QString AssistAutoCaption() const;
    bool StopVisible() const;
    QString EndTimeCaption() const;

    // Brings the bar up to date with the control; the window's timer does it every 100 ms.
    void UpdateControlBar();
    void UpdateDurationButton();

    std::function<void(TPlaybackForm*, TPlaylistContentCommand)> OnPlaylistContentCommand;

protected:
    void DoProcessMessage(const TMessageRec& iMessage) override;

private:
    TZtButton* AddButton(const QString& iCaption, int iWidth, bool iRight);

    IPlaybackControl* fControl;
    int fIndex;
    TDurationButtonType fDurationButtonType = dbtEndTime;
    QWidget* fControlBar = nullptr;
    QHBoxLayout* fBarLayout = nullptr;
    TZtButton* fAssistAuto = nullptr;
    TZtButton* fStop = nullptr;
    TZtButton* fPlay = nullptr;
    TZtButton* fNext = nullptr;
    TZtButton* fEndTime = nullptr;
    std::unique_ptr<TControlGridState> fState;
    std::unique_ptr<TPlaybackGrid> fGrid;
    std::unique_ptr<TPlaylistGridFeed> fFeed;
    QTimer fTimer;
};
