/*
 * Tests the ZorvekInternal2Wrap conversions and ZorvekSession, the wrapper around a recogniser
 * session. ZorvekSession wraps the host's buffer as a picture, turns it when the orientation asks,
 * calls the recogniser, and converts its result and reporter calls. ScriptedSession stands in for
 * the recogniser: it answers from a fixture-owned Script and records the regions and picture sizes
 * it receives. Make builds a wrap::Reporter around the HostReporter and gives its pointer to the
 * scripted session. It then moves both into ZorvekSession together with the fixture's shared
 * SessionsWatcher, through which a later spawn can deactivate earlier sessions.
 */
#include "engine/adapters/zorvek_session.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "docrec/recognizer_engine.h"
#include "host_reporter.h"
#include "tests/support/error_of.h"
#include "tests/support/test_image.h"

namespace {

using namespace vl::zorvek;
using zv_test::ErrorOf;
using zv_test::HostReporter;
using zv_test::TestImage;
namespace wrap = ZorvekInternal2Wrap;
namespace internal = zorvek_internal;

// The cell's rectangle is fixed because only its variants matter to these tests.
vl::ocr::OcrCell Cell(std::vector<vl::ocr::OcrCellVariant> variants) {
  return vl::ocr::OcrCell(vl::rect2<int>(0, 0, 4, 6), std::move(variants));
}

TEST(ZorvekConversion, CharactersAreNormalisedClampedAndSorted) {
  struct Case {
    const char* name;
    std::vector<vl::ocr::OcrCellVariant> variants;
    std::vector<std::pair<char, double>> expected;  // best first
  };
  // Traced cases. 0.2 + 0.6 = 0.8 gives 0.25 and 0.75, best first. A zero sum keeps zeros in the
  // given order. A single 3.0 ends at 1.0. For -0.5 + 0.25 = -0.25 nothing is divided; -0.5 is
  // clamped to 0 and 0.25 stays, so 'B' comes first.
  const Case cases[] = {
      {"normalised", {{'A', 0.2, 0.0}, {'B', 0.6, 0.0}}, {{'B', 0.75}, {'A', 0.25}}},
      {"all zero kept", {{'A', 0.0, 0.0}, {'B', 0.0, 0.0}}, {{'A', 0.0}, {'B', 0.0}}},
      {"one above 1", {{'A', 3.0, 0.0}}, {{'A', 1.0}}},
      // A sum not above 0 is left as it is, then clamped into [0, 1].
      {"negative sum", {{'A', -0.5, 0.0}, {'B', 0.25, 0.0}}, {{'B', 0.25}, {'A', 0.0}}},
      {"no variant", {}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vl::ocr::OcrString string;
    string.push_back(Cell(c.variants));
    const std::vector<OcrChar> chars = wrap::ConvertOcrString(string);
    ASSERT_EQ(chars.size(), 1u);
    ASSERT_EQ(chars[0].variants.size(), c.expected.size());
    for (size_t i = 0; i < c.expected.size(); ++i) {
      EXPECT_EQ(chars[0].variants[i].character, c.expected[i].first) << i;
      EXPECT_DOUBLE_EQ(chars[0].variants[i].confidence, c.expected[i].second) << i;
    }
  }

  // The flag byte of each cell marks its own character only.
  vl::ocr::OcrString string;
  // The character is cast to uint16_t to build the variant from a plain char.
  for (char ch : {'1', '2', '3'}) string.push_back(Cell({{uint16_t(ch), 1.0, 0.0}}));
  string.flags[1] = vl::ocr::OcrString::doubtful;
  // An undefined bit is used to show that any non-zero flag byte marks the character.
  string.flags[2] = 0x08;  // any bit counts
  const std::vector<OcrChar> chars = wrap::ConvertOcrString(string);
  ASSERT_EQ(chars.size(), 3u);
  EXPECT_FALSE(chars[0].is_highlighted);
  EXPECT_TRUE(chars[1].is_highlighted);
  EXPECT_TRUE(chars[2].is_highlighted);
  for (const OcrChar& c : chars) EXPECT_FALSE(c.engine_mark);
}

TEST(ZorvekConversion, ImagesAreCopiedIntoOwnedBuffers) {
  // The source rows carry padding, so a copy that ignored the stride would read gap bytes. Only
  // the 15 pixel bytes of each row are compared.
  const TestImage source = TestImage::Random(TYP_UINT8, 5, 3, 3, /*pad=*/7, 3);
  const vl::utils::SimpleImage internal_image(source.img);
  const Image image = wrap::ConvertImage(internal_image);
  ASSERT_TRUE(image.owns_data);
  // A different address from the library image's buffer shows the pixels were copied, not
  // borrowed.
  EXPECT_NE(image.data, internal_image.Get()->pScan0);
  EXPECT_EQ(image.width, 5);
  EXPECT_EQ(image.height, 3);
  EXPECT_EQ(image.channels, 3);
  for (int y = 0; y < 3; ++y)
    for (int i = 0; i < 15; ++i)
      EXPECT_EQ(image.data[y * image.stride + i], source.Row(y)[i]) << y << "," << i;

  // An empty library image converts to an Image with null data rather than failing.
  EXPECT_EQ(wrap::ConvertImage(vl::utils::SimpleImage()).data, nullptr);

  // Only byte images convert; float and 16-bit pictures throw std::runtime_error.
  for (int type : {TYP_REAL32, TYP_UINT16}) {
    const vl::utils::SimpleImage other(TestImage::Random(type, 4, 4, 1).img);
    EXPECT_EQ(ErrorOf<std::runtime_error>([&] { wrap::ConvertImage(other); }),
              "Failed to convert image from internal to wrap: non-uint8_t image received");
  }
}

// A result with an accepted string field "42", a 2 x 2 photo and one match. Its corners are
// fractional, such as 10.5 and 80.25, so any rounding would show. The segmentation zone "data"
// reuses the match quadrangle.
internal::RecognitionResult InternalResult() {
  internal::RecognitionResult result;
  vl::ocr::OcrString digits;
  digits.push_back(Cell({{'4', 1.0, 0.0}}));
  digits.push_back(Cell({{'2', 1.0, 0.0}}));
  internal::StringField number("number", digits);
  number.accepted = true;
  number.confidence = 0.5;
  result.SetStringField("number", number);
  internal::ImageField photo("photo",
                             vl::utils::SimpleImage(TestImage::Random(TYP_UINT8, 2, 2, 1).img));
  photo.confidence = 0.25;
  result.SetImageField("photo", photo);
  internal::MatchResult match;
  match.template_type = "card_front";
  match.quadrangle = vl::quad2<double>({10.5, 20}, {110, 21}, {111, 80.25}, {9, 79});
  result.SetMatchResults({match});
  result.SetSegmentationResults({{{"data", match.quadrangle}}});
  result.SetDocumentType("card");
  result.SetIsTerminal(true);
  return result;
}

// Exact comparison, since the corners are expected to pass through unchanged.
void ExpectCorners(const Quadrangle& got, const vl::quad2<double>& expected) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(got.points[i].x, expected[i].x) << "corner " << i;
    EXPECT_EQ(got.points[i].y, expected[i].y) << "corner " << i;
  }
}

TEST(ZorvekConversion, ResultKeepsNamesTypeAndCorners) {
  const internal::RecognitionResult source = InternalResult();
  const RecognitionResult result = wrap::ConvertRecognitionResult(source);
  EXPECT_EQ(result.GetDocumentType(), "card");
  EXPECT_TRUE(result.IsTerminal());
  const StringField& number = result.GetStringField("number");
  EXPECT_EQ(number.name, "number");
  EXPECT_EQ(number.GetUtf8Value(), "42");
  EXPECT_TRUE(number.IsAccepted());
  EXPECT_EQ(number.confidence, 0.5);
  ASSERT_EQ(result.GetImageFields().count("photo"), 1u);
  const ImageField& photo = result.GetImageFields().at("photo");
  // The photo was never marked accepted in the source and stays so after conversion.
  EXPECT_FALSE(photo.accepted);
  EXPECT_EQ(photo.confidence, 0.25);
  EXPECT_EQ(photo.image.width, 2);
  ASSERT_EQ(result.GetMatchResults().size(), 1u);
  EXPECT_EQ(result.GetMatchResults()[0].template_type, "card_front");
  ExpectCorners(result.GetMatchResults()[0].quadrangle, source.GetMatchResults()[0].quadrangle);
  ASSERT_EQ(result.GetSegmentationResults().size(), 1u);
  ExpectCorners(result.GetSegmentationResults()[0].at("data"),
                source.GetMatchResults()[0].quadrangle);
}

// A recogniser session that answers what the test scripts: it reports
// through the adapter's reporter (also from its destructor, as a session
// that says goodbye would) and records what it was shown.
struct Script {
  // When set, the session reports a rejection and returns the result it already holds instead of
  // taking next.
  bool reject = false;  // report SnapshotRejected, keep the result
  // The result copied in and reported on each snapshot that is not rejected.
  internal::RecognitionResult next;
  std::vector<vl::rect2<int>> regions;
  // Width and height of each picture received, after any turn by the wrapper.
  std::vector<std::pair<int, int>> sizes;
  // Counts Reset calls.
  int resets = 0;
};

class ScriptedSession : public internal::ZorvekRecognizerSession {
 public:
  ScriptedSession(Script* script, internal::ResultReporterInterface* reporter)
      : script_(script), reporter_(reporter) {}
  // Reporting from the destructor means the reporter must still exist when the recogniser session
  // is destroyed. A ZorvekSession that freed the reporter first would make this call through a
  // dangling pointer.
  ~ScriptedSession() override { reporter_->SnapshotRejected(); }

  internal::RecognitionResult ProcessSnapshot(const RaxImg* snapshot,
                                              const vl::rect2<int>& roi) override {
    script_->regions.push_back(roi);
    script_->sizes.emplace_back(snapshot->width, snapshot->height);
    if (script_->reject) {
      reporter_->SnapshotRejected();
    } else {
      result_ = script_->next;
      reporter_->DocumentMatched(result_.GetMatchResults());
      reporter_->DocumentSegmented(result_.GetSegmentationResults());
    }
    // Sent on both paths. After a rejection it carries the earlier result, and both terminal flags
    // come from that result.
    reporter_->SnapshotProcessed(result_, result_.IsTerminal(), result_.IsTerminal());
    return result_;
  }
  void Reset() override {
    ++script_->resets;
    // Clears the held result, so a later rejected snapshot would return an empty one.
    result_ = internal::RecognitionResult();
  }

 private:
  Script* script_;
  internal::ResultReporterInterface* reporter_;
  internal::RecognitionResult result_;
};

class ZorvekSessionTest : public ::testing::Test {
 protected:
  // host may be null. The reporter's address is taken before the move, which keeps it valid inside
  // ZorvekSession. A timeout, when given, is passed as the "sessionTimeout" option string.
  std::unique_ptr<ZorvekSession> Make(HostReporter* host, const char* timeout = nullptr) {
    SessionSettingsImpl settings;
    if (timeout) settings.GetOptions()["sessionTimeout"] = timeout;
    auto reporter = std::make_unique<wrap::Reporter>(host);
    std::unique_ptr<internal::ZorvekRecognizerSession> session =
        std::make_unique<ScriptedSession>(&script_, reporter.get());
    return std::make_unique<ZorvekSession>(std::move(session), settings, host, std::move(reporter),
                                           watcher_);
  }
  RecognitionResult Snapshot(ZorvekSession& session, const Rectangle& roi,
                             ImageOrientation orientation = kOrientationUpright) {
    return session.ProcessSnapshot(
        picture_.img.pScan0, static_cast<uint32_t>(picture_.height() * picture_.img.stride),
        picture_.width(), picture_.height(), picture_.img.stride, 3, roi, orientation);
  }

  Script script_;
  // Shared by all sessions Make builds in a test, so DeactivateAll reaches each of them.
  std::shared_ptr<SessionsWatcher> watcher_ = std::make_shared<SessionsWatcher>();
  // A 40 x 30 three-channel picture.
  TestImage picture_ = TestImage::Random(TYP_UINT8, 40, 30, 3, 5);
};

TEST_F(ZorvekSessionTest, RejectedSnapshotReturnsTheRecognisersEarlierResult) {
  HostReporter host;
  auto session = Make(&host);
  script_.next = InternalResult();
  // A region away from the origin, so any offset the wrapper added or removed would show.
  const Rectangle roi(7, 5, 20, 12);  // away from the origin
  const RecognitionResult read = Snapshot(*session, roi);
  // The region reaches the recogniser as given and its quadrangles come back
  // unchanged: it already reports them in snapshot coordinates.
  ASSERT_EQ(script_.regions.size(), 1u);
  EXPECT_EQ(script_.regions[0], vl::rect2<int>(7, 5, 20, 12));
  ExpectCorners(read.GetMatchResults().at(0).quadrangle,
                script_.next.GetMatchResults()[0].quadrangle);
  ASSERT_EQ(host.matches.size(), 1u);
  ExpectCorners(host.matches[0].at(0).quadrangle, script_.next.GetMatchResults()[0].quadrangle);
  ASSERT_EQ(host.segmentations.size(), 1u);
  EXPECT_EQ(host.segmentations[0].at(0).count("data"), 1u);
  EXPECT_EQ(host.calls, "matched segmented processed(terminal) ");

  // A fresh HostReporter, so only the rejected snapshot's calls are recorded.
  host = HostReporter();
  script_.reject = true;
  const RecognitionResult rejected = Snapshot(*session, roi);
  EXPECT_EQ(host.calls, "rejected processed(terminal) ");
  // The rejected snapshot still returns "42", the result the recogniser kept from the first call.
  EXPECT_EQ(rejected.GetStringField("number").GetUtf8Value(), "42");
  ASSERT_EQ(host.results.size(), 1u);
  EXPECT_EQ(host.results[0].GetDocumentType(), "card");

  session->Reset();
  EXPECT_EQ(script_.resets, 1);
  // After Reset the scripted session holds an empty result, so nothing carries over.
  EXPECT_TRUE(Snapshot(*session, roi).GetStringFields().empty());
}

TEST_F(ZorvekSessionTest, TurnsThePictureAndKeepsTheSessionUsableAfterFailures) {
  HostReporter host;
  auto session = Make(&host);
  // A quarter turn swaps the sides: the 40 x 30 picture reaches the recogniser as 30 x 40.
  Snapshot(*session, Rectangle(0, 0, 30, 40), kOrientationQuarterTurn);
  ASSERT_EQ(script_.sizes.size(), 1u);
  EXPECT_EQ(script_.sizes[0], std::make_pair(30, 40));

  // A null buffer fails while being wrapped, before the recogniser is called.
  EXPECT_NE(ErrorOf<std::runtime_error>([&] {
              session->ProcessSnapshot(nullptr, 0, 40, 30, picture_.img.stride, 3,
                                       Rectangle(0, 0, 40, 30), kOrientationUpright);
            }).find("Failed to wrap image buffer: probably bad input data format"),
            std::string::npos);
  // A recogniser result that cannot be converted fails the snapshot only.
  internal::ImageField real("photo",
                            vl::utils::SimpleImage(TestImage::Random(TYP_REAL32, 2, 2, 1).img));
  // A float image field makes conversion fail after the recogniser has already run.
  script_.next.SetImageField("photo", real);
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Snapshot(*session, Rectangle(0, 0, 40, 30)); }),
            "Failed to convert image from internal to wrap: non-uint8_t image received");
  script_.next = InternalResult();
  EXPECT_EQ(Snapshot(*session, Rectangle(0, 0, 40, 30)).GetDocumentType(), "card");
  // Three sizes were recorded: the turned snapshot, the failed conversion and this one. The null
  // buffer never got that far.
  EXPECT_EQ(script_.sizes.size(), 3u);  // the wrap failure reached nothing
}

TEST_F(ZorvekSessionTest, TimeLimitAndInactiveSessions) {
  HostReporter host;
  auto first = Make(&host, "0.0004");  // 0 ms
  Snapshot(*first, Rectangle(0, 0, 40, 30));
  // Sleeping 3 ms makes sure the time limit has passed before the next snapshot.
  std::this_thread::sleep_for(std::chrono::milliseconds(3));
  host = HostReporter();
  // script_.next is still a default, non-terminal result here. So the terminal flag and the
  // "ended" call come from the time limit, not from the recogniser.
  EXPECT_TRUE(Snapshot(*first, Rectangle(0, 0, 40, 30)).IsTerminal());
  EXPECT_EQ(host.calls, "matched segmented ended processed(terminal) ");

  watcher_->DeactivateAll();  // as the next spawn does
  auto second = Make(nullptr);
  // After DeactivateAll both methods of the first session throw, naming the method and the session
  // type.
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { Snapshot(*first, Rectangle(0, 0, 40, 30)); }),
            "Called method of inactive session (ProcessSnapshot for session of type 'zorvek')");
  EXPECT_EQ(ErrorOf<std::runtime_error>([&] { first->Reset(); }),
            "Called method of inactive session (Reset for session of type 'zorvek')");
  // Without a host reporter the same snapshot simply returns.
  EXPECT_EQ(Snapshot(*second, Rectangle(0, 0, 40, 30)).GetDocumentType(), "");
}

}  // namespace
