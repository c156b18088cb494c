/*
 * Registers the concrete classes behind the file item, metadata, peak, loudness and automatic cue
 * interfaces with one factory, each under the interface ID by which it is asked for. The same call
 * installs the maker that gives the automatic file container its file items, and that maker goes
 * back to the factory of whichever instance it is handed.
 */
#include "analysis/metadata/metadata_handler.h"
#include "analysis/peaks/auto_cue.h"
#include "analysis/peaks/loudness_analyzer.h"
#include "analysis/peaks/peak_analyzer.h"
#include "app/factory/factory.h"
#include "audio/containers/auto_file_container_playlist_item.h"
#include "classes/model/instance_object.h"
#include "fileitems/fileitem/file_playlist_item.h"
#include "fileitems/import/file_import.h"

namespace {

// The decoding peak analyser as the factory makes it, with the instance's peak store when the GUI
// installed one.
class TFactoryPeakAnalyzer : public TBassPeakAnalyzer {
    SENDALON_CLASS(TFactoryPeakAnalyzer, TBassPeakAnalyzer)
public:
    // Known by this ID, which differs from the C++ class name.
    static void DeclareClass(TClassDecl& c) { c.ID("BassPeakAnalyzer"); }
    explicit TFactoryPeakAnalyzer(IInstanceData* iInstance) : TBassPeakAnalyzer(iInstance, InstancePeakDataService(iInstance).get()) {}

protected:
    ~TFactoryPeakAnalyzer() override = default;
};

}  // namespace

void RegisterFileItemClasses(IFactory* iFactory)
{
    if (!iFactory)
        return;
    const auto add = [iFactory](const QUuid& iGUID, const TClassInfo& iClass) {
        Ref<IFactoryClass> adapter = CreateAdapter(iClass);
        iFactory->RegisterClass(iGUID, adapter.get(), 0);
    };
    // Not offered for adding by hand: a file item comes from a file.
    add(IID_IPlaylistItem, TFilePlaylistItem::ClassInfo());
    add(IID_IMetadataHandler, TBassMetadataHandler::ClassInfo());
    add(IID_IPeakAnalyzer, TFactoryPeakAnalyzer::ClassInfo());
    add(IID_ILoudnessAnalyzer, TBassLoudnessAnalyzer::ClassInfo());
    add(IID_IAutoCueEngine, TBassAutoCueEngine::ClassInfo());

    // The lambda captures no factory, so running this for several instances ties the maker to none
    // of them.
    SetAutoFileItemMaker([](IInstanceData* iInstance, const QString& iFileName, const TFileImportTasks& iTasks) {
        IFactory* factory = FactoryOf(iInstance);
        if (!factory)
            throw EFactoryError(QStringLiteral("The instance has no factory"));
        // The factory's temporary result lives to the end of the statement, so the item is still
        // held while the new reference is made from its raw pointer.
        return Ref<IPlaylistItem>(factory->CreateFilePlaylistItem(iFileName, iTasks).get());
    });
}
