#pragma once
// Class attributes and the per-class configuration read from them.
//
// A class states what it is (class ID, description, category, priority, colour, queue kind,
// change message, ...) once, in a static declaration beside its fields:
//
//     class TFileItem : public TCueableItem, public virtual IFileItem {
//         SENDALON_CLASS(TFileItem, TCueableItem)
//     public:
//         static void DeclareClass(TClassDecl& c)
//         {
//             c.ID("File").Description("File").Queue(mqtDefault).ChangeMessage(MSG_PLAYLISTITEM_CHANGE);
//         }
//         ...
//     };
//
// SENDALON_CLASS records the class name and the link to its parent; DeclareClass (public
// static, optional below the root) lists the class's own attributes in declaration order. The
// declaration runs once, on the first use of the class, and the attributes combine along the
// line of ancestors, root first: the value declared nearest to the class wins, a class inherits
// what it does not declare, a repeated attribute takes its last occurrence, and other class IDs
// accumulate. A configuration object per class (TClassConfig and descendants) reads them once
// into plain fields and lives until the program ends; configurations are read without locks.
//
// Everything here may be used from any thread; first uses of a class from several threads at
// once still declare and configure it exactly once.
#include "classes/model/interface.h"
#include "classes/threads/message_types.h"

#include <QtCore/QString>
#include <QtCore/QStringList>

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

class IFactoryClass;
class IInstanceData;
class TClassConfig;
class TClassInfo;

// ---------------------------------------------------------------------------------------------
// Attributes

// The base of every attribute. Attributes are immutable values made once per declaration.
class TCustomAttribute {
public:
    virtual ~TCustomAttribute() = default;
};

// An attribute carrying one value (a text, a number, a flag, an enumeration value, a class
// reference...). Readers read fValue directly.
template <class T>
class TSingleAttribute : public TCustomAttribute {
public:
    explicit TSingleAttribute(T iValue) : fValue(std::move(iValue)) {}
    const T fValue;
};

// An attribute carrying two values.
template <class T1, class T2>
class TBinaryAttribute : public TCustomAttribute {
public:
    TBinaryAttribute(T1 iValue1, T2 iValue2) : fValue1(std::move(iValue1)), fValue2(std::move(iValue2)) {}
    const T1 fValue1;
    const T2 fValue2;
};

// Declares an attribute class that adds nothing but its name to TSingleAttribute<T>.
#define SENDALON_SINGLE_ATTRIBUTE(Name, T)           \
    class Name : public TSingleAttribute<T> {        \
    public:                                          \
        using TSingleAttribute<T>::TSingleAttribute; \
    }

// Makes a configuration object of class TConfig for a class; the value of
// ClassConfigClassAttribute.
using TClassConfigClass = std::unique_ptr<TClassConfig> (*)(const TClassInfo& iClass);
// Makes the factory's view of a class; the value of FactoryClassAdapterClassAttribute.
using TFactoryClassAdapterClass = Ref<IFactoryClass> (*)(const TClassInfo& iClass);

// Identity and description of a class. Descriptions, categories and type descriptions are
// English texts translated when the class is configured; IDs and colours are taken as they
// stand.
SENDALON_SINGLE_ATTRIBUTE(ClassIDAttribute, QString);
SENDALON_SINGLE_ATTRIBUTE(OtherClassIDAttribute, QString);  // any number; they add up
SENDALON_SINGLE_ATTRIBUTE(ClassDescriptionAttribute, QString);
SENDALON_SINGLE_ATTRIBUTE(ClassCategoryAttribute, QString);
SENDALON_SINGLE_ATTRIBUTE(ClassTypeDescriptionAttribute, QString);
SENDALON_SINGLE_ATTRIBUTE(ClassPriorityAttribute, std::int32_t);
SENDALON_SINGLE_ATTRIBUTE(ClassColorAttribute, QString);
// Which configuration class reads the attributes, and which adapter shows the class to the
// factory.
SENDALON_SINGLE_ATTRIBUTE(ClassConfigClassAttribute, TClassConfigClass);
SENDALON_SINGLE_ATTRIBUTE(FactoryClassAdapterClassAttribute, TFactoryClassAdapterClass);
// Read by the instance-object and update-object configurations.
SENDALON_SINGLE_ATTRIBUTE(MessageQueueTypeAttribute, TMessageQueueType);
SENDALON_SINGLE_ATTRIBUTE(IsRefCountedAttribute, bool);
SENDALON_SINGLE_ATTRIBUTE(ObserveLogicEngineAttribute, bool);
SENDALON_SINGLE_ATTRIBUTE(ChangeMessageAttribute, TMessageType);

// Links a control of a configuration form to a persistent field of the edited object.
// iDefaultValue: the stored text that stands for an empty entry; iEnumValue: the ordinal a
// radio button stands for.
class LinkToAttribute : public TCustomAttribute {
public:
    explicit LinkToAttribute(QString iField, QString iDefaultValue = QString(), std::int32_t iEnumValue = 0)
        : fField(std::move(iField)), fDefaultValue(std::move(iDefaultValue)), fEnumValue(iEnumValue)
    {
    }
    const QString fField;
    const QString fDefaultValue;
    const std::int32_t fEnumValue;
};

using TAttributePtr = std::shared_ptr<const TCustomAttribute>;

// Makes a configuration object of class TConfig; TConfig has a constructor taking the class.
template <class TConfig>
std::unique_ptr<TClassConfig> NewClassConfig(const TClassInfo& iClass)
{
    static_assert(std::is_base_of_v<TClassConfig, TConfig>, "a configuration class derives from TClassConfig");
    return std::make_unique<TConfig>(iClass);
}

// ---------------------------------------------------------------------------------------------
// The declaration of one class

// Collects a class's own attributes in declaration order. The named setters are the attributes
// of the framework; Add takes any other attribute class.
class TClassDecl {
public:
    // Texts given as char pointers are UTF-8.
    TClassDecl& ID(const char* iValue) { return ID(QString::fromUtf8(iValue)); }
    TClassDecl& ID(const QString& iValue) { return Add<ClassIDAttribute>(iValue); }
    TClassDecl& OtherID(const char* iValue) { return OtherID(QString::fromUtf8(iValue)); }
    TClassDecl& OtherID(const QString& iValue) { return Add<OtherClassIDAttribute>(iValue); }
    TClassDecl& Description(const char* iValue) { return Description(QString::fromUtf8(iValue)); }
    TClassDecl& Description(const QString& iValue) { return Add<ClassDescriptionAttribute>(iValue); }
    TClassDecl& Category(const char* iValue) { return Category(QString::fromUtf8(iValue)); }
    TClassDecl& Category(const QString& iValue) { return Add<ClassCategoryAttribute>(iValue); }
    TClassDecl& TypeDescription(const char* iValue) { return TypeDescription(QString::fromUtf8(iValue)); }
    TClassDecl& TypeDescription(const QString& iValue) { return Add<ClassTypeDescriptionAttribute>(iValue); }
    TClassDecl& Priority(std::int32_t iValue) { return Add<ClassPriorityAttribute>(iValue); }
    TClassDecl& Color(const char* iValue) { return Color(QString::fromUtf8(iValue)); }
    TClassDecl& Color(const QString& iValue) { return Add<ClassColorAttribute>(iValue); }
    TClassDecl& Queue(TMessageQueueType iValue) { return Add<MessageQueueTypeAttribute>(iValue); }
    TClassDecl& RefCounted(bool iValue) { return Add<IsRefCountedAttribute>(iValue); }
    TClassDecl& ObserveLogicEngine(bool iValue) { return Add<ObserveLogicEngineAttribute>(iValue); }
    TClassDecl& ChangeMessage(TMessageType iValue) { return Add<ChangeMessageAttribute>(iValue); }
    template <class TConfig>
    TClassDecl& ConfigClass()
    {
        return Add<ClassConfigClassAttribute>(&NewClassConfig<TConfig>);
    }
    // TAdapter has a constructor taking the class (const TClassInfo&).
    template <class TAdapter>
    TClassDecl& FactoryAdapter()
    {
        return Add<FactoryClassAdapterClassAttribute>(&NewFactoryAdapter<TAdapter>);
    }

    // Any attribute class, made from iArgs.
    template <class TAttribute, class... Args>
    TClassDecl& Add(Args&&... iArgs)
    {
        static_assert(std::is_base_of_v<TCustomAttribute, TAttribute>, "attributes derive from TCustomAttribute");
        fAttributes.push_back(std::make_shared<const TAttribute>(std::forward<Args>(iArgs)...));
        return *this;
    }
    TClassDecl& Add(TAttributePtr iAttribute);

    std::vector<TAttributePtr> TakeAttributes() { return std::move(fAttributes); }

private:
    template <class TAdapter>
    static Ref<IFactoryClass> NewFactoryAdapter(const TClassInfo& iClass)
    {
        return Ref<IFactoryClass>(new TAdapter(iClass));
    }

    std::vector<TAttributePtr> fAttributes;
};

// ---------------------------------------------------------------------------------------------
// The static description of a class

using TDeclareClassProc = void (*)(TClassDecl& c);
// Creates an object of the class for an instance. The result owns the object when its class
// is reference-counted; otherwise the caller frees it (FreeInstanceObject).
using TCreateInstanceProc = Ref<IInterface> (*)(IInstanceData* iInstance);
// The class's preparation before its first object is made (the factory calls it).
using TInitializeClassProc = void (*)(IInstanceData* iInstance);

// One per class, made by SENDALON_CLASS on the first use of the class. Any thread.
class TClassInfo {
public:
    TClassInfo(const char* iName, const TClassInfo* iParent, TDeclareClassProc iDeclare,
               TCreateInstanceProc iCreate = nullptr, TInitializeClassProc iInitialize = nullptr);
    ~TClassInfo();
    TClassInfo(const TClassInfo&) = delete;
    TClassInfo& operator=(const TClassInfo&) = delete;

    // The class name, "TFileItem".
    const QString& Name() const noexcept { return fName; }
    const TClassInfo* Parent() const noexcept { return fParent; }
    // Whether this is iOther or one of its descendants.
    bool InheritsFrom(const TClassInfo& iOther) const noexcept;
    // The attributes the class declares itself, in declaration order; not its ancestors'.
    std::span<const TAttributePtr> OwnAttributes() const noexcept { return fOwnAttributes; }

    // Calls iCallback for every attribute of the class and its ancestors: the root's first,
    // then each descendant's down to this class, each class's in declaration order.
    void ForEachClassAttribute(const std::function<void(const TCustomAttribute& A)>& iCallback) const;
    // The same for the attributes of one attribute class (and its descendants).
    template <class TAttribute>
    void WalkAttributes(const std::function<void(const TAttribute& A)>& iCallback) const
    {
        ForEachClassAttribute([&](const TCustomAttribute& iAttribute) {
            if (auto* attribute = dynamic_cast<const TAttribute*>(&iAttribute))
                iCallback(*attribute);
        });
    }

    // Null for classes that cannot be made by class ID (abstract ones, or without a
    // constructor taking the instance).
    TCreateInstanceProc CreateProc() const noexcept { return fCreate; }
    TInitializeClassProc InitializeProc() const noexcept { return fInitialize; }

    // The configuration of this class once made (GetClassConfig); the registry owns it.
    const TClassConfig* CachedConfig() const noexcept { return fConfig.load(std::memory_order_acquire); }
    void SetCachedConfig(const TClassConfig* iConfig) const noexcept
    {
        fConfig.store(iConfig, std::memory_order_release);
    }

private:
    const QString fName;
    const TClassInfo* const fParent;
    const std::vector<TAttributePtr> fOwnAttributes;
    const TCreateInstanceProc fCreate;
    const TInitializeClassProc fInitialize;
    mutable std::atomic<const TClassConfig*> fConfig{nullptr};
};

// ---------------------------------------------------------------------------------------------
// Configuration read from the attributes

// Reads the attributes of one class. Descendants add fields and read their own attribute
// kinds in ApplyAttribute, after calling the inherited one; kinds no configuration class knows
// are ignored. Read-only once made.
class TClassConfig {
public:
    explicit TClassConfig(const TClassInfo& iClass) : fClass(iClass) {}
    virtual ~TClassConfig() = default;
    TClassConfig(const TClassConfig&) = delete;
    TClassConfig& operator=(const TClassConfig&) = delete;

    const TClassInfo& Class() const noexcept { return fClass; }
    // Applies every attribute along the line of ancestors (ForEachClassAttribute order).
    void ProcessAttributes();

protected:
    virtual void ApplyAttribute(const TCustomAttribute& A);

    const TClassInfo& fClass;
};

// Identity and description: what the factory and the lists of classes show.
class TDefaultClassConfig : public TClassConfig {
public:
    explicit TDefaultClassConfig(const TClassInfo& iClass);

    QString ID;                  // the class name unless declared
    QStringList OtherIDs;        // further class IDs the class answers to
    QString TypeDescription;     // translated
    QString Description;         // translated; the class name unless declared
    QString Category;            // translated
    std::int32_t Priority = 0;
    QString Color;
    TFactoryClassAdapterClass FactoryClassAdapterClass = nullptr;

    // Whether the class answers to iID: ID compared exactly, other IDs without regard to case.
    bool SupportsClassID(const QString& iID) const;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

// The configuration of iClass, made on the first call with iConfigClass and kept until the
// program ends; later calls return the same object whatever iConfigClass they pass.
const TClassConfig& GetClassConfigFor(const TClassInfo& iClass, TClassConfigClass iConfigClass);
// The configuration class chosen by the class's ClassConfigClassAttribute (the nearest
// declaration wins); Exception "Config class not set for <class>" when no class of the line
// declares one.
TClassConfigClass GetClassConfigClass(const TClassInfo& iClass);
// GetClassConfigFor with the class's own configuration class.
const TClassConfig& GetClassConfig(const TClassInfo& iClass);

[[noreturn]] void ThrowWrongConfigClass(const TClassInfo& iClass, const char* iWanted);

// iConfig as TConfig, null when its class is not TConfig or a descendant. Every object made
// asks so at each level of its class line, and a cast across the configuration classes walks
// their whole tree: each thread remembers the last answer per TConfig (a configuration lives
// until the program ends, so its address stays its own).
template <class TConfig>
const TConfig* ClassConfigCast(const TClassConfig& iConfig)
{
    thread_local const TClassConfig* lastConfig = nullptr;
    thread_local const TConfig* lastTyped = nullptr;
    if (&iConfig == lastConfig)
        return lastTyped;
    const TConfig* typed = dynamic_cast<const TConfig*>(&iConfig);
    lastConfig = &iConfig;
    lastTyped = typed;
    return typed;
}

// The configuration taken as TConfig; Exception when the class's configuration class is not
// TConfig or a descendant.
template <class TConfig>
const TConfig& GetClassConfigAs(const TClassInfo& iClass)
{
    if (auto* typed = ClassConfigCast<TConfig>(GetClassConfig(iClass)))
        return *typed;
    ThrowWrongConfigClass(iClass, typeid(TConfig).name());
}

// ---------------------------------------------------------------------------------------------
// Class registration

namespace class_attributes_detail {
// The creation procedure of T, when T's hierarchy provides one (NewInstanceProc<T>).
template <class T>
TCreateInstanceProc CreateProcOf() noexcept
{
    if constexpr (requires { T::template NewInstanceProc<T>(); })
        return T::template NewInstanceProc<T>();
    else
        return nullptr;
}
// The nearest public static InitializeClass(IInstanceData*) of T's line, if any.
template <class T>
TInitializeClassProc InitializeProcOf() noexcept
{
    if constexpr (requires(IInstanceData* i) { T::InitializeClass(i); })
        return static_cast<TInitializeClassProc>(&T::InitializeClass);
    else
        return nullptr;
}
}  // namespace class_attributes_detail

#define SENDALON_CLASS_INFO_BODY(T, ParentInfo, Declare, Checks)                                       \
public:                                                                                                \
    using TThisClass = T;                                                                              \
    static const TClassInfo& ClassInfo() noexcept                                                      \
    {                                                                                                  \
        Checks                                                                                         \
        /* Never destroyed: objects freed late in process exit still read their class. */           \
        static const TClassInfo& sInfo = *new TClassInfo(#T, ParentInfo, Declare,                     \
                                                         class_attributes_detail::CreateProcOf<T>(),   \
                                                         class_attributes_detail::InitializeProcOf<T>()); \
        return sInfo;                                                                                  \
    }

// The first class of a line; it declares DeclareClass itself.
#define SENDALON_ROOT_CLASS(T)                                                                  \
    SENDALON_CLASS_INFO_BODY(T, nullptr, static_cast<TDeclareClassProc>(&T::DeclareClass), )   \
    virtual const TClassInfo& GetClassInfo() const noexcept { return ClassInfo(); }            \
                                                                                                \
private:

// A class with its parent, which declares SENDALON_CLASS or SENDALON_ROOT_CLASS too.
// DeclareClass is optional: a class without one inherits all of its parent's attributes.
#define SENDALON_CLASS(T, Parent)                                                                    \
    SENDALON_CLASS_INFO_BODY(                                                                        \
        T, &Parent::ClassInfo(),                                                                     \
        static_cast<TDeclareClassProc>(&T::DeclareClass) == static_cast<TDeclareClassProc>(&Parent::DeclareClass) \
            ? nullptr                                                                                \
            : static_cast<TDeclareClassProc>(&T::DeclareClass),                                      \
        static_assert(std::is_base_of_v<Parent, T>, #T " derives from " #Parent);                    \
        static_assert(std::is_same_v<typename Parent::TThisClass, Parent>, #Parent " declares SENDALON_CLASS");) \
    const TClassInfo& GetClassInfo() const noexcept override { return ClassInfo(); }                 \
                                                                                                     \
private:
