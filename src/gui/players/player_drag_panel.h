// The hidden child of a player panel that a drag out of the panel comes from: targets that know
// the list drag protocol ask it for the player's item. Private to the player panel.
#pragma once

#include "gui/textree/list_drag.h"

#include <QtWidgets/QWidget>

class IInstanceData;
class IPlayerControl;

class TPlayerDragPanel : public QWidget, public ISerializableListDragSource {
public:
    TPlayerDragPanel(QWidget* iParent, IPlayerControl* iPlayer, IInstanceData* iInstance);

    bool HasDragData(const QUuid& iListGUID) override;
    // A new list holding a copy of the player's item (empty without one); any other list type is refused
    // with "Invalid data type".
    Ref<ISerializableList> GetDragData(const QUuid& iListGUID) override;
    // The item belongs to no list.
    int GetDragDataLevel() override { return -1; }

private:
    IPlayerControl* fPlayer;
    IInstanceData* fInstance;
};
