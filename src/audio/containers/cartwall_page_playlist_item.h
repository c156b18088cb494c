#pragma once
// A playlist entry that stands for a saved cartwall page: it does not play, it carries the
// page's file name, so that opening or dropping it on the cartwall loads that page.
//
// Stored form: "Filename" (left out when empty).
#include "playlist/item/playlist_item.h"

class ICartwallPagePlaylistItem : public virtual IPlaylistItem {
public:
    virtual QString GetFilename() = 0;
    virtual void SetFilename(const QString& iValue) = 0;
};

class TCartwallPagePlaylistItem : public TPlaylistItem, public virtual ICartwallPagePlaylistItem {
    SENDALON_CLASS(TCartwallPagePlaylistItem, TPlaylistItem)
public:
    // Class ID "CartwallPage", description "Cartwall Page".
    static void DeclareClass(TClassDecl& c);
    static void DeclareFields(TFieldDecl<TCartwallPagePlaylistItem>& f);
    explicit TCartwallPagePlaylistItem(IInstanceData* iInstance);

    QString GetFilename() override;
    void SetFilename(const QString& iValue) override;

protected:
    ~TCartwallPagePlaylistItem() override;
    void AfterConstruction() override;

    QString fFilename;
};
