// JSON presets through the exported functions, over the simulated maker's bench: argument checks,
// the saved text's bytes, and a load that reads exactly the bytes it is given.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>

#include "api-fakes.h"
#include "handles.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "liborvix2/ox2.h"
#include "products.h"
#include "unit/kt7-advanced-api-rig.h"

namespace {

using ox2_test::error_record;

// The stereo camera in advanced mode, a coded-light camera and a plain UVC camera.
struct json_api_rig : ox2_test::kt7::advanced_api_rig {
    json_api_rig() : advanced_api_rig(true) {}
    // The text the stereo camera saves, checked to be there.
    std::string saved_text() {
        error_record e;
        ox2_raw_data_buffer* buffer = ox2_serialize_json(stereo_dev, e.out());
        EXPECT_NE(buffer, nullptr) << e.message();
        // EXPECT_NE records a failure but does not stop the function, so this return keeps the
        // calls below off a null buffer. The caller then gets an empty string, which no successful
        // save gives, since a save holds at least its braces.
        if (!buffer) return {};
        const auto* bytes = ox2_get_raw_data(buffer, nullptr);
        // The length comes from the buffer's own size, not from a search for a terminator. A zero
        // byte counted in that size would therefore stay in the string, where the save test looks
        // for it.
        std::string text(reinterpret_cast<const char*>(bytes),
                         static_cast<size_t>(ox2_get_raw_data_size(buffer, nullptr)));
        // The string holds its own copy by now, so the buffer can go. The pointer in bytes must
        // not be used after this call.
        ox2_delete_raw_data(buffer);
        return text;
    }
};

TEST(Kt7AdvancedModeJsonApi, NullArgumentsAreNamedBeforeTheLookUp) {
    json_api_rig r;
    // The capability cases need a real device that lacks the interface. With a null one they would
    // get the "dev" message instead.
    ASSERT_NE(r.other_dev, nullptr);
    const char text[] = "{}";
    const struct {
        const char* name;
        // The lambdas capture nothing, so they convert to plain function pointers. The rig and the
        // text reach them as arguments.
        void (*call)(json_api_rig&, const char*, ox2_error**);
        const char* message;
    } cases[] = {
            {"load, no device", [](json_api_rig&, const char* t, ox2_error** e) { ox2_load_json(nullptr, t, 2, e); },
             "null pointer passed for argument \"dev\""},
            {"load, no text", [](json_api_rig& rig, const char*, ox2_error** e) { ox2_load_json(rig.other_dev, nullptr, 2, e); },
             "null pointer passed for argument \"json_content\""},
            {"save, no device", [](json_api_rig&, const char*, ox2_error** e) { EXPECT_EQ(ox2_serialize_json(nullptr, e), nullptr); },
             "null pointer passed for argument \"dev\""},
            {"load, no capability", [](json_api_rig& rig, const char* t, ox2_error** e) { ox2_load_json(rig.other_dev, t, 2, e); },
             "Object does not support \"liborvix::kt7_advanced_mode_interface\" interface! "},
            {"save, no capability",
             [](json_api_rig& rig, const char*, ox2_error** e) { EXPECT_EQ(ox2_serialize_json(rig.other_dev, e), nullptr); },
             "Object does not support \"liborvix::kt7_advanced_mode_interface\" interface! "},
    };
    // "load, no text" uses a device that also lacks the interface, yet the expected message names
    // json_content. That proves the order: arguments are checked for null before the interface is
    // looked up.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        error_record e;
        c.call(r, text, e.out());
        EXPECT_EQ(e.message(), c.message);
        // A null argument and a missing interface share this type, so the message is what tells
        // them apart.
        EXPECT_EQ(e.type(), OX2_EXCEPTION_TYPE_UNKNOWN);
    }
    error_record e;
    ox2_load_json(nullptr, nullptr, 7, e.out());
    // The first null stops the call, but the record still lists every argument as it was passed,
    // including the second null and the size 7.
    EXPECT_EQ(std::string(ox2_get_failed_args(e.error)), "dev:nullptr, json_content:nullptr, content_size:7");
}

TEST(Kt7AdvancedModeJsonApi, ASavedTextIsItsCharactersOnlyAndOutOfAdvancedModeThereIsNone) {
    json_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    const std::string text = r.saved_text();
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.front(), '{');
    EXPECT_EQ(text.back(), '}');
    EXPECT_EQ(text.find('\0'), std::string::npos);
    // This pins the layout of the end of the text: a four-space indent, param-zunits as the last
    // member with no comma after it, and the closing brace on its own line.
    EXPECT_NE(text.find("\n    \"param-zunits\": \"1000\"\n}"), std::string::npos);

    // A laser state without a text fails the whole save.
    auto emitter = *r.stereo->xu(0, 3, 2);
    // emitter is a local copy, so the camera sees the 3 only once set_xu stores it back.
    emitter.value = {3};
    r.stereo->set_xu(0, 3, 2, emitter);
    error_record unknown_state;
    EXPECT_EQ(ox2_serialize_json(r.stereo_dev, unknown_state.out()), nullptr);
    EXPECT_EQ(unknown_state.message(), "Value not found in map! value=3");
    EXPECT_EQ(unknown_state.type(), OX2_EXCEPTION_TYPE_INVALID_VALUE);

    // A second rig is needed because the first one now holds a laser state that fails a save by
    // itself. Here the mode is the one thing changed, and the error type differs from the one
    // above.
    json_api_rig off;
    off.stereo->set_advanced_mode(false);
    error_record e;
    EXPECT_EQ(ox2_serialize_json(off.stereo_dev, e.out()), nullptr);
    EXPECT_EQ(e.message(), "serialize_json() failed! Device is not in Advanced-Mode.");
    EXPECT_EQ(e.type(), OX2_EXCEPTION_TYPE_WRONG_API_CALL_SEQUENCE);
    // Without an error slot the failure is dropped and nothing is left allocated.
    EXPECT_EQ(ox2_serialize_json(off.stereo_dev, nullptr), nullptr);
}

TEST(Kt7AdvancedModeJsonApi, ALoadReadsExactlyTheBytesItIsGiven) {
    json_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    // No terminating zero: a read past the last byte is a sanitizer report.
    const std::string wanted = R"({"param-medianthreshold": "5"})";
    // The array is exactly as long as the text, 30 bytes, so the byte after the closing brace is
    // outside the allocation.
    const auto unterminated = std::make_unique<char[]>(wanted.size());
    std::memcpy(unterminated.get(), wanted.data(), wanted.size());
    error_record e;
    ox2_load_json(r.stereo_dev, unterminated.get(), static_cast<unsigned>(wanted.size()), e.out());
    ASSERT_EQ(e.error, nullptr) << e.message();
    // The group starts zeroed, so the 5 expected below has to come from the camera.
    STDepthControlGroup group{};
    ox2_get_depth_control(r.stereo_dev, &group, 0, nullptr);
    EXPECT_EQ(group.medianthreshold, 5u);

    // The bytes after `content_size` are no part of the text.
    const char longer[] = R"({"param-medianthreshold": "6"}, "not": "json")";
    // The size covers the first object up to its brace. Reading on would reach the comma and make
    // the text invalid JSON.
    ox2_load_json(r.stereo_dev, longer, static_cast<unsigned>(std::strlen(R"({"param-medianthreshold": "6"})")), e.out());
    ASSERT_EQ(e.error, nullptr) << e.message();
    ox2_get_depth_control(r.stereo_dev, &group, 0, nullptr);
    EXPECT_EQ(group.medianthreshold, 6u);

    // The saved text loads back as it is.
    const std::string saved = r.saved_text();
    ox2_load_json(r.stereo_dev, saved.data(), static_cast<unsigned>(saved.size()), e.out());
    EXPECT_EQ(e.error, nullptr) << e.message();
    // A second save giving the same bytes shows that the load left every saved member printing as
    // before.
    EXPECT_EQ(r.saved_text(), saved);
}

TEST(Kt7AdvancedModeJsonApi, RefusedTextsKeepTheirTypes) {
    json_api_rig r;
    ASSERT_NE(r.stereo_dev, nullptr);
    // Well-formed JSON with a bad value or an unknown key is an invalid value. Text that the
    // parser itself rejects, such as the string without its closing quote, has the unknown type.
    const struct {
        const char* text;
        ox2_exception_type type;
    } cases[] = {
            {R"({"stream-fps": true})", OX2_EXCEPTION_TYPE_INVALID_VALUE},
            {R"({"param-nosuchkey": "1"})", OX2_EXCEPTION_TYPE_INVALID_VALUE},
            {R"({"param-zunits": "10)", OX2_EXCEPTION_TYPE_UNKNOWN},
            {"", OX2_EXCEPTION_TYPE_UNKNOWN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        error_record e;
        ox2_load_json(r.stereo_dev, c.text, static_cast<unsigned>(std::strlen(c.text)), e.out());
        EXPECT_NE(e.error, nullptr);
        EXPECT_EQ(e.type(), c.type);
        // The failed function is the exported name the caller used, even when the error arises
        // deeper down, in the parser.
        EXPECT_STREQ(ox2_get_failed_function(e.error), "ox2_load_json");
    }
}

}  // namespace
