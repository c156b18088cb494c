// The instance's repository items, defined here because making them needs the file items.
#include "app/factory/factory.h"
#include "app/instance/instance.h"
#include "classes/enums/enum_conv.h"
#include "fileitems/fileitem/file_playlist_item.h"

using namespace Qt::StringLiterals;
using namespace SendalonTypes;

Ref<IPlaylistItem> TInstanceData::GetRepositoryItem(TRepositoryItem iItem)
{
    const QString filename =
        GetConfig()->ReadString(u"Sendalon"_s, u"Repository"_s, TEnum<TRepositoryItem>::ToKey(iItem), {});
    IFactory* factory = GetFactory();
    if (filename.isEmpty() || !factory)
        return {};
    TFileImportTasks tasks = factory->GetDefaultImportTasks();
    tasks.Exclude(fitDatabaseLookup);
    try {
        return factory->CreatePlaylistItemFromFile(filename, tasks);
    } catch (const Exception& e) {
        // A hook that cannot be made leaves the container without it, not without its content.
        GetSystemLog()->Log(lcError, u"%1: %2"_s.arg(filename, e.Message()));
        return {};
    }
}
