#pragma once
// What the joiner window remembers between runs: its size and position, and the output
// settings chosen.
#include <QString>

class QWidget;

namespace vexmo::joiner {

// Restores AWindow's size and position from the last run; false when none is stored.
bool RestoreWindowPlacement(QWidget* AWindow);
void SaveWindowPlacement(const QWidget* AWindow);
// The name of the output settings chosen last, "classic" when none is stored.
QString StoredPreset();
void StorePreset(const QString& AName);

} // namespace vexmo::joiner
