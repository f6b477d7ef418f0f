// A scanner whose every answer the test sets, and which logs each call.
#pragma once

#include <QClipboard>
#include <QGuiApplication>
#include <QImage>
#include <QString>
#include <QStringList>

#include "app/scanner.h"

namespace app_test {

class FakeScanner : public Scanner {
 public:
  // What the next calls answer.
  bool open_ok = true, resolution_ok = true, acquire_ok = true, close_ok = true;
  QImage page;  // put on the clipboard by a successful acquisition
  QStringList calls;
  QWidget* last_window = nullptr;

  void ChooseSource(QWidget* window) override {
    last_window = window;
    calls << "choose";
  }
  void HideSourceUi(bool hide) override { calls << QString("hide %1").arg(hide); }
  bool OpenDefaultSource() override {
    calls << "open";
    return open_ok;
  }
  bool SetResolution(int dpi) override {
    calls << QString("resolution %1").arg(dpi);
    return resolution_ok;
  }
  bool AcquireToClipboard(QWidget* window, unsigned pixel_types) override {
    last_window = window;
    calls << QString("acquire %1").arg(pixel_types);
    if (acquire_ok) QGuiApplication::clipboard()->setImage(page, QClipboard::Clipboard);
    return acquire_ok;
  }
  bool CloseSource() override {
    calls << "close";
    return close_ok;
  }
};

}  // namespace app_test
