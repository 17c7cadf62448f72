# The image fuzz target's seed images (fuzz/seeds/Script.h): ScriptImage.cpp and the
# module's GUIDs linked with one script each into a PE32 boot-service driver, as the
# module's image is linked.
include(${PROJECT_SOURCE_DIR}/cmake/ImageTools.cmake)

set(SEED_SCRIPTS CmosCalls VariableCalls KeyCalls HobCalls PpiCalls PlatformCalls)

# Compiles SOURCE for the IA32 UEFI target into DIR; the object goes to OBJECT_VAR.
function(add_seed_object source dir object_var)
  cmake_path(GET source STEM stem)
  set(object ${dir}/${stem}.obj)
  add_custom_command(
    OUTPUT ${object}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
    COMMAND ${IMAGE_CLANGXX} --target=i686-unknown-windows-msvc -ffreestanding -fno-exceptions -fno-rtti
            -fno-asynchronous-unwind-tables -fno-stack-protector -mno-stack-arg-probe -mno-sse -O2
            -std=c++17 -Werror=global-constructors -Wall -Wextra -Werror -I${PROJECT_SOURCE_DIR}
            -MD -MF ${object}.d -c ${source} -o ${object}
    DEPENDS ${source}
    DEPFILE ${object}.d
    VERBATIM)
  set(${object_var} ${object} PARENT_SCOPE)
endfunction()

# Defines the target NAME, which builds every seed image into DIR as SCRIPT.efi (nothing
# else goes there: the fuzzer takes every file of it), and sets NAME_DIR to DIR in the
# caller's scope. Without clang++ and lld-link it defines nothing.
function(add_seed_images name dir)
  if(NOT IMAGE_CLANGXX OR NOT IMAGE_LLD_LINK)
    return()
  endif()
  set(seeds ${PROJECT_SOURCE_DIR}/fuzz/seeds)
  add_seed_object(${seeds}/ScriptImage.cpp ${dir}-objects interpreter)
  add_seed_object(${PROJECT_SOURCE_DIR}/module/entry/Guids.cpp ${dir}-objects guids)
  set(images)
  foreach(script ${SEED_SCRIPTS})
    add_seed_object(${seeds}/${script}.cpp ${dir}-objects object)
    set(image ${dir}/${script}.efi)
    add_custom_command(
      OUTPUT ${image}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${dir}
      COMMAND ${IMAGE_LLD_LINK} /nologo /nodefaultlib /dll /driver /entry:SeedEntry
              /subsystem:efi_boot_service_driver /base:0 /align:32 /filealign:32 /dynamicbase /safeseh:no
              /timestamp:0 /out:${image} /implib:${dir}-objects/${script}.lib ${interpreter} ${guids} ${object}
      DEPENDS ${interpreter} ${guids} ${object}
      VERBATIM)
    list(APPEND images ${image})
  endforeach()
  add_custom_target(${name} ALL DEPENDS ${images})
  set(${name}_DIR ${dir} PARENT_SCOPE)
endfunction()
