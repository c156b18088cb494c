#pragma once
// What the cartwall window's tests stand on: the cartwall bed of the playout tests (a controller
// on the offline engine, carts of memory items on "TEST:AIR") with a skin manager, and helpers
// that run the GUI queue until the window has caught up with the model.
#include "../playout/cartwall_test_bed.h"

#include "gui/cartwall/cart_player_button.h"
#include "gui/cartwall/cartwall_form.h"
#include "gui/cartwall/cartwall_page_view.h"
#include "gui/skins/skin_manager.h"
#include "gui/skins/skin_palette.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QTemporaryDir>

namespace cartwalltest {

using namespace playouttest;

// Runs the GUI queue until iDone (the model's messages reach the window through it).
inline bool Pump(const std::function<bool()>& iDone, std::chrono::seconds iTimeout = std::chrono::seconds(30))
{
    return WaitUntil(
        [&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
            return iDone();
        },
        iTimeout);
}

// A few rounds of the GUI queue, for messages that must not change anything.
inline void Settle()
{
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

struct TCartwallGuiBed {
    explicit TCartwallGuiBed(const QByteArray& iIni = "[Cartwall]\nPlayerCountX=4\nPlayerCountY=2\n") : Bed(iIni)
    {
        Skins = std::make_unique<TSkinManager>(SkinFolder.path() + QStringLiteral("/skin.ini"));
        Skins->InstallAsColorResolver();
        Skins->SetMessageDispatcher(Bed.instance()->GetMessageDispatcher());
        ApplyLookToApplication(smLight);
    }
    ~TCartwallGuiBed() { Window.reset(); }

    void MakeWindow(bool iStandalone = true)
    {
        Window = std::make_unique<TCartwallForm>(nullptr, iStandalone, Bed.Control.get(), Bed.instance(), Skins.get());
        Window->resize(690, 408);
        Window->show();
        QCoreApplication::processEvents();
    }
    TCartwallPageForm* View() const { return Window ? Window->PageForm() : nullptr; }
    TCartPlayerForm* Button(int iNumber) { return ButtonOf(Bed.Cart(iNumber).get()); }
    TCartPlayerForm* ButtonOf(ICartwallItem* iCart)
    {
        TCartwallItemInfo* info = View() && iCart ? View()->ItemInfoOf(iCart) : nullptr;
        return info ? info->Button() : nullptr;
    }

    TCartwallBed Bed;
    QTemporaryDir SkinFolder;
    std::unique_ptr<TSkinManager> Skins;
    std::unique_ptr<TCartwallForm> Window;
};

}  // namespace cartwalltest
