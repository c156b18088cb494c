#pragma once
// A number edit with its up-down arrows, as the settings pages use them: the arrows step a
// position within a range, and typing a whole number into the edit moves the position there
// (clamped to the range); text that is no whole number leaves the position where it was. The
// position, not the text, is what a page applies and saves. GUI thread only.
#include <QtWidgets/QWidget>

#include <functional>

class QLineEdit;
class QToolButton;

// The two arrows alone, for an edit whose value is not a whole number.
class TUpDownButtons : public QWidget {
public:
    explicit TUpDownButtons(QWidget* iParent);
    // iStep +1 for the up arrow, -1 for the down arrow.
    void SetOnStep(std::function<void(int iStep)> iHandler) { fOnStep = std::move(iHandler); }
    QToolButton* UpButton() const { return fUp; }
    QToolButton* DownButton() const { return fDown; }

private:
    QToolButton* fUp;
    QToolButton* fDown;
    std::function<void(int)> fOnStep;
};

class TUpDownEdit : public QWidget {
public:
    TUpDownEdit(QWidget* iParent, const QString& iName, int iMinimum, int iMaximum, int iStep = 1);

    int Position() const { return fPosition; }
    // Clamped to the range; the edit shows the new position.
    void SetPosition(int iValue);
    QLineEdit* Edit() const { return fEdit; }
    TUpDownButtons* Buttons() const { return fButtons; }

private:
    void TextChanged(const QString& iText);

    QLineEdit* fEdit;
    TUpDownButtons* fButtons;
    const int fMinimum;
    const int fMaximum;
    const int fStep;
    int fPosition;
};
