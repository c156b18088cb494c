#pragma once
// Actions that drive devices of this machine: bytes to a serial port (category
// "Miscellaneous"), mute and unmute of a sound-card mixer line (category "Mixer"). Neither uses
// its target playlist.
//
// Stored forms (inside the common "Action" element): "ComPortSend" with "Port" (a port name of
// the instance's serial-port manager, "COM1"...) and "Data"; "MuteMixer" and "UnmuteMixer" with
// "Device", "Destination" and "Source" (integers, default 0).
//
// Mixer addressing, on the sound-card mixer control (audio/cardmixer/sound_card_mixer.h): Device
// is the mixer's index (0: the "default" control device, then one per card in card order),
// Destination its playback (0) or capture (1) direction as far as it has one, Source an element
// of that direction in the mixer's order, or -1 for every element of it ("(All channels)").
#include "tools/actions/action.h"

#include <QtCore/QByteArray>

inline constexpr QUuid IID_IComPortAction {0xA8F2463B, 0x1C9D, 0x4E70, 0xB3, 0x15, 0x6E, 0x92, 0x4D, 0x0A, 0xE8, 0x3C};
inline constexpr QUuid IID_IBaseMixerAction {0x6B19D2F4, 0x3E87, 0x4A05, 0x9C, 0x71, 0xD8, 0x2A, 0x50, 0xE3, 0x1F, 0x6C};

class IComPortAction : public virtual IAction { };

class IBaseMixerAction : public virtual IAction {
public:
    virtual std::int32_t GetDevice() = 0;
    virtual void SetDevice(std::int32_t iValue) = 0;
    virtual std::int32_t GetDestination() = 0;
    virtual void SetDestination(std::int32_t iValue) = 0;
    virtual std::int32_t GetSource() = 0;
    virtual void SetSource(std::int32_t iValue) = 0;
};

// The bytes a serial-port action sends for its data text. A text that begins with "$" is
// hexadecimal, two digits a byte, an odd last digit dropped ("$0D0A": 13 10; "$414": 65); a
// second "$" right after the first sends the rest as text from that "$" on ("$$41": "$41"); a
// lone "$" sends nothing. Anything else is sent as it stands. Each character is one byte
// (Latin-1); variables are never expanded. EConvertError for a character beyond Latin-1 and for
// a pair that is not hexadecimal ("$ZZ"), before anything is sent.
QByteArray ComPortDataBytes(const QString& iData);

// Hands ComPortDataBytes(Data) to the port named Port, which writes them on its own thread.
class TComPortAction : public TBaseAction, public virtual IComPortAction {
    SENDALON_CLASS(TComPortAction, TBaseAction)
public:
    // Class ID "ComPortSend", description "Send data to serial port".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TComPortAction>& f);
    explicit TComPortAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    QString GetPort();
    void SetPort(const QString& iValue);
    QString GetData();
    void SetData(const QString& iValue);
    // "<description> (<port>, <data>)".
    QString GetCaption() override;

protected:
    ~TComPortAction() override;
    // Data that gives no bytes does nothing. "Invalid serial port: %s" for a name the manager
    // does not list; the port's own error when its device cannot be opened.
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) override;

private:
    QString fPort;
    QString fData;
};

// Sets the mute state of one mixer line; a mixer made for the call and released after it.
class TBaseMixerAction : public TBaseAction, public virtual IBaseMixerAction {
    SENDALON_CLASS(TBaseMixerAction, TBaseAction)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseMixerAction>& f);
    explicit TBaseMixerAction(IInstanceData* iInstance) : TBaseAction(iInstance) { }

    std::int32_t GetDevice() override;
    void SetDevice(std::int32_t iValue) override;
    std::int32_t GetDestination() override;
    void SetDestination(std::int32_t iValue) override;
    std::int32_t GetSource() override;
    void SetSource(std::int32_t iValue) override;

protected:
    ~TBaseMixerAction() override;
    // The mixer's error for a device it does not have or cannot open.
    void DoExecute(int iDefaultPlaylist, int iTimeOffset) final;
    virtual bool Muted() const = 0;

private:
    std::int32_t fDevice = 0;
    std::int32_t fDestination = 0;
    std::int32_t fSource = 0;
};

class TMuteMixerAction : public TBaseMixerAction {
    SENDALON_CLASS(TMuteMixerAction, TBaseMixerAction)
public:
    // Class ID "MuteMixer", description "Mute mixer channel".
    static void DeclareClass(TClassDecl& c);
    using TBaseMixerAction::TBaseMixerAction;

protected:
    ~TMuteMixerAction() override;
    bool Muted() const override { return true; }
};

class TUnmuteMixerAction : public TBaseMixerAction {
    SENDALON_CLASS(TUnmuteMixerAction, TBaseMixerAction)
public:
    // Class ID "UnmuteMixer", description "Unmute mixer channel".
    static void DeclareClass(TClassDecl& c);
    using TBaseMixerAction::TBaseMixerAction;

protected:
    ~TUnmuteMixerAction() override;
    bool Muted() const override { return false; }
};

// Registers the actions above for IID_IAction (RegisterActionClasses calls it).
void RegisterDeviceActionClasses(IFactory* iFactory);
