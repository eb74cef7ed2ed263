// JSON presets saved from and loaded into simulated stereo cameras: what a save holds on each
// model, that a refused text reaches the camera not at all, and that every visual-preset table
// survives a save and a load.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exception-message.h"
#include "json-preset-text.h"
#include "kt7/advanced_mode/advanced-mode-base.h"
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"
#include "unit/kt7-advanced-mode-bench.h"

namespace {

using liborvix::preset;
using ox2_test::members_in;
using ox2_test::message_of;
using ox2_test::text_of;

// The twelve group records of a preset as the camera keeps them, back to back.
std::vector<uint8_t> groups_image(const preset& p) {
    // The range runs from the start of the preset up to laser_state, so it relies on the twelve
    // groups being laid out first. The laser state and the controls after it are left out, and
    // tests check those separately.
    const auto* first = reinterpret_cast<const uint8_t*>(&p);
    return {first, first + offsetof(preset, laser_state)};
}

using ox2_test::kt7::advanced_mode_bench;

// The firmware opcodes sent since `from`, the advanced-mode query (sent once) left out.
std::vector<uint32_t> opcodes_since(const advanced_mode_bench& bench, size_t from) {
    // `from` is an index into the camera's command log, taken as its size before the step under
    // test. Dropping 0x30 keeps the expected lists the same whether or not the one query falls
    // inside that window.
    std::vector<uint32_t> opcodes;
    const auto sent = bench.camera->commands();
    for (size_t i = from; i < sent.size(); ++i)
        if (sent[i].opcode != 0x30) opcodes.push_back(sent[i].opcode);
    return opcodes;
}

liborvix::option& visual_preset_of(advanced_mode_bench& bench) {
    return bench.device->get_sensor(0).get_option(OX2_OPTION_VISUAL_PRESET);
}

// Reading a whole preset costs one 0x2C command for each group record. A save and a load both
// begin with this sequence, even when the load is then refused.
const std::vector<uint32_t> twelve_reads(12, 0x2C);

TEST(Kt7AdvancedModeJsonCamera, ASaveHoldsTheGroupsAndTheControlsTheCameraOffers) {
    const struct {
        uint16_t pid;
        size_t members;
    } cameras[] = {{0x0AF6, 72}, {0x0AD3, 88}};
    for (const auto& c : cameras) {
        // The id is traced as a decimal number: 2806 for 0x0AF6 and 2771 for 0x0AD3.
        SCOPED_TRACE(c.pid);
        advanced_mode_bench bench(c.pid);
        ASSERT_NE(bench.am, nullptr);
        const std::string first = text_of(bench.am->serialize_json());
        // The first model saves 16 members fewer than the second, because a control the camera
        // does not offer gets no member.
        EXPECT_EQ(members_in(first), c.members);
        // The second save has to match the first byte for byte, so saving may not disturb what it
        // reads.
        EXPECT_EQ(text_of(bench.am->serialize_json()), first);
        // Two saves make 2 x 12 = 24 reads. The exact comparison also rules out a group write,
        // which would appear as 0x2B.
        EXPECT_EQ(opcodes_since(bench, bench.fw_before), std::vector<uint32_t>(24, 0x2C));
    }
}

TEST(Kt7AdvancedModeJsonCamera, ALaserStateOutsideItsTableFailsTheSave) {
    advanced_mode_bench bench(0x0AD3);
    ASSERT_NE(bench.am, nullptr);
    auto emitter = *bench.camera->xu(0, 3, 2);
    emitter.value = {3};
    bench.camera->set_xu(0, 3, 2, emitter);
    // There is no fallback text for an unknown state: the lookup throws with the raw value in its
    // message, and the caller gets no partial text.
    EXPECT_EQ(message_of([&] { bench.am->serialize_json(); }), "Value not found in map! value=3");
}

TEST(Kt7AdvancedModeJsonCamera, ARefusedTextReachesTheCameraNotAtAll) {
    // Several cases put a good member beside a bad one, such as param-zunits with param-nosuchkey.
    // If members were written as they were met, the good one would reach the camera before the
    // refusal. The gain case uses a key that the other model accepts, so support is decided per
    // device.
    const struct {
        uint16_t pid;
        const char* text;
        const char* message;  // the whole message, or its start for the parser's own
    } cases[] = {
            {0x0AD3, R"({"param-zunits": "100", "param-nosuchkey": "1"})",
             "param-nosuchkey key is not supported by the connected device!"},
            {0x0AF6, R"({"controls-color-gain": "64"})", "controls-color-gain key is not supported by the connected device!"},
            {0x0AD3, R"({"param-zunits": "100", "stream-fps": true})", "Couldn't set \"stream-fps"},
            {0x0AD3, R"({"controls-laserpower": "400", "param-zunits": "100"})", "Couldn't set \"controls-laserpower"},
            {0x0AD3, R"({"controls-laserstate": "On"})", "Couldn't set \"controls-laserstate"},
            {0x0AD3, R"({"param-medianthreshold": "12abc"})", "Couldn't set \"param-medianthreshold"},
            {0x0AD3, R"({"param-rauminw": "-1"})", "Couldn't set \"param-rauminw"},
            {0x0AD3, R"({"param-zunits": "10)", "[json.exception.parse_error"},
            {0x0AD3, R"("param-zunits")", "[json.exception.invalid_iterator.207] cannot use key() for non-object iterators"},
            {0x0AD3, "1000", "[json.exception.invalid_iterator.207] cannot use key() for non-object iterators"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        advanced_mode_bench bench(c.pid);
        ASSERT_NE(bench.am, nullptr);
        // The starting preset must be something other than custom (0). Otherwise a refused load
        // that wrongly switched it to custom would go unseen.
        visual_preset_of(bench).set(OX2_OX700_VISUAL_PRESET_HAND);  // idle: stored, not applied
        // The count and the journal both start after the preset is set, so nothing that setup sent
        // is charged to the load.
        const size_t before = bench.camera->commands().size();
        bench.start_journal();
        const std::string message = message_of([&] { bench.am->load_json(c.text); });
        // Searching backwards from position 0 can match at position 0 alone, which makes this a
        // "starts with" test. The parser's messages go on with details that are not pinned here.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        // The groups are read even when the text does not parse, so the current preset is fetched
        // before the outcome is known. No 0x2B follows, because members are applied to that
        // fetched copy and it is written after the whole text has been accepted.
        EXPECT_EQ(opcodes_since(bench, before), twelve_reads);
        EXPECT_EQ(bench.journal_now(), std::vector<std::string>{});  // no group, pause or control write
        EXPECT_EQ(visual_preset_of(bench).query(), 2.f);
    }
}

TEST(Kt7AdvancedModeJsonCamera, AnEmptyTextWritesTheGroupsBackAndMakesThePresetCustom) {
    // These three values have no elements, so the loop over members never runs and never asks for
    // a key. A bare 1000 counts as one element without a key, which is why it is refused in the
    // test above.
    for (const char* nothing : {"{}", "null", "[]"}) {
        SCOPED_TRACE(nothing);
        advanced_mode_bench bench(0x0AD3);
        ASSERT_NE(bench.am, nullptr);
        // This gives one group a known value that is not zero, so the comparison below would
        // notice a load that wrote back blank groups.
        bench.am->set_ae_control(STAEControl{1234});
        visual_preset_of(bench).set(OX2_OX700_VISUAL_PRESET_HAND);
        const auto before = groups_image(bench.am->get_all());
        // The count is taken after get_all, whose own twelve reads would otherwise be counted as
        // the load's.
        const size_t sent_before = bench.camera->commands().size();
        bench.am->load_json(nothing);
        std::vector<uint32_t> expected = twelve_reads;
        // All twelve groups are read first and then all twelve are written, with no interleaving.
        // An empty text does not skip the writes.
        expected.insert(expected.end(), 12, 0x2B);
        EXPECT_EQ(opcodes_since(bench, sent_before), expected);
        EXPECT_EQ(bench.group_images_since(sent_before), before);
        // The preset goes from hand (2) to custom (0) although no group value changed: a completed
        // load is enough to move it.
        EXPECT_EQ(visual_preset_of(bench).query(), 0.f);
    }
}

TEST(Kt7AdvancedModeJsonCamera, ALoadedTextReachesTheCameraUnderTheControlRules) {
    advanced_mode_bench bench(0x0AD3);
    ASSERT_NE(bench.am, nullptr);
    // The threshold is saved as a fraction of 168, so 0.547619 x 168 = 91.999992 is stored as 92.
    // The state text must be lower case, since "On" is among the refused texts.
    bench.am->load_json(R"({"param-medianthreshold": "5", "param-rsmremovethreshold": "0.547619",
                            "controls-laserstate": "on", "controls-laserpower": "60"})");
    const preset p = bench.am->get_all();
    EXPECT_EQ(p.depth_control_group.medianthreshold, 5u);
    EXPECT_EQ(p.rsm.rsmremovethreshold, 92u);
    EXPECT_EQ(p.laser_state.value, 1);
    EXPECT_EQ(p.laser_power.value, 60.f);

    // "{}" loads without error in advanced mode, so here the refusal can come from the mode alone.
    advanced_mode_bench off(0x0AD3, false);
    EXPECT_EQ(message_of([&] { off.am->load_json("{}"); }), "load_json(...) failed! Device is not in Advanced-Mode.");
    EXPECT_EQ(message_of([&] { off.am->serialize_json(); }), "serialize_json() failed! Device is not in Advanced-Mode.");
}

// One 32-bit group field of a preset as its bits, whatever its type.
template <class T>
uint32_t bits_of(T value) {
    // Without this check a wider type would lose bytes in the copy, and a narrower one would be
    // read past its end.
    static_assert(sizeof(T) == 4, "group fields are 32 bits wide");
    uint32_t bits;
    // The bytes are copied, not converted: -1 becomes 0xFFFFFFFF and 1.f becomes 0x3F800000. The
    // cases can then hold integers and floats in one column, and NaN, which never equals itself,
    // can be compared.
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}
// `at` is a byte offset from the start of the preset, normally from FIELD_AT, and four bytes must
// lie within the preset from there.
uint32_t field_bits(const preset& p, size_t at) {
    uint32_t bits;
    std::memcpy(&bits, reinterpret_cast<const uint8_t*>(&p) + at, sizeof bits);
    return bits;
}
// The counterpart of field_bits: it stores the bits unconverted, so a NaN keeps its sign and
// payload on the way in.
void set_field_bits(preset& p, size_t at, uint32_t bits) {
    std::memcpy(reinterpret_cast<uint8_t*>(&p) + at, &bits, sizeof bits);
}
// Adds the group's place in the preset to the field's place in its record. It has to be a macro
// because offsetof takes member names, which a function cannot receive.
#define FIELD_AT(group, record, field) (offsetof(preset, group) + offsetof(record, field))

// Whatever a camera's groups hold, its saved text loads back into it: a value at the top of its
// type whose six digits print above the top comes back as the top, NaN and the infinities as they
// were; the rest come back as their six-digit text reads.
TEST(Kt7AdvancedModeJsonCamera, EverySavedValueLoadsBackIntoTheCamera) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
    constexpr float largest = std::numeric_limits<float>::max();
    const struct {
        const char* key;
        size_t at;
        // The bits put into the field before the save. Unsigned values pass through a float on
        // their way to text, which sets the rounding edge: 4294965120 becomes 4294965248 and
        // prints as 4.29497e+09, while 4294965119 becomes 4294964992 and prints as 4.29496e+09.
        uint32_t saved;
        const char* text;
        // The bits expected after the load. 4.29497e+09 is above 4294967295, so it is held at that
        // top. 4.29496e+09 fits and becomes the nearest float, 4294960128. The signed maximum
        // prints as 2.14748e+09, which is below its top, so it comes back as 2147480064 with no
        // limiting.
        uint32_t loaded;
    } cases[] = {
            {"param-medianthreshold", FIELD_AT(depth_control_group, STDepthControlGroup, medianthreshold), 0, "0", 0},
            {"param-medianthreshold", FIELD_AT(depth_control_group, STDepthControlGroup, medianthreshold), 4294967295u,
             "4.29497e+09", 4294967295u},
            {"param-medianthreshold", FIELD_AT(depth_control_group, STDepthControlGroup, medianthreshold), 4294967294u,
             "4.29497e+09", 4294967295u},
            {"param-medianthreshold", FIELD_AT(depth_control_group, STDepthControlGroup, medianthreshold), 4294965120u,
             "4.29497e+09", 4294967295u},  // the first whose text rounds up
            {"param-medianthreshold", FIELD_AT(depth_control_group, STDepthControlGroup, medianthreshold), 4294965119u,
             "4.29496e+09", 4294960128u},
            {"param-rsmremovethreshold", FIELD_AT(rsm, STRsm, rsmremovethreshold), 0, "0", 0},
            {"param-rsmremovethreshold", FIELD_AT(rsm, STRsm, rsmremovethreshold), 4294967295u, "2.55653e+07",
             4294967295u},
            {"param-rsmremovethreshold", FIELD_AT(rsm, STRsm, rsmremovethreshold), 4294967294u, "2.55653e+07",
             4294967295u},
            {"param-rsmremovethreshold", FIELD_AT(rsm, STRsm, rsmremovethreshold), 4294962048u, "2.55653e+07",
             4294967295u},  // the first whose text rounds up
            {"param-rsmremovethreshold", FIELD_AT(rsm, STRsm, rsmremovethreshold), 4294962047u, "2.55652e+07",
             4294953472u},
            {"param-regioncolorthresholdr", FIELD_AT(rau_color_thresholds_control, STRauColorThresholdsControl,
                                                     regioncolorthresholdr),
             4294967295u, "4.20251e+06", 4294965248u},  // this scale never prints above the top
            {"param-depthclampmin", FIELD_AT(depth_table_control, STDepthTableControl, depthclampmin), bits_of(0), "0",
             bits_of(0)},
            {"param-depthclampmin", FIELD_AT(depth_table_control, STDepthTableControl, depthclampmin),
             bits_of(std::numeric_limits<int32_t>::max()), "2.14748e+09", bits_of(2147480064)},
            {"param-depthclampmin", FIELD_AT(depth_table_control, STDepthTableControl, depthclampmin),
             bits_of(std::numeric_limits<int32_t>::min()), "-2.14748e+09", bits_of(-2147480064)},
            {"param-depthclampmin", FIELD_AT(depth_table_control, STDepthTableControl, depthclampmin), bits_of(-1), "-1",
             bits_of(-1)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(0.f), "0", bits_of(0.f)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(-0.f), "-0", bits_of(-0.f)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(nan), "nan", bits_of(nan)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(-nan), "-nan", bits_of(-nan)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(inf), "inf", bits_of(inf)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(-inf), "-inf", bits_of(-inf)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(largest), "3.40282e+38", bits_of(3.40282e38f)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(-largest), "-3.40282e+38",
             bits_of(-3.40282e38f)},
            {"param-lambdaad", FIELD_AT(hdad, STHdad, lambdaad), bits_of(std::numeric_limits<float>::denorm_min()),
             "1.4013e-45", bits_of(std::numeric_limits<float>::denorm_min())},
            {"aux-param-colorcorrection1", FIELD_AT(color_correction, STColorCorrection, colorcorrection1),
             bits_of(-nan), "-nan", bits_of(-nan)},
    };
    advanced_mode_bench bench(0x0AD3);
    ASSERT_NE(bench.am, nullptr);
    const preset zeros{};
    bench.am->set_all(zeros);
    // Each case starts from this copy, so the control records passed to set_all are the camera's
    // own values and one group field differs from zero.
    const preset start = bench.am->get_all();  // every group field 0, the controls as the camera has them
    for (const auto& c : cases) {
        // Many cases share a key, so the trace adds the stored bits to tell them apart.
        SCOPED_TRACE(testing::Message() << c.key << " holding 0x" << std::hex << c.saved);
        preset p = start;
        set_field_bits(p, c.at, c.saved);
        bench.am->set_all(p);
        const std::string saved = text_of(bench.am->serialize_json());
        // The closing quote is part of the search, so an expected "0" cannot match a longer number
        // that starts with 0.
        EXPECT_NE(saved.find("\"" + std::string(c.key) + "\": \"" + c.text + "\""), std::string::npos) << saved;
        // Clearing the groups first means the value checked below must come from the text and
        // cannot be left over from the earlier set_all.
        bench.am->set_all(zeros);
        bench.am->load_json(saved);
        EXPECT_EQ(field_bits(bench.am->get_all(), c.at), c.loaded);
        // The text is stable even where the bits are not: 4294967294 comes back as 4294967295, and
        // both print as 4.29497e+09.
        EXPECT_EQ(text_of(bench.am->serialize_json()), saved);
    }
}

// A camera whose groups are all 0xFF bytes (what an unset group reads) saves a text that loads
// back: every integer at its top, every float a NaN with its sign.
TEST(Kt7AdvancedModeJsonCamera, GroupsOfFFBytesLoadBack) {
    advanced_mode_bench bench(0x0AD3);
    ASSERT_NE(bench.am, nullptr);
    preset filled = bench.am->get_all();
    // The fill stops at laser_state, so the controls keep the values the camera reported. A state
    // of 0xFF bytes would not be in the table and would fail the save.
    std::memset(reinterpret_cast<uint8_t*>(&filled), 0xFF, offsetof(preset, laser_state));
    bench.am->set_all(filled);
    const std::string saved = text_of(bench.am->serialize_json());
    EXPECT_NE(saved.find("\"param-lambdacensus\": \"-nan\""), std::string::npos);
    EXPECT_NE(saved.find("\"param-medianthreshold\": \"4.29497e+09\""), std::string::npos);

    bench.am->set_all(preset{});
    const size_t before = bench.camera->commands().size();
    bench.am->load_json(saved);
    // The expectation starts from the filled preset because an integer whose text prints above its
    // top returns to all ones. The lines below adjust the fields that come back different.
    preset expected = filled;
    // A float of 0xFF bytes is a NaN with its sign set and a full payload. "-nan" carries the sign
    // alone, so 0xFFFFFFFF typically comes back as 0xFFC00000.
    const uint32_t negative_nan = bits_of(-std::numeric_limits<float>::quiet_NaN());  // the text keeps no payload
    for (size_t at : {FIELD_AT(rsm, STRsm, rsmdiffthreshold), FIELD_AT(rsm, STRsm, rsmrauslodiffthreshold),
                      FIELD_AT(hdad, STHdad, lambdacensus), FIELD_AT(hdad, STHdad, lambdaad)})
        set_field_bits(expected, at, negative_nan);
    // Stepping by the size of a float works because this record is made of floats alone, with no
    // padding between them.
    for (size_t at = 0; at < sizeof(STColorCorrection); at += sizeof(float))
        set_field_bits(expected, offsetof(preset, color_correction) + at, negative_nan);
    expected.rsm.usersm = 1;  // a flag: set stays set
    // These thresholds are saved divided by 1022: 4294967295 prints as 4.20251e+06, and
    // multiplying back gives 4294965220, whose nearest float is 4294965248. That is below the top,
    // so no limit applies.
    expected.rau_color_thresholds_control = {4294965248u, 4294965248u, 4294965248u};
    // This checks the bytes that the load sent, and the next line checks what the camera then
    // reports. Both have to agree with the expectation.
    EXPECT_EQ(bench.group_images_since(before), groups_image(expected));
    EXPECT_EQ(groups_image(bench.am->get_all()), groups_image(expected));
    EXPECT_EQ(text_of(bench.am->serialize_json()), saved);
}

TEST(Kt7AdvancedModeJsonCamera, EveryPresetTableSurvivesASaveAndALoad) {
    using table_function = void (*)(preset&);
    // The tables' seven-digit floats come back with six digits; everything else comes back whole.
    const STColorCorrection k713_read{0.520508f, 1.99023f, 1.50684f, -2, -2, -0.082031f,
                                      1.12305f, 1.01367f, 1.69824f, -2, 0.575195f, -0.411133f};
    const STColorCorrection k764_read{1.91797f, 1.99023f, -2, -2, -1.04102f, 0.054687f,
                                      -0.21875f, 0.904297f, 0.904297f, -0.547852f, -0.136719f, -0.191406f};
    // A null correction_read means the colour correction must come back bit for bit. The two
    // remove_ir tables give the rounded record to expect instead.
    const struct {
        const char* name;
        table_function table;
        const STColorCorrection* correction_read;
    } tables[] = {
            {"default_700", liborvix::default_700, nullptr},
            {"default_702", liborvix::default_702, nullptr},
            {"default_711", liborvix::default_711, nullptr},
            {"default_722", liborvix::default_722, nullptr},
            {"default_733", liborvix::default_733, nullptr},
            {"hand_gesture", liborvix::hand_gesture, nullptr},
            {"high_res_high_accuracy", liborvix::high_res_high_accuracy, nullptr},
            {"high_res_high_density", liborvix::high_res_high_density, nullptr},
            {"high_res_mid_density", liborvix::high_res_mid_density, nullptr},
            {"mid_res_high_accuracy", liborvix::mid_res_high_accuracy, nullptr},
            {"mid_res_high_density", liborvix::mid_res_high_density, nullptr},
            {"mid_res_mid_density", liborvix::mid_res_mid_density, nullptr},
            {"low_res_high_accuracy", liborvix::low_res_high_accuracy, nullptr},
            {"low_res_high_density", liborvix::low_res_high_density, nullptr},
            {"low_res_mid_density", liborvix::low_res_mid_density, nullptr},
            {"k713_remove_ir", liborvix::k713_remove_ir, &k713_read},
            {"k764_remove_ir", liborvix::k764_remove_ir, &k764_read},
    };
    for (const auto& t : tables) {
        SCOPED_TRACE(t.name);
        advanced_mode_bench bench(0x0AD3);
        ASSERT_NE(bench.am, nullptr);
        // Tables are applied over zeros, so a field that a table does not set is 0 and does not
        // depend on the camera's starting values.
        bench.am->set_all(preset{});  // every group field 0
        preset applied = bench.am->get_all();
        t.table(applied);
        bench.am->set_all(applied);

        // The expectation is read back from the camera, not taken from `applied`, so it is what
        // the camera held when the text was saved.
        preset expected = bench.am->get_all();
        const std::string saved = text_of(bench.am->serialize_json());
        bench.am->load_json(saved);
        // Just this one record is replaced; the other groups must still match exactly.
        if (t.correction_read) expected.color_correction = *t.correction_read;
        EXPECT_EQ(groups_image(bench.am->get_all()), groups_image(expected));
        // Rounding happens once: the six-digit values print as the same six digits, so a further
        // save and load would change nothing.
        EXPECT_EQ(text_of(bench.am->serialize_json()), saved);
    }
}

}  // namespace
