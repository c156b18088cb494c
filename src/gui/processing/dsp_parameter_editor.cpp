/*
 * Builds one row of controls per DSP parameter and keeps the values behind them in a list with the
 * same indices. Values set by the program go straight into that list and are shown with the
 * controls' signals blocked, so they are not reported. Input from a slider or number box goes
 * through TakeNumber, which limits it, stores and reports it through UserChanged, then shows it
 * again in both controls; a check box goes to UserChanged directly. The stored value is what
 * counts: the text is rounded and the slider has only whole steps.
 */
#include "gui/processing/dsp_parameter_editor.h"

#include "classes/enums/enum_conv.h"
#include "classes/texts/value_text.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QKeyEvent>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QSlider>

#include <algorithm>
#include <cmath>

namespace {

// The fallback also stands in for NaN and infinity, so the slider arithmetic gets only finite
// bounds.
double NumberOf(const QVariant& iValue, double iFallback)
{
    bool ok = false;
    const double value = iValue.toDouble(&ok);
    return ok && std::isfinite(value) ? value : iFallback;
}

// Both bounds must be there and the range must not be empty: with a minimum and maximum of 5 the
// row gets a number box but no slider.
bool Bounded(const TDSPParameter& iParameter)
{
    return iParameter.MinValue.isValid() && iParameter.MaxValue.isValid()
        && NumberOf(iParameter.MaxValue, 0) > NumberOf(iParameter.MinValue, 0);
}

// The fader law's headroom of a level type; negative for a linear value.
float Headroom(TDSPParameterType iType)
{
    switch (iType) {
    case TDSPParameterType::ptDB:
    case TDSPParameterType::ptDBAsLinear:
        return 12.0f;
    case TDSPParameterType::ptLUFS:
        return 0.0f;
    default:
        // Callers test for headroom >= 0, so the 0 of LUFS still selects the fader law and only a
        // negative value means linear.
        return -1.0f;
    }
}

}  // namespace

void TReturnKeyEdit::keyPressEvent(QKeyEvent* iEvent)
{
    // The base class goes first, as it emits editingFinished on Return. It leaves the key event
    // unaccepted, and accepting it here stops it from travelling on to the dialog.
    QLineEdit::keyPressEvent(iEvent);
    if (iEvent->key() == Qt::Key_Return || iEvent->key() == Qt::Key_Enter)
        iEvent->accept();
}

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

int TDSPParameterEditor::SliderPosition(const TDSPParameter& iParameter, double iValue)
{
    const float headroom = Headroom(iParameter.ParamType);
    if (headroom >= 0)
        return int(std::lround(kSliderSteps * double(FaderCurveDBToPosition(headroom, float(iValue)))));
    // A missing bound counts as 0 or 1 here. From -10 to 10, the value 5 gives 15 / 20 * 1000 =
    // 750; a value of 12 gives 1100 and is clamped to 1000.
    const double minimum = NumberOf(iParameter.MinValue, 0);
    const double maximum = NumberOf(iParameter.MaxValue, 1);
    // An empty or reversed range would divide by zero or turn the scale round.
    if (!(maximum > minimum))
        return 0;
    return std::clamp(int((iValue - minimum) / (maximum - minimum) * kSliderSteps), 0, kSliderSteps);
}

// The inverse of SliderPosition: on a linear range from -10 to 10, position 750 gives -10 + 0.75 *
// 20 = 5.
double TDSPParameterEditor::SliderValue(const TDSPParameter& iParameter, int iPosition)
{
    const double f = double(iPosition) / kSliderSteps;
    const float headroom = Headroom(iParameter.ParamType);
    if (headroom >= 0)
        return double(FaderCurvePositionToDB(headroom, float(f)));
    const double minimum = NumberOf(iParameter.MinValue, 0);
    return minimum + f * (NumberOf(iParameter.MaxValue, 1) - minimum);
}

TDSPParameterEditor::TDSPParameterEditor(const TDSPParameterList& iList, QWidget* iParent)
    : QWidget(iParent), fList(iList), fRows(iList.size())
{
    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(0, 0, 0, 0);
    grid->setColumnStretch(1, 1);
    for (std::size_t i = 0; i < fList.size(); ++i) {
        const TDSPParameter& parameter = fList[i];
        const int index = int(i);
        // fRows got its full size in the initialiser list, so this reference stays valid; the
        // lambdas below capture the index instead, as they outlive the loop.
        TRow& controls = fRows[i];
        const QString caption = parameter.Description.isEmpty() ? parameter.Name : parameter.Description;
        grid->addWidget(new QLabel(caption + QLatin1Char(':'), this), index, 0);
        if (parameter.ParamType == TDSPParameterType::ptBool) {
            controls.Check = new QCheckBox(TranslateText("enabled"), this);
            grid->addWidget(controls.Check, index, 1, 1, 3);
            connect(controls.Check, &QCheckBox::toggled, this, [this, index](bool iOn) { UserChanged(index, iOn); });
            continue;
        }
        if (Bounded(parameter)) {
            controls.Slider = new QSlider(Qt::Horizontal, this);
            controls.Slider->setRange(0, kSliderSteps);
            controls.Slider->setMinimumWidth(200);
            grid->addWidget(controls.Slider, index, 1);
            connect(controls.Slider, &QSlider::valueChanged, this,
                    [this, index](int iPosition) { TakeNumber(index, SliderValue(fList[std::size_t(index)], iPosition)); });
        }
        controls.Number = new TReturnKeyEdit(this);
        controls.Number->setFixedWidth(80);
        controls.Number->setAlignment(Qt::AlignRight);
        grid->addWidget(controls.Number, index, 2);
        grid->addWidget(new QLabel(UnitText(parameter.ParamType), this), index, 3);
        connect(controls.Number, &QLineEdit::editingFinished, this, [this, index] {
            // The text as shown needs no taking: a stored value beyond the range stays.
            const QLineEdit* edit = fRows[std::size_t(index)].Number;
            if (!edit->isModified())
                return;
            // Text that cannot be read as a number falls back to the stored value, so a typing
            // slip does not set the parameter to 0.
            const double current = NumberOf(fValues[std::size_t(index)], 0);
            TakeNumber(index, StrToDoubleAnySepDef(edit->text(), current));
        });
    }
    grid->setRowStretch(int(fList.size()), 1);
    // Comes last because ShowValue needs the controls of every row. It also gives fValues its
    // size, which the handlers above index without a check.
    SetValues({});
}

void TDSPParameterEditor::SetValues(const TDSPParameterValues& iValues)
{
    fValues.resize(fList.size());
    for (std::size_t i = 0; i < fList.size(); ++i) {
        // With three parameters and one value given, the second and third take their defaults;
        // values beyond the list are ignored.
        fValues[i] = i < iValues.size() ? iValues[i] : fList[i].DefaultValue;
        ShowValue(int(i));
    }
}

void TDSPParameterEditor::ShowValue(int iIndex)
{
    const TRow& row = fRows[std::size_t(iIndex)];
    const QVariant& value = fValues[std::size_t(iIndex)];
    if (row.Check) {
        // Without the block setChecked would emit toggled and report the shown value as a user's
        // change.
        const QSignalBlocker block(row.Check);
        row.Check->setChecked(value.toBool());
        return;
    }
    const double number = NumberOf(value, NumberOf(fList[std::size_t(iIndex)].DefaultValue, 0));
    row.Number->setText(QString::asprintf("%.3f", number));
    // Unmodified text is skipped by the editingFinished handler. A stored 0.12345 shown as 0.123
    // thus keeps its full precision when the focus only passes through the box.
    row.Number->setModified(false);
    if (row.Slider) {
        const QSignalBlocker block(row.Slider);
        row.Slider->setValue(SliderPosition(fList[std::size_t(iIndex)], number));
    }
}

void TDSPParameterEditor::TakeNumber(int iIndex, double iValue)
{
    const TDSPParameter& parameter = fList[std::size_t(iIndex)];
    double value = iValue;
    // Each bound works alone, so a parameter with just a minimum is still limited. For a range
    // from 0 to 10, a typed 12 is stored and reported as 10 and the box then shows 10.000.
    if (parameter.MinValue.isValid())
        value = std::max(value, NumberOf(parameter.MinValue, value));
    if (parameter.MaxValue.isValid())
        value = std::min(value, NumberOf(parameter.MaxValue, value));
    // Storing comes before showing, since ShowValue reads fValues.
    UserChanged(iIndex, value);
    ShowValue(iIndex);
}

void TDSPParameterEditor::UserChanged(int iIndex, const QVariant& iValue)
{
    // Stored before the callback runs, so a listener that asks for Values() already sees the new
    // value.
    fValues[std::size_t(iIndex)] = iValue;
    if (fChanged)
        fChanged(iIndex, iValue);
}

QLineEdit* TDSPParameterEditor::NumberEdit(int iIndex) const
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
