/*
 * Implements a playlist item that plays a file or address, with an optional backup file and an
 * optional cached copy. Opening runs in stages: the stored names are expanded and one is chosen to
 * play, the data or source is opened through the file manager or directly, and on failure the
 * backup gets one attempt. Building a source can also search cue points and set the amplification
 * from measured levels, which are kept with the item and saved beside its declared fields. Slow
 * work such as downloading and analysing is kept outside the item's own scopes, with results
 * written back afterwards.
 */
#include "fileitems/fileitem/file_playlist_item.h"

#include "analysis/metadata/metadata_intf.h"
#include "analysis/peaks/auto_cue.h"
#include "analysis/peaks/loudness_analyzer.h"
#include "app/factory/factory.h"
#include "app/filedata/file_data.h"
#include "app/filemanager/file_manager.h"
#include "app/instance/instance.h"
#include "audio/wav/silence_file_data.h"
#include "classes/enums/enum_conv.h"
#include "classes/files/file_tools.h"
#include "classes/json/document_tree.h"
#include "classes/persist/progress.h"
#include "classes/texts/value_text.h"
#include "classes/xml/sxml.h"
#include "classes/xml/strings.h"

#include <QtCore/QFileInfo>

#include <mutex>

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

namespace {

const QString kLevels = u"Levels"_s;
// The position of a key is also its index in fLevels, which is otherwise indexed by TLevelType, so
// both orders have to agree.
const std::array<QString, 3> kLevelKeys{u"Peak"_s, u"TruePeak"_s, u"Loudness"_s};

// Guards the three process-wide hooks below, which are shared by all file items and can be
// replaced while another thread is opening a file.
std::mutex gHooksMutex;
TFileNameExpander gExpander;
std::function<std::int64_t()> gWaitNow;
std::function<void()> gWaitSleep;

// Returns a copy, so the expander runs after the mutex is released and may take its time or even
// replace the hooks without a deadlock.
TFileNameExpander Expander()
{
    std::lock_guard lock(gHooksMutex);
    return gExpander;
}

bool IsLocal(const QString& iName) { return GetFileLocationKind(iName) == flkLocal; }

// Opens the name to play; when that fails and the item has a backup file, logs why and opens
// the backup instead (iOpen's second argument tells it is the backup). No second fallback.
template <class F>
auto WithBackupFallback(IInstanceData* iInstance, const TFilePlaylistItem::TResolvedNames& iNames, F&& iOpen)
{
    // The whole of iOpen is covered, including work it does after the file is open. Exceptions of
    // types not derived from Exception pass straight through without trying the backup.
    try {
        return iOpen(iNames.EffectiveFilename, false);
    } catch (const Exception& e) {
        // Without a backup the original exception is passed on unchanged, and nothing is logged
        // here.
        if (iNames.BackupFilename.isEmpty())
            throw;
        iInstance->GetSystemLog()->Log(
            lcWarning, FormatPercentS(TranslateText("Error opening %s: %s. Trying backup file: %s"),
                                      {iNames.Filename, e.Message(), iNames.BackupFilename}));
        return iOpen(iNames.BackupFilename, true);
    }
}

}  // namespace

void SetFileNameExpander(TFileNameExpander iExpander)
{
    std::lock_guard lock(gHooksMutex);
    gExpander = std::move(iExpander);
}

void TFilePlaylistItem::SetDownloadWaitClock(std::function<std::int64_t()> iNow, std::function<void()> iSleep)
{
    // Both functions change under one lock, so a reader never pairs the clock of one call with the
    // sleep of another.
    std::lock_guard lock(gHooksMutex);
    gWaitNow = std::move(iNow);
    gWaitSleep = std::move(iSleep);
}

// ---------------------------------------------------------------------------------------------

void TFilePlaylistItem::DeclareClass(TClassDecl& c)
{
    c.ID("File").Description("File").Add<ItemCategoryAttribute>(picFile).Add(PersistentFields<TFilePlaylistItem>());
}

void TFilePlaylistItem::DeclareFields(TFieldDecl<TFilePlaylistItem>& f)
{
    // The measured levels and the in-memory data are not declared here. The load, save and assign
    // methods at the end handle the levels by hand, and the assign method also carries the data
    // over; a new member left out of this list needs the same care.
    f.String(&TFilePlaylistItem::fFilename, "Filename", "").Filter(pidFilename).Change(cdPIItemData);
    f.String(&TFilePlaylistItem::fBackupFilename, "BackupFilename", "").Filter(pidFilename).Change(cdPIItemData);
    f.String(&TFilePlaylistItem::fCacheFilename, "CacheFilename", "").Filter(pidFilename).Change(cdPIItemData);
    f.Integer(&TFilePlaylistItem::fMaxAge, "MaxAge", 0).Filter(pidMaxAge).Change(cdPIItemData);
    f.String(&TFilePlaylistItem::fMaxAgeFilename, "MaxAgeFilename", "").Filter(pidMaxAge).Change(cdPIItemData);
}

TNormalizationMethod ConfiguredNormalizationMethod(IInstanceData* iInstance)
{
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    // Without an instance or a configuration the key stays empty and the conversion below falls
    // back to true peak.
    const QString key = config ? config->ReadString(u"Sendalon"_s, u"Normalization"_s, u"Method"_s, QString()) : QString();
    return TEnum<TNormalizationMethod>::FromKey(key, nmTruePeak, true);
}

double ConfiguredTargetLevel(IInstanceData* iInstance, TLevelType iType)
{
    const double fallback = DefaultTargetLevels[std::size_t(iType)];
    IConfiguration* config = iInstance ? iInstance->GetConfig() : nullptr;
    return config ? config->ReadFloat(u"Sendalon"_s, u"Normalization"_s,
                                      TEnum<TLevelType>::ToKey(iType) + u"TargetLevel"_s, fallback)
                  : fallback;
}

TFilePlaylistItem::TFilePlaylistItem(IInstanceData* iInstance) : TCueablePlaylistItem(iInstance) {}

TFilePlaylistItem::~TFilePlaylistItem() = default;

void TFilePlaylistItem::AfterConstruction()
{
    TCueablePlaylistItem::AfterConstruction();
    // Marks all three levels as unknown, which is what makes the first Normalize measure the file.
    fLevels = {LevelNotMeasured, LevelNotMeasured, LevelNotMeasured};
}

bool TFilePlaylistItem::SupportsExtension(const QString&) { return true; }

// ---------------------------------------------------------------------------------------------
// Fields

QString TFilePlaylistItem::GetFilename() { return ReadField(fFilename); }
void TFilePlaylistItem::SetFilename(const QString& iValue) { WriteField(fFilename, iValue, cdPIItemData); }
QString TFilePlaylistItem::GetBackupFilename() { return ReadField(fBackupFilename); }
void TFilePlaylistItem::SetBackupFilename(const QString& iValue) { WriteField(fBackupFilename, iValue, cdPIItemData); }
QString TFilePlaylistItem::GetCacheFilename() { return ReadField(fCacheFilename); }
void TFilePlaylistItem::SetCacheFilename(const QString& iValue) { WriteField(fCacheFilename, iValue, cdPIItemData); }
std::int32_t TFilePlaylistItem::GetMaxAge() { return ReadField(fMaxAge); }
void TFilePlaylistItem::SetMaxAge(std::int32_t iValue) { WriteField(fMaxAge, iValue, cdPIItemData); }
QString TFilePlaylistItem::GetMaxAgeFilename() { return ReadField(fMaxAgeFilename); }
void TFilePlaylistItem::SetMaxAgeFilename(const QString& iValue) { WriteField(fMaxAgeFilename, iValue, cdPIItemData); }
Ref<IFileData> TFilePlaylistItem::GetRAMFileData() { return ReadField(fRAMFileData); }

void TFilePlaylistItem::SetRAMFileData(IFileData* iValue)
{
    TUpdateScope update(*this);
    // Compares the objects, not their content: handing in the same object again is no change, even
    // if its bytes differ. Null is accepted and releases the data.
    if (fRAMFileData.get() != iValue) {
        fRAMFileData = Ref<IFileData>(iValue);
        fChanged |= cdPIItemData;
    }
}

double TFilePlaylistItem::GetLevel(TLevelType iType)
{
    TReadScope read(*this);
    return fLevels[std::size_t(iType)];
}

void TFilePlaylistItem::SetLevel(TLevelType iType, double iValue)
{
    TUpdateScope update(*this);
    double& level = fLevels[std::size_t(iType)];
    // Exact comparison is enough here, since its purpose is to keep a repeated value from marking
    // the item as changed.
    if (level != iValue) {
        level = iValue;
        fChanged |= cdPIItemData;
    }
}

TPlaylistItemCapabilities TFilePlaylistItem::GetCapabilities()
{
    return {picPlayable, picCueable, picEditDuration, picAutoCue};
}

QString TFilePlaylistItem::GetSummary() { return GetFilename(); }

// ---------------------------------------------------------------------------------------------
// Names and file data

TFilePlaylistItem::TResolvedNames TFilePlaylistItem::ResolveFilenames()
{
    // Held until the names are complete, so that all three come from the same state of the item.
    TReadScope read(*this);
    TResolvedNames names{fFilename, fBackupFilename, fCacheFilename, {}};
    if (fOptions.Contains(pioExpandVariables)) {
        if (const TFileNameExpander expand = Expander()) {
            // One time for all three names, so a name that contains the hour cannot resolve to
            // different hours just because the clock moved on between two calls. The results go
            // into the local copy; the stored names keep their variables.
            const TDateTime now = Instance()->FakeNow();
            names.Filename = expand(Instance(), this, names.Filename, now);
            names.BackupFilename = expand(Instance(), this, names.BackupFilename, now);
            names.CacheFilename = expand(Instance(), this, names.CacheFilename, now);
        }
    }
    const auto kind = [](const QString& iName) { return GetFileLocationKind(iName); };
    // A cached copy that is not there yet is ignored, and the item plays from its own name.
    if (names.CacheFilename.isEmpty() || !QFileInfo::exists(names.CacheFilename))
        names.EffectiveFilename = names.Filename;
    else if (kind(names.Filename) >= flkDBServer || kind(names.CacheFilename) >= flkDBServer)
        names.EffectiveFilename = names.CacheFilename;
    else {
        // A copy plays only while it carries the file's own time and size: a file replaced on
        // the share must not be shadowed by an old copy.
        const QFileInfo file(names.Filename);
        const QFileInfo cache(names.CacheFilename);
        // A missing original gets an invalid time, which skips the time test, and the size test
        // needs it to exist as well. The copy therefore still plays when the original cannot be
        // reached. With both present, equal times but sizes of 5000 and 4000 bytes select the
        // original.
        const QDateTime fileTime = file.exists() ? file.lastModified() : QDateTime();
        const QDateTime cacheTime = cache.lastModified();
        if (fileTime.isValid() && cacheTime.isValid() && fileTime != cacheTime)
            names.EffectiveFilename = names.Filename;
        else if (file.exists() && file.size() != cache.size())
            names.EffectiveFilename = names.Filename;
        else
            names.EffectiveFilename = names.CacheFilename;
    }
    return names;
}

Ref<IFileData> TFilePlaylistItem::OpenFileData(const QString& iName, TAudioPurpose iPurpose)
{
    bool monitor = false;
    {
        // This scope ends before the file is opened, because the wait further down can be long and
        // would otherwise keep the item locked. The reload option is read here for the same
        // reason.
        TReadScope read(*this);
        if (GetFileLocationKind(fFilename) == flkRAM) {
            if (!fRAMFileData)
                throw Exception(FormatPercentS(TranslateText("No data in memory for %s"), {fFilename}));
            return fRAMFileData;
        }
        monitor = fOptions.Contains(pioAutoReload);
    }
    auto* instance = dynamic_cast<TInstanceData*>(Instance());
    IFileManager* manager = instance ? instance->GetFileManager() : nullptr;
    if (!manager)
        throw Exception(FormatPercentS(TranslateText("No file manager to open %s"), {iName}));
    Ref<IFileData> data = manager->CreateFileDataForFile(iName, iPurpose, monitor);
    if (!data)
        throw Exception(FormatPercentS(TranslateText("Cannot open %s"), {iName}));
    std::function<std::int64_t()> now;
    std::function<void()> sleep;
    {
        // Copied out under the lock and called outside it, so one waiting download does not hold
        // up other items. Hooks that were not set are passed on as empty functions.
        std::lock_guard lock(gHooksMutex);
        now = gWaitNow;
        sleep = gWaitSleep;
    }
    // A stalled download must end in an error the backup file can take over from.
    WaitForCompleteFileData(data.get(), iName, DEFAULT_DOWNLOAD_WAIT_TIMEOUT, now, sleep);
    return data;
}

Ref<IFileData> TFilePlaylistItem::SimulatedFileData()
{
    // Stands in for the file in simulation mode: silence as long as the item's duration, so no
    // file has to exist.
    return Ref<IFileData>(Create<TSilenceFileData>(Instance(), GetDuration()).get());
}

Ref<IFileData> TFilePlaylistItem::CreateFileData(TAudioPurpose iPurpose)
{
    if (Instance()->HasOption(goSimulationMode))
        return SimulatedFileData();
    // Names are resolved anew on each call, so a cached copy that has appeared or gone stale since
    // the last opening is taken into account.
    return WithBackupFallback(Instance(), ResolveFilenames(), [&](const QString& iName, bool) {
        return OpenFileData(iName, iPurpose);
    });
}

Ref<IAudioSource> TFilePlaylistItem::OpenSource(const QString& iName, TAudioPurpose iPurpose)
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        throw Exception(u"No factory"_s);
    // A local file is opened by name if the item opts out of the file manager, or if the manager
    // is absent or disabled. A location that is not local goes through OpenFileData whatever the
    // option says, since that is where memory data and the wait for downloads are handled.
    bool direct = IsLocal(iName);
    if (direct) {
        auto* instance = dynamic_cast<TInstanceData*>(Instance());
        IFileManager* manager = instance ? instance->GetFileManager() : nullptr;
        direct = GetOptions().Contains(pioNoFileManager) || !manager || !manager->GetEnabled();
    }
    if (direct)
        return factory->CreateFileAudioSource(this, iName);
    Ref<IFileData> data = OpenFileData(iName, iPurpose);
    return factory->CreateFileDataAudioSource(this, data.get());
}

Ref<IAudioSource> TFilePlaylistItem::BuildSource(TAudioPurpose iPurpose)
{
    IFactory* factory = FactoryOf(Instance());
    if (Instance()->HasOption(goSimulationMode)) {
        if (!factory)
            throw Exception(u"No factory"_s);
        Ref<IFileData> data = SimulatedFileData();
        return factory->CreateFileDataAudioSource(this, data.get());
    }
    return WithBackupFallback(Instance(), ResolveFilenames(), [&](const QString& iName, bool iBackup) {
        // Opened before any analysis, so a file that cannot be opened goes to the backup at once,
        // without a cue search or level measurement first.
        Ref<IAudioSource> source = OpenSource(iName, iPurpose);
        // The backup is returned without analysis: cue points and amplification found here are
        // stored in the item and are meant for its main file.
        if (iBackup)
            return source;
        const TPlaylistItemOptions options = GetOptions();
        // Limited to the start and end points; the other cue positions are left alone by an
        // automatic search.
        if (options.Contains(pioAutoAutoCue))
            AutoSearchPositions(TCuePositionTypes{ptCueIn, ptFadeOut, ptCueOut});
        // An update of dynamic content skips the normalisation but not the cue search above.
        if (iPurpose != apUpdateDynamicContent && options.Contains(pioAutoNormalize)) {
            Normalize(ConfiguredNormalizationMethod(Instance()), nullptr);
        }
        return source;
    });
}

bool TFilePlaylistItem::GetFileDate(QDateTime& oDate)
{
    const TResolvedNames names = ResolveFilenames();
    // The name chosen for playing comes first, which may be the cached copy, then the backup.
    // Locations that are not local are passed over, and oDate is left untouched when the result is
    // false.
    for (const QString& name : {names.EffectiveFilename, names.BackupFilename}) {
        if (name.isEmpty() || !IsLocal(name))
            continue;
        const QFileInfo info(name);
        if (info.exists() && info.lastModified().isValid()) {
            oDate = info.lastModified();
            return true;
        }
    }
    return false;
}

void TFilePlaylistItem::CheckMaxAge()
{
    QString name;
    std::int32_t maxAge = 0;
    {
        TReadScope read(*this);
        maxAge = fMaxAge;
        // A separate file can stand for the age of the content, for example one that is rewritten
        // with each delivery while the audio file itself stays the same.
        name = fMaxAgeFilename.isEmpty() ? fFilename : fMaxAgeFilename;
    }
    // A limit of 0 turns the check off. Files that are not local or do not exist pass it as well;
    // reporting a missing file is left to the opening.
    if (maxAge == 0 || !IsLocal(name))
        return;
    const QFileInfo info(name);
    if (!info.exists() || !info.lastModified().isValid())
        return;
    // Whole and part minutes: 90000 ms give 1.5, which exceeds a limit of 1 and is reported as
    // 1.50. A file dated in the future has a negative age and passes a positive limit.
    const float age = float(double(info.lastModified().msecsTo(QDateTime::currentDateTime())) / 60000.0);
    if (age > float(maxAge))
        throw EMaxAge(FormatPercentS(TranslateText("File is too old: %s minutes"), {QString::number(age, 'f', 2)}));
}

// ---------------------------------------------------------------------------------------------
// Analysis

void TFilePlaylistItem::Normalize(TNormalizationMethod iMethod, IProgressIndicator*)
{
    TLevelsByType levels;
    {
        TReadScope read(*this);
        levels = fLevels;
    }
    // One unknown level is enough to measure all three again. Once all are known, later calls just
    // do the arithmetic and the file is not decoded again.
    if (std::find(levels.begin(), levels.end(), LevelNotMeasured) != levels.end()) {
        IFactory* factory = FactoryOf(Instance());
        Ref<ILoudnessAnalyzer> analyzer =
            factory ? QueryRef<ILoudnessAnalyzer>(factory->TryCreateObject(IID_ILoudnessAnalyzer, 0))
                    : Ref<ILoudnessAnalyzer>();
        if (!analyzer)
            throw Exception(TranslateText("No loudness analyser is available"));
        Ref<IFileData> data = CreateFileData(apAnalyze);
        TLoudnessInfo info;
        analyzer->AnalyzeFile(data.get(), info);
        // Opened only after the analysis has finished, so the item is not locked while the file is
        // read, and closed again before the amplification is set.
        TUpdateScope update(*this);
        for (std::size_t i = 0; i < levels.size(); ++i)
            fLevels[i] = info.Levels[i];
        // The switch below works on the local copy, so it needs the fresh values too.
        levels = fLevels;
        fChanged |= cdPIItemData;
    }
    const auto target = [this](TLevelType iType) { return ConfiguredTargetLevel(Instance(), iType); };
    const double peak = levels[std::size_t(ltPeak)];
    const double truePeak = levels[std::size_t(ltTruePeak)];
    const double loudness = levels[std::size_t(ltLoudness)];
    switch (iMethod) {
    // The gain is the distance to the target: a target of -1 and a measured peak of -4 give an
    // amplification of 3. If the analysis left the level unmeasured, the amplification keeps its
    // old value; the other methods do the same.
    case nmPeak:
        if (peak != LevelNotMeasured)
            SetAmplification(target(ltPeak) - peak);
        break;
    case nmTruePeak:
        if (truePeak != LevelNotMeasured)
            SetAmplification(target(ltTruePeak) - truePeak);
        break;
    case nmR128:
        // The loudness gain is cut back where it would lift the true peak above its target.
        if (loudness != LevelNotMeasured && truePeak != LevelNotMeasured)
            SetAmplification(std::min(target(ltLoudness) - loudness, target(ltTruePeak) - truePeak));
        break;
    }
}

// What decides which audio the item stands for: the three stored names and the address of the
// in-memory data. It reads the fields without a scope of its own, so callers take one first, as
// AutoSearchPositions does before and after its search.
TFilePlaylistItem::TAudioIdentity TFilePlaylistItem::AudioIdentity() const
{
    return {fFilename, fBackupFilename, fCacheFilename, fRAMFileData.get()};
}

void TFilePlaylistItem::AutoSearchPositions(const TCuePositionTypes& iTypes)
{
    IFactory* factory = FactoryOf(Instance());
    Ref<IAutoCueEngine> engine =
        factory ? QueryRef<IAutoCueEngine>(factory->TryCreateObject(IID_IAutoCueEngine, 0)) : Ref<IAutoCueEngine>();
    if (!engine)
        throw Exception(TranslateText("No automatic cue engine is available"));
    // The search may wait up to a minute for a download and decodes the file. It runs on a copy,
    // so neither a player's build nor the Auto button keeps this item (and, on air, the playlist
    // that shares its lock) locked meanwhile.
    TAudioIdentity searched;
    Ref<IPlaylistItem> copy;
    {
        // Identity and copy are taken in one scope, so they describe the same state; a change in
        // between would defeat the comparison after the search.
        TReadScope read(*this);
        searched = AudioIdentity();
        copy = QueryRef<IPlaylistItem>(Clone());
    }
    if (!copy)
        throw Exception(u"The item cannot be copied for the cue search"_s);
    engine->PerformAutoCueItemSelective(copy.get(), iTypes, true);

    TUpdateScope update(*this);
    // The points of another file would be wrong for the one the item names now.
    if (!(AudioIdentity() == searched))
        return;
    // Copies just the types that were asked for, so changes made to other cue points during the
    // search survive. The loop needs the types to be consecutive from ptCueIn to ptAnchor.
    for (int type = int(ptCueIn); type <= int(ptAnchor); ++type)
        if (iTypes.Contains(TCuePositionType(type)))
            SetCuePosition(TCuePositionType(type), copy->GetCuePosition(TCuePositionType(type)));
}

Ref<IMetadataHandler> TFilePlaylistItem::MetadataHandler()
{
    IFactory* factory = FactoryOf(Instance());
    if (!factory)
        throw Exception(u"No factory"_s);
    return factory->CreateMetadataHandler(this);
}

bool TFilePlaylistItem::LoadQMD()
{
    TUpdateScope update(*this);
    TMetadataParts parts = TMetadataParts::All();
    TCuePositionTypes markers = TCuePositionTypes::All();
    // The handler receives both sets by reference and may change them, so copies are kept; the
    // result is true if it altered at least one set.
    const TMetadataParts partsBefore = parts;
    const TCuePositionTypes markersBefore = markers;
    MetadataHandler()->ReadQMDEx(parts, markers);
    return parts != partsBefore || markers != markersBefore;
}

void TFilePlaylistItem::SaveQMD() { MetadataHandler()->WriteQMD(); }

QString TFilePlaylistItem::GetFileTagData(const QString& iTag)
{
    // Stays empty if the handler supplies nothing for the tag.
    QString value;
    MetadataHandler()->GetTagData(iTag, value);
    return value;
}

// ---------------------------------------------------------------------------------------------
// Checks, variables, persistence

Ref<IStrings> TFilePlaylistItem::DoConsistencyCheck()
{
    // Starts from the base class's list, so the message below is added to its findings rather than
    // replacing them.
    Ref<IStrings> result = TCueablePlaylistItem::DoConsistencyCheck();
    if (fFilename.isEmpty())
        result->Add(TranslateText("Filename/URL must not be empty."));
    return result;
}

void TFilePlaylistItem::DoExpandVariables(bool& ioChanged, TDateTime iTime)
{
    TCueablePlaylistItem::DoExpandVariables(ioChanged, iTime);
    const TFileNameExpander expand = Expander();
    if (!expand)
        return;
    // Unlike ResolveFilenames, this writes the expanded names into the item itself, so the
    // variables are gone afterwards and the names stay fixed at iTime.
    for (QString* field : {&fFilename, &fBackupFilename, &fCacheFilename}) {
        const QString expanded = expand(Instance(), this, *field, iTime);
        if (expanded != *field) {
            *field = expanded;
            fChanged |= cdPIItemData;
            // Set but never cleared here, so a change already reported by the base class is not
            // lost when the file names stay the same.
            ioChanged = true;
        }
    }
}

void TFilePlaylistItem::DoLoadFromXML(ISXMLNode* iNode)
{
    TCueablePlaylistItem::DoLoadFromXML(iNode);
    // Loading into an item that already has levels must not keep them when the node has none,
    // since they could belong to another file.
    fLevels = {LevelNotMeasured, LevelNotMeasured, LevelNotMeasured};
    Ref<ISXMLNodeList> children = iNode->GetChildNodes();
    const int count = children ? children->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        Ref<ISXMLNode> child = children->GetItem(i);
        const QString name = child->GetNodeName();
        // Handled after the base class's load, so its text replaces whatever that left in the file
        // name.
        if (name == u"URL"_s)
            fFilename = child->GetNodeText();  // the former name of the key, read but never written
        else if (name == kLevels) {
            Ref<ISXMLNodeList> levels = child->GetChildNodes();
            const int levelCount = levels ? levels->GetCount() : 0;
            for (int j = 0; j < levelCount; ++j) {
                Ref<ISXMLNode> level = levels->GetItem(j);
                // Matched by name, so the order of the nodes does not matter, unknown ones are
                // ignored, and a level that is absent stays unmeasured.
                for (std::size_t k = 0; k < kLevelKeys.size(); ++k)
                    if (level->GetNodeName() == kLevelKeys[k])
                        fLevels[k] = StrToDoubleAnySepDef(level->GetNodeText().trimmed(), LevelNotMeasured);
            }
        }
    }
}

void TFilePlaylistItem::DoSaveXMLData(ISXMLNode* iNode, std::uint32_t iFilter)
{
    TCueablePlaylistItem::DoSaveXMLData(iNode, iFilter);
    // A set bit in the filter means that this part is left out, not that it is wanted.
    if (iFilter & pidLevels)
        return;
    Ref<ISXMLNode> levels;
    for (std::size_t k = 0; k < kLevelKeys.size(); ++k) {
        if (fLevels[k] == LevelNotMeasured)
            continue;
        // The parent node is created with the first measured level, so an item without any gets no
        // empty node, and absence reads back as not measured.
        if (!levels)
            levels = iNode->AddChild(kLevels, QString());
        // Three decimals are kept, so -0.12345 is written as -0.123; the object form in DoSave
        // passes the number on unrounded.
        levels->AddChild(kLevelKeys[k], QString::number(fLevels[k], 'f', 3));
    }
}

void TFilePlaylistItem::DoLoad(IPersistentObject* iObject)
{
    TCueablePlaylistItem::DoLoad(iObject);
    fLevels = {LevelNotMeasured, LevelNotMeasured, LevelNotMeasured};
    Ref<IPersistentObject> levels;
    // Without the member nothing more is read and the levels stay unmeasured, as just set; a
    // single missing key does the same for its own level.
    if (iObject->FindObject(kLevels, levels))
        for (std::size_t k = 0; k < kLevelKeys.size(); ++k)
            fLevels[k] = levels->FindNumber(kLevelKeys[k], LevelNotMeasured);
}

Ref<IPersistentObject> TFilePlaylistItem::DoSave(std::uint32_t iFilter)
{
    Ref<IPersistentObject> result = TCueablePlaylistItem::DoSave(iFilter);
    if (iFilter & pidLevels)
        return result;
    Ref<IPersistentObject> levels;
    for (std::size_t k = 0; k < kLevelKeys.size(); ++k) {
        if (fLevels[k] == LevelNotMeasured)
            continue;
        // Created on demand for the same reason as in DoSaveXMLData: no measured level, no member.
        if (!levels)
            levels = result->CreateObject(kLevels);
        levels->SetNumber(kLevelKeys[k], fLevels[k]);
    }
    return result;
}

void TFilePlaylistItem::DoAssign(ISerializable* iSource, bool iCopy)
{
    TCueablePlaylistItem::DoAssign(iSource, iCopy);
    // A null source, or one of another class, contributes only what the base class takes from it.
    if (auto* source = dynamic_cast<TFilePlaylistItem*>(iSource ? iSource->GetImplementor() : nullptr);
        source && source != this) {
        // The memory data is shared by reference rather than duplicated, so source and target have
        // the same data address in their AudioIdentity.
        fRAMFileData = source->fRAMFileData;
        fLevels = source->fLevels;
    }
}
