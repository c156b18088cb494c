/*
 * Answers HTTP requests about the streaming encoder: its overall state, listener total, silence
 * and stream title, and the status of single connections picked by index. The constructor
 * registers every route with a handler that runs per request and reads live values, so nothing is
 * cached here. Handlers reach the encoder through Encoder() and a single connection through
 * Connection(), which turn a missing encoder into a 503 and an unusable index into a 404 by
 * throwing. ConnectionSummary() builds the JSON-like object for one connection and serves both the
 * full summary and the per-connection one.
 */
#include "streaming/rest/encoder_rest_plugin.h"

#include "classes/lists/base_list.h"
#include "streaming/connection/encoder_connection_list.h"
#include "streaming/module/encoder_module.h"

#include <cmath>

// A null iEncoder is accepted: the routes are still registered, and each request then fails in
// Encoder(). The handlers capture this, so they must not be called once the plugin is gone.
TEncoderRESTPlugin::TEncoderRESTPlugin(Ref<IBassStreamingEncoder> iEncoder)
    : TBaseRESTPlugin(QStringLiteral("Encoder"), QStringLiteral("Encoder status")), fEncoder(std::move(iEncoder))
{
    using TGroups = QStringList;
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/summary"), QStringLiteral("Returns the status of the encoder and all connections"),
                [this](const TRESTRequest&, const TGroups&) -> Ref<IPersistentStorage> {
                    IBassStreamingEncoder& encoder = Encoder();
                    Ref<IPersistentObject> result = CreatePersistentObject();
                    Ref<IPersistentArray> connections = CreatePersistentArray();
                    double listeners = 0;
                    {
                        // Held over the whole loop because each index is checked against
                        // GetCount() before it is used. ConnectionSummary() opens a scope on the
                        // connection inside this one, so the order is encoder first, then
                        // connection.
                        TReadScope read(encoder);
                        Ref<IEncoderConnectionList> list = encoder.GetConnections();
                        for (int index = 0; index < list->GetCount(); ++index) {
                            Ref<IPersistentObject> summary = ConnectionSummary(*list->GetConnection(index));
                            // Summed from the numbers just put into the entries, not asked for
                            // again, so the total matches the list in the same reply: entries with
                            // 12 and 30 listeners give 42.
                            listeners += summary->FindNumber(QStringLiteral("Listeners"), 0);
                            connections->Add(summary);
                        }
                    }
                    result->SetValue(QStringLiteral("Connections"), connections);
                    result->SetBoolean(QStringLiteral("Connected"), encoder.GetState() == EncoderTypes::esConnected);
                    result->SetNumber(QStringLiteral("Listeners"), listeners);
                    return result;
                });
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/connected"), QStringLiteral("Returns the connection state of the encoder (true or false)"),
                [this](const TRESTRequest&, const TGroups&) -> Ref<IPersistentStorage> {
                    return CreatePersistentBoolean(Encoder().GetState() == EncoderTypes::esConnected);
                });
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/listeners"), QStringLiteral("Returns the total number of current listeners"),
                [this](const TRESTRequest&, const TGroups&) -> Ref<IPersistentStorage> {
                    return CreatePersistentNumber(Encoder().GetListeners());
                });
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/silence"),
                QStringLiteral("Returns the number of sections that the audio level is below silence threshold"),
                [this](const TRESTRequest&, const TGroups&) -> Ref<IPersistentStorage> {
                    const double seconds = Encoder().GetSilenceDuration();
                    // NaN, infinity and negative values become 0; the rest is cut to whole
                    // seconds, so 12.9 gives 12 and 0.8 gives 0.
                    return CreatePersistentNumber(std::isfinite(seconds) && seconds > 0 ? std::trunc(seconds) : 0);
                });
    AddEndpoint(QStringLiteral("POST"), QStringLiteral("/encoder/streamtitle"),
                QStringLiteral("Updates the stream title on all encoder connections, pass new title as \"title\""),
                [this](const TRESTRequest& iRequest, const TGroups&) -> Ref<IPersistentStorage> {
                    IBassStreamingEncoder& encoder = Encoder();
                    QString title, immediately;
                    // An empty title is a title; a request without any would blank every stream's
                    // title by mistake.
                    if (!FindRESTParameter(iRequest.Parameters, QStringLiteral("title"), title))
                        throw ERESTException(400, QStringLiteral("Missing parameter \"title\""));
                    // Optional, so the result of the lookup is ignored. Just the exact text "1"
                    // switches it on; "true" counts as off.
                    FindRESTParameter(iRequest.Parameters, QStringLiteral("immediately"), immediately);
                    encoder.GetConnections()->SetStreamTitle(title, immediately == QLatin1String("1"));
                    return CreatePersistentString(QStringLiteral("ok"));
                });
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/connection/(\\d+)/summary"),
                QStringLiteral("Returns the status of a particular encoder connection"),
                [this](const TRESTRequest&, const TGroups& iGroups) -> Ref<IPersistentStorage> {
                    // The reference returned by Connection() lives until the end of this
                    // statement, which keeps the connection alive while its summary is built.
                    return ConnectionSummary(*Connection(iGroups.value(1)));
                });
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/connection/(\\d+)/name"),
                QStringLiteral("Returns the name/caption of a particular encoder connection"),
                [this](const TRESTRequest&, const TGroups& iGroups) -> Ref<IPersistentStorage> {
                    return CreatePersistentString(Connection(iGroups.value(1))->GetCaption());
                });
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/connection/(\\d+)/enabled"),
                QStringLiteral("Returns whether a particular connection is enabled"),
                [this](const TRESTRequest&, const TGroups& iGroups) -> Ref<IPersistentStorage> {
                    return CreatePersistentBoolean(Connection(iGroups.value(1))->GetEnabled());
                });
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/connection/(\\d+)/connected"),
                QStringLiteral("Returns whether a particular encoder connection has been established"),
                [this](const TRESTRequest&, const TGroups& iGroups) -> Ref<IPersistentStorage> {
                    // Any state other than ecsConnected gives false, including a connection that
                    // is still connecting.
                    return CreatePersistentBoolean(Connection(iGroups.value(1))->GetState() == ecsConnected);
                });
    AddEndpoint(QStringLiteral("GET"), QStringLiteral("/encoder/connection/(\\d+)/listeners"),
                QStringLiteral("Returns the number of listeners on a particular encoder connection"),
                [this](const TRESTRequest&, const TGroups& iGroups) -> Ref<IPersistentStorage> {
                    return CreatePersistentNumber(Connection(iGroups.value(1))->GetListeners());
                });
}

IBassStreamingEncoder& TEncoderRESTPlugin::Encoder()
{
    if (!fEncoder)
        throw ERESTException(503, QStringLiteral("Service unavailable"), QStringLiteral("The encoder is not available"));
    return *fEncoder;
}

// Indexes count from 0, as in the summary's list: with three connections, 0 to 2 are found and 3
// gives a 404.
Ref<IEncoderConnection> TEncoderRESTPlugin::Connection(const QString& iIndex)
{
    IBassStreamingEncoder& encoder = Encoder();
    bool valid = false;
    const int index = iIndex.toInt(&valid);
    // A number past the list is the client's mistake, not the server's: 404 rather than 500.
    const auto notFound = [&] {
        return ERESTException(404, QStringLiteral("Not found"), QStringLiteral("No encoder connection %1").arg(iIndex));
    };
    // The route lets through digits of any length, but toInt() fails beyond the int range and
    // returns 0. Without this check, 4294967296 would answer for connection 0.
    if (!valid)
        throw notFound();
    // The list's own range check decides, so there is no gap between testing the count and
    // fetching. Other exceptions pass through unchanged.
    try {
        return encoder.GetConnections()->GetConnection(index);
    } catch (const EArgumentOutOfRangeException&) {
        throw notFound();
    }
}

// The key "Listeners" is read back by the full summary with a default of 0, so renaming it here
// alone would silently turn that total into 0.
Ref<IPersistentObject> TEncoderRESTPlugin::ConnectionSummary(IEncoderConnection& iConnection)
{
    Ref<IPersistentObject> result = CreatePersistentObject();
    // One scope around all the reads, so that the four values belong together.
    TReadScope read(iConnection);
    result->SetString(QStringLiteral("Name"), iConnection.GetCaption());
    result->SetBoolean(QStringLiteral("Enabled"), iConnection.GetEnabled());
    result->SetBoolean(QStringLiteral("Connected"), iConnection.GetState() == ecsConnected);
    result->SetNumber(QStringLiteral("Listeners"), iConnection.GetListeners());
    return result;
}

// The encoder is looked up once, here, and kept for the plugin's lifetime; if none is found, the
// plugin still exists and answers 503.
Ref<IRESTPlugin> CreateEncoderRESTPlugin(IInstanceData* iInstance)
{
    return MakeRef<TEncoderRESTPlugin>(FindStreamingEncoder(iInstance));
}
