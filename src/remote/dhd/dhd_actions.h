#pragma once
// The actions that switch things on a DHD console through a configured DHD console remote: set a
// channel's PFL, switch all PFL off, switch a fader on or off, set a logic. Each addresses the
// RemoteID-th remote supporting IDHDRemote (remote_action.h) when it runs, in the caller's
// thread; a failure leaves as an exception for the action base to report.
//
// A channel action addresses a fixed fader f (counted from 1) as f - 1, else a console channel c
// as 4096 + c. One with neither is refused when it runs: it would switch channel 0.
#include "app/factory/module_registry.h"
#include "remote/base/remote_action.h"
#include "remote/dhd/dhd_remote.h"

inline constexpr QUuid IID_IDHDAction{0xF9CED317, 0x14F1, 0x4361, 0xB7, 0x3C, 0x43, 0x84, 0xD3, 0x8B, 0x9E, 0x90};
inline constexpr QUuid IID_IDHDChannelValueAction{0xDE0BFB57, 0x83B2, 0x4BE9, 0xA8, 0xA7, 0xA3, 0x96, 0xB2, 0x13, 0x8C, 0x28};
inline constexpr QUuid IID_IDHDSetPFLAction{0x0F0DD893, 0x39F4, 0x41ED, 0x82, 0x4B, 0x60, 0xAB, 0xC1, 0xE4, 0xD9, 0x9D};
inline constexpr QUuid IID_IDHDSetFaderOnAction{0x415AA592, 0x8105, 0x480D, 0xBD, 0xA9, 0x32, 0x67, 0x53, 0xB8, 0x22, 0x90};
inline constexpr QUuid IID_IDHDSetAllPFLOffAction{0x2AE2C07D, 0xDD35, 0x4099, 0x9C, 0x5D, 0x0A, 0x82, 0x99, 0x1A, 0x70, 0xA9};
inline constexpr QUuid IID_IDHDSetLogicAction{0xD33B1709, 0xE7E7, 0x4058, 0xB4, 0xC2, 0x44, 0x99, 0x34, 0xB9, 0x9C, 0x1C};

class IDHDAction : public virtual IRemoteAction {};

class IDHDChannelValueAction : public virtual IDHDAction {
public:
    using IAction::GetValue;
    using IAction::SetValue;
    virtual std::int32_t GetFaderChannel() = 0;
    virtual void SetFaderChannel(std::int32_t iValue) = 0;
    virtual std::int32_t GetFader() = 0;
    virtual void SetFader(std::int32_t iValue) = 0;
    virtual bool GetValue() = 0;
    virtual void SetValue(bool iValue) = 0;
};

class IDHDSetPFLAction : public virtual IDHDChannelValueAction {
public:
    virtual bool GetAutoMute() = 0;
    virtual void SetAutoMute(bool iValue) = 0;
};

class IDHDSetFaderOnAction : public virtual IDHDChannelValueAction {};
class IDHDSetAllPFLOffAction : public virtual IDHDAction {};

class IDHDSetLogicAction : public virtual IDHDAction {
public:
    using IAction::GetValue;
    using IAction::SetValue;
    virtual std::int32_t GetAddress() = 0;
    virtual void SetAddress(std::int32_t iValue) = 0;
    virtual bool GetValue() = 0;
    virtual void SetValue(bool iValue) = 0;
};

class TBaseDHDAction : public TBaseRemoteAction, public virtual IDHDAction {
    SENDALON_CLASS(TBaseDHDAction, TBaseRemoteAction)
public:
    using TBaseRemoteAction::TBaseRemoteAction;

protected:
    ~TBaseDHDAction() override = default;
    // EListError "No such item" when the list has no DHD remote at RemoteID.
    Ref<IDHDRemote> GetDHDRemote() { return FindRemote<IDHDRemote>(); }
};

class TBaseDHDChannelValueAction : public TBaseDHDAction, public virtual IDHDChannelValueAction {
    SENDALON_CLASS(TBaseDHDChannelValueAction, TBaseDHDAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseDHDChannelValueAction>& f);
    using TBaseDHDAction::TBaseDHDAction;

    std::int32_t GetFaderChannel() override { return ReadField(fFaderChannel); }
    void SetFaderChannel(std::int32_t iValue) override { WriteFieldDefault(fFaderChannel, iValue); }
    std::int32_t GetFader() override { return ReadField(fFader); }
    void SetFader(std::int32_t iValue) override { WriteFieldDefault(fFader, iValue); }
    using TBaseAction::GetValue;
    using TBaseAction::SetValue;
    bool GetValue() override { return ReadField(fValue); }
    void SetValue(bool iValue) override { WriteFieldDefault(fValue, iValue); }

    // Fader - 1 for a fixed fader, else 4096 + FaderChannel; EDHDError without either, a range
    // error beyond 16 bits.
    std::uint16_t ConsoleAddress();

protected:
    ~TBaseDHDChannelValueAction() override = default;
    // An earlier version stored the fixed fader as "Channel": it replaces Fader when present.
    void DoLoadFromXML(ISXMLNode* iNode) override;
    void DoLoad(IPersistentObject* iObject) override;

private:
    std::int32_t fFaderChannel = 0;
    std::int32_t fFader = 0;
    bool fValue = false;
};

class TDHDSetPFLAction : public TBaseDHDChannelValueAction, public virtual IDHDSetPFLAction {
    SENDALON_CLASS(TDHDSetPFLAction, TBaseDHDChannelValueAction)
public:
    // "DHDSetPFL" (also "RM4200DSetPFL"), "Set PFL".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDHDSetPFLAction>& f);
    using TBaseDHDChannelValueAction::TBaseDHDChannelValueAction;

    std::int32_t GetFaderChannel() override { return TBaseDHDChannelValueAction::GetFaderChannel(); }
    void SetFaderChannel(std::int32_t iValue) override { TBaseDHDChannelValueAction::SetFaderChannel(iValue); }
    std::int32_t GetFader() override { return TBaseDHDChannelValueAction::GetFader(); }
    void SetFader(std::int32_t iValue) override { TBaseDHDChannelValueAction::SetFader(iValue); }
    using TBaseAction::GetValue;
    using TBaseAction::SetValue;
    bool GetValue() override { return TBaseDHDChannelValueAction::GetValue(); }
    void SetValue(bool iValue) override { TBaseDHDChannelValueAction::SetValue(iValue); }
    bool GetAutoMute() override { return ReadField(fAutoMute); }
    void SetAutoMute(bool iValue) override { WriteFieldDefault(fAutoMute, iValue); }

protected:
    ~TDHDSetPFLAction() override = default;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    bool fAutoMute = false;
};

class TDHDSetFaderOnAction : public TBaseDHDChannelValueAction, public virtual IDHDSetFaderOnAction {
    SENDALON_CLASS(TDHDSetFaderOnAction, TBaseDHDChannelValueAction)
public:
    // "DHDSetFaderOn" (also "RM4200DSetFaderOn"), "Set Fader On/Off".
    static void DeclareClass(TClassDecl& c);
    using TBaseDHDChannelValueAction::TBaseDHDChannelValueAction;

    std::int32_t GetFaderChannel() override { return TBaseDHDChannelValueAction::GetFaderChannel(); }
    void SetFaderChannel(std::int32_t iValue) override { TBaseDHDChannelValueAction::SetFaderChannel(iValue); }
    std::int32_t GetFader() override { return TBaseDHDChannelValueAction::GetFader(); }
    void SetFader(std::int32_t iValue) override { TBaseDHDChannelValueAction::SetFader(iValue); }
    using TBaseAction::GetValue;
    using TBaseAction::SetValue;
    bool GetValue() override { return TBaseDHDChannelValueAction::GetValue(); }
    void SetValue(bool iValue) override { TBaseDHDChannelValueAction::SetValue(iValue); }

protected:
    ~TDHDSetFaderOnAction() override = default;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
};

class TDHDSetAllPFLOffAction : public TBaseDHDAction, public virtual IDHDSetAllPFLOffAction {
    SENDALON_CLASS(TDHDSetAllPFLOffAction, TBaseDHDAction)
public:
    // "DHDSetAllPFLOff" (also "RM4200DSetAllPFLOff"), "Set all PFL off".
    static void DeclareClass(TClassDecl& c);
    using TBaseDHDAction::TBaseDHDAction;

protected:
    ~TDHDSetAllPFLOffAction() override = default;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;
};

class TDHDSetLogicAction : public TBaseDHDAction, public virtual IDHDSetLogicAction {
    SENDALON_CLASS(TDHDSetLogicAction, TBaseDHDAction)
public:
    // "DHDSetLogic" (also "RM4200DSetLogic"), "Set Logic".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TDHDSetLogicAction>& f);
    using TBaseDHDAction::TBaseDHDAction;

    std::int32_t GetAddress() override { return ReadField(fAddress); }
    void SetAddress(std::int32_t iValue) override { WriteFieldDefault(fAddress, iValue); }
    using TBaseAction::GetValue;
    using TBaseAction::SetValue;
    bool GetValue() override { return ReadField(fValue); }
    void SetValue(bool iValue) override { WriteFieldDefault(fValue, iValue); }

protected:
    ~TDHDSetLogicAction() override = default;
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    std::int32_t fAddress = 0;
    bool fValue = false;
};

// Registers the four actions.
class TDHDActionsModule : public TModule {
    SENDALON_CLASS(TDHDActionsModule, TModule)
public:
    // "DHDActions", "DHD actions".
    static void DeclareClass(TClassDecl& c);
    using TModule::TModule;

protected:
    ~TDHDActionsModule() override = default;
};
