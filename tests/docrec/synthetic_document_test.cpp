// The synthetic card read end to end by the generic recogniser with real
// components: the dummy finder places the card, the zones are warped out of
// a cluttered frame, the text is segmented and read by the template model,
// the number post-processed and integrated, the face kept.
#include "tests/docrec/synthetic_document.h"

#include <cmath>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "docrec/recognizer_engine.h"

namespace zorvek_internal {
namespace {

using zv_test::TestImage;

class Recorder : public ResultReporterInterface {
 public:
  void SnapshotRejected() override { calls.push_back("rejected"); }
  void DocumentMatched(const std::vector<MatchResult>&) override { calls.push_back("matched"); }
  void DocumentSegmented(const std::vector<SegmentationResult>&) override {
    calls.push_back("segmented");
  }
  void SnapshotProcessed(const RecognitionResult&, bool terminal, bool final_result) override {
    calls.push_back(std::string("processed ") + (terminal ? "T" : "F") + (final_result ? "T" : "F"));
  }
  std::vector<std::string> calls;
};

// The corners of a box of the card in snapshot pixels.
vl::quad2<double> OnFrame(const vl::rect2<int>& box) {
  const vl::geo::ProjectiveTransform to_frame(synthetic_doc::CardQuad(), synthetic_doc::kCardWidth,
                                              synthetic_doc::kCardHeight, 0, 0);
  const double l = box.x, t = box.y, r = box.x + box.width, b = box.y + box.height;
  return vl::quad2<double>(to_frame.TransformPoint({l, t}), to_frame.TransformPoint({r, t}),
                           to_frame.TransformPoint({r, b}), to_frame.TransformPoint({l, b}));
}

void ExpectNear(const vl::quad2<double>& got, const vl::quad2<double>& want, double tolerance) {
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(got[i].x, want[i].x, tolerance) << "corner " << i;
    EXPECT_NEAR(got[i].y, want[i].y, tolerance) << "corner " << i;
  }
}

// Mean absolute difference of channel 0 of two pictures of one size.
double MeanDifference(const RaxImg& a, const RaxImg& b) {
  double sum = 0;
  for (int y = 0; y < a.height; ++y)
    for (int x = 0; x < a.width; ++x)
      sum += std::abs(int(a.pScan0[int64_t(y) * a.stride + x * a.channels]) -
                      int(b.pScan0[int64_t(y) * b.stride + x * b.channels]));
  return sum / (double(a.width) * a.height);
}

TEST(SyntheticDocument, ReadsTheCardEndToEndOverThreeFrames) {
  const ZorvekRecognizerEngine engine(synthetic_doc::EnginePath());
  Recorder recorder;
  auto session =
      engine.CreateSession(synthetic_doc::Settings(engine.GetDefaultSettings()), &recorder);
  const TestImage card = synthetic_doc::CardImage();

  // The second frame's readings agree with the first: the fields stop.
  const char* const kCalls[] = {"processed FF", "processed TT", "processed TT"};
  for (uint32_t frame_number = 0; frame_number < 3; ++frame_number) {
    SCOPED_TRACE(frame_number);
    const TestImage frame = synthetic_doc::FrameImage(frame_number + 1);
    recorder.calls.clear();
    const RecognitionResult r = session->ProcessSnapshot(&frame.img, synthetic_doc::kRoi);
    EXPECT_EQ(recorder.calls, (std::vector<std::string>{"matched", "segmented", kCalls[frame_number]}));

    // The template is found where the card lies, in snapshot pixels.
    EXPECT_EQ(r.GetDocumentType(), "card");
    ASSERT_EQ(r.GetMatchResults().size(), 1u);
    EXPECT_EQ(r.GetMatchResults()[0].template_type, "card_front");
    EXPECT_DOUBLE_EQ(r.GetMatchResults()[0].score, 1.0);
    ExpectNear(r.GetMatchResults()[0].quadrangle, synthetic_doc::CardQuad(), 1e-6);

    // The fields' boxes lie on the printed lines (the segmentator pads its
    // boxes by a few pixels).
    ASSERT_EQ(r.GetSegmentationResults().size(), 1u);
    const SegmentationResult& quads = r.GetSegmentationResults()[0];
    ASSERT_EQ(quads.count("number"), 1u);
    ASSERT_EQ(quads.count("name"), 1u);
    ExpectNear(quads.at("number"), OnFrame(synthetic_doc::kNumberBox), 8.0);
    ExpectNear(quads.at("name"), OnFrame(synthetic_doc::kNameBox), 8.0);

    // The texts as printed, the number in its post-processed layout.
    ASSERT_TRUE(r.HasStringField("number"));
    ASSERT_TRUE(r.HasStringField("name"));
    EXPECT_EQ(r.GetStringField("number").value.ToUtf8(), synthetic_doc::kNumberText);
    EXPECT_EQ(r.GetStringField("name").value.ToUtf8(), synthetic_doc::kName);
    for (const char* name : {"number", "name"}) {
      SCOPED_TRACE(name);
      EXPECT_TRUE(r.GetStringField(name).accepted);
      EXPECT_EQ(r.GetStringField(name).terminal, frame_number > 0);
    }
    EXPECT_EQ(r.IsTerminal(), frame_number > 0);

    // The face is kept: a bright block on the photo's dark ground.
    ASSERT_TRUE(r.HasImageField("photo"));
    const ImageField& photo = r.GetImageField("photo");
    EXPECT_TRUE(photo.accepted);
    const RaxImg* picture = photo.image.Get();
    ASSERT_NE(picture, nullptr);
    EXPECT_LE(picture->width, synthetic_doc::kPhotoZone.width);
    EXPECT_LE(picture->height, synthetic_doc::kPhotoZone.height);
    EXPECT_GT(picture->pScan0[int64_t(picture->height / 2) * picture->stride +
                              picture->width / 2 * picture->channels],
              200);

    // The template picture is the card again.
    ASSERT_TRUE(r.HasImageField("card_front"));
    const RaxImg* front = r.GetImageField("card_front").image.Get();
    ASSERT_EQ(front->width, synthetic_doc::kCardWidth);
    ASSERT_EQ(front->height, synthetic_doc::kCardHeight);
    EXPECT_LT(MeanDifference(*front, card.img), 8.0);
  }
}

// A four-channel frame reads as its first three channels; without the
// photo the expected "photo" is missing and the result never terminal,
// though both fields are; field pictures come only when asked for.
TEST(SyntheticDocument, OptionsAndChannelsOfTheRead) {
  const ZorvekRecognizerEngine engine(synthetic_doc::EnginePath());
  const TestImage rgb = synthetic_doc::FrameImage(4);
  TestImage rgba = TestImage::Filled(TYP_UINT8, rgb.img.width, rgb.img.height, 4, 0, 7);
  for (int y = 0; y < rgb.img.height; ++y)
    for (int x = 0; x < rgb.img.width; ++x)
      for (int c = 0; c < 3; ++c) rgba.Set<uint8_t>(x, y, c, rgb.At<uint8_t>(x, y, c));
  struct Case {
    const char* name;
    const TestImage* frame;
    std::map<std::string, std::string> options;
    bool photo, field_images;
  };
  const Case kCases[] = {
      {"four channels", &rgba, {}, true, false},
      {"no photo", &rgb, {{"extractPhoto", "false"}}, false, false},
      {"field pictures", &rgb, {{"extractFieldImages", "true"}}, true, true},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.name);
    RecognizerSessionSettings settings = synthetic_doc::Settings(engine.GetDefaultSettings());
    for (const auto& option : c.options) settings.options[option.first] = option.second;
    auto session = engine.CreateSession(settings, nullptr);
    RecognitionResult r;
    for (int frame = 0; frame < 2; ++frame)
      r = session->ProcessSnapshot(&c.frame->img, synthetic_doc::kRoi);
    EXPECT_EQ(r.GetStringField("number").value.ToUtf8(), synthetic_doc::kNumberText);
    EXPECT_EQ(r.GetStringField("name").value.ToUtf8(), synthetic_doc::kName);
    EXPECT_TRUE(r.GetStringField("number").terminal);
    EXPECT_TRUE(r.GetStringField("name").terminal);
    EXPECT_EQ(r.HasImageField("photo"), c.photo);
    EXPECT_EQ(r.IsTerminal(), c.photo);
    EXPECT_EQ(r.HasImageField("number_image"), c.field_images);
    EXPECT_EQ(r.HasImageField("name_image"), c.field_images);
  }
}

}  // namespace
}  // namespace zorvek_internal
