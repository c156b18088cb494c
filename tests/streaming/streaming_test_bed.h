#pragma once
// What the streaming tests stand on: the instance the program's start-up makes (its makers,
// seams, classes and modules, the encoder module among them, nothing registered by hand) in a
// temporary folder, its audio module rendering offline with the silent output paced by a manual
// clock, so that a test moves station time itself (as fast as the encoders keep up, or at the
// pace of the clock on a pump thread when a real server or player listens).
#include "app/instance/instance.h"
#include "audio/module/bass_audio_module.h"
#include "playlist/logs/now_playing_logger.h"
#include "streaming/mixer/streaming_encoder.h"
#include "../net_test_support.h"

#include <QtCore/QByteArray>
#include <QtCore/QMap>
#include <QtCore/QStringList>

#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <thread>

class TEncoderModule;
namespace startuptest {
class TStartupInstance;
}

namespace streamtest {

class TStreamingBed {
public:
    // iConfigParts: configuration parts written before the instance starts (name -> ini text).
    // iEncoderModule: the station has the program's encoder module (off: a station that goes
    // without it). iPlayout: the instance runs as the playout (else as a configuration run).
    explicit TStreamingBed(const QMap<QString, QByteArray>& iConfigParts = {}, bool iEncoderModule = true,
                           bool iPlayout = true);
    ~TStreamingBed();
    TStreamingBed(const TStreamingBed&) = delete;
    TStreamingBed& operator=(const TStreamingBed&) = delete;

    TInstanceData* instance() const;
    // The program's audio module; its encoder module (null when the station goes without it).
    TBassAudioModule* module() const;
    TEncoderModule* encoderModule() const;
    QString root() const;

    // Station time moved by iMs, the silent output pulled for it (in steps of 100 ms).
    void Advance(int iMs);
    // Milliseconds the clock has moved.
    std::int64_t NowMs() const;
    // A thread that moves the clock at the pace of the wall clock until StopRealTime.
    void StartRealTime();
    void StopRealTime();

    // An item going on air through the logger: hold the ticket while it plays.
    Ref<ILoggingTicket> StartItem(const QString& iArtist, const QString& iTitle, std::uint8_t iRegion = 0);
    Ref<IPlaylistItem> MakeItem(const QString& iArtist, const QString& iTitle);

    QStringList LogTexts(SendalonTypes::TLogCategory iCategory) const;
    QStringList AllLogTexts() const;

private:
    struct TImpl;
    std::unique_ptr<TImpl> f;
};

// Waits (polling) until iCondition holds; false after iTimeoutMs.
bool WaitFor(const std::function<bool()>& iCondition, int iTimeoutMs);

// A channel of endless sine at iLevel (linear peak), two channels.
TAudioChannel MakeTone(sendalon::audio::Engine& iEngine, int iSampleRate, double iFrequency, float iLevel, int iChannels = 2);

// Runs a program; its exit code, and its standard output in oOutput.
int RunProgram(const QString& iProgram, const QStringList& iArguments, QByteArray* oOutput = nullptr, int iTimeoutMs = 30000);

}  // namespace streamtest
