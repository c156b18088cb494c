#pragma once
// The dialog "Adjust Internal Time": the operator sets the date and time the studio runs on
// (the station clock plus the instance's time correction). "Set" makes the correction the
// difference between the chosen moment and the station clock now, "Reset" clears it, "Cancel"
// changes nothing. The clock window opens it on a double click. GUI thread.
#include "classes/system/date_time.h"

#include <QtWidgets/QDialog>

class QDateEdit;
class QPushButton;
class QTimeEdit;
class TInstanceData;

class TAdjustTimeForm : public QDialog {
public:
    TAdjustTimeForm(QWidget* iParent, TInstanceData* iInstance);

    // The chosen date plus the chosen time of day.
    TDateTime ChosenMoment() const;
    void SetChosenMoment(TDateTime iValue);

    void Set();
    void Reset();

    QTimeEdit* dtpTime;
    QDateEdit* dtpDate;
    QPushButton* btnSet;
    QPushButton* btnReset;
    QPushButton* btnCancel;

private:
    TInstanceData* fInstance;
};
