/*
 * Tests the trigram postprocessor, which rescores the cells of a reading of three or more cells
 * from a dictionary of weighted three-letter windows stored as a protobuf message. The helpers
 * turn a dense weight table into that message, put it in an in-memory folder and build the
 * postprocessor from a JSON node that names it. Results are compared bit for bit with a plain
 * reference, or closely with hand-traced values. Letters outside the dictionary's alphabet keep
 * only the input's share. Ё and Е are joined before scoring and split back in the recogniser's own
 * ratio. Malformed dictionaries are refused with an error that names the file.
 */
#include "ocr/postprocessor.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "ocr/trigram_dictionary.pb.h"
#include "ocr_reference.h"
#include "postprocessor_test_support.h"

namespace {

using vl::ocr::ConfidenceEntry;
using vl::ocr::ConfidenceInfo;
using vl::ocr::CreatePostprocessor;
using vl::ocr::OcrCell;
using vl::ocr::OcrCellVariant;
using vl::ocr::OcrString;
using vl::ocr::Postprocessor;
using zv_test::Cell;
using zv_test::Json;
using zv_test::MemoryFolder;
using zv_test::String;

constexpr uint16_t kIe = 0x0415;  // Е
constexpr uint16_t kIo = 0x0401;  // Ё
constexpr uint16_t kKa = 0x041A;  // К
constexpr uint16_t kEl = 0x041B;  // Л

// The dictionary sits at d/t.pb, and dictionary_path is taken relative to the folder handed to
// CreatePostprocessor; errors are expected to name d/t.pb in full.
std::unique_ptr<Postprocessor> MakeTrigram(const std::string& bytes, double weight) {
  MemoryFolder folder({{"d/t.pb", bytes}}, "d");
  Json node(R"({"type": "trigram", "settings": {"dictionary_path": "t.pb",
                "postptocessing_weight": )" +
            std::to_string(weight) + "}}");
  return CreatePostprocessor(node.Root(), folder.path);
}

// Encodes 16-bit codes as UTF-8 in one to three bytes to fill the alphabet field; 0x0415, for
// example, takes the two-byte branch and becomes 0xD0 0x95.
std::string Utf8(const std::vector<uint16_t>& alphabet) {
  std::string text;
  for (uint16_t u : alphabet) {
    if (u < 0x80) {
      text += static_cast<char>(u);
    } else if (u < 0x800) {
      text += static_cast<char>(0xC0 | (u >> 6));
      text += static_cast<char>(0x80 | (u & 0x3F));
    } else {
      text += static_cast<char>(0xE0 | (u >> 12));
      text += static_cast<char>(0x80 | ((u >> 6) & 0x3F));
      text += static_cast<char>(0x80 | (u & 0x3F));
    }
  }
  return text;
}

// A dense table [x][y][z] written as a message, zeros left out.
std::string Dictionary(const std::vector<uint16_t>& alphabet, const std::vector<double>& table) {
  pb::TrigramDictionary message;
  const int a = static_cast<int>(alphabet.size());
  for (int x = 0; x < a; ++x)
    for (int y = 0; y < a; ++y)
      for (int z = 0; z < a; ++z) {
        // The table is laid out with z varying fastest, but the code puts x in the lowest digit:
        // with three letters, (x, y, z) = (1, 0, 2) reads table index 11 and is stored as code 1 +
        // 0 + 18 = 19.
        const double w = table[static_cast<size_t>((x * a + y) * a + z)];
        // Zero weights are left out of the message, while the reference still sees them as zeros
        // in the dense table.
        if (w == 0.0) continue;
        message.add_codes(x + a * y + a * a * z);
        message.add_weights(w);
      }
  message.set_alphabet(Utf8(alphabet));
  return message.SerializeAsString();
}

// Besides exact confidences, the postprocessor is expected to clear flags, attributes and rects
// and to leave prefinal at 0.
void ExpectSameBits(const OcrString& actual, const std::vector<OcrCell>& expected) {
  ASSERT_EQ(actual.cells.size(), expected.size());
  EXPECT_EQ(actual.flags, std::vector<uint8_t>(expected.size(), 0));
  EXPECT_EQ(actual.attributes, 0u);
  for (size_t k = 0; k < expected.size(); ++k) {
    SCOPED_TRACE(k);
    EXPECT_EQ(actual.cells[k].rect, vl::rect2<int>());
    ASSERT_EQ(actual.cells[k].variants.size(), expected[k].variants.size());
    for (size_t i = 0; i < expected[k].variants.size(); ++i) {
      SCOPED_TRACE(i);
      const OcrCellVariant& got = actual.cells[k].variants[i];
      const OcrCellVariant& want = expected[k].variants[i];
      EXPECT_EQ(got.code, want.code);
      EXPECT_EQ(got.confidence, want.confidence);  // bit for bit
      EXPECT_EQ(got.prefinal, 0.0);
    }
  }
}

std::vector<double> RandomTable(size_t a, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> weight(0.0, 1.0);
  std::vector<double> table(a * a * a);
  // About one window in four gets weight 0, so the tables also cover windows missing from the
  // message; each non-zero weight takes a second draw after the one that decided it, and a fixed
  // seed makes every run the same.
  for (double& w : table) w = rng() % 4 == 0 ? 0.0 : weight(rng);
  return table;
}

TEST(TrigramPostprocessor, MatchesPlainReferenceBitForBit) {
  struct Case {
    const char* name;
    std::vector<uint16_t> alphabet;
    std::vector<OcrCell> cells;
    double weight;
  };
  const Case cases[] = {
      {"five cells, three letters",
       {kIe, kKa, kEl},
       {Cell({{kKa, 0.5}, {kIe, 0.3}, {kEl, 0.2}}, {1, 1, 5, 5}),        // the alphabet, as is
        Cell({{kIe, 0.6}, {kIo, 0.2}, {kKa, 0.1}, {kEl, 0.05}}),          // joined, IE larger
        Cell({{kEl, 0.7}, {kKa, 0.25}, {'X', 0.05}}),                     // a letter outside
        Cell({{kKa, 0.9}, {kEl, 0.05}, {kIe, 0.05}}),
        Cell({{kIo, 0.4}, {kIe, 0.3}, {kEl, 0.3}})},                       // joined, IO larger
       0.7},
      // IO in the alphabet: the split appends a second IO, mixed as the sum.
      {"four cells, IO in the alphabet",
       {kIo, kIe, kKa},
       {Cell({{kKa, 0.6}, {kIo, 0.4}}), Cell({{kIe, 0.6}, {kIo, 0.2}, {kKa, 0.2}}),
        Cell({{kIe, 0.5}, {kKa, 0.5}}), Cell({{kIo, 0.3}, {kIe, 0.3}, {kKa, 0.4}})},
       0.4},
      {"three cells, one window", {kIe, kKa, kEl},
       {Cell({{kKa, 0.5}, {kEl, 0.5}}), Cell({{kIe, 1.0}}), Cell({{kEl, 0.2}, {kKa, 0.3}})},
       1.0},
  };
  // Seeds 7, 8 and 9, one per case.
  unsigned seed = 7;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<double> table = RandomTable(c.alphabet.size(), seed++);
    auto trigram = MakeTrigram(Dictionary(c.alphabet, table), c.weight);
    OcrString s = String(c.cells);
    // A non-zero flag and attribute, so ExpectSameBits can show that both are cleared.
    s.flags[0] = 1;
    s.attributes = 1;
    ConfidenceInfo info;
    trigram->Postprocess(s, info);
    EXPECT_EQ(info.GetSize(), 1u);  // no verdict of its own
    // The reference gets the same dense table, including the zeros the message leaves out.
    ExpectSameBits(s, zv_test::TrigramReference(c.cells, c.alphabet, table, c.weight));
  }
}

TEST(TrigramPostprocessor, ShortStringsStayUnchanged) {
  // Eight ones make a full table for two letters, so every window scores; only the string's length
  // keeps it from rescoring.
  auto trigram = MakeTrigram(Dictionary({kIe, kKa}, std::vector<double>(8, 1.0)), 0.5);
  for (size_t n : {0u, 1u, 2u}) {
    SCOPED_TRACE(n);
    OcrString s;
    for (size_t i = 0; i < n; ++i) s.push_back(Cell({{'Q', 0.3}, {kKa, 0.1}}, {1, 2, 3, 4}));
    // A set flag and a non-default rect, which longer strings lose, must both survive here.
    if (n > 0) s.flags[0] = 1;
    const OcrString before = s;
    trigram->Postprocess(s);
    ASSERT_EQ(s.cells.size(), n);
    EXPECT_EQ(s.flags, before.flags);
    for (size_t i = 0; i < n; ++i) {
      EXPECT_EQ(zv_test::Pairs(s.cells[i]), zv_test::Pairs(before.cells[i]));
      EXPECT_EQ(s.cells[i].rect, before.cells[i].rect);
    }
  }
}

using Pair = std::pair<uint16_t, double>;

void ExpectPairsNear(const OcrCell& cell, const std::vector<Pair>& expected) {
  ASSERT_EQ(cell.variants.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cell.variants[i].code, expected[i].first);
    EXPECT_NEAR(cell.variants[i].confidence, expected[i].second, 1e-12);
  }
}

TEST(TrigramPostprocessor, WeightZeroKeepsTheInputRestrictedAndSorted) {
  // Weight 0 leaves only the input's share. Cell 0's K 0.2 and X 0.6 normalise to X 0.75 and K
  // 0.25, the missing letters Е and Л join at 0, and ties are ordered by code.
  auto trigram = MakeTrigram(Dictionary({kIe, kKa, kEl}, RandomTable(3, 3)), 0.0);
  OcrString s = String({Cell({{kKa, 0.2}, {'X', 0.6}}, {1, 2, 3, 4}), Cell({{kEl, 1.0}}),
                        Cell({{kIe, 0.5}, {kEl, 0.5}})});
  s.flags = {1, 1, 0};
  trigram->Postprocess(s);
  ExpectPairsNear(s.cells[0], {{'X', 0.75}, {kKa, 0.25}, {kIe, 0.0}, {kEl, 0.0}});
  ExpectPairsNear(s.cells[1], {{kEl, 1.0}, {kIe, 0.0}, {kKa, 0.0}});
  ExpectPairsNear(s.cells[2], {{kIe, 0.5}, {kEl, 0.5}, {kKa, 0.0}});
  EXPECT_EQ(s.cells[0].rect, vl::rect2<int>());
  // Rect and flags are still cleared, though no confidence moved.
  EXPECT_EQ(s.flags, (std::vector<uint8_t>{0, 0, 0}));
}

TEST(TrigramPostprocessor, UniformTableGivesThreeCellsBack) {
  // With every window weighted equally and a weight of 1, each letter's result is its confidence
  // renormalised over the alphabet, for cell 0 0.5 / 0.8 = 0.625 and 0.3 / 0.8 = 0.375.
  auto trigram = MakeTrigram(Dictionary({kIe, kKa, kEl}, std::vector<double>(27, 1.0)), 1.0);
  OcrString s = String({Cell({{kKa, 0.5}, {kEl, 0.3}, {'X', 0.2}}), Cell({{kIe, 0.1}, {kEl, 0.3}}),
                        Cell({{kEl, 0.2}, {kKa, 0.6}, {kIe, 0.2}})});
  trigram->Postprocess(s);
  // Outside letters stay at 0 (the input's share is 1 - 1); ties by code.
  ExpectPairsNear(s.cells[0], {{kKa, 0.625}, {kEl, 0.375}, {'X', 0.0}, {kIe, 0.0}});
  ExpectPairsNear(s.cells[1], {{kEl, 0.75}, {kIe, 0.25}, {kKa, 0.0}});
  ExpectPairsNear(s.cells[2], {{kKa, 0.6}, {kIe, 0.2}, {kEl, 0.2}});
}

// Returns -1 for a code missing from the cell, a value no confidence takes.
double ConfidenceOf(const OcrCell& cell, uint16_t code) {
  for (const OcrCellVariant& v : cell.variants)
    if (v.code == code) return v.confidence;
  return -1.0;
}

TEST(TrigramPostprocessor, IeAndIoSplitAsTheRecogniserSawThem) {
  const std::vector<double> ones(27, 1.0);
  auto trigram = MakeTrigram(Dictionary({kIe, kKa, kEl}, ones), 1.0);
  OcrString s = String({Cell({{kKa, 1.0}}), Cell({{kIe, 0.6}, {kIo, 0.2}, {kKa, 0.2}}),
                        Cell({{kIe, 0.5}, {kEl, 0.5}})});
  trigram->Postprocess(s);
  // IO and IE share the joined score in the ratio of their input confidences, each raised by
  // 1e-10.
  const double ie = ConfidenceOf(s.cells[1], kIe), io = ConfidenceOf(s.cells[1], kIo);
  ASSERT_GT(ie, 0.0);
  EXPECT_NEAR(io / ie, (0.2 + 1e-10) / (0.6 + 1e-10), 1e-12);
  // After joining, IE holds 0.75 of the restricted cell; split 3 : 1 and
  // normalised again, the cell reads IE 0.6, IO 0.2, K 0.2 as it came in.
  EXPECT_NEAR(ie, 0.6, 1e-9);
  EXPECT_NEAR(io, 0.2, 1e-9);
  // A cell without IO is not split.
  EXPECT_EQ(ConfidenceOf(s.cells[2], kIo), -1.0);
  EXPECT_NEAR(ConfidenceOf(s.cells[2], kIe), 0.5, 1e-12);

  // Without IE in the alphabet nothing is left to split: IO keeps only the
  // input's share, here none.
  auto no_ie = MakeTrigram(Dictionary({kKa, kEl}, std::vector<double>(8, 1.0)), 1.0);
  OcrString t = String({Cell({{kKa, 1.0}}), Cell({{kIe, 0.6}, {kIo, 0.2}, {kKa, 0.2}}),
                        Cell({{kEl, 1.0}})});
  no_ie->Postprocess(t);
  // Once the alphabet lacks IE, IO is exactly 0 and K takes the whole cell.
  EXPECT_EQ(ConfidenceOf(t.cells[1], kIo), 0.0);
  EXPECT_NEAR(ConfidenceOf(t.cells[1], kKa), 1.0, 1e-12);
}

// ---- the message on the wire ------------------------------------------------------

std::string Bytes(std::initializer_list<int> bytes) {
  std::string s;
  for (int b : bytes) s.push_back(static_cast<char>(b));
  return s;
}

// Lays out the double's bits least significant byte first, the byte order protobuf uses for a
// fixed-width double.
std::string Fixed64(double value) {
  uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  std::string s;
  for (int i = 0; i < 8; ++i) s.push_back(static_cast<char>((bits >> (8 * i)) & 0xFF));
  return s;
}

TEST(TrigramPostprocessor, ReadsPackedAndUnpackedMessages) {
  // Alphabet "bab": two letters, a (index 0) before b (index 1) by rank.
  // Code 1 = (b, a, a) is listed twice and the later weight, 0.5, holds;
  // code 6 = 0 + 2*1 + 4*1 = (a, b, b) weighs 2.
  const std::string alphabet = Bytes({0x1A, 3, 'b', 'a', 'b'});
  // The same three codes and weights are written once as packed repeated fields and once field by
  // field, each followed by the same alphabet, and both must load the same dictionary.
  const std::string packed = Bytes({0x0A, 3, 1, 6, 1, 0x12, 24}) + Fixed64(9.0) + Fixed64(2.0) +
                             Fixed64(0.5) + alphabet;
  const std::string unpacked = Bytes({0x08, 1, 0x08, 6, 0x08, 1}) + Bytes({0x11}) + Fixed64(9.0) +
                               Bytes({0x11}) + Fixed64(2.0) + Bytes({0x11}) + Fixed64(0.5) +
                               alphabet;
  for (const std::string& bytes : {packed, unpacked}) {
    auto trigram = MakeTrigram(bytes, 1.0);
    OcrString s = String({Cell({{'a', 0.5}, {'b', 0.5}}), Cell({{'a', 0.5}, {'b', 0.5}}),
                          Cell({{'a', 0.5}, {'b', 0.5}})});
    trigram->Postprocess(s);
    // Window weights: (b,a,a) 0.125 * 0.5, (a,b,b) 0.125 * 2.
    ExpectPairsNear(s.cells[0], {{'a', 0.8}, {'b', 0.2}});
    ExpectPairsNear(s.cells[1], {{'b', 0.8}, {'a', 0.2}});
    ExpectPairsNear(s.cells[2], {{'b', 0.8}, {'a', 0.2}});
  }
}

TEST(TrigramPostprocessor, RefusesDictionariesItCannotHold) {
  std::string many_letters;  // 129 distinct two-byte letters
  for (int u = 0x100; u < 0x100 + 129; ++u)
    many_letters += Utf8({static_cast<uint16_t>(u)});
  // Each letter from 0x100 on takes two UTF-8 bytes, so the first 256 bytes are exactly 128
  // letters.
  const std::string most_letters = many_letters.substr(0, 2 * 128);
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"not a message", Bytes({0xFF, 0xFF, 0xFF})},
      {"no alphabet", Bytes({0x08, 1}) + Bytes({0x11}) + Fixed64(1.0)},
      {"truncated", Bytes({0x0A, 5, 1}) + Bytes({0x1A, 1, 'a'})},
      {"trailing bytes", Bytes({0x1A, 1, 'a', 0x00})},
      {"negative code",
       Bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x11}) +
           Fixed64(1.0) + Bytes({0x1A, 1, 'a'})},
      {"fewer weights than codes",
       Bytes({0x08, 0, 0x08, 1, 0x11}) + Fixed64(1.0) + Bytes({0x1A, 2, 'a', 'b'})},
      {"codes without an alphabet", Bytes({0x08, 0, 0x11}) + Fixed64(1.0) + Bytes({0x1A, 0})},
      {"129 letters", Bytes({0x1A, 0x82, 0x02}) + many_letters},
  };
  // Every malformed dictionary must throw std::runtime_error naming the file; if it returns
  // normally, a failure is added.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    try {
      MakeTrigram(c.bytes, 0.5);
      ADD_FAILURE() << "no error";
    } catch (const std::runtime_error& e) {
      EXPECT_NE(std::string(e.what()).find("d/t.pb"), std::string::npos) << e.what();
    }
  }
  // The largest alphabet held, and an empty dictionary, are fine.
  EXPECT_NO_THROW(MakeTrigram(Bytes({0x1A, 0x80, 0x02}) + most_letters, 0.5));
  // An empty alphabet loads, and cells still come back normalised: b at 0.5 becomes 1.0, and c and
  // d at 0.2 each become 0.5.
  auto empty = MakeTrigram(Bytes({0x1A, 0}), 0.5);
  OcrString s = String({Cell({{'a', 1.0}}), Cell({{'b', 0.5}}), Cell({{'c', 0.2}, {'d', 0.2}})});
  empty->Postprocess(s);
  ExpectPairsNear(s.cells[1], {{'b', 1.0}});
  ExpectPairsNear(s.cells[2], {{'c', 0.5}, {'d', 0.5}});
}

}  // namespace
