#pragma once
// The cue data of an item (its timed markers besides the cue positions: track and action markers)
// as a list sorted by time, following every change of the list. GUI thread.
#include "classes/model/interface.h"

#include <QtWidgets/QTreeWidget>

#include <memory>

class ICueData;
class IInstanceData;
class TVCLMessageQueue;

class TCueDataTreeView : public QTreeWidget {
public:
    TCueDataTreeView(QWidget* iParent, IInstanceData* iInstance);
    ~TCueDataTreeView() override;

    ICueData* CueData() const { return fCueData.get(); }
    // Shows iCueData (null: nothing).
    void SetCueData(ICueData* iCueData);
    // Rebuilds the rows from the list.
    void Refresh();

private:
    Ref<ICueData> fCueData;
    std::unique_ptr<TVCLMessageQueue> fMessageQueue;
};
