/*
 * Keeps an integer position and a text field in step from two directions. An arrow click goes
 * through the handler the edit gives its buttons to SetPosition, which rewrites the text; typing
 * goes through textChanged to TextChanged, which changes only the position, so the field may show
 * something other than the position.
 */
#include "gui/generalpages/updown_edit.h"

#include <QtCore/QSignalBlocker>
#include <QtWidgets/QHBoxLayout>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QToolButton>
#include <QtWidgets/QVBoxLayout>

#include <algorithm>

using namespace Qt::Literals::StringLiterals;

TUpDownButtons::TUpDownButtons(QWidget* iParent) : QWidget(iParent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    fUp = new QToolButton(this);
    fUp->setObjectName(u"btnUp"_s);
    fUp->setArrowType(Qt::UpArrow);
    fDown = new QToolButton(this);
    fDown->setObjectName(u"btnDown"_s);
    fDown->setArrowType(Qt::DownArrow);
    for (QToolButton* button : {fUp, fDown}) {
        // Holding an arrow down repeats clicked, and each repeat is one more step.
        button->setAutoRepeat(true);
        button->setFixedSize(16, 11);
        layout->addWidget(button);
    }
    connect(fUp, &QToolButton::clicked, this, [this] {
        if (fOnStep)
            fOnStep(1);
    });
    connect(fDown, &QToolButton::clicked, this, [this] {
        if (fOnStep)
            fOnStep(-1);
    });
}

// A maximum below the minimum is raised to it, because std::clamp needs ordered bounds: 10 and 3
// give the range 10 to 10. The start is the allowed value nearest 0, so 5 to 20 starts at 5.
TUpDownEdit::TUpDownEdit(QWidget* iParent, const QString& iName, int iMinimum, int iMaximum, int iStep)
    : QWidget(iParent), fMinimum(iMinimum), fMaximum(std::max(iMinimum, iMaximum)), fStep(iStep),
      fPosition(std::clamp(0, iMinimum, std::max(iMinimum, iMaximum)))
{
    setObjectName(iName);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(1);
    fEdit = new QLineEdit(this);
    fEdit->setObjectName(u"ed"_s + iName);
    fEdit->setMaximumWidth(fEdit->fontMetrics().horizontalAdvance(u"-0000000"_s) + 12);
    fButtons = new TUpDownButtons(this);
    layout->addWidget(fEdit);
    layout->addWidget(fButtons);
    layout->addStretch(1);
    fEdit->setText(QString::number(fPosition));
    connect(fEdit, &QLineEdit::textChanged, this, &TUpDownEdit::TextChanged);
    fButtons->SetOnStep([this](int iStep) { SetPosition(fPosition + iStep * fStep); });
}

void TUpDownEdit::SetPosition(int iValue)
{
    fPosition = std::clamp(iValue, fMinimum, fMaximum);
    // Unblocked, setText would emit textChanged and run TextChanged for a value already stored.
    const QSignalBlocker block(fEdit);
    fEdit->setText(QString::number(fPosition));
}

void TUpDownEdit::TextChanged(const QString& iText)
{
    bool whole = false;
    // Parsed as 64 bits so that a number too big for int still clamps: with a maximum of 100,
    // typing 3000000000 gives 100. Empty text or a lone minus does not parse.
    const qlonglong value = iText.trimmed().toLongLong(&whole);
    if (whole)
        fPosition = int(std::clamp<qlonglong>(value, fMinimum, fMaximum));
}
