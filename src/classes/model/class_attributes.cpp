/*
 * Turns the attributes a class declares into one lasting configuration object. A class description
 * collects its own attributes when it is constructed; a configuration is built later, on first
 * request, by replaying the attributes of the whole ancestor line into plain fields. Finished
 * configurations are owned by a process-wide registry, and a pointer cached in the class
 * description lets later requests skip both the lock and the attribute walk.
 */
#include "classes/model/class_attributes.h"

#include "classes/enums/enum_conv.h"
#include "classes/system/exception.h"

#include <map>
#include <mutex>

namespace {

std::vector<TAttributePtr> DeclaredAttributes(TDeclareClassProc iDeclare)
{
    // A null iDeclare gives an empty list. SENDALON_CLASS passes null when DeclareClass is merely
    // inherited; running it again would record the parent's attributes twice and, for example,
    // double its other class IDs.
    TClassDecl decl;
    if (iDeclare)
        iDeclare(decl);
    return decl.TakeAttributes();
}

QString Translated(const QString& iText)
{
    if (iText.isEmpty())
        return iText;
    const QByteArray utf8 = iText.toUtf8();
    return TranslateText(std::string_view(utf8.constData(), std::size_t(utf8.size())));
}

// Owns every configuration. Recursive, because a configuration class may look at the
// configuration of another class while it reads its own attributes.
struct TConfigRegistry {
    std::recursive_mutex fMonitor;
    std::map<const TClassInfo*, std::unique_ptr<TClassConfig>> fConfigs;
};

TConfigRegistry& Registry()
{
    // Never destroyed: objects freed late in process exit still find their configuration.
    static TConfigRegistry* registry = new TConfigRegistry();
    return *registry;
}

}  // namespace

// ---------------------------------------------------------------------------------------------

TClassDecl& TClassDecl::Add(TAttributePtr iAttribute)
{
    // Null is dropped here because ForEachClassAttribute dereferences every stored pointer
    // unchecked.
    if (iAttribute)
        fAttributes.push_back(std::move(iAttribute));
    return *this;
}

// ---------------------------------------------------------------------------------------------

TClassInfo::TClassInfo(const char* iName, const TClassInfo* iParent, TDeclareClassProc iDeclare,
                       TCreateInstanceProc iCreate, TInitializeClassProc iInitialize)
    : fName(QString::fromUtf8(iName)),
      fParent(iParent),
      fOwnAttributes(DeclaredAttributes(iDeclare)),
      fCreate(iCreate),
      fInitialize(iInitialize)
{
}

TClassInfo::~TClassInfo() = default;

bool TClassInfo::InheritsFrom(const TClassInfo& iOther) const noexcept
{
    for (const TClassInfo* info = this; info; info = info->fParent)
        if (info == &iOther)
            return true;
    return false;
}

void TClassInfo::ForEachClassAttribute(const std::function<void(const TCustomAttribute& A)>& iCallback) const
{
    // Recursing before the own loop gives the root-first order on which "the nearest declaration
    // wins" rests.
    if (fParent)
        fParent->ForEachClassAttribute(iCallback);
    for (const TAttributePtr& attribute : fOwnAttributes)
        iCallback(*attribute);
}

// ---------------------------------------------------------------------------------------------

void TClassConfig::ProcessAttributes()
{
    // ApplyAttribute is virtual, so this runs on the finished object; called from the TClassConfig
    // constructor it would not reach the descendants' overrides.
    fClass.ForEachClassAttribute([this](const TCustomAttribute& iAttribute) { ApplyAttribute(iAttribute); });
}

void TClassConfig::ApplyAttribute(const TCustomAttribute&) {}

TDefaultClassConfig::TDefaultClassConfig(const TClassInfo& iClass)
    : TClassConfig(iClass), ID(iClass.Name()), Description(iClass.Name())
{
}

void TDefaultClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    TClassConfig::ApplyAttribute(A);
    // Plain fields are overwritten and OtherIDs grows. With a parent declaring ID "A" and other ID
    // "X", and a child declaring ID "B" and other ID "Y", the child ends with ID "B" and OtherIDs
    // "X", "Y".
    if (auto* id = dynamic_cast<const ClassIDAttribute*>(&A))
        ID = id->fValue;
    else if (auto* otherID = dynamic_cast<const OtherClassIDAttribute*>(&A))
        OtherIDs.append(otherID->fValue);
    else if (auto* description = dynamic_cast<const ClassDescriptionAttribute*>(&A))
        Description = Translated(description->fValue);
    else if (auto* category = dynamic_cast<const ClassCategoryAttribute*>(&A))
        Category = Translated(category->fValue);
    else if (auto* typeDescription = dynamic_cast<const ClassTypeDescriptionAttribute*>(&A))
        TypeDescription = Translated(typeDescription->fValue);
    else if (auto* priority = dynamic_cast<const ClassPriorityAttribute*>(&A))
        Priority = priority->fValue;
    else if (auto* color = dynamic_cast<const ClassColorAttribute*>(&A))
        Color = color->fValue;
    else if (auto* adapter = dynamic_cast<const FactoryClassAdapterClassAttribute*>(&A))
        FactoryClassAdapterClass = adapter->fValue;
}

bool TDefaultClassConfig::SupportsClassID(const QString& iID) const
{
    // With ID "File" and other ID "Track", "track" is accepted but "file" is not.
    return iID == ID || OtherIDs.contains(iID, Qt::CaseInsensitive);
}

// ---------------------------------------------------------------------------------------------

const TClassConfig& GetClassConfigFor(const TClassInfo& iClass, TClassConfigClass iConfigClass)
{
    if (const TClassConfig* cached = iClass.CachedConfig())
        return *cached;
    TConfigRegistry& registry = Registry();
    std::lock_guard lock(registry.fMonitor);
    // Looked up again under the lock: a thread that waited here may find the configuration another
    // one has just made.
    auto found = registry.fConfigs.find(&iClass);
    if (found != registry.fConfigs.end())
        return *found->second;
    if (!iConfigClass)
        throw Exception(QStringLiteral("Config class not set for %1").arg(iClass.Name()));
    // The object is filled before it is registered or cached, so readers without the lock never
    // see it half read. If creation or an attribute throws, nothing is kept and the next call
    // starts afresh.
    std::unique_ptr<TClassConfig> config = iConfigClass(iClass);
    config->ProcessAttributes();
    const TClassConfig* result = config.get();
    registry.fConfigs.emplace(&iClass, std::move(config));
    iClass.SetCachedConfig(result);
    return *result;
}

TClassConfigClass GetClassConfigClass(const TClassInfo& iClass)
{
    TClassConfigClass result = nullptr;
    // Each match overwrites the last, and the walk ends at iClass itself, so the nearest
    // declaration remains.
    iClass.WalkAttributes<ClassConfigClassAttribute>(
        [&](const ClassConfigClassAttribute& iAttribute) { result = iAttribute.fValue; });
    if (!result)
        throw Exception(QStringLiteral("Config class not set for %1").arg(iClass.Name()));
    return result;
}

const TClassConfig& GetClassConfig(const TClassInfo& iClass)
{
    // Checked here too, since finding the configuration class walks all attributes.
    if (const TClassConfig* cached = iClass.CachedConfig())
        return *cached;
    return GetClassConfigFor(iClass, GetClassConfigClass(iClass));
}

void ThrowWrongConfigClass(const TClassInfo& iClass, const char* iWanted)
{
    throw Exception(QStringLiteral("The configuration of %1 is no %2").arg(iClass.Name(), QString::fromUtf8(iWanted)));
}
