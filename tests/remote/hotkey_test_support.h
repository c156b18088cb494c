/*
 * Runs the start-up on a remote.ini text given by the test, then lets the test reach the resulting
 * remotes by index and type. Playout begins only when the test calls Start.
 */
#pragma once
// What the hotkey remote tests share: an instance made by the program's start-up from a
// remote.ini, with a probe of the commands run, and a remote's table as pairs.
#include "remote_test_support.h"

#include "../app/startup_instance.h"

#include "app/remote/remote_controller.h"
#include "classes/xml/strings.h"
#include "remote/hotkey/hotkey_remote.h"

#include <memory>
#include <utility>
#include <vector>

namespace hotkeytest {

class HotkeyInstance {
public:
    explicit HotkeyInstance(const QByteArray& iRemoteIni)
    {
        startuptest::TStartupOptions options = startuptest::OfflineStartup();
        options.ConfigFiles[QStringLiteral("remote.ini")] = iRemoteIni;
        fRun = std::make_unique<startuptest::TStartupInstance>(options);
        // Needs fRun filled first, because Instance() reads through it.
        fProbe = std::make_unique<remotetest::TExecuteProbe>(Instance());
    }
    ~HotkeyInstance()
    {
        // The probe goes before the instance it was built on.
        fProbe.reset();
        fRun.reset();
    }
    TInstanceData* Instance() const { return fRun->instance(); }
    void Start() { fRun->StartPlayout(); }
    template <class T>
    Ref<T> Remote(int iIndex) const
    {
        IRemoteController* remotes = Instance()->GetRemoteController();
        // iIndex counts from 0 and must not be negative: with two remotes, 0 and 1 are looked up,
        // 2 gives an empty Ref.
        return iIndex < remotes->GetCount() ? QueryRef<T>(remotes->GetRemote(iIndex).get()) : Ref<T>();
    }
    int RemoteCount() const { return Instance()->GetRemoteController()->GetCount(); }
    remotetest::TExecuteProbe& Probe() const { return *fProbe; }

private:
    std::unique_ptr<startuptest::TStartupInstance> fRun;
    std::unique_ptr<remotetest::TExecuteProbe> fProbe;
};

inline std::vector<std::pair<int, QString>> Table(IBaseHotkeyRemote* iRemote)
{
    std::vector<std::pair<int, QString>> table;
    Ref<IStrings> list = iRemote->GetShortcuts();
    // Keeps the list's order and any duplicates; the number comes from the entry's data, cut to
    // int.
    for (int i = 0; i < list->GetCount(); ++i)
        table.emplace_back(int(list->GetData(i)), list->GetItem(i));
    return table;
}

}  // namespace hotkeytest
