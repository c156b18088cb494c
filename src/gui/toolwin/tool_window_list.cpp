/*
 * Keeps the ordered list of screen object windows and converts it to and from configuration
 * sections. Load and Add look up a maker by class ID in a process-wide registry, create the window
 * and append it as an entry; Save goes through GetConfig, which turns the entries back into
 * sections in the same order. An entry holds either a window or the untouched section of an
 * unknown kind. Changes to the entries end in AssignAlternativeIDs, which numbers the windows
 * afresh.
 */
#include "gui/toolwin/tool_window_list.h"

#include "classes/model/instance_data.h"
#include "gui/skins/gui_log.h"
#include "gui/toolwin/time_tool_window.h"

#include <map>
#include <mutex>

using namespace Qt::StringLiterals;

namespace {

const QString kPart = u"screenobjects"_s;
const QString kPrefix = u"ScreenObject"_s;

struct TRegistry {
    std::mutex Mutex;
    std::map<QString, TToolWindowList::TMaker> Makers;
};

// F needs a constructor taking these two pointers and must derive from TBaseToolWindowForm, so
// that its unique_ptr converts to the maker's return type.
template <class F>
TToolWindowList::TMaker Maker()
{
    return [](IInstanceData* iInstance, TSkinManager* iSkinManager) { return std::make_unique<F>(iInstance, iSkinManager); };
}

TRegistry& Registry()
{
    // RegisterKind also comes through here, so the built-in kinds are in the map before any other
    // registration and cannot overwrite it later. call_once makes concurrent first callers wait,
    // so the filling needs no lock.
    static TRegistry registry;
    static std::once_flag builtIn;
    std::call_once(builtIn, [] {
        registry.Makers[u"Time"_s] = Maker<TTimeToolWindowForm>();
        registry.Makers[u"HourCountdown"_s] = Maker<THourCountdownToolWindowForm>();
        registry.Makers[u"PlayerCountdown"_s] = Maker<TPlayerCountdownToolWindowForm>();
        registry.Makers[u"NextEvent"_s] = Maker<TNextEventToolWindowForm>();
        registry.Makers[u"EventCountdown"_s] = Maker<TEventCountdownToolWindowForm>();
        registry.Makers[u"FixedTimeCountdown"_s] = Maker<TFixedTimeCountdownToolWindowForm>();
    });
    return registry;
}

// Returns a copy, so the mutex is released before the maker runs and a maker may itself use the
// registry without deadlock. An unknown ID yields an empty function, which tests false.
TToolWindowList::TMaker FindMaker(const QString& iClassID)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    const auto found = registry.Makers.find(iClassID);
    return found != registry.Makers.end() ? found->second : TToolWindowList::TMaker();
}

}  // namespace

void TToolWindowList::RegisterKind(const QString& iClassID, TMaker iMaker)
{
    TRegistry& registry = Registry();
    std::lock_guard lock(registry.Mutex);
    registry.Makers[iClassID] = std::move(iMaker);
}

bool TToolWindowList::KindExists(const QString& iClassID) { return bool(FindMaker(iClassID)); }

TToolWindowList::TToolWindowList(IInstanceData* iInstance, TSkinManager* iSkinManager)
    : fInstance(iInstance), fSkinManager(iSkinManager)
{
}

TToolWindowList::~TToolWindowList() = default;

TBaseToolWindowForm* TToolWindowList::Add(const QString& iClassID)
{
    const TMaker maker = FindMaker(iClassID);
    if (!maker)
        return nullptr;
    TEntry entry;
    entry.Form = maker(fInstance, fSkinManager);
    entry.Form->setWindowTitle(entry.Form->GetDefaultCaption());
    fEntries.push_back(std::move(entry));
    AssignAlternativeIDs();
    // The list keeps ownership. The pointer survives growth of the vector, as only the unique_ptr
    // moves, but ends with Delete of this entry or the next SetConfig.
    return fEntries.back().Form.get();
}

void TToolWindowList::Delete(int iIndex)
{
    // iIndex must lie between 0 and Count() - 1. The window is destroyed here, and later entries
    // move down by one.
    fEntries.erase(fEntries.begin() + iIndex);
    AssignAlternativeIDs();
}

void TToolWindowList::SetConfig(IConfigValuesList* iSections)
{
    // Destroys all current windows first; a null iSections therefore leaves an empty list.
    fEntries.clear();
    const int count = iSections ? iSections->GetCount() : 0;
    for (int i = 0; i < count; ++i) {
        const Ref<IConfigValues> section = iSections->Get(i);
        const QString type = section->ReadString(u"Type"_s, QString());
        TEntry entry;
        entry.Enabled = section->ReadOnOff(u"Enabled"_s, true);
        if (const TMaker maker = FindMaker(type)) {
            entry.Form = maker(fInstance, fSkinManager);
            entry.Form->setWindowTitle(entry.Form->GetDefaultCaption());
            // A failure while applying settings is confined to this window: the entry is still
            // added, and the loop goes on with the next section.
            GuiGuarded("Screen object settings", [&] { entry.Form->SetConfig(section.get()); });
        } else {
            GuiLogError(u"Screen object %1: unknown type \"%2\"; its settings are kept"_s.arg(kPrefix + QString::number(i), type));
            entry.Kept = section;
        }
        fEntries.push_back(std::move(entry));
    }
    AssignAlternativeIDs();
}

Ref<IConfigValuesList> TToolWindowList::GetConfig() const
{
    Ref<IConfigValuesList> sections(new TConfigStringListList());
    for (const TEntry& entry : fEntries) {
        if (!entry.Form) {
            sections->Add(entry.Kept.get());
            continue;
        }
        Ref<IConfigValues> section(new TConfigStringList());
        section->WriteString(u"Type"_s, entry.Form->ClassID());
        section->WriteOnOff(u"Enabled"_s, entry.Enabled);
        const Ref<IConfigValues> values = entry.Form->GetConfig();
        section->WriteValues(QString(), values.get());
        sections->Add(section.get());
    }
    return sections;
}

void TToolWindowList::Load(IConfiguration* iConfiguration)
{
    // A null configuration leaves the present entries alone, unlike SetConfig with a null list.
    if (iConfiguration)
        SetConfig(iConfiguration->ReadMultiSectionValues(kPart, kPrefix).get());
}

void TToolWindowList::Save(IConfiguration* iConfiguration) const
{
    if (iConfiguration)
        iConfiguration->WriteMultiSectionValues(kPart, kPrefix, GetConfig().get());
}

void TToolWindowList::AssignAlternativeIDs()
{
    // Counters start at 0 for each class ID. Windows with the IDs Time, NextEvent, Time become
    // Time0, NextEvent0, Time1; deleting the first turns Time1 into Time0. Kept sections use up no
    // number.
    std::map<QString, int> counters;
    for (TEntry& entry : fEntries)
        if (entry.Form) {
            const QString id = entry.Form->ClassID();
            entry.Form->SetAlternativeID(id + QString::number(counters[id]++));
        }
}
