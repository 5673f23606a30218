# VELMORA_SANITIZE=ON builds every host target with AddressSanitizer and
# UndefinedBehaviorSanitizer, and makes any report fatal.
option(VELMORA_SANITIZE "Build with AddressSanitizer and UndefinedBehaviorSanitizer" OFF)
if(VELMORA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()

# VELMORA_FUZZERS=ON (clang only) also builds the libFuzzer programs. All code
# is then compiled with coverage instrumentation, so that the fuzzers see the
# branches of the libraries they drive, not only those of the target file.
option(VELMORA_FUZZERS "Build libFuzzer programs (needs clang)" OFF)
if(VELMORA_FUZZERS)
  add_compile_options(-fsanitize=fuzzer-no-link)
endif()
