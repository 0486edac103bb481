// While the evidence file is being written, other programs (a viewer, a
// collector picking it up) may open it to read and to write.
#include <gtest/gtest.h>

#include <fstream>

#include "platform/file.h"
#include "platform/test_fs.h"

namespace platform {
namespace {

TEST(FileSharingTest, OthersMayReadAndWriteWhileItIsOpen) {
  testfs::TempDir dir;
  std::string path = dir / "shared.json";
  File f;
  std::string err;
  ASSERT_TRUE(createExclusive(path, &f, &err)) << err;
  ASSERT_EQ(writeFile(f, "first\n", &err), 6u) << err;

  {
    std::ifstream reader(path, std::ios::binary);
    ASSERT_TRUE(reader.is_open()) << "a reader was refused while the file is open";
    std::string line;
    std::getline(reader, line);
    EXPECT_EQ(line, "first");
  }
  {
    std::fstream writer(path, std::ios::binary | std::ios::in | std::ios::out);
    ASSERT_TRUE(writer.is_open()) << "a writer was refused while the file is open";
    writer.seekp(0, std::ios::end);
    writer << "other\n";
    EXPECT_TRUE(writer.good());
  }

  // Our handle writes at its own position, which is where "first\n" ended.
  EXPECT_EQ(writeFile(f, "again\n", &err), 6u) << err;
  closeFile(f);
  EXPECT_EQ(testfs::readFile(path), "first\nagain\n");
}

}  // namespace
}  // namespace platform
