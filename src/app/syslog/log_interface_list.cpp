/*
 * Implements two typed lists over the same configuration object list, one for each kind of log
 * output. Items are tested for the right interface on the way in, and the typed getters query that
 * interface again on the way out, because the base list hands items back only as plain
 * configuration objects.
 */
#include "app/syslog/log_interface_list.h"

#include "classes/lists/observable_list.h"  // EIntfCastError

namespace {

template <class I>
Ref<I> AsMember(const Ref<IConfigObject>& iItem)
{
    // The query can come back empty, so the test below turns that into an exception and callers
    // such as HandToOutputs can use the result without a null check.
    Ref<I> result = QueryRef<I>(iItem);
    if (!result)
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    return result;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// TSystemLogInterfaceList

void TSystemLogInterfaceList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("SystemLogInterfaces"))
        .Add<ListGUIDAttribute>(IID_ISystemLogInterfaceList)
        .Add<ItemGUIDAttribute>(IID_ISystemLogInterface);
}

TSystemLogInterfaceList::TSystemLogInterfaceList(IInstanceData* iInstance, bool iOwnsObjects)
    : TConfigObjectList(iInstance, iOwnsObjects)
{
}

TSystemLogInterfaceList::~TSystemLogInterfaceList() = default;

Ref<ISystemLogInterface> TSystemLogInterfaceList::GetSystemLogInterface(int iIndex)
{
    // Covers the lookup and the interface query together. HandToOutputs already holds the log's
    // shared lock for reading when it calls this, so the scope nests there.
    TReadScope read(*this);
    return AsMember<ISystemLogInterface>(InternalGetItem(iIndex));
}

void TSystemLogInterfaceList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    // A null item fails the cast too and is refused. Testing before the base call keeps a refused
    // object from reaching the base class's insert handling.
    if (!dynamic_cast<ISystemLogInterface*>(iItem))
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    TConfigObjectList::DoBeforeInsert(iItem, iMetadata, iIndex);
}

// ---------------------------------------------------------------------------------------------
// TLogInterfaceList

void TLogInterfaceList::DeclareClass(TClassDecl& c)
{
    c.Add<PersistentXMLNodeNameAttribute>(QStringLiteral("LogInterfaces"))
        .Add<ListGUIDAttribute>(IID_ILogInterfaceList)
        .Add<ItemGUIDAttribute>(IID_ILogInterface);
}

TLogInterfaceList::TLogInterfaceList(IInstanceData* iInstance, bool iOwnsObjects)
    : TConfigObjectList(iInstance, iOwnsObjects)
{
}

TLogInterfaceList::~TLogInterfaceList() = default;

Ref<ILogInterface> TLogInterfaceList::GetLogInterface(int iIndex)
{
    // The index is not checked here but passed on to InternalGetItem as it is.
    TReadScope read(*this);
    return AsMember<ILogInterface>(InternalGetItem(iIndex));
}

void TLogInterfaceList::DoBeforeInsert(IInterface* iItem, IInterface* iMetadata, int iIndex)
{
    if (!dynamic_cast<ILogInterface*>(iItem))
        throw EIntfCastError(QStringLiteral("Interface not supported"));
    TConfigObjectList::DoBeforeInsert(iItem, iMetadata, iIndex);
}
