#pragma once
// The browse tree the database browsers show: the view adds no children of its own; when the
// user opens a node it removes the node's former children and, while the node's database is
// connected, lets that database add the new ones (IDatabase::FillDatabaseTree) between its own
// BeginUpdate and EndUpdate. Every node keeps the values it was added with, handed back as
// TDatabaseNodeData when its children are asked for.
#include "app/instance/database_intf.h"

#include <cstdint>

// What a node stands for; a byte, so kinds of database may add their own from ntCustom on. The
// names live in a namespace of their own: the playback views have an ntItem too.
using TDatabaseTreeNodeType = std::uint8_t;
namespace DatabaseTreeNodes {
inline constexpr TDatabaseTreeNodeType ntRoot = 0;
inline constexpr TDatabaseTreeNodeType ntItem = 1;
inline constexpr TDatabaseTreeNodeType ntPlaylistRoot = 2;
inline constexpr TDatabaseTreeNodeType ntPlaylist = 3;
inline constexpr TDatabaseTreeNodeType ntText = 4;
inline constexpr TDatabaseTreeNodeType ntFolderRoot = 5;
inline constexpr TDatabaseTreeNodeType ntArtistRoot = 6;
inline constexpr TDatabaseTreeNodeType ntFolder = 7;
inline constexpr TDatabaseTreeNodeType ntAttributeRoot = 8;
inline constexpr TDatabaseTreeNodeType ntAttribute = 9;
inline constexpr TDatabaseTreeNodeType ntAttributeValue = 10;
inline constexpr TDatabaseTreeNodeType ntAttributeRange = 11;
inline constexpr TDatabaseTreeNodeType ntTypeRoot = 12;
inline constexpr TDatabaseTreeNodeType ntType = 13;
inline constexpr TDatabaseTreeNodeType ntArtist = 14;
inline constexpr TDatabaseTreeNodeType ntNoArtist = 15;
inline constexpr TDatabaseTreeNodeType ntAdvertisingRoot = 16;
inline constexpr TDatabaseTreeNodeType ntAdvertisingCurrent = 17;
inline constexpr TDatabaseTreeNodeType ntAdvertisingAll = 18;
inline constexpr TDatabaseTreeNodeType ntCustom = 128;
}  // namespace DatabaseTreeNodes

// A node's values. Code that copies or destroys one needs the playlist item's interface
// (playlist/playlist/playlist_item_intf.h) as well.
struct TDatabaseNodeData {
    Ref<IDatabase> Database;
    TDatabaseTreeNodeType NodeType = DatabaseTreeNodes::ntRoot;
    QString Caption;
    double Duration = 0;  // seconds
    bool ExpectChildren = false;
    QString Data;
    QString Data2;
    int SubType = 0;
    Ref<IPlaylistItem> Item;
};

class IDatabaseTree : public virtual IInterface {
public:
    // Adds a child below iParent and answers the new node.
    virtual std::uint32_t AddNode(std::uint32_t iParent, IDatabase* iDatabase, TDatabaseTreeNodeType iNodeType,
                                  const QString& iCaption, bool iExpectChildren, double iDuration, const QString& iData,
                                  const QString& iData2, int iSubType, IPlaylistItem* iItem) = 0;
    virtual TDatabaseNodeData GetDataOfNode(std::uint32_t iNode) = 0;
    virtual QString GetCaptionOfNode(std::uint32_t iNode) = 0;
};
