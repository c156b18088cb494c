#pragma once
// What the DHD dialogs share: numbers as every DHD dialog shows and reads them (0, not assigned,
// is an empty text; an empty, invalid or out-of-range text is 0) and the digits-only edit they
// are typed in. GUI thread only.
#include <QtCore/QRegularExpression>
#include <QtCore/QString>
#include <QtGui/QRegularExpressionValidator>
#include <QtWidgets/QLineEdit>

#include <limits>

namespace dhdforms {

inline QString NumberText(int iValue) { return iValue == 0 ? QString() : QString::number(iValue); }

// The number iText stands for within 0..iMax, else 0.
inline int NumberOf(const QString& iText, int iMax = std::numeric_limits<int>::max())
{
    bool ok = false;
    const int value = iText.trimmed().toInt(&ok);
    return ok && value >= 0 && value <= iMax ? value : 0;
}

// A digits-only edit of at most iMaxDigits digits and iMaxWidth pixels (QWIDGETSIZE_MAX: as wide as
// its layout makes it).
inline QLineEdit* NumberEdit(QWidget* iParent, const char* iName, int iMaxDigits = 6, int iMaxWidth = 90)
{
    auto* edit = new QLineEdit(iParent);
    edit->setObjectName(QString::fromLatin1(iName));
    edit->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,%1}").arg(iMaxDigits)), edit));
    edit->setMaximumWidth(iMaxWidth);
    return edit;
}

}  // namespace dhdforms
