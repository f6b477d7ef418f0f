#include "passport/page_reader.h"

#include <gtest/gtest.h>
#include <tbb/parallel_for.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/passport/page_test_support.h"
#include "tests/support/memory_files.h"

namespace {

using psp_test::Fed;
using psp_test::g_page;
using namespace std::chrono_literals;

constexpr int kWidth = 300;
constexpr int kHeight = 200;  // the reading scale: line images are plain cuts

// A page of four lines in three fields: "pair" printed on lines 0 and 1,
// "one" on line 2, "two" on line 3. Each line reads as one cell, the letter
// 'A' + its zone index; the test scripts what happens inside a line task
// and inside a post-step, and which line fails.
class ScriptedPage : public psp::PageReader {
 public:
  ScriptedPage(const vl::yajl::Node& node, const vl::utils::FilePath& folder)
      : PageReader(Layout(), [] { return psp::CalendarDate{2020, 1, 1}; }) {
    Configure(node, folder, [](const Settings&) {});
  }

  int FillRecogitionResult(psp::RecognitionResult&) override { return 0; }

  std::function<void(int zone)> on_line;    // inside each line task
  std::function<void(int field)> on_post;   // inside each post-step
  int failing_zone = -1;
  std::mutex mutex;
  std::vector<int> lines_read;              // zone indexes, as the tasks read them
  std::vector<int> posted;                  // fields, as the post-steps ran

 private:
  static const psp::PageLayout& Layout() {
    using S = psp::SegmentationResult;
    static const psp::PageLayout layout{
        "ScriptedPage",
        "scripted",
        kHeight,
        {{"L0", "l0", "L0_INDEX", 0, 0},
         {"L1", "l1", "L1_INDEX", 0, 0},
         {"L2", "l2", "L2_INDEX", 1, 0},
         {"L3", "l3", "L3_INDEX", 2, 0}},
        {{"pair", "pairs", S::kSurnameLine, S::kSurnameChars},
         {"one", nullptr, S::kNameLine, S::kNameChars},
         {"two", nullptr, S::kPatronymicLine, S::kPatronymicChars}},
        {{"scripted", "slant"}}};
    return layout;
  }

  int ReadLine(vl::ocr::OcrString& out, vl::ocr::ConfidenceInfo&, int zone_index,
               const LineImage&) override {
    if (on_line) on_line(zone_index);
    {
      std::lock_guard<std::mutex> hold(mutex);
      lines_read.push_back(zone_index);
    }
    if (zone_index == failing_zone) return INTERNAL_ERROR;
    out.push_back(vl::ocr::OcrCell(vl::ocr::OcrCellVariant{uint16_t('A' + zone_index), 1.0, 0.0}));
    return 0;
  }

  void PostStep(int field, Readings& readings) override {
    posted.push_back(field);
    if (on_post) on_post(field);
    integrators_[static_cast<size_t>(field)]->AddString(readings[static_cast<size_t>(field)].text,
                                                        readings[static_cast<size_t>(field)].info,
                                                        1.0);
  }
};

std::string Component(const std::string& type, const std::string& settings = "{}") {
  return R"({"type": ")" + type + R"(", "settings": )" + settings + "}";
}

class PageReaderTest : public testing::Test {
 protected:
  void SetUp() override {
    psp_test::ResetPage();
    // The field-line recognisers are built but never read with.
    segm_test::Scripts()["none"] = [](const RaxImg*) { return segm_test::Variants(); };
    g_page.records["l0"] = drawn.Line(u"AB", 10, 20);
    g_page.records["l1"] = drawn.Line(u"CD", 10, 70);
    g_page.records["l2"] = drawn.Line(u"EF", 10, 120);
    g_page.records["l3"] = drawn.Line(u"GH", 10, 160);
    image = drawn.Image();

    const std::string reader =
        R"({"linesgm": )" + Component("psp_test_columns") + R"(, "ocrengine": )" +
        Component("test_scripted", R"({"script": "none"})") + "}";
    std::map<std::string, std::string> files = {
        {"cfg/tpl.json", R"({"type": "psp_test_copy", "width": 300, "height": 200})"},
        {"cfg/vsg.json", Component("psp_test_fixed")},
        {"cfg/reader.json", reader},
        {"cfg/hl.json", Component("dummy")},
        {"cfg/rej.json", Component("psp_test_verdict", R"({"name": "any"})")},
        {"cfg/deshear.json",
         R"({"obliqueness-detector": {"settings": {"min_angle_factor": 20, "max_angle_factor": 4}},
             "groups": {"scripted": {"settings": {"min_fields_count": 2}}}})"}};
    std::string node = R"({"data_segmentator": "vsg.json", "symdig_recognizer": "reader.json",
                           "date_recognizer": "reader.json", "symbol_highlighter": "hl.json",
                           "pspdeshearer": "deshear.json")";
    for (const char* field : {"pair", "one", "two"}) {
      const std::string f = field;
      files["cfg/int_" + f + ".json"] = Component("psp_test_log", R"({"name": ")" + f + R"("})");
      node += ", \"" + f + "_integrator\": \"int_" + f + ".json\", \"" + f +
              "_low_rejector\": \"rej.json\", \"" + f + "_high_rejector\": \"rej.json\"";
    }
    zv_test::MemoryFolder folder(files, "cfg");
    zv_test::Json json(node + "}");
    page = std::make_unique<ScriptedPage>(json.Root(), folder.path);

    zv_test::Json tpl_json(R"({"tpl_paths": ["tpl.json"]})");
    tpl = std::make_unique<psp::TplRecognizer>(tpl_json.Root(), folder.path);
    tpl->InitSession();
    vl::ocr::ConfidenceInfo info;
    ASSERT_EQ(tpl->Match(&image, info, nullptr, ""), 0);
  }

  int Read() { return page->RecognizeData(image, image, *tpl, 0, vl::ocr::ConfidenceInfo()); }

  // Whether another thread can take the page's lock (InitSession takes it)
  // within `wait`; the attempt finishes in `pending` either way.
  bool LockFree(std::chrono::milliseconds wait) {
    const std::shared_future<void> attempt =
        std::async(std::launch::async, [this] { page->InitSession(); }).share();
    {
      std::lock_guard<std::mutex> hold(pending_mutex);
      pending.push_back(attempt);
    }
    return attempt.wait_for(wait) == std::future_status::ready;
  }

  std::vector<Fed> Log(const std::string& name) {
    std::lock_guard<std::mutex> hold(g_page.mutex);
    return g_page.log[name];
  }

  psp_test::DrawnPage drawn{kWidth, kHeight};
  RaxImg image{};
  std::unique_ptr<ScriptedPage> page;
  std::unique_ptr<psp::TplRecognizer> tpl;
  std::mutex pending_mutex;
  std::vector<std::shared_future<void>> pending;
};

TEST_F(PageReaderTest, TasksRunWithoutTheLockAndPostStepsUnderItInTableOrder) {
  const std::thread::id caller = std::this_thread::get_id();
  std::atomic<int> tasks_marked{0}, tasks_with_free_lock{0};
  page->on_line = [&](int zone) {
    tasks_marked += psp::InsidePageLineTask() ? 1 : 0;
    tasks_with_free_lock += LockFree(60s) ? 1 : 0;
    // The first field finishes last, the last first.
    std::this_thread::sleep_for(std::chrono::milliseconds(zone == 3 ? 0 : 40 * (3 - zone)));
  };
  std::vector<bool> held_in_post, on_caller;
  page->on_post = [&](int) {
    EXPECT_FALSE(psp::InsidePageLineTask());
    on_caller.push_back(std::this_thread::get_id() == caller);
    // Held: the other thread waits until the call returns.
    held_in_post.push_back(!LockFree(50ms));
  };
  ASSERT_EQ(Read(), 0);
  for (auto& f : pending) f.get();

  EXPECT_EQ(tasks_marked.load(), 4);
  EXPECT_EQ(tasks_with_free_lock.load(), 4);
  EXPECT_EQ(page->posted, (std::vector<int>{0, 1, 2}));
  EXPECT_EQ(held_in_post, (std::vector<bool>{true, true, true}));
  EXPECT_EQ(on_caller, (std::vector<bool>{true, true, true}));
  EXPECT_FALSE(psp::InsidePageLineTask());
  // The two lines of the first field, merged in line order.
  EXPECT_EQ(Log("pair"), (std::vector<Fed>{{u"A B", 1.0}}));
  EXPECT_EQ(Log("one"), (std::vector<Fed>{{u"C", 1.0}}));
  EXPECT_EQ(Log("two"), (std::vector<Fed>{{u"D", 1.0}}));
}

TEST_F(PageReaderTest, AFailedLineEndsItsTaskAndSkipsEveryPostStep) {
  struct Case {
    const char* name;
    int failing_zone;
    std::vector<int> unread;  // lines the failure leaves unread
  };
  const Case cases[] = {
      {"first line of two", 0, {1}},
      {"a field of one line", 2, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    g_page.log.clear();
    page->posted.clear();
    page->lines_read.clear();
    page->failing_zone = c.failing_zone;
    // The other fields' tasks may or may not have started: they are
    // cancelled or run to their end, but nothing is integrated.
    EXPECT_EQ(Read(), INTERNAL_ERROR);
    EXPECT_TRUE(page->posted.empty());
    for (const char* field : {"pair", "one", "two"}) EXPECT_TRUE(Log(field).empty()) << field;
    for (int zone : c.unread)
      EXPECT_EQ(std::count(page->lines_read.begin(), page->lines_read.end(), zone), 0) << zone;
    psp::SegmentationResult segmentation;
    page->FillSegmentationResult(segmentation, psp_test::RectQuad({0, 0, kWidth, kHeight}));
    for (const auto& list : segmentation.lists) EXPECT_TRUE(list.empty());
    // The lock was released on the way out, and the page reads again.
    EXPECT_TRUE(LockFree(60s));
  }
  page->failing_zone = -1;
  EXPECT_EQ(Read(), 0);
  EXPECT_EQ(Log("two").size(), 1u);
}

TEST_F(PageReaderTest, CallersFromOuterTasksAreServedOrRefusedNeverBlocked) {
  constexpr int kCallers = 16;
  std::vector<int> results(kCallers, 1);
  page->on_line = [](int) { std::this_thread::sleep_for(1ms); };
  auto run = std::async(std::launch::async, [&] {
    tbb::parallel_for(0, kCallers, [&](int i) { results[static_cast<size_t>(i)] = Read(); });
  });
  if (run.wait_for(300s) != std::future_status::ready) {
    std::fprintf(stderr, "page reading from outer tasks did not finish: deadlock\n");
    std::_Exit(1);
  }
  run.get();
  int served = 0;
  for (int r : results) {
    EXPECT_TRUE(r == 0 || r == BAD_STATE) << r;
    served += r == 0 ? 1 : 0;
  }
  EXPECT_GE(served, 1);
  // Each served call integrated each field exactly once.
  for (const char* field : {"pair", "one", "two"})
    EXPECT_EQ(Log(field).size(), static_cast<size_t>(served)) << field;
}

TEST_F(PageReaderTest, ALineTaskThatTakesAPageLockStopsTheProgram) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  page->on_line = [this](int) { page->InitSession(); };
  EXPECT_DEATH(Read(), "");
}

}  // namespace
