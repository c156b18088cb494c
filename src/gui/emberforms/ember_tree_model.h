#pragma once
// The live tree of an Ember+ device in the Ember+ dialogs: a model of the consumer's Glow tree
// with one row per element (column 0 the identifier, column 1 a parameter's value text), the
// children of a node sorted by natural comparison of their identifiers.
//
// A device may announce thousands of elements and push a change every few milliseconds, so the
// model never rebuilds itself on a change: announcements and changes are remembered (from any
// thread) and shown together at the next flush on the GUI thread, a few tens of milliseconds
// later, as rows inserted and rows changed: only the rows whose texts differ are told to the
// views. A full comparison with the tree (TreeChanged) is coalesced the same way. The rows keep
// copies of their texts and number paths, never element pointers, so a view never reads the
// tree without its lock. GUI thread, except the three announcing members.
#include "platform/emberplus/consumer/ember_plus_consumer.h"

#include <QtCore/QAbstractItemModel>
#include <QtCore/QSet>

#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

class TEmberTreeModel : public QAbstractItemModel {
public:
    explicit TEmberTreeModel(QObject* iParent = nullptr);
    ~TEmberTreeModel() override;

    // The engine whose tree is shown (its lock guards the reads); null shows nothing. Resets.
    // iWalksItself: the engine walks the whole tree, so no row offers an unrequested directory.
    void SetSource(TEmberPlusBase* iSource, bool iWalksItself);
    TEmberPlusBase* Source() const { return fSource; }
    // Every row goes (the engine's tree was cleared).
    void Clear();

    // Thread-safe: an element at this number path was announced or changed.
    void ElementAnnounced(const TGlowPath& iPath);
    // Thread-safe: the parameter at this identifier path has a new value.
    void ParameterChanged(const QString& iIdentifierPath);
    // Thread-safe: the tree changed in ways not told one by one; compared whole at the flush.
    void TreeChanged();
    // Shows what was remembered (GUI thread; also run by the coalescing timer).
    void Flush();
    // Milliseconds between an announcement and its flush.
    static constexpr int kFlushDelayMs = 40;

    // What a row stands for.
    TGlowPath PathOf(const QModelIndex& iIndex) const;
    QString IdentifierPathOf(const QModelIndex& iIndex) const;
    QString ValueTextOf(const QModelIndex& iIndex) const;
    bool IsNode(const QModelIndex& iIndex) const;
    bool IsParameter(const QModelIndex& iIndex) const;
    bool DirectoryRequested(const QModelIndex& iIndex) const;
    void SetDirectoryRequested(const QModelIndex& iIndex);
    // The row of an element; invalid when it has none.
    QModelIndex IndexOfPath(const TGlowPath& iPath) const;
    int RowCountTotal() const { return int(fRows.size()); }

    QModelIndex index(int iRow, int iColumn, const QModelIndex& iParent = {}) const override;
    QModelIndex parent(const QModelIndex& iIndex) const override;
    int rowCount(const QModelIndex& iParent = {}) const override;
    int columnCount(const QModelIndex& iParent = {}) const override;
    bool hasChildren(const QModelIndex& iParent = {}) const override;
    QVariant data(const QModelIndex& iIndex, int iRole) const override;
    QVariant headerData(int iSection, Qt::Orientation iOrientation, int iRole) const override;
    Qt::ItemFlags flags(const QModelIndex& iIndex) const override;

private:
    struct TRow {
        TRow* Parent = nullptr;
        int Position = 0;
        TGlowPath Path;
        QString Identifier;
        QString IdentifierPath;
        QString ValueText;
        bool IsNode = false;
        bool IsParameter = false;
        bool Requested = false;
        std::vector<TRow*> Children;
    };

    void ScheduleFlush();
    TRow* RowOf(const QModelIndex& iIndex) const;
    QModelIndex IndexOf(TRow* iRow, int iColumn = 0) const;
    // A row for iElement under iParent at its sorted place (told to the views).
    TRow* InsertRow(TRow* iParent, TGlowTreeElement* iElement);
    void RemoveRow(TRow* iRow);
    // New texts of iElement; the views hear of the row only when they differ.
    void RefreshRow(TRow* iRow, TGlowTreeElement* iElement);
    // Rows for every element below iElement, rows of vanished elements removed.
    void SyncChildren(TRow* iRow, TGlowTreeNode* iNode);
    void ForgetRow(TRow* iRow);

    TEmberPlusBase* fSource = nullptr;
    bool fWalksItself = false;
    TRow fRoot;
    std::map<TGlowPath, std::unique_ptr<TRow>> fRows;

    std::mutex fPendingMutex;
    std::set<TGlowPath> fPendingPaths;
    QSet<QString> fPendingIdentifierPaths;
    bool fPendingFull = false;
    bool fFlushScheduled = false;
};
