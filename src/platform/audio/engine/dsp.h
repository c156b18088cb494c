#pragma once
// Effects and DSP procedures: processors that change a channel's float samples in place, in
// order of priority (higher first). A processor is attached to one channel; after
// Channel::removeProcessor returns it is never called again.
#include "platform/audio/engine/engine_rcu.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <vector>

namespace sendalon::audio {

struct ProcessContext {
    int sampleRate = 0;
    int channels = 0;
    std::int64_t position = 0;  // channel position (frames) of the first frame of the block
};

class Processor {
public:
    virtual ~Processor() = default;
    // Pulling thread only. iFrames interleaved frames of iContext.channels samples. Must not
    // allocate, block or throw.
    virtual void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept = 0;
    // Owner thread, once, before the first process call: the channel's format and the largest
    // block it will be given. Allocate here.
    virtual void prepare(int iSampleRate, int iChannels, int iMaxFrames) {}

    int priority() const noexcept { return fPriority; }
    void setPriority(int iPriority) noexcept { fPriority = iPriority; }

private:
    friend class Channel;
    int fPriority = 0;
    std::atomic<bool> fRemoved{false};
};

// A DSP procedure. Runs on the pulling thread; iScratch is a buffer of the same size as the
// block, allocated once when the procedure is attached, for procedures that need room to work.
using DspProc = std::function<void(float* ioFrames, int iFrames, const ProcessContext& iContext, float* iScratch)>;

class DspProcessor final : public Processor {
public:
    explicit DspProcessor(DspProc iProc) : fProc(std::move(iProc)) {}
    void prepare(int iSampleRate, int iChannels, int iMaxFrames) override;
    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override;

private:
    DspProc fProc;
    std::vector<float> fScratch;
};

// A gain factor on every channel. Changes ramp over one block so a new value never clicks.
// setGain: any thread.
class GainEffect final : public Processor {
public:
    void setGain(float iLinear) noexcept { fTarget.store(iLinear, std::memory_order_relaxed); }
    float gain() const noexcept { return fTarget.load(std::memory_order_relaxed); }
    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override;

private:
    std::atomic<float> fTarget{1.0f};
    float fCurrent = 1.0f;
};

// A volume envelope that follows the channel position: nodes of (seconds, linear level),
// linear between nodes, the first level before the first node and the last after the last.
class EnvelopeEffect final : public Processor {
public:
    struct Node {
        double time = 0;
        float level = 1;
    };
    // Owner thread (not from a pull). The nodes are sorted by time; no nodes means unity gain.
    void setNodes(std::vector<Node> iNodes);
    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override;

private:
    ReadSection fSection;
    Published<std::vector<Node>> fNodes;
    std::mutex fWriteMutex;
};

// A pure delay line (dry 0, wet 1, no feedback). setDelay: owner thread; the line is
// reallocated there and swapped in.
class DelayEffect final : public Processor {
public:
    explicit DelayEffect(double iSeconds = 0);
    ~DelayEffect() override;
    void prepare(int iSampleRate, int iChannels, int iMaxFrames) override;
    void setDelay(double iSeconds);
    double delay() const noexcept { return fSeconds; }
    void process(float* ioFrames, int iFrames, const ProcessContext& iContext) noexcept override;

private:
    struct Line;
    void rebuild();
    double fSeconds;
    int fSampleRate = 0;
    int fChannels = 0;
    ReadSection fSection;
    Published<Line> fLine;
    std::mutex fWriteMutex;
};

}  // namespace sendalon::audio
