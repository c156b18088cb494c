#pragma once
// Screenshots compared with reviewed reference images in tests/gui/reference.
#include <gtest/gtest.h>

#include <QtCore/QDir>
#include <QtCore/QFile>
#include <QtGui/QImage>

#include <cstdlib>

namespace guitest {

using namespace Qt::Literals::StringLiterals;

inline QString ReferenceFolder() { return QStringLiteral(SENDALON_GUI_REFERENCE_DIR); }

// The share of pixels whose colour differs by more than a small step in any channel.
inline double Difference(const QImage& iA, const QImage& iB)
{
    if (iA.size() != iB.size())
        return 1.0;
    qint64 differing = 0;
    for (int y = 0; y < iA.height(); ++y)
        for (int x = 0; x < iA.width(); ++x) {
            const QRgb a = iA.pixel(x, y);
            const QRgb b = iB.pixel(x, y);
            if (std::abs(qRed(a) - qRed(b)) > 24 || std::abs(qGreen(a) - qGreen(b)) > 24
                || std::abs(qBlue(a) - qBlue(b)) > 24)
                ++differing;
        }
    return double(differing) / double(iA.width() * iA.height());
}

// Compares with tests/gui/reference/<name>.png; on a mismatch the actual image is written beside
// it as <name>.actual.png. SENDALON_UPDATE_REFERENCES=1 writes the references instead.
inline void ExpectMatchesReference(const QImage& iActual, const QString& iName)
{
    const QString reference = ReferenceFolder() + u'/' + iName + u".png"_s;
    const QString actualPath = ReferenceFolder() + u'/' + iName + u".actual.png"_s;
    QDir().mkpath(ReferenceFolder());
    if (qEnvironmentVariableIntValue("SENDALON_UPDATE_REFERENCES") == 1) {
        ASSERT_TRUE(iActual.save(reference));
        return;
    }
    const QImage expected(reference);
    if (expected.isNull()) {
        iActual.save(actualPath);
        FAIL() << "no reference image " << reference.toStdString() << "; the actual one is "
               << actualPath.toStdString();
    }
    const double difference
        = Difference(expected.convertToFormat(QImage::Format_RGB32), iActual.convertToFormat(QImage::Format_RGB32));
    if (difference > 0.002) {
        iActual.save(actualPath);
        ADD_FAILURE() << iName.toStdString() << ": " << difference * 100 << "% of the pixels differ; see "
                      << actualPath.toStdString();
    } else {
        QFile::remove(actualPath);
    }
}

}  // namespace guitest
