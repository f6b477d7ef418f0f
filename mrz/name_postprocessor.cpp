#include <cstddef>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "foundation/text_encoding.h"
#include "mrz/mrz_field_postprocessors.h"

namespace zorvekmrz {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrField;
using vl::ocr::OcrFieldCollection;
using vl::ocr::OcrString;

namespace {

constexpr uint16_t kFiller = '<';

// A maximal run of fillers [start, end).
struct Run {
  int start;
  int end;
  int Length() const { return end - start; }
};

// Cells hold at least one variant here (checked on entry); the character of
// a cell is its first variant's code.
bool IsFiller(const OcrString& text, int i) {
  return text.cells[static_cast<size_t>(i)].variants.front().code == kFiller;
}

bool HasTwoVariants(const OcrCell& cell) { return cell.variants.size() >= 2; }

// The best readings of a field compared with an ASCII text, without going
// through UTF-8 (a stray surrogate can only mean "not equal" here).
bool ReadsAs(const OcrString& text, const char* ascii) {
  const std::vector<uint16_t> codes = text.ToUtf16();
  size_t i = 0;
  for (; ascii[i] != '\0'; ++i)
    if (i >= codes.size() || codes[i] != static_cast<unsigned char>(ascii[i])) return false;
  return i == codes.size();
}

void ExchangeCodes(OcrCell& cell) { std::swap(cell.variants[0].code, cell.variants[1].code); }

// The cell reads as its runner-up with the top confidence: the first two
// variants swap code and pre-final score, confidences stay at their ranks.
void PromoteRunnerUp(OcrCell& cell) {
  std::swap(cell.variants[0].code, cell.variants[1].code);
  std::swap(cell.variants[0].prefinal, cell.variants[1].prefinal);
}

// The first '<' variant's code goes to rank 0, the codes above it move down
// one rank; confidences and pre-final scores stay. False when the cell holds
// no '<' variant.
bool RaiseFiller(OcrCell& cell) {
  for (size_t k = 0; k < cell.variants.size(); ++k) {
    if (cell.variants[k].code != kFiller) continue;
    for (size_t r = k; r > 0; --r) cell.variants[r].code = cell.variants[r - 1].code;
    cell.variants[0].code = kFiller;
    return true;
  }
  return false;
}

double SecondConfidence(const OcrCell& cell) {
  return HasTwoVariants(cell) ? cell.variants[1].confidence : 0.0;
}

// The display form of a part: fillers inside become spaces, those at both
// ends go; for "M3Z" letters and digits become Cyrillic.
OcrString FormatPart(const OcrString& part, bool cyrillic) {
  const int n = static_cast<int>(part.cells.size());
  int first = 0;
  while (first < n && IsFiller(part, first)) ++first;
  int last = n - 1;
  while (last >= first && IsFiller(part, last)) --last;
  OcrString formatted;
  for (int i = first; i <= last; ++i) {
    const OcrCell& cell = part.cells[static_cast<size_t>(i)];
    if (IsFiller(part, i)) {
      formatted.push_back(OcrCell(vl::rect2<int>(), OcrCellVariant{' ', 1.0, 0.0}));
    } else if (cyrillic) {
      OcrCell mapped;
      for (const OcrCellVariant& v : cell.variants)
        mapped.variants.push_back(
            OcrCellVariant{TransliterateMrzCharToCyrillic(v.code), v.confidence, 0.0});
      formatted.push_back(mapped);
    } else {
      formatted.push_back(cell);
    }
  }
  return formatted;
}

// 1.0 when every character but the spaces has a Cyrillic counterpart.
double Validity(const OcrString& formatted) {
  for (const uint16_t code : formatted.ToUtf16())
    if (code != ' ' && !IsMrzCharTransliterable(code)) return 0.0;
  return 1.0;
}

OcrString Cells(const OcrString& text, int from, int to) {
  OcrString part;
  for (int i = from; i <= to; ++i) part.push_back(text.cells[static_cast<size_t>(i)]);
  return part;
}

// The greatest of the values, divided afterwards, and the first position
// reaching it.
struct Best {
  double value;
  int position;
};

// Over each choice of kept positions, the sum of the runner-up confidences
// of the run's other cells: the cells that would turn into letters.
double SumExcept(const std::vector<double>& q, const Run& run, int skip_a, int skip_b) {
  double sum = 0.0;
  for (int k = run.start; k < run.end; ++k)
    if (k != skip_a && k != skip_b) sum += q[static_cast<size_t>(k)];
  return sum;
}

}  // namespace

bool NamePostprocessor::FixLeadingFillers(OcrFieldCollection& fields, OcrString& text) const {
  if (!IsFiller(text, 0)) return true;
  const OcrString& state = fields.GetField("issuing_state").text;
  std::vector<size_t> exchanged;
  if (ReadsAs(state, "BTN") || ReadsAs(state, "IDN") || ReadsAs(state, "IND") ||
      ReadsAs(state, "PAK")) {
    // Names of these countries may begin with up to three fillers; more is a
    // misreading of the letters that follow.
    size_t leading = 0;
    while (leading < text.cells.size() && IsFiller(text, static_cast<int>(leading))) ++leading;
    for (size_t i = 3; i < leading; ++i) exchanged.push_back(i);
  } else {
    exchanged.push_back(0);
  }
  for (const size_t i : exchanged)
    if (!HasTwoVariants(text.cells[i])) return false;
  for (const size_t i : exchanged) ExchangeCodes(text.cells[i]);
  return true;
}

void NamePostprocessor::Postprocess(OcrFieldCollection& fields) {
  if (!fields.HasField(data_field_name_))
    throw std::invalid_argument("Missing field: " + data_field_name_);
  if (!fields.HasField("mrz_type")) throw std::invalid_argument("Missing field: mrz_type");

  const bool cyrillic = ReadsAs(fields.GetField("mrz_type").text, "M3Z");
  OcrField& data = fields.GetField(data_field_name_);
  OcrString& text = data.text;
  ConfidenceInfo& info = data.info;
  const ConfidenceEntry failure(vl::ocr::kPostprocessorRegistryName, Type(), 0.0, 0.0);
  // Every step below reads each cell's first variant.
  if (text.HasEmptyChar()) {
    info.AddEntry(failure);
    return;
  }
  text.SortVariants();

  if (!FixLeadingFillers(fields, text)) {
    info.AddEntry(failure);
    return;
  }

  const int n = static_cast<int>(text.cells.size());
  int leading = 0;
  while (leading < n && IsFiller(text, leading)) ++leading;

  // Separator candidates: runs of two or more fillers. A short gap between
  // two runs, shorter than both, is noise inside one long run.
  std::vector<Run> runs;
  for (int i = leading; i < n;) {
    if (!IsFiller(text, i)) {
      ++i;
      continue;
    }
    Run run{i, i};
    while (run.end < n && IsFiller(text, run.end)) ++run.end;
    i = run.end;
    if (run.Length() < 2) continue;
    if (!runs.empty()) {
      Run& last = runs.back();
      const int gap = run.start - last.end;
      if (gap < run.Length() && gap < last.Length()) {
        for (int k = last.end; k < run.start; ++k)
          if (!RaiseFiller(text.cells[static_cast<size_t>(k)])) {
            info.AddEntry(failure);
            return;
          }
        last.end = run.end;
        continue;
      }
    }
    runs.push_back(run);
  }

  // The trailing fillers end the content; a run longer than the content
  // after it swallows that content as misread fillers.
  int content_end = n;
  if (!runs.empty() && runs.back().end == n) {
    content_end = runs.back().start;
    runs.pop_back();
  }
  if (!runs.empty() && runs.back().Length() > content_end - runs.back().end) {
    for (int k = runs.back().end; k < content_end; ++k)
      if (!RaiseFiller(text.cells[static_cast<size_t>(k)])) {
        info.AddEntry(failure);
        return;
      }
    runs.pop_back();
  }

  // Which fillers stay: one separator keeps two, the others one each; the
  // rest read as their runner-up letters.
  std::vector<int> promoted;
  if (runs.size() == 1 && runs.front().Length() >= 3) {
    const Run& run = runs.front();
    int pair = run.start;
    double best = -1.0;
    for (int p = run.start; p + 1 < run.end; ++p) {
      const double sum = text.cells[static_cast<size_t>(p)].variants[0].confidence +
                         text.cells[static_cast<size_t>(p + 1)].variants[0].confidence;
      if (p == run.start || sum > best) {
        best = sum;
        pair = p;
      }
    }
    for (int k = run.start; k < run.end; ++k)
      if (k != pair && k != pair + 1) promoted.push_back(k);
  } else if (runs.size() >= 2) {
    std::vector<double> q(static_cast<size_t>(n));
    for (int k = 0; k < n; ++k) q[static_cast<size_t>(k)] = SecondConfidence(text.cells[k]);
    std::vector<Best> single(runs.size());
    std::vector<Best> pair(runs.size());
    double total = 0.0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const Run& run = runs[i];
      Best s{0.0, run.start};
      for (int u = run.start; u < run.end; ++u) {
        const double sum = SumExcept(q, run, u, u);
        if (u == run.start || sum > s.value) s = Best{sum, u};
      }
      s.value /= run.Length() - 1;
      Best p{1.0, run.start};
      if (run.Length() > 2) {
        for (int u = run.start; u + 1 < run.end; ++u) {
          const double sum = SumExcept(q, run, u, u + 1);
          if (u == run.start || sum > p.value) p = Best{sum, u};
        }
        p.value /= run.Length() - 2;
      }
      single[i] = s;
      pair[i] = p;
      total += s.value;
    }
    size_t main_run = 0;
    double best = 0.0;
    for (size_t i = 0; i < runs.size(); ++i) {
      const double score = total - single[i].value + pair[i].value;
      if (i == 0 || score > best) {
        best = score;
        main_run = i;
      }
    }
    for (size_t i = 0; i < runs.size(); ++i) {
      const Run& run = runs[i];
      for (int k = run.start; k < run.end; ++k) {
        const bool kept = i == main_run ? (k == pair[i].position || k == pair[i].position + 1)
                                        : k == single[i].position;
        if (!kept) promoted.push_back(k);
      }
    }
  }
  for (const int k : promoted)
    if (!HasTwoVariants(text.cells[static_cast<size_t>(k)])) {
      info.AddEntry(failure);
      return;
    }
  for (const int k : promoted) PromoteRunnerUp(text.cells[static_cast<size_t>(k)]);

  // Split at the last double filler before the last letter: the surname
  // before it, the given names after it.
  int last_letter = n - 1;
  while (last_letter >= 0 && IsFiller(text, last_letter)) --last_letter;
  OcrString second_part;
  OcrString first_part;
  if (last_letter >= 0) {
    int split = -1;
    for (int q = last_letter; q >= 1; --q)
      if (IsFiller(text, q - 1) && IsFiller(text, q)) {
        split = q;
        break;
      }
    if (split >= 0) {
      second_part = Cells(text, 0, split - 2);
      first_part = Cells(text, split + 1, last_letter);
    } else {
      second_part = Cells(text, 0, last_letter);
    }
  }

  const OcrString first_formatted = FormatPart(first_part, cyrillic);
  const OcrString second_formatted = FormatPart(second_part, cyrillic);
  ConfidenceInfo first_info = info;
  first_info.AddEntry(ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, Type(),
                                      Validity(first_formatted), info.GetConfidence()));
  ConfidenceInfo second_info = info;
  second_info.AddEntry(ConfidenceEntry(vl::ocr::kPostprocessorRegistryName, Type(),
                                       Validity(second_formatted), info.GetConfidence()));
  // Built before any is stored: the name field may share a name with an
  // output.
  OcrField first(first_part, first_info);
  OcrField second(second_part, second_info);
  OcrField first_display(first_formatted, first_info);
  OcrField second_display(second_formatted, second_info);
  fields.GetField("first_name") = std::move(first);
  fields.GetField("second_name") = std::move(second);
  fields.GetField("formatted_first_name") = std::move(first_display);
  fields.GetField("formatted_second_name") = std::move(second_display);
}

std::unique_ptr<vl::ocr::Postprocessor> NamePostprocessor::Create(
    const vl::yajl::Node& settings, const vl::utils::FilePath&) const {
  auto made = std::make_unique<NamePostprocessor>();
  made->data_field_name_ = settings["data_field_name"].GetString();
  return made;
}

namespace {
const vl::ocr::Registrar<vl::ocr::PostprocessorRegistry, NamePostprocessor>
    kRegisterNamePostprocessor;
}  // namespace

}  // namespace zorvekmrz
