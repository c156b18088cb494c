// The save form of a tree is the one libxml2's own serializer makes (with CR LF line ends when
// indented): files written before the wrapper wrote trees itself must come out byte for byte the
// same. Each tree here is saved by the wrapper and by libxml2 directly, and the two compared.
#include "classes/xml/sxml.h"
#include "classes/xml/sxml_content.h"

#include <gtest/gtest.h>

#include <QtCore/QBuffer>

#include <libxml/tree.h>
#include <libxml/xmlsave.h>

#include <memory>
#include <random>
#include <string>

namespace {

using TDoc = std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)>;

TDoc Parsed(const char* iText)
{
    return TDoc(SXMLParse(QByteArray(iText), nullptr, QString()), xmlFreeDoc);
}

TDoc NewDoc()
{
    xmlDocPtr doc = xmlNewDoc(BAD_CAST "1.0");
    SXMLMarkUTF8(doc);
    return TDoc(doc, xmlFreeDoc);
}

// libxml2 alone, as the wrapper used to call it, with the wrapper's CR LF line ends.
QByteArray Libxml2Form(xmlNodePtr iNode, bool iIndent)
{
    xmlBufferPtr buffer = xmlBufferCreate();
    xmlSaveCtxtPtr saver = xmlSaveToBuffer(buffer, "UTF-8", iIndent ? XML_SAVE_FORMAT : 0);
    xmlSaveTree(saver, iNode);
    xmlSaveClose(saver);
    const QByteArray raw(reinterpret_cast<const char*>(xmlBufferContent(buffer)), xmlBufferLength(buffer));
    xmlBufferFree(buffer);
    if (!iIndent)
        return raw;
    QByteArray result;
    for (qsizetype i = 0; i < raw.size(); ++i) {
        if (raw[i] == '\n' && (i == 0 || raw[i - 1] != '\r'))
            result += '\r';
        result += raw[i];
    }
    return result;
}

// The document and every element and text in it, plain and indented, against libxml2.
void ExpectLibxml2Forms(xmlDocPtr iDoc)
{
    for (bool indent : {false, true}) {
        SCOPED_TRACE(indent ? "indented" : "plain");
        EXPECT_EQ(SXMLSaveDocument(iDoc, indent).toStdString(), Libxml2Form(reinterpret_cast<xmlNodePtr>(iDoc), indent).toStdString());
        std::vector<xmlNodePtr> pending{xmlDocGetRootElement(iDoc)};
        while (!pending.empty()) {
            xmlNodePtr node = pending.back();
            pending.pop_back();
            if (!node)
                continue;
            // A node below namespace declarations gets them declared on itself, on purpose.
            bool declaredAbove = false;
            for (xmlNodePtr ancestor = node->parent; ancestor; ancestor = ancestor->parent)
                declaredAbove = declaredAbove || (ancestor->type == XML_ELEMENT_NODE && ancestor->nsDef);
            if (!declaredAbove) {
                EXPECT_EQ(SXMLSaveNode(node, indent).toStdString(), Libxml2Form(node, indent).toStdString())
                    << "node " << reinterpret_cast<const char*>(node->name);
            }
            for (xmlNodePtr child = node->children; child; child = child->next)
                pending.push_back(child);
        }
        // The same bytes when they go to a device block by block.
        QBuffer device;
        device.open(QIODevice::WriteOnly);
        SXMLSaveDocumentTo(iDoc, indent, &device, QStringLiteral("the buffer"));
        EXPECT_EQ(device.data(), SXMLSaveDocument(iDoc, indent));
    }
}

TEST(SXMLSaveForm, ParsedDocumentsAsLibxml2WritesThem)
{
    const char* const documents[] = {
        // Nesting, empty elements, attributes in order.
        "<Playlist Title=\"Morning\"><PlaylistItem Class=\"Dummy\" ID=\"{1}\" State=\"Normal\"><Title>T</Title>"
        "<Attributes><Item><Name>Genre</Name><Value>Pop</Value></Item></Attributes><Empty/></PlaylistItem></Playlist>",
        // Everything that needs a reference, in texts and in attribute values, and text beyond ASCII.
        "<a t=\"&lt;&gt;&amp;&quot;'&#10;&#13;&#9; \xC3\xBC \xE2\x82\xAC\">&lt;&gt;&amp;\"'&#13;&#10;\t\xC3\xBC\xF0\x9F\x8E\xB5</a>",
        // Mixed content: no indentation inside an element that holds text, back to it after.
        "<r><a>text<b>x<c/></b>tail<d><e/></d></a><f><g/></f></r>",
        // Comments and processing instructions inside and around the document element.
        "<?xml-stylesheet href=\"s.css\"?><!-- top --><r><!-- in --><?pi some data?><?bare?><x/></r><!--after-->",
        "<?xml version=\"1.0\" standalone=\"yes\"?><r a=\"\"/>",
        "<?xml version=\"1.0\" standalone=\"no\"?><r>\xD0\x9A\xD0\xB8\xD1\x97\xD0\xB2</r>",
        // Kinds libxml2 still writes itself: namespaces, CDATA, a DTD.
        "<r xmlns=\"urn:d\" xmlns:p=\"urn:p\"><p:a p:b=\"1\"/><c/></r>",
        "<r><![CDATA[a]]>b<![CDATA[]]]]><![CDATA[>]]></r>",
        "<!DOCTYPE r [<!ELEMENT r ANY>]><r><x/></r>",
    };
    for (const char* text : documents) {
        SCOPED_TRACE(text);
        TDoc doc = Parsed(text);
        ExpectLibxml2Forms(doc.get());
    }
}

// Trees made in code can hold what no parse makes: empty texts, texts side by side, elements
// deeper than libxml2's indentation goes, a text at the top of a node's markup.
TEST(SXMLSaveForm, TreesMadeInCodeAsLibxml2WritesThem)
{
    TDoc doc = NewDoc();
    xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "Root", nullptr);
    xmlDocSetRootElement(doc.get(), root);
    xmlNodePtr item = xmlNewChild(root, nullptr, BAD_CAST "Item", nullptr);
    xmlAddChild(item, xmlNewDocText(doc.get(), BAD_CAST ""));
    xmlNodePtr pair = xmlNewChild(root, nullptr, BAD_CAST "Pair", nullptr);
    // Linked by hand: xmlAddChild would merge the two texts.
    xmlNodePtr first = xmlNewDocText(doc.get(), BAD_CAST "one\r\n");
    xmlNodePtr second = xmlNewDocText(doc.get(), BAD_CAST "two");
    pair->children = first;
    first->parent = pair;
    first->next = second;
    second->prev = first;
    second->parent = pair;
    pair->last = second;
    xmlNodePtr deep = root;
    for (int level = 0; level < 34; ++level)
        deep = xmlNewChild(deep, nullptr, BAD_CAST "Level", nullptr);
    xmlNewChild(deep, nullptr, BAD_CAST "Leaf", BAD_CAST "deep &amp; low");
    xmlSetProp(deep, BAD_CAST "depth", BAD_CAST "34 \"quoted\"");
    xmlAddChild(root, xmlNewDocComment(doc.get(), BAD_CAST "note\r\nnext line"));
    xmlAddChild(root, xmlNewDocPI(doc.get(), BAD_CAST "target", nullptr));
    ExpectLibxml2Forms(doc.get());
    for (bool indent : {false, true})
        EXPECT_EQ(SXMLSaveNode(first, indent), Libxml2Form(first, indent));
}

// Many random trees of elements, attributes and texts with every character class that is
// escaped, so no combination of structure and content writes differently.
TEST(SXMLSaveForm, RandomTreesAsLibxml2WritesThem)
{
    std::mt19937 random(70);
    const char* const names[] = {"A", "Item", "Title", "x"};
    const char* const pieces[] = {"plain", " ", "<", ">", "&", "\"", "'", "\r", "\n", "\t", "\xC3\xA9", "]]>", "&amp;"};
    const auto text = [&] {
        std::string result;
        for (int n = int(random() % 5); n > 0; --n)
            result += pieces[random() % std::size(pieces)];
        return result;
    };
    for (int tree = 0; tree < 200; ++tree) {
        SCOPED_TRACE(tree);
        TDoc doc = NewDoc();
        xmlNodePtr root = xmlNewDocNode(doc.get(), nullptr, BAD_CAST "Root", nullptr);
        xmlDocSetRootElement(doc.get(), root);
        std::vector<xmlNodePtr> elements{root};
        for (int n = int(random() % 30); n > 0; --n) {
            xmlNodePtr parent = elements[random() % elements.size()];
            switch (random() % 4) {
            case 0:
                xmlAddChild(parent, xmlNewDocText(doc.get(), BAD_CAST text().c_str()));
                break;
            case 1:
                xmlSetProp(parent, BAD_CAST names[random() % std::size(names)], BAD_CAST text().c_str());
                break;
            default:
                elements.push_back(xmlNewChild(parent, nullptr, BAD_CAST names[random() % std::size(names)], nullptr));
                break;
            }
        }
        ExpectLibxml2Forms(doc.get());
        if (HasFailure())
            break;
    }
}

}  // namespace
