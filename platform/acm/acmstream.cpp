// ACM conversion streams over libswresample (rate, channels, sample format)
// and libavcodec (the encoders).
//
// A stream keeps the samples of an unfinished encoder frame in a FIFO and the
// output that did not fit the caller's buffer in a queue of its own, so that
// no convert writes past its destination and no byte is lost. How much input
// a convert takes is bounded by how much output fits: the frames still inside
// the stream (in the FIFO, in the resampler or in the encoder) and the new
// ones must make no more packets than the free room holds.
#include <algorithm>
#include <atomic>
#include <cstring>
#include <new>
#include <vector>

#include "platform/acm/acmdrivers.h"
#include "platform/acm/ffmpeg.h"

namespace {

// A stream exists only once the libraries are loaded (acmStreamOpen).
const kelacm::FfmpegApi& Ff() { return *kelacm::Ffmpeg(); }

// Marks a live stream; ValidStream checks it and the destructor clears it.
constexpr uint32_t kStreamMagic = 0x4B414353u;
// A countdown set by SetConvertFaultForTests; 0 or less leaves acmStreamConvert alone.
std::atomic<int> g_convertFault{0};

AVSampleFormat PickSampleFormat(const AVCodec* codec) {
  // A null codec, or one that lists no sample formats, gets packed 16-bit, the resampler's input
  // format.
  if (!codec || !codec->sample_fmts) return AV_SAMPLE_FMT_S16;
  // The source's own format first (packed, then planar), as ffmpeg picks it.
  for (AVSampleFormat want : {AV_SAMPLE_FMT_S16, AV_SAMPLE_FMT_S16P})
    for (const AVSampleFormat* f = codec->sample_fmts; *f != AV_SAMPLE_FMT_NONE; ++f)
      if (*f == want) return want;
  // Neither 16-bit layout is offered, so the codec's first format is used and the resampler
  // converts to it.
  return codec->sample_fmts[0];
}

}  // namespace

// One conversion: 16-bit PCM goes through swr into outFormat, then either straight into the queue
// (no encoder) or through the FIFO in whole frames into enc, whose packets are appended to the
// queue; Deliver hands the queue out to the caller's buffers.
struct KelAcmStream {
  uint32_t magic = kStreamMagic;
  WAVEFORMATEX src{};
  WAVEFORMATEX dst{};
  // The table's whole destination record with its extra bytes; Open reads the MP3 block size from
  // it.
  std::vector<BYTE> dstRecord;
  const kelacm::DriverDesc* driver = nullptr;

  SwrContext* swr = nullptr;
  AVCodecContext* enc = nullptr;
  AVAudioFifo* fifo = nullptr;
  AVFrame* frame = nullptr;
  AVPacket* pkt = nullptr;
  AVSampleFormat outFormat = AV_SAMPLE_FMT_S16;
  int outChannels = 2;
  int outRate = 44100;
  int frameSize = 1;        // output frames per packet (1 for the PCM converter)
  // The encoder takes frames of any length or reports no frame size; it is then fed 1152 frames at
  // a time.
  bool variableFrames = false;
  // The encoder accepts a short last frame, so the flush sends the remainder without silence
  // padding.
  bool smallLastFrame = false;
  DWORD maxPacket = 4;      // the largest packet in bytes
  int slackPackets = 0;     // packets a flush or an encoder's lag may add
  int srcBlockFrames = 1;   // source frames that make one whole destination block

  int64_t framesIn = 0;     // output-rate frames handed to the FIFO or queue
  int64_t framesOut = 0;    // output-rate frames that left as packets
  // Bytes before queuePos were already delivered; Deliver drops them in batches.
  std::vector<BYTE> queue;  // output not handed out yet
  size_t queuePos = 0;
  bool flushed = false;
  // Set on a failed feed or flush; every later convert then returns an error.
  bool failed = false;

  // One pointer per output plane into convertBuffer; a packed format uses only the first.
  std::vector<uint8_t*> planes;
  std::vector<BYTE> convertBuffer;

  ~KelAcmStream() {
    // These calls take the field's address and null it; the FIFO is freed only when it was
    // allocated.
    Ff().swr_free(&swr);
    Ff().avcodec_free_context(&enc);
    if (fifo) Ff().av_audio_fifo_free(fifo);
    Ff().av_frame_free(&frame);
    Ff().av_packet_free(&pkt);
    magic = 0;
  }

  size_t Queued() const { return queue.size() - queuePos; }

  bool Open(bool nonRealTime);
  bool Feed(const BYTE* data, int frames);
  bool Encode(bool flush);
  bool ReceivePackets();
  bool Flush();
  DWORD Deliver(BYTE* out, DWORD room);
  int FramesThatFit(DWORD room) const;
};

// On a false return the caller deletes the stream, and the destructor frees whatever was allocated
// up to that point.
bool KelAcmStream::Open(bool nonRealTime) {
  outChannels = dst.nChannels;
  outRate = int(dst.nSamplesPerSec);
  const int srcFrameBytes = src.nBlockAlign;
  (void)srcFrameBytes;
  const AVCodec* codec = nullptr;
  if (driver->encoder) {
    codec = Ff().avcodec_find_encoder_by_name(driver->encoder);
    if (!codec) return false;
    enc = Ff().avcodec_alloc_context3(codec);
    if (!enc) return false;
    outFormat = PickSampleFormat(codec);
    enc->sample_fmt = outFormat;
    enc->sample_rate = outRate;
    Ff().av_channel_layout_default(&enc->ch_layout, outChannels);
    switch (dst.wFormatTag) {
      case WAVE_FORMAT_MPEGLAYER3:
        // Bytes per second × 8 gives the bit rate: 16000 gives 128000.
        enc->bit_rate = int64_t(dst.nAvgBytesPerSec) * 8;
        if (nonRealTime) enc->compression_level = 2;
        break;
      case WAVE_FORMAT_IMA_ADPCM:
      case WAVE_FORMAT_ADPCM:
        // The block size is the destination's block alignment, 2048 for 44100 Hz stereo, so each
        // packet is one block of the chosen format.
        Ff().av_opt_set_int(enc->priv_data, "block_size", dst.nBlockAlign, 0);
        break;
      case WAVE_FORMAT_GSM610:
        enc->bit_rate = 13000;
        break;
      default:
        break;
    }
    if (Ff().avcodec_open2(enc, codec, nullptr) < 0) return false;
    variableFrames = (codec->capabilities & AV_CODEC_CAP_VARIABLE_FRAME_SIZE) || enc->frame_size <= 0;
    smallLastFrame = codec->capabilities & AV_CODEC_CAP_SMALL_LAST_FRAME;
    frameSize = variableFrames ? 1152 : enc->frame_size;
    if (dst.wFormatTag == WAVE_FORMAT_MPEGLAYER3) {
      const MPEGLAYER3WAVEFORMAT* m = reinterpret_cast<const MPEGLAYER3WAVEFORMAT*>(dstRecord.data());
      // nBlockSize is the unpadded frame length, so one more byte holds a padded frame: 417 + 1 =
      // 418 at 128 kBit/s.
      maxPacket = DWORD(m->nBlockSize) + 1;
      // lame keeps up to two frames inside and its flush adds the rest.
      slackPackets = 3;
    } else if (variableFrames) {
      maxPacket = DWORD(frameSize) * dst.nBlockAlign;
      slackPackets = 1;
    } else {
      // Packet counts are computed from nBlockAlign, so an encoder whose blocks differ from it
      // cannot be used.
      if (enc->block_align > 0 && enc->block_align != dst.nBlockAlign) return false;
      maxPacket = dst.nBlockAlign;
      slackPackets = 1;  // the padded last block
    }
    // Without resampling, one encoder frame of output is one frame of source, so
    // ACM_STREAMCONVERTF_BLOCKALIGN takes source in whole encoder frames.
    if (!variableFrames && outRate == int(src.nSamplesPerSec) && dst.wFormatTag != WAVE_FORMAT_MPEGLAYER3)
      srcBlockFrames = frameSize;
    fifo = Ff().av_audio_fifo_alloc(outFormat, outChannels, std::max(frameSize * 2, 4096));
    frame = Ff().av_frame_alloc();
    pkt = Ff().av_packet_alloc();
    if (!fifo || !frame || !pkt) return false;
  } else {
    // Without an encoder every output frame is one packet of nBlockAlign bytes; 8-bit output is
    // unsigned, as 8-bit PCM is, and nothing but the resampler holds frames back.
    outFormat = dst.wBitsPerSample == 8 ? AV_SAMPLE_FMT_U8 : AV_SAMPLE_FMT_S16;
    frameSize = 1;
    maxPacket = dst.nBlockAlign;
    slackPackets = 0;
  }
  AVChannelLayout inLayout, outLayout;
  Ff().av_channel_layout_default(&inLayout, src.nChannels);
  Ff().av_channel_layout_default(&outLayout, outChannels);
  // The input is always packed 16-bit at the source's rate and channel count, which AcceptsSource
  // guaranteed.
  int rc = Ff().swr_alloc_set_opts2(&swr, &outLayout, outFormat, outRate, &inLayout, AV_SAMPLE_FMT_S16,
                               int(src.nSamplesPerSec), 0, nullptr);
  Ff().av_channel_layout_uninit(&inLayout);
  Ff().av_channel_layout_uninit(&outLayout);
  if (rc < 0 || !swr || Ff().swr_init(swr) < 0) return false;
  planes.assign(size_t(std::max(outChannels, 1)), nullptr);
  return true;
}

// Output-rate frames that may still enter so that every packet they make fits
// into room bytes (the queue already counted out).
int KelAcmStream::FramesThatFit(DWORD room) const {
  // With MP3 at 128 kBit/s and 1152 frames per packet, room 4180 gives 4180 / 418 − 3 = 7 packets,
  // so 7 × 1152 = 8064 frames minus those already in the FIFO, encoder and resampler.
  const int64_t packets = int64_t(room / maxPacket) - slackPackets;
  if (packets <= 0) return 0;
  const int64_t inside = framesIn - framesOut + (swr ? Ff().swr_get_delay(swr, outRate) : 0);
  int64_t frames = packets * frameSize - inside;
  if (frames <= 0) return 0;
  // The cap keeps the int return and the caller's rate arithmetic in range.
  return int(std::min<int64_t>(frames, 1 << 24));
}

bool KelAcmStream::Feed(const BYTE* data, int frames) {
  // Null data drains what the resampler still holds; Flush uses this. The output buffer allows 16
  // frames beyond swr's estimate.
  const int room = Ff().swr_get_out_samples(swr, frames);
  if (room < 0) return false;
  const int bytesPerSample = Ff().av_get_bytes_per_sample(outFormat);
  const bool planar = Ff().av_sample_fmt_is_planar(outFormat);
  // A planar format gets one plane per channel; a packed one holds all channels in a single plane.
  const size_t planeBytes = size_t(room + 16) * bytesPerSample * (planar ? 1 : outChannels);
  convertBuffer.resize(planeBytes * (planar ? outChannels : 1));
  for (int c = 0; c < (planar ? outChannels : 1); ++c) planes[size_t(c)] = convertBuffer.data() + planeBytes * c;
  const uint8_t* in[1] = {data};
  const int got = Ff().swr_convert(swr, planes.data(), room + 16, data ? in : nullptr, data ? frames : 0);
  if (got < 0) return false;
  framesIn += got;
  if (!enc) {
    // Without an encoder the resampler already writes destination samples, so got × nBlockAlign
    // are the bytes to hand out, and they count as gone at once.
    const size_t bytes = size_t(got) * dst.nBlockAlign;
    queue.insert(queue.end(), convertBuffer.data(), convertBuffer.data() + bytes);
    framesOut += got;
    return true;
  }
  if (got > 0 && Ff().av_audio_fifo_write(fifo, reinterpret_cast<void**>(planes.data()), got) < got) return false;
  return Encode(false);
}

// EAGAIN (more input needed) and EOF (after the flush) both end normally. framesOut advances by
// the packet's duration, or by a whole frame when the encoder gives none.
bool KelAcmStream::ReceivePackets() {
  for (;;) {
    int rc = Ff().avcodec_receive_packet(enc, pkt);
    if (rc == AVERROR(EAGAIN) || rc == AVERROR_EOF) return true;
    if (rc < 0) return false;
    queue.insert(queue.end(), pkt->data, pkt->data + pkt->size);
    framesOut += pkt->duration > 0 ? pkt->duration : frameSize;
    Ff().av_packet_unref(pkt);
  }
}

// Without flush only whole frames leave the FIFO and the remainder waits for the next convert;
// with flush the remainder is sent once, padded with silence to frameSize unless the encoder
// accepts short or variable frames.
bool KelAcmStream::Encode(bool flush) {
  for (;;) {
    int have = Ff().av_audio_fifo_size(fifo);
    int take = std::min(have, frameSize);
    if (have < frameSize) {
      if (!flush || have == 0) return true;
    }
    Ff().av_frame_unref(frame);
    frame->format = outFormat;
    frame->sample_rate = outRate;
    Ff().av_channel_layout_default(&frame->ch_layout, outChannels);
    const bool pad = take < frameSize && !variableFrames && !smallLastFrame;
    frame->nb_samples = pad ? frameSize : take;
    if (Ff().av_frame_get_buffer(frame, 0) < 0) return false;
    if (pad) Ff().av_samples_set_silence(frame->extended_data, 0, frameSize, outChannels, outFormat);
    if (Ff().av_audio_fifo_read(fifo, reinterpret_cast<void**>(frame->extended_data), take) < take) return false;
    // The padded frame's packet will count frameSize frames as out, so counting the silence as in
    // keeps framesIn − framesOut equal to the frames still inside.
    if (pad) framesIn += frameSize - take;  // the silence that fills the last block
    if (Ff().avcodec_send_frame(enc, frame) < 0) return false;
    if (!ReceivePackets()) return false;
  }
}

bool KelAcmStream::Flush() {
  // The resampler is drained first so its last samples reach the FIFO before the final partial
  // frame is formed, and the encoder's end of stream is sent only after that frame.
  if (!Feed(nullptr, 0)) return false;
  if (enc) {
    if (!Encode(true)) return false;
    if (Ff().avcodec_send_frame(enc, nullptr) < 0) return false;
    if (!ReceivePackets()) return false;
  }
  flushed = true;
  return true;
}

DWORD KelAcmStream::Deliver(BYTE* out, DWORD room) {
  // Copies at most room bytes from the queue's front.
  const DWORD n = DWORD(std::min<size_t>(room, Queued()));
  if (n) std::memcpy(out, queue.data() + queuePos, n);
  queuePos += n;
  if (queuePos == queue.size()) {
    queue.clear();
    queuePos = 0;
  } else if (queuePos > 65536 && queuePos * 2 > queue.size()) {
    queue.erase(queue.begin(), queue.begin() + std::ptrdiff_t(queuePos));
    queuePos = 0;
  }
  return n;
}

namespace kelacm {
// With n above 0, the nth following acmStreamConvert call fails; 3 makes the third one fail.
void SetConvertFaultForTests(int n) { g_convertFault.store(n); }
}  // namespace kelacm

namespace {

bool ValidStream(HACMSTREAM has) { return has && has->magic == kStreamMagic; }

}  // namespace

MMRESULT acmStreamOpen(HACMSTREAM* has, HACMDRIVER had, const WAVEFORMATEX* src, const WAVEFORMATEX* dst,
                       WAVEFILTER* filter, DWORD_PTR callback, DWORD_PTR instance, DWORD flags) {
  (void)instance;
  if (has) *has = nullptr;
  // Only synchronous streams without filter or callback are opened. With ACM_STREAMOPENF_QUERY the
  // stream is built and opened in full to test the conversion, then deleted, and has may be null.
  if (!src || !dst || filter || callback || (flags & ACM_STREAMOPENF_ASYNC)) return MMSYSERR_INVALPARAM;
  if (!has && !(flags & ACM_STREAMOPENF_QUERY)) return MMSYSERR_INVALPARAM;
  WAVEFORMATEX source{};
  // Only the PCMWAVEFORMAT part of src is read; its cbSize is never looked at.
  std::memcpy(&source, src, sizeof(PCMWAVEFORMAT));
  if (!kelacm::AcceptsSource(source)) return ACMERR_NOTPOSSIBLE;
  if (had && had->magic == 0) return MMSYSERR_INVALHANDLE;
  const kelacm::DriverDesc* driver = nullptr;
  const kelacm::FormatDesc* format = nullptr;
  // With had, only that handle's driver is tried; otherwise the first driver with the
  // destination's tag and a matching format wins.
  for (auto& d : kelacm::Drivers()) {
    if (had && had->driver != &d) continue;
    if (d.tag != dst->wFormatTag) continue;
    if ((format = kelacm::FindFormat(d, *dst))) {
      driver = &d;
      break;
    }
  }
  if (!driver || !kelacm::Ffmpeg() || !kelacm::EncoderPresent(*driver)) return ACMERR_NOTPOSSIBLE;
  auto* s = new (std::nothrow) KelAcmStream();
  if (!s) return MMSYSERR_NOMEM;
  s->src = source;
  s->src.cbSize = 0;
  s->driver = driver;
  // The stream's destination comes from the table's record, not the caller's, so fields outside
  // the matched ones are the table's.
  s->dstRecord = format->record;
  std::memcpy(&s->dst, format->record.data(), std::min(sizeof s->dst, format->record.size()));
  // A PCM record of 16 bytes has no cbSize, so it is zeroed.
  if (format->record.size() < sizeof s->dst) s->dst.cbSize = 0;
  if (!s->Open(flags & ACM_STREAMOPENF_NONREALTIME)) {
    delete s;
    return ACMERR_NOTPOSSIBLE;
  }
  if (flags & ACM_STREAMOPENF_QUERY) {
    delete s;
    return MMSYSERR_NOERROR;
  }
  *has = s;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamClose(HACMSTREAM has, DWORD flags) {
  (void)flags;
  if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
  delete has;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamSize(HACMSTREAM has, DWORD input, LPDWORD output, DWORD flags) {
  if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
  if (!output) return MMSYSERR_INVALPARAM;
  // Bytes per source frame, under this name.
  const uint64_t srcFrames = has->src.nBlockAlign;
  if (flags & ACM_STREAMSIZEF_DESTINATION) {
    // Source bytes whose output fits input destination bytes: whole packets × frameSize frames,
    // brought to the source rate, times bytes per frame.
    const uint64_t packets = input / has->maxPacket;
    const uint64_t frames = packets * uint64_t(has->frameSize) * has->src.nSamplesPerSec / uint64_t(has->outRate);
    *output = DWORD(std::min<uint64_t>(frames * srcFrames, 0xFFFFFFFFu));
  } else {
    const uint64_t frames = input / srcFrames;
    // Destination bytes for input source bytes, rounding frames and packets up and adding the
    // slack. 44100 Hz stereo 16-bit to 22050 Hz mono 16-bit: 4000 bytes are 1000 frames, then 500
    // output frames, 500 packets of 2 bytes, 1000 bytes.
    const uint64_t out = (frames * uint64_t(has->outRate) + has->src.nSamplesPerSec - 1) / has->src.nSamplesPerSec;
    const uint64_t packets = (out + uint64_t(has->frameSize) - 1) / uint64_t(has->frameSize) + uint64_t(has->slackPackets);
    *output = DWORD(std::min<uint64_t>(packets * has->maxPacket, 0xFFFFFFFFu));
  }
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamPrepareHeader(HACMSTREAM has, LPACMSTREAMHEADER header, DWORD flags) {
  (void)flags;
  if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
  // Both buffers must be present; ACMSTREAMHEADER_STATUSF_PREPARED is only added, so preparing
  // twice keeps the latest lengths.
  if (!header || header->cbStruct < sizeof(ACMSTREAMHEADER) || !header->pbSrc || !header->pbDst)
    return MMSYSERR_INVALPARAM;
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_PREPARED;
  // The lengths at preparation are the most the header may ever claim.
  header->dwReservedDriver[0] = header->cbSrcLength;
  header->dwReservedDriver[1] = header->cbDstLength;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamUnprepareHeader(HACMSTREAM has, LPACMSTREAMHEADER header, DWORD flags) {
  (void)flags;
  if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
  if (!header) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // The lengths must equal those stored at preparation.
  if (header->cbSrcLength != header->dwReservedDriver[0] || header->cbDstLength != header->dwReservedDriver[1])
    return MMSYSERR_INVALPARAM;
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_PREPARED;
  return MMSYSERR_NOERROR;
}

MMRESULT acmStreamConvert(HACMSTREAM has, LPACMSTREAMHEADER header, DWORD flags) {
  if (!ValidStream(has)) return MMSYSERR_INVALHANDLE;
  if (!header) return MMSYSERR_INVALPARAM;
  if (!(header->fdwStatus & ACMSTREAMHEADER_STATUSF_PREPARED)) return ACMERR_UNPREPARED;
  // Lengths may shrink below those stored at preparation but never grow past them.
  if (header->cbSrcLength > header->dwReservedDriver[0] || header->cbDstLength > header->dwReservedDriver[1])
    return MMSYSERR_INVALPARAM;
  // Cleared first, so every error return below leaves zero used bytes and no DONE flag.
  header->cbSrcLengthUsed = 0;
  header->cbDstLengthUsed = 0;
  header->fdwStatus &= ~ACMSTREAMHEADER_STATUSF_DONE;
  int fault = g_convertFault.load();
  // Each call lowers the count by one, and the call that finds 1 fails: a count of 3 fails the
  // third call.
  if (fault > 0 && g_convertFault.compare_exchange_strong(fault, fault - 1) && fault == 1) return MMSYSERR_ERROR;
  KelAcmStream& s = *has;
  if (s.failed) return MMSYSERR_ERROR;

  const DWORD frameBytes = s.src.nBlockAlign;
  // Whole source frames only; trailing bytes of a partial frame are never taken.
  const int64_t offered = header->cbSrcLength / frameBytes;
  // Queued output counts against the room, capped at the destination length.
  const DWORD queued = DWORD(std::min<size_t>(s.Queued(), header->cbDstLength));
  int64_t take = 0;
  if (!s.flushed && offered > 0) {
    const int64_t outFrames = s.FramesThatFit(header->cbDstLength - queued);
    // Source frames whose output fits; a resampler may hand out a few frames
    // more than the ratio, so a margin stays free.
    take = outFrames * int64_t(s.src.nSamplesPerSec) / s.outRate;
    if (s.outRate != int(s.src.nSamplesPerSec)) take = std::max<int64_t>(0, take - 32);
    take = std::min(take, offered);
    // ACM_STREAMCONVERTF_BLOCKALIGN trims to whole source blocks, which can leave nothing taken.
    if (flags & ACM_STREAMCONVERTF_BLOCKALIGN) take -= take % s.srcBlockFrames;
  }
  if (take > 0 && !s.Feed(header->pbSrc, int(take))) {
    s.failed = true;
    return MMSYSERR_ERROR;
  }
  // Without ACM_STREAMCONVERTF_BLOCKALIGN, a convert that takes all it was offered is the stream's
  // end and flushes it; a convert with that flag never flushes.
  if (!(flags & ACM_STREAMCONVERTF_BLOCKALIGN) && !s.flushed && take == offered && !s.Flush()) {
    s.failed = true;
    return MMSYSERR_ERROR;
  }
  // Only the frames taken count as used; the caller offers the rest again.
  header->cbSrcLengthUsed = DWORD(take) * frameBytes;
  // Besides this call's output, Deliver hands out what earlier calls left queued.
  header->cbDstLengthUsed = s.Deliver(header->pbDst, header->cbDstLength);
  header->fdwStatus |= ACMSTREAMHEADER_STATUSF_DONE;
  return MMSYSERR_NOERROR;
}
