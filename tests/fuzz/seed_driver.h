// A fuzz target's seeds, written by the target's own builders (tests/cameras). seed_driver.cpp
// writes them as the fuzz build's starting corpus, or runs the target once over each in the normal
// test build, so that a target and its seeds cannot drift apart unnoticed.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace ox2_fuzz {

struct named_seed {
    std::string name;
    std::vector<uint8_t> bytes;
};

std::vector<named_seed> fuzz_seeds();  // one definition per target

}  // namespace ox2_fuzz
