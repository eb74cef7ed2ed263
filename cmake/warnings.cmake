# Warnings for our own targets only; third-party sources are compiled with their own flags.
function(ox2_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic $<$<BOOL:${OX2_WERROR}>:-Werror>
    $<$<COMPILE_LANGUAGE:CXX>:-Wnon-virtual-dtor>
    # A recordable capability overloads create_snapshot and enable_recording once per interface it
    # records; clang takes each overload for one hiding the others.
    $<$<AND:$<COMPILE_LANGUAGE:CXX>,$<CXX_COMPILER_ID:Clang>>:-Wno-overloaded-virtual>)
endfunction()
