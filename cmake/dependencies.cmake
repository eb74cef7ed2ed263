find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3.2 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(Boost 1.74 REQUIRED)
pkg_check_modules(LIBUSB REQUIRED IMPORTED_TARGET libusb-1.0)
pkg_check_modules(LZ4    REQUIRED IMPORTED_TARGET liblz4)
pkg_check_modules(XXHASH REQUIRED IMPORTED_TARGET libxxhash)

# The ROS bag storage packages ship a broken CMake config and pkg-config file here:
# find headers and libraries directly.
find_path(ROSBAG_INCLUDE_DIR rosbag/bag.h REQUIRED)
find_path(PLUGINLIB_INCLUDE_DIR   pluginlib/class_loader.hpp        PATH_SUFFIXES pluginlib REQUIRED)
find_path(CLASSLOADER_INCLUDE_DIR class_loader/class_loader.hpp     PATH_SUFFIXES class_loader REQUIRED)
find_path(RCPPUTILS_INCLUDE_DIR   rcpputils/shared_library.hpp      PATH_SUFFIXES rcpputils REQUIRED)
find_path(RCUTILS_INCLUDE_DIR     rcutils/types.h                   PATH_SUFFIXES rcutils REQUIRED)
find_path(AMENTINDEX_INCLUDE_DIR  ament_index_cpp/get_resource.hpp  PATH_SUFFIXES ament_index_cpp REQUIRED)
set(_ros_libs "")
foreach(_l rosbag_storage roscpp_serialization rostime cpp_common console_bridge)
  find_library(ROS_${_l}_LIBRARY ${_l} REQUIRED)
  list(APPEND _ros_libs ${ROS_${_l}_LIBRARY})
endforeach()
add_library(ox2_ros_bag INTERFACE)
target_include_directories(ox2_ros_bag SYSTEM INTERFACE ${ROSBAG_INCLUDE_DIR} ${PLUGINLIB_INCLUDE_DIR}
  ${CLASSLOADER_INCLUDE_DIR} ${RCPPUTILS_INCLUDE_DIR} ${RCUTILS_INCLUDE_DIR} ${AMENTINDEX_INCLUDE_DIR})
target_link_libraries(ox2_ros_bag INTERFACE ${_ros_libs} Boost::headers)

# easylogging++ ships as a header and a source file: compile the source ourselves, without
# its default log file and without its crash handler (a library must not install signal handlers).
find_path(EASYLOGGINGPP_INCLUDE_DIR easylogging++.h REQUIRED)
find_file(EASYLOGGINGPP_SOURCE easylogging++.cc PATHS ${EASYLOGGINGPP_INCLUDE_DIR} NO_DEFAULT_PATH REQUIRED)
add_library(ox2_easylogging STATIC ${EASYLOGGINGPP_SOURCE})
target_include_directories(ox2_easylogging SYSTEM PUBLIC ${EASYLOGGINGPP_INCLUDE_DIR})
target_compile_definitions(ox2_easylogging
  PUBLIC  ELPP_THREAD_SAFE ELPP_NO_DEFAULT_LOG_FILE ELPP_DISABLE_DEFAULT_CRASH_HANDLING)
# The logging storage is defined in src/log.cpp, right before the library's logger, so the two
# are built in a known order at load time.
target_compile_options(ox2_easylogging PRIVATE -w)
target_link_libraries(ox2_easylogging PUBLIC Threads::Threads)
