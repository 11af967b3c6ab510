// SPDX-License-Identifier: GPL-3.0-or-later
// Message digests of content read in pieces (MD5, SHA-1, SHA-256), as the
// baseline and the hash lists write them: lower-case hexadecimal.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

namespace kelmora::content {

class Stream;

enum class DigestKind { Md5, Sha1, Sha256 };

// The kind whose hexadecimal form has this many characters (32, 40, 64).
std::optional<DigestKind> digestKindOfLength(std::size_t hexLength);

class Digest {
 public:
  explicit Digest(DigestKind kind);
  ~Digest();
  Digest(const Digest&) = delete;
  Digest& operator=(const Digest&) = delete;

  void update(std::span<const std::uint8_t> bytes);
  // The digest of everything given so far, in hexadecimal; the digest
  // starts again empty.
  std::string finishHex();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of a whole byte range.
std::string digestHex(DigestKind kind, std::span<const std::uint8_t> bytes);

// The digest of a stream read to its end; nullopt when it cannot be read.
std::optional<std::string> streamDigestHex(DigestKind kind, Stream& stream);

}  // namespace kelmora::content
