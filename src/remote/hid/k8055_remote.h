#pragma once
// The K8055 remote ("K8055"): a Velleman K8055 / K8055N USB I/O board at card address 0 to 3.
// Its five digital inputs run command texts when they switch on or off; its digital and
// analogue outputs are set through the output operations (scripts reach them through
// IK8055Remote).
//
// A poll thread owns all traffic with the board: each round runs the queued output commands in
// the order they came, reads the inputs, posts the texts of the inputs that changed through the
// remote base (ExecuteCommand: the remote controller runs them as this remote's), then sleeps
// for the update interval or until an output command arrives.
//
// A board that is absent or lost: one error line "K8055 error: ..." in the system log, then the
// thread tries to open it again every K8055_REOPEN_INTERVAL_MS while the remote is on, silently,
// and a board plugged in works without switching the remote off and on. Output commands given
// meanwhile, or while the remote is off, wait in the queue and reach the board once it is open.
#include "remote/base/base_remote.h"

#include <QtCore/QString>

#include <array>
#include <atomic>
#include <deque>
#include <memory>
#include <mutex>

class IConfigValues;
class TSimpleThread;

inline constexpr int K8055_INPUT_COUNT = 5;
inline constexpr int K8055_REOPEN_INTERVAL_MS = 2000;

// The command texts of inputs 1 to 5 (index 0 is input 1): [false] when it switches off, [true]
// when it switches on. Stored as "Port<n>on" and "Port<n>off", a key only when not empty.
struct TK8055RemoteConfigData {
    std::array<std::array<QString, 2>, K8055_INPUT_COUNT> Commands;

    void GetConfig(IConfigValues* iConfig) const;
    void SetConfig(IConfigValues* iConfig);
    bool operator==(const TK8055RemoteConfigData&) const = default;
};

enum TPendingCommandType { ctSetDigital, ctClearDigital, ctClearAllDigital, ctOutputAnalog };

struct TPendingCommand {
    TPendingCommandType CommandType = ctSetDigital;
    int Channel = 0;
    int Value = 0;
};

inline constexpr QUuid IID_IK8055Remote {0x1D5C8E70, 0xB2A4, 0x4E39, 0x96, 0x7F, 0x4A, 0x0B, 0xD3, 0x62, 0x8E, 0xF1};

class IK8055Remote : public virtual IRemote {
public:
    virtual int GetDeviceAddress() = 0;
    virtual void SetDeviceAddress(int iValue) = 0;
    // Milliseconds between polls; 0 polls all the time. A negative one keeps the remote off.
    virtual int GetUpdateInterval() = 0;
    virtual void SetUpdateInterval(int iValue) = 0;
    virtual TK8055RemoteConfigData GetConfigData() = 0;
    virtual void SetConfigData(const TK8055RemoteConfigData& iValue) = 0;
    // Queued for the poll thread, which is woken; they reach the board in the order given.
    virtual void SetDigitalChannel(int iChannel) = 0;
    virtual void ClearDigitalChannel(int iChannel) = 0;
    virtual void ClearAllDigital() = 0;
    virtual void OutputAnalogChannel(int iChannel, int iValue) = 0;
    // The input bits of the last poll (input n in bit n-1); 0 before the first.
    virtual int ReadAllDigital() = 0;
    virtual bool ReadDigitalChannel(int iChannel) = 0;
};

class TK8055Remote : public TBaseRemote, public virtual IK8055Remote {
    SENDALON_CLASS(TK8055Remote, TBaseRemote)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TK8055Remote>& f);
    explicit TK8055Remote(IInstanceData* iInstance);

    // A running remote starts its poll anew with the new value.
    int GetDeviceAddress() override { return ReadField(fDeviceAddress); }
    void SetDeviceAddress(int iValue) override
    {
        WriteField(fDeviceAddress, std::int32_t(iValue), fDefaultChangedDetails | CHANGE_RESTART);
    }
    int GetUpdateInterval() override { return ReadField(fUpdateInterval); }
    void SetUpdateInterval(int iValue) override
    {
        WriteField(fUpdateInterval, std::int32_t(iValue), fDefaultChangedDetails | CHANGE_RESTART);
    }
    TK8055RemoteConfigData GetConfigData() override;
    void SetConfigData(const TK8055RemoteConfigData& iValue) override;
    void SetDigitalChannel(int iChannel) override;
    void ClearDigitalChannel(int iChannel) override;
    void ClearAllDigital() override;
    void OutputAnalogChannel(int iChannel, int iValue) override;
    int ReadAllDigital() override { return fLastStatus.load(); }
    bool ReadDigitalChannel(int iChannel) override;

protected:
    ~TK8055Remote() override;

    Ref<IConfigValues> DoGetConfig() override;
    void DoSetConfig(IConfigValues* iConfig) override;
    // ERangeError for a negative update interval.
    void DoTurnOn() override;
    void DoTurnOff() override;

    std::int32_t fDeviceAddress = 0;
    std::int32_t fUpdateInterval = 50;

private:
    void Queue(const TPendingCommand& iCommand);
    void PollLoop(int iAddress, int iInterval);
    // Runs the queued commands and reads the inputs, all on the card at iAddress; -1 when the
    // card failed.
    int PollBoard(int iAddress);
    void LogError(const QString& iText);

    // The table: read by the poll thread, which never takes the object's lock (switching off
    // holds it while it waits for the thread).
    std::mutex fConfigMutex;
    TK8055RemoteConfigData fConfigData;
    // The output commands waiting for the poll thread, and the thread to wake, under fQueueMutex.
    std::mutex fQueueMutex;
    std::deque<TPendingCommand> fPendingCommands;
    TSimpleThread* fWakeThread = nullptr;
    std::unique_ptr<TSimpleThread> fPollThread;
    std::atomic<int> fLastStatus {0};
};
