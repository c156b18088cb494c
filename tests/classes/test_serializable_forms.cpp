// The XML and JSON forms of serialisable objects: the exact texts of every field kind, defaults
// left out, missing values read as defaults, filters, hashes, equality, failed loads and the
// independence of the forms from the user's locale.
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/persist/serializable.h"
#include "classes/xml/sxml.h"
#include "classes/texts/time_text.h"
#include "classes/texts/value_text.h"

#include "../test_support.h"
#include "test_serializable.h"

#include <gtest/gtest.h>

#include <QtCore/QFile>
#include <QtCore/QLocale>

#include <clocale>
#include <string>

using namespace Qt::Literals::StringLiterals;

namespace {

// Returns an empty text when the file cannot be opened, which looks the same as an empty file. The
// fixture comparison therefore asserts first that the text is not empty.
QString ReadFixture(const char* iName)
{
    QFile file(QStringLiteral(SENDALON_PERSIST_DATA "/") + QString::fromUtf8(iName));
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// Callers pass the result on as ParseElement(...).get(). The temporary Ref lives until the end of
// that full expression, so the raw pointer is good for the call but must not be stored.
Ref<ISXMLNode> ParseElement(const QString& iXML)
{
    return CreateXMLDocFromXML(iXML)->GetDocumentElement();
}

Ref<IPersistentStorage> ParseJSON(const QString& iJSON)
{
    return JSONToPersistentStorage(iJSON);
}

// Gives the text that GetHash is compared with. The two flags for AsJSon must stay as they are,
// because another layout would have another MD5.
QString CompactJSON(ISerializable& iObject, std::uint32_t iFilter = 0)
{
    return iObject.Save(iFilter)->AsJSon(false, true);
}

class SerializableFormsTest : public ::testing::Test, protected TSerializableTestBase {
protected:
    // Each call makes a separate object with the same content, so two of them differ in their
    // object ID but not in their saved forms.
    Ref<TEveryKind> Filled()
    {
        Ref<TEveryKind> object = New<TEveryKind>();
        object->Fill();
        return object;
    }
};

TEST_F(SerializableFormsTest, EveryFieldKindIsWrittenExactlyAsTheFixtures)
{
    const QString xml = ReadFixture("every_kind.xml");
    const QString json = ReadFixture("every_kind.json");
    // Stops here if a fixture could not be read; the comparisons below would otherwise fail with a
    // long and misleading difference.
    ASSERT_FALSE(xml.isEmpty());
    ASSERT_FALSE(json.isEmpty());

    Ref<TEveryKind> object = Filled();
    // The comparison covers the whole text, so line breaks, indentation and the order of the
    // members must match the fixture too.
    EXPECT_EQ(object->GetXML(true), xml);
    EXPECT_EQ(object->Save(0)->AsJSon(true, true), json);
}

TEST_F(SerializableFormsTest, BothFixturesReadBackToTheSameContent)
{
    Ref<TEveryKind> expected = Filled();
    for (const bool fromXML : {true, false}) {
        SCOPED_TRACE(fromXML ? "XML" : "JSON");
        // A new object for each form, so values read from XML cannot hide something that the JSON
        // load failed to read.
        Ref<TEveryKind> object = New<TEveryKind>();
        if (fromXML)
            object->LoadFromXML(ParseElement(ReadFixture("every_kind.xml")).get());
        else
            object->Load(ParseJSON(ReadFixture("every_kind.json")).get());

        EXPECT_EQ(object->fName, u"Studio A"_s);
        // Comes back unescaped from both forms.
        EXPECT_EQ(object->fTitle, u"Café & <News>"_s);
        EXPECT_EQ(object->fPassword, u"s3cret"_s);
        EXPECT_FALSE(object->fEnabled);
        EXPECT_EQ(object->fCreated, EncodeDateTime(2024, 3, 1, 12, 30, 0));
        EXPECT_EQ(object->fStartTime, -0.25);
        EXPECT_EQ(object->fDuration, 12.346);  // stored to the millisecond in both forms
        EXPECT_EQ(object->fStates, (TPlayerStates{SendalonTypes::psLoaded, SendalonTypes::psPaused}));
        EXPECT_EQ(object->fData, QByteArray("\x00\x01\xff", 3));
        EXPECT_EQ(object->fAttributes->GetValue(u"Genre"_s), u"Jazz"_s);
        EXPECT_EQ(object->fPart->fLevel, 3);
        EXPECT_EQ(object->fExtra->fMode, u"Extra"_s);
        EXPECT_EQ(object->fOptions->fLevel, 1);  // an attribute-only nested element
        // The nested parts are loaded as well, but the owner's AfterLoad runs once for the whole
        // load.
        EXPECT_EQ(object->AfterLoadCount(), 1);

        // Brings the expected object to the rounded value that a load yields; the second pass sets
        // the same value again.
        expected->fDuration = 12.346;
        EXPECT_TRUE(object->Equals(expected.get(), 0));
        EXPECT_EQ(object->GetHash(0), expected->GetHash(0));
    }
}

TEST_F(SerializableFormsTest, FieldsAtTheirDefaultsAreLeftOut)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    // The class name is the one attribute left. Name and Count are at their defaults and so are
    // not written.
    EXPECT_EQ(object->GetXML(false), u"<EveryKind Class=\"EveryKind\"/>"_s);
    // The nested object at its defaults: no element in XML, only its class in JSON.
    EXPECT_EQ(CompactJSON(*object), u"{\"Part\":{\"Class\":\"SettingsPart\"},\"Options\":{\"Class\":\"SettingsPart\"},"
                                    u"\"Class\":\"EveryKind\"}"_s);

    // A class that writes no class name: nothing at all; its element is named by the class.
    Ref<TSquare> square = New<TSquare>();
    // With no class name and no value away from its default, not even a "Class" member remains.
    EXPECT_EQ(CompactJSON(*square), u"{}"_s);
    EXPECT_EQ(square->GetXML(false), u"<TSquare/>"_s);
    square->fX = 2;
    // Own fields first, then the parent's.
    square->fSide = 4;
    // The integer field X is written as 2.0, like the float beside it. Hashes are taken over this
    // text, so a change to the way numbers are written changes them.
    EXPECT_EQ(CompactJSON(*square), u"{\"Side\":4.0,\"X\":2.0}"_s);
}

TEST_F(SerializableFormsTest, AFormWithoutAFieldSetsItsDefaultNotThePreviousValue)
{
    for (const bool fromXML : {true, false}) {
        SCOPED_TRACE(fromXML ? "XML" : "JSON");
        // Starts from a filled object, so a field that the load skipped would still show its old
        // value.
        Ref<TEveryKind> object = Filled();
        if (fromXML)
            object->LoadFromXML(ParseElement(u"<EveryKind/>"_s).get());
        else
            object->Load(ParseJSON(u"{}"_s).get());

        // A missing XML attribute is the empty text: a string attribute becomes empty, an
        // integer attribute falls back to its default.
        EXPECT_EQ(object->fName, fromXML ? QString() : u"Unnamed"_s);
        EXPECT_EQ(object->fCount, 5);
        EXPECT_EQ(object->fPort, 2008);
        EXPECT_TRUE(object->fEnabled);
        EXPECT_EQ(object->fFadeOut, 2.5);
        EXPECT_EQ(object->fState, SendalonTypes::psLoaded);
        EXPECT_TRUE(object->fStates.IsEmpty());
        EXPECT_TRUE(object->fData.isEmpty());
        // The lists are emptied in place; in a filled object they held two entries each.
        EXPECT_EQ(object->fTags->GetCount(), 0);
        EXPECT_EQ(object->fAttributes->GetCount(), 0);
        // The nested object is reset as well, not left holding what it had.
        EXPECT_EQ(object->fPart->fMode, QString());
        EXPECT_EQ(object->fPart->fLevel, 0);
        EXPECT_TRUE(object->fExtra->IsEmpty());
        EXPECT_EQ(object->fOptions->fLevel, 0);
    }
}

TEST_F(SerializableFormsTest, TextsOfSingleFieldsAreReadByTheirKindsRules)
{
    // One Check serves both forms, so each row states a rule that XML and JSON have in common,
    // even where the two texts differ.
    struct TCase {
        const char* Name;
        const char* XML;   // the element's content
        const char* JSON;  // the object's members
        std::function<void(TEveryKind&)> Check;
    };
    // Some values worked out: "1:02.500" is one minute and 2.5 seconds, so 62.5. "#abc" doubles
    // each digit to aa, bb, cc. The port in JSON is the text "80" and still gives 2008, since an
    // integer field does not take a number from a JSON string.
    const TCase cases[] = {
        {"a time value that is no duration text reads as its non-zero default",
         "<FadeOut>soon</FadeOut>", "\"FadeOut\":\"soon\"", [](TEveryKind& o) { EXPECT_EQ(o.fFadeOut, 2.5); }},
        {"a time value may be a duration text",
         "<FadeOut>1:02.500</FadeOut>", "\"FadeOut\":\"1:02.500\"", [](TEveryKind& o) { EXPECT_EQ(o.fFadeOut, 62.5); }},
        {"an integer that does not read gives the default",
         "<TCPPort>80x</TCPPort>", "\"TCPPort\":\"80\"", [](TEveryKind& o) { EXPECT_EQ(o.fPort, 2008); }},
        {"switch texts of any case",
         "<Enabled>OFF</Enabled><Loop>1</Loop>", "\"Enabled\":false,\"Loop\":true",
         [](TEveryKind& o) { EXPECT_FALSE(o.fEnabled); EXPECT_TRUE(o.fLoop); }},
        {"an unknown key gives the default key; keys are case-sensitive",
         "<State>playing</State>", "\"State\":\"playing\"",
         [](TEveryKind& o) { EXPECT_EQ(o.fState, SendalonTypes::psLoaded); }},
        {"a password without marker is taken as it stands",
         "<Password>plain</Password>", "\"Password\":\"plain\"", [](TEveryKind& o) { EXPECT_EQ(o.fPassword, u"plain"_s); }},
        {"invalid Base64 gives no bytes",
         "<Data>***</Data>", "\"Data\":\"***\"", [](TEveryKind& o) { EXPECT_TRUE(o.fData.isEmpty()); }},
        {"colours in the short form and as decimal numbers",
         "<Color>#abc</Color>", "\"Color\":\"#abc\"", [](TEveryKind& o) { EXPECT_EQ(o.fColor, RGBToColor(0xaa, 0xbb, 0xcc)); }},
        {"a set text", "<Flags>All</Flags>", "\"Flags\":\"All\"",
         [](TEveryKind& o) { EXPECT_EQ(o.fFlags, TPlaylistItemStates::All()); }},
        {"set elements: Value is not examined, nameless and foreign children are ignored",
         "<States><Option Name=\"Playing\" Value=\"off\"/><Option/><Other Name=\"Paused\"/></States>",
         "\"States\":[\"Playing\"]",
         [](TEveryKind& o) { EXPECT_EQ(o.fStates, TPlayerStates{SendalonTypes::psPlaying}); }},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new object holds the defaults, so a row that expects a default shows that the text was
        // ignored without an error.
        Ref<TEveryKind> fromXML = New<TEveryKind>();
        // The row supplies the content alone; the outer element is added here, and the braces for
        // JSON below.
        fromXML->LoadFromXML(ParseElement(u"<EveryKind>"_s + QString::fromUtf8(c.XML) + u"</EveryKind>"_s).get());
        c.Check(*fromXML);
        Ref<TEveryKind> fromJSON = New<TEveryKind>();
        fromJSON->Load(ParseJSON(u"{"_s + QString::fromUtf8(c.JSON) + u"}"_s).get());
        c.Check(*fromJSON);
    }

    // JSON only: a time value as a number, a string field given a number.
    Ref<TEveryKind> object = New<TEveryKind>();
    // The opposite direction to the port: a string field does take a number and keeps it as the
    // text "12.5".
    object->Load(ParseJSON(u"{\"FadeOut\":7.25,\"Title\":12.5}"_s).get());
    EXPECT_EQ(object->fFadeOut, 7.25);
    EXPECT_EQ(object->fTitle, u"12.5"_s);
}

TEST_F(SerializableFormsTest, SmallValuesAwayFromTheDefaultAreWrittenAsTheKindsForms)
{
    // Three fields differ from their defaults and the rest must stay out, so the full texts below
    // also prove what is not written.
    Ref<TEveryKind> object = New<TEveryKind>();
    object->fEnabled = false;   // default true
    object->fDuration = 12.3456;
    object->fStates = TPlayerStates{SendalonTypes::psPFL};
    // A set becomes an Option element for each member in XML and a plain array of keys in JSON.
    // The nested parts are at their defaults and appear in JSON alone.
    EXPECT_EQ(object->GetXML(false), u"<EveryKind Class=\"EveryKind\"><Enabled>false</Enabled>"
                                     u"<Duration>12.346</Duration><States><Option Name=\"PFL\" Value=\"on\"/></States>"
                                     u"</EveryKind>"_s);
    EXPECT_EQ(CompactJSON(*object), u"{\"Enabled\":false,\"Duration\":12.346,\"States\":[\"PFL\"],"
                                    u"\"Part\":{\"Class\":\"SettingsPart\"},\"Options\":{\"Class\":\"SettingsPart\"},"
                                    u"\"Class\":\"EveryKind\"}"_s);
}

TEST_F(SerializableFormsTest, ANestedObjectHoldingOnlyAttributeFieldsKeepsThemInXML)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    // Level is an attribute, so the Part element has no children. A writer that looked for child
    // elements to decide whether the part is worth writing would lose the 3.
    object->fPart->fLevel = 3;
    EXPECT_EQ(object->GetXML(false), u"<EveryKind Class=\"EveryKind\"><Part Class=\"SettingsPart\" Level=\"3\"/></EveryKind>"_s);
    Ref<TEveryKind> copy = New<TEveryKind>();
    // Reading it back shows that an element without content is loaded as well, and not taken for a
    // missing one.
    copy->LoadFromXML(object->GetXMLDoc()->GetDocumentElement().get());
    EXPECT_EQ(copy->fPart->fLevel, 3);
}

TEST_F(SerializableFormsTest, AFilterLeavesOutTheFieldsItSharesABitWith)
{
    Ref<TEveryKind> a = Filled();
    Ref<TEveryKind> b = Filled();
    // The password is the one field in which the two differ, and the one field that carries
    // FILTER_SECRET.
    b->fPassword = u"other"_s;

    // A field is left out when its own filter and the given one have a bit in common; fields
    // declared without a filter stay.
    EXPECT_FALSE(a->Save(TEveryKind::FILTER_SECRET)->AsObject()->HasName(u"Password"_s));
    Ref<ISXMLDocument> document = CreateXMLDoc();
    EXPECT_FALSE(a->SaveAsXML(document.get(), TEveryKind::FILTER_SECRET)->GetXML(false).contains(u"Password"_s));
    EXPECT_TRUE(a->SaveAsXML(document.get(), 0)->GetXML(false).contains(u"<Password>"_s));
    // With the password filtered out nothing distinguishes the objects; with the filter 0 it
    // counts again.
    EXPECT_TRUE(a->Equals(b.get(), TEveryKind::FILTER_SECRET));
    EXPECT_FALSE(a->Equals(b.get(), 0));
    // The hash takes the same filter as Equals, so the two agree on what counts as equal.
    EXPECT_EQ(a->GetHash(TEveryKind::FILTER_SECRET), b->GetHash(TEveryKind::FILTER_SECRET));
    EXPECT_NE(a->GetHash(0), b->GetHash(0));
}

TEST_F(SerializableFormsTest, TheHashIsTheMD5OfTheCompactEscapedJSONAndIgnoresObjectIDs)
{
    Ref<TEveryKind> a = Filled();
    Ref<TEveryKind> b = Filled();
    // Without different IDs the equal hashes below would say nothing about whether the ID is left
    // out.
    ASSERT_NE(a->GetObjectID(), b->GetObjectID());
    EXPECT_EQ(a->GetHash(0), b->GetHash(0));
    EXPECT_EQ(a->GetHash(0), MD5OfStringHex(CompactJSON(*a)));
    // The value for this content, so a change of any form shows here.
    EXPECT_EQ(a->GetHash(0), u"4f4a1474c29b7369f0e2e0e6f6163a92"_s);
    EXPECT_EQ(New<TSquare>()->GetHash(0), u"99914b932bd37a50b983c5e7c90ae93b"_s);  // MD5 of "{}"

    // The content of a list belongs to the hash: one more entry gives another value.
    b->fTags->Add(u"jazz"_s);
    EXPECT_NE(a->GetHash(0), b->GetHash(0));
    // A negative filter is refused before any hash is returned.
    EXPECT_THROW(a->GetHash(-1), ERangeError);
}

TEST_F(SerializableFormsTest, EqualsComparesMembersRegardlessOfOrderButByType)
{
    Ref<TCircle> circle = New<TCircle>();
    Ref<TCircle> other = New<TCircle>();
    circle->fX = 1;
    other->fX = 1;
    // Both radii are at the default of 1, so the objects agree in their fields and their class.
    EXPECT_TRUE(circle->Equals(other.get(), 0));
    other->fRadius = 2;
    EXPECT_FALSE(circle->Equals(other.get(), 0));
    // Comparing with null gives false and no exception.
    EXPECT_FALSE(circle->Equals(nullptr, 0));
    // Different classes differ by their "Class" member even with equal fields.
    Ref<TShape> shape = New<TShape>();
    shape->fX = 1;
    // Puts the radius back to its default, so that both objects write "X" alone. What still
    // separates them is the class name, Shape against Circle.
    other->fRadius = 1;
    EXPECT_FALSE(shape->Equals(other.get(), 0));
}

TEST_F(SerializableFormsTest, DecimalFieldsEqualThemselvesAfterASaveAndAReload)
{
    // Values with more digits than the stored forms keep: floats keep 15 significant digits,
    // time values milliseconds, date-times and times of day seconds.
    const TDateTime day = EncodeDateTime(2024, 3, 1, 12, 30, 0);
    struct TCase {
        const char* Name;
        double Gain;       // float, default 1
        double Duration;   // time value, default 0
        double FadeOut;    // time value, default 2.5
        TDateTime Created; // default 0
        TDateTime StartTime;
    };
    // Each row has a value that its stored form cannot hold in full. 0.1 + 0.2 is
    // 0.30000000000000004 and is stored as 0.3; 1 + 1e-15 rounds to 1, the default, and is left
    // out; 2.5004 rounds to 2.500, also its default. The two edge values lie on either side of a
    // half in the sixteenth digit and round to ...345 and ...346.
    const TCase cases[] = {
        {"0.1 + 0.2", 0.1 + 0.2, 0, 2.5, 0, 0},
        {"a third", 1.0 / 3, 1.0 / 3, 2.5, 0, 0},
        {"1e-7 and its neighbours", 1e-7 * (1 + 1e-15), 0, 2.5, 0, 0},
        {"sixteen digits", 0.1234567890123456, 0, 2.5, 0, 0},
        {"at the rounding edge below", 0.12345678901234549, 0, 2.5, 0, 0},
        {"at the rounding edge above", 0.12345678901234551, 0, 2.5, 0, 0},
        {"large with a fraction", 123456789012345.67, 0, 2.5, 0, 0},
        {"a float that rounds to its default", 1 + 1e-15, 0, 2.5, 0, 0},
        {"negative", -2.0 / 3, 0, 2.5, 0, 0},
        {"time values below a millisecond", 1, 0.0004, 2.5004, 0, 0},
        {"time values with a half millisecond", 1, 12.3455, 2.4995, 0, 0},
        {"a date-time with a fraction of a second", 1, 0, 2.5, day + 0.4 / SECONDS_PER_DAY, 0},
        {"a date-time a moment after zero", 1, 0, 2.5, 1e-9, 0},
        {"a time of day with a fraction of a second", 1, 0, 2.5, 0, 0.6 / SECONDS_PER_DAY - 0.25},
    };
    for (const TCase& c : cases) {
        Ref<TEveryKind> object = New<TEveryKind>();
        object->fName = u"Studio"_s;  // a string attribute left out of XML reads back empty
        object->fGain = c.Gain;
        object->fDuration = c.Duration;
        object->fFadeOut = c.FadeOut;
        object->fCreated = c.Created;
        object->fStartTime = c.StartTime;
        // Both forms are read back from the same object, so neither pass builds on values rounded
        // by the other.
        for (const bool xml : {true, false}) {
            SCOPED_TRACE(std::string(c.Name) + (xml ? " in XML" : " in JSON"));
            Ref<TEveryKind> reloaded = New<TEveryKind>();
            if (xml)
                reloaded->LoadFromXML(ParseElement(object->GetXML(false)).get());
            else
                reloaded->Load(ParseJSON(CompactJSON(*object)).get());
            // Asked both ways round, as either object may be the one with the unrounded value.
            // Comparing the doubles themselves would fail here: 0.30000000000000004 is not 0.3.
            EXPECT_TRUE(object->Equals(reloaded.get(), 0));
            EXPECT_TRUE(reloaded->Equals(object.get(), 0));
            EXPECT_EQ(object->GetHash(0), reloaded->GetHash(0));
            // And the reloaded object stores exactly what the original stored.
            EXPECT_EQ(reloaded->GetXML(false), object->GetXML(false));
            // Rounding a value that is already rounded must not move it again, or a file would
            // change with each load and save.
            EXPECT_EQ(CompactJSON(*reloaded), CompactJSON(*object));
        }
    }

    // A difference the stored forms keep still counts.
    struct TPair {
        double A;
        double B;
    };
    for (const TPair& pair : {TPair{0.3, 0.30000000000001}, TPair{1.0 / 3, 0.333333333333334}, TPair{1e-7, 1.00000000000001e-7},
                              TPair{1, 1 + 1e-14}}) {
        SCOPED_TRACE(pair.B);
        Ref<TEveryKind> a = New<TEveryKind>();
        Ref<TEveryKind> b = New<TEveryKind>();
        a->fGain = pair.A;
        b->fGain = pair.B;
        EXPECT_FALSE(a->Equals(b.get(), 0));
        EXPECT_NE(a->GetHash(0), b->GetHash(0));
    }
    Ref<TEveryKind> a = New<TEveryKind>();
    Ref<TEveryKind> b = New<TEveryKind>();
    // One millisecond is the smallest step a time value keeps, so 0.001 is written while the other
    // object's 0 is left out.
    b->fDuration = 0.001;
    EXPECT_FALSE(a->Equals(b.get(), 0));
}

TEST_F(SerializableFormsTest, AFailedLoadChangesNothingAndNotifiesNobody)
{
    struct TCase {
        const char* Name;
        const char* JSON;
    };
    // In the second row Title stands before Part in the field table. A load that stored each value
    // as soon as it was read would have left "new" in the object by the time Level fails,
    // -3000000000 being below the 32-bit range.
    const TCase cases[] = {
        {"an integer beyond 32 bits after fields that did read", "{\"Title\":\"new\",\"TCPPort\":1,\"Count\":1e10}"},
        {"a nested object that fails", "{\"Title\":\"new\",\"Part\":{\"Mode\":\"x\",\"Level\":-3000000000}}"},
        {"a source that is no object", "[1,2]"},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.Name);
        Ref<TEveryKind> object = Filled();
        // The saved text stands for all the fields, lists and parts at once, so a single changed
        // value shows in the comparison below.
        const QString before = CompactJSON(*object);
        // Attached after the object is filled, so an entry could come only from the failed load.
        TChangeLog log(*object);
        EXPECT_ANY_THROW(object->Load(ParseJSON(QString::fromUtf8(c.JSON)).get()));
        EXPECT_EQ(CompactJSON(*object), before);
        EXPECT_TRUE(log.Changes().empty());
        // AfterLoad is kept for loads that succeed.
        EXPECT_EQ(object->AfterLoadCount(), 0);
    }

    try {
        // 2147483648 is 2^31, one more than a signed 32-bit integer can hold.
        New<TEveryKind>()->Load(ParseJSON(u"{\"TCPPort\":2147483648}"_s).get());
        FAIL() << "an integer beyond 32 bits was read";
    } catch (const ERangeError& e) {
        // The message carries the field's key, so a faulty source can be traced to the member that
        // caused it.
        EXPECT_TRUE(e.Message().contains(u"TCPPort"_s)) << e.what();
    }
    // The largest value still reads.
    Ref<TEveryKind> object = New<TEveryKind>();
    object->Load(ParseJSON(u"{\"TCPPort\":2147483647,\"Count\":-2147483648}"_s).get());
    EXPECT_EQ(object->fPort, 2147483647);
    // Written as a subtraction because 2147483648 does not fit an int, which would give the
    // negated literal a wider type.
    EXPECT_EQ(object->fCount, -2147483647 - 1);
}

// Nested parts whose class needs more than the instance to be made: they cannot be loaded
// apart, so they load in place and are restored when a later one fails.
class TTaggedPart : public TSerializableObject {
    SENDALON_CLASS(TTaggedPart, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TaggedPart").Add(PersistentFields<TTaggedPart>()); }
    static void DeclareFields(TFieldDecl<TTaggedPart>& f) { f.Integer(&TTaggedPart::fValue, "Value", 0); }
    // The second argument keeps Create from making one with the instance alone, which is all a
    // load has at hand to build a part on the side.
    TTaggedPart(IInstanceData* iInstance, int iTag) : TSerializableObject(iInstance), fTag(iTag) {}
    std::int32_t fValue = 0;
    // Set once by the constructor and absent from the field table, so it tells whether a part is
    // still the one the owner made.
    const int fTag;
};

class TTwoParts : public TSerializableObject {
    SENDALON_CLASS(TTwoParts, TSerializableObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("TwoParts").Add(PersistentFields<TTwoParts>()); }
    static void DeclareFields(TFieldDecl<TTwoParts>& f)
    {
        f.String(&TTwoParts::fName, "Name", "");
        // First is declared, and so read, before Second. The test below relies on this order to
        // have one part already changed when the other fails.
        f.Serializable(&TTwoParts::fFirst, "First");
        f.Serializable(&TTwoParts::fSecond, "Second");
    }
    explicit TTwoParts(IInstanceData* iInstance)
        : TSerializableObject(iInstance), fFirst(Create<TTaggedPart>(iInstance, 1)), fSecond(Create<TTaggedPart>(iInstance, 2))
    {
    }
    QString fName;
    Ref<TTaggedPart> fFirst;
    Ref<TTaggedPart> fSecond;
};

TEST_F(SerializableFormsTest, NestedObjectsThatCannotBeMadeApartAreRestoredWhenALaterOneFails)
{
    Ref<TTwoParts> object = New<TTwoParts>();
    object->Load(ParseJSON(u"{\"Name\":\"a\",\"First\":{\"Value\":1},\"Second\":{\"Value\":2}}"_s).get());
    ASSERT_EQ(object->fFirst->fValue, 1);
    ASSERT_EQ(object->fSecond->fValue, 2);
    // Kept to compare later: neither the failed load nor the successful one may replace the part.
    TTaggedPart* first = object->fFirst.get();

    // First takes the 5 in place, then Second fails because 1e12 exceeds 32 bits. First has to be
    // set back to 1, and the name must not have become "b".
    EXPECT_THROW(object->Load(ParseJSON(u"{\"Name\":\"b\",\"First\":{\"Value\":5},\"Second\":{\"Value\":1e12}}"_s).get()),
                 ERangeError);
    EXPECT_EQ(object->fName, u"a"_s);
    EXPECT_EQ(object->fFirst->fValue, 1);
    EXPECT_EQ(object->fSecond->fValue, 2);

    // A load that succeeds keeps the parts themselves.
    object->LoadFromXML(ParseElement(u"<TTwoParts><First Class=\"TaggedPart\"><Value>7</Value></First></TTwoParts>"_s).get());
    EXPECT_EQ(object->fFirst.get(), first);
    EXPECT_EQ(first->fTag, 1);
    EXPECT_EQ(first->fValue, 7);
    EXPECT_EQ(object->fSecond->fValue, 0);
    EXPECT_EQ(object->fName, QString());
}

TEST_F(SerializableFormsTest, LoadingRaisesAllChangeBitsInOneNotification)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    TChangeLog log(*object);
    object->Load(ParseJSON(u"{\"Title\":\"a\"}"_s).get());
    object->LoadFromXML(ParseElement(u"<EveryKind/>"_s).get());
    // Two loads, two entries, each with all 32 bits set. The port's own mask 0x10 does not appear
    // separately, so listeners cannot tell from the mask which fields a load touched.
    EXPECT_EQ(log.Changes(), (std::vector<std::uint32_t>{0xFFFFFFFFu, 0xFFFFFFFFu}));
    object->Load(nullptr);  // nothing to load: nothing happens
    EXPECT_EQ(log.Changes().size(), 2u);
}

// Writes under German number and time conventions; restores the C locale afterwards.
class TGermanLocale {
public:
    // The old default must be copied before it is replaced in the body; the destructor puts it
    // back.
    TGermanLocale() : fPrevious(QLocale())
    {
        QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
        // When the locale is not installed, setlocale returns null and leaves the current one in
        // place, so the Qt half of the change still applies.
        fSystem = std::setlocale(LC_ALL, "de_DE.UTF-8") != nullptr;
    }
    // Both settings hold for the whole process. Restoring them in the destructor covers the early
    // return of a failed ASSERT too, so later tests do not run with German settings.
    ~TGermanLocale()
    {
        std::setlocale(LC_ALL, "C");
        QLocale::setDefault(fPrevious);
    }
    bool SystemLocaleSet() const { return fSystem; }

private:
    QLocale fPrevious;
    bool fSystem = false;
};

TEST_F(SerializableFormsTest, FloatsAndTimesInXMLDoNotDependOnTheLocale)
{
    TGermanLocale german;
    // Makes sure that the German setting took hold; otherwise the comparisons below would pass
    // without testing anything.
    ASSERT_EQ(QLocale().decimalPoint(), u","_s);
    // A missing system locale is reported but does not fail the test, since it depends on the
    // machine.
    if (!german.SystemLocaleSet())
        std::fprintf(stderr, "de_DE.UTF-8 is not installed; only the Qt locale is German\n");

    Ref<TEveryKind> object = New<TEveryKind>();
    object->fGain = 0.25;
    // Half a day is 12:00, and 1.0 / 24 / 60 is one minute as a fraction of a day.
    object->fStartTime = 0.5 + 1.0 / 24 / 60;  // 12:01:00
    // The point in 0.25 is what matters: a number written with the current locale would read 0,25.
    EXPECT_EQ(object->GetXML(false), u"<EveryKind Class=\"EveryKind\"><Gain>0.25</Gain>"
                                     u"<StartTime>12:01:00</StartTime></EveryKind>"_s);

    // Either decimal separator reads; times with ":" read under any locale.
    for (const char* gain : {"0.125", "0,125"}) {
        // A new object for each spelling, so the second cannot pass on the value left by the
        // first.
        Ref<TEveryKind> read = New<TEveryKind>();
        read->LoadFromXML(ParseElement(u"<EveryKind><Gain>"_s + QString::fromUtf8(gain) +
                                       u"</Gain><StartTime>-06:00:00</StartTime></EveryKind>"_s)
                              .get());
        EXPECT_EQ(read->fGain, 0.125) << gain;
        // Six hours are a quarter of a day, and the minus sign applies to the whole time.
        EXPECT_EQ(read->fStartTime, -0.25) << gain;
    }
}

}  // namespace
