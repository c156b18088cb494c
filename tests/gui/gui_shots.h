#pragma once
// Screenshots of windows under test, for a developer to look at: written only when
// SENDALON_SCREENSHOT_DIR names a folder, so a plain test run leaves no files behind.
#include <QtCore/QDir>
#include <QtCore/QString>
#include <QtWidgets/QWidget>

namespace guitest {

// Saves iWidget as it looks now to "<SENDALON_SCREENSHOT_DIR>/<iName>.png". The caller sizes and
// shows the widget first; the test itself behaves the same with the variable set or not.
inline void SaveScreenshot(QWidget* iWidget, const QString& iName)
{
    const QString folder = qEnvironmentVariable("SENDALON_SCREENSHOT_DIR");
    if (folder.isEmpty() || !iWidget)
        return;
    QDir().mkpath(folder);
    iWidget->grab().save(QDir(folder).filePath(iName + QStringLiteral(".png")));
}

} // namespace guitest
