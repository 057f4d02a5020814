# Imported targets for the libraries that ship no CMake package on Debian (SOCI, libxlsxwriter).
# Used by the build and by the installed package config alike, so the exported link interface of
# the static libraries can name these targets and every consumer finds the libraries on its own
# machine.
foreach(_qel_dep IN ITEMS soci_core soci_sqlite3 xlsxwriter)
  if(NOT TARGET QELDocProp::${_qel_dep})
    find_library(QELDocProp_${_qel_dep}_LIBRARY ${_qel_dep})
    if(NOT QELDocProp_${_qel_dep}_LIBRARY)
      if(QELDocProp_FIND_REQUIRED OR NOT DEFINED QELDocProp_FIND_REQUIRED)
        message(FATAL_ERROR "QELDocProp needs the library ${_qel_dep} (Debian: libsoci-dev, "
                            "libxlsxwriter-dev)")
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
if(TARGET QELDocProp::soci_sqlite3)
  # The SQLite backend needs the core and SQLite itself.
  set_property(TARGET QELDocProp::soci_sqlite3 APPEND PROPERTY INTERFACE_LINK_LIBRARIES
    QELDocProp::soci_core SQLite::SQLite3)
endif()
unset(_qel_dep)
