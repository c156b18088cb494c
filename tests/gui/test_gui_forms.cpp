// The instance form base on the program's start-up instance: the skin hook at the first show and
// after a skin change (through the form's own queue on the GUI thread), the kept placement of a
// form with a preferences section and none for a form without, and messages broadcast from the
// form.
#include "../app/startup_instance.h"

#include "classes/threads/message_bus.h"
#include "classes/threads/message_queue.h"
#include "gui/forms/instance_form.h"
#include "gui/skins/skin_manager.h"

#include <gtest/gtest.h>

#include <QtCore/QTemporaryDir>
#include <QtTest/QTest>

#include <atomic>

using namespace Qt::Literals::StringLiterals;

namespace {

// Records the order in which the base class calls its two skin hooks, so a test can compare the
// whole sequence. The section name is fixed at construction, and an empty one stands for a form
// without a preferences section.
class TTestForm final : public TBaseInstanceForm {
public:
    TTestForm(IInstanceData* iInstance, TSkinManager* iSkin, QString iSection)
        : TBaseInstanceForm(nullptr, iInstance, iSkin), fSection(std::move(iSection))
    { }
    QString GetPreferencesSection() const override { return fSection; }
    QStringList Calls;

protected:
    void ApplySkin() override { Calls << u"ApplySkin"_s; }
    void AfterApplySkin() override { Calls << u"AfterApplySkin"_s; }

private:
    QString fSection;
};

class InstanceFormTest : public ::testing::Test {
protected:
    TInstanceData* Instance() { return fInstance.get(); }
    // Order matters here: fDir comes before fSkin because its path is used in fSkin's initialiser,
    // and the instance, built first, is destroyed last.
    startuptest::TStartupInstance fInstance {startuptest::OfflineStartup()};
    QTemporaryDir fDir;
    TSkinManager fSkin {fDir.path() + u"/skin.ini"_s};
};

}  // namespace

TEST_F(InstanceFormTest, TheSkinIsAppliedAtTheFirstShowAndAfterEveryChange)
{
    fSkin.SetMessageDispatcher(Instance()->GetMessageDispatcher());
    TTestForm form(Instance(), &fSkin, QString());
    EXPECT_TRUE(form.Calls.isEmpty());
    form.show();
    EXPECT_EQ(form.Calls, QStringList {u"ApplySkin"_s});
    form.hide();
    form.show();
    // Hiding and showing again adds no call, so the count stays at 1.
    EXPECT_EQ(form.Calls.size(), 1);

    fSkin.Reload();
    // The hooks run once events are processed, hence the wait. One call from the first show plus
    // the pair from the reload makes 3; AfterApplySkin belongs to the change alone.
    ASSERT_TRUE(QTest::qWaitFor([&] { return form.Calls.size() == 3; }, 30000));
    EXPECT_EQ(form.Calls, (QStringList {u"ApplySkin"_s, u"ApplySkin"_s, u"AfterApplySkin"_s}));
    fSkin.SetMessageDispatcher(nullptr);
}

TEST_F(InstanceFormTest, APreferencesSectionKeepsThePlacementAndNoneKeepsNothing)
{
    {
        TTestForm form(Instance(), &fSkin, u"TestForm"_s);
        form.show();
        form.setGeometry(120, 130, 300, 200);
        form.close();
    }
    IConfiguration* config = Instance()->GetConfig();
    // The inner scope has destroyed the form by now. The default of -1 would show that the key was
    // not written.
    EXPECT_EQ(config->ReadInteger(u"position"_s, u"TestForm"_s, u"Width"_s, -1), 300);
    EXPECT_EQ(config->ReadInteger(u"position"_s, u"TestForm"_s, u"Height"_s, -1), 200);

    TTestForm again(Instance(), &fSkin, u"TestForm"_s);
    // A size unlike the stored one, so 300 by 200 can come only from the kept placement applied by
    // show().
    again.resize(50, 60);
    again.show();
    EXPECT_EQ(again.size(), QSize(300, 200));

    {
        TTestForm plain(Instance(), &fSkin, QString());
        plain.show();
        plain.resize(333, 222);
        plain.close();
    }
    TTestForm plainAgain(Instance(), &fSkin, QString());
    plainAgain.show();
    // Not the 333 by 222 of the form closed before: nothing was carried over.
    EXPECT_EQ(plainAgain.size(), QSize(554, 290));
}

TEST_F(InstanceFormTest, BroadcastsCarryTheFormAsSender)
{
    TTestForm form(Instance(), &fSkin, QString());
    TVCLMessageQueue listener(Instance(), u"Listener"_s, false);
    std::vector<TMessageRec> received;
    listener.SetOnMessage([&](const TMessageRec& iMessage) { received.push_back(iMessage); });
    listener.SubscribeToMessage(MSG_AFTEREDITPLAYLISTITEM);
    form.BroadcastMessageData(MSG_AFTEREDITPLAYLISTITEM, TVariantArray {QVariant(7)});
    // Delivery needs the event loop, so the message is awaited before front() is read.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !received.empty(); }, 30000));
    EXPECT_EQ(received.front().Sender, form.ObjectID());
    EXPECT_NE(form.ObjectID(), 0);
    ASSERT_EQ(received.front().Data.size(), 1);
}
