#pragma once
// Test-signal generators played like stream data: each client stream is a mono engine channel
// of 32-bit float samples with a state of its own (phase, filter), so any number of players
// play one generator independently. Made from the pseudo-URLs "sine:" and "pink:":
//
//   sine:<frequency Hz>[,<level dB>[,<sample rate Hz>]]    e.g. sine:1000, sine:440,-20,44100
//   pink:[<level dB>][,<sample rate Hz>]                   e.g. pink:, pink:-12, pink:-12,48000
//
// A missing level is 0 dB, a missing rate the preferred one (the system sample rate).
//
// For the stream sources: the operations of IGeneratorStreamData are those of stream data
// (description, client streams made and freed, dynamic title, active), so the stream data of a
// generator URL is CreateGeneratorStreamData's result behind an adapter, or this interface
// itself once stream data derives it. Client streams never end and never allocate while pulled.
#include "audio/core/audio_intf.h"  // TAudioChannel
#include "classes/model/update_object.h"

#include <QtCore/QString>

class IGeneratorStreamData : public virtual IUpdateObject {
public:
    // "Sine Wave <f> Hz" / "Pink Noise".
    virtual QString GetDescription() = 0;
    // A new client stream; the caller holds it until FreeClientStream. EBassAudio when the
    // engine refuses the channel.
    virtual TAudioChannel CreateClientStream() = 0;
    // Ignores a stream this generator did not hand out.
    virtual void FreeClientStream(const TAudioChannel& iStream) = 0;
    // False, empty and true: a generator has no titles and is always there.
    virtual bool HasDynamicTitle() = 0;
    virtual QString GetDynamicTitle() = 0;
    virtual bool IsActive() = 0;
    // Mono, at this rate.
    virtual int GetSamplerate() = 0;
};

// Whether iURL names a generator ("sine:" or "pink:" at its start, compared exactly).
bool IsGeneratorURL(const QString& iURL);

// The generator iURL names, at iPreferredSamplerate when the URL gives no rate (the system
// sample rate when that is 0 or less); null for any other URL. Exception "Invalid URL format"
// for a generator URL that does not parse, "Invalid frequency" / "Invalid sample rate" for a
// frequency or rate of 0.
Ref<IGeneratorStreamData> CreateGeneratorStreamData(IInstanceData* iInstance, const QString& iURL,
                                                    int iPreferredSamplerate);
