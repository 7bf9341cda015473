/*
 * Keeps a window's geometry as one byte array in an INI file per user, with a short-lived
 * QSettings object for each access.
 */
#include "JoinerSettings.h"

#include <QSettings>
#include <QWidget>

namespace vexmo::joiner {

namespace {

constexpr const char* GeometryKey = "window/geometry";

QSettings Settings() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "Vexmo", "vexmo-joiner"); }

} // namespace

bool RestoreWindowPlacement(QWidget* AWindow) {
    const QByteArray geometry = Settings().value(GeometryKey).toByteArray();
    // A missing key gives an empty array, which counts as nothing stored.
    return !geometry.isEmpty() && AWindow->restoreGeometry(geometry);
}

void SaveWindowPlacement(const QWidget* AWindow) { Settings().setValue(GeometryKey, AWindow->saveGeometry()); }

} // namespace vexmo::joiner
