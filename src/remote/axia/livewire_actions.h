#pragma once
// The Livewire actions: each addresses one configured Axia remote, the RemoteID-th among the
// remotes supporting IAxiaRemote (remote_action.h), found when it runs, and writes to the device
// through it in the caller's thread. Set GPI sets the five pins of one GPI port: "H" high, "L"
// low, anything else leaves the pin as it is. A missing remote fails with "No such item", a
// remote without a connection with the socket's error; the action base reports either.
#include "remote/axia/axia_remote.h"
#include "remote/base/remote_action.h"

inline constexpr QUuid IID_ILivewireAction{0x8D76D9BC, 0x5A4C, 0x4EB8, 0xB4, 0x77, 0x15, 0x4C, 0xA8, 0xCB, 0xA8, 0x16};
inline constexpr QUuid IID_ILivewireSetGPIAction{0x1C08285B, 0x2F90, 0x4532, 0xAB, 0x7C, 0xD5, 0x3E, 0xCC, 0x8A, 0xDC, 0xAD};

class ILivewireAction : public virtual IRemoteAction {};

class ILivewireSetGPIAction : public virtual ILivewireAction {
public:
    virtual std::int32_t GetPort() = 0;
    virtual void SetPort(std::int32_t iValue) = 0;
    // One letter per pin 1..5: "H", "L" or "x".
    virtual QString GetState() = 0;
    virtual void SetState(const QString& iValue) = 0;
};

class TBaseLivewireAction : public TBaseRemoteAction, public virtual ILivewireAction {
    SENDALON_CLASS(TBaseLivewireAction, TBaseRemoteAction)
public:
    using TBaseRemoteAction::TBaseRemoteAction;

protected:
    ~TBaseLivewireAction() override = default;
    // EListError "No such item" when the list has no Axia remote at RemoteID.
    Ref<IAxiaRemote> GetAxiaRemote() { return FindRemote<IAxiaRemote>(); }
};

class TLivewireSetGPIAction : public TBaseLivewireAction, public virtual ILivewireSetGPIAction {
    SENDALON_CLASS(TLivewireSetGPIAction, TBaseLivewireAction)
public:
    // "LivewireSetGPI", category "Livewire", "Set GPI"; "Port" (1) and "State" ("xxxxx").
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TLivewireSetGPIAction>& f);
    using TBaseLivewireAction::TBaseLivewireAction;

    std::int32_t GetPort() override { return ReadField(fPort); }
    void SetPort(std::int32_t iValue) override { WriteFieldDefault(fPort, iValue); }
    QString GetState() override { return ReadField(fState); }
    void SetState(const QString& iValue) override { WriteFieldDefault(fState, iValue); }
    // "Set GPI 3 xxLxx": the class description, the port and the state as stored.
    QString GetCaption() override;

protected:
    ~TLivewireSetGPIAction() override = default;
    // Writes "GPI <port> <five letters>" (AxiaGPILine) through the remote.
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    std::int32_t fPort = 1;
    QString fState = QStringLiteral("xxxxx");
};
