#pragma once
// Helpers shared by the decoding tests.
#include "fixtures.h"
#include "platform/audio/decode/decoder.h"
#include "platform/audio/decode/decoder_factory.h"

#include <gtest/gtest.h>

#include <QtCore/QByteArray>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>
#include <vector>

namespace sendalon::audio::testing {

// Reads a decoder to its end in reads of iChunk frames; the samples, interleaved.
inline std::vector<float> ReadAll(Decoder& ioDecoder, std::int64_t iChunk = 4096)
{
    const int channels = ioDecoder.format().channels;
    std::vector<float> result;
    std::vector<float> buffer(std::size_t(iChunk * channels));
    for (;;) {
        const std::int64_t count = ioDecoder.read(buffer.data(), iChunk);
        if (count <= 0)
            break;
        result.insert(result.end(), buffer.begin(), buffer.begin() + count * channels);
    }
    return result;
}

// Reads up to iFrames frames.
inline std::vector<float> ReadFrames(Decoder& ioDecoder, std::int64_t iFrames)
{
    const int channels = ioDecoder.format().channels;
    std::vector<float> result(std::size_t(iFrames * channels));
    std::int64_t done = 0;
    while (done < iFrames) {
        const std::int64_t count = ioDecoder.read(result.data() + done * channels, iFrames - done);
        if (count <= 0)
            break;
        done += count;
    }
    result.resize(std::size_t(done * channels));
    return result;
}

// Music-like material with sharp attacks, 3 s and a fraction of a codec frame, at the rate
// the format is made at (Opus 48 kHz, the others 44.1 kHz).
inline FixtureSpec MusicLikeSpec(FixtureFormat iFormat)
{
    FixtureSpec spec;
    spec.signal = FixtureSignal::Transients;
    spec.frequency = 220;
    spec.amplitude = 0.8;
    spec.sampleRate = iFormat == FixtureFormat::Opus ? 48000 : 44100;
    spec.frames = spec.sampleRate * 3 + 77;
    return spec;
}

// A parameterised suite whose cases share one fixture file per format, made once for the
// suite: the formats of iCases (each has a member format) from iSpecFor, in one run of the
// tools, and Opus, which needs its own rate, apart.
template <typename Case>
class FormatFixtureSuite : public ::testing::TestWithParam<Case> {
protected:
    template <std::size_t N>
    static void MakeFixtures(const Case (&iCases)[N], FixtureSpec (*iSpecFor)(FixtureFormat), const QString& iBaseName = {})
    {
        sDir = new FixtureDir;
        std::vector<FixtureFormat> formats;
        bool opus = false;
        for (const Case& c : iCases) {
            if (c.format == FixtureFormat::Opus)
                opus = true;
            else if (std::find(formats.begin(), formats.end(), c.format) == formats.end())
                formats.push_back(c.format);
        }
        sFiles = sDir->writeAll(iSpecFor(FixtureFormat::Wav16), formats, iBaseName);
        if (opus)
            sFiles[FixtureFormat::Opus] = sDir->write(iSpecFor(FixtureFormat::Opus), FixtureFormat::Opus);
    }
    static void TearDownTestSuite()
    {
        delete sDir;
        sDir = nullptr;
        sFiles.clear();
    }

    static inline FixtureDir* sDir = nullptr;
    static inline std::map<FixtureFormat, QString> sFiles;
};

// Bytes from memory, as a cached file or a download would supply them.
class MemoryReader : public ByteReader {
public:
    explicit MemoryReader(QByteArray iData, bool iSizeKnown = true, std::int64_t iFailAt = -1)
        : fData(std::move(iData)), fSizeKnown(iSizeKnown), fFailAt(iFailAt)
    {
    }
    std::int64_t read(void* oData, std::int64_t iSize) override
    {
        if (fFailAt >= 0 && fPosition >= fFailAt)
            return -1;
        std::int64_t count = std::min<std::int64_t>(iSize, fData.size() - fPosition);
        if (fFailAt >= 0)
            count = std::min(count, fFailAt - fPosition);
        std::memcpy(oData, fData.constData() + fPosition, std::size_t(count));
        fPosition += count;
        return count;
    }
    bool seek(std::int64_t iPosition) override
    {
        if (iPosition < 0 || iPosition > fData.size())
            return false;
        fPosition = iPosition;
        return true;
    }
    std::int64_t size() const override { return fSizeKnown ? fData.size() : -1; }

private:
    QByteArray fData;
    bool fSizeKnown;
    std::int64_t fFailAt;
    std::int64_t fPosition = 0;
};

}  // namespace sendalon::audio::testing
