#include "webserver/rest/rest_plugin.h"

TBaseRESTPlugin::TBaseRESTPlugin(QString iClassID, QString iDescription)
    : fClassID(std::move(iClassID)), fDescription(std::move(iDescription))
{
}

void TBaseRESTPlugin::AddEndpoint(const QString& iMethod, const QString& iDocumentPattern, const QString& iDescription,
                                  TEndpointHandler iHandler)
{
    // Anchored as a whole, so that an alternation in the pattern cannot match a mere prefix or
    // suffix of the path.
    QRegularExpression expression(QRegularExpression::anchoredPattern(iDocumentPattern));
    if (!expression.isValid())
        throw Exception(QStringLiteral("Invalid route pattern \"%1\": %2").arg(iDocumentPattern, expression.errorString()));
    expression.optimize();
    fEndpoints.push_back({iMethod, iDocumentPattern, iDescription, std::move(iHandler), std::move(expression)});
}

void TBaseRESTPlugin::HandleRequest(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse)
{
    for (const TEndpointInfo& endpoint : fEndpoints) {
        if (endpoint.Method != iRequest.Method)
            continue;
        const QRegularExpressionMatch match = endpoint.Expression.match(iRequest.Document);
        if (!match.hasMatch())
            continue;
        oResponse = endpoint.Handler(iRequest, match.capturedTexts());
        return;
    }
}

void TBaseRESTPlugin::SetTextResponse(TRawRESTResponse& oResponse, const QString& iData, const QString& iContentType)
{
    oResponse.ResponseNo = 200;
    oResponse.ContentType = iContentType;
    oResponse.Data = iData;
    oResponse.Handled = true;
}

void TBaseRESTPlugin::SetXMLResponse(TRawRESTResponse& oResponse, const QString& iXML)
{
    oResponse.ResponseNo = 200;
    oResponse.ContentType = QStringLiteral("application/xml");
    oResponse.Data = iXML;
    oResponse.CharSet = QStringLiteral("UTF-8");
    oResponse.Handled = true;
}

void TBaseRESTPlugin::SetXMLResponse(TRawRESTResponse& oResponse, ISXMLDocument* iDocument)
{
    SetXMLResponse(oResponse, QString::fromUtf8(iDocument->GetXMLUTF8(true)));
}
