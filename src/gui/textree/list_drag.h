#pragma once
// How list controls hand their items to a drop target: a drag source offers its selection as a
// list of a list type (by the list's GUID), and the drag's MIME data carries the same selection
// as the program's own playlist XML in the clipboard format "Sendalon Playlist", so a target in
// another process (or one that does not know the source) can still read it.
//
// GUI thread.
#include "classes/model/interface.h"

#include <QtCore/QString>
#include <QtCore/QUuid>

class IInstanceData;
class IPlaylist;
class ISerializableList;
class QMimeData;
class QObject;

class ISerializableListDragSource {
public:
    virtual ~ISerializableListDragSource() = default;
    // Whether the source has items for a list of that type to offer.
    virtual bool HasDragData(const QUuid& iListGUID) = 0;
    // A new list of that type holding copies of the dragged items (null when it has none).
    virtual Ref<ISerializableList> GetDragData(const QUuid& iListGUID) = 0;
    // The nesting depth of the dragged rows (0: top level), for targets that accept only a level.
    virtual int GetDragDataLevel() = 0;
};

// The MIME type of the "Sendalon Playlist" format (the clipboard's form of a named format).
QString ListDragMimeType();
// New MIME data with the playlist's XML in the list format (the clipboard's block layout: UTF-16
// text followed by zero characters) and as plain text.
QMimeData* MakeListDragMimeData(IPlaylist* iPlaylist);
// The items a drop carries as a list: from the drag source object when it speaks the protocol,
// else from the list format of the MIME data; null when the drop carries neither. The items are
// always copies. Malformed XML throws (ESXMLError and the loaders' errors).
Ref<IPlaylist> PlaylistFromListDrop(IInstanceData* iInstance, const QMimeData* iData, QObject* iSource);
