// Serialisable objects, the field table side: defaults, field order, fields by name, assignment
// across classes, copies and clones.
#include "classes/persist/serializable.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"

#include "../test_support.h"
#include "test_serializable.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace Qt::Literals::StringLiterals;

namespace {

// Fields whose declarations are faulty.
class TDuplicateKey : public TShape {
    SENDALON_CLASS(TDuplicateKey, TShape)
public:
    static void DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TDuplicateKey>()); }
    // The key "X" is already taken by TShape, whose fields belong to the same table.
    static void DeclareFields(TFieldDecl<TDuplicateKey>& f) { f.Integer(&TDuplicateKey::fOther, "X", 0); }
    explicit TDuplicateKey(IInstanceData* iInstance) : TShape(iInstance) {}
    std::int32_t fOther = 0;
};

class TBorrowedFields : public TShape {
    SENDALON_CLASS(TBorrowedFields, TShape)
public:
    // Names its parent's declaration as its own.
    static void DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TShape>()); }
    explicit TBorrowedFields(IInstanceData* iInstance) : TShape(iInstance) {}
};

// An enumeration field whose default key names no value.
class TUnknownDefault : public TSerializableObject {
    SENDALON_CLASS(TUnknownDefault, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c) { c.Add(PersistentFields<TUnknownDefault>()); }
    static void DeclareFields(TFieldDecl<TUnknownDefault>& f)
    {
        // The lookup of this key fails without an error, unlike a duplicate key, which stops the
        // object from being made.
        f.Enum(&TUnknownDefault::fState, "State", "NoSuchState");
    }
    explicit TUnknownDefault(IInstanceData* iInstance) : TSerializableObject(iInstance) {}
    TPlayerState fState = SendalonTypes::psEmpty;
};

// The test framework builds a new fixture for each test, so no dispatcher, instance or object
// carries over from one test to the next.
class SerializableFieldsTest : public ::testing::Test, protected TSerializableTestBase {};

TEST_F(SerializableFieldsTest, ANewObjectHoldsEveryDeclaredDefaultAndKeepsItsListsAndNestedObject)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    // The members are zero or empty after construction, so the values found here can come only
    // from the field table.
    EXPECT_EQ(object->fName, u"Unnamed"_s);
    EXPECT_EQ(object->fCount, 5);
    EXPECT_EQ(object->fPort, 2008);
    EXPECT_TRUE(object->fEnabled);
    EXPECT_EQ(object->fGain, 1.0);
    EXPECT_EQ(object->fFadeOut, 2.5);
    EXPECT_EQ(object->fColor, clNone);
    EXPECT_EQ(object->fState, SendalonTypes::psLoaded);
    EXPECT_TRUE(object->fStates.IsEmpty());
    ASSERT_TRUE(object->fTags);
    ASSERT_TRUE(object->fPart);

    // A default key that names no value leaves the field at its zero value.
    Ref<TUnknownDefault> unknown = New<TUnknownDefault>();
    EXPECT_EQ(unknown->fState, SendalonTypes::psEmpty);
}

TEST_F(SerializableFieldsTest, TheFieldTableListsOwnFieldsBeforeTheParentsAndRefusesFaultyDeclarations)
{
    // The order reaches the saved text: a circle with a changed radius and fX writes "Radius"
    // before "X".
    const auto& fields = TSerializableObject::GetClassConfig(TCircle::ClassInfo()).OrderedFields();
    ASSERT_EQ(fields.size(), 2u);
    EXPECT_EQ(fields[0].Key, u"Radius"_s);
    EXPECT_EQ(fields[1].Key, u"X"_s);

    try {
        // The fault shows when an object is made, not when the class is declared. FAIL leaves the
        // test if no exception comes, and an exception of another type is not caught here and
        // fails the test as well.
        New<TDuplicateKey>();
        FAIL() << "a duplicate key was accepted";
    } catch (const EFieldTableError& e) {
        EXPECT_TRUE(e.Message().contains(u"\"X\""_s)) << e.what();
    }
    // A table is tied to the class it was declared for, so the parent's cannot stand in for that
    // of a derived class.
    EXPECT_THROW(New<TBorrowedFields>(), EFieldTableError);
}

TEST_F(SerializableFieldsTest, GetFieldGivesVariantsOfTheFieldsTypes)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    object->Fill();
    EXPECT_EQ(object->GetField(u"TCPPort"_s), QVariant(34848));
    EXPECT_EQ(object->GetField(u"Enabled"_s).typeId(), QMetaType::Bool);
    // QVariant compares numbers of different types by value, so this line alone would accept an
    // int; the type is checked separately below.
    EXPECT_EQ(object->GetField(u"State"_s), QVariant(qint64(SendalonTypes::psPlaying)));
    EXPECT_EQ(object->GetField(u"State"_s).typeId(), QMetaType::LongLong);
    // A set comes out as one text with its keys joined by commas.
    EXPECT_EQ(object->GetField(u"Flags"_s), QVariant(u"Played,Skipped"_s));
    EXPECT_EQ(object->GetField(u"Duration"_s), QVariant(12.3456));
    // A list has no plain variant form, so GetField refuses it; GetValue below hands it out
    // wrapped.
    EXPECT_THROW(object->GetField(u"Tags"_s), EVariantTypeCastError);

    // GetValue keeps the field's own type: the state arrives as a TEnumValue, where GetField gave
    // a bare qint64.
    const TValue state = object->GetValue(u"State"_s);
    ASSERT_EQ(state.userType(), qMetaTypeId<TEnumValue>());
    EXPECT_EQ(state.value<TEnumValue>().Ordinal, int(SendalonTypes::psPlaying));
    // The wrapper holds the object's own list and not a copy, so a change made through it would
    // change the object.
    EXPECT_EQ(object->GetValue(u"Tags"_s).value<TStringsValue>().Strings.get(), object->fTags.get());
}

TEST_F(SerializableFieldsTest, SetFieldConvertsStoresAndRaisesTheFieldsChangeMaskOnlyOnARealChange)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    TChangeLog log(*object);

    // The text is converted to the field's type before it is stored.
    object->SetField(u"TCPPort"_s, u"34848"_s);
    EXPECT_EQ(object->fPort, 34848);
    object->SetField(u"TCPPort"_s, 34848);  // the value it holds
    // The fields from here on declare no mask of their own, so each raises all 32 bits.
    object->SetField(u"Enabled"_s, false);
    object->SetField(u"State"_s, qint64(SendalonTypes::psPaused));
    // A comma is accepted as decimal separator: "0,25" gives 0.25.
    object->SetField(u"Gain"_s, u"0,25"_s);
    EXPECT_FALSE(object->fEnabled);
    EXPECT_EQ(object->fState, SendalonTypes::psPaused);
    EXPECT_EQ(object->fGain, 0.25);
    // One notification per effective change; the port's carries its own mask.
    EXPECT_EQ(log.Changes(), (std::vector<std::uint32_t>{TEveryKind::ctPort, 0xFFFFFFFFu, 0xFFFFFFFFu, 0xFFFFFFFFu}));

    // SetValue raises the mask even for the value the field holds.
    object->SetValue(u"TCPPort"_s, 34848);
    EXPECT_EQ(log.Changes().back(), TEveryKind::ctPort);
    // Four notifications came from SetField, where the repeated port raised none, and the fifth
    // from SetValue.
    EXPECT_EQ(log.Changes().size(), 5u);

    // Lists and nested objects given by value: the object keeps its own and takes the content.
    Ref<IStrings> lines(new TStringsAdapter());
    lines->Add(u"folk"_s);
    // Taken before the call, so that the comparison below shows whether the list was replaced or
    // refilled.
    IStrings* own = object->fTags.get();
    object->SetValue(u"Tags"_s, QVariant::fromValue(TStringsValue{lines}));
    EXPECT_EQ(object->fTags.get(), own);
    // GetText ends each line with CR LF, the last one too. The text holds "folk" alone, so the
    // list's content is replaced and not added to.
    EXPECT_EQ(own->GetText(), u"folk\r\n"_s);
    Ref<TSettingsPart> part = New<TSettingsPart>();
    part->fMode = u"Slow"_s;
    // The same rule as for the list: the field keeps its part, and the fields of the given one are
    // copied into it.
    TSettingsPart* ownPart = object->fPart.get();
    object->SetValue(u"Part"_s, QVariant::fromValue(TSerializableValue{Ref<ISerializable>(part.get())}));
    EXPECT_EQ(object->fPart.get(), ownPart);
    EXPECT_EQ(ownPart->fMode, u"Slow"_s);
}

TEST_F(SerializableFieldsTest, ByNameFailuresNameTheProblemAndLeaveTheObjectUnchanged)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    TChangeLog log(*object);
    struct TCase {
        const char* Field;
        QVariant Value;
    };
    // The value 2^40 has 32 zero bits at its low end, so cutting it down to 32 bits would quietly
    // store 0. It has to be refused instead.
    const TCase cases[] = {
        {"TCPPort", u"no number"_s},      // conversion error
        {"TCPPort", qint64(1) << 40},     // beyond 32 bits
        {"State", qint64(999)},           // no such ordinal
        {"Enabled", u"maybe"_s},          // no switch text
        {"Gain", QVariant(QByteArray("x"))},                // bytes are no number
        {"Tags", u"rock"_s},              // lists are not set by variant
    };
    for (const TCase& c : cases) {
        // The failures differ in exception type, so what counts here is that one is thrown; the
        // state is checked after the loop.
        EXPECT_ANY_THROW(object->SetField(QString::fromUtf8(c.Field), c.Value)) << c.Field;
    }
    EXPECT_EQ(object->fPort, 2008);
    EXPECT_EQ(object->fState, SendalonTypes::psLoaded);
    EXPECT_TRUE(object->fEnabled);
    EXPECT_EQ(object->fGain, 1.0);
    // Being empty after six attempts, the log shows that a refused value raises nothing.
    EXPECT_TRUE(log.Changes().empty());

    // The unary plus turns each lambda into a plain function pointer. Lambdas have distinct types,
    // and without it the braced list would have no common element type to loop over.
    for (auto call : {+[](TEveryKind& o) { o.GetField(u"Port2"_s); }, +[](TEveryKind& o) { o.SetField(u"Port2"_s, 1); },
                      +[](TEveryKind& o) { o.GetValue(u"Port2"_s); }, +[](TEveryKind& o) { o.SetValue(u"Port2"_s, 1); }}) {
        try {
            call(*object);
            ADD_FAILURE() << "an unknown field was accepted";
        } catch (const EUnknownFieldError& e) {
            EXPECT_EQ(e.Message(), u"Unknown field: Port2"_s);
        }
    }
    // SetValue does not convert between types.
    EXPECT_THROW(object->SetValue(u"TCPPort"_s, u"34848"_s), EVariantTypeCastError);
    EXPECT_EQ(object->fPort, 2008);
}

TEST_F(SerializableFieldsTest, AssignCopiesTheFieldsOfTheNearestCommonClassInBothDirections)
{
    Ref<TCircle> circle = New<TCircle>();
    Ref<TSquare> square = New<TSquare>();
    circle->fX = 4;
    circle->fRadius = 9;
    square->fX = 7;
    square->fSide = 3;

    // The nearest class both share is TShape, so X is the one field that travels: fX goes from 7
    // to 4, while fSide keeps its 3 and the radius has nowhere to go.
    square->Assign(circle.get());
    EXPECT_EQ(square->fX, 4);
    EXPECT_EQ(square->fSide, 3);

    circle->fX = 0;
    square->fX = 11;
    circle->Assign(square.get());
    EXPECT_EQ(circle->fX, 11);
    EXPECT_EQ(circle->fRadius, 9);

    // The same class copies everything.
    Ref<TCircle> other = New<TCircle>();
    // Both are circles here, so the common class is TCircle itself and the radius is copied too.
    other->Assign(circle.get());
    EXPECT_EQ(other->fRadius, 9);
}

TEST_F(SerializableFieldsTest, AssignKeepsListsAndNestedObjectsAndCallsAfterLoadOnceAssignCopyNever)
{
    Ref<TEveryKind> source = New<TEveryKind>();
    source->Fill();
    Ref<TEveryKind> target = New<TEveryKind>();
    IStrings* tags = target->fTags.get();
    TSettingsPart* part = target->fPart.get();
    // Attached to the target, whose notifications are counted; the source was filled before.
    TChangeLog log(*target);

    target->Assign(source.get());
    EXPECT_EQ(target->AfterLoadCount(), 1);
    EXPECT_EQ(target->fTags.get(), tags);
    EXPECT_EQ(target->fPart.get(), part);
    EXPECT_EQ(tags->GetText(), u"rock\r\npop\r\n"_s);
    EXPECT_EQ(part->fMode, u"Fast"_s);
    // The filter 0 leaves no field out of the comparison, the password included.
    EXPECT_TRUE(target->Equals(source.get(), 0));
    // The whole assignment raises one notification with all bits set, not one for each field.
    EXPECT_EQ(log.Changes(), (std::vector<std::uint32_t>{0xFFFFFFFFu}));

    // AssignCopy still notifies, which makes two, but the AfterLoad count stays at 1.
    target->AssignCopy(source.get());
    EXPECT_EQ(target->AfterLoadCount(), 1);
    EXPECT_EQ(log.Changes().size(), 2u);
}

TEST_F(SerializableFieldsTest, ACloneIsAnIndependentObjectOfTheSameClassWithEqualContent)
{
    Ref<TEveryKind> original = New<TEveryKind>();
    original->Fill();
    Ref<ISerializable> clone = original->Clone();
    // Clone returns the interface, so the cast is what proves that the clone has the original's
    // class.
    auto* copy = dynamic_cast<TEveryKind*>(clone.get());
    ASSERT_NE(copy, nullptr);
    EXPECT_NE(copy->GetObjectID(), original->GetObjectID());
    EXPECT_TRUE(copy->Equals(original.get(), 0));
    // The object IDs differ and the hashes agree, so the ID has no part in the hash.
    EXPECT_EQ(copy->GetHash(0), original->GetHash(0));
    EXPECT_EQ(copy->AfterLoadCount(), 0);

    // Nothing is shared: changing the clone's parts leaves the original's alone.
    EXPECT_NE(copy->fPart.get(), original->fPart.get());
    EXPECT_NE(copy->fTags.get(), original->fTags.get());
    // Writes go to the clone and reads to the original: a shared part would now say "Slow", and a
    // shared list would count 3 entries.
    copy->fPart->fMode = u"Slow"_s;
    copy->fTags->Add(u"jazz"_s);
    EXPECT_EQ(original->fPart->fMode, u"Fast"_s);
    EXPECT_EQ(original->fTags->GetCount(), 2);
}

TEST_F(SerializableFieldsTest, ClearLeavesAPlainObjectAsItWas)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    object->Fill();
    // The hash is taken over the saved content, so it stands for the values of all the fields at
    // once.
    const QString before = object->GetHash(0);
    object->Clear();
    EXPECT_EQ(object->GetHash(0), before);
    // Unlike TOptionalPart, this class does not override IsEmpty and is not empty after Clear.
    EXPECT_FALSE(object->IsEmpty());
}

}  // namespace
