#pragma once
// The layout designer: a stay-on-top tool window beside the free-layout main form that lists
// every object of the layout, puts nine handles on each object in the main form (the corners,
// the edge midpoints and the centre) to move and resize it by mouse, edits position, size,
// stacking and the detached flag by number, and saves the result to "layout.ini", to exported
// files or to presets. The studio keeps playing meanwhile. GUI thread.
#include <QtCore/QPoint>
#include <QtCore/QPointer>
#include <QtWidgets/QDialog>
#include <QtWidgets/QWidget>

#include <array>
#include <functional>
#include <memory>
#include <vector>

class IInstanceData;
class QCheckBox;
class QComboBox;
class QListWidget;
class QPushButton;
class QSpinBox;
class TControlPosition;
class TLayoutFile;

// One handle of an object: a small panel on the layout area that drags an edge, a corner or the
// whole object.
class TResizeNode : public QWidget {
public:
    TResizeNode(TControlPosition* iOwner, int iIndex, QWidget* iParent);
    int Index() const { return fIndex; }

protected:
    void mousePressEvent(QMouseEvent* iEvent) override;
    void mouseMoveEvent(QMouseEvent* iEvent) override;
    void mouseReleaseEvent(QMouseEvent* iEvent) override;
    void paintEvent(QPaintEvent* iEvent) override;

private:
    TControlPosition* fOwner;
    int fIndex;
};

// One object of the layout in the designer: the control (for a detached object its window),
// its layout name, stacking value, the detached flag to be saved, and its handles.
class TControlPosition {
public:
    // iArea: where the handles live (the main form's layout area). An object detached at start
    // gets no handles.
    TControlPosition(const QString& iSection, bool iDetached, QWidget* iArea, QWidget* iControl);
    ~TControlPosition();
    TControlPosition(const TControlPosition&) = delete;
    TControlPosition& operator=(const TControlPosition&) = delete;

    // Null once the object went (a screen object removed while the studio runs).
    QWidget* Control() const { return fControl.data(); }
    QString Section() const { return fSection; }
    int ZOrder() const { return fZOrder; }
    void SetZOrder(int iValue) { fZOrder = iValue; }
    bool Detached() const { return fDetached; }
    void SetDetached(bool iValue) { fDetached = iValue; }
    bool OriginalDetached() const { return fOriginalDetached; }

    // Puts the handles on the corners, edge midpoints and centre of the control.
    void PositionNodes();
    // Handle 0 to 8; null for an object without handles.
    TResizeNode* GetResizeNode(int iIndex) const;
    void SetVisible(bool iValue);
    // Red handles for the selected object, black for the others.
    void SetActive(bool iValue);
    bool Active() const { return fActive; }

    void NodeMouseDown(TResizeNode* iNode, const QPoint& iGlobal);
    void NodeMouseMove(TResizeNode* iNode, const QPoint& iGlobal);
    void NodeMouseUp(TResizeNode* iNode);

    std::function<void()> OnResize;
    std::function<void()> OnSelect;

private:
    QPointer<QWidget> fControl;
    QWidget* fArea;
    QString fSection;
    int fZOrder = 0;
    bool fDetached;
    bool fOriginalDetached;
    bool fActive = false;
    std::array<TResizeNode*, 9> fResizeNodes {};
    bool fNodePositioning = false;
    QPoint fOldPos;
};

// "Save Layout Preset": a name, typed or picked from the existing presets; OK only with a name.
class TSaveLayoutPresetForm : public QDialog {
public:
    TSaveLayoutPresetForm(const QStringList& iPresets, const QString& iName, QWidget* iParent);
    QString Name() const;
    QPushButton* OKButton() const { return fOK; }
    QComboBox* NameBox() const { return fName; }

private:
    QComboBox* fName;
    QPushButton* fOK;
};

class TLayoutDesignerForm : public QWidget {
public:
    // iMainForm owns the designer; iArea is the area of the main form the objects lie on.
    TLayoutDesignerForm(QWidget* iMainForm, QWidget* iArea, IInstanceData* iInstance);
    ~TLayoutDesignerForm() override;

    // An object of the layout, kept in natural order of the names.
    void AddControl(const QString& iSection, QWidget* iControl, bool iDetached, int iZOrder);
    // Restacks the objects by their values, each object's handles directly above it.
    void ZOrderChanged();

    int Count() const { return int(fPositions.size()); }
    TControlPosition* Position(int iIndex) const { return fPositions.at(std::size_t(iIndex)).get(); }
    TControlPosition* Find(const QString& iSection) const;
    QListWidget* ObjectList() const { return fObjects; }
    // Selects the object of list row iIndex and shows its values.
    void Select(int iIndex);
    int Selected() const;
    QSpinBox* LeftEdit() const { return fLeft; }
    QSpinBox* TopEdit() const { return fTop; }
    QSpinBox* WidthEdit() const { return fWidth; }
    QSpinBox* HeightEdit() const { return fHeight; }
    QSpinBox* ZOrderEdit() const { return fZOrderEdit; }
    QCheckBox* DetachBox() const { return fDetach; }
    QCheckBox* MouseResizingBox() const { return fResizing; }
    bool Changed() const { return fChanged; }
    QString LastPresetName() const { return fLastPresetName; }

    // The actions behind the buttons, without their questions. False when the file could not
    // be written (the reason is shown and logged, the old file stays).
    bool SaveLayout();
    bool ExportLayout(const QString& iFileName);
    bool SavePreset(const QString& iName);
    // Reads every object from the file; a damaged file is reported and changes nothing.
    bool ImportLayout(const QString& iFileName);
    bool LoadPreset(const QString& iName);
    // Reads every object from "layout.ini" again and forgets the changes.
    void DiscardLayout();
    // Deletes "layout.ini": the next start has the automatic layout.
    void AutomaticLayout();
    // Asked by the main form before it closes: true when it may close.
    bool SaveConfirmation();
    // A preset was saved (the main form's Layout menu follows).
    std::function<void()> OnPresetsChanged;

protected:
    void closeEvent(QCloseEvent* iEvent) override;

private:
    void ObjectsClicked();
    void ApplyBounds();
    void MarkChanged();
    void RefreshSelection();
    void ReadFrom(const TLayoutFile& iFile);
    TLayoutFile Current() const;
    bool WriteFile(const TLayoutFile& iFile, const QString& iFileName);
    void Log(const QString& iText) const;

    QWidget* fMainForm;
    QWidget* fArea;
    IInstanceData* fInstance;
    std::vector<std::unique_ptr<TControlPosition>> fPositions;
    bool fChanged = false;
    bool fRefreshing = false;
    QString fLastPresetName;
    QListWidget* fObjects;
    QSpinBox* fLeft;
    QSpinBox* fTop;
    QSpinBox* fWidth;
    QSpinBox* fHeight;
    QSpinBox* fZOrderEdit;
    QCheckBox* fDetach;
    QCheckBox* fResizing;
};
