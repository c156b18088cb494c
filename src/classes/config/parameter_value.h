#pragma once
// Named, typed parameter values: the state values and commands components offer to the logic
// engine ("State/On Air", "Execute", a playlist's "Mode") and that remotes and the REST
// interface read and write.
//
// TParameterValueDefinition says what kind of value a parameter takes and its ranges,
// TParameterValue carries one value of one of five kinds with conversions between them, and
// TParameterInfo names a parameter. All three are plain values, copied by assignment; any
// thread.
//
// Numbers cross to and from text with "." as decimal separator whatever the locale: the texts
// go to remotes and scripts, not to the user.
#include "classes/system/exception.h"
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <cstdint>

class IPersistentStorage;

enum TParameterValueType : int { pvtInteger, pvtFloat, pvtBoolean, pvtString, pvtTrigger };
enum TParameterAccess : int { paRead, paWrite, paReadWrite };

// A value asked for as a kind it is not (AsBoolean of an integer value, say): a programming
// error of the caller.
SENDALON_EXCEPTION(EParameterAssertion, Exception);
// A document-tree node that holds no parameter value: "Invalid data type".
SENDALON_EXCEPTION(EParameterDataType, Exception);

struct TParameterValueDefinition {
    TParameterValueType ValueType = pvtInteger;
    std::int64_t IntegerDefaultLow = 0;
    std::int64_t IntegerDefaultHigh = 0;
    bool IntegerRangeSet = false;
    std::int64_t IntegerRangeLow = 0;
    std::int64_t IntegerRangeHigh = 0;
    double FloatDefaultLow = 0;
    double FloatDefaultHigh = 0;
    bool FloatRangeSet = false;
    double FloatRangeLow = 0;
    double FloatRangeHigh = 0;
    QString StringPickList;
    QString CaptionMapping;

    TParameterValueDefinition() = default;
    // Only the kind set; every other field zero or empty.
    explicit TParameterValueDefinition(TParameterValueType iValueType) : ValueType(iValueType) {}
    static TParameterValueDefinition Create(TParameterValueType iValueType)
    {
        return TParameterValueDefinition(iValueType);
    }

    // An integer whose usual span is 0 to 1.
    static TParameterValueDefinition NewInteger();
    // An integer limited to iRangeLow .. iRangeHigh, which is also its usual span.
    static TParameterValueDefinition NewIntegerWithRange(std::int64_t iRangeLow, std::int64_t iRangeHigh);
    // A float whose usual span is 0.0 to 1.0.
    static TParameterValueDefinition NewFloat();
    static TParameterValueDefinition NewFloatWithRange(double iRangeLow, double iRangeHigh);
    static TParameterValueDefinition NewBoolean();
    static TParameterValueDefinition NewString();
    static TParameterValueDefinition NewTrigger();
};

struct TParameterValue {
    TParameterValueType ValueType = pvtInteger;
    // A value has been given: the New* functions leave it false; the conversions from plain
    // values and Assign set it.
    bool IsSet = false;
    std::int64_t IntegerValue = 0;
    double FloatValue = 0;
    bool BooleanValue = false;
    QString StringValue;
    // Carried along for the callers that use it; no conversion reads or writes it.
    std::int32_t EnumValue = 0;

    TParameterValue() = default;
    // Given values, IsSet true. Inline: a message carrying a value needs nothing else of this unit.
    TParameterValue(std::int32_t iValue) : ValueType(pvtInteger), IsSet(true), IntegerValue(iValue) {}
    TParameterValue(double iValue) : ValueType(pvtFloat), IsSet(true), FloatValue(iValue) {}
    TParameterValue(bool iValue) : ValueType(pvtBoolean), IsSet(true), BooleanValue(iValue) {}
    TParameterValue(const QString& iValue) : ValueType(pvtString), IsSet(true), StringValue(iValue) {}
    // A character pointer would silently become a Boolean.
    TParameterValue(const char*) = delete;

    // Only the kind set, IsSet false.
    static TParameterValue Create(TParameterValueType iValueType);
    static TParameterValue NewInteger() { return Create(pvtInteger); }
    static TParameterValue NewFloat() { return Create(pvtFloat); }
    static TParameterValue NewBoolean() { return Create(pvtBoolean); }
    static TParameterValue NewString() { return Create(pvtString); }
    static TParameterValue NewTrigger() { return Create(pvtTrigger); }

    // The payload of the value's own kind; EParameterAssertion for a value of another kind.
    std::int64_t AsInteger() const;
    double AsFloat() const;
    bool AsBoolean() const;
    QString AsString() const;
    // The value converted to that kind, as Assign converts it; never throws.
    std::int64_t ToInteger() const;
    double ToFloat() const;
    bool ToBoolean() const;
    QString ToString() const;

    // Converts iOther's payload into this value's kind, which stays; IsSet becomes true (a
    // trigger takes no payload but is set all the same).
    //   to integer: a float truncated toward zero (NaN gives 0, values beyond 64 bits the
    //     nearest end), a Boolean 1 or 0, a text as a 64-bit decimal or "$"/"0x" hexadecimal
    //     number (beyond 64 bits the nearest end, not a number 0), a trigger 1
    //   to float: a text with "." as decimal separator (anything else 0.0), a Boolean or
    //     trigger 1.0 or 0.0
    //   to Boolean: numbers greater than 0, the text "1" or "true" in any letter case, a trigger
    //   to text: decimal integers, floats with up to 15 significant digits and ".", "true" or
    //     "false", "(Trigger)"
    void Assign(const TParameterValue& iOther);
    // Same kind and equal payload of that kind (texts case-sensitively; two triggers are
    // always equal). IsSet and the other payloads do not count.
    bool Equals(const TParameterValue& iOther) const;

    // A number node gives a float value, a string node a string value, a Boolean node a
    // Boolean value, each set; EParameterDataType "Invalid data type" for any other node.
    static TParameterValue FromPersistentStorage(IPersistentStorage* iStorage);
    // A number node for integers and floats, a Boolean or string node; null for a trigger.
    Ref<IPersistentStorage> ToPersistentStorage() const;
};

struct TParameterInfo {
    QString ID;  // a path such as "State/On Air"
    QString Caption;
    QString Description;
    TParameterAccess Access = paRead;
    TParameterValueDefinition ValueDefinition;

    TParameterInfo() = default;
    TParameterInfo(const QString& iID, const QString& iCaption, const QString& iDescription,
                   const TParameterValueDefinition& iValueDefinition, TParameterAccess iAccess)
        : ID(iID), Caption(iCaption), Description(iDescription), Access(iAccess), ValueDefinition(iValueDefinition)
    {
    }
    static TParameterInfo Create(const QString& iID, const QString& iCaption, const QString& iDescription,
                                 const TParameterValueDefinition& iValueDefinition, TParameterAccess iAccess)
    {
        return TParameterInfo(iID, iCaption, iDescription, iValueDefinition, iAccess);
    }
};
