// The scanner over SANE: the default source is the device the user chose,
// or SANE's first device; pages are read as 8-bit RGB, from one interleaved
// frame or from three single-colour frames.
#include <pthread.h>
#include <sane/sane.h>
#include <sane/saneopts.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QInputDialog>
#include <QString>
#include <QStringList>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "app/scanner.h"

namespace {

// A page larger than this is refused rather than held in memory: far above
// an A3 page at 600 dots per inch in 16-bit RGB.
constexpr int64_t kMaxPageBytes = int64_t{1} << 30;

// Backends read a frame on a thread of their own and, once they have handed
// out its last byte, cancel that thread asynchronously, often while it is
// exiting. glibc loads its unwinder the first time a thread exits or is
// cancelled, under the dynamic loader's lock: a cancel landing during that
// load ends the thread with the lock held, and the program hangs at its next
// library load or cancel. A thread that has exited before SANE starts leaves
// the unwinder loaded for good.
void LoadThreadUnwinder() {
  static std::once_flag once;
  std::call_once(once, [] {
    pthread_t thread;
    if (pthread_create(&thread, nullptr, [](void*) -> void* { pthread_exit(nullptr); },
                       nullptr) == 0)
      pthread_join(thread, nullptr);
  });
}

class SaneScanner : public Scanner {
 public:
  SaneScanner() = default;
  SaneScanner(const SaneScanner&) = delete;
  SaneScanner& operator=(const SaneScanner&) = delete;
  ~SaneScanner() override {
    CloseSource();
    if (initialised_) sane_exit();
  }

  void ChooseSource(QWidget* window) override {
    if (!Initialise()) return;
    const SANE_Device** devices = nullptr;
    if (sane_get_devices(&devices, SANE_FALSE) != SANE_STATUS_GOOD || !devices) return;
    QStringList items;
    std::vector<std::string> names;
    int current = 0;
    for (int i = 0; devices[i]; ++i) {
      const SANE_Device* d = devices[i];
      items << QString::fromUtf8("%1 %2 (%3)").arg(QString::fromUtf8(d->vendor),
                                                   QString::fromUtf8(d->model),
                                                   QString::fromUtf8(d->name));
      names.emplace_back(d->name);
      if (names.back() == default_source_) current = i;
    }
    bool ok = false;
    const QString chosen = QInputDialog::getItem(
        window, QCoreApplication::translate("ZorvekScan", "Выбор сканера"),
        QCoreApplication::translate("ZorvekScan", "Сканер:"), items, current, false, &ok);
    const int index = items.indexOf(chosen);
    if (ok && index >= 0) default_source_ = names[index];
  }

  // SANE devices never show a dialog of their own: acquisitions are always
  // without one, as this setting asks.
  void HideSourceUi(bool) override {}

  bool OpenDefaultSource() override {
    if (handle_) return true;
    if (!Initialise()) return false;
    // The empty name is SANE's first available device.
    return sane_open(default_source_.c_str(), &handle_) == SANE_STATUS_GOOD && handle_;
  }

  bool SetResolution(int dpi) override {
    if (!handle_) return false;
    const int both = FindOption(SANE_NAME_SCAN_RESOLUTION);
    if (both > 0) return SetNumber(both, dpi);
    const int x = FindOption(SANE_NAME_SCAN_X_RESOLUTION);
    const int y = FindOption(SANE_NAME_SCAN_Y_RESOLUTION);
    return x > 0 && y > 0 && SetNumber(x, dpi) && SetNumber(y, dpi);
  }

  bool AcquireToClipboard(QWidget* /*window*/, unsigned pixel_types) override {
    if (!handle_ || !(pixel_types & kPixelTypeRgb)) return false;
    const int mode = FindOption(SANE_NAME_SCAN_MODE);
    if (mode > 0 && !SetString(mode, SANE_VALUE_SCAN_MODE_COLOR)) return false;
    QImage page = ReadPage();
    sane_cancel(handle_);
    if (page.isNull()) return false;
    QGuiApplication::clipboard()->setImage(page, QClipboard::Clipboard);
    return true;
  }

  bool CloseSource() override {
    if (!handle_) return false;
    sane_cancel(handle_);
    sane_close(handle_);
    handle_ = nullptr;
    return true;
  }

 private:
  bool Initialise() {
    if (!initialised_) {
      LoadThreadUnwinder();
      SANE_Int version = 0;
      initialised_ = sane_init(&version, nullptr) == SANE_STATUS_GOOD;
    }
    return initialised_;
  }

  // The index of the active option of that name, or 0 (option 0 is the
  // option count, never a named one).
  int FindOption(const char* name) const {
    SANE_Int count = 0;
    if (sane_control_option(handle_, 0, SANE_ACTION_GET_VALUE, &count, nullptr) !=
        SANE_STATUS_GOOD)
      return 0;
    for (int i = 1; i < count; ++i) {
      const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, i);
      if (d && d->name && std::strcmp(d->name, name) == 0 && SANE_OPTION_IS_ACTIVE(d->cap))
        return i;
    }
    return 0;
  }

  // Sets an integer or fixed-point option and reads it back: a device that
  // rounds to a value of its own has not taken the one asked for.
  bool SetNumber(int option, int value) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, option);
    if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || d->size < static_cast<SANE_Int>(sizeof(SANE_Word)))
      return false;
    SANE_Word word;
    if (d->type == SANE_TYPE_INT)
      word = value;
    else if (d->type == SANE_TYPE_FIXED)
      word = SANE_FIX(value);
    else
      return false;
    // A vector option holds one value per element; all get the same.
    std::vector<SANE_Word> words(static_cast<size_t>(d->size) / sizeof(SANE_Word), word);
    if (sane_control_option(handle_, option, SANE_ACTION_SET_VALUE, words.data(), nullptr) !=
        SANE_STATUS_GOOD)
      return false;
    std::vector<SANE_Word> now(words.size(), 0);
    if (sane_control_option(handle_, option, SANE_ACTION_GET_VALUE, now.data(), nullptr) !=
        SANE_STATUS_GOOD)
      return false;
    return now == words;
  }

  bool SetString(int option, const char* value) {
    const SANE_Option_Descriptor* d = sane_get_option_descriptor(handle_, option);
    if (!d || !SANE_OPTION_IS_SETTABLE(d->cap) || d->type != SANE_TYPE_STRING ||
        d->size <= static_cast<SANE_Int>(std::strlen(value)))
      return false;
    std::vector<char> text(static_cast<size_t>(d->size), '\0');
    std::memcpy(text.data(), value, std::strlen(value));
    return sane_control_option(handle_, option, SANE_ACTION_SET_VALUE, text.data(), nullptr) ==
           SANE_STATUS_GOOD;
  }

  // Reads every frame of one page into an 8-bit RGB picture; null when the
  // device fails, sends no colour or sends something that does not fit.
  QImage ReadPage() {
    std::vector<uint8_t> planes[3];  // interleaved data goes into planes[0]
    SANE_Parameters first{};
    bool interleaved = false;
    for (int frame = 0;; ++frame) {
      if (frame >= 3 || sane_start(handle_) != SANE_STATUS_GOOD) return QImage();
      SANE_Parameters p;
      if (sane_get_parameters(handle_, &p) != SANE_STATUS_GOOD) return QImage();
      if (frame == 0) first = p;
      if ((p.depth != 8 && p.depth != 16) || p.pixels_per_line <= 0 ||
          p.pixels_per_line != first.pixels_per_line || p.depth != first.depth)
        return QImage();
      int plane = 0;
      switch (p.format) {
        case SANE_FRAME_RGB:
          if (frame != 0) return QImage();
          interleaved = true;
          break;
        case SANE_FRAME_RED: plane = 0; break;
        case SANE_FRAME_GREEN: plane = 1; break;
        case SANE_FRAME_BLUE: plane = 2; break;
        default:
          return QImage();  // grey or black-and-white: not an RGB page
      }
      const int channels = interleaved ? 3 : 1;
      if (int64_t{p.bytes_per_line} < int64_t{p.pixels_per_line} * channels * (p.depth / 8))
        return QImage();
      if (!ReadFrame(&planes[plane])) return QImage();
      if (p.last_frame) break;
    }
    return Assemble(planes, first, interleaved);
  }

  bool ReadFrame(std::vector<uint8_t>* data) {
    SANE_Byte chunk[1 << 16];
    for (;;) {
      SANE_Int length = 0;
      const SANE_Status status = sane_read(handle_, chunk, sizeof(chunk), &length);
      if (status == SANE_STATUS_EOF) return true;
      if (status != SANE_STATUS_GOOD || length < 0) return false;
      if (static_cast<int64_t>(data->size()) + length > kMaxPageBytes) return false;
      data->insert(data->end(), chunk, chunk + length);
    }
  }

  static QImage Assemble(const std::vector<uint8_t> (&planes)[3], const SANE_Parameters& p,
                         bool interleaved) {
    const int64_t bpl = p.bytes_per_line;
    int64_t lines = static_cast<int64_t>(planes[0].size()) / bpl;
    if (!interleaved)
      for (int c = 1; c < 3; ++c)
        lines = std::min(lines, static_cast<int64_t>(planes[c].size()) / bpl);
    if (lines <= 0 || lines > INT32_MAX) return QImage();
    const int bytes_per_sample = p.depth / 8;
    QImage image(p.pixels_per_line, static_cast<int>(lines), QImage::Format_RGB888);
    if (image.isNull()) return image;
    for (int y = 0; y < image.height(); ++y) {
      uint8_t* out = image.scanLine(y);
      for (int x = 0; x < image.width(); ++x)
        for (int c = 0; c < 3; ++c) {
          const uint8_t* sample =
              interleaved ? &planes[0][y * bpl + (int64_t{x} * 3 + c) * bytes_per_sample]
                          : &planes[c][y * bpl + int64_t{x} * bytes_per_sample];
          if (bytes_per_sample == 1) {
            out[x * 3 + c] = *sample;
          } else {
            uint16_t wide;  // 16-bit samples come in the host's byte order
            std::memcpy(&wide, sample, sizeof(wide));
            out[x * 3 + c] = static_cast<uint8_t>(wide >> 8);
          }
        }
    }
    return image;
  }

  bool initialised_ = false;
  SANE_Handle handle_ = nullptr;
  std::string default_source_;  // empty: SANE's first device
};

}  // namespace

std::unique_ptr<Scanner> CreateSaneScanner() { return std::make_unique<SaneScanner>(); }
