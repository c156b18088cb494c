#pragma once
// The cue marker list of the cue editors: one row per cue position of the item (those of the
// filter), each with its step, reverse, auto-detect, set, clear, test and zoom buttons. The list
// edits the item it shows directly (the item dialog hands it its clone) and repaints on every
// change message of the item. GUI thread.
#include "classes/model/interface.h"
#include "gui/buttons/zt_button.h"
#include "playlist/playlist/playlist_item_intf.h"

#include <QtWidgets/QScrollArea>

#include <array>
#include <functional>
#include <memory>

class IInstanceData;
class TVCLMessageQueue;
struct TMessageRec;

enum TCueButtonType { btMinus, btPlus, btReverse, btAuto, btSet, btClear, btTest, btZoom };
inline constexpr int CueButtonTypeCount = 8;

class TCueButton : public TZtButton {
public:
    TCueButton(QWidget* iParent, TCuePositionType iPositionType, TCueButtonType iButtonType)
        : TZtButton(iParent), fPositionType(iPositionType), fButtonType(iButtonType) { }
    TCuePositionType PositionType() const { return fPositionType; }
    TCueButtonType ButtonType() const { return fButtonType; }
    // Called at every mouse-down with the keyboard state (the list runs SET right there).
    std::function<void(TCueButton*, Qt::KeyboardModifiers)> OnMouseDown;

protected:
    void mousePressEvent(QMouseEvent* iEvent) override;

private:
    TCuePositionType fPositionType;
    TCueButtonType fButtonType;
};

class TCueMarkerTreeView : public QScrollArea {
public:
    static constexpr int RowHeight = 36;

    TCueMarkerTreeView(QWidget* iParent, IInstanceData* iInstance, const TCuePositionTypes& iFilter);
    ~TCueMarkerTreeView() override;

    IPlaylistItem* Item() const { return fItem.get(); }
    void SetItem(IPlaylistItem* iItem);
    // Focuses the row of the type (when it is shown) and scrolls to it.
    void SelectPositionType(TCuePositionType iType);
    // The type of the focused row; false without one.
    bool GetSelectedPositionType(TCuePositionType& oType) const;
    // Runs a button's function on the focused row (only with an item).
    void ExecuteButton(TCueButtonType iButton, Qt::KeyboardModifiers iModifiers);

    TCueButton* Button(TCuePositionType iType, TCueButtonType iButton) const;
    // The rectangle of the type's row in the list's content, empty when the row is hidden.
    QRect RowRect(TCuePositionType iType) const;
    QWidget* Rows() const;

    std::function<double()> OnGetPosition;
    std::function<void(double)> OnSetPosition;
    std::function<void(double)> OnCueModeOn;
    std::function<void()> OnSetLoopMode;
    std::function<void(double)> OnPlayFromPosition;
    std::function<void(double)> OnZoomToPosition;
    // Asked for a typed value on Shift+double click: (caption, prompt, default, answer) -> OK.
    // Unset: an input dialog.
    std::function<bool(const QString&, const QString&, const QString&, QString&)> OnInputQuery;

private:
    class TRows;
    friend class TRows;

    void ProcessMessage(const TMessageRec& iMessage);
    void UpdateButtons();
    void PlaceButtons();
    void StepPosition(TCuePositionType iType, double iStep);
    void RowClicked(int iRow);
    void RowDoubleClicked(int iRow, Qt::KeyboardModifiers iModifiers);
    void ButtonPressed(TCueButton* iButton, Qt::KeyboardModifiers iModifiers);
    std::vector<int> VisibleRows() const;

    IInstanceData* fInstance;
    std::unique_ptr<TVCLMessageQueue> fMessageQueue;
    Ref<IPlaylistItem> fItem;
    std::array<std::array<TCueButton*, CueButtonTypeCount>, CuePositionCount> fButtons {};
    bool fHasAutoCueEngine = false;
    TCuePositionTypes fFilter;
    TRows* fRows = nullptr;
    int fFocusedRow = -1;
    Qt::KeyboardModifiers fMouseModifiers;

protected:
    void resizeEvent(QResizeEvent* iEvent) override;
    void wheelEvent(QWheelEvent* iEvent) override;
};
