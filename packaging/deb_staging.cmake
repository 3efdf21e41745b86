# Run by CPack after it installed the package's files into its staging
# directory and before it builds the .deb: the files Debian's policy asks of
# every package (a copyright file and a changelog, both under
# /usr/share/doc/PACKAGE) are added, and the manual pages and the changelog
# are compressed with gzip at maximum level without timestamps, as dh would.
set(root "${CPACK_TEMPORARY_INSTALL_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
if(NOT IS_DIRECTORY "${root}")
  message(FATAL_ERROR "deb staging: ${root} is not a directory")
endif()
set(doc "${root}/share/doc/${CPACK_PACKAGE_NAME}")
file(MAKE_DIRECTORY "${doc}")
file(COPY_FILE "${CPACK_TESSARUNE_PACKAGING_DIR}/copyright" "${doc}/copyright")
set(TESSARUNE_RELEASE_DATE "${CPACK_TESSARUNE_RELEASE_DATE}")
configure_file("${CPACK_TESSARUNE_PACKAGING_DIR}/changelog.in" "${doc}/changelog" @ONLY)

# The stripped program also loses the compilers' and linkers' notes
# (.comment), as dh_strip does.
file(GLOB programs "${root}/bin/*")
foreach(f IN LISTS programs)
  execute_process(COMMAND "${CPACK_TESSARUNE_OBJCOPY}" --remove-section=.comment "${f}"
    RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "deb staging: objcopy ${f} failed")
  endif()
endforeach()

file(GLOB pages "${root}/share/man/man1/*.1")
foreach(f IN LISTS pages ITEMS "${doc}/changelog")
  execute_process(COMMAND gzip -9nf "${f}" RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "deb staging: gzip ${f} failed")
  endif()
endforeach()
file(GLOB_RECURSE staged LIST_DIRECTORIES true "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*")
foreach(f IN LISTS staged)
  if(IS_DIRECTORY "${f}")
    file(CHMOD "${f}" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE
         WORLD_READ WORLD_EXECUTE)
  elseif(NOT f MATCHES "/bin/[^/]*$")
    file(CHMOD "${f}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
  endif()
endforeach()
