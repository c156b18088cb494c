// The Glow tree: building, numbering and lookups by number and identifier path, the value
// conversions, matrix connections, and a tree written by one side and read back by the other.
#include "platform/emberplus/tree/glow_tree.h"

#include <gtest/gtest.h>

#include <numeric>

#include <limits>

namespace {

// Turns the bool and out-parameter pair of the lookup into one pointer, so a test can compare the
// result directly. A miss gives nullptr, which the lookup tables use as the expected value for
// paths that must not resolve.
TGlowTreeElement* Find(const TGlowTree& iTree, const QString& iIdentifierPath)
{
    TGlowTreeElement* element = nullptr;
    return iTree.TryFindElementByIdentifierPath(iIdentifierPath, element) ? element : nullptr;
}

// Same wrapper for the numeric path. An empty path resolves to the root node, not to nullptr.
TGlowTreeElement* Find(const TGlowTree& iTree, const TGlowPath& iPath)
{
    TGlowTreeElement* element = nullptr;
    return iTree.TryFindElementByPath(iPath, element) ? element : nullptr;
}

// Runs the call and hands back the message of the Exception it throws. The marker "<no error>"
// stands for a call that returned normally, so a test can demand either an exact text or merely
// that something was thrown. Exceptions of other types are not caught here and fail the test
// through gtest.
QString ErrorOf(const std::function<void()>& iCall)
{
    try {
        iCall();
    } catch (const Exception& e) {
        return e.Message();
    }
    return QStringLiteral("<no error>");
}

}  // namespace

TEST(GlowTree, BuildsAndFindsByNumberAndIdentifierPaths)
{
    TGlowTree tree;
    TGlowTreeParameter* c = tree.FindOrCreateParameter(QStringLiteral("a/b/c"));
    // Numbers start at 0 under each parent, so the first child at three levels gives {0, 0, 0}.
    // The later "d" is the second child of a/b and gets {0, 0, 1}, while "x" is the second child
    // of the root and gets {1}.
    EXPECT_EQ(c->Path(), (TGlowPath {0, 0, 0}));
    EXPECT_EQ(c->IdentifierPath(), QStringLiteral("a/b/c"));
    EXPECT_EQ(tree.FindOrCreateParameter(QStringLiteral("a/b/c")), c) << "a second call finds the same";
    TGlowTreeParameter* d = tree.FindOrCreateParameter(QStringLiteral("a/b/d"));
    EXPECT_EQ(d->Path(), (TGlowPath {0, 0, 1}));
    TGlowTreeParameter* x = tree.FindOrCreateParameter(QStringLiteral("x"));
    EXPECT_EQ(x->Path(), TGlowPath {1});
    EXPECT_EQ(x->Parent(), tree.RootNode());

    // One row drives both kinds of lookup with the same expected element. In the rows expecting
    // nullptr the two paths are independent misses and need not describe the same place.
    struct TLookup {
        QString IdentifierPath;
        TGlowPath Path;
        TGlowTreeElement* Expected;
    };
    // Matching is exact: a leading slash, a doubled slash or a different letter case finds
    // nothing, and a path that continues below a parameter (a/b/c/e, x/y) misses without throwing.
    // The empty identifier path and the empty number path both mean the root.
    const std::vector<TLookup> lookups = {
        {QString(), {}, tree.RootNode()},
        {QStringLiteral("a/b/c"), {0, 0, 0}, c},
        {QStringLiteral("a/b/d"), {0, 0, 1}, d},
        {QStringLiteral("a/b"), {0, 0}, c->Parent()},
        {QStringLiteral("x"), {1}, x},
        {QStringLiteral("/a/b/c"), {0, 0, 2}, nullptr},
        {QStringLiteral("a//b"), {0, 1}, nullptr},
        {QStringLiteral("A/b/c"), {2}, nullptr},
        {QStringLiteral("a/b/c/e"), {0, 0, 0, 0}, nullptr},
        {QStringLiteral("x/y"), {1, 0}, nullptr},
    };
    for (const TLookup& lookup : lookups) {
        EXPECT_EQ(Find(tree, lookup.IdentifierPath), lookup.Expected) << lookup.IdentifierPath.toStdString();
        EXPECT_EQ(Find(tree, lookup.Path), lookup.Expected) << lookup.IdentifierPath.toStdString();
    }

    // Creating along a path never replaces an element of another kind. "x" is a parameter, so
    // nothing can be created below it, and "a/b" is a node, so it cannot be returned as a
    // parameter. The message names the element that blocks the path, not the whole path.
    EXPECT_EQ(ErrorOf([&] { tree.FindOrCreateNode(QStringLiteral("x/y")); }),
              QStringLiteral("Element \"x\" exists but is not a node"));
    EXPECT_EQ(ErrorOf([&] { tree.FindOrCreateParameter(QStringLiteral("a/b")); }),
              QStringLiteral("Element \"b\" exists but is not a parameter"));
}

TEST(GlowTree, NumbersIdentifiersAndDuplicates)
{
    TGlowTree tree;
    TGlowTreeNode* root = tree.RootNode();
    TGlowTreeNode* five = root->AddNodeWithNumber(5, QStringLiteral("five"));
    EXPECT_EQ(five->Number(), 5);
    // Automatic numbering goes on after the explicit 5 and does not fill the free numbers 0 to 4.
    EXPECT_EQ(root->AddNode(QStringLiteral("next"))->Number(), 6);

    TGlowTreeNode* b = tree.FindOrCreateNode(QStringLiteral("a/b"));
    // This parameter takes number 0 under b, which the duplicate-number checks below rely on.
    b->AddParameter(QStringLiteral("x"));
    // The clash is reported with the full identifier path, while a number clash reports only the
    // number. Matrices have their own wording for it.
    EXPECT_EQ(ErrorOf([&] { b->AddParameter(QStringLiteral("x")); }), QStringLiteral("Duplicate identifier: a/b/x"));
    EXPECT_EQ(ErrorOf([&] { b->AddNodeWithNumber(0, QStringLiteral("y")); }), QStringLiteral("Duplicate number: 0"));
    EXPECT_EQ(ErrorOf([&] { b->AddMatrixWithNumber(0, QStringLiteral("y")); }),
              QStringLiteral("Duplicates not allowed"));
    // Negative numbers and the largest one (which leaves no next number) are refused.
    TGlowTreeNode* c = root->AddNode(QStringLiteral("c"));
    EXPECT_EQ(ErrorOf([&] { c->AddNodeWithNumber(-1, QStringLiteral("y")); }),
              QStringLiteral("Element number out of range: -1"));
    EXPECT_EQ(ErrorOf([&] { c->AddParameterWithNumber(2147483647, QStringLiteral("y")); }),
              QStringLiteral("Element number out of range: 2147483647"));
    // 2147483646 is the largest number accepted, one below the int32 maximum. It uses up the
    // automatic range: the next AddNode would need 2147483647 and is refused like an explicit one.
    EXPECT_EQ(c->AddNodeWithNumber(2147483646, QStringLiteral("last"))->Number(), 2147483646);
    EXPECT_EQ(ErrorOf([&] { c->AddNode(QStringLiteral("z")); }),
              QStringLiteral("Element number out of range: 2147483647"));
    EXPECT_EQ(c->Children().size(), 1u);
    EXPECT_EQ(b->Children().size(), 1u) << "a failed add keeps nothing";
    // The refused adds of "y" must not leave an entry in the identifier lookup either, or a later
    // add of that name would be taken for a duplicate.
    TGlowTreeElement* found = nullptr;
    EXPECT_FALSE(b->TryFindElementByIdentifier(QStringLiteral("y"), found));

    // An identifier that starts with a digit is escaped with a leading underscore. Only
    // EscapedIdentifier shows that form; the identifier path and the lookup keep the plain name.
    TGlowTreeParameter* first = root->AddParameter(QStringLiteral("1st"));
    EXPECT_EQ(first->EscapedIdentifier(), QStringLiteral("_1st"));
    EXPECT_EQ(first->IdentifierPath(), QStringLiteral("1st"));
    EXPECT_EQ(Find(tree, QStringLiteral("1st")), first);
    // Fields is a bit set of what the element carries. A fresh parameter has just these two bits;
    // setting a description adds its bit and setting a null string takes it away again.
    EXPECT_EQ(first->Fields(), uint32_t(GlowFieldFlag_Identifier | GlowFieldFlag_IsOnline));

    first->SetDescription(QStringLiteral("first"));
    EXPECT_TRUE(first->Fields() & GlowFieldFlag_Description);
    first->SetDescription(QString());
    EXPECT_FALSE(first->Fields() & GlowFieldFlag_Description);
    // With neither a type nor a value the effective type is None, and the effective factor falls
    // back to 1. A declared type is then used until a value arrives, whose own kind wins: declared
    // Real with an Integer value reports Integer.
    EXPECT_EQ(first->EffectiveParameterType(), GlowParameterType_None);
    EXPECT_EQ(first->EffectiveFactor(), 1);
    first->SetParameterType(GlowParameterType_Real);
    EXPECT_EQ(first->EffectiveParameterType(), GlowParameterType_Real);
    first->SetValue(TGlowTreeValue::NewInteger(3));
    EXPECT_EQ(first->EffectiveParameterType(), GlowParameterType_Integer);

    // A value pushed without its type keeps the kind declared before (enumerations come as integers).
    TGlowTreeParameter* mode = root->AddParameter(QStringLiteral("mode"));
    // The mask passed to ReadGlowParameter says which members count. This first message declares
    // both the type and a value of that type.
    SGlowParameter announced;
    announced.type = GlowParameterType_Enum;
    announced.value.flag = GlowParameterType_Enum;
    announced.value.integer = 1;
    mode->ReadGlowParameter(announced, GlowFieldFlag_Type | GlowFieldFlag_Value);
    SGlowParameter pushed;
    pushed.value.flag = GlowParameterType_Integer;
    pushed.value.integer = 2;
    // Only the value bit is given, so the untouched type member of the message is ignored. The
    // integer 2 is turned into enum value 2 because the parameter was declared as an enum.
    mode->ReadGlowParameter(pushed, GlowFieldFlag_Value);
    EXPECT_EQ(mode->EffectiveParameterType(), GlowParameterType_Enum);
    EXPECT_EQ(mode->Value().EnumValue, 2);

    // Clearing drops the children from the lookups as well, so a/b/x no longer resolves through
    // the tree.
    b->Clear();
    EXPECT_TRUE(b->Children().empty());
    EXPECT_EQ(Find(tree, QStringLiteral("a/b/x")), nullptr);
    // An empty path has no last number, so asking for it throws. Its parent is again the empty
    // path, so code that climbs upwards has to test for empty itself to stop.
    EXPECT_EQ(ErrorOf([] { GlowPathLast({}); }), QStringLiteral("Path is empty"));
    EXPECT_EQ(GlowPathParent({}), TGlowPath());
    EXPECT_EQ(GlowPathParent({4, 5}), TGlowPath {4});
}

TEST(GlowTree, MatrixConnectionsFollowTheirOperations)
{
    TGlowTree tree;
    TGlowTreeMatrix* matrix = tree.RootNode()->AddMatrixWithNumber(2, QStringLiteral("router"));
    // Sends one connection message for target 4 and returns a copy of the sources stored
    // afterwards. When the message is refused the exception leaves before the return, so the
    // unchanged list has to be read from the matrix directly.
    auto apply = [&](EGlowConnectionOperation iOperation, std::vector<int32_t> iSources) {
        SGlowConnection connection;
        connection.target = 4;
        connection.operation = iOperation;
        connection.sources = std::move(iSources);
        matrix->ReadGlowConnection(connection);
        return matrix->Connections().at(4);
    };
    // Connect merges into the existing list without doubling: {1, 2} with {2, 3} gives {1, 2, 3}.
    // Disconnect removes just the listed sources, and Absolute replaces the whole list.
    EXPECT_EQ(apply(GlowConnectionOperation_Connect, {1, 2}), (std::vector<int32_t> {1, 2}));
    EXPECT_EQ(apply(GlowConnectionOperation_Connect, {2, 3}), (std::vector<int32_t> {1, 2, 3}));
    EXPECT_EQ(apply(GlowConnectionOperation_Disconnect, {2}), (std::vector<int32_t> {1, 3}));
    EXPECT_EQ(apply(GlowConnectionOperation_Absolute, {7}), std::vector<int32_t> {7});
    // A target's sources are bounded; the refused message leaves what was there.
    std::vector<int32_t> many(GLOW_MAX_SOURCES_PER_TARGET + 1);
    std::iota(many.begin(), many.end(), 0);
    EXPECT_EQ(ErrorOf([&] { apply(GlowConnectionOperation_Connect, many); }),
              QStringLiteral("Target 4 of router would have 65537 sources, more than 65536"));
    EXPECT_EQ(matrix->Connections().at(4), std::vector<int32_t> {7});
    // Now 0 to 65535 remain. Merged with the connected 7 that is exactly 65536 sources, which is
    // still allowed.
    many.pop_back();
    EXPECT_EQ(apply(GlowConnectionOperation_Connect, many).size(), GLOW_MAX_SOURCES_PER_TARGET);
    // The list is full, so one source not yet in it, here -1, is enough to go over the limit.
    EXPECT_EQ(ErrorOf([&] { apply(GlowConnectionOperation_Connect, {-1}); }),
              QStringLiteral("Target 4 of router would have 65537 sources, more than 65536"));
    // Removing the last source leaves an empty list; the target keeps its entry, as the at(4) in
    // apply needs it.
    EXPECT_TRUE(apply(GlowConnectionOperation_Disconnect, many).empty());
    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    EXPECT_EQ(ErrorOf([&] { matrix->WriteGlowOutput(output, GlowFieldFlag_All); }),
              QStringLiteral("Assertion failure"));
}

TEST(GlowTreeValue, ConversionsAndTexts)
{
    using V = TGlowTreeValue;
    struct TCase {
        V From;
        EGlowParameterType To;
        V Expected;
    };
    // Text becomes true for "1" and for "true" in any case, and other text such as "yes" gives
    // false without an error. Reals are cut towards zero: 2.9 gives 2 and -2.9 gives -2. Values
    // such as 5000000000 and 1 << 40 need the full 64 bits. None stays None whatever is asked for
    // in its row, and any source value in the trigger row is dropped.
    const std::vector<TCase> cases = {
        {V::NewString(QStringLiteral("TRUE")), GlowParameterType_Boolean, V::NewBoolean(true)},
        {V::NewString(QStringLiteral("1")), GlowParameterType_Boolean, V::NewBoolean(true)},
        {V::NewString(QStringLiteral("yes")), GlowParameterType_Boolean, V::NewBoolean(false)},
        {V::NewReal(2.9), GlowParameterType_Integer, V::NewInteger(2)},
        {V::NewReal(-2.9), GlowParameterType_Integer, V::NewInteger(-2)},
        {V::NewReal(1e12), GlowParameterType_Integer, V::NewInteger(1000000000000)},
        {V::NewInteger(int64_t(1) << 40), GlowParameterType_Integer, V::NewInteger(int64_t(1) << 40)},
        {V::NewInteger(0), GlowParameterType_Boolean, V::NewBoolean(false)},
        {V::NewInteger(-3), GlowParameterType_Real, V::NewReal(-3)},
        {V::NewInteger(std::numeric_limits<int64_t>::min()), GlowParameterType_String,
         V::NewString(QStringLiteral("-9223372036854775808"))},
        {V::NewString(QStringLiteral("5000000000")), GlowParameterType_Integer, V::NewInteger(5000000000)},
        {V::NewString(QStringLiteral("0.25")), GlowParameterType_Real, V::NewReal(0.25)},
        {V::NewBoolean(true), GlowParameterType_Integer, V::NewInteger(1)},
        {V::NewBoolean(false), GlowParameterType_String, V::NewString(QStringLiteral("false"))},
        {V::NewReal(0.5), GlowParameterType_Trigger, V::NewTrigger()},
        {V::NewNone(), GlowParameterType_Octets, V::NewNone()},
        // The same kind comes back as it is; enums take integers, reals and numeric strings.
        {V::NewTrigger(), GlowParameterType_Trigger, V::NewTrigger()},
        {V::NewEnum(3), GlowParameterType_Enum, V::NewEnum(3)},
        {V::NewOctets(QByteArray("\x01", 1)), GlowParameterType_Octets, V::NewOctets(QByteArray("\x01", 1))},
        {V::NewInteger(2), GlowParameterType_Enum, V::NewEnum(2)},
        {V::NewReal(2.7), GlowParameterType_Enum, V::NewEnum(2)},
        {V::NewString(QStringLiteral(" 4 ")), GlowParameterType_Enum, V::NewEnum(4)},
        {V::NewReal(1234567.5), GlowParameterType_String, V::NewString(QStringLiteral("1234567.5"))},
    };
    for (const TCase& c : cases) {
        EXPECT_TRUE(c.From.ToType(c.To) == c.Expected) << c.From.ToString().toStdString() << " to " << int(c.To);
    }
    // The message shows the kinds by their enum numbers: 6 is Enum, 3 is String and 4 is Boolean.
    EXPECT_EQ(ErrorOf([] { V::NewEnum(1).ToType(GlowParameterType_String); }),
              QStringLiteral("Unsupported conversion from 6 to 3"));
    EXPECT_EQ(ErrorOf([] { V::NewBoolean(true).ToType(GlowParameterType_Enum); }),
              QStringLiteral("Unsupported conversion from 4 to 6"));
    // Blanks around a number are accepted, as " 4 " shows above, but text without a number throws
    // instead of giving 0.
    EXPECT_EQ(ErrorOf([] { V::NewString(QStringLiteral("x")).ToType(GlowParameterType_Enum); }),
              QStringLiteral("'x' is not a valid integer value"));
    EXPECT_NE(ErrorOf([] { V::NewString(QStringLiteral("abc")).ToType(GlowParameterType_Integer); }),
              QStringLiteral("<no error>"));
    // 1e19 lies above the int64 maximum of about 9.22e18 and NaN has no integer value. A plain C++
    // cast of either is undefined, so the conversion has to throw first.
    EXPECT_NE(ErrorOf([] { V::NewReal(1e19).ToType(GlowParameterType_Integer); }), QStringLiteral("<no error>"));
    EXPECT_NE(ErrorOf([] { V::NewReal(std::nan("")).ToType(GlowParameterType_Integer); }),
              QStringLiteral("<no error>"));

    // Each byte is printed as two uppercase hex digits after a space, so empty octets leave no
    // trailing blank.
    EXPECT_EQ(V::NewOctets(QByteArray("\x01\xab", 2)).ToString(), QStringLiteral("<Octets 01 AB>"));
    EXPECT_EQ(V::NewOctets({}).ToString(), QStringLiteral("<Octets>"));
    EXPECT_EQ(V::NewEnum(int64_t(1) << 33).ToString(), QStringLiteral("<Enum 8589934592>"));
    EXPECT_EQ(V::NewTrigger().ToString(), QStringLiteral("<Trigger>"));
    // Reals are printed in short form, without the binary rounding digits of 0.1.
    EXPECT_EQ(V::NewReal(0.1).ToString(), QStringLiteral("0.1"));
    EXPECT_EQ(V::NewNone().ToString(), QString());

    // Glow integers wider than 32 bits are held, not refused.
    SGlowValue wide;
    wide.flag = GlowParameterType_Integer;
    wide.integer = -(int64_t(1) << 50);
    EXPECT_EQ(V::FromGlowValue(wide, QStringConverter::Utf8).IntegerValue, -(int64_t(1) << 50));
    // The single byte FC is "ü" in Latin-1 but no valid UTF-8 on its own, so the result depends on
    // the encoding passed in. The opposite direction below writes the same letter as two bytes in
    // UTF-8.
    SGlowValue latin;
    latin.flag = GlowParameterType_String;
    latin.string = QByteArray("\xfc", 1);
    EXPECT_EQ(V::FromGlowValue(latin, QStringConverter::Latin1).StringValue, QStringLiteral("\u00fc"));
    EXPECT_EQ(V::NewString(QStringLiteral("\u00fc")).ToGlowValue(QStringConverter::Utf8).string,
              QByteArray("\xc3\xbc"));
}

// One side publishes a tree, the other builds its own from what the reader delivers: paths,
// identifiers (escaped on the wire, plain in the tree), values and fields arrive intact.
TEST(GlowTree, TreeWrittenAndReadBackThroughTheCodec)
{
    TGlowTree provider;
    // The digit at the start of "1fader" forces the escaped form onto the wire. The three levels
    // get the path {0, 0, 0}, which is used for the lookup at the end.
    TGlowTreeParameter* gain = provider.FindOrCreateParameter(QStringLiteral("studio/1fader/gain"));
    gain->SetValue(TGlowTreeValue::NewInteger(int64_t(1) << 35));
    gain->SetMinimum({GlowParameterType_Integer, -100, 0});
    gain->SetAccess(GlowAccess_ReadWrite);
    gain->SetDescription(QStringLiteral("Gain"));
    TGlowTreeParameter* name = provider.FindOrCreateParameter(QStringLiteral("studio/name"));
    name->SetValue(TGlowTreeValue::NewString(QStringLiteral("Studio \u00c4")));
    // The node already exists from the calls above, so this finds it and only sets the flag.
    provider.FindOrCreateNode(QStringLiteral("studio"))->SetIsRoot(true);

    SGlowOutput output;
    glowOutput_init(output, 2048, 0);
    glowOutput_beginPackage(output, true);
    // Writes each element before its children, because the reading side looks up the parent when
    // an element arrives. It is a std::function so that the lambda can call itself; a parameter
    // gives no node and ends the descent.
    std::function<void(TGlowTreeNode*)> writeAll = [&](TGlowTreeNode* iNode) {
        for (TGlowTreeElement* child : iNode->Children()) {
            child->WriteGlowOutput(output, GlowFieldFlag_All);
            if (TGlowTreeNode* node = child->AsNode()) {
                writeAll(node);
            }
        }
    };
    // Starts with the root's children, since the root itself refuses to be written, as the last
    // check shows.
    writeAll(provider.RootNode());
    glowOutput_finishPackage(output);

    TGlowTree consumer;
    SGlowReader reader;
    glowReader_init(
        reader,
        [&](const SGlowNode& iNode, uint32_t iFields, const int32_t* iPath, int iLength) {
            // The last number belongs to the element itself and the rest is its parent: {0, 0, 0}
            // means number 0 under {0, 0}.
            const TGlowPath path = GlowPathFromLibrary(iPath, iLength);
            TGlowTreeElement* parent = Find(consumer, GlowPathParent(path));
            // A failed ASSERT leaves only this callback, not the test. The element is then missing
            // from the consumer, and the checks after reading notice it.
            ASSERT_NE(parent, nullptr);
            TGlowTreeNode* node
                = parent->AsNode()->AddNodeWithNumber(GlowPathLast(path), consumer.DecodeString(iNode.identifier));
            node->ReadGlowNode(iNode, iFields);
        },
        [&](const SGlowParameter& iParameter, uint32_t iFields, const int32_t* iPath, int iLength) {
            const TGlowPath path = GlowPathFromLibrary(iPath, iLength);
            TGlowTreeElement* parent = Find(consumer, GlowPathParent(path));
            ASSERT_NE(parent, nullptr);
            // The number from the wire is used instead of an automatic one, so both trees agree on
            // paths. The identifier is needed at creation; ReadGlowParameter then takes over the
            // members marked in iFields.
            TGlowTreeParameter* parameter = parent->AsNode()->AddParameterWithNumber(
                GlowPathLast(path), consumer.DecodeString(iParameter.identifier));
            parameter->ReadGlowParameter(iParameter, iFields);
        },
        nullptr, nullptr, 1290);
    // The errors are kept in a local copy, so they can be checked after the reader is freed.
    const auto errors = glowReader_readBytes(reader, reinterpret_cast<const uint8_t*>(output.framed.constData()),
                                             output.framed.size());
    glowReader_free(reader);
    EXPECT_TRUE(errors.empty());

    // The wire carries "_1fader"; the consumer keeps what it received.
    TGlowTreeElement* received = Find(consumer, TGlowPath {0, 0, 0});
    ASSERT_NE(received, nullptr);
    EXPECT_EQ(received->IdentifierPath(), QStringLiteral("studio/_1fader/gain"));
    TGlowTreeParameter* receivedGain = received->AsParameter();
    ASSERT_NE(receivedGain, nullptr);
    EXPECT_TRUE(receivedGain->Value() == gain->Value());
    EXPECT_EQ(receivedGain->Value().IntegerValue, int64_t(1) << 35);
    EXPECT_EQ(receivedGain->Minimum().integer, -100);
    EXPECT_EQ(receivedGain->Access(), GlowAccess_ReadWrite);
    EXPECT_EQ(receivedGain->Description(), QStringLiteral("Gain"));
    // Equal masks show that no field was lost on the way and none was added by reading.
    EXPECT_EQ(receivedGain->Fields(), gain->Fields());
    TGlowTreeElement* receivedName = Find(consumer, QStringLiteral("studio/name"));
    ASSERT_NE(receivedName, nullptr);
    EXPECT_EQ(receivedName->AsParameter()->Value().StringValue, QStringLiteral("Studio \u00c4"));
    EXPECT_TRUE(Find(consumer, QStringLiteral("studio"))->AsNode()->IsRoot());
    EXPECT_EQ(ErrorOf([&] { provider.RootNode()->WriteGlowOutput(output, GlowFieldFlag_All); }),
              QStringLiteral("The root cannot be written as an element"));
}
