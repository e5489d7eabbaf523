# Installs the build tree into a fresh prefix and checks the result as outside hosts would.
# Run by CTest with -P; BUILD_DIR, WORK_DIR, CONSUMER_DIR, LIBDIR, INCLUDEDIR, GENERATOR, CXX, NM, FLAGS.

# Runs a command; a non-zero exit fails the test with the command's output. Leaves stdout in `output`.
function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT result EQUAL 0)
    string(REPLACE ";" " " command "${ARGN}")
    message(FATAL_ERROR "failed (${result}): ${command}\n${out}${err}")
  endif()
  set(output "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
# Installed in one place and used from another: nothing in the install may hold its original path.
run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
file(RENAME ${WORK_DIR}/installed ${prefix})

foreach(file ${INCLUDEDIR}/WirnaFTP/WirnaFTP.h ${LIBDIR}/libWirnaFTP.so ${LIBDIR}/libBrellix.so
    ${LIBDIR}/cmake/WirnaFTP/WirnaFTPConfig.cmake ${LIBDIR}/cmake/WirnaFTP/WirnaFTPConfigVersion.cmake
    ${LIBDIR}/pkgconfig/wirnaftp.pc)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()

run(${NM} -D --defined-only ${libdir}/libWirnaFTP.so)
string(REGEX MATCHALL "[^\n]+" symbols "${output}")
list(TRANSFORM symbols REPLACE "^.* " "")
if(NOT symbols STREQUAL "createNetChannel")
  message(FATAL_ERROR "libWirnaFTP.so must export createNetChannel alone, it exports:\n${output}")
endif()

# The example host finds the plug-in relative to its own file, wherever the prefix lies.
run(${prefix}/bin/wirnaftp --set CnTOut=30 ftp://127.0.0.1/ props)
if(NOT output MATCHES "^protocol: FTP\nCnTOut=30\n")
  message(FATAL_ERROR "wirnaftp props printed:\n${output}")
endif()

# find_package host: links WirnaFTP::Brellix and loads WirnaFTP::WirnaFTP's file.
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
  -DCMAKE_CXX_COMPILER=${CXX} -DCMAKE_PREFIX_PATH=${prefix}
  "-DCMAKE_CXX_FLAGS=${FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)
run(${WORK_DIR}/consumer/dlopen_host)

# pkg-config host: compiled and linked with the flags wirnaftp.pc gives.
set(ENV{PKG_CONFIG_PATH} ${libdir}/pkgconfig)
run(pkg-config --cflags --libs wirnaftp)
separate_arguments(package_flags UNIX_COMMAND "${output}")
separate_arguments(extra_flags UNIX_COMMAND "${FLAGS}")
run(${CXX} -std=c++17 ${extra_flags} ${CONSUMER_DIR}/host.cpp ${package_flags} -Wl,-rpath,${libdir}
  -o ${WORK_DIR}/linked_host)
run(${WORK_DIR}/linked_host)
