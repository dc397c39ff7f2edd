# An include root per layer that shows only the folders of that layer (symbolic links in the build
# tree), so that a target sees the headers of the layers it links and no others: an include the
# wrong way (a stand-in header in the SI parser, a scanner header in the foundation) fails to build.
function(chansweep_layer_view name)
  set(root ${PROJECT_BINARY_DIR}/layers/${name})
  file(MAKE_DIRECTORY ${root})
  foreach(dir ${ARGN})
    if(NOT EXISTS ${root}/${dir})
      get_filename_component(parent ${root}/${dir} DIRECTORY)
      file(MAKE_DIRECTORY ${parent})
      file(CREATE_LINK ${PROJECT_SOURCE_DIR}/${dir} ${root}/${dir} SYMBOLIC)
    endif()
  endforeach()
  set(CHANSWEEP_VIEW_${name} ${root} PARENT_SCOPE)
endfunction()

chansweep_layer_view(foundation util)
chansweep_layer_view(platform platform)
chansweep_layer_view(scanner dvb common)
chansweep_layer_view(emulated emulated)
# The drivers built here see the scanner's tuning model (the LNB set-up) and nothing else of it.
chansweep_layer_view(drivers drivers dvb/tuning)
