# Sanitizer builds apply to everything we compile, so the third-party pieces we build
# ourselves (easylogging++) are instrumented too.
if(OX2_SANITIZE STREQUAL "address")
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined -fno-sanitize-recover=all)
elseif(OX2_SANITIZE STREQUAL "thread")
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
elseif(NOT OX2_SANITIZE STREQUAL "")
  message(FATAL_ERROR "OX2_SANITIZE must be empty, address or thread")
endif()
