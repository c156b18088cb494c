#pragma once
// The stand-alone progress bar of the main window: it follows the first active player of the
// playout engine, on its own timer.
#include "gui/paint/progress_bar.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class IConfiguration;
class QTimer;
class TSkinManager;

class TProgressPanel : public QWidget {
public:
    // The progress of every active player, first the one to show; it must not block.
    using TActivePlayers = std::function<std::vector<TProgressData>()>;

    // Options and interval from part "gui", section "ProgressBar" ("UpdateInterval", default 100
    // ms; one on/off key per option, default Ramp and Split); without a configuration Enabled,
    // Ramp and Split.
    TProgressPanel(QWidget* iParent, const TSkinManager* iSkinManager, IConfiguration* iConfig,
                   TActivePlayers iPlayers);

    // The skin section "ProgressBar" of the manager (keys IdleColor ... ElapsedRampColor).
    void LoadSkin();
    TProgressBarOptions Options() const { return fOptions; }
    int Interval() const;
    // One timer step.
    void UpdateProgress();
    void StopTimer();

protected:
    void paintEvent(QPaintEvent* iEvent) override;

private:
    const TSkinManager* fSkinManager;
    TActivePlayers fPlayers;
    TProgressBarSkin fSkin;
    TProgressBarOptions fOptions {pboEnabled, pboRamp, pboSplit};
    QTimer* fTimer;
    std::vector<TProgressData> fCurrent;
};
