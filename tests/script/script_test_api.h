// A small host API for tests: two interfaces (one declared ahead), objects that implement
// them, the program's four exception classes, and functions that raise and call back.
#pragma once

#include "script/engine/binding.h"
#include "script/host/script_plugin.h"

#include <QUuid>

namespace script::test {

// Supplies the host side of the interface tests: C++ animals that scripts hold through interfaces,
// and host functions that raise errors or call back into the script. TAnimalPlugin hands a
// TAnimalImport to the host in OnCreate, and CompileImport then fills the registry in an order
// that declares its own names before a later heading uses them. The bound factory functions return
// shared_ptr-held TDog and TBird objects, whose QueryHost turns an interface ID into the matching
// base pointer. ForEachAnimal and CallAndCatch go the other way and call script procedures through
// TScriptProc.
class IAnimal {
public:
    virtual ~IAnimal() = default;
    virtual QString Name() = 0;
    virtual int Legs() = 0;
};

class IDog : public IAnimal {
public:
    virtual QString Bark(int iTimes) = 0;
    virtual void Rename(const QString& iName, QString& oOld) = 0;
};

inline const QUuid kAnimalIID = QUuid::fromString(QStringLiteral("{6F0C1D2E-3A4B-4C5D-8E9F-0A1B2C3D4E5F}"));
inline const QUuid kDogIID = QUuid::fromString(QStringLiteral("{7A1B2C3D-4E5F-4061-9273-8495A6B7C8D9}"));

class TDog : public IHostObject, public IDog {
public:
    explicit TDog(QString iName) : fName(std::move(iName)) {}
    void* QueryHost(const QUuid& iIID) override
    {
        // The cast moves the pointer to the IDog part before it becomes void*, because IHostObject
        // is a base too. A caller must cast the result back to exactly the interface it asked for.
        if (iIID == kDogIID) return static_cast<IDog*>(this);
        if (iIID == kAnimalIID) return static_cast<IAnimal*>(this);
        return nullptr;
    }
    QString Name() override { return fName; }
    int Legs() override { return 4; }
    // A count of 2 gives "WoofWoof"; zero or a negative count gives an empty string.
    QString Bark(int iTimes) override { return QStringLiteral("Woof").repeated(iTimes); }
    // The old name is copied out before fName changes; in the other order oOld would receive the
    // new name.
    void Rename(const QString& iName, QString& oOld) override { oOld = fName; fName = iName; }
private:
    QString fName;
};

class TBird : public IHostObject, public IAnimal {
public:
    // A bird answers null for kDogIID, which gives tests an animal that is not a dog.
    void* QueryHost(const QUuid& iIID) override { return iIID == kAnimalIID ? static_cast<IAnimal*>(this) : nullptr; }
    QString Name() override { return QStringLiteral("Tweety"); }
    int Legs() override { return 2; }
};

// The binding unit: exception classes, a record and an enumeration, the interfaces (IDog
// declared ahead and used in a heading before its full declaration), free functions.
class TAnimalImport : public IScriptImport {
public:
    QString UnitName() const override { return QStringLiteral("Animals"); }
    void CompileImport(TRegistry& r) override
    {
        for (const char* e : {"EMessage", "EMaxAge", "ENotConnected", "EContainerIsEmpty"})
            r.AddClass(QString::fromLatin1(e));
        // Has to precede TRegionNames, whose upper bound uses the constant: the array runs from 1
        // to 4.
        r.AddIntConstant(QStringLiteral("MAX_REGION"), 4);
        r.AddType(QStringLiteral("TRegionNames"), QStringLiteral("array [1 .. MAX_REGION] of string"));
        r.AddType(QStringLiteral("TPlayerState"), QStringLiteral("(psStopped, psPlaying, psPaused)"));
        r.AddType(QStringLiteral("TPlayerStates"), QStringLiteral("set of TPlayerState"));
        r.AddType(QStringLiteral("TCodeName"), QStringLiteral("record Code : string; Name : string; end"));
        // The two callback functions below name this type, so their calls pass a string and then
        // an integer.
        r.AddType(QStringLiteral("TAnimalCallback"), QStringLiteral("Procedure ( iName : string; iLegs : Integer)"));
        // The empty ID holds the place until BindInterface supplies kDogIID; FirstDog needs the
        // name in between.
        r.AddInterface(QStringLiteral("IDog"), QUuid(), QStringLiteral("IUNKNOWN"));   // ahead
        TInterfaceInfo* animal = BindInterface<IAnimal>(r, QStringLiteral("IAnimal"), kAnimalIID, QStringLiteral("IUNKNOWN"));
        BindMethod<IAnimal>(r, animal, QStringLiteral("Function Name : string"), &IAnimal::Name);
        BindMethod<IAnimal>(r, animal, QStringLiteral("Function Legs : Integer"), &IAnimal::Legs);
        Bind(r, QStringLiteral("function FirstDog: IDog;"), []() { return std::static_pointer_cast<IDog>(std::make_shared<TDog>(QStringLiteral("Rex"))); });
        TInterfaceInfo* dog = BindInterface<IDog>(r, QStringLiteral("IDog"), kDogIID, QStringLiteral("IAnimal"));
        BindMethod<IDog>(r, dog, QStringLiteral("Function Bark( iTimes : Integer) : string"), &IDog::Bark);
        BindMethod<IDog>(r, dog, QStringLiteral("Procedure Rename( const iName : string; out oOld : string)"), &IDog::Rename);
        // The object is a TDog behind an IAnimal pointer, so its QueryHost can still answer for
        // IDog.
        Bind(r, QStringLiteral("function MakeDog(const iName: string): IAnimal;"), [](const QString& n) {
            return std::static_pointer_cast<IAnimal>(std::make_shared<TDog>(n));
        });
        Bind(r, QStringLiteral("function MakeBird: IAnimal;"), []() { return std::static_pointer_cast<IAnimal>(std::make_shared<TBird>()); });
        // A nil interface arrives as an empty pointer and gives "nobody"; the dog Rex gives
        // "Rex/4".
        Bind(r, QStringLiteral("function Describe(iAnimal: IAnimal): string;"), [](std::shared_ptr<IAnimal> a) {
            return a ? a->Name() + QStringLiteral("/") + QString::number(a->Legs()) : QStringLiteral("nobody");
        });
        Bind(r, QStringLiteral("procedure HostRaise(const iClass, iMessage: string);"), [](const QString& c, const QString& m) {
            throw TScriptRaise(c, m);
        });
        // Unlike HostRaise, this throws a plain C++ exception that carries no script class name.
        Bind(r, QStringLiteral("procedure HostFail(const iMessage: string);"), [](const QString& m) {
            throw std::runtime_error(m.toStdString());
        });
        // Calls the script back once per animal; whatever the callback raises travels on.
        Bind(r, QStringLiteral("procedure ForEachAnimal(iCallback: TAnimalCallback);"), [](TScriptProc cb) {
            cb({MakeStr(QStringLiteral("Rex")), Value::Int(4)});
            cb({MakeStr(QStringLiteral("Tweety")), Value::Int(2)});
        });
        // Calls the callback and reports whether it raised: the script's exception reaches C++.
        Bind(r, QStringLiteral("function CallAndCatch(iCallback: TAnimalCallback): string;"), [](TScriptProc cb) {
            try {
                cb({MakeStr(QStringLiteral("x")), Value::Int(0)});
                return QStringLiteral("no exception");
            } catch (const TScriptError& e) {
                return QStringLiteral("host caught %1: %2").arg(e.ClassName, e.Text);
            }
        });
    }
};

class TAnimalPlugin : public TInterfacedObject, public IScriptPlugin {
public:
    void OnCreate(IScript& iScript) override { iScript.AddPSPlugin(std::make_shared<TAnimalImport>()); }
    void OnCompile(IScript&) override {}
    void Finalize() override {}
};

} // namespace script::test
