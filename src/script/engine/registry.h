// What the host declares to the compiler: units, constants, types, exception classes,
// interfaces and routines. Declarations are Pascal text ("record Code: string; end",
// "function Add(a, b: Integer): Integer;"), parsed by the compiler's own type and heading
// parser. A registry may stand on a parent (the system unit under a host's plug-ins).
#pragma once

#include "script/engine/types.h"

#include <QSet>
#include <stdexcept>

namespace script {

struct TSym {
    enum Kind : std::uint8_t { None, Const, Type, Global, Local, Routine, Unit };
    Kind kind = None;
    const TType* type = nullptr;
    Value value;                                        // Const
    int index = -1;                                     // Global / Local slot
    bool byRef = false;                                 // Local: a by-reference parameter
    std::vector<int> funcs;                             // Routine: script functions
    std::vector<const THostRoutine*> hosts;             // Routine: host routines
    SourcePos pos;
};

// A declaration the registry refused (bad text, a signature that does not match).
class TDeclarationError : public std::runtime_error {
public:
    explicit TDeclarationError(const QString& iMessage) : std::runtime_error(iMessage.toStdString()), Message(iMessage) {}
    QString Message;
};

class TRegistry {
public:
    explicit TRegistry(std::shared_ptr<const TRegistry> iParent = {});

    const TSym* Find(const QString& iUpperName) const;
    const TRegistry* Parent() const { return fParent.get(); }
    std::shared_ptr<TTypeStore> Types() const { return fTypes; }

    // Units a script may name in its uses clause.
    void AddUnit(const QString& iName) { fUnits.insert(iName.toUpper()); }
    bool HasUnit(const QString& iName) const;

    void AddConstant(const QString& iName, const TType* iType, const Value& iValue);
    void AddIntConstant(const QString& iName, std::int64_t iValue);
    void AddStringConstant(const QString& iName, const QString& iValue);
    // A named type from its declaration text; repeated names replace the entry.
    const TType* AddType(const QString& iName, const QString& iDeclaration);
    void AddTypeAlias(const QString& iName, const TType* iType);
    const TType* FindType(const QString& iName) const;

    // An exception class below Parent ("Exception" when empty).
    TClassInfo* AddClass(const QString& iName, const QString& iParent = {});
    const TClassInfo* FindClass(const QString& iName) const;

    // Declares an interface, or completes one declared ahead (same name: GUID and parent are set,
    // methods added later go to it).
    TInterfaceInfo* AddInterface(const QString& iName, const QUuid& iIID, const QString& iParent = {});
    TInterfaceInfo* FindInterface(const QString& iName) const;
    TInterfaceInfo* FindInterface(const QUuid& iIID) const;

    // A host class below Parent (a root class when empty); see TInterfaceInfo. Its methods are
    // added with AddMethod, and constructors and properties with these.
    TInterfaceInfo* AddHostClass(const QString& iName, const QString& iParent = {});
    void AddConstructor(TInterfaceInfo* iClass, std::shared_ptr<THostRoutine> iRoutine);
    void AddProperty(TInterfaceInfo* iClass, std::shared_ptr<TPropertyInfo> iProperty, bool iDefault = false);
    // The identity of a host class: the same GUID for the same name in every registry.
    static QUuid HostClassID(const QString& iName);
    // Every interface this registry and its parents know (for the IID_ constants).
    std::vector<const TInterfaceInfo*> AllInterfaces() const;

    // A heading parsed against the registry's names: routine name and signature.
    std::pair<QString, TSignature> ParseHeading(const QString& iHeading) const;
    // Adds a host routine; throws TDeclarationError.
    const THostRoutine* AddRoutine(const QString& iHeading, std::function<void(TCallContext&)> iCall);
    void AddRoutine(std::shared_ptr<THostRoutine> iRoutine);
    void AddMethod(TInterfaceInfo* iIntf, std::shared_ptr<THostRoutine> iMethod);

    // Names that belong to imports this system does not offer (windows, COM, data access,
    // library calls): a script that uses one fails with a message that says so.
    static bool IsUnavailableImport(const QString& iUpperName);

    const TType* Builtin(TK iKind) const;

private:
    std::shared_ptr<const TRegistry> fParent;
    std::shared_ptr<TTypeStore> fTypes;
    QHash<QString, TSym> fSyms;
    QSet<QString> fUnits;
    std::deque<TInterfaceInfo> fInterfaces;
    std::deque<TClassInfo> fClasses;
    std::vector<std::shared_ptr<THostRoutine>> fRoutines;
};

// The system unit: scalar types, Exception, the standard routines. One shared instance.
std::shared_ptr<const TRegistry> SystemRegistry();

} // namespace script
