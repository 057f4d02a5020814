#pragma once
// Where a run's workbook is written: a hidden file beside the target, renamed over it once it is
// complete and on disk, so that a failed, cancelled or killed run never leaves a torn workbook
// and the previous one stays as it was.
#include <string>

namespace qel {

// $XDG_CACHE_HOME/qeldocprop, or ~/.cache/qeldocprop; made when missing. libxlsxwriter keeps a
// sheet's rows there until the file is packed (hundreds of MB for a million rows), so it is not
// a RAM-backed temp folder.
std::string userCacheDir();

// ".Sales.xlsx.qelrun-<pid>-<random>.xlsx" beside "Sales.xlsx", and libzip's temporary for it
// (that name and ".XXXXXX").
bool isRunTemporary(const std::string& fileName);
// Removes the run temporaries in `dir` that a run left behind: those of a process that is gone
// and those older than a day.
void removeStaleTemporaries(const std::string& dir);

class OutputFile {
  public:
    explicit OutputFile(std::string target);
    ~OutputFile();  // removes the temporary unless committed
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    const std::string& target() const { return target_; }
    const std::string& temporary() const { return temp_; }
    // Flushes the temporary, renames it over the target and flushes the folder. Raises
    // kWorkbookWrite; the target is then as it was.
    void commit();

  private:
    std::string target_;
    std::string temp_;
    bool committed_ = false;
};

}  // namespace qel
