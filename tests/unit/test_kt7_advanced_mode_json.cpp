// The JSON preset text of a preset and back, without a camera: the exact text a save writes, what
// each key's text stores, and the texts a load refuses whole.
#include <gtest/gtest.h>

#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "exception-message.h"
#include "json-preset-text.h"
#include "kt7/advanced_mode/advanced-mode-json.h"
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"
#include "unit/log-capture.h"

namespace {

using liborvix::generate_json;
using liborvix::preset;
using liborvix::update_structs;
using ox2_test::members_in;
using ox2_test::message_of;
using ox2_test::text_of;

// `default_711` over an all-zero preset with no control set, member for member from the tables.
const std::string default_711_text = R"({
    "aux-param-autoexposure-setpoint": "400",
    "aux-param-colorcorrection1": "0.462",
    "aux-param-colorcorrection10": "-0.554",
    "aux-param-colorcorrection11": "-0.554",
    "aux-param-colorcorrection12": "0.046",
    "aux-param-colorcorrection2": "0.54",
    "aux-param-colorcorrection3": "0.54",
    "aux-param-colorcorrection4": "0.208",
    "aux-param-colorcorrection5": "-0.332",
    "aux-param-colorcorrection6": "-0.213",
    "aux-param-colorcorrection7": "-0.213",
    "aux-param-colorcorrection8": "0.685",
    "aux-param-colorcorrection9": "0.931",
    "aux-param-depthclampmax": "65536",
    "aux-param-depthclampmin": "0",
    "aux-param-disparityshift": "0",
    "ignoreSAD": "0",
    "param-autoexposure-setpoint": "400",
    "param-censusenablereg-udiameter": "9",
    "param-censusenablereg-vdiameter": "9",
    "param-censususize": "9",
    "param-censusvsize": "9",
    "param-depthclampmax": "65536",
    "param-depthclampmin": "0",
    "param-depthunits": "1000",
    "param-disableraucolor": "0",
    "param-disablesadcolor": "0",
    "param-disablesadnormalize": "0",
    "param-disablesloleftcolor": "0",
    "param-disableslorightcolor": "0",
    "param-disparitymode": "0",
    "param-disparityshift": "0",
    "param-lambdaad": "800",
    "param-lambdacensus": "26",
    "param-leftrightthreshold": "24",
    "param-maxscorethreshb": "2047",
    "param-medianthreshold": "500",
    "param-minscorethresha": "1",
    "param-neighborthresh": "7",
    "param-raumine": "1",
    "param-rauminn": "1",
    "param-rauminnssum": "3",
    "param-raumins": "1",
    "param-rauminw": "1",
    "param-rauminwesum": "3",
    "param-regioncolorthresholdb": "0.0499022",
    "param-regioncolorthresholdg": "0.0499022",
    "param-regioncolorthresholdr": "0.0499022",
    "param-regionshrinku": "3",
    "param-regionshrinkv": "1",
    "param-robbinsmonrodecrement": "10",
    "param-robbinsmonroincrement": "10",
    "param-rsmdiffthreshold": "4",
    "param-rsmrauslodiffthreshold": "1",
    "param-rsmremovethreshold": "0.375",
    "param-scanlineedgetaub": "72",
    "param-scanlineedgetaug": "72",
    "param-scanlineedgetaur": "72",
    "param-scanlinep1": "60",
    "param-scanlinep1onediscon": "105",
    "param-scanlinep1twodiscon": "70",
    "param-scanlinep2": "342",
    "param-scanlinep2onediscon": "190",
    "param-scanlinep2twodiscon": "130",
    "param-secondpeakdelta": "325",
    "param-texturecountthresh": "0",
    "param-texturedifferencethresh": "0",
    "param-usersm": "1",
    "param-zunits": "1000"
})";

// The nineteen controls as `with_controls` sets them, in key order; they stand after the last
// "aux-param-" member.
const std::string control_members = R"(
    "controls-autoexposure-auto": "True",
    "controls-autoexposure-manual": "33000",
    "controls-color-autoexposure-auto": "True",
    "controls-color-autoexposure-manual": "156",
    "controls-color-backlight-compensation": "0",
    "controls-color-brightness": "0",
    "controls-color-contrast": "50",
    "controls-color-gain": "64",
    "controls-color-gamma": "300",
    "controls-color-hue": "0",
    "controls-color-power-line-frequency": "3",
    "controls-color-saturation": "64",
    "controls-color-sharpness": "50",
    "controls-color-white-balance-auto": "True",
    "controls-color-white-balance-manual": "4600",
    "controls-depth-gain": "16",
    "controls-depth-white-balance-auto": "False",
    "controls-laserpower": "150",
    "controls-laserstate": "on",
)";

// The controls in preset order: on, 150, 33000, True, 16, False, 156, True, 0, 0, 50, 64, 300, 0,
// 64, 50, 4600, True, 3.
preset with_controls(preset p) {
    // Each control is a value and its was_set flag. The flag makes the control appear in the text
    // at all, so the zeros below are written as "0" or "False" and not left out. The state 1 is
    // written as "on".
    p.laser_state = {1, true};
    p.laser_power = {150.f, true};
    p.depth_exposure = {33000.f, true};
    p.depth_auto_exposure = {1, true};
    p.depth_gain = {16.f, true};
    p.depth_auto_white_balance = {0, true};
    p.color_exposure = {156.f, true};
    p.color_auto_exposure = {1, true};
    p.color_backlight_compensation = {0, true};
    p.color_brightness = {0.f, true};
    p.color_contrast = {50.f, true};
    p.color_gain = {64.f, true};
    p.color_gamma = {300.f, true};
    p.color_hue = {0.f, true};
    p.color_saturation = {64.f, true};
    p.color_sharpness = {50.f, true};
    p.color_white_balance = {4600.f, true};
    p.color_auto_white_balance = {1, true};
    // Written as the plain number "3"; unlike the laser state and the automatic switches, this
    // control has no word for its value.
    p.color_power_line_frequency = {3, true};
    // The preset came in by value, so the caller's own copy still has its controls unset; the
    // writing test depends on that when it uses p both with and without them.
    return p;
}

// Compares the complete text, so key names, order, spacing and number format are all fixed by it.
// A change to any of them changes the files users save and has to be made here deliberately.
TEST(Kt7AdvancedModeJsonWriting, TheDefaultTableOverAnAllZeroPresetIsWrittenExactly) {
    preset p;
    // The table also changes the laser, gain and exposure values but sets no flag, so no
    // "controls-" member may appear in the first text.
    liborvix::default_711(p);
    const std::string text = text_of(generate_json(p));
    // Some members are not the raw field. The color thresholds are divided by 1022 (51 / 1022 =
    // 0.0499022), the remove threshold by 168 (63 / 168 = 0.375), and "param-usersm" is inverted,
    // so a stored 0 is written as "1".
    EXPECT_EQ(text, default_711_text);
    EXPECT_EQ(text.size(), 2549u);
    // There are more members than the 62 fields because seven fields have two keys: the set point,
    // both depth clamps, the disparity shift, the depth units (also "param-zunits") and the two
    // census diameters (also "param-censususize" and "param-censusvsize"). 62 + 7 = 69.
    EXPECT_EQ(members_in(text), 69u);
    // Already implied by the full comparison, but it pins the opening brace, the line breaks and
    // the four-space indent in a form that is readable when it fails.
    EXPECT_EQ(text.rfind("{\n    \"aux-param-autoexposure-setpoint\": \"400\",\n    \"aux-param-colorcorrection1\": \"0.462\",", 0), 0u);

    std::string expected = default_711_text;
    // The raw string starts with a line break, which substr(1) drops; its last line keeps its own.
    // The block goes in front of the indent of "ignoreSAD", where sorted keys put it: "aux-param-"
    // before "controls-" before "ignoreSAD".
    expected.insert(expected.find("    \"ignoreSAD\""), control_members.substr(1));
    const std::string with_all = text_of(generate_json(with_controls(p)));
    EXPECT_EQ(with_all, expected);
    // The controls add 3332 - 2549 = 783 characters and 88 - 69 = 19 members.
    EXPECT_EQ(with_all.size(), 3332u);
    EXPECT_EQ(members_in(with_all), 88u);
}

// Picks values whose text is easy to get wrong: large and tiny numbers, scaled fields, a negative
// one and the controls written as words.
TEST(Kt7AdvancedModeJsonWriting, NumbersHaveSixSignificantDigitsAndTableValuesTheirText) {
    preset p;
    // Seven digits are one too many for the format, so an integer field turns to exponent form. A
    // larger value with more significant digits would lose the last ones in a save.
    p.depth_control_group.medianthreshold = 1000000;
    // 4 / 168 = 0.0238095. The printed value is slightly low, and the reading test below shows
    // that it still comes back as 4.
    p.rsm.rsmremovethreshold = 4;
    // 255 / 1022 = 0.249511 in six digits.
    p.rau_color_thresholds_control.regioncolorthresholdr = 255;
    p.hdad.lambdaad = 0.0000125f;
    // A table value with seven digits, cut to 1.91797, so saving and loading does not give back
    // the same float bits for it.
    p.color_correction.colorcorrection1 = 1.917969f;
    p.depth_table_control.depthclampmin = -5;
    p.laser_state = {2, true};
    p.depth_auto_white_balance = {0, true};
    const std::string text = text_of(generate_json(p));
    // The closing quote is part of each searched text, so a number printed with more digits than
    // expected is not accepted as a match.
    for (const char* member : {"\"param-medianthreshold\": \"1e+06\"", "\"param-rsmremovethreshold\": \"0.0238095\"",
                               "\"param-regioncolorthresholdr\": \"0.249511\"", "\"param-lambdaad\": \"1.25e-05\"",
                               "\"aux-param-colorcorrection1\": \"1.91797\"", "\"aux-param-depthclampmin\": \"-5\"",
                               "\"controls-laserstate\": \"auto\"", "\"controls-depth-white-balance-auto\": \"False\""})
        EXPECT_NE(text.find(member), std::string::npos) << member;
    // The color correction fields have just the "aux-param-" key, unlike the fields that are
    // written under two names.
    EXPECT_EQ(text.find("\"param-colorcorrection1\""), std::string::npos);
    // Stream keys are accepted by a load but not produced by a save.
    EXPECT_EQ(text.find("stream-"), std::string::npos);
    EXPECT_EQ(text.back(), '}');

    // The laser state is written through a list of known values, so a state outside it makes the
    // save throw instead of writing a number that a load would refuse.
    p.laser_state = {3, true};
    EXPECT_EQ(message_of([&] { generate_json(p); }), "Value not found in map! value=3");
}

// Every control present, as on a camera that offers them all.
preset every_control() { return with_controls(preset{}); }

// Each case loads one text into a fresh preset and looks at one field. The cases cover scaling,
// rounding, limits, spaces, inversion and keys that share a field.
TEST(Kt7AdvancedModeJsonReading, EachKeysTextStoresItsField) {
    struct reading {
        const char* text;
        // A plain function pointer, which the lambdas below convert to because they capture
        // nothing. The result is a double since that holds each uint32_t, int32_t and float value
        // exactly, so fields of any type fit one column and compare without tolerance.
        double (*field)(const preset&);
        double stored;
    };
    // The explicit return type is required: a lambda that returned the field's own type would not
    // convert to the pointer in reading. The stored value is the text times 1022, so "0.5" becomes
    // 511 and "0.249511", which gives 255.0002, becomes 255.
    const auto threshold_g = [](const preset& p) -> double { return p.rau_color_thresholds_control.regioncolorthresholdg; };
    const auto threshold_r = [](const preset& p) -> double { return p.rau_color_thresholds_control.regioncolorthresholdr; };
    // Scaled by 168 and rounded to the nearest: 0.0238095 * 168 = 3.999996 is stored as 4, and
    // 0.547619 gives 92. Cutting off the fraction would lose one on each save and load.
    const auto remove = [](const preset& p) -> double { return p.rsm.rsmremovethreshold; };
    // An unscaled integer field drops its fraction toward zero, so -5.7 is stored as -5. The field
    // also has two keys, and the "param-" one wins over "aux-param-" whichever comes first in the
    // text.
    const auto clamp_min = [](const preset& p) -> double { return p.depth_table_control.depthclampmin; };
    // Spaces around the number are allowed. A save prints the largest uint32_t as 4.29497e+09,
    // which is 2705 too high, so a value that close is stored as 4294967295. A JSON number is
    // first reduced to six digits as well: 16777217 is stored as 16777200.
    const auto median = [](const preset& p) -> double { return p.depth_control_group.medianthreshold; };
    // The key has the opposite sense of the field: "1" is stored as 0, while "0" and "-3" are
    // stored as 1.
    const auto usersm = [](const preset& p) -> double { return p.rsm.usersm; };
    const auto laser = [](const preset& p) -> double { return p.laser_state.value; };
    // Both "param-zunits" and "param-depthunits" reach this field. With 1000 and 100 given, the
    // former's 1000 is kept in either order of the text.
    const auto units = [](const preset& p) -> double { return p.depth_table_control.depthunits; };
    // A float field without scaling takes an infinity as it stands, and a number too small for a
    // double becomes 0. The refusal test shows that a finite number too large for a float is
    // treated differently.
    const auto diff = [](const preset& p) -> double { return p.rsm.rsmdiffthreshold; };
    const auto gain = [](const preset& p) -> double { return p.color_gain.value; };
    // An integer control drops its fraction as the integer fields do: "1.9" is stored as 1.
    const auto backlight = [](const preset& p) -> double { return p.color_backlight_compensation.value; };
    // "3.4028235e+38" is, as a double, slightly above the largest float, yet it is that float's
    // usual text, so it has to be accepted and stored as the maximum. "3.5e38" is refused further
    // down.
    const auto lambda = [](const preset& p) -> double { return p.hdad.lambdaad; };
    const reading cases[] = {
            {R"({"param-regioncolorthresholdg": "1"})", threshold_g, 1022},
            {R"({"param-regioncolorthresholdg": "0.5"})", threshold_g, 511},
            {R"({"param-regioncolorthresholdr": "0.249511"})", threshold_r, 255},
            {R"({"param-rsmremovethreshold": "1"})", remove, 168},
            {R"({"param-rsmremovethreshold": "0.0238095"})", remove, 4},  // rounded, not truncated to 3
            {R"({"param-rsmremovethreshold": "0.547619"})", remove, 92},
            {R"({"param-depthclampmin": "-5.7"})", clamp_min, -5},
            {R"({"param-medianthreshold": "1e3"})", median, 1000},
            {R"({"param-medianthreshold": " 12"})", median, 12},
            {R"({"param-medianthreshold": "12 "})", median, 12},
            {R"({"param-medianthreshold": "\t12\r\n"})", median, 12},
            {R"({"param-medianthreshold": "4.29497e+09"})", median, 4294967295.0},  // the top as six digits print it
            {R"({"param-medianthreshold": "4294967296"})", median, 4294967295.0},
            {R"({"param-medianthreshold": 4294967295})", median, 4294967295.0},
            {R"({"param-rsmremovethreshold": "2.55653e+07"})", remove, 4294967295.0},
            {R"({"param-lambdaad": "3.4028235e+38"})", lambda, std::numeric_limits<float>::max()},
            {R"({"param-medianthreshold": 16777217})", median, 16777200},
            {R"({"param-medianthreshold": "1e+06"})", median, 1000000},
            {R"({"param-usersm": "1"})", usersm, 0},
            {R"({"param-usersm": "0"})", usersm, 1},
            {R"({"param-usersm": "-3"})", usersm, 1},
            {R"({"controls-laserstate": "auto"})", laser, 2},
            {R"({"param-zunits": "1000", "param-depthunits": "100"})", units, 1000},
            {R"({"param-depthunits": "100", "param-zunits": "1000"})", units, 1000},
            {R"({"param-depthclampmin": "7", "aux-param-depthclampmin": "5"})", clamp_min, 7},
            {R"({"aux-param-depthclampmin": "5", "param-depthclampmin": "7"})", clamp_min, 7},
            {R"({"param-rsmdiffthreshold": 2.5})", diff, 2.5},
            {R"({"param-rsmdiffthreshold": "inf"})", diff, std::numeric_limits<double>::infinity()},  // as written
            {R"({"param-rsmdiffthreshold": "-inf"})", diff, -std::numeric_limits<double>::infinity()},
            {R"({"param-rsmdiffthreshold": "1e-400"})", diff, 0},  // below a double is no overflow
            {R"({"controls-color-gain": 100})", gain, 100},
            {R"({"controls-color-backlight-compensation": "1.9"})", backlight, 1},
            {R"({"stream-depth-format": "Z16", "param-medianthreshold": "3"})", median, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // The preset holds the controls because a control key is refused when its control isn't
        // set. A new one per case keeps an earlier text from supplying the expected value.
        preset p = every_control();
        update_structs(c.text, p);
        // An exact comparison, which also works for the infinities since they compare equal to
        // themselves.
        EXPECT_EQ(c.field(p), c.stored);
    }
}

// A load changes a preset in place, so what the text does not mention has to survive, down to the
// other fields in the same group.
TEST(Kt7AdvancedModeJsonReading, OnlyTouchedRecordsChangeAndAControlBecomesSet) {
    preset p;
    p.depth_control_group.medianthreshold = 77;
    p.hdad.lambdaad = 3.f;
    // The flag has to be true beforehand: without it "controls-laserpower" would be refused as a
    // key the device lacks.
    p.laser_power = {30.f, true};
    // The original is kept apart because the loop at the end copies it again and compares against
    // it.
    preset touched = p;
    update_structs(R"({"param-neighborthresh": "9", "controls-laserpower": "60"})", touched);
    EXPECT_EQ(touched.depth_control_group.neighborthresh, 9u);
    // This field shares its group with the one just changed, so it would be lost if a load filled
    // a new group in place of starting from the present one.
    EXPECT_EQ(touched.depth_control_group.medianthreshold, 77u);
    EXPECT_EQ(touched.hdad.lambdaad, 3.f);
    EXPECT_EQ(touched.laser_power.value, 60.f);
    EXPECT_TRUE(touched.laser_power.was_set);
    // Four texts with nothing to iterate over, which are accepted without effect. A top-level
    // array with an element, or a bare number, fails instead, as the last test shows.
    for (const char* nothing : {"{}", "null", "[]", " {} "}) {
        preset same = p;
        update_structs(nothing, same);
        EXPECT_EQ(text_of(generate_json(same)), text_of(generate_json(p))) << nothing;
    }
}

// What a refused text says; the preset keeps every value it held.
TEST(Kt7AdvancedModeJsonReading, ARefusedTextLeavesThePresetWhole) {
    // The message ends after the key, without a closing quote; it is compared in full, so that
    // form is part of what is expected.
    struct refusal {
        const char* text;
        const char* message;
    };
    // The first case gives a good value before an unknown key, and the good one must not be stored
    // either. Others sit just past a limit: "5e9" is beyond a uint32_t, "3e9" beyond an int32_t,
    // and "3e7" fits by itself but gives 5.04e9 after scaling by 168. Stream keys store nothing
    // here, yet their values must still be strings or numbers. Words are matched with their case,
    // so "On" is refused.
    const refusal cases[] = {
            {R"({"param-medianthreshold": "5", "param-nosuchkey": "1"})", "param-nosuchkey key is not supported by the connected device!"},
            {R"({"stream-fps": true})", "Couldn't set \"stream-fps"},
            {R"({"param-zunits": false})", "Couldn't set \"param-zunits"},
            {R"({"param-zunits": null})", "Couldn't set \"param-zunits"},
            {R"({"stream-width": [640]})", "Couldn't set \"stream-width"},
            {R"({"param-lambdaad": {"a": "1"}})", "Couldn't set \"param-lambdaad"},
            {R"({"param-medianthreshold": "abc"})", "Couldn't set \"param-medianthreshold"},
            {R"({"param-medianthreshold": ""})", "Couldn't set \"param-medianthreshold"},
            {R"({"param-medianthreshold": "12abc"})", "Couldn't set \"param-medianthreshold"},
            {R"({"param-usersm": "abc"})", "Couldn't set \"param-usersm"},
            {R"({"controls-laserstate": "On"})", "Couldn't set \"controls-laserstate"},
            {R"({"controls-depth-white-balance-auto": "Auto"})", "Couldn't set \"controls-depth-white-balance-auto"},
            {R"({"controls-laserstate": 2})", "Couldn't set \"controls-laserstate"},
            {R"({"param-rauminw": "-1"})", "Couldn't set \"param-rauminw"},
            {R"({"param-rauminw": "5e9"})", "Couldn't set \"param-rauminw"},
            {R"({"param-depthclampmax": "3e9"})", "Couldn't set \"param-depthclampmax"},
            {R"({"param-lambdacensus": "1e40"})", "Couldn't set \"param-lambdacensus"},
            {R"({"param-lambdacensus": "1e400"})", "Couldn't set \"param-lambdacensus"},
            {R"({"param-rsmdiffthreshold": "-1e999"})", "Couldn't set \"param-rsmdiffthreshold"},
            {R"({"param-medianthreshold": "nan"})", "Couldn't set \"param-medianthreshold"},
            {R"({"param-medianthreshold": "4.29498e+09"})", "Couldn't set \"param-medianthreshold"},
            {R"({"param-rsmremovethreshold": "2.55654e+07"})", "Couldn't set \"param-rsmremovethreshold"},
            {R"({"param-medianthreshold": "12 3"})", "Couldn't set \"param-medianthreshold"},
            {R"({"param-medianthreshold": " "})", "Couldn't set \"param-medianthreshold"},
            {R"({"param-lambdacensus": "3.5e38"})", "Couldn't set \"param-lambdacensus"},
            {R"({"param-regioncolorthresholdb": "inf"})", "Couldn't set \"param-regioncolorthresholdb"},
            {R"({"param-rsmremovethreshold": "3e7"})", "Couldn't set \"param-rsmremovethreshold"},
            {R"({"param-lambdacensus": 1e300})", "Couldn't set \"param-lambdacensus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        preset p = every_control();
        // Differs from the 5 in the first case and from the initial 0, so both a partial load and
        // a reset would show in the text afterwards.
        p.depth_control_group.medianthreshold = 42;
        const std::string before = text_of(generate_json(p));
        EXPECT_EQ(message_of([&] { update_structs(c.text, p); }), c.message);
        // Comparing the saved texts covers the fields and the nineteen controls at once, to the
        // six digits that a save prints.
        EXPECT_EQ(text_of(generate_json(p)), before);
    }
}

// The refusal keeps the key only; why it was refused goes to the log.
TEST(Kt7AdvancedModeJsonReading, TheReasonForARefusalIsLoggedAsAWarning) {
    // Created before the first load so that its warnings are captured, and kept for the whole
    // test, so the messages of the cases add up.
    ox2_test::log_capture log;
    // One preset can serve the whole list because each text in it is refused and leaves the preset
    // as it was.
    preset p = every_control();
    // The first two numbers are the limits that the expected messages quote. The lookup gives the
    // same range for whichever control is asked about.
    const liborvix::control_range_lookup ranges = [](ox2_option, bool) { return liborvix::option_range{0, 360, 30, 150}; };
    // The cases use different keys on purpose: the log is not emptied between them, so a second
    // case with the same key would raise the count of its refusal to 2. A number that a double can
    // hold is quoted as a number ("1e40" as 1e+40), and one that it can't is quoted as its text
    // without the spaces.
    const struct {
        const char* text;
        const char* reason;
    } cases[] = {
            {R"({"param-zunits": "12abc"})", "\"12abc\" is not a number"},
            {R"({"controls-laserstate": "On"})", "\"On\" is not one of the key's texts"},
            {R"({"controls-laserpower": "400"})", "400 is outside the option's range 0 to 360"},
            {R"({"controls-depth-gain": "nan"})", "nan is outside the option's range 0 to 360"},
            {R"({"param-lambdacensus": "1e40"})", "1e+40 is beyond the range of a float"},
            {R"({"param-lambdaad": " 1e400 "})", "1e400 is beyond the range of a float"},
            {R"({"param-rsmdiffthreshold": "-1e999"})", "-1e999 is beyond the range of a float"},
            {R"({"stream-fps": true})", "a JSON boolean is neither a string nor a number"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        // Keeps the text of the exception, which is then looked for in the log, so the caller's
        // message and the logged one have to agree.
        const std::string refusal = message_of([&] { update_structs(c.text, p, ranges); });
        EXPECT_EQ(log.count("WARNING", c.reason), 1u);
        EXPECT_EQ(log.count("WARNING", refusal), 1u);
    }
}

TEST(Kt7AdvancedModeJsonReading, AControlOutsideItsOptionsRangeIsRefused) {
    preset p = every_control();
    // Records the lookups. After both loads it must hold the laser power twice, once for the
    // refused 400 and once for the accepted 360; "param-zunits" is a register field and not a
    // control, so it adds nothing.
    std::vector<ox2_option> asked;
    const liborvix::control_range_lookup ranges = [&](ox2_option option, bool color) {
        asked.push_back(option);
        // Laser power belongs to the depth sensor, so the lookup must not be told that the option
        // is a color one.
        EXPECT_FALSE(color);
        return liborvix::option_range{0, 360, 30, 150};
    };
    EXPECT_EQ(message_of([&] { update_structs(R"({"controls-laserpower": "400"})", p, ranges); }),
              "Couldn't set \"controls-laserpower");
    // The range is checked before anything is stored, so the value from with_controls is still
    // there.
    EXPECT_EQ(p.laser_power.value, 150.f);
    // 360 is the upper limit itself and is accepted: the range includes its ends.
    update_structs(R"({"controls-laserpower": "360", "param-zunits": "100"})", p, ranges);
    EXPECT_EQ(p.laser_power.value, 360.f);
    // Only the controls the text gives are looked up.
    EXPECT_EQ(asked, (std::vector<ox2_option>{OX2_OPTION_LASER_POWER, OX2_OPTION_LASER_POWER}));
}

// Text that is not JSON, or whose top level can't be walked by key, fails before a key is known,
// so the message is the JSON library's own and not one that begins with "Couldn't set".
TEST(Kt7AdvancedModeJsonReading, UnparsableTextAndOtherTopLevelValuesFailWithTheParsersError) {
    // Left without any control set, which the last check needs: there a well-formed control key is
    // refused just because the preset doesn't hold that control.
    preset p;
    EXPECT_EQ(message_of([&] { update_structs(R"({"param-zunits": "10)", p); }).rfind("[json.exception.parse_error", 0), 0u);
    // An empty text is a parse error, unlike "{}" and "null", which load as nothing to change.
    EXPECT_EQ(message_of([&] { update_structs("", p); }).rfind("[json.exception.parse_error", 0), 0u);
    // The one-element array fails where the empty array was accepted, because the error arises on
    // asking the first element for its key.
    for (const char* other : {R"("param-zunits")", "5", "true", R"(["a"])"})
        EXPECT_NE(message_of([&] { update_structs(other, p); }).find("cannot use key() for non-object iterators"),
                  std::string::npos)
                << other;
    // A control the preset does not hold has no key.
    EXPECT_EQ(message_of([&] { update_structs(R"({"controls-color-gain": "64"})", p); }),
              "controls-color-gain key is not supported by the connected device!");
}

}  // namespace
