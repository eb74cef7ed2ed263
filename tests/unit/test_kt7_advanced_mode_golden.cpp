// The seventeen visual-preset tables, each checked whole: over a register file whose 62 group
// fields hold markers, the table chosen by preset, product, width or firmware gives exactly the
// twelve group images and the control writes below. The images are written out from the
// visual-preset tables themselves, apart from the library's own table code; a marker (M) shows a
// field the table leaves as the camera had it.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "kt7/advanced_mode/advanced-mode-preset-tables.h"
#include "unit/kt7-advanced-mode-bench.h"

namespace {

using liborvix::preset;
using ox2_test::kt7::advanced_mode_bench;
namespace lp = liborvix::platform;

// Fields are counted as 32-bit words, so a whole image is 62 * 4 = 248 bytes. The twelve groups
// hold 10, 4, 8, 5, 3, 3, 6, 3, 12, 5, 1 and 2 of them, in that order, and field numbers in
// failure messages run through the groups without restarting.
constexpr size_t field_count = 62;
// Field k is marked with this base plus k, so the markers run from 0x5A000000 to 0x5A00003D. Read
// as an integer that is about 1.5 billion and read as a float about 9e15, far from the table
// values below, so a marker can't pass for a written value. Adding k also makes a field that lands
// in its neighbour's place show up.
constexpr uint32_t marker_base = 0x5A000000u;

// The type of each of the 62 fields, group by group: u32, i32 or f32.
constexpr char field_types[] =
        "uuuuuuuuuu" "uffu" "uuuuuuuu" "uuuuu" "uuu" "uuu" "uuuuuu" "ffu" "ffffffffffff" "uiiui" "u" "uu";
// The literals above are joined into one array that ends in a NUL, hence the minus one. The check
// catches a lost or extra letter at build time; the split into groups is for the reader and is not
// checked.
static_assert(sizeof(field_types) - 1 == field_count, "62 fields");

// One expected field: its raw bits, or the field's marker.
struct word {
    // The image comparison looks at this just to tell a marker from a value; the letters u, i and
    // f serve the transcription test, which holds them against field_types.
    char type;  // 'u', 'i', 'f', or 'm' for the marker
    // Not read when the type is 'm': the expected marker depends on the field's position, which a
    // word does not know, so the comparison works it out from the index.
    uint32_t bits;
};
word U(uint32_t v) { return {'u', v}; }
// The conversion is modulo 2^32, which is the two's complement pattern a signed register field
// holds: I(-1) would give 0xFFFFFFFF.
word I(int32_t v) { return {'i', static_cast<uint32_t>(v)}; }
// Takes a double so the rows can be written without an f suffix, then narrows to float before
// taking the bits. F(26.0) gives 0x41D00000, the same pattern as 26.0f.
word F(double v) {
    const float f = static_cast<float>(v);
    uint32_t bits;
    // Copying the bytes gives the bit pattern itself; a cast to uint32_t would convert the number,
    // turning 0.462 into 0.
    std::memcpy(&bits, &f, sizeof bits);
    return {'f', bits};
}
// The zero is a filler and not an expectation. A field that should really become 0 is written
// U(0), I(0) or F(0.0).
const word M{'m', 0};

// What the table leaves the sensor controls to write, the camera's depth controls having been
// set to: emitter off, laser power 60, auto exposure off, gain 32, exposure 1000, auto white
// balance off.
enum control_outcome { auto_with_laser, auto_without_laser, as_read };
// The texts are compared as a whole vector, so the order of the writes counts as much as their
// values, and an extra write fails the test as surely as a lost one.
std::vector<std::string> writes_of(control_outcome outcome) {
    // Two things depend on the state: a laser power is expected only with the emitter on, and gain
    // and exposure only with auto exposure off.
    switch (outcome) {
    case auto_with_laser:
        // The emitter and the power of 150 come from the table here, replacing the off and 60 that
        // the test put on the camera.
        return {"depth Enable Auto White Balance 0", "depth Emitter Enabled 1", "depth Laser Power 150",
                "depth Enable Auto Exposure 1"};
    case auto_without_laser:
        // These tables leave the laser alone, so the emitter stays at the 0 read from the camera
        // and no laser power follows, while auto exposure still changes from 0 to 1.
        return {"depth Enable Auto White Balance 0", "depth Emitter Enabled 0", "depth Enable Auto Exposure 1"};
    case as_read:
        break;
    }
    // The values put on the camera come back unchanged. The laser power of 60 is missing because
    // the emitter is off. Standing after the switch, this return also gives the function a result
    // on the path that breaks out of it.
    return {"depth Enable Auto White Balance 0", "depth Emitter Enabled 0", "depth Enable Auto Exposure 0",
            "depth Gain 32", "depth Exposure 1000"};
}

// The height is the 16:9 one in whole numbers, rounded down: 1280 gives 720, 848 gives 477 and 424
// gives 238. The rows that use this helper differ in preset and width, and those two are what must
// lead to the right table.
lp::stream_profile wide(uint32_t width) { return {width, width * 9 / 16, 30, 0}; }

// One row serves two separate checks. The selection inputs (preset, pid, profiles) go through
// apply_preset on a bench camera, and the function pointer is called directly on a preset, so a
// row fails if either the choice of table or its contents drift.
struct golden {
    const char* name;
    // Called by the last test alone. The image test reaches the table through apply_preset, so it
    // also proves that the inputs lead to this function's values.
    void (*table)(preset&);
    ox2_ox700_visual_preset preset;
    // Handed to apply_preset as an argument. The bench camera is created as 0x0AD2 for each row,
    // so this value and not the bench's own product decides between the DEFAULT tables and between
    // the two tables for the IR pattern.
    uint16_t pid;
    // Left empty in the DEFAULT, hand and IR pattern rows. Two rows, mid_res_high_density and
    // low_res_high_accuracy, add a second profile of width 1280; if that one were used, a high_res
    // table would be chosen and the image would differ.
    std::vector<lp::stream_profile> profiles;  // the committed ones; only the first counts
    control_outcome controls;
    // The last test also uses a nonzero value here as the sign of a DEFAULT table, so a new row of
    // that kind must fill it in or its gain and auto exposure would be expected unchanged.
    float default_exposure;  // the DEFAULT tables' exposure value, 0 for the others
    // One word for each field in register order, markers included; position is the sole link
    // between a word and its field.
    std::vector<word> image;
};

// Field k holds the raw bits 0x5A000000 + k; no control is set.
preset marked_preset() {
    preset p;
    // Relies on the group fields being the first 62 words of preset, packed without gaps and ahead
    // of the controls. A member placed before them, or a field of another size, would shift the
    // markers and make the image test fail in many fields at once.
    auto* words = reinterpret_cast<uint32_t*>(&p);
    for (uint32_t k = 0; k < field_count; ++k) words[k] = marker_base + k;
    return p;
}

// Built on the first call and shared by the three tests through a constant reference. The rows are
// five DEFAULT tables chosen by product, the hand table, nine tables chosen by preset and width,
// and two IR pattern tables. Among the nine, 1280 and 848 lead to the high_res tables, 640 to
// mid_res, and 480 and 424 to low_res.
const std::vector<golden>& goldens() {
    // The first three DEFAULT images are equal to one another, as are the last two; between those
    // two sets group 8, group 10 and the exposure differ. The tables chosen by width leave groups
    // 8 to 10 to the camera, and the high_res ones leave group 11 as well. The IR pattern tables
    // write nothing but group 8. When a table gains a field, its M here has to become a value.
    static const std::vector<golden> all = {
        {"default_700", liborvix::default_700, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AD1, {}, auto_without_laser, 33000, {
             /*  0 */ U(10), U(10), U(500), U(1), U(2047), U(0), U(0), U(325), U(7), U(24),
             /*  1 */ U(0), F(4.0), F(1.0), U(63),
             /*  2 */ U(1), U(1), U(3), U(1), U(1), U(3), U(3), U(1),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(51), U(51), U(51),
             /*  5 */ U(72), U(72), U(72),
             /*  6 */ U(60), U(342), U(105), U(190), U(70), U(130),
             /*  7 */ F(26.0), F(800.0), M,
             /*  8 */ F(0.462), F(0.54), F(0.54), F(0.208), F(-0.332), F(-0.213), F(-0.213), F(0.685), F(0.931), F(-0.554), F(-0.554), F(0.046),
             /*  9 */ U(1000), I(0), I(65536), M, I(0),
             /* 10 */ U(400),
             /* 11 */ U(9), U(9)}},
        {"default_702", liborvix::default_702, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0B0C, {}, auto_with_laser, 33000, {
             /*  0 */ U(10), U(10), U(500), U(1), U(2047), U(0), U(0), U(325), U(7), U(24),
             /*  1 */ U(0), F(4.0), F(1.0), U(63),
             /*  2 */ U(1), U(1), U(3), U(1), U(1), U(3), U(3), U(1),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(51), U(51), U(51),
             /*  5 */ U(72), U(72), U(72),
             /*  6 */ U(60), U(342), U(105), U(190), U(70), U(130),
             /*  7 */ F(26.0), F(800.0), M,
             /*  8 */ F(0.462), F(0.54), F(0.54), F(0.208), F(-0.332), F(-0.213), F(-0.213), F(0.685), F(0.931), F(-0.554), F(-0.554), F(0.046),
             /*  9 */ U(1000), I(0), I(65536), M, I(0),
             /* 10 */ U(400),
             /* 11 */ U(9), U(9)}},
        {"default_711", liborvix::default_711, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AD2, {}, auto_with_laser, 33000, {
             /*  0 */ U(10), U(10), U(500), U(1), U(2047), U(0), U(0), U(325), U(7), U(24),
             /*  1 */ U(0), F(4.0), F(1.0), U(63),
             /*  2 */ U(1), U(1), U(3), U(1), U(1), U(3), U(3), U(1),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(51), U(51), U(51),
             /*  5 */ U(72), U(72), U(72),
             /*  6 */ U(60), U(342), U(105), U(190), U(70), U(130),
             /*  7 */ F(26.0), F(800.0), M,
             /*  8 */ F(0.462), F(0.54), F(0.54), F(0.208), F(-0.332), F(-0.213), F(-0.213), F(0.685), F(0.931), F(-0.554), F(-0.554), F(0.046),
             /*  9 */ U(1000), I(0), I(65536), M, I(0),
             /* 10 */ U(400),
             /* 11 */ U(9), U(9)}},
        {"default_722", liborvix::default_722, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AF6, {}, auto_without_laser, 8500, {
             /*  0 */ U(10), U(10), U(500), U(1), U(2047), U(0), U(0), U(325), U(7), U(24),
             /*  1 */ U(0), F(4.0), F(1.0), U(63),
             /*  2 */ U(1), U(1), U(3), U(1), U(1), U(3), U(3), U(1),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(51), U(51), U(51),
             /*  5 */ U(72), U(72), U(72),
             /*  6 */ U(60), U(342), U(105), U(190), U(70), U(130),
             /*  7 */ F(26.0), F(800.0), M,
             /*  8 */ F(0.299), F(0.294), F(0.294), F(0.114), F(0.0), F(0.0), F(0.0), F(0.0), F(0.0), F(0.0), F(0.0), F(0.0),
             /*  9 */ U(1000), I(0), I(65536), M, I(0),
             /* 10 */ U(1536),
             /* 11 */ U(9), U(9)}},
        {"default_733", liborvix::default_733, OX2_OX700_VISUAL_PRESET_DEFAULT, 0x0AD4, {}, auto_with_laser, 8500, {
             /*  0 */ U(10), U(10), U(500), U(1), U(2047), U(0), U(0), U(325), U(7), U(24),
             /*  1 */ U(0), F(4.0), F(1.0), U(63),
             /*  2 */ U(1), U(1), U(3), U(1), U(1), U(3), U(3), U(1),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(51), U(51), U(51),
             /*  5 */ U(72), U(72), U(72),
             /*  6 */ U(60), U(342), U(105), U(190), U(70), U(130),
             /*  7 */ F(26.0), F(800.0), M,
             /*  8 */ F(0.299), F(0.294), F(0.294), F(0.114), F(0.0), F(0.0), F(0.0), F(0.0), F(0.0), F(0.0), F(0.0), F(0.0),
             /*  9 */ U(1000), I(0), I(65536), M, I(0),
             /* 10 */ U(1536),
             /* 11 */ U(9), U(9)}},
        {"hand_gesture", liborvix::hand_gesture, OX2_OX700_VISUAL_PRESET_HAND, 0x0AD2, {}, as_read, 0, {
             /*  0 */ U(3), U(20), U(240), U(24), U(791), U(783), U(0), U(31), U(110), U(20),
             /*  1 */ U(0), F(3.8125), F(0.46875), U(92),
             /*  2 */ U(1), U(3), U(14), U(1), U(3), U(4), U(3), U(1),
             /*  3 */ U(0), U(0), U(1), U(0), U(0),
             /*  4 */ U(141), U(73), U(50),
             /*  5 */ U(618), U(244), U(130),
             /*  6 */ U(63), U(45), U(14), U(21), U(119), U(12),
             /*  7 */ F(7.0), F(1001.0), U(0),
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ U(1000), I(0), I(65535), U(0), I(0),
             /* 10 */ M,
             /* 11 */ U(9), U(3)}},
        {"high_res_high_accuracy", liborvix::high_res_high_accuracy, OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY, 0x0AD2, {wide(1280)}, as_read, 0, {
             /*  0 */ U(2), U(25), U(796), U(4), U(2893), U(1722), U(0), U(647), U(108), U(10),
             /*  1 */ U(0), F(1.66057), F(0.726991), U(136),
             /*  2 */ U(2), U(6), U(12), U(3), U(2), U(7), U(3), U(0),
             /*  3 */ U(0), U(0), U(1), U(0), U(0),
             /*  4 */ U(1007), U(578), U(803),
             /*  5 */ U(30), U(15), U(13),
             /*  6 */ U(155), U(190), U(160), U(507), U(59), U(493),
             /*  7 */ F(6.0), F(751.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ M, M}},
        {"high_res_high_density", liborvix::high_res_high_density, OX2_OX700_VISUAL_PRESET_HIGH_DENSITY, 0x0AD2, {wide(1280)}, as_read, 0, {
             /*  0 */ U(21), U(6), U(789), U(96), U(1443), U(2466), U(0), U(222), U(12), U(18),
             /*  1 */ U(0), F(1.2283), F(0.266488), U(82),
             /*  2 */ U(3), U(2), U(7), U(1), U(3), U(6), U(4), U(0),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(18), U(585), U(112),
             /*  5 */ U(279), U(200), U(8),
             /*  6 */ U(55), U(235), U(326), U(506), U(134), U(206),
             /*  7 */ F(15.0), F(618.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ M, M}},
        {"high_res_mid_density", liborvix::high_res_mid_density, OX2_OX700_VISUAL_PRESET_MEDIUM_DENSITY, 0x0AD2, {wide(848)}, as_read, 0, {
             /*  0 */ U(3), U(23), U(1021), U(54), U(887), U(0), U(0), U(600), U(97), U(19),
             /*  1 */ U(0), F(1.81675), F(1.0), U(81),
             /*  2 */ U(5), U(3), U(11), U(1), U(3), U(6), U(3), U(1),
             /*  3 */ U(0), U(0), U(1), U(0), U(0),
             /*  4 */ U(186), U(723), U(14),
             /*  5 */ U(896), U(259), U(16),
             /*  6 */ U(132), U(342), U(77), U(390), U(234), U(151),
             /*  7 */ F(26.0), F(935.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ M, M}},
        {"mid_res_high_accuracy", liborvix::mid_res_high_accuracy, OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY, 0x0AD2, {wide(640)}, as_read, 0, {
             /*  0 */ U(5), U(15), U(347), U(80), U(2047), U(3474), U(0), U(205), U(82), U(18),
             /*  1 */ U(0), F(3.32934), F(0.961866), U(112),
             /*  2 */ U(2), U(3), U(3), U(1), U(2), U(6), U(4), U(1),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(29), U(975), U(26),
             /*  5 */ U(770), U(16), U(442),
             /*  6 */ U(21), U(182), U(3), U(41), U(27), U(63),
             /*  7 */ F(26.0), F(630.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ U(6), U(7)}},
        {"mid_res_high_density", liborvix::mid_res_high_density, OX2_OX700_VISUAL_PRESET_HIGH_DENSITY, 0x0AD2, {wide(640), wide(1280)}, as_read, 0, {
             /*  0 */ U(4), U(1), U(276), U(68), U(1949), U(0), U(1), U(6), U(4), U(32),
             /*  1 */ U(0), F(5.06979), F(1.0), U(75),
             /*  2 */ U(6), U(7), U(14), U(1), U(3), U(6), U(4), U(1),
             /*  3 */ U(0), U(0), U(0), U(1), U(0),
             /*  4 */ U(17), U(660), U(11),
             /*  5 */ U(982), U(542), U(4),
             /*  6 */ U(479), U(342), U(4), U(69), U(25), U(225),
             /*  7 */ F(19.0), F(850.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ U(9), U(3)}},
        {"mid_res_mid_density", liborvix::mid_res_mid_density, OX2_OX700_VISUAL_PRESET_MEDIUM_DENSITY, 0x0AD2, {wide(640)}, as_read, 0, {
             /*  0 */ U(22), U(14), U(175), U(3), U(972), U(0), U(6), U(3), U(1), U(32),
             /*  1 */ U(0), F(5.85962), F(1.0), U(70),
             /*  2 */ U(1), U(3), U(5), U(1), U(2), U(6), U(4), U(1),
             /*  3 */ U(0), U(0), U(0), U(1), U(0),
             /*  4 */ U(80), U(12), U(692),
             /*  5 */ U(390), U(493), U(18),
             /*  6 */ U(134), U(397), U(10), U(21), U(70), U(226),
             /*  7 */ F(21.0), F(978.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ U(8), U(5)}},
        {"low_res_high_accuracy", liborvix::low_res_high_accuracy, OX2_OX700_VISUAL_PRESET_HIGH_ACCURACY, 0x0AD2, {wide(480), wide(1280)}, as_read, 0, {
             /*  0 */ U(1), U(1), U(871), U(70), U(1890), U(0), U(8), U(310), U(113), U(28),
             /*  1 */ U(0), F(5.20603), F(0.711094), U(86),
             /*  2 */ U(7), U(1), U(7), U(1), U(3), U(5), U(4), U(0),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(95), U(297), U(23),
             /*  5 */ U(72), U(72), U(72),
             /*  6 */ U(176), U(414), U(196), U(96), U(36), U(57),
             /*  7 */ F(26.0), F(74.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ U(8), U(9)}},
        {"low_res_high_density", liborvix::low_res_high_density, OX2_OX700_VISUAL_PRESET_HIGH_DENSITY, 0x0AD2, {wide(480)}, as_read, 0, {
             /*  0 */ U(18), U(2), U(973), U(90), U(3440), U(3639), U(0), U(463), U(91), U(20),
             /*  1 */ U(0), F(5.89084), F(0.421688), U(68),
             /*  2 */ U(6), U(1), U(4), U(1), U(2), U(5), U(4), U(1),
             /*  3 */ U(0), U(0), U(0), U(1), U(0),
             /*  4 */ U(60), U(12), U(300),
             /*  5 */ U(64), U(60), U(105),
             /*  6 */ U(170), U(386), U(67), U(86), U(59), U(60),
             /*  7 */ F(26.0), F(686.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ U(9), U(9)}},
        {"low_res_mid_density", liborvix::low_res_mid_density, OX2_OX700_VISUAL_PRESET_MEDIUM_DENSITY, 0x0AD2, {wide(424)}, as_read, 0, {
             /*  0 */ U(16), U(9), U(696), U(43), U(1885), U(2817), U(0), U(476), U(43), U(30),
             /*  1 */ U(0), F(6.44723), F(0.274466), U(95),
             /*  2 */ U(7), U(6), U(7), U(1), U(3), U(2), U(4), U(1),
             /*  3 */ U(0), U(0), U(0), U(0), U(0),
             /*  4 */ U(424), U(31), U(51),
             /*  5 */ U(124), U(72), U(69),
             /*  6 */ U(117), U(410), U(33), U(80), U(64), U(74),
             /*  7 */ F(26.0), F(183.0), M,
             /*  8 */ M, M, M, M, M, M, M, M, M, M, M, M,
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ U(9), U(9)}},
        {"k713_remove_ir", liborvix::k713_remove_ir, OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN, 0x0AD3, {}, as_read, 0, {
             /*  0 */ M, M, M, M, M, M, M, M, M, M,
             /*  1 */ M, M, M, M,
             /*  2 */ M, M, M, M, M, M, M, M,
             /*  3 */ M, M, M, M, M,
             /*  4 */ M, M, M,
             /*  5 */ M, M, M,
             /*  6 */ M, M, M, M, M, M,
             /*  7 */ M, M, M,
             /*  8 */ F(0.520508), F(1.990234), F(1.506836), F(-2.0), F(-2.0), F(-0.082031), F(1.123047), F(1.013672), F(1.698242), F(-2.0), F(0.575195), F(-0.411133),
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ M, M}},
        {"k764_remove_ir", liborvix::k764_remove_ir, OX2_OX700_VISUAL_PRESET_REMOVE_IR_PATTERN, 0x0B03, {}, as_read, 0, {
             /*  0 */ M, M, M, M, M, M, M, M, M, M,
             /*  1 */ M, M, M, M,
             /*  2 */ M, M, M, M, M, M, M, M,
             /*  3 */ M, M, M, M, M,
             /*  4 */ M, M, M,
             /*  5 */ M, M, M,
             /*  6 */ M, M, M, M, M, M,
             /*  7 */ M, M, M,
             /*  8 */ F(1.917969), F(1.990234), F(-2.0), F(-2.0), F(-1.041016), F(0.054687), F(-0.21875), F(0.904297), F(0.904297), F(-0.547852), F(-0.136719), F(-0.191406),
             /*  9 */ M, M, M, M, M,
             /* 10 */ M,
             /* 11 */ M, M}},
    };
    return all;
}

// Checks the rows themselves before they are trusted as expectations. Writing U(26) where F(26.0)
// belongs would expect the bits 0x1A instead of 0x41D00000, and here that shows up as a wrong
// letter and not as a puzzling register value.
TEST(Kt7AdvancedModeGolden, TheGoldenImagesAreTranscribedWithTheFieldTypes) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        // Fatal because the loop below indexes 62 entries: a shorter row would be read past its
        // end.
        ASSERT_EQ(g.image.size(), field_count);
        for (size_t k = 0; k < field_count; ++k) {
            // A marker stands for a field of whatever type, so it has no letter to compare.
            if (g.image[k].type != 'm') {
                EXPECT_EQ(g.image[k].type, field_types[k]) << "field " << k;
            }
        }
    }
    // Keeps a row from being dropped unnoticed, since the loops in these tests would simply pass
    // over it. Adding a table means changing this number too.
    EXPECT_EQ(goldens().size(), 17u);
}

// Runs the full path for a row: put the camera in a known state, fill its registers with markers,
// start recording, apply the preset, then compare the registers written and the controls written.
// The order matters, as the recording must not contain the preparation.
TEST(Kt7AdvancedModeGolden, EachTableGivesItsWholeImageAndControlWrites) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        // A new bench for each row, so that no register or control value from the previous table
        // can stand in for one the current table failed to write.
        advanced_mode_bench bench(0x0AD2);
        ASSERT_NE(bench.am, nullptr);
        auto& depth = bench.device->get_sensor(0);
        // Auto exposure starts off so that a DEFAULT table has something to change, and so that
        // the other tables must write gain and exposure back.
        depth.get_option(OX2_OPTION_ENABLE_AUTO_EXPOSURE).set(0);
        depth.get_option(OX2_OPTION_LASER_POWER).set(60);  // a laser power turns the emitter on
        // Has to come after the laser power, as the line above explains. Were it first, the
        // emitter would be on when the preset is applied and the rows that expect "Emitter Enabled
        // 0" would fail.
        depth.get_option(OX2_OPTION_EMITTER_ENABLED).set(0);
        // 32 and 1000 differ from the gain of 16 and the exposures of 33000 and 8500 in the
        // DEFAULT tables, so a table value written in place of the camera's own is noticed.
        depth.get_option(OX2_OPTION_GAIN).set(32);
        depth.get_option(OX2_OPTION_EXPOSURE).set(1000);
        depth.get_option(OX2_OPTION_ENABLE_AUTO_WHITE_BALANCE).set(0);
        // Makes the camera hold the markers, so a field the table doesn't touch has to come back
        // from the camera as its marker. The marked preset has no control set, which leaves the
        // controls prepared above as they are.
        bench.am->set_all(marked_preset());
        bench.start_journal();
        // Remembers how many commands the preparation sent, the marker fill among them, so that
        // the image is gathered from the commands after this point.
        const size_t from = bench.camera->commands().size();

        // The firmware version is the same for each row; what varies is the profiles, the preset
        // and the product.
        bench.am->apply_preset(g.profiles, g.preset, g.pid, liborvix::firmware_version("5.9.10.0"));

        const auto image = bench.group_images_since(from);
        // Fatal for the same reason as the row length check: the loop copies four bytes at each
        // offset up to 248.
        ASSERT_EQ(image.size(), field_count * 4);
        for (size_t k = 0; k < field_count; ++k) {
            uint32_t written;
            // The image is a run of bytes, so each field is copied out to avoid an unaligned read.
            // Floats are compared by their bits, which admits no rounding difference.
            std::memcpy(&written, image.data() + 4 * k, 4);
            // For a marker the expected value is rebuilt from the index: field 41, left alone by
            // the DEFAULT tables, must read 0x5A000029.
            const uint32_t expected = g.image[k].type == 'm' ? marker_base + static_cast<uint32_t>(k) : g.image[k].bits;
            EXPECT_EQ(written, expected) << "field " << k << std::hex << " 0x" << written << " != 0x" << expected;
        }
        std::vector<std::string> control_writes;
        // The rfind calls with position 0 test for a prefix. Group writes were compared above and
        // pauses are not control writes, so both are dropped; what remains keeps the order in
        // which it was sent.
        for (const auto& entry : bench.journal_now())
            if (entry.rfind("group ", 0) != 0 && entry.rfind("pause ", 0) != 0) control_writes.push_back(entry);
        EXPECT_EQ(control_writes, writes_of(g.controls));
    }
}

// The table alone: it changes control values (never a `was_set` flag) only in the DEFAULT tables.
TEST(Kt7AdvancedModeGolden, OnlyTheDefaultTablesChangeControlValuesAndNoneMarksOne) {
    for (const auto& g : goldens()) {
        SCOPED_TRACE(g.name);
        // Here there is no camera: the table works on a plain preset, which shows its own effect
        // on the controls apart from what applying a preset adds.
        preset p = marked_preset();
        // Gives the controls different values counted up from 100, so a table that copies one
        // control into another, or sets one it should leave, can't go unnoticed by hitting an
        // equal value.
        float next = 100;
// The lists call this macro once per control, so a control added to them is covered here without a
// change. The cast is needed because some control values are integers and others floats.
#define OX2_MARK_CONTROL(name, record, option) p.name.value = static_cast<decltype(p.name.value)>(next++);
        OX2_PRESET_DEPTH_CONTROLS(OX2_MARK_CONTROL)
        OX2_PRESET_COLOR_CONTROLS(OX2_MARK_CONTROL)
#undef OX2_MARK_CONTROL
        preset expected = p;
        // Gain and exposure are expected to change although auto exposure is turned on as well.
        // They stay in the preset and are not sent, which is why writes_of lists neither for these
        // rows.
        if (g.default_exposure != 0) {
            expected.depth_auto_exposure.value = 1;
            expected.depth_gain.value = 16;
            expected.depth_exposure.value = g.default_exposure;
        }
        // In default_700 and default_722 the laser keeps its counted value, which proves that
        // those tables do not touch it.
        if (g.controls == auto_with_laser) {
            expected.laser_state.value = 1;
            expected.laser_power.value = 150;
        }
        g.table(p);
// Checks value and flag for each control, with the name in the message because the failure would
// otherwise point at one line for the whole list. The flag has to stay false: a table changes what
// a control would be set to, not whether the preset holds that control.
#define OX2_CHECK_CONTROL(name, record, option)               \
    EXPECT_EQ(p.name.value, expected.name.value) << #name; \
    EXPECT_FALSE(p.name.was_set) << #name;
        OX2_PRESET_DEPTH_CONTROLS(OX2_CHECK_CONTROL)
        OX2_PRESET_COLOR_CONTROLS(OX2_CHECK_CONTROL)
#undef OX2_CHECK_CONTROL
    }
}

}  // namespace
