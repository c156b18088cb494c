#pragma once
// The XML log: an XML file rewritten from a template for every event. Attribute values and the
// text of text-only elements are templates of the variable language; names, comments and
// processing instructions stay as they are. The file is written beside its final name and
// renamed over it, so a reader (or a crash during the write) never sees half a document; a
// relative name is taken against the station's root folder.
#include "logging/nowplaying/sending_log_interface.h"

class TXMLLogInterface : public TSendingLogInterface {
    SENDALON_CLASS(TXMLLogInterface, TSendingLogInterface)
public:
    // Class ID "XML", description "XML file"; fields "Filename" and "XMLTemplate".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TXMLLogInterface>& f);

    explicit TXMLLogInterface(IInstanceData* iInstance);

    // The template expanded for the event, as the file gets it (UTF-8, indented).
    // "Error parsing XML template: %s" for a template that does not parse.
    QByteArray ExpandDocument(const TInternalLoggingEvent& iEvent);

protected:
    ~TXMLLogInterface() override = default;
    QString DoGetCaption() override;
    void PrepareSend(const TInternalLoggingEvent& iEvent) override;

    QString fFilename;
    QString fXMLTemplate;
};
