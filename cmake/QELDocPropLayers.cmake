# Include roots by layer. Each layer's target exports a folder that holds its own headers and
# nothing else, so a layer reaches only the headers of the layers it links: an include that runs
# up or across the layers does not compile. The folder lives in the build tree,
# <build>/layers/<layer>/<layer> being a link to the layer's sources, so that includes keep their
# "layer/file.h" form; installed, every layer's headers are under include/qeldocprop.
# scripts/check-layers checks what the links alone cannot (a layer reached through another one).
set(QEL_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/qeldocprop)

function(qel_layer_headers target layer)
  set(root ${PROJECT_BINARY_DIR}/layers/${layer})
  if(NOT IS_SYMLINK ${root}/${layer})
    file(MAKE_DIRECTORY ${root})
    file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${layer} ${root}/${layer} SYMBOLIC)
  endif()
  target_include_directories(${target} PUBLIC
    $<BUILD_INTERFACE:${root}> $<INSTALL_INTERFACE:${QEL_INSTALL_INCLUDEDIR}>)
endfunction()
