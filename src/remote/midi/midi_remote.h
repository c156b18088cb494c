#pragma once
// The MIDI remote ("MIDI"): listens to one input device of the MIDI module and turns short
// messages into command texts by its command list. A command names a status byte (message
// kind and channel together), a first data byte and a condition on the second; every enabled
// command that matches runs, in list order, with "$DATA2" (exact case) in its text replaced by
// the second data byte in decimal. System-exclusive messages and other devices' messages are
// ignored.
//
// While the remote runs it listens to its input directly (IMidiInputListener): the messages
// reach it on the input's own thread, in order, with no dispatch thread between the device and
// the command, which a loaded machine would hold up by milliseconds. The texts go out through
// the remote base's ExecuteCommand, after the command list's lock is let go: they are posted,
// and the remote controller runs them on its own queue as this remote's, so a SLEEP in one holds
// up only this remote's later texts, never another remote's nor the input.
//
// Settings: "Device" (the input's number, default 0) and the sub-section "Command" with the
// command list. Older settings with "Message<n>" (six hexadecimal digits: status, data 1 with
// bit 7 as the greater flag, data 2 with bit 7 as the less flag) and "Action<n>" from 0 up to
// the first missing number are read after it and never written.
#include "classes/configobj/config_object.h"
#include "classes/configobj/config_object_list.h"
#include "classes/enums/enum_types.h"
#include "remote/base/base_remote.h"
#include "remote/midi/midi_module.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

#include <atomic>
#include <cstdint>
#include <vector>

inline constexpr QUuid IID_IMidiCommand{0x3C1D6E52, 0x8B0F, 0x4A7D, 0x9E, 0x24, 0x61, 0xC5, 0x0A, 0x3B, 0x7F, 0x18};
inline constexpr QUuid IID_IMidiCommandList{0x95B4A2E7, 0x1F63, 0x4C08, 0xA5, 0x9D, 0x2E, 0x70, 0xB8, 0x14, 0xC6, 0x3A};
inline constexpr QUuid IID_IMidiRemote{0xD2780F1C, 0x64A9, 0x4B3E, 0x8C, 0x51, 0x0F, 0x9A, 0x27, 0xE3, 0x5D, 0x86};

using SendalonTypes::TDataCondition;

class IMidiCommand : public virtual IConfigObject {
public:
    virtual int GetStatus() = 0;
    virtual void SetStatus(int iValue) = 0;
    virtual int GetData1() = 0;
    virtual void SetData1(int iValue) = 0;
    virtual int GetData2() = 0;
    virtual void SetData2(int iValue) = 0;
    virtual TDataCondition GetData2Condition() = 0;
    virtual void SetData2Condition(TDataCondition iValue) = 0;
    virtual QString GetCommand() = 0;
    virtual void SetCommand(const QString& iValue) = 0;
    // Status and data 1 equal, data 2 meets the condition (the Enabled flag aside).
    virtual bool Matches(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2) = 0;
    // When enabled and matching: the text with "$DATA2" filled in; else the empty text.
    virtual QString CommandIfMatches(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2) = 0;
};

class IMidiCommandList : public virtual IConfigObjectList {
public:
    // EArgumentOutOfRangeException outside the list.
    virtual Ref<IMidiCommand> GetCommand(int iIndex) = 0;
    // Every command in list order, taken under the list's lock in one go.
    virtual std::vector<Ref<IMidiCommand>> GetCommands() = 0;
};

class IMidiRemote : public virtual IRemote {
public:
    virtual int GetDevice() = 0;
    // A running remote moves to the new device (switched off and on again).
    virtual void SetDevice(int iValue) = 0;
    virtual Ref<IMidiCommandList> GetCommands() = 0;
};

class TMidiCommand : public TConfigObject, public virtual IMidiCommand {
    SENDALON_CLASS(TMidiCommand, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TMidiCommand>& f);
    explicit TMidiCommand(IInstanceData* iInstance);

    int GetStatus() override { return ReadField(fStatus); }
    void SetStatus(int iValue) override { WriteFieldDefault(fStatus, std::int32_t(iValue)); }
    int GetData1() override { return ReadField(fData1); }
    void SetData1(int iValue) override { WriteFieldDefault(fData1, std::int32_t(iValue)); }
    int GetData2() override { return ReadField(fData2); }
    void SetData2(int iValue) override { WriteFieldDefault(fData2, std::int32_t(iValue)); }
    TDataCondition GetData2Condition() override { return ReadField(fData2Condition); }
    void SetData2Condition(TDataCondition iValue) override { WriteFieldDefault(fData2Condition, iValue); }
    QString GetCommand() override { return ReadField(fCommand); }
    void SetCommand(const QString& iValue) override { WriteFieldDefault(fCommand, iValue); }
    bool Matches(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2) override;
    QString CommandIfMatches(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2) override;

protected:
    ~TMidiCommand() override;

    std::int32_t fStatus = 0;
    std::int32_t fData1 = 0;
    std::int32_t fData2 = 0;
    TDataCondition fData2Condition = SendalonTypes::dcEquals;
    QString fCommand;
};

class TMidiCommandList : public TConfigObjectList, public virtual IMidiCommandList {
    SENDALON_CLASS(TMidiCommandList, TConfigObjectList)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TMidiCommandList(IInstanceData* iInstance, bool iOwnsObjects = true);

    Ref<IMidiCommand> GetCommand(int iIndex) override;
    std::vector<Ref<IMidiCommand>> GetCommands() override;

protected:
    ~TMidiCommandList() override;
    // Refuses an item that is no MIDI command, before it enters.
    void DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex) override;
};

class TMidiRemote : public TBaseRemote, public virtual IMidiRemote, private IMidiInputListener {
    SENDALON_CLASS(TMidiRemote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TMidiRemote>& f);
    // "Module not found" without the MIDI module.
    explicit TMidiRemote(IInstanceData* iInstance);

    int GetDevice() override { return ReadField(fDevice); }
    void SetDevice(int iValue) override { WriteField(fDevice, std::int32_t(iValue), fDefaultChangedDetails | CHANGE_RESTART); }
    Ref<IMidiCommandList> GetCommands() override { return fCommands; }

protected:
    ~TMidiRemote() override;

    void DoTurnOn() override;
    void DoTurnOff() override;
    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;

    std::int32_t fDevice = 0;

private:
    // On the input's thread.
    void MidiShortMessage(std::uint8_t iStatus, std::uint8_t iData1, std::uint8_t iData2,
                          const std::atomic<bool>& iRemoved) override;
    // The older "Message<n>"/"Action<n>" settings, appended to the list.
    void ReadOlderSettings(IConfigValues* iConfig);

    Ref<IMidiModule> fModule;
    Ref<IMidiCommandList> fCommands;
    // The input the remote holds while it runs; -1 when it holds none.
    int fAcquiredDevice = -1;
};

// Whether the second data byte iValue meets iCondition against iReference.
bool MidiData2Matches(TDataCondition iCondition, int iValue, int iReference);
