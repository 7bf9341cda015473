#include "JoinerSettings.h"

#include <QSettings>
#include <QWidget>

namespace vexmo::joiner {

namespace {

constexpr const char* GeometryKey = "window/geometry";
constexpr const char* PresetKey = "output/preset";

QSettings Settings() { return QSettings(QSettings::IniFormat, QSettings::UserScope, "Vexmo", "vexmo-joiner"); }

} // namespace

bool RestoreWindowPlacement(QWidget* AWindow) {
    const QByteArray geometry = Settings().value(GeometryKey).toByteArray();
    // A missing key gives an empty array, which counts as nothing stored.
    return !geometry.isEmpty() && AWindow->restoreGeometry(geometry);
}

void SaveWindowPlacement(const QWidget* AWindow) { Settings().setValue(GeometryKey, AWindow->saveGeometry()); }

QString StoredPreset() { return Settings().value(PresetKey, "classic").toString(); }

void StorePreset(const QString& AName) { Settings().setValue(PresetKey, AName); }

} // namespace vexmo::joiner
