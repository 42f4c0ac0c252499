# Third-party libraries, all from Debian's packages (see scripts/install-deps.sh).
find_package(Qt5 5.15 REQUIRED COMPONENTS Core Gui Widgets Network Concurrent Multimedia MultimediaWidgets Test)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(spdlog REQUIRED)
find_package(Qt5Keychain REQUIRED)
# .xlsx archives are read with zlib alone. No minizip-based reader (QuaZip):
# libxlsxwriter loads libminizip, and a second library exporting minizip's
# functions in the same process makes one of the two call the other's.
find_package(ZLIB REQUIRED)
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)
pkg_check_modules(XLSXWRITER REQUIRED IMPORTED_TARGET xlsxwriter)
# cmark's own CMake package refers to a static library Debian does not ship.
pkg_check_modules(CMARK REQUIRED IMPORTED_TARGET libcmark)

# Debian ships OpenCV's CMake package only with the full libopencv-dev; the
# modules we use are linked directly. The program links the image processing
# alone (Lanczos resizing); the video reader, whose libraries (FFmpeg,
# GStreamer, GDAL, HDF5 …) number in the hundreds, goes only into the video
# module that the program loads when it first reads a frame.
find_path(OPENCV_INCLUDE_DIR opencv2/core.hpp PATH_SUFFIXES opencv4 REQUIRED)
foreach(_m core imgproc videoio)
  find_library(OPENCV_${_m}_LIB opencv_${_m} REQUIRED)
endforeach()
add_library(cq_opencv INTERFACE)
target_include_directories(cq_opencv SYSTEM INTERFACE ${OPENCV_INCLUDE_DIR})
target_link_libraries(cq_opencv INTERFACE ${OPENCV_core_LIB} ${OPENCV_imgproc_LIB})
add_library(cq_opencv_video INTERFACE)
target_link_libraries(cq_opencv_video INTERFACE cq_opencv ${OPENCV_videoio_LIB})

# Debian ships cpp-httplib compiled (TLS, zlib and brotli on); its pkg-config
# file carries the library and the defines the header's class layout depends
# on. Elsewhere the header alone is the library.
pkg_check_modules(HTTPLIB IMPORTED_TARGET cpp-httplib)
find_package(OpenSSL REQUIRED)
add_library(cq_httplib INTERFACE)
if(HTTPLIB_FOUND)
  target_link_libraries(cq_httplib INTERFACE PkgConfig::HTTPLIB Threads::Threads)
else()
  find_path(HTTPLIB_INCLUDE_DIR httplib.h REQUIRED)
  target_include_directories(cq_httplib SYSTEM INTERFACE ${HTTPLIB_INCLUDE_DIR})
  target_link_libraries(cq_httplib INTERFACE Threads::Threads)
endif()

