# The disk-format libraries, linked statically into kelmora_platform.
#
# The libyal libraries (vhdi, vmdk, qcow, ewf) each carry their own copies of
# the same helper libraries (libcerror, libcdata, libbfio, ...) taken from
# different snapshots, so a plain static link would let one library run
# another's helpers. Each archive is therefore linked into one relocatable
# object whose only global symbols are its own API (lib<name>_*); its helpers
# stay private to it. The order below is fixed.
find_program(KELMORA_LD NAMES ld REQUIRED)
find_program(KELMORA_OBJCOPY NAMES objcopy REQUIRED)

set(KELMORA_LIBYAL_LIBRARIES vhdi vmdk qcow ewf bfio)
set(KELMORA_LIBYAL_OBJECTS "")
foreach(name ${KELMORA_LIBYAL_LIBRARIES})
  find_library(KELMORA_LIB_${name} NAMES lib${name}.a REQUIRED)
  set(joined ${CMAKE_BINARY_DIR}/libyal/lib${name}-joined.o)
  set(isolated ${CMAKE_BINARY_DIR}/libyal/lib${name}.o)
  add_custom_command(
    OUTPUT ${isolated}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/libyal
    COMMAND ${KELMORA_LD} -r --whole-archive ${KELMORA_LIB_${name}} -o ${joined}
    COMMAND ${KELMORA_OBJCOPY} --wildcard --keep-global-symbol=lib${name}_* ${joined} ${isolated}
    DEPENDS ${KELMORA_LIB_${name}}
    COMMENT "Isolating the helpers of lib${name}"
    VERBATIM)
  list(APPEND KELMORA_LIBYAL_OBJECTS ${isolated})
endforeach()
add_custom_target(kelmora_libyal_objects DEPENDS ${KELMORA_LIBYAL_OBJECTS})
add_library(kelmora_libyal STATIC ${KELMORA_LIBYAL_OBJECTS})
set_target_properties(kelmora_libyal PROPERTIES LINKER_LANGUAGE CXX)
set_source_files_properties(${KELMORA_LIBYAL_OBJECTS} PROPERTIES EXTERNAL_OBJECT TRUE GENERATED TRUE)

# libarchive is used for zip, 7z and tar, and for raw streams under gzip, xz
# and bzip2; those readers need only these libraries.
foreach(name archive nettle lzma bz2 zstd z)
  find_library(KELMORA_LIB_${name} NAMES lib${name}.a REQUIRED)
endforeach()

# nettle picks its processor-specific functions in a constructor at start,
# which asks the processor (cpuid, slow under virtualisation) on every run;
# each of those functions also picks them on its first call, so the copy
# linked here has the constructor taken out and only a run that uses one pays.
set(KELMORA_NETTLE_ARCHIVE ${CMAKE_BINARY_DIR}/nettle/libnettle.a)
add_custom_command(
  OUTPUT ${KELMORA_NETTLE_ARCHIVE}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/nettle
  COMMAND ${KELMORA_OBJCOPY} --remove-section=.init_array ${KELMORA_LIB_nettle}
          ${KELMORA_NETTLE_ARCHIVE}
  DEPENDS ${KELMORA_LIB_nettle}
  COMMENT "Taking the start-up constructor out of libnettle"
  VERBATIM)
add_custom_target(kelmora_nettle_archive DEPENDS ${KELMORA_NETTLE_ARCHIVE})
add_dependencies(kelmora_platform kelmora_nettle_archive)

find_path(KELMORA_LIBYAL_INCLUDE libvhdi.h REQUIRED)
target_include_directories(kelmora_platform SYSTEM PRIVATE ${KELMORA_LIBYAL_INCLUDE})
target_link_libraries(kelmora_platform PRIVATE
  kelmora_libyal
  ${KELMORA_LIB_archive}
  ${KELMORA_NETTLE_ARCHIVE}
  ${KELMORA_LIB_lzma}
  ${KELMORA_LIB_bz2}
  ${KELMORA_LIB_zstd}
  ${KELMORA_LIB_z}
  Threads::Threads
  ${CMAKE_DL_LIBS}
)
