/*
 * Keeps an encoded stream of the mix running to a streaming server and keeps the server's title
 * and the listener count up to date. The connect thread moves the state from connecting to
 * connected: it opens the server connection, starts an encoder process whose output goes to that
 * connection, and attaches a tap that hands the mix to the encoder. The stream's objects are
 * published and torn down under the object's update lock, while handshakes, listener requests and
 * title requests run without it on copies taken beforehand. Titles pass through a queue with its
 * own mutex to the title thread. The two server kinds supply the address, protocol, statistics
 * page, reply parsing and default charset.
 */
#include "streaming/cast/server_connection.h"

#include "classes/model/instance_data.h"
#include "classes/persist/field_table.h"
#include "classes/threads/simple_thread.h"
#include "playlist/item/variable_language.h"
#include "playlist/logs/now_playing_logger.h"
#include "playlist/playlist/playlist_intf.h"
#include "playlist/playlist/playlist_item_intf.h"
#include "classes/threads/message_bus.h"
#include "streaming/cast/flip_bit.h"
#include "streaming/cast/ogg_headers.h"
#include "streaming/connection/encoder_process.h"
#include "streaming/connection/pcm_tap.h"

#include <QtCore/QRegularExpression>

void TBaseShoutcastEncoderConnection::DeclareClass(TClassDecl& c)
{
    c.Add(PersistentFields<TBaseShoutcastEncoderConnection>());
}

void TBaseShoutcastEncoderConnection::DeclareFields(TFieldDecl<TBaseShoutcastEncoderConnection>& f)
{
    using C = TBaseShoutcastEncoderConnection;
    f.String(&C::fUser, "User", "").Change(cdECConnectionDetails);
    f.Password(&C::fPassword, "Password", "").Change(cdECConnectionDetails);
    f.String(&C::fLogFormat, "LogFormat", "");
    f.String(&C::fNotPlayingLogFormat, "NotPlayingLogFormat", "");
    f.OnOff(&C::fForwardMetadata, "ForwardMetadata", true);
    // In seconds; SetStreamTitle turns it into milliseconds. 0 sends titles without a delay.
    f.Integer(&C::fTitleUpdateDelay, "TitleUpdateDelay", 0);
    f.EnumSetList(&C::fIncludeItemTypes, "IncludeItemTypes", "All");
    f.Enum(&C::fCharset, "Charset", "Auto");
    f.OnOff(&C::fPublic, "Public", true).Change(cdECConnectionDetails);
    // In seconds. It is both the pause between connection attempts and the interval at which a
    // running stream is checked; ConnectThread waits at least 1 second whatever is set here.
    f.Integer(&C::fConnectDelay, "ConnectDelay", 5);
    // In seconds, counted from the moment a loss is noticed. 0 is honoured and retries at once.
    f.Integer(&C::fReconnectDelay, "ReconnectDelay", 10);
    f.OnOff(&C::fNoStreaming, "NoStreaming", false).Change(cdECConnectionDetails);
    f.Integer(&C::fFetchListenersInterval, "FetchListenersInterval", 5);
    f.OnOff(&C::fFlipBitSupport, "FlipBitSupport", false).Change(cdECConnectionDetails);
    // ConnectSequence raises values below 200 to 200 when it builds the tap, so a smaller setting
    // is stored but has no further effect.
    f.Integer(&C::fBufferMs, "BufferMs", 5000).Change(cdECConnectionDetails);
}

TBaseShoutcastEncoderConnection::TBaseShoutcastEncoderConnection(IInstanceData* iInstance)
    : TBaseBassEncEncoderConnection(iInstance)
{
}

TBaseShoutcastEncoderConnection::~TBaseShoutcastEncoderConnection() = default;

void TBaseShoutcastEncoderConnection::AfterConstruction()
{
    TBaseBassEncEncoderConnection::AfterConstruction();
    // What a new connection starts with (a stored one without these keys keeps the defaults).
    {
        TUpdateScope update(*this);
        fLogFormat = QStringLiteral("%a - %b");
        fFetchListenersInterval = 30;
    }
    // Remote commands ("FLIPBIT TRIGGER") reach every connection.
    Instance()->GetMessageDispatcher()->SubscribeToMessage(GetMessageHandle(), MSG_EXECUTE);
    // The threads call methods that are pure virtual in this class, such as GetServerAddress, so
    // they cannot be started from its constructor. They come last here so that the defaults and
    // the message subscription are in place before the first pass.
    fConnectThread = std::thread([this] { ConnectThread(); });
    fFetchListenersThread = std::thread([this] { FetchListenersThread(); });
    fTitleThread = std::thread([this] { TitleThread(); });
}

void TBaseShoutcastEncoderConnection::StopThreads()
{
    // The flag must be set before the signals: a woken thread looks at it to decide whether to
    // leave or to make another pass. The join then lasts until a network call in progress returns;
    // a listener request, for example, has a time-out of 10000 ms.
    fStop.store(true);
    fConnectWaiter.Signal();
    fListenersWaiter.Signal();
    fTitleCondition.notify_all();
    for (std::thread* thread : {&fConnectThread, &fFetchListenersThread, &fTitleThread})
        if (thread->joinable())
            thread->join();
}

void TBaseShoutcastEncoderConnection::BeforeDestruction()
{
    // Must run before the update lock below is taken. The threads take that lock themselves, so
    // joining them while holding it would never end.
    StopThreads();
    TBaseBassEncEncoderConnection::BeforeDestruction();
    TUpdateScope update(*this);
    StopStream();
}

bool TBaseShoutcastEncoderConnection::TWaiter::Wait(std::chrono::milliseconds iTimeout, const std::atomic<bool>& iStop)
{
    // Returns on a signal, on the time-out or on stopping, and the result tells only stopping
    // apart. A signal given before the wait began is still set and ends it at once; several
    // signals before one wait count as one.
    std::unique_lock lock(Mutex);
    Condition.wait_for(lock, iTimeout, [&] { return Signalled || iStop.load(); });
    Signalled = false;
    return !iStop.load();
}

void TBaseShoutcastEncoderConnection::TWaiter::Signal()
{
    {
        // Setting the flag under the mutex keeps a signal from falling between the waiter's check
        // of the flag and its going to sleep, where it would be missed until the time-out.
        std::lock_guard lock(Mutex);
        Signalled = true;
    }
    Condition.notify_all();
}

QString TBaseShoutcastEncoderConnection::GetDefaultCaption()
{
    return QStringLiteral("%1 - %2").arg(GetObjectClassID(), GetServerAddress());
}

QByteArray TBaseShoutcastEncoderConnection::EncodeText(const QString& iText)
{
    // Auto is resolved at each call, so the result follows the present format or stream ID. An
    // Icecast connection on Auto gives Latin-1 for MP3 and UTF-8 for Opus.
    TEncoderConnectionCharset charset = ReadField(fCharset);
    if (charset == EncoderTypes::eccsAuto)
        charset = GetDefaultCharset();
    return EncodeCharset(iText, charset == EncoderTypes::eccsLatin1);
}

QByteArray TBaseShoutcastEncoderConnection::GetContentType()
{
    // The result also decides in ConnectSequence whether Ogg header pages are watched, by
    // comparison with "audio/ogg". A custom stream whose MIME type is set to exactly that gets the
    // watch too.
    TReadScope read(*this);
    switch (fAudioFormat) {
    case EncoderTypes::sfMP3: return "audio/mpeg";
    case EncoderTypes::sfOggVorbis:
    case EncoderTypes::sfOpus:
    case EncoderTypes::sfFLAC: return "audio/ogg";
    default:
        // A server refuses a source without a content type; an unnamed custom stream goes as
        // plain bytes.
        return fMimeType.trimmed().isEmpty() ? QByteArray("application/octet-stream") : fMimeType.trimmed().toUtf8();
    }
}

TCastSettings TBaseShoutcastEncoderConnection::CollectSettings()
{
    // One lock over all fields gives a consistent set that the handshake can use after the lock is
    // gone. Mount and stream ID belong to the derived kinds and are added by ConnectSequence.
    TReadScope read(*this);
    TCastSettings settings;
    settings.Host = fHostname;
    settings.Port = fPort;
    settings.User = fUser;
    settings.Password = fPassword;
    settings.ContentType = GetContentType();
    settings.Name = EncodeText(fTitle);
    settings.Url = EncodeText(fURL);
    settings.Genre = EncodeText(fGenre);
    settings.Description = EncodeText(fDescription);
    settings.Aim = EncodeText(fAIM);
    settings.Irc = EncodeText(fIRC);
    settings.Icq = EncodeText(fICQ);
    settings.Bitrate = fBitrate;
    settings.Public = fPublic;
    return settings;
}

double TBaseShoutcastEncoderConnection::GetEncoderCpuSeconds()
{
    TReadScope read(*this);
    return fProcess ? fProcess->CpuSeconds() : 0.0;
}

std::int64_t TBaseShoutcastEncoderConnection::GetDroppedFrames()
{
    TReadScope read(*this);
    // StopStream moves a tap's count into fDroppedBefore when the tap goes, so the total survives
    // reconnects. With 4800 frames from earlier streams and 1200 from the running one this gives
    // 6000.
    return fDroppedBefore + (fStreamTap ? fStreamTap->FramesDropped() : 0);
}

std::int64_t TBaseShoutcastEncoderConnection::GetEncoderBytesIn()
{
    TReadScope read(*this);
    return fProcess ? fProcess->BytesIn() : 0;
}

std::int64_t TBaseShoutcastEncoderConnection::GetQueuedBytes()
{
    TReadScope read(*this);
    return fStreamTap ? std::int64_t(fStreamTap->Ring().Used()) : 0;
}

// Nothing is connected here. The connect thread wakes from its pause, finds the state on
// connecting and does the blocking work itself.
void TBaseShoutcastEncoderConnection::DoConnect() { fConnectWaiter.Signal(); }

void TBaseShoutcastEncoderConnection::StopStream()
{
    // Every part may be missing, so this can be called with no stream running and more than once.
    // The connection is closed before the process is stopped, because the process's output
    // callback sends through it.
    if (fClient)
        fClient->Close();
    if (fProcess)
        fProcess->Stop();
    fProcess.reset();
    fClient.reset();
    fFlipBit.reset();
    fOggHeaders.reset();
    if (fStreamTap) {
        // The tap is detached from the mix before its count is read, so the number added is its
        // last. Adding it and resetting the tap under the same lock keeps GetDroppedFrames from
        // counting it twice.
        SetTap(nullptr);
        fDroppedBefore += fStreamTap->FramesDropped();
    }
    fStreamTap.reset();
}

void TBaseShoutcastEncoderConnection::DoDisconnect()
{
    // Read before StopStream, which clears fProcess. Without a process, as with NoStreaming or
    // while still connecting, there is nothing to report as disconnected.
    const bool running = fProcess != nullptr;
    StopStream();
    if (running)
        LogText(SendalonTypes::lcInfo, QStringLiteral("Encoder disconnected from %1").arg(GetServerAddress()));
    SetListeners(0);
}

void TBaseShoutcastEncoderConnection::ConnectThread()
{
    // Each pass looks at the state under the lock, notes what is to be done, and does the slow
    // part (connecting or pausing) after the lock is released. Holding it longer would block
    // everything else that needs this object for the length of a handshake or a pause.
    TDropReporter drops;
    while (!fStop.load()) {
        int pauseSeconds = 5;
        bool lost = false;
        bool connecting = false;
        {
            TUpdateScope update(*this);
            pauseSeconds = fConnectDelay;
            if (fState == ecsConnected && !fNoStreaming) {
                if (!fProcess || !fProcess->IsActive()) {
                    // Taken before StopStream discards the process. Code 2 means the encoder had
                    // produced output before the loss, code 1 that it never produced any or that
                    // there is no process.
                    const int code = fProcess && fProcess->BytesOut() > 0 ? 2 : 1;
                    StopStream();
                    SetListeners(0);
                    // Back to connecting, not disconnected: this is what makes a later pass try
                    // again without anyone calling DoConnect.
                    SetState(ecsConnecting);
                    LogText(SendalonTypes::lcError, QStringLiteral("Lost encoder connection: error code %1. Reconnect in %2 seconds.")
                                                        .arg(code)
                                                        .arg(fReconnectDelay));
                    lost = true;
                    pauseSeconds = fReconnectDelay;
                } else if (fStreamTap) {
                    const std::int64_t dropped = drops.Due(*fStreamTap, std::chrono::steady_clock::now());
                    if (dropped > 0)
                        LogText(SendalonTypes::lcWarning,
                                QStringLiteral("Encoder connection %1: dropped %2 ms of audio, the encoder or the network does not keep up")
                                    .arg(GetServerAddress())
                                    .arg(dropped));
                }
            } else if (fState == ecsConnecting && fEnabled && fActive) {
                // With NoStreaming the connection counts as connected without a client, encoder or
                // tap, so the listener poll still runs. The check for a lost stream above leaves
                // this case out, since the absent process would look like a loss.
                if (fNoStreaming) {
                    SetState(ecsConnected);
                    fListenersWaiter.Signal();
                } else {
                    connecting = true;
                }
            }
        }
        if (lost) {
            // After a loss: the reconnect pause, then the next pass at once.
            if (!fConnectWaiter.Wait(std::chrono::seconds(std::max(0, pauseSeconds)), fStop))
                break;
            continue;
        }
        if (connecting) {
            try {
                // A failure leaves the state on connecting, so the next pass tries again after
                // ConnectDelay. The exception has to end here, because one that leaves a thread's
                // function terminates the program.
                ConnectSequence();
            } catch (...) {
                LogText(SendalonTypes::lcError, CurrentExceptionText());
            }
        }
        // The minimum of 1 second keeps a ConnectDelay of 0 from turning the loop into a busy one.
        // A signal, from DoConnect or from the end of the encoder, cuts the pause short.
        if (!fConnectWaiter.Wait(std::chrono::seconds(std::max(1, pauseSeconds)), fStop))
            break;
    }
}

void TBaseShoutcastEncoderConnection::ConnectSequence()
{
    // Works in three steps: copy the settings under the read lock, connect and start the encoder
    // without a lock, then publish the new stream under the update lock. Until the last step
    // everything is held in locals, so an exception on the way leaves the fields as they were.
    QString commandLine;
    QString address;
    TCastSettings settings;
    TCastProtocol protocol;
    int rate = 0;
    int bufferMs = 5000;
    std::shared_ptr<TFlipBitMarker> flipBit;
    {
        TReadScope read(*this);
        // The encoder's command line and the tap are built from this same rate; they must agree on
        // it, as the tap's samples are the encoder's input.
        rate = GetStreamSampleRate();
        commandLine = GetEncoderCommandLine(rate);
        address = GetServerAddress();
        settings = CollectSettings();
        protocol = GetProtocol();
        if (auto* icecast = dynamic_cast<TIcecastEncoderConnection*>(this))
            settings.Mount = icecast->GetMountPoint();
        if (auto* shoutcast = dynamic_cast<TShoutcastEncoderConnection*>(this))
            settings.StreamID = shoutcast->GetStreamID();
        bufferMs = std::max(200, int(fBufferMs));
        // The marker parses MPEG audio frames; other formats are left alone.
        if (fFlipBitSupport && fAudioFormat == EncoderTypes::sfMP3)
            flipBit = std::make_shared<TFlipBitMarker>();
    }
    std::shared_ptr<TOggHeaderWatch> oggHeaders;
    if (settings.ContentType == "audio/ogg")
        oggHeaders = std::make_shared<TOggHeaderWatch>();
    LogText(SendalonTypes::lcInfo, QStringLiteral("Encoder connecting to %1").arg(address));
    auto client = std::make_shared<TCastClient>();
    // Comes before the encoder is started, so a refused or unreachable server costs no process
    // start.
    client->Connect(settings, protocol, address);
    auto tap = std::make_shared<TPcmTap>(rate, 2, bufferMs);
    std::unique_ptr<TStreamEncoderProcess> process;
    try {
        // The callback holds its own references to the client, the marker and the watch, so they
        // stay alive for it even after StopStream has reset the fields.
        process = std::make_unique<TStreamEncoderProcess>(
            commandLine,
            [this, client, flipBit, oggHeaders](char* iData, std::size_t iSize) {
                // Works on the buffer in place and therefore has to come before the send.
                if (flipBit)
                    flipBit->Process(iData, iSize);
                // False reports the sink as failed, which is how a broken server connection ends
                // the encoder.
                if (!client->Send(iData, iSize))
                    return false;
                // Fed after the send succeeded, so that HeadersSent speaks of pages handed to the
                // connection and not of pages still to be sent. A title released earlier could
                // reach the server in the middle of the headers.
                if (oggHeaders)
                    oggHeaders->Feed(iData, iSize);
                fBytesSent.fetch_add(std::int64_t(iSize), std::memory_order_relaxed);
                return true;
            },
            [this](int iReason) {
                LogText(SendalonTypes::lcWarning, iReason == TStreamEncoderProcess::ENCODER_SINK_FAILED ? QStringLiteral("Encoder connection died")
                                                                                                  : QStringLiteral("Encoder process died"));
                // The callback tears nothing down; it wakes the connect thread, which checks the
                // process under the lock. If the encoder ends before the stream is published
                // below, the signal stays set and the connect thread's next wait returns at once.
                fConnectWaiter.Signal();
            });
    } catch (...) {
        // The client is already connected at this point, so it is closed here before the error
        // goes on to ConnectThread, which logs it.
        client->Close();
        throw;
    }
    process->StartFeeding(tap);
    TUpdateScope update(*this);
    if (fState != ecsConnecting || !fEnabled || !fActive) {
        // Turned off during the handshake: the new stream goes again.
        client->Close();
        process->Stop();
        return;
    }
    // The fields change together under one lock, so the title thread cannot see the new process
    // with the client, header watch or settings of an earlier stream.
    fClient = client;
    fProcess = std::move(process);
    fStreamTap = tap;
    fFlipBit = flipBit;
    fOggHeaders = oggHeaders;
    // Titles go out with the settings the stream was opened with, even if the configuration has
    // been edited since.
    fStreamSettings = settings;
    SetTap(tap);
    SetState(ecsConnected);
    // A restarted stream gets the last title again, as the server would otherwise have none until
    // the next item. On the first connection there is none yet.
    if (!fMetadata.isEmpty())
        QueueTitle(fMetadata);
    // Wakes the listener thread so that the first count does not wait for the rest of its
    // interval.
    fListenersWaiter.Signal();
    LogText(SendalonTypes::lcInfo, QStringLiteral("Encoder established connection to %1").arg(address));
}

void TBaseShoutcastEncoderConnection::FetchListenersThread()
{
    while (!fStop.load()) {
        int count = 0;
        int pause = 30;
        bool fetch = false;
        QString host;
        int port = 0;
        QString user;
        QString password;
        QString address;
        QByteArray target;
        bool basicAuth = false;
        {
            TReadScope read(*this);
            // When not connected, or when counting is off, no request is made. In the second case
            // the count of 0 is still stored below, which clears an earlier number.
            fetch = fState == ecsConnected && fCountListeners;
            pause = std::max(1, int(fFetchListenersInterval));
            if (fetch) {
                host = fHostname;
                port = fPort;
                user = fUser.isEmpty() ? QStringLiteral("source") : fUser;
                password = fPassword;
                address = GetServerAddress();
                target = GetListenersTarget(basicAuth);
            }
        }
        if (fetch) {
            try {
                // An empty user makes HttpGet leave out the login. That is the Shoutcast case,
                // where the password is already part of the target.
                const THttpReply reply = HttpGet(host, port, target, basicAuth ? user : QString(), password, 10000);
                // Thrown to reach the handler below, so a refusal, a network error and an
                // unreadable reply are all logged as warnings and give a count of 0.
                if (reply.Status != 200)
                    throw ENetError(QStringLiteral("the server answered %1").arg(reply.Status));
                count = ParseListeners(reply.Body);
            } catch (...) {
                LogText(SendalonTypes::lcWarning,
                        QStringLiteral("Error fetching listener data for %1: %2").arg(address, CurrentExceptionText()));
                count = 0;
            }
        }
        {
            // A fetch that ends after the connection went down must not bring back the count its
            // end cleared: the count is taken only while still connected, under the same lock.
            TUpdateScope update(*this);
            if (fState == ecsConnected)
                SetListeners(count);
        }
        if (!fListenersWaiter.Wait(std::chrono::seconds(pause), fStop))
            break;
    }
}

void TBaseShoutcastEncoderConnection::QueueTitle(const QString& iTitle)
{
    {
        // SetStreamTitle and ConnectSequence come here holding the object's lock, so the order is
        // object lock first, then fTitleMutex. TitleThread keeps to it by releasing fTitleMutex
        // before it takes the object's lock; taking them the other way round could deadlock.
        std::lock_guard lock(fTitleMutex);
        fTitles.push_back(iTitle);
    }
    fTitleCondition.notify_all();
}

void TBaseShoutcastEncoderConnection::TitleThread()
{
    // Takes one title per pass, in the order queued. Later titles wait while one is held back for
    // header pages, and a title whose stream ends meanwhile is dropped.
    while (!fStop.load()) {
        QString title;
        {
            std::unique_lock lock(fTitleMutex);
            fTitleCondition.wait(lock, [&] { return fStop.load() || !fTitles.empty(); });
            if (fStop.load())
                break;
            title = fTitles.front();
            fTitles.pop_front();
        }
        TCastSettings settings;
        TCastProtocol protocol;
        QString address;
        QByteArray encoded;
        // A title sent while an Ogg stream's header pages are still going out breaks the mount
        // on the server: it waits for the first audio page (an encoder fed silence may take a
        // while to write one).
        bool ready = false;
        while (!fStop.load()) {
            {
                TReadScope read(*this);
                ready = fState == ecsConnected && fProcess && (!fOggHeaders || fOggHeaders->HeadersSent());
                // Leaves the loop for two reasons, the stream being ready or being gone; the test
                // of ready after the loop tells them apart. Otherwise the state is looked at again
                // every 20 ms, with the lock released in between.
                if (fState != ecsConnected || !fProcess || ready)
                    break;
            }
            std::unique_lock lock(fTitleMutex);
            fTitleCondition.wait_for(lock, std::chrono::milliseconds(20), [&] { return fStop.load(); });
        }
        if (!ready)
            continue;
        {
            TReadScope read(*this);
            // The lock was released after the loop, so the stream may have ended since; the state
            // has to be checked again before its settings are used.
            if (fState != ecsConnected || !fProcess)
                continue;
            settings = fStreamSettings;
            // The protocol the client ended up with can differ from the configured one, because an
            // Icecast connection set to PUT falls back to SOURCE when the server refuses PUT.
            protocol = fClient ? fClient->UsedProtocol() : GetProtocol();
            address = GetServerAddress();
            encoded = EncodeText(title);
        }
        try {
            // Sent without the object's lock, since the request can block. A title that fails is
            // logged and not tried again.
            SendCastTitle(settings, protocol, encoded, address);
        } catch (...) {
            LogText(SendalonTypes::lcWarning, CurrentExceptionText());
        }
    }
}

void TBaseShoutcastEncoderConnection::SetStreamTitle(const QString& iTitle, bool iImmediately)
{
    TUpdateScope update(*this);
    if (!iImmediately && fTitleUpdateDelay > 0) {
        // Seconds become milliseconds in 64 bits and are capped to what an int holds: 30 gives
        // 30000, while 3000000 would give 3000000000 and becomes 2147483647. The title comes back
        // through HandleMessage. One sent immediately in the meantime does not cancel it, so the
        // delayed title still follows.
        PostDataMessageDelayed(GetMessageHandle(), int(std::min<std::int64_t>(std::int64_t(fTitleUpdateDelay) * 1000, INT32_MAX)),
                               MSG_ENCODERCONNETION_TITLEUPDATE, TVariantArray{QVariant(iTitle)}, nullptr);
        return;
    }
    // Titles that come while no stream runs are lost; the last one sent goes again after a
    // reconnect.
    if (fState != ecsConnected || !fProcess)
        return;
    // Remembered only for titles accepted while a stream runs; ConnectSequence queues this one
    // again after a reconnect.
    fMetadata = iTitle;
    QueueTitle(iTitle);
}

void TBaseShoutcastEncoderConnection::HandleMessage(const TMessageRec& iMessage)
{
    TBaseBassEncEncoderConnection::HandleMessage(iMessage);
    if (iMessage.MessageType == MSG_EXECUTE && !iMessage.Data.isEmpty() && iMessage.Data[0].toString() == QStringLiteral("FLIPBIT TRIGGER")) {
        // The marker exists only for an MP3 stream started with FlipBitSupport on; other
        // connections ignore the command.
        if (fFlipBit && fState == ecsConnected)
            fFlipBit->Trigger();
        return;
    }
    if (iMessage.MessageType == MSG_ENCODERCONNETION_TITLEUPDATE && !iMessage.Data.isEmpty()) {
        // What counts is the state when the delay is over, not when the title was posted. A title
        // delayed across a reconnect goes to the new stream, and one that arrives with no stream
        // running is dropped.
        if (fState == ecsConnected && fProcess) {
            fMetadata = iMessage.Data[0].toString();
            QueueTitle(fMetadata);
        }
    }
}

void TBaseShoutcastEncoderConnection::DoItemStart(const TLoggingEventAndStats& iEvent)
{
    // An empty format switches off titles from item starts; relayed titles and the "not playing"
    // text have their own settings.
    if (fLogFormat.isEmpty())
        return;
    // "%+b" and the like look at what comes after the started item on air, as far as its types
    // update the title at all. The list is gathered from the playback control's copy of its
    // next items and owns none of them.
    const TExpandVariablesContext context = TExpandVariablesContext::FromLoggingEvent(iEvent.Event);
    if (const Ref<IPlaylist> items = FollowingItemsOf(Instance(), iEvent.Event.Item.get(), GetLogItemTypes())) {
        SetStreamTitle(ExpandLoggingTemplate(Instance(), context, items.get(), fLogFormat), false);
        return;
    }
    // Without the language's following items, the started item alone.
    SetStreamTitle(ExpandTemplate(Instance(), context, iEvent.Event.Item.get(), fLogFormat), false);
}

void TBaseShoutcastEncoderConnection::DoCurrentTitle(const TLoggingEventAndStats& iEvent)
{
    if (fForwardMetadata)
        SetStreamTitle(iEvent.Event.CurrentTitle, false);
}

void TBaseShoutcastEncoderConnection::DoNotPlaying(const TLoggingEventAndStats& iEvent)
{
    // No item is playing, so the template is expanded without one.
    if (!fNotPlayingLogFormat.isEmpty())
        SetStreamTitle(ExpandTemplate(Instance(), TExpandVariablesContext::FromLoggingEvent(iEvent.Event), nullptr,
                                      fNotPlayingLogFormat),
                       false);
}

// ---------------------------------------------------------------------------------------------

void TShoutcastEncoderConnection::DeclareClass(TClassDecl& c)
{
    c.ID("Shoutcast").Description("Shoutcast").Add(PersistentFields<TShoutcastEncoderConnection>());
}

void TShoutcastEncoderConnection::DeclareFields(TFieldDecl<TShoutcastEncoderConnection>& f)
{
    f.String(&TShoutcastEncoderConnection::fStreamID, "StreamID", "").Change(cdECConnectionDetails);
}

TShoutcastEncoderConnection::TShoutcastEncoderConnection(IInstanceData* iInstance)
    : TBaseShoutcastEncoderConnection(iInstance)
{
}

QString TShoutcastEncoderConnection::GetServerAddress()
{
    TReadScope read(*this);
    // With port 8000 the address ends in ":8000", and with stream ID 2 in ":8000,2".
    return fStreamID.isEmpty() ? QStringLiteral("%1:%2").arg(fHostname).arg(fPort)
                               : QStringLiteral("%1:%2,%3").arg(fHostname).arg(fPort).arg(fStreamID);
}

QByteArray TShoutcastEncoderConnection::GetListenersTarget(bool& oBasicAuth)
{
    TReadScope read(*this);
    oBasicAuth = false;
    // The password travels in the query, so it is percent-encoded: "a&b" becomes "a%26b", where a
    // bare "&" would start another parameter. No basic login is needed then.
    QByteArray target = "/admin.cgi?pass=" + PercentEncodeToBytes(fPassword.toLatin1()) + "&mode=viewxml";
    if (!fStreamID.isEmpty())
        target += "&sid=" + fStreamID.toLatin1();
    return target;
}

int TShoutcastEncoderConnection::ParseListeners(const QByteArray& iReply)
{
    static const QRegularExpression pattern(QStringLiteral("<CURRENTLISTENERS>(\\d+)</CURRENTLISTENERS>"),
                                            QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(iReply));
    bool ok = false;
    const int count = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
    // ok stays false both when the element is missing and when its digits do not fit an int, so
    // either raises the exception instead of passing as 0 listeners.
    if (!ok)
        throw Exception(QStringLiteral("Cannot find CURRENTLISTENERS node in XML: %1").arg(QString::fromUtf8(iReply.left(200))));
    return count;
}

TEncoderConnectionCharset TShoutcastEncoderConnection::GetDefaultCharset()
{
    // Used when Charset is Auto: Latin-1 without a stream ID, UTF-8 with one.
    return ReadField(fStreamID).isEmpty() ? EncoderTypes::eccsLatin1 : EncoderTypes::eccsUTF8;
}

void TIcecastEncoderConnection::DeclareClass(TClassDecl& c)
{
    c.ID("Icecast").Description("Icecast").Add(PersistentFields<TIcecastEncoderConnection>());
}

void TIcecastEncoderConnection::DeclareFields(TFieldDecl<TIcecastEncoderConnection>& f)
{
    f.String(&TIcecastEncoderConnection::fMount, "Mount", "").Change(cdECConnectionDetails);
    f.String(&TIcecastEncoderConnection::fSourceMethod, "SourceMethod", "PUT").Change(cdECConnectionDetails);
}

TIcecastEncoderConnection::TIcecastEncoderConnection(IInstanceData* iInstance)
    : TBaseShoutcastEncoderConnection(iInstance)
{
}

QString TIcecastEncoderConnection::GetMountPoint()
{
    const QString mount = ReadField(fMount);
    // Makes sure of exactly the leading slash the address and the statistics request rely on:
    // "live" becomes "/live", "/live" stays, and an empty setting becomes "/".
    return mount.startsWith(QLatin1Char('/')) ? mount : QLatin1Char('/') + mount;
}

QString TIcecastEncoderConnection::GetServerAddress()
{
    TReadScope read(*this);
    // No separator stands before the mount, because GetMountPoint always begins with a slash.
    return QStringLiteral("%1:%2%3").arg(fHostname).arg(fPort).arg(GetMountPoint());
}

TCastProtocol TIcecastEncoderConnection::GetProtocol()
{
    // Any value other than "SOURCE" in any case, an empty one included, means PUT.
    return ReadField(fSourceMethod).compare(QStringLiteral("SOURCE"), Qt::CaseInsensitive) == 0 ? TCastProtocol::IcecastSource
                                                                                               : TCastProtocol::IcecastPut;
}

QByteArray TIcecastEncoderConnection::GetListenersTarget(bool& oBasicAuth)
{
    oBasicAuth = true;
    // The slash is encoded as well, so "/live" is sent as "%2Flive". The credentials go by basic
    // login and not in the query.
    return "/admin/listclients?mount=" + PercentEncodeToBytes(GetMountPoint().toUtf8());
}

int TIcecastEncoderConnection::ParseListeners(const QByteArray& iReply)
{
    static const QRegularExpression pattern(QStringLiteral("<Listeners>(\\d+)</Listeners>"), QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = pattern.match(QString::fromUtf8(iReply));
    bool ok = false;
    const int count = match.hasMatch() ? match.captured(1).toInt(&ok) : 0;
    // As for Shoutcast, a missing element and a number too large for an int both end in the
    // exception, which the listener thread logs.
    if (!ok)
        throw Exception(QStringLiteral("Cannot find Listeners node in XML: %1").arg(QString::fromUtf8(iReply.left(200))));
    return count;
}

TEncoderConnectionCharset TIcecastEncoderConnection::GetDefaultCharset()
{
    const TBassStreamingFormat format = ReadField(fAudioFormat);
    // Used when Charset is Auto: MP3 and custom streams get Latin-1, the other formats UTF-8.
    return format == EncoderTypes::sfMP3 || format == EncoderTypes::sfCustom ? EncoderTypes::eccsLatin1 : EncoderTypes::eccsUTF8;
}
