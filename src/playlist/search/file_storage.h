#pragma once
// The base of every class that reads or writes a file format of the system (playlist importers
// and exporters, library import and export, airplay reports). Each storage object collects
// warnings while it works; each storage class declares the file extensions it handles, from
// which the open and save dialogs build their filters and through which callers pick the class
// for a file, without making an object of it:
//
//   static void DeclareClass(TClassDecl& c)
//   {
//       c.ID("M3U").Description("M3U playlist")
//           .Add<SupportsExtensionAttribute>(QStringLiteral("m3u"))
//           .Add<SupportsExtensionAttribute>(QStringLiteral("m3u8"));
//   }
//
// The factory lists storage classes through their adapter, which is also the file dialogs'
// IFileStorageClass (classes/files/file_tools.h).
#include "classes/files/file_tools.h"  // IFileStorageClass
#include "classes/model/update_object.h"

#include <QtCore/QStringList>
#include <QtCore/QUuid>

class IStrings;

// One extension without the dot; a class may carry it any number of times, in order.
SENDALON_SINGLE_ATTRIBUTE(SupportsExtensionAttribute, QString);

inline constexpr QUuid IID_IFileStorage{0x2B7E5D13, 0x8C41, 0x4F0A, 0x95, 0x3E, 0x61, 0xD0, 0x2F, 0x8A, 0x47, 0xB9};

class IFileStorage : public virtual IUpdateObject {
public:
    // A copy: later changes to either list do not reach the other.
    virtual Ref<IStrings> GetWarnings() = 0;
};

class TBaseFileStorageClassConfig : public TUpdateObjectClassConfig {
public:
    using TUpdateObjectClassConfig::TUpdateObjectClassConfig;
    // Lower case, in declaration order, duplicates kept.
    QStringList SupportedExtensions;

protected:
    void ApplyAttribute(const TCustomAttribute& A) override;
};

class TBaseFileStorage : public TUpdateObject, public virtual IFileStorage {
    SENDALON_CLASS(TBaseFileStorage, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    explicit TBaseFileStorage(IInstanceData* iInstance);

    Ref<IStrings> GetWarnings() override;

    static const TBaseFileStorageClassConfig& GetStorageClassConfig(const TClassInfo& iClass);
    // iExtension without the dot, any case.
    static bool SupportsExtension(const TClassInfo& iClass, const QString& iExtension);
    static QStringList GetExtensions(const TClassInfo& iClass);
    // The first extension; empty when the class declares none.
    static QString GetDefaultExtension(const TClassInfo& iClass);
    // One "Description (*.ext)=*.ext" line per extension, in order.
    static Ref<IStrings> GetFileFilter(const TClassInfo& iClass);

protected:
    ~TBaseFileStorage() override;
    // Derived classes append; nothing here empties it.
    void AddWarning(const QString& iWarning);

    Ref<IStrings> fWarnings;
};

// The adapter the factory keeps for every storage class.
class TBaseFileStorageAdapter : public TInstanceObjectFactoryClassAdapter, public virtual IFileStorageClass {
public:
    using TInstanceObjectFactoryClassAdapter::TInstanceObjectFactoryClassAdapter;

    bool SupportsExtension(const QString& iExtension) override;
    QStringList GetExtensions() override;
    QString GetClassDescription() override { return TInstanceObjectFactoryClassAdapter::GetClassDescription(); }
    Ref<IStrings> GetFileFilter();
    QString GetDefaultExtension();
};
