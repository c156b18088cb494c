/*
 * Moves values between an object's fields and variants, other objects and stored defaults, driven
 * by a field table that the class configuration builds. An operation finds its entries in that
 * table, switches on the field's kind and then reads or writes the typed storage. SetField
 * converts loose variants through the helpers at the top, while SetValue demands matching types.
 * Copies go through DoAssign, which leaves the update scope, the AfterLoad call and the raising of
 * changes to its callers. Clipboard formats are registered on first use, under a mutex in the
 * configuration.
 */
#include "classes/persist/serializable.h"

#include "classes/persist/clipboard.h"
#include "classes/json/document_tree.h"
#include "classes/xml/strings.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"

#include <QtCore/QDateTime>

#include <cmath>
#include <limits>

namespace {

// Never returns, so callers may end on it without a return value. An invalid variant has no type
// name and is reported as "Empty", for example "variant of type (Empty) into type (Int64)".
[[noreturn]] void ThrowCast(const QVariant& iValue, const char* iTarget)
{
    throw EVariantTypeCastError(QStringLiteral("Could not convert variant of type (%1) into type (%2)")
                                    .arg(QString::fromUtf8(iValue.typeName() ? iValue.typeName() : "Empty"),
                                         QString::fromUtf8(iTarget)));
}

// Booleans and texts do not count as numbers here, so the converters give them branches of their
// own and SetValue can refuse them for numeric fields.
bool IsNumeric(const QVariant& iValue)
{
    switch (iValue.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Double:
    case QMetaType::Float:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
        return true;
    default:
        return false;
    }
}

bool IsText(const QVariant& iValue)
{
    return iValue.typeId() == QMetaType::QString;
}

// A whole number from a variant: Booleans, numbers (rounded, halves to even) and decimal or
// hexadecimal texts.
std::int64_t VariantToInt64(const QVariant& iValue)
{
    if (iValue.typeId() == QMetaType::Bool)
        return iValue.toBool() ? 1 : 0;
    if (IsNumeric(iValue)) {
        if (iValue.typeId() == QMetaType::Double || iValue.typeId() == QMetaType::Float) {
            // With the default rounding mode 2.5 becomes 2 and 3.5 becomes 4.
            const double value = std::nearbyint(iValue.toDouble());
            // The range is tested in negated form so that NaN, which fails both comparisons, is
            // refused too. The upper bound is exclusive because 2^63 itself does not fit, and
            // casting a double outside the range is undefined behaviour.
            if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0))
                throw ERangeError(QStringLiteral("Range check error"));
            return std::int64_t(value);
        }
        return iValue.toLongLong();
    }
    if (IsText(iValue)) {
        std::int64_t value = 0;
        if (!TryStrToInt64(iValue.toString(), value))
            throw EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(iValue.toString()));
        return value;
    }
    ThrowCast(iValue, "Int64");
}

// Narrows only after the 64-bit value is known, so 2147483648 raises ERangeError instead of
// wrapping to a negative number.
std::int32_t VariantToInt32(const QVariant& iValue)
{
    const std::int64_t value = VariantToInt64(iValue);
    if (value < std::numeric_limits<std::int32_t>::min() || value > std::numeric_limits<std::int32_t>::max())
        throw ERangeError(QStringLiteral("Range check error"));
    return std::int32_t(value);
}

// Text that does not parse falls through to the cast error, so bad text raises
// EVariantTypeCastError here but EConvertError in VariantToInt64.
double VariantToDouble(const QVariant& iValue)
{
    if (IsNumeric(iValue))
        return iValue.toDouble();
    if (iValue.typeId() == QMetaType::Bool)
        return iValue.toBool() ? 1 : 0;
    if (IsText(iValue)) {
        double value = 0;
        if (TryStrToDoubleAnySep(iValue.toString(), value))
            return value;
    }
    ThrowCast(iValue, "Double");
}

// Texts are tried as date with time, then as date alone, and last as a plain number through
// VariantToDouble, which also raises the error when nothing fits.
TDateTime VariantToDateTime(const QVariant& iValue)
{
    if (iValue.typeId() == QMetaType::QDateTime)
        return QDateTimeToDateTime(iValue.toDateTime());
    if (IsText(iValue)) {
        TDateTime value = 0;
        if (TryISOStringToDateTime(iValue.toString(), value) || TryISOStringToDate(iValue.toString(), value))
            return value;
    }
    return VariantToDouble(iValue);
}

bool VariantToBoolean(const QVariant& iValue)
{
    if (iValue.typeId() == QMetaType::Bool)
        return iValue.toBool();
    if (IsNumeric(iValue))
        return iValue.toDouble() != 0;
    if (IsText(iValue)) {
        const QString text = iValue.toString();
        // The text is parsed twice with opposite defaults. A recognised word gives the same answer
        // both times; an unknown one returns each default, true and then false, and the mismatch
        // leads to the cast error.
        const bool asTrue = OnOffToBoolDef(text, true);
        if (asTrue == OnOffToBoolDef(text, false))
            return asTrue;
    }
    ThrowCast(iValue, "Boolean");
}

// An empty variant is refused rather than turned into an empty text, and so is a QDateTime.
QString VariantToString(const QVariant& iValue)
{
    if (IsText(iValue))
        return iValue.toString();
    if (iValue.typeId() == QMetaType::Bool)
        return BoolToTrueFalse(iValue.toBool());
    if (IsNumeric(iValue) || iValue.typeId() == QMetaType::QByteArray)
        return iValue.toString();
    ThrowCast(iValue, "UnicodeString");
}

// Takes the ordinal as 64 bits so that the range test precedes the narrowing. Valid ordinals run
// from 0 to Count() - 1: with three members 2 passes, while 3 and -1 raise ERangeError.
int CheckedOrdinal(const TFieldInfo& iInfo, std::int64_t iOrdinal)
{
    if (iOrdinal < 0 || iOrdinal >= iInfo.EnumType->Count())
        throw ERangeError(QStringLiteral("Value %1 is out of range for %2")
                              .arg(iOrdinal)
                              .arg(QString::fromUtf8(iInfo.EnumType->Name.data(), qsizetype(iInfo.EnumType->Name.size()))));
    return int(iOrdinal);
}

// Accepts three forms: a typed set value, the text form that GetField returns, and a whole number
// used as a bit mask.
TSetBits VariantToSet(const TFieldInfo& iInfo, const QVariant& iValue)
{
    if (iValue.canConvert<TSetValue>() && iValue.userType() == qMetaTypeId<TSetValue>()) {
        const TSetValue set = iValue.value<TSetValue>();
        // Enum types are compared by descriptor address. Without this test the bits of a foreign
        // enum would be taken over as unrelated members.
        if (set.Element != iInfo.EnumType)
            ThrowCast(iValue, "Set");
        return set.Bits;
    }
    if (IsText(iValue))
        return RttiSetFromText(&iInfo.SetType, iValue.toString());
    if (IsNumeric(iValue)) {
        const std::int64_t value = VariantToInt64(iValue);
        // Masks are limited to 32 bits, so the cast below cannot lose any. A fractional number has
        // already been rounded by VariantToInt64.
        if (value < 0 || value > std::int64_t(std::numeric_limits<std::uint32_t>::max()))
            throw ERangeError(QStringLiteral("Range check error"));
        // Bits beyond the enum's member count are dropped without an error: with three members, 13
        // (binary 1101) becomes 5 (binary 101).
        return TSetBits::FromInteger(std::uint32_t(value)) & TSetBits::FirstN(iInfo.EnumType->Count());
    }
    ThrowCast(iValue, "Set");
}

// Turns a missing list into an exception, so callers get a reference they can use without a null
// test.
IStrings& StringsField(const TFieldInfo& iInfo, TSerializableObject& iObject)
{
    IStrings* strings = iInfo.StringsOf(iObject);
    if (!strings)
        throw Exception(QStringLiteral("The field %1 of %2 holds no list").arg(iInfo.Key, iObject.ClassName()));
    return *strings;
}

// Same contract for nested objects. DoAssign first asks ObjectOf where a missing source object is
// acceptable, because this helper throws when there is none.
ISerializable& ObjectField(const TFieldInfo& iInfo, TSerializableObject& iObject)
{
    ISerializable* object = iInfo.RequiredObjectOf(iObject);
    if (!object)
        throw Exception(QStringLiteral("The field %1 of %2 holds no object").arg(iInfo.Key, iObject.ClassName()));
    return *object;
}

// NaN differs from itself under ==, so a plain comparison would report a change each time NaN is
// stored over NaN.
bool SameNumber(double iA, double iB)
{
    return iA == iB || (std::isnan(iA) && std::isnan(iB));
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Class configuration

TSerializableObjectClassConfig::TSerializableObjectClassConfig(const TClassInfo& iClass)
    : TUpdateObjectClassConfig(iClass), XMLNodeName(iClass.Name()), FieldTable(BuildFieldTable(iClass))
{
}

// The base class sees the attribute first. Each match overwrites the earlier value, so the
// attribute applied last wins.
void TSerializableObjectClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TUpdateObjectClassConfig::ApplyAttribute(A);
    if (auto* name = dynamic_cast<const PersistentXMLNodeNameAttribute*>(&A))
        XMLNodeName = name->fValue;
    else if (auto* useClassName = dynamic_cast<const PersistencyUseClassNameAttribute*>(&A))
        UseClassName = useClassName->fValue;
    else if (auto* format = dynamic_cast<const ClipboardFormatNameAttribute*>(&A))
        ClipboardFormatName = format->fValue;
}

// An explicit format name takes precedence over the one built from the node name. An empty node
// name is refused, since classes without one would otherwise share the bare prefix as their
// format.
QString TSerializableObjectClassConfig::XMLClipboardFormatName() const
{
    if (!ClipboardFormatName.isEmpty())
        return ClipboardFormatName;
    if (XMLNodeName.isEmpty())
        throw Exception(QStringLiteral("Assertion failure: %1 has no XML node name").arg(fClass.Name()));
    return QStringLiteral("Sendalon ") + XMLNodeName;
}

// Built on the XML name, so an explicit name carries over: "Entry" gives "Entry JSON". The suffix
// keeps the two formats apart.
QString TSerializableObjectClassConfig::JSONClipboardFormatName() const
{
    return XMLClipboardFormatName() + QStringLiteral(" JSON");
}

// The caller must hold fClipboardMutex, because the flag and both format numbers are read and
// written here without further locking.
bool TSerializableObjectClassConfig::RegisterClipboardFormats() const
{
    // Under fClipboardMutex.
    if (fClipboardFormatsRegistered)
        return true;
    // No failure is remembered: without a backend the flag stays false, and the next request tries
    // again.
    if (!GetClipboardBackend())
        return false;
    const TClipboardFormat xml = ClipboardRegisterFormat(XMLClipboardFormatName());
    const TClipboardFormat json = ClipboardRegisterFormat(JSONClipboardFormatName());
    // Nothing is stored unless both registrations succeed, so the flag guarantees that both
    // numbers are usable.
    if (xml == 0 || json == 0)
        return false;
    fClipboardFormatXML = xml;
    fClipboardFormatJSON = json;
    fClipboardFormatsRegistered = true;
    return true;
}

// Returns 0 while the formats cannot be registered, so callers must take 0 as "no format". The
// lock spans registration and read, which keeps two threads from registering at once.
std::uint16_t TSerializableObjectClassConfig::ClipboardFormatXML() const
{
    std::lock_guard lock(fClipboardMutex);
    return RegisterClipboardFormats() ? fClipboardFormatXML : 0;
}

std::uint16_t TSerializableObjectClassConfig::ClipboardFormatJSON() const
{
    std::lock_guard lock(fClipboardMutex);
    return RegisterClipboardFormats() ? fClipboardFormatJSON : 0;
}

// ---------------------------------------------------------------------------------------------
// The object

namespace {
// Turns a configuration of the wrong type into an exception during construction, before any field
// table is used.
const TSerializableObjectClassConfig& SerializableConfigOf(const TInstanceObject& iObject)
{
    if (auto* config = ClassConfigCast<TSerializableObjectClassConfig>(iObject.ClassConfig()))
        return *config;
    throw Exception(QStringLiteral("The configuration of %1 is no TSerializableObjectClassConfig").arg(iObject.ClassName()));
}
}  // namespace

// The constructor depends on this choice: under an unrelated configuration class
// SerializableConfigOf would throw.
void TSerializableObject::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TSerializableObjectClassConfig>();
}

// The base is initialised first, since its ClassConfig() is asked here. The pointer is kept to
// spare later field loops and lookups the checked cast; the object does not own the configuration,
// which must outlive it.
TSerializableObject::TSerializableObject(IInstanceData* iInstance)
    : TUpdateObject(iInstance), fSerializableConfig(&SerializableConfigOf(*this))
{
}

TSerializableObject::~TSerializableObject() = default;

// Looks up by class rather than by object, which DoAssign needs to get the table of a common
// ancestor instead of its own.
const TSerializableObjectClassConfig& TSerializableObject::GetClassConfig(const TClassInfo& iClass)
{
    return GetClassConfigAs<TSerializableObjectClassConfig>(iClass);
}

void TSerializableObject::AfterConstruction()
{
    // Only now are the fields of every descendant constructed.
    SetDefaults();
    // Runs after the defaults are set, so the base step finds the fields filled.
    TUpdateObject::AfterConstruction();
}

// Writes the fields directly and leaves fChanged alone, so defaults are not recorded as changes.
void TSerializableObject::SetDefaults()
{
    TUpdateScope update(*this);
    for (const TFieldInfo& info : fSerializableConfig->OrderedFields()) {
        switch (info.Kind) {
        case TPersistentKind::String:
        case TPersistentKind::Password:
            info.Field<QString>(*this) = info.DefaultText;
            break;
        case TPersistentKind::Integer:
            info.Field<std::int32_t>(*this) = std::int32_t(info.DefaultInteger);
            break;
        case TPersistentKind::Boolean:
        case TPersistentKind::OnOff:
            info.Field<bool>(*this) = info.DefaultInteger != 0;
            break;
        case TPersistentKind::Float:
        case TPersistentKind::DateTime:
        case TPersistentKind::Time:
        case TPersistentKind::TimeValue:
            info.Field<double>(*this) = info.DefaultNumber;
            break;
        case TPersistentKind::Color:
            info.Field<TColor>(*this) = TColor(info.DefaultInteger);
            break;
        case TPersistentKind::Enum:
            // A negative ordinal means that no default was declared; the field then keeps its
            // present value.
            if (info.DefaultOrdinal >= 0)
                info.SetOrdinal(info.Address(*this), info.DefaultOrdinal);
            break;
        case TPersistentKind::EnumSet:
        case TPersistentKind::EnumSetList:
            // Set defaults are kept as text and parsed on each call.
            info.SetSetBits(info.Address(*this), RttiSetFromText(&info.SetType, info.DefaultText));
            break;
        case TPersistentKind::Bytes:
            info.Field<QByteArray>(*this).clear();
            break;
        case TPersistentKind::Strings:
        case TPersistentKind::StringsMap:
        case TPersistentKind::Serializable:
        case TPersistentKind::BaseConfigObject:
        case TPersistentKind::ConfigObject:
            // Lists and nested objects are left as they are. Calling this on an object in use
            // therefore does not empty them.
            break;
        }
    }
}

// Returns a reference, never null: an unknown name ends in EUnknownFieldError. SetField and
// SetValue call it before touching any storage.
const TFieldInfo& TSerializableObject::GetFieldInfo(const QString& iName) const
{
    if (const TFieldInfo* info = fSerializableConfig->FindField(iName))
        return *info;
    throw EUnknownFieldError(QStringLiteral("Unknown field: %1").arg(iName));
}

void TSerializableObject::HandleTranslatedClassName(const QString&) {}

bool TSerializableObject::IsEmpty()
{
    return false;
}

// ---------------------------------------------------------------------------------------------
// Fields by name

QVariant TSerializableObject::GetField(const QString& iName)
{
    // Stays open until the value has been copied into the result.
    TReadScope read(*this);
    const TFieldInfo& info = GetFieldInfo(iName);
    switch (info.Kind) {
    case TPersistentKind::String:
    case TPersistentKind::Password:
        return info.Field<QString>(*this);
    case TPersistentKind::Integer:
        return info.Field<std::int32_t>(*this);
    case TPersistentKind::Boolean:
    case TPersistentKind::OnOff:
        return info.Field<bool>(*this);
    case TPersistentKind::Float:
    case TPersistentKind::DateTime:
    case TPersistentKind::Time:
    case TPersistentKind::TimeValue:
        return info.Field<double>(*this);
    case TPersistentKind::Color:
        // Goes out as a plain int, which SetField accepts back through VariantToInt32.
        return int(info.Field<TColor>(*this));
    case TPersistentKind::Enum:
        return qint64(info.GetOrdinal(info.Address(*this)));
    case TPersistentKind::EnumSet:
    case TPersistentKind::EnumSetList:
        // Sets leave as text here and as typed values from GetValue. SetField takes either form
        // back.
        return RttiSetToText(&info.SetType, info.GetSetBits(info.Address(*this)));
    case TPersistentKind::Bytes:
        return info.Field<QByteArray>(*this);
    case TPersistentKind::Strings:
    case TPersistentKind::StringsMap:
    case TPersistentKind::Serializable:
    case TPersistentKind::BaseConfigObject:
    case TPersistentKind::ConfigObject:
        // Lists and nested objects have no plain variant form and end in the exception below;
        // GetValue delivers them.
        break;
    }
    throw EVariantTypeCastError(QStringLiteral("Invalid variant type conversion"));
}

void TSerializableObject::SetField(const QString& iName, const QVariant& iValue)
{
    TUpdateScope update(*this);
    const TFieldInfo& info = GetFieldInfo(iName);
    // The value is converted first, so a value that does not convert leaves the field as it is.
    bool changed = false;
    // Compares before writing, so storing an equal value records no change. The new value is
    // converted while the arguments are evaluated, before this body can touch the field.
    const auto store = [&](auto& ioField, const auto& iNew) {
        if (!(ioField == iNew)) {
            ioField = iNew;
            changed = true;
        }
    };
    switch (info.Kind) {
    case TPersistentKind::String:
    case TPersistentKind::Password:
        store(info.Field<QString>(*this), VariantToString(iValue));
        break;
    case TPersistentKind::Integer:
        store(info.Field<std::int32_t>(*this), VariantToInt32(iValue));
        break;
    case TPersistentKind::Boolean:
    case TPersistentKind::OnOff:
        store(info.Field<bool>(*this), VariantToBoolean(iValue));
        break;
    case TPersistentKind::Float:
    case TPersistentKind::Time:
    case TPersistentKind::TimeValue:
    case TPersistentKind::DateTime: {
        // Only DateTime fields take a QDateTime or an ISO text; the other three kinds need a
        // Boolean, a number or a numeric text.
        const double value =
            info.Kind == TPersistentKind::DateTime ? VariantToDateTime(iValue) : VariantToDouble(iValue);
        double& field = info.Field<double>(*this);
        // Bypasses store because its == would treat NaN as a change.
        if (!SameNumber(field, value)) {
            field = value;
            changed = true;
        }
        break;
    }
    case TPersistentKind::Color:
        store(info.Field<TColor>(*this), TColor(VariantToInt32(iValue)));
        break;
    case TPersistentKind::Enum: {
        // A text must hold the ordinal, so "2" works but a member's name raises EConvertError. A
        // typed TEnumValue is refused as well; that one belongs to SetValue.
        const int ordinal = CheckedOrdinal(info, VariantToInt64(iValue));
        if (info.GetOrdinal(info.Address(*this)) != ordinal) {
            info.SetOrdinal(info.Address(*this), ordinal);
            changed = true;
        }
        break;
    }
    case TPersistentKind::EnumSet:
    case TPersistentKind::EnumSetList: {
        const TSetBits bits = VariantToSet(info, iValue);
        if (!(info.GetSetBits(info.Address(*this)) == bits)) {
            info.SetSetBits(info.Address(*this), bits);
            changed = true;
        }
        break;
    }
    case TPersistentKind::Bytes:
        // Tested explicitly because QVariant would also convert a number, turning 12 into the two
        // bytes "12".
        if (iValue.typeId() != QMetaType::QByteArray && !IsText(iValue))
            ThrowCast(iValue, "TBytes");
        store(info.Field<QByteArray>(*this), iValue.toByteArray());
        break;
    case TPersistentKind::Strings:
    case TPersistentKind::StringsMap:
    case TPersistentKind::Serializable:
    case TPersistentKind::BaseConfigObject:
    case TPersistentKind::ConfigObject:
        throw EVariantTypeCastError(QStringLiteral("Invalid variant type conversion"));
    }
    // Adds this field's change bits to those already gathered, so several calls within one outer
    // update do not erase each other's record.
    if (changed)
        fChanged |= info.Change;
}

// Keeps the type that GetField flattens away: enums and sets carry their enum type, lists and
// objects come as references.
TValue TSerializableObject::GetValue(const QString& iName)
{
    TReadScope read(*this);
    const TFieldInfo& info = GetFieldInfo(iName);
    switch (info.Kind) {
    case TPersistentKind::Enum:
        return QVariant::fromValue(TEnumValue{info.EnumType, info.GetOrdinal(info.Address(*this))});
    case TPersistentKind::EnumSet:
    case TPersistentKind::EnumSetList:
        return QVariant::fromValue(TSetValue{info.EnumType, info.GetSetBits(info.Address(*this))});
    case TPersistentKind::Strings:
    case TPersistentKind::StringsMap:
        // Hands out the live list, not a copy. Edits through it reach this object after the read
        // scope has closed. A missing list gives an empty reference, not an exception.
        return QVariant::fromValue(TStringsValue{Ref<IStrings>(info.StringsOf(*this))});
    case TPersistentKind::Serializable:
    case TPersistentKind::BaseConfigObject:
    case TPersistentKind::ConfigObject:
        // Also the live object, so the caller shares it with this one; use Clone for an
        // independent copy.
        return QVariant::fromValue(TSerializableValue{Ref<ISerializable>(info.RequiredObjectOf(*this))});
    default:
        // GetField opens its own read scope inside this one, so read scopes on the same object
        // must be able to nest.
        return GetField(iName);
    }
}

// Strict counterpart of SetField: apart from number types, the variant must already have the
// field's type. It does not compare with the old value, so storing an equal value still records a
// change.
void TSerializableObject::SetValue(const QString& iName, const TValue& iValue)
{
    TUpdateScope update(*this);
    const TFieldInfo& info = GetFieldInfo(iName);
    const auto mismatch = [] { throw EVariantTypeCastError(QStringLiteral("Invalid class typecast")); };
    const bool number = IsNumeric(iValue);
    switch (info.Kind) {
    case TPersistentKind::String:
    case TPersistentKind::Password:
        if (!IsText(iValue))
            mismatch();
        info.Field<QString>(*this) = iValue.toString();
        break;
    case TPersistentKind::Integer:
        if (!number)
            mismatch();
        // Any number type will do, within range: 2.5 is stored as 2, while true and "2" are
        // refused before this line.
        info.Field<std::int32_t>(*this) = VariantToInt32(iValue);
        break;
    case TPersistentKind::Boolean:
    case TPersistentKind::OnOff:
        // Numbers and words such as those SetField understands are refused here.
        if (iValue.typeId() != QMetaType::Bool)
            mismatch();
        info.Field<bool>(*this) = iValue.toBool();
        break;
    case TPersistentKind::Float:
    case TPersistentKind::DateTime:
    case TPersistentKind::Time:
    case TPersistentKind::TimeValue:
        // Date fields take only numbers here; a QDateTime or an ISO text is a mismatch.
        if (!number)
            mismatch();
        info.Field<double>(*this) = iValue.toDouble();
        break;
    case TPersistentKind::Color:
        if (!number)
            mismatch();
        info.Field<TColor>(*this) = TColor(VariantToInt32(iValue));
        break;
    case TPersistentKind::Enum: {
        int ordinal = 0;
        if (iValue.userType() == qMetaTypeId<TEnumValue>()) {
            const TEnumValue value = iValue.value<TEnumValue>();
            // An ordinal from another enum could lie in range and still name the wrong member, so
            // the type is compared before the ordinal.
            if (value.Type != info.EnumType)
                mismatch();
            ordinal = CheckedOrdinal(info, value.Ordinal);
        } else if (number) {
            ordinal = CheckedOrdinal(info, VariantToInt64(iValue));
        } else {
            mismatch();
        }
        info.SetOrdinal(info.Address(*this), ordinal);
        break;
    }
    case TPersistentKind::EnumSet:
    case TPersistentKind::EnumSetList:
        // Texts and masks are refused, although VariantToSet could read them. That function is
        // still used for its check of the element type.
        if (iValue.userType() != qMetaTypeId<TSetValue>())
            mismatch();
        info.SetSetBits(info.Address(*this), VariantToSet(info, iValue));
        break;
    case TPersistentKind::Bytes:
        if (iValue.typeId() != QMetaType::QByteArray)
            mismatch();
        info.Field<QByteArray>(*this) = iValue.toByteArray();
        break;
    case TPersistentKind::Strings:
    case TPersistentKind::StringsMap: {
        // The list the class made stays; it takes the lines of the given one.
        if (iValue.userType() != qMetaTypeId<TStringsValue>())
            mismatch();
        StringsField(info, *this).Assign(iValue.value<TStringsValue>().Strings.get());
        break;
    }
    case TPersistentKind::Serializable:
    case TPersistentKind::BaseConfigObject:
    case TPersistentKind::ConfigObject: {
        // Likewise the nested object stays and takes a copy of the given one's fields.
        if (iValue.userType() != qMetaTypeId<TSerializableValue>())
            mismatch();
        // The temporary holding the reference is gone after this statement; the raw pointer stays
        // valid because iValue holds a reference of its own.
        ISerializable* source = iValue.value<TSerializableValue>().Object.get();
        if (!source)
            mismatch();
        ISerializable& target = ObjectField(info, *this);
        // The two are the same when a value from GetValue is set back on the same object. Skipping
        // the copy avoids raising every change of the nested object for nothing.
        if (&target != source)
            target.AssignCopy(source);
        break;
    }
    }
    // Mismatches have thrown by now, so a refused value leaves no change recorded.
    fChanged |= info.Change;
}

// ---------------------------------------------------------------------------------------------
// Clear, assign, clone

void TSerializableObject::Clear()
{
    // DoClear is empty at this level, so the fields keep their values, and no changes are raised
    // here.
    TUpdateScope update(*this);
    DoClear();
}

void TSerializableObject::DoClear() {}

// Called by Assign and AdoptLoaded once the fields are filled, while the update is still open and
// before the changes are raised. AssignCopy does not call it.
void TSerializableObject::AfterLoad() {}

// Treats the source like loaded data: nested objects are assigned the same way, and AfterLoad runs
// before the changes are raised.
void TSerializableObject::Assign(ISerializable* iItem)
{
    TUpdateScope update(*this);
    DoAssign(iItem, false);
    AfterLoad();
    RaiseAllChanges();
}

// Copies without the AfterLoad step, here and in nested objects, which receive AssignCopy in turn.
void TSerializableObject::AssignCopy(ISerializable* iSource)
{
    TUpdateScope update(*this);
    DoAssign(iSource, true);
    RaiseAllChanges();
}

// The caller must hold the update scope and raise the changes. iCopy only decides whether nested
// objects get AssignCopy or Assign.
void TSerializableObject::DoAssign(ISerializable* iSource, bool iCopy)
{
    if (!iSource)
        throw Exception(QStringLiteral("Nothing to assign to %1").arg(ClassName()));
    TSerializableObject& source = *iSource->GetImplementor();
    // Returns before the source is locked for reading, which would be this very object, already
    // open for update.
    if (&source == this)
        return;

    // The nearest class both objects belong to.
    const TClassInfo* common = &source.GetClassInfo();
    // Climbs from the source's class until this object belongs to it. If B and C both derive from
    // A, assigning a C to a B stops at A: the fields of A are copied and those B adds keep their
    // values.
    while (common && !GetClassInfo().InheritsFrom(*common))
        common = common->Parent();
    if (!common)
        throw Exception(QStringLiteral("Assertion failure: %1 and %2 have no common class")
                            .arg(ClassName(), source.ClassName()));

    // The source is read under its own lock: a copy taken while another thread changes it
    // would otherwise tear its texts and lists.
    TReadScope read(source);
    // Uses the common class's table because the source's own may list fields that this object does
    // not have.
    for (const TFieldInfo& info : GetClassConfig(*common).OrderedFields()) {
        switch (info.Kind) {
        case TPersistentKind::String:
        case TPersistentKind::Password:
            info.Field<QString>(*this) = info.Field<QString>(source);
            break;
        case TPersistentKind::Integer:
            info.Field<std::int32_t>(*this) = info.Field<std::int32_t>(source);
            break;
        case TPersistentKind::Boolean:
        case TPersistentKind::OnOff:
            info.Field<bool>(*this) = info.Field<bool>(source);
            break;
        case TPersistentKind::Float:
        case TPersistentKind::DateTime:
        case TPersistentKind::Time:
        case TPersistentKind::TimeValue:
            info.Field<double>(*this) = info.Field<double>(source);
            break;
        case TPersistentKind::Color:
            info.Field<TColor>(*this) = info.Field<TColor>(source);
            break;
        case TPersistentKind::Enum:
            info.SetOrdinal(info.Address(*this), info.GetOrdinal(info.Address(source)));
            break;
        case TPersistentKind::EnumSet:
        case TPersistentKind::EnumSetList:
            info.SetSetBits(info.Address(*this), info.GetSetBits(info.Address(source)));
            break;
        case TPersistentKind::Bytes:
            info.Field<QByteArray>(*this) = info.Field<QByteArray>(source);
            break;
        case TPersistentKind::Strings:
        case TPersistentKind::StringsMap:
            // Copies the content into the existing list, so the two objects never share one.
            // Either side lacking a list is an exception.
            StringsField(info, *this).Assign(&StringsField(info, source));
            break;
        case TPersistentKind::Serializable:
        case TPersistentKind::BaseConfigObject:
        case TPersistentKind::ConfigObject: {
            // Asks ObjectOf so that a missing object can be told apart without an exception. When
            // this object has none either, nothing is done. Without MakeObject a missing object
            // goes on to ObjectField below.
            if (!info.ObjectOf(source) && info.MakeObject) {
                // The source never needed its object: it is empty, and so becomes ours.
                if (ISerializable* target = info.ObjectOf(*this))
                    target->Load(CreatePersistentObject().get());
                break;
            }
            ISerializable& target = ObjectField(info, *this);
            ISerializable& from = ObjectField(info, source);
            // Passes the mode down, so AfterLoad runs at every level of an Assign and at none of
            // an AssignCopy.
            if (iCopy)
                target.AssignCopy(&from);
            else
                target.Assign(&from);
            break;
        }
        }
    }
}

Ref<ISerializable> TSerializableObject::CreateSameClass()
{
    // The class's own field declaration knows how to make exactly this class; the factory's
    // procedure serves classes that declare no fields of their own.
    TCreateInstanceProc create = nullptr;
    // Only the class's own attributes count: a procedure inherited from a parent would create the
    // parent's class. If several attributes carry one, the last wins.
    for (const TAttributePtr& attribute : GetClassInfo().OwnAttributes())
        if (auto* fields = dynamic_cast<const PersistentFieldsAttribute*>(attribute.get()); fields && fields->fCreate)
            create = fields->fCreate;
    if (!create)
        create = GetClassInfo().CreateProc();
    // The new object is handed out through Ref, so a class whose instances are not reference
    // counted is refused.
    if (!create || !IsRefCounted())
        throw Exception(QStringLiteral("%1 cannot be created by its class").arg(ClassName()));
    // The new object gets the same instance data as this one. The temporary from create lives to
    // the end of the statement, by which time result holds its own reference.
    Ref<ISerializable> result = QueryRef<ISerializable>(create(Instance()).get());
    if (!result)
        throw Exception(QStringLiteral("%1 cannot be created by its class").arg(ClassName()));
    return result;
}

// Source and copy have the same class, so DoAssign covers the whole field table. Lists and nested
// objects are copied, not shared.
Ref<ISerializable> TSerializableObject::Clone()
{
    Ref<ISerializable> result = CreateSameClass();
    result->AssignCopy(this);
    return result;
}

// Opens no update scope and raises nothing; AdoptLoaded does both around it. Nested objects are
// copied without their AfterLoad.
void TSerializableObject::TakeLoadedState(TSerializableObject& iLoaded)
{
    DoAssign(&iLoaded, true);
}

// Combines the two assignments: nested objects are copied as in AssignCopy, but AfterLoad runs on
// this object as in Assign, before the changes are raised.
void TSerializableObject::AdoptLoaded(TSerializableObject& iLoaded)
{
    TUpdateScope update(*this);
    TakeLoadedState(iLoaded);
    AfterLoad();
    RaiseAllChanges();
}
