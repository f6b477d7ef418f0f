#include <QApplication>
#include <QCoreApplication>

#include <clocale>

#include "app/zorvek_scan.h"

int main(int argc, char* argv[]) {
  QApplication application(argc, argv);
  // Qt has set every category from the user's locale; numbers are read and
  // written with a decimal point whatever it says.
  std::setlocale(LC_NUMERIC, "C");
  QCoreApplication::setOrganizationName("Varnok Labs");
  QCoreApplication::setApplicationName("Zorvek Scan Reader");

  auto* window = new ZorvekScan;
  window->show();
  const int code = application.exec();
  delete window;
  return code;
}
