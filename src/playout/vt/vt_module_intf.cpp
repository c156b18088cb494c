/*
 * Finds an instance's voice-tracking modules by the interface they implement, and decides whether
 * a prefixed command text applies to the recorder state given by the caller. Each lookup walks the
 * module list anew and the filter asks no module.
 */
#include "playout/vt/vt_module_intf.h"

#include "app/instance/instance.h"

using namespace Qt::StringLiterals;

namespace {

template <class I>
Ref<I> FindModule(IInstanceData* iInstance)
{
    auto* instance = dynamic_cast<TInstanceData*>(iInstance);
    IModuleList* modules = instance ? instance->GetModules() : nullptr;
    if (!modules)
        return {};
    for (int index = 0; index < modules->GetCount(); ++index)
        if (Ref<I> found = QueryRef<I>(modules->GetItem(index).get()))
            return found;
    return {};
}

}  // namespace

Ref<IVTModule> FindVTModule(IInstanceData* iInstance) { return FindModule<IVTModule>(iInstance); }

bool HasVTCartwallModule(IInstanceData* iInstance) { return bool(FindModule<IVTCartwallModule>(iInstance)); }

std::optional<QString> VTFilteredCommand(const QString& iText, bool iStarted)
{
    // A text shorter than five characters gives a shorter view, which matches neither prefix.
    constexpr qsizetype kPrefixLength = 5;
    const QStringView prefix = QStringView(iText).left(kPrefixLength);
    const bool whenIdle = prefix.compare(u"NOVT "_s, Qt::CaseInsensitive) == 0;
    const bool whenRecording = prefix.compare(u"ISVT "_s, Qt::CaseInsensitive) == 0;
    // With no recorder open, "NOVT X" yields "X" and "ISVT X" yields none.
    if ((whenIdle && !iStarted) || (whenRecording && iStarted))
        return iText.mid(kPrefixLength);
    return std::nullopt;
}
