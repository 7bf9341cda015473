/*
 * Resolves options written with a stream specifier to the value that holds for one stream. The
 * typed overloads pass a key and a value kind; ListOf turns the key into a list inside the
 * TFileOptions record, LastMatch tests that list's specifiers against the stream, and the value at
 * the index found is copied out. The caller's variable is written only on a match, so it must hold
 * its default before the call. GetCodecNameBySpecifier needs no stream: it compares specifier
 * texts, which suits option handlers that run before a stream is at hand.
 */
#include "engine/PerStreamOptions.h"

#include <cstddef>
#include <cstring>
#include <iterator>

#include "options/CmdUtils.h"
#include "runtime/Assert.h"
#include "runtime/LibEntries.h"

namespace vexmo {

namespace {

enum TValueKind { vkInt, vkInt64, vkDouble, vkString };

// Ties a key to its list by byte offset within TFileOptions, so one table serves the lists of all
// value kinds.
struct TPerStreamKey {
    const char* key;
    size_t offset;
    TValueKind kind;
};

// Key and offset come from the same field name, so they cannot drift apart: KEY(pass, "_i", vkInt)
// gives {"pass_i", offsetof(TFileOptions, pass), vkInt}. The field must be a TSpecifiedValues,
// because ListOf casts its address to that type unconditionally.
#define KEY(field, suffix, kind) {#field suffix, offsetof(TFileOptions, field), kind}

constexpr TPerStreamKey PerStreamKeys[] = {
    KEY(muxing_queue_data_threshold, "_i", vkInt),
    KEY(fix_sub_duration_heartbeat, "_i", vkInt),
    KEY(copy_initial_nonkeyframes, "_i", vkInt),
    KEY(max_muxing_queue_size, "_i", vkInt),
    KEY(bits_per_raw_sample, "_i", vkInt),
    KEY(audio_sample_rate, "_i", vkInt),
    KEY(copy_prior_start, "_i", vkInt),
    KEY(fix_sub_duration, "_i", vkInt),
    KEY(guess_layout_max, "_i", vkInt),
    KEY(top_field_first, "_i", vkInt),
    KEY(audio_channels, "_i", vkInt),
    KEY(display_hflips, "_i", vkInt),
    KEY(display_vflips, "_i", vkInt),
    KEY(reinit_filters, "_i", vkInt),
    KEY(autorotate, "_i", vkInt),
    KEY(autoscale, "_i", vkInt),
    KEY(force_fps, "_i", vkInt),
    KEY(pass, "_i", vkInt),
    KEY(hwaccel_output_formats, "_str", vkString),
    KEY(chroma_intra_matrices, "_str", vkString),
    KEY(frame_aspect_ratios, "_str", vkString),
    KEY(enc_stats_post_fmt, "_str", vkString),
    KEY(forced_key_frames, "_str", vkString),
    KEY(bitstream_filters, "_str", vkString),
    KEY(enc_stats_pre_fmt, "_str", vkString),
    KEY(audio_ch_layouts, "_str", vkString),
    KEY(hwaccel_devices, "_str", vkString),
    KEY(max_frame_rates, "_str", vkString),
    KEY(enc_stats_post, "_str", vkString),
    KEY(enc_time_bases, "_str", vkString),
    KEY(filter_scripts, "_str", vkString),
    KEY(frame_pix_fmts, "_str", vkString),
    KEY(intra_matrices, "_str", vkString),
    KEY(inter_matrices, "_str", vkString),
    KEY(enc_stats_pre, "_str", vkString),
    KEY(mux_stats_fmt, "_str", vkString),
    KEY(canvas_sizes, "_str", vkString),
    KEY(passlogfiles, "_str", vkString),
    KEY(rc_overrides, "_str", vkString),
    KEY(codec_names, "_str", vkString),
    KEY(disposition, "_str", vkString),
    KEY(frame_rates, "_str", vkString),
    KEY(frame_sizes, "_str", vkString),
    KEY(sample_fmts, "_str", vkString),
    KEY(codec_tags, "_str", vkString),
    KEY(time_bases, "_str", vkString),
    KEY(mux_stats, "_str", vkString),
    KEY(fps_mode, "_str", vkString),
    KEY(hwaccels, "_str", vkString),
    KEY(discard, "_str", vkString),
    KEY(filters, "_str", vkString),
    KEY(presets, "_str", vkString),
    KEY(apad, "_str", vkString),
    KEY(max_frames, "_i64", vkInt64),
    KEY(display_rotations, "_dbl", vkDouble),
    KEY(ts_scale, "_dbl", vkDouble),
    KEY(qscale, "_dbl", vkDouble),
};

#undef KEY

// Adding or removing a row means changing this number as well.
static_assert(std::size(PerStreamKeys) == 57);

// The list named by AKey, which must hold values of AKind.
TSpecifiedValues& ListOf(const char* AKey, TValueKind AKind, TFileOptions& ARec) {
    for (const TPerStreamKey& k : PerStreamKeys)
        if (std::strcmp(k.key, AKey) == 0) {
            // The value union is read by the member the overload chose, so the kind has to agree
            // first: "pass_i" asked for through the double overload fails here.
            VX_ASSERT(k.kind == AKind);
            return *reinterpret_cast<TSpecifiedValues*>(reinterpret_cast<char*>(&ARec) + k.offset);
        }
    VX_ASSERT(false && "unknown per-stream option key");
    __builtin_unreachable();
}

// Index of the last element matching the stream, or -1.
int LastMatch(const char* AKey, const TSpecifiedValues& AList, AVFormatContext* AContext,
              AVStream* AStream, TFileOptions& ARec) {
    int match = -1;
    // The loop does not stop at a match, which is what makes the last one win. For the first video
    // stream and the specifiers "v", "a", "v:0", match goes 0, 0, 2.
    for (int i = 0; i < AList.nb_opt; ++i) {
        int r = CheckStreamSpecifier(AContext, AStream, AList.opt[i].specifier);
        if (r > 0) match = i;
        // An invalid specifier is an error even when an earlier entry has already matched.
        if (r < 0)
            RaiseFromRecord(ARec, std::string("check_stream_specifier for ") + AKey + ": " +
                                      ErrorText(r));
    }
    return match;
}

// T is deduced from both AValue and the union member, so the two must have exactly the same type.
template <typename T>
void Lookup(const char* AKey, T& AValue, TValueKind AKind, T TSpecifiedUnion::*AMember,
            AVFormatContext* AContext, AVStream* AStream, TFileOptions& ARec) {
    const TSpecifiedValues& list = ListOf(AKey, AKind, ARec);
    int match = LastMatch(AKey, list, AContext, AStream, ARec);
    if (match >= 0) AValue = list.opt[match].u.*AMember;
}

} // namespace

int CheckStreamSpecifier(AVFormatContext* AContext, AVStream* AStream, const char* ASpec) {
    int ret = av::format.avformat_match_stream_specifier(AContext, AStream, ASpec);
    // Only logs; the negative result still goes back, and LastMatch turns it into an exception
    // that names the key.
    if (ret < 0) LogFmt(AContext, AV_LOG_ERROR, "Invalid stream specifier: %s.\n", ASpec);
    return ret;
}

void GetPerStreamOption(const char* AKey, int& AValue, AVFormatContext* AContext,
                        AVStream* AStream, TFileOptions& ARec) {
    Lookup(AKey, AValue, vkInt, &TSpecifiedUnion::i, AContext, AStream, ARec);
}

void GetPerStreamOption(const char* AKey, int64_t& AValue, AVFormatContext* AContext,
                        AVStream* AStream, TFileOptions& ARec) {
    Lookup(AKey, AValue, vkInt64, &TSpecifiedUnion::i64, AContext, AStream, ARec);
}

void GetPerStreamOption(const char* AKey, double& AValue, AVFormatContext* AContext,
                        AVStream* AStream, TFileOptions& ARec) {
    Lookup(AKey, AValue, vkDouble, &TSpecifiedUnion::dbl, AContext, AStream, ARec);
}

void GetPerStreamOption(const char* AKey, const char*& AValue, AVFormatContext* AContext,
                        AVStream* AStream, TFileOptions& ARec) {
    // The steps of Lookup written out: here u.str only has to convert to const char*, not be of
    // that very type. The pointer is copied, not the text.
    const TSpecifiedValues& list = ListOf(AKey, vkString, ARec);
    int match = LastMatch(AKey, list, AContext, AStream, ARec);
    if (match >= 0) AValue = list.opt[match].u.str;
}

void GetCodecNameBySpecifier(const char* AKey, const char*& AValue, const char* ASpec,
                             TFileOptions& ARec) {
    if (std::strcmp(AKey, "codec_names_str") != 0) return;
    const TSpecifiedValues& list = ARec.codec_names;
    // Specifiers are compared as text, so "v:0" does not count for "v". Later equal entries
    // overwrite AValue, and without one it keeps its content.
    for (int i = 0; i < list.nb_opt; ++i)
        if (std::strcmp(list.opt[i].specifier, ASpec) == 0) AValue = list.opt[i].u.str;
}

} // namespace vexmo
