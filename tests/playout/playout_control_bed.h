#pragma once
// What the playback control's tests stand on: the players' bed (the program's instance, its
// audio module rendering offline, the cards the test pulls) with the routing nodes of the
// configured players of the playlist under test assigned to the cards, the program's recycle
// bin, a station clock that advances only with the frames the test pulls, and items of constant
// level whose lifetime is counted.
#include "playout_test_bed.h"

#include "classes/system/station_clock.h"
#include "playlist/playlist/recycle_bin.h"
#include "playout/control/playback_control.h"

#include <atomic>
#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace playouttest {

// An on-air source whose start raises, as one whose output device went away would; every attempt
// is counted.
class TStartFaultSource final : public TBassFileDataAudioSource {
    SENDALON_CLASS(TStartFaultSource, TBassFileDataAudioSource)
public:
    TStartFaultSource(IInstanceData* iInstance, IPlaylistItem* iItem, IFileData* iData,
                      std::shared_ptr<std::atomic<int>> iTries)
        : TBassFileDataAudioSource(iInstance, iItem, iData), fTries(std::move(iTries))
    { }
    void Start() override
    {
        ++*fTries;
        throw Exception(QStringLiteral("The output device went away"));
    }

protected:
    ~TStartFaultSource() override = default;

private:
    std::shared_ptr<std::atomic<int>> fTries;
};

// A cueable item in memory whose file can vanish, and whose instances are counted (a control
// that lets go of everything leaves none behind).
class TControlTestItem final : public audiotest::TMemoryFileItem {
    SENDALON_CLASS(TControlTestItem, audiotest::TMemoryFileItem)
public:
    static void DeclareClass(TClassDecl& c) { c.ID("PlayoutControlTestItem"); }
    static std::atomic<int>& Live()
    {
        static std::atomic<int> live {0};
        return live;
    }
    explicit TControlTestItem(IInstanceData* iInstance) : audiotest::TMemoryFileItem(iInstance) { ++Live(); }

    std::atomic<bool> Vanished {false};
    // While set, building an on-air source waits (at most a minute), as a slow file open would;
    // BuildsEntered counts the builds that got that far.
    std::atomic<bool> HoldBuilds {false};
    std::atomic<int> BuildsEntered {0};
    // While set, its on-air sources raise when started; StartsTried counts the attempts.
    std::atomic<bool> FailStarts {false};
    std::shared_ptr<std::atomic<int>> StartsTried = std::make_shared<std::atomic<int>>(0);

    Ref<IAudioSource> BuildSource(TAudioPurpose iPurpose) override
    {
        if (iPurpose == apOnAir) {
            ++BuildsEntered;
            const auto until = std::chrono::steady_clock::now() + std::chrono::minutes(1);
            while (HoldBuilds && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        if (Vanished)
            throw Exception(QStringLiteral("File not found: %1").arg(GetTitle()));
        if (iPurpose == apOnAir && FailStarts)
            return Ref<IAudioSource>(
                Create<TStartFaultSource>(Instance(), this, CreateFileData(iPurpose).get(), StartsTried).get());
        return audiotest::TMemoryFileItem::BuildSource(iPurpose);
    }

protected:
    ~TControlTestItem() override { --Live(); }
};

// The station's time: a fixed start plus the frames pulled so far.
class TFrameClock {
public:
    explicit TFrameClock(TDateTime iStart) : fStart(iStart) { }
    TDateTime Now() const { return fStart + double(fFrames.load()) / kRate / 86400.0; }
    void Advance(std::int64_t iFrames) { fFrames += iFrames; }
    std::int64_t Frames() const { return fFrames.load(); }
    // The station time at frame iFrame.
    TDateTime At(std::int64_t iFrame) const { return fStart + double(iFrame) / kRate / 86400.0; }

private:
    const TDateTime fStart;
    std::atomic<std::int64_t> fFrames {0};
};

class TControlBed {
public:
    static constexpr TDateTime kNoon = 46000.5;  // a day at noon

    // iIni: the configuration (part "Sendalon"); iPlayers: how many players of iPlaylist to route;
    // iLeaveOut: class names of program modules the station goes without.
    explicit TControlBed(const QByteArray& iIni = {}, int iPlaylist = 0, int iPlayers = 8, TDateTime iStart = kNoon,
                         const QStringList& iLeaveOut = {})
        : Clock(iStart), fClockOverride([this] { return Clock.Now(); }), Bed(iIni, iLeaveOut)
    {
        // The players the configuration has: the program declares no nodes for others.
        for (int p = 0; p < iPlayers && Bed.HasPlayer(iPlaylist, p); ++p)
            Bed.RoutePlayer(iPlaylist, p);
    }

    // Pulls the on-air card, moves the clock on and delivers the syncs the pull raised; how
    // many it delivered.
    int Pull(int iFrames, std::vector<float>* oOut = nullptr)
    {
        std::vector<float> frames = Bed.Air->Render(iFrames);
        Clock.Advance(iFrames);
        if (oOut)
            oOut->insert(oOut->end(), frames.begin(), frames.end());
        return Bed.Dispatch();
    }

    Ref<TControlTestItem> Item(const QString& iTitle, double iSeconds, float iLevel, double iStartNext = 0)
    {
        Ref<TControlTestItem> item = Create<TControlTestItem>(Bed.instance());
        item->Bytes = ConstantWav(std::int64_t(std::llround(iSeconds * kRate)), iLevel);
        item->SetTitle(iTitle);
        item->SetDuration(iSeconds);
        if (iStartNext > 0)
            item->SetCuePosition(ptStartNext, iStartNext);
        return item;
    }

    IPlaylist* RecycleBin() const { return dynamic_cast<IPlaylist*>(Bed.instance()->GetRecycleBin()); }

    TFrameClock Clock;

private:
    TStationClockOverride fClockOverride;

public:
    TPlayoutBed Bed;
};

// The state of the item at iIndex.
inline TPlaylistItemState StateOf(IPlaylist& iList, int iIndex) { return iList.GetMetadata(iIndex)->GetState(); }

}  // namespace playouttest
