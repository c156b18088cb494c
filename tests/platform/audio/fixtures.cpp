/*
 * Makes audio test files whose content is known in advance, and measures how closely decoded audio
 * matches it. A spec becomes interleaved float samples, which are written as WAV or AIFF bytes in
 * memory or passed as a 16-bit WAV to an external encoder run as a child process. Files land in a
 * temporary folder that lives as long as the object owning it, so paths must not be used after it.
 * Failures while making or decoding a file are thrown as FixtureError. The comparison functions
 * work on plain sample arrays and expect both sides to have the same channel count.
 */
#include "fixtures.h"

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtCore/QFileInfo>
#include <QtCore/QStandardPaths>
#include <QtCore/QTemporaryDir>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <thread>
#include <limits>
#include <numbers>

// Handed to the spawn call, so that a tool runs with the environment of the test process.
extern char** environ;

namespace sendalon::audio::testing {

namespace {

// Appends the low byte first whatever the host's byte order: 0x1234 becomes 34 12.
void PutLe16(QByteArray& ioData, std::uint16_t iValue)
{
    ioData.append(char(iValue & 0xFF));
    ioData.append(char(iValue >> 8));
}

// Shifts out the lowest byte first: 0x12345678 is appended as 78 56 34 12.
void PutLe32(QByteArray& ioData, std::uint32_t iValue)
{
    for (int i = 0; i < 4; ++i)
        ioData.append(char((iValue >> (8 * i)) & 0xFF));
}

// Full scale is 32768, so 0.5 gives 16384 and -1.0 gives -32768. 1.0 would give 32768, which 16
// bits cannot hold; the clamp makes it 32767 instead of letting the cast wrap to a negative value.
std::int16_t ToPcm16(float iSample)
{
    const long value = std::lround(double(iSample) * 32768.0);
    return std::int16_t(std::clamp<long>(value, -32768, 32767));
}

// xorshift32 as a uniform value in -1 .. 1: the same sequence on every machine.
double NextUniform(std::uint32_t& ioState)
{
    // The state must not be 0: shifts and xors of 0 stay 0, and each value would then be -1.
    // Callers replace a zero seed for this reason.
    ioState ^= ioState << 13;
    ioState ^= ioState >> 17;
    ioState ^= ioState << 5;
    return 2.0 * double(ioState) / double(std::numeric_limits<std::uint32_t>::max()) - 1.0;
}

// Lays a quiet chord under a series of sharp hits, adding to samples that are already sized for
// the spec. One random state serves first the hit times and then the noise, so changing the number
// or order of draws changes everything generated after them.
void GenerateTransients(const FixtureSpec& iSpec, std::vector<float>& ioSamples)
{
    const int rate = iSpec.sampleRate;
    const int channels = iSpec.channels;
    std::uint32_t state = iSpec.seed ? iSpec.seed : 0x9E3779B9u;
    // The chord stays well below the hits, so that every hit is a sharp rise.
    const double chordLevel = 0.08 * iSpec.amplitude;
    // Equal-tempered steps of 0, 4 and 7 semitones, a major chord on the spec's frequency.
    const double ratios[] = {1.0, 1.2599, 1.4983};
    for (int c = 0; c < channels; ++c) {
        for (std::int64_t f = 0; f < iSpec.frames; ++f) {
            double value = 0;
            for (int n = 0; n < 3; ++n) {
                // Raises alternate notes by half, with the choice swapped between neighbouring
                // channels: channel 0 raises the middle note, channel 1 the outer two. The
                // channels therefore differ, and a swap or a downmix shows up in a comparison.
                const double frequency = iSpec.frequency * ratios[n] * (1.0 + 0.5 * ((c + n) % 2));
                value += std::sin(2.0 * std::numbers::pi * frequency * double(f) / rate);
            }
            // Dividing by the three notes keeps their sum within chordLevel even where the peaks
            // coincide.
            ioSamples[std::size_t(f * channels + c)] = float(chordLevel / 3.0 * value);
        }
    }
    // Hits 120 to 400 ms apart, the first a few frames in and one just before the end.
    std::vector<std::int64_t> starts;
    // NextUniform lies in -1 .. 1, so the step is 0.12 to 0.40 seconds: 5760 to 19200 frames at
    // 48000 Hz.
    for (std::int64_t at = 64; at < iSpec.frames; at += std::int64_t(rate * (0.26 + 0.14 * NextUniform(state))))
        starts.push_back(at);
    // Puts a hit 50 ms before the end, which reveals a decoder that drops the tail. It is left out
    // for signals of 100 ms or less. It may come earlier than the last regular hit, so starts need
    // not be sorted; the loop below doesn't rely on order.
    if (iSpec.frames > rate / 10)
        starts.push_back(iSpec.frames - rate / 20);
    const double hitLevel = 0.9 * iSpec.amplitude;
    for (std::size_t h = 0; h < starts.size(); ++h) {
        // Odd hits are noise bursts and even ones are tonal thumps.
        const bool noisy = h % 2 == 1;
        const double decay = rate * (noisy ? 0.015 : 0.04);  // frames to fall by 1/e
        // The pitch a thump settles at: 60, 140 and 100 Hz for hits 0, 2 and 4. The extra phase
        // term below makes it start at 1.5 times that, since 0.02 seconds over a decay of 0.04
        // adds one half at t = 0.
        const double pitch = 60.0 + 40.0 * (h % 3);
        // After 8 decay times the envelope is down to about 0.0003, so cutting there leaves no
        // audible step. The limit to the frame count keeps a late hit inside the buffer.
        const std::int64_t end = std::min(iSpec.frames, starts[h] + std::int64_t(8 * decay));
        for (std::int64_t f = starts[h]; f < end; ++f) {
            const double t = double(f - starts[h]);
            const double envelope = hitLevel * std::exp(-t / decay);
            for (int c = 0; c < channels; ++c) {
                // A thump falls in pitch as it decays, as a drum does.
                const double value = noisy ? NextUniform(state)
                                           : std::sin(2.0 * std::numbers::pi * pitch * (1.0 + c / 4.0) *
                                                      (t / rate + 0.02 * (1.0 - std::exp(-t / decay))));
                // Hits are added to the chord and to any hit still ringing. Chord and one hit
                // reach at most 0.98 of the amplitude, but overlapping hits can pass it, hence the
                // clamp.
                float& sample = ioSamples[std::size_t(f * channels + c)];
                sample = float(std::clamp(double(sample) + envelope * value, -double(iSpec.amplitude), double(iSpec.amplitude)));
            }
        }
    }
}

}  // namespace

// Returns frames * channels interleaved values, with channel c of frame f at f * channels + c. The
// result depends only on the spec, so a test can generate it again as the reference for a decoded
// file. Zero frames are allowed and give an empty vector.
std::vector<float> GenerateSamples(const FixtureSpec& iSpec)
{
    if (iSpec.channels < 1 || iSpec.sampleRate < 1 || iSpec.frames < 0)
        throw FixtureError("invalid fixture spec");
    std::vector<float> samples(std::size_t(iSpec.frames) * std::size_t(iSpec.channels));
    switch (iSpec.signal) {
    case FixtureSignal::Sine:
        for (int c = 0; c < iSpec.channels; ++c) {
            // Each channel has its own frequency: 1000 Hz in the spec gives 1000, 1500 and 2000
            // Hz. The phase is computed from the frame number rather than summed up, so rounding
            // errors don't build up over a long signal.
            const double step = 2.0 * std::numbers::pi * iSpec.frequency * (1.0 + c / 2.0) / iSpec.sampleRate;
            for (std::int64_t f = 0; f < iSpec.frames; ++f)
                samples[std::size_t(f * iSpec.channels + c)] = float(iSpec.amplitude * std::sin(step * double(f)));
        }
        break;
    case FixtureSignal::Noise: {
        // xorshift32: the same sequence on every machine and library version.
        std::uint32_t state = iSpec.seed ? iSpec.seed : 0x9E3779B9u;
        // Runs over the interleaved samples, so neighbouring channels take successive values and
        // get different noise.
        for (float& sample : samples) {
            state ^= state << 13;
            state ^= state >> 17;
            state ^= state << 5;
            const double unit = double(state) / double(std::numeric_limits<std::uint32_t>::max());
            sample = float(iSpec.amplitude * (2.0 * unit - 1.0));
        }
        break;
    }
    // An exponential sweep over three octaves, since log(8) is the natural logarithm of 2 cubed: a
    // start of 100 Hz ends at 800 Hz, and channel 1 goes from 150 to 1200 Hz.
    case FixtureSignal::Sweep: {
        // At least one frame is assumed so that the duration, a divisor below, is not zero.
        const double seconds = double(std::max<std::int64_t>(iSpec.frames, 1)) / iSpec.sampleRate;
        const double octaves = std::log(8.0);
        for (int c = 0; c < iSpec.channels; ++c) {
            const double start = iSpec.frequency * (1.0 + c / 2.0);
            // The phase is the integral of start * 8^(t / seconds), which yields this factor times
            // (8^(t / seconds) - 1). Using the momentary frequency times t instead would sweep too
            // fast.
            const double scale = 2.0 * std::numbers::pi * start * seconds / octaves;
            for (std::int64_t f = 0; f < iSpec.frames; ++f) {
                const double t = double(f) / iSpec.sampleRate;
                samples[std::size_t(f * iSpec.channels + c)] =
                    float(iSpec.amplitude * std::sin(scale * (std::exp(t / seconds * octaves) - 1.0)));
            }
        }
        break;
    }
    // The vector was created filled with zeros, so nothing remains to be done.
    case FixtureSignal::Silence:
        break;
    case FixtureSignal::Transients:
        GenerateTransients(iSpec, samples);
        break;
    }
    return samples;
}

// Gives the values a 16-bit file can hold for these samples, through the same rounding that
// MakeWav and MakeAiff use. Comparing a lossless 16-bit decode with this rather than with the raw
// samples removes the rounding error; 1.0, for example, becomes 32767 / 32768.
std::vector<float> QuantizeTo16(const std::vector<float>& iSamples)
{
    std::vector<float> result(iSamples.size());
    std::transform(iSamples.begin(), iSamples.end(), result.begin(),
                   [](float s) { return float(ToPcm16(s)) / 32768.0f; });
    return result;
}

// Builds a complete file in memory, as 32-bit float or 16-bit PCM. The sizes are written before
// the data, so they must agree with what is appended afterwards. iSamples must hold whole frames
// and iChannels must be at least 1.
QByteArray MakeWav(const std::vector<float>& iSamples, int iSampleRate, int iChannels, bool iFloat)
{
    const int bytesPerSample = iFloat ? 4 : 2;
    const std::uint32_t dataSize = std::uint32_t(iSamples.size() * bytesPerSample);
    // More than two channels need the extensible format, which names the speakers.
    const bool extensible = iChannels > 2;
    // The extensible form adds a 2-byte length and 22 bytes of extension to the 16 basic bytes.
    const std::uint32_t formatSize = extensible ? 40 : 16;
    QByteArray wav;
    // The headers take at most 80 bytes, so the buffer needn't grow while samples are appended.
    wav.reserve(int(dataSize) + 96);
    wav.append("RIFF", 4);
    // Counts everything after this field: the WAVE tag, then each chunk with its 8-byte header.
    // For 1000 stereo frames in 16 bits, 4 + 24 + 8 + 4000 = 4036, in a file of 4044 bytes.
    // Samples take 2 or 4 bytes, so the data size is even and no padding byte is needed.
    PutLe32(wav, 4 + (8 + formatSize) + (iFloat ? 8 + 4 : 0) + 8 + dataSize);
    wav.append("WAVE", 4);
    wav.append("fmt ", 4);
    PutLe32(wav, formatSize);
    // The format tag: 0xFFFE for extensible, 3 for float and 1 for PCM. In the extensible form the
    // real tag follows in the sub-format.
    PutLe16(wav, extensible ? 0xFFFE : iFloat ? 3 : 1);
    PutLe16(wav, std::uint16_t(iChannels));
    PutLe32(wav, std::uint32_t(iSampleRate));
    PutLe32(wav, std::uint32_t(iSampleRate * iChannels * bytesPerSample));
    PutLe16(wav, std::uint16_t(iChannels * bytesPerSample));
    PutLe16(wav, std::uint16_t(bytesPerSample * 8));
    if (extensible) {
        // The length of what follows in this chunk: 2 bytes of valid bits, 4 of speaker mask and
        // 16 of GUID.
        PutLe16(wav, 22);
        PutLe16(wav, std::uint16_t(bytesPerSample * 8));
        // Six channels give 0x3F. Shifting a 32-bit value by 32 is undefined, so 32 channels and
        // more take the full mask directly.
        PutLe32(wav, iChannels >= 32 ? 0xFFFFFFFFu : (1u << iChannels) - 1);  // the first speakers in order
        PutLe16(wav, iFloat ? 3 : 1);  // the sub-format GUID 0000000x-0000-0010-8000-00AA00389B71
        // The length is passed explicitly because the bytes contain zeros, at which a plain C
        // string would end.
        wav.append("\x00\x00\x00\x00\x10\x00\x80\x00\x00\xAA\x00\x38\x9B\x71", 14);
    }
    if (iFloat) {
        // Non-PCM formats carry a fact chunk with the frame count.
        wav.append("fact", 4);
        PutLe32(wav, 4);
        PutLe32(wav, std::uint32_t(iSamples.size() / std::size_t(iChannels)));
    }
    wav.append("data", 4);
    PutLe32(wav, dataSize);
    for (float sample : iSamples) {
        if (iFloat) {
            std::uint32_t bits;
            // Copies the bit pattern; a cast to an integer would convert the value and lose the
            // fraction.
            std::memcpy(&bits, &sample, 4);
            PutLe32(wav, bits);
        } else {
            PutLe16(wav, std::uint16_t(ToPcm16(sample)));
        }
    }
    return wav;
}

// The big-endian counterpart of MakeWav, for 16-bit samples only. iChannels and iSampleRate must
// be at least 1.
QByteArray MakeAiff(const std::vector<float>& iSamples, int iSampleRate, int iChannels)
{
    auto putBe16 = [](QByteArray& ioData, std::uint16_t iValue) {
        ioData.append(char(iValue >> 8));
        ioData.append(char(iValue & 0xFF));
    };
    auto putBe32 = [&](QByteArray& ioData, std::uint32_t iValue) {
        putBe16(ioData, std::uint16_t(iValue >> 16));
        putBe16(ioData, std::uint16_t(iValue & 0xFFFF));
    };
    const std::uint32_t frames = std::uint32_t(iSamples.size() / std::size_t(iChannels));
    const std::uint32_t dataSize = std::uint32_t(iSamples.size() * 2);
    QByteArray aiff;
    aiff.append("FORM", 4);
    // The AIFF tag, the COMM chunk with 18 bytes of content, and the SSND chunk, whose content
    // starts with 8 bytes of its own before the samples.
    putBe32(aiff, 4 + (8 + 18) + (8 + 8 + dataSize));
    aiff.append("AIFF", 4);
    aiff.append("COMM", 4);
    putBe32(aiff, 18);
    putBe16(aiff, std::uint16_t(iChannels));
    putBe32(aiff, frames);
    putBe16(aiff, 16);
    // The rate as an 80-bit extended float: exponent, then a 64-bit mantissa with its top bit set.
    int exponent = 0;
    std::uint64_t mantissa = std::uint64_t(iSampleRate);
    // Shifts the rate up until its highest set bit is bit 63. 44100 has its top bit at 15, so it
    // moves 48 places and the exponent field becomes 16383 + 63 - 48 = 16398. A rate of 0 has no
    // bit to find and would loop forever.
    while (!(mantissa & (std::uint64_t(1) << 63))) {
        mantissa <<= 1;
        ++exponent;
    }
    putBe16(aiff, std::uint16_t(16383 + 63 - exponent));
    putBe32(aiff, std::uint32_t(mantissa >> 32));
    putBe32(aiff, std::uint32_t(mantissa & 0xFFFFFFFF));
    aiff.append("SSND", 4);
    putBe32(aiff, 8 + dataSize);
    // Offset and block size, both 0: the samples begin right after these fields and aren't aligned
    // to blocks.
    putBe32(aiff, 0);
    putBe32(aiff, 0);
    for (float sample : iSamples)
        putBe16(aiff, std::uint16_t(ToPcm16(sample)));
    return aiff;
}

// Several formats share an extension, such as the three that use wav, so it can't identify a
// format; writeAll gives those files distinct names when it makes more than one.
QString FixtureExtension(FixtureFormat iFormat)
{
    switch (iFormat) {
    case FixtureFormat::Wav16:
    case FixtureFormat::WavFloat: return QStringLiteral("wav");
    case FixtureFormat::Aiff16: return QStringLiteral("aiff");
    case FixtureFormat::Flac16: return QStringLiteral("flac");
    case FixtureFormat::Mp3Cbr:
    case FixtureFormat::Mp3Vbr: return QStringLiteral("mp3");
    case FixtureFormat::Mp2: return QStringLiteral("mp2");
    case FixtureFormat::Mp2Wav: return QStringLiteral("wav");
    case FixtureFormat::OggVorbis: return QStringLiteral("ogg");
    case FixtureFormat::Opus: return QStringLiteral("opus");
    case FixtureFormat::AacM4a: return QStringLiteral("m4a");
    case FixtureFormat::AacAdts: return QStringLiteral("aac");
    case FixtureFormat::Aac3gp: return QStringLiteral("3gp");
    case FixtureFormat::Wma: return QStringLiteral("wma");
    case FixtureFormat::Ac3: return QStringLiteral("ac3");
    case FixtureFormat::Eac3: return QStringLiteral("eac3");
    case FixtureFormat::WebmOpus: return QStringLiteral("webm");
    case FixtureFormat::MkaVorbis: return QStringLiteral("mka");
    }
    return {};
}

// An empty name means that the format is written by this code and needs no program.
QString FixtureTool(FixtureFormat iFormat)
{
    switch (iFormat) {
    case FixtureFormat::Wav16:
    case FixtureFormat::WavFloat:
    case FixtureFormat::Aiff16: return {};
    case FixtureFormat::Flac16: return QStringLiteral("flac");
    case FixtureFormat::Mp3Cbr:
    case FixtureFormat::Mp3Vbr: return QStringLiteral("lame");
    case FixtureFormat::OggVorbis: return QStringLiteral("oggenc");
    case FixtureFormat::Opus: return QStringLiteral("opusenc");
    case FixtureFormat::Mp2:
    case FixtureFormat::Mp2Wav:
    case FixtureFormat::AacM4a:
    case FixtureFormat::AacAdts:
    case FixtureFormat::Aac3gp:
    case FixtureFormat::Wma:
    case FixtureFormat::Ac3:
    case FixtureFormat::Eac3:
    case FixtureFormat::WebmOpus:
    case FixtureFormat::MkaVorbis: return QStringLiteral("ffmpeg");
    }
    return {};
}

// Looks only for the program on the search path. Whether an installed ffmpeg has a particular
// encoder, such as libopus, shows only when it runs.
bool FixtureToolAvailable(FixtureFormat iFormat)
{
    const QString tool = FixtureTool(iFormat);
    return tool.isEmpty() || !QStandardPaths::findExecutable(tool).isEmpty();
}

// Opus decodes at 48000 Hz whatever rate went in, so a 44100 Hz spec comes back with more frames
// than it had. References for these two formats must be compared at that rate.
int FixtureDecodedRate(FixtureFormat iFormat, const FixtureSpec& iSpec)
{
    return iFormat == FixtureFormat::Opus || iFormat == FixtureFormat::WebmOpus ? 48000 : iSpec.sampleRate;
}

// Lossless here concerns the stored samples: all but the float WAV hold 16 bits, so they match the
// output of QuantizeTo16, not the raw floats.
bool FixtureIsLossless(FixtureFormat iFormat)
{
    switch (iFormat) {
    case FixtureFormat::Wav16:
    case FixtureFormat::WavFloat:
    case FixtureFormat::Aiff16:
    case FixtureFormat::Flac16: return true;
    default: return false;
    }
}

// Starts the program, found through the search path, with its standard output and error joined in
// one pipe that fill reads. Throws when the pipe or the start fails.
ChildProcess::ChildProcess(const QString& iProgram, const QStringList& iArguments)
{
    int pipeFds[2];
    // Close-on-exec keeps both pipe ends out of this child and of others started meanwhile. The
    // duplicates made on 1 and 2 don't inherit the flag, so those stay open in the child.
    if (::pipe2(pipeFds, O_CLOEXEC) != 0)
        throw FixtureError("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // A tool that reads standard input meets its end at once rather than waiting for the terminal.
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], 2);
    // Owns the argument text that argv points into, so it must be complete before the pointers are
    // taken and stay unchanged until the spawn returns.
    std::vector<QByteArray> strings{iProgram.toLocal8Bit()};
    for (const QString& argument : iArguments)
        strings.push_back(argument.toLocal8Bit());
    std::vector<char*> argv;
    for (QByteArray& text : strings)
        argv.push_back(text.data());
    argv.push_back(nullptr);
    const int started = ::posix_spawnp(&fPid, argv[0], &actions, nullptr, argv.data(), environ);
    // The parent's write end is closed along with this: the pipe reports its end only when no copy
    // of that end is open, so keeping it would make readAll run to its time limit.
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    // The destructor doesn't run when a constructor throws, so the read end has to be closed here.
    if (started != 0) {
        ::close(pipeFds[0]);
        fPid = -1;
        throw FixtureError("cannot start " + iProgram.toStdString() + ": " + std::strerror(started));
    }
    fOutput = pipeFds[0];
}

// Killing also reaps the child, so neither a running tool nor a zombie outlives the object.
ChildProcess::~ChildProcess()
{
    kill();
    if (fOutput >= 0)
        ::close(fOutput);
}

// Waits for output and appends one chunk of at most 4096 bytes to fBuffer. True means that bytes
// arrived; false means time ran out, polling failed or the output ended. Only an end or a read
// error closes fOutput, after which further calls return at once.
bool ChildProcess::fill(int iTimeoutMs)
{
    if (fOutput < 0)
        return false;
    pollfd entry{fOutput, POLLIN, 0};
    if (::poll(&entry, 1, iTimeoutMs) <= 0)
        return false;
    char buffer[4096];
    const ssize_t count = ::read(fOutput, buffer, sizeof buffer);
    if (count <= 0) {
        ::close(fOutput);
        fOutput = -1;
        return false;
    }
    fBuffer.append(buffer, count);
    return true;
}

// Returns the next line without its line ending and keeps the rest for later: "ab\r\ncd" yields
// "ab" and leaves "cd". At the time limit or the end of output it returns the unfinished
// remainder, so an empty result may be an empty line or nothing at all.
QByteArray ChildProcess::readLine(int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!fBuffer.contains('\n')) {
        // The limit covers the whole call, so each round gets only the time left; a tool that
        // trickles bytes can't extend it.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !fill(int(left)))
            break;
    }
    const qsizetype end = fBuffer.indexOf('\n');
    const QByteArray line = end >= 0 ? fBuffer.left(end) : std::exchange(fBuffer, QByteArray());
    if (end >= 0)
        fBuffer.remove(0, end + 1);
    return line.endsWith('\r') ? line.chopped(1) : line;
}

// Collects output until the pipe ends or the time is up, and returns what arrived by then,
// including anything readLine left behind.
QByteArray ChildProcess::readAll(int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
        if (left <= 0 || !fill(int(left)))
            break;
    }
    return std::exchange(fBuffer, QByteArray());
}

// Returns the exit code, or -1 on a timeout or when a signal ended the child. A child is reaped
// once; afterwards the stored status is returned, because its process number may already belong to
// another process.
int ChildProcess::wait(int iTimeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(iTimeoutMs);
    while (!fReaped && fPid > 0) {
        int status = 0;
        // Asks without blocking, and before the deadline is checked, so a limit of 0 still makes
        // one attempt. running relies on that.
        const pid_t done = ::waitpid(fPid, &status, WNOHANG);
        if (done == fPid) {
            fReaped = true;
            fStatus = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (done < 0 || std::chrono::steady_clock::now() >= deadline)
            return -1;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return fStatus;
}

bool ChildProcess::running()
{
    if (fPid <= 0)
        return false;
    // May reap the child as a side effect; its exit code is kept for a later wait.
    wait(0);
    return !fReaped;
}

// Blocks until the killed child is reaped. Does nothing once it has been, so it can be called
// repeatedly. fStatus is left as it was.
void ChildProcess::kill()
{
    if (fPid > 0 && !fReaped) {
        ::kill(fPid, SIGKILL);
        int status = 0;
        ::waitpid(fPid, &status, 0);
        fReaped = true;
    }
}

int RunTool(const QString& iProgram, const QStringList& iArguments, QByteArray* oOutput, int iTimeoutMs)
{
    try {
        ChildProcess process(iProgram, iArguments);
        // Output is read before waiting: a tool that fills the pipe would otherwise block on
        // writing and never exit. Each step has the full limit, so a call can take up to twice
        // iTimeoutMs. A tool still running then gives -1 and is killed by the destructor.
        const QByteArray output = process.readAll(iTimeoutMs);
        const int code = process.wait(iTimeoutMs);
        if (oOutput)
            *oOutput = output;
        return code;
    } catch (const FixtureError& error) {
        // A tool that can't be started looks like a failed run, with the reason in place of its
        // output.
        if (oOutput)
            *oOutput = error.what();
        return -1;
    }
}

// The folder and its contents are removed when this is destroyed.
struct FixtureDir::Impl {
    QTemporaryDir dir{QDir::tempPath() + QStringLiteral("/sendalon-audio-XXXXXX")};
    int counter = 0;
};

FixtureDir::FixtureDir() : fImpl(std::make_unique<Impl>())
{
    if (!fImpl->dir.isValid())
        throw FixtureError("cannot create a temporary folder: " + fImpl->dir.errorString().toStdString());
}

// Defined here, where Impl is a complete type, as the unique_ptr needs to delete it.
FixtureDir::~FixtureDir() = default;

QString FixtureDir::path() const
{
    return fImpl->dir.path();
}

// Replaces a file of the same name and returns its full path. Throws if it can't be opened or
// takes fewer bytes than given.
QString FixtureDir::writeBytes(const QString& iFileName, const QByteArray& iData)
{
    const QString path = fImpl->dir.filePath(iFileName);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(iData) != iData.size())
        throw FixtureError("cannot write " + path.toStdString() + ": " + file.errorString().toStdString());
    return path;
}

namespace {

// The encoder options of a format that ffmpeg makes, before the output file name.
QStringList FfmpegOutputOptions(FixtureFormat iFormat)
{
    // The AAC formats switch off perceptual noise substitution, which replaces noisy bands with
    // generated noise that can't match the source sample by sample.
    const QString aac = QStringLiteral("aac");
    // The container is named with -f instead of being left to the file name, which alone wouldn't
    // tell ffmpeg that Mp2Wav wants MP2 data inside a WAV.
    switch (iFormat) {
    case FixtureFormat::Mp2: return {QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-b:a"), QStringLiteral("192k"), QStringLiteral("-f"), QStringLiteral("mp2")};
    case FixtureFormat::Mp2Wav: return {QStringLiteral("-c:a"), QStringLiteral("mp2"), QStringLiteral("-b:a"), QStringLiteral("192k"), QStringLiteral("-f"), QStringLiteral("wav")};
    case FixtureFormat::AacM4a: return {QStringLiteral("-c:a"), aac, QStringLiteral("-aac_pns"), QStringLiteral("0"), QStringLiteral("-b:a"), QStringLiteral("160k"), QStringLiteral("-f"), QStringLiteral("ipod")};
    case FixtureFormat::AacAdts: return {QStringLiteral("-c:a"), aac, QStringLiteral("-aac_pns"), QStringLiteral("0"), QStringLiteral("-b:a"), QStringLiteral("160k"), QStringLiteral("-f"), QStringLiteral("adts")};
    case FixtureFormat::Aac3gp: return {QStringLiteral("-c:a"), aac, QStringLiteral("-aac_pns"), QStringLiteral("0"), QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-f"), QStringLiteral("3gp")};
    case FixtureFormat::Wma: return {QStringLiteral("-c:a"), QStringLiteral("wmav2"), QStringLiteral("-b:a"), QStringLiteral("160k"), QStringLiteral("-f"), QStringLiteral("asf")};
    case FixtureFormat::Ac3: return {QStringLiteral("-c:a"), QStringLiteral("ac3"), QStringLiteral("-b:a"), QStringLiteral("192k"), QStringLiteral("-f"), QStringLiteral("ac3")};
    case FixtureFormat::Eac3: return {QStringLiteral("-c:a"), QStringLiteral("eac3"), QStringLiteral("-b:a"), QStringLiteral("128k"), QStringLiteral("-f"), QStringLiteral("eac3")};
    case FixtureFormat::WebmOpus: return {QStringLiteral("-c:a"), QStringLiteral("libopus"), QStringLiteral("-b:a"), QStringLiteral("96k"), QStringLiteral("-f"), QStringLiteral("webm")};
    case FixtureFormat::MkaVorbis: return {QStringLiteral("-c:a"), QStringLiteral("libvorbis"), QStringLiteral("-q:a"), QStringLiteral("4"), QStringLiteral("-f"), QStringLiteral("matroska")};
    default: return {};
    }
}

// An exit code of 0 isn't enough: each expected file must exist too. The tool's own output goes
// into the exception.
void RunEncoder(const QString& iTool, const QStringList& iArguments, const QStringList& iTargets)
{
    QByteArray output;
    const int code = RunTool(iTool, iArguments, &output);
    bool made = code == 0;
    for (const QString& target : iTargets)
        made = made && QFileInfo(target).isFile();
    if (!made)
        throw FixtureError(QStringLiteral("%1 failed (exit %2): %3").arg(iTool).arg(code).arg(QString::fromLocal8Bit(output)).toStdString());
}

}  // namespace

QString FixtureDir::write(const FixtureSpec& iSpec, FixtureFormat iFormat, const QString& iBaseName)
{
    return writeAll(iSpec, {iFormat}, iBaseName).at(iFormat);
}

// Writes the same samples in each requested format and returns the path of each. Formats made here
// are written at once, those with their own encoder run one by one, and the ffmpeg ones are
// gathered for a single run at the end.
std::map<FixtureFormat, QString> FixtureDir::writeAll(const FixtureSpec& iSpec, const std::vector<FixtureFormat>& iFormats,
                                                      const QString& iBaseName)
{
    // Counts calls, also those with a base name, so that default names and the intermediate source
    // file don't collide: the third call uses fixture3 and source3.wav.
    const int number = ++fImpl->counter;
    const QString base = iBaseName.isEmpty() ? QStringLiteral("fixture%1").arg(number) : iBaseName;
    const std::vector<float> samples = GenerateSamples(iSpec);
    std::map<FixtureFormat, QString> result;
    QString source;
    QStringList ffmpegArgs, ffmpegTargets;

    for (const FixtureFormat format : iFormats) {
        QString name = base;
        // A base name with an extension is kept for a single format, so "song.mp3" stays as it is.
        // With several formats each gets its own, as in "song.mp3.flac", or they would overwrite
        // one another.
        if (QFileInfo(name).suffix().isEmpty() || iFormats.size() > 1)
            name += QLatin1Char('.') + FixtureExtension(format);
        // Wav16, WavFloat and Mp2Wav would all be named .wav, so in a list the latter two get a
        // distinguishing suffix.
        if (format == FixtureFormat::WavFloat && iFormats.size() > 1)
            name = base + QStringLiteral("-float.wav");
        if (format == FixtureFormat::Mp2Wav && iFormats.size() > 1)
            name = base + QStringLiteral("-mp2.wav");
        const QString target = fImpl->dir.filePath(name);
        result[format] = target;

        if (format == FixtureFormat::Wav16 || format == FixtureFormat::WavFloat) {
            writeBytes(name, MakeWav(samples, iSpec.sampleRate, iSpec.channels, format == FixtureFormat::WavFloat));
            continue;
        }
        if (format == FixtureFormat::Aiff16) {
            writeBytes(name, MakeAiff(samples, iSpec.sampleRate, iSpec.channels));
            continue;
        }
        // Encoders read the 16-bit WAV; that is what a station's encoders are fed too.
        if (source.isEmpty())
            source = writeBytes(QStringLiteral("source%1.wav").arg(number), MakeWav(samples, iSpec.sampleRate, iSpec.channels, false));
        switch (format) {
        case FixtureFormat::Flac16:
            RunEncoder(QStringLiteral("flac"), {QStringLiteral("-s"), QStringLiteral("-f"), source, QStringLiteral("-o"), target}, {target});
            break;
        case FixtureFormat::Mp3Cbr:
            RunEncoder(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-b"), QStringLiteral("128"), source, target}, {target});
            break;
        case FixtureFormat::Mp3Vbr:
            RunEncoder(QStringLiteral("lame"), {QStringLiteral("--quiet"), QStringLiteral("-V"), QStringLiteral("2"), source, target}, {target});
            break;
        case FixtureFormat::OggVorbis:
            RunEncoder(QStringLiteral("oggenc"), {QStringLiteral("-Q"), QStringLiteral("-q"), QStringLiteral("4"), source, QStringLiteral("-o"), target}, {target});
            break;
        case FixtureFormat::Opus:
            RunEncoder(QStringLiteral("opusenc"), {QStringLiteral("--quiet"), source, target}, {target});
            break;
        default:
            // ffmpeg starts slowly; one run makes all its formats.
            ffmpegArgs += FfmpegOutputOptions(format);
            // ffmpeg applies options to the next output file named, so each format's options must
            // directly precede its target.
            ffmpegArgs += target;
            ffmpegTargets += target;
            break;
        }
    }
    // The command ends up as one input followed by groups of options and target. If one format
    // fails, the run fails and the whole call throws.
    if (!ffmpegTargets.isEmpty()) {
        const QStringList input = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                                   QStringLiteral("-nostdin"), QStringLiteral("-y"), QStringLiteral("-i"), source};
        RunEncoder(QStringLiteral("ffmpeg"), input + ffmpegArgs, ffmpegTargets);
    }
    // Must come after the ffmpeg run, which still reads the source. When an encoder throws, the
    // file stays until the folder is removed.
    if (!source.isEmpty())
        QFile::remove(source);
    return result;
}

// Decodes the first audio stream with ffmpeg into interleaved floats, as a reference independent
// of the decoder under test. No rate or channel count is requested unless iDecoding does so.
std::vector<float> DecodeWithFfmpegTool(const QString& iFileName, const QStringList& iDecoding)
{
    const QTemporaryDir dir(QDir::tempPath() + QStringLiteral("/sendalon-reference-XXXXXX"));
    if (!dir.isValid())
        throw FixtureError("cannot create a temporary folder");
    const QString raw = dir.filePath(QStringLiteral("decoded.f32"));
    QStringList arguments = {QStringLiteral("-hide_banner"), QStringLiteral("-loglevel"), QStringLiteral("error"),
                             QStringLiteral("-nostdin"), QStringLiteral("-y")};
    // Placed before -i, these options apply to reading the input rather than to the output.
    arguments += iDecoding;
    // Little-endian floats, as the machines the tests run on keep them in memory.
    arguments += {QStringLiteral("-i"), iFileName, QStringLiteral("-map"), QStringLiteral("0:a:0"), QStringLiteral("-c:a"),
                  QStringLiteral("pcm_f32le"), QStringLiteral("-f"), QStringLiteral("f32le"), raw};
    QByteArray output;
    const int code = RunTool(QStringLiteral("ffmpeg"), arguments, &output);
    QFile file(raw);
    if (code != 0 || !file.open(QIODevice::ReadOnly))
        throw FixtureError(QStringLiteral("ffmpeg could not decode %1 (exit %2): %3")
                               .arg(iFileName)
                               .arg(code)
                               .arg(QString::fromLocal8Bit(output))
                               .toStdString());
    const QByteArray bytes = file.readAll();
    // Division in whole floats drops an incomplete value at the end.
    std::vector<float> samples(std::size_t(bytes.size()) / sizeof(float));
    std::memcpy(samples.data(), bytes.constData(), samples.size() * sizeof(float));
    return samples;
}

// Compares the energy of the reference with that of the difference, over all channels together. A
// constant 1.0 with an error of 0.01 gives 10 * log10(1 / 0.0001) = 40 dB. The arrays must already
// be aligned, since a shift counts as noise.
double SnrDb(const float* iReference, const float* iActual, std::int64_t iFrames, int iChannels)
{
    double signal = 0, noise = 0;
    const std::int64_t count = iFrames * iChannels;
    for (std::int64_t i = 0; i < count; ++i) {
        signal += double(iReference[i]) * iReference[i];
        const double error = double(iActual[i]) - iReference[i];
        noise += error * error;
    }
    // Checked before the signal, so two silent inputs count as identical and give plus infinity.
    // Sound where the reference is silent gives minus infinity.
    if (noise == 0)
        return std::numeric_limits<double>::infinity();
    if (signal == 0)
        return -std::numeric_limits<double>::infinity();
    return 10.0 * std::log10(signal / noise);
}

// Compares one channel, pairing reference frame f with actual frame f + iLag, so a positive lag
// means that the actual signal is late. The result lies in -1 .. 1 and ignores level: a copy at
// half volume gives 1, an inverted one -1.
double Correlation(const float* iReference, std::int64_t iReferenceFrames, const float* iActual,
                   std::int64_t iActualFrames, int iChannels, int iChannel, std::int64_t iLag)
{
    // Limits f to frames that exist on both sides. With 1000 frames each, a lag of 100 uses 0 to
    // 899 and a lag of -10 starts at 10.
    const std::int64_t first = std::max<std::int64_t>(0, -iLag);
    const std::int64_t last = std::min(iReferenceFrames, iActualFrames - iLag);
    double ab = 0, aa = 0, bb = 0;
    for (std::int64_t f = first; f < last; ++f) {
        const double a = iReference[f * iChannels + iChannel];
        const double b = iActual[(f + iLag) * iChannels + iChannel];
        ab += a * b;
        aa += a * a;
        bb += b * b;
    }
    // Silence on either side, or no overlap at all, would divide by zero and counts as no
    // correlation.
    if (aa == 0 || bb == 0)
        return 0;
    return ab / std::sqrt(aa * bb);
}

// Tries each lag within iMaxLag frames either way and returns the one with the highest
// correlation, or 0 if none can be tested. A steady tone matches again after each period, so noise
// or a sweep gives a clearer answer.
std::int64_t BestLag(const float* iReference, std::int64_t iReferenceFrames, const float* iActual,
                     std::int64_t iActualFrames, int iChannels, int iChannel, std::int64_t iMaxLag)
{
    // A window from the middle of the reference keeps the search cheap and away from the
    // edges, where codecs fade in and out.
    const std::int64_t window = std::min<std::int64_t>(2048, iReferenceFrames / 2);
    // With 10000 reference frames the window is 2048 long and starts at 3976; a lag of 100
    // compares it with the actual frames from 4076.
    const std::int64_t start = (iReferenceFrames - window) / 2;
    std::int64_t best = 0;
    // Below the lowest possible correlation, so the first lag that fits is accepted. Later ones
    // must be strictly better, which means that a tie keeps the lower lag.
    double bestValue = -2;
    for (std::int64_t lag = -iMaxLag; lag <= iMaxLag; ++lag) {
        // Skips lags whose window would reach outside the actual signal, so each value compared
        // rests on the same number of frames.
        if (start + lag < 0 || start + lag + window > iActualFrames)
            continue;
        const double value = Correlation(iReference + start * iChannels, window, iActual + (start + lag) * iChannels,
                                         window, iChannels, iChannel, 0);
        if (value > bestValue) {
            bestValue = value;
            best = lag;
        }
    }
    return best;
}

// Finds the largest single error over all channels, which an average such as SnrDb can hide: one
// wrong sample in a long file still shows. Returns 0 for no frames.
float MaxAbsDifference(const float* iA, const float* iB, std::int64_t iFrames, int iChannels)
{
    float result = 0;
    for (std::int64_t i = 0; i < iFrames * iChannels; ++i)
        result = std::max(result, std::fabs(iA[i] - iB[i]));
    return result;
}

}  // namespace sendalon::audio::testing
