/*
 * Keeps the file extensions a storage class declares and answers questions about them from the
 * class alone. Each extension attribute is added in lower case to the class configuration, which
 * the static methods read; the adapter forwards to them with the class it stands for. Separately,
 * every storage object gathers its own warnings and hands them out as a copy.
 */
#include "playlist/search/file_storage.h"

#include "classes/xml/strings.h"

#include <QtCore/QLocale>

void TBaseFileStorageClassConfig::ApplyAttribute(const TCustomAttribute& A)
{
    // The base class sees every attribute first; only extension attributes are then picked out,
    // one per call, so the list keeps the order of declaration.
    TUpdateObjectClassConfig::ApplyAttribute(A);
    if (auto* extension = dynamic_cast<const SupportsExtensionAttribute*>(&A))
        SupportedExtensions.append(QLocale().toLower(extension->fValue));
}

void TBaseFileStorage::DeclareClass(TClassDecl& c)
{
    c.ConfigClass<TBaseFileStorageClassConfig>().FactoryAdapter<TBaseFileStorageAdapter>();
}

TBaseFileStorage::TBaseFileStorage(IInstanceData* iInstance) : TUpdateObject(iInstance), fWarnings(new TStringsAdapter())
{
}

TBaseFileStorage::~TBaseFileStorage() = default;

Ref<IStrings> TBaseFileStorage::GetWarnings()
{
    Ref<IStrings> copy(new TStringsAdapter());
    copy->Assign(fWarnings.get());
    return copy;
}

void TBaseFileStorage::AddWarning(const QString& iWarning) { fWarnings->Add(iWarning); }

const TBaseFileStorageClassConfig& TBaseFileStorage::GetStorageClassConfig(const TClassInfo& iClass)
{
    return GetClassConfigAs<TBaseFileStorageClassConfig>(iClass);
}

bool TBaseFileStorage::SupportsExtension(const TClassInfo& iClass, const QString& iExtension)
{
    // The list is lower case and contains() is case-sensitive, so the argument is lowered the same
    // way: "M3U" finds "m3u".
    return GetStorageClassConfig(iClass).SupportedExtensions.contains(QLocale().toLower(iExtension));
}

QStringList TBaseFileStorage::GetExtensions(const TClassInfo& iClass)
{
    return GetStorageClassConfig(iClass).SupportedExtensions;
}

QString TBaseFileStorage::GetDefaultExtension(const TClassInfo& iClass)
{
    const QStringList& extensions = GetStorageClassConfig(iClass).SupportedExtensions;
    return extensions.isEmpty() ? QString() : extensions.first();
}

Ref<IStrings> TBaseFileStorage::GetFileFilter(const TClassInfo& iClass)
{
    const TBaseFileStorageClassConfig& config = GetStorageClassConfig(iClass);
    Ref<IStrings> result(new TStringsAdapter());
    // Description "M3U playlist" with "m3u" gives "M3U playlist (*.m3u)=*.m3u". Both values go in
    // with one arg() call, so a percent sign in the description is not taken for a placeholder.
    for (const QString& extension : config.SupportedExtensions)
        result->Add(QStringLiteral("%1 (*.%2)=*.%2").arg(config.Description, extension));
    return result;
}

bool TBaseFileStorageAdapter::SupportsExtension(const QString& iExtension)
{
    return TBaseFileStorage::SupportsExtension(fClass, iExtension);
}
Ref<IStrings> TBaseFileStorageAdapter::GetFileFilter() { return TBaseFileStorage::GetFileFilter(fClass); }
QStringList TBaseFileStorageAdapter::GetExtensions() { return TBaseFileStorage::GetExtensions(fClass); }
QString TBaseFileStorageAdapter::GetDefaultExtension() { return TBaseFileStorage::GetDefaultExtension(fClass); }
