// The remote controller: splitting command texts, SLEEP and BUGREPORT, the execute messages
// in order, pauses that leave the shared dispatch thread free, and the list of remotes.
#include "app/remote/remote_controller.h"
#include "classes/system/bug_report.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "classes/threads/simple_thread.h"
#include "classes/texts/value_text.h"

#include "../classes/test_instance.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <future>
#include <mutex>
#include <vector>

using namespace std::chrono_literals;

namespace {

// A remote as the devices have them: it turns what it receives into a command text.
class TTestRemote : public TConfigObject, public virtual IRemote {
    SENDALON_CLASS(TTestRemote, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TestRemote").Queue(mqtNone); }
    using TConfigObject::TConfigObject;

    void Send(const QString& iText) { NotifyObservers(MSG_REMOTE_COMMAND, TVariantArray{iText}, nullptr); }

protected:
    ~TTestRemote() override = default;
};

class TNotARemote : public TConfigObject {
    SENDALON_CLASS(TNotARemote, TConfigObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("Plain").Queue(mqtNone); }
    using TConfigObject::TConfigObject;

protected:
    ~TNotARemote() override = default;
};

// Another object served by the shared "Default" dispatch thread.
class TDefaultNeighbour : public TInstanceObject {
    SENDALON_CLASS(TDefaultNeighbour, TInstanceObject)
public:
    static void DeclareClass(TClassDecl& c) { c.Queue(mqtDefault); }
    using TInstanceObject::TInstanceObject;

    std::atomic<int> fReceived{0};

protected:
    ~TDefaultNeighbour() override = default;
    void HandleMessage(const TMessageRec&) override { fReceived.fetch_add(1); }
};

// Records every MSG_EXECUTE broadcast.
class TExecuteProbe {
public:
    explicit TExecuteProbe(IInstanceData* iInstance) : fQueue(iInstance, QStringLiteral("ExecuteProbe"), false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            if (iMessage.MessageType == MSG_EXECUTE) {
                fCommands.push_back(iMessage.Data.value(0).toString());
                fSenders.push_back(iMessage.Sender);
                fDataCounts.push_back(int(iMessage.Data.size()));
            }
        });
        fQueue.SubscribeToMessage(MSG_EXECUTE);
    }

    QStringList Commands()
    {
        std::lock_guard lock(fMutex);
        return QStringList(fCommands.begin(), fCommands.end());
    }
    QList<TObjectID> Senders()
    {
        std::lock_guard lock(fMutex);
        return QList<TObjectID>(fSenders.begin(), fSenders.end());
    }
    QList<int> DataCounts()
    {
        std::lock_guard lock(fMutex);
        return QList<int>(fDataCounts.begin(), fDataCounts.end());
    }
    bool WaitForCommand(const QString& iCommand)
    {
        return WaitUntil([&] { return Commands().contains(iCommand); });
    }
    // The commands before the end marker, which is taken out with them.
    QStringList TakeUntil(const QString& iMarker)
    {
        if (!WaitForCommand(iMarker))
            return {QStringLiteral("<marker never arrived>")};
        std::lock_guard lock(fMutex);
        const auto at = std::find(fCommands.begin(), fCommands.end(), iMarker) - fCommands.begin();
        QStringList result(fCommands.begin(), fCommands.begin() + at);
        fCommands.erase(fCommands.begin(), fCommands.begin() + at + 1);
        fSenders.erase(fSenders.begin(), fSenders.begin() + at + 1);
        fDataCounts.erase(fDataCounts.begin(), fDataCounts.begin() + at + 1);
        return result;
    }

private:
    // Standard containers: the Qt ones share their buffers across threads in ways the race
    // detector cannot follow.
    std::mutex fMutex;
    std::vector<QString> fCommands;
    std::vector<TObjectID> fSenders;
    std::vector<int> fDataCounts;
    TThreadMessageQueue fQueue;
};

QStringList Texts(const std::vector<const char*>& iTexts)
{
    QStringList result;
    for (const char* text : iTexts)
        result.append(QString::fromUtf8(text));
    return result;
}

// Runs iProc on a thread of its own: a direct caller such as a script.
template <class F>
void OnCallerThread(F iProc)
{
    std::async(std::launch::async, iProc).get();
}

class RemoteControllerTest : public ::testing::Test {
protected:
    RemoteControllerTest()
    {
        fInstance->SetMessageDispatcher(fDispatcher.get());
        fController = Create<TRemoteController>(fInstance.get(), true);
        fProbe = std::make_unique<TExecuteProbe>(fInstance.get());
    }
    ~RemoteControllerTest() override
    {
        fProbe.reset();
        fController = nullptr;
        fInstance->SetMessageDispatcher(nullptr);
    }

    // Moves the dispatcher's clock and makes its delay thread look at once.
    void AdvanceClock(std::int64_t iMilliseconds)
    {
        fNow.fetch_add(iMilliseconds);
        fDispatcher->PostMessageDelayed(2147483646, -1, TMessageRec());
    }

    std::atomic<std::int64_t> fNow{1000};
    std::unique_ptr<TMessageDispatcher> fDispatcher =
        std::make_unique<TMessageDispatcher>(3, [this] { return fNow.load(); });
    Ref<TTestInstance> fInstance{new TTestInstance()};
    Ref<TRemoteController> fController;
    std::unique_ptr<TExecuteProbe> fProbe;
};

TEST(CommandTextTest, SplitsAtSemicolonsOutsideLeadingQuotes)
{
    const struct {
        const char* Text;
        std::vector<const char*> Items;
    } cases[] = {
        {"STOP", {"STOP"}},
        {"\"PLAY 1\"", {"\"PLAY 1\""}},  // no ";": one item, quotes and all
        {"", {""}},
        {"A;B", {"A", "B"}},
        {" A ; B ", {" A ", " B "}},  // trimming is the executor's affair
        {"A;", {"A", ""}},
        {";A", {"", "A"}},
        {";;", {"", "", ""}},
        {"\"A;B\";C", {"A;B", "C"}},
        {"X \"A;B\"", {"X \"A", "B\""}},  // a quote inside an item does not group
        {"\"say \"\"hi\"\";now\";next", {"say \"hi\";now", "next"}},
        {"\"A;B\"tail;C", {"A;B", "tail", "C"}},
        {"\"never closed;X", {"never closed;X"}},
        {"\"\";B", {"", "B"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(SplitCommandText(QString::fromUtf8(c.Text)), Texts(c.Items)) << c.Text;
}

TEST_F(RemoteControllerTest, PostsEveryOtherCommandAsAnExecuteMessageInOrder)
{
    const struct {
        const char* Text;
        std::vector<const char*> Posted;
    } cases[] = {
        {"   STOP   ", {"STOP"}},
        {";;", {}},
        {"Play 1; \tStop 2\r\n;", {"Play 1", "Stop 2"}},
        {"sleep 100", {"sleep 100"}},  // only the upper-case word pauses
        {"SLEEP -5", {"SLEEP -5"}},
        {"SLEEP", {"SLEEP"}},
        {"bugreport", {"bugreport"}},
        {"\"A;B\";C", {"A;B", "C"}},
        {"X \"A;B\"", {"X \"A", "B\""}},
        {"\"PLAY\"", {"\"PLAY\""}},
        {"SLEEP 0;A", {"A"}},
        {"A;SLEEP 2ms;B", {"A", "B"}},  // anything after the digits is ignored
    };
    OnCallerThread([&] {
        for (const auto& c : cases) {
            fController->ExecuteCommand(QString::fromUtf8(c.Text));
            fController->ExecuteCommand(QStringLiteral("END"));
            EXPECT_EQ(fProbe->TakeUntil(QStringLiteral("END")), Texts(c.Posted)) << c.Text;
        }
    });

    fController->ExecuteCommand(QStringLiteral("A;B"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("B")));
    EXPECT_EQ(fProbe->Senders(), (QList<TObjectID>{fController->GetObjectID(), fController->GetObjectID()}));
    EXPECT_EQ(fProbe->DataCounts(), (QList<int>{1, 1}));
}

TEST_F(RemoteControllerTest, ASleepOnItsOwnThreadPausesTheCallerBetweenCommands)
{
    OnCallerThread([&] {
        const auto start = std::chrono::steady_clock::now();
        fController->ExecuteCommand(QStringLiteral("A;SLEEP 30;B"));
        EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
        // Both were posted before the call returned.
        EXPECT_TRUE(fProbe->WaitForCommand(QStringLiteral("B")));
    });
    EXPECT_EQ(fProbe->Commands(), (QStringList{QStringLiteral("A"), QStringLiteral("B")}));
}

TEST_F(RemoteControllerTest, APauseBeyondTheIntegerRangeEndsTheTextThere)
{
    OnCallerThread([&] {
        for (const char* text : {"A;SLEEP 99999999999;X", "A;SLEEP 2147483648;X"}) {
            EXPECT_THROW(fController->ExecuteCommand(QString::fromUtf8(text)), EConvertError) << text;
            fController->ExecuteCommand(QStringLiteral("END"));
            EXPECT_EQ(fProbe->TakeUntil(QStringLiteral("END")), QStringList{QStringLiteral("A")}) << text;
        }
    });
}

TEST_F(RemoteControllerTest, BugReportWritesAReportInsteadOfPostingACommand)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    SetBugReportFolder(folder.path());
    fController->ExecuteCommand(QStringLiteral("  BUGREPORT\t;AFTER"));
    SetBugReportFolder(QString());
    EXPECT_EQ(fProbe->TakeUntil(QStringLiteral("AFTER")), QStringList());

    QString saved;
    for (const TTestLogEntry& entry : fInstance->Log().Entries())
        if (entry.Message.startsWith(QStringLiteral("Bug report saved as ")))
            saved = entry.Message.mid(20);
    ASSERT_FALSE(saved.isEmpty());
    EXPECT_TRUE(QFile::exists(saved)) << saved.toStdString();
    EXPECT_TRUE(QDir(folder.path()).entryList(QDir::Files).size() == 1);
}

TEST_F(RemoteControllerTest, ASleepFromARemoteLeavesTheDefaultThreadFreeAndKeepsTheOrder)
{
    Ref<TTestRemote> remote = Create<TTestRemote>(fInstance.get());
    Ref<TTestRemote> other = Create<TTestRemote>(fInstance.get());
    fController->Add(remote.get());
    fController->Add(other.get());
    Ref<TDefaultNeighbour> neighbour = Create<TDefaultNeighbour>(fInstance.get());

    remote->Send(QStringLiteral("A;SLEEP 60000;B;SLEEP 500;C"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("A")));

    // Still paused (the dispatcher's clock has not moved), yet the Default thread serves the
    // neighbour, and the controller takes the next text from another remote.
    ASSERT_TRUE(fDispatcher->PostMessage(neighbour->GetMessageHandle(), TMessageRec(0, MSG_CHANGE)));
    EXPECT_TRUE(WaitUntil([&] { return neighbour->fReceived.load() == 1; }));
    other->Send(QStringLiteral("D"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("D")));
    EXPECT_EQ(fProbe->Commands(), (QStringList{QStringLiteral("A"), QStringLiteral("D")}));

    AdvanceClock(59999);
    fController->ExecuteCommand(QStringLiteral("MARK1"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("MARK1")));
    EXPECT_FALSE(fProbe->Commands().contains(QStringLiteral("B")));

    AdvanceClock(1);
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("B")));
    // The controller schedules the next pause right after it ran B, on its own thread: the clock
    // may only move once that pause is waiting, or the pause would start from the moved clock.
    ASSERT_TRUE(WaitUntil([&] { return fDispatcher->DelayedCount() == 1; }));
    AdvanceClock(499);
    fController->ExecuteCommand(QStringLiteral("MARK2"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("MARK2")));
    EXPECT_FALSE(fProbe->Commands().contains(QStringLiteral("C")));
    AdvanceClock(1);
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("C")));
    EXPECT_EQ(fProbe->Commands(), (QStringList{QStringLiteral("A"), QStringLiteral("D"), QStringLiteral("MARK1"),
                                               QStringLiteral("B"), QStringLiteral("MARK2"), QStringLiteral("C")}));
}

// A pause holds up its own source only: what the same remote sends meanwhile waits behind the
// rest of the paused text (also behind a pause at its end, and behind a second pause in a
// waiting text), while another remote and direct callers go on.
TEST_F(RemoteControllerTest, APausedRemoteKeepsItsOrderWithoutHoldingUpOthers)
{
    Ref<TTestRemote> remote = Create<TTestRemote>(fInstance.get());
    Ref<TTestRemote> other = Create<TTestRemote>(fInstance.get());
    fController->Add(remote.get());
    fController->Add(other.get());

    remote->Send(QStringLiteral("A;SLEEP 1000;B"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("A")));
    ASSERT_TRUE(WaitUntil([&] { return fDispatcher->DelayedCount() == 1; }));
    remote->Send(QStringLiteral("C;SLEEP 1000"));
    remote->Send(QStringLiteral("D"));
    other->Send(QStringLiteral("X"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("X")));
    fController->ExecuteCommand(QStringLiteral("Y"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("Y")));
    EXPECT_EQ(fProbe->Commands(), (QStringList{QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("Y")}));

    AdvanceClock(1000);
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("C")));
    ASSERT_TRUE(WaitUntil([&] { return fDispatcher->DelayedCount() == 1; }));
    other->Send(QStringLiteral("Z"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("Z")));
    EXPECT_FALSE(fProbe->Commands().contains(QStringLiteral("D")));

    AdvanceClock(1000);
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("D")));
    EXPECT_EQ(fProbe->Commands(), (QStringList{QStringLiteral("A"), QStringLiteral("X"), QStringLiteral("Y"),
                                               QStringLiteral("B"), QStringLiteral("C"), QStringLiteral("Z"),
                                               QStringLiteral("D")}));

    // Nothing is left waiting: the remote's next text runs at once.
    remote->Send(QStringLiteral("E"));
    EXPECT_TRUE(fProbe->WaitForCommand(QStringLiteral("E")));
}

// A faulty text behind a pause is reported and does not leave its source stuck.
TEST_F(RemoteControllerTest, AFaultyWaitingTextDoesNotStopItsSource)
{
    Ref<TTestRemote> remote = Create<TTestRemote>(fInstance.get());
    fController->Add(remote.get());
    remote->Send(QStringLiteral("A;SLEEP 100"));
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("A")));
    ASSERT_TRUE(WaitUntil([&] { return fDispatcher->DelayedCount() == 1; }));
    remote->Send(QStringLiteral("B;SLEEP 99999999999;LOST"));
    remote->Send(QStringLiteral("C"));
    AdvanceClock(100);
    ASSERT_TRUE(fProbe->WaitForCommand(QStringLiteral("C")));
    EXPECT_EQ(fProbe->Commands(), (QStringList{QStringLiteral("A"), QStringLiteral("B"), QStringLiteral("C")}));
    bool logged = false;
    for (const TTestLogEntry& entry : fInstance->Log().Entries())
        logged = logged || entry.Message.contains(QStringLiteral("99999999999"));
    EXPECT_TRUE(logged);
}

TEST_F(RemoteControllerTest, OnlyRemoteCommandsAreHandledAndAPassiveListExecutesNothing)
{
    Ref<TTestRemote> remote = Create<TTestRemote>(fInstance.get());
    fController->Add(remote.get());

    // The passive copy holds the same remote yet must not run its commands a second time.
    Ref<IBaseList> empty = fController->CreateEmpty();
    EXPECT_EQ(dynamic_cast<IRemoteController*>(empty.get()), nullptr);
    ASSERT_NE(dynamic_cast<TRemoteList*>(empty.get()), nullptr);
    EXPECT_TRUE(dynamic_cast<TRemoteList*>(empty.get())->IsPassive());
    empty->Add(remote.get());

    const TMessageHandle handle = fController->GetMessageHandle();
    fDispatcher->PostMessage(handle, TMessageRec(0, MSG_EXECUTE, TVariantArray{QStringLiteral("NOT ME")}));
    fDispatcher->PostMessage(handle, TMessageRec(0, MSG_REMOTE_COMMAND));  // no text: refused, logged
    // The pause's continuation is only taken from the controller itself.
    fDispatcher->PostMessage(handle, TMessageRec(7, MSG_REMOTE_COMMAND,
                                                 TVariantArray{QString(), QStringList{QStringLiteral("SPOOF")}}));
    remote->Send(QStringLiteral("ONCE"));
    remote->Send(QStringLiteral("END"));
    EXPECT_EQ(fProbe->TakeUntil(QStringLiteral("END")), QStringList{QStringLiteral("ONCE")});
    EXPECT_EQ(fProbe->Commands(), QStringList());
}

TEST_F(RemoteControllerTest, HoldsRemotesOnlyAndHandsThemOutAsRemotes)
{
    Ref<TTestRemote> remote = Create<TTestRemote>(fInstance.get());
    Ref<TNotARemote> plain = Create<TNotARemote>(fInstance.get());
    fController->Add(remote.get());
    EXPECT_ANY_THROW(fController->Add(plain.get()));
    ASSERT_EQ(fController->GetCount(), 1);
    EXPECT_EQ(fController->GetRemote(0).get(), static_cast<IRemote*>(remote.get()));
    EXPECT_THROW(fController->GetRemote(1), EArgumentOutOfRangeException);
    EXPECT_EQ(fController->GetSectionPrefix(), QStringLiteral("Remote"));
}

}  // namespace
