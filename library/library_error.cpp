/*
 * Builds library errors that all carry the same source name.
 */
#include "library/library_error.h"

namespace qel {

Error libraryError(int32_t number, std::string description) {
    return Error(number, std::move(description), kLibrarySource);
}

}  // namespace qel
