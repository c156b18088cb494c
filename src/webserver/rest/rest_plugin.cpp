/*
 * Adapts plug-in makers to the factory's class interface and answers REST requests from a table of
 * routes. RegisterRESTPluginClass wraps a maker in an adapter, and the factory later obtains
 * plug-ins through the adapter's CreateInstance. A plug-in fills its table with AddEndpoint;
 * HandleRequest then walks it in the order of declaration, so a specific route has to be declared
 * before a general one that matches the same path.
 */
#include "webserver/rest/rest_plugin.h"

#include "app/factory/factory.h"
#include "classes/model/instance_object.h"

namespace {

// The factory's view of a plug-in class: plug-ins are plain interfaced objects, made by the
// maker the module registers.
class TRESTPluginFactoryClass final : public TInterfacedObject, public IFactoryClass {
public:
    TRESTPluginFactoryClass(QString iClassID, QString iDescription, TRESTPluginMaker iMaker, std::int32_t iPriority)
        : fClassID(std::move(iClassID)), fDescription(std::move(iDescription)), fMaker(std::move(iMaker)), fPriority(iPriority)
    {
    }
    QString GetClassID() override { return fClassID; }
    QString GetClassDescription() override { return fDescription; }
    QString GetClassTypeDescription() override { return QStringLiteral("REST plugin"); }
    QString GetClassCategory() override { return QString(); }
    std::int32_t GetClassPriority() override { return fPriority; }
    QString GetClassColor() override { return QString(); }
    bool SupportsClassID(const QString& iID) override { return iID.compare(fClassID, Qt::CaseInsensitive) == 0; }
    void InitializeClass(IInstanceData*) override {}
    // The maker's temporary Ref lives until the end of the statement, so the object is still held
    // while the returned Ref is built from the raw pointer.
    Ref<IInterface> CreateInstance(IInstanceData* iInstance) override { return Ref<IInterface>(fMaker(iInstance).get()); }

private:
    QString fClassID;
    QString fDescription;
    TRESTPluginMaker fMaker;
    std::int32_t fPriority;
};

}  // namespace

bool FindRESTParameter(const QStringList& iParameters, const QString& iName, QString& oValue)
{
    // The "=" belongs to the prefix, so that the name "id" finds "id=7" (value "7") but not
    // "idx=7". Letter case counts, and "id=" gives an empty value with true. Without a match
    // oValue keeps what the caller put there.
    const QString lead = iName + u'=';
    for (const QString& entry : iParameters)
        if (entry.startsWith(lead)) {
            oValue = entry.mid(lead.size());
            return true;
        }
    return false;
}

void RegisterRESTPluginClass(IFactory* iFactory, const QString& iClassID, const QString& iDescription,
                             TRESTPluginMaker iMaker, std::int32_t iPriority)
{
    if (!iFactory)
        return;
    Ref<IFactoryClass> adapter = MakeRef<TRESTPluginFactoryClass>(iClassID, iDescription, std::move(iMaker), iPriority);
    iFactory->RegisterClass(IID_IRESTPlugin, adapter.get(), iPriority);
}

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
    // An invalid expression would simply match nothing at request time, so it is refused here,
    // before the route enters the table.
    if (!expression.isValid())
        throw Exception(QStringLiteral("Invalid route pattern \"%1\": %2").arg(iDocumentPattern, expression.errorString()));
    // Compiles the pattern now instead of leaving that cost to later requests.
    expression.optimize();
    fEndpoints.push_back({iMethod, iDocumentPattern, iDescription, std::move(iHandler), std::move(expression)});
}

void TBaseRESTPlugin::HandleRequest(const TRESTRequest& iRequest, Ref<IPersistentStorage>& oResponse)
{
    for (const TEndpointInfo& endpoint : fEndpoints) {
        if (endpoint.Method != iRequest.Method)
            continue;
        // For the pattern "/user/(\d+)" the path "/user/12" hands the handler the groups
        // "/user/12" and "12". When no route fits, oResponse is left as it came in.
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
    // Goes through the text overload, so both set the same status, type and charset. iDocument
    // must not be null.
    SetXMLResponse(oResponse, QString::fromUtf8(iDocument->GetXMLUTF8(true)));
}
