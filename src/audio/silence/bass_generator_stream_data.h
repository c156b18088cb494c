#pragma once
// The sine tone and pink noise generators (see generator_stream_data.h).
#include "audio/silence/generator_stream_data.h"

#include <functional>
#include <map>
#include <memory>

namespace sendalon::audio {
class Channel;
}

// What the two generators share: the client streams and their states, under the lock.
class TBaseGeneratorStreamData : public TUpdateObject, public virtual IGeneratorStreamData {
    SENDALON_CLASS(TBaseGeneratorStreamData, TUpdateObject)
public:
    TBaseGeneratorStreamData(IInstanceData* iInstance, int iSamplerate);

    TAudioChannel CreateClientStream() override;
    void FreeClientStream(const TAudioChannel& iStream) override;
    bool HasDynamicTitle() override { return false; }
    QString GetDynamicTitle() override { return {}; }
    bool IsActive() override { return true; }
    int GetSamplerate() override { return fSamplerate; }
    // Client streams not yet freed.
    int ClientStreamCount();

protected:
    ~TBaseGeneratorStreamData() override;

    // Fills iFrames mono samples; called on the pulling thread with the stream's own state.
    using TProduce = std::function<std::int64_t(float* oSamples, std::int64_t iFrames)>;
    // A producer with a new state of its own.
    virtual TProduce MakeProducer() = 0;

    const int fSamplerate;

private:
    std::map<const sendalon::audio::Channel*, TAudioChannel> fChannels;
};

class TBassSineStreamData : public TBaseGeneratorStreamData {
    SENDALON_CLASS(TBassSineStreamData, TBaseGeneratorStreamData)
public:
    // Exception "Invalid frequency" for 0, "Invalid sample rate" for a rate of 0 or less.
    TBassSineStreamData(IInstanceData* iInstance, int iFrequency, int iLevel, int iSampleRate);

    QString GetDescription() override;

protected:
    ~TBassSineStreamData() override = default;
    // Starts at phase 0. The phase is kept as an exact fraction of the sample rate, so the tone
    // neither drifts nor loses precision however long it runs.
    TProduce MakeProducer() override;

private:
    const int fFrequency;
    const int fLevel;
};

class TBassPinkNoiseStreamData : public TBaseGeneratorStreamData {
    SENDALON_CLASS(TBassPinkNoiseStreamData, TBaseGeneratorStreamData)
public:
    // Exception "Invalid sample rate" for a rate of 0 or less.
    TBassPinkNoiseStreamData(IInstanceData* iInstance, int iLevel, int iSampleRate);

    QString GetDescription() override;

protected:
    ~TBassPinkNoiseStreamData() override = default;
    // White noise through a seven-pole filter that falls 3 dB per octave; each stream draws
    // from a random generator of its own (streams pulled on different threads share nothing).
    TProduce MakeProducer() override;

private:
    const int fLevel;
};
