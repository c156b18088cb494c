#pragma once
// Audio fixtures made at test time: a signal is generated here, written as WAV and, for the
// compressed formats, encoded by the same command-line encoders a station uses (ffmpeg, lame,
// oggenc, flac, opusenc). No third-party audio is ever committed; every test makes its own.
//
// Typical use:
//   FixtureDir dir;
//   FixtureSpec spec;                       // 1 s of a 440 Hz stereo sine at 44.1 kHz
//   QString mp3 = dir.write(spec, FixtureFormat::Mp3Vbr);
//   std::vector<float> expected = GenerateSamples(spec);
#include <QtCore/QByteArray>
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <map>
#include <memory>
#include <stdexcept>
#include <vector>

namespace sendalon::audio::testing {

// A fixture could not be made (encoder missing or failing); the message holds its output.
class FixtureError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class FixtureSignal {
    Sine,   // channel c plays frequency * (1 + c / 2), so swapped channels show
    Noise,  // white noise, uniform in -amplitude .. amplitude, reproducible from the seed
    Sweep,  // exponential sweep over the whole length from frequency * (1 + c / 2) up three
            // octaves: unlike a steady sine it lines up with a copy of itself at one lag only
    Silence,
    // Music-like material with sharp attacks: a quiet chord on frequency (root, third, fifth)
    // under decaying percussive hits, pitched thumps and noise bursts alternating, each starting
    // at full strength from near silence at irregular spacing, with hits near both ends. Lossy
    // encoders switch to short blocks at every attack. Peak at most amplitude; reproducible
    // from the seed.
    Transients,
};

struct FixtureSpec {
    FixtureSignal signal = FixtureSignal::Sine;
    double frequency = 440.0;
    double amplitude = 0.5;  // peak, 1.0 is full scale
    int sampleRate = 44100;
    int channels = 2;
    std::int64_t frames = 44100;
    std::uint32_t seed = 1;
};

enum class FixtureFormat {
    Wav16,      // written here, no tool: 16-bit PCM
    WavFloat,   // written here, no tool: 32-bit IEEE float, bit-exact to GenerateSamples
    Aiff16,     // written here, no tool: 16-bit big-endian PCM
    Flac16,     // flac
    Mp3Cbr,     // lame -b 128 (with the encoder-delay and padding tag)
    Mp3Vbr,     // lame -V 2 (with the Xing/LAME tag)
    Mp2,        // ffmpeg mp2, 192 kbit/s
    Mp2Wav,     // ffmpeg mp2 in a WAV file, as broadcast wave files carry MPEG audio
    OggVorbis,  // oggenc -q 4
    Opus,       // opusenc; decodes at 48 kHz whatever the input rate
    // ffmpeg aac, without perceptual noise substitution: its noise comes from a generator
    // whose state depends on all that was decoded before, so no seek could reproduce it.
    AacM4a,     // in MP4
    AacAdts,    // as raw ADTS
    Aac3gp,     // in 3GP
    Wma,        // ffmpeg wmav2 in ASF
    Ac3,        // ffmpeg ac3, 192 kbit/s, raw
    Eac3,       // ffmpeg eac3, 128 kbit/s, raw
    WebmOpus,   // ffmpeg libopus in WebM (Matroska); decodes at 48 kHz
    MkaVorbis,  // ffmpeg libvorbis in Matroska
};

// The samples of a spec, float interleaved, exactly as WavFloat stores them.
std::vector<float> GenerateSamples(const FixtureSpec& iSpec);

// The samples as a 16-bit PCM file stores them, read back as float (value / 32768).
std::vector<float> QuantizeTo16(const std::vector<float>& iSamples);

// A WAV file image of interleaved samples, 16-bit PCM or 32-bit float.
QByteArray MakeWav(const std::vector<float>& iSamples, int iSampleRate, int iChannels, bool iFloat);

// An AIFF file image of interleaved samples, 16-bit PCM.
QByteArray MakeAiff(const std::vector<float>& iSamples, int iSampleRate, int iChannels);

// The usual file extension of a format ("mp3", "m4a", ...), without the dot.
QString FixtureExtension(FixtureFormat iFormat);
// The command-line tool a format needs, empty for the formats written here.
QString FixtureTool(FixtureFormat iFormat);
// Whether the tool is on the PATH.
bool FixtureToolAvailable(FixtureFormat iFormat);
// The rate at which the file decodes (48000 for Opus, the fixture's own rate otherwise).
int FixtureDecodedRate(FixtureFormat iFormat, const FixtureSpec& iSpec);
// Whether the format reproduces the generated samples exactly (after 16-bit quantisation for
// the 16-bit formats).
bool FixtureIsLossless(FixtureFormat iFormat);

// A temporary folder that is removed with the object.
class FixtureDir {
public:
    FixtureDir();
    ~FixtureDir();
    FixtureDir(const FixtureDir&) = delete;
    FixtureDir& operator=(const FixtureDir&) = delete;

    QString path() const;
    // Writes the signal in the format and returns the file's path. iBaseName defaults to a
    // name made of the format and a running number; the format's extension is added unless
    // iBaseName already has one. Throws FixtureError.
    QString write(const FixtureSpec& iSpec, FixtureFormat iFormat, const QString& iBaseName = {});
    // Writes the same signal in several formats at once (ffmpeg, slow to start, runs once)
    // and returns their paths: iBaseName (or a running name) with each format's extension.
    std::map<FixtureFormat, QString> writeAll(const FixtureSpec& iSpec, const std::vector<FixtureFormat>& iFormats,
                                              const QString& iBaseName = {});
    // Writes raw bytes (broken files, playlists) and returns the path.
    QString writeBytes(const QString& iFileName, const QByteArray& iData);

private:
    struct Impl;
    std::unique_ptr<Impl> fImpl;
};

// FFmpeg's own decode of a file, by the ffmpeg command-line tool: the first audio stream as
// interleaved floats at its own rate and channel count, trimmed at the start and the end as the
// tool trims it (encoder delay and padding). iDecoding holds the tool's options for the input
// where the program decodes otherwise than the tool would by default ("-c:a", "mp2float").
// Throws FixtureError.
std::vector<float> DecodeWithFfmpegTool(const QString& iFileName, const QStringList& iDecoding = {});

// Runs a tool and returns its exit code; oOutput gets stdout and stderr. -1 when it could not
// start or ran longer than iTimeoutMs.
int RunTool(const QString& iProgram, const QStringList& iArguments, QByteArray* oOutput = nullptr,
            int iTimeoutMs = 60000);

// A child process (a server, a source client) with its stdout and stderr on one pipe. Started
// with posix_spawn rather than QProcess: Qt starts children in a way ThreadSanitizer cannot
// follow, after which it reports races that are not there. Killed when destroyed.
class ChildProcess {
public:
    // iProgram is looked up on the PATH. Throws FixtureError when it cannot start.
    ChildProcess(const QString& iProgram, const QStringList& iArguments);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // The next line of output without its line end; empty at the end or after iTimeoutMs.
    QByteArray readLine(int iTimeoutMs);
    // Output until the process closes it or iTimeoutMs pass.
    QByteArray readAll(int iTimeoutMs);
    // The exit code once it ended within iTimeoutMs; -1 when it is still running or died of a
    // signal.
    int wait(int iTimeoutMs);
    bool running();
    void kill();

private:
    bool fill(int iTimeoutMs);
    int fPid = -1;
    int fOutput = -1;
    int fStatus = -1;
    bool fReaped = false;
    QByteArray fBuffer;
};

// Comparisons of decoded against generated audio. All take interleaved samples of the same
// channel count and compare the first iFrames frames of both.
//
// Signal-to-noise ratio in dB of iActual against iReference (the error is actual - reference);
// +infinity when both are identical.
double SnrDb(const float* iReference, const float* iActual, std::int64_t iFrames, int iChannels);
// Normalised cross-correlation of one channel at a lag: iActual[frame + iLag] against
// iReference[frame]. 1.0 means the same shape.
double Correlation(const float* iReference, std::int64_t iReferenceFrames, const float* iActual,
                   std::int64_t iActualFrames, int iChannels, int iChannel, std::int64_t iLag);
// The lag in -iMaxLag .. iMaxLag at which channel iChannel correlates best.
std::int64_t BestLag(const float* iReference, std::int64_t iReferenceFrames, const float* iActual,
                     std::int64_t iActualFrames, int iChannels, int iChannel, std::int64_t iMaxLag);
// Largest absolute sample difference.
float MaxAbsDifference(const float* iA, const float* iB, std::int64_t iFrames, int iChannels);

}  // namespace sendalon::audio::testing
