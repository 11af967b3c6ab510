// SPDX-License-Identifier: GPL-3.0-or-later
// Test helper (header only): container bytes opened as a disk through the
// table of formats, and the checks the format tests share: the disk holds its
// raw original byte for byte, and each damaged copy is refused with its one
// error. Also the suite over a raw floppy and its dsktrans archive.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "platform/disk/formats/disk_format.h"
#include "platform/disk/formats/floppy_tracks.h"
#include "testing/floppy_archive_fixture.h"
#include "testing/heap_peak.h"
#include "testing/temp_tree.h"

namespace kelmora::testing {

// Opens `file` as the file `shown`, the name messages give (nothing is
// looked up beside it).
inline platform::DiskOpening openSource(std::unique_ptr<platform::ByteSource> file,
                                        const std::string& shown) {
  return platform::openDisk(
      std::move(file),
      platform::DiskContext{.path = shown, .depth = 0, .entry = "", .inMemory = false});
}

inline platform::DiskOpening openBytes(std::vector<std::uint8_t> bytes, const std::string& shown) {
  return openSource(std::make_unique<platform::MemoryByteSource>(std::move(bytes)), shown);
}

// Every byte of a disk, which must read in one piece.
inline std::vector<std::uint8_t> readWholeDisk(platform::ByteSource& disk) {
  std::vector<std::uint8_t> bytes(static_cast<std::size_t>(disk.size()));
  EXPECT_TRUE(disk.read(0, bytes));
  return bytes;
}

// Expects the opening to be a disk of `format` whose bytes are `raw`.
inline void expectDiskIsRaw(const platform::DiskOpening& opening, const std::string& format,
                            const std::vector<std::uint8_t>& raw) {
  ASSERT_NE(opening.disk, nullptr) << opening.error;
  EXPECT_EQ(opening.format, format);
  ASSERT_EQ(opening.disk->size(), raw.size());
  EXPECT_TRUE(readWholeDisk(*opening.disk) == raw);
}

// What a source reads of a range, or nothing when the read fails.
inline std::optional<std::vector<std::uint8_t>> readRange(platform::ByteSource& source,
                                                          std::uint64_t offset,
                                                          std::size_t length) {
  std::vector<std::uint8_t> bytes(length);
  if (!source.read(offset, bytes)) return std::nullopt;
  return bytes;
}

// Expects a reader to read what a reference reads of the same disk: every
// sector alone, 4 KiB from 1 KiB before `boundary`, and the whole disk; and
// to refuse a read past the end.
inline void expectSameReads(platform::ByteSource& reader, platform::ByteSource& reference,
                            std::uint64_t boundary) {
  ASSERT_EQ(reader.size(), reference.size());
  const std::uint64_t size = reference.size();
  for (std::uint64_t at = 0; at < size; at += 512) {
    ASSERT_EQ(readRange(reader, at, 512), readRange(reference, at, 512)) << "sector " << at / 512;
  }
  EXPECT_EQ(readRange(reader, boundary - 1024, 4096), readRange(reference, boundary - 1024, 4096));
  const auto whole = static_cast<std::size_t>(size);
  EXPECT_EQ(readRange(reader, 0, whole), readRange(reference, 0, whole));
  EXPECT_FALSE(readRange(reader, size - 512, 1024));
}

// A change to good container bytes, and the error its opening must give.
struct DamageCase {
  const char* name;
  void (*damage)(std::vector<std::uint8_t>& bytes);
  std::string error;
};

// Expects each case's damaged copy of `good`, opened as `shown`, to be
// refused by `format` with the case's error.
inline void expectDamageRefused(const std::vector<std::uint8_t>& good, const std::string& shown,
                                const std::string& format, std::span<const DamageCase> cases) {
  for (const DamageCase& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::uint8_t> bytes = good;
    c.damage(bytes);
    platform::DiskOpening opening = openBytes(bytes, shown);
    EXPECT_EQ(opening.disk, nullptr);
    EXPECT_EQ(opening.format, format);
    EXPECT_EQ(opening.error, c.error);
  }
}

// Expects the archive of every odd layout of the raw floppy's tracks, written
// by `write`, to read as `format` byte for byte as dsktrans reads it (as
// `type`), which is the raw floppy; and the archive of every lost sector to
// lack just that sector (its track's others aside), which dsktrans cannot
// read either.
inline void expectArchivesReadAsDsktrans(
    const TempTree& scratch, const std::string& type, const std::string& format,
    const std::string& shown,
    std::vector<std::uint8_t> (*write)(const std::vector<FloppyTrack>& tracks)) {
  const std::vector<std::uint8_t> raw = fileBytes(scratch.path("raw.img"));
  const std::string archive = scratch.path("odd." + type), back = scratch.path("odd.raw");
  for (const OddLayout& layout : oddLayouts()) {
    SCOPED_TRACE(layout.name);
    std::vector<FloppyTrack> tracks = tracksOfRaw(raw, 18, 2);
    layout.change(tracks);
    writeBytes(archive, write(tracks));
    ASSERT_EQ(unarchiveFloppy(archive, type, back), "");
    const std::vector<std::uint8_t> read = fileBytes(back);
    EXPECT_TRUE(read == raw) << "dsktrans read " << read.size() << " bytes";
    expectDiskIsRaw(openBytes(fileBytes(archive), shown), format, read);
  }
  for (const LostSector& lost : lostSectors()) {
    SCOPED_TRACE(lost.name);
    std::vector<FloppyTrack> tracks = tracksOfRaw(raw, 18, 2);
    lost.change(tracks);
    writeBytes(archive, write(tracks));
    EXPECT_NE(unarchiveFloppy(archive, type, back), "") << "dsktrans read the whole floppy";
    platform::DiskOpening opening = openBytes(fileBytes(archive), shown);
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    ASSERT_EQ(opening.disk->size(), raw.size());
    for (std::uint64_t sector = 0; sector < raw.size() / 512; ++sector) {
      if (sector != lost.sector && sector / 18 == lost.sector / 18) continue;
      const auto at = static_cast<std::ptrdiff_t>(sector * 512);
      const std::vector<std::uint8_t> expected(raw.begin() + at, raw.begin() + at + 512);
      ASSERT_EQ(readRange(*opening.disk, sector * 512, 512),
                sector == lost.sector ? std::nullopt : std::optional(expected))
          << "sector " << sector;
    }
  }
}

// Expects `file`, a track record for each of the 512 places a floppy's track
// can lie at (one sector numbered 1 each, filled with `fill`) repeated
// millions of times, to open in bounded memory as `format`, laid out by its
// tracks (no volume): 256 cylinders of two heads, one sector each. And a file
// `tooLarge` makes of more than any floppy's archive to be refused unread,
// with `refusal` (the file is shown as "big").
inline void expectTinyTracksReadInBoundedMemory(
    std::unique_ptr<platform::ByteSource> file, const std::string& format, std::uint8_t fill,
    std::unique_ptr<platform::ByteSource> (*tooLarge)(std::uint64_t size),
    const std::string& refusal) {
  std::vector<std::uint8_t> all(512 * 512);
  {
    HeapPeak heap;
    platform::DiskOpening opening = openSource(std::move(file), "big");
    ASSERT_NE(opening.disk, nullptr) << opening.error;
    EXPECT_EQ(opening.format, format);
    ASSERT_EQ(opening.disk->size(), all.size());
    ASSERT_TRUE(opening.disk->read(0, all));
    EXPECT_EQ(all, std::vector<std::uint8_t>(all.size(), fill));
    EXPECT_LT(heap.bytes(), 1u << 20);
  }
  for (std::uint64_t size : {platform::kMaxTrackArchiveBytes + 1, std::uint64_t{1} << 40}) {
    SCOPED_TRACE(size);
    platform::DiskOpening opening = openSource(tooLarge(size), "big");
    EXPECT_EQ(opening.disk, nullptr);
    EXPECT_EQ(opening.error, refusal);
  }
}

// A test suite over the raw archive-source floppy (raw.img) and the archive
// dsktrans writes from it, made once for the suite. `Archive` names the
// dsktrans type and the archive's file name: static constexpr kType, kFile.
template <typename Archive>
class FloppyArchiveSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    scratch_ = new TempTree();
    ASSERT_EQ(makeArchiveSourceFloppy(scratch_->path("raw.img")), "");
    ASSERT_EQ(
        archiveFloppy(scratch_->path("raw.img"), Archive::kType, scratch_->path(Archive::kFile)),
        "");
  }
  static void TearDownTestSuite() {
    delete scratch_;
    scratch_ = nullptr;
  }
  // The bytes opened as the archive's file name.
  static platform::DiskOpening open(std::vector<std::uint8_t> bytes) {
    return openBytes(std::move(bytes), Archive::kFile);
  }
  static inline TempTree* scratch_ = nullptr;
};

}  // namespace kelmora::testing
