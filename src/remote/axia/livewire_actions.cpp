/*
 * Carries out the Set GPI action: it finds the configured Axia remote, formats the stored port and
 * pin letters into a GPI line and writes that line in the caller's thread.
 */
#include "remote/axia/livewire_actions.h"

#include "classes/persist/field_table.h"

using namespace Qt::Literals::StringLiterals;

void TLivewireSetGPIAction::DeclareClass(TClassDecl& c)
{
    c.ID("LivewireSetGPI").Category("Livewire").Description("Set GPI").Add(PersistentFields<TLivewireSetGPIAction>());
}

void TLivewireSetGPIAction::DeclareFields(TFieldDecl<TLivewireSetGPIAction>& f)
{
    f.Integer(&TLivewireSetGPIAction::fPort, "Port", 1);
    f.String(&TLivewireSetGPIAction::fState, "State", "xxxxx");
}

QString TLivewireSetGPIAction::GetCaption()
{
    // One read scope covers both fields, so the caption cannot pair an old port with a new state.
    TReadScope read(*this);
    return u"%1 %2 %3"_s.arg(TBaseLivewireAction::GetCaption()).arg(fPort).arg(fState);
}

void TLivewireSetGPIAction::DoExecute(int, int)
{
    // The remote first: a missing one fails before anything is formatted.
    Ref<IAxiaRemote> remote = GetAxiaRemote();
    remote->WriteLine(AxiaGPILine(GetPort(), GetState()));
}
