#pragma once
// The current error record: the error a trap caught last, until the reporter clears it.
#include <cstdint>
#include <string>

#include "toolkit/error.h"

namespace qel {

struct ErrorRecord {
    int32_t Number = 0;
    std::string Description;
    std::string Source;
    std::string HelpFile;
    int32_t HelpContext = 0;

    void set(const Error& e) {
        Number = e.Number();
        Description = e.Description();
        Source = e.Source();
        HelpFile = e.HelpFile();
        HelpContext = e.HelpContext();
    }
    void Clear() { *this = ErrorRecord{}; }
    Error toError() const { return Error(Number, Description, Source, HelpFile, HelpContext); }
};

}  // namespace qel
