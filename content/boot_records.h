// SPDX-License-Identifier: GPL-3.0-or-later
// The boot records of a volume examined for what a size-and-stamp check never
// sees: copies of a boot record in other sectors, clusters marked bad, and a
// boot sector whose signature or parameter block does not fit the volume.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "content/volume.h"

namespace kelmora::content {

// The kinds of finding, stable names for every output (JSON included):
//   boot-copy       a sector other than the boot sector (and other than a
//                   FAT32 backup where the parameter block puts it) holds the
//                   55AAh signature and this volume's parameter block;
//   mbr-copy        a sector other than 0 of a partitioned disk holds the
//                   55AAh signature and the disk's own partition table;
//   bad-clusters    the FAT marks clusters bad: how many, and the first;
//   boot-signature  the boot sector lacks the 55AAh signature;
//   boot-bpb        the boot sector's parameter block disagrees with the
//                   volume: more sectors than its partition or disk holds, or
//                   hidden sectors (when it records any) other than where its
//                   primary partition starts.
inline constexpr std::string_view kBootCopy = "boot-copy";
inline constexpr std::string_view kMbrCopy = "mbr-copy";
inline constexpr std::string_view kBadClusters = "bad-clusters";
inline constexpr std::string_view kBootSignature = "boot-signature";
inline constexpr std::string_view kBootBpb = "boot-bpb";

// One thing seen, never a guess at its cause; field for field the audit's
// own finding.
struct BootFinding {
  std::string kind;                     // one of the names above
  std::string object;                   // "sector 20", "FAT", "boot sector"
  std::string text;                     // one line for a person
  std::optional<std::uint64_t> sector;  // counting from 0 on the disk, where it names one
};

struct BootRecordAnalysis {
  std::vector<BootFinding> findings;
  std::vector<std::string> notes;  // what has no boot records or could not be read
};

// How much of a volume the analysis reads at most, whatever its parameter
// block claims: the sectors searched for copies in its system area, and the
// sectors of the FAT examined for bad clusters.
inline constexpr std::uint64_t kSystemAreaSearchLimit = 8192;
inline constexpr std::uint64_t kFatScanLimit = 131072;

// Reads the volume's boot sector, the disk's master boot record, the areas
// where a copy would be kept (a partitioned disk's track 0 before its first
// partition, the volume's reserved sectors, FATs and root directory, its last
// 64 sectors) and its FAT, each sector through the volume alone.
BootRecordAnalysis analyseBootRecords(Volume& volume);

// "sector 20 (cylinder 0, head 1, sector 3)": a disk sector by its number,
// and where the geometry is known (non-zero) by cylinder, head and sector.
std::string sectorName(std::uint64_t sector, std::uint32_t sectorsPerTrack, std::uint32_t heads);

}  // namespace kelmora::content
