#pragma once
// What the remote tests share: a probe of the executed commands, free ports, a line client on a
// socket, and the system log's entries.
#include "../classes/test_instance.h"  // WaitUntil
#include "../test_support.h"

#include "app/remote/remote_controller.h"
#include "app/syslog/system_log.h"
#include "classes/json/document_tree.h"  // the entries' data
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "remote/tcp/socket_io.h"
#include "../net_test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QStringList>

#include <mutex>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace remotetest {

// Records every MSG_EXECUTE broadcast: the commands as the remote controller ran them.
class TExecuteProbe {
public:
    explicit TExecuteProbe(IInstanceData* iInstance) : fQueue(iInstance, QStringLiteral("ExecuteProbe"), false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            if (iMessage.MessageType != MSG_EXECUTE)
                return;
            std::lock_guard lock(fMutex);
            fCommands.push_back(iMessage.Data.value(0).toString());
        });
        fQueue.SubscribeToMessage(MSG_EXECUTE);
    }
    QStringList Commands()
    {
        std::lock_guard lock(fMutex);
        return QStringList(fCommands.begin(), fCommands.end());
    }
    bool WaitFor(const QString& iCommand, int iSeconds = 30)
    {
        return WaitUntil([&] { return Commands().contains(iCommand); }, std::chrono::seconds(iSeconds));
    }
    // The commands before the marker, which goes with them.
    QStringList TakeUntil(const QString& iMarker)
    {
        if (!WaitFor(iMarker))
            return {QStringLiteral("<marker never arrived>")};
        std::lock_guard lock(fMutex);
        const auto at = std::find(fCommands.begin(), fCommands.end(), iMarker) - fCommands.begin();
        QStringList result(fCommands.begin(), fCommands.begin() + at);
        fCommands.erase(fCommands.begin(), fCommands.begin() + at + 1);
        return result;
    }

    // TakeUntil, then what the commands written behind "NOVT " ran on their way through the
    // voice-tracking module (no recorder being open), which arrive after the marker: a second
    // marker taking the same way comes after all of them.
    QStringList TakeUntilSettled(IRemoteController* iController, const QString& iMarker)
    {
        QStringList result = TakeUntil(iMarker);
        const QString settled = iMarker + QStringLiteral(" SETTLED");
        const QString filtered = QStringLiteral("NOVT ") + settled;
        iController->ExecuteCommand(filtered);
        QStringList ran = TakeUntil(settled);
        // The module may run the text before the probe hears it as it was sent.
        if (ran.removeAll(filtered) == 0)
            ran << TakeUntil(filtered);
        return result << ran;
    }

private:
    std::mutex fMutex;
    std::vector<QString> fCommands;
    TThreadMessageQueue fQueue;
};

inline void SendDatagram(int iPort, const QByteArray& iData)
{
    TFileHandle socket(::socket(AF_INET, SOCK_DGRAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(std::uint16_t(iPort));
    ::sendto(socket.Get(), iData.constData(), std::size_t(iData.size()), 0, reinterpret_cast<sockaddr*>(&address),
             sizeof(address));
}

// The system log's entries that contain iText.
inline int LogCount(IInstanceData* iInstance, const QString& iText)
{
    auto* log = dynamic_cast<ISystemLogEx*>(iInstance->GetSystemLog());
    if (!log)
        return -1;
    int count = 0;
    for (const TSystemLogEntry& entry : log->GetEntries(0))
        if (entry.LogMessage.contains(iText))
            ++count;
    return count;
}

inline bool WaitForLog(IInstanceData* iInstance, const QString& iText, int iCount = 1)
{
    return WaitUntil([&] { return LogCount(iInstance, iText) >= iCount; }, std::chrono::seconds(30));
}

}  // namespace remotetest
