// Response models: every reply of the service's document endpoints, the job
// record and the job-list reply (JobsResponse) as plain records, read from and written to
// JSON. Field names mirror the JSON keys ("job_id" is JobID); writing keeps
// the declared field order.
//
// Marks used below:
//   std::optional<X>  optional: unset when missing or null, written only when set
//   // omitempty      written only when non-empty (text, list, object, non-null value)
//   // always "x"     always written with that constant, whatever it holds
//   List<X>, Map<X>   written as null when never set (or missing when read),
//                     as [] / {} when set but empty
//   nlohmann::json    any JSON value, null by default; integers stay exact
//   Unknown           raw JSON bytes of a union value nothing else fits,
//                     written back byte for byte ("" when unset)
//
// Reading (fromJSON) fails with the JSON reader's error on malformed JSON or
// a value of the wrong type ("cannot read JSON number 2.5 into field
// BoundingBox.bbox.page of type int64": the innermost record, then the keys
// from where the reading started); keys a record does not list are ignored.
// Values may nest MaxJSONDepth (json.h) levels deep.
// Numbers in integer fields must be whole literals within 64 bits. Reading
// and writing never throw and keep no state: safe from any thread.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "zelvora/error.h"
#include "zelvora/errors.h"
#include "zelvora/time.h"

namespace zelvora {

// A list that tells "never set" (written as null) from "set but empty"
// (written as []). Any constructor other than the default one, and
// reading a JSON list, makes it set; a list with elements is always set.
template <class T>
class List : public std::vector<T> {
 public:
  List() = default;
  List(std::initializer_list<T> il) : std::vector<T>(il), set_(true) {}
  List(std::vector<T> v) : std::vector<T>(std::move(v)), set_(true) {}

  bool isNull() const { return !set_ && this->empty(); }
  void markSet() { set_ = true; }
  void setNull() {
    this->clear();
    set_ = false;
  }
  bool operator==(const List&) const = default;

 private:
  bool set_ = false;
};

// An object with text keys (kept in byte order), null/{} like List.
template <class T>
class Map : public std::map<std::string, T> {
 public:
  Map() = default;
  Map(std::initializer_list<std::pair<const std::string, T>> il) : std::map<std::string, T>(il), set_(true) {}
  Map(std::map<std::string, T> m) : std::map<std::string, T>(std::move(m)), set_(true) {}

  bool isNull() const { return !set_ && this->empty(); }
  void markSet() { set_ = true; }
  void setNull() {
    this->clear();
    set_ = false;
  }
  bool operator==(const Map&) const = default;

 private:
  bool set_ = false;
};

// Reading and writing methods of every record and union below.
#define ZELVORA_JSON_RECORD(T)                                 \
  static ::zelvora::Result<T> fromJSON(std::string_view json); \
  std::string toJSON() const;                                  \
  bool operator==(const T&) const = default

// Enumerated texts: plain text accepting any value.
using JobStatus = std::string;      // "Pending", "Completed", "Failed", "Idle"
using JobListStatus = std::string;  // JobStatus values, "InProgress", "Completing", "Cancelled"
using JobType = std::string;  // "Parse", "Extract", "Split", "Edit", "Pipeline", "Classify", "Chart"
using ErrorCode = std::string;
using BlockType = std::string;  // "Header", "Footer", "Title", "Section Header", "Table", "Text", ...
using Confidence = std::string;                       // "high", "low"
using DeepSplitPageEvidenceConfidence = std::string;  // "high", "medium", "low"
using EditWidgetType = std::string;                   // "text", "checkbox", "radio", "dropdown", "barcode"
using ClassifyUsageBreakdownClassifyModel = std::string;  // "Classify", "Deep Classify"
using ExtractUsageExtractMode = std::string;              // "super_agent", "extract", "spreadsheet_agent"
using ExtractUsageBreakdownExtractModel = std::string;    // "Extract", "Deep Extract"
using ExtractUsageBreakdownTier = std::string;            // "Default", "Batch"
using ParseUsageBreakdownParseModel = std::string;        // "R-1", "Legacy"
using SplitUsageBreakdownSplitModel = std::string;        // "Split", "Deep Split"
using EditUsageBreakdownEditModel = std::string;          // "Normal", "Prefill"
using ParseUsagePageBillingBreakdownValueItem = std::string;

inline constexpr std::string_view JobStatusPending = "Pending";
inline constexpr std::string_view JobStatusCompleted = "Completed";
inline constexpr std::string_view JobStatusFailed = "Failed";
inline constexpr std::string_view JobStatusIdle = "Idle";
inline constexpr std::string_view JobListStatusInProgress = "InProgress";
inline constexpr std::string_view JobListStatusCompleting = "Completing";
inline constexpr std::string_view JobListStatusCancelled = "Cancelled";

// ---- Shared pieces --------------------------------------------------------

struct BoundingBox {
  double Left = 0;
  double Top = 0;
  double Width = 0;
  double Height = 0;
  std::int64_t Page = 0;
  std::optional<std::int64_t> OriginalPage;
  ZELVORA_JSON_RECORD(BoundingBox);
};

// A link to a result stored elsewhere: {"type": "url", "url": ..., "result_id": ...}.
struct UrlResult {
  std::string Type;  // always "url"
  std::string URL;
  std::string ResultID;
  ZELVORA_JSON_RECORD(UrlResult);
};

// ---- Usage ----------------------------------------------------------------

struct ParseUsageBreakdown {
  ParseUsageBreakdownParseModel ParseModel;
  ExtractUsageBreakdownTier Tier;
  std::optional<std::int64_t> ParsePages;
  std::optional<std::int64_t> ParseNativePages;
  std::optional<double> LegacyParseCredits;
  std::optional<std::int64_t> OCRPages;
  std::optional<std::int64_t> Charts;
  std::optional<std::int64_t> PromptedBlocks;
  ZELVORA_JSON_RECORD(ParseUsageBreakdown);
};

struct SplitUsageBreakdown {
  SplitUsageBreakdownSplitModel SplitModel;
  std::optional<std::int64_t> SplitPages;
  std::optional<std::int64_t> OCRPages;
  std::optional<std::int64_t> Charts;
  std::optional<std::int64_t> PromptedBlocks;
  ZELVORA_JSON_RECORD(SplitUsageBreakdown);
};

struct EditUsageBreakdown {
  EditUsageBreakdownEditModel EditModel;
  std::optional<std::int64_t> EditPages;
  std::optional<std::int64_t> PrefillPages;
  ZELVORA_JSON_RECORD(EditUsageBreakdown);
};

// Union, chosen by trial: ParseUsageBreakdown, SplitUsageBreakdown,
// EditUsageBreakdown, else Unknown.
struct ParseUsageUsageBreakdown {
  std::optional<zelvora::ParseUsageBreakdown> ParseUsageBreakdown;
  std::optional<zelvora::SplitUsageBreakdown> SplitUsageBreakdown;
  std::optional<zelvora::EditUsageBreakdown> EditUsageBreakdown;
  std::string Unknown;
  ZELVORA_JSON_RECORD(ParseUsageUsageBreakdown);
};

struct ParseUsage {
  std::int64_t NumPages = 0;
  std::optional<double> Credits;
  Map<double> CreditBreakdown;                                               // omitempty
  Map<List<ParseUsagePageBillingBreakdownValueItem>> PageBillingBreakdown;  // omitempty
  std::optional<std::int64_t> NonEmptyCellCount;
  std::optional<ParseUsageUsageBreakdown> UsageBreakdown;
  ZELVORA_JSON_RECORD(ParseUsage);
};

struct ExtractUsageBreakdown {
  ExtractUsageBreakdownExtractModel ExtractModel;
  ExtractUsageBreakdownTier Tier;  // omitempty
  std::optional<std::int64_t> ExtractPages;
  std::optional<std::int64_t> ExtractFields;
  std::optional<std::int64_t> OCRPages;
  std::optional<std::int64_t> Charts;
  std::optional<std::int64_t> PromptedBlocks;
  ZELVORA_JSON_RECORD(ExtractUsageBreakdown);
};

struct ExtractUsage {
  std::int64_t NumPages = 0;
  std::int64_t NumFields = 0;
  std::optional<double> Credits;
  ExtractUsageExtractMode ExtractMode;  // omitempty
  std::optional<ExtractUsageBreakdown> UsageBreakdown;
  ZELVORA_JSON_RECORD(ExtractUsage);
};

struct ClassifyUsageBreakdown {
  ClassifyUsageBreakdownClassifyModel ClassifyModel;
  std::optional<std::int64_t> ClassifyPages;
  ZELVORA_JSON_RECORD(ClassifyUsageBreakdown);
};

struct ClassifyUsage {
  std::int64_t NumPages = 0;
  std::int64_t NumCategories = 0;
  std::optional<double> Credits;
  std::optional<ClassifyUsageBreakdown> UsageBreakdown;
  ZELVORA_JSON_RECORD(ClassifyUsage);
};

struct ChartUsage {
  std::int64_t NumCharts = 0;  // always 1
  std::optional<double> Credits;
  ZELVORA_JSON_RECORD(ChartUsage);
};

// ---- Parse results --------------------------------------------------------

struct GranularConfidence {
  std::optional<double> ExtractConfidence;
  std::optional<double> ParseConfidence;
  ZELVORA_JSON_RECORD(GranularConfidence);
};

struct MergedTable {
  std::string Content;
  BoundingBox Bbox;
  std::optional<std::string> ImageURL;
  ZELVORA_JSON_RECORD(MergedTable);
};

struct ParseBlock {
  BlockType Type;
  BoundingBox Bbox;
  std::string Content;
  std::optional<std::string> ImageURL;
  List<std::string> ChartData;  // omitempty
  std::optional<std::string> Confidence;
  std::optional<zelvora::GranularConfidence> GranularConfidence;
  List<MergedTable> MergedTables;  // omitempty
  Map<nlohmann::json> Extra;       // omitempty
  ZELVORA_JSON_RECORD(ParseBlock);
};

struct ParseChunk {
  std::string Content;
  std::string Embed;
  std::optional<std::string> Enriched;
  std::optional<bool> EnrichmentSuccess;
  List<ParseBlock> Blocks;
  ZELVORA_JSON_RECORD(ParseChunk);
};

struct OCRWord {
  std::string Text;
  BoundingBox Bbox;
  std::optional<double> Confidence;
  std::optional<std::int64_t> ChunkIndex;
  std::optional<std::int64_t> Rotation;
  ZELVORA_JSON_RECORD(OCRWord);
};

struct OCRLine {
  std::string Text;
  BoundingBox Bbox;
  std::optional<double> Confidence;
  std::optional<std::int64_t> ChunkIndex;
  std::optional<std::int64_t> Rotation;
  ZELVORA_JSON_RECORD(OCRLine);
};

struct OCRResult {
  List<OCRWord> Words;
  List<OCRLine> Lines;
  ZELVORA_JSON_RECORD(OCRResult);
};

struct FullResult {
  std::string Type;  // always "full"
  List<ParseChunk> Chunks;
  std::optional<OCRResult> OCR;
  nlohmann::json Custom;  // omitempty
  ZELVORA_JSON_RECORD(FullResult);
};

// Union by "type": "full" -> FullResult, "url" -> UrlResult, else Unknown.
struct ParseResult {
  std::optional<zelvora::FullResult> FullResult;
  std::optional<zelvora::UrlResult> UrlResult;
  std::string Unknown;
  ZELVORA_JSON_RECORD(ParseResult);
};

struct DocumentProperties {
  std::optional<std::string> Title;
  std::optional<std::string> Author;
  std::optional<std::string> Subject;
  std::optional<std::string> Keywords;
  std::optional<std::string> Creator;
  std::optional<std::string> Producer;
  std::optional<std::string> LastModifiedBy;
  std::optional<std::string> CreatedAt;
  std::optional<std::string> ModifiedAt;
  ZELVORA_JSON_RECORD(DocumentProperties);
};

struct ParseResponse {
  std::string ResponseType;  // always "parse"
  std::string JobID;
  double Duration = 0;
  std::optional<std::string> PDFURL;
  std::optional<std::string> StudioLink;
  ParseUsage Usage;
  ParseResult Result;
  std::optional<zelvora::DocumentProperties> DocumentProperties;
  ZELVORA_JSON_RECORD(ParseResponse);

  // fromJSON for replies too large to hold as records: the chunks of a full
  // result are read and checked one at a time but not kept, so its Chunks
  // stays empty (null when the reply has none); chunks receives the JSON
  // text of each instead, views into json, to be read with
  // ParseChunk::fromJSON when needed. Errors are fromJSON's.
  static ::zelvora::Result<ParseResponse> fromJSONChunkTexts(std::string_view json,
                                                            std::vector<std::string_view>& chunks);
};

// ---- Extract results ------------------------------------------------------

// Union by kind: a list -> AnyArray, an object -> UrlResult, else Unknown.
struct ExtractResponseResult {
  List<nlohmann::json> AnyArray;  // set (even when empty) when read from a list
  std::optional<zelvora::UrlResult> UrlResult;
  std::string Unknown;
  ZELVORA_JSON_RECORD(ExtractResponseResult);
};

struct ExtractResponse {
  std::string ResponseType;  // always "extract"
  std::optional<std::string> JobID;
  ExtractUsage Usage;
  std::optional<std::string> StudioLink;
  ExtractResponseResult Result;
  std::optional<ExtractResponseResult> Citations;
  Map<nlohmann::json> ResponseConfidence;  // omitempty
  ZELVORA_JSON_RECORD(ExtractResponse);
};

struct V3ExtractResponse {
  std::string ResponseType;  // always "v3_extract"
  std::optional<std::string> JobID;
  ExtractUsage Usage;
  std::optional<std::string> StudioLink;
  zelvora::Confidence Confidence;  // omitempty
  std::optional<std::string> ConfidenceReason;
  nlohmann::json Result;
  ZELVORA_JSON_RECORD(V3ExtractResponse);
};

// ---- Split results --------------------------------------------------------

struct SplitPartition {
  std::string Name;
  List<std::int64_t> Pages;
  zelvora::Confidence Conf;  // omitempty
  ZELVORA_JSON_RECORD(SplitPartition);
};

struct Split {
  std::string Name;
  List<std::int64_t> Pages;
  zelvora::Confidence Conf;         // omitempty
  List<SplitPartition> Partitions;  // omitempty
  ZELVORA_JSON_RECORD(Split);
};

struct SplitResult {
  Map<List<std::int64_t>> SectionMapping;  // omitempty
  List<zelvora::Split> Splits;
  ZELVORA_JSON_RECORD(SplitResult);
};

struct DeepSplitPageEvidence {
  std::int64_t PageNumber = 0;
  std::string Evidence;
  DeepSplitPageEvidenceConfidence Confidence;  // omitempty
  ZELVORA_JSON_RECORD(DeepSplitPageEvidence);
};

struct DeepSplitPartition {
  std::string Name;
  List<DeepSplitPageEvidence> Pages;
  ZELVORA_JSON_RECORD(DeepSplitPartition);
};

struct DeepSplit {
  std::string Name;
  List<DeepSplitPageEvidence> Pages;
  List<DeepSplitPartition> Partitions;  // omitempty
  ZELVORA_JSON_RECORD(DeepSplit);
};

struct DeepSplitResult {
  List<DeepSplit> Splits;
  ZELVORA_JSON_RECORD(DeepSplitResult);
};

// Union: "type" "url" -> UrlResult, other "type" -> Unknown; without a
// "type", by trial SplitResult, DeepSplitResult, else DeepSplitResult read
// leniently.
struct SplitResponseResult {
  std::optional<zelvora::SplitResult> SplitResult;
  std::optional<zelvora::DeepSplitResult> DeepSplitResult;
  std::optional<zelvora::UrlResult> UrlResult;
  std::string Unknown;
  ZELVORA_JSON_RECORD(SplitResponseResult);
};

struct SplitResponse {
  std::string ResponseType;  // always "split"
  std::optional<std::string> JobID;
  ParseUsage Usage;
  std::optional<double> Duration;
  SplitResponseResult Result;
  ZELVORA_JSON_RECORD(SplitResponse);
};

// ---- Classify results -----------------------------------------------------

struct ClassifyResponseCategory {
  std::string Category;
  ZELVORA_JSON_RECORD(ClassifyResponseCategory);
};

// Union: "type" "url" -> UrlResult, other "type" -> Unknown, no "type" ->
// ClassifyResponseCategory.
struct ClassifyResponseResult {
  std::optional<zelvora::ClassifyResponseCategory> ClassifyResponseCategory;
  std::optional<zelvora::UrlResult> UrlResult;
  std::string Unknown;
  ZELVORA_JSON_RECORD(ClassifyResponseResult);
};

struct CriteriaConfidence {
  std::string Criterion;
  zelvora::Confidence Confidence;
  ZELVORA_JSON_RECORD(CriteriaConfidence);
};

struct CategoryConfidence {
  std::string Category;
  double Confidence = 0;
  List<zelvora::CriteriaConfidence> CriteriaConfidence;
  ZELVORA_JSON_RECORD(CategoryConfidence);
};

struct ResponseConfidence {
  List<CategoryConfidence> Categories;
  ZELVORA_JSON_RECORD(ResponseConfidence);
};

struct ClassifyResponse {
  std::string ResponseType;  // always "classify"
  std::string JobID;
  ClassifyResponseResult Result;
  std::optional<zelvora::ResponseConfidence> ResponseConfidence;
  std::optional<ClassifyUsage> Usage;
  Map<std::string> ExtraMetadata;  // omitempty
  std::optional<double> Duration;
  ZELVORA_JSON_RECORD(ClassifyResponse);
};

// ---- Edit results ---------------------------------------------------------

struct EditWidget {
  BoundingBox Bbox;
  std::string Description;
  EditWidgetType Type;
  std::optional<bool> Fill;
  std::optional<std::string> Value;
  std::optional<double> FontSize;
  ZELVORA_JSON_RECORD(EditWidget);
};

struct EditResponse {
  std::string ResponseType;  // always "edit"
  std::optional<std::string> JobID;
  std::string DocumentURL;
  List<EditWidget> FormSchema;  // omitempty
  std::optional<ParseUsage> Usage;
  ZELVORA_JSON_RECORD(EditResponse);
};

// ---- Pipeline results -----------------------------------------------------

// Union by "response_type": "extract" -> ExtractResponse, "v3_extract" ->
// V3ExtractResponse, else Unknown.
struct ExtractSplitResponseResult {
  std::optional<zelvora::ExtractResponse> ExtractResponse;
  std::optional<zelvora::V3ExtractResponse> V3ExtractResponse;
  std::string Unknown;
  ZELVORA_JSON_RECORD(ExtractSplitResponseResult);
};

struct ExtractSplitResponse {
  std::string SplitName;
  List<std::int64_t> PageRange;
  std::optional<std::string> Partition;
  ExtractSplitResponseResult Result;
  ZELVORA_JSON_RECORD(ExtractSplitResponse);
};

// Union by kind: an object -> ParseResponse, a list -> ParseResponseArray.
struct PipelineResultParse {
  std::optional<zelvora::ParseResponse> ParseResponse;
  List<zelvora::ParseResponse> ParseResponseArray;  // set (even when empty) when read from a list
  std::string Unknown;
  ZELVORA_JSON_RECORD(PipelineResultParse);
};

// Union: a list -> ExtractSplitResponseArray; an object by "response_type":
// "extract" -> ExtractResponse, "v3_extract" -> V3ExtractResponse.
struct PipelineResultExtract {
  List<ExtractSplitResponse> ExtractSplitResponseArray;  // set (even when empty) when read from a list
  std::optional<zelvora::ExtractResponse> ExtractResponse;
  std::optional<zelvora::V3ExtractResponse> V3ExtractResponse;
  std::string Unknown;
  ZELVORA_JSON_RECORD(PipelineResultExtract);
};

struct PipelineResult {
  std::optional<PipelineResultParse> Parse;
  std::optional<PipelineResultExtract> Extract;
  std::optional<SplitResponse> Split;
  std::optional<EditResponse> Edit;
  ZELVORA_JSON_RECORD(PipelineResult);
};

struct PipelineResponse {
  std::string ResponseType;  // always "pipeline"
  std::string JobID;
  ParseUsage Usage;
  PipelineResult Result;
  ZELVORA_JSON_RECORD(PipelineResponse);
};

// ---- Chart results --------------------------------------------------------

struct ChartResult {
  Map<nlohmann::json> ChartData;
  std::string Summary;
  std::string ReconstructionURL;
  bool Verified = false;
  ZELVORA_JSON_RECORD(ChartResult);
};

struct ChartResponse {
  std::string ResponseType;  // always "chart"
  std::string JobID;
  ChartResult Result;
  std::optional<ChartUsage> Usage;
  std::optional<double> Duration;
  ZELVORA_JSON_RECORD(ChartResponse);
};

// ---- Job record -----------------------------------------------------------

// Union by "response_type": "parse", "extract", "split", "edit",
// "pipeline", "v3_extract", "classify", "chart"; anything else -> Unknown.
struct JobResult {
  std::optional<zelvora::ParseResponse> ParseResponse;
  std::optional<zelvora::ExtractResponse> ExtractResponse;
  std::optional<zelvora::SplitResponse> SplitResponse;
  std::optional<zelvora::EditResponse> EditResponse;
  std::optional<zelvora::PipelineResponse> PipelineResponse;
  std::optional<zelvora::V3ExtractResponse> V3ExtractResponse;
  std::optional<zelvora::ClassifyResponse> ClassifyResponse;
  std::optional<zelvora::ChartResponse> ChartResponse;
  std::string Unknown;
  ZELVORA_JSON_RECORD(JobResult);
};

// GET /job/{id}.
struct EnhancedAsyncJobResponse {
  JobStatus Status;
  std::optional<JobResult> Result;
  std::optional<double> Progress;
  std::optional<std::string> Reason;
  std::optional<ErrorDetail> Error;
  JobType Type;  // omitempty
  std::optional<std::int64_t> NumPages;
  std::optional<std::int64_t> TotalPages;
  nlohmann::json Source;  // omitempty
  std::optional<double> Duration;
  std::optional<Time> CreatedAt;
  std::optional<std::string> RawConfig;
  nlohmann::json Bucket;  // omitempty
  ZELVORA_JSON_RECORD(EnhancedAsyncJobResponse);
};

// ---- Job lists --------------------------------------------------------------

// One job of GET /jobs.
struct SingleJob {
  std::string JobID;
  JobListStatus Status;
  JobType Type;
  std::string RawConfig;
  Time CreatedAt;
  nlohmann::json Source;  // omitempty
  std::optional<std::int64_t> NumPages;
  std::optional<std::int64_t> TotalPages;
  std::optional<double> Duration;  // seconds
  nlohmann::json Bucket;           // omitempty
  ZELVORA_JSON_RECORD(SingleJob);
};

// GET /jobs.
struct JobsResponse {
  List<SingleJob> Jobs;
  std::optional<std::string> NextCursor;
  ZELVORA_JSON_RECORD(JobsResponse);
};

// Generic forms, defined for every record and union above and for List of
// any of them: fromJSON<List<ParseChunk>>(bytes), toJSON(chunks).
template <class T>
Result<T> fromJSON(std::string_view json);
template <class T>
std::string toJSON(const T& value);

}  // namespace zelvora
