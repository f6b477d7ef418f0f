/*
 * Holds the constant MRZ tables and the cell scorers behind their mask classes. MrzCharValue turns
 * one UTF-16 code into its check-digit weight. GetConfByAlphabet and GetMaxConf each reduce a cell
 * to a single confidence, and MrzMaskClasses binds them to the class characters found in MrzMasks.
 * The letter and digit lists below feed both the mask classes and the pattern alphabets, so a
 * change to them reaches both.
 */
#include "mrz/mrz_formats.h"

#include <cstdint>

namespace zorvekmrz {

namespace {

const wchar_t kLetters[] = L"ABCDEFGHIJKLMNOPQRSTUVWXYZ";
const wchar_t kDigits[] = L"0123456789";

}  // namespace

// Works on 16-bit codes, so lower-case letters fall through to -1. Example: 'C' gives 'C' - 'A' +
// 10 = 12, '7' gives 7 and '<' gives 0.
int MrzCharValue(uint16_t code) {
  if (code >= '0' && code <= '9') return code - '0';
  if (code >= 'A' && code <= 'Z') return code - 'A' + 10;
  if (code == '<' || code == ' ') return 0;
  return -1;
}

double GetConfByAlphabet::operator()(vl::ocr::OcrCell cell) const {
  // The maximum over the matching variants: what the first match of a
  // descending sort gives, without a sort (which NaN confidences would make
  // ill-defined).
  bool found = false;
  double best = 0.0;
  for (const vl::ocr::OcrCellVariant& v : cell.variants) {
    // A plain scan of the alphabet that compares 16-bit values, as the codes are UTF-16 units.
    // Example: with the '@' alphabet and variants ('8', 0.6) and ('B', 0.3), only 'B' matches, so
    // 0.3 is returned.
    bool in_alphabet = false;
    for (const wchar_t a : alphabet)
      if (static_cast<uint16_t>(a) == v.code) {
        in_alphabet = true;
        break;
      }
    if (!in_alphabet) continue;
    // The found flag lets the first match set best even when its confidence is not above the 0.0
    // start. When nothing matches, best stays 0.0.
    if (!found || v.confidence > best) best = v.confidence;
    found = true;
  }
  return best;
}

double GetMaxConf(vl::ocr::OcrCell cell) {
  if (cell.variants.empty()) return 0.0;
  // Starting from the first variant rather than from 0.0 keeps the true maximum when every
  // confidence is negative.
  double best = cell.variants.front().confidence;
  for (const vl::ocr::OcrCellVariant& v : cell.variants)
    if (v.confidence > best) best = v.confidence;
  return best;
}

// Every character of every MrzLayouts string is a key here, so each run of a layout can be named.
const std::map<char, std::string> MrzFieldNames = {
    {'D', "document_code"},   {'C', "issuing_state"},        {'N', "name"},
    {'#', "document_number"}, {'Y', "cd_document_number"},   {'E', "nationality"},
    {'B', "date_of_birth"},   {'H', "cd_date_of_birth"},     {'S', "sex"},
    {'V', "date_of_expiry"},  {'J', "cd_date_of_expiry"},    {'K', "cd_optional_data2"},
    {'O', "optional_data1"},  {'U', "optional_data2"},       {'Z', "cd_composite"},
    {'L', "last_name"},       {'X', "last_digit_of_series"}, {'I', "date_of_issue"},
    {'R', "department_code"}, {'G', "cd_department_code"},   {'A', "cd_name"},
    {'<', "filler"},          {'T', "filler_optdata2"},      {'M', "id_visa"},
    {'Q', "cd_id_visa"},      {'F', "invitation_number"},    {'W', "cd_invitation_number"},
};

// Example: the second MRP line starts with nine '#' cells (document_number, positions 0-8). Then
// comes 'Y' at position 9 for its check digit, followed by three 'E' cells for the nationality.
const std::map<std::string, std::vector<std::string>> MrzLayouts = {
    {"MRP",
     {"DDCCCNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
      "#########YEEEBBBBBBHSVVVVVVJUUUUUUUUUUUUUUKZ"}},
    {"MRVA",
     {"DDCCCNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
      "#########YEEEBBBBBBHSVVVVVVJUUUUUUUUUUUUUUUU"}},
    {"MRVB", {"DDCCCNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", "#########YEEEBBBBBBHSVVVVVVJUUUUUUUU"}},
    {"TD1",
     {"DDCCC#########YOOOOOOOOOOOOOOO", "BBBBBBHSVVVVVVJEEEUUUUUUUUUUUZ",
      "NNNNNNNNNNNNNNNNNNNNNNNNNNNNNN"}},
    {"TD2", {"DDCCCNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN", "#########YEEEBBBBBBHSVVVVVVJUUUUUUUZ"}},
    {"CNIS", {"DDCCCLLLLLLLLLLLLLLLLLLLLLLLLLOOOOOO", "############YNNNNNNNNNNNNNNBBBBBBHSZ"}},
    {"M3Z",
     {"DDCCCNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNN",
      "#########YEEEBBBBBBHS<<<<<<<XIIIIIIRRRRRRTKZ"}},
    {"VISARUS",
     {"DNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNNA",
      "############YEEEBBBBBBHSFFFFFFFFFWMMMMMMMMMQ"}},
};

// Where documents in circulation depart from the plainest reading of the
// layouts, the masks leave the decision to the correctors: a birth date's
// month and day may be '<' when unknown (every type), a TD2 number longer
// than its field puts '<' where its check digit would stand, and a French
// card issued abroad carries its office's letters in number positions 5-7.
const std::map<std::string, std::vector<std::wstring>> MrzMasks = {
    {"MRP",
     {L"P@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",
      L"*********#@@@##$$$$#x#######**************$#"}},
    {"MRVA",
     {L"V*@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@",
      L"*********#@@@##$$$$#x#######***************"}},
    {"MRVB", {L"V*@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@", L"*********#@@@##$$$$#x#######********"}},
    {"TD1",
     {L"^*****************************", L"******************************",
      L"******************************"}},
    {"TD2", {L"^*@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@@", L"*********$@@@$$$$$$#x$$$$$$#*******#"}},
    {"CNIS", {L"I*FRA@@@@@@@@@@@@@@@@@@@@@@@@@******", L"$$$$***$$$$$$@@@@@@@@@@@@@@$$$$$$$x$"}},
    {"M3Z",
     {L"PNRUS***************************************",
      L"##########RUS##$$$$#x<<<<<<<#############<##"}},
    {"VISARUS",
     {L"V******************************************#",
      L"*############@@@$$$$###x$*$$$$$$$#***#######"}},
};

// Each alphabet class copies its alphabet into its own functor. A mask character with no entry
// here, such as the leading 'P' of the MRP mask, stands for itself.
const std::map<wchar_t, std::function<double(vl::ocr::OcrCell)>> MrzMaskClasses = {
    {L'@', GetConfByAlphabet(std::wstring(kLetters) + L"<")},
    {L'#', GetConfByAlphabet(kDigits)},
    {L'$', GetConfByAlphabet(std::wstring(kDigits) + L"<")},
    {L'x', GetConfByAlphabet(L"MF<")},
    {L'^', GetConfByAlphabet(L"ICA")},
    {L'*', &GetMaxConf},
};

// Example: '?' accepts '7' and '<' but not 'A'. '$' accepts 'A' and '<' but not '7', the reverse
// of the '$' mask class.
const std::map<wchar_t, std::wstring> MrzPatternAlphabets = {
    {L'@', kLetters},
    {L'#', kDigits},
    {L'<', L"<"},
    {L'?', std::wstring(kDigits) + L"<"},
    {L'$', std::wstring(kLetters) + L"<"},
    {L'^', std::wstring(kLetters) + kDigits},
    {L'*', std::wstring(kLetters) + kDigits + L"<"},
};

}  // namespace zorvekmrz
