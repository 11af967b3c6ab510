// SPDX-License-Identifier: GPL-3.0-or-later
// A VHDX read through its own block table, its headers, region tables,
// metadata and block table checked when it is opened as qemu and libvhdi
// check them; libvhdi is not opened for it.
#pragma once

#include <memory>
#include <string>

#include "platform/disk/byte_source.h"

namespace kelmora::platform {

// What the layout reader makes of a VHDX: its disk, or what is wrong with
// it, or neither for a differencing disk, which stays with libvhdi.
struct VhdxLayoutOpening {
  std::unique_ptr<ByteSource> disk;
  std::string problem;  // after the file's name: "is a VHDX image whose ..."
};

// Reads a VHDX over the container's bytes `file`, which it takes unless it
// returns neither. The current header is the valid one of the higher
// sequence number; both region tables must be whole and agree; the block
// table is read a piece at a time, every present block checked at opening to
// lie inside the file clear of the headers, log and tables. Blocks not
// present, zero or unmapped read as zeros, as qemu reads them.
VhdxLayoutOpening openVhdxLayout(std::unique_ptr<ByteSource>& file);

}  // namespace kelmora::platform
