// The Ember+ dialogs, offscreen. The live tree: a 10,000-parameter tree of our provider engine
// walked by a consumer engine, then many pushed changes: only the rows whose values changed are
// told to the views, once each, whether the changes come one by one from the engine or as the
// running remote's messages. The dialogs on remotes the program's start-up made, with our
// provider remote publishing the logic engine on loopback: the consumer dialog's own monitor
// shows the root, loads a node when it is opened, shows pushed changes, and makes rules of them;
// a host that refuses or never answers leaves the dialog running and the monitor off with the
// error shown; the provider dialog says where it listens; the remotes page opens each dialog.
// Screenshots go to SENDALON_SCREENSHOT_DIR when it is set.
#include "../app/startup_instance.h"
#include "../net_test_support.h"
#include "gui_pump.h"
#include "gui_shots.h"
#include "remote_forms_support.h"

#include "app/remote/remote_controller.h"
#include "classes/system/system_info.h"
#include "classes/model/logic_engine_intf.h"
#include "gui/emberforms/auron_remote_form.h"
#include "gui/emberforms/ember_plus_forms.h"
#include "gui/emberforms/ember_tree_model.h"
#include "gui/remoteforms/usb_remote_forms.h"
#include "platform/emberplus/consumer/ember_plus_consumer.h"
#include "platform/emberplus/provider/ember_plus_provider.h"
#include "remote/auron/auron_remote.h"
#include "remote/emberplus/ember_plus_command.h"
#include "remote/emberplus/ember_plus_consumer_remote.h"
#include "remote/emberprovider/ember_plus_provider_remote.h"

#include <gtest/gtest.h>

#include <QtCore/QTimer>
#include <QtTest/QSignalSpy>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QListWidget>
#include <QtWidgets/QTabBar>
#include <QtWidgets/QTabWidget>
#include <QtWidgets/QTreeView>
#include <QtWidgets/QTreeWidget>
#include <QtWidgets/QComboBox>

#include <map>
#include <memory>
#include <set>

using namespace Qt::Literals::StringLiterals;
using namespace startuptest;
using namespace remoteformstest;

namespace {

// Our provider engine and a consumer engine joined by byte queues on this thread.
class TEnginePair {
public:
    TEnginePair()
    {
        Provider.AddClient(this);
        Provider.OnClientSendBytes = [this](TEmberPlusProvider&, TEmberClientHandle, const QByteArray& iData) {
            fToConsumer.push_back(iData);
        };
        Consumer.OnSendBytes = [this](TEmberPlusConsumer&, const QByteArray& iData) { fToProvider.push_back(iData); };
    }

    // Until neither side has anything more to say.
    void Pump()
    {
        while (!fToConsumer.empty() || !fToProvider.empty()) {
            std::vector<QByteArray> toConsumer;
            toConsumer.swap(fToConsumer);
            for (const QByteArray& bytes : toConsumer)
                EXPECT_TRUE(Consumer.DataReceived(bytes).empty());
            std::vector<QByteArray> toProvider;
            toProvider.swap(fToProvider);
            for (const QByteArray& bytes : toProvider)
                EXPECT_TRUE(Provider.ClientDataReceived(this, bytes).empty());
        }
    }

    TEmberPlusProvider Provider;
    TEmberPlusConsumer Consumer;

private:
    std::vector<QByteArray> fToConsumer;
    std::vector<QByteArray> fToProvider;
};

QString BankPath(int iBank, int iParameter) { return u"bank %1/level %2"_s.arg(iBank).arg(iParameter); }

// A large tree changing many times: the rows told to the views are exactly those whose value
// text changed, once each however often they changed before the flush; an unchanged push, a
// repeated value and the structure touch nothing. The same through the running remote's way of
// telling (a whole-tree change plus each parameter's path) as through the engine's own events.
TEST(EmberTreeModelTest, ManyChangesOnALargeTreeTouchOnlyTheChangedRows)
{
    enum class TAnnounce { EngineEvents, RemoteMessages };
    for (TAnnounce announce : {TAnnounce::EngineEvents, TAnnounce::RemoteMessages}) {
        SCOPED_TRACE(announce == TAnnounce::EngineEvents ? "engine events" : "remote messages");
        TEnginePair pair;
        constexpr int kBanks = 100;
        constexpr int kPerBank = 100;
        for (int bank = 0; bank < kBanks; ++bank)
            for (int p = 0; p < kPerBank; ++p) {
                pair.Provider.DeclareParameterWithType(BankPath(bank, p), QString(), GlowParameterType_Integer,
                                                       GlowAccess_ReadWrite);
                pair.Provider.SetParameterValue(BankPath(bank, p), TGlowTreeValue::NewInteger(0), false);
            }
        TEmberTreeModel model;
        model.SetSource(&pair.Consumer, true);
        // As the dialog's own engine tells the model, and as the running remote's messages do
        // (a tree change for each new element, the path of each changed parameter).
        pair.Consumer.OnElementReceived = [&](TEmberPlusConsumer&, TGlowTreeElement* iElement, uint32_t,
                                              bool iIsNew) {
            if (announce == TAnnounce::EngineEvents)
                model.ElementAnnounced(iElement->Path());
            else if (iIsNew)
                model.TreeChanged();
        };
        pair.Consumer.OnParameterReceived = [&](TEmberPlusConsumer&, TGlowTreeParameter* iParameter, uint32_t,
                                                bool iIsNew) {
            if (announce == TAnnounce::RemoteMessages && !iIsNew)
                model.ParameterChanged(iParameter->IdentifierPath());
        };
        pair.Consumer.EnumerateRoot();
        pair.Pump();
        model.Flush();
        ASSERT_EQ(model.RowCountTotal(), kBanks + kBanks * kPerBank);
        ASSERT_EQ(model.rowCount(), kBanks);
        // Natural order of the identifiers: "bank 2" before "bank 10".
        EXPECT_EQ(model.index(2, 0).data().toString(), u"bank 2"_s);
        EXPECT_EQ(model.index(10, 0).data().toString(), u"bank 10"_s);

        QSignalSpy resets(&model, &QAbstractItemModel::modelReset);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        std::multiset<QString> touched;
        QObject::connect(&model, &QAbstractItemModel::dataChanged, [&](const QModelIndex& iFirst,
                                                                        const QModelIndex& iLast) {
            EXPECT_EQ(iFirst.row(), iLast.row());
            touched.insert(model.IdentifierPathOf(iFirst));
        });
        // 400 parameters changed three times each, 300 pushed again with the value they hold,
        // and 100 changed and changed back before the flush.
        std::map<QString, QString> expected;
        for (int k = 0; k < 400; ++k) {
            const QString path = BankPath(k % kBanks, (k / kBanks) * 7);
            for (int round = 1; round <= 3; ++round)
                pair.Provider.SetParameterValue(path, TGlowTreeValue::NewInteger(k * 10 + round), false);
            expected[path] = QString::number(k * 10 + 3);
        }
        for (int k = 0; k < 300; ++k)
            pair.Provider.SetParameterValue(BankPath(k % kBanks, 50 + k % 40), TGlowTreeValue::NewInteger(0), false);
        for (int k = 0; k < 100; ++k) {
            const QString path = BankPath(k, 99);
            pair.Provider.SetParameterValue(path, TGlowTreeValue::NewInteger(77), false);
            pair.Provider.SetParameterValue(path, TGlowTreeValue::NewInteger(0), false);
        }
        pair.Pump();
        model.Flush();

        EXPECT_EQ(resets.count(), 0);
        EXPECT_EQ(inserted.count(), 0);
        EXPECT_EQ(removed.count(), 0);
        ASSERT_EQ(touched.size(), expected.size());
        for (const auto& [path, value] : expected) {
            EXPECT_EQ(touched.count(path), 1u) << path.toStdString();
            TGlowTreeElement* element = nullptr;
            pair.Consumer.LockTree().TryFindElementByIdentifierPath(path, element);
            pair.Consumer.UnlockTree();
            ASSERT_TRUE(element);
            const QModelIndex row = model.IndexOfPath(element->Path());
            EXPECT_EQ(model.ValueTextOf(row), value);
            EXPECT_EQ(model.index(row.row(), 1, row.parent()).data().toString(), value);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The dialogs on the program's remotes

TStartupOptions Options(const QByteArray& iRemotes)
{
    TStartupOptions options = OfflineStartup("[General]\nPlaylistCount=2\n[Playlist1]\nPlayerCount=2\n[Playlist2]\nPlayerCount=2\n");
    options.ConfigFiles[u"remote.ini"_s] = iRemotes;
    return options;
}

class EmberFormsTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fPort = FreeLoopbackPort();
        ASSERT_NE(fPort, 0);
        const QByteArray remotes =
            u"[Remote0]\nType=EmberPlusProvider\nEnabled=on\nPort=%1\n"
            "[Remote1]\nType=EmberPlusConsumer\nEnabled=off\nHost=127.0.0.1\nPort=%1\n"
            "[Remote2]\nType=Lawo EmberPlusConsumer\nEnabled=off\nHost=127.0.0.1\nPort=%1\nProductID=Crystal\n"
            "[Remote3]\nType=Auron\nEnabled=off\nHost=127.0.0.1\nPort=%1\nCartwallChannel=12\n"
            "Player_1_1_Channel=55\nChannel_3_Button_2_on=PLAYER 1-1 START\n"_s
                .arg(fPort)
                .toUtf8();
        fRun = std::make_unique<TStartupInstance>(Options(remotes));
        Ref<ILogicEngine> engine = LogicEngineOf(fRun->get());
        ASSERT_TRUE(engine);
        for (const char* id : {"desk/fader 10", "desk/fader 2", "desk/fader 1"})
            engine->DeclareParameterWithValue(TParameterInfo(QString::fromLatin1(id), u"Fader"_s, {},
                                                             TParameterValueDefinition::NewInteger(), paReadWrite),
                                              TParameterValue(std::int32_t(0)));
        engine->DeclareParameterWithValue(TParameterInfo(u"studio/on air"_s, u"On air"_s, {},
                                                         TParameterValueDefinition::NewBoolean(), paReadWrite),
                                          TParameterValue(false));
        // Published as the engine is now.
        Ref<IRemote> provider = (*fRun)->GetRemoteController()->GetRemote(0);
        provider->SetActive(false);
        provider->SetActive(true);
        ASSERT_TRUE(provider->GetActive());
    }

    Ref<IInterface> Remote(int iIndex) { return RemoteAt(*fRun, iIndex); }
    ILogicEngine& Engine() { return *LogicEngineOf(fRun->get()); }

    template <class TForm>
    std::unique_ptr<TForm> OpenAs(int iIndex)
    {
        std::unique_ptr<TBaseConfigForm> form = OpenConfigForm(*fRun, Remote(iIndex).get());
        EXPECT_TRUE(form);
        auto* typed = dynamic_cast<TForm*>(form.get());
        EXPECT_TRUE(typed) << (form ? form->GetClassInfo().Name().toStdString() : std::string("no dialog"));
        if (typed)
            form.release();
        return std::unique_ptr<TForm>(typed);
    }

    int fPort = 0;
    std::unique_ptr<TStartupInstance> fRun;
};

QModelIndex ChildNamed(const QAbstractItemModel& iModel, const QModelIndex& iParent, const QString& iName)
{
    for (int row = 0; row < iModel.rowCount(iParent); ++row)
        if (iModel.index(row, 0, iParent).data().toString() == iName)
            return iModel.index(row, 0, iParent);
    return {};
}

QStringList ChildNames(const QAbstractItemModel& iModel, const QModelIndex& iParent)
{
    QStringList names;
    for (int row = 0; row < iModel.rowCount(iParent); ++row)
        names << iModel.index(row, 0, iParent).data().toString();
    return names;
}

// Acts on the next modal dialog (a rule's) once it is up.
void OnModal(const std::function<void(TBaseConfigForm*)>& iWork, QTimer& ioTimer)
{
    QObject::disconnect(&ioTimer, nullptr, nullptr, nullptr);
    QObject::connect(&ioTimer, &QTimer::timeout, [&ioTimer, iWork] {
        auto* dialog = dynamic_cast<TBaseConfigForm*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        ioTimer.stop();
        iWork(dialog);
    });
    ioTimer.start(10);
}

// With the remote off, the dialog's own monitor walks the root of our provider, loads a node's
// children once when it is opened, shows the pushed changes in the tree and the monitor; a
// double-click on a monitored change opens a rule filled from it: OK adds it and marks the line,
// Cancel adds nothing; OK on the remote's dialog gives the remote the rules.
TEST_F(EmberFormsTest, TheOwnMonitorBrowsesTheProviderAndMakesRules)
{
    std::unique_ptr<TEmberPlusConsumerRemoteConfigForm> form = OpenAs<TEmberPlusConsumerRemoteConfigForm>(1);
    ASSERT_TRUE(form);
    form->SetMessageDisplay([](const QString& iText) { ADD_FAILURE() << iText.toStdString(); });
    ShowAndShoot(form.get(), u"ember_consumer_connection"_s);
    ASSERT_TRUE(form->MonitorEnable()->isEnabled());
    ASSERT_TRUE(form->findChild<QLineEdit*>(u"edKeepaliveInterval"_s));
    const TEmberTreeModel& tree = *form->TreeModel();

    form->MonitorEnable()->click();
    EXPECT_FALSE(form->Host()->isEnabled());
    // The engine's own parameters are published beside the test's.
    ASSERT_TRUE(guitest::PumpUntil([&] {
        return ChildNamed(tree, {}, u"desk"_s).isValid() && ChildNamed(tree, {}, u"studio"_s).isValid();
    }));
    const QStringList roots = ChildNames(tree, {});
    for (int k = 1; k < roots.size(); ++k)
        EXPECT_LE(CompareNatural(roots[k - 1], roots[k]), 0) << roots.join(u", "_s).toStdString();
    const QModelIndex desk = ChildNamed(tree, {}, u"desk"_s);
    // Nothing below the root is asked for before it is opened.
    EXPECT_EQ(tree.rowCount(desk), 0);
    EXPECT_TRUE(tree.hasChildren(desk));

    form->Pages()->setCurrentWidget(form->Tree()->parentWidget());
    form->Tree()->expand(desk);
    ASSERT_TRUE(guitest::PumpUntil([&] { return tree.rowCount(desk) == 3; }));
    EXPECT_EQ(ChildNames(tree, desk), (QStringList{u"fader 1"_s, u"fader 2"_s, u"fader 10"_s}));
    EXPECT_TRUE(tree.DirectoryRequested(desk));

    Engine().SetParameterValue(u"desk/fader 2"_s, TParameterValue(std::int32_t(42)));
    ASSERT_TRUE(guitest::PumpUntil([&] { return !form->MonitorMessages().empty(); }));
    EXPECT_EQ(form->MonitorMessages().back().Parameter, u"desk/fader 2"_s);
    EXPECT_EQ(form->MonitorMessages().back().Value, u"42"_s);
    const QModelIndex fader2 = ChildNamed(tree, desk, u"fader 2"_s);
    ASSERT_TRUE(guitest::PumpUntil([&] { return tree.ValueTextOf(fader2) == u"42"_s; }));
    ShowAndShoot(form.get(), u"ember_consumer_tree"_s);

    QTimer modal;
    struct TCase {
        bool Confirm;
        int Rules;
        bool Marked;
    };
    for (const TCase& c : {TCase{false, 0, false}, TCase{true, 1, true}}) {
        SCOPED_TRACE(c.Confirm ? "OK" : "Cancel");
        QString parameter;
        int condition = -1;
        OnModal(
            [&](TBaseConfigForm* iDialog) {
                auto* rule = dynamic_cast<TEmberPlusCommandConfigForm*>(iDialog);
                ASSERT_TRUE(rule);
                parameter = rule->Parameter()->text();
                condition = rule->ValueCondition()->currentIndex();
                rule->Command()->setCurrentText(u"PLAYER 1-1 START"_s);
                if (c.Confirm)
                    iDialog->OkClick();
                else
                    iDialog->CancelClick();
            },
            modal);
        form->CreateCommandFromMonitor(int(form->MonitorMessages().size()) - 1);
        EXPECT_EQ(parameter, u"desk/fader 2"_s);
        EXPECT_EQ(condition, int(SendalonTypes::dcEquals));
        EXPECT_EQ(form->WorkingCommands()->GetCount(), c.Rules);
        EXPECT_EQ(form->MonitorMessages().back().WasAdded, c.Marked);
    }
    auto* remote = dynamic_cast<IBaseEmberPlusConsumerRemote*>(Remote(1).get());
    EXPECT_EQ(remote->GetCommands()->GetCount(), 0);
    form->OkClick();
    ASSERT_EQ(remote->GetCommands()->GetCount(), 1);
    Ref<IEmberPlusCommand> rule = remote->GetCommands()->GetCommand(0);
    EXPECT_EQ(rule->GetParameter(), u"desk/fader 2"_s);
    EXPECT_EQ(rule->GetValue(), u"42"_s);
    EXPECT_EQ(rule->GetCommand(), u"PLAYER 1-1 START"_s);
}

// After 150 changes the monitor holds the last 101.
TEST_F(EmberFormsTest, TheMonitorKeepsTheLastLines)
{
    std::unique_ptr<TEmberPlusConsumerRemoteConfigForm> form = OpenAs<TEmberPlusConsumerRemoteConfigForm>(1);
    ASSERT_TRUE(form);
    form->MonitorEnable()->click();
    const TEmberTreeModel& tree = *form->TreeModel();
    ASSERT_TRUE(guitest::PumpUntil([&] { return ChildNamed(tree, {}, u"studio"_s).isValid(); }));
    const QModelIndex studio = ChildNamed(tree, {}, u"studio"_s);
    form->Tree()->expand(studio);
    ASSERT_TRUE(guitest::PumpUntil([&] { return tree.rowCount(studio) == 1; }));
    for (int k = 1; k <= 150; ++k)
        Engine().SetParameterValue(u"studio/on air"_s, TParameterValue(k % 2 == 1));
    ASSERT_TRUE(guitest::PumpUntil([&] { return form->MonitorMessages().size() == 101u; }));
    // The newest line is the last change, and the tree shows it too.
    EXPECT_EQ(form->MonitorMessages().back().Parameter, u"studio/on air"_s);
    ASSERT_TRUE(guitest::PumpUntil([&] {
        return tree.ValueTextOf(ChildNamed(tree, studio, u"on air"_s)) == form->MonitorMessages().back().Value;
    }));
    EXPECT_NE(form->MonitorMessages().back().Value, form->MonitorMessages()[99].Value);
}

// A host that refuses, and one that never answers (a listener whose queue is full): the click
// returns at once with the box still on and the GUI thread keeps running while the connection
// is tried; then the box goes off with the error shown and host and port editable again.
TEST_F(EmberFormsTest, AFailedMonitorConnectionLeavesTheDialogRunningAndTheBoxOff)
{
    // A listener that accepts nobody, its queue filled: further connections are never answered.
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof(address);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    ASSERT_EQ(::listen(listener, 0), 0);
    ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
    std::vector<int> fillers;
    for (int k = 0; k < 4; ++k) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof(address));
        fillers.push_back(filler);
    }
    struct TCase {
        const char* Name;
        int Port;
    };
    const TCase cases[] = {{"refused", FreeLoopbackPort()}, {"silent", int(ntohs(address.sin_port))}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        std::unique_ptr<TEmberPlusConsumerRemoteConfigForm> form = OpenAs<TEmberPlusConsumerRemoteConfigForm>(1);
        ASSERT_TRUE(form);
        form->show();
        form->Port()->setText(QString::number(c.Port));
        QString shown;
        form->SetMessageDisplay([&](const QString& iText) { shown = iText; });
        int ticks = 0;
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(5);
        form->MonitorEnable()->click();
        EXPECT_TRUE(form->MonitorEnable()->isChecked());
        EXPECT_TRUE(shown.isEmpty());
        ASSERT_TRUE(guitest::PumpUntil([&] { return !form->MonitorEnable()->isChecked(); }));
        // The silent host keeps the connection pending for seconds, while the GUI thread runs on.
        if (c.Port == int(ntohs(address.sin_port)))
            EXPECT_GT(ticks, 0);
        EXPECT_FALSE(shown.isEmpty());
        EXPECT_TRUE(form->Host()->isEnabled());
        EXPECT_TRUE(form->Port()->isEnabled());
        EXPECT_EQ(form->TreeModel()->rowCount(), 0);
        if (c.Port == int(ntohs(address.sin_port)))
            ShowAndShoot(form.get(), u"ember_consumer_failed"_s);
    }
    for (int filler : fillers)
        ::close(filler);
    ::close(listener);
}

// While the remote runs, the dialog shows the remote's own engine: the monitor box on and
// greyed, host and port fixed, the whole tree as the remote walked it, and the changes the
// remote reports.
TEST_F(EmberFormsTest, ARunningRemoteIsShownThroughItsOwnEngine)
{
    Ref<IRemote> consumer = (*fRun)->GetRemoteController()->GetRemote(1);
    consumer->SetEnabled(true);
    consumer->SetActive(true);
    auto* running = dynamic_cast<TBaseEmberPlusConsumerRemote*>(consumer.get());
    ASSERT_TRUE(guitest::PumpUntil([&] {
        std::shared_ptr<TEmberPlusConsumer> engine = running->Consumer();
        if (!engine)
            return false;
        TGlowTreeElement* element = nullptr;
        const bool found = engine->LockTree().TryFindElementByIdentifierPath(u"studio/on air"_s, element);
        engine->UnlockTree();
        return found;
    }));
    std::unique_ptr<TEmberPlusConsumerRemoteConfigForm> form = OpenAs<TEmberPlusConsumerRemoteConfigForm>(1);
    ASSERT_TRUE(form);
    EXPECT_TRUE(form->SharedConsumer());
    EXPECT_TRUE(form->MonitorEnable()->isChecked());
    EXPECT_FALSE(form->MonitorEnable()->isEnabled());
    EXPECT_FALSE(form->Host()->isEnabled());
    const TEmberTreeModel& tree = *form->TreeModel();
    // The whole tree, as the remote walked it: no node waits to be opened.
    ASSERT_TRUE(guitest::PumpUntil([&] { return tree.rowCount(ChildNamed(tree, {}, u"desk"_s)) == 3; }));
    const QModelIndex desk = ChildNamed(tree, {}, u"desk"_s);
    EXPECT_TRUE(tree.DirectoryRequested(desk));
    EXPECT_EQ(ChildNames(tree, desk), (QStringList{u"fader 1"_s, u"fader 2"_s, u"fader 10"_s}));
    Engine().SetParameterValue(u"desk/fader 10"_s, TParameterValue(std::int32_t(9)));
    ASSERT_TRUE(guitest::PumpUntil([&] { return tree.ValueTextOf(ChildNamed(tree, desk, u"fader 10"_s)) == u"9"_s; }));
    ASSERT_TRUE(guitest::PumpUntil([&] { return !form->MonitorMessages().empty(); }));
    EXPECT_EQ(form->MonitorMessages().back().Parameter, u"desk/fader 10"_s);
    form->Pages()->setCurrentWidget(form->Tree()->parentWidget());
    form->Tree()->expandAll();
    ShowAndShoot(form.get(), u"ember_consumer_running"_s);
    form->CancelClick();
    consumer->SetActive(false);
}

// The provider dialog: read-only access is stored; the note says the provider listens on
// 127.0.0.1 only while the bind address is empty, and that an address opens it to writers.
// The Lawo dialog keeps the product ID and a player's source name of at most 8 characters.
// The remotes page opens each kind's own dialog.
TEST_F(EmberFormsTest, ProviderAndLawoDialogsAndTheRemotesPage)
{
    {
        std::unique_ptr<TEmberPlusProviderRemoteConfigForm> form = OpenAs<TEmberPlusProviderRemoteConfigForm>(0);
        ASSERT_TRUE(form);
        EXPECT_TRUE(form->BindIP()->text().isEmpty());
        EXPECT_TRUE(form->BindNote()->text().contains(u"127.0.0.1 only"_s));
        ShowAndShoot(form.get(), u"ember_provider"_s);
        form->BindIP()->setText(u"0.0.0.0"_s);
        EXPECT_FALSE(form->BindNote()->text().contains(u"127.0.0.1"_s));
        EXPECT_TRUE(form->BindNote()->text().contains(u"every host"_s));
        form->BindIP()->setText(QString());
        form->ReadOnly()->setChecked(true);
        form->OkClick();
        EXPECT_TRUE(dynamic_cast<TEmberPlusProviderRemote*>(Remote(0).get())->GetReadOnly());
    }
    {
        std::unique_ptr<TLawoEmberPlusConsumerRemoteConfigForm> form = OpenAs<TLawoEmberPlusConsumerRemoteConfigForm>(2);
        ASSERT_TRUE(form);
        EXPECT_EQ(form->ProductID()->currentText(), u"Crystal"_s);
        EXPECT_EQ(form->PlayerSourceName()->maxLength(), 8);
        form->ProductID()->setCurrentText(u"Ruby"_s);
        form->PlaylistTabs()->setCurrentIndex(1);
        form->PlayerTabs()->setCurrentIndex(1);
        ASSERT_EQ(form->SelectedPlaylist(), 1);
        ASSERT_EQ(form->SelectedPlayer(), 1);
        form->Pages()->setCurrentWidget(form->PlayersPage());
        form->PlayerSourceName()->setFocus();
        QTest::keyClicks(form->PlayerSourceName(), u"MIC 1 LONGNAME"_s);
        form->PlayerOptions()->item(0)->setCheckState(Qt::Unchecked);
        // Another player shows its own settings; coming back shows the edits.
        form->PlayerTabs()->setCurrentIndex(0);
        EXPECT_TRUE(form->PlayerSourceName()->text().isEmpty());
        EXPECT_EQ(form->PlayerOptions()->item(0)->checkState(), Qt::Checked);
        form->PlayerTabs()->setCurrentIndex(1);
        EXPECT_EQ(form->PlayerSourceName()->text(), u"MIC 1 LO"_s);
        ShowAndShoot(form.get(), u"ember_lawo"_s);
        form->OkClick();
        auto* remote = dynamic_cast<ILawoEmberPlusConsumerRemote*>(Remote(2).get());
        const TLawoEmberPlusConsumerRemoteConfigData data = remote->GetConfigData();
        EXPECT_EQ(data.ProductID, u"Ruby"_s);
        EXPECT_EQ(data.PlayerConfig[1][1].SourceName, u"MIC 1 LO"_s);
        EXPECT_FALSE(data.PlayerConfig[1][1].Options.Contains(EmberPlusTypes::poPFL));
        EXPECT_TRUE(data.PlayerConfig[1][1].Options.Contains(EmberPlusTypes::poUsePause));
        EXPECT_TRUE(data.PlayerConfig[1][0].SourceName.isEmpty());
    }
    std::unique_ptr<TRemotesConfigPageForm> page = ShowRemotesPage(*fRun);
    ASSERT_TRUE(page);
    const TClassInfo* expected[] = {&TEmberPlusProviderRemoteConfigForm::ClassInfo(),
                                    &TEmberPlusConsumerRemoteConfigForm::ClassInfo(),
                                    &TLawoEmberPlusConsumerRemoteConfigForm::ClassInfo(),
                                    &TAuronRemoteConfigForm::ClassInfo()};
    for (int row = 0; row < 4; ++row)
        EXPECT_EQ(ConfigureRow(page.get(), row, [](TBaseConfigForm* iDialog) { iDialog->CancelClick(); }),
                  expected[row])
            << row;
}

// The AURON dialog shows the stored settings (a module beyond 40 as the last, kept unless
// changed) and hands its edits over on OK, an open command edit included; the other players and
// buttons keep theirs.
TEST_F(EmberFormsTest, TheAuronDialogKeepsAndStoresTheConsoleSettings)
{
    std::unique_ptr<TAuronRemoteConfigForm> form = OpenAs<TAuronRemoteConfigForm>(3);
    ASSERT_TRUE(form);
    form->show();
    EXPECT_EQ(form->CartwallChannel()->currentIndex(), 12);
    form->PlaylistTabs()->setCurrentIndex(1);
    form->PlayerTabs()->setCurrentIndex(1);
    EXPECT_EQ(form->PlayerChannel()->currentIndex(), 40);
    QTreeWidgetItem* channel3 = form->Buttons()->topLevelItem(0)->child(2);
    ASSERT_TRUE(channel3);
    EXPECT_EQ(channel3->child(1)->text(0), u"TB"_s);
    EXPECT_EQ(channel3->child(1)->text(1), u"PLAYER 1-1 START"_s);
    EXPECT_EQ(form->Colors()->topLevelItemCount(), 7);

    form->PlayerTabs()->setCurrentIndex(0);
    form->PlayerChannel()->setCurrentIndex(7);
    QTreeWidgetItem* playing = nullptr;
    for (int k = 0; k < form->Colors()->topLevelItemCount(); ++k)
        if (form->Colors()->topLevelItem(k)->data(0, Qt::UserRole).toInt() == int(SendalonTypes::psPlaying))
            playing = form->Colors()->topLevelItem(k);
    ASSERT_TRUE(playing);
    qobject_cast<QComboBox*>(form->Colors()->itemWidget(playing, 1))->setCurrentIndex(int(AuronTypes::aucYellow));
    form->Pages()->setCurrentWidget(form->findChild<QWidget*>(u"tsCartwall"_s));
    ShowAndShoot(form.get(), u"auron_cartwall"_s);
    QTreeWidgetItem* on1 = form->Buttons()->topLevelItem(0)->child(0)->child(3);
    form->Pages()->setCurrentWidget(form->findChild<QWidget*>(u"tsButtons"_s));
    form->Buttons()->expandItem(on1->parent()->parent());
    form->Buttons()->expandItem(on1->parent());
    form->Buttons()->setCurrentItem(on1, 1);
    form->Buttons()->editItem(on1, 1);
    auto* editor = form->Buttons()->findChild<QComboBox*>(u"cbCommandEditor"_s);
    ASSERT_TRUE(editor);
    editor->setEditText(u"CARTWALL 1 CLICK"_s);
    ShowAndShoot(form.get(), u"auron_buttons"_s);
    form->OkClick();

    const TAuronRemoteConfigData data = dynamic_cast<IAuronRemote*>(Remote(3).get())->GetConfigData();
    EXPECT_EQ(data.PlayerConfig[1][1].Channel, 55);
    EXPECT_EQ(data.PlayerConfig[1][0].Channel, 7);
    EXPECT_EQ(data.CartwallChannel, 12);
    EXPECT_EQ(data.CartwallLEDConfig[std::size_t(SendalonTypes::psPlaying)].Color, AuronTypes::aucYellow);
    EXPECT_EQ(data.ChannelButtonCommands[0][3][1], u"CARTWALL 1 CLICK"_s);
    EXPECT_EQ(data.ChannelButtonCommands[2][1][1], u"PLAYER 1-1 START"_s);
}

}  // namespace
