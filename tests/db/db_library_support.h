#pragma once
// An instance whose factory knows the playlist classes and a file item, and library backends on a music database of each test system.
#include "app/factory/factory.h"
#include "app/filedata/file_data.h"
#include "classes/threads/message_bus.h"
#include "dbclient/library/library_backend.h"
#include "playlist/cue/cueable_playlist_item.h"
#include "playlist/factory/playlist_factory.h"
#include "playlist/playlist/file_playlist_item_intf.h"

#include "../classes/test_instance.h"
#include "db_backend_support.h"

#include <QtCore/QFile>

namespace dbtest {

// A file item as the database stores them: class ID "File" and its file name; its audio is the
// file's bytes.
class TDBTestFileItem : public TCueablePlaylistItem, public IFilePlaylistItem {
    SENDALON_CLASS(TDBTestFileItem, TCueablePlaylistItem)
public:
    static void DeclareClass(TClassDecl& c)
    {
        c.ID("File").Description("File");
        c.Add(PersistentFields<TDBTestFileItem>());
    }
    static void DeclareFields(TFieldDecl<TDBTestFileItem>& f)
    {
        f.String(&TDBTestFileItem::fFilename, "Filename", "").Change(cdPIItemData);
    }
    using TCueablePlaylistItem::TCueablePlaylistItem;

    IFilePlaylistItem* AsFile() override { return this; }
    QString GetFilename() override { return ReadField(fFilename); }
    void SetFilename(const QString& iValue) override { WriteField(fFilename, iValue, cdPIItemData); }
    Ref<IFileData> CreateFileData(TAudioPurpose) override
    {
        QFile file(GetFilename());
        if (!file.open(QIODevice::ReadOnly))
            return {};
        const QByteArray bytes = file.readAll();
        Ref<TMemoryFileData> data = Create<TMemoryFileData>(Instance());
        data->Append(bytes.constData(), int(bytes.size()));
        return Ref<IFileData>(data.get());
    }

protected:
    ~TDBTestFileItem() override = default;

private:
    QString fFilename;
};

// An instance that offers its factory the way the program's instance does; its class "File" is
// TFile (the stand-in above, or the program's own file item where a test links it).
template <class TFile>
class TLibraryInstanceOf final : public TInterfacedObject, public IInstanceData, public IInstanceFactory {
public:
    TLibraryInstanceOf()
    {
        fInner->SetMessageDispatcher(&fDispatcher);
        fFactory = std::make_unique<TFactory>(this);
        RegisterPlaylistClasses(fFactory.get());
        fFactory->RegisterClass(IID_IPlaylistItem, CreateAdapter(TFile::ClassInfo()).get(), 0);
    }

    IMessageDispatcher* GetMessageDispatcher() override { return fInner->GetMessageDispatcher(); }
    ISystemLog* GetSystemLog() override { return fInner->GetSystemLog(); }
    IConfiguration* GetConfig() override { return fInner->GetConfig(); }
    bool HasOption(TGlobalOption iOption) override { return fInner->HasOption(iOption); }
    IFactory* GetFactory() override { return fFactory.get(); }

private:
    TMessageDispatcher fDispatcher;
    Ref<TTestInstance> fInner{new TTestInstance()};
    std::unique_ptr<TFactory> fFactory;
};
using TLibraryInstance = TLibraryInstanceOf<TDBTestFileItem>;

inline Ref<TLibrarySQLDBBackend> LibraryBackend(const TMusicDatabase& iMusic, IInstanceData* iInstance,
                                                TDBFTSMode iMode = ftsmFast,
                                                const TDBAuthData& iAuth = TDBAuthData::NewCredentials(QStringLiteral("admin"),
                                                                                                       QStringLiteral("admin")))
{
    TSQLDBBackendSettings settings;
    settings.ServerType = iMusic.Type();
    settings.AuthData = iAuth;
    settings.FTSMode = iMode;
    return MakeRef<TLibrarySQLDBBackend>(iInstance, settings, iMusic.Open());
}

// A request with parameters ("name=value" lines and bare words); the reply as compact JSON.
inline QString AskWith(IDBBackend* iBackend, const QString& iMethod, const QString& iPath, const QStringList& iParameters,
                       const char* iUpload = nullptr, const QString& iStation = QStringLiteral("1"))
{
    TDBRequest request;
    request.Method = iMethod;
    request.Document = iPath;
    request.Station = iStation;
    request.Parameters = MakeRef<TStringsAdapter>();
    for (const QString& p : iParameters)
        request.Parameters->Add(p);
    if (iUpload)
        request.UploadDocument = Json(iUpload);
    return iBackend->ProcessRequest(request)->AsJSon(false, false);
}

// The members iNames of each object of a JSON array (or of one object), as compact JSON: a
// hand-written expectation names what it checks.
inline QString Members(const QString& iJSON, const QStringList& iNames)
{
    Ref<IPersistentStorage> parsed = JSONToPersistentStorage(iJSON);
    const auto pick = [&](IPersistentObject* iObject) {
        Ref<IPersistentObject> out = CreatePersistentObject();
        for (const QString& name : iNames)
            if (Ref<IPersistentStorage> value = iObject->FindValue(name))
                out->SetValue(name, value->Clone());
        return out;
    };
    if (parsed->GetType() == ptObject)
        return pick(parsed->AsObject().get())->AsJSon(false, false);
    Ref<IPersistentArray> out = CreatePersistentArray();
    Ref<IPersistentArray> array = parsed->AsArray();
    for (int i = 0; i < array->GetCount(); ++i)
        out->Add(pick(array->GetItem(i)->AsObject().get()));
    return out->AsJSon(false, false);
}

// The same JSON text written compactly (for expectations written readably).
inline QString Compact(const char* iJSON)
{
    return Json(iJSON)->AsJSon(false, false);
}

}  // namespace dbtest
