#pragma once
// qeldocprop CATALOGUE --queue ID | --jobs | --cancel-job ID | --job-limit SOURCE=N: the job
// queue of a shared catalogue from the command line, without a window. On an SQLite catalogue
// each says that a shared catalogue is needed.
#include <cstdio>

#include "host/startup.h"

namespace qel {
class CancelToken;
}

namespace qel::host {

// --queue checks the workbook's path as a run would (on this desktop; the workers check it again
// on theirs), queues the job and prints its id on `out`; with --wait it waits for the job's end
// and prints its result. 0 when done (or queued, listed, cancelled, set), 1 on a failure (a
// failed job with --wait), 130 when the job was cancelled or `cancel` stopped the wait.
int queueCommand(const Options& options, std::FILE* out, std::FILE* err, const CancelToken& cancel);

}  // namespace qel::host
