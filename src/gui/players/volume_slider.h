#pragma once
// A vertical slider standing for a fader, as the player panels and the cart buttons show one:
// the top is 0 dB and the positions follow the fader curve without headroom. Header only, so
// that every window with such a slider can use it without linking the player panels.
#include "classes/texts/value_text.h"

#include <QtCore/QSignalBlocker>
#include <QtGui/QCursor>
#include <QtWidgets/QSlider>
#include <QtWidgets/QToolTip>

#include <cmath>

// A new fader slider: 0 to 100 steps, 0 (0 dB) drawn at the top. A vertical slider draws its
// minimum at the bottom; the appearance and the keys are turned round so that full level is up
// and the up keys and the wheel raise the level.
inline QSlider* NewVolumeSlider(QWidget* iParent)
{
    auto* slider = new QSlider(Qt::Vertical, iParent);
    slider->setObjectName(QStringLiteral("tbVolume"));
    slider->setRange(0, 100);
    slider->setInvertedAppearance(true);
    slider->setInvertedControls(true);
    return slider;
}

// "-12.3 dB"
inline QString VolumeSliderText(float iDB) { return QString::number(double(iDB), 'f', 1) + QStringLiteral(" dB"); }

// Moves iSlider to iDB without telling its listeners: a level shown is not written back.
inline void SetVolumeSliderLevel(QSlider& iSlider, float iDB)
{
    const QSignalBlocker quiet(iSlider);
    const int max = iSlider.maximum();
    iSlider.setValue(max - int(std::lround(FaderCurveDBToPosition(0, iDB) * max)));
}

// The level iSlider stands for at iPosition.
inline float VolumeSliderLevel(const QSlider& iSlider, int iPosition)
{
    return FaderCurvePositionToDB(0, 1.0f - float(iPosition) / float(iSlider.maximum()));
}

// The level the user moved iSlider to, as its tool tip and, while it is shown, at the cursor.
inline void ShowVolumeSliderLevel(QSlider& iSlider, float iDB)
{
    const QString hint = VolumeSliderText(iDB);
    iSlider.setToolTip(hint);
    if (iSlider.isVisible())
        QToolTip::showText(QCursor::pos(), hint, &iSlider);
}
