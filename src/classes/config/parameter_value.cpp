/*
 * Holds a parameter value tagged with its kind, converts it between kinds and moves it to and from
 * persistent storage. Assign is the centre: it keeps the kind of the target and converts the
 * source into it, and the To methods work by assigning into a fresh value of the kind they want.
 * The As methods convert nothing and throw on a different kind. Conversions report no failure;
 * text or numbers that do not fit give a fallback such as 0 or the end of the range.
 */
#include "classes/config/parameter_value.h"

#include "classes/json/document_tree.h"
#include "classes/json/json_writer.h"
#include "classes/texts/value_text.h"

#include <cmath>
#include <limits>

using namespace Qt::Literals::StringLiterals;

namespace {

constexpr std::int64_t kInt64Min = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kInt64Max = std::numeric_limits<std::int64_t>::max();
// 2^63: the first double above the 64-bit range.
constexpr double kTwoTo63 = 9223372036854775808.0;

// Converting a double outside the 64-bit range is undefined in C++, so NaN and both ends are
// handled before the cast. Fractions are cut toward zero: 2.9 gives 2 and -2.9 gives -2.
std::int64_t FloatToInteger(double iValue)
{
    if (std::isnan(iValue))
        return 0;
    if (iValue >= kTwoTo63)
        return kInt64Max;
    // Strictly less, unlike the upper test: -2^63 is itself a valid 64-bit integer, while 2^63 is
    // not.
    if (iValue < -kTwoTo63)
        return kInt64Min;
    return std::int64_t(std::trunc(iValue));
}

// A decimal or hexadecimal whole number; decimal texts beyond 64 bits give the nearest end of
// the range, anything else that is no number 0.
std::int64_t TextToInteger(const QString& iText)
{
    std::int64_t value = 0;
    if (TryStrToInt64(iText, value))
        return value;
    const QString text = iText.trimmed();
    qsizetype digits = 0;
    const bool negative = text.startsWith(u'-');
    if (negative || text.startsWith(u'+'))
        digits = 1;
    // An empty text or a lone sign would pass the loop below without a single digit and be taken
    // for an overflow.
    if (digits == text.size())
        return 0;
    for (qsizetype i = digits; i < text.size(); ++i)
        if (text[i] < u'0' || text[i] > u'9')
            return 0;
    // Only digits remain, yet the conversion above refused them, so the number is too large:
    // "-99999999999999999999" gives kInt64Min.
    return negative ? kInt64Min : kInt64Max;
}

// "." is the only decimal separator: "1,5" is no number here.
double TextToFloat(const QString& iText)
{
    if (iText.contains(u','))
        return 0.0;
    double value = 0;
    return TryStrToDoubleAnySep(iText, value) ? value : 0.0;
}

[[noreturn]] void WrongKind(const char* iKind)
{
    throw EParameterAssertion(u"Assertion failed: the parameter value is not %1"_s.arg(QLatin1String(iKind)));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TParameterValueDefinition

TParameterValueDefinition TParameterValueDefinition::NewInteger()
{
    TParameterValueDefinition definition(pvtInteger);
    definition.IntegerDefaultLow = 0;
    definition.IntegerDefaultHigh = 1;
    return definition;
}

TParameterValueDefinition TParameterValueDefinition::NewIntegerWithRange(std::int64_t iRangeLow,
                                                                         std::int64_t iRangeHigh)
{
    TParameterValueDefinition definition(pvtInteger);
    definition.IntegerDefaultLow = iRangeLow;
    definition.IntegerDefaultHigh = iRangeHigh;
    definition.IntegerRangeSet = true;
    definition.IntegerRangeLow = iRangeLow;
    definition.IntegerRangeHigh = iRangeHigh;
    return definition;
}

TParameterValueDefinition TParameterValueDefinition::NewFloat()
{
    TParameterValueDefinition definition(pvtFloat);
    definition.FloatDefaultLow = 0.0;
    definition.FloatDefaultHigh = 1.0;
    return definition;
}

TParameterValueDefinition TParameterValueDefinition::NewFloatWithRange(double iRangeLow, double iRangeHigh)
{
    // The same two bounds serve as defaults and as range. Their order is not checked, so the
    // caller passes the lower one first.
    TParameterValueDefinition definition(pvtFloat);
    definition.FloatDefaultLow = iRangeLow;
    definition.FloatDefaultHigh = iRangeHigh;
    definition.FloatRangeSet = true;
    definition.FloatRangeLow = iRangeLow;
    definition.FloatRangeHigh = iRangeHigh;
    return definition;
}

TParameterValueDefinition TParameterValueDefinition::NewBoolean()
{
    return TParameterValueDefinition(pvtBoolean);
}

TParameterValueDefinition TParameterValueDefinition::NewString()
{
    return TParameterValueDefinition(pvtString);
}

TParameterValueDefinition TParameterValueDefinition::NewTrigger()
{
    return TParameterValueDefinition(pvtTrigger);
}

// ---------------------------------------------------------------------------------------------
// TParameterValue

TParameterValue TParameterValue::Create(TParameterValueType iValueType)
{
    TParameterValue value;
    value.ValueType = iValueType;
    return value;
}

std::int64_t TParameterValue::AsInteger() const
{
    if (ValueType != pvtInteger)
        WrongKind("an integer");
    return IntegerValue;
}

double TParameterValue::AsFloat() const
{
    if (ValueType != pvtFloat)
        WrongKind("a float");
    return FloatValue;
}

bool TParameterValue::AsBoolean() const
{
    if (ValueType != pvtBoolean)
        WrongKind("a Boolean");
    return BooleanValue;
}

QString TParameterValue::AsString() const
{
    if (ValueType != pvtString)
        WrongKind("a string");
    return StringValue;
}

std::int64_t TParameterValue::ToInteger() const
{
    // The temporary has the kind that AsInteger demands, so that call does not throw, and this
    // value stays unchanged.
    TParameterValue result = NewInteger();
    result.Assign(*this);
    return result.AsInteger();
}

double TParameterValue::ToFloat() const
{
    TParameterValue result = NewFloat();
    result.Assign(*this);
    return result.AsFloat();
}

bool TParameterValue::ToBoolean() const
{
    TParameterValue result = NewBoolean();
    result.Assign(*this);
    return result.AsBoolean();
}

QString TParameterValue::ToString() const
{
    TParameterValue result = NewString();
    result.Assign(*this);
    return result.AsString();
}

void TParameterValue::Assign(const TParameterValue& iOther)
{
    // The outer switch picks the target's kind, which Assign does not change, the inner one the
    // source's. A new kind needs a case in each of them.
    switch (ValueType) {
    case pvtInteger:
        switch (iOther.ValueType) {
        case pvtInteger: IntegerValue = iOther.IntegerValue; break;
        case pvtFloat: IntegerValue = FloatToInteger(iOther.FloatValue); break;
        case pvtBoolean: IntegerValue = iOther.BooleanValue ? 1 : 0; break;
        case pvtString: IntegerValue = TextToInteger(iOther.StringValue); break;
        case pvtTrigger: IntegerValue = 1; break;
        }
        break;
    case pvtFloat:
        switch (iOther.ValueType) {
        case pvtInteger: FloatValue = double(iOther.IntegerValue); break;
        case pvtFloat: FloatValue = iOther.FloatValue; break;
        case pvtBoolean: FloatValue = iOther.BooleanValue ? 1.0 : 0.0; break;
        case pvtString: FloatValue = TextToFloat(iOther.StringValue); break;
        case pvtTrigger: FloatValue = 1.0; break;
        }
        break;
    case pvtBoolean:
        switch (iOther.ValueType) {
        // Only numbers above zero are true: -1 gives false. A float of 0.5 gives true here,
        // although it becomes 0 as an integer.
        case pvtInteger: BooleanValue = iOther.IntegerValue > 0; break;
        case pvtFloat: BooleanValue = iOther.FloatValue > 0.0; break;
        case pvtBoolean: BooleanValue = iOther.BooleanValue; break;
        case pvtString:
            // The text is not trimmed, and no other number counts: "TRUE" is true, " true" and "2"
            // are false.
            BooleanValue = iOther.StringValue == u"1"_s || iOther.StringValue.toLower() == u"true"_s;
            break;
        case pvtTrigger: BooleanValue = true; break;
        }
        break;
    case pvtString:
        switch (iOther.ValueType) {
        case pvtInteger: StringValue = QString::number(iOther.IntegerValue); break;
        case pvtFloat: StringValue = FormatGeneralNumber(iOther.FloatValue, u"."_s); break;
        case pvtBoolean: StringValue = BoolToTrueFalse(iOther.BooleanValue); break;
        case pvtString: StringValue = iOther.StringValue; break;
        // This text does not convert back: a trigger gives 1 as an integer, but "(Trigger)" gives
        // 0.
        case pvtTrigger: StringValue = u"(Trigger)"_s; break;
        }
        break;
    case pvtTrigger:
        // A trigger stores no value; that it was assigned shows only in IsSet below.
        break;
    }
    IsSet = true;
}

bool TParameterValue::Equals(const TParameterValue& iOther) const
{
    // Nothing is converted, so integer 1 and float 1.0 differ. IsSet plays no part.
    if (ValueType != iOther.ValueType)
        return false;
    switch (ValueType) {
    case pvtInteger: return IntegerValue == iOther.IntegerValue;
    // Exact comparison without tolerance; NaN is unequal even to itself.
    case pvtFloat: return FloatValue == iOther.FloatValue;
    case pvtBoolean: return BooleanValue == iOther.BooleanValue;
    case pvtString: return StringValue == iOther.StringValue;
    case pvtTrigger: return true;
    }
    return false;
}

TParameterValue TParameterValue::FromPersistentStorage(IPersistentStorage* iStorage)
{
    // A null pointer is treated like a stored null and ends in the exception of the default
    // branch.
    const TPersistentType type = iStorage ? iStorage->GetType() : ptNull;
    switch (type) {
    case ptNumber: return TParameterValue(iStorage->AsNumber()->GetValue());
    case ptString: return TParameterValue(iStorage->AsString()->GetValue());
    case ptBoolean: return TParameterValue(iStorage->AsBoolean()->GetValue());
    default: throw EParameterDataType(u"Invalid data type"_s);
    }
}

Ref<IPersistentStorage> TParameterValue::ToPersistentStorage() const
{
    switch (ValueType) {
    // Storage has one number type, so the integer passes through a double, which is exact for
    // whole numbers up to 2^53.
    case pvtInteger: return CreatePersistentNumber(double(IntegerValue));
    case pvtFloat: return CreatePersistentNumber(FloatValue);
    case pvtBoolean: return CreatePersistentBoolean(BooleanValue);
    case pvtString: return CreatePersistentString(StringValue);
    // A trigger has nothing to store, so callers must expect a null result; FromPersistentStorage
    // throws when given one.
    case pvtTrigger: return nullptr;
    }
    return nullptr;
}
