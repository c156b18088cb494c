/*
 * Runs a K8055 card from one poll thread, so callers of the output methods don't wait for USB.
 * Those methods put commands in a queue and wake the thread; each round of PollLoop sends the
 * queue in order, reads the inputs, runs the texts of changed inputs and publishes the bits for
 * ReadDigitalChannel. fQueueMutex guards the queue and the wake pointer, fConfigMutex the texts,
 * and the library's mutex the current card shared by the process. PollLoop opens the card itself,
 * so a missing board does not make switching on fail.
 */
#include "remote/hid/k8055_remote.h"

#include "app/syslog/system_log.h"
#include "classes/config/config_values.h"
#include "classes/persist/field_table.h"
#include "classes/texts/value_text.h"  // ERangeError
#include "classes/threads/simple_thread.h"
#include "remote/hid/k8055.h"

#include <utility>

using namespace Qt::Literals::StringLiterals;

// ---------------------------------------------------------------------------------------------
// TK8055RemoteConfigData

void TK8055RemoteConfigData::GetConfig(IConfigValues* iConfig) const
{
    // Keys count inputs from 1 and the table from 0: "Port1on" is Commands[0][1] and "Port1off" is
    // Commands[0][0].
    for (int input = 1; input <= K8055_INPUT_COUNT; ++input) {
        const auto& texts = Commands[std::size_t(input - 1)];
        if (!texts[1].isEmpty())
            iConfig->WriteString(u"Port%1on"_s.arg(input), texts[1]);
        if (!texts[0].isEmpty())
            iConfig->WriteString(u"Port%1off"_s.arg(input), texts[0]);
    }
}

void TK8055RemoteConfigData::SetConfig(IConfigValues* iConfig)
{
    for (int input = 1; input <= K8055_INPUT_COUNT; ++input) {
        auto& texts = Commands[std::size_t(input - 1)];
        // GetConfig writes no key for an empty text, so the empty default is what clears a text
        // when its key is missing.
        texts[1] = iConfig->ReadString(u"Port%1on"_s.arg(input), QString());
        texts[0] = iConfig->ReadString(u"Port%1off"_s.arg(input), QString());
    }
}

// ---------------------------------------------------------------------------------------------
// TK8055Remote

void TK8055Remote::DeclareClass(TClassDecl& c)
{
    c.ID("K8055").Category("USB").Description("Velleman K8055/K8055N").Add(PersistentFields<TK8055Remote>());
}

void TK8055Remote::DeclareFields(TFieldDecl<TK8055Remote>& f)
{
    f.Integer(&TK8055Remote::fDeviceAddress, "DeviceAddress", 0);
    f.Integer(&TK8055Remote::fUpdateInterval, "UpdateInterval", 50);
}

TK8055Remote::TK8055Remote(IInstanceData* iInstance) : TBaseRemote(iInstance) { }

TK8055Remote::~TK8055Remote() = default;

TK8055RemoteConfigData TK8055Remote::GetConfigData()
{
    TReadScope read(*this);
    std::lock_guard lock(fConfigMutex);
    return fConfigData;
}

void TK8055Remote::SetConfigData(const TK8055RemoteConfigData& iValue)
{
    TUpdateScope update(*this);
    std::lock_guard lock(fConfigMutex);
    if (fConfigData == iValue)
        return;
    fConfigData = iValue;
    // The poll thread takes the new texts in its next round: no restart.
    fChanged |= fDefaultChangedDetails & ~CHANGE_RESTART;
}

Ref<IConfigValues> TK8055Remote::DoGetConfig()
{
    Ref<IConfigValues> config = TBaseRemote::DoGetConfig();
    std::lock_guard lock(fConfigMutex);
    fConfigData.GetConfig(config.get());
    return config;
}

void TK8055Remote::DoSetConfig(IConfigValues* iConfig)
{
    TBaseRemote::DoSetConfig(iConfig);
    TK8055RemoteConfigData data;
    // Filled outside the lock, so the poll thread can go on using the old table until the new one
    // is complete.
    data.SetConfig(iConfig);
    std::lock_guard lock(fConfigMutex);
    fConfigData = std::move(data);
}

void TK8055Remote::Queue(const TPendingCommand& iCommand)
{
    // The signal is sent under the same lock with which DoTurnOff clears fWakeThread, so the
    // thread cannot be destroyed between the test and the call.
    std::lock_guard lock(fQueueMutex);
    fPendingCommands.push_back(iCommand);
    // Without a poll thread the command waits for the next switch-on.
    if (fWakeThread)
        fWakeThread->SignalEvent();
}

void TK8055Remote::SetDigitalChannel(int iChannel) { Queue({ctSetDigital, iChannel, 0}); }

void TK8055Remote::ClearDigitalChannel(int iChannel) { Queue({ctClearDigital, iChannel, 0}); }

void TK8055Remote::ClearAllDigital() { Queue({ctClearAllDigital, 0, 0}); }

void TK8055Remote::OutputAnalogChannel(int iChannel, int iValue) { Queue({ctOutputAnalog, iChannel, iValue}); }

bool TK8055Remote::ReadDigitalChannel(int iChannel)
{
    // Answers from the bits of the last published round, without touching the board. Channel 31 is
    // the limit because it tests bit 30, the highest one below the sign bit of an int.
    return iChannel >= 1 && iChannel <= 31 && (fLastStatus.load() & (1 << (iChannel - 1)));
}

void TK8055Remote::DoTurnOn()
{
    TBaseRemote::DoTurnOn();
    // PollLoop converts the interval to unsigned for its wait; -1 would turn into a wait of
    // 4294967295 ms.
    if (fUpdateInterval < 0)
        throw ERangeError(u"Range check error"_s);
    // Copied into the closure, so the poll thread works with the values of this switch-on and does
    // not read the fields.
    const int address = fDeviceAddress;
    const int interval = fUpdateInterval;
    // Created without running yet; Start comes last, once fWakeThread and fPollThread are set.
    auto thread = std::make_unique<TSimpleThread>(
        true, [this, address, interval] { PollLoop(address, interval); }, u"K8055Remote PollThread"_s);
    {
        std::lock_guard lock(fQueueMutex);
        fWakeThread = thread.get();
    }
    fPollThread = std::move(thread);
    fPollThread->Start();
}

void TK8055Remote::DoTurnOff()
{
    {
        // Cleared before the thread goes, so a later Queue only stores its command. The lock must
        // be free again before the wait below, because PollBoard takes it for each command.
        std::lock_guard lock(fQueueMutex);
        fWakeThread = nullptr;
    }
    // Told to stop, woken and waited for: the card is closed before switching off returns.
    fPollThread.reset();
    TBaseRemote::DoTurnOff();
}

void TK8055Remote::LogError(const QString& iText)
{
    if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
        log->Log(lcError, u"K8055 error: %1"_s.arg(iText));
}

// One round on the card: sends the queued commands, then returns the input bits, or -1 if the card
// is not open or its read fails. The library lock is held throughout, since another remote could
// otherwise make its own card current between two calls.
int TK8055Remote::PollBoard(int iAddress)
{
    std::lock_guard library(k8055::K8055Mutex());
    // Tested before anything is taken from the queue, so the commands stay there for the round
    // after the card is open again.
    if (k8055::SetCurrentDevice(iAddress) != iAddress)
        return -1;
    for (;;) {
        TPendingCommand command;
        {
            // Held only to take one command out, not while the board is written, so Queue does not
            // wait for a transfer.
            std::lock_guard lock(fQueueMutex);
            if (fPendingCommands.empty())
                break;
            command = fPendingCommands.front();
            fPendingCommands.pop_front();
        }
        switch (command.CommandType) {
        case ctSetDigital:
            k8055::SetDigitalChannel(command.Channel);
            break;
        case ctClearDigital:
            k8055::ClearDigitalChannel(command.Channel);
            break;
        case ctClearAllDigital:
            k8055::ClearAllDigital();
            break;
        case ctOutputAnalog:
            k8055::OutputAnalogChannel(command.Channel, command.Value);
            break;
        }
    }
    return k8055::ReadAllDigital();
}

void TK8055Remote::PollLoop(int iAddress, int iInterval)
{
    // Starting from 0 makes an input that is already on run its "on" text in the first round. The
    // value is kept while the card is away, so after reopening only inputs that differ from the
    // last good round run a text.
    int previous = 0;
    bool open = false;
    // The board's failure is logged once until it works again.
    bool reported = false;
    while (!TSimpleThread::CurrentTerminated()) {
        if (!open) {
            int result;
            {
                std::lock_guard library(k8055::K8055Mutex());
                result = k8055::OpenDevice(iAddress);
            }
            if (result != iAddress) {
                // The exchange sets the flag and returns its old value, so only the first failure
                // of a series is logged; the flag is shared with the failed poll below.
                if (!std::exchange(reported, true))
                    LogError(u"OpenDevice(%1): %2"_s.arg(iAddress).arg(result));
                TSimpleThread::WaitForCurrentEvent(K8055_REOPEN_INTERVAL_MS);
                continue;
            }
            open = true;
            if (std::exchange(reported, false))
                if (ISystemLog* log = Instance() ? Instance()->GetSystemLog() : nullptr)
                    log->Log(lcInfo, u"K8055: card %1 opened"_s.arg(iAddress));
        }
        const int bits = PollBoard(iAddress);
        if (bits < 0) {
            if (!std::exchange(reported, true))
                LogError(u"card %1 does not answer"_s.arg(iAddress));
            {
                std::lock_guard library(k8055::K8055Mutex());
                // Selected again because the library lock was free since PollBoard and another
                // remote may have changed the current card, which is the one CloseDevice closes.
                if (k8055::SetCurrentDevice(iAddress) == iAddress)
                    k8055::CloseDevice();
            }
            open = false;
            TSimpleThread::WaitForCurrentEvent(K8055_REOPEN_INTERVAL_MS);
            continue;
        }
        QStringList texts;
        {
            std::lock_guard lock(fConfigMutex);
            for (int input = 0; input < K8055_INPUT_COUNT; ++input) {
                const bool now = bits & (1 << input);
                // Only changes run a text. From binary 00101 to 00110, input 1 went off and input
                // 2 came on, while input 3 stayed on and runs nothing.
                if (now != bool(previous & (1 << input)))
                    texts << fConfigData.Commands[std::size_t(input)][now ? 1 : 0];
            }
        }
        // Posted as this remote's texts once the table is let go: a SLEEP in one of them holds
        // up only this remote's later texts.
        for (const QString& text : texts)
            ExecuteCommand(text);
        previous = bits;
        if (TSimpleThread::CurrentTerminated())
            break;
        fLastStatus.store(bits);
        // Queue signals this event, so a new command need not wait for the interval to end.
        TSimpleThread::WaitForCurrentEvent(std::uint32_t(iInterval));
    }
    // Reached with the card open when the thread is told to stop after a good round; after a
    // failed one the card is closed already and open is false.
    if (open) {
        std::lock_guard library(k8055::K8055Mutex());
        if (k8055::SetCurrentDevice(iAddress) == iAddress)
            k8055::CloseDevice();
    }
}
