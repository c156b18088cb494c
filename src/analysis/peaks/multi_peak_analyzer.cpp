/*
 * Combines the peaks of several playlist items into one curve and picks the kind of analyser for
 * an item. CreatePeakAnalyzer hands the container analyser a factory that calls CreatePeakAnalyzer
 * again, so nested containers become a tree of analysers. Requests for data run down that tree
 * with shifted offsets, and MSG_DATA_READY travels back up through HandleMessage.
 */
#include "analysis/peaks/multi_peak_analyzer.h"

#include "audio/mux/aggregated_playlist_item.h"
#include "audio/mux/multi_playlist.h"
#include "audio/silence/silence_playlist_item.h"
#include "classes/model/instance_data.h"
#include "classes/texts/value_text.h"
#include "classes/threads/message_types.h"

#include <algorithm>

void TMultiPeakAnalyzer::DeclareClass(TClassDecl& c) { c.Queue(mqtDefault).ChangeMessage(MSG_NONE); }

TMultiPeakAnalyzer::TMultiPeakAnalyzer(IInstanceData* iInstance, IMultiPlaylist* iPlaylist,
                                       const TPeakAnalyzerFactory& iFactory)
    : TUpdateObject(iInstance)
{
    // The read lock keeps count and entries consistent while the factory runs. The factory may
    // throw, so the lock is released on that path too.
    iPlaylist->BeginRead();
    try {
        for (int i = 0; i < iPlaylist->GetCount(); ++i) {
            const TMultiPlaylistEntry entry = iPlaylist->GetEntry(i);
            fAnalyzers.push_back({entry.Item, entry.Offset, iFactory(entry.Item.get())});
        }
    } catch (...) {
        iPlaylist->EndRead();
        throw;
    }
    iPlaylist->EndRead();
    // Observing starts only when the list is complete. If the factory throws earlier, the
    // destructor does not run, and no analyser is left with this object's handle.
    for (const auto& info : fAnalyzers)
        if (info.Analyzer)
            info.Analyzer->AddObserver(GetMessageHandle());
}

TMultiPeakAnalyzer::~TMultiPeakAnalyzer()
{
    for (const auto& info : fAnalyzers)
        if (info.Analyzer)
            info.Analyzer->RemoveObserver(GetMessageHandle());
}

bool TMultiPeakAnalyzer::GetData(double iOffset, long double iResolution, TSingleArray& oData)
{
    BeginUpdate();
    bool result = true;
    try {
        std::vector<TSingleArray> parts;
        // An item placed at 30 s that is asked for 40 s gets offset 10; asked for 25 s it gets -5,
        // so analysers must accept negative offsets. The call stands before "&& result" so that
        // every item is asked, and can start loading, even after one has reported incomplete data.
        for (const auto& info : fAnalyzers) {
            TSingleArray part(oData.size(), 0.0f);
            if (info.Analyzer)
                result = info.Analyzer->GetData(iOffset - info.Offset, iResolution, part) && result;
            // Added for an item without an analyser too, as silence, because the loop below pairs
            // parts and items by index.
            parts.push_back(std::move(part));
        }
        std::fill(oData.begin(), oData.end(), 0.0f);
        for (std::size_t k = 0; k < fAnalyzers.size(); ++k) {
            // The gain is read at each request, so a changed amplification shows without new
            // analysis. A peak of 0.8 at -6 dB counts as about 0.4 and loses to an overlapping
            // 0.5.
            const float gain = DBToLinear(float(fAnalyzers[k].Item->GetAmplification()));
            for (std::size_t j = 0; j < oData.size(); ++j)
                oData[j] = std::max(oData[j], parts[k][j] * gain);
        }
    } catch (...) {
        EndUpdate();
        throw;
    }
    EndUpdate();
    return result;
}

void TMultiPeakAnalyzer::ClearCache()
{
    BeginUpdate();
    for (const auto& info : fAnalyzers)
        if (info.Analyzer)
            info.Analyzer->ClearCache();
    EndUpdate();
}

void TMultiPeakAnalyzer::HandleMessage(const TMessageRec& iMessage)
{
    if (iMessage.MessageType == MSG_DATA_READY)
        NotifyObservers(MSG_DATA_READY, TVariantArray(), Ref<IInterface>());
    else
        TUpdateObject::HandleMessage(iMessage);
}

Ref<IPeakAnalyzer> CreatePeakAnalyzer(IInstanceData* iInstance, IPlaylistItem* iItem, IPeakDataService* iService)
{
    // Gives a linear level, so 0 dB becomes 1.0. A missing configuration or an unreadable value
    // yields the default.
    auto level = [&](const QString& iKey, double iDefault) {
        double db = iDefault;
        if (IConfiguration* config = iInstance->GetConfig()) {
            try {
                db = config->ReadFloat(QStringLiteral("Sendalon"), QStringLiteral("PeakAnalyzer"), iKey, iDefault);
            } catch (const std::exception&) {
                db = iDefault;
            }
        }
        return DBToLinear(float(db));
    };
    Ref<IPeakAnalyzer> result;
    try {
        if (iItem && iItem->AsFile())
            result = Ref<IPeakAnalyzer>(Create<TBassPeakAnalyzer>(iInstance, iService).get());
        else if (auto* aggregated = dynamic_cast<IAggregatedPlaylistItem*>(iItem)) {
            int errors = 0;
            Ref<IMultiPlaylist> list = aggregated->GetMultiPlaylist(nullptr, errors);
            // The lambda may hold plain pointers because the constructor calls the factory only
            // while it runs and does not keep it.
            result = Ref<IPeakAnalyzer>(
                Create<TMultiPeakAnalyzer>(iInstance, list.get(), [iInstance, iService](IPlaylistItem* iSub) {
                    return CreatePeakAnalyzer(iInstance, iSub, iService);
                }).get());
        } else if (dynamic_cast<ISilencePlaylistItem*>(iItem))
            result = Ref<IPeakAnalyzer>(
                Create<TDummyPeakAnalyzer>(iInstance, level(QStringLiteral("SilenceLevel"), -200)).get());
        // Inside the try block, so an item that fails to initialise ends at the default level just
        // like one of an unknown kind.
        if (result)
            result->Initialize(iItem);
    } catch (const std::exception&) {
        result = nullptr;
    }
    if (!result) {
        result
            = Ref<IPeakAnalyzer>(Create<TDummyPeakAnalyzer>(iInstance, level(QStringLiteral("DefaultLevel"), 0)).get());
        // Also reached with a null item, which the dummy analyser takes as a duration of 0.
        result->Initialize(iItem);
    }
    return result;
}
