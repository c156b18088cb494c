#pragma once
// Advertising containers: one advertising block (the spots of one break) that remembers where it
// came from, so that the advertising scheduler can find it again and refresh its spots. The
// plain kind is a container, the region kind a region container for blocks whose spots differ
// by region. Both play on when a spot fails to open (the spot is logged and left out).
//
// Stored form: the attributes "AdDatabase", "AdStation", "AdSlot", "AdBlock" and
// "RegionMapping" on the item's element, each left out at its default.
#include "audio/containers/region_container_playlist_item.h"
#include "audio/mux/container_playlist_item.h"

class IAdContainer : public virtual IInterface {
public:
    virtual QString GetAdDatabase() = 0;
    virtual void SetAdDatabase(const QString& iValue) = 0;
    virtual QString GetAdStation() = 0;
    virtual void SetAdStation(const QString& iValue) = 0;
    virtual TDateTime GetAdSlot() = 0;
    virtual void SetAdSlot(TDateTime iValue) = 0;
    virtual int GetAdBlock() = 0;
    virtual void SetAdBlock(int iValue) = 0;
    virtual QString GetRegionMapping() = 0;
    virtual void SetRegionMapping(const QString& iValue) = 0;
};

// The fields and accessors both kinds share; B is the base item class.
template <class B>
class TAdContainerFields : public B, public virtual IAdContainer {
public:
    using B::B;

    QString GetAdDatabase() override { return this->ReadField(fAdDatabase); }
    void SetAdDatabase(const QString& iValue) override { this->WriteFieldDefault(fAdDatabase, iValue); }
    QString GetAdStation() override { return this->ReadField(fAdStation); }
    void SetAdStation(const QString& iValue) override { this->WriteFieldDefault(fAdStation, iValue); }
    TDateTime GetAdSlot() override { return this->ReadField(fAdSlot); }
    void SetAdSlot(TDateTime iValue) override { this->WriteFieldDefault(fAdSlot, iValue); }
    int GetAdBlock() override { return this->ReadField(fAdBlock); }
    void SetAdBlock(int iValue) override { this->WriteFieldDefault(fAdBlock, std::int32_t(iValue)); }
    QString GetRegionMapping() override { return this->ReadField(fRegionMapping); }
    void SetRegionMapping(const QString& iValue) override { this->WriteFieldDefault(fRegionMapping, iValue); }

protected:
    ~TAdContainerFields() override = default;
    template <class T>
    static void DeclareAdFields(TFieldDecl<T>& f)
    {
        f.String(&T::fAdDatabase, "AdDatabase", "").XMLAttribute();
        f.String(&T::fAdStation, "AdStation", "").XMLAttribute();
        f.DateTime(&T::fAdSlot, "AdSlot", 0).XMLAttribute();
        f.Integer(&T::fAdBlock, "AdBlock", 0).XMLAttribute();
        f.String(&T::fRegionMapping, "RegionMapping", "").XMLAttribute();
    }
    // Title "Advertising", type advertising, failsafe playback.
    void SetUpAdvertising();

    QString fAdDatabase;
    QString fAdStation;
    TDateTime fAdSlot = 0;
    std::int32_t fAdBlock = 0;
    QString fRegionMapping;
};

class IAdContainerPlaylistItem : public virtual IContainerPlaylistItem, public virtual IAdContainer { };
class IAdRegionContainerPlaylistItem : public virtual IRegionContainerPlaylistItem, public virtual IAdContainer { };

class TAdContainerPlaylistItem : public TAdContainerFields<TContainerPlaylistItem>,
                                 public virtual IAdContainerPlaylistItem {
    SENDALON_CLASS(TAdContainerPlaylistItem, TContainerPlaylistItem)
public:
    // Class ID "AdContainer", description "Advertising Container".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TAdContainerPlaylistItem>& f) { DeclareAdFields(f); }
    explicit TAdContainerPlaylistItem(IInstanceData* iInstance);

protected:
    ~TAdContainerPlaylistItem() override;
    void AfterConstruction() override;
};

class TAdRegionContainerPlaylistItem : public TAdContainerFields<TRegionContainerPlaylistItem>,
                                       public virtual IAdRegionContainerPlaylistItem {
    SENDALON_CLASS(TAdRegionContainerPlaylistItem, TRegionContainerPlaylistItem)
public:
    // Class ID "AdRegionContainer", description "Advertising Region Container".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TAdRegionContainerPlaylistItem>& f) { DeclareAdFields(f); }
    explicit TAdRegionContainerPlaylistItem(IInstanceData* iInstance);

protected:
    ~TAdRegionContainerPlaylistItem() override;
    void AfterConstruction() override;
};
