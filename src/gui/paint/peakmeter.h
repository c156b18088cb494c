#pragma once
// The level meter: one LED-style bar per channel of a level source with a falling display level,
// colour zones for normal, headroom and overload levels, and a clip indicator that stays lit for
// a while after the level went above 0 dBFS. The control (TPeakmeter) runs on its own 50 ms timer;
// the playlist grid draws meters in its rows with the same state, settings and drawing routine.
#include "classes/enums/enum_types.h"
#include "gui/skins/colour_config.h"

#include <QtCore/QRect>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdint>
#include <functional>
#include <vector>

class QPainter;
class QTimer;
class TSkinManager;

// The meters' millisecond clock: monotonic, never 0 (0 means "not updated yet").
std::int64_t PeakmeterClockMs();

enum TPeakmeterOrientation : int { poHorizontal, poVertical };

struct TPeakmeterSkin {
    std::array<TColorConfig, 7> Colors;
    std::array<int, 10> Dimensions {};

    static TPeakmeterSkin CreateDefault();
    // The defaults, then iPrefix + value name + "Color" for each colour ("PeakmeterpcClipColor")
    // and iPrefix + value name for each dimension ("PeakmeterpdTotalWidth").
    void LoadSkin(IConfigValues* iValues, const QString& iPrefix);
};

struct TPeakmeterSettings {
    float OverloadThreshold = 0.0f;
    float Headroom = -6.0f;
    float BottomEnd = -40.0f;
    std::int64_t ClipTimeout = 1000;

    // "Overload", "Headroom", "BottomEnd" of a configuration section; absent keys keep the
    // defaults.
    static TPeakmeterSettings FromValues(IConfigValues* iValues);
};

struct TPeakmeterChannel {
    float DrawLevel = -200.0f;
    std::int64_t LastOverload = 0;
};

struct TPeakmeterState {
    std::int64_t LastUpdate = 0;
    std::vector<TPeakmeterChannel> ChannelInfo;
    bool Muted = false;

    // Advances the state to iNowMs with the linear peaks iLevels (one per channel). The first
    // update after a reset only starts the clock.
    void Update(const std::vector<float>& iLevels, std::int64_t iNowMs);
    void Reset();
};

// Draws the meter into iRect as it stands at iNowMs.
void DrawPeakmeter(QPainter& iPainter, const QRect& iRect, TPeakmeterOrientation iOrientation,
                   const TSkinManager* iSkinManager, const TPeakmeterSkin& iSkin, TPeakmeterOptions iOptions,
                   const TPeakmeterSettings& iSettings, const TPeakmeterState& iState, std::int64_t iNowMs);

// The control. The level source is a function so that the owner decides what it reads (a
// player's meter, a bus); it must not block. A source that throws counts as one without channels.
class TPeakmeter : public QWidget {
public:
    using TLevelSource = std::function<void(std::vector<float>&)>;
    using TClock = std::function<std::int64_t()>;

    TPeakmeter(QWidget* iParent, const TSkinManager* iSkinManager, const TPeakmeterSettings& iSettings);
    ~TPeakmeter() override;

    // Another source clears the channel state.
    void SetLevelSource(TLevelSource iSource);
    void SetMuted(bool iMuted);
    void SetOptions(TPeakmeterOptions iOptions);
    void SetOrientation(TPeakmeterOrientation iOrientation);
    void SetSkin(const TPeakmeterSkin& iSkin);
    // Tests step the meter with their own clock instead of the timer.
    void SetClock(TClock iClock);
    void StopTimer();
    // One timer step: read the source, advance the state, repaint.
    void Tick();
    const TPeakmeterState& State() const { return fState; }

protected:
    void paintEvent(QPaintEvent* iEvent) override;

private:
    const TSkinManager* fSkinManager;
    TPeakmeterOrientation fOrientation = poHorizontal;
    TPeakmeterOptions fOptions {pmoVisible, pmoOverloadIndicator};
    TPeakmeterSkin fSkin;
    TPeakmeterSettings fSettings;
    TPeakmeterState fState;
    TLevelSource fSource;
    TClock fClock;
    QTimer* fTimer = nullptr;
    std::vector<float> fLevels;
};
