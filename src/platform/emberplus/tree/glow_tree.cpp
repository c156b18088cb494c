/*
 * Builds and searches a tree of nodes, parameters and matrices, and moves its contents between the
 * codec's records and typed values. A node owns its children in a map keyed by number and keeps a
 * second index of plain pointers keyed by identifier, so adding and clearing must change both. The
 * node and parameter read methods take over the fields whose bits are set and collect those bits
 * in fFields; writing passes that set, cut down by the caller's mask, to the codec. Elements point
 * back to their tree, which supplies the text encoding in both directions, so the encoding must be
 * set before records are read or written.
 */
#include "platform/emberplus/tree/glow_tree.h"

#include <QtCore/QLocale>
#include <QtCore/QStringDecoder>
#include <QtCore/QStringEncoder>

#include <cmath>
#include <limits>
#include <unordered_set>

// A null pointer or a count of zero or less gives the empty path, which is the path of the root.
TGlowPath GlowPathFromLibrary(const int32_t* iPath, int iCount)
{
    return iCount > 0 && iPath ? TGlowPath(iPath, iPath + iCount) : TGlowPath();
}

int32_t GlowPathLast(const TGlowPath& iPath)
{
    // back() on an empty vector is undefined, so the root's path must be refused before it.
    if (iPath.empty()) {
        throw EGlowTreeError(QStringLiteral("Path is empty"));
    }
    return iPath.back();
}

// The empty case is tested first because end() - 1 is not a valid position in an empty vector.
// Example: {1, 4, 2} gives {1, 4}, and {1} gives the empty path of the root.
TGlowPath GlowPathParent(const TGlowPath& iPath)
{
    return iPath.empty() ? TGlowPath() : TGlowPath(iPath.begin(), iPath.end() - 1);
}

// Values

TGlowTreeValue TGlowTreeValue::NewInteger(int64_t iValue)
{
    // As in the other factories, the value starts from the defaults and only the tag and its own
    // member are set; the members of other kinds stay zero or empty.
    TGlowTreeValue value;
    value.ParameterType = GlowParameterType_Integer;
    value.IntegerValue = iValue;
    return value;
}

TGlowTreeValue TGlowTreeValue::NewReal(double iValue)
{
    TGlowTreeValue value;
    value.ParameterType = GlowParameterType_Real;
    value.RealValue = iValue;
    return value;
}

TGlowTreeValue TGlowTreeValue::NewString(const QString& iValue)
{
    TGlowTreeValue value;
    value.ParameterType = GlowParameterType_String;
    value.StringValue = iValue;
    return value;
}

TGlowTreeValue TGlowTreeValue::NewBoolean(bool iValue)
{
    TGlowTreeValue value;
    value.ParameterType = GlowParameterType_Boolean;
    value.BooleanValue = iValue;
    return value;
}

// A trigger has no payload, so the tag is the whole value.
TGlowTreeValue TGlowTreeValue::NewTrigger()
{
    TGlowTreeValue value;
    value.ParameterType = GlowParameterType_Trigger;
    return value;
}

TGlowTreeValue TGlowTreeValue::NewEnum(int64_t iValue)
{
    TGlowTreeValue value;
    value.ParameterType = GlowParameterType_Enum;
    value.EnumValue = iValue;
    return value;
}

TGlowTreeValue TGlowTreeValue::NewOctets(const QByteArray& iValue)
{
    TGlowTreeValue value;
    value.ParameterType = GlowParameterType_Octets;
    value.OctetsValue = iValue;
    return value;
}

// Picks the factory by the record's flag. Enumerations share the record's integer member with
// integers, so only the flag tells them apart. A flag without a case here becomes the none value
// instead of an error.
TGlowTreeValue TGlowTreeValue::FromGlowValue(const SGlowValue& iValue, QStringConverter::Encoding iEncoding)
{
    switch (iValue.flag) {
    case GlowParameterType_Integer:
        return NewInteger(iValue.integer);
    case GlowParameterType_Real:
        return NewReal(iValue.real);
    case GlowParameterType_String: {
        QStringDecoder decoder(iEncoding);
        return NewString(decoder.decode(iValue.string));
    }
    case GlowParameterType_Boolean:
        return NewBoolean(iValue.boolean);
    case GlowParameterType_Trigger:
        return NewTrigger();
    case GlowParameterType_Enum:
        return NewEnum(iValue.integer);
    case GlowParameterType_Octets:
        return NewOctets(iValue.octets);
    default:
        return NewNone();
    }
}

// The reverse of FromGlowValue: the flag is copied as it is and only the member that belongs to it
// is filled. Integers and enumerations both go into the integer member; triggers and none carry
// the flag alone.
SGlowValue TGlowTreeValue::ToGlowValue(QStringConverter::Encoding iEncoding) const
{
    SGlowValue value;
    value.flag = ParameterType;
    switch (ParameterType) {
    case GlowParameterType_Integer:
        value.integer = IntegerValue;
        break;
    case GlowParameterType_Enum:
        value.integer = EnumValue;
        break;
    case GlowParameterType_Real:
        value.real = RealValue;
        break;
    case GlowParameterType_Boolean:
        value.boolean = BooleanValue;
        break;
    case GlowParameterType_String: {
        QStringEncoder encoder(iEncoding);
        value.string = encoder.encode(StringValue);
        break;
    }
    case GlowParameterType_Octets:
        value.octets = OctetsValue;
        break;
    default:
        break;
    }
    return value;
}

QString TGlowTreeValue::ToString() const
{
    switch (ParameterType) {
    case GlowParameterType_Integer:
        return QString::number(IntegerValue);
    case GlowParameterType_Real:
        // The C locale keeps the decimal point a "." whatever the user's locale is. With 15
        // significant digits the rounding noise of a double is hidden: 0.1 + 0.2 gives "0.3". The
        // text may therefore not convert back to exactly the same double.
        return QLocale::c().toString(RealValue, 'g', 15);
    case GlowParameterType_String:
        return StringValue;
    case GlowParameterType_Boolean:
        return BooleanValue ? QStringLiteral("true") : QStringLiteral("false");
    case GlowParameterType_Trigger:
        return QStringLiteral("<Trigger>");
    case GlowParameterType_Enum:
        return QStringLiteral("<Enum %1>").arg(EnumValue);
    case GlowParameterType_Octets: {
        QString text = QStringLiteral("<Octets");
        for (char byte : OctetsValue) {
            // The cast is needed because char may be signed, and a byte of 0xFF would then be
            // formatted as -1. Each byte becomes a space and two uppercase digits, so the bytes 10
            // and 255 give "<Octets 0A FF>".
            text += QStringLiteral(" %1").arg(uint8_t(byte), 2, 16, QLatin1Char('0')).toUpper();
        }
        return text + QLatin1Char('>');
    }
    default:
        return {};
    }
}

namespace {

[[noreturn]] void Unsupported(EGlowParameterType iFrom, EGlowParameterType iTo)
{
    throw EGlowTreeError(QStringLiteral("Unsupported conversion from %1 to %2").arg(int(iFrom)).arg(int(iTo)));
}

// Drops the fraction toward zero, so 3.9 gives 3 and -3.9 gives -3. The range is tested before the
// cast because casting a double that does not fit into int64_t is undefined behaviour. The lower
// bound is inclusive since -2^63 is both a valid int64_t and an exact double.
int64_t TruncatedInteger(double iValue)
{
    const double truncated = std::trunc(iValue);
    // 2^63 is the first double above the range; NaN fails both tests.
    if (!(truncated >= -9223372036854775808.0 && truncated < 9223372036854775808.0)) {
        throw EGlowRangeError(QStringLiteral("%1 is out of the integer range").arg(iValue));
    }
    return int64_t(truncated);
}

}  // namespace

TGlowTreeValue TGlowTreeValue::ToType(EGlowParameterType iKind) const
{
    // None stays none whatever kind is asked for, so a caller may get back a value whose tag is
    // not iKind.
    if (ParameterType == GlowParameterType_None) {
        return NewNone();
    }
    // The same kind needs no conversion: enum, trigger and octets parameters are written this way.
    if (ParameterType == iKind) {
        return *this;
    }
    const bool supportedSource = ParameterType == GlowParameterType_Integer || ParameterType == GlowParameterType_Real
        || ParameterType == GlowParameterType_String || ParameterType == GlowParameterType_Boolean;
    // An enumeration, trigger or octets value that reaches this point was asked for as a different
    // kind, and none of those conversions exist. From here on the source is an integer, real,
    // string or boolean, which is what lets the inner default branches treat the remaining source
    // as a boolean.
    if (!supportedSource) {
        Unsupported(ParameterType, iKind);
    }
    switch (iKind) {
    case GlowParameterType_Integer:
        switch (ParameterType) {
        case GlowParameterType_Integer:
            return *this;
        case GlowParameterType_Real:
            return NewInteger(TruncatedInteger(RealValue));
        case GlowParameterType_String: {
            bool ok = false;
            // Surrounding white space is accepted, but the rest must be a whole decimal number: "
            // 42 " gives 42, while "4.2", "42x" and the empty text throw.
            const qlonglong value = StringValue.trimmed().toLongLong(&ok);
            if (!ok) {
                throw EGlowConversionError(QStringLiteral("'%1' is not a valid integer value").arg(StringValue));
            }
            return NewInteger(value);
        }
        default:
            return NewInteger(BooleanValue ? 1 : 0);
        }
    case GlowParameterType_Real:
        switch (ParameterType) {
        case GlowParameterType_Integer:
            return NewReal(double(IntegerValue));
        case GlowParameterType_Real:
            return *this;
        case GlowParameterType_String: {
            bool ok = false;
            // Parsed by the C locale to match ToString, so "1.5" is read the same way under every
            // user locale.
            const double value = QLocale::c().toDouble(StringValue.trimmed(), &ok);
            if (!ok) {
                throw EGlowConversionError(QStringLiteral("'%1' is not a valid floating point value").arg(StringValue));
            }
            return NewReal(value);
        }
        default:
            return NewReal(BooleanValue ? 1 : 0);
        }
    case GlowParameterType_String:
        return NewString(ToString());
    case GlowParameterType_Boolean:
        switch (ParameterType) {
        case GlowParameterType_Integer:
            // Only numbers above zero count as true, here and for reals: 1 and 0.5 give true,
            // while 0 and -1 give false.
            return NewBoolean(IntegerValue > 0);
        case GlowParameterType_Real:
            return NewBoolean(RealValue > 0);
        case GlowParameterType_String:
            // Unlike the numeric conversions this one does not fail: a text other than "1" or
            // "true" is false. Case is ignored, but the text is not trimmed, so "TRUE" is true and
            // " true" is false.
            return NewBoolean(StringValue == QLatin1String("1") || StringValue.toLower() == QLatin1String("true"));
        default:
            return *this;
        }
    case GlowParameterType_Trigger:
        // The source value is dropped; an integer, real, string or boolean all turn into the same
        // bare trigger.
        return NewTrigger();
    case GlowParameterType_Enum:
        switch (ParameterType) {
        case GlowParameterType_Integer:
            return NewEnum(IntegerValue);
        case GlowParameterType_Real:
            return NewEnum(TruncatedInteger(RealValue));
        case GlowParameterType_String:
            // Goes through the integer conversion to share its parsing and its error: " 7 " gives
            // enumeration value 7, and "abc" throws EGlowConversionError.
            return NewEnum(ToType(GlowParameterType_Integer).IntegerValue);
        default:
            // Only a boolean source gets here; it has no enumeration value. Unsupported does not
            // return, so control cannot fall into the next case.
            Unsupported(ParameterType, iKind);
        }
    default:
        Unsupported(ParameterType, iKind);
    }
}

// Values of different kinds are unequal even when their numbers agree: integer 1 is not
// enumeration 1. Within a kind only its own member is compared, and two triggers or two none
// values are equal. Reals use the plain double comparison, so a NaN is not equal to itself.
bool TGlowTreeValue::operator==(const TGlowTreeValue& iOther) const
{
    if (ParameterType != iOther.ParameterType) {
        return false;
    }
    switch (ParameterType) {
    case GlowParameterType_Integer:
        return IntegerValue == iOther.IntegerValue;
    case GlowParameterType_Real:
        return RealValue == iOther.RealValue;
    case GlowParameterType_String:
        return StringValue == iOther.StringValue;
    case GlowParameterType_Boolean:
        return BooleanValue == iOther.BooleanValue;
    case GlowParameterType_Enum:
        return EnumValue == iOther.EnumValue;
    case GlowParameterType_Octets:
        return OctetsValue == iOther.OctetsValue;
    default:
        return true;
    }
}

// Elements

TGlowTreeElement::TGlowTreeElement(TGlowTree* iTree, const QString& iIdentifier, const TGlowPath& iPath,
                                   TGlowTreeNode* iParent)
    : fTree(iTree), fParent(iParent), fPath(iPath), fIdentifier(iIdentifier)
{
    // The root has an empty path and keeps the default number 0, so a number of 0 alone does not
    // identify the root.
    if (!fPath.empty()) {
        fNumber = fPath.back();
    }
    // The root's identifier path is empty, and joining with it would produce a leading "/". A
    // child "gain" of the root gets the path "gain"; a child "gain" of "a/b" gets "a/b/gain". The
    // path is computed once here and stored, so it relies on the parent being complete first.
    if (fParent && !fParent->IdentifierPath().isEmpty()) {
        fIdentifierPath = fParent->IdentifierPath() + QLatin1Char('/') + iIdentifier;
    } else {
        fIdentifierPath = iIdentifier;
    }
    // Identifiers on the wire start with a letter or "_".
    const bool plain = !iIdentifier.isEmpty()
        && ((iIdentifier[0] >= QLatin1Char('A') && iIdentifier[0] <= QLatin1Char('Z'))
            || (iIdentifier[0] >= QLatin1Char('a') && iIdentifier[0] <= QLatin1Char('z'))
            || iIdentifier[0] == QLatin1Char('_'));
    // Only the written form is changed: "1ch" goes out as "_1ch" and an empty identifier as "_".
    // Lookups and identifier paths keep using the text as it was given.
    fEscapedIdentifier = plain ? iIdentifier : QLatin1Char('_') + iIdentifier;
}

void TGlowTreeElement::SetIsOnline(bool iIsOnline)
{
    fIsOnline = iIsOnline;
    fFields |= GlowFieldFlag_IsOnline;
}

void TGlowTreeElement::SetDescription(const QString& iDescription)
{
    fDescription = iDescription;
    if (iDescription.isEmpty()) {
        fFields &= ~uint32_t(GlowFieldFlag_Description);
    } else {
        fFields |= GlowFieldFlag_Description;
    }
}

// Each cast gives a null pointer when the element is of another kind; the lookups below rely on
// that to tell nodes from leaves.
TGlowTreeNode* TGlowTreeElement::AsNode() { return dynamic_cast<TGlowTreeNode*>(this); }
TGlowTreeParameter* TGlowTreeElement::AsParameter() { return dynamic_cast<TGlowTreeParameter*>(this); }
TGlowTreeMatrix* TGlowTreeElement::AsMatrix() { return dynamic_cast<TGlowTreeMatrix*>(this); }

// Nodes

void TGlowTreeNode::SetIsRoot(bool iIsRoot)
{
    fIsRoot = iIsRoot;
    fFields |= GlowFieldFlag_IsRoot;
}

// The list is a snapshot of plain pointers. The node keeps ownership, so the pointers are valid
// only until Clear or the end of the node.
std::vector<TGlowTreeElement*> TGlowTreeNode::Children() const
{
    std::vector<TGlowTreeElement*> children;
    children.reserve(fChildren.size());
    for (const auto& [number, child] : fChildren) {
        children.push_back(child.get());
    }
    return children;
}

template <class TChild>
TChild* TGlowTreeNode::AddChild(int32_t iNumber, const QString& iIdentifier)
{
    // Negative numbers are not element numbers, and the largest would leave no next free one.
    if (iNumber < 0 || iNumber == std::numeric_limits<int32_t>::max()) {
        throw EGlowRangeError(QStringLiteral("Element number out of range: %1").arg(iNumber));
    }
    const bool numberTaken = fChildren.count(iNumber) != 0;
    // The order of the checks decides which error a caller sees. For a node a taken number is
    // reported before a taken identifier; for a parameter or matrix the identifier is checked
    // first and the taken number comes last.
    if (numberTaken && std::is_same_v<TChild, TGlowTreeNode>) {
        throw EGlowTreeError(QStringLiteral("Duplicate number: %1").arg(iNumber));
    }
    if (fChildrenByIdentifier.contains(iIdentifier)) {
        throw EGlowTreeError(QStringLiteral("Duplicate identifier: %1/%2").arg(fIdentifierPath, iIdentifier));
    }
    if (numberTaken) {
        throw EGlowTreeError(QStringLiteral("Duplicates not allowed"));
    }
    TGlowPath path = fPath;
    path.push_back(iNumber);
    auto child = std::make_unique<TChild>(fTree, iIdentifier, path, this);
    TChild* added = child.get();
    fChildren.emplace(iNumber, std::move(child));
    fChildrenByIdentifier.insert(iIdentifier, added);
    // The counter only moves up, so gaps are not filled: after number 7 it is 8, and adding number
    // 3 then leaves it at 8. After the highest allowed number, 2147483646, it reaches the maximum,
    // and the next addition without a number throws EGlowRangeError.
    fNextFreeNumber = std::max(fNextFreeNumber, iNumber + 1);  // iNumber is below the maximum
    return added;
}

TGlowTreeNode* TGlowTreeNode::AddNode(const QString& iIdentifier)
{
    return AddChild<TGlowTreeNode>(fNextFreeNumber, iIdentifier);
}
TGlowTreeParameter* TGlowTreeNode::AddParameter(const QString& iIdentifier)
{
    return AddChild<TGlowTreeParameter>(fNextFreeNumber, iIdentifier);
}
TGlowTreeNode* TGlowTreeNode::AddNodeWithNumber(int32_t iNumber, const QString& iIdentifier)
{
    return AddChild<TGlowTreeNode>(iNumber, iIdentifier);
}
TGlowTreeParameter* TGlowTreeNode::AddParameterWithNumber(int32_t iNumber, const QString& iIdentifier)
{
    return AddChild<TGlowTreeParameter>(iNumber, iIdentifier);
}
TGlowTreeMatrix* TGlowTreeNode::AddMatrixWithNumber(int32_t iNumber, const QString& iIdentifier)
{
    return AddChild<TGlowTreeMatrix>(iNumber, iIdentifier);
}

bool TGlowTreeNode::TryFindElementByNumber(int32_t iNumber, TGlowTreeElement*& oElement) const
{
    const auto found = fChildren.find(iNumber);
    oElement = found == fChildren.end() ? nullptr : found->second.get();
    return oElement != nullptr;
}

// The match is exact, including case, and uses the identifier the child was added with, not its
// escaped form.
bool TGlowTreeNode::TryFindElementByIdentifier(const QString& iIdentifier, TGlowTreeElement*& oElement) const
{
    oElement = fChildrenByIdentifier.value(iIdentifier, nullptr);
    return oElement != nullptr;
}

void TGlowTreeNode::Clear()
{
    // The index holds plain pointers into fChildren, so it is emptied before the children are
    // destroyed. fNextFreeNumber is not reset: elements added afterwards without a number continue
    // the old count.
    fChildrenByIdentifier.clear();
    fChildren.clear();
}

// Merges a record into the node: a field whose bit is missing from iFields keeps its earlier
// value, and bits in fFields are added, not replaced.
void TGlowTreeNode::ReadGlowNode(const SGlowNode& iNode, uint32_t iFields)
{
    if (iFields & GlowFieldFlag_Identifier) {
        // The identifier a node was added with stays its key; a renamed one is not followed.
        fFields |= GlowFieldFlag_Identifier;
    }
    if (iFields & GlowFieldFlag_Description) {
        // Set directly because SetDescription would clear the bit for an empty text; a description
        // that was announced counts as known even when it is empty.
        fDescription = fTree->DecodeString(iNode.description);
        fFields |= GlowFieldFlag_Description;
    }
    if (iFields & GlowFieldFlag_IsOnline) {
        SetIsOnline(iNode.isOnline);
    }
    if (iFields & GlowFieldFlag_IsRoot) {
        SetIsRoot(iNode.isRoot);
    }
}

void TGlowTreeNode::WriteGlowOutput(SGlowOutput& ioOutput, uint32_t iFieldMask) const
{
    if (fPath.empty()) {
        throw EGlowRangeError(QStringLiteral("The root cannot be written as an element"));
    }
    SGlowNode node;
    node.identifier = fTree->EncodeString(fEscapedIdentifier);
    node.description = fTree->EncodeString(fDescription);
    node.isOnline = fIsOnline;
    node.isRoot = fIsRoot;
    // The record is filled completely, and the mask decides what counts: a bit must be both known
    // to this node and allowed by the caller. A node without a description therefore does not send
    // one even if the mask asks for it.
    glow_writeQualifiedNode(ioOutput, node, fFields & iFieldMask, fPath.data(), int(fPath.size()));
}

// Parameters

void TGlowTreeParameter::SetValue(const TGlowTreeValue& iValue)
{
    fValue = iValue;
    // Keeps the declared type in step with the value. A later SetParameterType can make the two
    // differ, and EffectiveParameterType then still reports the value's kind.
    fParameterType = iValue.ParameterType;
    fFields |= GlowFieldFlag_Value | GlowFieldFlag_Type;
}

void TGlowTreeParameter::SetDefaultValue(const TGlowTreeValue& iValue)
{
    fDefaultValue = iValue;
    fFields |= GlowFieldFlag_Default;
}

void TGlowTreeParameter::SetMinimum(const SGlowMinMax& iValue)
{
    fMinimum = iValue;
    fFields |= GlowFieldFlag_Minimum;
}

void TGlowTreeParameter::SetMaximum(const SGlowMinMax& iValue)
{
    fMaximum = iValue;
    fFields |= GlowFieldFlag_Maximum;
}

void TGlowTreeParameter::SetAccess(EGlowAccess iAccess)
{
    fAccess = iAccess;
    fFields |= GlowFieldFlag_Access;
}

void TGlowTreeParameter::SetFormat(const QString& iFormat)
{
    // An empty text still sets the bit, unlike in SetDescription; the same holds for the formula
    // and the enumeration.
    fFormat = iFormat;
    fFields |= GlowFieldFlag_Format;
}

void TGlowTreeParameter::SetFactor(int32_t iFactor)
{
    fFactor = iFactor;
    fFields |= GlowFieldFlag_Factor;
}

void TGlowTreeParameter::SetStep(int32_t iStep)
{
    fStep = iStep;
    fFields |= GlowFieldFlag_Step;
}

void TGlowTreeParameter::SetFormula(const QString& iFormula)
{
    fFormula = iFormula;
    fFields |= GlowFieldFlag_Formula;
}

void TGlowTreeParameter::SetEnumeration(const QString& iEnumeration)
{
    fEnumeration = iEnumeration;
    fFields |= GlowFieldFlag_Enumeration;
}

void TGlowTreeParameter::SetParameterType(EGlowParameterType iType)
{
    fParameterType = iType;
    fFields |= GlowFieldFlag_Type;
}

EGlowParameterType TGlowTreeParameter::EffectiveParameterType() const
{
    if (fFields & GlowFieldFlag_Value) {
        return fValue.ParameterType;
    }
    if (fFields & GlowFieldFlag_Type) {
        return fParameterType;
    }
    return GlowParameterType_None;
}

int32_t TGlowTreeParameter::EffectiveFactor() const { return (fFields & GlowFieldFlag_Factor) ? fFactor : 1; }

void TGlowTreeParameter::ReadGlowParameter(const SGlowParameter& iParameter, uint32_t iFields)
{
    const auto encoding = fTree->Encoding();
    if (iFields & GlowFieldFlag_Identifier) {
        fFields |= GlowFieldFlag_Identifier;
    }
    if (iFields & GlowFieldFlag_Description) {
        fDescription = fTree->DecodeString(iParameter.description);
        fFields |= GlowFieldFlag_Description;
    }
    if (iFields & GlowFieldFlag_Value) {
        // Does not go through SetValue, which would also set the Type bit and overwrite the type
        // the device declared with the kind of this value.
        fValue = TGlowTreeValue::FromGlowValue(iParameter.value, encoding);
        fFields |= GlowFieldFlag_Value;
    }
    if (iFields & GlowFieldFlag_Minimum) {
        SetMinimum(iParameter.minimum);
    }
    if (iFields & GlowFieldFlag_Maximum) {
        SetMaximum(iParameter.maximum);
    }
    if (iFields & GlowFieldFlag_Access) {
        SetAccess(iParameter.access);
    }
    if (iFields & GlowFieldFlag_Format) {
        SetFormat(fTree->DecodeString(iParameter.format));
    }
    if (iFields & GlowFieldFlag_Factor) {
        SetFactor(iParameter.factor);
    }
    if (iFields & GlowFieldFlag_IsOnline) {
        SetIsOnline(iParameter.isOnline);
    }
    if (iFields & GlowFieldFlag_Step) {
        SetStep(iParameter.step);
    }
    if (iFields & GlowFieldFlag_Default) {
        SetDefaultValue(TGlowTreeValue::FromGlowValue(iParameter.defaultValue, encoding));
    }
    if (iFields & GlowFieldFlag_Type) {
        SetParameterType(iParameter.type);
    }
    if (iFields & GlowFieldFlag_Formula) {
        SetFormula(fTree->DecodeString(iParameter.formula));
    }
    if (iFields & GlowFieldFlag_Enumeration) {
        SetEnumeration(fTree->DecodeString(iParameter.enumeration));
    }
    // A value pushed alone carries no type: an enumeration's value comes as an integer and a
    // trigger's as none; the type declared earlier says what they are.
    if ((iFields & GlowFieldFlag_Value) && (fFields & GlowFieldFlag_Type)) {
        // This has to run after the Type field above was read, so that a type arriving in the same
        // record already applies. Example: with a declared enumeration, an incoming integer 3 is
        // stored as enumeration value 3. Without this step EffectiveParameterType would report an
        // integer, since the value's kind wins over the declared type.
        if (fParameterType == GlowParameterType_Enum && fValue.ParameterType == GlowParameterType_Integer) {
            fValue = TGlowTreeValue::NewEnum(fValue.IntegerValue);
        } else if (fParameterType == GlowParameterType_Trigger && fValue.ParameterType == GlowParameterType_None) {
            fValue = TGlowTreeValue::NewTrigger();
        }
    }
}

void TGlowTreeParameter::WriteGlowOutput(SGlowOutput& ioOutput, uint32_t iFieldMask) const
{
    if (fPath.empty()) {
        throw EGlowRangeError(QStringLiteral("A parameter without path cannot be written"));
    }
    const auto encoding = fTree->Encoding();
    SGlowParameter parameter;
    parameter.identifier = fTree->EncodeString(fEscapedIdentifier);
    parameter.description = fTree->EncodeString(fDescription);
    parameter.value = fValue.ToGlowValue(encoding);
    parameter.minimum = fMinimum;
    parameter.maximum = fMaximum;
    parameter.access = fAccess;
    parameter.format = fTree->EncodeString(fFormat);
    parameter.factor = fFactor;
    parameter.step = fStep;
    parameter.isOnline = fIsOnline;
    parameter.defaultValue = fDefaultValue.ToGlowValue(encoding);
    // The value's kind takes precedence over the declared type, so the two fields agree when both
    // are written. The field still needs the Type bit: a parameter that only ever received a value
    // has no such bit and sends no type.
    parameter.type = EffectiveParameterType();
    parameter.formula = fTree->EncodeString(fFormula);
    parameter.enumeration = fTree->EncodeString(fEnumeration);
    glow_writeQualifiedParameter(ioOutput, parameter, fFields & iFieldMask, fPath.data(), int(fPath.size()));
}

// Matrices

void TGlowTreeMatrix::ReadGlowMatrix(const SGlowMatrix& iMatrix)
{
    // Takes over every property without a field mask, so a record replaces them all at once.
    // Connections are kept, as they arrive separately through ReadGlowConnection.
    fMatrixType = iMatrix.type;
    fAddressingMode = iMatrix.addressingMode;
    fTargetCount = iMatrix.targetCount;
    fSourceCount = iMatrix.sourceCount;
    fMaximumTotalConnects = iMatrix.maximumTotalConnects;
    fMaximumConnectsPerTarget = iMatrix.maximumConnectsPerTarget;
    fParametersLocation = iMatrix.parametersLocation;
}

void TGlowTreeMatrix::ReadGlowConnection(const SGlowConnection& iConnection)
{
    // Sources are matched through a set, and one target holds a bounded number of them: a single
    // large message would otherwise hold the consumer's lock for a quadratic time.
    auto tooMany = [&](size_t iCount) {
        return EGlowRangeError(QStringLiteral("Target %1 of %2 would have %3 sources, more than %4")
                                   .arg(iConnection.target)
                                   .arg(fIdentifierPath)
                                   .arg(iCount)
                                   .arg(GLOW_MAX_SOURCES_PER_TARGET));
    };
    // Checked before the map is touched, because the lookup below creates an entry for an unknown
    // target; an oversized message thus leaves no trace.
    if (iConnection.sources.size() > GLOW_MAX_SOURCES_PER_TARGET) {
        throw tooMany(iConnection.sources.size());
    }
    std::vector<int32_t>& sources = fConnections[iConnection.target];
    switch (iConnection.operation) {
    case GlowConnectionOperation_Absolute:
        // Replaces the whole list and keeps the message's order; an empty message list leaves the
        // target with no sources.
        sources = iConnection.sources;
        break;
    case GlowConnectionOperation_Connect: {
        std::unordered_set<int32_t> present(sources.begin(), sources.end());
        for (int32_t source : iConnection.sources) {
            // insert reports whether the source was new, which also filters repeats within the
            // message itself. Example: a target with {1, 2} that connects {2, 3, 3} ends with {1,
            // 2, 3}. Only sources that are really added count toward the limit, so reconnecting
            // present ones works on a full target.
            if (present.insert(source).second) {
                if (sources.size() >= GLOW_MAX_SOURCES_PER_TARGET) {
                    throw tooMany(sources.size() + 1);
                }
                sources.push_back(source);
            }
        }
        break;
    }
    case GlowConnectionOperation_Disconnect: {
        const std::unordered_set<int32_t> gone(iConnection.sources.begin(), iConnection.sources.end());
        // The remaining sources keep their order, and sources that were not connected are ignored.
        // A target that loses its last source stays in the map with an empty list.
        std::erase_if(sources, [&](int32_t iSource) { return gone.contains(iSource); });
        break;
    }
    default:
        break;
    }
}

void TGlowTreeMatrix::WriteGlowOutput(SGlowOutput& ioOutput, uint32_t iFieldMask) const
{
    // Throws for any arguments, so code that writes out all elements of a tree has to leave
    // matrices out.
    throw EGlowTreeError(QStringLiteral("Assertion failure"));
}

// The tree

TGlowTree::TGlowTree() : fRootNode(std::make_unique<TGlowTreeNode>(this, QString(), TGlowPath(), nullptr)) { }

bool TGlowTree::TryFindElementByPath(const TGlowPath& iPath, TGlowTreeElement*& oElement) const
{
    TGlowTreeElement* current = fRootNode.get();
    for (int32_t number : iPath) {
        TGlowTreeNode* node = current->AsNode();
        // current is both the element being left and the output of the lookup, which is why node
        // is taken from it first. A parameter or matrix in the middle of the path ends the search,
        // as only nodes have children.
        if (!node || !node->TryFindElementByNumber(number, current)) {
            oElement = nullptr;
            return false;
        }
    }
    oElement = current;
    return true;
}

bool TGlowTree::TryFindElementByIdentifierPath(const QString& iIdentifierPath, TGlowTreeElement*& oElement) const
{
    TGlowTreeElement* current = fRootNode.get();
    // Splitting an empty text yields one empty part, not zero parts, so without this test the root
    // would not be found by its empty path.
    if (!iIdentifierPath.isEmpty()) {
        for (const QString& part : iIdentifierPath.split(QLatin1Char('/'))) {
            TGlowTreeNode* node = current->AsNode();
            if (!node || !node->TryFindElementByIdentifier(part, current)) {
                oElement = nullptr;
                return false;
            }
        }
    }
    oElement = current;
    return true;
}

// Walks down from the root and adds what is missing with the next free number: if only "a" exists,
// "a/b/c" adds "b" and then "c". An element that is not a node can only be met before the first
// addition, because a new node has no children, so that error leaves the tree unchanged.
TGlowTreeNode* TGlowTree::FindOrCreateNode(const QString& iIdentifierPath)
{
    TGlowTreeNode* node = fRootNode.get();
    if (iIdentifierPath.isEmpty()) {
        return node;
    }
    for (const QString& part : iIdentifierPath.split(QLatin1Char('/'))) {
        TGlowTreeElement* child = nullptr;
        if (!node->TryFindElementByIdentifier(part, child)) {
            node = node->AddNode(part);
        } else if (TGlowTreeNode* childNode = child->AsNode()) {
            node = childNode;
        } else {
            throw EGlowTreeError(QStringLiteral("Element \"%1\" exists but is not a node").arg(part));
        }
    }
    return node;
}

TGlowTreeParameter* TGlowTree::FindOrCreateParameter(const QString& iIdentifierPath)
{
    // Without a "/" the position is -1, so the node path is empty and mid(0) takes the whole text:
    // "gain" belongs to the root. "a/b/gain" splits into the node path "a/b" and the identifier
    // "gain".
    const qsizetype slash = iIdentifierPath.lastIndexOf(QLatin1Char('/'));
    const QString nodePath = slash < 0 ? QString() : iIdentifierPath.left(slash);
    const QString identifier = iIdentifierPath.mid(slash + 1);
    TGlowTreeNode* node = FindOrCreateNode(nodePath);
    TGlowTreeElement* child = nullptr;
    if (!node->TryFindElementByIdentifier(identifier, child)) {
        return node->AddParameter(identifier);
    }
    if (TGlowTreeParameter* parameter = child->AsParameter()) {
        return parameter;
    }
    throw EGlowTreeError(QStringLiteral("Element \"%1\" exists but is not a parameter").arg(identifier));
}

// A new decoder for each text means no state is carried over from the bytes of an earlier one;
// EncodeString does the same.
QString TGlowTree::DecodeString(const QByteArray& iBytes) const
{
    QStringDecoder decoder(fEncoding);
    return decoder.decode(iBytes);
}

QByteArray TGlowTree::EncodeString(const QString& iText) const
{
    QStringEncoder encoder(fEncoding);
    return encoder.encode(iText);
}
