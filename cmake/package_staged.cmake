# Run by CPack once the package's files are staged (CPACK_PRE_BUILD_SCRIPTS): Debian ships man
# pages and changelogs compressed with gzip -9n (no name or time in the header, so that two
# builds give the same bytes).
file(GLOB_RECURSE staged_files LIST_DIRECTORIES false
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/man/*"
     "${CPACK_TEMPORARY_INSTALL_DIRECTORY}/*/share/doc/reapwatch/changelog")
foreach(file ${staged_files})
    if(NOT file MATCHES "[.]gz$")
        execute_process(COMMAND gzip -9nf ${file} RESULT_VARIABLE failed)
        if(failed)
            message(FATAL_ERROR "gzip -9n ${file} failed")
        endif()
    endif()
endforeach()
