/*
 * Text forms of three passport field values; each yields an empty string when its value is
 * unknown.
 */
#include "passport/psp_records.h"

#include <cstdio>

namespace psp {

std::string DateField::ToString() const {
  if (day <= 0 || month <= 0 || year <= 0) return std::string();
  char text[48];
  std::snprintf(text, sizeof(text), "%02d.%02d.%04d", day, month, year);
  return text;
}

std::string GenderField::ToString() const {
  switch (gender) {
    case 1:
      return "МУЖ.";
    case 2:
      return "ЖЕН.";
    default:
      return std::string();
  }
}

std::string CodeField::ToString() const {
  // Only both parts non-positive count as unknown: (0, 5) prints "000-005".
  if (first_part <= 0 && second_part <= 0) return std::string();
  char text[32];
  std::snprintf(text, sizeof(text), "%03d-%03d", first_part, second_part);
  return text;
}

}  // namespace psp
