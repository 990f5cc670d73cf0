// The device registry: a configuration with adapters, drives and a changer,
// the devices it builds, and bad files with the line they fail on.
#include <dlfcn.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "devices/registry.h"
#include "devices/standin_changer.h"
#include "tests/devices_drive/drive_fixture.h"

using namespace drivetest;
using keldev::Registry;

namespace {

// The configuration uses CRLF line endings, a comment line, one explicit adapter, four drives and
// one changer; the changer takes two of the drives as bays and keeps one slot empty.
TEST(RegistryTest, BuildsDrivesChangersAndAdapters) {
  Registry r;
  const char* text =
      "# stand-ins\r\n"
      "[adapter 1]\r\n"
      "identifier = JUKEBUS\r\n"
      "targets = 0\r\n"
      "max-transfer = 32768\r\n"
      "\r\n"
      "[drive plex]\r\n"
      "route = aspi 0:1:0\r\n"
      "personality = Plextor\r\n"
      "tray = open\r\n"
      "jitter = 12\r\n"
      "exact-after-seek = 1\r\n"
      "seed = 99\r\n"
      "read-errors = 1000, 2000-2010\r\n"
      "c2-errors = 7\r\n"
      "slow = 4\r\n"
      "timeout-at = 5000\r\n"
      "refuse-raw = yes\r\n"
      "bcd-toc = 1\r\n"
      "bad-cdtext-crc = 2\r\n"
      "c2-error-tries = 3\r\n"
      "cache-sectors = 64\r\n"
      "jitter-every-read = on\r\n"
      "sector-jump = 4\r\n"
      "noisy-errors = 3000-3002, 3100\r\n"
      "short-read-every = 0x10\r\n"
      "recovered-errors = 4500\r\n"
      "cache-segments = 4\r\n"
      "cache-lru = 1\r\n"
      "repeat-last-at = 4600, 4610-4611\r\n"
      "repeat-last-tries = 2\r\n"
      "short-silent-at = 4700\r\n"
      "short-silent-tries = 1\r\n"
      "landing-change-at = 900\r\n"
      "landing-change-by = -37\r\n"
      "drift-change-at = 1200\r\n"
      "drift-change-to = -150\r\n"
      "[drive letterdrive]\r\n"
      "route = letter\r\n"
      "personality = atapi\r\n"
      "max-transfer = 131072\r\n"
      "[drive bay1]\r\n"
      "route = aspi 1:2:3\r\n"
      "[drive far]\r\n"
      "route = aspi 0:5:0\r\n"
      "[changer jb]\r\n"
      "route = aspi 1:0:0\r\n"
      "vendor = xstore\r\n"
      "slots = 4\r\n"
      "drives = bay1, far\r\n"
      "slot2 = none\r\n";
  // "/nowhere" is only the base for relative image paths, and no image key appears in this text.
  ASSERT_TRUE(r.LoadText(text, "/nowhere")) << r.LastError();
  auto entries = r.Entries();
  // Entries come in file order: plex, letterdrive, bay1, far and jb.
  ASSERT_EQ(entries.size(), 5u);
  EXPECT_EQ(entries[0].name, "plex");
  EXPECT_FALSE(entries[0].letterRoute);
  // The route "aspi 0:1:0" gives target 1, and bay1's "1:2:3" gives LUN 3.
  EXPECT_EQ(entries[0].aspi.target, 1);
  EXPECT_TRUE(entries[1].letterRoute);
  // A drive's own max-transfer key sets its limit directly.
  EXPECT_EQ(entries[1].device->MaxTransferLength(), 131072u);
  EXPECT_EQ(entries[2].aspi.lun, 3);
  EXPECT_EQ(entries[4].name, "jb");
  EXPECT_TRUE(entries[4].device->StandIn());

  auto adapters = r.Adapters();
  // Adapter 0 is present with the identifier KELSTANDIN even though only adapter 1 has a section.
  ASSERT_EQ(adapters.size(), 2u);
  EXPECT_EQ(adapters[0].number, 0);
  EXPECT_EQ(adapters[0].identifier, "KELSTANDIN");
  EXPECT_EQ(adapters[1].identifier, "JUKEBUS");
  // "targets = 0" sets maxTargets to 0, and bay1, on adapter 1, takes that adapter's 32768-byte
  // limit.
  EXPECT_EQ(adapters[1].maxTargets, 0);
  EXPECT_EQ(r.FindDrive("bay1")->MaxTransferLength(), 32768u);

  // The lookup "PLEX" finds [drive plex], and the personality "Plextor" is stored as "plextor".
  auto plex = r.FindDrive("PLEX");
  ASSERT_NE(plex, nullptr);
  EXPECT_EQ(plex->GetPersonality().name, "plextor");
  EXPECT_TRUE(plex->TrayOpen());
  // "tray = open" with no image key leaves the drive open and without a disc.
  EXPECT_EQ(plex->Disc(), nullptr);
  auto f = plex->Faults();
  EXPECT_EQ(f.jitter, 12);
  EXPECT_TRUE(f.exactAfterSeek);
  EXPECT_EQ(f.seed, 99u);
  ASSERT_EQ(f.readErrors.size(), 2u);
  // "2000-2010" becomes an inclusive range, and the single number 7 becomes a range whose first
  // and last are both 7.
  EXPECT_EQ(f.readErrors[1].first, 2000);
  EXPECT_EQ(f.readErrors[1].last, 2010);
  EXPECT_EQ(f.c2Errors[0].last, 7);
  EXPECT_EQ(f.slowX, 4);
  EXPECT_EQ(f.timeoutAt, 5000);
  EXPECT_TRUE(f.refuseRaw);
  EXPECT_TRUE(f.bcdToc);
  EXPECT_EQ(f.badCdTextPack, 2);
  EXPECT_EQ(f.c2ErrorTries, 3);
  EXPECT_EQ(f.cacheSectors, 64);
  EXPECT_TRUE(f.jitterEveryRead);
  EXPECT_EQ(f.sectorJump, 4);
  ASSERT_EQ(f.noisyErrors.size(), 2u);
  EXPECT_EQ(f.noisyErrors[0].first, 3000);
  EXPECT_EQ(f.noisyErrors[0].last, 3002);
  EXPECT_EQ(f.noisyErrors[1].first, 3100);
  // "0x10" is read as hexadecimal, giving 16.
  EXPECT_EQ(f.shortReadEvery, 16);
  ASSERT_EQ(f.recoveredErrors.size(), 1u);
  EXPECT_EQ(f.recoveredErrors[0].first, 4500);
  EXPECT_EQ(f.recoveredErrors[0].last, 4500);
  EXPECT_EQ(f.cacheSegments, 4);
  EXPECT_TRUE(f.cacheLru);
  ASSERT_EQ(f.repeatLastAt.size(), 2u);
  EXPECT_EQ(f.repeatLastAt[1].first, 4610);
  EXPECT_EQ(f.repeatLastAt[1].last, 4611);
  EXPECT_EQ(f.repeatLastTries, 2);
  ASSERT_EQ(f.shortSilentAt.size(), 1u);
  EXPECT_EQ(f.shortSilentAt[0].first, 4700);
  EXPECT_EQ(f.shortSilentTries, 1);
  EXPECT_EQ(f.landingChangeAt, 900);
  EXPECT_EQ(f.landingChangeBy, -37);
  EXPECT_EQ(f.driftChangeAt, 1200);
  EXPECT_EQ(f.driftChangeTo, -150);
  // A drive without these keys has none of these faults.
  auto other = r.FindDrive("letterdrive")->Faults();
  // letterdrive has none of these keys, so these are the defaults, including one cache segment and
  // -1 for both change points.
  EXPECT_FALSE(other.jitterEveryRead);
  EXPECT_EQ(other.sectorJump, 0);
  EXPECT_TRUE(other.noisyErrors.empty());
  EXPECT_EQ(other.shortReadEvery, 0);
  EXPECT_TRUE(other.recoveredErrors.empty());
  EXPECT_EQ(other.cacheSegments, 1);
  EXPECT_FALSE(other.cacheLru);
  EXPECT_TRUE(other.repeatLastAt.empty());
  EXPECT_TRUE(other.shortSilentAt.empty());
  EXPECT_EQ(other.landingChangeAt, -1);
  EXPECT_EQ(other.driftChangeAt, -1);
  EXPECT_EQ(r.FindDrive("letterdrive")->GetPersonality().name, "atapi");
  // A drive without a personality key gets "mmc".
  EXPECT_EQ(r.FindDrive("bay1")->GetPersonality().name, "mmc");

  // The changer names the bay drive on its own bus and marks the other one.
  auto jb = r.FindChanger("jb");
  ASSERT_NE(jb, nullptr);
  // bay1 is on the changer's adapter 1, while far is on adapter 0.
  EXPECT_EQ(jb->BayDrive(0), r.FindDrive("bay1"));
  Result inq = Exec(*jb, {0x12, 0, 0, 0, 36, 0}, 36);
  // The vendor is padded with spaces to the 8 bytes of INQUIRY bytes 8 to 15.
  EXPECT_EQ(std::string(inq.data.begin() + 8, inq.data.begin() + 16), "xstore  ");
  auto bay = [&](int i) {
    uint16_t a = uint16_t(jb->FirstBayAddress() + i);
    // READ ELEMENT STATUS for data-transfer elements (byte 1 = 4), starting at the bay's address
    // in bytes 2 and 3, one element, with 40 bytes allowed.
    return Exec(*jb, {0xB8, 4, uint8_t(a >> 8), uint8_t(a), 0, 1, 0, 0, 0, 40, 0, 0}, 40);
  };
  EXPECT_EQ(bay(0).data[22], 0x33);
  EXPECT_EQ(bay(0).data[23], 2);
  EXPECT_EQ(bay(1).data[22], 0x80);
}

TEST(RegistryTest, BadFilesNameTheirLine) {
  // Each row gives a bad configuration, the line its error must start with, and a phrase the
  // message must contain.
  const struct {
    const char* text;
    int line;
    const char* says;
  } rows[] = {
      {"[drive a]\nroute = letter\ncolour = red\n", 3, "unknown key"},
      {"[drive a]\nroute = letter\npersonality = sonic\n", 3, "unknown personality"},
      {"[drive a]\nroute = aspi 0:1\n", 2, "bad route"},
      {"[drive a]\nroute = aspi 0:1:9\n", 2, "bad route"},
      {"[drive a]\nroute = aspi 0:1:0\n[drive b]\nroute = aspi 0:1:0\n", 4, "used twice"},
      {"[adapter 0]\ntargets = 4\n[drive a]\nroute = aspi 0:6:0\n", 4, "targets"},
      {"[drive a]\nroute = letter\n[drive a]\nroute = letter\n", 3, "used twice"},
      {"[drive a]\n", 1, "no route"},
      {"route = letter\n", 1, "outside a section"},
      {"[floppy a]\n", 1, "unknown section"},
      {"[drive a]\nroute = letter\njitter = lots\n", 3, "not a number"},
      {"[drive a]\nroute = letter\nread-errors = 5-3\n", 3, "ends before"},
      {"[drive a]\nroute = letter\nimage = missing.cue\n", 3, "not found"},
      {"[drive a]\nroute = letter\njust words\n", 3, "key = value"},
      {"[drive d]\nroute = aspi 0:1:0\n[changer x]\nroute = aspi 0:0:0\ndrives = d\n"
       "[changer y]\nroute = aspi 0:2:0\ndrives = d\n",
       8, "already in changer"},
      {"[changer x]\nroute = aspi 0:0:0\ndrives = ghost\n", 3, "no [drive ghost]"},
      {"[changer x]\nroute = letter\n", 2, "only by an ASPI"},
      {"[changer x]\nroute = aspi 0:0:0\nslots = 3\nslot4 = a.cue\n", 4, "beyond"},
      {"[changer x]\nroute = aspi 0:0:0\nimport-export = 1\nmode-page = none\n", 4, "at most 2 drives"},
      {"[adapter 0]\nidentifier = AN-IDENTIFIER-TOO-LONG\n", 2, "16 characters"},
      // Numbers of any length are read without overflow; too large is out of range.
      {"[adapter 99999999999]\n", 1, "'99999999999' lies outside 0..31"},
      {"[drive a]\nroute = letter\njitter = 99999999999\n", 3, "lies outside 0..100000"},
      {"[drive a]\nroute = letter\nseed = 99999999999999999999999\n", 3, "lies outside 0.."},
      {"[drive a]\nroute = letter\ntimeout-at = -99999999999999999999\n", 3, "lies outside -1.."},
      {"[drive a]\nroute = letter\nread-errors = 5-99999999999\n", 3, "lies outside"},
      {"[drive a]\nroute = letter\nmax-transfer = 0x1000000000000000000\n", 3, "lies outside"},
      {"[drive a]\nroute = letter\njitter = 12abc\n", 3, "not a number"},
      {"[drive a]\nroute = aspi 99999999999:0:0\n", 2, "bad route"},
      {"[drive a]\nroute = aspi 0:-1:0\n", 2, "bad route"},
      {"[drive a]\nroute = letter\nslow = nan\n", 3, "not an x-speed"},
      {"[changer x]\nroute = aspi 0:0:0\nslot99999999999999999999 = a.cue\n", 3, "lies outside 1..4000"},
      {"[drive a]\nroute = letter\njitter-every-read = often\n", 3, "'often' is not 0 or 1"},
      {"[drive a]\nroute = letter\nsector-jump = 1001\n", 3, "'1001' lies outside 0..1000"},
      {"[drive a]\nroute = letter\nsector-jump = -1\n", 3, "lies outside 0..1000"},
      {"[drive a]\nroute = letter\nnoisy-errors = 9-3\n", 3, "range '9-3' ends before it starts"},
      {"[drive a]\nroute = letter\nnoisy-errors = x\n", 3, "'x' is not a number"},
      {"[drive a]\nroute = letter\nshort-read-every = 2.5\n", 3, "'2.5' is not a number"},
      {"[drive a]\nroute = letter\nshort-read-every = -3\n", 3, "lies outside 0..1000000"},
      {"[drive a]\nroute = letter\nrecovered-errors = 10,-5\n", 3, "lies outside 0.."},
      {"[drive a]\nroute = letter\ncache-segments = 0\n", 3, "lies outside 1..64"},
      {"[drive a]\nroute = letter\ncache-lru = maybe\n", 3, "'maybe' is not 0 or 1"},
      {"[drive a]\nroute = letter\nrepeat-last-at = 7-2\n", 3, "ends before it starts"},
      {"[drive a]\nroute = letter\nshort-silent-tries = -1\n", 3, "lies outside 0..1000000"},
      {"[drive a]\nroute = letter\nlanding-change-at = -2\n", 3, "lies outside -1.."},
      {"[drive a]\nroute = letter\ndrift-change-to = 100001\n", 3, "lies outside -100000..100000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    Registry r;
    // Each registry first loads a good drive named "old"; after the failed load both the entries
    // and "old" must be gone, so a failed load keeps nothing from the earlier configuration.
    ASSERT_TRUE(r.LoadText("[drive old]\nroute = letter\n", "/"));
    EXPECT_FALSE(r.LoadText(row.text, "/nowhere"));
    const std::string error = r.LastError();
    // rfind(..., 0) == 0 checks that the message begins with "line N:".
    EXPECT_EQ(error.rfind("line " + std::to_string(row.line) + ":", 0), 0u) << error;
    EXPECT_NE(error.find(row.says), std::string::npos) << error;
    EXPECT_TRUE(r.Entries().empty());
    EXPECT_EQ(r.FindDrive("old"), nullptr);
  }
}

// "a.cue" is found next to devices.ini, and its "a.bin" next to the cue sheet.
TEST(RegistryTest, LoadsImagesRelativeToTheFileAndNamesTheFileInErrors) {
  TempDir dir;
  std::vector<uint8_t> audio = ImageAudio(0, 20);
  {
    std::ofstream bin(dir.Path() + "/a.bin", std::ios::binary);
    bin.write(reinterpret_cast<const char*>(audio.data()), std::streamsize(audio.size()));
    std::ofstream cue(dir.Path() + "/a.cue");
    cue << "FILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    std::ofstream ini(dir.Path() + "/devices.ini");
    ini << "[drive d]\nroute = letter\nimage = a.cue\n[changer c]\nroute = aspi 0:0:0\nslot1 = a.cue\n";
  }
  Registry r;
  ASSERT_TRUE(r.Load(dir.Path() + "/devices.ini")) << r.LastError();
  auto d = r.FindDrive("d");
  ASSERT_NE(d->Disc(), nullptr);
  EXPECT_EQ(d->Disc()->tracks.size(), 1u);
  EXPECT_TRUE(ReadAudio(*d, 10, 3, 2).Ok());
  // Reading two sectors from LBA 3 returns the same bytes that ImageAudio produced for the image.
  EXPECT_EQ(ReadAudio(*d, 10, 3, 2).data, ImageAudio(3, 2));
  EXPECT_NE(r.FindChanger("c")->SlotDisc(1), nullptr);

  {
    std::ofstream ini(dir.Path() + "/bad.ini");
    ini << "[drive d]\nroute = letter\n\nimage = b.cue\n";
  }
  EXPECT_FALSE(r.Load(dir.Path() + "/bad.ini"));
  EXPECT_NE(r.LastError().find("bad.ini: line 4:"), std::string::npos) << r.LastError();

  // A cue sheet's number too large for any session is an error of the cue
  // sheet's line, reported on the image line of the devices file.
  {
    std::ofstream cue(dir.Path() + "/huge.cue");
    cue << "REM SESSION 99999999999\nFILE \"a.bin\" BINARY\n  TRACK 01 AUDIO\n    INDEX 01 00:00:00\n";
    std::ofstream ini(dir.Path() + "/huge.ini");
    ini << "[drive d]\nroute = letter\nimage = huge.cue\n";
  }
  // The error names the devices file and its image line, followed by the cue sheet's own file,
  // line and range.
  EXPECT_FALSE(r.Load(dir.Path() + "/huge.ini"));
  EXPECT_NE(r.LastError().find("huge.ini: line 3:"), std::string::npos) << r.LastError();
  EXPECT_NE(r.LastError().find("huge.cue line 1: session number 99999999999 is outside 1..99"),
            std::string::npos)
      << r.LastError();
  // A file far larger than any devices file is refused without being read.
  {
    std::ofstream ini(dir.Path() + "/big.ini");
    ini << "[drive d]\n";
  }
  // The file is grown to 1 << 26 = 67108864 bytes, and the message must carry that size.
  std::filesystem::resize_file(dir.Path() + "/big.ini", uint64_t(1) << 26);
  EXPECT_FALSE(r.Load(dir.Path() + "/big.ini"));
  EXPECT_NE(r.LastError().find("big.ini: 67108864 bytes"), std::string::npos) << r.LastError();
  // An absent file also fails, and the registry is left with no entries.
  EXPECT_FALSE(r.Load(dir.Path() + "/absent.ini"));
  EXPECT_TRUE(r.Entries().empty());
}

TEST(RegistryTest, ConfiguredPathFollowsTheEnvironment) {
  auto keep = [](const char* n) {
    const char* v = getenv(n);
    return v ? std::optional<std::string>(v) : std::nullopt;
  };
  // The three variables are saved first and restored at the end, so later tests see the
  // environment they started with.
  auto devices = keep("KEL_DEVICES"), xdg = keep("XDG_CONFIG_HOME"), home = keep("HOME");
  setenv("KEL_DEVICES", "/x/devices.ini", 1);
  // KEL_DEVICES is used as given; without it the path goes under XDG_CONFIG_HOME, and without that
  // under HOME/.config.
  EXPECT_EQ(Registry::ConfiguredPath(), "/x/devices.ini");
  unsetenv("KEL_DEVICES");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(Registry::ConfiguredPath(), "/cfg/Tovel/devices.ini");
  unsetenv("XDG_CONFIG_HOME");
  setenv("HOME", "/home/u", 1);
  EXPECT_EQ(Registry::ConfiguredPath(), "/home/u/.config/Tovel/devices.ini");
  auto put = [](const char* n, const std::optional<std::string>& v) {
    if (v) setenv(n, v->c_str(), 1);
    else unsetenv(n);
  };
  put("KEL_DEVICES", devices);
  put("XDG_CONFIG_HOME", xdg);
  put("HOME", home);
}

// The registry is code of libkelplatform.so only: a copy of its own in a
// program would give the program a second set of devices.
TEST(RegistryTest, LivesInThePlatformLibrary) {
  Dl_info info{};
  // dladdr reports the shared object that holds the address of Registry::Instance, and that
  // object's file name must be the platform library.
  ASSERT_NE(dladdr(reinterpret_cast<void*>(&Registry::Instance), &info), 0);
  EXPECT_NE(std::string(info.dli_fname).find("libkelplatform.so"), std::string::npos) << info.dli_fname;
}

}  // namespace
