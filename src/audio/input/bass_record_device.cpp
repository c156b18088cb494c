/*
 * Counts the uses of a physical input so that it is acquired once, however many clients read from
 * it. The first use takes the input's channel and puts the level meter and the DSP chain on it;
 * the last one removes both before the input is given back. CreateClientStream pairs a use with a
 * split stream, and FreeClientStream ends both. The recorder owns such a stream for its whole life
 * and empties it on its own thread. The device's state changes inside update scopes, which nest
 * because the stream methods call AcquireDevice and ReleaseDevice while holding one.
 */
#include "audio/input/bass_record_device.h"

#include "app/filedata/file_data.h"
#include "audio/dsp/bass_dsp_plugin_list.h"
#include "audio/source/bass_level_info.h"
#include "classes/config/config_values.h"
#include "classes/model/instance_data.h"
#include "classes/threads/simple_thread.h"
#include "platform/audio/engine/audio_toolbox.h"
#include "platform/audio/engine/engine.h"
#include "platform/audio/engine/split.h"

#include <algorithm>
#include <cassert>

using sendalon::audio::Channel;
using sendalon::audio::SplitChannel;

namespace {

const QString kBassPart = QStringLiteral("bass");

}  // namespace

// ---------------------------------------------------------------------------------------------

TBassRecordDevice::TBassRecordDevice(IInstanceData* iInstance, Ref<IRecordDeviceAccess> iParentDevice,
                                     int iChannelOffset, int iChannelCount, int iRegionCount, bool iSlaveMode,
                                     QString iDeviceClass, QString iID, QString iDisplayName, QString iSummary,
                                     int iSortOrder)
    : TBaseAudioDevice(iInstance, std::move(iDeviceClass), std::move(iID), std::move(iDisplayName), std::move(iSummary),
                       iSortOrder),
      fParentDevice(std::move(iParentDevice)),
      fChannelOffset(iChannelOffset),
      fChannelCount(iChannelCount),
      fRegionCount(iRegionCount),
      fSlaveMode(iSlaveMode)
{
    // Testing for a zero region count first keeps the modulus from dividing by zero. Six channels
    // in two regions pass, with three channels each; five in two are refused.
    if (iRegionCount <= 0 || iChannelCount <= 0 || iChannelCount % iRegionCount != 0)
        throw Exception(QStringLiteral("A record device of %1 channels cannot have %2 regions")
                            .arg(iChannelCount)
                            .arg(iRegionCount));
    // The other methods use the parent without testing it, so a null one has to stop here.
    if (!fParentDevice)
        throw Exception(QStringLiteral("A record device needs the input it records from"));
    // The chain shares the device's lock; it is attached while the input runs.
    Ref<TBassStreamDSPPluginList> chain = Create<TBassStreamDSPPluginList>(iInstance, false);
    chain->SetSharedLock(ObjectMutex());
    Ref<IConfigValuesList> config = iInstance->GetConfig()->ReadMultiSectionValues(
        kBassPart, DeviceDSPChainSections(TAudioDeviceType::adtRecording, GetID()));
    chain->SetConfig(config.get());
    fDSPPlugins = chain;
}

// However many uses are outstanding, the input is given back once, because only the first use
// acquired it.
TBassRecordDevice::~TBassRecordDevice()
{
    fClientStreams.clear();
    if (fParentChannel) {
        // Dropped while still in use (a client that never freed its stream): the input is
        // given back all the same.
        fDSPPlugins->Detach();
        fParentLevelInfo.reset();
        fParentChannel.reset();
        fParentDevice->ReleaseRecordDevice();
    }
}

Ref<IStreamDSPPluginList> TBassRecordDevice::GetDSPPlugins() { return fDSPPlugins; }

// The count rises last, so a failure leaves it at 0 and the next caller tries the whole start
// again.
void TBassRecordDevice::AcquireDevice()
{
    TUpdateScope update(*this);
    if (fUseCount == 0) {
        // Stands outside the try block: if the acquisition itself fails, there is nothing to
        // release.
        TAudioChannel channel = fParentDevice->AcquireRecordDevice();
        try {
            // Thrown inside the try block, because the input has been acquired by now and must be
            // released even though it gave no channel.
            if (!channel)
                throw EBassAudio(QStringLiteral("The physical input of %1 gave no channel").arg(GetID()));
            fParentFormat = channel->format();
            fParentLevelInfo = Ref<ILevelInfo>(Create<TBassLevelInfo>(Instance(), channel, LEVEL_METER_PRIORITY).get());
            fDSPPlugins->Attach(channel);
        } catch (...) {
            // This also runs when Attach was never reached, so Detach has to accept a chain that
            // is not attached.
            fDSPPlugins->Detach();
            fParentLevelInfo.reset();
            fParentDevice->ReleaseRecordDevice();
            throw;
        }
        // Set only after every step has succeeded. A non-null channel therefore means that the
        // input is held, which is what the destructor relies on.
        fParentChannel = std::move(channel);
    }
    ++fUseCount;
}

void TBassRecordDevice::ReleaseDevice()
{
    TUpdateScope update(*this);
    assert(fUseCount > 0);
    // With assertions disabled, a surplus release ends here and the count cannot go negative.
    if (fUseCount <= 0)
        return;
    if (--fUseCount > 0)
        return;
    fDSPPlugins->Detach();
    // The meter leaves the channel before the input goes.
    fParentLevelInfo.reset();
    fParentChannel.reset();
    fParentDevice->ReleaseRecordDevice();
}

int TBassRecordDevice::GetUseCount()
{
    TReadScope read(*this);
    return fUseCount;
}

int TBassRecordDevice::GetSamplerate()
{
    TReadScope read(*this);
    // The format keeps the values of the last run after a release, so the channel tells whether
    // the device is open.
    if (!fParentChannel)
        throw Exception(QStringLiteral("Device is not open"));
    return fParentFormat.sampleRate;
}

TSampleFormat TBassRecordDevice::GetSampleFormat()
{
    TReadScope read(*this);
    if (!fParentChannel)
        throw Exception(QStringLiteral("Device is not open"));
    // The engine's channels carry float samples only.
    return TSampleFormat::sfFloat;
}

Ref<ILevelInfo> TBassRecordDevice::GetLevelInfo() { return Ref<ILevelInfo>(this); }

void TBassRecordDevice::GetLevels(std::vector<float>& oLevels)
{
    TReadScope read(*this);
    oLevels.clear();
    if (!fParentLevelInfo)
        return;
    std::vector<float> parent;
    fParentLevelInfo->GetLevels(parent);
    // An input exactly as wide as the range is passed on as it stands, without applying the
    // offset.
    if (int(parent.size()) == fChannelCount) {
        oLevels = std::move(parent);
        return;
    }
    // Channels the input does not have stay at 0. With offset 2 and count 2, an input of four
    // levels yields levels 2 and 3; an input of three yields level 2 and 0.0.
    oLevels.assign(std::size_t(fChannelCount), 0.0f);
    for (int channel = 0; channel < fChannelCount; ++channel) {
        const std::size_t source = std::size_t(fChannelOffset + channel);
        if (source < parent.size())
            oLevels[std::size_t(channel)] = parent[source];
    }
}

TAudioChannel TBassRecordDevice::CreateClientStream()
{
    TUpdateScope update(*this);
    // Comes first because the split is made from the parent channel, which exists only while the
    // device is in use.
    AcquireDevice();
    try {
        std::vector<int> map;
        // The map stays empty when the range is the whole input. Offset 2 and count 2 on a
        // four-channel input give {2, 3}.
        if (fChannelOffset != 0 || fChannelCount != fParentFormat.channels) {
            for (int channel = 0; channel < fChannelCount; ++channel)
                map.push_back(fChannelOffset + channel);
        }
        std::shared_ptr<SplitChannel> stream
            = fParentChannel->engine().createSplitChannel(fParentChannel, std::move(map), fSlaveMode);
        sendalon::audio::BassCheck(QStringLiteral("createSplitChannel"), stream != nullptr);
        fClientStreams.push_back(stream);
        return stream;
    } catch (...) {
        ReleaseDevice();
        throw;
    }
}

void TBassRecordDevice::FreeClientStream(const TAudioChannel& iStream)
{
    TUpdateScope update(*this);
    auto it = std::find_if(fClientStreams.begin(), fClientStreams.end(),
                           [&](const std::shared_ptr<SplitChannel>& iClient) { return iClient == iStream; });
    // A stream that is not in the list, such as one already freed, is ignored, so each stream
    // gives back its use once at most.
    if (it == fClientStreams.end())
        return;
    fClientStreams.erase(it);
    ReleaseDevice();
}

Ref<IFileDataRecorder> TBassRecordDevice::RecordToFileData(IWritableFileData* iFileData)
{
    return Ref<IFileDataRecorder>(Create<TBassFileDataRecorder>(Instance(), this, iFileData).get());
}

// ---------------------------------------------------------------------------------------------

TBassFileDataRecorder::TBassFileDataRecorder(IInstanceData* iInstance, IBassRecordDevice* iDevice,
                                             IWritableFileData* iFileData)
    : TUpdateObject(iInstance), fDevice(iDevice), fFileData(iFileData)
{
    // Outside the try block, since a failure here leaves no stream to free.
    fStream = fDevice->CreateClientStream();
    try {
        // The preroll is set before the thread starts, because the thread begins reading at once.
        if (auto* split = dynamic_cast<SplitChannel*>(fStream.get()))
            sendalon::audio::PrerollSplitStream(*split, PREROLL_MS);
        fFormat = fStream->format();
        sendalon::audio::BassCheck(QStringLiteral("format"), fFormat.sampleRate > 0 && fFormat.channels > 0);
        // Widened to 64 bits before multiplying. 48000 Hz in stereo gives 48000 * 2 * 4 = 384000
        // bytes per second.
        fBytesPerSecond = std::int64_t(fFormat.sampleRate) * fFormat.channels * std::int64_t(sizeof(float));
        fPullThread = std::make_unique<TSimpleThread>(
            true, [this] { PullThreadProc(); }, QStringLiteral("BassFileDataRecorder PullThread"));
        // Started last: the thread uses the stream and the format without a lock.
        fPullThread->Start();
    } catch (...) {
        fPullThread.reset();
        fDevice->FreeClientStream(fStream);
        throw;
    }
}

TBassFileDataRecorder::~TBassFileDataRecorder()
{
    // The thread reads the stream through this object, so it must have ended before the stream is
    // freed.
    fPullThread.reset();
    if (fStream)
        fDevice->FreeClientStream(fStream);
}

TSampleFormat TBassFileDataRecorder::GetSampleFormat() { return TSampleFormat::sfFloat; }

double TBassFileDataRecorder::GetDuration()
{
    // At 384000 bytes per second, 960000 bytes written make 2.5 seconds.
    return fBytesPerSecond > 0 ? double(GetBytesWritten()) / double(fBytesPerSecond) : 0.0;
}

void TBassFileDataRecorder::PullThreadProc()
{
    Channel& stream = *fStream;
    // 20 ms at 48000 Hz are 960 frames. The minimum of 1 matters: with a chunk of 0, an empty read
    // would count as a full one and the loop would never wait.
    const std::int64_t chunkFrames = std::max<std::int64_t>(stream.secondsToFrames(CHUNK_MS / 1000.0), 1);
    std::vector<float> buffer(std::size_t(chunkFrames) * std::size_t(fFormat.channels));
    while (!TSimpleThread::CurrentTerminated()) {
        const std::int64_t frames = stream.read(buffer.data(), chunkFrames);
        fPullRounds.fetch_add(1, std::memory_order_relaxed);
        if (frames > 0) {
            const std::int64_t bytes = stream.framesToBytes(frames);
            fFileData->Append(buffer.data(), int(bytes));
            // Counted after the append, so the reported size never runs ahead of what the file
            // data was given.
            fBytesWritten.fetch_add(bytes, std::memory_order_acq_rel);
        }
        // A full chunk means more may be waiting: read on at once. Otherwise the stream is
        // drained, and the thread waits for the input's next block, waking at once when the
        // recorder goes.
        if (frames < chunkFrames)
            TSimpleThread::WaitForCurrentEvent(IDLE_WAIT_MS);
    }
}
