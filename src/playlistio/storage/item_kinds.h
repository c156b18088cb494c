#pragma once
// Which of the small item kinds an item is, and the command text of a command item, for the
// readers and writers of playlist files and their tests.
#include "classes/model/interface.h"

#include <QtCore/QString>

#include <optional>

class IPlaylistItem;

bool IsBreakItem(IPlaylistItem* iItem);
// The command text of a command item; nothing for any other item.
std::optional<QString> CommandOfItem(IPlaylistItem* iItem);
// Only for a command item; nothing happens for any other.
void SetCommandOfItem(IPlaylistItem* iItem, const QString& iCommand);
