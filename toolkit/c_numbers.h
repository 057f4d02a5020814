#pragma once

#include <locale.h>

namespace qel {

// The C library writes and reads numbers in the calling thread's locale. A host that takes its
// locale from the environment (Qt does, for every category) would turn 1.5 into "1,5" in text
// meant for files and parsers, and read "1.5" as 1. While one of these is alive, the calling
// thread writes and reads numbers in the C form; other threads and the other categories keep
// theirs. Cheap: the C locale is made once and swapped in per thread.
class CNumbers {
  public:
    CNumbers() : previous_(cLocale() ? uselocale(cLocale()) : locale_t{}) {}
    ~CNumbers() {
        if (previous_) uselocale(previous_);
    }
    CNumbers(const CNumbers&) = delete;
    CNumbers& operator=(const CNumbers&) = delete;

  private:
    static locale_t cLocale() {
        static const locale_t c = newlocale(LC_ALL_MASK, "C", locale_t{});
        return c;
    }
    locale_t previous_;
};

}  // namespace qel
