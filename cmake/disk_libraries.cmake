# SPDX-License-Identifier: GPL-3.0-or-later
# The distribution's libraries behind the container formats and the
# terminal: only their headers are used at build time. The programs open the
# shared libraries with dlopen when a run first needs one (see
# platform/shared_library.h), so nothing of them is linked in.
find_path(KELMORA_LIBYAL_INCLUDE libvhdi.h REQUIRED)
foreach(header libvmdk.h libewf.h libbfio.h archive.h archive_entry.h term.h)
  string(MAKE_C_IDENTIFIER ${header} name)
  find_path(KELMORA_HEADER_${name} ${header} REQUIRED)
endforeach()
target_include_directories(kelmora_platform SYSTEM PRIVATE ${KELMORA_LIBYAL_INCLUDE})
target_link_libraries(kelmora_platform PRIVATE ${CMAKE_DL_LIBS})
