#include "zelvora/types.h"

#include "jsoncodec.h"
#include "zelvora/union.h"

namespace zelvora {
namespace codec {

// Field tables: JSON key, member and mark, in the order fields are written.
#define RECORD(T, ...)                                            \
  template <>                                                     \
  struct RecordInfo<T> {                                          \
    static constexpr std::string_view name = #T;                  \
    static constexpr auto fields = std::make_tuple(__VA_ARGS__);  \
  };

RECORD(BoundingBox,  //
       field("left", &BoundingBox::Left), field("top", &BoundingBox::Top), field("width", &BoundingBox::Width),
       field("height", &BoundingBox::Height), field("page", &BoundingBox::Page),
       field("original_page", &BoundingBox::OriginalPage))

RECORD(UrlResult,  //
       always("type", &UrlResult::Type, "\"url\""), field("url", &UrlResult::URL),
       field("result_id", &UrlResult::ResultID))

RECORD(ParseUsageBreakdown,  //
       field("parse_model", &ParseUsageBreakdown::ParseModel), field("tier", &ParseUsageBreakdown::Tier),
       field("parse_pages", &ParseUsageBreakdown::ParsePages),
       field("parse_native_pages", &ParseUsageBreakdown::ParseNativePages),
       field("legacy_parse_credits", &ParseUsageBreakdown::LegacyParseCredits),
       field("ocr_pages", &ParseUsageBreakdown::OCRPages), field("charts", &ParseUsageBreakdown::Charts),
       field("prompted_blocks", &ParseUsageBreakdown::PromptedBlocks))

RECORD(SplitUsageBreakdown,  //
       field("split_model", &SplitUsageBreakdown::SplitModel), field("split_pages", &SplitUsageBreakdown::SplitPages),
       field("ocr_pages", &SplitUsageBreakdown::OCRPages), field("charts", &SplitUsageBreakdown::Charts),
       field("prompted_blocks", &SplitUsageBreakdown::PromptedBlocks))

RECORD(EditUsageBreakdown,  //
       field("edit_model", &EditUsageBreakdown::EditModel), field("edit_pages", &EditUsageBreakdown::EditPages),
       field("prefill_pages", &EditUsageBreakdown::PrefillPages))

RECORD(ParseUsage,  //
       field("num_pages", &ParseUsage::NumPages), field("credits", &ParseUsage::Credits),
       omitEmpty("credit_breakdown", &ParseUsage::CreditBreakdown),
       omitEmpty("page_billing_breakdown", &ParseUsage::PageBillingBreakdown),
       field("non_empty_cell_count", &ParseUsage::NonEmptyCellCount),
       field("usage_breakdown", &ParseUsage::UsageBreakdown))

RECORD(ExtractUsageBreakdown,  //
       field("extract_model", &ExtractUsageBreakdown::ExtractModel), omitEmpty("tier", &ExtractUsageBreakdown::Tier),
       field("extract_pages", &ExtractUsageBreakdown::ExtractPages),
       field("extract_fields", &ExtractUsageBreakdown::ExtractFields),
       field("ocr_pages", &ExtractUsageBreakdown::OCRPages), field("charts", &ExtractUsageBreakdown::Charts),
       field("prompted_blocks", &ExtractUsageBreakdown::PromptedBlocks))

RECORD(ExtractUsage,  //
       field("num_pages", &ExtractUsage::NumPages), field("num_fields", &ExtractUsage::NumFields),
       field("credits", &ExtractUsage::Credits), omitEmpty("extract_mode", &ExtractUsage::ExtractMode),
       field("usage_breakdown", &ExtractUsage::UsageBreakdown))

RECORD(ClassifyUsageBreakdown,  //
       field("classify_model", &ClassifyUsageBreakdown::ClassifyModel),
       field("classify_pages", &ClassifyUsageBreakdown::ClassifyPages))

RECORD(ClassifyUsage,  //
       field("num_pages", &ClassifyUsage::NumPages), field("num_categories", &ClassifyUsage::NumCategories),
       field("credits", &ClassifyUsage::Credits), field("usage_breakdown", &ClassifyUsage::UsageBreakdown))

RECORD(ChartUsage,  //
       always("num_charts", &ChartUsage::NumCharts, "1"), field("credits", &ChartUsage::Credits))

RECORD(GranularConfidence,  //
       field("extract_confidence", &GranularConfidence::ExtractConfidence),
       field("parse_confidence", &GranularConfidence::ParseConfidence))

RECORD(MergedTable,  //
       field("content", &MergedTable::Content), field("bbox", &MergedTable::Bbox),
       field("image_url", &MergedTable::ImageURL))

RECORD(ParseBlock,  //
       field("type", &ParseBlock::Type), field("bbox", &ParseBlock::Bbox), field("content", &ParseBlock::Content),
       field("image_url", &ParseBlock::ImageURL), omitEmpty("chart_data", &ParseBlock::ChartData),
       field("confidence", &ParseBlock::Confidence), field("granular_confidence", &ParseBlock::GranularConfidence),
       omitEmpty("merged_tables", &ParseBlock::MergedTables), omitEmpty("extra", &ParseBlock::Extra))

RECORD(ParseChunk,  //
       field("content", &ParseChunk::Content), field("embed", &ParseChunk::Embed),
       field("enriched", &ParseChunk::Enriched), field("enrichment_success", &ParseChunk::EnrichmentSuccess),
       field("blocks", &ParseChunk::Blocks))

RECORD(OCRWord,  //
       field("text", &OCRWord::Text), field("bbox", &OCRWord::Bbox), field("confidence", &OCRWord::Confidence),
       field("chunk_index", &OCRWord::ChunkIndex), field("rotation", &OCRWord::Rotation))

RECORD(OCRLine,  //
       field("text", &OCRLine::Text), field("bbox", &OCRLine::Bbox), field("confidence", &OCRLine::Confidence),
       field("chunk_index", &OCRLine::ChunkIndex), field("rotation", &OCRLine::Rotation))

RECORD(OCRResult,  //
       field("words", &OCRResult::Words), field("lines", &OCRResult::Lines))

RECORD(FullResult,  //
       always("type", &FullResult::Type, "\"full\""), field("chunks", &FullResult::Chunks),
       field("ocr", &FullResult::OCR), omitEmpty("custom", &FullResult::Custom))

RECORD(DocumentProperties,  //
       field("title", &DocumentProperties::Title), field("author", &DocumentProperties::Author),
       field("subject", &DocumentProperties::Subject), field("keywords", &DocumentProperties::Keywords),
       field("creator", &DocumentProperties::Creator), field("producer", &DocumentProperties::Producer),
       field("last_modified_by", &DocumentProperties::LastModifiedBy),
       field("created_at", &DocumentProperties::CreatedAt), field("modified_at", &DocumentProperties::ModifiedAt))

RECORD(ParseResponse,  //
       always("response_type", &ParseResponse::ResponseType, "\"parse\""), field("job_id", &ParseResponse::JobID),
       field("duration", &ParseResponse::Duration), field("pdf_url", &ParseResponse::PDFURL),
       field("studio_link", &ParseResponse::StudioLink), field("usage", &ParseResponse::Usage),
       field("result", &ParseResponse::Result), field("document_properties", &ParseResponse::DocumentProperties))

RECORD(ExtractResponse,  //
       always("response_type", &ExtractResponse::ResponseType, "\"extract\""),
       field("job_id", &ExtractResponse::JobID), field("usage", &ExtractResponse::Usage),
       field("studio_link", &ExtractResponse::StudioLink), field("result", &ExtractResponse::Result),
       field("citations", &ExtractResponse::Citations),
       omitEmpty("response_confidence", &ExtractResponse::ResponseConfidence))

RECORD(V3ExtractResponse,  //
       always("response_type", &V3ExtractResponse::ResponseType, "\"v3_extract\""),
       field("job_id", &V3ExtractResponse::JobID), field("usage", &V3ExtractResponse::Usage),
       field("studio_link", &V3ExtractResponse::StudioLink), omitEmpty("confidence", &V3ExtractResponse::Confidence),
       field("confidence_reason", &V3ExtractResponse::ConfidenceReason), field("result", &V3ExtractResponse::Result))

RECORD(SplitPartition,  //
       field("name", &SplitPartition::Name), field("pages", &SplitPartition::Pages),
       omitEmpty("conf", &SplitPartition::Conf))

RECORD(Split,  //
       field("name", &Split::Name), field("pages", &Split::Pages), omitEmpty("conf", &Split::Conf),
       omitEmpty("partitions", &Split::Partitions))

RECORD(SplitResult,  //
       omitEmpty("section_mapping", &SplitResult::SectionMapping), field("splits", &SplitResult::Splits))

RECORD(DeepSplitPageEvidence,  //
       field("page_number", &DeepSplitPageEvidence::PageNumber), field("evidence", &DeepSplitPageEvidence::Evidence),
       omitEmpty("confidence", &DeepSplitPageEvidence::Confidence))

RECORD(DeepSplitPartition,  //
       field("name", &DeepSplitPartition::Name), field("pages", &DeepSplitPartition::Pages))

RECORD(DeepSplit,  //
       field("name", &DeepSplit::Name), field("pages", &DeepSplit::Pages),
       omitEmpty("partitions", &DeepSplit::Partitions))

RECORD(DeepSplitResult,  //
       field("splits", &DeepSplitResult::Splits))

RECORD(SplitResponse,  //
       always("response_type", &SplitResponse::ResponseType, "\"split\""), field("job_id", &SplitResponse::JobID),
       field("usage", &SplitResponse::Usage), field("duration", &SplitResponse::Duration),
       field("result", &SplitResponse::Result))

RECORD(ClassifyResponseCategory,  //
       field("category", &ClassifyResponseCategory::Category))

RECORD(CriteriaConfidence,  //
       field("criterion", &CriteriaConfidence::Criterion), field("confidence", &CriteriaConfidence::Confidence))

RECORD(CategoryConfidence,  //
       field("category", &CategoryConfidence::Category), field("confidence", &CategoryConfidence::Confidence),
       field("criteria_confidence", &CategoryConfidence::CriteriaConfidence))

RECORD(ResponseConfidence,  //
       field("categories", &ResponseConfidence::Categories))

RECORD(ClassifyResponse,  //
       always("response_type", &ClassifyResponse::ResponseType, "\"classify\""),
       field("job_id", &ClassifyResponse::JobID), field("result", &ClassifyResponse::Result),
       field("response_confidence", &ClassifyResponse::ResponseConfidence), field("usage", &ClassifyResponse::Usage),
       omitEmpty("extra_metadata", &ClassifyResponse::ExtraMetadata), field("duration", &ClassifyResponse::Duration))

RECORD(EditWidget,  //
       field("bbox", &EditWidget::Bbox), field("description", &EditWidget::Description),
       field("type", &EditWidget::Type), field("fill", &EditWidget::Fill), field("value", &EditWidget::Value),
       field("font_size", &EditWidget::FontSize))

RECORD(EditResponse,  //
       always("response_type", &EditResponse::ResponseType, "\"edit\""), field("job_id", &EditResponse::JobID),
       field("document_url", &EditResponse::DocumentURL), omitEmpty("form_schema", &EditResponse::FormSchema),
       field("usage", &EditResponse::Usage))

RECORD(ExtractSplitResponse,  //
       field("split_name", &ExtractSplitResponse::SplitName), field("page_range", &ExtractSplitResponse::PageRange),
       field("partition", &ExtractSplitResponse::Partition), field("result", &ExtractSplitResponse::Result))

RECORD(PipelineResult,  //
       field("parse", &PipelineResult::Parse), field("extract", &PipelineResult::Extract),
       field("split", &PipelineResult::Split), field("edit", &PipelineResult::Edit))

RECORD(PipelineResponse,  //
       always("response_type", &PipelineResponse::ResponseType, "\"pipeline\""),
       field("job_id", &PipelineResponse::JobID), field("usage", &PipelineResponse::Usage),
       field("result", &PipelineResponse::Result))

RECORD(ChartResult,  //
       field("chart_data", &ChartResult::ChartData), field("summary", &ChartResult::Summary),
       field("reconstruction_url", &ChartResult::ReconstructionURL), field("verified", &ChartResult::Verified))

RECORD(ChartResponse,  //
       always("response_type", &ChartResponse::ResponseType, "\"chart\""), field("job_id", &ChartResponse::JobID),
       field("result", &ChartResponse::Result), field("usage", &ChartResponse::Usage),
       field("duration", &ChartResponse::Duration))

RECORD(EnhancedAsyncJobResponse,  //
       field("status", &EnhancedAsyncJobResponse::Status), field("result", &EnhancedAsyncJobResponse::Result),
       field("progress", &EnhancedAsyncJobResponse::Progress), field("reason", &EnhancedAsyncJobResponse::Reason),
       field("error", &EnhancedAsyncJobResponse::Error), omitEmpty("type", &EnhancedAsyncJobResponse::Type),
       field("num_pages", &EnhancedAsyncJobResponse::NumPages),
       field("total_pages", &EnhancedAsyncJobResponse::TotalPages),
       omitEmpty("source", &EnhancedAsyncJobResponse::Source), field("duration", &EnhancedAsyncJobResponse::Duration),
       field("created_at", &EnhancedAsyncJobResponse::CreatedAt),
       field("raw_config", &EnhancedAsyncJobResponse::RawConfig),
       omitEmpty("bucket", &EnhancedAsyncJobResponse::Bucket))

RECORD(SingleJob,  //
       field("job_id", &SingleJob::JobID), field("status", &SingleJob::Status), field("type", &SingleJob::Type),
       field("raw_config", &SingleJob::RawConfig), field("created_at", &SingleJob::CreatedAt),
       omitEmpty("source", &SingleJob::Source), field("num_pages", &SingleJob::NumPages),
       field("total_pages", &SingleJob::TotalPages), field("duration", &SingleJob::Duration),
       omitEmpty("bucket", &SingleJob::Bucket))

RECORD(JobsResponse,  //
       field("jobs", &JobsResponse::Jobs), field("next_cursor", &JobsResponse::NextCursor))

RECORD(ErrorDetail,  //
       field("code", &ErrorDetail::Code), field("name", &ErrorDetail::Name), field("message", &ErrorDetail::Message),
       field("job_id", &ErrorDetail::JobID))

RECORD(ValidationError,  //
       field("loc", &ValidationError::Loc), field("msg", &ValidationError::Msg), field("type", &ValidationError::Type),
       field("input", &ValidationError::Input), objectField("ctx", &ValidationError::Ctx))

RECORD(UploadResponse,  //
       field("file_id", &UploadResponse::FileID), field("presigned_url", &UploadResponse::PresignedURL))

RECORD(DeleteJobResponse,  //
       field("job_id", &DeleteJobResponse::JobID))

#undef RECORD

#define DEFINE_RECORD_CODEC(T)                                                             \
  Status decode(std::string_view s, T& out, Ctx& ctx) { return decodeRecord(s, out, ctx); } \
  void encode(std::string& out, const T& v) { encodeRecord(out, v); }                     \
  Status decodeStrict(std::string_view s, T& out) {                                       \
    Ctx ctx;                                                                              \
    ctx.strict = true;                                                                    \
    return decodeRecord(s, out, ctx);                                                     \
  }
ZELVORA_RECORD_TYPES(DEFINE_RECORD_CODEC)
#undef DEFINE_RECORD_CODEC

}  // namespace codec

Result<ParseResponse> ParseResponse::fromJSONChunkTexts(std::string_view json, std::vector<std::string_view>& chunks) {
  chunks.clear();
  if (auto st = codec::validate(json); !st) return std::unexpected(st.error());
  ParseResponse out{};
  codec::Ctx ctx;
  ctx.chunkTexts = &chunks;
  if (auto st = codec::decode(codec::trimJSONSpace(json), out, ctx); !st) {
    chunks.clear();
    return std::unexpected(st.error());
  }
  if (!out.Result.FullResult) chunks.clear();
  return out;
}

#define DEFINE_METHODS(T)                                                           \
  Result<T> T::fromJSON(std::string_view json) { return codec::decodeTop<T>(json); } \
  std::string T::toJSON() const { return codec::encodeTop(*this); }
ZELVORA_RECORD_TYPES(DEFINE_METHODS)
ZELVORA_UNION_TYPES(DEFINE_METHODS)
#undef DEFINE_METHODS

template <class T>
Result<T> fromJSON(std::string_view json) {
  return codec::decodeTop<T>(json);
}

template <class T>
std::string toJSON(const T& value) {
  return codec::encodeTop(value);
}

template <class T>
std::optional<T> strictUnmarshal(std::string_view json) {
  auto end = codec::validatePrefix(json);
  if (!end) return std::nullopt;
  T out{};
  if (!codec::decodeStrict(codec::trimJSONSpace(json.substr(0, *end)), out)) return std::nullopt;
  return out;
}

#define INSTANTIATE_GENERIC(T)                                               \
  template Result<T> fromJSON<T>(std::string_view);                          \
  template Result<List<T>> fromJSON<List<T>>(std::string_view);              \
  template std::string toJSON<T>(const T&);                                  \
  template std::string toJSON<List<T>>(const List<T>&);
ZELVORA_RECORD_TYPES(INSTANTIATE_GENERIC)
ZELVORA_UNION_TYPES(INSTANTIATE_GENERIC)
#undef INSTANTIATE_GENERIC

#define INSTANTIATE_STRICT(T) template std::optional<T> strictUnmarshal<T>(std::string_view);
ZELVORA_RECORD_TYPES(INSTANTIATE_STRICT)
#undef INSTANTIATE_STRICT

}  // namespace zelvora
