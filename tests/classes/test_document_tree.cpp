/*
 * Checks the JSON document tree through its interfaces: trees are parsed from text or built with
 * the factory functions, changed, and then mostly compared by their compact JSON form. Nodes are
 * reference counted and can sit in several containers at once, so many cases settle whether a call
 * hands out the stored node, a detached one or a copy. Others fix the order of members, the
 * treatment of empty, missing and wrong-kind values, and the errors thrown. Objects with 30 or 40
 * members repeat some checks for lookup through the name index. The default locale is the state
 * shared between tests, and a guard puts it back after a change.
 */
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"

#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QLocale>

#include <cmath>
#include <limits>
#include <random>

using namespace Qt::StringLiterals;

namespace {

// The root comes back as the general interface. Tests that need members or items add AsObject or
// AsArray, which throw if the text holds another kind.
Ref<IPersistentStorage> Json(const char* iText)
{
    return JSONToPersistentStorage(QString::fromUtf8(iText));
}

// Takes a reference to any of the node interfaces. Whole numbers are written with a decimal place,
// so an input of [1,2] has to be compared with [1.0,2.0].
template <class T>
QString Compact(const Ref<T>& iNode)
{
    return iNode->AsJSon(false, false);
}

// Restores the default locale a test changed.
class TLocaleGuard {
public:
    // The member initialiser of fSaved runs before this body, so it still reads the old default.
    // Saving inside the body after setDefault would store the new locale instead.
    explicit TLocaleGuard(const QLocale& iLocale) { QLocale::setDefault(iLocale); }
    // Runs at the end of the scope, also when a test returns early from a failed assertion, so
    // later tests do not inherit the locale.
    ~TLocaleGuard() { QLocale::setDefault(fSaved); }

private:
    QLocale fSaved = QLocale();
};

} // namespace

TEST(DocumentTree, EachKindAnswersOnlyToItsOwnInterface)
{
    // One node of each kind; with the six casts below this gives 36 combinations, of which 6 must
    // succeed and 30 must throw.
    const std::vector<std::pair<Ref<IPersistentStorage>, TPersistentType>> nodes = {
        {CreatePersistentNull(), ptNull},       {CreatePersistentNumber(1), ptNumber},
        {CreatePersistentString(u"x"_s), ptString}, {CreatePersistentBoolean(true), ptBoolean},
        {CreatePersistentArray(), ptArray},     {CreatePersistentObject(), ptObject},
    };
    for (const auto& [node, type] : nodes) {
        SCOPED_TRACE(int(type));
        EXPECT_EQ(node->GetType(), type);
        // The casts are wrapped in lambdas because a wrong one throws; building the table must not
        // run them yet.
        const std::vector<std::pair<TPersistentType, std::function<bool()>>> casts = {
            {ptNull, [&] { return bool(node->AsNull()); }},
            {ptNumber, [&] { return bool(node->AsNumber()); }},
            {ptString, [&] { return bool(node->AsString()); }},
            {ptBoolean, [&] { return bool(node->AsBoolean()); }},
            {ptArray, [&] { return bool(node->AsArray()); }},
            {ptObject, [&] { return bool(node->AsObject()); }},
        };
        for (const auto& [castType, cast] : casts) {
            if (castType == type) {
                EXPECT_TRUE(cast());
                continue;
            }
            // Caught by hand instead of with EXPECT_THROW because the message is compared as well.
            try {
                cast();
                ADD_FAILURE() << "cast to kind " << int(castType) << " succeeded";
            } catch (const EPersistentCastError& e) {
                EXPECT_EQ(e.Message(), u"Interface not supported"_s);
            }
        }
        // QueryRef asks the same question without an exception: a node of another kind gives an
        // empty reference.
        EXPECT_EQ(bool(QueryRef<IPersistentObject>(node)), type == ptObject);
        EXPECT_EQ(bool(QueryRef<IPersistentNumber>(node)), type == ptNumber);
    }
}

TEST(DocumentTree, OnlyContainersWithoutContentAreEmpty)
{
    // Zero, an empty text, false and null are values, so these nodes do not count as empty.
    // AddIfNotEmpty and Truncate follow the same rule in the tests below.
    EXPECT_FALSE(CreatePersistentNull()->IsEmpty());
    EXPECT_FALSE(CreatePersistentNumber(0)->IsEmpty());
    EXPECT_FALSE(CreatePersistentString(QString())->IsEmpty());
    EXPECT_FALSE(CreatePersistentBoolean(false)->IsEmpty());
    EXPECT_TRUE(CreatePersistentArray()->IsEmpty());
    EXPECT_TRUE(CreatePersistentObject()->IsEmpty());
    // One entry is enough, whatever it holds: emptiness does not look into the children.
    EXPECT_FALSE(Json("[null]")->IsEmpty());
    EXPECT_FALSE(Json(R"({"a":{}})")->IsEmpty());
}

TEST(DocumentTree, ReplacingAMemberKeepsItsPosition)
{
    auto object = CreatePersistentObject();
    // The setters return the object itself, so calls can be chained. This differs from the Add
    // helpers of arrays, which return the new node.
    object->SetString(u"a"_s, u"1"_s)->SetNumber(u"b"_s, 2);
    object->SetString(u"a"_s, u"x"_s);
    EXPECT_EQ(object->GetNamesArray(), (QStringList{u"a"_s, u"b"_s}));
    EXPECT_EQ(object->FindString(u"a"_s, {}), u"x"_s);
    EXPECT_EQ(object->GetCount(), 2);
}

// Large objects switch to a name index; order, replacement and removal must stay right there.
TEST(DocumentTree, LargeObjectsKeepOrderThroughReplaceDeleteAndReAdd)
{
    auto object = CreatePersistentObject();
    QStringList expected;
    for (int i = 0; i < 40; ++i) {
        const QString name = u"m%1"_s.arg(i);
        object->SetNumber(name, i);
        expected.append(name);
    }
    // The new value is of another kind than the old one, yet the member keeps its place as the
    // sixth.
    object->SetString(u"m5"_s, u"five"_s);  // replaced in place
    object->DeleteValue(u"m10"_s);
    expected.removeAll(u"m10"_s);
    object->SetNumber(u"m10"_s, 100);  // comes back last
    expected.append(u"m10"_s);
    // Removing the first member moves all the others up by one, so positions remembered by an
    // index have to follow. After both removals and the re-add, m39 sits at position 37 and m10 at
    // 38, with 39 members in total.
    object->DeleteValue(u"m0"_s);
    expected.removeAll(u"m0"_s);

    EXPECT_EQ(object->GetNamesArray(), expected);
    EXPECT_EQ(object->FindString(u"m5"_s, {}), u"five"_s);
    EXPECT_EQ(object->FindNumber(u"m10"_s, -1), 100);
    EXPECT_EQ(object->FindNumber(u"m39"_s, -1), 39);
    EXPECT_EQ(object->FindNumber(u"m11"_s, -1), 11);
    EXPECT_FALSE(object->HasName(u"m0"_s));
    object->Truncate();  // nothing is empty: nothing goes, lookups still work
    EXPECT_EQ(object->FindNumber(u"m20"_s, -1), 20);
}

TEST(DocumentTree, NamesAreCaseSensitive)
{
    auto object = CreatePersistentObject();
    object->SetNumber(u"a"_s, 1)->SetNumber(u"A"_s, 2);
    EXPECT_EQ(object->GetCount(), 2);
    object->DeleteValue(u"a"_s);
    EXPECT_EQ(object->GetNamesArray(), QStringList{u"A"_s});
    // Deleting a name that is not there is no error and changes nothing.
    object->DeleteValue(u"missing"_s);
    EXPECT_EQ(object->GetCount(), 1);
}

TEST(DocumentTree, MissingMembers)
{
    auto object = Json(R"({"n":1})")->AsObject();
    // GetValue is the strict form and names the missing member in its message. TryGetValue and
    // FindValue below report the same situation without throwing.
    try {
        object->GetValue(u"Zz"_s);
        FAIL() << "GetValue of a missing member succeeded";
    } catch (const EPersistentNoSuchItem& e) {
        EXPECT_EQ(e.Message(), u"No such item: Zz"_s);
    }
    // The variable starts with a node in it, so the check after the failed call proves that
    // TryGetValue clears it rather than leaving the old content.
    Ref<IPersistentStorage> value = CreatePersistentNull();
    EXPECT_FALSE(object->TryGetValue(u"Zz"_s, value));
    EXPECT_FALSE(value);
    EXPECT_FALSE(object->FindValue(u"Zz"_s));
    EXPECT_TRUE(object->TryGetValue(u"n"_s, value));
    EXPECT_EQ(value->AsNumber()->GetValue(), 1);
}

TEST(DocumentTree, FindGivesTheDefaultForMissingOrOtherKinds)
{
    auto object = Json(R"({"num":2.5,"str":"s","bool":true,"arr":[1],"obj":{"x":1},"null":null})")->AsObject();
    EXPECT_EQ(object->FindNumber(u"num"_s, 9), 2.5);
    // The member is a number, so it is rounded to 2 and the default 9 is not used.
    EXPECT_EQ(object->FindInteger(u"num"_s, 9), 2);
    EXPECT_EQ(object->FindBoolean(u"bool"_s, false), true);
    EXPECT_EQ(object->FindString(u"str"_s, u"d"_s), u"s"_s);
    // There is no conversion between kinds: a text, a boolean or a null gives the default just as
    // a missing member does.
    for (const QString& name : {u"str"_s, u"bool"_s, u"arr"_s, u"obj"_s, u"null"_s, u"none"_s}) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(object->FindNumber(name, 9), 9);
        EXPECT_EQ(object->FindInteger(name, 9), 9);
    }
    for (const QString& name : {u"num"_s, u"str"_s, u"arr"_s, u"obj"_s, u"null"_s, u"none"_s})
        EXPECT_EQ(object->FindBoolean(name, false), false);
    // num is left out on purpose here, since FindString turns a number into text instead of giving
    // the default.
    for (const QString& name : {u"bool"_s, u"arr"_s, u"obj"_s, u"null"_s, u"none"_s})
        EXPECT_EQ(object->FindString(name, u"d"_s), u"d"_s);

    Ref<IPersistentArray> array;
    Ref<IPersistentObject> child;
    EXPECT_TRUE(object->FindArray(u"arr"_s, array));
    EXPECT_EQ(array->GetCount(), 1);
    // array still holds the result of the successful call. A failed FindArray or FindObject resets
    // the reference, so a caller cannot go on with the previous node.
    EXPECT_FALSE(object->FindArray(u"obj"_s, array));
    EXPECT_FALSE(array);
    EXPECT_TRUE(object->FindObject(u"obj"_s, child));
    EXPECT_TRUE(child->HasName(u"x"_s));
    EXPECT_FALSE(object->FindObject(u"arr"_s, child));
    EXPECT_FALSE(child);
}

TEST(DocumentTree, FindStringWritesNumbersInTheLocaleForm)
{
    auto object = CreatePersistentObject();
    object->SetNumber(u"tenth"_s, 0.1)->SetNumber(u"one"_s, 1)->SetNumber(u"half"_s, 1.5);
    object->SetNumber(u"big"_s, 1e20)->SetNumber(u"third"_s, 1.0 / 3);
    {
        // Each guard has its own block, so the first locale is undone before the second is set.
        TLocaleGuard locale(QLocale::c());
        EXPECT_EQ(object->FindString(u"tenth"_s, {}), u"0.1"_s);
        EXPECT_EQ(object->FindString(u"one"_s, {}), u"1"_s);
        EXPECT_EQ(object->FindString(u"big"_s, {}), u"1E20"_s);
        // The text has 15 significant digits. That hides the binary error of 0.1, but it also
        // means that the text of a third does not give back exactly the same number.
        EXPECT_EQ(object->FindString(u"third"_s, {}), u"0.333333333333333"_s);
    }
    {
        TLocaleGuard locale(QLocale(QLocale::German, QLocale::Germany));
        // Only the separator changes with the locale, so 1 looks the same in both. In JSON a comma
        // would separate elements, which is why AsJSon has to keep the point.
        EXPECT_EQ(object->FindString(u"half"_s, {}), u"1,5"_s);
        EXPECT_EQ(object->FindString(u"one"_s, {}), u"1"_s);
        // The JSON form is not touched by the locale.
        EXPECT_EQ(object->AsJSon(false, true), uR"({"tenth":0.1,"one":1.0,"half":1.5,"big":1E20,"third":0.333333333333333})"_s);
    }
}

TEST(DocumentTree, IntegerValuesRoundHalvesToEven)
{
    // A half goes to the even neighbour: 2.5 to 2, 3.5 to 4. 4503599627370497 is 2^52+1, where
    // adding 0.5 and cutting off would give a wrong neighbour. 9007199254740993 is 2^53+1, which a
    // double cannot hold, so the literal is already ...992 before the call. NaN becomes 0, and
    // values beyond the 64-bit range stop at its limits.
    const std::vector<std::pair<double, std::int64_t>> cases = {
        {2.5, 2},   {3.5, 4},   {-2.5, -2}, {-3.5, -4}, {0.5, 0},  {-0.5, 0},     {1.5, 2},
        {2.4999, 2}, {2.5001, 3}, {-7.2, -7}, {1e15 + 0.5, 1000000000000000}, {4503599627370497.0, 4503599627370497},
        {9007199254740993.0, 9007199254740992}, {std::nan(""), 0},
        {1e300, std::numeric_limits<std::int64_t>::max()}, {-1e300, std::numeric_limits<std::int64_t>::min()},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value);
        EXPECT_EQ(CreatePersistentNumber(value)->GetIntValue(), expected);
        auto object = CreatePersistentObject();
        object->SetNumber(u"v"_s, value);
        // The default 42 must not appear, not even for NaN: the member exists and is a number, so
        // its converted value counts.
        EXPECT_EQ(object->FindInteger(u"v"_s, 42), expected);
    }
}

// The member reader gives what the interfaces give: on parsed objects (texts kept inside the
// nodes), on built ones, and on one large enough to be searched through its index.
TEST(DocumentTree, MemberReaderReadsWhatTheInterfacesRead)
{
    // In a raw literal the backslash sequence stays as it is, so the parser has to decode the
    // escape. The built object further down gets the character itself.
    QString wide = uR"({"num":2.5,"str":"Zo\u00EB","bool":true,"arr":[1],"null":null)"_s;
    // Both %1 markers are filled by the one argument, so i = 7 adds "m7":7.
    for (int i = 0; i < 40; ++i)
        wide += u",\"m%1\":%1"_s.arg(i);
    wide += u'}';
    auto built = CreatePersistentObject();
    built->SetNumber(u"num"_s, 2.5)->SetString(u"str"_s, u"Zo\u00EB"_s)->SetBoolean(u"bool"_s, true)->SetNull(u"null"_s);
    built->CreateArray(u"arr"_s)->AddNumber(1);
    for (const Ref<IPersistentObject>& object :
         {Json(R"({"num":2.5,"str":"Zo\u00EB","bool":true,"arr":[1],"null":null})")->AsObject(), JSONToPersistentStorage(wide)->AsObject(), built}) {
        SCOPED_TRACE(object->AsJSon(false, true).toStdString());
        // One reader serves all lookups. Each Find moves it to another member, and the accessors
        // then speak about that member only.
        TPersistentMemberReader reader(*object);
        ASSERT_TRUE(reader.Find(u"num"_s));
        EXPECT_EQ(reader.Type(), ptNumber);
        EXPECT_EQ(reader.Number(), 2.5);
        ASSERT_TRUE(reader.Find(u"bool"_s));
        EXPECT_EQ(reader.Type(), ptBoolean);
        EXPECT_TRUE(reader.Boolean());
        ASSERT_TRUE(reader.Find(u"arr"_s));
        EXPECT_EQ(reader.Type(), ptArray);
        // The reader hands out the stored node, not a copy, so both ways must lead to the same
        // address.
        EXPECT_EQ(reader.Node().get(), object->FindValue(u"arr"_s).get());
        ASSERT_TRUE(reader.Find(u"null"_s));
        EXPECT_EQ(reader.Type(), ptNull);
        // The name differs from str only in its case. After a failed Find the type is ptNull, as
        // it is for a stored null, so only the result of Find tells the two apart.
        EXPECT_FALSE(reader.Find(u"Str"_s));
        EXPECT_EQ(reader.Type(), ptNull);
        EXPECT_FALSE(reader.Node());
        ASSERT_TRUE(reader.Find(u"str"_s));
        EXPECT_EQ(reader.Type(), ptString);
        const QString text = reader.String();
        EXPECT_EQ(text, u"Zo\u00EB"_s);
        // Reading String first must not use up or move the text: StringView still has to show the
        // same one.
        EXPECT_EQ(reader.StringView(), text);
        // Only the wide object has this member; it is the last of its 40 numbered ones.
        if (object->HasName(u"m39"_s)) {
            ASSERT_TRUE(reader.Find(u"m39"_s));
            EXPECT_EQ(reader.Number(), 39);
        }
    }
    // The text read is the reader's own: it outlives the tree it came from.
    QString kept;
    {
        // The tree and the reader both end with this block, so kept would dangle if it merely
        // pointed into a node.
        auto parsed = Json(R"({"s":"a text kept after the tree is gone"})")->AsObject();
        TPersistentMemberReader reader(*parsed);
        ASSERT_TRUE(reader.Find(u"s"_s));
        kept = reader.String();
    }
    EXPECT_EQ(kept, u"a text kept after the tree is gone"_s);
}

// Names are compared a few code units at a time: names that differ only in their last unit,
// inside a block or after the last whole block, or only in a unit's high byte, are told apart.
TEST(DocumentTree, NamesDifferingOnlyInOneUnitAreToldApart)
{
    // The pairs have lengths of four, five, eight and nine units and differ in the last one.
    // U+0162 and U+0262 share the low byte 62 and differ only in the high byte, so a comparison of
    // low bytes alone would merge them.
    const QStringList names{u"abcd"_s, u"abce"_s, u"abcde"_s, u"abcdf"_s, u"abcdefgh"_s, u"abcdefgi"_s,
                            u"abcdefghi"_s, u"abcdefghj"_s, u"a\u0162"_s, u"a\u0262"_s};
    auto parsed = CreatePersistentObject();
    for (int i = 0; i < names.size(); ++i)
        parsed->SetNumber(names[i], i);
    // The trip through JSON text replaces the built nodes with parsed ones, so the lookups below
    // run on what the parser produced.
    parsed = JSONToPersistentStorage(parsed->AsJSon(false, false))->AsObject();
    // Two names taken for the same would have replaced each other and left fewer than ten members.
    ASSERT_EQ(parsed->GetCount(), names.size());
    TPersistentMemberReader reader(*parsed);
    // The value of each member is its index in names, so a mix-up shows which name was hit: abce
    // answering 0 would mean abcd was found.
    for (int i = names.size() - 1; i >= 0; --i) {
        SCOPED_TRACE(names[i].toStdString());
        EXPECT_EQ(parsed->FindNumber(names[i], -1), i);
        ASSERT_TRUE(reader.Find(names[i]));
        EXPECT_EQ(reader.Number(), i);
    }
    // Near misses that are not stored: the first shares eight units with abcdefghi, the second its
    // low byte with both stored two-unit names.
    EXPECT_FALSE(reader.Find(u"abcdefghk"_s));
    EXPECT_FALSE(parsed->HasName(u"a\u0362"_s));
}

// The item reader hands out the array's own nodes; only objects come back as objects.
TEST(DocumentTree, ItemReaderGivesTheArraysOwnNodes)
{
    // The same four items once from the parser and once built by hand, so both origins of an array
    // are covered.
    for (const Ref<IPersistentArray>& array : {Json(R"([{"a":1},"s",null,{}])")->AsArray(), [] {
             auto built = CreatePersistentArray();
             built->AddObject()->SetNumber(u"a"_s, 1);
             built->AddString(u"s"_s);
             built->Add(CreatePersistentNull());
             built->AddObject();
             return built;
         }()}) {
        const TPersistentItemReader items(*array);
        ASSERT_EQ(items.Count(), 4);
        for (int i = 0; i < items.Count(); ++i) {
            SCOPED_TRACE(i);
            // Both sides are cast to IInterface, so that pointers of different interface types are
            // compared as the address of one node.
            EXPECT_EQ(static_cast<IInterface*>(items.Item(i)), static_cast<IInterface*>(array->GetItem(i).get()));
            const bool isObject = array->GetItem(i)->GetType() == ptObject;
            // For an item of another kind Object returns a null pointer, where AsObject would
            // throw.
            EXPECT_EQ(items.Object(i) != nullptr, isObject);
            if (isObject) {
                EXPECT_EQ(static_cast<IInterface*>(items.Object(i)), static_cast<IInterface*>(array->GetItem(i)->AsObject().get()));
            }
        }
        // Valid indexes are 0 to 3. An index outside is an error even for Object, which answers a
        // wrong kind with null.
        EXPECT_THROW(items.Item(4), EPersistentRangeError);
        EXPECT_THROW(items.Object(-1), EPersistentRangeError);
    }
}

TEST(DocumentTree, DefaultSettersWriteOnlyWhatDiffers)
{
    const double nan = std::nan("");
    auto object = CreatePersistentObject();
    // The second argument is the value, the third the default. A value equal to its default is
    // left out, because Find with the same default gives it back anyway. NaN is not equal to
    // itself and is therefore written.
    object->SetNumberDef(u"same"_s, 1.5, 1.5)->SetNumberDef(u"diff"_s, 2, 1.5)->SetNumberDef(u"nan"_s, nan, nan);
    // Texts are compared with their case, so X differs from the default x and is stored.
    object->SetStringDef(u"s-same"_s, u"x"_s, u"x"_s)->SetStringDef(u"s-case"_s, u"X"_s, u"x"_s);
    object->SetBooleanDef(u"b-same"_s, true, true)->SetBooleanDef(u"b-diff"_s, false, true);
    EXPECT_EQ(object->GetNamesArray(), (QStringList{u"diff"_s, u"nan"_s, u"s-case"_s, u"b-diff"_s}));
}

TEST(DocumentTree, AddIfNotEmptySkipsOnlyEmptyContainers)
{
    auto array = CreatePersistentArray();
    array->AddIfNotEmpty(CreatePersistentString(QString()));
    array->AddIfNotEmpty(CreatePersistentArray());
    array->AddIfNotEmpty(CreatePersistentObject());
    // An array with a single zero has content and is kept, so two of the four calls add something.
    array->AddIfNotEmpty(Json("[0]"));
    EXPECT_EQ(Compact(array), uR"(["",[0.0]])"_s);

    auto object = CreatePersistentObject();
    object->AddIfNotEmpty(u"s"_s, CreatePersistentString(QString()));
    object->AddIfNotEmpty(u"a"_s, CreatePersistentArray());
    object->AddIfNotEmpty(u"o"_s, CreatePersistentObject());
    object->AddIfNotEmpty(u"f"_s, CreatePersistentBoolean(false));
    EXPECT_EQ(Compact(object), uR"({"s":"","f":false})"_s);
}

TEST(DocumentTree, TruncateRemovesEmptyContainersOnly)
{
    auto object = Json(R"({"arr":[],"str":"","nul":null,"obj":{},"deep":[[]],"n":0})")->AsObject();
    // Only the direct members arr and obj go. deep holds one item, so it is not empty, although
    // that item is an empty array itself.
    object->Truncate();
    EXPECT_EQ(Compact(object), uR"({"str":"","nul":null,"deep":[[]],"n":0.0})"_s);

    auto single = Json(R"({"a":[],"b":{},"c":[1]})")->AsObject();
    // Of the three calls only the first has an effect: c has content and none does not exist. The
    // empty b stays because it was not named.
    single->TruncateValue(u"a"_s);
    single->TruncateValue(u"c"_s);
    single->TruncateValue(u"none"_s);
    EXPECT_EQ(Compact(single), uR"({"b":{},"c":[1.0]})"_s);

    // An array loses empty containers only from its end, so the remaining items keep their
    // indexes. In the first case the two before the 2 stay and the two behind it go.
    const std::vector<std::pair<const char*, QString>> arrays = {
        {"[1,[],{},2,[],[]]", uR"([1.0,[],{},2.0])"_s},
        {"[[],{}]", u"[]"_s},
        {"[[],1]", uR"([[],1.0])"_s},
        {"[]", u"[]"_s},
    };
    for (const auto& [text, expected] : arrays) {
        auto array = Json(text)->AsArray();
        array->Truncate();
        EXPECT_EQ(Compact(array), expected) << text;
    }
}

TEST(DocumentTree, ArrayIndexOutsideFailsAndChangesNothing)
{
    auto array = Json("[1,2,3]")->AsArray();
    // Valid indexes are 0 to 2, so 3 is the first one past the end.
    for (int index : {-1, 3, 100}) {
        EXPECT_THROW(array->GetItem(index), EPersistentRangeError) << index;
        try {
            array->Delete(index);
            ADD_FAILURE() << "Delete(" << index << ") succeeded";
        } catch (const EPersistentRangeError& e) {
            EXPECT_EQ(e.Message(), u"Argument out of range"_s);
        }
    }
    EXPECT_EQ(Compact(array), u"[1.0,2.0,3.0]"_s);
    array->Delete(1);
    EXPECT_EQ(Compact(array), u"[1.0,3.0]"_s);
    // The 3 has moved up from index 2 to index 1 after the deletion.
    EXPECT_EQ(array->GetItem(1)->AsNumber()->GetValue(), 3);
    array->Clear();
    EXPECT_TRUE(array->IsEmpty());
}

TEST(DocumentTree, AddHelpersReturnTheNodeTheyAdded)
{
    auto array = CreatePersistentArray();
    // The returned node is the one now in the array, so setting it afterwards turns the 1 into a 7
    // there.
    array->AddNumber(1)->SetValue(7);
    array->AddString(u"a"_s)->SetValue(u"b"_s);
    array->AddBoolean(false)->SetValue(true);
    array->AddObject()->SetNull(u"n"_s);
    EXPECT_EQ(Compact(array), uR"([7.0,"b",true,{"n":null}])"_s);

    auto object = CreatePersistentObject();
    object->CreateArray(u"list"_s)->AddNumber(1);
    object->CreateObject(u"sub"_s)->SetBoolean(u"t"_s, true);
    // FindArrayOrEmpty returns the existing member and SetArray stores that very node again, so
    // the 2 added through shared also appears under list.
    object->SetArray(u"shared"_s, object->FindArrayOrEmpty(u"list"_s));
    object->FindArrayOrEmpty(u"shared"_s)->AddNumber(2);  // the same node under two names
    EXPECT_EQ(Compact(object), uR"({"list":[1.0,2.0],"sub":{"t":true},"shared":[1.0,2.0]})"_s);
}

TEST(DocumentTree, AbsentNodesAreRefused)
{
    auto array = CreatePersistentArray();
    auto object = CreatePersistentObject();
    // A null pointer is no JSON null: that needs a node from CreatePersistentNull or a call of
    // SetNull.
    EXPECT_THROW(array->Add(nullptr), EPersistentStorageError);
    EXPECT_THROW(array->AddIfNotEmpty(nullptr), EPersistentStorageError);
    EXPECT_THROW(object->Add(u"a"_s, nullptr), EPersistentStorageError);
    EXPECT_THROW(object->SetValue(u"a"_s, nullptr), EPersistentStorageError);
    EXPECT_THROW(object->SetObject(u"a"_s, nullptr), EPersistentStorageError);
    EXPECT_THROW(object->Merge(nullptr), EPersistentStorageError);
    // The refused calls must throw before they change anything; a name without a node would break
    // later lookups.
    EXPECT_TRUE(array->IsEmpty());
    EXPECT_TRUE(object->IsEmpty());
}

TEST(DocumentTree, EnumeratorWalksTheLiveArray)
{
    auto empty = CreatePersistentArray();
    // The walk starts before the first item, so MoveNext has to come before the first GetCurrent.
    EXPECT_FALSE(empty->GetEnumerator()->MoveNext());

    auto array = Json("[1,2,3]")->AsArray();
    auto walk = array->GetEnumerator();
    std::vector<double> seen;
    // At value 1 the array grows to four items; at value 2 the last of them goes again. The step
    // after the 3 therefore finds the end.
    while (walk->MoveNext()) {
        const double value = walk->GetCurrent()->AsNumber()->GetValue();
        seen.push_back(value);
        if (value == 1)
            array->AddNumber(4);  // added during the walk: visited
        if (value == 2)
            array->Delete(array->GetCount() - 1);  // removes the 4 again
    }
    EXPECT_EQ(seen, (std::vector<double>{1, 2, 3}));
    EXPECT_FALSE(walk->MoveNext());
    // Past the end there is no current item, and asking for it is a range error.
    EXPECT_THROW(walk->GetCurrent(), EPersistentRangeError);
}

TEST(DocumentTree, SortUsesTheCallersComparison)
{
    auto array = Json("[3,1,2,5,4]")->AsArray();
    // A negative result puts a before b. Returning -1 for the larger value therefore sorts
    // downwards.
    array->Sort([](IPersistentStorage* a, IPersistentStorage* b) {
        const double x = a->AsNumber()->GetValue(), y = b->AsNumber()->GetValue();
        return x > y ? -1 : x < y ? 1 : 0;  // descending
    });
    EXPECT_EQ(Compact(array), u"[5.0,4.0,3.0,2.0,1.0]"_s);

    // A comparison that contradicts itself must not corrupt or lose items.
    auto many = CreatePersistentArray();
    for (int i = 0; i < 200; ++i)
        many->AddNumber(i);
    std::mt19937 random(7);
    // The fixed seed makes the answers repeatable. The cast comes before the subtraction because
    // the generator is unsigned: 0 - 1 would otherwise wrap around instead of giving -1.
    many->Sort([&](IPersistentStorage*, IPersistentStorage*) { return int(random() % 3) - 1; });
    // The resulting order is arbitrary, so only the content is checked: sorted again, each of 0 to
    // 199 must be there once.
    std::vector<double> values;
    for (int i = 0; i < many->GetCount(); ++i)
        values.push_back(many->GetItem(i)->AsNumber()->GetValue());
    std::sort(values.begin(), values.end());
    for (int i = 0; i < 200; ++i)
        ASSERT_EQ(values[std::size_t(i)], i);
}

TEST(DocumentTree, FindOrCreateReplacesOtherKindsInPlace)
{
    auto object = Json(R"({"w":1,"x":5,"y":[1],"z":{"k":1}})")->AsObject();
    // x holds the number 5, which is discarded for a new object in the same position. The returned
    // node is the stored one, so inner shows up in the tree.
    auto created = object->FindOrCreateObject(u"x"_s);
    created->SetNumber(u"inner"_s, 1);
    EXPECT_EQ(Compact(object), uR"({"w":1.0,"x":{"inner":1.0},"y":[1.0],"z":{"k":1.0}})"_s);

    object->FindOrCreateObject(u"z"_s)->SetNumber(u"k2"_s, 2);  // existing one is returned
    object->FindOrCreateArray(u"y"_s)->AddNumber(2);
    // w changes from a number to an array and stays first, while the unknown name in the next call
    // is appended at the end.
    object->FindOrCreateArray(u"w"_s)->AddNumber(3);
    object->FindOrCreateArray(u"new"_s);
    EXPECT_EQ(Compact(object), uR"({"w":[3.0],"x":{"inner":1.0},"y":[1.0,2.0],"z":{"k":1.0,"k2":2.0},"new":[]})"_s);
}

TEST(DocumentTree, FindOrEmptyLeavesTheTreeAlone)
{
    auto object = Json(R"({"num":5,"obj":{"a":1}})")->AsObject();
    // For a missing member or one of another kind the result is a detached container. Writing to
    // it succeeds but is lost; a change that must reach the tree needs FindOrCreateObject or
    // FindOrCreateArray.
    auto missing = object->FindObjectOrEmpty(u"missing"_s);
    missing->SetNumber(u"x"_s, 1);
    object->FindObjectOrEmpty(u"num"_s)->SetNumber(u"y"_s, 1);
    object->FindArrayOrEmpty(u"obj"_s)->AddNumber(1);
    object->FindObjectOrEmpty(u"obj"_s)->SetNumber(u"b"_s, 2);  // the member itself
    EXPECT_EQ(Compact(object), uR"({"num":5.0,"obj":{"a":1.0,"b":2.0}})"_s);
}

TEST(DocumentTree, CloneSharesChildrenButNotMembership)
{
    auto source = Json(R"({"list":[1],"n":1,"s":"a"})")->AsObject();
    // The clone has its own list of members, but the containers in it are the same nodes as in the
    // source. A change inside list is seen from both sides, while setting n or adding extra stays
    // in the clone.
    auto clone = source->Clone()->AsObject();
    clone->FindArrayOrEmpty(u"list"_s)->AddNumber(2);  // shared child
    clone->SetNumber(u"n"_s, 2);                        // replaced only in the clone
    clone->SetNull(u"extra"_s);
    EXPECT_EQ(Compact(source), uR"({"list":[1.0,2.0],"n":1.0,"s":"a"})"_s);
    EXPECT_EQ(Compact(clone), uR"({"list":[1.0,2.0],"n":2.0,"s":"a","extra":null})"_s);

    auto array = Json("[[1],2]")->AsArray();
    auto arrayClone = array->Clone()->AsArray();
    // The 3 goes into the clone's own item list and the 9 into the inner array both share, so the
    // source shows the 9 but not the 3.
    arrayClone->AddNumber(3);
    arrayClone->GetItem(0)->AsArray()->AddNumber(9);
    EXPECT_EQ(Compact(array), u"[[1.0,9.0],2.0]"_s);

    auto number = CreatePersistentNumber(1);
    // A number or text node has no children to share, so its clone can be changed independently.
    auto numberClone = number->Clone()->AsNumber();
    numberClone->SetValue(2);
    EXPECT_EQ(number->GetValue(), 1);
    auto text = CreatePersistentString(u"a"_s);
    text->Clone()->AsString()->SetValue(u"b"_s);
    EXPECT_EQ(text->GetValue(), u"a"_s);
}

TEST(DocumentTree, EqualsIsDeepAndIgnoresMemberOrder)
{
    struct TCase {
        const char* fLeft;
        const char* fRight;
        bool fEqual;
    };
    // Each row holds two JSON texts and whether their trees are equal. Members may come in any
    // order, items may not, and 0 equals -0 because numbers are compared by value.
    const TCase cases[] = {
        {R"({"a":1,"b":[true,null]})", R"({"b":[true,null],"a":1})", true},
        {"[1,2]", "[2,1]", false},
        {"[1,2]", "[1,2,3]", false},
        {R"({"a":1})", R"({"a":1,"b":2})", false},
        {R"({"a":1,"b":2})", R"({"a":1})", false},
        {R"({"a":1,"b":2})", R"({"a":1,"c":2})", false},
        {R"({"a":"x"})", R"({"a":"X"})", false},
        {R"({"a":{"b":[1,{"c":2}]}})", R"({"a":{"b":[1,{"c":3}]}})", false},
        {R"({"a":{"b":[1,{"c":2}]}})", R"({"a":{"b":[1,{"c":2}]}})", true},
        {"0", "-0", true},
        {"1", "\"1\"", false},
        {"null", "null", true},
        {"null", "false", false},
        {"[]", "{}", false},
        {"true", "true", true},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(std::string(c.fLeft) + " vs " + c.fRight);
        auto left = Json(c.fLeft), right = Json(c.fRight);
        // Compared both ways round: a check that only looks up the left side's members would call
        // {"a":1} equal to {"a":1,"b":2}.
        EXPECT_EQ(left->Equals(right), c.fEqual);
        EXPECT_EQ(right->Equals(left), c.fEqual);
    }
    // Large objects (name index) compare the same way.
    auto big1 = CreatePersistentObject(), big2 = CreatePersistentObject();
    // big1 is filled from k0 to k29 and big2 from k29 down to k0, so the contents agree while the
    // order is reversed.
    for (int i = 0; i < 30; ++i) {
        big1->SetNumber(u"k%1"_s.arg(i), i);
        big2->SetNumber(u"k%1"_s.arg(29 - i), 29 - i);
    }
    EXPECT_TRUE(big1->Equals(big2));
    big2->SetNumber(u"k3"_s, -1);
    EXPECT_FALSE(big1->Equals(big2));

    // A shortcut that treats a node as equal to itself would break this: NaN differs from
    // everything, including its own node.
    auto nan = CreatePersistentNumber(std::nan(""));
    EXPECT_FALSE(nan->Equals(nan));
    EXPECT_FALSE(CreatePersistentNull()->Equals(nullptr));
}

TEST(DocumentTree, MergeAddsMembersInTheirOrderAndSharesNodes)
{
    auto target = Json(R"({"a":1,"b":2})")->AsObject();
    auto source = Json(R"({"c":[1],"a":9,"d":null})")->AsObject();
    // Merge returns its target. The existing a takes the value 9 in its old position, while c and
    // d are appended in the order of the source.
    EXPECT_EQ(target->Merge(source).get(), target.get());
    EXPECT_EQ(Compact(target), uR"({"a":9.0,"b":2.0,"c":[1.0],"d":null})"_s);
    source->FindArrayOrEmpty(u"c"_s)->AddNumber(2);
    EXPECT_EQ(target->FindArrayOrEmpty(u"c"_s)->GetCount(), 2);
    // Merging an object into itself reads and writes the same members; it must neither fail nor
    // add any.
    target->Merge(target);
    EXPECT_EQ(target->GetCount(), 4);
}

TEST(DocumentTree, NamesAndValuesLists)
{
    auto object = Json(R"({"z":1,"a":"s","m":[]})")->AsObject();
    // GetNames replaces the content of the list, so the two old entries must be gone.
    QStringList names{u"old"_s, u"entries"_s};
    object->GetNames(names);
    EXPECT_EQ(names, (QStringList{u"z"_s, u"a"_s, u"m"_s}));

    auto values = object->GetValues();
    ASSERT_EQ(values->GetCount(), 3);
    int arrays = 0;
    // The array is searched by its type, so the test does not depend on the order in which
    // GetValues returns the nodes.
    for (int i = 0; i < values->GetCount(); ++i)
        if (values->GetItem(i)->GetType() == ptArray) {
            ++arrays;
            values->GetItem(i)->AsArray()->AddNumber(1);  // shared with the object
        }
    EXPECT_EQ(arrays, 1);
    EXPECT_EQ(object->FindArrayOrEmpty(u"m"_s)->GetCount(), 1);
}

TEST(DocumentTree, CreateFromAnyNodeMakesDetachedContainers)
{
    auto number = CreatePersistentNumber(1);
    // Without a name, CreateArray and CreateObject are plain factories that work even on a number
    // node, which could not hold a child.
    auto array = number->CreateArray();
    auto object = number->CreateObject();
    EXPECT_TRUE(array->IsEmpty());
    EXPECT_TRUE(object->IsEmpty());
    auto parent = CreatePersistentObject();
    // Called through the general interface, CreateObject attaches nothing to the parent. The form
    // with a name, by contrast, stores the new object as a member.
    IPersistentStorage& asStorage = *parent;
    asStorage.CreateObject();
    EXPECT_TRUE(parent->IsEmpty());
}
