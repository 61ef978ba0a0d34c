# Install rules: the tools the build's target runs (vandrel and vandrel-nand on the board,
# vandrel-sim on a PC)
# and the driver as a static library with the headers of its operations, so that another
# program can link the driver. The board build adds the device backend of the two seams; a
# program elsewhere links its own backend.
#
# Headers keep their paths under include/vandrel (#include "vandrel/nand/hw/cycles.h"). With
# CMake: find_package(vandrel) and target_link_libraries(app PRIVATE vandrel::driver
# vandrel::device). By hand, the backend after the driver, which calls it:
#   -I PREFIX/include -L PREFIX/lib -lvandrel_driver -lvandrel_device
include(GNUInstallDirs)

set_target_properties(vandrel_driver PROPERTIES EXPORT_NAME driver)
set_target_properties(vandrel_device PROPERTIES EXPORT_NAME device)

if(VANDREL_BOARD)
  install(TARGETS vandrel vandrel-nand RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(vandrel_installed_libraries vandrel_driver vandrel_device)
else()
  install(TARGETS vandrel-sim RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  set(vandrel_installed_libraries vandrel_driver)
endif()

install(TARGETS ${vandrel_installed_libraries} EXPORT vandrel
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        FILE_SET HEADERS DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vandrel
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(EXPORT vandrel NAMESPACE vandrel:: FILE vandrelConfig.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vandrel)

# find_package(vandrel 0.1): before 1.0 a minor release may change the interface, so only the
# same major and minor version is taken as compatible.
include(CMakePackageConfigHelpers)
write_basic_package_version_file(${PROJECT_BINARY_DIR}/vandrelConfigVersion.cmake
                                 VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/vandrelConfigVersion.cmake
        DESTINATION ${CMAKE_INSTALL_LIBDIR}/cmake/vandrel)
