#pragma once
// One audio routing as a tree: every routing node at the place its readable path names (parts
// separated by "\", grouping rows made for the shared leading parts), in priority and then
// registration order, with the device it resolves to beside it. A device the node inherits (no
// valid assignment of its own) is drawn in grey italics. A routing node, and a collapsed group,
// whose device or a descendant's was assigned but is missing carries the error icon; otherwise
// one found only by its old display name carries the warning icon. Double-clicking the device of
// a routing node asks the owner to pick a device for it. GUI thread only.
#include "audio/routing/audio_routing.h"

#include <QtWidgets/QTreeWidget>

#include <functional>

class TAudioRoutingTreeView : public QTreeWidget {
public:
    // What each row carries.
    struct TNodeData {
        bool IsRoutingNode = false;
        TAudioRoutingNode Node;  // routing nodes only
        QString Caption;  // one part of the path
        TAudioRoutingResolveResult ResolveResult;  // routing nodes only, as last resolved
        bool InvalidBelow = false;  // this node or a descendant is invalid
        bool FuzzyBelow = false;  // this node or a descendant was found by display name
    };

    // The grey of an inherited device.
    static constexpr unsigned kInheritedColor = 0x808080;

    // iRouting outlives the tree; the tree is built at once.
    TAudioRoutingTreeView(QWidget* iOwner, IAudioRouting* iRouting);
    ~TAudioRoutingTreeView() override;

    IAudioRouting* Routing() const { return fRouting; }
    // Builds the rows afresh from the routing's nodes, then resolves them.
    void Rebuild();
    // Resolves every routing node again and sets the marks, texts and icons.
    void ReloadResolveResults();

    // A copy of the focused row's routing node; false when the focused row is none.
    bool GetFocusedRoutingNode(TAudioRoutingNode& oNode) const;
    // Empty when no routing node is focused.
    QString GetFocusedRoutingNodeID() const;
    void SetOnSelectDevice(std::function<void()> iEvent) { fOnSelectDevice = std::move(iEvent); }

    bool HasInvalidNodes() const { return fHasInvalidNodes; }
    bool HasFuzzyNodes() const { return fHasFuzzyNodes; }

    // The row's data; null for a row of another tree.
    static const TNodeData* DataOf(const QTreeWidgetItem* iItem);
    // The row at the readable path (parts joined by "\"); null when there is none.
    QTreeWidgetItem* FindPath(const QString& iPath) const;
    // The row of the routing node; null when there is none.
    QTreeWidgetItem* FindNode(const QString& iNodeID) const;
    // Which icon the row shows in the device column: "error", "warning" or empty.
    static QString IconNameOf(const QTreeWidgetItem* iItem);

protected:
    void mouseDoubleClickEvent(QMouseEvent* iEvent) override;

private:
    void UpdateRow(QTreeWidgetItem* iItem);

    IAudioRouting* fRouting;
    bool fHasInvalidNodes = false;
    bool fHasFuzzyNodes = false;
    std::function<void()> fOnSelectDevice;
};
