#pragma once
// qeldocprop CATALOGUE --users | --add-user NAME | --rename-user ID NAME | --remove-user ID |
// --enable-rights: the catalogue's users managed from a terminal, without a window (no display
// needed). The list is one user a line, the id, a tab and the name. --enable-rights has a shared
// catalogue's server enforce rights from now on (Application::EnableRights) and prints what it
// made.
#include <cstdio>

#include "host/startup.h"

namespace qel::host {

// True when the arguments ask for a user command; it has then run, and `code` is the exit code
// (0 done, 1 refused or failed, 2 wrong arguments). Called before any QApplication is made.
bool userCommandFromCommandLine(int argc, char** argv, int& code);

// The command of `options` (its userAction is not None).
int runUserCommand(const Options& options, std::FILE* out, std::FILE* err);

}  // namespace qel::host
