/*
 * Writes an XML file for each event from a template whose attribute values and element texts are
 * expanded. PrepareSend works out the file name and the complete document on the dispatcher, then
 * queues a job that only saves the finished bytes. A template error therefore raises before
 * anything is queued, and the file on disk stays as it was.
 */
#include "logging/nowplaying/xml_log_interface.h"

#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/persist/field_table.h"
#include "classes/system/save_file.h"
#include "classes/xml/strings.h"
#include "classes/xml/sxml.h"

#include <QtCore/QFileInfo>

namespace {

// Works depth first and changes the nodes in place. Attribute names are collected before the first
// one is written, so the loop does not run over a list it is changing.
void ExpandXMLNode(ISXMLNode& ioNode, const std::function<QString(const QString&)>& iExpand)
{
    Ref<IStrings> attributes(new TStringsAdapter());
    ioNode.GetAttributes(attributes.get());
    for (int i = 0; i < attributes->GetCount(); ++i) {
        const QString name = attributes->GetName(i);
        ioNode.SetAttribute(name, iExpand(ioNode.GetAttribute(name)));
    }
    // An element holding only text has no child elements to visit, so the walk ends here.
    if (ioNode.IsTextElement()) {
        ioNode.SetNodeText(iExpand(ioNode.GetNodeText()));
        return;
    }
    Ref<ISXMLNodeList> children = ioNode.GetChildNodes();
    for (int i = 0; children && i < children->GetCount(); ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        // Names starting with "#" belong to nodes such as text and comments, so loose text between
        // child elements is not expanded.
        if (!child->GetNodeName().startsWith(u'#'))
            ExpandXMLNode(*child, iExpand);
    }
}

}  // namespace

void TXMLLogInterface::DeclareClass(TClassDecl& c)
{
    c.ID("XML").Description("XML file").Add(PersistentFields<TXMLLogInterface>());
}

void TXMLLogInterface::DeclareFields(TFieldDecl<TXMLLogInterface>& f)
{
    using C = TXMLLogInterface;
    f.String(&C::fFilename, "Filename", "").Change(ctSettings);
    f.String(&C::fXMLTemplate, "XMLTemplate", "").Change(ctSettings);
}

TXMLLogInterface::TXMLLogInterface(IInstanceData* iInstance) : TSendingLogInterface(iInstance) { }

QString TXMLLogInterface::DoGetCaption()
{
    return QStringLiteral("%1 (%2)").arg(TranslateText("XML file"), fFilename);
}

QByteArray TXMLLogInterface::ExpandDocument(const TInternalLoggingEvent& iEvent)
{
    Ref<ISXMLDocument> document;
    try {
        // The template is parsed afresh for each event, because expansion overwrites it in the
        // tree. Parsing comes before expansion, so a title holding "&" is set as a value and
        // cannot break the document's structure.
        document = CreateXMLDocFromXML(fXMLTemplate);
    } catch (const Exception& e) {
        throw Exception(FormatPercentS(TranslateText("Error parsing XML template: %s"), {e.Message()}));
    }
    Ref<ISXMLNode> root = document ? document->GetDocumentElement() : Ref<ISXMLNode>();
    if (!root)
        throw Exception(FormatPercentS(TranslateText("Error parsing XML template: %s"), {TranslateText("No root element")}));
    ExpandXMLNode(*root, [&](const QString& iText) { return ExpandLoggingVars(iText, iEvent); });
    return document->GetXMLUTF8(true);
}

void TXMLLogInterface::PrepareSend(const TInternalLoggingEvent& iEvent)
{
    // The name is a template too, so different events can go to different files.
    const QString name = AbsoluteToRoot(Instance(), ExpandLoggingVars(fFilename, iEvent));
    const QByteArray content = ExpandDocument(iEvent);
    Send({QStringLiteral("XML log %s: %s"), name, [name, content](const auto&) {
              // The folder is not made: a name in a folder that is not there is a setting to mend.
              QString error;
              // Raising passes the save error to the worker, which logs it with the file name
              // through the format above.
              if (!SaveFileBytes(name, content, error))
                  throw Exception(error);
          }});
}
