// The Ember+ consumer remotes against our own provider engine over loopback TCP, on a started
// instance with a live playback control on the offline engine: the parameter rules as a table
// of conditions and the commands they run, the generic remote walking the provider's tree,
// running its rules on later changes (a SLEEP in one holds up nothing the consumer receives),
// reading and writing parameters by path and walking again after the provider restarts, and
// the Lawo remote starting players and switching their PFL by the console's source states.
#include "remote_test_support.h"

#include "../playout/playout_content_bed.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "platform/emberplus/provider/ember_plus_provider.h"
#include "remote/emberplus/ember_plus_command.h"
#include "remote/emberplus/ember_plus_consumer_remote.h"
#include "remote/emberplus/lawo_ember_plus_consumer_remote.h"

#include <QtCore/QRegularExpression>

#include <poll.h>

#include <atomic>
#include <thread>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;

namespace {

// Our provider engine behind a loopback TCP listener: one poll loop hands each connection's
// bytes to the engine and writes what it answers. Stop closes every connection, as a provider
// that goes away does.
class TLoopbackProvider {
public:
    explicit TLoopbackProvider(int iPort) : fPort(iPort) {}
    ~TLoopbackProvider() { Stop(); }

    TEmberPlusProvider& Provider() { return *fProvider; }
    int Port() const { return fPort; }

    // A fresh engine; iDeclare builds its tree before anyone can connect.
    void Start(const std::function<void(TEmberPlusProvider&)>& iDeclare)
    {
        fProvider = std::make_unique<TEmberPlusProvider>();
        fProvider->OnClientSendBytes = [](TEmberPlusProvider&, TEmberClientHandle iHandle, const QByteArray& iData) {
            const int fd = int(reinterpret_cast<std::intptr_t>(iHandle));
            qsizetype sent = 0;
            while (sent < iData.size()) {
                pollfd p{fd, POLLOUT, 0};
                ::poll(&p, 1, 1000);
                const long n = SendNonBlocking(fd, iData.constData() + sent, std::size_t(iData.size() - sent));
                if (n < 0)
                    return;
                sent += n;
            }
        };
        fProvider->OnParameterValueReceived = [this](TEmberPlusProvider&, TGlowTreeParameter* iParameter,
                                                     const TGlowTreeValue& iValue) {
            std::lock_guard lock(fWritesMutex);
            fWrites << iParameter->IdentifierPath() + u"="_s + iValue.ToString() + u":"_s
                           + QString::number(int(iValue.ParameterType));
        };
        iDeclare(*fProvider);
        fListener = OpenListeningSocket(u"127.0.0.1"_s, fPort, SOCK_STREAM);
        fStop = false;
        fThread = std::thread([this] { Loop(); });
    }

    void Stop()
    {
        if (!fThread.joinable())
            return;
        fStop = true;
        fThread.join();
        fListener = TFileHandle();
    }

    // While muted the bytes of every client are read and dropped: a provider that went silent.
    void SetMuted(bool iValue) { fMuted = iValue; }
    int Accepted() const { return fAccepted.load(); }
    // Bytes to every connected client, as they stand.
    void SendRaw(const QByteArray& iData)
    {
        std::lock_guard lock(fRawMutex);
        fRaw += iData;
    }

    // "path=value:type" of every value a consumer wrote, in arrival order.
    QStringList Writes()
    {
        std::lock_guard lock(fWritesMutex);
        return fWrites;
    }

private:
    void Loop()
    {
        std::vector<int> clients;
        while (!fStop) {
            std::vector<pollfd> fds{{fListener.Get(), POLLIN, 0}};
            for (int fd : clients)
                fds.push_back({fd, POLLIN, 0});
            ::poll(fds.data(), nfds_t(fds.size()), 50);
            QByteArray raw;
            {
                std::lock_guard lock(fRawMutex);
                raw.swap(fRaw);
            }
            for (int fd : clients)
                if (!raw.isEmpty())
                    fProvider->OnClientSendBytes(*fProvider, Handle(fd), raw);
            if (fds[0].revents & POLLIN) {
                const int fd = ::accept(fListener.Get(), nullptr, nullptr);
                if (fd >= 0) {
                    ++fAccepted;
                    clients.push_back(fd);
                    fProvider->AddClient(Handle(fd));
                }
            }
            for (std::size_t i = 1; i < fds.size(); ++i) {
                if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
                    continue;
                char buffer[65536];
                const long n = ::recv(fds[i].fd, buffer, sizeof(buffer), 0);
                if (n > 0 && fMuted) {
                    continue;
                } else if (n > 0) {
                    fProvider->ClientDataReceived(Handle(fds[i].fd), QByteArray(buffer, qsizetype(n)));
                } else {
                    fProvider->RemoveClient(Handle(fds[i].fd));
                    ::close(fds[i].fd);
                    std::erase(clients, fds[i].fd);
                }
            }
        }
        for (int fd : clients) {
            fProvider->RemoveClient(Handle(fd));
            ::close(fd);
        }
    }
    static TEmberClientHandle Handle(int iFd) { return reinterpret_cast<TEmberClientHandle>(std::intptr_t(iFd)); }

    const int fPort;
    std::unique_ptr<TEmberPlusProvider> fProvider;
    TFileHandle fListener;
    std::atomic<bool> fStop{false};
    std::thread fThread;
    std::mutex fWritesMutex;
    QStringList fWrites;
    std::atomic<bool> fMuted{false};
    std::atomic<int> fAccepted{0};
    std::mutex fRawMutex;
    QByteArray fRaw;
};

// The parameter messages the remotes send, as "path=value", in order.
class TParameterProbe {
public:
    explicit TParameterProbe(IInstanceData* iInstance) : fQueue(iInstance, u"EmberProbe"_s, false, tpNormal)
    {
        fQueue.SetOnMessage([this](const TMessageRec& iMessage) {
            std::lock_guard lock(fMutex);
            if (iMessage.MessageType == MSG_EMBERPLUS_TREECHANGED)
                ++fTreeChanges;
            else if (iMessage.MessageType == MSG_EMBERPLUS_PARAMETERCHANGED)
                fChanges << iMessage.Data.value(0).toString() + u"="_s + iMessage.Data.value(1).toString();
        });
        fQueue.SubscribeToMessage(MSG_EMBERPLUS_TREECHANGED);
        fQueue.SubscribeToMessage(MSG_EMBERPLUS_PARAMETERCHANGED);
    }
    QStringList Changes()
    {
        std::lock_guard lock(fMutex);
        return fChanges;
    }
    int TreeChanges()
    {
        std::lock_guard lock(fMutex);
        return fTreeChanges;
    }

private:
    std::mutex fMutex;
    QStringList fChanges;
    int fTreeChanges = 0;
    TThreadMessageQueue fQueue;
};

void DeclareBoolean(TEmberPlusProvider& ioProvider, const QString& iPath, bool iValue)
{
    ioProvider.DeclareParameterWithType(iPath, QString(), GlowParameterType_Boolean, GlowAccess_ReadWrite);
    ioProvider.SetParameterValue(iPath, TGlowTreeValue::NewBoolean(iValue), false);
}

class EmberPlusRemoteTest : public ::testing::Test {
protected:
    EmberPlusRemoteTest() : fProbe(fBed.Instance()), fProvider(FreeLoopbackPort()) {}
    ~EmberPlusRemoteTest() override
    {
        for (Ref<TBaseRemote>& remote : fRemotes)
            remote->SetActive(false);
        fRemotes.clear();
        fProvider.Stop();
        fControl.reset();
    }

    // A remote of the class the factory knows by iClassID, set from the configuration lines
    // iConfig ("key=value") and pointed at our provider, in the instance's remote list and
    // switched on.
    template <class I>
    Ref<I> StartRemote(const QString& iClassID, const QStringList& iConfig)
    {
        Ref<IConfigValues> section(new TConfigStringList());
        section->WriteString(u"Host"_s, u"127.0.0.1"_s);
        section->WriteInteger(u"Port"_s, fProvider.Port());
        for (const QString& line : iConfig)
            section->WriteString(line.section(u'=', 0, 0), line.section(u'=', 1));
        Ref<IRemote> remote;
        for (const Ref<IFactoryClass>& c : fBed.Factory()->GetClasses(IID_IRemote))
            if (c->GetClassID() == iClassID)
                remote = QueryRef<IRemote>(c->CreateInstance(fBed.Instance()));
        EXPECT_TRUE(remote) << "the factory does not make " << iClassID.toStdString();
        if (!remote)
            return Ref<I>();
        remote->SetConfig(section.get());
        fBed.Instance()->GetRemoteController()->Add(remote.get());
        remote->SetActive(true);
        fRemotes.push_back(QueryRef<TBaseRemote>(remote));
        return QueryRef<I>(remote);
    }

    // Playlist 1 with A and B loaded in its players, nothing playing.
    void LoadPlayers()
    {
        fControl = Create<TPlaybackControl>(fBed.Instance(), 0);
        for (const char* title : {"A", "B"})
            fControl->Add(fBed.Bed.Item(QString::fromLatin1(title), 5, 0.1f).get());
        ASSERT_TRUE(WaitUntil(
            [&] { return fControl->GetPlayer(0)->GetState() == psLoaded && fControl->GetPlayer(1)->GetState() == psLoaded; },
            std::chrono::seconds(30)));
    }

    QStringList PlayerCommands() { return fProbe.Commands().filter(QRegularExpression(u"^PLAYER "_s)); }

    TContentBed fBed;
    TExecuteProbe fProbe;
    TLoopbackProvider fProvider;
    Ref<TPlaybackControl> fControl;
    std::vector<Ref<TBaseRemote>> fRemotes;
};

}  // namespace

// Each row: one rule, one announced value, the commands the remote controller ran for it. The
// rows run in order, each closed by a marker rule that matches everything, so a command that
// ran for the wrong row shows up in the row where it ran.
TEST_F(EmberPlusRemoteTest, RulesRunTheirCommandsForTheValuesTheirConditionsAccept)
{
    struct TRow {
        const char* RuleParameter;
        TDataCondition Condition;
        const char* RuleValue;
        const char* Command;
        bool Enabled;
        const char* Parameter;
        const char* Value;
        QStringList Expected;
    };
    using namespace SendalonTypes;
    const TRow rows[] = {
        // Equals and NotEquals compare the texts, not the numbers.
        {"a/b", dcEquals, "1", "EQ $VALUE", true, "a/b", "1.0", {}},
        {"a/b", dcEquals, "1", "EQ $VALUE", true, "a/b", "1", {u"EQ 1"_s}},
        {"a/b", dcNotEquals, "on", "NE $VALUE", true, "a/b", "off", {u"NE off"_s}},
        {"a/b", dcNotEquals, "on", "NE $VALUE", true, "a/b", "on", {}},
        // The others compare numbers; a text that is none counts as 0.
        {"a/b", dcGreaterOrEqual, "1", "GE $VALUE", true, "a/b", "1.0", {u"GE 1.0"_s}},
        {"a/b", dcGreater, "0.5", "GT $VALUE", true, "a/b", "0.6", {u"GT 0.6"_s}},
        {"a/b", dcGreater, "0.5", "GT $VALUE", true, "a/b", "abc", {}},
        {"a/b", dcGreater, "0,5", "GT $VALUE", true, "a/b", "0.6", {u"GT 0.6"_s}},
        {"a/b", dcLess, "0", "LT $VALUE", true, "a/b", "-1", {u"LT -1"_s}},
        {"a/b", dcLess, "0", "LT $VALUE", true, "a/b", "abc", {}},
        {"a/b", dcLessOrEqual, "0", "LE $VALUE", true, "a/b", "abc", {u"LE abc"_s}},
        // Single precision: a difference beyond it is no difference.
        {"a/b", dcGreater, "0.1", "GT $VALUE", true, "a/b", "0.1000000001", {}},
        {"a/b", dcGreaterOrEqual, "0.1", "GE $VALUE", true, "a/b", "0.1000000001", {u"GE 0.1000000001"_s}},
        // Any matches every value of its parameter and nothing else.
        {"a/b", dcAny, "", "ANY $VALUE", true, "a/b", "x", {u"ANY x"_s}},
        {"a/b", dcAny, "", "ANY $VALUE", true, "a/c", "x", {}},
        {"A/b", dcAny, "", "ANY $VALUE", true, "a/b", "x", {}},
        // "$VALUE" everywhere; the controller splits the text at ";".
        {"a/b", dcAny, "", "SET $VALUE;ECHO $VALUE$VALUE", true, "a/b", "7", {u"SET 7"_s, u"ECHO 77"_s}},
        // "$value" is no placeholder.
        {"a/b", dcAny, "", "LOWER $value", true, "a/b", "7", {u"LOWER $value"_s}},
        // A disabled rule never runs.
        {"a/b", dcAny, "", "OFF $VALUE", false, "a/b", "1", {}},
    };
    IFactory* factory = fBed.Factory();
    const QList<Ref<IFactoryClass>> classes = factory->GetClasses(IID_IEmberPlusCommand);
    ASSERT_EQ(classes.size(), 1) << "the module registers the rule class";

    auto makeRule = [&](const char* iParameter, TDataCondition iCondition, const char* iValue, const char* iCommand,
                        bool iEnabled) {
        Ref<IEmberPlusCommand> rule = QueryRef<IEmberPlusCommand>(classes.first()->CreateInstance(fBed.Instance()));
        rule->SetParameter(QString::fromUtf8(iParameter));
        rule->SetValueCondition(iCondition);
        rule->SetValue(QString::fromUtf8(iValue));
        rule->SetCommand(QString::fromUtf8(iCommand));
        rule->SetEnabled(iEnabled);
        return rule;
    };
    int n = 0;
    for (const TRow& row : rows) {
        SCOPED_TRACE(::testing::Message() << "row " << n << ": " << row.RuleParameter << " " << int(row.Condition) << " "
                                          << row.RuleValue << " <- " << row.Parameter << "=" << row.Value);
        Ref<IEmberPlusCommand> rule = makeRule(row.RuleParameter, row.Condition, row.RuleValue, row.Command, row.Enabled);
        rule->ExecuteIfMatches(QString::fromUtf8(row.Parameter), QString::fromUtf8(row.Value));
        const QString marker = u"MARK %1"_s.arg(n++);
        makeRule("mark", dcAny, "", marker.toUtf8().constData(), true)->ExecuteIfMatches(u"mark"_s, u""_s);
        EXPECT_EQ(fProbe.TakeUntil(marker), row.Expected);
    }
}

TEST_F(EmberPlusRemoteTest, TheConsumerRemoteWalksTheTreeAndRunsItsRulesOnLaterChanges)
{
    constexpr int kChannels = 20;
    fProvider.Start([&](TEmberPlusProvider& p) {
        for (int c = 1; c <= kChannels; ++c) {
            const QString channel = u"Studio/Channels/Ch%1/"_s.arg(c);
            p.DeclareParameterWithType(channel + u"Gain"_s, u"Gain"_s, GlowParameterType_Real, GlowAccess_ReadWrite);
            p.SetParameterValue(channel + u"Gain"_s, TGlowTreeValue::NewReal(0.9), false);
            DeclareBoolean(p, channel + u"On"_s, true);
        }
        p.DeclareParameterWithType(u"Studio/Name"_s, QString(), GlowParameterType_String, GlowAccess_ReadWrite);
        p.SetParameterValue(u"Studio/Name"_s, TGlowTreeValue::NewString(u"One"_s), false);
    });
    // Rule 0 matches the walk's values too (0.9 >= 0.5): only later changes may run it. Rule 1
    // pauses its remote's texts for a minute after its first command.
    Ref<IEmberPlusConsumerRemote> remote = StartRemote<IEmberPlusConsumerRemote>(
        u"EmberPlusConsumer"_s,
        {u"Command0_Type=EmberPlusCommand"_s, u"Command0_Parameter=Studio/Channels/Ch1/Gain"_s,
         u"Command0_ValueCondition=GreaterOrEqual"_s, u"Command0_Value=0.5"_s, u"Command0_Command=GAIN $VALUE"_s,
         u"Command1_Type=EmberPlusCommand"_s, u"Command1_Parameter=Studio/Channels/Ch2/On"_s,
         u"Command1_ValueCondition=Equals"_s, u"Command1_Value=false"_s,
         u"Command1_Command=OFF 2;SLEEP 60000;AFTER SLEEP"_s});
    ASSERT_TRUE(remote);
    ASSERT_EQ(remote->GetCommands()->GetCount(), 2);
    EXPECT_EQ(remote->GetCommands()->GetCommand(1)->GetValueCondition(), SendalonTypes::dcEquals);

    // The whole tree arrives: the last channel's parameters and the string beside the nodes.
    ASSERT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Studio/Channels/Ch%1/On"_s.arg(kChannels)) == u"true"_s; },
                          std::chrono::seconds(30)));
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"/Studio/Name"_s) == u"One"_s; }, std::chrono::seconds(30)));
    for (int c = 1; c <= kChannels; ++c)
        EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Studio/Channels/Ch%1/Gain"_s.arg(c)) == u"0.9"_s; },
                              std::chrono::seconds(30)))
            << c;
    EXPECT_EQ(remote->GetParameterValue(u"Studio/Channels"_s), QString()) << "a node has no value";
    EXPECT_EQ(remote->GetParameterValue(u"Studio/Nowhere"_s), QString());

    // A later change runs rule 0; the walk's 0.9 did not.
    fProvider.Provider().SetParameterValue(u"Studio/Channels/Ch1/Gain"_s, TGlowTreeValue::NewReal(0.75), false);
    EXPECT_TRUE(fProbe.WaitFor(u"GAIN 0.75"_s));
    fProvider.Provider().SetParameterValue(u"Studio/Channels/Ch1/Gain"_s, TGlowTreeValue::NewReal(0.25), false);
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Studio/Channels/Ch1/Gain"_s) == u"0.25"_s; },
                          std::chrono::seconds(30)));

    // Rule 1 runs its first command and pauses; the consumer goes on taking changes meanwhile.
    fProvider.Provider().SetParameterValue(u"Studio/Channels/Ch2/On"_s, TGlowTreeValue::NewBoolean(false), false);
    EXPECT_TRUE(fProbe.WaitFor(u"OFF 2"_s));
    fProvider.Provider().SetParameterValue(u"Studio/Name"_s, TGlowTreeValue::NewString(u"Two"_s), false);
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Studio/Name"_s) == u"Two"_s; }, std::chrono::seconds(30)))
        << "a SLEEP of a rule held up the consumer";
    EXPECT_EQ(fProbe.Commands(), (QStringList{u"GAIN 0.75"_s, u"OFF 2"_s}));

    // Writes by path, converted to the parameter's type, with or without the leading "/".
    remote->SetParameterValue(u"/Studio/Channels/Ch3/Gain"_s, u"0.5"_s);
    remote->SetParameterValue(u"Studio/Channels/Ch3/On"_s, u"false"_s);
    EXPECT_TRUE(WaitUntil([&] { return fProvider.Writes().size() >= 2; }, std::chrono::seconds(30)));
    EXPECT_EQ(fProvider.Writes(),
              (QStringList{u"Studio/Channels/Ch3/Gain=0.5:%1"_s.arg(int(GlowParameterType_Real)),
                           u"Studio/Channels/Ch3/On=false:%1"_s.arg(int(GlowParameterType_Boolean))}));
    const struct {
        const char* Path;
        const char* Value;
        const char* Error;
    } refused[] = {
        {"Studio/Nowhere", "1", "Unknown identifier path: Studio/Nowhere"},
        {"Studio/Channels", "1", "Not a parameter: Studio/Channels"},
        // A conversion error names the text.
        {"Studio/Channels/Ch3/Gain", "loud", "loud"},
    };
    for (const auto& r : refused) {
        try {
            remote->SetParameterValue(QString::fromUtf8(r.Path), QString::fromUtf8(r.Value));
            ADD_FAILURE() << r.Path << " was written";
        } catch (const Exception& e) {
            EXPECT_TRUE(e.Message().contains(QString::fromUtf8(r.Error))) << e.Message().toStdString();
        }
    }

    // A provider that restarts with other values is walked again; its first values run nothing.
    fProvider.Stop();
    fProvider.Start([&](TEmberPlusProvider& p) {
        p.DeclareParameterWithType(u"Studio/Channels/Ch1/Gain"_s, QString(), GlowParameterType_Real, GlowAccess_ReadWrite);
        p.SetParameterValue(u"Studio/Channels/Ch1/Gain"_s, TGlowTreeValue::NewReal(0.8), false);
        p.DeclareParameterWithType(u"Studio/Name"_s, QString(), GlowParameterType_String, GlowAccess_ReadWrite);
        p.SetParameterValue(u"Studio/Name"_s, TGlowTreeValue::NewString(u"Three"_s), false);
    });
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Studio/Name"_s) == u"Three"_s; }, std::chrono::seconds(60)));
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Studio/Channels/Ch1/Gain"_s) == u"0.8"_s; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(remote->GetParameterValue(u"Studio/Channels/Ch2/On"_s), QString()) << "the old tree is gone";
    fProvider.Provider().SetParameterValue(u"Studio/Channels/Ch1/Gain"_s, TGlowTreeValue::NewReal(0.6), false);
    // Behind the paused text of rule 1 (the remote's texts keep their order), so only the
    // remote's record of the value is awaited here.
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Studio/Channels/Ch1/Gain"_s) == u"0.6"_s; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(fProbe.Commands(), (QStringList{u"GAIN 0.75"_s, u"OFF 2"_s}));

    // Switched off, the remote has no tree and refuses writes.
    remote->SetActive(false);
    EXPECT_EQ(remote->GetParameterValue(u"Studio/Name"_s), QString());
    try {
        remote->SetParameterValue(u"Studio/Name"_s, u"x"_s);
        ADD_FAILURE() << "written while off";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), u"Not connected"_s);
    }
}

TEST_F(EmberPlusRemoteTest, TheRulesGoBackToTheirKeysInTheRemotesSection)
{
    fProvider.Start([](TEmberPlusProvider&) {});
    Ref<IEmberPlusConsumerRemote> remote = StartRemote<IEmberPlusConsumerRemote>(
        u"EmberPlusConsumer"_s,
        {u"KeepaliveInterval=7"_s, u"Command0_Type=EmberPlusCommand"_s, u"Command0_Parameter=a/b"_s,
         u"Command0_ValueCondition=Less"_s, u"Command0_Value=3"_s, u"Command0_Command=X $VALUE"_s,
         u"Command1_Type=EmberPlusCommand"_s, u"Command1_Enabled=off"_s, u"Command1_Parameter=c"_s});
    ASSERT_TRUE(remote);
    Ref<IConfigValues> config = remote->GetConfig();
    const struct {
        const char* Key;
        const char* Value;
    } expected[] = {
        {"KeepaliveInterval", "7"},            {"AnsiParameterStrings", "off"},
        {"Command0_Type", "EmberPlusCommand"}, {"Command0_Enabled", "on"}, {"Command0_Parameter", "a/b"},
        {"Command0_ValueCondition", "Less"},   {"Command0_Value", "3"},    {"Command0_Command", "X $VALUE"},
        {"Command1_Type", "EmberPlusCommand"}, {"Command1_Enabled", "off"}, {"Command1_Parameter", "c"},
        {"Command1_ValueCondition", "Equals"},
    };
    for (const auto& e : expected)
        EXPECT_EQ(config->ReadString(QString::fromUtf8(e.Key), u"<none>"_s), QString::fromUtf8(e.Value)) << e.Key;
    EXPECT_EQ(config->ReadInteger(u"Port"_s, 0), fProvider.Port());
    EXPECT_EQ(config->ReadString(u"Command2_Type"_s, u"<none>"_s), u"<none>"_s);

    // Read back, the list is rebuilt from scratch: a shorter section leaves one rule.
    config->DeleteKey(u"Command1_Type"_s);
    config->DeleteKey(u"Command1_Enabled"_s);
    config->DeleteKey(u"Command1_Parameter"_s);
    config->DeleteKey(u"Command1_ValueCondition"_s);
    config->DeleteKey(u"Command1_Value"_s);
    config->DeleteKey(u"Command1_Command"_s);
    remote->SetConfig(config.get());
    ASSERT_EQ(remote->GetCommands()->GetCount(), 1);
    EXPECT_EQ(remote->GetCommands()->GetCommand(0)->GetCommand(), u"X $VALUE"_s);
}

// The console of the tests: product "Ruby" with sources MIC1 (players 1-1 and 2-2, default
// options) and MIC2 (player 1-2, STOP instead of PAUSE/STOP, no PFL coupling), whose fader is
// open and channel on when the remote connects.
TEST_F(EmberPlusRemoteTest, TheLawoRemoteStartsPlayersAndSwitchesTheirPFLByTheSourceStates)
{
    LoadPlayers();
    const QString mic1 = u"Ruby/Sources/MIC1/"_s;
    const QString mic2 = u"Ruby/Sources/MIC2/"_s;
    fProvider.Start([&](TEmberPlusProvider& p) {
        for (const QString& source : {mic1, mic2}) {
            const bool open = source == mic2;
            DeclareBoolean(p, source + u"States/Fader Result Start"_s, open);
            DeclareBoolean(p, source + u"DSP/Input/Channel On"_s, open);
            DeclareBoolean(p, source + u"States/PFL1 active"_s, false);
        }
        // Not Boolean at a watched path of a source nobody has: ignored all the same.
        p.DeclareParameterWithType(u"Ruby/Sources/MIC3/States/Fader Result Start"_s, QString(), GlowParameterType_Integer,
                                   GlowAccess_ReadWrite);
        p.SetParameterValue(u"Ruby/Sources/MIC3/States/Fader Result Start"_s, TGlowTreeValue::NewInteger(1), false);
    });
    Ref<ILawoEmberPlusConsumerRemote> remote = StartRemote<ILawoEmberPlusConsumerRemote>(
        u"Lawo EmberPlusConsumer"_s, {u"ProductID=Ruby"_s, u"Player_0_0_SourceName=MIC1"_s,
                                      u"Player_0_1_SourceName=MIC2"_s, u"Player_0_1_UsePause=off"_s,
                                      u"Player_0_1_PFL=off"_s, u"Player_1_0_SourceName=MIC3"_s,
                                      u"Player_1_1_SourceName=MIC1"_s});
    ASSERT_TRUE(remote);
    const TLawoEmberPlusConsumerRemoteConfigData config = remote->GetConfigData();
    EXPECT_EQ(config.ProductID, u"Ruby"_s);
    EXPECT_EQ(config.PlayerConfig[0][1].Options, TLawoEmberPlusConsumerPlayerOptions{});
    EXPECT_EQ(config.PlayerConfig[0][0].Options, TLawoEmberPlusConsumerPlayerOptions::All());

    // The open source at connection time starts its player.
    EXPECT_TRUE(fProbe.WaitFor(u"PLAYER 1-2 START"_s));
    EXPECT_TRUE(WaitUntil([&] { return fControl->GetPlayer(1)->GetState() == psPlaying; }, std::chrono::seconds(30)));

    auto set = [&](const QString& iPath, bool iValue) {
        fProvider.Provider().SetParameterValue(iPath, TGlowTreeValue::NewBoolean(iValue), false);
    };
    // PFL follows the key for player 1-1 only (a loaded player: a playing one takes no PFL).
    set(mic1 + u"States/PFL1 active"_s, true);
    EXPECT_TRUE(fProbe.WaitFor(u"PLAYER 1-1 PFL ON"_s));
    EXPECT_TRUE(WaitUntil([&] { return fControl->GetPlayer(0)->GetPFL(); }, std::chrono::seconds(30)));
    set(mic2 + u"States/PFL1 active"_s, true);
    set(mic1 + u"States/PFL1 active"_s, false);
    EXPECT_TRUE(fProbe.WaitFor(u"PLAYER 1-1 PFL OFF"_s));
    EXPECT_TRUE(WaitUntil([&] { return !fControl->GetPlayer(0)->GetPFL(); }, std::chrono::seconds(30)));

    // The fader alone starts nothing; the channel switched on then does.
    set(mic1 + u"States/Fader Result Start"_s, true);
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(mic1 + u"States/Fader Result Start"_s) == u"true"_s; },
                          std::chrono::seconds(30)));
    set(mic1 + u"DSP/Input/Channel On"_s, true);
    EXPECT_TRUE(fProbe.WaitFor(u"PLAYER 1-1 START"_s));
    EXPECT_TRUE(WaitUntil([&] { return fControl->GetPlayer(0)->GetState() == psPlaying; }, std::chrono::seconds(30)));

    // Closing: PAUSE/STOP by default, STOP where the option is off.
    set(mic1 + u"States/Fader Result Start"_s, false);
    EXPECT_TRUE(fProbe.WaitFor(u"PLAYER 1-1 PAUSE/STOP"_s));
    set(mic2 + u"DSP/Input/Channel On"_s, false);
    EXPECT_TRUE(fProbe.WaitFor(u"PLAYER 1-2 STOP"_s));
    EXPECT_TRUE(WaitUntil([&] { return fControl->GetPlayer(1)->GetState() != psPlaying; }, std::chrono::seconds(30)));

    EXPECT_EQ(PlayerCommands(),
              (QStringList{u"PLAYER 1-2 START"_s, u"PLAYER 1-1 PFL ON"_s, u"PLAYER 2-2 PFL ON"_s, u"PLAYER 1-1 PFL OFF"_s,
                           u"PLAYER 2-2 PFL OFF"_s, u"PLAYER 1-1 START"_s, u"PLAYER 2-2 START"_s, u"PLAYER 1-1 PAUSE/STOP"_s,
                           u"PLAYER 2-2 PAUSE/STOP"_s, u"PLAYER 1-2 STOP"_s}));
}

// Without a product ID the remote sends no player commands, while its generic rules still run.
TEST_F(EmberPlusRemoteTest, TheLawoRemoteWithoutAProductRunsOnlyItsRules)
{
    const QString fader = u"Ruby/Sources/MIC1/States/Fader Result Start"_s;
    fProvider.Start([&](TEmberPlusProvider& p) {
        DeclareBoolean(p, fader, false);
        DeclareBoolean(p, u"Ruby/Sources/MIC1/DSP/Input/Channel On"_s, true);
    });
    Ref<ILawoEmberPlusConsumerRemote> remote = StartRemote<ILawoEmberPlusConsumerRemote>(
        u"Lawo EmberPlusConsumer"_s,
        {u"Player_0_0_SourceName=MIC1"_s, u"Command0_Type=EmberPlusCommand"_s, u"Command0_Parameter="_s + fader,
         u"Command0_ValueCondition=Any"_s, u"Command0_Command=FADER $VALUE"_s});
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetParameterValue(fader) == u"false"_s; }, std::chrono::seconds(30)));
    fProvider.Provider().SetParameterValue(fader, TGlowTreeValue::NewBoolean(true), false);
    EXPECT_TRUE(fProbe.WaitFor(u"FADER true"_s));
    // Given the product ID now, the next change counts against the all-off start.
    TLawoEmberPlusConsumerRemoteConfigData config = remote->GetConfigData();
    config.ProductID = u"Ruby"_s;
    remote->SetConfigData(config);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetParameterValue(fader) == u"true"_s; }, std::chrono::seconds(60)));
    fProvider.Provider().SetParameterValue(fader, TGlowTreeValue::NewBoolean(true), false);
    EXPECT_TRUE(fProbe.WaitFor(u"PLAYER 1-1 START"_s));
    EXPECT_EQ(fProbe.Commands().first(), u"FADER true"_s);
}

// A provider that falls silent gets a keep-alive request and, five seconds later, the read
// time-out: logged, the connection dropped and made again, the tree walked anew. A broken frame
// is logged and the connection stays. The observers hear of new elements and of later values
// only. The clock of the consumer is the test's own.
TEST_F(EmberPlusRemoteTest, TheConsumerRemoteLogsBrokenInputAndDropsASilentProvider)
{
    TParameterProbe messages(fBed.Instance());
    fProvider.Start([&](TEmberPlusProvider& p) {
        p.DeclareParameterWithType(u"Hall/Level"_s, QString(), GlowParameterType_Integer, GlowAccess_ReadWrite);
        p.SetParameterValue(u"Hall/Level"_s, TGlowTreeValue::NewInteger(3), false);
    });
    Ref<IEmberPlusConsumerRemote> remote =
        StartRemote<IEmberPlusConsumerRemote>(u"EmberPlusConsumer"_s, {u"KeepaliveInterval=1"_s});
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Hall/Level"_s) == u"3"_s; }, std::chrono::seconds(30)));
    // The node and the parameter were new; the walk's value is no change. The messages come in
    // order on the probe's thread: the change's message is the last to arrive.
    fProvider.Provider().SetParameterValue(u"Hall/Level"_s, TGlowTreeValue::NewInteger(5000000000), false);
    EXPECT_TRUE(WaitUntil([&] { return messages.Changes().size() == 1; }, std::chrono::seconds(30)));
    EXPECT_EQ(messages.Changes(), QStringList{u"Hall/Level=5000000000"_s});
    EXPECT_EQ(messages.TreeChanges(), 2);

    // A frame with a wrong CRC, then a good change on the same connection.
    fProvider.SendRaw(QByteArray::fromHex("fe000e0001c001021f0200ff"));
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"Ember+ Consumer: Decoder: "_s));
    fProvider.Provider().SetParameterValue(u"Hall/Level"_s, TGlowTreeValue::NewInteger(4), false);
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Hall/Level"_s) == u"4"_s; }, std::chrono::seconds(30)));
    EXPECT_EQ(fProvider.Accepted(), 1);

    auto* base = dynamic_cast<TBaseEmberPlusConsumerRemote*>(remote.get());
    ASSERT_NE(base, nullptr);
    std::shared_ptr<TEmberPlusConsumer> consumer = base->Consumer();
    ASSERT_TRUE(consumer);
    std::atomic<int64_t> now{1000000};
    consumer->SetTickSource([&now] { return now.load(); });
    fProvider.SetMuted(true);
    // The client reports a quiet second each real second; the clock jumps beyond the keep-alive
    // time and the time-out after it.
    now += 8000;
    EXPECT_TRUE(WaitForLog(fBed.Instance(), u"Ember+ Consumer: Read timeout"_s));
    fProvider.SetMuted(false);
    EXPECT_TRUE(WaitUntil([&] { return fProvider.Accepted() == 2; }, std::chrono::seconds(30)));
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Hall/Level"_s) == u"4"_s; }, std::chrono::seconds(30)));
    EXPECT_EQ(LogCount(fBed.Instance(), u"Ember+ Consumer: Read timeout"_s), 1);
    remote->SetActive(false);
    consumer.reset();
}

// With "AnsiParameterStrings" on, string values travel in the 8-bit code page both ways.
TEST_F(EmberPlusRemoteTest, AnsiParameterStringsReadAndWriteTheEightBitCodePage)
{
    fProvider.Start([&](TEmberPlusProvider& p) {
        p.LockTree().SetEncoding(QStringConverter::Latin1);
        p.UnlockTree();
        p.DeclareParameterWithType(u"Desk/Label"_s, QString(), GlowParameterType_String, GlowAccess_ReadWrite);
        p.SetParameterValue(u"Desk/Label"_s, TGlowTreeValue::NewString(u"Gr\u00fc\u00dfe"_s), false);
    });
    Ref<IEmberPlusConsumerRemote> remote =
        StartRemote<IEmberPlusConsumerRemote>(u"EmberPlusConsumer"_s, {u"AnsiParameterStrings=on"_s});
    ASSERT_TRUE(remote);
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Desk/Label"_s) == u"Gr\u00fc\u00dfe"_s; },
                          std::chrono::seconds(30)))
        << remote->GetParameterValue(u"Desk/Label"_s).toStdString();
    remote->SetParameterValue(u"Desk/Label"_s, u"\u00c4pfel"_s);
    EXPECT_TRUE(WaitUntil([&] { return !fProvider.Writes().isEmpty(); }, std::chrono::seconds(30)));
    EXPECT_EQ(fProvider.Writes(), QStringList{u"Desk/Label=\u00c4pfel:%1"_s.arg(int(GlowParameterType_String))});
}

// Switching the remote off waits for the client's threads while it holds the remote's lock; the
// rules and messages those threads run meanwhile must not need that lock. Changes pour in while
// the remote is switched off and on again and again; every switch returns and the remote still
// follows the provider afterwards.
TEST_F(EmberPlusRemoteTest, SwitchingTheRemoteWhileChangesPourInNeverWaitsForItself)
{
    fProvider.Start([&](TEmberPlusProvider& p) {
        p.DeclareParameterWithType(u"Bus/Gain"_s, QString(), GlowParameterType_Integer, GlowAccess_ReadWrite);
        p.SetParameterValue(u"Bus/Gain"_s, TGlowTreeValue::NewInteger(0), false);
    });
    Ref<IEmberPlusConsumerRemote> remote = StartRemote<IEmberPlusConsumerRemote>(
        u"EmberPlusConsumer"_s, {u"Command0_Type=EmberPlusCommand"_s, u"Command0_Parameter=Bus/Gain"_s,
                                 u"Command0_ValueCondition=Any"_s, u"Command0_Command=GAIN $VALUE"_s});
    ASSERT_TRUE(remote);
    ASSERT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Bus/Gain"_s) == u"0"_s; }, std::chrono::seconds(30)));

    std::atomic<bool> stop{false};
    std::atomic<int> sent{0};
    std::thread pour([&] {
        while (!stop) {
            fProvider.Provider().SetParameterValue(u"Bus/Gain"_s, TGlowTreeValue::NewInteger(++sent), false);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    });
    for (int round = 0; round < 5; ++round) {
        // The rules run while the changes arrive (the first walk's value never runs them).
        const int before = fProbe.Commands().size();
        EXPECT_TRUE(WaitUntil([&] { return fProbe.Commands().size() > before + 10; }, std::chrono::seconds(30))) << round;
        remote->SetActive(false);
        EXPECT_EQ(remote->GetParameterValue(u"Bus/Gain"_s), QString());
        remote->SetActive(true);
    }
    stop = true;
    pour.join();
    // Once the new connection's walk has brought the last value, a change runs the rule.
    EXPECT_TRUE(WaitUntil([&] { return remote->GetParameterValue(u"Bus/Gain"_s) == QString::number(sent.load()); },
                          std::chrono::seconds(30)));
    fProvider.Provider().SetParameterValue(u"Bus/Gain"_s, TGlowTreeValue::NewInteger(-1), false);
    EXPECT_TRUE(fProbe.WaitFor(u"GAIN -1"_s));
}
