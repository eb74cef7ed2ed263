# Sanitizer builds apply to everything we compile, so the third-party pieces we build
# ourselves (easylogging++) are instrumented too.
if(OX2_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(OX2_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(OX2_SANITIZE STREQUAL "fuzzer")
  # libFuzzer builds (clang only, see scripts/fuzz): everything instrumented for coverage and
  # ASan/UBSan; only the fuzz targets in tests/fuzz link the fuzzer's main.
  if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    message(FATAL_ERROR "OX2_SANITIZE=fuzzer needs clang (CMAKE_CXX_COMPILER=clang++)")
  endif()
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  # Clang's shared sanitizer runtime, since the shared library links with --no-undefined and
  # programs load it next to their own code.
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libclang_rt.asan-x86_64.so
    OUTPUT_VARIABLE _ox2_asan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  get_filename_component(_ox2_sanitizer_dir "${_ox2_asan_runtime}" DIRECTORY)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all -shared-libsan
    -Wl,-rpath,${_ox2_sanitizer_dir})
elseif(NOT OX2_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OX2_SANITIZE must be empty, address, thread or fuzzer")
endif()
