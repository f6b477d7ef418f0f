/*
 * Implements the dictionary postprocessor. Create builds the dictionary from an inline word list
 * or a file and reads the tuning numbers. Postprocess keeps a string whose variants are confident
 * enough, or that is already a heavy dictionary word. Otherwise it asks the dictionary for a
 * correction and accepts it only if aligning it back onto the cells stays within the penalty
 * limit. Each call that returns appends one entry to the history.
 */
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/rax_err.h"
#include "foundation/text_encoding.h"
#include "ocr/postprocessor.h"

namespace vl {
namespace ocr {

// The margin is read off the first two variants as stored, so it relies on the order SortVariants
// leaves in Postprocess. Cells with fewer than two variants are skipped, and a string where all
// are skipped gives 0.
double GetOcrStringMeanMargin(const OcrString& string) {
  double sum = 0.0;
  int count = 0;
  for (const OcrCell& cell : string.cells) {
    if (cell.variants.size() < 2) continue;
    sum += cell.variants[0].confidence - cell.variants[1].confidence;
    ++count;
  }
  return count == 0 ? 0.0 : sum / count;
}

void LevDictPostprocessor::Postprocess(OcrString& string, ConfidenceInfo& info) {
  ConfidenceEntry entry(kPostprocessorRegistryName, Type(), 0.0, info.GetConfidence());
  string.SortVariants();
  const double margin = GetOcrStringMeanMargin(string);
  // Example: margins 0.6 and 0.2 average 0.4. With max_input_confidence 0.3 the string is kept as
  // is, with value 0.4 and its confidence scaled by 0.4.
  if (margin > max_input_confidence_) {
    entry.value = margin;
    entry.confidence = entry.confidence * margin;
  } else if (dictionary_.GetWordWeight(string.ToUtf8()) > max_input_dict_weight_) {
    entry.value = 1.0;
  } else {
    std::vector<std::string> words;
    std::vector<double> costs;
    int status;
    {
      // The block confines the converted cells and their guard to the correction call.
      std::vector<RaxOcrCell> cells = string.ToRaxOcrCells();
      RaxOcrCellsGuard guard(cells);
      status = dictionary_.CorrectString(words, costs, cells, 1, max_penalty_,
                                         min_change_dict_weight_, max_states_, insertion_base_,
                                         insertion_streak_, deletion_base_, deletion_streak_);
    }
    if (status < 0) throw std::runtime_error("Failed to dictionary-process the string\n");
    bool replaced = false;
    if (!words.empty()) {
      OcrStringAlignment alignment;
      AlignOcrString(alignment, string, Utf8ToWide(words.front()), substitution_weight_,
                     insertion_base_, insertion_streak_, deletion_base_, deletion_streak_);
      // Only the first suggestion is tried, and its alignment cost is checked against the same
      // penalty limit before the string is replaced.
      if (alignment.cost <= max_penalty_) {
        string = std::move(alignment.aligned);
        replaced = true;
      }
    }
    if (replaced) {
      entry.value = 1.0;
    } else {
      // With no acceptable correction, the entry's confidence is zeroed.
      entry.value = 0.0;
      entry.confidence = 0.0;
    }
  }
  info.AddEntry(entry);
}

std::unique_ptr<Postprocessor> LevDictPostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath& base) const {
  auto made = std::make_unique<LevDictPostprocessor>();
  const vl::yajl::Node dictionary = settings["dictionary"];
  const std::string type = dictionary["type"].GetString();
  int status;
  if (type == "inline") {
    std::vector<std::string> words;
    dictionary["data"].FillVector(words);
    status = made->dictionary_.BuildFromWordList(words, L":#^");
  } else if (type == "file") {
    const vl::utils::FilePath file = JoinFilePath(base, dictionary["data"].GetString());
    status = made->dictionary_.LoadInline(file.GetTextFileContent());
  } else {
    throw std::runtime_error("unknown dictionary type: " + type);
  }
  // Also for an inline list: a dictionary that failed to build would fail
  // every string later, far from the configuration at fault.
  if (status < 0) throw std::runtime_error("failed to load raxrectxt dictionary");
  // Every tuning key is required. The node accessors throw for a missing or mistyped one, after
  // the dictionary has already been built.
  made->max_input_confidence_ = settings["max_input_confidence"].GetDouble();
  made->max_input_dict_weight_ = settings["max_input_dict_weight"].GetInt();
  made->min_change_dict_weight_ = settings["min_change_dict_weight"].GetInt();
  made->max_penalty_ = settings["max_levenshtein_penalty"].GetDouble();
  made->insertion_base_ = settings["insertion_base_penalty"].GetDouble();
  made->insertion_streak_ = settings["insertion_streak_penalty"].GetDouble();
  made->deletion_base_ = settings["deletion_base_penalty"].GetDouble();
  made->deletion_streak_ = settings["deletion_streak_penalty"].GetDouble();
  made->substitution_weight_ = settings["substitution_weight"].GetDouble();
  made->max_states_ = settings["max_states_count"].GetInt();
  return made;
}

namespace {
const Registrar<PostprocessorRegistry, LevDictPostprocessor> kRegisterLevDictPostprocessor;
}  // namespace

}  // namespace ocr
}  // namespace vl
