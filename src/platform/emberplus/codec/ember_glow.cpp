/*
 * Decodes Ember+ Glow messages into callbacks and encodes Glow commands, nodes and parameters into
 * S101 frames. On the way in, glowReader_readBytes feeds the framing, HandleMessage joins packages
 * into one BER message, and glowReader_decodeMessage walks its element tree, carrying the path
 * down through each collection. Malformed input throws EBerError, which is caught at the nearest
 * list item or at the message and kept in the reader's error list. On the way out,
 * glowOutput_beginPackage must come first, the glow_write functions then append elements, and
 * glowOutput_finishPackage wraps and frames them.
 */
#include "platform/emberplus/codec/ember_glow.h"

#include "platform/emberplus/codec/ember_ber.h"

#include <cstring>

namespace {

// Glow's application tags.
namespace GlowTag {
// These values are the wire format and serve both the decoder and the writers, so changing one
// breaks both directions. They hold only for tags of class Application: application tag 1 is a
// Parameter, while context tag [1] inside an element wraps its contents.
inline constexpr uint32_t Root = 0;
inline constexpr uint32_t Parameter = 1;
inline constexpr uint32_t Command = 2;
inline constexpr uint32_t Node = 3;
inline constexpr uint32_t ElementCollection = 4;
inline constexpr uint32_t StreamEntry = 5;
inline constexpr uint32_t StreamCollection = 6;
inline constexpr uint32_t QualifiedParameter = 9;
inline constexpr uint32_t QualifiedNode = 10;
inline constexpr uint32_t RootElementCollection = 11;
inline constexpr uint32_t Matrix = 13;
inline constexpr uint32_t Target = 14;
inline constexpr uint32_t Source = 15;
inline constexpr uint32_t Connection = 16;
inline constexpr uint32_t QualifiedMatrix = 17;
}  // namespace GlowTag

// Process-wide handlers, set by ember_init and shared by all readers and outputs. Either may be
// empty, so each is tested before it is called.
struct TEmberHooks {
    TEmberErrorFunction OnError;
    TEmberAssertFunction OnAssert;
};

TEmberHooks& Hooks()
{
    // A function-local static is built on first use, so the hooks exist even when another static
    // object's constructor reaches them early.
    static TEmberHooks hooks;
    return hooks;
}

[[noreturn]] void AssertionFailed(const char* iSource, int iLine)
{
    const QString source = QString::fromLatin1(iSource);
    // The hook runs first and cannot prevent the throw: if it returns, the EBerError below still
    // leaves the function, which is what [[noreturn]] promises. If the hook itself throws, its
    // exception goes out instead.
    if (Hooks().OnAssert) {
        Hooks().OnAssert(source, iLine);
    }
    throw EBerError(QStringLiteral("EmberPlus assertion failed: %1, line %2").arg(source).arg(iLine));
}

// The do/while wrapper makes the macro a single statement, so it also fits an if/else without
// braces. The check does not depend on NDEBUG, and #condition turns the tested expression into the
// text that is reported.
#define EMBER_ASSERT(condition)                                                                                        \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            AssertionFailed(#condition, __LINE__);                                                                     \
        }                                                                                                              \
    } while (false)

void Record(SGlowReader& ioReader, EEmberErrorCode iCode, const QString& iText)
{
    // Errors are only collected here. glowReader_readBytes hands them to the caller and to the
    // error hook once all the bytes have been fed.
    ioReader.errors.push_back({iCode, iText});
}

// Runs one callback; what it throws is recorded under the handler's name and stays here.
template <class TCall>
void CallGuarded(SGlowReader& ioReader, const char* iHandler, TCall&& iCall)
{
    // Without this guard an EBerError thrown by a handler would be taken for malformed input by
    // the catch in DecodeCollection, and the children of that element would be skipped. The
    // "handler: text" form matters as well, because EmberErrorSource splits it again.
    try {
        iCall();
    } catch (const std::exception& e) {
        Record(ioReader, EmberError_Callback,
               QStringLiteral("%1: %2").arg(QString::fromLatin1(iHandler), QString::fromUtf8(e.what())));
    } catch (...) {
        Record(ioReader, EmberError_Callback,
               QStringLiteral("%1: unknown exception").arg(QString::fromLatin1(iHandler)));
    }
}

bool IsContext(const TBerElement& iElement, uint32_t iNumber)
{
    return iElement.Tag.Class == TBerClass::Context && iElement.Tag.Number == iNumber;
}

bool IsApplication(const TBerElement& iElement, uint32_t iNumber)
{
    // Every Glow application type looked up this way is a container, so a primitive element with
    // the right number is refused before it is entered.
    return iElement.Tag.Class == TBerClass::Application && iElement.Tag.Number == iNumber && iElement.Tag.Constructed;
}

// The members of a SET or SEQUENCE behind an explicit context tag ([1] contents, [3] targets).
TBerReader EnterUniversal(const TBerReader& iReader, const TBerElement& iWrapper)
{
    const TBerElement inner = iReader.Inner(iWrapper);
    // Both container types are accepted wherever one is expected, so a sender that encodes
    // contents as SEQUENCE instead of SET is still understood. Anything else throws, which gives
    // up the element being decoded.
    if (inner.Tag.Class != TBerClass::Universal || !inner.Tag.Constructed
        || (inner.Tag.Number != BerUniversal::Set && inner.Tag.Number != BerUniversal::Sequence)) {
        throw EBerError(QStringLiteral("Malformed Glow: a SET or SEQUENCE was expected"));
    }
    return iReader.Enter(inner);
}

// Picks the value's type from its universal BER tag alone and sets flag together with the one
// member that belongs to it. Enum and Trigger cannot be told apart from Integer and Null at this
// level, so ApplyDeclaredType settles them later.
SGlowValue ReadValue(const TBerReader& iReader, const TBerElement& iElement)
{
    SGlowValue value;
    if (iElement.Tag.Class != TBerClass::Universal || iElement.Tag.Constructed) {
        throw EBerError(QStringLiteral("Malformed Glow: a value of unknown type"));
    }
    switch (iElement.Tag.Number) {
    case BerUniversal::Integer:
    case BerUniversal::Enumerated:
        value.flag = GlowParameterType_Integer;
        value.integer = iReader.ReadInteger(iElement);
        break;
    case BerUniversal::Real:
        value.flag = GlowParameterType_Real;
        value.real = iReader.ReadReal(iElement);
        break;
    case BerUniversal::Utf8String:
        value.flag = GlowParameterType_String;
        value.string = iReader.ReadString(iElement);
        break;
    case BerUniversal::Boolean:
        value.flag = GlowParameterType_Boolean;
        value.boolean = iReader.ReadBoolean(iElement);
        break;
    case BerUniversal::OctetString:
        value.flag = GlowParameterType_Octets;
        // Octets go through the same ReadString as text; only the flag tells a consumer which kind
        // of content it has.
        value.octets = iReader.ReadString(iElement);
        break;
    case BerUniversal::Null:
        value.flag = GlowParameterType_None;
        break;
    default:
        throw EBerError(QStringLiteral("Malformed Glow: a value of universal type %1").arg(iElement.Tag.Number));
    }
    return value;
}

// Reuses ReadValue and then narrows the result to numbers. NULL is accepted and leaves the result
// as constructed, with no bound set, while a string, boolean or octet bound throws.
SGlowMinMax ReadMinMax(const TBerReader& iReader, const TBerElement& iElement)
{
    const SGlowValue value = ReadValue(iReader, iElement);
    SGlowMinMax result;
    switch (value.flag) {
    case GlowParameterType_Integer:
        result.flag = GlowParameterType_Integer;
        result.integer = value.integer;
        break;
    case GlowParameterType_Real:
        result.flag = GlowParameterType_Real;
        result.real = value.real;
        break;
    case GlowParameterType_None:
        break;
    default:
        throw EBerError(QStringLiteral("Malformed Glow: a minimum or maximum that is no number"));
    }
    return result;
}

// Enum values arrive as integers and triggers as NULL: the type field says what they are.
void ApplyDeclaredType(SGlowValue& ioValue, EGlowParameterType iType)
{
    // The change happens only when the stored type fits the declared one. An integer 3 declared as
    // Enum keeps its 3 and only changes its flag; a string declared as Enum is left as a string.
    if (iType == GlowParameterType_Enum && ioValue.flag == GlowParameterType_Integer) {
        ioValue.flag = GlowParameterType_Enum;
    } else if (iType == GlowParameterType_Trigger && ioValue.flag == GlowParameterType_None) {
        ioValue.flag = GlowParameterType_Trigger;
    }
}

// The parts of an element's SEQUENCE, found by their context tags.
struct TElementParts {
    bool HasNumber = false;
    // Holds the whole [0] wrapper, not its content: inside is either a single number or, for
    // qualified elements, a full path. ElementPath unwraps it.
    TBerElement Number;
    bool HasContents = false;
    TBerElement Contents;
    bool HasChildren = false;
    TBerElement Children;
    // Only DecodeMatrix looks at these three; for nodes and parameters they are collected and
    // ignored.
    bool HasTargets = false, HasSources = false, HasConnections = false;
    TBerElement Targets, Sources, Connections;
};

// Sorts the members without decoding them, so their order on the wire does not matter. Members of
// another class or with an unknown tag are skipped, and when a tag occurs twice the last one wins.
// Only [0] is mandatory, since without it the element has no address.
TElementParts SplitElement(const TBerReader& iReader, const TBerElement& iElement)
{
    TElementParts parts;
    TBerReader members = iReader.Enter(iElement);
    while (!members.AtEnd()) {
        const TBerElement member = members.Next();
        if (member.Tag.Class != TBerClass::Context) {
            continue;
        }
        switch (member.Tag.Number) {
        case 0:
            parts.HasNumber = true;
            parts.Number = member;
            break;
        case 1:
            parts.HasContents = true;
            parts.Contents = member;
            break;
        case 2:
            parts.HasChildren = true;
            parts.Children = member;
            break;
        case 3:
            parts.HasTargets = true;
            parts.Targets = member;
            break;
        case 4:
            parts.HasSources = true;
            parts.Sources = member;
            break;
        case 5:
            parts.HasConnections = true;
            parts.Connections = member;
            break;
        default:
            break;
        }
    }
    if (!parts.HasNumber) {
        throw EBerError(QStringLiteral("Malformed Glow: an element without number or path"));
    }
    return parts;
}

std::vector<int32_t> ElementPath(const TBerReader& iReader, const TElementParts& iParts, bool iQualified,
                                 const std::vector<int32_t>& iParentPath)
{
    const TBerElement inner = iReader.Inner(iParts.Number);
    // A qualified element carries its complete path, so the parent's path is ignored. Otherwise
    // the element's own number is added to it: parent {1, 4} and number 7 give {1, 4, 7}.
    if (iQualified) {
        return iReader.ReadRelativeOid(inner);
    }
    std::vector<int32_t> path = iParentPath;
    path.push_back(iReader.ReadInteger32(inner));
    return path;
}

// Declared ahead because the decoding is recursive: DecodeElement leads to DecodeNode,
// DecodeChildren and DecodeCollection, which calls DecodeElement again for each child.
void DecodeElement(SGlowReader& ioReader, const TBerReader& iReader, const TBerElement& iElement,
                   const std::vector<int32_t>& iParentPath);

// The [CONTEXT 0] items of an ElementCollection; one bad item is recorded and skipped.
void DecodeCollection(SGlowReader& ioReader, const TBerReader& iReader, const TBerElement& iCollection,
                      const std::vector<int32_t>& iParentPath)
{
    TBerReader items = iReader.Enter(iCollection);
    while (!items.AtEnd()) {
        // This call stays outside the try on purpose of structure: if the next item cannot be
        // read, there is no known place to resume, so the error ends this collection and goes to
        // the enclosing item or to glowReader_decodeMessage.
        const TBerElement item = items.Next();
        // Each nesting level has its own try, so a bad grandchild costs only itself; its siblings
        // and its parent's siblings are still decoded.
        try {
            if (!IsContext(item, 0)) {
                throw EBerError(QStringLiteral("Malformed Glow: a collection item without its [0] tag"));
            }
            DecodeElement(ioReader, items, items.Inner(item), iParentPath);
        } catch (const EBerError& e) {
            Record(ioReader, EmberError_Element, e.Message());
        }
    }
}

void DecodeChildren(SGlowReader& ioReader, const TBerReader& iReader, const TElementParts& iParts,
                    const std::vector<int32_t>& iPath)
{
    if (!iParts.HasChildren) {
        return;
    }
    const TBerElement collection = iReader.Inner(iParts.Children);
    // Runs after the element's own callback, so a wrong wrapper here loses the children but not
    // the element, which has already been reported.
    if (!IsApplication(collection, GlowTag::ElementCollection)) {
        throw EBerError(QStringLiteral("Malformed Glow: children without their ElementCollection"));
    }
    DecodeCollection(ioReader, iReader, collection, iPath);
}

void DecodeNode(SGlowReader& ioReader, const TBerReader& iReader, const TBerElement& iElement, bool iQualified,
                const std::vector<int32_t>& iParentPath)
{
    const TElementParts parts = SplitElement(iReader, iElement);
    const std::vector<int32_t> path = ElementPath(iReader, parts, iQualified, iParentPath);
    SGlowNode node;
    // Collects one bit for each field that was present, so the handler can tell a field that was
    // sent from one that merely holds its default. A node without contents is still reported, with
    // fields 0.
    uint32_t fields = 0;
    if (parts.HasContents) {
        TBerReader contents = EnterUniversal(iReader, parts.Contents);
        while (!contents.AtEnd()) {
            const TBerElement field = contents.Next();
            if (field.Tag.Class != TBerClass::Context) {
                continue;
            }
            // Each field is an explicit context tag around a universal value, so the value has to
            // be unwrapped before it can be read.
            const TBerElement value = contents.Inner(field);
            switch (field.Tag.Number) {
            case 0:
                node.identifier = contents.ReadString(value);
                fields |= GlowFieldFlag_Identifier;
                break;
            case 1:
                node.description = contents.ReadString(value);
                fields |= GlowFieldFlag_Description;
                break;
            case 2:
                node.isRoot = contents.ReadBoolean(value);
                fields |= GlowFieldFlag_IsRoot;
                break;
            case 3:
                node.isOnline = contents.ReadBoolean(value);
                fields |= GlowFieldFlag_IsOnline;
                break;
            default:
                break;  // schema identifiers, template references: not kept
            }
        }
    }
    // The parent is reported before its children, so a handler that builds a tree finds the parent
    // in place. The path pointer refers to the local vector and is valid only during the call.
    if (ioReader.onNode) {
        CallGuarded(ioReader, "OnGlowNode", [&] { ioReader.onNode(node, fields, path.data(), int(path.size())); });
    }
    DecodeChildren(ioReader, iReader, parts, path);
}

void DecodeParameter(SGlowReader& ioReader, const TBerReader& iReader, const TBerElement& iElement, bool iQualified,
                     const std::vector<int32_t>& iParentPath)
{
    // Follows the same steps as DecodeNode, with more fields: split, build the path, read the
    // contents, report, then descend into the children.
    const TElementParts parts = SplitElement(iReader, iElement);
    const std::vector<int32_t> path = ElementPath(iReader, parts, iQualified, iParentPath);
    SGlowParameter parameter;
    uint32_t fields = 0;
    if (parts.HasContents) {
        TBerReader contents = EnterUniversal(iReader, parts.Contents);
        while (!contents.AtEnd()) {
            const TBerElement field = contents.Next();
            if (field.Tag.Class != TBerClass::Context) {
                continue;
            }
            const TBerElement value = contents.Inner(field);
            switch (field.Tag.Number) {
            case 0:
                parameter.identifier = contents.ReadString(value);
                fields |= GlowFieldFlag_Identifier;
                break;
            case 1:
                parameter.description = contents.ReadString(value);
                fields |= GlowFieldFlag_Description;
                break;
            case 2:
                parameter.value = ReadValue(contents, value);
                fields |= GlowFieldFlag_Value;
                break;
            case 3:
                parameter.minimum = ReadMinMax(contents, value);
                fields |= GlowFieldFlag_Minimum;
                break;
            case 4:
                parameter.maximum = ReadMinMax(contents, value);
                fields |= GlowFieldFlag_Maximum;
                break;
            case 5:
                // The integer is cast without a range check, so a handler may receive a number
                // that has no named enumerator. Only the type field is checked against its range
                // below.
                parameter.access = EGlowAccess(contents.ReadInteger32(value));
                fields |= GlowFieldFlag_Access;
                break;
            case 6:
                parameter.format = contents.ReadString(value);
                fields |= GlowFieldFlag_Format;
                break;
            case 7:
                parameter.enumeration = contents.ReadString(value);
                fields |= GlowFieldFlag_Enumeration;
                break;
            case 8:
                parameter.factor = contents.ReadInteger32(value);
                fields |= GlowFieldFlag_Factor;
                break;
            case 9:
                parameter.isOnline = contents.ReadBoolean(value);
                fields |= GlowFieldFlag_IsOnline;
                break;
            case 10:
                parameter.formula = contents.ReadString(value);
                fields |= GlowFieldFlag_Formula;
                break;
            case 11:
                parameter.step = contents.ReadInteger32(value);
                fields |= GlowFieldFlag_Step;
                break;
            case 12:
                parameter.defaultValue = ReadValue(contents, value);
                fields |= GlowFieldFlag_Default;
                break;
            case 13:
                parameter.type = EGlowParameterType(contents.ReadInteger32(value));
                fields |= GlowFieldFlag_Type;
                break;
            case 14:
                parameter.streamIdentifier = contents.ReadInteger32(value);
                fields |= GlowFieldFlag_StreamIdentifier;
                break;
            default:
                break;  // enumeration maps, stream descriptors, schemas: not kept
            }
        }
        // This must wait until the loop has ended, because the members of a SET may come in any
        // order and the type [13] may arrive before or after the value [2]. When the message
        // carries no type, the flags stay as ReadValue set them, so an enum value shows up as
        // Integer.
        if (fields & GlowFieldFlag_Type) {
            if (parameter.type < GlowParameterType_None || parameter.type > GlowParameterType_Octets) {
                // Throws before the callback, so a parameter with a type outside None to Octets is
                // neither reported nor are its children decoded; DecodeCollection records the
                // error and goes on with the next item.
                throw EBerError(QStringLiteral("Malformed Glow: parameter type %1").arg(int(parameter.type)));
            }
            ApplyDeclaredType(parameter.value, parameter.type);
            ApplyDeclaredType(parameter.defaultValue, parameter.type);
        }
    }
    if (ioReader.onParameter) {
        CallGuarded(ioReader, "OnGlowParameter",
                    [&] { ioReader.onParameter(parameter, fields, path.data(), int(path.size())); });
    }
    DecodeChildren(ioReader, iReader, parts, path);
}

// Unwraps each list item down to its number: [0], then a Target or Source as given by iTag, then
// its own [0]. One bad item throws and gives up the whole matrix, unlike the connection list in
// DecodeMatrix, which loses only the bad item.
std::vector<int32_t> ReadSignals(const TBerReader& iReader, const TBerElement& iWrapper, uint32_t iTag)
{
    std::vector<int32_t> numbers;
    TBerReader items = EnterUniversal(iReader, iWrapper);
    while (!items.AtEnd()) {
        const TBerElement item = items.Next();
        const TBerElement signal = items.Inner(item);
        if (!IsContext(item, 0) || !IsApplication(signal, iTag)) {
            throw EBerError(QStringLiteral("Malformed Glow: a matrix signal list item"));
        }
        TBerReader members = items.Enter(signal);
        while (!members.AtEnd()) {
            const TBerElement member = members.Next();
            if (IsContext(member, 0)) {
                numbers.push_back(members.ReadInteger32(members.Inner(member)));
            }
        }
    }
    return numbers;
}

SGlowConnection ReadConnection(const TBerReader& iReader, const TBerElement& iElement)
{
    if (!IsApplication(iElement, GlowTag::Connection)) {
        throw EBerError(QStringLiteral("Malformed Glow: a connection list item"));
    }
    SGlowConnection connection;
    // A target number of 0 can be legitimate, so presence is tracked separately and not read off
    // the value.
    bool hasTarget = false;
    TBerReader members = iReader.Enter(iElement);
    while (!members.AtEnd()) {
        const TBerElement member = members.Next();
        if (member.Tag.Class != TBerClass::Context) {
            continue;
        }
        const TBerElement value = members.Inner(member);
        switch (member.Tag.Number) {
        case 0:
            connection.target = members.ReadInteger32(value);
            hasTarget = true;
            break;
        case 1:
            // The sources are packed as one RELATIVE-OID, used here as a plain list of numbers and
            // not as a path. When [1] is missing, sources keeps its initial state.
            connection.sources = members.ReadRelativeOid(value);
            break;
        case 2:
            connection.operation = EGlowConnectionOperation(members.ReadInteger32(value));
            break;
        case 3:
            connection.disposition = EGlowConnectionDisposition(members.ReadInteger32(value));
            break;
        default:
            break;
        }
    }
    // The target is the only required member; operation and disposition keep their defaults when
    // they are not sent.
    if (!hasTarget) {
        throw EBerError(QStringLiteral("Malformed Glow: a connection without its target"));
    }
    return connection;
}

// Unlike nodes and parameters, a matrix is reported without a field mask, so a handler cannot tell
// an absent field from one that was sent with its default value.
void DecodeMatrix(SGlowReader& ioReader, const TBerReader& iReader, const TBerElement& iElement, bool iQualified,
                  const std::vector<int32_t>& iParentPath)
{
    const TElementParts parts = SplitElement(iReader, iElement);
    const std::vector<int32_t> path = ElementPath(iReader, parts, iQualified, iParentPath);
    SGlowMatrix matrix;
    if (parts.HasContents) {
        TBerReader contents = EnterUniversal(iReader, parts.Contents);
        while (!contents.AtEnd()) {
            const TBerElement field = contents.Next();
            if (field.Tag.Class != TBerClass::Context) {
                continue;
            }
            const TBerElement value = contents.Inner(field);
            switch (field.Tag.Number) {
            case 0:
                matrix.identifier = contents.ReadString(value);
                break;
            case 1:
                matrix.description = contents.ReadString(value);
                break;
            case 2:
                matrix.type = EGlowMatrixType(contents.ReadInteger32(value));
                break;
            case 3:
                matrix.addressingMode = EGlowMatrixAddressingMode(contents.ReadInteger32(value));
                break;
            case 4:
                matrix.targetCount = contents.ReadInteger32(value);
                break;
            case 5:
                matrix.sourceCount = contents.ReadInteger32(value);
                break;
            case 6:
                matrix.maximumTotalConnects = contents.ReadInteger32(value);
                break;
            case 7:
                matrix.maximumConnectsPerTarget = contents.ReadInteger32(value);
                break;
            case 8:
                // The field is a choice of two types, and the inner universal tag decides: a
                // RELATIVE-OID is the base path of the parameters, anything else is read as an
                // integer for the inline form.
                if (value.Tag.Number == BerUniversal::RelativeOid) {
                    matrix.parametersLocation.kind = GlowParametersLocationKind_BasePath;
                    matrix.parametersLocation.basePath = contents.ReadRelativeOid(value);
                } else {
                    matrix.parametersLocation.kind = GlowParametersLocationKind_Inline;
                    matrix.parametersLocation.inlineMatrix = contents.ReadInteger32(value);
                }
                break;
            default:
                break;  // gain parameter, labels, schemas: not kept
            }
        }
    }
    // Signals and connections lie beside the contents and not inside them, so they are read even
    // when the matrix came without contents, as in a message that only updates connections.
    if (parts.HasTargets) {
        matrix.targets = ReadSignals(iReader, parts.Targets, GlowTag::Target);
    }
    if (parts.HasSources) {
        matrix.sources = ReadSignals(iReader, parts.Sources, GlowTag::Source);
    }
    // Connections are gathered first and delivered after onMatrix, so a handler knows the matrix
    // before it hears about its crosspoints. They are read even when no onConnection is set, so
    // bad items are still recorded.
    std::vector<SGlowConnection> connections;
    if (parts.HasConnections) {
        TBerReader items = EnterUniversal(iReader, parts.Connections);
        while (!items.AtEnd()) {
            const TBerElement item = items.Next();
            try {
                if (!IsContext(item, 0)) {
                    throw EBerError(QStringLiteral("Malformed Glow: a connection item without its [0] tag"));
                }
                connections.push_back(ReadConnection(items, items.Inner(item)));
            } catch (const EBerError& e) {
                Record(ioReader, EmberError_Element, e.Message());
            }
        }
    }
    if (ioReader.onMatrix) {
        CallGuarded(ioReader, "OnGlowMatrix", [&] { ioReader.onMatrix(matrix, path.data(), int(path.size())); });
    }
    if (ioReader.onConnection) {
        for (const SGlowConnection& connection : connections) {
            CallGuarded(ioReader, "OnGlowConnection",
                        [&] { ioReader.onConnection(connection, path.data(), int(path.size())); });
        }
    }
    DecodeChildren(ioReader, iReader, parts, path);
}

// A command has no path of its own. iPath is the path of the element whose children contain it,
// and is empty for a command directly in the root collection.
void DecodeCommand(SGlowReader& ioReader, const TBerReader& iReader, const TBerElement& iElement,
                   const std::vector<int32_t>& iPath)
{
    SGlowCommand command;
    bool hasNumber = false;
    TBerReader members = iReader.Enter(iElement);
    while (!members.AtEnd()) {
        const TBerElement member = members.Next();
        if (IsContext(member, 0)) {
            command.number = EGlowCommandType(members.ReadInteger32(members.Inner(member)));
            hasNumber = true;
        } else if (IsContext(member, 1)) {
            // The mask is optional; without it dirFieldMask keeps its default. The writer relies
            // on this and leaves out a mask of 0.
            command.dirFieldMask = members.ReadInteger32(members.Inner(member));
        }
    }
    if (!hasNumber) {
        throw EBerError(QStringLiteral("Malformed Glow: a command without its number"));
    }
    if (ioReader.onCommand) {
        CallGuarded(ioReader, "OnGlowCommand", [&] { ioReader.onCommand(command, iPath.data(), int(iPath.size())); });
    }
}

void DecodeElement(SGlowReader& ioReader, const TBerReader& iReader, const TBerElement& iElement,
                   const std::vector<int32_t>& iParentPath)
{
    // A wrong tag class is an error, whereas an unknown application number below is skipped in
    // silence, so messages with element types not handled here still deliver the rest.
    if (iElement.Tag.Class != TBerClass::Application) {
        throw EBerError(QStringLiteral("Malformed Glow: an element without its application tag"));
    }
    switch (iElement.Tag.Number) {
    case GlowTag::Node:
        DecodeNode(ioReader, iReader, iElement, false, iParentPath);
        break;
    case GlowTag::QualifiedNode:
        DecodeNode(ioReader, iReader, iElement, true, iParentPath);
        break;
    case GlowTag::Parameter:
        DecodeParameter(ioReader, iReader, iElement, false, iParentPath);
        break;
    case GlowTag::QualifiedParameter:
        DecodeParameter(ioReader, iReader, iElement, true, iParentPath);
        break;
    case GlowTag::Matrix:
        DecodeMatrix(ioReader, iReader, iElement, false, iParentPath);
        break;
    case GlowTag::QualifiedMatrix:
        DecodeMatrix(ioReader, iReader, iElement, true, iParentPath);
        break;
    case GlowTag::Command:
        DecodeCommand(ioReader, iReader, iElement, iParentPath);
        break;
    default:
        break;  // functions and templates are not used here
    }
}

// Calls onStreamEntry without testing it, so the caller must have made sure it is set, as
// glowReader_decodeMessage does.
void DecodeStreams(SGlowReader& ioReader, const TBerReader& iReader, const TBerElement& iCollection)
{
    TBerReader items = iReader.Enter(iCollection);
    while (!items.AtEnd()) {
        const TBerElement item = items.Next();
        try {
            const TBerElement entry = items.Inner(item);
            if (!IsContext(item, 0) || !IsApplication(entry, GlowTag::StreamEntry)) {
                throw EBerError(QStringLiteral("Malformed Glow: a stream collection item"));
            }
            // Declared inside the loop so that nothing carries over from the previous entry. An
            // entry without one of its members is delivered with identifier 0 or with a default
            // value.
            int32_t identifier = 0;
            SGlowValue value;
            TBerReader members = items.Enter(entry);
            while (!members.AtEnd()) {
                const TBerElement member = members.Next();
                if (IsContext(member, 0)) {
                    identifier = members.ReadInteger32(members.Inner(member));
                } else if (IsContext(member, 1)) {
                    value = ReadValue(members, members.Inner(member));
                }
            }
            CallGuarded(ioReader, "OnGlowStreamEntry", [&] { ioReader.onStreamEntry(identifier, value); });
        } catch (const EBerError& e) {
            Record(ioReader, EmberError_Element, e.Message());
        }
    }
}

// Takes one unframed S101 message. The bytes are slot, message type, command, version, flags, DTD
// and the count of application bytes that follow; the Glow payload comes after those. With a count
// of 2 the payload starts at byte 9.
void HandleMessage(SGlowReader& ioReader, const QByteArray& iMessage)
{
    const auto* data = reinterpret_cast<const uint8_t*>(iMessage.constData());
    // Four bytes are the shortest complete message, as WriteKeepAlive builds it, and they cover
    // the type and command bytes read next.
    if (iMessage.size() < 4) {
        Record(ioReader, EmberError_Message, QStringLiteral("S101 message too short (%1 bytes)").arg(iMessage.size()));
        return;
    }
    // Keep-alives and other non-Ember messages end up here and leave a partly received Ember
    // message untouched, so they may arrive between its packages. The handler gets a pointer into
    // iMessage that is valid only during the call.
    if (data[1] != S101::MESSAGE_EMBER || data[2] != S101::COMMAND_EMBER) {
        if (ioReader.onOtherPackage) {
            CallGuarded(ioReader, "OnGlowOtherPackage", [&] { ioReader.onOtherPackage(data, int(iMessage.size())); });
        }
        return;
    }
    // The size is tested against 7 first, because data[6] may only be read when it exists; the
    // second test then makes sure the announced application bytes are there as well.
    if (iMessage.size() < 7 || iMessage.size() < 7 + qsizetype(data[6])) {
        Record(ioReader, EmberError_Message, QStringLiteral("Ember package header cut off"));
        return;
    }
    const uint8_t flags = data[4];
    if (data[5] != S101::DTD_GLOW) {
        Record(ioReader, EmberError_Message, QStringLiteral("Ember package of unknown DTD %1").arg(data[5]));
        return;
    }
    const QByteArray payload = iMessage.mid(7 + data[6]);
    // A message in a single package carries both FIRST and LAST, so it passes through this branch
    // and the last one in the same call.
    if (flags & S101::FLAG_FIRST) {
        if (ioReader.messageOpen) {
            Record(ioReader, EmberError_Message, QStringLiteral("Ember message cut off by the next one"));
        }
        // Assigning instead of appending drops whatever was left of an unfinished message, so
        // decoding recovers at the next FIRST package.
        ioReader.message = payload;
        ioReader.messageOpen = true;
    } else {
        if (!ioReader.messageOpen) {
            Record(ioReader, EmberError_Message, QStringLiteral("Ember package without the start of its message"));
            return;
        }
        ioReader.message.append(payload);
    }
    // Limits how far a message without a LAST package can grow. After the reset, the remaining
    // packages of that message are each reported as lacking their start, until a new FIRST
    // arrives.
    if (ioReader.message.size() > S101::MAX_MESSAGE_SIZE) {
        Record(ioReader, EmberError_Message,
               QStringLiteral("Ember message longer than %1 bytes").arg(S101::MAX_MESSAGE_SIZE));
        ioReader.message.clear();
        ioReader.messageOpen = false;
        return;
    }
    if (flags & S101::FLAG_LAST) {
        // The bytes move into a local and the message is closed before decoding, so the reader is
        // already in its idle state while the handlers run.
        const QByteArray ber = std::exchange(ioReader.message, {});
        ioReader.messageOpen = false;
        glowReader_decodeMessage(ioReader, ber);
    }
}

// Counterpart of ReadValue. Enum goes out as an integer, and Trigger and None as NULL, so the
// receiver can only recover Enum or Trigger if the type field is sent too.
void WriteValue(TBerWriter& ioWriter, const SGlowValue& iValue)
{
    switch (iValue.flag) {
    case GlowParameterType_Integer:
    case GlowParameterType_Enum:
        ioWriter.WriteInteger(iValue.integer);
        break;
    case GlowParameterType_Real:
        ioWriter.WriteReal(iValue.real);
        break;
    case GlowParameterType_String:
        ioWriter.WriteUtf8(iValue.string);
        break;
    case GlowParameterType_Boolean:
        ioWriter.WriteBoolean(iValue.boolean);
        break;
    case GlowParameterType_Octets:
        ioWriter.WriteOctets(iValue.octets);
        break;
    default:
        ioWriter.WriteNull();
        break;
    }
}

void WriteMinMax(TBerWriter& ioWriter, uint32_t iTag, const SGlowMinMax& iValue)
{
    ioWriter.Begin(TBerTag::Context(iTag));
    switch (iValue.flag) {
    case GlowParameterType_Integer:
        ioWriter.WriteInteger(iValue.integer);
        break;
    case GlowParameterType_Real:
        ioWriter.WriteReal(iValue.real);
        break;
    // Any flag other than Integer or Real is written as NULL, which ReadMinMax takes as no bound.
    default:
        ioWriter.WriteNull();
        break;
    }
    ioWriter.End();
}

std::vector<int32_t> PathOf(const int32_t* iPath, int iPathLength)
{
    // iPath is not touched when the length is 0 or less, so it may be null in that case.
    return iPathLength > 0 ? std::vector<int32_t>(iPath, iPath + iPathLength) : std::vector<int32_t>();
}

int WriteKeepAlive(uint8_t* oBuffer, int iSize, uint8_t iSlot, uint8_t iCommand)
{
    QByteArray message;
    message.append(char(iSlot));
    message.append(char(S101::MESSAGE_EMBER));
    message.append(char(iCommand));
    message.append(char(S101::VERSION));
    const QByteArray frame = S101Frame(message);
    // The size can only be checked after framing, because escaping may lengthen the message. A
    // buffer that is too small is left unwritten and the result is 0, otherwise the number of
    // bytes written.
    if (frame.size() > iSize) {
        return 0;
    }
    std::memcpy(oBuffer, frame.constData(), size_t(frame.size()));
    return int(frame.size());
}

}  // namespace

// Replaces both handlers at once for all readers and outputs; passing an empty function switches
// that handler off.
void ember_init(TEmberErrorFunction iOnError, TEmberAssertFunction iOnAssert)
{
    Hooks().OnError = std::move(iOnError);
    Hooks().OnAssert = std::move(iOnAssert);
}

// Matrix, connection and other-package handlers are not parameters and are reset here, so they
// must be assigned after this call.
void glowReader_init(SGlowReader& oReader, TGlowNodeCallback iOnNode, TGlowParameterCallback iOnParameter,
                     TGlowCommandCallback iOnCommand, TGlowStreamEntryCallback iOnStreamEntry, int iBufferSize)
{
    oReader.onNode = std::move(iOnNode);
    oReader.onParameter = std::move(iOnParameter);
    oReader.onCommand = std::move(iOnCommand);
    oReader.onStreamEntry = std::move(iOnStreamEntry);
    oReader.onMatrix = nullptr;
    oReader.onConnection = nullptr;
    oReader.onOtherPackage = nullptr;
    // This replaces the whole decoder, so the OnMessage and OnError handlers have to be attached
    // afterwards. The buffer size is raised to at least MAX_FRAME_SIZE, whatever smaller value the
    // caller passes.
    oReader.framing = TS101Decoder(std::max(iBufferSize, S101::MAX_FRAME_SIZE));
    // The reader must stay where it is from here on: the framing calls back into it.
    SGlowReader* reader = &oReader;
    oReader.framing.OnMessage = [reader](const QByteArray& iMessage) { HandleMessage(*reader, iMessage); };
    oReader.framing.OnError = [reader](const QString& iError) { Record(*reader, EmberError_Framing, iError); };
    oReader.message.clear();
    oReader.messageOpen = false;
    oReader.errors.clear();
}

// Decoding happens entirely inside Feed, so all element callbacks have run when this returns. The
// input may be any slice of the stream: an unfinished message stays in the reader for the next
// call.
std::vector<SEmberError> glowReader_readBytes(SGlowReader& ioReader, const uint8_t* iBytes, qsizetype iCount)
{
    ioReader.errors.clear();
    ioReader.framing.Feed(iBytes, iCount);
    // The errors move into a local list, so the loop below is unaffected if the error hook uses
    // this reader again.
    std::vector<SEmberError> errors = std::exchange(ioReader.errors, {});
    if (Hooks().OnError) {
        for (const SEmberError& error : errors) {
            Hooks().OnError(error.code, error.text);
        }
    }
    return errors;
}

void glowReader_free(SGlowReader& ioReader)
{
    // Drops the lambdas that hold the reader's address along with any half-received frame. The
    // reader needs glowReader_init before it can decode again.
    ioReader.framing = TS101Decoder();
    ioReader.onNode = nullptr;
    ioReader.onParameter = nullptr;
    ioReader.onCommand = nullptr;
    ioReader.onStreamEntry = nullptr;
    ioReader.onMatrix = nullptr;
    ioReader.onConnection = nullptr;
    ioReader.onOtherPackage = nullptr;
    ioReader.message.clear();
    ioReader.messageOpen = false;
}

// Decodes one complete BER message and can also be called directly, without framing. Errors are
// then left in ioReader.errors, where the next glowReader_readBytes clears them before it starts.
void glowReader_decodeMessage(SGlowReader& ioReader, const QByteArray& iBer)
{
    try {
        TBerReader reader(iBer);
        while (!reader.AtEnd()) {
            const TBerElement root = reader.Next();
            if (!IsApplication(root, GlowTag::Root)) {
                throw EBerError(QStringLiteral("Malformed Glow: a message that is no Root"));
            }
            TBerReader choices = reader.Enter(root);
            while (!choices.AtEnd()) {
                const TBerElement choice = choices.Next();
                if (IsApplication(choice, GlowTag::RootElementCollection)) {
                    // The root collection starts with an empty path, so unqualified elements
                    // directly inside it get a path of one number.
                    DecodeCollection(ioReader, choices, choice, {});
                } else if (IsApplication(choice, GlowTag::StreamCollection) && ioReader.onStreamEntry) {
                    DecodeStreams(ioReader, choices, choice);
                }
            }
        }
    } catch (const EBerError& e) {
        // An error that reaches this point ends the message, but elements already reported through
        // callbacks are not taken back.
        Record(ioReader, EmberError_Message, e.Message());
    }
}

void glowOutput_init(SGlowOutput& oOutput, int iPackageSize, uint8_t iSlot)
{
    // A frame must hold the header, some Glow bytes and the escaped CRC.
    EMBER_ASSERT(iPackageSize >= 64);
    oOutput.packageSize = iPackageSize;
    oOutput.slot = iSlot;
    oOutput.inPackage = false;
    oOutput.elements.clear();
    oOutput.framed.clear();
}

void glowOutput_beginPackage(SGlowOutput& ioOutput, bool iIsLastPackage)
{
    // Packages do not nest. If one is abandoned halfway, for instance after an exception,
    // inPackage stays set and this check fails until glowOutput_finishPackage or glowOutput_init
    // resets it.
    EMBER_ASSERT(!ioOutput.inPackage);
    ioOutput.inPackage = true;
    ioOutput.lastPackage = iIsLastPackage;
    ioOutput.elements.clear();
    // The previous package's frames are discarded here, so they must be sent or copied before the
    // next package begins.
    ioOutput.framed.clear();
}

// Writes a command as one item of the root collection. With a path it is wrapped as [0], qualified
// element, [2] children, ElementCollection, [0], Command; with an empty path it is just [0],
// Command and addresses the root. iType selects the qualified element, and anything but Parameter
// or Matrix becomes a node.
void glow_writeQualifiedCommand(SGlowOutput& ioOutput, const SGlowCommand& iCommand, const int32_t* iPath,
                                int iPathLength, EGlowElementType iType)
{
    EMBER_ASSERT(ioOutput.inPackage);
    TBerWriter writer;
    writer.Begin(TBerTag::Context(0));
    if (iPathLength > 0) {
        const uint32_t tag = iType == GlowElementType_Parameter ? GlowTag::QualifiedParameter
            : iType == GlowElementType_Matrix                   ? GlowTag::QualifiedMatrix
                                                                : GlowTag::QualifiedNode;
        writer.Begin(TBerTag::Application(tag));
        writer.ContextRelativeOid(0, PathOf(iPath, iPathLength));
        writer.Begin(TBerTag::Context(2));
        writer.Begin(TBerTag::Application(GlowTag::ElementCollection));
        writer.Begin(TBerTag::Context(0));
    }
    writer.Begin(TBerTag::Application(GlowTag::Command));
    writer.ContextInteger(0, iCommand.number);
    if (iCommand.dirFieldMask != 0) {
        writer.ContextInteger(1, iCommand.dirFieldMask);
    }
    writer.End();
    // These four End calls close, from the inside out, the four levels opened under the same
    // condition above. The two conditions must stay alike, or the nesting no longer matches.
    if (iPathLength > 0) {
        writer.End();
        writer.End();
        writer.End();
        writer.End();
    }
    writer.End();
    // The element is appended only once it is complete, so an exception while it is being built
    // leaves no partial element in the package.
    ioOutput.elements.append(writer.Take());
}

void glow_writeQualifiedNode(SGlowOutput& ioOutput, const SGlowNode& iNode, uint32_t iFields, const int32_t* iPath,
                             int iPathLength)
{
    EMBER_ASSERT(ioOutput.inPackage);
    // A qualified element is identified by its path alone, so an empty one would address nothing.
    EMBER_ASSERT(iPathLength > 0);
    TBerWriter writer;
    writer.Begin(TBerTag::Context(0));
    writer.Begin(TBerTag::Application(GlowTag::QualifiedNode));
    writer.ContextRelativeOid(0, PathOf(iPath, iPathLength));
    constexpr uint32_t contentFields
        = GlowFieldFlag_Identifier | GlowFieldFlag_Description | GlowFieldFlag_IsRoot | GlowFieldFlag_IsOnline;
    // Skips the contents wrapper when no flag that can be written here is set, so no empty SET is
    // sent and only the path goes out. Any new field must be added to contentFields too, or it is
    // dropped when it is the only one.
    if (iFields & contentFields) {
        writer.Begin(TBerTag::Context(1));
        writer.Begin(TBerTag::Universal(BerUniversal::Set, true));
        // The context numbers must match the cases in DecodeNode, and the caller's flags alone
        // decide what is sent, not whether a member is empty.
        if (iFields & GlowFieldFlag_Identifier) {
            writer.ContextUtf8(0, iNode.identifier);
        }
        if (iFields & GlowFieldFlag_Description) {
            writer.ContextUtf8(1, iNode.description);
        }
        if (iFields & GlowFieldFlag_IsRoot) {
            writer.ContextBoolean(2, iNode.isRoot);
        }
        if (iFields & GlowFieldFlag_IsOnline) {
            writer.ContextBoolean(3, iNode.isOnline);
        }
        writer.End();
        writer.End();
    }
    writer.End();
    writer.End();
    ioOutput.elements.append(writer.Take());
}

void glow_writeQualifiedParameter(SGlowOutput& ioOutput, const SGlowParameter& iParameter, uint32_t iFields,
                                  const int32_t* iPath, int iPathLength)
{
    EMBER_ASSERT(ioOutput.inPackage);
    EMBER_ASSERT(iPathLength > 0);
    TBerWriter writer;
    writer.Begin(TBerTag::Context(0));
    writer.Begin(TBerTag::Application(GlowTag::QualifiedParameter));
    writer.ContextRelativeOid(0, PathOf(iPath, iPathLength));
    constexpr uint32_t contentFields = GlowFieldFlag_Identifier | GlowFieldFlag_Description | GlowFieldFlag_Value
        | GlowFieldFlag_Minimum | GlowFieldFlag_Maximum | GlowFieldFlag_Access | GlowFieldFlag_Format
        | GlowFieldFlag_Enumeration | GlowFieldFlag_Factor | GlowFieldFlag_IsOnline | GlowFieldFlag_Formula
        | GlowFieldFlag_Step | GlowFieldFlag_Default | GlowFieldFlag_Type | GlowFieldFlag_StreamIdentifier;
    if (iFields & contentFields) {
        writer.Begin(TBerTag::Context(1));
        writer.Begin(TBerTag::Universal(BerUniversal::Set, true));
        // The context numbers mirror the cases in DecodeParameter, so a parameter written here can
        // be read back by the decoder above.
        if (iFields & GlowFieldFlag_Identifier) {
            writer.ContextUtf8(0, iParameter.identifier);
        }
        if (iFields & GlowFieldFlag_Description) {
            writer.ContextUtf8(1, iParameter.description);
        }
        if (iFields & GlowFieldFlag_Value) {
            // The value's type is only known at run time, so the wrapper is opened by hand around
            // WriteValue instead of using one of the typed Context helpers.
            writer.Begin(TBerTag::Context(2));
            WriteValue(writer, iParameter.value);
            writer.End();
        }
        if (iFields & GlowFieldFlag_Minimum) {
            WriteMinMax(writer, 3, iParameter.minimum);
        }
        if (iFields & GlowFieldFlag_Maximum) {
            WriteMinMax(writer, 4, iParameter.maximum);
        }
        if (iFields & GlowFieldFlag_Access) {
            writer.ContextInteger(5, iParameter.access);
        }
        if (iFields & GlowFieldFlag_Format) {
            writer.ContextUtf8(6, iParameter.format);
        }
        if (iFields & GlowFieldFlag_Enumeration) {
            writer.ContextUtf8(7, iParameter.enumeration);
        }
        if (iFields & GlowFieldFlag_Factor) {
            writer.ContextInteger(8, iParameter.factor);
        }
        if (iFields & GlowFieldFlag_IsOnline) {
            writer.ContextBoolean(9, iParameter.isOnline);
        }
        if (iFields & GlowFieldFlag_Formula) {
            writer.ContextUtf8(10, iParameter.formula);
        }
        if (iFields & GlowFieldFlag_Step) {
            writer.ContextInteger(11, iParameter.step);
        }
        if (iFields & GlowFieldFlag_Default) {
            writer.Begin(TBerTag::Context(12));
            WriteValue(writer, iParameter.defaultValue);
            writer.End();
        }
        if (iFields & GlowFieldFlag_Type) {
            writer.ContextInteger(13, iParameter.type);
        }
        if (iFields & GlowFieldFlag_StreamIdentifier) {
            writer.ContextInteger(14, iParameter.streamIdentifier);
        }
        writer.End();
        writer.End();
    }
    writer.End();
    writer.End();
    ioOutput.elements.append(writer.Take());
}

int glowOutput_finishPackage(SGlowOutput& ioOutput)
{
    EMBER_ASSERT(ioOutput.inPackage);
    ioOutput.inPackage = false;
    ioOutput.framed.clear();
    if (ioOutput.elements.isEmpty()) {
        // An empty package sends nothing: the result is 0 and framed is empty, so no Root without
        // elements goes out.
        return 0;
    }
    TBerWriter writer;
    writer.Begin(TBerTag::Application(GlowTag::Root));
    writer.Begin(TBerTag::Application(GlowTag::RootElementCollection));
    // The elements are already encoded, each in its own [0] wrapper, so they are copied in as they
    // are.
    writer.WriteRaw(ioOutput.elements);
    writer.End();
    writer.End();
    const QByteArray ber = writer.Take();
    ioOutput.elements.clear();

    // Each package is one whole message; a message too long for one frame goes out in several,
    // marked first, middle and last.
    const auto* data = reinterpret_cast<const uint8_t*>(ber.constData());
    qsizetype pos = 0;
    bool first = true;
    // Testing first makes sure at least one frame is produced. After that the loop runs until all
    // BER bytes are consumed.
    while (first || pos < ber.size()) {
        QByteArray message;
        message.append(char(ioOutput.slot));
        message.append(char(S101::MESSAGE_EMBER));
        message.append(char(S101::COMMAND_EMBER));
        message.append(char(S101::VERSION));
        message.append(char(0));  // flags, set below
        message.append(char(S101::DTD_GLOW));
        // Announces the two version bytes that follow, which HandleMessage skips by this count.
        // Together with them the header is 9 bytes long.
        message.append(char(2));
        message.append(char(S101::GLOW_VERSION_MINOR));
        message.append(char(S101::GLOW_VERSION_MAJOR));
        // Reserves 2 bytes for the frame delimiters, 4 for a CRC with both bytes escaped, 9 for
        // the header and one more if the slot needs escaping. The minimum package size of 64
        // leaves 49 or 48, so each pass takes at least one byte and the loop ends.
        int budget = ioOutput.packageSize - 2 - 4 - 9 - (S101EscapedSize(ioOutput.slot) - 1);
        const qsizetype chunkStart = pos;
        // The budget counts escaped sizes, so a frame stays within packageSize even when many
        // bytes need escaping. With a budget of 49, 120 bytes that need no escaping go out as 49,
        // 49 and 22. A chunk may split a BER element, since the receiver joins the payloads before
        // decoding.
        while (pos < ber.size() && budget >= S101EscapedSize(data[pos])) {
            budget -= S101EscapedSize(data[pos]);
            ++pos;
        }
        uint8_t flags = first ? S101::FLAG_FIRST : 0;
        // Whether this is the last chunk is known only after it has been measured, which is why
        // the flags byte was written as a placeholder and is patched here.
        if (pos >= ber.size()) {
            flags |= S101::FLAG_LAST;
        }
        message[4] = char(flags);
        message.append(ber.constData() + chunkStart, pos - chunkStart);
        ioOutput.framed.append(S101Frame(message));
        first = false;
    }
    // Total size of all frames, which lie back to back in ioOutput.framed.
    return int(ioOutput.framed.size());
}

int emberFraming_writeKeepAliveRequest(uint8_t* oBuffer, int iSize, uint8_t iSlot)
{
    return WriteKeepAlive(oBuffer, iSize, iSlot, S101::COMMAND_KEEPALIVE_REQUEST);
}

// The reader does not answer requests itself: HandleMessage passes them to onOtherPackage, and
// sending this response is up to the caller.
int emberFraming_writeKeepAliveResponse(uint8_t* oBuffer, int iSize, uint8_t iSlot)
{
    return WriteKeepAlive(oBuffer, iSize, iSlot, S101::COMMAND_KEEPALIVE_RESPONSE);
}

// Splits an error into its source and its text, undoing the form CallGuarded builds. Errors with
// any other code come from the decoding and are returned whole under "Decoder".
SEmberErrorSource EmberErrorSource(const SEmberError& iError)
{
    if (iError.code != EmberError_Callback)
        return {QStringLiteral("Decoder"), iError.text};
    // The first ": " is the right one, because handler names contain none while the exception text
    // may. "OnGlowNode: index: 5" gives "OnGlowNode" and "index: 5".
    const qsizetype colon = iError.text.indexOf(QLatin1String(": "));
    if (colon < 0)
        return {QString(), iError.text};
    return {iError.text.left(colon), iError.text.mid(colon + 2)};
}
