#pragma once
// What one user of the music database may do: a user level, file and library permission sets,
// and the stations and sub-playlists he may change (an empty list: all of them). A new object
// grants everything. The same object is the permission vocabulary of the user store, which
// keeps it as text and combines the permissions of several groups.
//
// Any thread: reads and writes take the object's lock.
#include "app/auth/user_store.h"
#include "db/types/db_types.h"

#include <QtCore/QStringList>

#include <mutex>

class IDBPermissions : public virtual ISimpleAuthPermissions {
public:
    virtual TDBUserLevel GetUserLevel() = 0;
    virtual void SetUserLevel(TDBUserLevel iValue) = 0;
    virtual TDBGeneralPermissions GetGeneralPermissions() = 0;
    virtual void SetGeneralPermissions(TDBGeneralPermissions iValue) = 0;
    virtual TDBLibraryPermissions GetLibraryPermissions() = 0;
    virtual void SetLibraryPermissions(TDBLibraryPermissions iValue) = 0;
    // Copies.
    virtual QStringList GetStations() = 0;
    virtual void SetStations(const QStringList& iValue) = 0;
    virtual QStringList GetSubPlaylists() = 0;
    virtual void SetSubPlaylists(const QStringList& iValue) = 0;

    // EDBBackendException 403 when the user's level is below iLevel ("You must be %s to perform
    // this operation"), or, for anything above read-only, when the station ("You have no write
    // permission for this station.") or the given sub-playlist ("... for this sub-playlist.") is
    // not his.
    virtual void RequireUserLevel(const QString& iStation, TDBUserLevel iLevel, const QString& iSubPlaylist) = 0;
    // EDBBackendException 403 "Permission denied for this operation (%s)" when not granted.
    virtual void RequireGeneralPermission(TDBGeneralPermission iPermission) = 0;
    virtual void RequireLibraryPermission(TDBLibraryPermission iPermission) = 0;

    // The configuration values: UserLevel, GeneralPermissions, LibraryPermissions, Stations,
    // SubPlaylists (lists joined by ","), and Enabled ("on").
    virtual QList<QPair<QString, QString>> GetConfig() = 0;
    // Missing values: level "Admin", sets "All", lists empty. Lists split at commas and blanks.
    virtual void SetConfig(const QList<QPair<QString, QString>>& iValues) = 0;
};

class TDBPermissions final : public TInterfacedObject, public IDBPermissions {
public:
    TDBPermissions() = default;

    TDBUserLevel GetUserLevel() override;
    void SetUserLevel(TDBUserLevel iValue) override;
    TDBGeneralPermissions GetGeneralPermissions() override;
    void SetGeneralPermissions(TDBGeneralPermissions iValue) override;
    TDBLibraryPermissions GetLibraryPermissions() override;
    void SetLibraryPermissions(TDBLibraryPermissions iValue) override;
    QStringList GetStations() override;
    void SetStations(const QStringList& iValue) override;
    QStringList GetSubPlaylists() override;
    void SetSubPlaylists(const QStringList& iValue) override;
    void RequireUserLevel(const QString& iStation, TDBUserLevel iLevel, const QString& iSubPlaylist) override;
    void RequireGeneralPermission(TDBGeneralPermission iPermission) override;
    void RequireLibraryPermission(TDBLibraryPermission iPermission) override;
    QList<QPair<QString, QString>> GetConfig() override;
    void SetConfig(const QList<QPair<QString, QString>>& iValues) override;

    // The translated caption of the level.
    QString GetSummary() override;
    // The JSON object of the configuration values.
    QString AsString() override;
    // Empty: level and sets back to their defaults, lists kept. Otherwise a JSON object of
    // configuration values.
    void FromString(const QString& iValue) override;
    Ref<ISimpleAuthPermissions> Clone() override;
    // Both need iOther to be database permissions (EInvalidRequest otherwise).
    Ref<ISimpleAuthPermissions> Union(ISimpleAuthPermissions* iOther) override;
    Ref<ISimpleAuthPermissions> Intersect(ISimpleAuthPermissions* iOther) override;

private:
    struct TState {
        TDBUserLevel UserLevel = dbulAdmin;
        TDBGeneralPermissions General = TDBGeneralPermissions::All();
        TDBLibraryPermissions Library = TDBLibraryPermissions::All();
        QStringList Stations;
        QStringList SubPlaylists;
    };
    TState State();
    static Ref<TDBPermissions> Make(TState iState);
    static TState StateOf(ISimpleAuthPermissions* iOther);

    std::recursive_mutex fLock;
    TState fState;
};
