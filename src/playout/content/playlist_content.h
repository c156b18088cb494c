#pragma once
// Where the content of a playlist under playout came from and whether the operator changed it
// since: a content provider (an untitled list, a playlist file), a copy of the content as last
// loaded or saved (the base content) with its version stamp, and the "modified locally" flag.
//
// The playback control makes one content information and gives it its own lock, so the
// playlist and what is known of its origin change together; the base content and the version
// stamp share that lock as well and are never replaced, only assigned.
#include "classes/enums/enum_rtti.h"
#include "classes/model/update_object.h"

#include <QtCore/QString>

class IPlaylist;
class IPlaylistExporter;
class IPlaylistVersionInfo;

enum TPlaylistContentStatusFlag { pcsfModifiedLocally };
template <>
inline constexpr int EnumValueCount<TPlaylistContentStatusFlag> = 1;
using TPlaylistContentStatusFlags = TSet<TPlaylistContentStatusFlag>;

class IPlaylistContentProvider : public virtual IUpdateObject {
public:
    virtual QString GetShortCaption() = 0;
    virtual QString GetLongCaption() = 0;
    // Whether iOther names the same origin.
    virtual bool Equals(IPlaylistContentProvider* iOther) = 0;
    virtual bool CanSaveContent() = 0;
    // Stores iContent; a provider that keeps versions compares with iBaseContent and updates
    // ioVersionInfo. Raises the reason when it cannot.
    virtual void SaveContent(IPlaylist* iContent, IPlaylist* iBaseContent, Ref<IPlaylistVersionInfo>& ioVersionInfo)
        = 0;
    // The content as the origin holds it now.
    virtual void GetCurrentContent(Ref<IPlaylist>& oContent, Ref<IPlaylistVersionInfo>& oVersionInfo) = 0;
};

class IUntitledPlaylistContentProvider : public virtual IPlaylistContentProvider { };

class IFilePlaylistContentProvider : public virtual IPlaylistContentProvider {
public:
    virtual QString GetFilename() = 0;
    // Null when the file's format cannot be written.
    virtual Ref<IPlaylistExporter> GetExporter() = 0;
};

class TBasePlaylistContentProvider : public TUpdateObject, public virtual IPlaylistContentProvider {
    SENDALON_CLASS(TBasePlaylistContentProvider, TUpdateObject)
public:
    static void DeclareClass(TClassDecl& c);
    using TUpdateObject::TUpdateObject;

    QString GetLongCaption() override { return GetShortCaption(); }

protected:
    ~TBasePlaylistContentProvider() override = default;
};

class TUntitledPlaylistContentProvider : public TBasePlaylistContentProvider,
                                         public virtual IUntitledPlaylistContentProvider {
    SENDALON_CLASS(TUntitledPlaylistContentProvider, TBasePlaylistContentProvider)
public:
    static void DeclareClass(TClassDecl& c);
    using TBasePlaylistContentProvider::TBasePlaylistContentProvider;

    QString GetShortCaption() override;
    bool Equals(IPlaylistContentProvider* iOther) override;
    bool CanSaveContent() override { return false; }
    // "Cannot save to Untitled".
    void SaveContent(IPlaylist* iContent, IPlaylist* iBaseContent, Ref<IPlaylistVersionInfo>& ioVersionInfo) override;
    void GetCurrentContent(Ref<IPlaylist>& oContent, Ref<IPlaylistVersionInfo>& oVersionInfo) override;

protected:
    ~TUntitledPlaylistContentProvider() override = default;
};

class TFilePlaylistContentProvider : public TBasePlaylistContentProvider, public virtual IFilePlaylistContentProvider {
    SENDALON_CLASS(TFilePlaylistContentProvider, TBasePlaylistContentProvider)
public:
    static void DeclareClass(TClassDecl& c);
    // iExporter may be null: the file can then be read but not written.
    TFilePlaylistContentProvider(IInstanceData* iInstance, IPlaylistExporter* iExporter, const QString& iFilename);

    QString GetFilename() override { return fFilename; }
    Ref<IPlaylistExporter> GetExporter() override;
    // The file name as given, full path included.
    QString GetShortCaption() override { return fFilename; }
    // The same file name, compared exactly.
    bool Equals(IPlaylistContentProvider* iOther) override;
    bool CanSaveContent() override;
    void SaveContent(IPlaylist* iContent, IPlaylist* iBaseContent, Ref<IPlaylistVersionInfo>& ioVersionInfo) override;
    void GetCurrentContent(Ref<IPlaylist>& oContent, Ref<IPlaylistVersionInfo>& oVersionInfo) override;

protected:
    ~TFilePlaylistContentProvider() override;

private:
    const QString fFilename;
    const Ref<IPlaylistExporter> fExporter;
};

class IPlaylistContentInfo : public virtual IUpdateObject {
public:
    // Never null.
    virtual Ref<IPlaylistContentProvider> GetProvider() = 0;
    // A null provider is refused.
    virtual void SetProvider(IPlaylistContentProvider* iValue) = 0;
    virtual Ref<IPlaylist> GetBaseContent() = 0;
    virtual Ref<IPlaylistVersionInfo> GetBaseVersionInfo() = 0;
    virtual TPlaylistContentStatusFlags GetStatusFlags() = 0;
    virtual void SetStatusFlags(const TPlaylistContentStatusFlags& iValue) = 0;
};

class TPlaylistContentInfo : public TUpdateObject, public virtual IPlaylistContentInfo {
    SENDALON_CLASS(TPlaylistContentInfo, TUpdateObject)
public:
    static constexpr std::uint32_t ctProvider = 0x10;
    static constexpr std::uint32_t ctStatusFlags = 0x20;

    static void DeclareClass(TClassDecl& c);
    // An untitled provider, an empty base content and version stamp, no flags.
    explicit TPlaylistContentInfo(IInstanceData* iInstance);

    Ref<IPlaylistContentProvider> GetProvider() override;
    void SetProvider(IPlaylistContentProvider* iValue) override;
    Ref<IPlaylist> GetBaseContent() override;
    Ref<IPlaylistVersionInfo> GetBaseVersionInfo() override;
    TPlaylistContentStatusFlags GetStatusFlags() override;
    void SetStatusFlags(const TPlaylistContentStatusFlags& iValue) override;

protected:
    ~TPlaylistContentInfo() override;
    // The base content and the version stamp follow the lock they are given.
    void SetMutex(Ref<IMutex> iValue) override;

private:
    Ref<IPlaylistContentProvider> fProvider;
    Ref<IPlaylist> fBaseContent;
    Ref<IPlaylistVersionInfo> fBaseVersionInfo;
    TPlaylistContentStatusFlags fStatusFlags;
};

// A new empty playlist from the instance's factory; an exception when the instance has none.
Ref<IPlaylist> CreateContentPlaylist(IInstanceData* iInstance);

// The first registered exporter that writes files with iFilename's extension; null when none.
Ref<IPlaylistExporter> FindPlaylistExporterForFile(IInstanceData* iInstance, const QString& iFilename);
