// The fader laws as a console drives them: every kind and text form against the level it must
// give, the refusals that leave the level alone, and the curve's segment ends.
#include "classes/texts/value_text.h"
#include "playout/fader/fader_law.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

TEST(FaderLaw, KindsAndTextsGiveTheirLevels)
{
    struct TCase {
        QString Kind;
        QString Text;
        float Level;
    };
    const TCase cases[] = {
        {u"DEFAULT"_s, u"50"_s, -20.0f},           // position 0.5
        {u"DEFAULT"_s, u"100"_s, 0.0f},
        {u"DEFAULT"_s, u"0"_s, -200.0f},
        {u"DEFAULT"_s, u"150"_s, 20.0f},           // beyond the range the top line goes on
        {u"DEFAULT"_s, u"75 9"_s, -10.0f},         // a second number alone is ignored, not a minimum
        {u"DEFAULT"_s, u"fader 30"_s, -30.0f},     // text before the number does not matter
        {u"DHD"_s, u"64 0 127"_s, -(1.0f - (64.0f / 127.0f - 0.5f) / 0.5f) * 20.0f},
        {u"DHD"_s, u"64 0 127 5"_s, -(1.0f - (64.0f / 127.0f - 0.5f) / 0.5f) * 20.0f},
        {u"DHD"_s, u"15 10 20"_s, -20.0f},         // (15 - 10) / (20 - 10)
        {u"RODECASTER"_s, u"84"_s, 0.0f},
        {u"RODECASTER"_s, u"94"_s, 0.0f},
        {u"RODECASTER"_s, u"2"_s, -200.0f},
        {u"RODECASTER"_s, u"3"_s, -57.2f},
        {u"RODECASTER"_s, u"64"_s, -5.9f},
        {u"RODECASTER"_s, u"127"_s, 6.0f},
        {u"RODECASTER"_s, u"200"_s, 6.0f},         // clamped to the last entry
        {u"RODECASTER"_s, u"64 0 127"_s, -5.9f},   // a range means nothing to the table
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.Kind + u' ' + c.Text).toStdString());
        float level = 12345.0f;
        ASSERT_TRUE(FaderTextToLevel(c.Kind, c.Text, level));
        EXPECT_NEAR(level, c.Level, 1e-4f);
    }
}

TEST(FaderLaw, UnknownKindsMissingNumbersAndEmptyRangesLeaveTheLevelAlone)
{
    struct TCase {
        QString Kind;
        QString Text;
    };
    const TCase cases[] = {
        {u"default"_s, u"50"_s},       // kinds are compared case-sensitively
        {u"Rodecaster"_s, u"50"_s},
        {u"OTHER"_s, u"50"_s},
        {u"DEFAULT"_s, u""_s},
        {u"DEFAULT"_s, u"up"_s},
        {u"DEFAULT"_s, u"50 dB"_s},    // the number must end the text
        {u"DHD"_s, u"64 127 0"_s},     // minimum above maximum
        {u"DHD"_s, u"0 0 0"_s},        // both 0
        {u"DHD"_s, u"5 10 10"_s},      // empty range
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE((c.Kind + u' ' + c.Text).toStdString());
        float level = 12345.0f;
        EXPECT_FALSE(FaderTextToLevel(c.Kind, c.Text, level));
        EXPECT_EQ(level, 12345.0f);
    }
}

TEST(FaderLaw, ANumberBeyondThirtyTwoBitsIsAConversionError)
{
    float level = 0.0f;
    EXPECT_THROW(FaderTextToLevel(u"DEFAULT"_s, u"99999999999"_s, level), EConvertError);
    EXPECT_THROW(FaderTextToLevel(u"RODECASTER"_s, u"4294967296"_s, level), EConvertError);
}

TEST(FaderLaw, TheCurveMeetsItsSegmentEndsAndNeverFallsBelowTheFloor)
{
    struct TCase {
        float Position;
        float Offset;
        float Level;
    };
    const TCase cases[] = {
        {0.0f, 0.0f, -200.0f},  {0.03f, 0.0f, -60.0f}, {0.15f, 0.0f, -40.0f}, {0.3f, 0.0f, -30.0f},
        {0.5f, 0.0f, -20.0f},   {1.0f, 0.0f, 0.0f},    {-0.5f, 0.0f, -200.0f}, {-1e-6f, 0.0f, -200.0f},
        {1.0f, 10.0f, 10.0f},   {0.8f, 10.0f, 0.0f},   {0.0f, 10.0f, -200.0f},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(testing::Message() << "position " << c.Position << ", offset " << c.Offset);
        float level = 12345.0f;
        ASSERT_TRUE(FaderPositionToDB(level, c.Position, c.Offset));
        EXPECT_NEAR(level, c.Level, 1e-3f);
    }
    // Just below 0.03 the level is just below -60 dB, steeply falling towards the floor.
    float below = 0.0f;
    FaderPositionToDB(below, 0.0299f, 0.0f);
    EXPECT_LT(below, -60.0f);
    EXPECT_GT(below, -61.0f);
}
