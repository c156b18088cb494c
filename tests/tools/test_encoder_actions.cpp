// The streaming encoder's actions on a started instance with the real encoder: stored lists
// (current and former class names) run through an action list, in the caller's thread and in
// the background, and switch the encoder; what they store; how they fail without an encoder.
#include "../streaming/streaming_test_bed.h"

#include "classes/xml/sxml.h"
#include "streaming/module/encoder_module.h"
#include "tools/actions/action_list.h"
#include "tools/actions/encoder_actions.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;
using namespace streamtest;
using EncoderTypes::eiLine;
using EncoderTypes::eiMic;

namespace {

// The four encoder switches as one value. Each case compares all of them, so an action that also
// moves a switch it should leave alone fails the case.
struct TEncoderLook {
    bool Connected = false;
    bool LocalOutput = false;
    bool Mic = false;
    bool Line = false;

    bool operator==(const TEncoderLook&) const = default;
    // Lets gtest print the switches by name when a comparison fails.
    friend std::ostream& operator<<(std::ostream& iStream, const TEncoderLook& iLook)
    {
        return iStream << "{connected " << iLook.Connected << ", local output " << iLook.LocalOutput << ", mic "
                       << iLook.Mic << ", line " << iLook.Line << "}";
    }
};

// Connected is true for esConnected alone; every other state reads as not connected.
TEncoderLook Look(IBassStreamingEncoder& iEncoder)
{
    return {iEncoder.GetState() == EncoderTypes::esConnected, iEncoder.GetLocalOutputEnabled(),
            iEncoder.GetInputEnabled(eiMic), iEncoder.GetInputEnabled(eiLine)};
}

// Sets all four switches and not just those that differ, so a case does not depend on what the
// previous one left in the shared encoder.
void SetLook(IBassStreamingEncoder& iEncoder, const TEncoderLook& iLook)
{
    if (iLook.Connected)
        iEncoder.Connect(false);
    else
        iEncoder.Disconnect();
    iEncoder.SetLocalOutputEnabled(iLook.LocalOutput);
    iEncoder.SetInputEnabled(eiMic, iLook.Mic);
    iEncoder.SetInputEnabled(eiLine, iLook.Line);
}

// Puts the elements under one root, since an XML document has a single root element while a case
// may hold several sibling actions.
Ref<TActionList> ReadList(IInstanceData* iInstance, const QString& iElements)
{
    Ref<TActionList> list = Create<TActionList>(iInstance);
    list->LoadFromXML(
        CreateXMLDocFromXML(u"<ActionList>"_s + iElements + u"</ActionList>"_s)->GetDocumentElement().get());
    return list;
}

// Each test calls this before its first ReadList, so that the class names in the stored XML are
// registered when the list is loaded.
void RegisterClasses(TInstanceData* iInstance)
{
    RegisterActionClasses(iInstance->GetFactory());
    RegisterEncoderActionClasses(iInstance->GetFactory());
}

}  // namespace

TEST(EncoderActions, StoredListsSwitchTheEncoderInTheCallersThreadAndInTheBackground)
{
    TStreamingBed bed({}, true, true);
    RegisterClasses(bed.instance());
    // One encoder serves all cases of both passes; SetLook brings it to a known state before each
    // run.
    Ref<IBassStreamingEncoder> encoder = bed.encoderModule()->GetEncoder();
    ASSERT_TRUE(encoder);

    struct TCase {
        QString Elements;
        TEncoderLook Before;
        TEncoderLook After;
    };
    // Before and After differ in every case, so an action that does nothing cannot pass. The
    // former name EncoderLineInputDisable shows which side wins: its attributes say Mic and on,
    // yet line goes from true to false and mic stays false. In the last case the order counts:
    // connect comes first and disconnect last, so the encoder ends up not connected; the other way
    // round it would stay connected.
    const TCase cases[] = {
        {u"<Action Class=\"EncoderConnect\"/>"_s, {false, true, true, true}, {true, true, true, true}},
        {u"<Action Class=\"EncoderDisconnect\"/>"_s, {true, false, false, false}, {false, false, false, false}},
        {u"<Action Class=\"EncodeLocalOutputEnable\"/>"_s, {true, false, true, false}, {true, true, true, false}},
        {u"<Action Class=\"EncoderLocalOutputDisable\"/>"_s, {false, true, false, true}, {false, false, false, true}},
        // An input switch at its defaults opens the microphone.
        {u"<Action Class=\"EncoderSwitchInput\"/>"_s, {false, false, false, false}, {false, false, true, false}},
        {u"<Action Class=\"EncoderSwitchInput\" Input=\"Line\" NewState=\"off\"/>"_s,
         {false, false, true, true},
         {false, false, true, false}},
        {u"<Action Class=\"EncoderSwitchInput\" Input=\"Line\"/>"_s,
         {false, false, false, false},
         {false, false, false, true}},
        // Former class names: the name says input and state, whatever the element holds.
        {u"<EncoderLineInputEnable/>"_s, {false, false, false, false}, {false, false, false, true}},
        {u"<Action Class=\"EncoderLineInputDisable\" Input=\"Mic\" NewState=\"on\"/>"_s,
         {false, false, false, true},
         {false, false, false, false}},
        {u"<EncoderMicInputEnable/>"_s, {false, false, false, true}, {false, false, true, true}},
        {u"<Action Class=\"EncoderMicInputDisable\"/>"_s, {false, false, true, false}, {false, false, false, false}},
        {u"<EncoderLiveFeedEnable/>"_s, {false, false, false, false}, {false, false, true, false}},
        {u"<EncoderLiveFeedDisable/>"_s, {false, false, true, true}, {false, false, false, true}},
        // Several actions, in their order.
        {u"<Action Class=\"EncoderConnect\"/><Action Class=\"EncoderSwitchInput\" Input=\"Mic\" NewState=\"off\"/>"
         "<Action Class=\"EncodeLocalOutputEnable\"/><Action Class=\"EncoderDisconnect\"/>"_s,
         {false, false, true, false},
         {false, true, false, false}},
    };
    // The whole table runs twice, first with Execute in this thread and then with ExecuteAsync;
    // both have to end in the same look.
    for (const bool background : {false, true}) {
        for (const TCase& c : cases) {
            SCOPED_TRACE((c.Elements + (background ? u" (background)"_s : u" (caller's thread)"_s)).toStdString());
            Ref<TActionList> list = ReadList(bed.instance(), c.Elements);
            SetLook(*encoder, c.Before);
            // Confirms that the starting state took hold. Otherwise a wrong After could come from
            // the setup and not from the action.
            ASSERT_EQ(Look(*encoder), c.Before);
            if (background) {
                list->ExecuteAsync(0, 0);
                // The actions run in another thread, so the encoder may be read only once they are
                // done; a run that takes longer than 30 seconds fails the test.
                ASSERT_TRUE(WaitForBackgroundActionRuns(std::chrono::seconds(30)));
            } else {
                list->Execute(0, 0);
            }
            EXPECT_EQ(Look(*encoder), c.After);
        }
    }
    // Execute logs the failure of an action and does not throw it, so a failed action would show
    // up here and not as an exception in the loop.
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcError).isEmpty())
        << bed.LogTexts(SendalonTypes::lcError).join(u'\n').toStdString();
    // The first letter is left out so that the filter matches "Unknown action" as well as "unknown
    // action".
    EXPECT_TRUE(bed.LogTexts(SendalonTypes::lcWarning).filter(u"nknown action"_s).isEmpty());
}

TEST(EncoderActions, TheInputSwitchStoresItsSettingsAndAFormerNameIsWrittenBackInTheCurrentForm)
{
    TStreamingBed bed;
    RegisterClasses(bed.instance());
    // Four kinds of element: a former name, a switch with only its input given, a switch with
    // nothing given, and an action that is no input switch at all.
    Ref<TActionList> list
        = ReadList(bed.instance(),
                   u"<EncoderLineInputDisable/><Action Class=\"EncoderSwitchInput\" Input=\"Aux\"/>"
                   "<Action Class=\"EncoderSwitchInput\"/><Action Class=\"EncodeLocalOutputEnable\"/>"_s);
    ASSERT_EQ(list->GetActionCount(), 4);
    // The query also proves that the former name produced an ordinary input switch, with line and
    // off taken from the name.
    Ref<IEncoderSwitchInputAction> lineOff = QueryRef<IEncoderSwitchInputAction>(list->GetItem(0));
    ASSERT_TRUE(lineOff);
    EXPECT_EQ(lineOff->GetInput(), eiLine);
    EXPECT_FALSE(lineOff->GetNewState());
    EXPECT_EQ(list->GetItem(1)->GetCaption(), u"Switch input on or off"_s);

    // What is written reads back as the same actions, in a list that knows no former names.
    Ref<TActionList> again = Create<TActionList>(bed.instance());
    // Round trip: the first list is written as XML, and a second, empty list is filled from that
    // text alone.
    again->LoadFromXML(CreateXMLDocFromXML(list->GetXML(false))->GetDocumentElement().get());
    ASSERT_EQ(again->GetActionCount(), 4);
    struct TSwitch {
        EncoderTypes::TEncoderInput Input;
        bool NewState;
    };
    // In the order of the stored elements. Aux without NewState comes back as on, and the element
    // without attributes as microphone on, so the defaults survive being written and read.
    const TSwitch expected[] = {{eiLine, false}, {EncoderTypes::eiAux, true}, {eiMic, true}};
    // Stops before index 3, which holds the local output action and has no input or state to
    // compare; its caption is checked below.
    for (int index = 0; index < 3; ++index) {
        SCOPED_TRACE(index);
        Ref<IEncoderSwitchInputAction> action = QueryRef<IEncoderSwitchInputAction>(again->GetItem(index));
        ASSERT_TRUE(action);
        EXPECT_EQ(action->GetInput(), expected[index].Input);
        EXPECT_EQ(action->GetNewState(), expected[index].NewState);
    }
    // The former name must not be written again, while the name of the local output action,
    // spelled "Encode" without an r, is a current one and has to stay as it is.
    EXPECT_FALSE(list->GetXML(false).contains(u"EncoderLineInputDisable"_s)) << list->GetXML(false).toStdString();
    EXPECT_TRUE(list->GetXML(false).contains(u"EncodeLocalOutputEnable"_s));
    EXPECT_EQ(again->GetItem(3)->GetCaption(), u"Enable local output"_s);
}

// Two ways to have no encoder, each with its own reason in the log: there is no module to ask, or
// the module is there but returns no encoder.
TEST(EncoderActions, WithoutAnEncoderTheRunFailsWithItsReasonAfterItsRetries)
{
    struct TCase {
        const char* Name;
        bool EncoderModule;
        QString Reason;
    };
    const TCase cases[] = {
        {"no encoder module", false, u"BassStreaming module not found."_s},
        // A station the program starts always reads its audio part: the module without an encoder
        // is the one that let it go (the station shutting down).
        {"encoder module that let its encoder go", true, u"no audio configuration"_s},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        TStreamingBed bed({}, c.EncoderModule, false);
        if (c.EncoderModule) {
            // After Finalize the module itself can still be reached but GetEncoder returns null,
            // which is the state this case needs.
            bed.encoderModule()->Finalize();
            ASSERT_FALSE(bed.encoderModule()->GetEncoder());
        }
        RegisterClasses(bed.instance());
        // A RetryCount of 1 means two attempts: the first run and one repeat. The second action is
        // there to show that the list stops at the failed one.
        Ref<TActionList> list = ReadList(bed.instance(),
                                         u"<Action Class=\"EncoderConnect\"><RetryCount>1</RetryCount></Action>"
                                         "<Action Class=\"EncoderSwitchInput\"/>"_s);
        ASSERT_EQ(list->GetActionCount(), 2);
        // The list keeps the failure to itself and reports it through the log, which is why the
        // errors are read from there.
        EXPECT_NO_THROW(list->Execute(0, 0));
        const QStringList errors = bed.LogTexts(SendalonTypes::lcError);
        // One failure reported for the retry, one for the last attempt; the second action never ran.
        ASSERT_EQ(errors.size(), 2) << errors.join(u'\n').toStdString();
        // Both errors have to carry the caption of the connect action. An error from the input
        // switch would have another caption and fail the prefix check.
        for (const QString& error : errors) {
            EXPECT_TRUE(error.startsWith(u"Error executing action Connect encoder: "_s)) << error.toStdString();
            EXPECT_TRUE(error.contains(c.Reason)) << error.toStdString();
        }
        // Called directly, the failure reaches the caller.
        EXPECT_THROW(list->GetItem(1)->Execute(0, 0), Exception);
    }
}
