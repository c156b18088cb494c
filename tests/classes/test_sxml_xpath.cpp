// Selections checked against xmllint, an independent evaluation of the same files: the wrapper
// must pick the same nodes in the same order, relative to its context node and through its own
// namespace bindings. xmllint has no namespace bindings, so a prefixed query is compared with the
// same query spelled with local-name() and namespace-uri().
#include "classes/xml/sxml.h"
#include "../test_support.h"

#include <gtest/gtest.h>

#include <QtCore/QProcess>
#include <QtCore/QRegularExpression>
#include <QtCore/QStandardPaths>

namespace {

const QString kXPathDataFolder = QStringLiteral(SENDALON_XML_DATA);

struct TXPathCase {
    const char* fFile;
    const char* fNamespaces;  // selection namespaces for the wrapper
    const char* fContext;     // the wrapper's context node, selected from the document element
    const char* fQuery;       // the wrapper's query, relative to the context
    const char* fXmllint;     // the same selection for xmllint
};

const char* const kXspf = "http://xspf.org/ns/0/";

const TXPathCase kCases[] = {
    // Without namespaces.
    {"playlist.xml", "", "", "/Playlist/Items/Item", "/Playlist/Items/Item"},
    {"playlist.xml", "", "", "//Item[@Type='Music']/Title", "//Item[@Type='Music']/Title"},
    {"playlist.xml", "", "", "//Item[Duration > 200]/@ID", "//Item[Duration > 200]/@ID"},
    {"playlist.xml", "", "", "//Title/text()", "//Title/text()"},
    {"playlist.xml", "", "", "/Playlist/Items/Item[last()]/Title", "/Playlist/Items/Item[last()]/Title"},
    {"playlist.xml", "", "", "//Item[2]/following-sibling::Item/@ID", "//Item[2]/following-sibling::Item/@ID"},
    {"playlist.xml", "", "", "//*[@Class='File']", "//*[@Class='File']"},
    {"playlist.xml", "", "", "//comment()", "//comment()"},
    {"playlist.xml", "", "", "/processing-instruction()", "/processing-instruction()"},
    {"playlist.xml", "", "", "//Artist | /Playlist/Name", "//Artist | /Playlist/Name"},
    {"playlist.xml", "", "", "//Item[Title = 'Café Ünïcode']/Artist", "//Item[Title = 'Café Ünïcode']/Artist"},
    {"playlist.xml", "", "", "//Item[@Type='Nothing']", "//Item[@Type='Nothing']"},
    // Relative to a context node.
    {"playlist.xml", "", "Items", "Item[@Type='Jingle']/Title", "/Playlist/Items/Item[@Type='Jingle']/Title"},
    {"playlist.xml", "", "Items/Item[3]", "../Item[position() > 3]/Title", "/Playlist/Items/Item[position() > 3]/Title"},
    {"playlist.xml", "", "Items/Item[3]/Artist", "ancestor::*/@Version", "/Playlist/@Version"},
    {"playlist.xml", "", "Items/Item[1]", "preceding::*", "/Playlist/Name"},
    // With namespace bindings.
    {"xspf.xml", "xmlns:x=\"http://xspf.org/ns/0/\"", "", "/x:playlist/x:trackList/x:track/x:title",
     "/*[local-name()='playlist']/*[local-name()='trackList']/*[local-name()='track']/*[local-name()='title']"},
    {"xspf.xml", "xmlns:x='http://xspf.org/ns/0/'", "", "//x:track[x:duration > 190000]/x:location",
     "//*[local-name()='track' and *[local-name()='duration'] > 190000]/*[local-name()='location']"},
    {"xspf.xml", "xmlns:x=\"http://xspf.org/ns/0/\"", "x:trackList", "x:track[2]/x:title/text()",
     "//*[local-name()='track'][2]/*[local-name()='title']/text()"},
    // A default namespace is not the null namespace: unprefixed names find nothing.
    {"xspf.xml", "", "", "/playlist/title", "/playlist/title"},
    {"feed.xml",
     "xmlns:itunes=\"http://www.itunes.com/dtds/podcast-1.0.dtd\" xmlns:m=\"http://search.yahoo.com/mrss/\"", "",
     "//item[itunes:duration]/m:content/@url",
     "//item[*[local-name()='duration' and namespace-uri()='http://www.itunes.com/dtds/podcast-1.0.dtd']]"
     "/*[local-name()='content' and namespace-uri()='http://search.yahoo.com/mrss/']/@url"},
    // A prefix of our own for a namespace the file spells differently.
    {"feed.xml", "xmlns:i=\"http://www.itunes.com/dtds/podcast-1.0.dtd\"", "channel", "i:author | item/i:duration",
     "//*[namespace-uri()='http://www.itunes.com/dtds/podcast-1.0.dtd' and "
     "(local-name()='author' or local-name()='duration')]"},
};

// Namespace declarations differ by design (the wrapper's node text declares what the node uses,
// xmllint prints the node bare); the selected nodes are what is compared.
QString WithoutNamespaceDeclarations(QString iText)
{
    static const QRegularExpression declaration(QStringLiteral(R"( xmlns(:\w+)?="[^"]*")"));
    return iText.remove(declaration);
}

QString Xmllint(const QString& iFile, const QString& iQuery, int& oExitCode)
{
    QProcess process;
    process.start(QStringLiteral("xmllint"), {QStringLiteral("--noblanks"), QStringLiteral("--nonet"),
                                              QStringLiteral("--xpath"), iQuery, iFile});
    if (!process.waitForFinished(30000)) {
        oExitCode = -1;
        return QString();
    }
    oExitCode = process.exitCode();
    return QString::fromUtf8(process.readAllStandardOutput());
}

class XPathAgainstXmllint : public ::testing::TestWithParam<TXPathCase> {
protected:
    void SetUp() override
    {
        if (QStandardPaths::findExecutable(QStringLiteral("xmllint")).isEmpty()) {
            if (qEnvironmentVariable("CI") == QLatin1String("true"))
                FAIL() << "xmllint is missing (package libxml2-utils)";
            GTEST_SKIP() << "xmllint is missing (package libxml2-utils)";
        }
    }
};

TEST_P(XPathAgainstXmllint, SelectsTheSameNodes)
{
    const TXPathCase& c = GetParam();
    const QString file = kXPathDataFolder + QLatin1Char('/') + QLatin1String(c.fFile);

    Ref<ISXMLDocument> document = CreateXMLDocFromFile(file);
    document->SetSelectionNamespaces(QString::fromUtf8(c.fNamespaces));
    Ref<ISXMLNode> context = document->GetDocumentElement();
    if (*c.fContext) {
        context = context->SelectNode(QString::fromUtf8(c.fContext));
        ASSERT_TRUE(context) << "context " << c.fContext;
    }
    Ref<ISXMLNodeList> nodes = context->SelectNodes(QString::fromUtf8(c.fQuery));
    QString ours;
    for (int i = 0; i < nodes->GetCount(); ++i)
        ours += nodes->GetItem(i)->GetXML(false) + QLatin1Char('\n');

    int exitCode = 0;
    const QString theirs = Xmllint(file, QString::fromUtf8(c.fXmllint), exitCode);
    // xmllint answers 10 for an empty node set.
    ASSERT_TRUE(exitCode == 0 || exitCode == 10) << "xmllint failed with " << exitCode;
    EXPECT_EQ(exitCode == 10, nodes->GetCount() == 0);
    EXPECT_EQ(WithoutNamespaceDeclarations(ours), WithoutNamespaceDeclarations(theirs)) << c.fQuery;
}

INSTANTIATE_TEST_SUITE_P(Files, XPathAgainstXmllint, ::testing::ValuesIn(kCases));

TEST(XPathSelection, ResultsAreTheSameNodesAsInTheTree)
{
    // A selected element is the live element: a change through it shows in the document.
    Ref<ISXMLDocument> document = CreateXMLDocFromFile(kXPathDataFolder + QStringLiteral("/xspf.xml"));
    document->SetSelectionNamespaces(QString::fromUtf8("xmlns:x=\"") + QLatin1String(kXspf) + QLatin1Char('"'));
    Ref<ISXMLNode> title = document->GetDocumentElement()->SelectNode(QStringLiteral("//x:track[2]/x:title"));
    ASSERT_TRUE(title);
    title->SetNodeText(QStringLiteral("Two (edit)"));
    EXPECT_EQ(document->GetDocumentElement()->GetChildNodeText(QStringLiteral("x:trackList/x:track[2]/x:title"),
                                                                 QString()),
              QStringLiteral("Two (edit)"));
}

TEST(XPathSelection, BindingsCanBeReplacedAndRemoved)
{
    Ref<ISXMLDocument> document = CreateXMLDocFromFile(kXPathDataFolder + QStringLiteral("/xspf.xml"));
    Ref<ISXMLNode> root = document->GetDocumentElement();
    document->SetSelectionNamespaces(QStringLiteral("xmlns:a=\"urn:other\""));
    EXPECT_EQ(root->SelectNodes(QStringLiteral("//a:track"))->GetCount(), 0);
    document->SetSelectionNamespaces(QStringLiteral("xmlns:a=\"http://xspf.org/ns/0/\""));
    EXPECT_EQ(root->SelectNodes(QStringLiteral("//a:track"))->GetCount(), 2);
    // A default declaration is accepted and changes nothing for unprefixed names.
    document->SetSelectionNamespaces(QStringLiteral("xmlns=\"http://xspf.org/ns/0/\"  xmlns:b='http://xspf.org/ns/0/'"));
    EXPECT_EQ(root->SelectNodes(QStringLiteral("//track"))->GetCount(), 0);
    EXPECT_EQ(root->SelectNodes(QStringLiteral("//b:track"))->GetCount(), 2);
    EXPECT_THROW(root->SelectNodes(QStringLiteral("//a:track")), ESXMLError);
    document->SetSelectionNamespaces(QString());
    EXPECT_THROW(root->SelectNodes(QStringLiteral("//b:track")), ESXMLError);
}

} // namespace
