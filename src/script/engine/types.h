// Static types, signatures, host routines and the compiled program of the script engine.
#pragma once

#include "script/engine/value.h"
#include "script/lang/token.h"

#include <QHash>
#include <QStringList>
#include <deque>
#include <functional>

namespace script {

enum class TK : std::uint8_t {
    Void, Int, Float, Bool, Char, Str, Bytes, Enum, Set, Record, SArray, DArray, Proc, Intf, Class,
    Variant, Pointer, Nil, ConstArray,
};

struct TType;
struct TSignature;

struct TField {
    QString name;
    const TType* type = nullptr;
};

// How an integer type wraps: the width and signedness the value is cut to after arithmetic
// and on assignment.
enum class TWidth : std::uint8_t { I64, I32, U32, I16, U16, I8, U8 };

struct TInterfaceInfo;
struct TClassInfo;

struct TType {
    TK kind = TK::Void;
    QString name;
    TWidth width = TWidth::I32;             // Int
    bool byteChars = false;                 // Char: an AnsiChar
    QStringList enumNames;                  // Enum
    const TType* elem = nullptr;            // Set, SArray, DArray, ConstArray
    std::int64_t lo = 0, hi = -1;           // SArray bounds; Set and Enum ranges
    std::vector<TField> fields;             // Record
    std::shared_ptr<TSignature> sig;        // Proc
    TInterfaceInfo* intf = nullptr;         // Intf
    TClassInfo* cls = nullptr;              // Class

    bool IsOrdinal() const { return kind == TK::Int || kind == TK::Bool || kind == TK::Char || kind == TK::Enum; }
    bool IsManaged() const { return kind >= TK::Str && kind != TK::Enum; }
    int FieldIndex(const QString& iName) const;
};

enum class TParamMode : std::uint8_t { Value, Const, Var, Out };

struct TParam {
    QString name;
    const TType* type = nullptr;
    TParamMode mode = TParamMode::Value;
    bool ByRef() const { return mode == TParamMode::Var || mode == TParamMode::Out; }
};

struct TSignature {
    std::vector<TParam> params;
    const TType* result = nullptr;          // null for a procedure
    QString Describe() const;
};

class TEngine;

// The arguments of a host routine: values (by-reference parameters hold references), the
// result slot, and the engine that runs the call (for calling script routines back).
struct TCallContext {
    Value* args = nullptr;
    Value result;
    TEngine* engine = nullptr;
    Value& Arg(int i) { return *Deref(&args[i]); }
};

class THostRoutine {
public:
    QString name;
    TSignature sig;
    std::function<void(TCallContext&)> call;
    int methodSlot = -1;                    // interface methods: the slot in their interface
    bool nilSelf = false;                   // a method that may be called on nil (Free)
};

// A property of a host class: read and written through host methods that take the object,
// then the index parameters (an indexed property such as Strings[i]), then the value (setter).
struct TPropertyInfo {
    QString name;
    const TType* type = nullptr;
    std::vector<TParam> index;
    std::shared_ptr<THostRoutine> getter;   // null: write-only
    std::shared_ptr<THostRoutine> setter;   // null: read-only
};

// An interface, or a host class: a type whose values are host objects as well, but which
// scripts create themselves (TStringList.Create), use through methods and properties, and end
// with Free. A class's identity is a GUID derived from its name, so "is" and "as" work alike.
struct TInterfaceInfo {
    QString name;
    QUuid iid;
    TInterfaceInfo* parent = nullptr;
    const TType* type = nullptr;
    std::vector<std::shared_ptr<THostRoutine>> methods;   // own methods in declaration order
    bool complete = false;                                // false while only declared ahead
    bool isClass = false;
    std::vector<std::shared_ptr<THostRoutine>> constructors;   // class: its own, called on the class
    std::vector<std::shared_ptr<TPropertyInfo>> properties;    // class: own properties
    QString defaultProperty;                                   // class: the property of obj[i]
    bool DerivesFrom(const TInterfaceInfo* iOther) const;
    const THostRoutine* FindMethod(const QString& iName, int iArgs) const;
    const TPropertyInfo* FindProperty(const QString& iName) const;      // own or inherited
    const TPropertyInfo* DefaultProperty() const;                       // own or inherited
    const THostRoutine* FindConstructor(const QString& iName, int iArgs) const;
};

struct TClassInfo {
    QString name;
    TClassInfo* parent = nullptr;
    const TType* type = nullptr;
    bool DerivesFrom(const TClassInfo* iOther) const;
};

struct TIns {
    std::uint8_t op;
    std::uint8_t x;
    std::uint16_t y;
    std::int32_t a;
};
static_assert(sizeof(TIns) == 8);

struct THandlerInfo;

struct TFunction {
    QString name;
    std::vector<TIns> code;
    std::vector<SourcePos> pos;             // one per instruction
    std::vector<Value> consts;
    int nparams = 0;
    int nlocals = 0;                        // parameters included
    int resultSlot = -1;
    int maxStack = 0;
    std::vector<TParam> params;             // for calls from the host: types and by-reference flags
    bool defined = false;
    SourcePos declared;
};

// Owns every type made while compiling; types are handed around as plain pointers.
class TTypeStore {
public:
    TType* New(TK iKind, const QString& iName = {})
    {
        fTypes.emplace_back();
        fTypes.back().kind = iKind;
        fTypes.back().name = iName;
        return &fTypes.back();
    }
private:
    std::deque<TType> fTypes;
};

class TRegistry;

struct TProgram {
    std::shared_ptr<const TRegistry> registry;  // keeps host routines and their types alive
    std::shared_ptr<TTypeStore> types;
    std::vector<TFunction> funcs;               // funcs[0] is the main block
    std::vector<const THostRoutine*> hosts;
    std::vector<const TType*> typeRefs;         // types that instructions name
    std::vector<const TClassInfo*> classRefs;
    int nglobals = 0;
    QStringList files;
    QHash<QString, int> procsByName;            // upper-case name -> function index
};

} // namespace script
