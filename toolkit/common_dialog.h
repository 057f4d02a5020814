#pragma once
// The shared file open/save dialog object. Its properties keep their values between shows, so
// one dialog can serve several callers that each set what they need.
#include <cstdint>
#include <string>

#include "toolkit/control.h"
#include "toolkit/desktop.h"

namespace qel {

class CommonDialog : public Control {
  public:
    using Control::Control;
    const char* kind() const override { return "CommonDialog"; }

    // ofn:: flags.
    int32_t flags() const { return flags_; }
    void setFlags(int32_t v) { flags_ = v; }
    // When true, a cancelled dialog raises Error 32755 (err::kCancel).
    bool cancelError() const { return cancelError_; }
    void setCancelError(bool v) { cancelError_ = v; }
    const std::string& dialogTitle() const { return title_; }
    void setDialogTitle(std::string v) { title_ = std::move(v); }
    // "Description|pattern|Description|pattern..."
    const std::string& filter() const { return filter_; }
    void setFilter(std::string v) { filter_ = std::move(v); }
    const std::string& defaultExt() const { return defaultExt_; }
    void setDefaultExt(std::string v) { defaultExt_ = std::move(v); }
    // The chosen file's full path after a show; also the name the dialog starts with.
    const std::string& fileName() const { return fileName_; }
    void setFileName(std::string v) { fileName_ = std::move(v); }
    const std::string& initDir() const { return initDir_; }
    void setInitDir(std::string v) { initDir_ = std::move(v); }

    // Shows the Open or Save dialog through the desktop. On success fileName() is the chosen
    // path. On cancel: Error 32755 when cancelError() is on, else fileName() is unchanged.
    void showOpen(Desktop& desktop);
    void showSave(Desktop& desktop);

  private:
    void show(Desktop& desktop, FileDialogRequest::Kind kind);
    int32_t flags_ = 0;
    bool cancelError_ = false;
    std::string title_;
    std::string filter_;
    std::string defaultExt_;
    std::string fileName_;
    std::string initDir_;
};

}  // namespace qel
