// SPDX-License-Identifier: GPL-3.0-or-later
// The digests against the published test vectors, whole and in pieces.
#include "content/digest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "content/volume.h"

namespace kelmora::content {
namespace {

std::span<const std::uint8_t> bytesOf(const std::string& text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

struct Vector {
  const char* name;
  DigestKind kind;
  const char* input;
  const char* hex;
};

const Vector kVectors[] = {
    {"Md5Empty", DigestKind::Md5, "", "d41d8cd98f00b204e9800998ecf8427e"},
    {"Md5Abc", DigestKind::Md5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"Sha1Abc", DigestKind::Sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    {"Sha256Abc", DigestKind::Sha256, "abc",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"Sha256TwoBlocks", DigestKind::Sha256,
     "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
};

TEST(Digest, KnownVectorsWholeAndInPieces) {
  for (const Vector& v : kVectors) {
    SCOPED_TRACE(v.name);
    EXPECT_EQ(digestHex(v.kind, bytesOf(v.input)), v.hex);
    Digest digest(v.kind);
    const std::string input = v.input;
    for (std::size_t i = 0; i < input.size(); i += 3) {
      digest.update(bytesOf(input.substr(i, 3)));
    }
    EXPECT_EQ(digest.finishHex(), v.hex);
    // Finishing starts afresh: the next digest is of what follows only.
    digest.update(bytesOf(input));
    EXPECT_EQ(digest.finishHex(), v.hex);
  }
}

TEST(Digest, KindByHexLength) {
  EXPECT_EQ(digestKindOfLength(32), DigestKind::Md5);
  EXPECT_EQ(digestKindOfLength(40), DigestKind::Sha1);
  EXPECT_EQ(digestKindOfLength(64), DigestKind::Sha256);
  EXPECT_EQ(digestKindOfLength(33), std::nullopt);
  EXPECT_EQ(digestKindOfLength(0), std::nullopt);
}

// Gives its bytes a few at a time, or fails after some.
class PieceStream : public Stream {
 public:
  PieceStream(std::string bytes, bool failAtEnd) : bytes_(std::move(bytes)), fail_(failAtEnd) {}
  std::optional<std::size_t> read(std::span<std::uint8_t> buffer) override {
    if (at_ == bytes_.size() && fail_) return std::nullopt;
    const std::size_t count = std::min<std::size_t>({buffer.size(), 7, bytes_.size() - at_});
    std::copy_n(bytes_.data() + at_, count, buffer.data());
    at_ += count;
    return count;
  }
  std::uint64_t size() const override { return bytes_.size(); }

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  bool fail_ = false;
};

TEST(Digest, StreamReadToItsEndOrNotAtAll) {
  const std::string text(1000, 'a');
  PieceStream whole(text, false);
  EXPECT_EQ(streamDigestHex(DigestKind::Sha256, whole),
            digestHex(DigestKind::Sha256, bytesOf(text)));
  PieceStream broken(text, true);
  EXPECT_EQ(streamDigestHex(DigestKind::Sha256, broken), std::nullopt);
}

}  // namespace
}  // namespace kelmora::content
