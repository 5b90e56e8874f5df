// The entries of Debian's libavcodec, libavutil and libswresample that the
// AAC and video decoders and the platform video decoder's stand-in call,
// opened the first time a decoder needs them.
// Linking the codec libraries into every program made each start load them
// and the hundred libraries they pull in (and slowed every later symbol
// lookup, the GL driver's among them), though most runs never decode AAC or
// video.
#ifndef TQ_PLATFORM_LIBAV_LIBAV_LIBRARY_H
#define TQ_PLATFORM_LIBAV_LIBAV_LIBRARY_H

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavutil/channel_layout.h>
#include <libavutil/frame.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

namespace tq::libav {

#define TQ_LIBAV_ENTRIES(X)                                                                                    \
  X(av_channel_layout_copy)                                                                                    \
  X(av_channel_layout_default)                                                                                 \
  X(av_channel_layout_uninit)                                                                                  \
  X(av_frame_alloc)                                                                                            \
  X(av_frame_free)                                                                                             \
  X(av_frame_unref)                                                                                            \
  X(av_frame_move_ref)                                                                                         \
  X(av_mallocz)                                                                                                \
  X(av_new_packet)                                                                                             \
  X(av_packet_alloc)                                                                                           \
  X(av_packet_free)                                                                                            \
  X(av_packet_unref)                                                                                           \
  X(av_codec_iterate)                                                                                          \
  X(av_codec_is_decoder)                                                                                       \
  X(avcodec_alloc_context3)                                                                                    \
  X(avcodec_find_decoder)                                                                                      \
  X(avcodec_flush_buffers)                                                                                     \
  X(avcodec_free_context)                                                                                      \
  X(avcodec_open2)                                                                                             \
  X(avcodec_receive_frame)                                                                                     \
  X(avcodec_send_packet)                                                                                       \
  X(swr_alloc_set_opts2)                                                                                       \
  X(swr_convert)                                                                                               \
  X(swr_free)                                                                                                  \
  X(swr_get_out_samples)                                                                                       \
  X(swr_init)

struct Entries {
#define TQ_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
  TQ_LIBAV_ENTRIES(TQ_LIBAV_MEMBER)
#undef TQ_LIBAV_MEMBER
};

// The entries, from the libraries of the major versions built against
// (opened once, thread-safe, kept to the end of the process); null when
// one of them cannot be opened or lacks an entry, which the decoders
// answer as a codec they cannot make.
const Entries* entries();

// The container readers and the picture scaler the platform video player's
// stand-in calls, opened the first time a file is played that way (beside
// `entries`, which they need as well).
#define TQ_LIBAV_FORMAT_ENTRIES(X) \
  X(avformat_alloc_context)        \
  X(avformat_open_input)           \
  X(avformat_find_stream_info)     \
  X(avformat_close_input)          \
  X(av_find_best_stream)           \
  X(av_read_frame)                 \
  X(av_seek_frame)                 \
  X(avio_alloc_context)            \
  X(avio_context_free)             \
  X(av_malloc)                     \
  X(av_freep)                      \
  X(av_dict_set)                   \
  X(av_dict_free)                  \
  X(av_log_set_level)              \
  X(avcodec_parameters_to_context) \
  X(sws_getContext)                \
  X(sws_scale)                     \
  X(sws_freeContext)

struct FormatEntries {
#define TQ_LIBAV_MEMBER(name) decltype(&::name) name = nullptr;
  TQ_LIBAV_FORMAT_ENTRIES(TQ_LIBAV_MEMBER)
#undef TQ_LIBAV_MEMBER
};

// Null as for `entries`.
const FormatEntries* formatEntries();

}  // namespace tq::libav

#endif
