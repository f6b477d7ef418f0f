// The acceptance rules of the result building, and what they rest on. The
// table kAcceptanceRules at the end shows every reason a field of the
// result record can be refused (or accepted) beyond its confidence against
// its threshold.
#include "mrz/engine/detail/field_acceptance.h"

#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "mrz/engine/mrz_checks.h"
#include "mrz/mrz_decomposition.h"
#include "mrz/mrz_formats.h"

namespace MRZCORE {
namespace detail {
namespace {

using vl::ocr::OcrString;

// Whether every character of `text` has a best reading above `threshold`.
bool EveryCharacterAbove(const OcrString& text, double threshold) {
  for (const vl::ocr::OcrCell& cell : text.cells) {
    double best = 0.0;
    for (const vl::ocr::OcrCellVariant& v : cell.variants) best = std::max(best, v.confidence);
    if (!(best > threshold)) return false;
  }
  return true;
}

// The letter a digit's shape stands for where only letters may stand (0 an
// O, 8 a B), or 0 for a digit that resembles none.
uint16_t LetterShapeOf(uint16_t digit) {
  switch (digit) {
    case '0': return 'O';
    case '1': return 'I';
    case '2': return 'Z';
    case '5': return 'S';
    case '6': return 'G';
    case '8': return 'B';
    default: return 0;
  }
}

// Whether every letter of the name `text` was read above `floor`: its best
// reading's share together with the share of the digits its shape shares.
// A name holds no digit, so a 0 read in an O's cell is that O's share.
bool EveryLetterAbove(const OcrString& text, double floor) {
  for (const vl::ocr::OcrCell& cell : text.cells) {
    if (cell.variants.empty()) return false;
    const uint16_t best = vl::ocr::BestVariant(cell).code;
    double sure = 0.0;
    for (const vl::ocr::OcrCellVariant& v : cell.variants)
      if (v.code == best || LetterShapeOf(v.code) == best) sure += v.confidence;
    if (!(sure > floor)) return false;
  }
  return true;
}

// Whether every character of the processed field is the best reading of its
// cell as read, or that reading's shape twin: no corrector changed it but to
// undo a confusion of shapes.
bool ReadAsItStands(const Fields& fields, const Fields& read, const std::string& name) {
  if (!fields.Has(name) || !read.Has(name)) return false;
  const std::vector<vl::ocr::OcrCell>& now = fields.Get(name).GetOcrString().cells;
  const std::vector<vl::ocr::OcrCell>& then = read.Get(name).GetOcrString().cells;
  if (now.empty() || now.size() != then.size()) return false;
  for (size_t i = 0; i < now.size(); ++i) {
    if (now[i].variants.empty() || then[i].variants.empty()) return false;
    const uint16_t was = vl::ocr::BestVariant(then[i]).code;
    const uint16_t is = vl::ocr::BestVariant(now[i]).code;
    if (was != is && !zorvekmrz::MrzShapeTwins(was, is)) return false;
  }
  return true;
}

// Whether a cell of `text`, its best reading no surer than `floor`, holds a
// reading of at least `contender(best share)` whose value under a check
// digit is the best one's modulo ten (C and M, G and Q, 0 and K, K and the
// filler): the check digit cannot tell them apart.
template <typename Contender>
bool HoldsTwinTenApart(const OcrString& text, double floor, Contender contender) {
  for (const vl::ocr::OcrCell& read : text.cells) {
    if (read.variants.empty()) continue;
    const vl::ocr::OcrCell cell = read.SortedCopy();
    const vl::ocr::OcrCellVariant& best = cell.variants.front();
    const int value = zorvekmrz::MrzCharValue(best.code);
    if (best.confidence > floor || value < 0) continue;
    for (size_t k = 1; k < cell.variants.size(); ++k) {
      const vl::ocr::OcrCellVariant& other = cell.variants[k];
      if (other.confidence < contender(best.confidence)) break;
      const int v = zorvekmrz::MrzCharValue(other.code);
      if (v >= 0 && v % 10 == value % 10) return true;
    }
  }
  return false;
}

// A runner-up at least this share of the best reading's leaves a character
// that no check digit tells from the best unsure.
constexpr double kCloseRunnerUp = 0.5;

// Whether a cell of `text` has such a reading close behind its best, however
// sure that is.
bool HoldsUncheckablePair(const OcrString& text) {
  return HoldsTwinTenApart(text, 1.0, [](double best) { return kCloseRunnerUp * best; });
}

// The mask classes of the cells of the field `name` in the layout of `type`
// (MrzMaskClasses, or a character that must stand there); '*' where the
// mask ends short of the line. Empty when the layout lacks the field.
std::wstring FieldMask(const std::string& type, const std::string& name) {
  const auto layout = zorvekmrz::MrzLayouts.find(type);
  const auto masks = zorvekmrz::MrzMasks.find(type);
  std::wstring mask;
  if (layout == zorvekmrz::MrzLayouts.end() || masks == zorvekmrz::MrzMasks.end()) return mask;
  for (const auto& field : zorvekmrz::MrzFieldNames) {
    if (field.second != name) continue;
    for (size_t l = 0; l < layout->second.size(); ++l)
      for (size_t i = 0; i < layout->second[l].size(); ++i)
        if (layout->second[l][i] == field.first)
          mask +=
              l < masks->second.size() && i < masks->second[l].size() ? masks->second[l][i] : L'*';
  }
  return mask;
}

// Whether the mask character `mask` lets `code` stand in its cell.
bool MaskAdmits(wchar_t mask, uint16_t code) {
  const auto cls = zorvekmrz::MrzMaskClasses.find(mask);
  if (cls == zorvekmrz::MrzMaskClasses.end()) return static_cast<uint16_t>(mask) == code;
  return cls->second(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{code, 1.0, 0.0})) > 0.0;
}

// The share of `code` among the readings of `cell`.
double ShareOf(const vl::ocr::OcrCell& cell, uint16_t code) {
  double share = 0.0;
  for (const vl::ocr::OcrCellVariant& v : cell.variants)
    if (v.code == code) share += v.confidence;
  return share;
}

// Whether two or more cells of a field and its check digit hold a reading at
// least kCloseRunnerUp as sure as the character that stands there, whose
// changes together leave the digit true: each change moves the weighted sum
// (weights 7, 3, 1) by its value's difference times its weight, and changes
// whose moves add up to a multiple of ten cancel (an O read for a 0 at
// weights 7 and 3, 24 x 10 in all). One such cell alone the digit settles,
// unless the pair is ten apart (HoldsUncheckablePair); two can cancel.
// `read` and `read_digit` are the cells as read, `stands` and `digit` what
// the field and its digit hold now, `mask` the layout's classes of the
// field's cells: a reading the layout does not let stand there (a letter in a
// French card's number) is no change.
bool RunnersUpCancel(const OcrString& read, const std::vector<uint16_t>& stands,
                     const std::wstring& mask, const OcrString& read_digit, uint16_t digit) {
  static constexpr int kWeights[3] = {7, 3, 1};
  // reach[m]: the most cells (capped at 2) of a set of changes moving the sum
  // by m modulo ten, 0 when no set does.
  std::array<int, 10> reach{};
  auto add_cell = [&reach](const vl::ocr::OcrCell& cell, uint16_t now, int weight,
                           const std::function<bool(uint16_t)>& admits) {
    const int value = zorvekmrz::MrzCharValue(now);
    if (value < 0) return;
    const double floor = kCloseRunnerUp * ShareOf(cell, now);
    std::array<bool, 10> moves{};
    for (const vl::ocr::OcrCellVariant& v : cell.variants) {
      const int other = zorvekmrz::MrzCharValue(v.code);
      if (v.code == now || other < 0 || v.confidence < floor || !admits(v.code)) continue;
      moves[static_cast<size_t>((((other - value) * weight) % 10 + 10) % 10)] = true;
    }
    const std::array<int, 10> before = reach;
    for (int m = 0; m < 10; ++m) {
      if (!moves[static_cast<size_t>(m)]) continue;
      int& alone = reach[static_cast<size_t>(m)];
      alone = std::max(alone, 1);
      for (int r = 0; r < 10; ++r)
        if (before[static_cast<size_t>(r)] > 0) {
          int& both = reach[static_cast<size_t>((r + m) % 10)];
          both = std::max(both, std::min(before[static_cast<size_t>(r)] + 1, 2));
        }
    }
  };
  if (read.cells.size() != stands.size() || read_digit.cells.size() != 1) return false;
  for (size_t i = 0; i < stands.size(); ++i) {
    const wchar_t cls = i < mask.size() ? mask[i] : L'*';
    add_cell(read.cells[i], stands[i], kWeights[i % 3],
             [cls](uint16_t code) { return MaskAdmits(cls, code); });
  }
  // The digit counts against the field: a change of the digit by d is
  // cancelled by a change of the sum by d, as a move of -d.
  add_cell(read_digit.cells[0], digit, -1,
           [](uint16_t code) { return code >= '0' && code <= '9'; });
  return reach[0] >= 2;
}

// The least share of its cell at which a shape twin counts as another mend
// of a field that its corrector mended, as the composite digit's corrector
// takes a twin only from this share.
constexpr double kOtherMendShare = 0.1;

// Whether a field's check digit settles what the field holds now, given the
// cells as read. A digit settles one misread: it cannot tell apart
// - two or more cells that a corrector changed (what it fitted is one guess
//   among the pairs of changes that fit);
// - one cell that a corrector changed (a shape twin swapped back) where a
//   twin swap elsewhere, its twin read at kOtherMendShare or more and at
//   least kCloseRunnerUp as surely as the one put in, mends the field as
//   read as well (O055 read for OO55: 0055 and OO55 both fit);
// - readings close behind what stands in two or more cells that cancel
//   (RunnersUpCancel).
// A digit other than 0-9 settles nothing here: other rules judge it.
bool DigitSettles(const OcrString& read, const std::vector<uint16_t>& stands,
                  const std::wstring& mask, const OcrString& read_digit,
                  const std::vector<uint16_t>& digit) {
  if (digit.size() != 1 || digit[0] < '0' || digit[0] > '9' || read.cells.size() != stands.size())
    return true;
  std::vector<uint16_t> as_read;
  size_t changed = 0, at = 0;
  for (size_t i = 0; i < stands.size(); ++i) {
    if (read.cells[i].variants.empty()) return true;
    as_read.push_back(vl::ocr::BestVariant(read.cells[i]).code);
    if (as_read[i] != stands[i]) ++changed, at = i;
  }
  if (changed >= 2) return false;
  if (changed == 1) {
    const double put_in = ShareOf(read.cells[at], stands[at]);
    for (size_t i = 0; i < as_read.size(); ++i)
      for (const vl::ocr::OcrCellVariant& v : read.cells[i].variants) {
        if (v.code == as_read[i] || (i == at && v.code == stands[at]) ||
            !zorvekmrz::MrzShapeTwins(as_read[i], v.code) || v.confidence < kOtherMendShare ||
            v.confidence < kCloseRunnerUp * put_in ||
            !MaskAdmits(i < mask.size() ? mask[i] : L'*', v.code))
          continue;
        std::vector<uint16_t> other = as_read;
        other[i] = v.code;
        if (zorvekmrz::ComputeMrzCheckDigit(other.data(), other.size()) == digit[0]) return false;
      }
  }
  return !RunnersUpCancel(read, stands, mask, read_digit, digit[0]);
}

// Whether a cell of the name `text` has another character (a letter, a
// filler) close behind its best, each letter's share taken together with the
// share of the digit whose shape it shares: a name holds no digit, so a 0
// read in an O's cell is that O's. No check digit covers a name.
bool HoldsCloseRunnerUp(const OcrString& text) {
  for (const vl::ocr::OcrCell& cell : text.cells) {
    std::map<uint16_t, double> shares;
    for (const vl::ocr::OcrCellVariant& v : cell.variants) {
      const uint16_t letter = LetterShapeOf(v.code);
      shares[letter != 0 ? letter : v.code] += v.confidence;
    }
    double best = 0.0, second = 0.0;
    for (const auto& share : shares) {
      if (share.second > best) {
        second = best;
        best = share.second;
      } else if (share.second > second) {
        second = share.second;
      }
    }
    if (best > 0.0 && second >= kCloseRunnerUp * best) return true;
  }
  return false;
}

// The cells of `from` at [begin, begin + count), clipped to its end.
OcrString Slice(const OcrString& from, size_t begin, size_t count) {
  OcrString part;
  for (size_t i = begin; i < from.cells.size() && i < begin + count; ++i)
    part.push_back(from.cells[i]);
  return part;
}

// The cells as read of the name field `name` ("first_name", "second_name").
// A CNIS zone holds the surname and the given names in fields of their own;
// the other types hold one name field whose corrector splits it at a double
// filler, the surname before it and the given names after it, cell for
// cell. Empty when the read fields lack the source.
OcrString ReadNamePart(const Fields& fields, const Fields& read, const std::string& name) {
  const bool surname = name == "second_name";
  if (read.Has("last_name")) {
    const char* source = surname ? "last_name" : "name";
    return read.Has(source) ? read.Get(source).GetOcrString() : OcrString();
  }
  if (!read.Has("name") || !fields.Has("second_name")) return OcrString();
  const size_t surname_length = fields.Get("second_name").GetOcrString().cells.size();
  const OcrString& whole = read.Get("name").GetOcrString();
  if (surname) return Slice(whole, 0, surname_length);
  return Slice(whole, surname_length + 2, fields.Get(name).GetOcrString().cells.size());
}

// Whether `text` holds a filler with a character other than a filler after
// it.
bool HoldsInnerFiller(const std::vector<uint16_t>& text) {
  const auto filler = std::find(text.begin(), text.end(), uint16_t{'<'});
  return std::any_of(filler, text.end(), [](uint16_t c) { return c != '<'; });
}

// The share from which a shape twin behind an O or a 0 read casts doubt on a
// field that no check digit covers.
constexpr double kTwinDoubt = 0.01;

// Whether a cell of `text` reads O or 0 with the other among its readings at
// a share of kTwinDoubt or more.
bool HoldsZeroInDoubt(const OcrString& text) {
  for (const vl::ocr::OcrCell& cell : text.cells) {
    if (cell.variants.empty()) continue;
    const uint16_t best = vl::ocr::BestVariant(cell).code;
    if (best != 'O' && best != '0') continue;
    for (const vl::ocr::OcrCellVariant& v : cell.variants)
      if (v.confidence >= kTwinDoubt && v.code == (best == 'O' ? '0' : 'O')) return true;
  }
  return false;
}

// The share from which a character whose check-digit value is the best
// reading's modulo ten contends with it in optional data.
constexpr double kTenApartDoubt = 0.1;

// Whether a cell of `text` was read no surer than `floor` with such a
// contender among its readings.
bool HoldsUnsureTwinTenApart(const OcrString& text, double floor) {
  return HoldsTwinTenApart(text, floor, [](double) { return kTenApartDoubt; });
}

// Whether the country corrector put its code in place of a reading it had
// no cause to doubt: it changed a character read surer than `floor` into
// another but its shape twin, or filled a blank (a nationality left empty is
// printed as fillers, and no list holds a code of fillers alone). Its search
// takes the nearest listed code, so a code the list lacks (a specimen's
// INP, an older BDR) comes back as a listed one, and the confidence it
// leaves averages the replaced character with two sure ones.
bool ReplacesSureReading(const OcrString& read, const OcrString& corrected, double floor) {
  if (read.cells.size() != corrected.cells.size()) return false;
  bool blank = true, filled = false;
  for (size_t i = 0; i < read.cells.size(); ++i) {
    if (read.cells[i].variants.empty() || corrected.cells[i].variants.empty()) return false;
    const vl::ocr::OcrCellVariant& was = vl::ocr::BestVariant(read.cells[i]);
    const uint16_t is = vl::ocr::BestVariant(corrected.cells[i]).code;
    blank = blank && was.code == '<';
    filled = filled || is != '<';
    if (was.code != is && !zorvekmrz::MrzShapeTwins(was.code, is) && was.confidence > floor)
      return true;
  }
  return blank && filled;
}

// Whether a field and its check digit were both read as they stand and the
// digit holds for the field.
bool ReadAndChecked(const Fields& fields, const Fields& read, const std::string& name,
                    const std::string& cd_name) {
  if (!ReadAsItStands(fields, read, name) || !ReadAsItStands(fields, read, cd_name)) return false;
  const std::vector<uint16_t> codes = fields.Get(name).GetOcrString().ToUtf16();
  const std::vector<uint16_t> cd = fields.Get(cd_name).GetOcrString().ToUtf16();
  return cd.size() == 1 && zorvekmrz::ComputeMrzCheckDigit(codes.data(), codes.size()) == cd[0];
}

}  // namespace

double RuleInput::Threshold(const std::string& key) const {
  return GetFieldRejectThreshold(thresholds, key);
}

bool LayoutHolds(const std::string& type, const std::string& name) {
  const auto layout = zorvekmrz::MrzLayouts.find(type);
  if (layout == zorvekmrz::MrzLayouts.end()) return false;
  for (const auto& field : zorvekmrz::MrzFieldNames)
    if (field.second == name)
      for (const std::string& line : layout->second)
        if (line.find(field.first) != std::string::npos) return true;
  return false;
}

// The rules. Each is asked only of a field of its kind (kAcceptanceRules);
// none may count on another having been asked before it.

// A corrected country code in place of a letter read surely, or of a blank,
// is no sure reading (ReplacesSureReading): the corrector's search takes
// the nearest listed code. A letter counts as read surely above the floor
// of a name's letters ("name_letter"), which no check digit covers either;
// one read less surely the corrector may settle, as it settles a 0 read for
// an O.
bool CodeReplacesSureReading(const RuleInput& in) {
  return in.fields.Has("formatted_" + in.name) && in.fields.Has(in.name) &&
         in.read.Has(in.name) &&
         ReplacesSureReading(in.read.Get(in.name).GetOcrString(),
                             in.fields.Get(in.name).GetOcrString(), in.Threshold("name_letter"));
}

namespace {

// The name corrector leaves no name when it cannot read one as a name (a
// digit in it, a lone letter after a run of fillers). The name as read
// then stands, never accepted: left out, it let a result go out accepted
// with its name unread.
bool NameLeftUnread(const RuleInput& in) { return in.as_read; }

// The name correctors judge a name's shape (letters and separators), never
// how surely its letters were read: no check digit covers a name, so each
// letter must be read surely ("name_letter").
bool NameLetterUnsure(const RuleInput& in) {
  return !in.as_read &&
         !EveryLetterAbove(in.fields.Get(in.name).GetOcrString(), in.Threshold("name_letter"));
}

// Nor may a letter as read have another close behind it (a T with a Y), as
// in the document number: what the correctors and the frames integrated
// before made of the cell do not tell which was printed.
bool NameLetterContended(const RuleInput& in) {
  return !in.as_read && HoldsCloseRunnerUp(ReadNamePart(in.fields, in.read, in.name));
}

// A country code (issuing state, nationality) that fits no code of the list
// leaves the correctors without a formatted field, and the code as read
// stands; so does one that replaced a sure reading (CodeReplacesSureReading)
// where what was read has a code's form. No check digit covers it, and a
// result whose code could not be read is no sure reading (an ESP read CCP
// went out accepted when the field was left out).
bool CodeStandsAsRead(const RuleInput& in) { return in.as_read; }

// The number's corrector may change characters until the number fits its
// check digit. Swapping a shape twin back (an O read for a 0) repairs a
// misread that the digit itself shows; any other change fits the number to
// its digit by guesswork, and letters such as K stand for the same value as
// a digit there, so the digit cannot tell.
bool NumberFittedByGuess(const RuleInput& in) {
  return in.read.Has(in.name) && !ReadAsItStands(in.fields, in.read, in.name);
}

// Nor can the digit tell apart characters whose values differ by ten (G and
// Q, F and P, 0 and K): a cell as read that holds such a pair, the
// runner-up at least half as sure as the best.
bool NumberHoldsTenApartPair(const RuleInput& in) {
  return in.read.Has(in.name) && HoldsUncheckablePair(in.read.Get(in.name).GetOcrString());
}

// Issuers write a number from the field's start and fill the rest with
// fillers: a filler with a character after it is a misread, a character
// read as a filler (worth 0 under the check digit) and another misread
// that cancels it there.
bool NumberHoldsInnerFiller(const RuleInput& in) {
  return in.fields.Has(in.name) &&
         HoldsInnerFiller(in.fields.Get(in.name).GetOcrString().ToUtf16());
}

// Nor when the digit cannot settle which of two readings stands: two
// misreads can keep it true (DigitSettles). Not when the field or its
// digit is missing as read or as it stands.
bool DigitCannotSettle(const RuleInput& in) {
  const std::string& name = in.name;
  const std::string& cd = in.cd_name;
  if (!in.fields.Has(name) || !in.fields.Has(cd) || !in.read.Has(name) || !in.read.Has(cd))
    return false;
  return !DigitSettles(in.read.Get(name).GetOcrString(),
                       in.fields.Get(name).GetOcrString().ToUtf16(), FieldMask(in.type, name),
                       in.read.Get(cd).GetOcrString(), in.fields.Get(cd).GetOcrString().ToUtf16());
}

// Accepts: a date read as it stands whose check digit, read as it stands
// too, holds is accepted however surely its digits were read: no corrector
// had to change it, and a single misread digit always breaks the check
// digit. The shares of the alphabet and of the corrector multiply into a
// confidence that stays low on a slightly blurred zone where every digit
// is right.
bool DateReadAndChecked(const RuleInput& in) {
  return in.confidence_judged && !in.cd_name.empty() && in.built->confidence > 0.0 &&
         ReadAndChecked(in.fields, in.read, in.name, in.cd_name);
}

// Optional data that check digits cover are no surer where a character
// read no surer than "unchecked_optional_data" contends with one its digits
// count alike (a G read for a Q).
bool CheckedDataTenApartUnsure(const RuleInput& in) {
  return in.checked && in.read.Has(in.name) &&
         HoldsUnsureTwinTenApart(in.read.Get(in.name).GetOcrString(),
                                 in.Threshold("unchecked_optional_data"));
}

// A character read at no more than this share is a misread about as often
// as it is right.
constexpr double kCoinToss = 0.5;

// Optional data that the composite digit alone covers: that digit covers
// the number and the dates too and settles one misread among all of them.
// A character of such data read no surer than a coin toss is as likely
// misread as not, and one more misread anywhere under the digit (a 0 read
// surely for an O) cancels it there one time in ten.
bool CompositeOnlyDataUnsure(const RuleInput& in) {
  return in.checked && !LayoutHolds(in.type, in.cd_name) && in.read.Has(in.name) &&
         !EveryCharacterAbove(in.read.Get(in.name).GetOcrString(), kCoinToss);
}

// Optional data under a digit of their own that the digit cannot settle
// (DigitCannotSettle).
bool OwnDigitCannotSettle(const RuleInput& in) {
  return in.checked && LayoutHolds(in.type, in.cd_name) && DigitCannotSettle(in);
}

// The optional data of a type without a composite digit is covered by no
// check digit at all, and the reader takes a 0 for an O there at 0.9 and
// more, so the twin's mere presence among the readings is all that shows
// that.
bool UncheckedDataZeroInDoubt(const RuleInput& in) {
  return !in.checked && in.read.Has(in.name) &&
         HoldsZeroInDoubt(in.read.Get(in.name).GetOcrString());
}

// Such data must have each character read surely
// ("unchecked_optional_data").
bool UncheckedDataUnsure(const RuleInput& in) {
  return !in.checked && in.fields.Has(in.name) &&
         !EveryCharacterAbove(in.fields.Get(in.name).GetOcrString(),
                              in.Threshold("unchecked_optional_data"));
}

// Accepts: the composite digit's corrector leaves a confidence of 0 when
// the digit disagrees with the fields it covers, and the digit's own when
// it agrees. A digit read as it stands, that agrees with every field it
// covers, is accepted however surely it was read: a 0 shares its shape
// with O, so its confidence is often low where the reading is right, and a
// misread digit agrees with the fields only by chance. A digit that a
// corrector put in place of the one read has been fitted to the fields and
// checks nothing: it needs its confidence.
bool CompositeAgreesAsRead(const RuleInput& in) {
  if (!in.fields.Has(in.name)) return false;
  const vl::ocr::OcrField& digit = in.fields.Get(in.name);
  const OcrString& composite = digit.GetOcrString();
  const vl::ocr::ConfidenceEntry& last = digit.GetConfidenceInfo().GetLastEntry();
  const bool agrees = last.type == "composite_cd" && last.value == 1.0 &&
                      composite.cells.size() == 1 && !composite.cells[0].variants.empty();
  return agrees && ReadAsItStands(in.fields, in.read, in.name);
}

enum class Verdict { kRefuse, kAccept };

struct AcceptanceRule {
  Judged kind;
  Verdict verdict;
  bool (*holds)(const RuleInput&);
};

// Every rule, by the kind of field it judges, in the order Judge asks them.
// A field starts from its confidence against its threshold
// (BuildMrzTextField, ParseMrzDate; the composite digit's from
// "composite_check_digit", the optional data's verdict from 1). An
// accepting rule listed after a refusing one of its kind would overturn
// that refusal: a kind's accepting rules come first. A new rule is a
// predicate above and a line here.
constexpr AcceptanceRule kAcceptanceRules[] = {
    {Judged::kName, Verdict::kRefuse, NameLeftUnread},
    {Judged::kName, Verdict::kRefuse, NameLetterUnsure},
    {Judged::kName, Verdict::kRefuse, NameLetterContended},
    {Judged::kCountryCode, Verdict::kRefuse, CodeReplacesSureReading},
    {Judged::kCountryCode, Verdict::kRefuse, CodeStandsAsRead},
    {Judged::kDocumentNumber, Verdict::kRefuse, NumberFittedByGuess},
    {Judged::kDocumentNumber, Verdict::kRefuse, NumberHoldsTenApartPair},
    {Judged::kDocumentNumber, Verdict::kRefuse, NumberHoldsInnerFiller},
    {Judged::kDocumentNumber, Verdict::kRefuse, DigitCannotSettle},
    {Judged::kDate, Verdict::kAccept, DateReadAndChecked},
    {Judged::kOptionalData, Verdict::kRefuse, CheckedDataTenApartUnsure},
    {Judged::kOptionalData, Verdict::kRefuse, CompositeOnlyDataUnsure},
    {Judged::kOptionalData, Verdict::kRefuse, OwnDigitCannotSettle},
    {Judged::kOptionalData, Verdict::kRefuse, UncheckedDataZeroInDoubt},
    {Judged::kOptionalData, Verdict::kRefuse, UncheckedDataUnsure},
    {Judged::kCompositeDigit, Verdict::kAccept, CompositeAgreesAsRead},
};

}  // namespace

void Judge(Judged kind, const RuleInput& in, int32_t& accepted) {
  for (const AcceptanceRule& rule : kAcceptanceRules) {
    if (rule.kind != kind) continue;
    const bool refuses = rule.verdict == Verdict::kRefuse;
    if ((accepted != 0) == refuses && rule.holds(in)) accepted = refuses ? 0 : 1;
  }
}

}  // namespace detail
}  // namespace MRZCORE
