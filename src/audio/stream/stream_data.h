#pragma once
// Where audio without a file of its own comes from: an internet stream or a record input.
// A stream data object is shared; every source that plays it gets a client stream of its own
// (a never-ending engine mixer fed from the one origin), so two players on one station open
// one connection.
//
// Internet streams (TBassHTTPStreamData): one object per URL in a process-wide list that
// holds no references. The connection is read by a download thread of the object, paced by the
// network itself, and written into every client's feed; a feed that nobody pulls drops what
// does not fit, so a client that starts later starts near the live position. When the
// connection ends the object reports the loss to its observers and tries again every second on
// its own queue thread for as long as it lives; the clients play silence meanwhile and resume
// by themselves. Its system log lines name the address and the items its clients play. Titles the station announces go to the observers as MSG_STREAMDATA_SONGTITLE.
//
// Thread rules: getters take a small state mutex, never the object's lock, so a reconnect in
// progress (which may wait for the network) holds no caller up. The download thread takes only
// the client mutex and the state mutex.
#include "audio/core/audio_intf.h"
#include "classes/model/update_object.h"
#include "platform/audio/decode/decoder.h"

#include <QtCore/QUuid>

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace sendalon::audio {
class Mixer;
class PushChannel;
}  // namespace sendalon::audio

inline constexpr QUuid IID_IStreamData {0x3F0C9A61, 0x52B4, 0x4E1D, 0x8A, 0x07, 0x6C, 0x21, 0xD9, 0x4B, 0x10, 0xE3};

class IStreamData : public virtual IUpdateObject {
public:
    // The origin: URL, device name.
    virtual QString GetDescription() = 0;
    // A new channel that plays the origin; the caller's until FreeClientStream.
    virtual TAudioChannel CreateClientStream() = 0;
    // Ignores a stream this object did not hand out.
    virtual void FreeClientStream(const TAudioChannel& iStream) = 0;
    virtual bool HasDynamicTitle() = 0;
    virtual QString GetDynamicTitle() = 0;
    // The origin can deliver audio now.
    virtual bool IsActive() = 0;
};

class IBassHTTPStreamData : public virtual IStreamData {
public:
    virtual QString GetURL() = 0;
};

// How internet streams are opened; tests shorten the times.
struct THTTPStreamSettings {
    int ConnectTimeoutMs = 5000;
    int ReadTimeoutMs = 10000;
    int ReconnectIntervalMs = 1000;
    // What a client's feed holds before the download drops frames for it.
    int FeedCapacityMs = 1000;
};

// The defaults above with what the instance's audio module sets in section "General"
// ("NetworkConnectionTimeout", "NetworkReadTimeout", "NetworkBuffer"); the defaults alone
// without a module.
THTTPStreamSettings InstanceHTTPStreamSettings(IInstanceData* iInstance);

class TBassHTTPStreamData : public TUpdateObject, public virtual IBassHTTPStreamData {
    SENDALON_CLASS(TBassHTTPStreamData, TUpdateObject)
public:
    // A queue with a thread of its own: the reconnects run there.
    static void DeclareClass(TClassDecl& c);

    // Opens the URL; EBassAudio "OpenUrlDecoder: <reason>" when it cannot be opened.
    TBassHTTPStreamData(IInstanceData* iInstance, const QString& iURL, const THTTPStreamSettings& iSettings);

    // Leaves the process-wide list under its mutex when the last reference goes, so a lookup
    // never finds an object whose destruction has begun; the destruction itself (which waits
    // for the download thread) runs after the mutex is let go.
    void Release() const noexcept override;

    QString GetURL() override { return fURL; }
    QString GetDescription() override { return fURL; }
    TAudioChannel CreateClientStream() override;
    void FreeClientStream(const TAudioChannel& iStream) override;
    bool HasDynamicTitle() override { return true; }
    // The reason of the current outage, else the last song title.
    QString GetDynamicTitle() override;
    bool IsActive() override;

    // Clients handed out and not freed. Any thread.
    int GetClientCount();
    // The item a client stream plays, by its title: the log lines about the connection name
    // the items it concerns besides the address. Any thread.
    void SetClientName(const TAudioChannel& iStream, const QString& iName);

protected:
    ~TBassHTTPStreamData() override;

    void AfterConstruction() override;
    void BeforeDestruction() override;
    // MSG_BASS_EOF from the download thread, MSG_TRY_RECONNECT from itself.
    void HandleMessage(const TMessageRec& iMessage) override;

private:
    struct TClient {
        std::shared_ptr<sendalon::audio::Mixer> Mixer;
        std::shared_ptr<sendalon::audio::PushChannel> Feed;  // null while disconnected
        QString Name;  // the item it plays, when its source said
    };
    // One open connection and the thread that reads it.
    struct TConnection {
        sendalon::audio::DecoderPtr Decoder;
        sendalon::audio::StreamFormat Format;
        QString OpeningTitle;  // the title the decoder met while the stream was opened
        std::thread Thread;
        std::atomic<bool> Stopping {false};
    };

    std::unique_ptr<TConnection> Open();
    // Feeds for every client, then the download thread.
    void ConnectChannel(std::unique_ptr<TConnection> iConnection);
    // Ends the download thread and lets the connection go. Not under the client mutex.
    void CloseConnection();
    void DownloadLoop(TConnection* iConnection);
    void UpdateMetaData(const QString& iTitle);
    std::shared_ptr<sendalon::audio::PushChannel> MakeFeed(const TClient& iClient,
                                                           sendalon::audio::StreamFormat iFormat);
    // The items of the clients, each once. Under the client mutex.
    QStringList ClientNamesLocked() const;
    // iText with iNames after it, or the items of the clients when iNames is null.
    void Warn(const QString& iText, const QStringList* iNames = nullptr);

    const QString fURL;
    const THTTPStreamSettings fSettings;
    Ref<IBassAudioModule> fModule;

    // The connection: changed on the queue thread (and the constructor), under the object's lock.
    std::unique_ptr<TConnection> fConnection;
    std::uint64_t fDisconnectTime = 0;

    mutable std::mutex fStateMutex;
    bool fConnected = false;
    QString fSongTitle;
    QString fErrorMessage;
    sendalon::audio::StreamFormat fFormat;  // of the last connection

    std::mutex fClientMutex;
    std::vector<TClient> fClients;
    // The items on the connection when the download thread saw it end, kept until a reconnect:
    // the playout may let them go as soon as the loss shows, before the warnings about the loss
    // and the failed reconnects are written.
    QStringList fNamesAtLoss;
    bool fListed = false;
};

// The shared object of iURL (compared exactly), opened when there is none. The list's mutex is
// held only to look up and to record: a new URL is opened without it (a station that does not
// answer may take the connect and read time-outs), and callers wanting that same URL meanwhile
// wait for that one attempt and share its object or its failure; every other URL goes on.
Ref<IBassHTTPStreamData> GetBassHTTPStreamData(IInstanceData* iInstance, const QString& iURL,
                                               const THTTPStreamSettings& iSettings = {});
// Objects in the process-wide list now (open, not connecting). Any thread.
int HTTPStreamDataCount();
// Callers waiting now for another caller's connect attempt to the same URL. Any thread.
int HTTPStreamDataWaiting();

// The stream data of iURL: a test-signal generator for "sine:" and "pink:" URLs (at
// iPreferredSamplerate unless the URL names a rate), else the shared internet stream, opened
// with iSettings or, without them, the instance's (InstanceHTTPStreamSettings).
Ref<IStreamData> CreateStreamData(IInstanceData* iInstance, const QString& iURL, int iPreferredSamplerate,
                                  const std::optional<THTTPStreamSettings>& iSettings = std::nullopt);

// The input of a record device: the device's own client stream, rewound by the audio module's
// recording pre-buffer so playback starts that much behind the live input.
class TBassRecordStreamData : public TUpdateObject, public virtual IStreamData {
    SENDALON_CLASS(TBassRecordStreamData, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    TBassRecordStreamData(IInstanceData* iInstance, IBassRecordDevice* iDevice);

    QString GetDescription() override;
    TAudioChannel CreateClientStream() override;
    void FreeClientStream(const TAudioChannel& iStream) override;
    bool HasDynamicTitle() override { return false; }
    QString GetDynamicTitle() override { return {}; }
    bool IsActive() override { return true; }

protected:
    ~TBassRecordStreamData() override;

private:
    Ref<IBassRecordDevice> fDevice;
    bool fSuccess = false;
    Ref<IBassAudioModule> fModule;
};
