// Seeds of the calibration target: each table as the simulated cameras store it, sealed and not,
// and the refusals the tests use (too short for a header, CRC broken, sealed but short).
#include "byte-builders.h"
#include "fuzz/calibration_input.h"
#include "fuzz/seed_driver.h"

namespace ox2_fuzz {

std::vector<named_seed> fuzz_seeds() {
    using ox2_cameras::bytes;
    struct table {
        const char* name;
        calibration_kind kind;
        bytes reply;
    };
    const table tables[] = {
        {"coefficients", calibration_kind::coefficients, ox2_cameras::coefficients_table()},
        {"colour", calibration_kind::colour, ox2_cameras::colour_table()},
        {"fisheye", calibration_kind::fisheye, ox2_cameras::fisheye_table()},
        {"fisheye-extrinsics", calibration_kind::fisheye_extrinsics, ox2_cameras::fisheye_table()},
        {"motion-eeprom", calibration_kind::motion_eeprom, ox2_cameras::motion_eeprom()},
        {"coded-light", calibration_kind::coded_light,
         ox2_cameras::coded_light_calibration_reply(ox2_cameras::coded_light_record())},
        {"short", calibration_kind::coefficients, ox2_cameras::short_table()},
        {"crc-broken", calibration_kind::colour, ox2_cameras::flipped(ox2_cameras::colour_table(), 20)},
        {"sealed-but-short", calibration_kind::coefficients,
         ox2_cameras::sealed_but_short(ox2_cameras::coefficients_table_id, 300)},
    };
    std::vector<named_seed> seeds;
    for (const table& t : tables)
        for (bool reseal : {false, true}) {
            bytes seed{calibration_selector(t.kind, reseal)};
            seed.insert(seed.end(), t.reply.begin(), t.reply.end());
            seeds.push_back({std::string(t.name) + (reseal ? "-resealed" : ""), seed});
        }
    return seeds;
}

}  // namespace ox2_fuzz
