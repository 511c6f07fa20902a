# Packs one launcher executable as a bundle into a ZIP archive that the publishing
# tool can publish:
#   cmake -DEXECUTABLE=path -DBUNDLE=QuillmoorLauncher.app -DOUTPUT=out.zip -P zip_bundle.cmake
foreach(required EXECUTABLE BUNDLE OUTPUT)
  if(NOT ${required})
    message(FATAL_ERROR "zip_bundle.cmake needs -D${required}=…")
  endif()
endforeach()

set(stage "${OUTPUT}.stage")
file(REMOVE_RECURSE "${stage}")
file(MAKE_DIRECTORY "${stage}/${BUNDLE}/Contents/MacOS")
file(COPY "${EXECUTABLE}" DESTINATION "${stage}/${BUNDLE}/Contents/MacOS")

# Written under a temporary name first, so a failed run never leaves a partial archive.
execute_process(
  COMMAND "${CMAKE_COMMAND}" -E tar cf "${OUTPUT}.partial" --format=zip "${BUNDLE}"
  WORKING_DIRECTORY "${stage}"
  RESULT_VARIABLE packed)
if(NOT packed EQUAL 0)
  file(REMOVE "${OUTPUT}.partial")
  message(FATAL_ERROR "cannot pack ${stage}/${BUNDLE}")
endif()
file(RENAME "${OUTPUT}.partial" "${OUTPUT}")
file(REMOVE_RECURSE "${stage}")
