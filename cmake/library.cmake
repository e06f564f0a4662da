# libkelvor: the C interface of include/kelvor/kelvor.h as a shared library, installed
# with its header, a pkg-config file (pkg-config kelvor) and a CMake package
# (find_package(kelvor), target kelvor::kelvor).
add_library(kelvor_library SHARED src/library/exports.c)
target_link_libraries(kelvor_library PRIVATE "$<LINK_LIBRARY:WHOLE_ARCHIVE,kelvor_core>")
target_include_directories(kelvor_library PUBLIC
                           $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
                           $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>)
set_target_properties(kelvor_library PROPERTIES OUTPUT_NAME kelvor EXPORT_NAME kelvor KELVOR_SHARED_PNG ON
                      VERSION ${PROJECT_VERSION} SOVERSION ${PROJECT_VERSION_MAJOR})
if(NOT WIN32 AND NOT APPLE)
  target_link_options(kelvor_library PRIVATE -Wl,--no-undefined)
endif()
add_library(kelvor::kelvor ALIAS kelvor_library)

install(TARGETS kelvor_library EXPORT kelvor-targets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES include/kelvor/kelvor.h DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/kelvor)
install(EXPORT kelvor-targets NAMESPACE kelvor:: DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelvor)
include(CMakePackageConfigHelpers)
file(WRITE ${PROJECT_BINARY_DIR}/kelvorConfig.cmake
     "include(\"\${CMAKE_CURRENT_LIST_DIR}/kelvor-targets.cmake\")\n")
write_basic_package_version_file(${PROJECT_BINARY_DIR}/kelvorConfigVersion.cmake
                                 COMPATIBILITY SameMajorVersion)
install(FILES ${PROJECT_BINARY_DIR}/kelvorConfig.cmake ${PROJECT_BINARY_DIR}/kelvorConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/kelvor)
# The .pc file gives the paths relative to itself, so the installed tree may move.
file(RELATIVE_PATH KELVOR_PC_UP /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
configure_file(cmake/kelvor.pc.in ${PROJECT_BINARY_DIR}/kelvor.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/kelvor.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
