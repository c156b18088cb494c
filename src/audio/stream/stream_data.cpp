#include "audio/stream/stream_data.h"

#include "audio/silence/generator_stream_data.h"
#include "classes/enums/enum_conv.h"  // TranslateText
#include "classes/model/instance_data.h"
#include "classes/system/system_info.h"  // GetTickCount64
#include "classes/threads/message_bus.h"
#include "classes/threads/simple_thread.h"  // CurrentExceptionText
#include "platform/audio/decode/decoder_factory.h"
#include "platform/audio/decode/stream_url.h"  // RedactUrl
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/channel_sources.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/mixer.h"
#include "platform/audio/engine/split.h"

#include <algorithm>

using namespace Qt::StringLiterals;
using namespace sendalon::audio;

namespace {

// Every living internet stream object, without references. Recursive: making an object under
// it releases the construction reference, and Release takes it.
std::recursive_mutex& RegistryMutex()
{
    static std::recursive_mutex mutex;
    return mutex;
}
std::vector<TBassHTTPStreamData*>& Registry()
{
    static std::vector<TBassHTTPStreamData*> list;
    return list;
}

constexpr std::int64_t kReadFrames = 1024;

}  // namespace

// ---------------------------------------------------------------------------------------------
// The process-wide list

Ref<IBassHTTPStreamData> GetBassHTTPStreamData(IInstanceData* iInstance, const QString& iURL,
                                               const THTTPStreamSettings& iSettings)
{
    std::lock_guard lock(RegistryMutex());
    for (TBassHTTPStreamData* data : Registry())
        if (data->GetURL() == iURL)
            // Safe: an object whose count reached 0 has left the list under this mutex.
            return Ref<IBassHTTPStreamData>(data);
    Ref<TBassHTTPStreamData> created = Create<TBassHTTPStreamData>(iInstance, iURL, iSettings);
    Registry().push_back(created.get());
    return Ref<IBassHTTPStreamData>(created.get());
}

int HTTPStreamDataCount()
{
    std::lock_guard lock(RegistryMutex());
    return int(Registry().size());
}

void TBassHTTPStreamData::Release() const noexcept
{
    // The check and the decrement happen under the list's mutex together, as do the lookups'
    // increments: two releases that each saw the other's reference could otherwise both pass
    // the check and leave a destroyed object in the list. The last release destroys the object
    // under the mutex too; its destruction takes no stream object's reference.
    std::lock_guard lock(RegistryMutex());
    if (RefCount() == 1) {
        auto& list = Registry();
        list.erase(std::remove(list.begin(), list.end(), this), list.end());
    }
    TUpdateObject::Release();
}

// ---------------------------------------------------------------------------------------------
// Internet streams

void TBassHTTPStreamData::DeclareClass(TClassDecl& c) { c.Queue(mqtThread).ChangeMessage(MSG_NONE); }

TBassHTTPStreamData::TBassHTTPStreamData(IInstanceData* iInstance, const QString& iURL,
                                         const THTTPStreamSettings& iSettings)
    : TUpdateObject(iInstance), fURL(iURL), fSettings(iSettings), fModule(GetBassAudioModule(iInstance))
{
    fConnection = Open();
    fFormat = fConnection->Format;
    fConnected = true;
}

TBassHTTPStreamData::~TBassHTTPStreamData()
{
    // A constructor that failed comes here directly.
    CloseConnection();
    std::lock_guard lock(fClientMutex);
    fClients.clear();
}

void TBassHTTPStreamData::AfterConstruction()
{
    TUpdateObject::AfterConstruction();
    // Under the lock the loss handler takes: the download thread may end and report before
    // ConnectChannel has returned.
    TUpdateScope update(*this);
    ConnectChannel(std::move(fConnection));
}

void TBassHTTPStreamData::BeforeDestruction()
{
    // The queue stops first: no reconnect runs from here on.
    TUpdateObject::BeforeDestruction();
    CloseConnection();
}

std::unique_ptr<TBassHTTPStreamData::TConnection> TBassHTTPStreamData::Open()
{
    auto connection = std::make_unique<TConnection>();
    UrlOptions options;
    options.connectTimeoutMs = fSettings.ConnectTimeoutMs;
    options.readTimeoutMs = fSettings.ReadTimeoutMs;
    try {
        connection->Decoder = OpenUrlDecoder(fURL, options);
    } catch (const std::exception& e) {
        throw EBassAudio(u"OpenUrlDecoder: %1"_s.arg(QString::fromUtf8(e.what())));
    }
    connection->Format = connection->Decoder->format();
    if (connection->Format.sampleRate <= 0 || connection->Format.channels <= 0)
        throw EBassAudio(u"OpenUrlDecoder: the stream has no audio format"_s);
    // The decoder calls this on the download thread, which ends before the object goes.
    connection->Decoder->setMetadataHandler([this](const QString& iTitle) { UpdateMetaData(iTitle); });
    // Opening reads ahead to learn the format and may pass the first metadata block before the
    // handler is there; the decoder keeps that title with its tags.
    connection->OpeningTitle = connection->Decoder->tags().value(u"title"_s);
    return connection;
}

std::shared_ptr<PushChannel> TBassHTTPStreamData::MakeFeed(const TClient& iClient, StreamFormat iFormat)
{
    const std::int64_t capacity
        = std::max<std::int64_t>(kReadFrames * 2, std::int64_t(iFormat.sampleRate) * fSettings.FeedCapacityMs / 1000);
    std::shared_ptr<PushChannel> feed = fModule->GetEngine().createPushChannel(iFormat, capacity);
    MixerChannelOptions options;
    options.autoFree = true;  // an ended feed leaves the client by itself
    BassCheck(u"addChannel"_s, iClient.Mixer->addChannel(feed, options));
    return feed;
}

void TBassHTTPStreamData::ConnectChannel(std::unique_ptr<TConnection> iConnection)
{
    if (!iConnection)
        return;
    {
        // Feeds and the connected state change together, so a client made meanwhile gets a
        // feed from exactly one side.
        std::lock_guard lock(fClientMutex);
        for (TClient& client : fClients)
            client.Feed = MakeFeed(client, iConnection->Format);
        std::lock_guard state(fStateMutex);
        fFormat = iConnection->Format;
        fConnected = true;
        fErrorMessage.clear();
    }
    if (!iConnection->OpeningTitle.isEmpty())
        UpdateMetaData(iConnection->OpeningTitle);
    fConnection = std::move(iConnection);
    TConnection* connection = fConnection.get();
    connection->Thread = std::thread([this, connection] { DownloadLoop(connection); });
}

void TBassHTTPStreamData::CloseConnection()
{
    std::unique_ptr<TConnection> connection = std::move(fConnection);
    if (!connection)
        return;
    connection->Stopping.store(true, std::memory_order_release);
    if (connection->Decoder)
        connection->Decoder->abort();
    if (connection->Thread.joinable())
        connection->Thread.join();
    connection->Decoder.reset();
}

void TBassHTTPStreamData::DownloadLoop(TConnection* iConnection)
{
    SetCurrentThreadName(u"StreamDownload"_s);
    std::vector<float> buffer(std::size_t(kReadFrames * iConnection->Format.channels));
    QString reason;
    while (!iConnection->Stopping.load(std::memory_order_acquire)) {
        std::int64_t frames = 0;
        try {
            frames = iConnection->Decoder->read(buffer.data(), kReadFrames);
        } catch (const std::exception& e) {
            reason = QString::fromUtf8(e.what());
            break;
        }
        if (frames <= 0)
            break;
        std::lock_guard lock(fClientMutex);
        for (TClient& client : fClients)
            if (client.Feed)
                // What does not fit is dropped: a client nobody pulls stays near the live edge.
                client.Feed->putData(buffer.data(), frames);
    }
    {
        // This thread is the feeds' producer, so it ends them.
        std::lock_guard lock(fClientMutex);
        for (TClient& client : fClients)
            if (client.Feed) {
                client.Feed->endOfData();
                client.Feed.reset();
            }
        std::lock_guard state(fStateMutex);
        fConnected = false;
    }
    if (!iConnection->Stopping.load(std::memory_order_acquire))
        if (IMessageDispatcher* dispatcher = Instance()->GetMessageDispatcher())
            dispatcher->PostMessage(GetMessageHandle(), GetObjectID(), MSG_BASS_EOF, TVariantArray {reason}, nullptr);
}

void TBassHTTPStreamData::UpdateMetaData(const QString& iTitle)
{
    if (IsDeleting())
        return;
    {
        std::lock_guard lock(fStateMutex);
        if (iTitle == fSongTitle)
            return;
        fSongTitle = iTitle;
    }
    NotifyObservers(MSG_STREAMDATA_SONGTITLE, TVariantArray {iTitle}, nullptr);
}

void TBassHTTPStreamData::Warn(const QString& iText)
{
    if (ISystemLog* log = Instance()->GetSystemLog())
        log->Log(lcWarning, iText);
}

void TBassHTTPStreamData::HandleMessage(const TMessageRec& iMessage)
{
    TUpdateObject::HandleMessage(iMessage);
    switch (iMessage.MessageType) {
    case MSG_BASS_EOF: {
        if (!fConnection)
            break;
        CloseConnection();
        fDisconnectTime = GetTickCount64();
        {
            std::lock_guard lock(fStateMutex);
            fConnected = false;
            fErrorMessage = TranslateText("Connection lost");
        }
        NotifyObservers(MSG_STREAMDATA_CONNECTIONLOST, TVariantArray {qint64(0)}, nullptr);
        PostDataMessageDelayed(GetMessageHandle(), fSettings.ReconnectIntervalMs, MSG_TRY_RECONNECT, {}, nullptr);
        Warn(TranslateText("Stream connection to %1 lost").arg(RedactUrl(fURL)));
        break;
    }
    case MSG_TRY_RECONNECT: {
        if (fConnection)
            break;
        try {
            ConnectChannel(Open());
            Warn(TranslateText("Reconnected to %1 after %2 milliseconds")
                     .arg(RedactUrl(fURL))
                     .arg(qint64(GetTickCount64() - fDisconnectTime)));
        } catch (...) {
            const QString message = CurrentExceptionText();
            CloseConnection();
            const qint64 elapsed = qint64(GetTickCount64() - fDisconnectTime);
            {
                std::lock_guard lock(fStateMutex);
                fConnected = false;
                fErrorMessage = message;
            }
            NotifyObservers(MSG_STREAMDATA_CONNECTIONLOST, TVariantArray {elapsed}, nullptr);
            PostDataMessageDelayed(GetMessageHandle(), fSettings.ReconnectIntervalMs, MSG_TRY_RECONNECT, {}, nullptr);
            Warn(TranslateText("Unable to reconnect to %1 after %2 milliseconds: %3")
                     .arg(RedactUrl(fURL))
                     .arg(elapsed)
                     .arg(message));
        }
        break;
    }
    default:
        break;
    }
}

TAudioChannel TBassHTTPStreamData::CreateClientStream()
{
    StreamFormat format;
    {
        std::lock_guard lock(fStateMutex);
        format = fFormat;
    }
    MixerOptions options;
    options.endsWithSources = false;  // silence while the connection is down
    TClient client;
    client.Mixer = fModule->GetEngine().createMixer(format, options);
    BassCheck(u"createMixer"_s, client.Mixer != nullptr);
    std::lock_guard lock(fClientMutex);
    // While connected the download thread is the feeds' producer; a feed made here gets its
    // first frames only after it is in the list, which the download thread reads under this
    // mutex.
    bool connected;
    StreamFormat current;
    {
        std::lock_guard state(fStateMutex);
        connected = fConnected;
        current = fFormat;
    }
    if (connected)
        client.Feed = MakeFeed(client, current);
    fClients.push_back(client);
    return client.Mixer;
}

void TBassHTTPStreamData::FreeClientStream(const TAudioChannel& iStream)
{
    TClient client;
    {
        std::lock_guard lock(fClientMutex);
        auto it = std::find_if(fClients.begin(), fClients.end(),
                               [&](const TClient& c) { return c.Mixer.get() == iStream.get(); });
        if (it == fClients.end())
            return;
        client = *it;
        fClients.erase(it);
    }
    if (client.Feed)
        client.Mixer->removeChannel(client.Feed.get());
}

QString TBassHTTPStreamData::GetDynamicTitle()
{
    std::lock_guard lock(fStateMutex);
    return fErrorMessage.isEmpty() ? fSongTitle : fErrorMessage;
}

bool TBassHTTPStreamData::IsActive()
{
    std::lock_guard lock(fStateMutex);
    return fConnected;
}

int TBassHTTPStreamData::GetClientCount()
{
    std::lock_guard lock(fClientMutex);
    return int(fClients.size());
}

// ---------------------------------------------------------------------------------------------
// Generators

namespace {

// A generator seen as stream data; it sends nothing, so observing it costs nothing.
class TGeneratorStreamData final : public TUpdateObject, public virtual IStreamData {
    SENDALON_CLASS(TGeneratorStreamData, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c) { c.ChangeMessage(MSG_NONE); }
    TGeneratorStreamData(IInstanceData* iInstance, Ref<IGeneratorStreamData> iGenerator)
        : TUpdateObject(iInstance), fGenerator(std::move(iGenerator))
    { }
    QString GetDescription() override { return fGenerator->GetDescription(); }
    TAudioChannel CreateClientStream() override { return fGenerator->CreateClientStream(); }
    void FreeClientStream(const TAudioChannel& iStream) override { fGenerator->FreeClientStream(iStream); }
    bool HasDynamicTitle() override { return fGenerator->HasDynamicTitle(); }
    QString GetDynamicTitle() override { return fGenerator->GetDynamicTitle(); }
    bool IsActive() override { return fGenerator->IsActive(); }

protected:
    ~TGeneratorStreamData() override = default;

private:
    const Ref<IGeneratorStreamData> fGenerator;
};

}  // namespace

Ref<IStreamData> CreateStreamData(IInstanceData* iInstance, const QString& iURL, int iPreferredSamplerate,
                                  const THTTPStreamSettings& iSettings)
{
    if (IsGeneratorURL(iURL))
        return Ref<IStreamData>(
            Create<TGeneratorStreamData>(iInstance, CreateGeneratorStreamData(iInstance, iURL, iPreferredSamplerate))
                .get());
    return Ref<IStreamData>(GetBassHTTPStreamData(iInstance, iURL, iSettings).get());
}

// ---------------------------------------------------------------------------------------------
// Record inputs

void TBassRecordStreamData::DeclareClass(TClassDecl& c) { c.ChangeMessage(MSG_NONE); }

TBassRecordStreamData::TBassRecordStreamData(IInstanceData* iInstance, IBassRecordDevice* iDevice)
    : TUpdateObject(iInstance), fDevice(iDevice)
{
    fDevice->AcquireDevice();
    fSuccess = true;
    fModule = GetBassAudioModule(iInstance);
}

TBassRecordStreamData::~TBassRecordStreamData()
{
    if (fSuccess)
        fDevice->ReleaseDevice();
}

QString TBassRecordStreamData::GetDescription() { return fDevice->GetDisplayName(); }

TAudioChannel TBassRecordStreamData::CreateClientStream()
{
    TAudioChannel stream = fDevice->CreateClientStream();
    if (auto* split = dynamic_cast<SplitChannel*>(stream.get()))
        if (const int prebuffer = fModule->GetDefaultRecordingPrebufferLength(); prebuffer > 0)
            PrerollSplitStream(*split, prebuffer);
    return stream;
}

void TBassRecordStreamData::FreeClientStream(const TAudioChannel& iStream) { fDevice->FreeClientStream(iStream); }
