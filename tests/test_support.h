#pragma once
// Readable failure output for Qt types in GoogleTest assertions.
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <ostream>

inline void PrintTo(const QString& iText, std::ostream* oStream)
{
    *oStream << '"' << iText.toStdString() << '"';
}

inline void PrintTo(const QVariant& iValue, std::ostream* oStream)
{
    *oStream << "QVariant(" << iValue.typeName() << ", " << iValue.toString().toStdString() << ')';
}
