#pragma once
// The items of a drag inside the studio, carried as a playlist: what was dragged, the widget the
// drag began on, and how deep the items lie inside a given list (above 0: they are that list's
// own, so dropping them back there would load what the list already plays).
#include "classes/model/interface.h"

#include <QtCore/QMimeData>

#include <functional>

class IBaseList;
class IPlaylist;

class TPlaylistDragData : public QMimeData {
public:
    static QString MimeType() { return QStringLiteral("application/x-sendalon-playlist"); }

    // iLevel: the depth of the items in a list; unset, they belong to no list (-1).
    TPlaylistDragData(Ref<IPlaylist> iItems, const QObject* iSource, std::function<int(IBaseList*)> iLevel = {});
    ~TPlaylistDragData() override;

    IPlaylist* Items() const { return fItems.get(); }
    const QObject* Source() const { return fSource; }
    int DragDataLevel(IBaseList* iParent) const { return fLevel ? fLevel(iParent) : -1; }

    // The studio's own format first; formats set besides it (the list format for targets that
    // read the items themselves) follow.
    QStringList formats() const override { return QStringList {MimeType()} + QMimeData::formats(); }
    bool hasFormat(const QString& iMimeType) const override
    {
        return iMimeType == MimeType() || QMimeData::hasFormat(iMimeType);
    }

private:
    Ref<IPlaylist> fItems;
    const QObject* fSource;
    std::function<int(IBaseList*)> fLevel;
};
