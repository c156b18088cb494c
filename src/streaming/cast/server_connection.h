#pragma once
// The connections that push the encoder mix to an outside streaming server (Shoutcast,
// Icecast). A connect thread starts the encoder and the server connection, checks it every
// ConnectDelay seconds and reconnects ReconnectDelay seconds after a loss; a listener thread
// polls the server's statistics; a title thread sends stream titles (item starts, relayed
// titles, "not playing"), so that no network call runs on a message thread.
//
// Passwords reach the server and nothing else: no log line or error text holds them.
#include "streaming/connection/bassenc_connection.h"
#include "streaming/cast/source_client.h"

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>

using EncoderTypes::TEncoderConnectionCharset;

class TStreamEncoderProcess;
class TFlipBitMarker;
class TOggHeaderWatch;

inline constexpr QUuid IID_IBaseShoutcastEncoderConnection{0x03F966D1, 0xBC06, 0x4F89, 0xAB, 0x61, 0xB9, 0xFC, 0x2A, 0x88, 0x13, 0x4F};

class IBaseShoutcastEncoderConnection : public virtual IBassEncEncoderConnection {
public:
    virtual int GetTitleUpdateDelay() = 0;
    virtual void SetTitleUpdateDelay(int iValue) = 0;
    virtual TPlaylistItemTypes GetIncludeItemTypes() = 0;
    virtual void SetIncludeItemTypes(const TPlaylistItemTypes& iValue) = 0;
};

class TBaseShoutcastEncoderConnection : public TBaseBassEncEncoderConnection, public virtual IBaseShoutcastEncoderConnection {
    SENDALON_CLASS(TBaseShoutcastEncoderConnection, TBaseBassEncEncoderConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TBaseShoutcastEncoderConnection>& f);

    explicit TBaseShoutcastEncoderConnection(IInstanceData* iInstance);

    int GetTitleUpdateDelay() override { return ReadField(fTitleUpdateDelay); }
    void SetTitleUpdateDelay(int iValue) override { WriteField(fTitleUpdateDelay, std::int32_t(iValue), cdECGeneral); }
    TPlaylistItemTypes GetIncludeItemTypes() override { return ReadField(fIncludeItemTypes); }
    void SetIncludeItemTypes(const TPlaylistItemTypes& iValue) override { WriteField(fIncludeItemTypes, iValue, cdECGeneral); }
    void SetStreamTitle(const QString& iTitle, bool iImmediately) override;

    // What the server-specific kinds fill in.
    virtual QString GetServerAddress() = 0;
    virtual TCastProtocol GetProtocol() = 0;
    // Path and query of the statistics page, and whether it authenticates by basic login.
    virtual QByteArray GetListenersTarget(bool& oBasicAuth) = 0;
    // EParseError-like Exception when the reply lacks the count.
    virtual int ParseListeners(const QByteArray& iReply) = 0;
    virtual TEncoderConnectionCharset GetDefaultCharset() = 0;

    QString GetDefaultCaption() override;
    // The text in the connection's charset (Charset, or the kind's default when Auto).
    QByteArray EncodeText(const QString& iText);
    QByteArray GetContentType();
    // The last title sent (sent again after every reconnect).
    QString GetMetadata() { return ReadField(fMetadata); }
    // The encoder's CPU seconds so far; 0 without one.
    double GetEncoderCpuSeconds();
    // Audio the hand-over had to drop since the connection was made, in frames.
    std::int64_t GetDroppedFrames();
    std::int64_t GetBytesSent() const noexcept { return fBytesSent.load(std::memory_order_relaxed); }
    // PCM bytes the current encoder took, and bytes waiting for it in the hand-over.
    std::int64_t GetEncoderBytesIn();
    std::int64_t GetQueuedBytes();

protected:
    ~TBaseShoutcastEncoderConnection() override;
    void AfterConstruction() override;
    void BeforeDestruction() override;
    void DoConnect() override;
    void DoDisconnect() override;
    TPlaylistItemTypes GetLogItemTypes() override { return fIncludeItemTypes; }
    void DoItemStart(const TLoggingEventAndStats& iEvent) override;
    void DoCurrentTitle(const TLoggingEventAndStats& iEvent) override;
    void DoNotPlaying(const TLoggingEventAndStats& iEvent) override;
    void HandleMessage(const TMessageRec& iMessage) override;

    TCastSettings CollectSettings();

    QString fUser;
    QString fPassword;
    QString fLogFormat;
    QString fNotPlayingLogFormat;
    bool fForwardMetadata = true;
    std::int32_t fTitleUpdateDelay = 0;
    TPlaylistItemTypes fIncludeItemTypes = TPlaylistItemTypes::All();
    TEncoderConnectionCharset fCharset = EncoderTypes::eccsAuto;
    bool fPublic = true;
    std::int32_t fConnectDelay = 5;
    std::int32_t fReconnectDelay = 10;
    bool fNoStreaming = false;
    std::int32_t fFetchListenersInterval = 5;
    bool fFlipBitSupport = false;
    // The bounded hand-over between mix and encoder, in milliseconds of audio.
    std::int32_t fBufferMs = 5000;

private:
    struct TWaiter {
        std::mutex Mutex;
        std::condition_variable Condition;
        bool Signalled = false;
        // False when stopping.
        bool Wait(std::chrono::milliseconds iTimeout, const std::atomic<bool>& iStop);
        void Signal();
    };
    void ConnectThread();
    void FetchListenersThread();
    void TitleThread();
    void ConnectSequence();
    // Under the lock: ends the running stream.
    void StopStream();
    void QueueTitle(const QString& iTitle);
    void StopThreads();

    QString fMetadata;
    std::unique_ptr<TStreamEncoderProcess> fProcess;
    std::shared_ptr<TCastClient> fClient;
    std::shared_ptr<TPcmTap> fStreamTap;
    std::shared_ptr<TFlipBitMarker> fFlipBit;
    // Ogg streams only: titles wait until the stream's header pages are out.
    std::shared_ptr<TOggHeaderWatch> fOggHeaders;
    TCastSettings fStreamSettings;
    std::atomic<bool> fStop{false};
    std::atomic<std::int64_t> fBytesSent{0};
    std::int64_t fDroppedBefore = 0;  // frames the taps of earlier streams dropped
    TWaiter fConnectWaiter;
    TWaiter fListenersWaiter;
    std::mutex fTitleMutex;
    std::condition_variable fTitleCondition;
    std::deque<QString> fTitles;
    std::thread fConnectThread;
    std::thread fFetchListenersThread;
    std::thread fTitleThread;
};

// The two server kinds as scripts and the configuration pages tell them apart; their own
// settings (StreamID, Mount) are reached through the configuration.
inline constexpr QUuid IID_IShoutcastEncoderConnection{0x7B913521, 0xBBA0, 0x44DC, 0xBC, 0x1F, 0x84, 0x17, 0x21, 0xED, 0xC3, 0x64};
inline constexpr QUuid IID_IIcecastEncoderConnection{0x9921B5DB, 0xCB22, 0x4FA3, 0xAA, 0xCB, 0x7E, 0x77, 0xC0, 0x45, 0xE6, 0xD8};

class IShoutcastEncoderConnection : public virtual IBaseShoutcastEncoderConnection {};
class IIcecastEncoderConnection : public virtual IBaseShoutcastEncoderConnection {};

class TShoutcastEncoderConnection : public TBaseShoutcastEncoderConnection, public virtual IShoutcastEncoderConnection {
    SENDALON_CLASS(TShoutcastEncoderConnection, TBaseShoutcastEncoderConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TShoutcastEncoderConnection>& f);
    explicit TShoutcastEncoderConnection(IInstanceData* iInstance);

    QString GetServerAddress() override;
    TCastProtocol GetProtocol() override { return TCastProtocol::ShoutcastV1; }
    QByteArray GetListenersTarget(bool& oBasicAuth) override;
    int ParseListeners(const QByteArray& iReply) override;
    TEncoderConnectionCharset GetDefaultCharset() override;
    TBassStreamingFormats GetAllowedAudioFormats() override { return {EncoderTypes::sfMP3, EncoderTypes::sfCustom}; }
    QString GetStreamID() { return ReadField(fStreamID); }

protected:
    ~TShoutcastEncoderConnection() override = default;
    QString fStreamID;
};

class TIcecastEncoderConnection : public TBaseShoutcastEncoderConnection, public virtual IIcecastEncoderConnection {
    SENDALON_CLASS(TIcecastEncoderConnection, TBaseShoutcastEncoderConnection)
public:
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TIcecastEncoderConnection>& f);
    explicit TIcecastEncoderConnection(IInstanceData* iInstance);

    QString GetMountPoint();
    QString GetServerAddress() override;
    TCastProtocol GetProtocol() override;
    QByteArray GetListenersTarget(bool& oBasicAuth) override;
    int ParseListeners(const QByteArray& iReply) override;
    TEncoderConnectionCharset GetDefaultCharset() override;

protected:
    ~TIcecastEncoderConnection() override = default;
    QString fMount;
    // "PUT" (falls back to SOURCE when the server refuses PUT) or "SOURCE".
    QString fSourceMethod;
};
