/*
 * Tests the passport adapter, which turns the engine's passport records (text fields, segmentation
 * zones, images and template matches) into the wrapper's recognition types. It also tests cutting
 * field images from the spread, spread geometry, and the Reporter that forwards each stage to a
 * host and keeps the pages of one spread. Small helpers build fields, rectangles, turned quads and
 * match records, and compare quads and pixel rows. The fixture's Reporter talks to a HostReporter
 * that records the call names it hears. Tests drive the Reporter through ReadOptions,
 * DocumentMatched, DocumentSegmented, ImagesExtracted and SnapshotProcessed or SnapshotRejected,
 * then read CurrentResult and GetPageQuadrangles, calling Reset between cases.
 */
#include "engine/adapters/passport_internal2wrap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/api/session_settings.h"
#include "host_reporter.h"
#include "image/core/rax_image.h"
#include "tests/support/error_of.h"
#include "tests/support/test_image.h"

namespace {

using namespace vl::zorvek;
using namespace vl::zorvek::PassportInternal2Wrap;
using Quad = vl::quad2<double>;
using Pt = vl::pnt2<double>;
using zv_test::ErrorOf;
using zv_test::HostReporter;
using zv_test::TestImage;

// Copies at most kTextSize - 1 bytes, so longer text is cut. strncpy pads the rest of that span
// with zeros, so passing "" clears text set earlier, which the MRZ lines below rely on.
void SetText(PassportField& field, const std::string& text, bool accepted = true,
             double confidence = 0.5) {
  std::strncpy(field.text, text.c_str(), PassportField::kTextSize - 1);
  field.accepted = accepted;
  field.confidence = confidence;
}

// Corners go top-left, top-right, bottom-right, bottom-left with y pointing down. The reporter
// tests treat this order as clockwise and therefore warpable.
Quad Rect(double x, double y, double w, double h) {
  return Quad(Pt(x, y), Pt(x + w, y), Pt(x + w, y + h), Pt(x, y + h));
}

// `quad` turned by `angle` about the origin, as the spread's union turns.
Quad TurnedBy(const Quad& quad, double angle) {
  // Each corner becomes (x cos a + y sin a, y cos a - x sin a). For example, (10, 0) at a = 0.3
  // becomes about (9.55, -2.96), so a positive angle lifts the right edge.
  Quad out;
  for (int k = 0; k < 4; ++k)
    out[k] = Pt(quad[k].x * std::cos(angle) + quad[k].y * std::sin(angle),
                quad[k].y * std::cos(angle) - quad[k].x * std::sin(angle));
  return out;
}

// Slot 0 holds the document quad and slot 2 holds a zone. The forwarding test expects exactly one
// quad per match to reach the host.
PassportMatchResult Match(const char* type, double score, const Quad& document) {
  PassportMatchResult match;
  match.score = score;
  std::strncpy(match.type, type, PassportMatchResult::kTypeSize - 1);
  match.quadrangles[0] = PassportQuadrangle(document);
  match.quadrangles[2] = PassportQuadrangle(Rect(1, 1, 2, 2));  // a zone, never reported
  return match;
}

// Compares a converted Quadrangle's points corner by corner; the Quad overload below does the same
// for raw quads.
void ExpectQuad(const Quadrangle& got, const Quad& expected, double tolerance = 1e-9) {
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(got.points[k].x, expected[k].x, tolerance) << "corner " << k;
    EXPECT_NEAR(got.points[k].y, expected[k].y, tolerance) << "corner " << k;
  }
}

void ExpectQuad(const Quad& got, const Quad& expected, double tolerance = 1e-9) {
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(got[k].x, expected[k].x, tolerance) << "corner " << k;
    EXPECT_NEAR(got[k].y, expected[k].y, tolerance) << "corner " << k;
  }
}

// Gathers width * channels bytes from each row and skips the stride padding, so images with
// different strides compare by content alone. The int64_t cast keeps y * stride from overflowing
// int.
std::vector<uint8_t> Pixels(const uint8_t* data, int width, int height, int stride,
                            int channels) {
  std::vector<uint8_t> out;
  for (int y = 0; y < height; ++y)
    out.insert(out.end(), data + static_cast<int64_t>(y) * stride,
               data + static_cast<int64_t>(y) * stride + width * channels);
  return out;
}

std::vector<uint8_t> Pixels(const Image& image) {
  return Pixels(image.data, image.width, image.height, image.stride, image.channels);
}

// Every field maps to its own name, and only fields with text are kept.
TEST(PassportConvertResult, NamesEveryFieldAndDropsEmptyOnes) {
  PassportResult result;
  struct Named {
    const char* name;
    PassportField* field;
  };
  const Named fields[] = {
      {"series", &result.series},         {"number", &result.number},
      {"surname", &result.surname},       {"name", &result.name},
      {"patronymic", &result.patronymic}, {"gender", &result.gender},
      {"birthdate", &result.birthdate},   {"birthplace", &result.birthplace},
      {"authority", &result.authority},   {"issue_date", &result.issue_date},
      {"authority_code", &result.authority_code}, {"mrz_line1", &result.mrz_line1},
      {"mrz_line2", &result.mrz_line2},
  };
  // Each field's text contains its own key, so any two fields swapped by the mapping would fail
  // the check below.
  for (const Named& f : fields) SetText(*f.field, std::string("текст ") + f.name);
  // The last argument becomes IsTerminal, as the partial and empty conversions below show.
  const RecognitionResult all = ConvertResult(result, {}, {}, {}, false);
  ASSERT_EQ(all.GetStringFields().size(), 13u);
  for (const Named& f : fields)
    EXPECT_EQ(all.GetStringField(f.name).GetUtf8Value(), std::string("текст ") + f.name);

  // Empty MRZ lines leave the result; a field accepted at 1.0 stays
  // refused: the terminal flag is the engine's, not the fields'.
  SetText(result.mrz_line1, "");
  // Both MRZ lines are cleared in place, while the other 11 fields keep their text.
  SetText(result.mrz_line2, "");
  // This field is refused yet fully confident. It must stay in the result, since only empty fields
  // are dropped: 13 - 2 = 11 below.
  SetText(result.surname, "ПЕТРОВА", false, 1.0);
  const RecognitionResult partial = ConvertResult(result, {}, {}, {}, true);
  EXPECT_EQ(partial.GetStringFields().count("mrz_line1"), 0u);
  EXPECT_EQ(partial.GetStringFields().count("mrz_line2"), 0u);
  EXPECT_EQ(partial.GetStringFields().size(), 11u);
  EXPECT_FALSE(partial.GetStringField("surname").IsAccepted());
  EXPECT_DOUBLE_EQ(partial.GetStringField("surname").confidence, 1.0);
  EXPECT_TRUE(partial.IsTerminal());

  // A default record yields no string fields, but the document type is still set.
  const RecognitionResult empty = ConvertResult(PassportResult(), {}, {}, {}, false);
  EXPECT_TRUE(empty.GetStringFields().empty());
  EXPECT_EQ(empty.GetDocumentType(), "rus.passport.national");
  EXPECT_FALSE(empty.IsTerminal());

  // A confidence of 1.5 is outside [0, 1]. The StringField constructor throws invalid_argument,
  // and ConvertResult lets it through unchanged.
  SetText(result.name, "АННА", true, 1.5);
  EXPECT_EQ(ErrorOf<std::invalid_argument>([&] { ConvertResult(result, {}, {}, {}, false); }),
            "StringField ctor: confidence is not in range [0..1]");
}

TEST(PassportConvertSegmentation, KeysCountLinesPerList) {
  // Three authority lines must give three keys, numbered from 0 in list order.
  PassportQuadrangle authority[3] = {PassportQuadrangle(Rect(10, 20, 300, 30)),
                                     PassportQuadrangle(Rect(10, 60, 300, 30)),
                                     PassportQuadrangle(Rect(10, 100, 300, 30))};
  PassportQuadrangle surname(Rect(5, 6, 7, 8));
  PassportQuadrangle code(Rect(0, 0, 1, 1));
  PassportSegmentationResult segmentation;
  segmentation.authority = authority;
  segmentation.authority_count = 3;
  segmentation.surname = &surname;
  segmentation.surname_count = 1;
  // An authority_code zone is supplied with a count of 1, yet the expected keys below contain none
  // for it.
  segmentation.authority_code = &code;  // never converted
  segmentation.authority_code_count = 1;
  const SegmentationResult zones = ConvertSegmentationResult(segmentation);
  std::vector<std::string> keys;
  for (const auto& zone : zones) keys.push_back(zone.first);
  EXPECT_EQ(keys, (std::vector<std::string>{"authority_0", "authority_1", "authority_2",
                                            "surname_0"}));
  ExpectQuad(zones.at("authority_2"), Rect(10, 100, 300, 30));
  ExpectQuad(zones.at("surname_0"), Rect(5, 6, 7, 8));
  segmentation.authority = nullptr;  // the record does not own the arrays
  segmentation.surname = nullptr;
  segmentation.authority_code = nullptr;
}

TEST(PassportConvertImage, CopiesRowsOfEveryStride) {
  // The padding makes each row's stride wider than 13 * 3 bytes, so a copy that ignored the stride
  // would shift later rows.
  const TestImage source = TestImage::Random(TYP_UINT8, 13, 7, 3, /*pad=*/5);
  PassportImage view;
  view.data = source.img.pScan0;
  view.width = 13;
  view.height = 7;
  view.stride = source.img.stride;
  view.channels = 3;
  const std::vector<uint8_t> expected = Pixels(source.img.pScan0, 13, 7, source.img.stride, 3);
  // Both overloads, one from a PassportImage view and one from a RaxImage pointer, must produce an
  // owned deep copy with the same pixels.
  for (const Image& copy : {ConvertImage(view), ConvertImage(&source.img)}) {
    EXPECT_TRUE(copy.owns_data);
    EXPECT_NE(copy.data, source.img.pScan0);
    EXPECT_EQ(copy.width, 13);
    EXPECT_EQ(copy.height, 7);
    EXPECT_EQ(copy.channels, 3);
    EXPECT_EQ(Pixels(copy), expected);
  }
  // A negative width makes wrapping the buffer fail. The runtime_error text carries the failing
  // call, so the test matches a substring of it.
  view.width = -1;
  EXPECT_NE(ErrorOf<std::runtime_error>([&] { ConvertImage(view); })
                .find("WrapAlignedBufferWithRaxImage( &input_wrap, image.data"),
            std::string::npos);
}

// Field images are copies of their rectangle of the spread; the vertical
// series and number is turned upright, a quarter turn anticlockwise.
TEST(PassportExtractFieldImage, CutsAndTurnsTheNumber) {
  const TestImage spread =
      TestImage::Random(TYP_UINT8, kFullDocumentWidth, kFullDocumentHeight, 3, /*pad=*/4);
  // Reads one byte of the source spread: row y, column x, channel c, with three channels per
  // pixel.
  const auto at = [&](int x, int y, int c) {
    return spread.img.pScan0[static_cast<int64_t>(y) * spread.img.stride + x * 3 + c];
  };

  ImageField number;
  // The rectangle is 125 wide and 500 tall. After the quarter turn, output pixel (x, y) equals
  // source (1044 - y, 120 + x). So output (0, 0) comes from source (1044, 120), and output (499,
  // 124) from source (920, 619).
  ExtractFieldImage("number", vl::rect2<int>(920, 120, 125, 500), &spread.img, number);
  EXPECT_EQ(number.name, "number");
  EXPECT_TRUE(number.accepted);
  EXPECT_DOUBLE_EQ(number.confidence, 1.0);
  ASSERT_EQ(number.image.width, 500);
  ASSERT_EQ(number.image.height, 125);
  int wrong = 0;
  for (int y = 0; y < 125; ++y)
    for (int x = 0; x < 500; ++x)
      for (int c = 0; c < 3; ++c)
        wrong += number.image.data[static_cast<int64_t>(y) * number.image.stride + x * 3 + c] !=
                 at(920 + 124 - y, 120 + x, c);
  EXPECT_EQ(wrong, 0);

  ImageField surname;
  // Fields other than the number are copied unturned. The reference rows start at byte offset 785
  // * stride + 365 * 3 of the spread.
  ExtractFieldImage("surname", vl::rect2<int>(365, 785, 590, 150), &spread.img, surname);
  ASSERT_EQ(surname.image.width, 590);
  ASSERT_EQ(surname.image.height, 150);
  EXPECT_EQ(Pixels(surname.image),
            Pixels(&spread.img.pScan0[785 * static_cast<int64_t>(spread.img.stride) + 365 * 3],
                   590, 150, spread.img.stride, 3));

  ImageField untouched;
  EXPECT_NE(ErrorOf<std::runtime_error>([&] {
              // The region call refuses this rectangle, so ExtractFieldImage throws. The output
              // field's image data must stay null.
              ExtractFieldImage("name", vl::rect2<int>(1000, 0, 100, 10), &spread.img, untouched);
            }).find("GetRaxImageRegion(&fieldImage, resultImage"),
            std::string::npos);
  EXPECT_EQ(untouched.image.data, nullptr);
}

TEST(PassportSpreadGeometry, AngleAndUnionAtAngle) {
  // The angle is the one a rectangle is turned by.
  for (double a : {0.0, 0.035, -0.3, 1.2}) {
    SCOPED_TRACE(a);
    // The recovered angle keeps its sign and holds up to 1.2 radians.
    EXPECT_NEAR(QuadrangleAngle(TurnedBy(Rect(100, 50, 400, 300), a)), a, 1e-12);
  }
  // Two axis-parallel pages turned together unite into their turned
  // bounding box: (0, 0) to (12, 9) before the turn.
  const double a = 0.3;
  // The 10 x 4 page at the origin and the 10 x 5 page at (2, 4) unite into the box from (0, 0) to
  // (12, 9). Its turned corners are (0, 0), (12c, -12s), (12c + 9s, 9c - 12s) and (9s, 9c).
  const Quad united = UniteAtAngle(TurnedBy(Rect(0, 0, 10, 4), a),
                                   TurnedBy(Quad(Pt(2, 4), Pt(12, 4), Pt(12, 9), Pt(2, 9)), a), a);
  const double c = std::cos(a), s = std::sin(a);
  ExpectQuad(united, Quad(Pt(0, 0), Pt(12 * c, -12 * s), Pt(12 * c + 9 * s, 9 * c - 12 * s),
                          Pt(9 * s, 9 * c)),
             1e-9);
}

class PassportReporterTest : public ::testing::Test {
 protected:
  // Copies each option into fresh settings, then has the reporter read them.
  void Options(const std::map<std::string, std::string>& options) {
    SessionSettingsImpl settings;
    for (const auto& o : options) settings.GetOptions()[o.first] = o.second;
    reporter.ReadOptions(settings);
  }
  // The size requests the reporter answers a match with.
  std::vector<std::pair<int, int>> Matched(const char* type, double score, const Quad& quad) {
    // There is one slot per zone index, and a size left at 0 x 0 means that zone is not requested.
    PassportSize sizes[6] = {};
    reporter.DocumentMatched(Match(type, score, quad), sizes);
    std::vector<std::pair<int, int>> requested;
    for (const PassportSize& size : sizes) requested.push_back({size.width, size.height});
    return requested;
  }
  // A portrait (zone 4) and a signature (zone 5) of 4 x 3 and 2 x 2 grey
  // pixels, plus a data zone image that is not taken.
  void ExtractImages(uint8_t grey) {
    // 64 bytes covers the largest image, 3 rows at stride 8. All three zones share this one
    // buffer.
    pixels.assign(64, grey);
    PassportImage images[6];
    // Zone 2 is supplied as well, but the reporter must keep only the portrait and the signature.
    for (int z : {2, 4, 5}) {
      images[z].data = pixels.data();
      images[z].width = z == 4 ? 4 : 2;
      images[z].height = z == 4 ? 3 : 2;
      images[z].stride = 8;
      images[z].channels = 1;
    }
    reporter.ImagesExtracted(images);
  }

  HostReporter host;
  Reporter reporter{&host};
  std::vector<uint8_t> pixels;
};

// Six zero sizes, the answer to a match that requests no zone image.
const std::vector<std::pair<int, int>> kNothing(6, {0, 0});

std::vector<std::pair<int, int>> Requested(int zone, int width, int height) {
  std::vector<std::pair<int, int>> sizes = kNothing;
  sizes[static_cast<size_t>(zone)] = {width, height};
  return sizes;
}

// The host hears matches and zones in the turned picture's coordinates;
// the pages kept for the spread stay in the region's.
TEST_F(PassportReporterTest, ForwardsStagesInPictureCoordinates) {
  // With this origin, forwarded quads shift by (30, 40). The match at (0, 0) reaches the host at
  // (30, 40), and the authority line at (10, 20) reaches it at (40, 60).
  reporter.SetRoiOrigin(30, 40);
  // No options were read, so the match requests no portrait or signature.
  EXPECT_EQ(Matched("page2", 0.9, Rect(0, 0, 1000, 700)), kNothing);
  ASSERT_EQ(host.matches.size(), 1u);
  ASSERT_EQ(host.matches[0].size(), 1u);
  EXPECT_EQ(host.matches[0][0].template_type, "page2");
  ExpectQuad(host.matches[0][0].quadrangle, Rect(30, 40, 1000, 700));

  PassportQuadrangle authority(Rect(10, 20, 300, 30));
  PassportSegmentationResult segmentation;
  segmentation.authority = &authority;
  segmentation.authority_count = 1;
  reporter.DocumentSegmented(segmentation);
  segmentation.authority = nullptr;
  ASSERT_EQ(host.segmentations.size(), 1u);
  ExpectQuad(host.segmentations[0][0].at("authority_0"), Rect(40, 60, 300, 30));

  PassportResult result;
  SetText(result.authority, "ОВД");
  // The first flag becomes IsTerminal in CurrentResult. The snapshot itself adds no host call.
  reporter.SnapshotProcessed(result, true, false);
  EXPECT_EQ(host.calls, "matched segmented ");  // the session reports the result
  RecognitionResult current = reporter.CurrentResult();
  EXPECT_TRUE(current.IsTerminal());
  EXPECT_EQ(current.GetStringField("authority").GetUtf8Value(), "ОВД");
  ASSERT_EQ(current.GetMatchResults().size(), 1u);
  ExpectQuad(current.GetMatchResults()[0].quadrangle, Rect(30, 40, 1000, 700));
  ExpectQuad(current.GetSegmentationResults().at(0).at("authority_0"), Rect(40, 60, 300, 30));
  const auto pages = reporter.GetPageQuadrangles();
  ASSERT_EQ(pages.count("page2"), 1u);
  // The page is handed back unshifted, in region coordinates.
  ExpectQuad(pages.at("page2"), Rect(0, 0, 1000, 700));
  EXPECT_TRUE(reporter.GetPageQuadrangles().empty());  // each page once

  // A rejected snapshot keeps the fields, not the matches or zones.
  reporter.SnapshotRejected();
  // Rejection is forwarded as a host call. The held matches and zones are dropped, while the
  // authority text stays.
  EXPECT_EQ(host.calls, "matched segmented rejected ");
  current = reporter.CurrentResult();
  EXPECT_TRUE(current.GetMatchResults().empty());
  EXPECT_TRUE(current.GetSegmentationResults().empty());
  EXPECT_EQ(current.GetStringField("authority").GetUtf8Value(), "ОВД");
}

TEST_F(PassportReporterTest, RequestsPortraitAndSignatureOnlyWhenAsked) {
  struct Case {
    const char* name;
    std::map<std::string, std::string> options;
    const char* type;
    std::vector<std::pair<int, int>> requested;
  };
  // A portrait is requested only for page 3, at 240 x 320 in zone 4, and a signature only for page
  // 2, at 310 x 110 in zone 5. The option must be exactly "true" and the type must match exactly,
  // so a trailing space requests nothing.
  const Case cases[] = {
      {"no options", {}, "page3", kNothing},
      {"photo on page 3", {{"extractPhoto", "true"}}, "page3", Requested(4, 240, 320)},
      {"photo not on page 2", {{"extractPhoto", "true"}}, "page2", kNothing},
      {"signature on page 2", {{"extractSignature", "true"}}, "page2", Requested(5, 310, 110)},
      {"only exactly true", {{"extractPhoto", "True"}, {"extractSignature", "1"}}, "page3",
       kNothing},
      {"another page", {{"extractPhoto", "true"}, {"extractSignature", "true"}}, "page3 ",
       kNothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case uses a new reporter without a host, so no options or pages carry over between
    // cases.
    Reporter fresh(nullptr);
    SessionSettingsImpl settings;
    for (const auto& o : c.options) settings.GetOptions()[o.first] = o.second;
    fresh.ReadOptions(settings);
    PassportSize sizes[6] = {};
    fresh.DocumentMatched(Match(c.type, 0.9, Rect(0, 0, 1000, 700)), sizes);
    std::vector<std::pair<int, int>> requested;
    for (const PassportSize& size : sizes) requested.push_back({size.width, size.height});
    EXPECT_EQ(requested, c.requested);
  }
}

// Once a portrait is held, only a better page 3 replaces the page.
TEST_F(PassportReporterTest, PageScoresDecideOnceAPortraitIsHeld) {
  struct Case {
    double second;
    bool replaced;
  };
  // The held page 3 scores 0.7. A second match at 0.6 or 0.7 leaves it in place, and only 0.8
  // replaces it and requests the portrait again.
  for (const Case& c : {Case{0.6, false}, Case{0.7, false}, Case{0.8, true}}) {
    SCOPED_TRACE(c.second);
    reporter.Reset();
    Options({{"extractPhoto", "true"}});
    EXPECT_EQ(Matched("page3", 0.7, Rect(0, 0, 1000, 700)), Requested(4, 240, 320));
    // Supplies the portrait that the score rule then protects.
    ExtractImages(90);
    EXPECT_EQ(Matched("page3", c.second, Rect(10, 10, 1000, 700)),
              c.replaced ? Requested(4, 240, 320) : kNothing);
    const auto pages = reporter.GetPageQuadrangles();
    ASSERT_EQ(pages.count("page3"), 1u);
    ExpectQuad(pages.at("page3"), c.replaced ? Rect(10, 10, 1000, 700) : Rect(0, 0, 1000, 700));
  }
  // Without a portrait held every page 3 is taken, whatever its score.
  Reporter plain(nullptr);
  PassportSize sizes[6] = {};
  plain.DocumentMatched(Match("page3", 0.7, Rect(0, 0, 1000, 700)), sizes);
  plain.DocumentMatched(Match("page3", 0.6, Rect(5, 5, 1000, 700)), sizes);
  ExpectQuad(plain.GetPageQuadrangles().at("page3"), Rect(5, 5, 1000, 700));
}

TEST_F(PassportReporterTest, KeepsOnlyPortraitAndSignature) {
  ExtractImages(77);
  PassportResult result;
  reporter.SnapshotProcessed(result, false, false);
  const RecognitionResult current = reporter.CurrentResult();
  const auto& images = current.GetImageFields();
  ASSERT_EQ(images.size(), 2u);
  const ImageField& photo = images.at("photo");
  EXPECT_EQ(photo.name, "photo");
  EXPECT_TRUE(photo.accepted);
  EXPECT_DOUBLE_EQ(photo.confidence, 1.0);
  EXPECT_EQ(photo.image.width, 4);
  EXPECT_EQ(photo.image.height, 3);
  // 4 x 3 pixels of value 77 give 12 bytes once the stride padding is skipped.
  EXPECT_EQ(Pixels(photo.image), std::vector<uint8_t>(12, 77));
  EXPECT_EQ(images.at("signature").image.width, 2);

  // An image without pixels leaves the one held.
  PassportImage none[6];
  // Default-built images, which the comment above says carry no pixels. The held portrait and
  // signature must survive them.
  reporter.ImagesExtracted(none);
  reporter.SnapshotProcessed(result, false, false);
  EXPECT_EQ(reporter.CurrentResult().GetImageFields().size(), 2u);

  // A new stream starts without the last document's portrait and signature.
  reporter.Reset();
  // Reset drops the held images before the next snapshot.
  reporter.SnapshotProcessed(result, false, false);
  EXPECT_TRUE(reporter.CurrentResult().GetImageFields().empty());
}

// A page that yielded nothing is left out of the spread: page 2 without an
// authority, page 3 without any accepted personal field.
TEST_F(PassportReporterTest, PagesThatYieldNothingAreWithdrawn) {
  struct Case {
    const char* name;
    const char* authority;
    bool gender_accepted;
    std::vector<std::string> pages;
  };
  const Case cases[] = {
      {"both yield", "ОВД", true, {"full_document", "page2", "page3"}},
      {"no authority", "", true, {"page3"}},
      {"nothing accepted on page 3", "ОВД", false, {"page2"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    reporter.Reset();
    Matched("page2", 0.9, Rect(0, 0, 1000, 700));
    Matched("page3", 0.8, Rect(0, 700, 1000, 700));
    PassportResult result;
    SetText(result.authority, c.authority);
    // A refused field does not count as page 3 yielding, while an accepted gender does.
    SetText(result.surname, "ИВАНОВ", false);  // read, not accepted
    SetText(result.gender, "ЖЕН.", c.gender_accepted);
    // The pages are withdrawn while the snapshot is processed, and GetPageQuadrangles then
    // reflects that.
    reporter.SnapshotProcessed(result, false, false);
    std::vector<std::string> pages;
    for (const auto& page : reporter.GetPageQuadrangles()) pages.push_back(page.first);
    EXPECT_EQ(pages, c.pages);
  }
}

// A page quadrangle that is not convex and clockwise cannot be warped: it is
// no page for this frame, and the snapshot goes on.
TEST_F(PassportReporterTest, UnwarpablePageIsNotTaken) {
  Options({{"extractPhoto", "true"}});
  const Quad anticlockwise(Pt(0, 0), Pt(0, 700), Pt(1000, 700), Pt(1000, 0));
  // Its corners are collinear and one repeats, so it encloses no area.
  const Quad flat(Pt(0, 0), Pt(500, 0), Pt(1000, 0), Pt(0, 0));
  for (const Quad& quad : {anticlockwise, flat}) {
    // Even with extractPhoto set, nothing is requested for a page that is not taken.
    EXPECT_EQ(Matched("page3", 0.9, quad), kNothing);
    EXPECT_TRUE(reporter.GetPageQuadrangles().empty());
  }
  // Each match still reaches the host, even though neither page was taken.
  EXPECT_EQ(host.calls, "matched matched ");
}

// The pages of one spread lie at the same angle: they form the whole spread
// when their angles differ by at most 0.1, at their mean angle.
TEST_F(PassportReporterTest, SpreadFormsFromPagesAtTheSameAngle) {
  struct Case {
    double a2, a3;
    bool formed;
  };
  // The angle differences are 0.01, 0.01, 0, 0.6 and 0.12 against a limit of 0.1, so the last two
  // cases form no spread.
  const Case cases[] = {{0.04, 0.03, true},  {0.08, 0.07, true},  {0.3, 0.3, true},
                        {0.3, -0.3, false},  {0.0, 0.12, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.a2) + " " + std::to_string(c.a3));
    reporter.Reset();
    const Quad page2 = TurnedBy(Rect(100, 100, 1000, 700), c.a2);
    const Quad page3 = TurnedBy(Rect(100, 800, 1000, 700), c.a3);
    Matched("page2", 0.9, page2);
    Matched("page3", 0.8, page3);
    const auto pages = reporter.GetPageQuadrangles();
    EXPECT_EQ(pages.count("page2"), 1u);
    EXPECT_EQ(pages.count("page3"), 1u);
    ASSERT_EQ(pages.count("full_document"), c.formed ? 1u : 0u);
    if (!c.formed) continue;
    const double mean = (c.a2 + c.a3) / 2;
    EXPECT_NEAR(QuadrangleAngle(pages.at("full_document")), mean, 1e-9);
    // The spread must equal the union of both pages taken at their mean angle.
    ExpectQuad(pages.at("full_document"), UniteAtAngle(page2, page3, mean));
  }
  // Pages turned together: their spread is the turned outline of both.
  reporter.Reset();
  // Pages stacked 700 + 700 high at one angle unite into a single 1000 x 1400 rectangle turned by
  // that angle. The looser tolerance allows for rounding in the cosines.
  Matched("page2", 0.9, TurnedBy(Rect(100, 100, 1000, 700), 0.05));
  Matched("page3", 0.8, TurnedBy(Rect(100, 800, 1000, 700), 0.05));
  ExpectQuad(reporter.GetPageQuadrangles().at("full_document"),
             TurnedBy(Rect(100, 100, 1000, 1400), 0.05), 1e-6);
}

// A page scored 0 or less is taken but not handed out; it waits until a
// later match scores above 0.
TEST_F(PassportReporterTest, PagesScoredZeroStayPending) {
  Matched("page2", 0.0, Rect(0, 0, 1000, 700));
  EXPECT_TRUE(reporter.GetPageQuadrangles().empty());
  // Page 2, scored 0, is still withheld after a page 3 scored 0.5, so only page 3 comes out and no
  // full_document forms.
  Matched("page3", 0.5, Rect(0, 700, 1000, 700));
  const auto pages = reporter.GetPageQuadrangles();
  EXPECT_EQ(pages.size(), 1u);
  EXPECT_EQ(pages.count("page3"), 1u);
}

}  // namespace
