// SPDX-License-Identifier: GPL-3.0-or-later
// Reads MBR partition tables and the extended boot records of logical partitions.
#include "platform/disk/partition_table.h"

#include <array>
#include <unordered_set>

#include "platform/disk/byte_order.h"

namespace kelmora::platform {

namespace {

constexpr std::uint64_t kSectorSize = 512;
constexpr std::size_t kTableOffset = 446;
constexpr int kMaxLogicalPartitions = 128;

struct TableEntry {
  std::uint8_t bootFlag = 0;
  std::uint8_t type = 0;
  std::uint32_t first = 0;  // relative to the table's base
  std::uint32_t count = 0;
};

// The four entries of a table sector, or nullopt when the sector holds none.
std::optional<std::array<TableEntry, 4>> readTable(ByteSource& source, std::uint64_t sector) {
  std::array<std::uint8_t, kSectorSize> bytes{};
  if (sector > UINT64_MAX / kSectorSize || !source.read(sector * kSectorSize, bytes)) {
    return std::nullopt;
  }
  if (bytes[510] != 0x55 || bytes[511] != 0xAA) return std::nullopt;
  std::array<TableEntry, 4> entries{};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    std::size_t at = kTableOffset + 16 * i;
    entries[i] = TableEntry{bytes[at], bytes[at + 4], le32(bytes, at + 8), le32(bytes, at + 12)};
    if (entries[i].bootFlag != 0x00 && entries[i].bootFlag != 0x80) return std::nullopt;
  }
  return entries;
}

bool isExtendedType(std::uint8_t type) { return type == 0x05 || type == 0x0F || type == 0x85; }

bool isUsed(const TableEntry& entry) { return entry.type != 0 && entry.count != 0; }

// Logical partitions: each extended boot record holds one logical partition
// (relative to itself) and a link to the next record (relative to the extended
// partition's start).
void addLogicalPartitions(ByteSource& source, std::uint64_t extendedFirst,
                          std::vector<Partition>& partitions) {
  std::unordered_set<std::uint64_t> visited;
  std::uint64_t record = extendedFirst;
  int number = 5;
  while (number < 5 + kMaxLogicalPartitions && visited.insert(record).second) {
    auto table = readTable(source, record);
    if (!table) return;
    const TableEntry& logical = (*table)[0];
    if (isUsed(logical) && !isExtendedType(logical.type)) {
      partitions.push_back(
          Partition{number++, logical.type, record + logical.first, logical.count});
    }
    const TableEntry& link = (*table)[1];
    if (!isUsed(link) || !isExtendedType(link.type)) return;
    record = extendedFirst + link.first;
  }
}

}  // namespace

bool isFatPartitionType(std::uint8_t type) {
  switch (type & 0xEF) {  // the hidden forms differ by 10h
    case 0x01:
    case 0x04:
    case 0x06:
    case 0x0B:
    case 0x0C:
    case 0x0E:
      return true;
    default:
      return false;
  }
}

bool isHiddenFatPartitionType(std::uint8_t type) {
  return isFatPartitionType(type) && (type & 0x10) != 0;
}

std::optional<std::vector<Partition>> readPartitionTable(ByteSource& source) {
  auto table = readTable(source, 0);
  if (!table) return std::nullopt;
  std::vector<Partition> partitions;
  std::optional<std::uint64_t> extended;
  for (int i = 0; i < 4; ++i) {
    const TableEntry& entry = (*table)[i];
    if (!isUsed(entry)) continue;
    partitions.push_back(Partition{i + 1, entry.type, entry.first, entry.count});
    if (isExtendedType(entry.type) && !extended && entry.first != 0) extended = entry.first;
  }
  if (extended) addLogicalPartitions(source, *extended, partitions);
  return partitions;
}

}  // namespace kelmora::platform
