#pragma once
// Controls for a list of typed DSP parameters (our parameter model): one row per parameter with
// its caption, a slider over its range, a number box and its unit ("dB", "LUFS"), or a check
// box "enabled" for an on/off value. The parameterised plug-ins' form and the LV2 plug-in
// editor are built on it.
//
// A value outside its range is shown as it is (the box widens to hold it) and stays as it was
// until the user changes that control: opening and closing an editor changes no value.
#include "processing/params/dsp_parameters.h"

#include <QtWidgets/QWidget>

#include <functional>
#include <vector>

class QCheckBox;
class QDoubleSpinBox;
class QSlider;

class TDSPParameterEditor : public QWidget {
public:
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
    QDoubleSpinBox* NumberBox(int iIndex) const;
    QSlider* Slider(int iIndex) const;
    QCheckBox* CheckBox(int iIndex) const;

    // The unit shown beside a value of iType; empty for none.
    static QString UnitText(TDSPParameterType iType);

private:
    struct TRow {
        QDoubleSpinBox* Number = nullptr;
        QSlider* Slider = nullptr;
        QCheckBox* Check = nullptr;
        double Minimum = 0;
        double Maximum = 0;
    };
    void ShowValue(int iIndex);
    void UserChanged(int iIndex, const QVariant& iValue);

    TDSPParameterList fList;
    TDSPParameterValues fValues;
    std::vector<TRow> fRows;
    TChanged fChanged;
};
