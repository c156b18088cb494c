#include "gui/processing/dsp_parameter_editor.h"

#include "classes/enums/enum_conv.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QDoubleSpinBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int kSliderSteps = 1000;
// Where a plug-in gives no bound, the box still needs one.
constexpr double kOpenBound = 1e9;

double NumberOf(const QVariant& iValue, double iFallback)
{
    bool ok = false;
    const double value = iValue.toDouble(&ok);
    return ok && std::isfinite(value) ? value : iFallback;
}

}  // namespace

QString TDSPParameterEditor::UnitText(TDSPParameterType iType)
{
    switch (iType) {
    case TDSPParameterType::ptDB:
    case TDSPParameterType::ptDBAsLinear:
        return QStringLiteral("dB");
    case TDSPParameterType::ptLUFS:
        return QStringLiteral("LUFS");
    default:
        return {};
    }
}

TDSPParameterEditor::TDSPParameterEditor(const TDSPParameterList& iList, QWidget* iParent)
    : QWidget(iParent), fList(iList), fRows(iList.size())
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    for (std::size_t i = 0; i < fList.size(); ++i) {
        const TDSPParameter& parameter = fList[i];
        const int row = int(i);
        const int index = int(i);
        TRow& controls = fRows[i];
        const QString caption = parameter.Description.isEmpty() ? parameter.Name : parameter.Description;
        grid->addWidget(new QLabel(caption + QLatin1Char(':'), this), row, 0);
        if (parameter.ParamType == TDSPParameterType::ptBool) {
            controls.Check = new QCheckBox(TranslateText("enabled"), this);
            grid->addWidget(controls.Check, row, 1, 1, 3);
            connect(controls.Check, &QCheckBox::toggled, this, [this, index](bool iOn) { UserChanged(index, iOn); });
            continue;
        }
        const bool bounded = parameter.MinValue.isValid() && parameter.MaxValue.isValid();
        controls.Minimum = NumberOf(parameter.MinValue, -kOpenBound);
        controls.Maximum = NumberOf(parameter.MaxValue, kOpenBound);
        if (controls.Maximum < controls.Minimum)
            std::swap(controls.Minimum, controls.Maximum);
        const double span = controls.Maximum - controls.Minimum;
        controls.Number = new QDoubleSpinBox(this);
        controls.Number->setDecimals(span <= 2 ? 3 : 2);
        controls.Number->setSingleStep(span > 0 && span < kOpenBound ? std::pow(10.0, std::floor(std::log10(span)) - 2) : 0.1);
        controls.Number->setKeyboardTracking(false);
        grid->addWidget(controls.Number, row, 2);
        if (bounded && span > 0) {
            controls.Slider = new QSlider(Qt::Horizontal, this);
            controls.Slider->setRange(0, kSliderSteps);
            controls.Slider->setMinimumWidth(160);
            grid->addWidget(controls.Slider, row, 1);
            connect(controls.Slider, &QSlider::valueChanged, this, [this, index](int iStep) {
                const TRow& r = fRows[std::size_t(index)];
                r.Number->setValue(r.Minimum + (r.Maximum - r.Minimum) * iStep / kSliderSteps);
            });
        }
        grid->addWidget(new QLabel(UnitText(parameter.ParamType), this), row, 3);
        connect(controls.Number, &QDoubleSpinBox::valueChanged, this, [this, index](double iValue) {
            const TRow& r = fRows[std::size_t(index)];
            if (r.Slider) {
                const QSignalBlocker block(r.Slider);
                r.Slider->setValue(int(std::lround((iValue - r.Minimum) / (r.Maximum - r.Minimum) * kSliderSteps)));
            }
            UserChanged(index, iValue);
        });
    }
    grid->setRowStretch(int(fList.size()), 1);
    SetValues({});
}

void TDSPParameterEditor::SetValues(const TDSPParameterValues& iValues)
{
    fValues.resize(fList.size());
    for (std::size_t i = 0; i < fList.size(); ++i) {
        fValues[i] = i < iValues.size() ? iValues[i] : fList[i].DefaultValue;
        ShowValue(int(i));
    }
}

void TDSPParameterEditor::ShowValue(int iIndex)
{
    TRow& row = fRows[std::size_t(iIndex)];
    const QVariant& value = fValues[std::size_t(iIndex)];
    if (row.Check) {
        const QSignalBlocker block(row.Check);
        row.Check->setChecked(value.toBool());
        return;
    }
    const double number = NumberOf(value, NumberOf(fList[std::size_t(iIndex)].DefaultValue, row.Minimum));
    const QSignalBlocker blockNumber(row.Number);
    // A stored value beyond the range is shown as it is.
    row.Number->setRange(std::min(row.Minimum, number), std::max(row.Maximum, number));
    row.Number->setValue(number);
    if (row.Slider) {
        const QSignalBlocker blockSlider(row.Slider);
        const double position = std::clamp((number - row.Minimum) / (row.Maximum - row.Minimum), 0.0, 1.0);
        row.Slider->setValue(int(std::lround(position * kSliderSteps)));
    }
}

void TDSPParameterEditor::UserChanged(int iIndex, const QVariant& iValue)
{
    fValues[std::size_t(iIndex)] = iValue;
    if (fChanged)
        fChanged(iIndex, iValue);
}

QDoubleSpinBox* TDSPParameterEditor::NumberBox(int iIndex) const
{
    return iIndex >= 0 && iIndex < Count() ? fRows[std::size_t(iIndex)].Number : nullptr;
}

QSlider* TDSPParameterEditor::Slider(int iIndex) const
{
    return iIndex >= 0 && iIndex < Count() ? fRows[std::size_t(iIndex)].Slider : nullptr;
}

QCheckBox* TDSPParameterEditor::CheckBox(int iIndex) const
{
    return iIndex >= 0 && iIndex < Count() ? fRows[std::size_t(iIndex)].Check : nullptr;
}
