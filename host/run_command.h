#pragma once
// qeldocprop --run ID: runs a stored report into its workbook without a window (no display
// needed), with progress on stderr, the summary on stdout, and Ctrl-C as a clean cancel.
#include <cstdio>

#include "host/startup.h"

namespace qel {
class CancelToken;
}

namespace qel::host {

// True when the arguments ask for a run; it has then run, and `code` is the exit code. Called
// before any QApplication is made.
bool runFromCommandLine(int argc, char** argv, int& code);

// The run: 0 when the workbook was written, 130 when cancelled, 1 on any other failure.
int runCommand(const Options& options, std::FILE* out, std::FILE* err, const CancelToken& cancel);

}  // namespace qel::host
