#pragma once
// A browse tree as a database browser keeps it: every node it is given, with the values it was
// added with; opening a node lets the node's database add the children, as the view does.
#include "app/instance/database_tree_intf.h"
#include "classes/model/interface.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <gtest/gtest.h>

#include <QtCore/QString>

#include <vector>

namespace databasetreetest {

// Keeps every node it is given; node 0 is the root.
class TRecordingTree : public TInterfacedObject, public virtual IDatabaseTree {
public:
    explicit TRecordingTree(IDatabase* iDatabase)
    {
        TDatabaseNodeData root;
        root.Database = iDatabase;
        root.Caption = QStringLiteral("Library");
        root.ExpectChildren = true;
        fNodes.push_back(root);
    }
    std::uint32_t AddNode(std::uint32_t iParent, IDatabase* iDatabase, TDatabaseTreeNodeType iNodeType,
                          const QString& iCaption, bool iExpectChildren, double iDuration, const QString& iData,
                          const QString& iData2, int iSubType, IPlaylistItem* iItem) override
    {
        fNodes.push_back({iDatabase, iNodeType, iCaption, iDuration, iExpectChildren, iData, iData2, iSubType, iItem});
        fParents.push_back(iParent);
        return std::uint32_t(fNodes.size() - 1);
    }
    TDatabaseNodeData GetDataOfNode(std::uint32_t iNode) override { return fNodes.at(iNode); }
    QString GetCaptionOfNode(std::uint32_t iNode) override { return fNodes.at(iNode).Caption; }

    // Opens iNode as the view does: its former children go, the database adds the new ones.
    // Each child as "type|caption|expects children|duration|data|data2|subtype|item's title".
    std::vector<QString> Open(std::uint32_t iNode)
    {
        const TDatabaseNodeData data = fNodes.at(iNode);
        fOpened.clear();
        const std::size_t first = fNodes.size();
        data.Database->FillDatabaseTree(this, iNode, data);
        std::vector<QString> lines;
        for (std::size_t i = first; i < fNodes.size(); ++i) {
            const TDatabaseNodeData& n = fNodes[i];
            EXPECT_EQ(fParents[i - 1], iNode);
            EXPECT_EQ(n.Database.get(), data.Database.get()) << n.Caption.toStdString();
            lines.push_back(QStringLiteral("%1|%2|%3|%4|%5|%6|%7|%8").arg(int(n.NodeType))
                                .arg(n.Caption)
                                .arg(n.ExpectChildren ? 1 : 0)
                                .arg(n.Duration)
                                .arg(n.Data, n.Data2)
                                .arg(n.SubType)
                                .arg(n.Item ? n.Item->GetTitle() : QStringLiteral("-")));
            fOpened.push_back(std::uint32_t(i));
        }
        return lines;
    }
    // The child of the last opened node whose caption is iCaption.
    std::uint32_t Child(const QString& iCaption)
    {
        for (std::uint32_t node : fOpened)
            if (fNodes[node].Caption == iCaption)
                return node;
        ADD_FAILURE() << "no child " << iCaption.toStdString();
        return 0;
    }

private:
    std::vector<TDatabaseNodeData> fNodes;
    std::vector<std::uint32_t> fParents;
    std::vector<std::uint32_t> fOpened;
};

}  // namespace databasetreetest
