// FFmpeg's libavcodec, libswresample and libavutil, loaded by their sonames
// when a codec is first used, so that a program that never writes a codec
// file does not load them (nor the many libraries they bring).
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libavutil/samplefmt.h>
#include <libswresample/swresample.h>
}

namespace kelacm {

// The functions the ACM layer calls, by their FFmpeg names.
struct FfmpegApi {
#define KEL_FFMPEG_FUNCTIONS(X)                                                                                    \
  X(av_audio_fifo_alloc) X(av_audio_fifo_free) X(av_audio_fifo_read) X(av_audio_fifo_size) X(av_audio_fifo_write) \
  X(av_channel_layout_default) X(av_channel_layout_uninit) X(av_frame_alloc) X(av_frame_free)                     \
  X(av_frame_get_buffer) X(av_frame_unref) X(av_get_bytes_per_sample) X(av_opt_set_int) X(av_packet_alloc)        \
  X(av_packet_free) X(av_packet_unref) X(av_sample_fmt_is_planar) X(av_samples_set_silence)                       \
  X(avcodec_alloc_context3) X(avcodec_find_encoder_by_name) X(avcodec_free_context) X(avcodec_open2)              \
  X(avcodec_receive_packet) X(avcodec_send_frame) X(swr_alloc_set_opts2) X(swr_convert) X(swr_free)               \
  X(swr_get_delay) X(swr_get_out_samples) X(swr_init)
#define KEL_FFMPEG_MEMBER(name) decltype(&::name) name = nullptr;
  KEL_FFMPEG_FUNCTIONS(KEL_FFMPEG_MEMBER)
#undef KEL_FFMPEG_MEMBER
};

// The libraries, loaded on the first call (thread-safe); null when one of
// them or one of the functions cannot be found.
const FfmpegApi* Ffmpeg();

}  // namespace kelacm
