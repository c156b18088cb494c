/*
 * Carries a playlist through a drag as XML and turns a drop back into a playlist. A drop first
 * asks the source object for the list and falls back to the XML block when the source is missing
 * or offers none, so writer and reader must agree on the block's layout.
 */
#include "gui/textree/list_drag.h"

#include "app/factory/factory.h"
#include "classes/lists/serializable_list.h"
#include "classes/model/instance_data.h"
#include "classes/persist/clipboard.h"
#include "classes/xml/sxml.h"
#include "playlist/playlist/playlist_intf.h"

#include <QtCore/QMimeData>
#include <QtCore/QObject>

using namespace Qt::Literals::StringLiterals;

QString ListDragMimeType() { return ClipboardFormatMimeType(u"Sendalon Playlist"_s); }

QMimeData* MakeListDragMimeData(IPlaylist* iPlaylist)
{
    auto* data = new QMimeData();
    if (!iPlaylist)
        return data;
    const QString xml = iPlaylist->GetXML(true);
    // The size is in bytes: "<a/>" has 4 characters and takes 8 bytes, 12 with the zeros appended
    // next.
    QByteArray block(reinterpret_cast<const char*>(xml.utf16()), xml.size() * qsizetype(sizeof(char16_t)));
    block.append(4, '\0');
    data->setData(ListDragMimeType(), block);
    data->setText(xml);
    return data;
}

Ref<IPlaylist> PlaylistFromListDrop(IInstanceData* iInstance, const QMimeData* iData, QObject* iSource)
{
    if (auto* source = dynamic_cast<ISerializableListDragSource*>(iSource)) {
        if (source->HasDragData(IID_IPlaylist))
            if (Ref<IPlaylist> list = QueryRef<IPlaylist>(source->GetDragData(IID_IPlaylist)))
                return list;
    }
    if (!iData || !iData->hasFormat(ListDragMimeType()) || !iInstance)
        return {};
    const QByteArray block = iData->data(ListDragMimeType());
    // The division drops an odd last byte; the text is then cut at its first zero character, which
    // removes the padding.
    QString xml = QString::fromUtf16(reinterpret_cast<const char16_t*>(block.constData()),
                                     block.size() / qsizetype(sizeof(char16_t)));
    const qsizetype zero = xml.indexOf(QChar(0));
    if (zero >= 0)
        xml.truncate(zero);
    Ref<ISXMLDocument> document = CreateXMLDocFromXML(xml);
    Ref<ISXMLNode> root = document->GetDocumentElement();
    if (!root)
        return {};
    IFactory* factory = FactoryOf(iInstance);
    if (!factory)
        return {};
    Ref<IPlaylist> list = factory->CreatePlaylist();
    list->LoadFromXML(root.get());
    return list;
}
