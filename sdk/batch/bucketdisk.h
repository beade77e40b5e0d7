// A BatchDisk that keeps s3:// paths in buckets and hands every other path
// to another disk: each output one object (put whole, in parts when
// large), the done-record of an s3:// output folder one journal object per
// run under its .zelvora-done/ prefix, and a report one object, both put
// at most every few seconds and at the end.
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "batch/world.h"
#include "zelvora/batch.h"

namespace zelvora {

// How often a journal or report object is put again while lines come in.
inline constexpr std::chrono::seconds bucketFlushInterval{5};

// The content type an output object gets, by its name's extension.
std::string_view outputContentType(std::string_view name);

// buckets may be null: s3:// paths then fail, naming the path.
std::unique_ptr<BatchDisk> bucketDisk(std::shared_ptr<const BucketAccess> buckets, BatchDisk& local);

}  // namespace zelvora
