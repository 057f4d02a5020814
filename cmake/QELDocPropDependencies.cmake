# Imported target for the library that ships no CMake package on Debian (libxlsxwriter).
# Used by the build and by the installed package config alike, so the exported link interface of
# the static libraries can name the target and every consumer finds the library on its own
# machine.
foreach(_qel_dep IN ITEMS xlsxwriter)
  if(NOT TARGET QELDocProp::${_qel_dep})
    find_library(QELDocProp_${_qel_dep}_LIBRARY ${_qel_dep})
    if(NOT QELDocProp_${_qel_dep}_LIBRARY)
      if(QELDocProp_FIND_REQUIRED OR NOT DEFINED QELDocProp_FIND_REQUIRED)
        message(FATAL_ERROR "QELDocProp needs the library ${_qel_dep} (Debian: libxlsxwriter-dev)")
      endif()
      set(QELDocProp_FOUND FALSE)
      set(QELDocProp_NOT_FOUND_MESSAGE "library ${_qel_dep} not found")
      return()
    endif()
    add_library(QELDocProp::${_qel_dep} UNKNOWN IMPORTED)
    set_target_properties(QELDocProp::${_qel_dep} PROPERTIES
      IMPORTED_LOCATION "${QELDocProp_${_qel_dep}_LIBRARY}")
  endif()
endforeach()
unset(_qel_dep)
