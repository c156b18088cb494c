// Property-list XML as document trees, and the JSON and name-list helpers.
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/texts/property_list.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/texts/value_text.h"
#include "../test_support.h"

#include <gtest/gtest.h>

using namespace Qt::Literals::StringLiterals;

namespace {

// Property-list XML is parsed, its root element is converted into a document tree, and the tree is
// compared with one built from JSON or the conversion is expected to throw. The root handed over
// is the dict or array itself, without a plist wrapper, which the converter rejects as a node
// name. The local document reference keeps the parsed nodes alive while the converter walks them.
// The last test covers the JSON array reader and the name list, which need no XML.
Ref<IPersistentStorage> Convert(const QString& iXML)
{
    const Ref<ISXMLDocument> document = CreateXMLDocFromXML(iXML);
    return PlistNodeToPersistentStorage(document->GetDocumentElement().get());
}

}  // namespace

TEST(PropertyList, LibraryDocument)
{
    const QString xml = uR"(<?xml version="1.0" encoding="UTF-8"?>
<dict>
  <key>Major Version</key><integer>1</integer>
  <!-- a comment between pairs -->
  <key>Tracks</key>
  <dict>
    <key>1</key>
    <dict>
      <key>Name</key><string>A &amp; B</string>
      <key>Rating</key><real>80.5</real>
      <key>Size</key><integer>-1234567890123</integer>
      <key>Date Added</key><date>2024-03-05T07:08:09Z</date>
      <key>Artwork</key><data>AAEC</data>
      <key>Compilation</key><true/>
      <key>Disabled</key><false/>
      <key>Empty</key><string></string>
    </dict>
  </dict>
  <key>Playlists</key>
  <array><dict><key>Name</key><string>Library</string></dict><string>x</string><array/></array>
  <key>Lone</key>
</dict>)"_s;
    const Ref<IPersistentStorage> converted = Convert(xml);
    // Dates and data stay as the text of their elements, so "AAEC" is not decoded. Integers and
    // reals both end up as plain numbers, and an empty string element remains a member with an
    // empty text.
    const Ref<IPersistentStorage> expected = JSONToPersistentStorage(uR"({
      "Major Version": 1,
      "Tracks": {"1": {"Name": "A & B", "Rating": 80.5, "Size": -1234567890123,
                       "Date Added": "2024-03-05T07:08:09Z", "Artwork": "AAEC",
                       "Compilation": true, "Disabled": false, "Empty": ""}},
      "Playlists": [{"Name": "Library"}, "x", []]
    })"_s);
    EXPECT_TRUE(converted->Equals(expected)) << converted->AsJSon(true, false).toStdString();
    // Members keep the document's order; the lone trailing key is dropped.
    EXPECT_EQ(converted->AsObject()->GetNamesArray(),
              (QStringList{u"Major Version"_s, u"Tracks"_s, u"Playlists"_s}));
}

// Structural errors raise EPropertyListError with the offending name, while an unreadable number
// raises EConvertError.
TEST(PropertyList, Failures)
{
    struct TCase {
        QString XML;
        QString Message;
    };
    // The wording depends on the position. An unknown element where a value is due gives the plain
    // message; anything but a key where a key is due gives the "in dict" one. In the last row the
    // pair a/x is complete, so the converter expects a key and meets "value".
    const TCase nodeErrors[] = {
        {u"<foo/>"_s, u"Invalid node name: foo"_s},
        {u"<array><string>a</string><plist/></array>"_s, u"Invalid node name: plist"_s},
        {u"<dict><string>a</string><string>b</string></dict>"_s, u"Invalid node name in dict: string"_s},
        {u"<dict><key>a</key><date>x</date><value>b</value><string>c</string></dict>"_s,
         u"Invalid node name in dict: value"_s},
    };
    for (const TCase& c : nodeErrors) {
        SCOPED_TRACE(c.XML.toStdString());
        try {
            Convert(c.XML);
            ADD_FAILURE() << "no exception";
        } catch (const EPropertyListError& e) {
            EXPECT_EQ(e.Message(), c.Message);
        }
    }
    // The whole text must be a finite number: "12abc" is not read as 12, and 1e999 lies beyond the
    // largest double, about 1.8e308.
    for (const QString& number : {u"12abc"_s, u"1,5"_s, u""_s, u"nan"_s, u"1e999"_s}) {
        SCOPED_TRACE(number.toStdString());
        EXPECT_THROW(Convert(u"<dict><key>n</key><real>"_s + number + u"</real></dict>"_s), EConvertError);
    }
    EXPECT_THROW(PlistNodeToPersistentStorage(nullptr), EPropertyListError);
}

TEST(PropertyList, JSONArraysAndNames)
{
    // An empty text counts as an empty array, whereas the unfinished "[" further down is a parse
    // error. Valid JSON of another kind, such as "{}", fails at the cast instead.
    EXPECT_EQ(JSONToPersistentArray(QString())->GetCount(), 0);
    const Ref<IPersistentArray> array = JSONToPersistentArray(u"[1, \"two\", [3]]"_s);
    ASSERT_EQ(array->GetCount(), 3);
    EXPECT_EQ(array->GetItem(1)->AsString()->GetValue(), u"two"_s);
    EXPECT_THROW(JSONToPersistentArray(u"{}"_s), EPersistentCastError);
    EXPECT_THROW(JSONToPersistentArray(u"["_s), EJSONParseError);

    const Ref<IPersistentObject> object = CreatePersistentObject();
    // The setters return the object, which permits the chain. The names go in as b, a, c so that a
    // sorted list would be noticed.
    object->SetNumber(u"b"_s, 1)->SetString(u"a"_s, u"x"_s)->SetBoolean(u"c"_s, true);
    EXPECT_EQ(GetPersistentObjectNames(object.get())->ToStringArray(), (QStringList{u"b"_s, u"a"_s, u"c"_s}));
    // A null object still yields a list, so the caller can use the result without a check.
    EXPECT_EQ(GetPersistentObjectNames(nullptr)->GetCount(), 0);
}
