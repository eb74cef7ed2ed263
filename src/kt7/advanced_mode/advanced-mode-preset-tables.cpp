// The built-in visual-preset tables of the stereo family and the choice among them: each table
// overwrites part of the camera's current state and leaves every `was_set` flag alone.
#include "kt7/advanced_mode/advanced-mode-preset-tables.h"

#include <cmath>
#include <limits>
#include <type_traits>

namespace liborvix {

namespace {

// A dash in a table: the field keeps the value read from the camera.
constexpr double keep = std::numeric_limits<double>::quiet_NaN();

// Both member pointers are template arguments, so each group and field pair gets a function of its
// own, and all of them share one signature although the fields differ in type. That lets a table
// line name its target: put<&preset::rsm, &STRsm::rsmdiffthreshold> called with 4 assigns 4 to
// p.rsm.rsmdiffthreshold. A Field that does not belong to the record Group points to fails to
// compile.
template <auto Group, auto Field>
void put(preset& p, double value) {
    // The reference matters: a plain `auto` would copy the field, and the assignment below would
    // be lost with the copy.
    auto& field = (p.*Group).*Field;
    // `decltype(field)` is a reference type, to which a double cannot be cast, hence the
    // remove_reference. The cast rounds for a float field and drops the fraction for an integer
    // one. For an integer field, a value outside its range or a NaN has no defined result, so
    // table numbers must fit their field and `keep` must be filtered out beforehand.
    field = static_cast<std::remove_reference_t<decltype(field)>>(value);
}

// One table line: a field's setter and the value that each preset, one per column, gives it. Too
// many values on a line fail to compile, but too few do not: the rest become 0, not `keep`. A
// resolution line with nine values would therefore write 0 for hand_gesture, so a new column has
// to be filled in on every line of its table.
template <size_t Columns>
struct table_row {
    // A plain function pointer, filled with an instantiation of put(); the double parameter is
    // what lets integer and float fields stand in the same table.
    void (*apply)(preset&, double);
    // Double carries the fractions, holds integers of 32 bits exactly, and has a NaN to spare as
    // the `keep` mark.
    double values[Columns];
};

// Walks the table from top to bottom and writes one column into `p`. The array is taken by
// reference so that both sizes are deduced, and a new line needs no count changed anywhere.
// `column` is not checked: it must be below Columns, that is 0 to 9 for the resolution table and 0
// or 1 for the other two. Should two lines name the same field, the lower one wins.
template <size_t Columns, size_t Rows>
void apply_column(preset& p, const table_row<Columns> (&rows)[Rows], size_t column) {
    // NaN compares unequal even to itself, so a test against `keep` with == would never match;
    // isnan is required. For column 0 of the resolution table this skips the last eight lines,
    // from ignoreSAD to the census diameters, and the other 41 are written.
    for (const auto& row : rows)
        if (!std::isnan(row.values[column])) row.apply(p, row.values[column]);
}

// Columns: high_res_high_accuracy, high_res_high_density, high_res_mid_density, mid_res_high_accuracy,
// mid_res_high_density, mid_res_mid_density, low_res_high_accuracy, low_res_high_density,
// low_res_mid_density, hand_gesture.
const table_row<10> resolution_tables[] = {
    {put<&preset::depth_control_group, &STDepthControlGroup::robbinsmonroincrement>, {2, 21, 3, 5, 4, 22, 1, 18, 16, 3}},
    {put<&preset::depth_control_group, &STDepthControlGroup::robbinsmonrodecrement>, {25, 6, 23, 15, 1, 14, 1, 2, 9, 20}},
    {put<&preset::depth_control_group, &STDepthControlGroup::medianthreshold>, {796, 789, 1021, 347, 276, 175, 871, 973, 696, 240}},
    {put<&preset::depth_control_group, &STDepthControlGroup::minscorethresha>, {4, 96, 54, 80, 68, 3, 70, 90, 43, 24}},
    {put<&preset::depth_control_group, &STDepthControlGroup::maxscorethreshb>, {2893, 1443, 887, 2047, 1949, 972, 1890, 3440, 1885, 791}},
    {put<&preset::depth_control_group, &STDepthControlGroup::texturedifferencethresh>, {1722, 2466, 0, 3474, 0, 0, 0, 3639, 2817, 783}},
    {put<&preset::depth_control_group, &STDepthControlGroup::texturecountthresh>, {0, 0, 0, 0, 1, 6, 8, 0, 0, 0}},
    {put<&preset::depth_control_group, &STDepthControlGroup::secondpeakdelta>, {647, 222, 600, 205, 6, 3, 310, 463, 476, 31}},
    {put<&preset::depth_control_group, &STDepthControlGroup::neighborthresh>, {108, 12, 97, 82, 4, 1, 113, 91, 43, 110}},
    {put<&preset::depth_control_group, &STDepthControlGroup::leftrightthreshold>, {10, 18, 19, 18, 32, 32, 28, 20, 30, 20}},
    {put<&preset::rsm, &STRsm::usersm>, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {put<&preset::rsm, &STRsm::rsmdiffthreshold>, {1.66057, 1.2283, 1.81675, 3.32934, 5.06979, 5.85962, 5.20603, 5.89084, 6.44723, 3.8125}},
    {put<&preset::rsm, &STRsm::rsmrauslodiffthreshold>, {0.726991, 0.266488, 1, 0.961866, 1, 1, 0.711094, 0.421688, 0.274466, 0.46875}},
    {put<&preset::rsm, &STRsm::rsmremovethreshold>, {136, 82, 81, 112, 75, 70, 86, 68, 95, 92}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::rauminw>, {2, 3, 5, 2, 6, 1, 7, 6, 7, 1}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::raumine>, {6, 2, 3, 3, 7, 3, 1, 1, 6, 3}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::rauminwesum>, {12, 7, 11, 3, 14, 5, 7, 4, 7, 14}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::rauminn>, {3, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::raumins>, {2, 3, 3, 2, 3, 2, 3, 2, 3, 3}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::rauminnssum>, {7, 6, 6, 6, 6, 6, 5, 5, 2, 4}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::regionshrinku>, {3, 4, 3, 4, 4, 4, 4, 4, 4, 3}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::regionshrinkv>, {0, 0, 1, 1, 1, 1, 0, 1, 1, 1}},
    {put<&preset::color_control, &STColorControl::disablesadcolor>, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {put<&preset::color_control, &STColorControl::disableraucolor>, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {put<&preset::color_control, &STColorControl::disableslorightcolor>, {1, 0, 1, 0, 0, 0, 0, 0, 0, 1}},
    {put<&preset::color_control, &STColorControl::disablesloleftcolor>, {0, 0, 0, 0, 1, 1, 0, 1, 0, 0}},
    {put<&preset::color_control, &STColorControl::disablesadnormalize>, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
    {put<&preset::rau_color_thresholds_control, &STRauColorThresholdsControl::regioncolorthresholdr>, {1007, 18, 186, 29, 17, 80, 95, 60, 424, 141}},
    {put<&preset::rau_color_thresholds_control, &STRauColorThresholdsControl::regioncolorthresholdg>, {578, 585, 723, 975, 660, 12, 297, 12, 31, 73}},
    {put<&preset::rau_color_thresholds_control, &STRauColorThresholdsControl::regioncolorthresholdb>, {803, 112, 14, 26, 11, 692, 23, 300, 51, 50}},
    {put<&preset::slo_color_thresholds_control, &STSloColorThresholdsControl::scanlineedgetaur>, {30, 279, 896, 770, 982, 390, 72, 64, 124, 618}},
    {put<&preset::slo_color_thresholds_control, &STSloColorThresholdsControl::scanlineedgetaug>, {15, 200, 259, 16, 542, 493, 72, 60, 72, 244}},
    {put<&preset::slo_color_thresholds_control, &STSloColorThresholdsControl::scanlineedgetaub>, {13, 8, 16, 442, 4, 18, 72, 105, 69, 130}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep1>, {155, 55, 132, 21, 479, 134, 176, 170, 117, 63}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep2>, {190, 235, 342, 182, 342, 397, 414, 386, 410, 45}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep1onediscon>, {160, 326, 77, 3, 4, 10, 196, 67, 33, 14}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep2onediscon>, {507, 506, 390, 41, 69, 21, 96, 86, 80, 21}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep1twodiscon>, {59, 134, 234, 27, 25, 70, 36, 59, 64, 119}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep2twodiscon>, {493, 206, 151, 63, 225, 226, 57, 60, 74, 12}},
    {put<&preset::hdad, &STHdad::lambdacensus>, {6, 15, 26, 26, 19, 21, 26, 26, 26, 7}},
    {put<&preset::hdad, &STHdad::lambdaad>, {751, 618, 935, 630, 850, 978, 74, 686, 183, 1001}},
    {put<&preset::hdad, &STHdad::ignoreSAD>, {keep, keep, keep, keep, keep, keep, keep, keep, keep, 0}},
    {put<&preset::depth_table_control, &STDepthTableControl::depthunits>, {keep, keep, keep, keep, keep, keep, keep, keep, keep, 1000}},
    {put<&preset::depth_table_control, &STDepthTableControl::depthclampmin>, {keep, keep, keep, keep, keep, keep, keep, keep, keep, 0}},
    {put<&preset::depth_table_control, &STDepthTableControl::depthclampmax>, {keep, keep, keep, keep, keep, keep, keep, keep, keep, 65535}},
    {put<&preset::depth_table_control, &STDepthTableControl::disparitymode>, {keep, keep, keep, keep, keep, keep, keep, keep, keep, 0}},
    {put<&preset::depth_table_control, &STDepthTableControl::disparityshift>, {keep, keep, keep, keep, keep, keep, keep, keep, keep, 0}},
    {put<&preset::census_radius, &STCensusRadius::censusenablereg_udiameter>, {keep, keep, keep, 6, 9, 8, 8, 9, 9, 9}},
    {put<&preset::census_radius, &STCensusRadius::censusenablereg_vdiameter>, {keep, keep, keep, 7, 3, 5, 9, 9, 9, 3}},
};

// Columns: default_700, default_702 and default_711; default_722 and default_733.
const table_row<2> default_tables[] = {
    {put<&preset::depth_control_group, &STDepthControlGroup::robbinsmonroincrement>, {10, 10}},
    {put<&preset::depth_control_group, &STDepthControlGroup::robbinsmonrodecrement>, {10, 10}},
    {put<&preset::depth_control_group, &STDepthControlGroup::medianthreshold>, {500, 500}},
    {put<&preset::depth_control_group, &STDepthControlGroup::minscorethresha>, {1, 1}},
    {put<&preset::depth_control_group, &STDepthControlGroup::maxscorethreshb>, {2047, 2047}},
    {put<&preset::depth_control_group, &STDepthControlGroup::texturedifferencethresh>, {0, 0}},
    {put<&preset::depth_control_group, &STDepthControlGroup::texturecountthresh>, {0, 0}},
    {put<&preset::depth_control_group, &STDepthControlGroup::secondpeakdelta>, {325, 325}},
    {put<&preset::depth_control_group, &STDepthControlGroup::neighborthresh>, {7, 7}},
    {put<&preset::depth_control_group, &STDepthControlGroup::leftrightthreshold>, {24, 24}},
    {put<&preset::rsm, &STRsm::usersm>, {0, 0}},
    {put<&preset::rsm, &STRsm::rsmdiffthreshold>, {4, 4}},
    {put<&preset::rsm, &STRsm::rsmrauslodiffthreshold>, {1, 1}},
    {put<&preset::rsm, &STRsm::rsmremovethreshold>, {63, 63}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::rauminw>, {1, 1}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::raumine>, {1, 1}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::rauminwesum>, {3, 3}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::rauminn>, {1, 1}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::raumins>, {1, 1}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::rauminnssum>, {3, 3}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::regionshrinku>, {3, 3}},
    {put<&preset::rau_support_vector_control, &STRauSupportVectorControl::regionshrinkv>, {1, 1}},
    {put<&preset::color_control, &STColorControl::disablesadcolor>, {0, 0}},
    {put<&preset::color_control, &STColorControl::disableraucolor>, {0, 0}},
    {put<&preset::color_control, &STColorControl::disableslorightcolor>, {0, 0}},
    {put<&preset::color_control, &STColorControl::disablesloleftcolor>, {0, 0}},
    {put<&preset::color_control, &STColorControl::disablesadnormalize>, {0, 0}},
    {put<&preset::rau_color_thresholds_control, &STRauColorThresholdsControl::regioncolorthresholdr>, {51, 51}},
    {put<&preset::rau_color_thresholds_control, &STRauColorThresholdsControl::regioncolorthresholdg>, {51, 51}},
    {put<&preset::rau_color_thresholds_control, &STRauColorThresholdsControl::regioncolorthresholdb>, {51, 51}},
    {put<&preset::slo_color_thresholds_control, &STSloColorThresholdsControl::scanlineedgetaur>, {72, 72}},
    {put<&preset::slo_color_thresholds_control, &STSloColorThresholdsControl::scanlineedgetaug>, {72, 72}},
    {put<&preset::slo_color_thresholds_control, &STSloColorThresholdsControl::scanlineedgetaub>, {72, 72}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep1>, {60, 60}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep2>, {342, 342}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep1onediscon>, {105, 105}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep2onediscon>, {190, 190}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep1twodiscon>, {70, 70}},
    {put<&preset::slo_penalty_control, &STSloPenaltyControl::scanlinep2twodiscon>, {130, 130}},
    {put<&preset::hdad, &STHdad::lambdacensus>, {26, 26}},
    {put<&preset::hdad, &STHdad::lambdaad>, {800, 800}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection1>, {0.462, 0.299}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection2>, {0.54, 0.294}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection3>, {0.54, 0.294}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection4>, {0.208, 0.114}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection5>, {-0.332, 0}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection6>, {-0.213, 0}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection7>, {-0.213, 0}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection8>, {0.685, 0}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection9>, {0.931, 0}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection10>, {-0.554, 0}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection11>, {-0.554, 0}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection12>, {0.046, 0}},
    {put<&preset::depth_table_control, &STDepthTableControl::depthunits>, {1000, 1000}},
    {put<&preset::depth_table_control, &STDepthTableControl::depthclampmin>, {0, 0}},
    {put<&preset::depth_table_control, &STDepthTableControl::depthclampmax>, {65536, 65536}},
    {put<&preset::depth_table_control, &STDepthTableControl::disparityshift>, {0, 0}},
    {put<&preset::ae_control, &STAEControl::autoexposure_setpoint>, {400, 1536}},
    {put<&preset::census_radius, &STCensusRadius::censusenablereg_udiameter>, {9, 9}},
    {put<&preset::census_radius, &STCensusRadius::censusenablereg_vdiameter>, {9, 9}},
};

// Columns: k713_remove_ir, k764_remove_ir.
const table_row<2> remove_ir_tables[] = {
    {put<&preset::color_correction, &STColorCorrection::colorcorrection1>, {0.520508, 1.917969}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection2>, {1.990234, 1.990234}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection3>, {1.506836, -2}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection4>, {-2, -2}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection5>, {-2, -1.041016}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection6>, {-0.082031, 0.054687}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection7>, {1.123047, -0.21875}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection8>, {1.013672, 0.904297}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection9>, {1.698242, 0.904297}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection10>, {-2, -0.547852}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection11>, {0.575195, -0.136719}},
    {put<&preset::color_correction, &STColorCorrection::colorcorrection12>, {-0.411133, -0.191406}},
};

// The part of the default presets that lies in the control records instead of the register groups.
// Just the `value` members are assigned, so a control's other members stay as they were in `p`.
// Auto exposure and gain are the same for all five callers; exposure and laser vary with the
// product.
void default_controls(preset& p, float exposure, bool laser) {
    p.depth_auto_exposure.value = 1;
    p.depth_gain.value = 16;
    p.depth_exposure.value = exposure;
    // Without `laser` both records are left alone: false means "do not touch", not "switch off",
    // and a laser state already in `p` survives.
    if (laser) {
        p.laser_state.value = 1;
        p.laser_power.value = 150;
    }
}

}  // namespace

// Table and controls write different members, so their order is free. The two default columns
// differ just in the twelve color correction values and in autoexposure_setpoint, 400 here against
// 1536 in column 1. The default table has no line for ignoreSAD or disparitymode, so values that
// hand_gesture put into the same preset would remain.
void default_700(preset& p) { apply_column(p, default_tables, 0); default_controls(p, 33000, false); }
// Same column and exposure as default_700; the difference is the laser, set to state 1 and power
// 150.
void default_702(preset& p) { apply_column(p, default_tables, 0); default_controls(p, 33000, true); }
// Gives the same result as default_702. Editing column 0 changes default_700, default_702 and
// default_711 together.
void default_711(preset& p) { apply_column(p, default_tables, 0); default_controls(p, 33000, true); }
// Column 1 goes with the shorter exposure, 8500 instead of 33000. Its color correction has values
// just in the first four fields; 5 to 12 are written as 0, which is a real value and not a skipped
// one.
void default_722(preset& p) { apply_column(p, default_tables, 1); default_controls(p, 8500, false); }
// default_722 plus laser state 1 and power 150.
void default_733(preset& p) { apply_column(p, default_tables, 1); default_controls(p, 8500, true); }
// The index is the only link between this name and its numbers, so it must follow the column order
// noted above the table; inserting a column means renumbering the calls after it. The resolution
// table has no lines for color correction, ae_control or the controls: exposure, gain and laser
// stay as `p` holds them, also when a default preset put them there.
void high_res_high_accuracy(preset& p) { apply_column(p, resolution_tables, 0); }
// Column 1 writes the same set of fields as column 0 with other numbers, for example
// secondpeakdelta 222 instead of 647.
void high_res_high_density(preset& p) { apply_column(p, resolution_tables, 1); }
// Like the two high_res presets before it, this leaves the census diameters alone. On a preset
// where mid_res_high_density has written 9 and 3, they would still be 9 and 3 afterwards.
void high_res_mid_density(preset& p) { apply_column(p, resolution_tables, 2); }
// From column 3 on the census diameters are written as well, here 6 and 7, so 43 of the 49 lines
// take effect.
void mid_res_high_accuracy(preset& p) { apply_column(p, resolution_tables, 3); }
// Census diameters 9 and 3. ignoreSAD and the depth table are still kept, as in every column but
// the last.
void mid_res_high_density(preset& p) { apply_column(p, resolution_tables, 4); }
// Census diameters 8 and 5, and the lowest secondpeakdelta and neighborthresh of the table, 3 and
// 1.
void mid_res_mid_density(preset& p) { apply_column(p, resolution_tables, 5); }
// Census diameters 8 and 9; the depth table stays as it is in `p`.
void low_res_high_accuracy(preset& p) { apply_column(p, resolution_tables, 6); }
// Shares census diameters 9 and 9 with low_res_mid_density, while thresholds and penalties differ:
// scanlinep1 is 170 here and 117 there.
void low_res_high_density(preset& p) { apply_column(p, resolution_tables, 7); }
// Last of the columns that keep ignoreSAD and the depth table; depth units and clamps set earlier
// in `p` carry over.
void low_res_mid_density(preset& p) { apply_column(p, resolution_tables, 8); }
// The one column without a `keep`: all 49 lines are written. Besides the matching parameters it
// sets depthunits to 1000, the clamps to 0 and 65535, and ignoreSAD, disparitymode and
// disparityshift to 0, replacing whatever `p` held there.
void hand_gesture(preset& p) { apply_column(p, resolution_tables, 9); }
// Writes the twelve color correction fields and nothing else, so it can be laid over another
// preset. Order counts with the default presets, which write the same twelve fields: applied
// afterwards, they would undo this one. The resolution presets do not touch them and can come
// before or after.
void k713_remove_ir(preset& p) { apply_column(p, remove_ir_tables, 0); }
// Same fields, second column. colorcorrection2 and colorcorrection4 are equal in both columns,
// 1.990234 and -2; the other ten differ, such as colorcorrection3 with -2 here and 1.506836 in
// column 0.
void k764_remove_ir(preset& p) { apply_column(p, remove_ir_tables, 1); }

}  // namespace liborvix
