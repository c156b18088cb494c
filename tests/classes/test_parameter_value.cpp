// Parameter values: the conversion of every kind into every other, equality, the checked
// accessors and the document-tree form. Runs under the C locale and de_DE.UTF-8: texts use "."
// in both.
#include "classes/json/document_tree.h"
#include "classes/config/parameter_value.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

// The tests pin what TParameterValue does when one kind of value is put into another, compared,
// read through its accessors or moved to and from a document tree. Most of the work is table
// driven: a row supplies a source and the expected outcome, and a loop runs the row under a trace
// that names it. A value carries its kind, a set flag and a separate payload field per kind, and
// Equals is the yardstick for nearly all expected values. The Equality test therefore underpins
// the others: if Equals grew laxer, the conversion table would let wrong results through.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Writes the payload field directly, so limits such as kMin reach the table without passing
// through a constructor or a conversion that is itself under test. IsSet is left as NewInteger
// made it.
TParameterValue Integer64(std::int64_t iValue)
{
    TParameterValue value = TParameterValue::NewInteger();
    value.IntegerValue = iValue;
    return value;
}

std::string Describe(const TParameterValue& iValue)
{
    return QStringLiteral("%1/%2/%3/%4/%5")
        .arg(int(iValue.ValueType))
        .arg(iValue.IntegerValue)
        .arg(iValue.FloatValue, 0, 'g', 17)
        .arg(iValue.BooleanValue)
        .arg(iValue.StringValue)
        .toStdString();
}

}  // namespace

// Each row assigns its source to a fresh target of the wanted kind, then checks the flag, the kind
// and the payload. A NaN cannot be an expected value here, since Equals finds two NaNs different.
TEST(ParameterValue, ConversionMatrix)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    const TParameterValue trigger = TParameterValue::NewTrigger();
    struct TCase {
        TParameterValueType Target;
        TParameterValue Source;
        TParameterValue Expected;  // compared with Equals
    };
    // Floats are cut towards zero on the way to an integer, so -2.7 gives -2; NaN gives 0, and
    // values out of range stop at the nearer limit, as 9.3e18 does at about 9.22e18. A text must
    // parse as a whole: "1.5" into an integer gives 0, not 1, while "$1F" is hexadecimal, 16 + 15
    // = 31. A decimal comma gives 0.0 in either locale. Numbers are true only above zero, so -5 is
    // false. Floats become text with 15 significant digits, which is why 1/3 ends after fifteen
    // threes.
    const TCase cases[] = {
        // into an integer
        {pvtInteger, TParameterValue(-7), TParameterValue(-7)},
        {pvtInteger, Integer64(kMin), Integer64(kMin)},
        {pvtInteger, TParameterValue(-2.7), TParameterValue(-2)},
        {pvtInteger, TParameterValue(2.9999), TParameterValue(2)},
        {pvtInteger, TParameterValue(nan), TParameterValue(0)},
        {pvtInteger, TParameterValue(inf), Integer64(kMax)},
        {pvtInteger, TParameterValue(-1e300), Integer64(kMin)},
        {pvtInteger, TParameterValue(9.3e18), Integer64(kMax)},
        {pvtInteger, TParameterValue(true), TParameterValue(1)},
        {pvtInteger, TParameterValue(false), TParameterValue(0)},
        {pvtInteger, TParameterValue(u"42"_s), TParameterValue(42)},
        {pvtInteger, TParameterValue(u"-13"_s), TParameterValue(-13)},
        {pvtInteger, TParameterValue(u"$1F"_s), TParameterValue(31)},
        {pvtInteger, TParameterValue(u"5000000000"_s), Integer64(5000000000LL)},
        {pvtInteger, TParameterValue(u"99999999999999999999"_s), Integer64(kMax)},
        {pvtInteger, TParameterValue(u"-99999999999999999999"_s), Integer64(kMin)},
        {pvtInteger, TParameterValue(u"1.5"_s), TParameterValue(0)},
        {pvtInteger, TParameterValue(u"abc"_s), TParameterValue(0)},
        {pvtInteger, TParameterValue(u"-"_s), TParameterValue(0)},
        {pvtInteger, trigger, TParameterValue(1)},
        // into a float
        {pvtFloat, Integer64(5000000000LL), TParameterValue(5e9)},
        {pvtFloat, TParameterValue(0.25), TParameterValue(0.25)},
        {pvtFloat, TParameterValue(true), TParameterValue(1.0)},
        {pvtFloat, TParameterValue(false), TParameterValue(0.0)},
        {pvtFloat, TParameterValue(u"1.5"_s), TParameterValue(1.5)},
        {pvtFloat, TParameterValue(u"-2e-3"_s), TParameterValue(-0.002)},
        {pvtFloat, TParameterValue(u"1,5"_s), TParameterValue(0.0)},
        {pvtFloat, TParameterValue(u"1,000.5"_s), TParameterValue(0.0)},
        {pvtFloat, TParameterValue(u"loud"_s), TParameterValue(0.0)},
        {pvtFloat, trigger, TParameterValue(1.0)},
        // into a Boolean
        {pvtBoolean, TParameterValue(3), TParameterValue(true)},
        {pvtBoolean, TParameterValue(0), TParameterValue(false)},
        {pvtBoolean, TParameterValue(-5), TParameterValue(false)},
        {pvtBoolean, TParameterValue(0.001), TParameterValue(true)},
        {pvtBoolean, TParameterValue(-0.5), TParameterValue(false)},
        {pvtBoolean, TParameterValue(nan), TParameterValue(false)},
        {pvtBoolean, TParameterValue(true), TParameterValue(true)},
        {pvtBoolean, TParameterValue(u"1"_s), TParameterValue(true)},
        {pvtBoolean, TParameterValue(u"TRUE"_s), TParameterValue(true)},
        {pvtBoolean, TParameterValue(u"True"_s), TParameterValue(true)},
        {pvtBoolean, TParameterValue(u"yes"_s), TParameterValue(false)},
        {pvtBoolean, TParameterValue(u"on"_s), TParameterValue(false)},
        {pvtBoolean, TParameterValue(u"2"_s), TParameterValue(false)},
        {pvtBoolean, trigger, TParameterValue(true)},
        // into a text
        {pvtString, Integer64(kMin), TParameterValue(u"-9223372036854775808"_s)},
        {pvtString, TParameterValue(0.1), TParameterValue(u"0.1"_s)},
        {pvtString, TParameterValue(-1234.5), TParameterValue(u"-1234.5"_s)},
        {pvtString, TParameterValue(3.0), TParameterValue(u"3"_s)},
        {pvtString, TParameterValue(1.0 / 3.0), TParameterValue(u"0.333333333333333"_s)},
        {pvtString, TParameterValue(true), TParameterValue(u"true"_s)},
        {pvtString, TParameterValue(false), TParameterValue(u"false"_s)},
        {pvtString, TParameterValue(u"State/On Air"_s), TParameterValue(u"State/On Air"_s)},
        {pvtString, trigger, TParameterValue(u"(Trigger)"_s)},
        // into a trigger: nothing to convert
        {pvtTrigger, TParameterValue(5), trigger},
        {pvtTrigger, TParameterValue(u"x"_s), trigger},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Describe(c.Source) + " into " + std::to_string(int(c.Target)));
        TParameterValue target = TParameterValue::Create(c.Target);
        // Proves that the flag seen after Assign was set by Assign and not already by Create. A
        // failure here ends the whole test, so later rows are not run.
        ASSERT_FALSE(target.IsSet);
        target.Assign(c.Source);
        EXPECT_TRUE(target.IsSet);
        EXPECT_EQ(target.ValueType, c.Target);
        EXPECT_TRUE(target.Equals(c.Expected)) << Describe(target);
    }
}

TEST(ParameterValue, ConversionsKeepTheTargetKindAndOtherPayloads)
{
    TParameterValue value = TParameterValue::NewFloat();
    // Payloads of other kinds get recognisable values first; an Assign that cleared or filled more
    // than the float payload would change the 77 or the 4.
    value.IntegerValue = 77;
    value.EnumValue = 4;
    value.Assign(TParameterValue(u"2.5"_s));
    EXPECT_EQ(value.FloatValue, 2.5);
    EXPECT_EQ(value.IntegerValue, 77);
    EXPECT_EQ(value.EnumValue, 4);

    TParameterValue text = TParameterValue::NewString();
    EXPECT_FALSE(text.IsSet);
    text.Assign(TParameterValue(QString()));
    EXPECT_TRUE(text.IsSet) << "an empty source sets the value all the same";

    // An int widened without its sign would arrive as 4294967295.
    EXPECT_EQ(TParameterValue(-1).IntegerValue, std::int64_t(-1)) << "sign-extended";
    EXPECT_TRUE(TParameterValue(1).IsSet);
    EXPECT_EQ(TParameterValue(0.5f).ValueType, pvtFloat);
}

// The As accessors demand the exact kind and throw otherwise, even where a conversion exists:
// AsFloat refuses the integer 12 that ToFloat turns into 12.0. The To methods follow the same
// rules as the conversion table, for example -3.9 to -3.
TEST(ParameterValue, CheckedAccessorsAndConversions)
{
    const TParameterValue number(12);
    EXPECT_THROW(number.AsBoolean(), EParameterAssertion);
    EXPECT_THROW(number.AsString(), EParameterAssertion);
    EXPECT_THROW(number.AsFloat(), EParameterAssertion);
    EXPECT_EQ(number.AsInteger(), 12);
    EXPECT_TRUE(number.ToBoolean());
    EXPECT_EQ(number.ToString(), u"12"_s);
    EXPECT_EQ(number.ToFloat(), 12.0);
    EXPECT_THROW(TParameterValue(u"x"_s).AsInteger(), EParameterAssertion);
    EXPECT_EQ(TParameterValue(u"x"_s).AsString(), u"x"_s);
    EXPECT_EQ(TParameterValue(-3.9).ToInteger(), -3);
    EXPECT_EQ(TParameterValue::NewTrigger().ToString(), u"(Trigger)"_s);
}

TEST(ParameterValue, Equality)
{
    struct TCase {
        TParameterValue A;
        TParameterValue B;
        bool Equal;
    };
    // Agrees with TParameterValue(1) in kind and integer payload but has a stray text. The row
    // expecting equality shows that Equals looks only at the payload belonging to the kind.
    TParameterValue unsetInteger = TParameterValue::NewInteger();
    unsetInteger.IntegerValue = 1;
    unsetInteger.StringValue = u"different"_s;
    // The kind counts before the number, so 1 and 1.0 differ. Floats are compared without
    // tolerance and texts with regard to case.
    const TCase cases[] = {
        {TParameterValue(1), TParameterValue(1.0), false},
        {TParameterValue(1), unsetInteger, true},
        {TParameterValue(0.1 + 0.2), TParameterValue(0.3), false},
        {TParameterValue(std::numeric_limits<double>::quiet_NaN()), TParameterValue(std::numeric_limits<double>::quiet_NaN()), false},
        {TParameterValue(u"On Air"_s), TParameterValue(u"on air"_s), false},
        {TParameterValue(u"On Air"_s), TParameterValue(u"On Air"_s), true},
        {TParameterValue(true), TParameterValue(false), false},
        {TParameterValue::NewTrigger(), TParameterValue::NewTrigger(), true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(Describe(c.A) + " vs " + Describe(c.B));
        EXPECT_EQ(c.A.Equals(c.B), c.Equal);
        // Swapping the operands checks symmetry, which a comparison reading the kind from one side
        // only could break.
        EXPECT_EQ(c.B.Equals(c.A), c.Equal);
    }
}

TEST(ParameterValue, DocumentTreeForm)
{
    // The temporary returned by CreatePersistentNumber owns the node until the end of the full
    // statement, so the raw pointer stays valid during the call. Numbers in the tree come back as
    // floats, hence an integer does not survive a round trip as an integer.
    const TParameterValue fromNumber = TParameterValue::FromPersistentStorage(CreatePersistentNumber(3).get());
    EXPECT_EQ(fromNumber.ValueType, pvtFloat);
    EXPECT_TRUE(fromNumber.IsSet);
    EXPECT_FALSE(fromNumber.Equals(TParameterValue(3)));
    EXPECT_TRUE(fromNumber.Equals(TParameterValue(3.0)));
    EXPECT_TRUE(TParameterValue::FromPersistentStorage(CreatePersistentString(u"PFL"_s).get()).Equals(TParameterValue(u"PFL"_s)));
    EXPECT_TRUE(TParameterValue::FromPersistentStorage(CreatePersistentBoolean(true).get()).Equals(TParameterValue(true)));
    // The explicit Ref type gives the braced list a single element type. The last entry is an
    // empty reference, so a null pointer must raise the same error as a null, array or object
    // node.
    for (const Ref<IPersistentStorage>& node :
         {Ref<IPersistentStorage>(CreatePersistentNull()), Ref<IPersistentStorage>(CreatePersistentArray()),
          Ref<IPersistentStorage>(CreatePersistentObject()), Ref<IPersistentStorage>()}) {
        // A try block instead of EXPECT_THROW lets the message be compared as well. ADD_FAILURE
        // does not leave the loop, so the remaining nodes are still tried.
        try {
            TParameterValue::FromPersistentStorage(node.get());
            ADD_FAILURE() << "no parameter value in this node";
        } catch (const EParameterDataType& e) {
            EXPECT_EQ(e.Message(), u"Invalid data type"_s);
        }
    }

    // 5000000000 does not fit in 32 bits but is exact as a double, so a narrowing on the way out
    // would show.
    EXPECT_EQ(Integer64(5000000000LL).ToPersistentStorage()->AsNumber()->GetValue(), 5e9);
    EXPECT_EQ(TParameterValue(0.5).ToPersistentStorage()->AsNumber()->GetValue(), 0.5);
    EXPECT_TRUE(TParameterValue(true).ToPersistentStorage()->AsBoolean()->GetValue());
    EXPECT_EQ(TParameterValue(u"Execute"_s).ToPersistentStorage()->AsString()->GetValue(), u"Execute"_s);
    // A trigger has no payload to store and yields an empty reference, which callers must check
    // before using the node.
    EXPECT_FALSE(TParameterValue::NewTrigger().ToPersistentStorage());
}

TEST(ParameterValue, NewIntegerDefinitionSpansZeroToOne)
{
    // The bounds 0 and 1 are present although IntegerRangeSet is false, so code must consult the
    // flag to tell these defaults from a range somebody set.
    const TParameterValueDefinition integer = TParameterValueDefinition::NewInteger();
    EXPECT_EQ(integer.ValueType, pvtInteger);
    EXPECT_EQ(integer.IntegerDefaultLow, 0);
    EXPECT_EQ(integer.IntegerDefaultHigh, 1);
    EXPECT_FALSE(integer.IntegerRangeSet);
}
