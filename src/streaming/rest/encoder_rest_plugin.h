#pragma once
// The encoder's REST plug-in ("Encoder"): the encoder's state, listener total and silence, each
// connection's caption, switch, state and listeners, and the stream title sent to every
// connection. Clients reach it through the REST remote, with the plug-in's permission.
#include "streaming/mixer/streaming_encoder.h"
#include "webserver/rest/rest_plugin.h"

class IInstanceData;

class TEncoderRESTPlugin : public TBaseRESTPlugin {
public:
    // The plug-in keeps the encoder it is given for its whole life; without one (an instance
    // without audio) every route answers 503.
    explicit TEncoderRESTPlugin(Ref<IBassStreamingEncoder> iEncoder);

private:
    // The encoder, or ERESTException 503 when there is none.
    IBassStreamingEncoder& Encoder();
    // The connection of a route's index (0-based), or ERESTException 404.
    Ref<IEncoderConnection> Connection(const QString& iIndex);
    static Ref<IPersistentObject> ConnectionSummary(IEncoderConnection& iConnection);

    Ref<IBassStreamingEncoder> fEncoder;
};

// The plug-in over the encoder of the instance's encoder module (none when the instance has no
// audio): what the REST remote's factory entry for "Encoder" makes. Exception "BassStreaming
// module not found." without the module.
Ref<IRESTPlugin> CreateEncoderRESTPlugin(IInstanceData* iInstance);
