/*
 * Implements both highlighters. Namespace-scope registrars put their prototypes in the registry
 * before main. The one-argument Highlight forwards to the two-argument override. CommonHighlighter
 * loads its model file once at construction; each Highlight then scores every cell's variants and
 * marks the doubtful ones.
 */
#include "ocr/highlighter.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <stdexcept>
#include <vector>

#include "foundation/rax_err.h"

namespace vl {
namespace ocr {
namespace {

// Constructing these objects during static initialisation is what registers the prototypes.
const Registrar<HighlighterRegistry, DummyHighlighter> kRegisterDummyHighlighter;
const Registrar<HighlighterRegistry, CommonHighlighter> kRegisterCommonHighlighter;

}  // namespace

void Highlighter::Highlight(OcrString& text) {
  ConfidenceInfo discarded;
  Highlight(text, discarded);
}

void DummyHighlighter::Highlight(OcrString&, ConfidenceInfo& info) {
  info.AddEntry(ConfidenceEntry("Highlighter", "dummy", 1.0, info.GetConfidence()));
}

std::unique_ptr<Highlighter> DummyHighlighter::Create(const vl::yajl::Node&,
                                                      const vl::utils::FilePath&) const {
  return std::make_unique<DummyHighlighter>();
}

CommonHighlighter::CommonHighlighter(const vl::yajl::Node& settings,
                                     const vl::utils::FilePath& base) {
  const std::string path = settings["highlighter_path"].GetString();
  std::string tmp_data_buff;
  try {
    // The path is resolved against base. Any read error is rewrapped with the path, so the message
    // names the file at fault.
    tmp_data_buff = JoinFilePath(base, path).GetBinaryFileContent();
  } catch (const std::exception& e) {
    throw std::runtime_error("Failed to load highlighter_path from " + path + " : " + e.what());
  }
  // A file too large for the model's 32-bit count is refused like a bad one.
  const int rc = tmp_data_buff.size() > static_cast<size_t>(INT32_MAX)
                     ? BAD_ARGS
                     : model_.Configure(tmp_data_buff.c_str(),
                                        static_cast<int32_t>(tmp_data_buff.size()));
  // Quoted as the configuration call is known in error reports.
  RAX_CHECK_TEXT_INFO(rc, "highlighter_.Configure(tmp_data_buff.c_str(), tmp_data_buff.size())",
                      "Failed to configure internal highligter");
}

CommonHighlighter::~CommonHighlighter() { model_.Clear(); }

void CommonHighlighter::Highlight(OcrString& text, ConfidenceInfo& info) {
  const size_t n = text.cells.size();
  // An empty string has no flags to check and records value 0 with confidence 0.
  if (n == 0) {
    info.AddEntry(ConfidenceEntry("Highlighter", "common", 0.0, 0.0));
    return;
  }
  // The flags are indexed in step with the cells below, so a shorter flag vector would be written
  // past its end.
  if (text.flags.size() != n)
    throw std::runtime_error("OcrString length doesnt match its mask length. ");

  // Every cell is judged before any mark is set, so a failure leaves the
  // string as it was.
  std::vector<bool> marked(n, false);
  size_t count = 0;
  for (size_t i = 0; i < n; ++i) {
    const OcrCell& cell = text.cells[i];
    bool doubtful = true;  // a cell without variants has nothing to score
    if (!cell.variants.empty()) {
      RaxOcrCell rax_cell = cell.ToRaxOcrCell();
      RaxOcrCellGuard guard(&rax_cell);
      doubtful = model_.IsHighlighted(model_.Score(rax_cell));
    }
    marked[i] = doubtful;
    if (doubtful) ++count;
  }
  for (size_t i = 0; i < n; ++i)
    if (marked[i]) text.flags[i] |= OcrString::doubtful;

  // Example: 10 cells with 3 marked give (10 - 3) / 10 = 0.7. The count never exceeds n, so the
  // value stays in [0, 1].
  const double value = static_cast<double>(n - count) / static_cast<double>(n);
  // The current confidence passes through unchanged; only the value records this run's share.
  info.AddEntry(ConfidenceEntry("Highlighter", "common", value, info.GetConfidence()));
}

std::unique_ptr<Highlighter> CommonHighlighter::Create(const vl::yajl::Node& settings,
                                                       const vl::utils::FilePath& base) const {
  return std::make_unique<CommonHighlighter>(settings, base);
}

}  // namespace ocr
}  // namespace vl
