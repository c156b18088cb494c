#pragma once
// The file encoder: audio into an encoded file or byte stream through the command-line
// encoders (lame, twolame, oggenc, opusenc, flac, or the user's own command line, which is how
// AAC is made: ffmpeg), fed with 16-bit or float PCM on their standard input, or as WAV written
// here.
//
// Whole files (EncodeFileData...) decode the data on the caller's thread and feed the encoder
// block by block; into a file, the encoder writes a temporary file beside the target (same
// folder and extension) that is renamed over the target, with the old file's permissions, once
// the encode has succeeded: the target is always the old file or the complete new one. A failure (the encoder missing, dying, refusing input or not ending in time)
// raises an Exception that carries the encoder's standard error text, and the temporary file
// is removed. Live encoders (SetupEncoder) take what passes a channel of the engine
// into a ring on the pulling thread and feed the encoder from a thread of their own; what they
// wrote stays when they fail or stop.
#include "processing/encoder/file_encoder_settings.h"

#include "audio/core/audio_intf.h"
#include "classes/model/update_object.h"

#include <functional>
#include <memory>

class IFileData;
class IProgressIndicator;
class IWritableStream;
class TEncoderProcess;
class TWavWriter;

using SendalonTypes::TTranscodeCondition;

// Gets each block of encoded bytes.
using TFileEncoderCallback = std::function<void(const char* iData, int iLength)>;

// The encoder flags, as stored configurations and their tools know them.
namespace EncoderFlags {
inline constexpr std::uint32_t NoHeader = 0x1;
inline constexpr std::uint32_t Convert16 = 0x4;
inline constexpr std::uint32_t Paused = 0x20;
inline constexpr std::uint32_t WritePCM = 0x40;
inline constexpr std::uint32_t RF64 = 0x80;
inline constexpr std::uint32_t AutoFree = 0x40000;
inline constexpr std::uint32_t Unicode = 0x80000000u;
}  // namespace EncoderFlags

struct TEncoderCommand {
    QString CommandLine;  // empty for WAV into a stream
    std::uint32_t Flags = 0;
};

// The command line and flags for a format. iFileName is the target or "-" (standard output).
// Throws Exception "Unhandled format" and "Invalid channel count %d for LAME/TwoLAME".
TEncoderCommand BuildEncoderCommand(TEncoderFileFormat iFormat, int iBitrate, TEncoderStereoMode iMode,
                                    const QString& iOptions, const QString& iFileName, int iRate, int iChannels);

// iWord as one word of an encoder command line: in double quotes, its own double quotes
// tripled (how the command line is split into the encoder's arguments).
QString QuoteCommandWord(const QString& iWord);
// A custom command line: "$FILENAME", "$SAMPLERATE" and "$CHANNELS" of iTemplate replaced in
// one pass. The file name stays one argument whatever it holds (blanks, double quotes): quoted
// where the template leaves it bare, its double quotes escaped where the template quotes it;
// "-" (standard output) stands bare.
QString FillCustomCommand(const QString& iTemplate, const QString& iFileName, int iRate, int iChannels);

// A running live encoder. Stop ends it; it also ends by itself after its limit.
class TLiveEncoder;
using TEncoderHandle = std::shared_ptr<TLiveEncoder>;

class TLiveEncoder {
public:
    ~TLiveEncoder();
    // Leaves the channel, hands the rest to the encoder and waits (bounded) for it to end.
    // The first failure of the encoder, empty when none.
    QString Stop();
    void SetPaused(bool iValue);
    // Bytes of PCM handed to the encoder so far.
    std::int64_t GetBytesDone() const;
    // Frames taken from the channel so far: those handed to the encoder and those still on
    // their way to it. Where the channel's audio stands in the file once all is encoded.
    std::int64_t GetFramesTaken() const;
    // Frames lost because the encoder fell behind by more than the ring holds.
    std::int64_t GetDroppedFrames() const;
    QString GetError() const;
    bool IsRunning() const;

    // What the tap on the channel, the writer thread and the handle share.
    struct TState;

private:
    friend class TBassFileEncoder;
    explicit TLiveEncoder(std::shared_ptr<TState> iState);
    std::shared_ptr<TState> fState;
};

inline constexpr QUuid IID_IFileEncoder {0x2D84C61E, 0x0B7F, 0x4A35, 0x8E, 0x52, 0x71, 0xC6, 0x3A, 0x9F, 0x04, 0xB8};

class IFileEncoder : public virtual IUpdateObject {
public:
    virtual bool MustTranscode(IFileEncoderSettings* iSettings, IFileData* iData, TTranscodeCondition iCondition) = 0;
    // oFilename gets the effective extension when it has none.
    virtual void EncodeFileData(IFileEncoderSettings* iSettings, IFileData* iData, QString& oFilename,
                                IProgressIndicator* iProgressIndicator)
        = 0;
    virtual void EncodeFileDataToStream(IFileEncoderSettings* iSettings, IFileData* iData, IWritableStream* iStream,
                                        IProgressIndicator* iProgressIndicator)
        = 0;
    virtual void EncodeFileDataToStreamWithCallback(IFileEncoderSettings* iSettings, IFileData* iData,
                                                    IWritableStream* iStream, const TFileEncoderCallback& iCallback,
                                                    IProgressIndicator* iProgressIndicator)
        = 0;
};

class IBassFileEncoder : public virtual IFileEncoder {
public:
    // Encodes what passes iChannel from now on. ioFileName: the target (the effective
    // extension appended when it has none) or "-", when iOutput gets the encoded bytes.
    // iLimit: seconds after which the encoder stops (0: none).
    virtual TEncoderHandle SetupEncoder(IFileEncoderSettings* iSettings, const TAudioChannel& iChannel,
                                        QString& ioFileName, double iLimit, bool iPaused, TFileEncoderCallback iOutput)
        = 0;
    // Bytes per second of the PCM the last SetupEncoder sends.
    virtual std::int32_t GetBytesPerSecond() = 0;
};

class TBassFileEncoder : public TUpdateObject, public virtual IBassFileEncoder {
    SENDALON_CLASS(TBassFileEncoder, TUpdateObject)
public:
    // How long the encoder may take a block of input, and end after its input closed.
    static constexpr int WRITE_TIMEOUT_MS = 30000;
    static constexpr int FINISH_TIMEOUT_MS = 60000;

    static void DeclareClass(TClassDecl& c);
    explicit TBassFileEncoder(IInstanceData* iInstance);

    bool MustTranscode(IFileEncoderSettings* iSettings, IFileData* iData, TTranscodeCondition iCondition) override;
    void EncodeFileData(IFileEncoderSettings* iSettings, IFileData* iData, QString& oFilename,
                        IProgressIndicator* iProgressIndicator) override;
    void EncodeFileDataToStream(IFileEncoderSettings* iSettings, IFileData* iData, IWritableStream* iStream,
                                IProgressIndicator* iProgressIndicator) override;
    void EncodeFileDataToStreamWithCallback(IFileEncoderSettings* iSettings, IFileData* iData,
                                            IWritableStream* iStream, const TFileEncoderCallback& iCallback,
                                            IProgressIndicator* iProgressIndicator) override;
    TEncoderHandle SetupEncoder(IFileEncoderSettings* iSettings, const TAudioChannel& iChannel, QString& ioFileName,
                                double iLimit, bool iPaused, TFileEncoderCallback iOutput) override;
    std::int32_t GetBytesPerSecond() override;

    // How long an encoder may take a block of input, and end after its input closed, ms.
    void SetTimeouts(int iWriteMs, int iFinishMs);

    // Pulls iChannel on the caller's thread as fast as the encoder takes it, until the channel
    // ends, and encodes it into ioFileName (the effective extension appended when it has none)
    // through a temporary file beside it that replaces the target once the encode has
    // succeeded: a failure, or a cancel (an exception thrown by iBeforeBlock, which gets the
    // frames done so far before each block), leaves the old file whole and no new one. A
    // channel that delivers nothing for iStallMs without ending raises.
    void EncodeChannelToFile(IFileEncoderSettings* iSettings, const TAudioChannel& iChannel, QString& ioFileName,
                             const std::function<void(std::int64_t iFramesDone)>& iBeforeBlock, int iStallMs = 30000);

    // The codec of encoded data as far as its first bytes tell: 0x10005 MPEG layer 3, 0x10004
    // layer 2, 0x10002 Ogg Vorbis, 0x11200 Opus, 0x10900 FLAC (0x10900 | 0x1000 in Ogg),
    // 0x50001 integer PCM WAV, 0x50003 float WAV, 0 unknown.
    static std::uint32_t SniffCodec(IFileData* iData);

protected:
    ~TBassFileEncoder() override;

private:
    // Decodes iData and feeds the encoder; ioTarget is the file the encoder writes or "-" for
    // iOutput.
    void Encode(IFileEncoderSettings* iSettings, IFileData* iData, QString& ioTarget, const TFileEncoderCallback& iOutput,
                IProgressIndicator* iProgressIndicator);

    std::int32_t fBytesPerSecond = 0;
    int fWriteTimeoutMs = WRITE_TIMEOUT_MS;
    int fFinishTimeoutMs = FINISH_TIMEOUT_MS;
};

// One encode: the encoder process (or WAV written here) fed with float frames. Used by whole
// files and live encoders.
class TEncodeSession {
public:
    // iFileName: target or "-"; iExpectedFrames: frames to come when known (-1), for the
    // header of WAV written into a stream. Throws with the texts of the failure table.
    TEncodeSession(IFileEncoderSettings* iSettings, int iRate, int iChannels, QString& ioFileName,
                   std::int64_t iExpectedFrames, TFileEncoderCallback iOutput);
    ~TEncodeSession();
    void Feed(const float* iFrames, std::int64_t iCount);
    void Finish();
    // Ends the encoder at once.
    void Abort();
    std::int32_t BytesPerSecond() const { return fBytesPerSecond; }
    TEncoderCommand Command() const { return fCommand; }
    void SetTimeouts(int iWriteMs, int iFinishMs)
    {
        fWriteTimeoutMs = iWriteMs;
        fFinishTimeoutMs = iFinishMs;
    }

private:
    TEncoderCommand fCommand;
    TFileEncoderCallback fOutput;
    std::unique_ptr<TEncoderProcess> fProcess;
    std::unique_ptr<TWavWriter> fWav;
    std::unique_ptr<class QFile> fWavFile;  // WAV into a file: the header is patched at the end
    std::int64_t fWavBytes = 0;
    bool fConvert16 = false;
    int fChannels = 0;
    std::int32_t fBytesPerSecond = 0;
    int fWriteTimeoutMs = 30000;
    int fFinishTimeoutMs = 60000;
    std::vector<char> fScratch;
};
