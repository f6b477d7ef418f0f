/*
 * Turns the MRZ engine's readings of the page-3 zone into votes for the printed-field recognisers
 * and into the two MRZ lines of the passport result. StartSession resets the reporter and sets the
 * engine up for M3Z only. RecognizeMrz places a region on the two text lines with FindMrzRegion
 * and hands the zone image to the engine, whose results reach MrzStreamReporter; the reporter
 * keeps the newest one and counts arrivals. IntegrateMrzResult passes each new reading once
 * through IntegrateMrzReading, which cuts every record into OCR cells with the Mrz*Cell helpers
 * and weighs it by its acceptance. All public MrzRecognizer calls share one recursive mutex.
 */
#include "passport/mrz_recognizer.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <string>
#include <vector>

#include "foundation/rax_err.h"
#include "foundation/text_encoding.h"
#include "image/morph/morph.h"
#include "image/stats/threshold.h"
#include "ocr/postprocessor.h"
#include "passport/number_recognizer.h"
#include "passport/page2_recognizer.h"
#include "passport/page3_recognizer.h"

namespace psp {

namespace {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;

constexpr uint16_t kSpace = 0x20;

// An MRZ character as the other recognisers' alphabet: '<' is a space, the
// Latin transliteration goes back to Cyrillic; 0 for anything else.
uint16_t MrzUnitToCyrillic(uint16_t unit) {
  // Both '<' and a plain space come out as a space, so a text split on L' ' also finds the MRZ
  // filler.
  if (unit == '<' || unit == kSpace) return kSpace;
  if (IsMrzCharTransliterable(unit)) return TransliterateMrzCharToCyrillic(unit);
  return 0;
}

// A record's text in Cyrillic, unit by unit.
std::wstring CyrillicText(const std::string& utf8) {
  std::wstring text = Utf8ToWide(utf8);
  for (wchar_t& c : text) {
    // Units with no mapping keep their own value rather than becoming 0, so the text keeps its
    // length and its indices can be used against the record's character list, as the first-name
    // split in IntegrateMrzReading does.
    const uint16_t unit = MrzUnitToCyrillic(static_cast<uint16_t>(c));
    if (unit != 0) c = static_cast<wchar_t>(unit);
  }
  return text;
}

// The record's single confidence fills both numeric slots of the entry, tagged with this
// recogniser's name.
ConfidenceInfo RecordInfo(const MrzField& record) {
  return ConfidenceInfo(ConfidenceEntry("mrz_recognizer", "default", record.GetConfidence(),
                                        record.GetConfidence()));
}

double Weight(const MrzField& record, double accepted, double rejected) {
  return record.IsAccepted() ? accepted : rejected;
}

OcrString LetterCells(const std::vector<MrzOcrChar>& chars, size_t begin, size_t end) {
  OcrString out;
  // Clamping end lets callers pass a text length as the end; a begin at or past end yields an
  // empty string.
  end = std::min(end, chars.size());
  for (size_t i = begin; i < end; ++i) out.push_back(MrzLetterCell(chars[i]));
  return out;
}

OcrString DigitCells(const std::vector<MrzOcrChar>& chars, const std::vector<size_t>& positions) {
  OcrString out;
  for (size_t p : positions)
    if (p < chars.size()) out.push_back(MrzDigitCell(chars[p]));
  return out;
}

}  // namespace

void MrzStreamReporter::OnResult(const MrzResult& result, bool final) {
  (void)final;
  // The newest result replaces the stored one whether it is accepted or not, and the count grows
  // on every arrival; IntegrateMrzResult watches that count to notice new readings.
  mrz_result_ = result;
  bool confirmed = false;
  try {
    confirmed = result.ComputeCompositeCheckDigit();
  } catch (const MrzException&) {
    confirmed = false;  // lines of the wrong shape confirm nothing
  }
  // All five conditions must hold. One unaccepted field marks the whole reading, both lines
  // included, as unaccepted in FillRecognitionResult.
  accepted_ = result.GetFirstName().IsAccepted() && result.GetSecondName().IsAccepted() &&
              result.GetNumber().IsAccepted() && result.GetBirthDate().IsAccepted() && confirmed;
  ++result_count_;
}

void MrzStreamReporter::Forget() {
  // The result count is left untouched: StartSession copies it into integrated_count_, so a
  // reading from an earlier session is never integrated.
  mrz_result_ = MrzResult();
  accepted_ = false;
}

OcrCell MrzDigitCell(const MrzOcrChar& mrz_char) {
  OcrCell cell;
  // Only variants whose character is a digit are kept, with their confidence; a character read
  // with no digit variant yields an empty cell.
  for (const MrzOcrCharVariant& v : mrz_char.GetVariants())
    if (v.GetChar() >= '0' && v.GetChar() <= '9')
      cell.variants.push_back(
          OcrCellVariant{static_cast<uint16_t>(v.GetChar()), v.GetConfidence(), 0.0});
  return cell.Normalized();
}

OcrCell MrzLetterCell(const MrzOcrChar& mrz_char) {
  OcrCell cell;
  for (const MrzOcrCharVariant& v : mrz_char.GetVariants()) {
    // Casting through unsigned char keeps a byte above 0x7F from turning into a negative value
    // that widens to a large code.
    const uint16_t code = MrzUnitToCyrillic(static_cast<unsigned char>(v.GetChar()));
    if (code != 0) cell.variants.push_back(OcrCellVariant{code, v.GetConfidence(), 0.0});
  }
  return cell.Normalized();
}

OcrCell MrzGenderCell(const MrzOcrChar& mrz_char) {
  OcrCell cell;
  for (const MrzOcrCharVariant& v : mrz_char.GetVariants()) {
    // 'F' votes as '0' and 'M' as '1'; any other letter is dropped, and the sort puts '0' before
    // '1'.
    if (v.GetChar() == 'F') cell.variants.push_back(OcrCellVariant{'0', v.GetConfidence(), 0.0});
    if (v.GetChar() == 'M') cell.variants.push_back(OcrCellVariant{'1', v.GetConfidence(), 0.0});
  }
  return cell.Normalized().SortedByCode();
}

OcrString MrzDateCells(const MrzDateField& date) {
  const std::vector<MrzOcrChar>& c = date.GetChars();
  if (c.size() != 6) return OcrString();
  // Cells come out as day, month, year: positions 4-5, then 2-3, then two century digits, then
  // 0-1. Example: the record "850312" with full year 1985 gives the digits 1,2,0,3,1,9,8,5, that
  // is "12031985".
  OcrString out = DigitCells(c, {4, 5, 2, 3});
  char year[16];
  // %04d pads the full year to four digits. Only its first two are used, with confidence 1.0,
  // because they come from the decoded date and not from read characters.
  std::snprintf(year, sizeof(year), "%04d", date.GetDate().year);
  for (int i = 0; i < 2; ++i)
    out.push_back(OcrCell(OcrCellVariant{static_cast<uint16_t>(year[i]), 1.0, 0.0}));
  out += DigitCells(c, {0, 1});
  return out;
}

int FindMrzRegion(const RaxImg& zone, double ratio, vl::rect2<int>& region) {
  const int W = zone.width, H = zone.height;
  region = vl::rect2<int>(0, 0, W, H);
  if (!(ratio > 0.0)) return NO_ERRORS;  // no zone shape to place: the whole image

  // A centred box with the zone's aspect, as large as fits. Example: W=1000, H=300 and ratio 4
  // give w0=min(1000,1200)=1000 and h0=min(300,250)=250, so the region is (0,25,1000,250). Every
  // later early return keeps this region.
  const int w0 = std::min(W, static_cast<int>(H * ratio));
  const int h0 = std::min(H, static_cast<int>(W / ratio));
  region = vl::rect2<int>((W - w0) / 2, (H - h0) / 2, w0, h0);

  // Opening merges the dark glyphs of a line into one long blob.
  RaxImg opened = {};
  RaxImgGuard opened_guard(&opened);
  int status = CloneRaxImagePrototype(&opened, &zone);
  if (status == NO_ERRORS) status = MorphOpenImage(&opened, &zone, 8, 2, BO_REPEAT, nullptr);
  if (status != NO_ERRORS) return status;
  RaxImg binary = {};
  RaxImgGuard binary_guard(&binary);
  status = CloneRaxImagePrototype(&binary, &opened);
  if (status == NO_ERRORS) status = AutoThresholdImage(&binary, &opened, false);
  if (status != NO_ERRORS) return status;
  RaxImg labels = {};
  RaxImgGuard labels_guard(&labels);
  status = CloneRetypedRaxImagePrototype(&labels, &binary, TYP_UINT32);
  if (status != NO_ERRORS) return status;
  int n = 0;
  // A failed or empty labelling is not an error; the centred region from above stands.
  if (LabelImageComponents(&labels, &binary, &n) != NO_ERRORS || n <= 0) return NO_ERRORS;

  constexpr int kFar = 1000000000;
  struct Box {
    int x0 = kFar, y0 = kFar, x1 = -kFar, y1 = -kFar;
  };
  // Index 0 is the background label and stays unused. A box left at its kFar corners had no
  // pixels, which the x1 < x0 test below detects.
  std::vector<Box> boxes(static_cast<size_t>(n) + 1);
  for (int y = 0; y < H; ++y) {
    const uint32_t* row = reinterpret_cast<const uint32_t*>(labels.pScan0 +
                                                            static_cast<int64_t>(y) * labels.stride);
    for (int x = 0; x < W; ++x) {
      const uint32_t l = row[x];
      if (l == 0 || l > static_cast<uint32_t>(n)) continue;
      Box& b = boxes[l];
      b.x0 = std::min(b.x0, x);
      b.x1 = std::max(b.x1, x);
      b.y0 = std::min(b.y0, y);
      b.y1 = std::max(b.y1, y);
    }
  }
  Box all;
  int candidates = 0;
  for (int l = 1; l <= n; ++l) {
    const Box& b = boxes[static_cast<size_t>(l)];
    if (b.x1 < b.x0) continue;
    const double bw = b.x1 - b.x0 + 1, bh = b.y1 - b.y0 + 1;
    // After opening, a text line is one long thin blob: at least 20 times wider than it is tall
    // and spanning at least 70% of the image width. Glyphs, noise and short strips fail one of
    // these tests.
    if (bw / bh < 20.0 || bw / W < 0.7) continue;
    ++candidates;
    all.x0 = std::min(all.x0, b.x0);
    all.x1 = std::max(all.x1, b.x1);
    all.y0 = std::min(all.y0, b.y0);
    all.y1 = std::max(all.y1, b.y1);
  }
  // Any count other than two leaves the centred region.
  if (candidates != 2) return NO_ERRORS;

  const int cx = (all.x0 + all.x1) / 2, cy = (all.y0 + all.y1) / 2;
  // The union of both lines is widened by 5% but kept no wider than w0, given a height from the
  // zone ratio, centred on the union and shifted back inside the image. Example with W=1000, ratio
  // 4 and a union spanning x 50..949: w=min(1000,945)=945, h=236, cx=499, x=max(0,min(27,55))=27.
  const int w = std::min(w0, static_cast<int>(std::lround((all.x1 - all.x0 + 1) * 1.05)));
  const int h = static_cast<int>(std::lround(w / ratio));
  const int x = std::max(0, std::min(cx - w / 2, W - w));
  const int y = std::max(0, std::min(cy - h / 2, H - h));
  // The final min keeps width and height inside the image even when h would exceed H.
  region = vl::rect2<int>(x, y, std::min(w, W - x), std::min(h, H - y));
  return NO_ERRORS;
}

int IntegrateMrzReading(const MrzResult& m, NumberRecognizer* number, Page2Recognizer* page2,
                        Page3Recognizer* page3) {
  // Only a two-line reading carries the records used below; any other reading adds nothing and is
  // not an error.
  if (m.GetLines().size() != 2) return NO_ERRORS;

  // A record of unexpected shape skips its own target; the others still vote.
  int status = NO_ERRORS;
  if (number != nullptr && !number->IsDone()) {
    const MrzField& r = m.GetNumberFormatted();
    const std::string& t = r.GetText();
    // The formatted number must have 12 characters. Chars 0,1,3,4 give the four series digits and
    // chars 6 onward give the six number digits; positions 2 and 5 are not used.
    if (t.size() == 12) {
      const OcrString series = DigitCells(r.GetChars(), {0, 1, 3, 4});
      OcrString digits;
      for (size_t i = 6; i < r.GetChars().size(); ++i) digits.push_back(MrzDigitCell(r.GetChars()[i]));
      // The cell counts check the character list, which can differ in length from the text;
      // AddSeries and AddNumber would silently drop other lengths anyway.
      if (series.cells.size() == 4 && digits.cells.size() == 6) {
        const ConfidenceInfo info = RecordInfo(r);
        const double weight = Weight(r, 1.3, 0.3);
        status = number->AddSeries(series, info, weight);
        if (status < 0) return status;
        status = number->AddNumber(digits, info, weight);
        if (status < 0) return status;
      }
    }
  }
  if (page2 != nullptr && !page2->IsAuthorityDone()) {
    const MrzField& r = m.GetDepartmentCode();
    // A seven-character code votes with six digits, skipping position 3.
    if (r.GetChars().size() == 7) {
      status = page2->IntegrateAuthorityCode(DigitCells(r.GetChars(), {0, 1, 2, 4, 5, 6}),
                                             RecordInfo(r), Weight(r, 1.5, 0.5));
      if (status < 0) return status;
    }
  }
  if (page2 != nullptr && !page2->IsIssueDateDone()) {
    const MrzDateField& r = m.GetIssueDate();
    if (r.GetChars().size() == 6) {
      status = page2->IntegrateIssueDate(MrzDateCells(r), RecordInfo(r), Weight(r, 1.9, 0.9));
      if (status < 0) return status;
    }
  }
  if (page3 == nullptr) return NO_ERRORS;
  if (!page3->IsDone(Page3Recognizer::kSurname)) {
    const MrzField& r = m.GetSecondName();
    if (!CyrillicText(r.GetText()).empty()) {
      status = page3->IntegrateSurname(LetterCells(r.GetChars(), 0, r.GetChars().size()),
                                       RecordInfo(r), Weight(r, 1.0, 0.001));
      if (status < 0) return status;
    }
  }
  if (!page3->IsDone(Page3Recognizer::kName) || !page3->IsDone(Page3Recognizer::kPatronymic)) {
    const MrzField& r = m.GetFirstName();
    const std::wstring text = CyrillicText(r.GetText());
    // The first space, '<' included, splits the given name from the patronymic. Example:
    // "IVAN<PETROVICH" gives u=4, the name from chars 0-3 and the patronymic from chars 5-13.
    // Without a space, neither is integrated.
    const size_t u = text.find(L' ');
    if (u != std::wstring::npos) {
      const ConfidenceInfo info = RecordInfo(r);
      const double weight = Weight(r, 1.0, 0.001);
      const OcrString name = LetterCells(r.GetChars(), 0, u);
      // The u > 0 test skips an empty given name when the text starts with a separator.
      if (!page3->IsDone(Page3Recognizer::kName) && u > 0 && !name.cells.empty()) {
        status = page3->IntegrateName(name, info, weight);
        if (status < 0) return status;
      }
      const OcrString patronymic = LetterCells(r.GetChars(), u + 1, text.size());
      if (!page3->IsDone(Page3Recognizer::kPatronymic) && u + 1 < text.size() &&
          !patronymic.cells.empty()) {
        status = page3->IntegratePatronymic(patronymic, info, weight);
        if (status < 0) return status;
      }
    }
  }
  if (!page3->IsDone(Page3Recognizer::kGender)) {
    const MrzField& r = m.GetGender();
    if (!r.GetText().empty() && !r.GetChars().empty()) {
      OcrString gender;
      // Only the record's first character votes.
      gender.push_back(MrzGenderCell(r.GetChars()[0]));
      status = page3->IntegrateGender(gender, RecordInfo(r), Weight(r, 1.3, 0.3));
      if (status < 0) return status;
    }
  }
  if (!page3->IsDone(Page3Recognizer::kBirthdate)) {
    const MrzDateField& r = m.GetBirthDate();
    if (r.GetChars().size() == 6) {
      status = page3->IntegrateBirthdate(MrzDateCells(r), RecordInfo(r), Weight(r, 1.9, 0.9));
      if (status < 0) return status;
    }
  }
  return NO_ERRORS;
}

MrzRecognizer::MrzRecognizer(const vl::yajl::Node& node, const vl::utils::FilePath& folder,
                             zorvekmrz::UtcYearClock clock) {
  integrate_result_ = node["integrate_result"].GetBoolOrDefault(true);
  const vl::utils::FilePath path = vl::utils::JoinFilePath(folder, node["config_path"].GetString());
  // A refused configuration leaves as MrzException: the passport
  // configuration fails rather than silently reading no MRZ.
  const std::unique_ptr<MrzEngineConfig> config =
      path.GetExtension() == "zip" ? LoadMrzEngineConfigFromZipBuffer(path.GetBinaryFileContent())
                                   : LoadMrzEngineConfig(path);
  mrz_engine_ = std::make_unique<MrzEngine>(*config, std::move(clock));
  stream_reporter_ = std::make_unique<MrzStreamReporter>();
}

MrzRecognizer::~MrzRecognizer() = default;

int MrzRecognizer::StartSession() {
  std::lock_guard<std::recursive_mutex> lock(critical_section_);
  if (stream_reporter_) stream_reporter_->Forget();
  // Copying the count marks every reading so far as already integrated, so the session's first
  // IntegrateMrzResult waits for a new reading.
  integrated_count_ = stream_reporter_ ? stream_reporter_->GetResultCount() : 0;
  if (!mrz_engine_) return NO_ERRORS;
  MrzSessionSettings settings;
  const bool off = false, on = true;
  // Every other document type is switched off, so the session reads M3Z only.
  settings.SetCnisEnabled(off);
  settings.SetMrpEnabled(off);
  settings.SetTd1Enabled(off);
  settings.SetTd2Enabled(off);
  settings.SetM3zEnabled(on);
  try {
    // The zone ratio is passed by address. FindMrzRegion reads it for each image, and while it is
    // 0 the whole image is used.
    mrz_engine_->InitSession(stream_reporter_.get(), &mrz_zone_ratio_, &settings);
  } catch (const MrzException&) {
    return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

int MrzRecognizer::RecognizeMrz(const RaxImg& mrz_image) {
  std::lock_guard<std::recursive_mutex> lock(critical_section_);
  if (!mrz_engine_) return NO_ERRORS;
  vl::rect2<int> region;
  const int status = FindMrzRegion(mrz_image, mrz_zone_ratio_, region);
  if (status != NO_ERRORS) return status;
  // Height times stride is computed in 64 bits so that it cannot overflow before the check. A
  // negative stride gives a negative size and is refused, as is anything above the int32 range.
  const int64_t size = static_cast<int64_t>(mrz_image.height) * mrz_image.stride;
  if (size < 0 || size > std::numeric_limits<int32_t>::max()) return INTERNAL_ERROR;
  MrzImage image;
  // The engine gets a pointer to the caller's pixels, so mrz_image must stay valid through
  // Process.
  image.data = mrz_image.pScan0;
  image.size = static_cast<int32_t>(size);
  image.width = mrz_image.width;
  image.height = mrz_image.height;
  image.stride = mrz_image.stride;
  image.channels = mrz_image.channels;
  image.roi = region;
  image.orientation = 0;
  try {
    mrz_engine_->Process(image);
  } catch (const MrzException&) {
    return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

int MrzRecognizer::IntegrateMrzResult(NumberRecognizer* number, Page2Recognizer* page2,
                                      Page3Recognizer* page3) {
  std::lock_guard<std::recursive_mutex> lock(critical_section_);
  // When "integrate_result" is false in the configuration, this call does nothing.
  if (!integrate_result_ || !mrz_engine_ || !stream_reporter_) return NO_ERRORS;
  // Each reading votes once: the stored result stays until the next one
  // arrives, and adding it after every snapshot would outvote the print.
  if (stream_reporter_->GetResultCount() == integrated_count_) return NO_ERRORS;
  integrated_count_ = stream_reporter_->GetResultCount();
  return IntegrateMrzReading(stream_reporter_->GetResult(), number, page2, page3);
}

int MrzRecognizer::FillRecognitionResult(RecognitionResult& result) {
  std::lock_guard<std::recursive_mutex> lock(critical_section_);
  result.mrz_line1 = StringField();
  result.mrz_line2 = StringField();
  if (!stream_reporter_) return NO_ERRORS;
  const MrzResult& m = stream_reporter_->GetResult();
  if (m.GetLines().size() != 2) return NO_ERRORS;
  StringField* lines[2] = {&result.mrz_line1, &result.mrz_line2};
  for (size_t k = 0; k < 2; ++k) {
    StringField& line = *lines[k];
    // Both lines share the reporter's whole-reading acceptance.
    line.value = m.GetLines()[k];
    line.accepted = stream_reporter_->IsAccepted();
    const std::vector<MrzOcrChar> none;
    // A missing character list reads as empty, so the confidence becomes the mean margin of an
    // empty string.
    const std::vector<MrzOcrChar>& chars =
        k < m.GetLineChars().size() ? m.GetLineChars()[k] : none;
    line.confidence = vl::ocr::GetOcrStringMeanMargin(LetterCells(chars, 0, chars.size()));
    // Halving keeps an unaccepted line's confidence below what the same characters would score
    // when accepted.
    if (!line.IsAccepted()) line.confidence /= 2.0;
  }
  return NO_ERRORS;
}

int MrzRecognizer::TerminateSession() {
  std::lock_guard<std::recursive_mutex> lock(critical_section_);
  // integrated_count_ is not reset here; StartSession sets it from the reporter's count.
  if (stream_reporter_) stream_reporter_->Forget();
  if (!mrz_engine_) return NO_ERRORS;
  try {
    mrz_engine_->TerminateSession();
  } catch (const MrzException&) {
    return INTERNAL_ERROR;
  }
  return NO_ERRORS;
}

}  // namespace psp
