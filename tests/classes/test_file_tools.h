/*
 * Gives the file tests an instance whose answers come from public fields, so a test sets up a
 * situation by filling them before the call it checks. Importer classes placed in ImporterClasses
 * are handed out by GetClasses, and the importers they create carry the class ID, which lets a
 * test see which class was picked. Configuration texts are stored through Config() and read back
 * by the tested code through the interface that GetConfig returns.
 */
#pragma once
// A test instance that offers the file services: a data folder, audio extensions, importer
// classes of the factory and a configuration with text entries.
#include "classes/files/file_tools.h"
#include "classes/model/instance_object.h"
#include "classes/lists/serializable_list.h"
#include "test_instance.h"

#include <QtCore/QHash>
#include <QtCore/QList>

#include <functional>

class TFileTestConfiguration final : public TInterfacedObject, public IConfiguration, public IConfigurationText {
public:
    // On/off settings are not stored; the caller's default always comes back.
    bool ReadOnOff(const QString&, const QString&, const QString&, bool iDefault) override { return iDefault; }
    QString ReadString(const QString& iCategory, const QString& iSection, const QString& iKey,
                       const QString& iDefault) override
    {
        // The three parts form one case-sensitive key, such as
        // defaultdirectories/DefaultDirectories/OpenPlaylist. SetString must join them in the same
        // way, or stored values would not be found.
        return fValues.value(iCategory + u'/' + iSection + u'/' + iKey, iDefault);
    }
    void SetString(const QString& iCategory, const QString& iSection, const QString& iKey, const QString& iValue)
    {
        fValues.insert(iCategory + u'/' + iSection + u'/' + iKey, iValue);
    }

private:
    QHash<QString, QString> fValues;
};

// It has no importing behaviour; it exists to be identified by its ClassID, which tests reach
// through a dynamic_cast.
class TTestImporter final : public TInterfacedObject, public IPlaylistImporter {
public:
    explicit TTestImporter(QString iClassID) : ClassID(std::move(iClassID)) {}
    const QString ClassID;
};

// An importer class: a factory class that is also a file storage class.
class TTestImporterClass final : public TInterfacedObject, public IFactoryClass, public IFileStorageClass {
public:
    TTestImporterClass(QString iID, QString iDescription, QStringList iExtensions)
        : fID(std::move(iID)), fDescription(std::move(iDescription)), fExtensions(std::move(iExtensions))
    {
    }
    QString GetClassID() override { return fID; }
    QString GetClassDescription() override { return fDescription; }
    QString GetClassTypeDescription() override { return fDescription; }
    QString GetClassCategory() override { return QString(); }
    std::int32_t GetClassPriority() override { return 0; }
    QString GetClassColor() override { return QString(); }
    bool SupportsClassID(const QString& iID) override { return iID == fID; }
    void InitializeClass(IInstanceData*) override {}
    // Makes a new importer on every call, labelled with this class's ID. No earlier
    // InitializeClass is needed, since that does nothing here.
    Ref<IInterface> CreateInstance(IInstanceData*) override { return Ref<IInterface>(new TTestImporter(fID)); }
    QStringList GetExtensions() override { return fExtensions; }
    bool SupportsExtension(const QString& iExtension) override
    {
        // Extensions are given without a dot, and case is ignored: M3U finds m3u.
        return fExtensions.contains(iExtension, Qt::CaseInsensitive);
    }

private:
    QString fID;
    QString fDescription;
    QStringList fExtensions;
};

class TFileTestInstance final : public TInterfacedObject,
                                public IInstanceData,
                                public IInstanceFiles,
                                public IInstanceFactoryClasses {
public:
    TFileTestInstance() : fLog(new TTestSystemLog()), fConfig(new TFileTestConfiguration()) {}

    IMessageDispatcher* GetMessageDispatcher() override { return nullptr; }
    ISystemLog* GetSystemLog() override { return fLog.get(); }
    // The pointer stays owned by fConfig, so it is valid only while the configuration is held,
    // normally as long as the instance lives.
    IConfiguration* GetConfig() override { return fConfig.get(); }
    bool HasOption(TGlobalOption) override { return false; }

    QString GetRootFolder() override { return RootFolder; }
    // Returning null lets the tests check how loading an action list deals with a factory that
    // delivers none.
    Ref<ISerializableList> CreateActionList() override { return nullptr; }
    QStringList GetAudioFileExtensions() override { return AudioExtensions; }
    bool IsAudioFile(const QString& iFileName) override
    {
        // The dot is part of the comparison, so a name like xmp3 is not taken for an mp3 file.
        // With no extensions set, nothing is audio.
        for (const QString& extension : AudioExtensions)
            if (iFileName.endsWith(u'.' + extension, Qt::CaseInsensitive))
                return true;
        return false;
    }

    QList<Ref<IFactoryClass>> GetClasses(const QUuid& iGUID) override
    {
        // Importers are the only kind of class on offer; a request for another interface gets an
        // empty list.
        return iGUID == IID_IPlaylistImporter ? ImporterClasses : QList<Ref<IFactoryClass>>();
    }

    TTestSystemLog& Log() { return *fLog; }
    // Returns the concrete type because SetString is not part of the configuration interfaces
    // overridden here.
    TFileTestConfiguration& Config() { return *fConfig; }

    // These fields start empty, so a test sets just those its calls depend on.
    QString RootFolder;
    QStringList AudioExtensions;
    QList<Ref<IFactoryClass>> ImporterClasses;

private:
    Ref<TTestSystemLog> fLog;
    Ref<TFileTestConfiguration> fConfig;
};
