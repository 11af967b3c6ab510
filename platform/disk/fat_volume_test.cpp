// SPDX-License-Identifier: GPL-3.0-or-later
// The FAT volume reader: parameter blocks, early floppy layouts, entry names,
// and damaged images (made by the tools, then patched in memory).
#include "platform/disk/fat_volume.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "testing/failing_byte_source.h"
#include "testing/fat_image_fixture.h"
#include "testing/temp_tree.h"

namespace kelmora::platform {
namespace {

namespace fs = std::filesystem;

// The values bootSector() writes into a test boot sector. The defaults form a valid 1.44 MB
// floppy, so a test changes only the fields it is about: 1 reserved sector, 2 x 9 FAT sectors and
// 14 root sectors (224 entries of 32 bytes) leave 2880 - 33 = 2847 clusters.
struct BootFields {
  std::uint16_t bytesPerSector = 512;
  std::uint8_t sectorsPerCluster = 1;
  std::uint16_t reservedSectors = 1;
  std::uint8_t fatCount = 2;
  std::uint16_t rootEntries = 224;
  std::uint16_t totalSectors16 = 2880;
  std::uint8_t media = 0xF0;
  std::uint16_t fatSectors16 = 9;
  std::uint16_t sectorsPerTrack = 18;
  std::uint16_t heads = 2;
  // Zero here leaves the 16-bit counts above in force; a block that uses the 32-bit fields sets
  // the 16-bit ones to 0.
  std::uint32_t totalSectors32 = 0;
  std::uint32_t fatSectors32 = 0;
  std::uint16_t extFlags = 0;
  std::uint32_t rootCluster = 2;
  std::uint8_t jump = 0xEB;
  bool signature = true;
};

// Lays the fields out little-endian at their on-disk offsets in one 512-byte sector. Nothing is
// checked, so implausible values reach the parser as given.
std::vector<std::uint8_t> bootSector(const BootFields& f) {
  std::vector<std::uint8_t> s(512);
  auto put16 = [&](std::size_t at, std::uint32_t v) {
    s[at] = v & 0xFF;
    s[at + 1] = (v >> 8) & 0xFF;
  };
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  s[0] = f.jump;
  s[1] = 0x3C;
  s[2] = 0x90;
  put16(11, f.bytesPerSector);
  s[13] = f.sectorsPerCluster;
  put16(14, f.reservedSectors);
  s[16] = f.fatCount;
  put16(17, f.rootEntries);
  put16(19, f.totalSectors16);
  s[21] = f.media;
  put16(22, f.fatSectors16);
  put16(24, f.sectorsPerTrack);
  put16(26, f.heads);
  put32(32, f.totalSectors32);
  // The FAT32 fields are written for FAT12 and FAT16 blocks too, so those carry the default root
  // cluster 2 at offset 44; the parser has to tell the kinds apart by other fields.
  put32(36, f.fatSectors32);
  put16(40, f.extFlags);
  put32(44, f.rootCluster);
  if (f.signature) {
    s[510] = 0x55;
    s[511] = 0xAA;
  }
  return s;
}

// A FAT32 block: 32 reserved sectors, two FATs of `fatSectors`, `total` sectors.
BootFields fat32Fields(std::uint32_t total, std::uint32_t fatSectors) {
  BootFields f;
  f.reservedSectors = 32;
  // With no fixed root directory the data area follows the FATs directly: 32 + 2 x 520 = sector
  // 1072 in the 65525-cluster case below.
  f.rootEntries = 0;
  f.totalSectors16 = 0;
  f.fatSectors16 = 0;
  f.totalSectors32 = total;
  f.fatSectors32 = fatSectors;
  f.media = 0xF8;
  return f;
}

// The expected type follows from the cluster count alone. Each boundary pair sits one cluster
// apart, so an off-by-one in either bound or in the metadata size fails a row.
TEST(ParseBootSector, LayoutsAndTypeByClusterCount) {
  struct Case {
    const char* what;
    BootFields fields;
    FatType type;
    std::uint32_t clusters;
    std::uint64_t dataFirst;
  };
  // 4 reserved + 2 x 200 FAT + 32 root sectors (512 entries of 32 bytes) = 436 metadata sectors;
  // the other 204364 make 51091 clusters of 4 sectors.
  BootFields fat16 = {};
  fat16.sectorsPerCluster = 4;
  fat16.reservedSectors = 4;
  fat16.rootEntries = 512;
  fat16.totalSectors16 = 0;
  fat16.totalSectors32 = 204800;
  fat16.fatSectors16 = 200;
  fat16.media = 0xF8;
  // Cluster counts either side of the FAT12/FAT16 and FAT16/FAT32 bounds:
  // 1 reserved + 2 x 12 FAT sectors + 14 root sectors = 39 metadata sectors.
  BootFields below4085 = {};
  below4085.totalSectors16 = 39 + 4084;
  below4085.fatSectors16 = 12;
  // Only the total differs from the block before, by one sector and so one cluster; nothing else
  // can account for the change of type.
  BootFields at4085 = below4085;
  at4085.totalSectors16 = 39 + 4085;
  BootFields below65525 = fat16;
  below65525.sectorsPerCluster = 1;
  below65525.totalSectors32 = 4 + 400 + 32 + 65524;
  BootFields fat32 = fat32Fields(32 + 2 * 520 + 65525, 520);
  BootFields mirrorOff = fat32;
  // Bit 7 turns FAT mirroring off and the low four bits then number the active FAT, here 1.
  // Without bit 7 the first FAT is used.
  mirrorOff.extFlags = 0x81;
  mirrorOff.rootCluster = 5;
  const Case cases[] = {
      {"1.44 MB floppy", {}, FatType::Fat12, 2847, 33},
      {"FAT16 hard disk", fat16, FatType::Fat16, (204800 - 436) / 4, 436},
      {"4084 clusters", below4085, FatType::Fat12, 4084, 39},
      {"4085 clusters", at4085, FatType::Fat16, 4085, 39},
      {"65524 clusters", below65525, FatType::Fat16, 65524, 436},
      {"65525 clusters", fat32, FatType::Fat32, 65525, 32 + 1040},
      {"FAT32, second FAT active", mirrorOff, FatType::Fat32, 65525, 32 + 1040},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto layout = parseBootSector(bootSector(c.fields));
    // Stops the test on a refused block, since the checks after it dereference the layout.
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->type, c.type);
    EXPECT_EQ(layout->clusterCount, c.clusters);
    EXPECT_EQ(layout->dataFirstSector(), c.dataFirst);
  }
  auto mirror = parseBootSector(bootSector(mirrorOff));
  ASSERT_TRUE(mirror.has_value());
  EXPECT_EQ(mirror->activeFat, 1u);
  EXPECT_EQ(mirror->rootCluster, 5u);
  // Dereferenced unchecked because the loop above has already parsed this block; had it been
  // refused, the ASSERT there would have ended the test.
  EXPECT_EQ(parseBootSector(bootSector(fat32))->activeFat, 0u) << "mirrored FATs: the first";
  // The disk geometry the block records, which a floppy archive lays its sectors out by.
  EXPECT_EQ(mirror->sectorsPerTrack, 18u);
  EXPECT_EQ(mirror->heads, 2u);
}

// Apart from the FAT16/FAT32 mix, the rows start from the valid default floppy and spoil one
// property, so a refusal can be put down to that property.
TEST(ParseBootSector, RejectsImplausibleBlocks) {
  struct Case {
    const char* what;
    BootFields fields;
  };
  // Takes a fresh default block for each row, so no change carries over into the next.
  auto with = [](auto change) {
    BootFields f;
    change(f);
    return f;
  };
  // One sector a cluster gives 200000 - (1 + 2 x 250 + 14) = 199485 clusters, well into FAT32's
  // range, while the 16-bit FAT size and the root entry count are those of a FAT16 block.
  BootFields fat16AsFat32 = {};  // a FAT16 block claiming FAT32's cluster count
  fat16AsFat32.totalSectors16 = 0;
  fat16AsFat32.totalSectors32 = 200000;
  fat16AsFat32.fatSectors16 = 250;
  const Case cases[] = {
      {"sector size 0", with([](BootFields& f) { f.bytesPerSector = 0; })},
      {"sector size 500", with([](BootFields& f) { f.bytesPerSector = 500; })},
      {"sector size 256", with([](BootFields& f) { f.bytesPerSector = 256; })},
      {"sector size 8192", with([](BootFields& f) { f.bytesPerSector = 8192; })},
      {"cluster of 0 sectors", with([](BootFields& f) { f.sectorsPerCluster = 0; })},
      {"cluster of 3 sectors", with([](BootFields& f) { f.sectorsPerCluster = 3; })},
      {"no reserved sector", with([](BootFields& f) { f.reservedSectors = 0; })},
      {"no FAT", with([](BootFields& f) { f.fatCount = 0; })},
      {"FAT of 0 sectors", with([](BootFields& f) { f.fatSectors16 = 0; })},
      {"media 00h", with([](BootFields& f) { f.media = 0x00; })},
      {"media F7h", with([](BootFields& f) { f.media = 0xF7; })},
      {"0 sectors", with([](BootFields& f) { f.totalSectors16 = 0; })},
      {"no room for data", with([](BootFields& f) { f.totalSectors16 = 33; })},
      {"neither jump nor signature", with([](BootFields& f) {
         f.jump = 0x00;
         f.signature = false;
       })},
      {"FAT16 block with FAT32 cluster count", fat16AsFat32},
  };
  for (const Case& c : cases) {
    EXPECT_FALSE(parseBootSector(bootSector(c.fields)).has_value()) << c.what;
  }
  EXPECT_FALSE(parseBootSector(std::vector<std::uint8_t>(100)).has_value()) << "short sector";
  // A missing jump or a missing signature is tolerated on its own; only the row above that lacks
  // both is refused.
  EXPECT_TRUE(parseBootSector(bootSector(with([](BootFields& f) { f.jump = 0; }))).has_value())
      << "the signature alone will do";
  EXPECT_TRUE(
      parseBootSector(bootSector(with([](BootFields& f) { f.signature = false; }))).has_value())
      << "DOS 2 and 3 boot sectors often lack the signature";
}

// These layouts come from the media byte alone, without a parameter block. The cluster counts
// follow from the other columns: for 360 KB, 1 + 2 x 2 + 7 = 12 metadata sectors leave 708, or 354
// clusters of two sectors.
TEST(EarlyFloppyLayout, FixedGeometriesByMediaByte) {
  struct Case {
    std::uint8_t media;
    std::uint64_t totalSectors;
    std::uint32_t sectorsPerCluster, rootEntries, fatSectors, clusters, sectorsPerTrack, heads;
  };
  const Case cases[] = {
      {0xFE, 320, 1, 64, 1, 313, 8, 1},   // 160 KB
      {0xFC, 360, 1, 64, 2, 351, 9, 1},   // 180 KB
      {0xFF, 640, 2, 112, 1, 315, 8, 2},  // 320 KB
      {0xFD, 720, 2, 112, 2, 354, 9, 2},  // 360 KB
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.media);
    auto layout = earlyFloppyLayout(c.media);
    ASSERT_TRUE(layout.has_value());
    EXPECT_EQ(layout->type, FatType::Fat12);
    EXPECT_EQ(layout->bytesPerSector, 512u);
    EXPECT_EQ(layout->reservedSectors, 1u);
    EXPECT_EQ(layout->fatCount, 2u);
    EXPECT_EQ(layout->totalSectors, c.totalSectors);
    EXPECT_EQ(layout->sectorsPerCluster, c.sectorsPerCluster);
    EXPECT_EQ(layout->rootEntries, c.rootEntries);
    EXPECT_EQ(layout->fatSectors, c.fatSectors);
    EXPECT_EQ(layout->clusterCount, c.clusters);
    EXPECT_EQ(layout->sectorsPerTrack, c.sectorsPerTrack);
    EXPECT_EQ(layout->heads, c.heads);
  }
  // F0h and F8h are accepted as media bytes in a parameter block, but they fix no geometry by
  // themselves. The loop variable is an int so that a failure prints a number, not a character.
  for (const int media : {0xF0, 0xF8, 0xF9, 0xFB, 0x00}) {
    EXPECT_FALSE(earlyFloppyLayout(static_cast<std::uint8_t>(media)).has_value()) << media;
  }
}

TEST(EntryName, ElevenBytesToDotForm) {
  struct Case {
    std::string raw;
    std::string name;
  };
  // A first byte of 05h stands for E5h, since a real E5h there marks a deleted entry. Bytes above
  // 7Fh pass through unchanged. The literals are split after a hex escape because it would
  // otherwise swallow the B and C that follow as further hex digits.
  const Case cases[] = {
      {"COMMAND COM", "COMMAND.COM"},
      {"IBMBIO  COM", "IBMBIO.COM"},
      {"NOEXT      ", "NOEXT"},
      {"A       B  ", "A.B"},
      {"ABCDEFGHIJK", "ABCDEFGH.IJK"},
      {".          ", "."},
      {"..         ", ".."},
      {"\x05"
       "BC     TXT",
       "\xE5"
       "BC.TXT"},
      {"\xE1"
       "LPHA   \x80  ",
       "\xE1"
       "LPHA.\x80"},
  };
  for (const Case& c : cases) {
    // The raw strings must be exactly 11 characters: a longer one would be copied past the end of
    // the array, and a shorter one would leave zero bytes instead of space padding.
    std::array<std::uint8_t, 11> raw{};
    std::copy(c.raw.begin(), c.raw.end(), raw.begin());
    EXPECT_EQ(entryName(raw), c.name) << c.raw;
  }
}

// A source that counts what is read, to show which parts of an image a run touches.
class CountingSource : public ByteSource {
 public:
  explicit CountingSource(std::vector<std::uint8_t> bytes) : inner_(std::move(bytes)) {}
  std::uint64_t size() const override { return inner_.size(); }
  bool read(std::uint64_t offset, std::span<std::uint8_t> buffer) override {
    // Noted before the read is passed on, so a read that fails is counted as well.
    reads.push_back({offset, buffer.size()});
    return inner_.read(offset, buffer);
  }
  std::vector<std::pair<std::uint64_t, std::size_t>> reads;

 private:
  MemoryByteSource inner_;
};

// A FAT16 volume, one sector a cluster, 40 files in SUB: a chain of three clusters.
class DamagedVolumeTest : public ::testing::Test {
 protected:
  // Builds the intact image and works out where SUB lies, which the tests then damage. A failed
  // ASSERT here keeps the test body from running on a half-filled fixture.
  void SetUp() override {
    std::string image = tree_.path("fat16.img");
    // SUB comes first in the list, which the lookup of the root's first entry below relies on.
    // 0x10 is the directory attribute, 0x20 the archive attribute of a plain file.
    std::vector<kelmora::testing::ImageFile> files = {{"SUB", 0, {}, 0x10}};
    for (int i = 0; i < 40; ++i) files.push_back({"SUB/F" + std::to_string(i), 1, {}, 0x20});
    ASSERT_EQ(kelmora::testing::makeVolumeImage(image, {16, 8192, "", {"-s", "1"}}, files), "");
    std::ifstream in(image, std::ios::binary);
    bytes_.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    auto layout = parseBootSector(std::span(bytes_).first(512));
    ASSERT_TRUE(layout.has_value());
    // The helpers below read and write two-byte FAT entries, which holds for FAT16 only.
    ASSERT_EQ(layout->type, FatType::Fat16);
    layout_ = *layout;
    // The SUB entry is the root's first; its chain follows from its first cluster.
    std::uint64_t root = layout_.rootFirstSector() * 512;
    // Bytes 26 and 27 of a directory entry hold its first cluster, low byte first.
    subCluster_ = bytes_[root + 26] | (bytes_[root + 27] << 8);
    chain_ = {subCluster_};
    // The bound of 10 ends the walk even if the image held a cycle; values from FFF8h up mark the
    // end of a chain.
    while (chain_.size() < 10) {
      std::uint16_t next = fatEntry(chain_.back());
      if (next >= 0xFFF8) break;
      chain_.push_back(next);
    }
    // 42 entries of 32 bytes, 16 to a 512-byte cluster, fill two clusters and 10 places of a
    // third. The expected counts of 16, 32 and 42 in the tests rest on this split.
    ASSERT_EQ(chain_.size(), 3u);
  }
  // Byte offset of the cluster's entry in the first FAT, the one read while mirroring is on.
  std::uint64_t fatOffset(std::uint32_t cluster) const {
    return layout_.reservedSectors * 512ULL + 2ULL * cluster;
  }
  std::uint16_t fatEntry(std::uint32_t cluster) const {
    return static_cast<std::uint16_t>(bytes_[fatOffset(cluster)] |
                                      (bytes_[fatOffset(cluster) + 1] << 8));
  }
  // Changes bytes_ itself, and only the first FAT; the second copy keeps the intact chain.
  void setFatEntry(std::uint32_t cluster, std::uint16_t value) {
    bytes_[fatOffset(cluster)] = static_cast<std::uint8_t>(value & 0xFF);
    bytes_[fatOffset(cluster) + 1] = static_cast<std::uint8_t>(value >> 8);
  }
  // Counts the entries of SUB in the given image, or gives nullopt when SUB cannot be read. Each
  // call builds a new volume, so no FAT sector cached from an earlier image is reused, and uses
  // the layout of the intact image, so a cut or patched one is not parsed again.
  std::optional<std::size_t> subEntries(std::vector<std::uint8_t> bytes) {
    MemoryByteSource source(std::move(bytes));
    FatVolume volume(source, 0, layout_);
    auto entries = volume.readDirectory({"SUB"});
    if (!entries) return std::nullopt;
    return entries->size();
  }

  kelmora::testing::TempTree tree_;
  std::vector<std::uint8_t> bytes_;
  FatLayout layout_;
  std::uint32_t subCluster_ = 0;
  std::vector<std::uint32_t> chain_;
};

// A bad link ends the listing but keeps what was read before it: damage to the first cluster's
// entry leaves 16 entries, to the second's 32. For the cycle, 42 shows that no entry is listed
// twice.
TEST_F(DamagedVolumeTest, BrokenChainsEndTheDirectory) {
  EXPECT_EQ(subEntries(bytes_), 42u) << "intact: ., .. and 40 files";
  struct Case {
    const char* what;
    std::size_t link;                    // which cluster of the chain gets a new FAT entry
    std::optional<std::uint16_t> value;  // the entry written there; nullopt: the first cluster
    std::size_t entries;
  };
  const Case cases[] = {
      {"cycle back to the first cluster", 2, std::nullopt, 42},
      {"first cluster points at itself", 0, std::nullopt, 16},
      {"free cluster in the chain", 0, 0x0000, 16},
      {"reserved cluster 1 in the chain", 0, 0x0001, 16},
      {"bad cluster mark", 1, 0xFFF7, 32},
      {"cluster beyond the volume", 0, 0xFFF0, 16},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::uint8_t> saved = bytes_;
    // The damage goes into the FAT entry of the chosen cluster, so that cluster is still read and
    // only the step after it is lost.
    setFatEntry(chain_[c.link], c.value.value_or(static_cast<std::uint16_t>(chain_[0])));
    EXPECT_EQ(subEntries(bytes_), c.entries);
    // Undone so that damage does not pile up from row to row; the check above is an EXPECT, so
    // this runs even when it fails.
    bytes_ = saved;
  }
}

TEST_F(DamagedVolumeTest, DirectoriesPastTheImageEndAreUnfindable) {
  // Clusters are numbered from 2, the first one of the data area, hence the subtraction.
  std::uint64_t subStart =
      (layout_.dataFirstSector() + (subCluster_ - 2) * layout_.sectorsPerCluster) * 512;
  // Cut before the second cluster of SUB: what was read stays findable.
  std::uint64_t second = (layout_.dataFirstSector() + (chain_[1] - 2)) * 512;
  // The cut only makes sense if the chain runs forward on disk, with the first cluster in front of
  // the second.
  ASSERT_GT(second, subStart);
  EXPECT_EQ(subEntries(std::vector<std::uint8_t>(bytes_.begin(), bytes_.begin() + second)), 16u);
  std::vector<std::uint8_t> beforeSub(bytes_.begin(), bytes_.begin() + subStart);
  // With not even its first cluster readable, SUB gives nullopt, not an empty listing.
  EXPECT_EQ(subEntries(beforeSub), std::nullopt);
  std::vector<std::uint8_t> beforeRoot(bytes_.begin(),
                                       bytes_.begin() + layout_.rootFirstSector() * 512);
  MemoryByteSource source(beforeRoot);
  FatVolume volume(source, 0, layout_);
  // The empty path is the root directory, which the same rule covers.
  EXPECT_EQ(volume.readDirectory({}), std::nullopt);

  // A subdirectory entry whose first cluster lies outside the volume.
  std::uint64_t root = layout_.rootFirstSector() * 512;
  // Sets the first cluster to FFF0h. bytes_ is not restored, as this is the last step and each
  // test gets its own fixture.
  bytes_[root + 26] = 0xF0;
  bytes_[root + 27] = 0xFF;
  EXPECT_EQ(subEntries(bytes_), std::nullopt);
}

TEST_F(DamagedVolumeTest, ReadsOnlyTheDirectoriesAndFatSectorsItNeeds) {
  CountingSource source(bytes_);
  FatVolume volume(source, 0, layout_);
  auto entries = volume.readDirectory({"SUB"});
  ASSERT_TRUE(entries.has_value());
  std::uint64_t fatStart = layout_.reservedSectors * 512ULL;
  // Covers the first FAT only. A stray read of the second would still show in the exact byte total
  // below, 5 x 512 = 2560.
  std::uint64_t fatEnd = fatStart + layout_.fatSectors * 512ULL;
  std::size_t fatReads = 0;
  std::uint64_t bytesRead = 0;
  for (const auto& [offset, length] : source.reads) {
    bytesRead += length;
    if (offset >= fatStart && offset < fatEnd) ++fatReads;
  }
  // The chain's FAT entries share one sector, read once through the cache.
  EXPECT_EQ(fatReads, 1u);
  // One root sector (SUB and then the end marker), one FAT sector, three clusters of SUB.
  EXPECT_EQ(bytesRead, (1 + 1 + 3) * 512u);
}

// A failed read of a FAT sector ends the chain there, as a cut image does:
// what was read stays findable, and nothing of the failed read is followed.
TEST_F(DamagedVolumeTest, FailedFatSectorReadEndsTheChainThere) {
  kelmora::testing::FailingByteSource source(std::make_unique<MemoryByteSource>(bytes_));
  // Fails the sector that holds the link from SUB's first cluster to its second; the directory's
  // own data stays readable.
  source.failAt(fatOffset(subCluster_));
  FatVolume volume(source, 0, layout_);
  const auto cut = volume.readDirectory({"SUB"});
  ASSERT_TRUE(cut.has_value());
  EXPECT_EQ(cut->size(), 16u) << "the first cluster of SUB";
  // Proves that the failing sector was really asked for, so the 16 entries come from the failed
  // read.
  EXPECT_GT(source.failures(), 0);
  source.heal();
  // A new volume starts without anything cached from the failed run; finding all 42 entries shows
  // that the failure alone cut the listing short.
  FatVolume healed(source, 0, layout_);
  const auto entries = healed.readDirectory({"SUB"});
  ASSERT_TRUE(entries.has_value());
  EXPECT_EQ(entries->size(), 42u);
}

}  // namespace
}  // namespace kelmora::platform
