// The clipboard routines on the Qt clipboard (offscreen platform), and serialisable objects
// copied and pasted through them.
#include "classes/persist/clipboard.h"
#include "classes/json/document_tree.h"
#include "classes/json/json_reader.h"
#include "classes/persist/serializable.h"
#include "classes/xml/sxml.h"

#include "../test_support.h"
#include "test_serializable.h"

#include <gtest/gtest.h>

#include <QtCore/QMimeData>
#include <QtGui/QClipboard>
#include <QtGui/QGuiApplication>

using namespace Qt::Literals::StringLiterals;

namespace {

class ClipboardTest : public ::testing::Test, protected TSerializableTestBase {
protected:
    // The backend and the clipboard are shared by the whole process. Installing and clearing them
    // before each test keeps texts left by an earlier test from being found.
    void SetUp() override
    {
        InstallQtClipboard();
        QGuiApplication::clipboard()->clear();
    }
    // Writes texts under formats in one bracket.
    static void Put(const std::vector<std::pair<TClipboardFormat, QString>>& iTexts)
    {
        // A failed assertion returns from Put alone, and the calling test goes on with whatever
        // the clipboard then holds.
        ASSERT_TRUE(ClipboardOpen());
        // Emptied once, before the loop: the formats of one call stand side by side, while those
        // of an earlier call are gone.
        ClipboardEmpty();
        for (const auto& [format, text] : iTexts)
            ClipboardSetText(format, text);
        ClipboardClose();
    }
};

TEST_F(ClipboardTest, ATextReadsBackUnderItsFormatUpToAZeroCharacter)
{
    const TClipboardFormat format = ClipboardRegisterFormat(u"Sendalon Test Text"_s);
    EXPECT_NE(format, 0);
    EXPECT_EQ(ClipboardRegisterFormat(u"Sendalon Test Text"_s), format);  // same name, same ID
    EXPECT_NE(ClipboardRegisterFormat(u"Sendalon Other Text"_s), format);

    Put({{format, u"Grüße, 日本 ♪"_s}});
    EXPECT_TRUE(ClipboardHasFormat(format));
    EXPECT_EQ(ClipboardGetText(format), u"Grüße, 日本 ♪"_s);

    // The zero character ends the text on reading, so "after" is lost although it was passed in.
    Put({{format, u"before"_s + QChar(u'\0') + u"after"_s}});
    EXPECT_EQ(ClipboardGetText(format), u"before"_s);

    // The standard text format is the clipboard's plain text, for other programs.
    Put({{CF_UNICODETEXT, u"plain"_s}});
    EXPECT_EQ(QGuiApplication::clipboard()->text(), u"plain"_s);
    EXPECT_FALSE(ClipboardHasFormat(format));  // emptied before writing
}

TEST_F(ClipboardTest, AFormatNothingHasSetIsAbsentAndCannotBeRead)
{
    // Registering a name yields an ID but puts no data on the clipboard, so the format is still
    // absent.
    const TClipboardFormat format = ClipboardRegisterFormat(u"Sendalon Never Set"_s);
    EXPECT_FALSE(ClipboardHasFormat(format));
    try {
        ClipboardGetText(format);
        FAIL() << "absent data was read";
    } catch (const EClipboardAccessError& e) {
        EXPECT_TRUE(e.Message().startsWith(u"Cannot read clipboard data: "_s)) << e.what();
    }
}

TEST_F(ClipboardTest, ATreeWrittenAsIndentedEscapedJSONReadsBackEqual)
{
    const TClipboardFormat format = ClipboardRegisterFormat(u"Sendalon Tree"_s);
    Ref<IPersistentObject> tree = CreatePersistentObject();
    tree->SetString(u"Title"_s, u"Café"_s)->SetNumber(u"Length"_s, 12.5);
    tree->CreateArray(u"Tags"_s)->AddString(u"a"_s);
    Put({{format, tree->AsJSon(true, true)}});
    Ref<IPersistentStorage> read = ClipboardGetPersistentStorage(format);
    EXPECT_TRUE(read->Equals(tree.get()));

    Put({{format, u"not json"_s}});
    // Text that is present but is not JSON raises the parser's error; it is not reported as
    // missing data.
    EXPECT_THROW(ClipboardGetPersistentStorage(format), EJSONParseError);
}

TEST_F(ClipboardTest, TheBracketRefusesASecondOpenUntilClosed)
{
    ASSERT_TRUE(ClipboardOpen());
    // The bracket does not nest, even for the same caller. One close is enough to free it again.
    EXPECT_FALSE(ClipboardOpen());
    ClipboardClose();
    EXPECT_TRUE(ClipboardOpen());
    ClipboardClose();
}

TEST_F(ClipboardTest, ACopyPutsPlainTextXMLAndJSONUnderTheClassesFormats)
{
    Ref<TEveryKind> object = New<TEveryKind>();
    object->Fill();
    EXPECT_EQ(object->GetClipboardFormatName(), u"Sendalon EveryKind"_s);
    // SetUp left the clipboard empty, so there is nothing of this class to paste yet.
    EXPECT_FALSE(object->CanPasteFromClipboard());

    object->CopyToClipboard();
    const QMimeData* data = QGuiApplication::clipboard()->mimeData();
    ASSERT_NE(data, nullptr);
    // The plain text is the same XML that goes under the class's own format, so other programs can
    // paste it as text.
    EXPECT_EQ(data->text(), object->GetXML(true));
    EXPECT_TRUE(data->hasFormat(ClipboardFormatMimeType(u"Sendalon EveryKind"_s)));
    // The JSON format's name is the class's format name with " JSON" added.
    EXPECT_TRUE(data->hasFormat(ClipboardFormatMimeType(u"Sendalon EveryKind JSON"_s)));
    const TSerializableObjectClassConfig& config = object->SerializableClassConfig();
    EXPECT_EQ(ClipboardGetText(config.ClipboardFormatXML()), object->GetXML(true));
    EXPECT_EQ(ClipboardGetText(config.ClipboardFormatJSON()), object->Save(0)->AsJSon(true, true));

    Ref<TEveryKind> pasted = New<TEveryKind>();
    EXPECT_TRUE(pasted->CanPasteFromClipboard());
    EXPECT_TRUE(pasted->PasteFromClipboard(nullptr));
    EXPECT_TRUE(pasted->Equals(object.get(), 0));
    // A paste counts as one complete load, so the after-load step has run exactly once on the new
    // object.
    EXPECT_EQ(pasted->AfterLoadCount(), 1);
}

TEST_F(ClipboardTest, APastePrefersXMLAndFallsBackToJSON)
{
    Ref<TCircle> circle = New<TCircle>();
    const TSerializableObjectClassConfig& config = circle->SerializableClassConfig();
    const TClipboardFormat xml = config.ClipboardFormatXML();
    const TClipboardFormat json = config.ClipboardFormatJSON();
    // The two radii differ so that the result tells which text was read: 2 means XML, 3 means
    // JSON.
    Put({{xml, u"<TCircle Class=\"Circle\"><Radius>2</Radius></TCircle>"_s}, {json, u"{\"Radius\":3.0}"_s}});
    EXPECT_TRUE(circle->PasteFromClipboard(nullptr));
    EXPECT_EQ(circle->fRadius, 2);

    // Put empties the clipboard first, so the XML of the previous step is gone and JSON is all
    // that is left to read.
    Put({{json, u"{\"Radius\":3.0}"_s}});
    EXPECT_TRUE(circle->PasteFromClipboard(nullptr));
    EXPECT_EQ(circle->fRadius, 3);

    // Nothing of the class: nothing pasted. A broken text fails and changes nothing.
    Put({{CF_UNICODETEXT, u"<TCircle><Radius>4</Radius></TCircle>"_s}});
    // A copy writes plain text too, but a paste does not read from there: well-formed XML of the
    // class is ignored under that format.
    EXPECT_FALSE(circle->CanPasteFromClipboard());
    EXPECT_FALSE(circle->PasteFromClipboard(nullptr));
    Put({{xml, u"<TCircle><Radius>"_s}});
    EXPECT_THROW(circle->PasteFromClipboard(nullptr), ESXMLError);
    // Still 3 from the JSON paste above; the broken XML did not reach the object.
    EXPECT_EQ(circle->fRadius, 3);
    // The bracket was closed after the failure.
    EXPECT_TRUE(ClipboardOpen());
    ClipboardClose();
}

TEST_F(ClipboardTest, WithoutAClipboardCopyFailsAndPasteAnswersFalse)
{
    Ref<TCircle> circle = New<TCircle>();
    // Without a backend the bracket cannot be opened. A copy reports that by throwing, whereas a
    // paste treats it like a clipboard with nothing to offer and returns false.
    SetClipboardBackend(nullptr);
    EXPECT_FALSE(ClipboardOpen());
    EXPECT_THROW(circle->CopyToClipboard(), EClipboardError);
    EXPECT_FALSE(circle->CanPasteFromClipboard());
    EXPECT_FALSE(circle->PasteFromClipboard(nullptr));
    // Puts the backend back for code outside this fixture, which does not run SetUp.
    InstallQtClipboard();
}

}  // namespace
