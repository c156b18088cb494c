// Volume envelopes: interpolation on the gain factor, the sorted arrays, merging, removal by
// tag, re-sorting after a point changes, and the XML and JSON forms.
#include "classes/envelope/envelope.h"
#include "classes/json/json_reader.h"
#include "classes/threads/message_bus.h"
#include "classes/threads/mutex.h"
#include "classes/xml/sxml.h"
#include "classes/texts/value_text.h"

#include "../test_support.h"
#include "test_instance.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// One point for Make. The tag defaults to empty, so a row can be as short as {5, 0}.
struct TPointSpec {
    double Position;
    double Value;
    const char* Tag = "";
};

// Members are destroyed in reverse order, so the fixture drops its reference to the instance
// before the dispatcher goes away. Keep fDispatcher declared first, as the instance is given its
// address.
class EnvelopeTest : public ::testing::Test {
protected:
    EnvelopeTest() { fInstance->SetMessageDispatcher(&fDispatcher); }

    // Adds the points in the order given, which becomes the list order that GetItem and Describe
    // follow; sorting by position shows up in Sorted alone.
    Ref<TEnvelope> Make(double iBegin, double iEnd, const std::vector<TPointSpec>& iPoints)
    {
        Ref<TEnvelope> envelope = Create<TEnvelope>(fInstance.get(), iBegin, iEnd);
        for (const TPointSpec& p : iPoints)
            envelope->AddPoint(p.Position, p.Value, QString::fromUtf8(p.Tag));
        return envelope;
    }
    // "position:value:tag" per point in list order.
    static QString Describe(IEnvelope& iEnvelope)
    {
        QStringList result;
        for (int i = 0; i < iEnvelope.GetCount(); ++i) {
            Ref<IEnvelopePoint> p = iEnvelope.GetItem(i);
            // Values are rounded to three decimals, so computed gains can be compared as text.
            result.append(QStringLiteral("%1:%2:%3").arg(p->GetPosition()).arg(p->GetValue(), 0, 'f', 3).arg(p->GetTag()));
        }
        return result.join(QLatin1Char(' '));
    }
    // Writes the arrays from GetSortedPoints as "position:value" pairs. Equal texts mean that both
    // order and values match, which lets tests poll for a change with one comparison.
    static QString Sorted(IEnvelope& iEnvelope)
    {
        TTimeValueArray positions;
        TEnvelopeValueArray values;
        iEnvelope.GetSortedPoints(positions, values);
        QStringList result;
        for (size_t i = 0; i < positions.size(); ++i)
            result.append(QStringLiteral("%1:%2").arg(positions[i]).arg(values[i]));
        return result.join(QLatin1Char(' '));
    }

    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInstance{new TTestInstance()};
};

TEST_F(EnvelopeTest, InterpolatesOnTheGainFactor)
{
    // Values are in dB but the line runs straight on the gain factor, with -200 counting as
    // silence. Half way from -200 to 0 dB the factor is 0.5, and 20 * log10(0.5) is -6.0206 dB; a
    // straight line in dB would give -100. At 10.499 between 10 and 10.5 the factor is 0.998, so
    // -0.0174 dB.
    struct TCase {
        const char* Name;
        double Begin;
        double End;
        std::vector<TPointSpec> Points;
        double Position;
        double Duration;
        double Expected;
        double Tolerance;
    };
    const TCase cases[] = {
        {"no points, flat 0 dB", 0, 0, {}, 4, 10, 0, 1e-5},
        {"fade in passes -6 dB half way", -200, 0, {{5, 0}}, 2.5, 10, -6.0206, 1e-3},
        {"exactly on a point", -200, 0, {{5, 0}}, 5, 10, 0, 0},
        {"after the last point towards the end value", -200, 0, {{5, 0}}, 7.5, 10, 0, 1e-5},
        {"towards the end value", 0, -200, {}, 5, 10, -6.0206, 1e-3},
        {"beyond the duration counts as the end", 0, -200, {}, 25, 10, -200, 0},
        {"before the start counts as the start", -6, 0, {{10, -200}}, -1, 20, -6, 1e-4},
        {"points inserted out of order", 0, 0, {{8, -200}, {2, 0}}, 5, 10, -6.0206, 1e-3},
        {"equal positions: the first in list order", 0, 0, {{5, -10}, {5, -3}}, 5, 10, -10, 0},
        {"between two close points", 0, 0, {{10, -200}, {10.5, 0}}, 10.25, 20, -6.0206, 1e-3},
        {"close points stay continuous at the right one", 0, 0, {{10, -200}, {10.5, 0}}, 10.499, 20, -0.0174, 1e-3},
        {"silence on both sides", -200, -200, {}, 3, 10, -200, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TEnvelope> envelope = Make(c.Begin, c.End, c.Points);
        // A tolerance of 0 demands the exact value: a position on a point, or past the end, must
        // return the stored number and not one converted to a factor and back.
        EXPECT_NEAR(envelope->GetValueAtPosition(c.Position, c.Duration), c.Expected, c.Tolerance);
    }
}

TEST_F(EnvelopeTest, SortsPositionsStablyAndKeepsInsertionOrder)
{
    // x and z share position 7 and x was added first, so it must also come first after sorting; y
    // and w have to move ahead of both.
    Ref<TEnvelope> envelope = Make(0, 0, {{7, -1, "x"}, {3, -2, "y"}, {7, -3, "z"}, {0, -4, "w"}});
    EXPECT_EQ(Describe(*envelope), QStringLiteral("7:-1.000:x 3:-2.000:y 7:-3.000:z 0:-4.000:w"));
    EXPECT_EQ(Sorted(*envelope), QStringLiteral("0:-4 3:-2 7:-1 7:-3"));
    // GetPosition and GetValue count in sorted order, w, y, x, z, so index 2 is x and index 3 is
    // z. GetItem counts in list order.
    EXPECT_EQ(envelope->GetPosition(2), 7);
    EXPECT_EQ(envelope->GetValue(3), -3);
    // Four points allow the indexes 0 to 3. The sorted accessors and GetItem throw different
    // exception types for a bad index, and callers may depend on which.
    EXPECT_THROW(envelope->GetPosition(4), ERangeError);
    EXPECT_THROW(envelope->GetValue(-1), ERangeError);
    EXPECT_THROW(envelope->GetItem(4), EArgumentOutOfRangeException);
}

TEST_F(EnvelopeTest, SortsAgainWhenAPointChanges)
{
    Ref<TEnvelope> envelope = Make(0, 0, {{1, -1}, {2, -2}});
    const int before = envelope->GetUpdateState();
    envelope->GetItem(0)->SetPosition(5);
    // The test does not expect the arrays to be sorted again by the time SetPosition returns, so
    // it polls for the new order.
    ASSERT_TRUE(WaitUntil([&] { return Sorted(*envelope) == QStringLiteral("2:-2 5:-1"); })) << Sorted(*envelope).toStdString();
    EXPECT_GT(envelope->GetUpdateState(), before);
    // Index 1 is still the point at position 2, since moving the other point changes the sorted
    // arrays and not the list. The order stays the same this time, but the value array must be
    // refreshed too.
    envelope->GetItem(1)->SetValue(-9);
    ASSERT_TRUE(WaitUntil([&] { return Sorted(*envelope) == QStringLiteral("2:-9 5:-1"); })) << Sorted(*envelope).toStdString();
}

TEST_F(EnvelopeTest, RemovesPointsByExactTag)
{
    Ref<TEnvelope> envelope = Make(0, 0, {{1, -1, "auto"}, {2, -2, "Auto"}, {3, -3, "auto"}, {4, -4, ""}});
    const int before = envelope->GetUpdateState();
    // A tag that no point carries must leave the update state alone, so that nobody who watches it
    // sees a change.
    envelope->RemoveByTag(QStringLiteral("none"));
    EXPECT_EQ(envelope->GetCount(), 4);
    EXPECT_EQ(envelope->GetUpdateState(), before);

    // The two matches stand at list indexes 0 and 2 with "Auto" between them, so removal must
    // neither skip a point after a deletion nor ignore case.
    envelope->RemoveByTag(QStringLiteral("auto"));
    EXPECT_EQ(Describe(*envelope), QStringLiteral("2:-2.000:Auto 4:-4.000:"));
    EXPECT_EQ(Sorted(*envelope), QStringLiteral("2:-2 4:-4"));

    // A null tag matches the points with an empty tag; it does not mean all points.
    envelope->RemoveByTag(QString());
    EXPECT_EQ(Sorted(*envelope), QStringLiteral("2:-2"));
}

TEST_F(EnvelopeTest, MergeRaisesEachPointByTheOtherEnvelope)
{
    struct TCase {
        const char* Name;
        double BeginA, EndA;
        std::vector<TPointSpec> A;
        double BeginB, EndB;
        std::vector<TPointSpec> B;
        const char* Expected;  // list order: this envelope's points, then the other's
    };
    // Each point gains the other envelope's value at its position. In the first row B falls from
    // factor 1 at 0 to 0.708 (-3 dB) at 8, so at 2 it is 0.927 or -0.659 dB, and -6 becomes
    // -6.659. At equal positions both use the values from before the merge: -6 - 6 = -12 for
    // either point, not -18 for the second.
    const TCase cases[] = {
        {"one point each", 0, 0, {{2, -6, "a"}}, 0, 0, {{8, -3, "b"}}, "2:-6.659:a 8:-4.157:b"},
        {"same position: both kept", 0, 0, {{5, -6, "a"}}, 0, 0, {{5, -6, "b"}}, "5:-12.000:a 5:-12.000:b"},
        {"the other's begin and end count", 0, 0, {{5, -1}}, -6, -6, {}, "5:-7.000:"},
        {"nothing to merge", 0, 0, {}, 0, 0, {}, ""},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TEnvelope> a = Make(c.BeginA, c.EndA, c.A);
        Ref<TEnvelope> b = Make(c.BeginB, c.EndB, c.B);
        Ref<IEnvelope> merged = a->Merge(b.get(), 10);
        EXPECT_EQ(Describe(*merged), QString::fromUtf8(c.Expected));
    }

    // The result keeps this envelope's begin and end, and neither source changes.
    Ref<TEnvelope> a = Make(-200, -3, {{5, 0, "a"}});
    Ref<TEnvelope> b = Make(0, 0, {{5, -1, "b"}});
    Ref<IEnvelope> merged = a->Merge(b.get(), 10);
    // Position 0 yields the begin value of a and position 10, the whole duration, its end value; b
    // has 0 dB at both ends.
    EXPECT_NEAR(merged->GetValueAtPosition(0, 10), -200, 1e-6);
    EXPECT_NEAR(merged->GetValueAtPosition(10, 10), -3, 1e-4);
    EXPECT_EQ(Describe(*a), QStringLiteral("5:0.000:a"));
    EXPECT_EQ(Describe(*b), QStringLiteral("5:-1.000:b"));
    // An envelope may be merged with itself. Its points then appear twice, here with 0 + 0 = 0 dB.
    EXPECT_EQ(Describe(*a->Merge(a.get(), 10)), QStringLiteral("5:0.000:a 5:0.000:a"));
    EXPECT_THROW(a->Merge(nullptr, 10), Exception);
}

TEST_F(EnvelopeTest, MergesInOppositeOrdersFromTwoThreadsWithoutDeadlock)
{
    Ref<TEnvelope> a = Make(0, 0, {{1, -1}, {4, -4}});
    Ref<TEnvelope> b = Make(0, 0, {{2, -2}, {3, -3}});
    std::atomic<int> done{0};
    // Two points from either side make four, so a merge that lost or repeated points is not
    // counted. Two threads with 200 rounds give the 400 expected below.
    auto run = [&](TEnvelope* iThis, TEnvelope* iOther) {
        for (int i = 0; i < 200; ++i)
            if (iThis->Merge(iOther, 10)->GetCount() == 4)
                ++done;
    };
    // The threads name the envelopes in opposite order. If Merge locked its own envelope first and
    // then the other, each thread could hold what the other waits for; the test would then hang in
    // join and not report a failure.
    std::thread one(run, a.get(), b.get());
    std::thread two(run, b.get(), a.get());
    one.join();
    two.join();
    EXPECT_EQ(done.load(), 400);
}

TEST_F(EnvelopeTest, PointsAreOnTheEnvelopesLockAndNeverShared)
{
    Ref<TEnvelope> source = Make(0, 0, {{1, -1, "a"}, {2, -2, "b"}});
    Ref<TEnvelope> target = Create<TEnvelope>(fInstance.get());
    target->Assign(source.get());
    // Assign has to copy the points. With shared ones this change would appear in the source as
    // well.
    target->GetItem(0)->SetValue(-20);
    EXPECT_EQ(Describe(*source), QStringLiteral("1:-1.000:a 2:-2.000:b"));
    EXPECT_NE(target->GetItem(0).get(), source->GetItem(0).get());

    // Loaded, assigned and later-locked points all take the envelope's lock.
    Ref<TEnvelope> loaded = Create<TEnvelope>(fInstance.get());
    loaded->LoadFromXML(source->SaveAsXML(CreateXMLDoc().get(), 0).get());
    Ref<IMutex> owner = NewMutex();
    // The lock is set after the points exist, so the envelope must hand it on to those it already
    // holds, whether they came from Assign or from XML.
    target->SetSharedLock(owner);
    loaded->SetSharedLock(owner);
    std::vector<Ref<IEnvelopePoint>> points;
    for (TEnvelope* envelope : {target.get(), loaded.get()})
        for (int i = 0; i < envelope->GetCount(); ++i)
            points.push_back(envelope->GetItem(i));
    ASSERT_EQ(points.size(), 4u);
    // Stage 1 means that the holder has the lock, and stage 2 lets it release it. Waiting for
    // stage 1 ensures that the attempts below meet a lock that is taken.
    std::atomic<int> stage{0};
    std::thread holder([&] {
        owner->Lock();
        stage = 1;
        while (stage.load() != 2)
            std::this_thread::yield();
        owner->Unlock();
    });
    while (stage.load() != 1)
        std::this_thread::yield();
    // A point with a lock of its own would succeed here at once. These are EXPECTs, since leaving
    // the test before stage 2 and the join would destroy a running thread object, which ends the
    // program.
    for (const Ref<IEnvelopePoint>& point : points)
        EXPECT_FALSE(point->BeginUpdateWithTimeout(20));
    stage = 2;
    holder.join();
}

TEST_F(EnvelopeTest, RoundTripsThroughXMLAndJSON)
{
    // The tag with angle brackets needs escaping in XML, one tag is empty, and the points are out
    // of order, so that both list order and sorted order can be checked after loading.
    Ref<TEnvelope> source = Make(0, 0, {{12.5, -200, "fade <out>"}, {1.25, -3.5, "AutoMix"}, {0, 0, ""}});

    const QString xml = source->SaveAsXML(CreateXMLDoc().get(), 0)->GetXML(false);
    EXPECT_TRUE(xml.startsWith(QStringLiteral("<VolumeEnvelope"))) << xml.toStdString();
    // Positions are stored with three decimals, so 12.5 becomes "12.500"; the positions used here
    // fit that and come back exactly.
    EXPECT_TRUE(xml.contains(QStringLiteral("<EnvelopePoint Position=\"12.500\" Value=\"-200\" Tag=\"fade &lt;out&gt;\""))) << xml.toStdString();
    EXPECT_FALSE(xml.contains(QStringLiteral("Class="))) << xml.toStdString();

    Ref<TEnvelope> fromXML = Create<TEnvelope>(fInstance.get());
    fromXML->LoadFromXML(CreateXMLDocFromXML(xml)->GetDocumentElement().get());
    EXPECT_EQ(Describe(*fromXML), Describe(*source));
    // Loading must rebuild the sorted arrays as well as the list, since the interpolation needs
    // the points by position.
    EXPECT_EQ(Sorted(*fromXML), QStringLiteral("0:0 1.25:-3.5 12.5:-200"));

    const QString json = source->Save(0)->AsJSon(false, false);
    Ref<TEnvelope> fromJSON = Create<TEnvelope>(fInstance.get());
    fromJSON->Load(JSONToPersistentStorage(json).get());
    EXPECT_EQ(Describe(*fromJSON), Describe(*source));
    EXPECT_EQ(Sorted(*fromJSON), Sorted(*source));
    EXPECT_TRUE(fromJSON->Equals(source.get(), 0));

    // A stored class name of any kind still gives points; loading replaces what was there.
    fromJSON->Load(JSONToPersistentStorage(QStringLiteral(
        R"({"Items":[{"Class":"Whatever","Position":3,"Value":-1,"Tag":"t"}]})")).get());
    // One point is left of the three that were loaded before, in the list as well as in the sorted
    // arrays.
    EXPECT_EQ(Describe(*fromJSON), QStringLiteral("3:-1.000:t"));
    EXPECT_EQ(Sorted(*fromJSON), QStringLiteral("3:-1"));
}

}  // namespace
