/*
 * Lets the operator pick a date and time and turns the choice into a time correction for the
 * instance. The pickers start at the instance's corrected time, or at the station clock when there
 * is no instance; in that case Set and Reset merely close the dialog. Moments are counted in days,
 * so a correction is a fraction of a day.
 */
#include "gui/toolwin/adjust_time.h"

#include "app/instance/instance.h"
#include "classes/system/station_clock.h"
#include "classes/texts/time_text.h"

#include <QtCore/QDateTime>
#include <QtWidgets/QDateEdit>
#include <QtWidgets/QGridLayout>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QTimeEdit>

#include <cmath>

using namespace Qt::StringLiterals;

TAdjustTimeForm::TAdjustTimeForm(QWidget* iParent, TInstanceData* iInstance) : QDialog(iParent), fInstance(iInstance)
{
    setWindowTitle(u"Adjust Internal Time"_s);
    auto* layout = new QGridLayout(this);
    dtpTime = new QTimeEdit(this);
    dtpTime->setDisplayFormat(u"HH:mm:ss"_s);
    dtpDate = new QDateEdit(this);
    dtpDate->setCalendarPopup(true);
    layout->addWidget(new QLabel(u"Time:"_s, this), 0, 0);
    layout->addWidget(dtpTime, 0, 1);
    layout->addWidget(new QLabel(u"Date:"_s, this), 1, 0);
    layout->addWidget(dtpDate, 1, 1);
    btnSet = new QPushButton(u"Set"_s, this);
    btnSet->setDefault(true);
    btnReset = new QPushButton(u"Reset"_s, this);
    btnCancel = new QPushButton(u"Cancel"_s, this);
    layout->addWidget(btnSet, 0, 2);
    layout->addWidget(btnReset, 1, 2);
    layout->addWidget(btnCancel, 2, 2);
    QObject::connect(btnSet, &QPushButton::clicked, this, [this] { Set(); });
    QObject::connect(btnReset, &QPushButton::clicked, this, [this] { Reset(); });
    QObject::connect(btnCancel, &QPushButton::clicked, this, &QDialog::reject);
    SetChosenMoment(fInstance ? fInstance->FakeNow() : StationNow());
}

TDateTime TAdjustTimeForm::ChosenMoment() const
{
    const QDateTime moment(dtpDate->date(), dtpTime->time());
    return QDateTimeToDateTime(moment);
}

void TAdjustTimeForm::SetChosenMoment(TDateTime iValue)
{
    // Whole seconds: the pickers show no fractions.
    const QDateTime moment = DateTimeToQDateTime(std::round(iValue * 86400.0) / 86400.0);
    // Both pickers are filled from the same rounded moment, so 23:59:59.7 shows as 00:00:00
    // together with the next day's date.
    dtpDate->setDate(moment.date());
    dtpTime->setTime(moment.time());
}

void TAdjustTimeForm::Set()
{
    // The station clock is read at the click, not when the dialog opened, so time spent in the
    // dialog does not matter. Choosing 12:00 when the station clock says 11:30 gives half an hour,
    // about 0.0208.
    if (fInstance)
        fInstance->SetTimeCorrection(ChosenMoment() - StationNow());
    accept();
}

void TAdjustTimeForm::Reset()
{
    if (fInstance)
        fInstance->SetTimeCorrection(0);
    accept();
}
