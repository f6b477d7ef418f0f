/*
 * Writes a zip archive into a libzip memory buffer and returns its bytes. The map and pair
 * overloads make each entry a deflated, unencrypted member and call the vector form, the map one
 * in key order.
 */
#include "tests/support/zip_bundle.h"

#include <gtest/gtest.h>
#include <zip.h>

namespace zv_test {

std::string BuildZip(const std::vector<ZipMember>& members) {
  zip_error_t error;
  zip_error_init(&error);
  zip_source_t* buffer = zip_source_buffer_create(nullptr, 0, 0, &error);
  zip_t* archive = zip_open_from_source(buffer, ZIP_TRUNCATE, &error);
  EXPECT_NE(archive, nullptr);
  // Kept so that zip_close, which releases the archive's source, leaves the buffer readable
  // afterwards.
  zip_source_keep(buffer);
  for (const ZipMember& m : members) {
    if (!m.name.empty() && m.name.back() == '/') {
      EXPECT_GE(zip_dir_add(archive, m.name.c_str(), ZIP_FL_ENC_UTF_8), 0);
      continue;
    }
    // The member's bytes are not copied here but read at zip_close, so members must stay alive
    // until then.
    zip_source_t* data = zip_source_buffer(archive, m.data.data(), m.data.size(), 0);
    const zip_int64_t index = zip_file_add(archive, m.name.c_str(), data, ZIP_FL_ENC_UTF_8);
    EXPECT_GE(index, 0);
    zip_set_file_compression(archive, index, m.deflate ? ZIP_CM_DEFLATE : ZIP_CM_STORE, 9);
    if (m.password) zip_file_set_encryption(archive, index, ZIP_EM_AES_256, m.password);
  }
  EXPECT_EQ(zip_close(archive), 0);
  zip_stat_t stat;
  EXPECT_EQ(zip_source_stat(buffer, &stat), 0);
  EXPECT_EQ(zip_source_open(buffer), 0);
  // After closing, the buffer holds the finished archive, which is opened and read whole.
  std::string bytes(stat.size, '\0');
  EXPECT_EQ(zip_source_read(buffer, &bytes[0], stat.size), static_cast<zip_int64_t>(stat.size));
  zip_source_close(buffer);
  zip_source_free(buffer);
  zip_error_fini(&error);
  return bytes;
}

std::string BuildZip(const std::map<std::string, std::string>& members) {
  std::vector<ZipMember> all;
  for (const auto& m : members) all.push_back({m.first, m.second});
  return BuildZip(all);
}

std::string BuildZip(const std::vector<std::pair<std::string, std::string>>& members) {
  std::vector<ZipMember> all;
  for (const auto& m : members) all.push_back({m.first, m.second});
  return BuildZip(all);
}

}  // namespace zv_test
