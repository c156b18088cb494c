#pragma once
// The joystick remote ("Joystick"): every button of a game controller runs one command text
// when it is pressed and another when it is released. A poll on the remote's own thread reads
// the controller every "PollInterval" milliseconds (0: never) and posts the texts through the
// remote base.
//
// Settings: "JoystickID" (the controller's ID, see sdl_joystick.h; empty: the first attached
// one), "PollInterval" (default 10), and per button n from 1 to MAX_JOYSTICK_BUTTON "Down<n>"
// (pressed) and "Up<n>" (released), written only when not empty.
#include "remote/base/base_remote.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>

class IConfigValues;
class TJoystickDevice;
class TSimpleTimer;

inline constexpr int MAX_JOYSTICK_BUTTON = 256;

inline constexpr QUuid IID_IJoystickRemote{0x4E7C2B19, 0xA05D, 0x4F3A, 0x96, 0x2C, 0x18, 0xD4, 0x7E, 0x03, 0xB5, 0x61};

// The command table: button n (1 .. MAX_JOYSTICK_BUTTON) at index n - 1, with the release text
// at [false] and the press text at [true].
struct TJoystickRemoteConfigData {
    std::array<std::array<QString, 2>, MAX_JOYSTICK_BUTTON> Commands;

    // The "Down<n>" and "Up<n>" keys of the texts that are not empty, as a new section. The
    // playout configuration does not enter into the table.
    Ref<IConfigValues> GetConfig(const TPlayoutConfig& iPlayoutConfig) const;
    // Every key is read, missing ones as empty texts.
    void SetConfig(const TPlayoutConfig& iPlayoutConfig, IConfigValues* iConfig);

    bool operator==(const TJoystickRemoteConfigData&) const = default;
};

class IJoystickRemote : public virtual IRemote {
public:
    // The controller's ID (sdl_joystick.h); empty: the first attached controller.
    virtual QString GetGUID() = 0;
    // A running remote reopens its controller.
    virtual void SetGUID(const QString& iValue) = 0;
    virtual int GetPollInterval() = 0;
    // A running remote restarts its poll.
    virtual void SetPollInterval(int iValue) = 0;
    virtual TJoystickRemoteConfigData GetConfigData() = 0;
    // Takes effect at the next poll; a change message only when the table differs.
    virtual void SetConfigData(const TJoystickRemoteConfigData& iValue) = 0;
};

class TJoystickRemote : public TBaseRemote, public virtual IJoystickRemote {
    SENDALON_CLASS(TJoystickRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TJoystickRemote>& f);
    explicit TJoystickRemote(IInstanceData* iInstance);

    QString GetGUID() override { return ReadField(fGUID); }
    void SetGUID(const QString& iValue) override { WriteField(fGUID, iValue, fDefaultChangedDetails | CHANGE_RESTART); }
    int GetPollInterval() override { return ReadField(fPollInterval); }
    void SetPollInterval(int iValue) override
    {
        WriteField(fPollInterval, std::int32_t(iValue), fDefaultChangedDetails | CHANGE_RESTART);
    }
    TJoystickRemoteConfigData GetConfigData() override;
    void SetConfigData(const TJoystickRemoteConfigData& iValue) override;

    // The controller the running remote opened ("" when off); for the log and the tests.
    QString GetOpenedID();

protected:
    ~TJoystickRemote() override;

    // ERangeError for a negative interval; EJoystickError when the controller cannot be opened.
    void DoTurnOn() override;
    void DoTurnOff() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;

    QString fGUID;
    std::int32_t fPollInterval = 10;

private:
    // On the poll thread.
    void PollTick();
    void ButtonChanged(int iIndex, bool iPressed);

    // The table the poll reads, swapped whole, and the opened controller's ID, under a small
    // lock of their own: the poll never takes the object's lock, which switching off holds
    // while it waits for the poll to end.
    std::mutex fPollLock;
    std::shared_ptr<const TJoystickRemoteConfigData> fTable;
    QString fOpenedID;

    // While switched on. The device is used by the poll thread only while the timer runs.
    std::unique_ptr<TJoystickDevice> fDevice;
    std::unique_ptr<TSimpleTimer> fTimer;
};
