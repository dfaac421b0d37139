# cmake -DBUILD=... -DSTAGE=... -DMAKENSIS=... -DSCRIPT=... -DVERSION=... -DOUTFILE=... -P make-installer.cmake
# Installs the build tree BUILD into STAGE, afresh and stripped, lists its files for the
# uninstaller, which removes exactly those, and packs STAGE with makensis.
file(REMOVE_RECURSE ${STAGE})
execute_process(COMMAND ${CMAKE_COMMAND} --install ${BUILD} --prefix ${STAGE} --strip COMMAND_ERROR_IS_FATAL ANY
                OUTPUT_QUIET)

file(GLOB_RECURSE files LIST_DIRECTORIES false RELATIVE ${STAGE} ${STAGE}/*)
file(GLOB_RECURSE folders LIST_DIRECTORIES true RELATIVE ${STAGE} ${STAGE}/*)
list(REMOVE_ITEM folders ${files})
# Deepest first, so that each is empty when its turn comes.
list(SORT folders ORDER DESCENDING)
set(removals "")
foreach(file IN LISTS files)
  string(REPLACE "/" "\\" file ${file})
  string(APPEND removals "Delete \"$INSTDIR\\${file}\"\n")
endforeach()
foreach(folder IN LISTS folders)
  string(REPLACE "/" "\\" folder ${folder})
  string(APPEND removals "RMDir \"$INSTDIR\\${folder}\"\n")
endforeach()
get_filename_component(build_folder ${OUTFILE} DIRECTORY)
file(WRITE ${build_folder}/uninstall-files.nsh ${removals})

execute_process(COMMAND ${MAKENSIS} -V2 -DVERSION=${VERSION} -DSTAGE=${STAGE}
                        -DREMOVALS=${build_folder}/uninstall-files.nsh -DOUTFILE=${OUTFILE} ${SCRIPT}
                COMMAND_ERROR_IS_FATAL ANY)
