# The tools that build IA32 UEFI images: the module's firmware image and the image fuzz
# target's seed images. Each is left unset (NOTFOUND) where it is missing.
find_program(IMAGE_CLANGXX NAMES clang++ clang++-14)
find_program(IMAGE_LLD_LINK NAMES lld-link lld-link-14)
find_program(IMAGE_OBJDUMP NAMES objdump)
find_program(IMAGE_SYMBOLIZER NAMES llvm-symbolizer llvm-symbolizer-14)
