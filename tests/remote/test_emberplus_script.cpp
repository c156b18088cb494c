// Scripts reach the Ember+ consumer remotes through the consumer module's script plug-in: the
// instance's script host (as every script gets it) finds the remotes by position among the
// configured consumer remotes, reads a parameter our provider remote publishes from the logic
// engine and writes one that arrives in the engine, and reads and edits the remote's rules.
#include "remote_test_support.h"

#include "../playout/playout_content_bed.h"
#include "../script/script_test_support.h"

#include "app/factory/factory.h"
#include "app/remote/remote_controller.h"
#include "classes/config/config_values.h"
#include "classes/model/logic_engine_intf.h"
#include "remote/emberplus/ember_plus_command.h"
#include "remote/emberplus/ember_plus_consumer_remote.h"
#include "remote/emberplus/lawo_ember_plus_consumer_remote.h"
#include "remote/emberprovider/ember_plus_provider_remote.h"

#include <gmock/gmock.h>

using namespace Qt::Literals::StringLiterals;
using namespace playouttest;
using namespace remotetest;

namespace {

// Our provider remote publishing the instance's logic engine, then a generic and a Lawo
// consumer remote pointed at it, all made by the factory from their modules and in the remote
// list in that order (the provider first, so that counting it would shift every index).
class EmberPlusScriptTest : public ::testing::Test {
protected:
    EmberPlusScriptTest()
    {
        Engine().DeclareParameterWithValue(TParameterInfo(u"studio/level"_s, u"Level"_s, {},
                                                          TParameterValueDefinition::NewInteger(), paReadWrite),
                                           TParameterValue(std::int32_t(7)));
        const int port = FreeLoopbackPort();
        Ref<IConfigValues> provider(new TConfigStringList());
        provider->WriteInteger(u"Port"_s, port);
        Start(u"EmberPlusProvider"_s, provider.get());
        for (const QString& classID : {u"EmberPlusConsumer"_s, u"Lawo EmberPlusConsumer"_s}) {
            Ref<IConfigValues> consumer(new TConfigStringList());
            consumer->WriteString(u"Host"_s, u"127.0.0.1"_s);
            consumer->WriteInteger(u"Port"_s, port);
            Start(classID, consumer.get());
        }
    }
    ~EmberPlusScriptTest() override
    {
        for (auto it = fRemotes.rbegin(); it != fRemotes.rend(); ++it)
            (*it)->SetActive(false);
    }

    ILogicEngine& Engine() { return *LogicEngineOf(fBed.Instance()); }

    void Start(const QString& iClassID, IConfigValues* iConfig)
    {
        Ref<IRemote> remote;
        for (const Ref<IFactoryClass>& c : fBed.Factory()->GetClasses(IID_IRemote))
            if (c->GetClassID() == iClassID)
                remote = QueryRef<IRemote>(c->CreateInstance(fBed.Instance()));
        ASSERT_TRUE(remote) << "the factory does not make " << iClassID.toStdString();
        remote->SetConfig(iConfig);
        fBed.Instance()->GetRemoteController()->Add(remote.get());
        remote->SetActive(true);
        fRemotes.push_back(remote);
    }

    Ref<IBaseEmberPlusConsumerRemote> Consumer(int iPosition) { return QueryRef<IBaseEmberPlusConsumerRemote>(fRemotes[iPosition + 1]); }

    // The script run by the instance's own script host; the output, or the error it raised.
    std::pair<QString, QString> Run(const QString& iText)
    {
        QString out;
        script::TScriptHostOptions options = script::test::OutputHost(&out);
        options.instance = fBed.Instance();
        script::TSendalonScript host(options);
        host.SetScript(iText, u"ember.qvs"_s);
        try {
            host.Compile();
            host.Execute();
        } catch (const script::EScriptError& e) {
            return {out, e.Text};
        }
        return {out, QString()};
    }

    TContentBed fBed;
    std::vector<Ref<IRemote>> fRemotes;
};

}  // namespace

TEST_F(EmberPlusScriptTest, AScriptReadsAndWritesAParameterThroughTheRemote)
{
    for (int position : {0, 1})
        ASSERT_TRUE(WaitUntil([&] { return Consumer(position)->GetParameterValue(u"studio/level"_s) == u"7"_s; },
                              std::chrono::seconds(30)))
            << "consumer " << position << " has walked the provider's tree";

    // Read with and without the leading "/", through a generic and a Lawo remote; the write goes
    // through the provider to the on-air state's owner, which sets it in the engine.
    const auto [out, error] = Run(uR"(
var r: IBaseEmberPlusConsumerRemote;
begin
  r := EmberPlusConsumerRemote(0);
  WriteLn(r.GetParameterValue('studio/level'));
  WriteLn(r.GetParameterValue('/studio/level'));
  WriteLn(EmberPlusConsumerRemote(1).GetParameterValue('/studio/level'));
  WriteLn('[' + r.GetParameterValue('/no/such/path') + ']');
  r.SetParameterValue('/State/On Air', 'true');
end.
)"_s);
    ASSERT_EQ(error, QString());
    EXPECT_EQ(out, u"7\n7\n7\n[]\n"_s);
    EXPECT_TRUE(WaitUntil(
        [&] {
            TParameterValue value;
            return Engine().TryGetParameterValue(u"State/On Air"_s, value) && value.ToBoolean();
        },
        std::chrono::seconds(30)))
        << "the script's write reaches the logic engine";
    EXPECT_TRUE(WaitUntil([&] { return Consumer(1)->GetParameterValue(u"State/On Air"_s) == u"true"_s; },
                          std::chrono::seconds(30)))
        << "and comes back to every consumer";

    // A value the engine sets later is what the script reads next.
    Engine().SetParameterValue(u"studio/level"_s, TParameterValue(std::int32_t(9)));
    ASSERT_TRUE(WaitUntil([&] { return Consumer(0)->GetParameterValue(u"studio/level"_s) == u"9"_s; },
                          std::chrono::seconds(30)));
    EXPECT_EQ(Run(u"begin WriteLn(EmberPlusConsumerRemote(0).GetParameterValue('studio/level')); end."_s),
              std::make_pair(u"9\n"_s, QString()));

    // A write the remote refuses is the script's error, with the remote's reason.
    const auto [refusedOut, refused] = Run(u"begin EmberPlusConsumerRemote(0).SetParameterValue('/no/such/path', '1'); end."_s);
    EXPECT_THAT(refused.toStdString(), ::testing::HasSubstr("Unknown identifier path: "));
}

TEST_F(EmberPlusScriptTest, RemotesAreFoundByPositionAmongTheConsumerRemotesOnly)
{
    Ref<IEmberPlusCommand> rule = QueryRef<IEmberPlusCommand>(
        fBed.Factory()->CreateObjectByClassID(IID_IEmberPlusCommand, u"EmberPlusCommand"_s));
    ASSERT_TRUE(rule);
    rule->SetParameter(u"studio/level"_s);
    rule->SetValueCondition(SendalonTypes::dcGreater);
    rule->SetValue(u"5"_s);
    rule->SetCommand(u"PLAYER 1-1 START"_s);
    Consumer(0)->GetCommands()->Add(rule.get());

    struct TCase {
        int Index;
        QString Output;      // the number of rules of the remote found
        QString ErrorEnd;    // of the error, when there is no such remote: the list's refusal
    };
    // Index 0 is the generic remote (one rule), 1 the Lawo one (none): the provider remote,
    // first in the list, is never counted.
    const std::vector<TCase> cases = {
        {0, u"1\n"_s, {}},
        {1, u"0\n"_s, {}},
        {2, {}, u"Unable to locate remote: No such item"_s},
        {-1, {}, u"Unable to locate remote: No such item"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Index);
        const auto [out, error] =
            Run(u"begin WriteLn(IntToStr(EmberPlusConsumerRemote(%1).GetCommands.GetCount)); end."_s.arg(c.Index));
        EXPECT_EQ(out, c.Output);
        if (c.ErrorEnd.isEmpty()) {
            EXPECT_EQ(error, QString());
        } else {
            EXPECT_TRUE(error.endsWith(c.ErrorEnd)) << error.toStdString();
        }
    }

    // The rule as the script sees it, and an edit the script makes.
    const auto [out, error] = Run(uR"(
var c: IEmberPlusCommand;
begin
  c := EmberPlusConsumerRemote(0).GetCommands.GetItem(0);
  WriteLn(c.GetParameter + ' ' + IntToStr(Ord(c.GetValueCondition)) + ' ' + c.GetValue + ' ' + c.GetCommand);
  if c.Matches('studio/level', '6') then WriteLn('matches 6');
  if not c.Matches('studio/level', '4') then WriteLn('not 4');
  c.SetValueCondition(dcLess);
  c.SetValue('3');
  c.SetCommand('PLAYER 1-1 STOP');
end.
)"_s);
    ASSERT_EQ(error, QString());
    EXPECT_EQ(out, u"studio/level %1 5 PLAYER 1-1 START\nmatches 6\nnot 4\n"_s.arg(int(SendalonTypes::dcGreater)));
    EXPECT_EQ(rule->GetValueCondition(), SendalonTypes::dcLess);
    EXPECT_EQ(rule->GetValue(), u"3"_s);
    EXPECT_EQ(rule->GetCommand(), u"PLAYER 1-1 STOP"_s);
}
