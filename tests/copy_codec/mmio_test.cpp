// RIFF chunk I/O: sizes completed on ascend, the pad byte of an odd chunk, a
// chunk search from any offset, and files created anew only.
#include "platform/mmio/mmio.h"
#include "tests/copy_codec/codec_util.h"

namespace {

using namespace codec_test;

std::vector<char> Name(const std::string& s) {
  std::vector<char> v(s.begin(), s.end());
  v.push_back(0);
  return v;
}

TEST(Mmio, ChunksSizesPadAndSearch) {
  ScratchDir dir;
  auto name = Name(dir / "t.riff");
  HMMIO f = mmioOpenA(name.data(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_CREATENEW);
  ASSERT_NE(f, nullptr);
  MMCKINFO riff{}, a{}, b{};
  riff.fccType = mmioFOURCC('T', 'E', 'S', 'T');
  ASSERT_EQ(mmioCreateChunk(f, &riff, MMIO_CREATERIFF), 0u);
  a.ckid = mmioFOURCC('o', 'd', 'd', ' ');
  ASSERT_EQ(mmioCreateChunk(f, &a, 0), 0u);
  ASSERT_EQ(mmioWrite(f, "abc", 3), 3);
  ASSERT_EQ(mmioAscend(f, &a, 0), 0u);
  EXPECT_EQ(a.cksize, 3u);
  b.ckid = mmioFOURCC('e', 'v', 'e', 'n');
  ASSERT_EQ(mmioCreateChunk(f, &b, 0), 0u);
  ASSERT_EQ(mmioWrite(f, "wxyz", 4), 4);
  ASSERT_EQ(mmioAscend(f, &b, 0), 0u);
  ASSERT_EQ(mmioAscend(f, &riff, 0), 0u);

  // Search the second chunk from the first chunk's start, then write into it.
  ASSERT_EQ(mmioSeek(f, 12, SEEK_SET), 12);
  MMCKINFO find{};
  find.ckid = mmioFOURCC('e', 'v', 'e', 'n');
  ASSERT_EQ(mmioDescend(f, &find, nullptr, MMIO_FINDCHUNK), 0u);
  EXPECT_EQ(find.dwDataOffset, 12u + 8 + 4 + 8);
  EXPECT_EQ(find.cksize, 4u);
  ASSERT_EQ(mmioWrite(f, "W", 1), 1);
  find.ckid = mmioFOURCC('n', 'o', 'n', 'e');
  ASSERT_EQ(mmioSeek(f, 12, SEEK_SET), 12);
  EXPECT_EQ(mmioDescend(f, &find, &riff, MMIO_FINDCHUNK), UINT(MMIOERR_CHUNKNOTFOUND));
  ASSERT_EQ(mmioClose(f, 0), 0u);

  std::vector<uint8_t> bytes = ReadBytes(dir / "t.riff");
  const std::string want("RIFF\x1c\0\0\0TESTodd \x03\0\0\0abc\0even\x04\0\0\0Wxyz", 36);
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), want);

  // A file made anew: never over an existing file or through a link.
  EXPECT_EQ(mmioOpenA(name.data(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_CREATENEW), nullptr);
  ASSERT_EQ(symlink((dir / "elsewhere").c_str(), (dir / "link").c_str()), 0);
  auto link = Name(dir / "link");
  EXPECT_EQ(mmioOpenA(link.data(), nullptr, MMIO_CREATE | MMIO_READWRITE | MMIO_CREATENEW), nullptr);
  EXPECT_EQ(ReadBytes(dir / "elsewhere").size(), 0u);
}

}  // namespace
