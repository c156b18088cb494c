#pragma once
// The IO-Warrior remote ("IOWarrior"): a USB I/O board of the IO-Warrior family (vendor 0x07C0)
// over HID. An input pin pulled low runs its "On" text, released high its "Off" text; pins are
// driven only through SetPin/SetPort (scripts reach them through IIOWarriorRemote).
//
// Reports: byte n holds port n, pin p is bit p mod 8 of byte p div 8, and a bit at 0 means the
// pin is low. An output report has a byte for every port of the model: 0 drives a pin low, 1
// leaves it high (so it also reads as an input).
//
// The IO-Warrior 100 has a pin 90, but states and commands exist for pins 0 to 89 only: pin 90
// is left out of the input scan, GetPin/SetPin refuse it, and its bit stays high in every output
// report, so it is never driven.
#include "remote/hid/hid_remote.h"

#include <array>
#include <bitset>
#include <cstdint>
#include <mutex>

class IConfigValues;

inline constexpr int IOWARRIOR_MAX_IOPIN_COUNT = 90;
inline constexpr std::uint16_t IOWARRIOR_VENDOR_ID = 0x07C0;

enum TIOWarriorModel { iowUnknown, iow24, iow28, iow28L, iow40, iow56, iow100 };

using TIOWarriorPinSet = std::bitset<256>;

// iowUnknown unless the vendor is 0x07C0 and the product one of the family's.
TIOWarriorModel IdentifyIOWarriorModel(int iVendorID, int iProductID);
TIOWarriorPinSet IOWarriorPins(TIOWarriorModel iModel);
// The highest available pin divided by 8, plus 1; 0 for an unknown board.
int IOWarriorPortCount(TIOWarriorModel iModel);

// The command texts of pins 0 to 89: [pin][false] when it goes high, [pin][true] when it goes low.
// Stored as "On<pin>" and "Off<pin>", a key only when its text is not empty.
struct TIOWarriorRemoteConfigData {
    std::array<std::array<QString, 2>, IOWARRIOR_MAX_IOPIN_COUNT> Commands;

    void GetConfig(IConfigValues* iConfig) const;
    void SetConfig(IConfigValues* iConfig);
    bool operator==(const TIOWarriorRemoteConfigData&) const = default;
};

inline constexpr QUuid IID_IIOWarriorRemote {0xA41F7C03, 0x5E92, 0x4D18, 0x8F, 0x6A, 0x23,
                                             0xB7,       0x90,   0x4C,   0xE1, 0x0D};

class IIOWarriorRemote : public virtual IHIDRemote {
public:
    virtual TIOWarriorRemoteConfigData GetConfigData() = 0;
    virtual void SetConfigData(const TIOWarriorRemoteConfigData& iValue) = 0;
    // True: the pin reads low. "Invalid pin number" for a pin the board lacks or while off.
    virtual bool GetPin(int iPin) = 0;
    // True drives the pin low; false lets it go high (an input again). Sends the whole output
    // report. "Invalid pin number" as for GetPin.
    virtual void SetPin(int iPin, bool iValue) = 0;
    // The same with an index that must fit a byte (else a range error).
    virtual bool GetPort(int iPort) = 0;
    virtual void SetPort(int iPort, bool iValue) = 0;
    virtual bool GetFetchState() = 0;
    virtual void SetFetchState(bool iValue) = 0;
};

class TIOWarriorRemote : public TBaseHIDRemote, public virtual IIOWarriorRemote {
    SENDALON_CLASS(TIOWarriorRemote, TBaseHIDRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TIOWarriorRemote>& f);
    explicit TIOWarriorRemote(IInstanceData* iInstance);

    TIOWarriorRemoteConfigData GetConfigData() override;
    void SetConfigData(const TIOWarriorRemoteConfigData& iValue) override;
    bool GetPin(int iPin) override;
    void SetPin(int iPin, bool iValue) override;
    bool GetPort(int iPort) override;
    void SetPort(int iPort, bool iValue) override;
    bool GetFetchState() override { return ReadField(fFetchState); }
    void SetFetchState(bool iValue) override { WriteFieldDefault(fFetchState, iValue); }

protected:
    ~TIOWarriorRemote() override;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    void DoTurnOn() override;
    void DoTurnOff() override;
    QString DoGetCaption() override;
    void DataReceived(const QByteArray& iData) override;
    void DeviceReopened() override;

    bool fFetchState = true;

private:
    // The output report of the pins now driven. Under fStateMutex.
    QByteArray OutputReport() const;
    void CheckPin(int iPin) const;

    // The table, the pin states and the model's pins: shared by the read thread and the
    // callers of the pin operations, which never wait on each other's object lock.
    mutable std::mutex fStateMutex;
    TIOWarriorRemoteConfigData fConfigData;
    std::array<bool, IOWARRIOR_MAX_IOPIN_COUNT> fInputState {};
    std::array<bool, IOWARRIOR_MAX_IOPIN_COUNT> fOutputState {};
    TIOWarriorPinSet fAvailablePins;
    int fPortCount = 0;
};
