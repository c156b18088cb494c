#pragma once
// The version stamp of a stored hour playlist: the version number the database counts up with
// every save, and who stored it from where and when. Empty for an hour never stored.
#include "classes/persist/serializable.h"

class IPlaylistVersionInfo : public virtual ISerializable {
public:
    virtual QString GetVersion() = 0;
    virtual void SetVersion(const QString& iValue) = 0;
    virtual QString GetEditUser() = 0;
    virtual void SetEditUser(const QString& iValue) = 0;
    virtual QString GetEditComputer() = 0;
    virtual void SetEditComputer(const QString& iValue) = 0;
    virtual TDateTime GetEditTime() = 0;
    virtual void SetEditTime(TDateTime iValue) = 0;
};

class TPlaylistVersionInfo : public TSerializableObject, public virtual IPlaylistVersionInfo {
    SENDALON_CLASS(TPlaylistVersionInfo, TSerializableObject)
public:
    static constexpr std::uint32_t ctVersion = 0x10;
    static constexpr std::uint32_t ctEditUser = 0x20;
    static constexpr std::uint32_t ctEditComputer = 0x40;
    static constexpr std::uint32_t ctEditTime = 0x80;

    // Written without a class name; the edit fields are XML attributes, the version an element.
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TPlaylistVersionInfo>& f);

    explicit TPlaylistVersionInfo(IInstanceData* iInstance);

    QString GetVersion() override { return ReadField(fVersion); }
    void SetVersion(const QString& iValue) override { WriteField(fVersion, iValue, ctVersion); }
    QString GetEditUser() override { return ReadField(fEditUser); }
    void SetEditUser(const QString& iValue) override { WriteField(fEditUser, iValue, ctEditUser); }
    QString GetEditComputer() override { return ReadField(fEditComputer); }
    void SetEditComputer(const QString& iValue) override { WriteField(fEditComputer, iValue, ctEditComputer); }
    TDateTime GetEditTime() override { return ReadField(fEditTime); }
    void SetEditTime(TDateTime iValue) override { WriteField(fEditTime, iValue, ctEditTime); }

protected:
    ~TPlaylistVersionInfo() override = default;

private:
    QString fVersion;
    QString fEditUser;
    QString fEditComputer;
    TDateTime fEditTime = 0;
};
