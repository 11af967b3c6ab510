// SPDX-License-Identifier: GPL-3.0-or-later
// Digests through nettle, one context a kind.
#include "content/digest.h"

#include <nettle/md5.h>
#include <nettle/sha1.h>
#include <nettle/sha2.h>

#include <array>
#include <variant>
#include <vector>

#include "content/volume.h"

namespace kelmora::content {

struct Digest::State {
  DigestKind kind = DigestKind::Sha256;
  std::variant<md5_ctx, sha1_ctx, sha256_ctx> context;

  void start() {
    switch (kind) {
      case DigestKind::Md5:
        md5_init(&context.emplace<md5_ctx>());
        break;
      case DigestKind::Sha1:
        sha1_init(&context.emplace<sha1_ctx>());
        break;
      case DigestKind::Sha256:
        sha256_init(&context.emplace<sha256_ctx>());
        break;
    }
  }
};

std::optional<DigestKind> digestKindOfLength(std::size_t hexLength) {
  if (hexLength == 2 * MD5_DIGEST_SIZE) return DigestKind::Md5;
  if (hexLength == 2 * SHA1_DIGEST_SIZE) return DigestKind::Sha1;
  if (hexLength == 2 * SHA256_DIGEST_SIZE) return DigestKind::Sha256;
  return std::nullopt;
}

Digest::Digest(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->kind = kind;
  state_->start();
}

Digest::~Digest() = default;

void Digest::update(std::span<const std::uint8_t> bytes) {
  std::visit(
      [bytes](auto& context) {
        using Context = std::decay_t<decltype(context)>;
        if constexpr (std::is_same_v<Context, md5_ctx>) {
          md5_update(&context, bytes.size(), bytes.data());
        } else if constexpr (std::is_same_v<Context, sha1_ctx>) {
          sha1_update(&context, bytes.size(), bytes.data());
        } else {
          sha256_update(&context, bytes.size(), bytes.data());
        }
      },
      state_->context);
}

std::string Digest::finishHex() {
  std::array<std::uint8_t, SHA256_DIGEST_SIZE> digest{};
  std::size_t length = 0;
  std::visit(
      [&digest, &length](auto& context) {
        using Context = std::decay_t<decltype(context)>;
        if constexpr (std::is_same_v<Context, md5_ctx>) {
          length = MD5_DIGEST_SIZE;
          md5_digest(&context, length, digest.data());
        } else if constexpr (std::is_same_v<Context, sha1_ctx>) {
          length = SHA1_DIGEST_SIZE;
          sha1_digest(&context, length, digest.data());
        } else {
          length = SHA256_DIGEST_SIZE;
          sha256_digest(&context, length, digest.data());
        }
      },
      state_->context);
  state_->start();
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (std::size_t i = 0; i < length; ++i) {
    hex.push_back(kHex[digest[i] >> 4]);
    hex.push_back(kHex[digest[i] & 0x0F]);
  }
  return hex;
}

std::string digestHex(DigestKind kind, std::span<const std::uint8_t> bytes) {
  Digest digest(kind);
  digest.update(bytes);
  return digest.finishHex();
}

std::optional<std::string> streamDigestHex(DigestKind kind, Stream& stream) {
  Digest digest(kind);
  std::vector<std::uint8_t> buffer(64 * 1024);
  for (;;) {
    const std::optional<std::size_t> got = stream.read(buffer);
    if (!got) return std::nullopt;
    if (*got == 0) return digest.finishHex();
    digest.update(std::span<const std::uint8_t>(buffer.data(), *got));
  }
}

}  // namespace kelmora::content
