// The scanner as the main window sees it: six operations that pick a source,
// open it, set it up, bring one page onto the system clipboard and close it.
// The window never talks to a scanner library directly, so a test can put a
// scripted scanner in its place.
#pragma once

#include <memory>

class QWidget;

class Scanner {
 public:
  // Bit of the pixel-type mask that allows RGB pages.
  static constexpr unsigned kPixelTypeRgb = 4;

  virtual ~Scanner() = default;

  // Shows the list of sources over `window`; the one the user picks becomes
  // the default source. Cancelling changes nothing.
  virtual void ChooseSource(QWidget* window) = 0;
  // With `hide` true, later acquisitions run without the source's own dialog.
  virtual void HideSourceUi(bool hide) = 0;
  // Opens the default source. False when no source can be opened.
  virtual bool OpenDefaultSource() = 0;
  // Sets the horizontal and the vertical resolution of the open source.
  // False unless both now are `dpi`.
  virtual bool SetResolution(int dpi) = 0;
  // Transfers one page from the open source, in one of the pixel types of
  // `pixel_types` only, and puts it on the system clipboard in place of its
  // contents. False when no page was transferred (the clipboard then keeps
  // what it had).
  virtual bool AcquireToClipboard(QWidget* window, unsigned pixel_types) = 0;
  // Closes the open source, stopping a transfer still running. False when no
  // source was open.
  virtual bool CloseSource() = 0;
};

// The scanner of this platform: SANE's devices. Nothing is probed before the
// first operation that needs the device list.
std::unique_ptr<Scanner> CreateSaneScanner();
