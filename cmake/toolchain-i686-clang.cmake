# The 32-bit host build with clang, for the sanitizer and fuzzing builds: libFuzzer and
# the 32-bit ASan and UBSan runtimes come with clang's compiler-rt.
set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
include(${CMAKE_CURRENT_LIST_DIR}/toolchain-i686.cmake)
