// The ACM drivers and formats over libavcodec.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "platform/acm/acmdrivers.h"

#include "platform/acm/ffmpeg.h"

namespace kelacm {
namespace {

// Marks a driver handle made by acmDriverOpen; acmDriverClose, DriverOfObject, acmFormatEnumA and
// acmStreamOpen compare against it, and acmDriverClose clears it before freeing the handle.
constexpr uint32_t kDriverMagic = 0x4B41434Du;
// The tag of a driver whose encoder EncoderPresent reports as absent whatever the library holds;
// the initial 0 matches none of the table's tags, so nothing is hidden until
// SetEncoderMissingForTests sets one.
std::atomic<int> g_missingTag{0};

// Puts a comma before the last three digits: 44100 gives 44 and 100, so "44,100", and 8000 gives
// "8,000"; values below 1000 are printed plain.
std::string Thousands(DWORD n) {
  char buf[32];
  if (n >= 1000)
    std::snprintf(buf, sizeof buf, "%u,%03u", n / 1000, n % 1000);
  else
    std::snprintf(buf, sizeof buf, "%u", n);
  return buf;
}

// The words for one and two channels that end every format's text: the
// program's, in the user's language, once it has set them.
std::mutex g_channelNamesLock;
std::string g_channelNames[2] = {"Mono", "Stereo"};

// A count of 2 takes the second word; any other count, 0 included, takes the first. The lock keeps
// a concurrent SetChannelNames from assigning the string while it is copied.
std::string ChannelName(int channels) {
  std::lock_guard<std::mutex> lock(g_channelNamesLock);
  return g_channelNames[channels == 2 ? 1 : 0];
}

// text: the format's text before its channel word.
template <typename T>
FormatDesc Make(const T& record, size_t size, std::string text) {
  // The stored record is the first size bytes of record, which may be shorter than its type:
  // PcmFormats passes a WAVEFORMATEX with the size of PCMWAVEFORMAT, so cbSize is left out.
  FormatDesc f;
  f.record.resize(size);
  std::memcpy(f.record.data(), &record, size);
  f.description = std::move(text);
  WAVEFORMATEX head{};
  // nChannels is read from a zeroed header overlaid with at most size bytes, so a record shorter
  // than WAVEFORMATEX is never read past its end.
  std::memcpy(&head, &record, sizeof head < size ? sizeof head : size);
  f.channels = head.nChannels;
  return f;
}

// Nothing is derived here: callers pass bytes per second and block alignment already computed, and
// extra becomes cbSize, the count of bytes that follow the header.
WAVEFORMATEX Base(WORD tag, int channels, DWORD rate, DWORD avg, WORD align, WORD bits, WORD extra) {
  WAVEFORMATEX w{};
  w.wFormatTag = tag;
  w.nChannels = static_cast<WORD>(channels);
  w.nSamplesPerSec = rate;
  w.nAvgBytesPerSec = avg;
  w.nBlockAlign = align;
  w.wBitsPerSample = bits;
  w.cbSize = extra;
  return w;
}

// Every PCM, ADPCM and G.711 list walks these rates highest first, so their formats appear in this
// order.
const DWORD kRates[] = {44100, 22050, 11025, 8000};

// Sixteen formats: for each rate, 16-bit before 8-bit and stereo before mono. align is bytes per
// frame, so 44100 Hz, 16-bit stereo has 2 × 16 / 8 = 4 and 176400 bytes per second.
void PcmFormats(DriverDesc& d) {
  for (DWORD rate : kRates)
    for (int bits : {16, 8})
      for (int ch : {2, 1}) {
        const WORD align = static_cast<WORD>(ch * bits / 8);
        WAVEFORMATEX w = Base(WAVE_FORMAT_PCM, ch, rate, rate * align, align, static_cast<WORD>(bits), 0);
        d.formats.push_back(Make(w, sizeof(PCMWAVEFORMAT),
                                 Thousands(rate) + " Hz, " + std::to_string(bits) + " Bit, "));
      }
}

void Mp3Formats(DriverDesc& d) {
  struct {
    int ch;
    int kbps;
  } const list[] = {{2, 320}, {2, 256}, {2, 224}, {2, 192}, {2, 160}, {2, 128},
                    {2, 112}, {2, 96},  {1, 128}, {1, 96},  {1, 64}};
  for (auto [ch, kbps] : list) {
    MPEGLAYER3WAVEFORMAT m{};
    // kbps × 125 is bytes per second (1000 bits / 8): 128 kBit/s gives 16000. Every MP3 format is
    // 44100 Hz.
    m.wfx = Base(WAVE_FORMAT_MPEGLAYER3, ch, 44100, DWORD(kbps) * 125, 1, 0, MPEGLAYER3_WFX_EXTRA_BYTES);
    m.wID = MPEGLAYER3_ID_MPEG;
    m.fdwFlags = MPEGLAYER3_FLAG_PADDING_ISO;
    // The MPEG-1 Layer III frame length, 144 × bit rate / sample rate, rounded down: 128 kBit/s
    // gives 144 × 128000 / 44100 = 417 bytes. The stream code adds one byte for a padded frame.
    m.nBlockSize = static_cast<WORD>(144 * kbps * 1000 / 44100);
    m.nFramesPerBlock = 1;
    m.nCodecDelay = 1393;
    d.formats.push_back(
        Make(m, sizeof m, std::to_string(kbps) + " kBit/s, " + Thousands(44100) + " Hz, "));
  }
}

// The block grows in steps of 11025 Hz, with 256 bytes per channel at the lowest step: 44100
// stereo gives 4 × 256 × 2 = 2048, 22050 mono 512, and 8000 mono, below one step, 256.
WORD AdpcmBlock(DWORD rate, int ch) {
  const DWORD factor = rate >= 11025 ? rate / 11025 : 1;
  return static_cast<WORD>(256 * ch * factor);
}

void ImaFormats(DriverDesc& d) {
  for (DWORD rate : kRates)
    for (int ch : {2, 1}) {
      IMAADPCMWAVEFORMAT f{};
      const WORD align = AdpcmBlock(rate, ch);
      // Each channel's block opens with a 4-byte header holding one sample, and every further byte
      // packs two 4-bit samples: 44100 stereo gives (2048 − 8) × 8 / 8 + 1 = 2041 samples, and
      // 44100 × 2048 / 2041 = 44251 bytes per second.
      f.wSamplesPerBlock = static_cast<WORD>((align - 4 * ch) * 8 / (4 * ch) + 1);
      f.wfx = Base(WAVE_FORMAT_IMA_ADPCM, ch, rate, rate * align / f.wSamplesPerBlock, align, 4, 2);
      d.formats.push_back(Make(f, sizeof f, Thousands(rate) + " Hz, 4 Bit, "));
    }
}

void MsAdpcmFormats(DriverDesc& d) {
  static const ADPCMCOEFSET coef[7] = {{256, 0}, {512, -256}, {0, 0}, {192, 64},
                                       {240, 0}, {460, -208}, {392, -232}};
  for (DWORD rate : kRates)
    for (int ch : {2, 1}) {
      ADPCMWAVEFORMAT f{};
      const WORD align = AdpcmBlock(rate, ch);
      // Each channel's block opens with a 7-byte header holding two samples: 8000 mono gives (256
      // − 7) × 8 / 4 + 2 = 500 samples per block and 8000 × 256 / 500 = 4096 bytes per second.
      f.wSamplesPerBlock = static_cast<WORD>((align - 7 * ch) * 8 / (4 * ch) + 2);
      f.wNumCoef = 7;
      std::memcpy(f.aCoef, coef, sizeof coef);
      // cbSize 32 covers wSamplesPerBlock and wNumCoef (4 bytes) plus the seven coefficient pairs
      // of 4 bytes each (28).
      f.wfx = Base(WAVE_FORMAT_ADPCM, ch, rate, rate * align / f.wSamplesPerBlock, align, 4, 32);
      d.formats.push_back(Make(f, sizeof f, Thousands(rate) + " Hz, 4 Bit, "));
    }
}

void GsmFormats(DriverDesc& d) {
  GSM610WAVEFORMAT f{};
  // The only GSM format, 8000 Hz mono: blocks of 65 bytes carry 320 samples, so 8000 × 65 / 320 =
  // 1625 bytes per second.
  f.wfx = Base(WAVE_FORMAT_GSM610, 1, 8000, 1625, 65, 0, 2);
  f.wSamplesPerBlock = 320;
  d.formats.push_back(Make(f, sizeof f, Thousands(8000) + " Hz, "));
}

void G711Formats(DriverDesc& d, WORD tag) {
  for (DWORD rate : kRates)
    for (int ch : {2, 1}) {
      // One byte per sample per channel, so block alignment is the channel count and bytes per
      // second is rate × channels: 8000 Hz stereo gives 16000.
      WAVEFORMATEX w = Base(tag, ch, rate, rate * DWORD(ch), static_cast<WORD>(ch), 8, 0);
      d.formats.push_back(Make(w, sizeof w, Thousands(rate) + " Hz, 8 Bit, "));
    }
}

// The indices in the fill calls below must match the order of the initializer; each entry's
// address later serves as its driver id.
std::vector<DriverDesc>* Build() {
  auto* list = new std::vector<DriverDesc>{
      {WAVE_FORMAT_PCM, "PCM", "PCM Converter", nullptr, {}},
      {WAVE_FORMAT_MPEGLAYER3, "MPEG Layer-3", "MPEG Layer-3 Encoder", "libmp3lame", {}},
      {WAVE_FORMAT_IMA_ADPCM, "IMA ADPCM", "IMA ADPCM Encoder", "adpcm_ima_wav", {}},
      {WAVE_FORMAT_ADPCM, "MS ADPCM", "Microsoft ADPCM Encoder", "adpcm_ms", {}},
      {WAVE_FORMAT_GSM610, "GSM 6.10", "GSM 6.10 Encoder", "libgsm_ms", {}},
      {WAVE_FORMAT_ALAW, "A-Law", "CCITT A-Law Encoder", "pcm_alaw", {}},
      {WAVE_FORMAT_MULAW, "u-Law", "CCITT u-Law Encoder", "pcm_mulaw", {}},
  };
  PcmFormats((*list)[0]);
  Mp3Formats((*list)[1]);
  ImaFormats((*list)[2]);
  MsAdpcmFormats((*list)[3]);
  GsmFormats((*list)[4]);
  G711Formats((*list)[5], WAVE_FORMAT_ALAW);
  G711Formats((*list)[6], WAVE_FORMAT_MULAW);
  return list;
}

}  // namespace

std::vector<DriverDesc>& Drivers() {
  // Built on the first call, and C++ runs that initialization once even with concurrent callers;
  // the vector is never deleted.
  static std::vector<DriverDesc>* list = Build();
  return *list;
}

// A linear search by address, so any pointer that is not a table entry, a driver handle included,
// gives null without being read.
DriverDesc* DriverOf(HACMDRIVERID hadid) {
  auto& list = Drivers();
  for (auto& d : list)
    if (reinterpret_cast<HACMDRIVERID>(&d) == hadid) return &d;
  return nullptr;
}

// A driver without an encoder name is always present. Otherwise the tag set by
// SetEncoderMissingForTests wins, then the libraries must load and know the encoder by name; a
// null Ffmpeg() counts as missing.
bool EncoderPresent(const DriverDesc& driver) {
  if (!driver.encoder) return true;
  if (g_missingTag.load() == driver.tag) return false;
  const FfmpegApi* ff = Ffmpeg();
  return ff && ff->avcodec_find_encoder_by_name(driver.encoder) != nullptr;
}

// The first match in list order wins. Bits per sample count only for PCM, where 44100 Hz 8-bit
// stereo and 16-bit mono share block alignment 2 and 88200 bytes per second; the extra bytes of
// compressed records are not compared.
const FormatDesc* FindFormat(const DriverDesc& driver, const WAVEFORMATEX& dst) {
  for (const auto& f : driver.formats) {
    WAVEFORMATEX w{};
    std::memcpy(&w, f.record.data(), std::min(sizeof w, f.record.size()));
    if (w.wFormatTag == dst.wFormatTag && w.nChannels == dst.nChannels && w.nSamplesPerSec == dst.nSamplesPerSec &&
        w.nBlockAlign == dst.nBlockAlign && w.nAvgBytesPerSec == dst.nAvgBytesPerSec &&
        (dst.wFormatTag != WAVE_FORMAT_PCM || w.wBitsPerSample == dst.wBitsPerSample))
      return &f;
  }
  return nullptr;
}

// Packed 16-bit PCM only: a 44100 Hz stereo source must give nBlockAlign 4, and rates outside 8000
// to 192000 Hz are refused.
bool AcceptsSource(const WAVEFORMATEX& src) {
  return src.wFormatTag == WAVE_FORMAT_PCM && src.wBitsPerSample == 16 && (src.nChannels == 1 || src.nChannels == 2) &&
         src.nSamplesPerSec >= 8000 && src.nSamplesPerSec <= 192000 && src.nBlockAlign == src.nChannels * 2;
}

// Tag 0 matches no driver, so storing it shows every encoder again.
void SetEncoderMissingForTests(WORD tag) { g_missingTag.store(tag); }

// acmFormatEnumA builds each format's text anew, so later enumerations show the new words.
void SetChannelNames(const std::string& mono, const std::string& stereo) {
  std::lock_guard<std::mutex> lock(g_channelNamesLock);
  g_channelNames[0] = mono;
  g_channelNames[1] = stereo;
}

std::string FormatText(const FormatDesc& format) { return format.description + ChannelName(format.channels); }

}  // namespace kelacm

using namespace kelacm;

// Every table driver in table order, those whose encoder is missing included; the id is the
// entry's address. A FALSE return from the callback stops the walk, which still reports success;
// flags are not read.
MMRESULT acmDriverEnum(ACMDRIVERENUMCB callback, DWORD_PTR instance, DWORD flags) {
  (void)flags;
  if (!callback) return MMSYSERR_INVALPARAM;
  for (auto& d : Drivers()) {
    const DWORD support = d.encoder ? ACMDRIVERDETAILS_SUPPORTF_CODEC : ACMDRIVERDETAILS_SUPPORTF_CONVERTER;
    if (!callback(reinterpret_cast<HACMDRIVERID>(&d), instance, support)) break;
  }
  return MMSYSERR_NOERROR;
}

MMRESULT acmDriverDetailsA(HACMDRIVERID hadid, LPACMDRIVERDETAILSA details, DWORD flags) {
  DriverDesc* d = DriverOf(hadid);
  if (!d) return MMSYSERR_INVALHANDLE;
  // flags must be 0 and cbStruct must at least cover the cbStruct field itself.
  if (!details || flags != 0 || details->cbStruct < sizeof(DWORD)) return MMSYSERR_INVALPARAM;
  ACMDRIVERDETAILSA full{};
  // Only as many bytes as the caller declared are copied back, and cbStruct reports that count, so
  // a smaller structure receives a prefix of the details.
  full.cbStruct = std::min<DWORD>(details->cbStruct, sizeof full);
  full.fccType = 'a' | 'u' << 8 | 'd' << 16 | 'c' << 24;
  full.vdwACM = 0x04000000u;
  full.vdwDriver = 0x01000000u;
  full.fdwSupport = d->encoder ? ACMDRIVERDETAILS_SUPPORTF_CODEC : ACMDRIVERDETAILS_SUPPORTF_CONVERTER;
  // Each driver handles exactly one format tag.
  full.cFormatTags = 1;
  std::snprintf(full.szShortName, sizeof full.szShortName, "%s", d->shortName);
  std::snprintf(full.szLongName, sizeof full.szLongName, "%s", d->longName);
  // What the driver does; whether its encoder is there shows in its format
  // list (empty without it), so that the details of every driver, which
  // the codec list reads at start-up, need no codec library.
  std::snprintf(full.szFeatures, sizeof full.szFeatures, "%s",
                d->encoder ? "Compresses 16-bit PCM audio." : "Converts PCM sample rates, resolutions and channels.");
  std::memcpy(details, &full, full.cbStruct);
  return MMSYSERR_NOERROR;
}

MMRESULT acmDriverOpen(HACMDRIVER* had, HACMDRIVERID hadid, DWORD flags) {
  (void)flags;
  // *had is cleared before the lookup so a failed open leaves no old handle behind; a successful
  // one must be freed with acmDriverClose.
  if (!had) return MMSYSERR_INVALPARAM;
  *had = nullptr;
  DriverDesc* d = DriverOf(hadid);
  if (!d) return MMSYSERR_INVALHANDLE;
  *had = new KelAcmDriver{kDriverMagic, d};
  return MMSYSERR_NOERROR;
}

MMRESULT acmDriverClose(HACMDRIVER had, DWORD flags) {
  (void)flags;
  if (!had || had->magic != kDriverMagic) return MMSYSERR_INVALHANDLE;
  had->magic = 0;
  delete had;
  return MMSYSERR_NOERROR;
}

namespace {

// The driver that obj names (a driver handle or a driver id), or null.
DriverDesc* DriverOfObject(HACMOBJ obj) {
  // Comparing against the table's addresses reads nothing through obj, so ids are tried first;
  // only a pointer that is not an id is read as a KelAcmDriver.
  if (DriverDesc* d = DriverOf(static_cast<HACMDRIVERID>(obj))) return d;
  auto* had = static_cast<HACMDRIVER>(obj);
  // A driver handle is ours only when it carries the mark; ids were looked up first.
  if (had && had->magic == kDriverMagic) return had->driver;
  return nullptr;
}

}  // namespace

MMRESULT acmMetrics(HACMOBJ obj, UINT metric, LPVOID value) {
  if (!value) return MMSYSERR_INVALPARAM;
  // A null obj asks about all drivers; a non-null one must name a driver or a driver handle.
  DriverDesc* d = obj ? DriverOfObject(obj) : nullptr;
  if (obj && !d) return MMSYSERR_INVALHANDLE;
  switch (metric) {
    // The count ignores obj and includes drivers whose encoder is missing.
    case ACM_METRIC_COUNT_DRIVERS:
      *static_cast<DWORD*>(value) = DWORD(Drivers().size());
      return MMSYSERR_NOERROR;
    case ACM_METRIC_MAX_SIZE_FORMAT: {
      DWORD largest = 0;
      for (auto& drv : Drivers()) {
        // With obj given, only that driver's records count; for the PCM converter alone its
        // 16-byte records are raised to sizeof(WAVEFORMATEX) below.
        if (d && &drv != d) continue;
        for (auto& f : drv.formats) largest = std::max<DWORD>(largest, DWORD(f.record.size()));
      }
      // Room for the largest record with its cbSize field.
      *static_cast<DWORD*>(value) = std::max<DWORD>(largest, sizeof(WAVEFORMATEX));
      return MMSYSERR_NOERROR;
    }
    default:
      return MMSYSERR_NOTSUPPORTED;
  }
}

MMRESULT acmFormatEnumA(HACMDRIVER had, LPACMFORMATDETAILSA details, ACMFORMATENUMCBA callback, DWORD_PTR instance,
                        DWORD flags) {
  // pwfx serves twice: it holds the caller's source format, read for ACM_FORMATENUMF_CONVERT, and
  // receives each enumerated record, with cbwfx as its room.
  if (!details || !callback || details->cbStruct < sizeof(ACMFORMATDETAILSA) || !details->pwfx)
    return MMSYSERR_INVALPARAM;
  if (had && had->magic != kDriverMagic) return MMSYSERR_INVALHANDLE;
  WAVEFORMATEX src{};
  std::memcpy(&src, details->pwfx, std::min<size_t>(details->cbwfx, sizeof src));
  // A buffer too small for a PCMWAVEFORMAT is refused, even though the copy above was already
  // clamped to it.
  if (details->cbwfx < sizeof(PCMWAVEFORMAT)) return MMSYSERR_INVALPARAM;
  // A source this layer cannot convert yields no formats and no error.
  if ((flags & ACM_FORMATENUMF_CONVERT) && !AcceptsSource(src)) return MMSYSERR_NOERROR;
  // Saved because *details is replaced by each format's details below.
  const DWORD room = details->cbwfx;
  LPWAVEFORMATEX buffer = details->pwfx;
  for (auto& d : Drivers()) {
    if (had && had->driver != &d) continue;
    // A driver whose encoder is missing is skipped, so its format list looks empty.
    if (!EncoderPresent(d)) continue;
    if ((flags & ACM_FORMATENUMF_WFORMATTAG) && details->dwFormatTag != d.tag) continue;
    DWORD index = 0;
    for (auto& f : d.formats) {
      const DWORD size = DWORD(f.record.size());
      // A record larger than the buffer ends the enumeration with an error, even after earlier
      // formats were reported.
      if (size > room) return ACMERR_NOTPOSSIBLE;
      ACMFORMATDETAILSA out{};
      out.cbStruct = details->cbStruct;
      // Indices restart at 0 for each driver.
      out.dwFormatIndex = index++;
      out.dwFormatTag = d.tag;
      out.fdwSupport = d.encoder ? ACMDRIVERDETAILS_SUPPORTF_CODEC : ACMDRIVERDETAILS_SUPPORTF_CONVERTER;
      // The whole buffer is zeroed first, so bytes past a shorter record, such as cbSize after a
      // 16-byte PCM record, read as 0.
      std::memset(buffer, 0, room);
      std::memcpy(buffer, f.record.data(), size);
      out.pwfx = buffer;
      out.cbwfx = size;
      std::snprintf(out.szFormat, sizeof out.szFormat, "%s", kelacm::FormatText(f).c_str());
      *details = out;
      // A FALSE return from the callback ends the enumeration with success.
      if (!callback(reinterpret_cast<HACMDRIVERID>(&d), details, instance, out.fdwSupport)) return MMSYSERR_NOERROR;
    }
  }
  // The caller's record keeps its room for the next enumeration.
  details->cbwfx = room;
  details->pwfx = buffer;
  return MMSYSERR_NOERROR;
}
