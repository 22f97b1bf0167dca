#pragma once

#include <QString>

// The program's folder for state that belongs to the user rather than to a
// folder of category files: $XDG_STATE_HOME (by default ~/.local/state)
// under the program's id. Not created here.
QString programStateFolder();
