/*
 * Polls the active players on a timer and shows the first one as a progress bar. UpdateProgress
 * stores the result in fCurrent and paintEvent draws from that copy, so a repaint does not query
 * the players. Interval and options are read once, at construction, whereas LoadSkin can be called
 * again later.
 */
#include "gui/paint/progress_panel.h"

#include "classes/config/config_values.h"
#include "classes/enums/enum_conv.h"
#include "classes/model/instance_data.h"
#include "gui/skins/gui_log.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QTimer>
#include <QtGui/QPainter>

using namespace Qt::Literals::StringLiterals;

TProgressPanel::TProgressPanel(QWidget* iParent, const TSkinManager* iSkinManager, IConfiguration* iConfig,
                               TActivePlayers iPlayers)
    : QWidget(iParent),
      fSkinManager(iSkinManager),
      fPlayers(std::move(iPlayers)),
      fSkin(TProgressBarSkin::CreateDefault()),
      fTimer(new QTimer(this))
{
    setAttribute(Qt::WA_OpaquePaintEvent);
    int interval = 100;
    if (iConfig) {
        // The lower bound matters because a QTimer with interval 0 fires on every pass of the
        // event loop.
        interval = std::max(1, int(iConfig->ReadInteger(u"gui"_s, u"ProgressBar"_s, u"UpdateInterval"_s, 100)));
        const TProgressBarOptions defaults {pboRamp, pboSplit};
        // Starts empty, not from the defaults, so that a key set to off can remove pboRamp or
        // pboSplit.
        TProgressBarOptions options;
        for (int o = 0; o < TProgressBarOptions::Count; ++o) {
            const auto option = TProgressBarOption(o);
            if (iConfig->ReadOnOff(u"gui"_s, u"ProgressBar"_s, TEnum<TProgressBarOption>::ToKey(option),
                                   defaults.Contains(option)))
                options.Include(option);
        }
        fOptions = options;
    }
    setFixedHeight(32);
    LoadSkin();
    fTimer->setInterval(interval);
    connect(fTimer, &QTimer::timeout, this, [this] { UpdateProgress(); });
    fTimer->start();
}

int TProgressPanel::Interval() const { return fTimer->interval(); }

void TProgressPanel::StopTimer() { fTimer->stop(); }

void TProgressPanel::LoadSkin()
{
    // The section already names the bar, so the key prefix is empty. The temporary section lives
    // until the call ends, and LoadSkin does not keep the pointer.
    fSkin.LoadSkin(GetSectionOrEmpty(fSkinManager, u"ProgressBar"_s).get(), QString());
    update();
}

void TProgressPanel::UpdateProgress()
{
    GuiGuarded("Progress panel", [this] {
        // An unset function counts as no active players.
        fCurrent = fPlayers ? fPlayers() : std::vector<TProgressData>();
        // The timer keeps running while the panel is hidden, which is what lets it reappear when a
        // player starts.
        if (fOptions.Contains(pboAutoHide))
            setVisible(!fCurrent.empty());
        update();
    });
}

void TProgressPanel::paintEvent(QPaintEvent*)
{
    GuiGuarded("Progress panel paint", [this] {
        QPainter painter(this);
        // Further active players are not drawn. A first entry that is not playable still goes this
        // way and comes out idle.
        if (!fCurrent.empty()) {
            PaintProgressBar(fCurrent.front(), fOptions, fSkinManager, fSkin, rect(), painter);
            return;
        }
        // Nothing on air: the idle fill framed like a bar that shows an item.
        painter.fillRect(rect(), ToQColor(ResolveColor(fSkinManager, fSkin.Colors[pbcBorder])));
        painter.fillRect(rect().adjusted(1, 1, -1, -1), ToQColor(ResolveColor(fSkinManager, fSkin.Colors[pbcIdle])));
    });
}
