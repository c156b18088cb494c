#pragma once
// An outside command-line encoder fed with PCM on its standard input; what it writes to its
// standard output goes to a callback. Nothing here waits without a bound: a write that the
// encoder does not take within the timeout, or an encoder that does not end after its input
// closed, is killed and reported with what it wrote to its standard error.
//
// One thread uses an object at a time.
#include <QtCore/QString>
#include <QtCore/QStringList>

#include <cstdint>
#include <functional>
#include <memory>

class TChildProcess;

class TEncoderProcess {
public:
    using TOutput = std::function<void(const char* iData, int iLength)>;

    TEncoderProcess();
    ~TEncoderProcess();  // kills an encoder still running
    TEncoderProcess(const TEncoderProcess&) = delete;
    TEncoderProcess& operator=(const TEncoderProcess&) = delete;

    // Starts iArguments[0] (looked up in PATH) with the rest as arguments. False with
    // ErrorNumber() (ENOENT: the program is missing) when it cannot start.
    bool Start(const QStringList& iArguments, TOutput iOutput);
    // Hands iLength bytes to the encoder's input, meanwhile passing on its output. Throws
    // Exception when the encoder ended or took nothing for iTimeoutMs.
    void Write(const void* iData, std::int64_t iLength, int iTimeoutMs);
    // Closes the input and passes on the output to its end; returns the exit status. Throws
    // Exception when the encoder does not end within iTimeoutMs, was killed by a signal or
    // ended with a status other than 0.
    void Finish(int iTimeoutMs);
    // Ends the encoder at once (SIGKILL) and waits for it.
    void Kill();

    bool Running() const { return fChild != nullptr; }
    int ErrorNumber() const { return fErrorNumber; }
    // What the encoder wrote to its standard error so far (the last 8 KiB).
    QString ErrorText() const;
    QString Program() const { return fProgram; }

private:
    // Reads what is ready on the output and error pipes (waiting up to iTimeoutMs for
    // something); returns false when both are closed.
    bool Pump(int iTimeoutMs, bool iWantWrite, bool* oWritable);
    // Ends the encoder (after up to iGraceMs for its last words) and throws.
    [[noreturn]] void Fail(const QString& iWhat, int iGraceMs = 0);
    // The child's pipe ends; -1 when closed or not running.
    int In() const;
    int Out() const;
    int Err() const;

    std::unique_ptr<TChildProcess> fChild;
    int fErrorNumber = 0;
    QByteArray fErrorText;
    QString fProgram;
    TOutput fOutput;
};

// WAV written by us: a RIFF (or RF64) header for 16-bit integer or 32-bit float PCM, then the
// samples. The sizes are those given at the start (0: unknown, written as the largest sizes);
// PatchHeader gives the bytes of the final header once the data length is known.
class TWavWriter {
public:
    TWavWriter(int iRate, int iChannels, bool iFloat, bool iRF64);
    // The header for iDataBytes bytes of samples (-1: unknown).
    QByteArray Header(std::int64_t iDataBytes) const;
    // Float frames to the file's sample format.
    QByteArray Samples(const float* iData, std::int64_t iFrames) const;
    int BytesPerFrame() const { return fChannels * (fFloat ? 4 : 2); }

private:
    int fRate;
    int fChannels;
    bool fFloat;
    bool fRF64;
};
