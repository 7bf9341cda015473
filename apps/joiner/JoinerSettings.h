#pragma once
// What the joiner window remembers between runs: its size and position.
class QWidget;

namespace vexmo::joiner {

// Restores AWindow's size and position from the last run; false when none is stored.
bool RestoreWindowPlacement(QWidget* AWindow);
void SaveWindowPlacement(const QWidget* AWindow);

} // namespace vexmo::joiner
