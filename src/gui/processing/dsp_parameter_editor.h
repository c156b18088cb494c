#pragma once
// Controls for a list of typed DSP parameters (our parameter model): one row per parameter with
// its caption, a slider, a number box and its unit ("dB", "LUFS"), or a check box "enabled" for
// an on/off value. The parameterised plug-ins' form and the LV2 plug-in editor are built on it.
//
// The slider of a linear value spans its range evenly; one of a level in decibels follows the
// fader law (12 dB above 0 for dB, none for LUFS), so the useful range gets the travel. The
// number box shows three decimals and reads either "." or "," as the decimal separator; Return
// in it takes the value and does not close the dialog. A value the user gives is brought into
// the range; a stored value beyond it is shown as it is and stays as it was until the user
// changes that control: opening and closing an editor changes no value.
#include "processing/params/dsp_parameters.h"

#include <QtWidgets/QLineEdit>
#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QSlider;

// A line edit that keeps the Return key: it takes the value instead of pressing the dialog's
// default button.
class TReturnKeyEdit : public QLineEdit {
public:
    using QLineEdit::QLineEdit;

protected:
    void keyPressEvent(QKeyEvent* iEvent) override;
};

class TDSPParameterEditor : public QWidget {
public:
    static constexpr int kSliderSteps = 1000;

    // Called when the user changed parameter iIndex, with its new value (double, or bool for
    // ptBool).
    using TChanged = std::function<void(int iIndex, const QVariant& iValue)>;

    explicit TDSPParameterEditor(const TDSPParameterList& iList, QWidget* iParent = nullptr);

    // Shows iValues (missing entries: the defaults) without reporting changes.
    void SetValues(const TDSPParameterValues& iValues);
    // The values as shown: those set, with the user's changes.
    TDSPParameterValues Values() const { return fValues; }
    void SetOnChanged(TChanged iChanged) { fChanged = std::move(iChanged); }

    int Count() const { return int(fRows.size()); }
    // The controls of row iIndex; null where the row has none of that kind.
    QLineEdit* NumberEdit(int iIndex) const;
    QSlider* Slider(int iIndex) const;
    QCheckBox* CheckBox(int iIndex) const;

    // The unit shown beside a value of iType; empty for none.
    static QString UnitText(TDSPParameterType iType);
    // The slider position (0 to kSliderSteps) of iValue, and the value at a position.
    static int SliderPosition(const TDSPParameter& iParameter, double iValue);
    static double SliderValue(const TDSPParameter& iParameter, int iPosition);

private:
    struct TRow {
        QLineEdit* Number = nullptr;
        QSlider* Slider = nullptr;
        QCheckBox* Check = nullptr;
    };
    void ShowValue(int iIndex);
    // A value the user gave: brought into range, stored, reported, shown.
    void TakeNumber(int iIndex, double iValue);
    void UserChanged(int iIndex, const QVariant& iValue);

    TDSPParameterList fList;
    TDSPParameterValues fValues;
    std::vector<TRow> fRows;
    TChanged fChanged;
};
