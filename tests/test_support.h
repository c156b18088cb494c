#pragma once
// Readable failure output for Qt types in GoogleTest assertions, and the services' start reports.
#include <QtCore/QByteArray>
#include <QtCore/QFile>
#include <QtCore/QString>
#include <QtCore/QVariant>
#include <ostream>
#include <string>

inline void PrintTo(const QString& iText, std::ostream* oStream)
{
    *oStream << '"' << iText.toStdString() << '"';
}

inline void PrintTo(const QVariant& iValue, std::ostream* oStream)
{
    *oStream << "QVariant(" << iValue.typeName() << ", " << iValue.toString().toStdString() << ')';
}

// What the service scripts wrote about services that did not start (empty when all did), for the
// message of a test that fails in CI for want of one: the cause then stands beside the failure.
inline std::string ServiceStartFailures()
{
    const QByteArray dir = qgetenv("SENDALON_SERVICE_DIR");
    if (dir.isEmpty())
        return {};
    QFile file(QString::fromLocal8Bit(dir) + QStringLiteral("/failures.log"));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return "\nthe service scripts reported:\n" + file.read(8192).toStdString();
}
