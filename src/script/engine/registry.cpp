/*
 * Holds the names a script can use (types, constants, routines, classes and interfaces) and
 * answers lookups on them. Registries form a chain: additions go to the registry itself, while
 * Find searches it first and then its parents, so a nearer symbol hides one further up. Symbols
 * are keyed by upper-case name, which makes lookup ignore case. Declarations given as text are
 * parsed by TCompiler against this registry, so the types they mention must be registered first.
 * Classes and interfaces get a record and a type that point at each other, and the type is then
 * entered as a symbol.
 */
#include "script/engine/registry.h"
#include "script/engine/compiler.h"

using namespace Qt::StringLiterals;

namespace script {

// Ignores case and returns the position of the first match, or -1 when there is none, so the
// result must be tested before it's used as an index.
int TType::FieldIndex(const QString& iName) const
{
    for (size_t i = 0; i < fields.size(); ++i)
        if (fields[i].name.compare(iName, Qt::CaseInsensitive) == 0)
            return int(i);
    return -1;
}

// Builds the text from type names, without parameter names. A var Integer and a String parameter
// with a Boolean result give "(var Integer; String): Boolean"; a procedure without parameters
// gives "()".
QString TSignature::Describe() const
{
    QStringList parts;
    for (const TParam& p : params)
        parts << (p.ByRef() ? u"var "_s : QString()) + (p.type ? p.type->name : QString());
    return u"("_s + parts.join(u"; "_s) + u")"_s + (result ? u": "_s + result->name : QString());
}

bool TInterfaceInfo::DerivesFrom(const TInterfaceInfo* iOther) const
{
    // Two records count as the same interface when their IDs agree, even if they are separate
    // objects. A null ID proves nothing, so such interfaces match by address only. iOther must not
    // be null.
    for (const TInterfaceInfo* i = this; i; i = i->parent)
        if (i == iOther || (!i->iid.isNull() && i->iid == iOther->iid))
            return true;
    // AddInterface stores no parent for these two root names, so the walk above can't find them;
    // every interface is taken to derive from them here.
    return iOther->name.compare(u"IUnknown"_s, Qt::CaseInsensitive) == 0 ||
           iOther->name.compare(u"IInterface"_s, Qt::CaseInsensitive) == 0;
}

// Prefers a method with exactly iArgs parameters, searching this interface before its ancestors.
// Failing that, it returns the last one that matched by name, so a caller that cares must compare
// the parameter count itself. With Add(1 parameter) here and Add(2 parameters) in the parent,
// asking for 3 yields the parent's.
const THostRoutine* TInterfaceInfo::FindMethod(const QString& iName, int iArgs) const
{
    const THostRoutine* any = nullptr;
    for (const TInterfaceInfo* i = this; i; i = i->parent)
        for (const auto& m : i->methods)
            if (m->name.compare(iName, Qt::CaseInsensitive) == 0) {
                if (int(m->sig.params.size()) == iArgs)
                    return m.get();
                any = m.get();
            }
    return any;
}

const TPropertyInfo* TInterfaceInfo::FindProperty(const QString& iName) const
{
    for (const TInterfaceInfo* i = this; i; i = i->parent)
        for (const auto& p : i->properties)
            if (p->name.compare(iName, Qt::CaseInsensitive) == 0)
                return p.get();
    return nullptr;
}

const TPropertyInfo* TInterfaceInfo::DefaultProperty() const
{
    // The nearest level that names a default property decides. The search by name then starts at
    // that level, not at the derived interface.
    for (const TInterfaceInfo* i = this; i; i = i->parent)
        if (!i->defaultProperty.isEmpty())
            return i->FindProperty(i->defaultProperty);
    return nullptr;
}

// Looks at this class alone, since constructors aren't inherited here. The fallback for a wrong
// parameter count works as in FindMethod.
const THostRoutine* TInterfaceInfo::FindConstructor(const QString& iName, int iArgs) const
{
    const THostRoutine* any = nullptr;
    for (const auto& c : constructors)
        if (c->name.compare(iName, Qt::CaseInsensitive) == 0) {
            if (int(c->sig.params.size()) == iArgs)
                return c.get();
            any = c.get();
        }
    return any;
}

// Compares addresses only, unlike the interface version, and a class counts as derived from
// itself. A null iOther gives false.
bool TClassInfo::DerivesFrom(const TClassInfo* iOther) const
{
    for (const TClassInfo* c = this; c; c = c->parent)
        if (c == iOther)
            return true;
    return false;
}

// The parent is shared and const: it stays alive as long as this registry and is never changed by
// additions here. New types go into a store of their own.
TRegistry::TRegistry(std::shared_ptr<const TRegistry> iParent)
    : fParent(std::move(iParent)), fTypes(std::make_shared<TTypeStore>())
{
}

// The name must already be in upper case; a mixed-case name finds nothing. The search stops at the
// first registry that has the name, whatever kind of symbol it is.
const TSym* TRegistry::Find(const QString& iUpperName) const
{
    for (const TRegistry* r = this; r; r = r->fParent.get()) {
        auto it = r->fSyms.constFind(iUpperName);
        if (it != r->fSyms.cend())
            return &it.value();
    }
    return nullptr;
}

bool TRegistry::HasUnit(const QString& iName) const
{
    const QString u = iName.toUpper();
    for (const TRegistry* r = this; r; r = r->fParent.get())
        if (r->fUnits.contains(u))
            return true;
    return false;
}

// Finds the type through the symbol table, so it's null until that name has been registered, and a
// nearer registry that enters INTEGER again changes the answer for itself.
const TType* TRegistry::Builtin(TK iKind) const
{
    static const QHash<int, QString> names = {
        {int(TK::Void), u"$VOID"_s}, {int(TK::Int), u"INTEGER"_s}, {int(TK::Float), u"EXTENDED"_s},
        {int(TK::Bool), u"BOOLEAN"_s}, {int(TK::Char), u"CHAR"_s}, {int(TK::Str), u"STRING"_s},
        {int(TK::Bytes), u"ANSISTRING"_s}, {int(TK::Variant), u"VARIANT"_s}, {int(TK::Nil), u"$NIL"_s},
        {int(TK::Pointer), u"POINTER"_s},
    };
    const TSym* s = Find(names.value(int(iKind)));
    return s ? s->type : nullptr;
}

void TRegistry::AddConstant(const QString& iName, const TType* iType, const Value& iValue)
{
    TSym s;
    s.kind = TSym::Const;
    s.type = iType;
    s.value = iValue;
    fSyms.insert(iName.toUpper(), s);
}

void TRegistry::AddIntConstant(const QString& iName, std::int64_t iValue)
{
    // Picks the type by range: 2147483647 is still an Integer, 2147483648 becomes Int64. Both
    // types must be registered before constants are added, or the constant gets a null type.
    AddConstant(iName, FindType(iValue > INT32_MAX || iValue < INT32_MIN ? u"Int64"_s : u"Integer"_s), Value::Int(iValue));
}

void TRegistry::AddStringConstant(const QString& iName, const QString& iValue)
{
    AddConstant(iName, Builtin(TK::Str), MakeStr(iValue));
}

const TType* TRegistry::AddType(const QString& iName, const QString& iDeclaration)
{
    const TType* t = nullptr;
    try {
        t = TCompiler::ParseTypeText(*this, iName, iDeclaration);
    } catch (const std::exception& e) {
        // Adds the name and the declaration text to the parser's message, so a failure shows which
        // declaration caused it.
        throw TDeclarationError(u"Type '%1' = '%2': %3"_s.arg(iName, iDeclaration, QString::fromUtf8(e.what())));
    }
    if (t->name.isEmpty() || t->name != iName) {
        // An alias of a named type keeps its identity; otherwise name the new type.
        if (t->name.isEmpty())
            const_cast<TType*>(t)->name = iName;
    }
    AddTypeAlias(iName, t);
    return t;
}

void TRegistry::AddTypeAlias(const QString& iName, const TType* iType)
{
    TSym s;
    s.kind = TSym::Type;
    s.type = iType;
    fSyms.insert(iName.toUpper(), s);
}

// The kind is checked after the search, so a nearer constant or routine of that name hides a type
// further up and the result is null.
const TType* TRegistry::FindType(const QString& iName) const
{
    const TSym* s = Find(iName.toUpper());
    return s && s->kind == TSym::Type ? s->type : nullptr;
}

TClassInfo* TRegistry::AddClass(const QString& iName, const QString& iParent)
{
    // An empty parent name means Exception. If Exception isn't registered yet the class simply has
    // no parent, which lets Exception itself be added first; a parent that was named but not found
    // is an error.
    const TClassInfo* parent = FindClass(iParent.isEmpty() ? u"Exception"_s : iParent);
    if (!parent && !iParent.isEmpty())
        throw TDeclarationError(u"Unknown parent class '%1' of '%2'"_s.arg(iParent, iName));
    fClasses.emplace_back();
    // The type and derived classes keep this address, so fClasses must not move its elements as it
    // grows. The same holds for fInterfaces below.
    TClassInfo* c = &fClasses.back();
    c->name = iName;
    c->parent = const_cast<TClassInfo*>(parent);
    TType* t = fTypes->New(TK::Class, iName);
    t->cls = c;
    c->type = t;
    AddTypeAlias(iName, t);
    return c;
}

const TClassInfo* TRegistry::FindClass(const QString& iName) const
{
    const TType* t = FindType(iName);
    return t && t->kind == TK::Class ? t->cls : nullptr;
}

TInterfaceInfo* TRegistry::AddInterface(const QString& iName, const QUuid& iIID, const QString& iParent)
{
    TInterfaceInfo* parent = nullptr;
    // The root names are accepted without being registered and leave parent null.
    if (!iParent.isEmpty() && iParent.compare(u"IUnknown"_s, Qt::CaseInsensitive) != 0 &&
        iParent.compare(u"IInterface"_s, Qt::CaseInsensitive) != 0) {
        parent = FindInterface(iParent);
        if (!parent)
            throw TDeclarationError(u"Unknown parent interface '%1' of '%2'"_s.arg(iParent, iName));
    }
    TInterfaceInfo* existing = nullptr;
    for (TInterfaceInfo& i : fInterfaces)
        if (i.name.compare(iName, Qt::CaseInsensitive) == 0)
            existing = &i;
    // An interface declared again in this registry is updated in place, so types and children that
    // already point at the record stay valid. Its methods and properties are kept. One of the same
    // name in a parent registry isn't touched, and a new record hides it.
    if (existing) {
        existing->iid = iIID;
        existing->parent = parent;
        return existing;
    }
    fInterfaces.emplace_back();
    TInterfaceInfo* info = &fInterfaces.back();
    info->name = iName;
    info->iid = iIID;
    info->parent = parent;
    TType* t = fTypes->New(TK::Intf, iName);
    t->intf = info;
    info->type = t;
    AddTypeAlias(iName, t);
    return info;
}

TInterfaceInfo* TRegistry::AddHostClass(const QString& iName, const QString& iParent)
{
    TInterfaceInfo* parent = nullptr;
    if (!iParent.isEmpty()) {
        parent = FindInterface(iParent);
        // A host class shares the record type of interfaces, so isClass is tested to keep a plain
        // interface from becoming its parent.
        if (!parent || !parent->isClass)
            throw TDeclarationError(u"Unknown parent class '%1' of '%2'"_s.arg(iParent, iName));
    }
    fInterfaces.emplace_back();
    TInterfaceInfo* info = &fInterfaces.back();
    info->name = iName;
    info->iid = HostClassID(iName);
    info->parent = parent;
    info->isClass = true;
    info->complete = true;
    TType* t = fTypes->New(TK::Intf, iName);
    t->intf = info;
    info->type = t;
    AddTypeAlias(iName, t);
    return info;
}

// Derives a version 5 UUID from the name, so the same class gets the same ID in each run without
// storing one. Upper-casing makes "TList" and "tlist" agree. A change to the namespace value would
// change the IDs of all host classes.
QUuid TRegistry::HostClassID(const QString& iName)
{
    static const QUuid space{0x5E2D7A41, 0x0C3B, 0x4F19, 0x9A, 0x61, 0x2B, 0x7E, 0x44, 0xD0, 0x13, 0x8C};
    return QUuid::createUuidV5(space, iName.toUpper());
}

void TRegistry::AddConstructor(TInterfaceInfo* iClass, std::shared_ptr<THostRoutine> iRoutine)
{
    iClass->constructors.push_back(std::move(iRoutine));
}

void TRegistry::AddProperty(TInterfaceInfo* iClass, std::shared_ptr<TPropertyInfo> iProperty, bool iDefault)
{
    // The name is read before iProperty is moved from in the last line; the other order would use
    // an empty pointer.
    if (iDefault)
        iClass->defaultProperty = iProperty->name;
    iClass->properties.push_back(std::move(iProperty));
}

TInterfaceInfo* TRegistry::FindInterface(const QString& iName) const
{
    const TType* t = FindType(iName);
    return t && t->kind == TK::Intf ? t->intf : nullptr;
}

TInterfaceInfo* TRegistry::FindInterface(const QUuid& iIID) const
{
    // Interfaces without an ID hold a null one, so a search for null would return an arbitrary one
    // of them.
    if (iIID.isNull())
        return nullptr;
    for (const TRegistry* r = this; r; r = r->fParent.get())
        for (const TInterfaceInfo& i : r->fInterfaces)
            if (i.iid == iIID)
                return const_cast<TInterfaceInfo*>(&i);
    return nullptr;
}

// Own interfaces come first, then those of each parent. Nothing is filtered, so a name redefined
// in a nearer registry shows up more than once.
std::vector<const TInterfaceInfo*> TRegistry::AllInterfaces() const
{
    std::vector<const TInterfaceInfo*> all;
    for (const TRegistry* r = this; r; r = r->fParent.get())
        for (const TInterfaceInfo& i : r->fInterfaces)
            all.push_back(&i);
    return all;
}

std::pair<QString, TSignature> TRegistry::ParseHeading(const QString& iHeading) const
{
    try {
        return TCompiler::ParseHeadingText(*this, iHeading);
    } catch (const TCompileError& e) {
        // Only compile errors are turned into a TDeclarationError; other exceptions pass through
        // unchanged.
        throw TDeclarationError(u"Declaration '%1': %2"_s.arg(iHeading, e.Message));
    }
}

const THostRoutine* TRegistry::AddRoutine(const QString& iHeading, std::function<void(TCallContext&)> iCall)
{
    auto [name, sig] = ParseHeading(iHeading);
    auto r = std::make_shared<THostRoutine>();
    r->name = name;
    r->sig = std::move(sig);
    r->call = std::move(iCall);
    AddRoutine(r);
    // The pointer stays valid after r goes out of scope, because fRoutines shares ownership.
    return r.get();
}

void TRegistry::AddRoutine(std::shared_ptr<THostRoutine> iRoutine)
{
    const QString key = iRoutine->name.toUpper();
    TSym& s = fSyms[key];
    // First routine of this name in this registry: a symbol of another kind is replaced, and the
    // inherited overloads are copied in. The copy is needed because Find stops here and would no
    // longer reach the parent's. Routines added to the parent later don't appear in it.
    if (s.kind != TSym::Routine) {
        // A routine of this registry hides the parent's routine of the same name only when the
        // signatures collide; otherwise they overload.
        s = TSym();
        s.kind = TSym::Routine;
        if (const TSym* inherited = fParent ? fParent->Find(key) : nullptr; inherited && inherited->kind == TSym::Routine)
            s.hosts = inherited->hosts;
    }
    // hosts holds plain pointers and fRoutines owns the routine, so the pointer must be taken
    // before the move.
    s.hosts.push_back(iRoutine.get());
    fRoutines.push_back(std::move(iRoutine));
}

void TRegistry::AddMethod(TInterfaceInfo* iIntf, std::shared_ptr<THostRoutine> iMethod)
{
    // The slot is the method's position among this interface's own methods, starting at 0 and not
    // counting those of the parent. Methods must therefore be added in their intended order.
    iMethod->methodSlot = int(iIntf->methods.size());
    iIntf->methods.push_back(std::move(iMethod));
}

// Tests a fixed list of upper-case names; the caller must upper-case the name first, or "Forms"
// isn't recognised. The answer doesn't depend on what is registered.
bool TRegistry::IsUnavailableImport(const QString& iUpperName)
{
    static const QSet<QString> names = {
        // units
        u"FORMS"_s, u"CONTROLS"_s, u"STDCTRLS"_s, u"COMOBJ"_s, u"DB"_s, u"DLL"_s, u"WINDOWS"_s,
        u"GRAPHICS"_s, u"EXTCTRLS"_s, u"DIALOGS"_s, u"MENUS"_s, u"BUTTONS"_s,
        // window classes
        u"TFORM"_s, u"TBUTTON"_s, u"TLABEL"_s, u"TEDIT"_s, u"TMEMO"_s, u"TCONTROL"_s, u"TWINCONTROL"_s,
        u"TPANEL"_s, u"TCHECKBOX"_s, u"TCOMBOBOX"_s, u"TLISTBOX"_s, u"TAPPLICATION"_s, u"APPLICATION"_s,
        u"TCUSTOMFORM"_s, u"TRADIOBUTTON"_s, u"TGROUPBOX"_s, u"TSCROLLBAR"_s, u"MESSAGEDLG"_s,
        // COM
        u"CREATEOLEOBJECT"_s, u"GETACTIVEOLEOBJECT"_s, u"CREATECOMOBJECT"_s, u"IDISPATCH"_s,
        u"OLEVARIANT"_s, u"STRINGTOGUID"_s, u"GUIDTOSTRING"_s, u"CREATEGUID"_s,
        // data access
        u"TDATASET"_s, u"TFIELD"_s, u"TFIELDS"_s, u"TFIELDDEF"_s, u"TFIELDDEFS"_s, u"TPARAM"_s,
        u"TPARAMS"_s, u"TDATASOURCE"_s,
        // library calls
        u"LOADLIBRARY"_s, u"GETPROCADDRESS"_s, u"FREELIBRARY"_s, u"UNLOADDLL"_s,
    };
    return names.contains(iUpperName);
}

} // namespace script
