# What the Windows program folder holds besides the files every build ships: Tcl and Tk (the
# only libraries not linked into zandolo.exe) with their script libraries in lib/, and a short
# README.txt. Tcl's time zone database (3 MB in 600 files) stays out: the program formats no
# time in a named zone (its times go through the C library), and Tk's scripts none either.
# Included from the top-level CMakeLists.txt.

get_filename_component(_tcl_prefix "${TCL_LIBRARY}" DIRECTORY)
get_filename_component(_tcl_prefix "${_tcl_prefix}" DIRECTORY)
set(_tcl_bin ${_tcl_prefix}/bin)
set(_tcl_lib ${_tcl_prefix}/lib)

add_custom_target(windows_program_files ALL
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${_tcl_bin}/tcl86.dll ${_tcl_bin}/tk86.dll ${PROGRAM_DIR}
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${_tcl_lib}/tcl8.6 ${PROGRAM_DIR}/lib/tcl8.6
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${_tcl_lib}/tcl8 ${PROGRAM_DIR}/lib/tcl8
  COMMAND ${CMAKE_COMMAND} -E copy_directory ${_tcl_lib}/tk8.6 ${PROGRAM_DIR}/lib/tk8.6
  COMMAND ${CMAKE_COMMAND} -E rm -rf ${PROGRAM_DIR}/lib/tcl8.6/tzdata ${PROGRAM_DIR}/lib/tk8.6/tkAppInit.c
  COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_LIST_DIR}/README.txt ${PROGRAM_DIR}
  COMMENT "Adding Tcl/Tk and README.txt to the program folder")
add_dependencies(windows_program_files program_files)
add_dependencies(zandolo windows_program_files)
