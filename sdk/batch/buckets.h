// Objects in buckets as batch inputs: BucketAccess's insides (the S3
// client made once per run), an object as a DocumentSource, and the
// expansion of an s3:// name into documents.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "batch/inputs.h"
#include "s3/s3client.h"
#include "zelvora/batch.h"
#include "zelvora/http.h"

namespace zelvora {

struct BucketAccess::Impl {
  BucketOptions opts;
  HTTPClient http;
  std::optional<s3::S3Client> client;  // none when keys are missing
  std::optional<Error> missing;        // why there is no client
};

// The client, or why there is none, quoting name.
Result<const s3::S3Client*> bucketClient(const BucketAccess* buckets, std::string_view name);

// An object as a document: labelled with its s3:// name, versioned by its
// ETag and size.
Document objectDocument(std::shared_ptr<const BucketAccess> buckets, const s3::S3URL& object, std::string etag,
                        std::int64_t size);

// Whether a key below a listed prefix names a document: not a folder
// marker, no hidden element (unless hidden) and never a done-record's, and
// a known document type.
enum class KeyKind { Document, Unknown, Skipped };
KeyKind keyKind(std::string_view relKey, bool hidden);

// Whether name is an s3:// name of a prefix ("s3://bucket/folder/").
bool isBucketPrefix(std::string_view name);

// The documents under an s3:// prefix in key order, with the folders
// between the prefix and the object as their Folder, listed a page at a
// time as they are taken. The listing starts now and fails when the prefix
// holds no document (or the keys are refused). The objects passed over for
// their type are told to opts.PassedOver when the listing ends.
Result<std::unique_ptr<DocumentCursor>> openBucketListing(const std::string& name, const ExpandOptions& opts);

// The documents an s3:// name gives, appended to into: an object itself
// (looked up, so a missing one or refused keys fail now), or every
// document under a prefix in key order, with the folders between the
// prefix and the object as its Folder.
Status expandBucketName(const std::string& name, std::vector<Document>& into, const ExpandOptions& opts);

}  // namespace zelvora
