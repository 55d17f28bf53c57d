# The Debian package: `cpack -G DEB` in the build folder (./run package). It holds the
# whole install tree under /usr. Its dependencies are computed by dpkg-shlibdeps from the
# libraries and programs it ships; only the libraries that the player library opens by
# name at run time (and that dpkg-shlibdeps therefore cannot see) are named here.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME mx-video)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT "mx_video developers <mx-video@localhost>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Video client SDK for X11 desktop programs")
set(CPACK_PACKAGE_DESCRIPTION "libmx_video.so and its player library show live video, recordings,\
 snapshots and sound of a video platform's cameras in a host program's X11 windows.\
 Includes the headers, a pkg-config file, a CMake package, and the mxsim simulator and\
 the mxplay host program.")
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION libs)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# Debug information stays in the build tree; the package ships stripped objects.
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "libopencore-amrnb0, libopencore-amrwb0")
# A shlibs file lets integrators' own packages depend on libmx_video.so.1. (CPack notes that
# VXA_Player.so has no SONAME: it is a plugin, rightly left out of that file.)
set(CPACK_DEBIAN_PACKAGE_GENERATE_SHLIBS ON)
include(CPack)
