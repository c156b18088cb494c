// The logic engine on a test instance with a real dispatcher: declarations in order, queued
// values applied on the engine's worker with one message per real change, requests sent to the
// owners, and the refusals (a second declaration, a value for an unknown parameter).
#include "classes/logic/logic_engine.h"
#include "classes/threads/message_bus.h"

#include "../message_recorder.h"
#include "test_instance.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// The record a message of the engine carries; a default record when it carries another.
template <class T>
T DataOfMessage(const TMessageRec& iMessage)
{
    // A message without any record ends here as well, since the cast of a null pointer is null.
    // EXPECT is used because ASSERT cannot return from a function that has a result.
    const auto* wrapper = dynamic_cast<const IDataWrapper<T>*>(iMessage.ExtData.get());
    EXPECT_NE(wrapper, nullptr) << "no record of the expected type";
    return wrapper ? wrapper->GetData() : T();
}

// Members are built in the order instance, recorder, engine on top of the dispatcher, and the
// constructor body connects the last two. Tests then call the engine and read its effects from the
// recorder.
class LogicEngineTest : public ::testing::Test {
protected:
    LogicEngineTest()
    {
        fEngine = Create<TLogicEngine>(fInstance.get());
        // Registered before any test declares something, so the recorder gets the messages from
        // the first declaration on.
        fEngine->AddObserver(fRecorder.Handle());
    }
    // Lets go of the engine while the recorder, the instance and the dispatcher still exist.
    ~LogicEngineTest() override { fEngine.reset(); }

    // ID=value of every MSG_LOGICENGINE_SETPARAMETER so far.
    QStringList Sets()
    {
        QStringList result;
        for (const TMessageRec& message : fRecorder.Of(MSG_LOGICENGINE_SETPARAMETER)) {
            const TSetLogicParameterInfo info = DataOfMessage<TSetLogicParameterInfo>(message);
            // The text drops the kind of the value: the integer 1 and the string "1" both give
            // "X=1".
            result.append(info.ID + u'=' + info.Value.ToString());
        }
        return result;
    }
    // Waits until a marker parameter set after everything else has been applied: the queue is
    // worked in order, so all earlier requests are done then.
    void Settle()
    {
        // Static, so each call gets a new ID. Using one twice on the same engine would throw as a
        // second declaration.
        static int round = 0;
        const QString id = u"Marker%1"_s.arg(++round);
        fEngine->DeclareParameter(TParameterInfo(id, id, {}, TParameterValueDefinition::NewInteger(), paRead));
        fEngine->SetParameterValue(id, std::int32_t(1));
        // Waits for the announcement and not for the stored value, so the recorder has the earlier
        // messages too.
        ASSERT_TRUE(WaitUntil([&] { return Sets().contains(id + u"=1"_s); }));
    }
    QStringList SetsWithoutMarkers()
    {
        QStringList result;
        // Parameters of a test must not have IDs starting with Marker, or they would vanish from
        // the result.
        for (const QString& set : Sets())
            if (!set.startsWith(u"Marker"_s))
                result.append(set);
        return result;
    }

    // The dispatcher is set before the instance is returned, because fRecorder is initialized with
    // that instance right after it.
    static Ref<TTestInstance> MakeInstance(IMessageDispatcher* iDispatcher)
    {
        Ref<TTestInstance> instance(new TTestInstance());
        instance->SetMessageDispatcher(iDispatcher);
        return instance;
    }

    // Declared first and so destroyed last; the instance holds a plain pointer to it.
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance{MakeInstance(&fDispatcher)};
    testsupport::TMessageRecorder fRecorder{fInstance.get(), u"TLogicEngineObserver"_s};
    Ref<TLogicEngine> fEngine;
};

// The definition says string, yet tests also set integers and booleans on such parameters, and the
// engine stores them with their own kind.
TParameterInfo Info(const QString& iID, TParameterAccess iAccess = paRead)
{
    return TParameterInfo(iID, iID + u" caption"_s, {}, TParameterValueDefinition::NewString(), iAccess);
}

}  // namespace

TEST_F(LogicEngineTest, DeclarationsKeepTheirOrderAndOnlyAGivenValueIsKnown)
{
    fEngine->DeclareParameter(Info(u"B"_s));
    fEngine->DeclareParameterWithValue(Info(u"A"_s, paReadWrite), TParameterValue(u"on"_s));
    std::vector<QString> ids;
    for (const TParameterInfo& info : fEngine->GetParameters())
        ids.push_back(info.ID);
    EXPECT_EQ(ids, (std::vector<QString>{u"B"_s, u"A"_s}));
    EXPECT_EQ(fEngine->GetParameters().at(1).Access, paReadWrite);

    // Starts with a value so the failing call has something to clear: B is declared but was never
    // given one.
    TParameterValue value(u"stale"_s);
    EXPECT_FALSE(fEngine->TryGetParameterValue(u"B"_s, value));
    EXPECT_FALSE(value.IsSet);
    ASSERT_TRUE(fEngine->TryGetParameterValue(u"A"_s, value));
    EXPECT_EQ(value.AsString(), u"on"_s);
    EXPECT_FALSE(fEngine->TryGetParameterValue(u"Nobody"_s, value));

    // Both ways of declaring send one message each. They arrive through a queue, hence the wait.
    ASSERT_TRUE(fRecorder.WaitFor(MSG_LOGICENGINE_DECLAREPARAMETER, 2));
    EXPECT_EQ(DataOfMessage<TParameterInfo>(fRecorder.Of(MSG_LOGICENGINE_DECLAREPARAMETER).at(0)).ID, u"B"_s);
}

TEST_F(LogicEngineTest, ASecondDeclarationIsRefusedAndAddsNothing)
{
    fEngine->DeclareParameterWithValue(Info(u"X"_s), TParameterValue(u"1"_s));
    // The refused call must leave both the list and the stored value as they were.
    EXPECT_THROW(fEngine->DeclareParameter(Info(u"X"_s)), ELogicEngineAssertion);
    EXPECT_EQ(fEngine->GetParameters().size(), 1u);
    TParameterValue value;
    ASSERT_TRUE(fEngine->TryGetParameterValue(u"X"_s, value));
    EXPECT_EQ(value.AsString(), u"1"_s);
}

TEST_F(LogicEngineTest, OnlyRealChangesOfDeclaredParametersAreAppliedAndAnnounced)
{
    fEngine->DeclareParameter(Info(u"X"_s));
    fEngine->SetParameterValue(u"X"_s, std::int32_t(1));
    fEngine->SetParameterValue(u"X"_s, std::int32_t(1));        // the same: nothing
    fEngine->SetParameterValue(u"X"_s, TParameterValue(u"1"_s));  // another kind: a change
    fEngine->SetParameterValue(u"Undeclared"_s, std::int32_t(5));  // dropped without a word
    fEngine->SetParameterValue(u"X"_s, true);
    Settle();
    // Calls one, three and five remain: integer 1, string "1", then true. Call two repeats the
    // value and kind, and call four names nothing declared.
    EXPECT_EQ(SetsWithoutMarkers(), (QStringList{u"X=1"_s, u"X=1"_s, u"X=true"_s}));
    TParameterValue value;
    ASSERT_TRUE(fEngine->TryGetParameterValue(u"X"_s, value));
    EXPECT_EQ(value.ValueType, pvtBoolean);
    EXPECT_FALSE(fEngine->TryGetParameterValue(u"Undeclared"_s, value));
}

TEST_F(LogicEngineTest, ARequestGoesToTheOwnersWithoutChangingTheStoredValue)
{
    fEngine->DeclareParameterWithValue(Info(u"Playlist/Playlist 1/Mode"_s, paReadWrite), TParameterValue(u"AUTO"_s));
    // Only passes the wish on to the observers. AUTO stays stored, and no SETPARAMETER message may
    // appear.
    fEngine->UpdateParameterValue(u"Playlist/Playlist 1/Mode"_s, TParameterValue(u"ASSIST"_s));
    ASSERT_TRUE(fRecorder.WaitFor(MSG_LOGICENGINE_UPDATEPARAMETER));
    const TSetLogicParameterInfo request
        = DataOfMessage<TSetLogicParameterInfo>(fRecorder.Of(MSG_LOGICENGINE_UPDATEPARAMETER).at(0));
    EXPECT_EQ(request.ID, u"Playlist/Playlist 1/Mode"_s);
    EXPECT_EQ(request.Value.AsString(), u"ASSIST"_s);
    TParameterValue value;
    ASSERT_TRUE(fEngine->TryGetParameterValue(u"Playlist/Playlist 1/Mode"_s, value));
    EXPECT_EQ(value.AsString(), u"AUTO"_s);
    EXPECT_EQ(fRecorder.Count(MSG_LOGICENGINE_SETPARAMETER), 0u);
}

TEST_F(LogicEngineTest, ValuesFromManyThreadsEndWithTheLastOneOfEachThread)
{
    constexpr int kThreads = 4;
    constexpr int kValues = 200;
    // Declared before the threads start, since values for undeclared parameters are dropped.
    for (int t = 0; t < kThreads; ++t)
        fEngine->DeclareParameter(Info(u"T%1"_s.arg(t)));
    std::vector<std::thread> threads;
    // t is captured by value because the loop changes it while the threads run.
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t] {
            for (int v = 1; v <= kValues; ++v)
                fEngine->SetParameterValue(u"T%1"_s.arg(t), std::int32_t(v));
        });
    for (std::thread& thread : threads)
        thread.join();
    // Called after the joins, so the marker is queued behind all 4 * 200 = 800 values.
    Settle();
    for (int t = 0; t < kThreads; ++t) {
        TParameterValue value;
        ASSERT_TRUE(fEngine->TryGetParameterValue(u"T%1"_s.arg(t), value));
        EXPECT_EQ(value.AsInteger(), kValues);
    }
    // Each thread's values arrive in the order it set them, and every one is a change.
    EXPECT_EQ(SetsWithoutMarkers().size(), qsizetype(kThreads * kValues));
}
