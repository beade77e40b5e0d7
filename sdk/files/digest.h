// Content digests for the done-record and the shard of an input: SHA-256 of
// a text or a file as lower-case hex, and the stable shard a label falls in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "zelvora/error.h"

namespace zelvora {

// SHA-256 of the bytes, as 64 lower-case hex digits.
std::string sha256Hex(std::string_view bytes);
// SHA-256 of a file's content, read in blocks; errors read
// "open PATH: no such file or directory" and the like, and a FIFO or a
// device is refused unread ("PATH: not a regular file").
zelvora::Result<std::string> fileSHA256(const std::string& path);

// The shard (1 to n) of a label: the first eight bytes of the SHA-256 of
// the label, read as a big-endian number, modulo n, plus one. The same
// label always falls in the same shard, whatever else is in the batch.
std::uint64_t shardOf(std::string_view label, std::uint64_t n);

}  // namespace zelvora
