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

#include <QtCore/QStringList>

#include <algorithm>
#include <condition_variable>
#include <exception>

using namespace Qt::StringLiterals;
using namespace sendalon::audio;

namespace {

// One URL in the process-wide list: connecting (no object yet) or open. Connecting happens
// outside the list's mutex, so a station that does not answer holds up only those who want
// that same station; they wait on the entry's outcome, everyone else goes on.
struct TRegistryEntry {
    QString URL;
    TBassHTTPStreamData* Data = nullptr;  // no reference; null while connecting and once gone
    bool Done = false;                    // the connect attempt has an outcome
    QString Error;                        // its failure, for those who waited on it
    int Waiting = 0;                      // callers waiting for that outcome
};

std::mutex& RegistryMutex()
{
    static std::mutex mutex;
    return mutex;
}
// Signalled whenever an entry gets its outcome.
std::condition_variable& RegistryChanged()
{
    static std::condition_variable changed;
    return changed;
}
std::vector<std::shared_ptr<TRegistryEntry>>& Registry()
{
    static std::vector<std::shared_ptr<TRegistryEntry>> list;
    return list;
}

constexpr std::int64_t kReadFrames = 1024;

}  // namespace

THTTPStreamSettings InstanceHTTPStreamSettings(IInstanceData* iInstance)
{
    THTTPStreamSettings settings;
    Ref<IBassAudioModule> module;
    try {
        module = GetBassAudioModule(iInstance);
    } catch (...) {
        return settings;
    }
    if (const int connect = module->GetNetworkConnectTimeoutMs(); connect > 0)
        settings.ConnectTimeoutMs = connect;
    if (const int read = module->GetNetworkReadTimeoutMs(); read > 0)
        settings.ReadTimeoutMs = read;
    if (const int buffer = module->GetNetworkBufferMs(); buffer > 0)
        settings.FeedCapacityMs = buffer;
    return settings;
}

// ---------------------------------------------------------------------------------------------
// The process-wide list

Ref<IBassHTTPStreamData> GetBassHTTPStreamData(IInstanceData* iInstance, const QString& iURL,
                                               const THTTPStreamSettings& iSettings)
{
    std::shared_ptr<TRegistryEntry> entry;
    {
        std::unique_lock lock(RegistryMutex());
        for (;;) {
            auto& list = Registry();
            auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e->URL == iURL; });
            if (it == list.end())
                break;
            const std::shared_ptr<TRegistryEntry> found = *it;
            if (found->Data)
                // Safe: an object whose count reached 0 has left the list under this mutex.
                return Ref<IBassHTTPStreamData>(found->Data);
            // Someone connects this URL now: share the outcome rather than a second connection.
            ++found->Waiting;
            RegistryChanged().wait(lock, [&] { return found->Done; });
            --found->Waiting;
            if (!found->Error.isEmpty())
                throw EBassAudio(found->Error);
            // Open, or already gone again: look once more.
        }
        entry = std::make_shared<TRegistryEntry>();
        entry->URL = iURL;
        Registry().push_back(entry);
    }

    Ref<TBassHTTPStreamData> created;
    QString error;
    std::exception_ptr failure;
    try {
        created = Create<TBassHTTPStreamData>(iInstance, iURL, iSettings);
    } catch (...) {
        failure = std::current_exception();
        error = CurrentExceptionText();
        if (error.isEmpty())
            error = u"OpenUrlDecoder: the stream could not be opened"_s;
    }
    {
        std::lock_guard lock(RegistryMutex());
        entry->Done = true;
        if (created) {
            entry->Data = created.get();
        } else {
            entry->Error = error;
            auto& list = Registry();
            list.erase(std::remove(list.begin(), list.end(), entry), list.end());
        }
    }
    RegistryChanged().notify_all();
    if (failure)
        std::rethrow_exception(failure);
    return Ref<IBassHTTPStreamData>(std::move(created));
}

int HTTPStreamDataCount()
{
    std::lock_guard lock(RegistryMutex());
    return int(std::count_if(Registry().begin(), Registry().end(), [](const auto& e) { return e->Data != nullptr; }));
}

int HTTPStreamDataWaiting()
{
    std::lock_guard lock(RegistryMutex());
    int waiting = 0;
    for (const auto& entry : Registry())
        waiting += entry->Waiting;
    return waiting;
}

void TBassHTTPStreamData::Release() const noexcept
{
    {
        // The check and a decrement that leaves the object alive happen under the list's mutex
        // together, as do the lookups' increments: two releases that each saw the other's
        // reference could otherwise both pass the check and leave a destroyed object in the
        // list.
        std::lock_guard lock(RegistryMutex());
        if (RefCount() != 1) {
            TUpdateObject::Release();
            return;
        }
        // The last reference: no lookup can find the object any more once it has left.
        auto& list = Registry();
        for (auto it = list.begin(); it != list.end(); ++it)
            if ((*it)->Data == this) {
                (*it)->Data = nullptr;
                list.erase(it);
                break;
            }
    }
    // The destruction ends the download thread and waits for it: outside the list's mutex, so
    // the teardown of one station never holds up another station's build or teardown.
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
        if (!iConnection->Stopping.load(std::memory_order_acquire))
            fNamesAtLoss = ClientNamesLocked();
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

QStringList TBassHTTPStreamData::ClientNamesLocked() const
{
    // One connection may feed several items (two players on one station): each is named once.
    QStringList names;
    for (const TClient& client : fClients)
        if (!client.Name.isEmpty() && !names.contains(client.Name))
            names << client.Name;
    return names;
}

void TBassHTTPStreamData::Warn(const QString& iText, const QStringList* iNames)
{
    ISystemLog* log = Instance()->GetSystemLog();
    if (!log)
        return;
    QStringList names;
    if (iNames) {
        names = *iNames;
    } else {
        // The items on it now, and those it fed when it was lost: a failed reconnect is still
        // about the item that went off air, even once the playout has let that item go.
        std::lock_guard lock(fClientMutex);
        names = ClientNamesLocked();
        for (const QString& name : fNamesAtLoss)
            if (!names.contains(name))
                names << name;
    }
    QString text = iText;
    if (!names.isEmpty())
        text += (names.size() == 1 ? u" (item \"%1\")"_s : u" (items \"%1\")"_s).arg(names.join(u"\", \""_s));
    log->Log(lcWarning, text);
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
        // Named as they were when the connection ended: the loss showed from then on, and the
        // playout may already have let the item on air go.
        QStringList names;
        {
            std::lock_guard lock(fClientMutex);
            names = fNamesAtLoss;
        }
        Warn(TranslateText("Stream connection to %1 lost").arg(RedactUrl(fURL)), &names);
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
            std::lock_guard lock(fClientMutex);
            fNamesAtLoss.clear();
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

void TBassHTTPStreamData::SetClientName(const TAudioChannel& iStream, const QString& iName)
{
    std::lock_guard lock(fClientMutex);
    for (TClient& client : fClients)
        if (client.Mixer.get() == iStream.get())
            client.Name = iName;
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
                                  const std::optional<THTTPStreamSettings>& iSettings)
{
    if (IsGeneratorURL(iURL))
        return Ref<IStreamData>(
            Create<TGeneratorStreamData>(iInstance, CreateGeneratorStreamData(iInstance, iURL, iPreferredSamplerate))
                .get());
    return Ref<IStreamData>(
        GetBassHTTPStreamData(iInstance, iURL, iSettings ? *iSettings : InstanceHTTPStreamSettings(iInstance)).get());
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
