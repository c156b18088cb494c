/*
 * Declares the LWCP remotes to a script registry, with the VX remote's call control as script
 * methods. CompileImport passes the registry to DeclareLWCPInterfaces, which works down the chain
 * IRemote, ITCPRemote, IBaseLWCPRemote, IVXLWCPRemote, since each names the one before as its
 * parent. Parents that another unit may have declared are looked up first.
 */
#include "remote/scripting/lwcp_script_bindings.h"

#include "remote/lwcp/lwcp_remote.h"

using namespace Qt::Literals::StringLiterals;

namespace script {
namespace {

// Searches the interface's own method list and not its parents', so an inherited method does not
// count. Case is ignored, as in Pascal names.
bool LWCPHasOwnMethod(const TInterfaceInfo* iIntf, const QString& iName)
{
    for (const std::shared_ptr<THostRoutine>& method : iIntf->methods)
        if (method->name.compare(iName, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

void DeclareLWCPInterfaces(TRegistry& r)
{
    EnsureConfigObjectInterfaces(r);
    if (!r.FindInterface(u"IRemote"_s))
        BindProgramInterface<IRemote>(r, u"IRemote"_s, IID_IRemote, u"IConfigObject"_s);
    // The pointer is kept because the two methods below go into whichever declaration there is,
    // found or new.
    TInterfaceInfo* tcp = r.FindInterface(u"ITCPRemote"_s);
    if (!tcp)
        tcp = BindProgramInterface<ITCPRemote>(r, u"ITCPRemote"_s, IID_ITCPRemote, u"IRemote"_s);
    // Another unit may have declared it as a parent only.
    if (!LWCPHasOwnMethod(tcp, u"SendString"_s))
        BindMethod<ITCPRemote>(r, tcp, u"Procedure SendString( iString : RawByteString)"_s, &ITCPRemote::SendString);
    // Tested apart from SendString, so a declaration that has just one of the two gets the other.
    if (!LWCPHasOwnMethod(tcp, u"WriteLine"_s))
        BindMethod<ITCPRemote>(r, tcp, u"Procedure WriteLine( iLine : string)"_s, &ITCPRemote::WriteLine);
    // The properties of a message, which the core units declare with their methods.
    if (!r.FindInterface(u"IPersistentStorage"_s))
        r.AddInterface(u"IPersistentStorage"_s, QUuid(), u"IUnknown"_s);
    // It names IPersistentStorage as its parent, which is why that one is ensured first.
    if (!r.FindInterface(u"IPersistentObject"_s))
        r.AddInterface(u"IPersistentObject"_s, QUuid(), u"IPersistentStorage"_s);

    BindProgramInterface<IBaseLWCPRemote>(r, u"IBaseLWCPRemote"_s, IID_IBaseLWCPRemote, u"ITCPRemote"_s);
    using V = IVXLWCPRemote;
    TInterfaceInfo* vx = BindProgramInterface<V>(r, u"IVXLWCPRemote"_s, IID_IVXLWCPRemote, u"IBaseLWCPRemote"_s);
    BindMethod<V>(r, vx, u"Procedure SelectStudio( const iValue : string)"_s, &V::SelectStudio);
    BindMethod<V>(r, vx, u"Procedure CallNumber( iLine : integer; iNumber : string)"_s, &V::CallNumber);
    BindMethod<V>(r, vx, u"Procedure DropCall( iLine : integer)"_s, &V::DropCall);
    BindMethod<V>(r, vx, u"Procedure TakeCall( iLine : integer)"_s, &V::TakeCall);
    BindMethod<V>(r, vx, u"Procedure HoldCall( iLine : integer; iReady : boolean)"_s, &V::HoldCall);
}

}  // namespace
}  // namespace script

void TLWCPInterfacesImport::CompileImport(script::TRegistry& ioDeclarations)
{
    script::DeclareLWCPInterfaces(ioDeclarations);
}
