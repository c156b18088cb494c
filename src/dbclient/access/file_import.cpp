// Items for audio files on their way into the library: the file item of the factory with the
// length and tags the metadata handler reads.
#include "analysis/metadata/metadata_handler.h"
#include "dbclient/access/db_access.h"

#include <QtCore/QFileInfo>

using namespace Qt::StringLiterals;

Ref<IPlaylistItem> ReadFileItem(IInstanceData* iInstance, const QString& iFilename)
{
    if (!QFileInfo(iFilename).isFile())
        throw Exception(u"File not found: %1"_s.arg(iFilename));
    Ref<IPlaylistItem> item = CreateFileItem(iInstance, iFilename);
    Ref<TBassMetadataHandler> handler = Create<TBassMetadataHandler>(iInstance);
    handler->SetItem(item.get());
    if (!handler->PrepareFile())
        throw Exception(u"Cannot read %1: %2"_s.arg(iFilename, handler->GetWarnings().join(u"; "_s)));
    handler->ReadDuration();
    handler->ReadNativeTags();
    if (item->GetTitle().isEmpty())
        item->SetTitle(QFileInfo(iFilename).completeBaseName());
    return item;
}
