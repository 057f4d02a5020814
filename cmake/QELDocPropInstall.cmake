# Install rules and the CMake package QELDocProp: the static libraries, their headers under
# include/qeldocprop (so "#include "docprop/docprop.h"" works as in this tree), the exported
# targets, and the host program.
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(QEL_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/QELDocProp)

# target -> name in the package
set(_qel_exported qel_toolkit toolkit qel_library library qel_common common
                  qel_dialogs dialogs qel_docprop docprop)
if(QEL_HAVE_QT AND TARGET qel_qt)
  list(APPEND _qel_exported qel_qt qt)
endif()

set(_qel_targets)
while(_qel_exported)
  list(POP_FRONT _qel_exported _target _name)
  list(APPEND _qel_targets ${_target})
  set_target_properties(${_target} PROPERTIES EXPORT_NAME ${_name})
endwhile()

install(TARGETS ${_qel_targets} EXPORT QELDocPropTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
  INCLUDES DESTINATION ${QEL_INSTALL_INCLUDEDIR})

set(_qel_header_dirs toolkit library common docprop dialogs)
if(QEL_HAVE_QT AND TARGET qel_qt)
  list(APPEND _qel_header_dirs qt)
endif()
foreach(_dir IN LISTS _qel_header_dirs)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/${_dir}/ DESTINATION ${QEL_INSTALL_INCLUDEDIR}/${_dir}
    FILES_MATCHING PATTERN "*.h" PATTERN "testing" EXCLUDE)
endforeach()

install(EXPORT QELDocPropTargets NAMESPACE QELDocProp:: DESTINATION ${QEL_INSTALL_CMAKEDIR})
configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/QELDocPropConfig.cmake.in
  ${PROJECT_BINARY_DIR}/QELDocPropConfig.cmake INSTALL_DESTINATION ${QEL_INSTALL_CMAKEDIR})
write_basic_package_version_file(${PROJECT_BINARY_DIR}/QELDocPropConfigVersion.cmake
  COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/QELDocPropConfig.cmake
              ${PROJECT_BINARY_DIR}/QELDocPropConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/QELDocPropDependencies.cmake
        DESTINATION ${QEL_INSTALL_CMAKEDIR})

unset(_qel_targets)
unset(_qel_header_dirs)
