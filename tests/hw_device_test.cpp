// Hardware devices of an engine, created for real on the CPU implementations of OpenCL
// (pocl) and Vulkan (lavapipe): names, specifications, derivation, the filter device and
// the decoder's automatic choice.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "engine/CustomFFmpeg.h"
#include "engine/FFmpegHWDevice.h"
#include "runtime/AVPtr.h"
#include "runtime/LibEntries.h"
#include "support/AvLogCapture.h"
#include "support/EngineTestSupport.h"
#include "support/MediaSet.h"
#include "support/TempDir.h"

using namespace vexmo;
using namespace vexmo::test;

namespace {

// A result that is some negative code (the library's own for a failed creation).
constexpr int AnyError = 1;

// Exercises device creation, look-up, choice for filters and decoders, and release on real
// engines. Each test builds its own engine or engines, so device lists and name numbering start
// empty. Outcomes are read through the return code, the captured log and the engine's own device
// list. The libraries have to be loaded before a test body runs, because the bodies call the av::
// entries directly.
class HWDeviceTest : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so nothing calls into libraries
    // that did not load.
    void SetUp() override { ASSERT_TRUE(LoadEngineLibraries()); }

    // Copies the names in list order. The strings stay valid after devices are released, and the
    // last one belongs to the newest device.
    static std::vector<std::string> Names(TBaseFFmpeg& AEngine) {
        std::vector<std::string> names;
        for (THWDevice* device : AEngine.Fhw_devices) names.emplace_back(device->name.get());
        return names;
    }
};

// The cases share one engine and build on each other, so their order matters. The first row takes
// opencl0, which is why the same specification yields opencl1 in the second, and "opencl=gpu"
// fails only because the row before it created gpu. A row added or moved changes the expected
// names of the rows after it.
TEST_F(HWDeviceTest, SpecificationsCreateNamedDevices) {
    TCustomFFmpeg engine;
    struct TCase {
        const char* spec;
        int result;             // 0, the expected error, or AnyError
        const char* logged;     // a text the log must contain, or nullptr
        std::vector<std::string> names;  // the engine's devices afterwards
    } cases[] = {
        {"opencl", 0, nullptr, {"opencl0"}},
        {"opencl", 0, nullptr, {"opencl0", "opencl1"}},
        {"opencl=gpu:0.0", 0, nullptr, {"opencl0", "opencl1", "gpu"}},
        {"opencl=gpu", AVERROR(EINVAL), "Invalid device specification \"opencl=gpu\": named device already exists",
         {"opencl0", "opencl1", "gpu"}},
        {"vulkan=vk:0", 0, nullptr, {"opencl0", "opencl1", "gpu", "vk"}},
        {"vulkan=derived@vk", 0, nullptr, {"opencl0", "opencl1", "gpu", "vk", "derived"}},
        {"opencl=x@nothere", AVERROR(EINVAL), "invalid source device name", {"opencl0", "opencl1", "gpu", "vk", "derived"}},
        {"nosuchtype", AVERROR(EINVAL), "\"nosuchtype\": unknown device type", {"opencl0", "opencl1", "gpu", "vk", "derived"}},
        {"opencl,platform_idx=0", 0, nullptr, {"opencl0", "opencl1", "gpu", "vk", "derived", "opencl2"}},
        {"opencl=c:0.0,device_type", AVERROR(EINVAL), "failed to parse options",
         {"opencl0", "opencl1", "gpu", "vk", "derived", "opencl2"}},
        {"opencl=p:9.9", AnyError, "Device creation failed", {"opencl0", "opencl1", "gpu", "vk", "derived", "opencl2"}},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.spec);
        TAvLogCapture log;
        // Starts as null in each round, so the failure branch can show that a refused
        // specification hands out no device.
        THWDevice* device = nullptr;
        const int ret = CreateHWDeviceFromSpec(engine, c.spec, &device);
        if (c.result == 0) {
            EXPECT_EQ(ret, 0) << log.Text();
            ASSERT_NE(device, nullptr);
            EXPECT_NE(device->device_ref, nullptr);
            // Compares text, not pointers, and relies on new devices being appended at the end of
            // the list.
            EXPECT_EQ(device->name.get(), Names(engine).back());
        } else {
            EXPECT_LT(ret, 0);
            // AnyError is positive while real error codes are negative, so the two cannot be
            // confused. For such a row only the sign of the result is checked.
            if (c.result != AnyError) {
                EXPECT_EQ(ret, c.result);
            }
            EXPECT_EQ(device, nullptr);
        }
        if (c.logged) {
            EXPECT_TRUE(log.Contains(AV_LOG_ERROR, c.logged)) << log.Text();
        }
        // Checked after failures too: a refused specification must leave the list as it was. After
        // "opencl=p:9.9" the same six names remain as before it.
        EXPECT_EQ(Names(engine), c.names);
    }
}

TEST_F(HWDeviceTest, LookUpsByTypeAndName) {
    TCustomFFmpeg engine;
    ASSERT_EQ(CreateHWDeviceFromSpec(engine, "vulkan=vk", nullptr), 0);
    ASSERT_EQ(CreateHWDeviceFromSpec(engine, "opencl=a", nullptr), 0);
    // Both look-ups must return the same object, not merely devices that look alike.
    EXPECT_EQ(FindHWDeviceByType(engine, AV_HWDEVICE_TYPE_VULKAN), FindHWDeviceByName(engine, "vk"));
    EXPECT_EQ(FindHWDeviceByType(engine, AV_HWDEVICE_TYPE_OPENCL), FindHWDeviceByName(engine, "a"));
    // A second device of a type makes the look-up by type ambiguous.
    ASSERT_EQ(CreateHWDeviceFromSpec(engine, "opencl=b", nullptr), 0);
    // Null from the look-up by type has two meanings: several devices of that type, as here with a
    // and b, or none at all, as with CUDA below.
    EXPECT_EQ(FindHWDeviceByType(engine, AV_HWDEVICE_TYPE_OPENCL), nullptr);
    EXPECT_EQ(FindHWDeviceByType(engine, AV_HWDEVICE_TYPE_CUDA), nullptr);
    EXPECT_EQ(FindHWDeviceByName(engine, "c"), nullptr);
    // Generated names skip the names already taken.
    ASSERT_EQ(CreateHWDeviceFromSpec(engine, "opencl=opencl0", nullptr), 0);
    THWDevice* generated = nullptr;
    ASSERT_EQ(CreateHWDeviceOfType(engine, AV_HWDEVICE_TYPE_OPENCL, nullptr, &generated), 0);
    // Three OpenCL devices exist by now (a, b and opencl0), yet the number is not their count:
    // opencl0 is taken, so the first free name is opencl1.
    EXPECT_STREQ(generated->name.get(), "opencl1");
}

TEST_F(HWDeviceTest, EnginesKeepTheirOwnDevices) {
    TCustomFFmpeg first, second;
    ASSERT_EQ(CreateHWDeviceFromSpec(first, "opencl=shared", nullptr), 0);
    // The same name in another engine is no conflict, and releasing one engine's devices
    // leaves the other's.
    ASSERT_EQ(CreateHWDeviceFromSpec(second, "opencl=shared", nullptr), 0);
    // Both engines are still alive here, so anything shared between their lists would show up in
    // the second one.
    FreeAllHWDevices(first);
    EXPECT_EQ(first.Fnb_hw_devices, 0);
    ASSERT_NE(FindHWDeviceByName(second, "shared"), nullptr);
    // The entry alone is not enough: its device reference must also have survived the release in
    // the first engine.
    EXPECT_NE(FindHWDeviceByName(second, "shared")->device_ref, nullptr);
}

// Options take effect in the order given. "-filter_hw_device a -init_hw_device opencl=a" fails
// because a does not exist yet when the filter device is looked up, while the reverse order in the
// first row works.
TEST_F(HWDeviceTest, FilterDeviceOptionsAndTheDefaultDevice) {
    struct TCase {
        const char* options;
        int result;
        const char* pickedName;  // the device the graph's filters get, nullptr for none
        const char* logged;
        int level;
    } cases[] = {
        {"-init_hw_device opencl=a -filter_hw_device a", 0, "a", nullptr, 0},
        {"-init_hw_device opencl=a -init_hw_device vulkan=b", 0, "b",
         "There are 2 hardware devices. device b of type vulkan is picked for filters by default.", AV_LOG_WARNING},
        {"-init_hw_device opencl=a -init_hw_device vulkan=b -filter_hw_device a", 0, "a", nullptr, 0},
        {"-init_hw_device opencl=a -filter_hw_device nothere", AVERROR(EINVAL), nullptr,
         "Invalid filter device nothere.", AV_LOG_ERROR},
        {"-filter_hw_device a -init_hw_device opencl=a", AVERROR(EINVAL), nullptr, "Invalid filter device a.",
         AV_LOG_ERROR},
        {"", 0, nullptr, nullptr, 0},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.options);
        TAvLogCapture log;
        TCustomFFmpeg engine;
        TAppliedOptions opts(engine, c.options);
        // Splitting must succeed even for the failing rows; their error arises only when the
        // global options are applied.
        ASSERT_EQ(opts.SplitResult(), 0);
        if (c.result != 0) {
            EXPECT_EQ(opts.GlobalResult(), c.result);
            EXPECT_TRUE(log.Contains(c.level, c.logged)) << log.Text();
            continue;
        }
        ASSERT_EQ(opts.GlobalResult(), 0) << log.Text();
        TFilterGraphPtr graph(av::filter.avfilter_graph_alloc());
        ASSERT_NE(graph, nullptr);
        AVFilterContext* blur = nullptr;
        // The filter has to be in the graph before the setup below, which hands the device to
        // filters that already exist. The variable blur points to a hwupload filter, which takes a
        // hardware device.
        ASSERT_GE(av::filter.avfilter_graph_create_filter(&blur, av::filter.avfilter_get_by_name("hwupload"), "up",
                                                           nullptr, nullptr, graph.get()),
                  0);
        ASSERT_EQ(SetupFilterHWDevice(engine, graph.get()), 0);
        if (!c.pickedName) {
            // An engine without devices is no error: the setup still returns 0 and the filter
            // stays without one.
            EXPECT_EQ(blur->hw_device_ctx, nullptr);
        } else {
            THWDevice* picked = FindHWDeviceByName(engine, c.pickedName);
            ASSERT_NE(picked, nullptr);
            ASSERT_NE(blur->hw_device_ctx, nullptr);
            // Two references to one buffer are separate objects, so the data they point to is
            // compared instead of the reference pointers.
            EXPECT_EQ(blur->hw_device_ctx->data, picked->device_ref->data);
        }
        // Rows without a message must also stay free of the warning about several devices. The
        // third row has two devices, but its explicit choice leaves nothing to warn about.
        if (c.logged) EXPECT_TRUE(log.Contains(c.level, c.logged)) << log.Text();
        else EXPECT_FALSE(log.Contains(AV_LOG_WARNING, "hardware devices")) << log.Text();
    }
}

TEST_F(HWDeviceTest, AutomaticDecoderDeviceWithoutHardwareSupportFallsBack) {
    // Software decoders of this build offer no hardware configuration (the automatic
    // choice leaves them alone) or only configurations whose devices cannot be created
    // here (the choice is switched off with its message).
    struct TCase {
        const char* decoder;
    } cases[] = {{"mpeg4"}, {"h264"}, {"vp8"}};
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.decoder);
        TCustomFFmpeg engine;
        TInputStream ist{};
        ist.avdec = av::codec.avcodec_find_decoder_by_name(c.decoder);
        ASSERT_NE(ist.avdec, nullptr);
        ist.dec_ctx.reset(av::codec.avcodec_alloc_context3(ist.avdec));
        // Automatic choice with no type given leaves it to the setup to find a device. The decoder
        // context is only allocated, never opened.
        ist.hwaccel_id = HWACCEL_AUTO;
        ist.hwaccel_device_type = AV_HWDEVICE_TYPE_NONE;
        TAvLogCapture log;
        // Zero is expected on every path, since a missing device is no failure for the automatic
        // choice.
        EXPECT_EQ(SetupDecoderHWDevice(engine, &ist), 0);
        // Index 0 is enough to tell whether the decoder lists any hardware configuration, because
        // the call returns null past the last one. If a device does get created, neither branch
        // below applies and only the result above is checked.
        const bool hasConfig = av::codec.avcodec_get_hw_config(ist.avdec, 0) != nullptr;
        if (hasConfig && !ist.dec_ctx->hw_device_ctx) {
            EXPECT_TRUE(log.Contains(AV_LOG_INFO, "Auto hwaccel disabled: no device found.")) << log.Text();
            EXPECT_EQ(ist.hwaccel_id, HWACCEL_NONE);
        }
        if (!hasConfig) {
            EXPECT_EQ(ist.dec_ctx->hw_device_ctx, nullptr);
            EXPECT_EQ(ist.hwaccel_id, HWACCEL_AUTO);
        }
    }
}

// The stream names device cl, which is OpenCL, but asks for Vulkan. The name is found, so the
// refusal comes from the type mismatch and not from an unknown device.
TEST_F(HWDeviceTest, DecoderDeviceOfTheWrongTypeIsRefused) {
    TCustomFFmpeg engine;
    ASSERT_EQ(CreateHWDeviceFromSpec(engine, "opencl=cl", nullptr), 0);
    TInputStream ist{};
    ist.avdec = av::codec.avcodec_find_decoder_by_name("h264");
    ist.dec_ctx.reset(av::codec.avcodec_alloc_context3(ist.avdec));
    ist.hwaccel_id = HWACCEL_GENERIC;
    ist.hwaccel_device_type = AV_HWDEVICE_TYPE_VULKAN;
    ist.hwaccel_device.reset(av::util.av_strdup("cl"));
    TAvLogCapture log;
    EXPECT_EQ(SetupDecoderHWDevice(engine, &ist), AVERROR(EINVAL));
    EXPECT_TRUE(log.Contains(AV_LOG_ERROR, "Invalid hwaccel device specified for decoder: device cl of type opencl "
                                           "is not usable with hwaccel vulkan."))
        << log.Text();
    // The refused device must not stay attached to the decoder.
    EXPECT_EQ(ist.dec_ctx->hw_device_ctx, nullptr);
}

// Covers a run that completes and one that breaks off. The bad bit rate passes option parsing and
// only stops the run after the start, when both devices already exist.
TEST_F(HWDeviceTest, DevicesAreReleasedWhenTheRunEnds) {
    TMediaSet media;
    media.Add("av.mkv");
    TempDir dir;
    struct TCase {
        const char* name;
        std::string output;  // the output options and name
        bool finished;
    } cases[] = {
        {"finished", "-c:v mpeg4 -y \"" + dir.File("out.mkv") + "\"", true},
        {"failed at the start", "-c:v mpeg4 -b:v nonsense -y \"" + dir.File("bad.mkv") + "\"", false},
    };
    for (const TCase& c : cases) {
        SCOPED_TRACE(c.name);
        TCustomFFmpeg engine;
        ASSERT_EQ(engine.ParseOptions("-init_hw_device opencl=cl -init_hw_device vulkan=vk -filter_hw_device cl -i \"" +
                                      media.File("av.mkv") + "\" " + c.output),
                  0)
            << engine.LastErrMsg();
        // Without this check the zero expected after the run would also hold for an engine that
        // never created a device.
        ASSERT_EQ(engine.Fnb_hw_devices, 2);
        engine.StartConvert(false);
        EXPECT_EQ(engine.Finished(), c.finished) << engine.FatalMessage();
        // Read while the engine is still alive, so the release is the work of the run's end and
        // not of the engine's destructor.
        EXPECT_EQ(engine.Fnb_hw_devices, 0);
        // The filter device points at one of the released devices and would dangle if it were not
        // cleared with them.
        EXPECT_EQ(engine.Ffilter_hw_device, nullptr);
    }
}

} // namespace
