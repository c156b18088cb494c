/*
 * Checks the XML document wrapper from the outside: trees are built with CreateElement and
 * AddChild or parsed from text, changed and queried through node wrappers, and then compared as
 * markup. Many checks are round trips, where a document is saved to text, bytes, a file or a
 * stream and loaded into a second document, so writer and parser must agree. Failures are expected
 * as ESXMLError, and several tests go on using the same document after one to show that its
 * content was kept. The tests share helpers but no changing state, so they can run in any order.
 */
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"
#include "classes/xml/sxml_writer.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>
#include <QtCore/QDir>
#include <QtCore/QElapsedTimer>
#include <QtCore/QFile>
#include <QtCore/QTemporaryDir>

namespace {

const QString kDataFolder = QStringLiteral(SENDALON_XML_DATA);

// For literals with characters outside ASCII, which QLatin1String would split into one character
// per byte.
QString Utf8(const char* iText)
{
    return QString::fromUtf8(iText);
}

// A small document built through the wrapper: <Root><Title>Song</Title><Group><Item>a</Item>
// <Item></Item></Group></Root>.
Ref<ISXMLDocument> BuildDocument()
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> root = document->CreateElement(QStringLiteral("Root"));
    // The root is placed while still empty; children added through its wrapper afterwards still
    // land in the document.
    document->SetDocumentElement(root.get());
    root->AddChild(QStringLiteral("Title"), QStringLiteral("Song"));
    // Group goes the other way: it is filled first and appended when complete. Both orders must
    // give the same kind of tree.
    Ref<ISXMLNode> group = document->CreateElement(QStringLiteral("Group"));
    group->AddChild(QStringLiteral("Item"), QStringLiteral("a"));
    // An empty value still creates an empty text child, so this item is written as <Item></Item>.
    // Many expected strings below rely on it.
    group->AddChild(QStringLiteral("Item"), QString());
    root->AppendChild(group.get());
    return document;
}

// The assertions need a function that returns void, and a failing one leaves this helper but not
// the calling test. The file is closed when the QFile goes out of scope, so callers can read it
// straight away.
void WriteFile(const QString& iPath, const QByteArray& iData)
{
    QFile file(iPath);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    ASSERT_EQ(file.write(iData), iData.size());
}

// ---------------------------------------------------------------------------------------------
// Text forms

TEST(SXMLText, PlainAndIndentedForms)
{
    Ref<ISXMLDocument> document = BuildDocument();
    // GetXML gives the markup of the root alone, without a declaration and without a line end
    // after it.
    EXPECT_EQ(document->GetXML(false),
              QStringLiteral("<Root><Title>Song</Title><Group><Item>a</Item><Item></Item></Group></Root>"));
    // The indented form uses two spaces for each level and CR LF between lines, with no line end
    // after the root. Elements holding text stay on one line, because a break inside them would
    // change their value.
    EXPECT_EQ(document->GetXML(true), QStringLiteral("<Root>\r\n"
                                                     "  <Title>Song</Title>\r\n"
                                                     "  <Group>\r\n"
                                                     "    <Item>a</Item>\r\n"
                                                     "    <Item></Item>\r\n"
                                                     "  </Group>\r\n"
                                                     "</Root>"));
    // The byte form adds the declaration and a line end after each top-level node. That line end
    // is LF in the plain form and CR LF in the indented one.
    EXPECT_EQ(document->GetXMLUTF8(false),
              QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                         "<Root><Title>Song</Title><Group><Item>a</Item><Item></Item></Group></Root>\n"));
    EXPECT_EQ(document->GetXMLUTF8(true), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n"
                                                     "<Root>\r\n"
                                                     "  <Title>Song</Title>\r\n"
                                                     "  <Group>\r\n"
                                                     "    <Item>a</Item>\r\n"
                                                     "    <Item></Item>\r\n"
                                                     "  </Group>\r\n"
                                                     "</Root>\r\n"));
    // A node's own markup, also indented.
    Ref<ISXMLNode> group = document->GetDocumentElement()->SelectNode(QStringLiteral("Group"));
    // Indentation counts from the node asked for: Group starts at the margin even though it sits
    // one level deep in the document.
    EXPECT_EQ(group->GetXML(true), QStringLiteral("<Group>\r\n  <Item>a</Item>\r\n  <Item></Item>\r\n</Group>"));
    // A document without a root gives an empty string and does not throw.
    EXPECT_EQ(CreateXMLDoc()->GetXML(true), QString());
}

TEST(SXMLText, SavingDoesNotChangeTheDocument)
{
    Ref<ISXMLDocument> document = BuildDocument();
    const QString before = document->GetXML(false);
    // The results are dropped on purpose. If indenting put white space nodes into the tree itself,
    // the plain form compared afterwards would show them.
    document->GetXMLUTF8(true);
    document->GetXML(true);
    EXPECT_EQ(document->GetXML(false), before);
}

TEST(SXMLText, ProcessingInstructionsKeepTheirPlaceAmongTopLevelNodes)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    // Added while there is no root yet, so it must come out before the root; the one added after
    // SetDocumentElement must follow it.
    document->AddProcessingInstructions(QStringLiteral("xml-stylesheet"), QStringLiteral("href=\"a.xsl\""));
    document->SetDocumentElement(document->CreateElement(QStringLiteral("Root")).get());
    document->AddProcessingInstructions(QStringLiteral("after"), QStringLiteral("x"));
    EXPECT_EQ(document->GetXMLUTF8(false), QByteArray("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                                      "<?xml-stylesheet href=\"a.xsl\"?>\n"
                                                      "<Root/>\n"
                                                      "<?after x?>\n"));
    // GetXML is the document element alone.
    EXPECT_EQ(document->GetXML(false), QStringLiteral("<Root/>"));
    // The target "xml" is reserved for the declaration, and "?>" inside the data would end the
    // instruction early, so both are refused when they are added and not when the document is
    // saved.
    EXPECT_THROW(document->AddProcessingInstructions(QStringLiteral("xml"), QString()), ESXMLError);
    EXPECT_THROW(document->AddProcessingInstructions(QStringLiteral("p"), QStringLiteral("a ?> b")), ESXMLError);
}

TEST(SXMLText, ValuesSurviveSaveAndLoad)
{
    // Each value has something a careless writer or parser would change: characters that need
    // escaping, an ampersand sequence that must be escaped once more, line ends and tabs that
    // attribute parsing would turn into spaces, spaces at the ends, and the marks that open and
    // close CDATA.
    const QString values[] = {
        QStringLiteral("plain"),
        QStringLiteral("a & b < c > d \" e ' f"),
        QStringLiteral("&amp; is not an entity here"),
        QStringLiteral("line one\nline two\n"),
        QStringLiteral("tab\there"),
        QStringLiteral("  leading and trailing  "),
        Utf8("Ünïcödé ✓ 日本語 🎵"),
        QStringLiteral("]]> and <![CDATA["),
    };
    for (const QString& value : values) {
        // Indented output is tried too, because the spaces added for layout must not get into the
        // text or attribute values.
        for (bool indent : {false, true}) {
            Ref<ISXMLDocument> document = CreateXMLDoc();
            Ref<ISXMLNode> root = document->CreateElement(QStringLiteral("Root"));
            document->SetDocumentElement(root.get());
            root->SetAttribute(QStringLiteral("Value"), value);
            root->AddChild(QStringLiteral("Text"), value);

            Ref<ISXMLDocument> copy = CreateXMLDoc();
            // Goes through the UTF-8 bytes with their declaration; the copy made from GetXML
            // further down checks the text form, which has none.
            copy->SetXMLUTF8(document->GetXMLUTF8(indent));
            Ref<ISXMLNode> copyRoot = copy->GetDocumentElement();
            EXPECT_EQ(copyRoot->GetAttribute(QStringLiteral("Value")), value) << "indent " << indent;
            // The default "-" is not among the values, so a Text element that went missing cannot
            // pass for one that was read correctly.
            EXPECT_EQ(copyRoot->GetChildNodeText(QStringLiteral("Text"), QStringLiteral("-")), value) << "indent " << indent;

            Ref<ISXMLDocument> fromText = CreateXMLDocFromXML(document->GetXML(indent));
            EXPECT_EQ(fromText->GetDocumentElement()->GetChildNodeText(QStringLiteral("Text"), QString()), value);
        }
    }
}

TEST(SXMLText, CharactersXmlCannotHoldAreReplacedSoTheFileStaysReadable)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> root = document->CreateElement(QStringLiteral("Root"));
    document->SetDocumentElement(root.get());
    // A control character, a zero character and a high surrogate without its partner: XML 1.0
    // allows none of them, not even as character references.
    const QString broken = QStringLiteral("a") + QChar(0x01) + QStringLiteral("b") + QChar(0) + QStringLiteral("c")
                           + QChar(0xD800) + QStringLiteral("d");
    root->AddChild(QStringLiteral("Title"), broken);
    root->SetAttribute(QStringLiteral("A"), broken);

    Ref<ISXMLDocument> copy = CreateXMLDoc();
    // If the saved bytes did not parse, the copy would have no root to ask, so the test stops
    // here.
    ASSERT_NO_THROW(copy->SetXMLUTF8(document->GetXMLUTF8(true)));
    // Three bad characters give three U+FFFD marks, one for one, and the letters around them stay.
    // The zero character in particular must not cut the text short after "b".
    const QString expected = QStringLiteral("a\uFFFDb\uFFFDc\uFFFDd");
    EXPECT_EQ(copy->GetDocumentElement()->GetChildNodeText(QStringLiteral("Title"), QString()), expected);
    EXPECT_EQ(copy->GetDocumentElement()->GetAttribute(QStringLiteral("A")), expected);
}

TEST(SXMLText, EncodingComesFromByteOrderMarkOrDeclaration)
{
    const QString title = Utf8("Café");
    Ref<ISXMLDocument> document = CreateXMLDoc();
    // The byte E9 is é in ISO-8859-1 but is not valid UTF-8 at this place, so the title can be
    // right only if the declaration was followed.
    document->SetXMLUTF8(QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><T>Caf\xE9</T>"));
    EXPECT_EQ(document->GetDocumentElement()->GetNodeText(), title);

    // FF FE is the byte order mark for little-endian UTF-16.
    QByteArray utf16("\xFF\xFE");
    const QString text = QStringLiteral("<?xml version=\"1.0\" encoding=\"UTF-16\"?><T>") + title + QStringLiteral("</T>");
    // The length is given in bytes, two for each UTF-16 unit, because the data is full of zero
    // bytes that would end a plain C string. The units are in the host's byte order, which agrees
    // with the mark on a little-endian machine.
    utf16.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    document->SetXMLUTF8(utf16);
    EXPECT_EQ(document->GetDocumentElement()->GetNodeText(), title);

    // Text in UTF-16 form ignores what its declaration says about bytes.
    document->SetXML(QStringLiteral("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><T>") + title + QStringLiteral("</T>"));
    EXPECT_EQ(document->GetDocumentElement()->GetNodeText(), title);
    // The save form is UTF-8 whatever was read.
    EXPECT_TRUE(document->GetXMLUTF8(false).contains("encoding=\"UTF-8\""));
    EXPECT_TRUE(document->GetXMLUTF8(false).contains(title.toUtf8()));
}

// ---------------------------------------------------------------------------------------------
// Loading

TEST(SXMLLoad, WhiteSpaceOnlyTextIsDroppedUnlessPreserved)
{
    // White space is judged one text node at a time: a node with nothing else in it is dropped,
    // unless xml:space="preserve" applies to the element it is in.
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(QStringLiteral(
        "<Root>\n  <A> x </A>\n  <B>   </B>\n  <C xml:space=\"preserve\">\n    <D>  </D>\n  </C>\n</Root>"));
    Ref<ISXMLNode> root = document->GetDocumentElement();
    // The root has four white space nodes around A, B and C. All are dropped, so the count is 3
    // and not 7.
    EXPECT_EQ(root->GetChildNodes()->GetCount(), 3);
    // Text with at least one other character is kept whole; it is not trimmed.
    EXPECT_EQ(root->GetChildNodeText(QStringLiteral("A"), QString()), QStringLiteral(" x "));
    EXPECT_EQ(root->SelectNode(QStringLiteral("B"))->GetChildNodes()->GetCount(), 0);
    // C keeps the white space before and after D, so it has three children. D inherits the setting
    // and keeps its two spaces.
    EXPECT_EQ(root->SelectNode(QStringLiteral("C"))->GetChildNodes()->GetCount(), 3);
    EXPECT_EQ(root->GetChildNodeText(QStringLiteral("C/D"), QString()), QStringLiteral("  "));
}

TEST(SXMLLoad, MalformedInputFailsWithTheReasonAndKeepsTheContent)
{
    // Starts with content, so that a failed load can be seen to leave the old tree in place.
    Ref<ISXMLDocument> document = BuildDocument();
    const QString before = document->GetXML(false);
    // In order: no text at all, an element left open, the wrong end tag, an attribute without
    // quotes, an entity that is not declared, two roots, and text without an element.
    const QString broken[] = {
        QString(),
        QStringLiteral("<a>"),
        QStringLiteral("<a></b>"),
        QStringLiteral("<a x=1/>"),
        QStringLiteral("<a>&undefined;</a>"),
        QStringLiteral("<a/><b/>"),
        QStringLiteral("text"),
    };
    for (const QString& text : broken) {
        try {
            document->SetXML(text);
            // Records the failure without ending the test, so the remaining inputs are still
            // tried.
            ADD_FAILURE() << "accepted: " << text.toStdString();
        } catch (const ESXMLError& e) {
            EXPECT_FALSE(e.Message().isEmpty());
        }
        EXPECT_EQ(document->GetXML(false), before) << text.toStdString();
    }
    try {
        // The wrong end tag is on the second line, so the message must carry the parser's line
        // number as well as its reason.
        document->SetXML(QStringLiteral("<a>\n<b></c></a>"));
        FAIL();
    } catch (const ESXMLError& e) {
        EXPECT_TRUE(e.Message().contains(QStringLiteral("line 2"))) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("mismatch"))) << e.Message().toStdString();
    }
}

TEST(SXMLLoad, EntityBombFailsCleanly)
{
    // Each level is ten references to the level below, and level 1 is ten times "lol". Expanding
    // lol9 would give 10 to the power 9 copies of three letters, about 3 GB from a very short
    // text.
    QString dtd = QStringLiteral("<!DOCTYPE lolz [<!ENTITY lol \"lol\">");
    for (int level = 1; level <= 9; ++level) {
        dtd += QStringLiteral("<!ENTITY lol%1 \"").arg(level);
        // Level 1 refers to the base entity, which has no number; level 2 refers to lol1 and so on
        // up to lol9.
        for (int i = 0; i < 10; ++i)
            dtd += level == 1 ? QStringLiteral("&lol;") : QStringLiteral("&lol%1;").arg(level - 1);
        dtd += QStringLiteral("\">");
    }
    dtd += QStringLiteral("]>");
    QElapsedTimer timer;
    timer.start();
    Ref<ISXMLDocument> document = CreateXMLDoc();
    EXPECT_THROW(document->SetXML(dtd + QStringLiteral("<lolz>&lol9;</lolz>")), ESXMLError);
    // A bomb the parser lets through (one wide entity used many times) must not blow up when the
    // references are expanded either.
    QString quadratic = QStringLiteral("<!DOCTYPE q [<!ENTITY a \"") + QString(50000, QLatin1Char('x'))
                        + QStringLiteral("\">]><q>");
    // 2000 references to 50,000 characters make 100 million characters from a text of about
    // 56,000. There is no nesting here, so a limit on depth alone would not stop it.
    for (int i = 0; i < 2000; ++i)
        quadratic += QStringLiteral("&a;");
    quadratic += QStringLiteral("</q>");
    EXPECT_THROW(document->SetXML(quadratic), ESXMLError);
    // The same amount inside an attribute value, since references there are expanded separately
    // from those in element text and need a limit too.
    QString inAttribute = QStringLiteral("<!DOCTYPE q [<!ENTITY a \"") + QString(50000, QLatin1Char('x'))
                          + QStringLiteral("\">]><q v=\"");
    for (int i = 0; i < 2000; ++i)
        inAttribute += QStringLiteral("&a;");
    inAttribute += QStringLiteral("\"/>");
    EXPECT_THROW(document->SetXML(inAttribute), ESXMLError);
    // Generous bound: a bomb that expanded would take minutes and gigabytes.
    EXPECT_LT(timer.elapsed(), 20000);
}

TEST(SXMLLoad, InternalEntitiesExpandExternalOnesAreNeverRead)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString secret = folder.filePath(QStringLiteral("secret.txt"));
    WriteFile(secret, "TOP-SECRET");
    const QString dtd = folder.filePath(QStringLiteral("injected.dtd"));
    // If this file were read, it would leave two traces: a default attribute Injected on Root and
    // the word TOP-SECRET from its entity.
    WriteFile(dtd, "<!ATTLIST Root Injected CDATA \"yes\"><!ENTITY leak \"TOP-SECRET\">");

    // Tries three ways to reach a file: the external DTD subset, a general entity and a parameter
    // entity used inside the DTD. Only co is declared with its text in place. The two paths are
    // filled in by one arg call, so a percent sign in the first path cannot be taken for a
    // placeholder.
    const QString text = QStringLiteral("<?xml version=\"1.0\"?>\n"
                                        "<!DOCTYPE Root SYSTEM \"file://%1\" [\n"
                                        "  <!ENTITY co \"Company &amp; Co\">\n"
                                        "  <!ENTITY xxe SYSTEM \"file://%2\">\n"
                                        "  <!ENTITY % remote SYSTEM \"file://%1\">\n"
                                        "  %remote;\n"
                                        "]>\n"
                                        "<Root A=\"[&co;]\"><Name>x &co; y</Name><File>&xxe;</File></Root>")
                             .arg(dtd, secret);
    Ref<ISXMLDocument> document = CreateXMLDoc();
    // Loading succeeds: references to outside files do not make the document malformed, they just
    // bring in nothing.
    document->SetXML(text);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    // The entity's own &amp; is resolved as well, giving a plain ampersand; the attribute A must
    // show the same expansion.
    EXPECT_EQ(root->GetChildNodeText(QStringLiteral("Name"), QString()), QStringLiteral("x Company & Co y"));
    EXPECT_EQ(root->GetAttribute(QStringLiteral("A")), QStringLiteral("[Company & Co]"));
    EXPECT_FALSE(root->HasAttribute(QStringLiteral("Injected")));
    EXPECT_FALSE(document->GetXMLUTF8(false).contains("TOP-SECRET"));
    Ref<ISXMLNode> file = root->SelectNode(QStringLiteral("File"));
    EXPECT_FALSE(file->GetXML(false).contains(QStringLiteral("TOP-SECRET")));
    // XPath sees the expanded string value of every element, so this would find the text even
    // where the markup shows just a reference.
    EXPECT_EQ(root->SelectNodes(QStringLiteral("//*[contains(., 'TOP-SECRET')]"))->GetCount(), 0);
}

// ---------------------------------------------------------------------------------------------
// Nodes

TEST(SXMLNode, TextOfElementsAndOtherNodes)
{
    // One element for each case: plain text, CDATA, empty, mixed content, and a comment alone.
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(QStringLiteral(
        "<Root><T>text</T><C><![CDATA[a < b]]></C><E/><M>x<b/>y</M><P><!-- c --></P></Root>"));
    Ref<ISXMLNode> root = document->GetDocumentElement();
    EXPECT_TRUE(root->SelectNode(QStringLiteral("T"))->IsTextElement());
    // IsTextElement is narrower than GetNodeText: CDATA and empty elements do not count as text
    // elements, yet their text can be read.
    EXPECT_FALSE(root->SelectNode(QStringLiteral("C"))->IsTextElement());
    EXPECT_FALSE(root->SelectNode(QStringLiteral("E"))->IsTextElement());
    EXPECT_EQ(root->SelectNode(QStringLiteral("C"))->GetNodeText(), QStringLiteral("a < b"));
    EXPECT_EQ(root->SelectNode(QStringLiteral("E"))->GetNodeText(), QString());
    EXPECT_EQ(root->SelectNode(QStringLiteral("P/comment()"))->GetNodeText(), QStringLiteral(" c "));
    EXPECT_EQ(root->SelectNode(QStringLiteral("M/text()[2]"))->GetNodeText(), QStringLiteral("y"));
    EXPECT_EQ(root->SelectNode(QStringLiteral("T/text()"))->GetNodeName(), QStringLiteral("#text"));

    // M has text on both sides of an element, P holds a comment and no text, and "." is the root
    // with its child elements. None has one text that could stand for the whole, so reading and
    // setting are both refused.
    for (const char* path : {"M", "P", "."}) {
        Ref<ISXMLNode> node = root->SelectNode(QLatin1String(path));
        try {
            node->GetNodeText();
            ADD_FAILURE() << path;
        } catch (const ESXMLError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("Element \"%1\" does not contain a single text node").arg(node->GetNodeName()));
        }
        EXPECT_THROW(node->SetNodeText(QStringLiteral("x")), ESXMLError) << path;
    }

    Ref<ISXMLNode> empty = root->SelectNode(QStringLiteral("E"));
    // Setting text works on an empty element, which has a text child from then on.
    empty->SetNodeText(QStringLiteral("filled"));
    EXPECT_TRUE(empty->IsTextElement());
    // Taken before the change, so that it can show below whether the same text node is still in
    // use.
    Ref<ISXMLNode> text = root->SelectNode(QStringLiteral("T/text()"));
    root->SelectNode(QStringLiteral("T"))->SetNodeText(QStringLiteral("new"));
    // The text node was changed, not replaced: its wrapper sees the new text.
    EXPECT_EQ(text->GetNodeText(), QStringLiteral("new"));
    EXPECT_EQ(root->GetChildNodeText(QStringLiteral("T"), QString()), QStringLiteral("new"));
}

TEST(SXMLNode, AddChildWithEmptyValueHasAnEmptyTextChild)
{
    Ref<ISXMLDocument> document = BuildDocument();
    // XPath positions start at 1, so Item[2] is the item that was added with an empty value.
    Ref<ISXMLNode> item = document->GetDocumentElement()->SelectNode(QStringLiteral("Group/Item[2]"));
    EXPECT_EQ(item->GetChildNodes()->GetCount(), 1);
    EXPECT_TRUE(item->IsTextElement());
    EXPECT_EQ(item->GetNodeText(), QString());
}

TEST(SXMLNode, Attributes)
{
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(QStringLiteral(
        "<Root a=\"1\" b=\"\" c=\"x\" xmlns:p=\"urn:p\" p:q=\"pq\"/>"));
    Ref<ISXMLNode> root = document->GetDocumentElement();
    Ref<IStrings> list = MakeRef<TStringsAdapter>();
    // GetAttributes must replace what the list held, so this line may not be there afterwards.
    list->Add(QStringLiteral("stale=1"));
    root->GetAttributes(list.get());
    // Namespace declarations come first, then the attributes in document order. The empty b is
    // left out, because a line with an empty value has no place in a name=value list; HasAttribute
    // still finds it.
    EXPECT_EQ(list->ToStringArray(), QStringList({QStringLiteral("xmlns:p=urn:p"), QStringLiteral("a=1"),
                                                  QStringLiteral("c=x"), QStringLiteral("p:q=pq")}));
    EXPECT_TRUE(root->HasAttribute(QStringLiteral("b")));
    EXPECT_FALSE(root->HasAttribute(QStringLiteral("d")));
    // A missing attribute reads as an empty string, just like an empty one, so callers who care
    // must ask HasAttribute.
    EXPECT_EQ(root->GetAttribute(QStringLiteral("d")), QString());
    EXPECT_EQ(root->GetAttribute(QStringLiteral("p:q")), QStringLiteral("pq"));
    // The prefix is part of the name: the attribute is found as p:q and not as q.
    EXPECT_FALSE(root->HasAttribute(QStringLiteral("q")));

    root->SetAttribute(QStringLiteral("a"), QStringLiteral("2"));
    root->SetAttribute(QStringLiteral("p:q"), QString());
    root->SetAttribute(QStringLiteral("p:new"), QStringLiteral("n"));
    // An existing attribute keeps its place when its value changes, an empty value does not remove
    // it, and a new one goes to the end. p:new is possible because Root declares the prefix p.
    EXPECT_EQ(root->GetXML(false),
              QStringLiteral("<Root xmlns:p=\"urn:p\" a=\"2\" b=\"\" c=\"x\" p:q=\"\" p:new=\"n\"/>"));
    EXPECT_THROW(root->SetAttribute(QStringLiteral("1bad"), QString()), ESXMLError);
    EXPECT_THROW(root->SetAttribute(QStringLiteral("a b"), QString()), ESXMLError);
}

TEST(SXMLNode, InvalidNamesAreRefused)
{
    Ref<ISXMLDocument> document = CreateXMLDoc();
    // Empty, a leading digit, a space, a markup character and a leading hyphen. Refusing them on
    // creation keeps the saved text well formed.
    for (const char* name : {"", "1x", "a b", "a<b", "-x"})
        EXPECT_THROW(document->CreateElement(QLatin1String(name)), ESXMLError) << name;
    EXPECT_NO_THROW(document->CreateElement(Utf8("Größe")));
}

// Names are remembered once checked: many names made afresh for every element (more than are
// remembered at once, so they push each other out) must each come back as given, and a name
// that is not valid must be refused whatever was checked before it.
TEST(SXMLNode, NamesMadeAfreshKeepTheirCharacters)
{
    // Runs for the ordinary document and for the one from CreateXMLWriteDoc, which must handle
    // names the same way.
    for (const bool writeOnly : {false, true}) {
        Ref<ISXMLDocument> document = writeOnly ? Ref<ISXMLDocument>(CreateXMLWriteDoc().get()) : CreateXMLDoc();
        Ref<ISXMLNode> root = document->CreateElement(QStringLiteral("Root"));
        // Three passes, so that names pushed out by the later ones of the 600 are asked for again
        // and have to be remembered afresh.
        for (int pass = 0; pass < 3; ++pass)
            for (int i = 0; i < 600; ++i) {
                const QString name = QStringLiteral("n%1").arg(i);
                Ref<ISXMLNode> element = document->CreateElement(name);
                ASSERT_EQ(element->GetNodeName(), name) << writeOnly;
                element->SetAttribute(QStringLiteral("a%1").arg(i), QStringLiteral("v"));
                ASSERT_TRUE(element->HasAttribute(QStringLiteral("a%1").arg(i))) << name.toStdString();
                // The next name has not been set on this element, so finding it would mean that
                // one remembered name was mistaken for another.
                ASSERT_FALSE(element->HasAttribute(QStringLiteral("a%1").arg(i + 1))) << name.toStdString();
                // Names with a space or a leading digit are tried between valid ones, so a valid
                // name checked just before cannot let them through.
                EXPECT_THROW(document->CreateElement(QStringLiteral("%1 n").arg(i)), ESXMLError);
                EXPECT_THROW(element->SetAttribute(QStringLiteral("%1a").arg(i), QString()), ESXMLError);
            }
        // The 1800 elements made above were not appended anywhere, so n7 is the root's one child.
        // The root itself is not placed in the document either, yet it can give its markup.
        root->AppendChild(document->CreateElement(QStringLiteral("n7")).get());
        EXPECT_EQ(root->GetXML(false), QStringLiteral("<Root><n7/></Root>"));
    }
}

TEST(SXMLNode, AppendChildMovesAndRefusesCycles)
{
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(QStringLiteral("<R><A><X>1</X></A><B/></R>"));
    Ref<ISXMLNode> root = document->GetDocumentElement();
    Ref<ISXMLNode> a = root->SelectNode(QStringLiteral("A"));
    Ref<ISXMLNode> b = root->SelectNode(QStringLiteral("B"));
    Ref<ISXMLNode> x = root->SelectNode(QStringLiteral("A/X"));
    // Appending a node that already has a parent moves it and makes no copy: A is left empty and X
    // is now under B.
    b->AppendChild(x.get());
    EXPECT_EQ(root->GetXML(false), QStringLiteral("<R><A/><B><X>1</X></B></R>"));

    // A node cannot go under itself or under its own descendant, as that would cut the branch off
    // into a loop. The comparison afterwards shows that a refused call leaves the tree as it was.
    EXPECT_THROW(b->AppendChild(b.get()), ESXMLError);
    EXPECT_THROW(x->AppendChild(root.get()), ESXMLError);
    EXPECT_EQ(root->GetXML(false), QStringLiteral("<R><A/><B><X>1</X></B></R>"));

    Ref<ISXMLDocument> other = CreateXMLDocFromXML(QStringLiteral("<O/>"));
    // Nodes belong to the document that created them, so neither AppendChild nor
    // SetDocumentElement takes one from another document.
    EXPECT_THROW(root->AppendChild(other->GetDocumentElement().get()), ESXMLError);
    EXPECT_THROW(other->SetDocumentElement(root.get()), ESXMLError);
    EXPECT_THROW(root->AppendChild(nullptr), ESXMLError);
}

TEST(SXMLNode, MovedElementsKeepTheirNamespaces)
{
    // The prefix m is declared on Holder alone, so Item leaves its scope when it moves to Target
    // and needs a declaration that goes with it.
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(QStringLiteral(
        "<R><Holder xmlns:m=\"urn:m\"><m:Item m:a=\"1\">x</m:Item></Holder><Target/></R>"));
    Ref<ISXMLNode> root = document->GetDocumentElement();
    root->SelectNode(QStringLiteral("Target"))->AppendChild(root->SelectNode(QStringLiteral("Holder/*")).get());
    root->SelectNode(QStringLiteral("Holder"))->SetAttribute(QStringLiteral("gone"), QStringLiteral("1"));

    Ref<ISXMLDocument> copy = CreateXMLDoc();
    // Parsing the saved bytes again shows what was really written; a missing declaration for m
    // would show up here.
    copy->SetXMLUTF8(document->GetXMLUTF8(false));
    // The query uses the prefix n where the document uses m: names in paths are matched by
    // namespace, not by the prefix in the text.
    copy->SetSelectionNamespaces(QStringLiteral("xmlns:n=\"urn:m\""));
    Ref<ISXMLNode> item = copy->GetDocumentElement()->SelectNode(QStringLiteral("Target/n:Item"));
    ASSERT_TRUE(item);
    EXPECT_EQ(item->GetAttribute(QStringLiteral("m:a")), QStringLiteral("1"));
}

TEST(SXMLNode, NodeMarkupDeclaresNamespacesFromAbove)
{
    // b has no prefix but is in the default namespace urn:d, so the markup of p:a alone needs both
    // declarations from r.
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(QStringLiteral(
        "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:a><b>t</b></p:a></r>"));
    document->SetSelectionNamespaces(QStringLiteral("xmlns:p=\"urn:p\""));
    const QString markup = document->GetDocumentElement()->SelectNode(QStringLiteral("p:a"))->GetXML(false);
    // The markup reads back with the same names in the same namespaces.
    Ref<ISXMLDocument> alone = CreateXMLDocFromXML(markup);
    // Prefixes that differ from those in the markup show that the namespaces themselves came
    // through. In XPath 1.0 a name without a prefix means no namespace, so even the default one
    // needs a prefix here.
    alone->SetSelectionNamespaces(QStringLiteral("xmlns:x=\"urn:p\" xmlns:y=\"urn:d\""));
    EXPECT_EQ(alone->GetDocumentElement()->GetChildNodeText(QStringLiteral("/x:a/y:b"), QString()), QStringLiteral("t"));
}

TEST(SXMLNode, ChildListsAndTheirErrors)
{
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(QStringLiteral("<R>t<A/><!--c--><?p x?><B/></R>"));
    Ref<ISXMLNodeList> children = document->GetDocumentElement()->GetChildNodes();
    QStringList names;
    // The enumerator starts before the first node, so MoveNext has to be called before each
    // GetCurrent.
    Ref<ISXMLNodeListEnumerator> walk = children->GetEnumerator();
    while (walk->MoveNext())
        names.append(walk->GetCurrent()->GetNodeName());
    // Every kind of child is listed, in document order. Text and comments have fixed names, while
    // a processing instruction goes by its target.
    EXPECT_EQ(names, QStringList({QStringLiteral("#text"), QStringLiteral("A"), QStringLiteral("#comment"),
                                  QStringLiteral("p"), QStringLiteral("B")}));
    // Each item is a new wrapper of the same node.
    EXPECT_NE(children->GetItem(1).get(), children->GetItem(1).get());
    // Five children have the indexes 0 to 4, so -1 and 5 are the nearest values outside on either
    // side.
    for (int bad : {-1, 5}) {
        try {
            children->GetItem(bad);
            ADD_FAILURE() << bad;
        } catch (const ESXMLListIndexError& e) {
            EXPECT_EQ(e.Message(), QStringLiteral("List index out of bounds (%1)").arg(bad));
        }
    }
}

TEST(SXMLNode, SelectionEdgeCases)
{
    Ref<ISXMLDocument> document = BuildDocument();
    Ref<ISXMLNode> root = document->GetDocumentElement();
    // Starts out as the root and not as null, so that the check after the failed call can show it
    // was left alone.
    Ref<ISXMLNode> kept = root;
    EXPECT_FALSE(root->TrySelectNode(QStringLiteral("Nothing"), kept));
    EXPECT_EQ(kept.get(), root.get());
    // Nothing found is no error: SelectNode gives a null reference, SelectNodes an empty list, and
    // GetChildNodeText its default.
    EXPECT_FALSE(root->SelectNode(QStringLiteral("Nothing")));
    EXPECT_EQ(root->SelectNodes(QStringLiteral("Nothing"))->GetCount(), 0);
    EXPECT_EQ(root->GetChildNodeText(QStringLiteral("Nothing"), QStringLiteral("none")), QStringLiteral("none"));
    EXPECT_EQ(root->GetChildNodeText(QStringLiteral("Group/Item[1]"), QStringLiteral("none")), QStringLiteral("a"));
    EXPECT_EQ(root->SelectNode(QStringLiteral("/Root/Title"))->GetNodeText(), QStringLiteral("Song"));

    // Empty, an open bracket, an unfinished path, a prefix that was not declared, and an
    // expression that gives a number where nodes are needed.
    for (const char* bad : {"", "Group[", "//", "p:Item", "count(Group)"})
        EXPECT_THROW(root->SelectNodes(QLatin1String(bad)), ESXMLError) << bad;
    // No value, a quote left open, an attribute that is not a declaration, no prefix after the
    // colon, and a value without quotes.
    for (const char* bad : {"xmlns:a=", "xmlns:a=\"x", "a=\"x\"", "xmlns:=\"x\"", "xmlns:a=x"})
        EXPECT_THROW(document->SetSelectionNamespaces(QLatin1String(bad)), ESXMLError) << bad;
}

// ---------------------------------------------------------------------------------------------
// Lifetime

TEST(SXMLLifetime, NodesKeepTheirDocumentAlive)
{
    // Declared outside the block, so when it ends the node and the list hold the last references
    // to anything of the document.
    Ref<ISXMLNode> title;
    Ref<ISXMLNodeList> items;
    {
        Ref<ISXMLDocument> document = BuildDocument();
        title = document->GetDocumentElement()->SelectNode(QStringLiteral("Title"));
        items = document->GetDocumentElement()->SelectNodes(QStringLiteral("//Item"));
    }
    EXPECT_EQ(title->GetNodeText(), QStringLiteral("Song"));
    EXPECT_EQ(items->GetCount(), 2);
    // The list can still make new wrappers, so it keeps the tree alive itself and does not depend
    // on title.
    EXPECT_EQ(items->GetItem(0)->GetNodeText(), QStringLiteral("a"));
    Ref<ISXMLDocument> owner = title->GetOwnerDocument();
    ASSERT_TRUE(owner);
    EXPECT_EQ(owner->GetDocumentElement()->GetChildNodeText(QStringLiteral("Title"), QString()), QStringLiteral("Song"));
}

TEST(SXMLLifetime, NodesOfReplacedContentStayUsable)
{
    Ref<ISXMLDocument> document = BuildDocument();
    Ref<ISXMLNode> oldTitle = document->GetDocumentElement()->SelectNode(QStringLiteral("Title"));
    // Replaces the whole tree while a wrapper still points into the old one, which therefore has
    // to outlive its place in the document.
    document->SetXML(QStringLiteral("<Other/>"));
    EXPECT_EQ(oldTitle->GetNodeText(), QStringLiteral("Song"));
    // Nodes of the old content are not nodes of the new one.
    EXPECT_THROW(document->GetDocumentElement()->AppendChild(oldTitle.get()), ESXMLError);

    Ref<ISXMLNode> oldRoot = document->GetDocumentElement();
    Ref<ISXMLNode> child = oldRoot->AddChild(QStringLiteral("C"), QStringLiteral("c"));
    // Swaps just the root. Unlike after SetXML, the old root still belongs to this document, which
    // is why it can be set again at the end.
    document->SetDocumentElement(document->CreateElement(QStringLiteral("New")).get());
    EXPECT_EQ(child->GetNodeText(), QStringLiteral("c"));
    EXPECT_EQ(oldRoot->GetXML(false), QStringLiteral("<Other><C>c</C></Other>"));
    EXPECT_EQ(document->GetXML(false), QStringLiteral("<New/>"));
    // The replaced root can come back.
    document->SetDocumentElement(oldRoot.get());
    EXPECT_EQ(document->GetXML(false), QStringLiteral("<Other><C>c</C></Other>"));
}

TEST(SXMLLifetime, ElementsNeverPlacedAreFreedWithTheirLastWrapper)
{
    // Many unplaced elements: each is freed when its wrapper goes, so this stays small; wrappers
    // of their children keep them alive meanwhile.
    Ref<ISXMLDocument> document = CreateXMLDoc();
    for (int i = 0; i < 1000; ++i) {
        Ref<ISXMLNode> child;
        {
            Ref<ISXMLNode> orphan = document->CreateElement(QStringLiteral("Orphan"));
            // The child outlives the block while its parent's wrapper does not, so the child alone
            // must keep the whole unplaced branch alive.
            child = orphan->AddChild(QStringLiteral("Child"), QStringLiteral("value"));
        }
        ASSERT_EQ(child->GetNodeText(), QStringLiteral("value"));
        // The parent can still be reached from the child and has its name, so the branch was kept
        // whole and not just the child.
        ASSERT_EQ(child->SelectNode(QStringLiteral(".."))->GetNodeName(), QStringLiteral("Orphan"));
    }
    // None of the 1000 elements was placed, so the document still has no root.
    EXPECT_EQ(document->GetXML(false), QString());
}

// ---------------------------------------------------------------------------------------------
// Files and streams

TEST(SXMLFiles, SaveAndLoad)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("doc.xml"));
    Ref<ISXMLDocument> document = BuildDocument();
    document->GetDocumentElement()->SetAttribute(QStringLiteral("Name"), Utf8("Ünïcödé"));
    document->SaveToFile(path, true);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    // Opened without text mode, so the CR LF line ends are compared as they are on disk.
    EXPECT_EQ(file.readAll(), document->GetXMLUTF8(true));
    // Closed before the same path is loaded and written again below.
    file.close();

    Ref<ISXMLDocument> loaded = CreateXMLDocFromFile(path);
    // The empty text of the second item is no node once read back.
    EXPECT_EQ(loaded->GetXML(false), QString::fromUtf8("<Root Name=\"Ünïcödé\"><Title>Song</Title>"
                                                       "<Group><Item>a</Item><Item/></Group></Root>"));
    // Saving over an existing file leaves no temporary files behind.
    loaded->SaveToFile(path, false);
    EXPECT_EQ(QDir(folder.path()).entryList(QDir::Files), QStringList({QStringLiteral("doc.xml")}));
}

// Large enough for many of libxml2's output chunks and several blocks to the file, with texts
// that hold line ends of their own: every line end of the indented form is CR LF, the file and
// the text form agree byte for byte, and the texts read back unchanged.
TEST(SXMLFiles, IndentedLineEndsAcrossChunksAndBlocks)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString path = folder.filePath(QStringLiteral("big.xml"));
    // Parsing turns CR LF and a lone CR into LF, so the two texts with a CR read back unchanged
    // only if the writer escapes it. The long text is there for size.
    const QStringList texts = {QStringLiteral("x\r\ny"), QStringLiteral("p\nq"), QStringLiteral("a\n\nb"),
                               QStringLiteral("ends with CR\r"), QString(300, u'w')};
    Ref<ISXMLDocument> document = CreateXMLDoc();
    Ref<ISXMLNode> root = document->CreateElement(QStringLiteral("Root"));
    document->SetDocumentElement(root.get());
    // Five texts used in turn give 3,000 items with the long one. These alone make 900,000 bytes,
    // above the 786,432 checked for below.
    constexpr int kCount = 15000;
    for (int i = 0; i < kCount; ++i)
        root->AddChild(QStringLiteral("Item"), texts[i % texts.size()]);
    document->SaveToFile(path, true);

    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray saved = file.readAll();
    file.close();
    ASSERT_GT(saved.size(), 3 * 256 * 1024);
    EXPECT_EQ(saved, document->GetXMLUTF8(true));
    // Counts an LF without a CR before it and a CR without an LF after it. The tests for the first
    // and last byte keep the index inside the data and count a lone one there as bad.
    qsizetype bad = 0;
    for (qsizetype i = 0; i < saved.size(); ++i) {
        if (saved[i] == '\n' && (i == 0 || saved[i - 1] != '\r'))
            ++bad;
        if (saved[i] == '\r' && (i + 1 == saved.size() || saved[i + 1] != '\n'))
            ++bad;
    }
    EXPECT_EQ(bad, 0);

    Ref<ISXMLNodeList> items = CreateXMLDocFromFile(path)->GetDocumentElement()->GetChildNodes();
    // Stops on a wrong count, since the items are fetched by index below.
    ASSERT_EQ(items->GetCount(), kCount);
    for (int i = 0; i < texts.size(); ++i)
        EXPECT_EQ(items->GetItem(i)->GetNodeText(), texts[i]) << i;
    // The last item is number 14,999, which leaves 4 when divided by 5, so the 300-letter text is
    // expected at the very end of the file.
    EXPECT_EQ(items->GetItem(kCount - 1)->GetNodeText(), texts[(kCount - 1) % texts.size()]);
}

TEST(SXMLFiles, FileErrorsNameTheFile)
{
    QTemporaryDir folder;
    ASSERT_TRUE(folder.isValid());
    const QString missing = folder.filePath(QStringLiteral("missing.xml"));
    try {
        CreateXMLDocFromFile(missing);
        FAIL();
    } catch (const ESXMLError& e) {
        EXPECT_TRUE(e.Message().contains(missing)) << e.Message().toStdString();
    }
    const QString broken = folder.filePath(QStringLiteral("broken.xml"));
    WriteFile(broken, "<a>\n<b>\n</a>");
    try {
        CreateXMLDocFromFile(broken);
        FAIL();
    } catch (const ESXMLError& e) {
        // For a parse error the path comes first in the message, followed by the parser's reason
        // and line.
        EXPECT_TRUE(e.Message().startsWith(broken)) << e.Message().toStdString();
        EXPECT_TRUE(e.Message().contains(QStringLiteral("line 3"))) << e.Message().toStdString();
    }
    // SaveToFile does not create missing folders; it throws.
    EXPECT_THROW(BuildDocument()->SaveToFile(folder.filePath(QStringLiteral("no/such/folder/x.xml")), true), ESXMLError);
}

TEST(SXMLFiles, Streams)
{
    Ref<ISXMLDocument> document = BuildDocument();
    QBuffer buffer;
    ASSERT_TRUE(buffer.open(QIODevice::ReadWrite));
    buffer.write("prefix");
    // Writes from the stream's current position, so the prefix stays in front and the caller can
    // put several things into one stream.
    document->SaveToStream(&buffer, false);
    EXPECT_EQ(buffer.data(), QByteArray("prefix") + document->GetXMLUTF8(false));

    // Skips the six bytes of "prefix". Reading from the start would put text before the
    // declaration and fail.
    buffer.seek(6);
    Ref<ISXMLDocument> loaded = CreateXMLDoc();
    loaded->LoadFromStream(&buffer);
    EXPECT_EQ(loaded->GetXML(false), QStringLiteral("<Root><Title>Song</Title><Group><Item>a</Item><Item/></Group></Root>"));

    // Has not been opened, so it can be neither read nor written; both calls must report this as
    // ESXMLError.
    QBuffer closed;
    EXPECT_THROW(loaded->LoadFromStream(&closed), ESXMLError);
    EXPECT_THROW(loaded->SaveToStream(&closed, true), ESXMLError);
}

} // namespace
